// Scratch memory freed with the current autorelease pool: the bytes live in
// the extra space of an OVAutoreleasedMemory instance, so one allocation
// serves both, and the instance goes into the pool through a cached
// implementation pointer (no message lookup after the first call).
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <cstdint>

namespace {

constexpr uintptr_t bufferAlignment = 16;

struct BufferCache {
  Class buffer_class;      // OVAutoreleasedMemory (registered by the framework)
  Class autorelease_class; // NSAutoreleasePool
  SEL autorelease_sel;     // addObject:
  void (*autorelease_imp)(id, SEL, id); // +[NSAutoreleasePool addObject:]
};

const BufferCache &cache() {
  static const BufferCache c = [] {
    BufferCache b{};
    b.buffer_class = objc_getClass("OVAutoreleasedMemory");
    b.autorelease_class = NSAutoreleasePool::classObject();
    b.autorelease_sel = sel_registerName("addObject:");
    Method m = class_getClassMethod(b.autorelease_class, b.autorelease_sel);
    b.autorelease_imp = reinterpret_cast<void (*)(id, SEL, id)>(m ? m->method_imp : nullptr);
    return b;
  }();
  return c;
}

} // namespace

OV_EXTERN_C void *OVAutoreleasedBuffer(NSUInteger size) {
  const BufferCache &c = cache();
  if (!c.buffer_class || !c.autorelease_imp)
    ov::raise(NSInternalInconsistencyException, "OVAutoreleasedBuffer: OVAutoreleasedMemory is not available");
  // The buffer starts at the first 16-byte boundary after the instance; ask
  // for enough extra bytes to reach it wherever the allocator puts us.
  uint64_t extra = (uint64_t)size + bufferAlignment - 1;
  if (extra > NSUIntegerMax)
    ov::raise(NSMallocException, "OVAutoreleasedBuffer: %u bytes do not fit in one buffer", size);
  id holder = NSAllocateObject(c.buffer_class, (NSUInteger)extra, NSDefaultMallocZone());
  c.autorelease_imp(reinterpret_cast<id>(c.autorelease_class), c.autorelease_sel, holder);
  uintptr_t end = reinterpret_cast<uintptr_t>(holder) + (uintptr_t)c.buffer_class->instance_size;
  return reinterpret_cast<void *>((end + bufferAlignment - 1) & ~(bufferAlignment - 1));
}
