// +newLockAt: on the platform lock classes, the guard lock it uses, and the
// platform locks' -gcFinalize.
#include <OrvaneBase/OVLock.h>

#include <Foundation/NSException.h>
#include <Foundation/NSString.h>

#include <atomic>

namespace {

// The category lock: one lazy recursive lock for the process, made by
// +[_OVLockInitializer initialize] and never released.
id local_lock = nullptr;

id guardLock() {
  std::atomic_ref<id> slot(local_lock);
  id lock = slot.load(std::memory_order_acquire);
  if (!lock) {
    // The runtime runs +initialize once, other threads waiting for it.
    (void)ov::send<Class>(_OVLockInitializer::classObject(), OV_SEL(class));
    lock = slot.load(std::memory_order_acquire);
  }
  return lock;
}

void initializerInitialize(Class self, SEL) {
  if (self != _OVLockInitializer::classObject()) return;
  std::atomic_ref<id> slot(local_lock);
  if (slot.load(std::memory_order_acquire)) return;
  slot.store(ov::send<id>(OVLazyRecursiveLock::classObject(), OV_SEL(new)), std::memory_order_release);
}

// Double-checked: the location is read without the lock first, and a new
// lock is published with a release store only once it is fully made.
id newLockAtImp(Class self, SEL cmd, id *location) {
  if (!location) ov::raise(NSInvalidArgumentException, "'%@' called with nil location", NSStringFromSelector(cmd));
  std::atomic_ref<id> slot(*location);
  if (id existing = slot.load(std::memory_order_acquire)) return existing;
  id lock = guardLock();
  ov::send<void>(lock, OV_SEL(lock));
  struct Unlock {
    id lock;
    ~Unlock() { ov::send<void>(lock, OV_SEL(unlock)); }
  } unlock{lock};
  id made = slot.load(std::memory_order_acquire);
  if (!made) {
    made = ov::send<id>(ov::send<id>(self, OV_SEL(alloc)), OV_SEL(init));
    slot.store(made, std::memory_order_release);
  }
  return made;
}

// The end of the lazy locks' -gcFinalize chain.
void lockGcFinalize(id, SEL) {}

} // namespace

OV_REGISTER_CLASS(_OVLockInitializer, NSObject) { cls.classImp("initialize", &initializerInitialize); }

OV_REGISTER_CATEGORY(NSLock, OVCategories) { cat.classImp("newLockAt:", &newLockAtImp); }
OV_REGISTER_CATEGORY(NSRecursiveLock, OVCategories) { cat.classImp("newLockAt:", &newLockAtImp); }

OV_REGISTER_CATEGORY(NSLock, OVCompatibility) { cat.imp("gcFinalize", &lockGcFinalize); }
OV_REGISTER_CATEGORY(NSRecursiveLock, OVCompatibility) { cat.imp("gcFinalize", &lockGcFinalize); }
