// Autorelease pools: a per-thread stack. A thread's pools drain when it ends.
#pragma once

#include <Foundation/NSObject.h>

struct OV_EXPORT NSAutoreleasePool : NSObject {
  OV_DECLARE_CLASS(NSAutoreleasePool)
  NSAutoreleasePool *_parent;
  id *_objects;
  NSUInteger _count;
  NSUInteger _capacity;
  void *_thread; ///< the per-thread record this pool is on

  /// +addObject: puts obj in the current thread's innermost pool.
  static void addObject(id obj);
  void addObjectToPool(id obj);
  void drain();
  static NSAutoreleasePool *currentPool();
  static NSUInteger autoreleasedObjectCount(); ///< in the current thread's pools
};

namespace ov {
/// A pool for a C++ scope; drains on every exit, exceptions included.
class OV_EXPORT AutoreleasePool {
public:
  AutoreleasePool();
  ~AutoreleasePool();
  AutoreleasePool(const AutoreleasePool &) = delete;
  AutoreleasePool &operator=(const AutoreleasePool &) = delete;

private:
  NSAutoreleasePool *pool_;
};
} // namespace ov

namespace ov {
/// A block of memory freed when the current pool drains (for returned C strings).
OV_EXPORT void *autoreleasedMalloc(size_t size);
} // namespace ov
