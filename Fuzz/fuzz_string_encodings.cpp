// String encodings of the framework: the first byte picks an encoding the
// rest is read in; the string read then comes back unchanged from every
// encoding that can represent it.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ovfuzz::Input in;
  const NSStringEncoding *all = NSString::availableStringEncodings();
  size_t count = 0;
  while (all[count]) count++;
  NSStringEncoding from = all[data[0] % count];
  NSString *s = ovfuzz::text(data + 1, size - 1, from);
  if (!s) return 0;
  for (size_t i = 0; i < count; i++) {
    NSData *d = s->dataUsingEncoding(all[i]);
    if (!d) continue;
    NSString *back = ovfuzz::text(d->bytes(), d->length(), all[i]);
    OV_FUZZ_CHECK(back && back->isEqualToString(s),
                  "read as " + std::to_string(from) + ", written as " + std::to_string(all[i]) + ": " +
                      ovfuzz::str(s) + " -> " + ovfuzz::str(back));
  }
  return 0;
}
