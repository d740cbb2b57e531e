// URLs: the input is a base and a reference on two lines. Every URL made,
// parsed or resolved, has an absolute string that parses again to the same
// components.
#include "FuzzSupport.h"

#include <cstring>

#include <Foundation/NSURL.h>

namespace {

std::string components(NSURL *u) {
  std::string out;
  for (NSString *s : {u->scheme(), u->user(), u->password(), u->host(), u->path(), u->query(), u->fragment(),
                      u->resourceSpecifier()})
    out += ovfuzz::str(s) + "|";
  out += ovfuzz::str(ov::send<NSString *>(u->port(), OV_SEL(description)));
  return out;
}

void reparses(NSURL *u) {
  NSString *abs = u->absoluteString();
  OV_FUZZ_CHECK(abs != nil);
  NSURL *again = NSURL::URLWithString(abs);
  OV_FUZZ_CHECK(again != nil, "absolute string refused: " + ovfuzz::str(abs));
  std::string a = components(u), b = components(again);
  OV_FUZZ_CHECK(a == b, ovfuzz::str(abs) + "\n" + a + "\n" + b);
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  const uint8_t *nl = static_cast<const uint8_t *>(memchr(data, '\n', size));
  size_t baseLen = nl ? (size_t)(nl - data) : size;
  NSString *baseText = ovfuzz::text(data, baseLen);
  NSString *refText = nl ? ovfuzz::text(nl + 1, size - baseLen - 1) : nil;
  NSURL *base = baseText ? NSURL::URLWithString(baseText) : nil;
  if (base) reparses(base);
  if (!refText) return 0;
  if (NSURL *ref = NSURL::URLWithString(refText)) reparses(ref);
  if (base)
    if (NSURL *resolved = NSURL::URLWithString(refText, base)) {
      reparses(resolved);
      OV_FUZZ_CHECK(resolved->absoluteURL() != nil, ovfuzz::str(resolved->absoluteString()));
    }
  return 0;
}
