// Formatted output to a C stream.
#include <OrvaneBase/OVDebug.h>

namespace {

constexpr NSStringEncoding kUTF8 = 4;  // NSUTF8StringEncoding

struct PrintfCache {
  Class stringClass;
  NSStringEncoding encoding;
};

// Both answers are asked for once, on the first call, and kept for the process, so a later change
// of the default encoding is not seen here.
const PrintfCache &printfCache() {
  static const PrintfCache cache = {ov::send<Class>(NSString::classObject(), OV_SEL(class)),
                                    ov::send<NSStringEncoding>(NSString::classObject(),
                                                               OV_SEL(defaultCStringEncoding))};
  return cache;
}

struct VaEnd {
  va_list &ap;
  ~VaEnd() { va_end(ap); }
};

} // namespace

BOOL OVPrintf(FILE *fptr, NSString *format, ...) {
  ov::AutoreleasePool pool;  // drained on every way out, a raising format included
  const PrintfCache &cache = printfCache();

  id text = ov::send<id>(cache.stringClass, OV_SEL(allocWithZone:), NSDefaultMallocZone());
  {
    va_list ap;
    va_start(ap, format);
    // From here va_end runs whenever the block is left, also while an exception from the format
    // call unwinds.
    VaEnd end{ap};
    text = ov::send<id>(text, OV_SEL(initWithFormat:locale:arguments:), format, static_cast<id>(nullptr), ap);
  }
  ov::Ref<NSObject> owned = ov::adopt<NSObject>(text);
  id data = ov::send<id>(text, OV_SEL(dataUsingEncoding:), cache.encoding);
  // Text the default encoding cannot represent is written as UTF-8 instead of being dropped.
  if (!data) data = ov::send<id>(text, OV_SEL(dataUsingEncoding:), kUTF8);
  owned.reset();

  if (!data) return NO;
  const NSUInteger length = ov::send<NSUInteger>(data, OV_SEL(length));
  // Tested before the stream, so empty text succeeds even when fptr is null.
  if (length == 0) return YES;
  if (!fptr) return NO;
  const void *bytes = ov::send<const void *>(data, OV_SEL(bytes));
  return fwrite(bytes, 1, length, fptr) == length ? YES : NO;
}
