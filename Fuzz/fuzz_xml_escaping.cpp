// XML text escaping: unescaping any text never fails, and text XML can
// carry comes back unchanged from escaping then unescaping; the escaped
// form is 7-bit.
#include "FuzzSupport.h"

#include <OrvaneBase/OVXMLEscaping.h>

namespace {
// What XML character data cannot carry, which escaping drops.
bool carriable(NSString *s) {
  NSUInteger n = s->length();
  for (NSUInteger i = 0; i < n; i++) {
    unichar c = s->characterAtIndex(i);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n) return false;
      unichar d = s->characterAtIndex(i + 1);
      if (d < 0xDC00 || d > 0xDFFF) return false;
      i++;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
  }
  return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  // UTF-16 units straight from the input, lone surrogates included.
  NSString *s = NSString::stringWithCharacters(reinterpret_cast<const unichar *>(data), (NSUInteger)(size / 2));
  (void)stringByUnescapingXML(s);
  if (NSString *t = ovfuzz::text(data, size)) (void)stringByUnescapingXML(t);
  NSString *escaped = stringByEscapingXML(s);
  OV_FUZZ_CHECK(escaped != nil);
  for (NSUInteger i = 0, n = escaped->length(); i < n; i++) OV_FUZZ_CHECK(escaped->characterAtIndex(i) < 0x80);
  if (carriable(s)) {
    NSString *back = stringByUnescapingXML(escaped);
    OV_FUZZ_CHECK(back && back->isEqualToString(s), ovfuzz::str(escaped));
  }
  return 0;
}
