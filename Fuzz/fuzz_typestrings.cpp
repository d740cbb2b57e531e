// Type strings and method signatures: walking a type string stays inside it
// and moves forward, sizes either answer or raise, and a signature reads
// only entries that lie in its string.
#include "FuzzSupport.h"

#include <Foundation/NSMethodSignature.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <cstring>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  std::string types(reinterpret_cast<const char *>(data), size);
  const char *t = types.c_str(), *end = t + strlen(t);
  for (const char *at = t; at && *at;) {
    const char *next = objc_skip_argspec(at);
    OV_FUZZ_CHECK(!next || (next > at && next <= end));
    at = next;
  }
  try {
    int s = objc_sizeof_type(t), a = objc_alignof_type(t);
    OV_FUZZ_CHECK(s >= 0 && a >= 0);
    (void)objc_aligned_size(t);
    (void)objc_promoted_size(t);
  } catch (const std::exception &) {
  }
  (void)sel_types_match(t, "@8@0:4");
  (void)OVSelectorTypesMatch(t, t);
  if (NSMethodSignature *sig = NSMethodSignature::signatureWithObjCTypes(t)) {
    OV_FUZZ_CHECK(strlen(sig->methodReturnType()) <= (size_t)(end - t));
    size_t total = strlen(sig->methodReturnType());
    for (NSUInteger i = 0; i < sig->numberOfArguments(); i++) total += strlen(sig->getArgumentTypeAtIndex(i));
    OV_FUZZ_CHECK(total <= (size_t)(end - t));
    (void)sig->isOneway();
  }
  return 0;
}
