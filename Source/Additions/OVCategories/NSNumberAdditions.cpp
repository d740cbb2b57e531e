// NSNumber additions (category OVCategories): a double read from text.
#include <OrvaneBase/OVCategories.h>

#include <locale.h>
#include <stdlib.h>

namespace {

// Numbers in text are read in the C locale, whatever the program's locale:
// "3.5" is three and a half under a locale whose decimal point is a comma.
locale_t cLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return c;
}

} // namespace

NSNumber *valueFromString(Class cls, NSString *string) {
  const char *text = string ? ov::send<const char *>(string, OV_SEL(cString)) : nullptr;
  // strtod's rules, as atof follows them: leading white space, decimal and
  // hexadecimal forms, "inf" and "nan"; 0 when there is no number.
  const locale_t c = cLocale();
  const double value = !text ? 0.0 : c ? strtod_l(text, nullptr, c) : strtod(text, nullptr);
  return ov::send<NSNumber *>(cls, OV_SEL(numberWithDouble:), value);
}

OV_REGISTER_CATEGORY(NSNumber, OVCategories) { cat.classFunction<&valueFromString>("valueFromString:"); }
