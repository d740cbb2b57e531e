// NSAttributedString additions (category OVCategories): the deprecated name
// of -attributedSubstringFromRange:.
#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVDebug.h>

// Warns about the old selector, then forwards the range unchecked by message send, so a subclass's
// override of the newer method supplies the result.
NSAttributedString *attributedSubstringWithRange(NSAttributedString *self, NSRange aRange) {
  OV_WARN_DEPRECATED_METHOD(self, OV_SEL(attributedSubstringWithRange:),
                            "This method is deprecated, use -attributedSubstringFromRange:"_ns);
  return ov::send<NSAttributedString *>(self, OV_SEL(attributedSubstringFromRange:), aRange);
}

OV_REGISTER_CATEGORY(NSAttributedString, OVCategories) {
  // The trailing colon matters: it marks the one argument, aRange, that callers pass.
  cat.function<&attributedSubstringWithRange>("attributedSubstringWithRange:");
}
