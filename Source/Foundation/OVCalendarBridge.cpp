// Strings and locale names for the date classes.
#include "OVCalendarBridge.h"

#include <Foundation/NSException.h>

#include <vector>

namespace ov::cal {

// The text is copied as UTF-16 units, so the result has as many units as length reports and
// surrogate pairs pass through unchanged. A nil string gives an empty result.
std::u16string toU16(NSString *string) {
  if (string == nullptr)
    return {};
  NSUInteger length = string->length();
  std::u16string out(length, u'\0');
  if (length > 0)
    string->getCharacters(reinterpret_cast<unichar *>(out.data()), NSMakeRange(0, length));
  return out;
}

NSString *toNSString(std::u16string_view text) {
  return NSString::stringWithCharacters(reinterpret_cast<const unichar *>(text.data()),
                                        static_cast<NSUInteger>(text.size()));
}

// Goes through widen, so malformed UTF-8 arrives as U+FFFD characters instead of failing.
NSString *toNSString(std::string_view utf8) { return toNSString(widen(utf8)); }

namespace {

// Accepts nil and objects of any class, because values found in a locale come with no promise
// about their type. Callers cast to NSString only after this has answered true.
bool isString(id object) {
  return object != nullptr && reinterpret_cast<NSObject *>(object)->isKindOfClass(NSString::classObject());
}

// Reads `count` strings of the array stored under `key`; leaves `out` alone
// unless the locale has exactly that many strings there.
void readNames(id locale, NSString *key, std::u16string *out, NSUInteger count) {
  id array = ov::send<id>(locale, OV_SEL(objectForKey:), key);
  if (array == nullptr)
    return;
  auto *object = reinterpret_cast<NSObject *>(array);
  // The value may be any kind of object, so both array selectors are checked before either is
  // sent.
  if (!object->respondsToSelector(OV_SEL(count)) || !object->respondsToSelector(OV_SEL(objectAtIndex:)))
    return;
  if (ov::send<NSUInteger>(array, OV_SEL(count)) != count)
    return;
  // Names are gathered here first and moved to the caller's table only when all of them are
  // strings. Writing straight into the table would leave a mix of two languages when a later item
  // is bad.
  std::vector<std::u16string> names;
  for (NSUInteger i = 0; i < count; i++) {
    id item = ov::send<id>(array, OV_SEL(objectAtIndex:), i);
    if (!isString(item))
      return;
    names.push_back(toU16(reinterpret_cast<NSString *>(item)));
  }
  for (NSUInteger i = 0; i < count; i++)
    out[i] = std::move(names[i]);
}

// A missing value or one that is not a string leaves the format already in place.
void readFormat(id locale, NSString *key, std::u16string &out) {
  id value = ov::send<id>(locale, OV_SEL(objectForKey:), key);
  if (isString(value))
    out = toU16(reinterpret_cast<NSString *>(value));
}

} // namespace

// Starts from a copy of the English table and lets each key replace its own part, so a locale that
// gives only month names keeps English weekdays and formats. A nil locale, or one without
// objectForKey:, gets plain English.
Names namesFromLocale(id locale) {
  Names names = englishNames();
  if (locale == nullptr || !reinterpret_cast<NSObject *>(locale)->respondsToSelector(OV_SEL(objectForKey:)))
    return names;
  readNames(locale, OV_STR("NSMonthNameArray"), names.months, 12);
  readNames(locale, OV_STR("NSShortMonthNameArray"), names.shortMonths, 12);
  readNames(locale, OV_STR("NSWeekDayNameArray"), names.weekdays, 7);
  readNames(locale, OV_STR("NSShortWeekDayNameArray"), names.shortWeekdays, 7);
  readNames(locale, OV_STR("NSAMPMDesignation"), names.amPm, 2);
  readFormat(locale, OV_STR("NSTimeDateFormatString"), names.timeDateFormat);
  readFormat(locale, OV_STR("NSDateFormatString"), names.dateFormat);
  readFormat(locale, OV_STR("NSTimeFormatString"), names.timeFormat);
  return names;
}

void raiseNilArgument(id self, SEL cmd) {
  // The class is read straight from the object, so a nil receiver has to be tested before isa is
  // touched.
  ov::raise(NSInvalidArgumentException, "[%@ -%@]: nil argument", NSStringFromClass(self ? self->isa : Nil),
            NSStringFromSelector(cmd));
}

} // namespace ov::cal
