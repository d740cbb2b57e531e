// Autorelease pools: each thread keeps a stack of pools in a thread-local
// record whose destructor drains whatever the thread left behind.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Pools link to each other through _parent, so top is the innermost pool and the stack needs no
// storage of its own.
struct ThreadPools {
  NSAutoreleasePool *top = nullptr;
  // poolRelease moves top to the parent, so each send shortens the chain and the loop ends at
  // null.
  ~ThreadPools() {
    while (top) ov::send<void>(top, OV_SEL(release));
  }
};

ThreadPools &threadPools() {
  thread_local ThreadPools pools;
  return pools;
}

// Makes room by doubling from 64: 64, 128, 256 and so on. A failed realloc leaves the old array
// valid and still owned by the pool, because the fields change only after the check.
void grow(NSAutoreleasePool *pool) {
  NSUInteger cap = pool->_capacity ? pool->_capacity * 2 : 64;
  // Doubling can wrap: a 32-bit 0x80000000 becomes 0, which is below the old capacity.
  if (cap < pool->_capacity) ov::raise(NSMallocException, "autorelease pool too large");
  auto *objects = static_cast<id *>(realloc(pool->_objects, (size_t)cap * sizeof(id)));
  if (!objects) ov::raise(NSMallocException, "autorelease pool: out of memory");
  pool->_objects = objects;
  pool->_capacity = cap;
}

// Pushes the pool on the calling thread's stack. The record's address is kept so that release
// later pops the stack the pool was pushed on.
id poolInit(NSAutoreleasePool *self, SEL) {
  ThreadPools &tp = threadPools();
  self->_parent = tp.top;
  self->_thread = &tp;
  tp.top = self;
  return self;
}

// Releasing objects may autorelease more into this pool: loop until empty.
void emptyPool(NSAutoreleasePool *self) {
  // The array is detached before any release is sent. An object added meanwhile starts a new
  // array, so grow can't move the batch being walked, and the next round picks the newcomer up.
  while (self->_count) {
    NSUInteger n = self->_count;
    id *batch = self->_objects;
    self->_objects = nullptr;
    self->_count = 0;
    self->_capacity = 0;
    for (NSUInteger i = 0; i < n; i++) ov::send<void>(batch[i], OV_SEL(release));
    free(batch);
  }
}

void poolRelease(NSAutoreleasePool *self, SEL) {
  auto *tp = static_cast<ThreadPools *>(self->_thread);
  if (!tp) { // never initialised
    NSDeallocateObject(self);
    return;
  }
  // Inner pools left open go first.
  while (tp->top && tp->top != self) ov::send<void>(tp->top, OV_SEL(release));
  // The pool is still on the stack here, so objects autoreleased by a dealloc land in it and are
  // released by the same loop.
  emptyPool(self);
  tp->top = self->_parent;
  free(self->_objects);
  NSDeallocateObject(self);
}

void poolDrain(NSAutoreleasePool *self, SEL) { ov::send<void>(self, OV_SEL(release)); }
id poolRetain(NSAutoreleasePool *, SEL) {
  ov::raise(NSInvalidArgumentException, "-[NSAutoreleasePool retain]: pools cannot be retained");
}
id poolAutorelease(NSAutoreleasePool *, SEL) {
  ov::raise(NSInvalidArgumentException, "-[NSAutoreleasePool autorelease]: pools cannot be autoreleased");
}
void poolAddObject(NSAutoreleasePool *self, SEL, id obj) { self->addObjectToPool(obj); }
void classAddObject(Class, SEL, id obj) { NSAutoreleasePool::addObject(obj); }

} // namespace

// No retain is taken: the pool takes over one reference, and an object added twice is released
// twice.
void NSAutoreleasePool::addObjectToPool(id obj) {
  if (_count == _capacity) grow(this);
  _objects[_count++] = obj;
}

void NSAutoreleasePool::addObject(id obj) {
  NSAutoreleasePool *top = threadPools().top;
  if (!top) {
    fprintf(stderr, "autorelease called without a pool for object %p of class %s; it leaks\n", (void *)obj,
            obj && obj->isa ? obj->isa->name : "nil");
    return;
  }
  top->addObjectToPool(obj);
}

void NSAutoreleasePool::drain() { ov::send<void>(this, OV_SEL(drain)); }

NSAutoreleasePool *NSAutoreleasePool::currentPool() { return threadPools().top; }

// Counts entries, not distinct objects, over this thread's whole stack: 2 in the inner pool and 3
// in its parent give 5.
NSUInteger NSAutoreleasePool::autoreleasedObjectCount() {
  NSUInteger n = 0;
  for (NSAutoreleasePool *p = threadPools().top; p; p = p->_parent) n += p->_count;
  return n;
}

OV_REGISTER_CLASS(NSAutoreleasePool, NSObject) {
  cls.ivar("_parent", &NSAutoreleasePool::_parent);
  cls.ivar("_objects", &NSAutoreleasePool::_objects);
  cls.ivar("_count", &NSAutoreleasePool::_count);
  cls.ivar("_capacity", &NSAutoreleasePool::_capacity);
  cls.ivar("_thread", &NSAutoreleasePool::_thread);
  cls.classImp("addObject:", &classAddObject);
  cls.imp("init", &poolInit);
  cls.imp("release", &poolRelease);
  cls.imp("drain", &poolDrain);
  cls.imp("retain", &poolRetain);
  cls.imp("autorelease", &poolAutorelease);
  cls.imp("addObject:", &poolAddObject);
}

namespace ov {
// Ties a pool to a C++ scope; the destructor's release also closes inner pools still open.
AutoreleasePool::AutoreleasePool()
    : pool_(reinterpret_cast<NSAutoreleasePool *>(NSAutoreleasePool::alloc()->init())) {}
AutoreleasePool::~AutoreleasePool() { ov::send<void>(pool_, OV_SEL(release)); }
} // namespace ov

// ---------------------------------------------------------------- scratch memory

namespace {
struct OVAutoreleasedMemory : NSObject {
  OV_DECLARE_CLASS(OVAutoreleasedMemory)
};
void memoryDealloc(OVAutoreleasedMemory *self, SEL) { NSDeallocateObject(self); }
} // namespace

OV_REGISTER_CLASS(OVAutoreleasedMemory, NSObject) { cls.imp("dealloc", &memoryDealloc); }

// The block lives in the object's extra bytes, so one allocation serves both.
void *ov::autoreleasedMalloc(size_t size) {
  // With the 15 padding bytes the largest request is 0xfffffff0 + 15 = 0xffffffff, which still
  // fits 32 bits.
  if (size > 0xfffffff0u) ov::raise(NSMallocException, "autoreleased block of %llu bytes", (unsigned long long)size);
  id holder = NSAllocateObject(OVAutoreleasedMemory::classObject(), (NSUInteger)(size + 15), nullptr);
  NSAutoreleasePool::addObject(holder);
  auto p = reinterpret_cast<uintptr_t>(holder) + sizeof(OVAutoreleasedMemory);
  // Rounds up to 16: an address ending in 0x18 becomes 0x27, then 0x20. The padding covers the
  // bytes skipped.
  return reinterpret_cast<void *>((p + 15) & ~(uintptr_t)15);
}
