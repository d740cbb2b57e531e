// _OVObjCRuntimeInitializer: a root class whose +initialize makes the lock of
// the runtime utilities exactly once (the runtime runs +initialize once, and
// other first messages wait for it), and OVAllocateMutexAt, which makes
// shared mutexes under that lock.
//
// The class is written as plain runtime records: it has no superclass, so
// none of the framework's machinery applies to it.
#include <OrvaneBase/OVObjCRuntime.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<objc_mutex_t> localLock{nullptr};

void initializeLock(id, SEL) {
  if (!localLock.load(std::memory_order_acquire)) {
    objc_mutex_t m = objc_mutex_allocate();
    objc_mutex_t expected = nullptr;
    if (m && !localLock.compare_exchange_strong(expected, m, std::memory_order_acq_rel))
      objc_mutex_deallocate(m);
  }
}

id classSelf(id self, SEL) { return self; }

struct MetaMethods {
  objc_method_list *obsolete;
  int32_t method_count;
  objc_method methods[2];
};

struct IvarList {
  int32_t ivar_count;
  objc_ivar ivars[1];
};

MetaMethods metaMethods = {nullptr, 2, {}};
IvarList ivarList = {1, {{"isa", "#", 0}}};
objc_class initializerMeta = {};
objc_class initializerClass = {};

struct Registration {
  Registration() {
    metaMethods.methods[0] = {sel_registerName("initialize"), "v8@0:4", reinterpret_cast<IMP>(initializeLock)};
    metaMethods.methods[1] = {sel_registerName("class"), "#8@0:4", reinterpret_cast<IMP>(classSelf)};
    initializerMeta.isa = &initializerMeta;
    initializerMeta.name = "_OVObjCRuntimeInitializer";
    initializerMeta.info = CLS_META;
    initializerMeta.instance_size = sizeof(objc_class);
    initializerMeta.methodLists = reinterpret_cast<objc_method_list *>(&metaMethods);
    initializerClass.isa = &initializerMeta;
    initializerClass.name = "_OVObjCRuntimeInitializer";
    initializerClass.info = CLS_CLASS;
    initializerClass.instance_size = sizeof(Class);
    initializerClass.ivars = reinterpret_cast<objc_ivar_list *>(&ivarList);
    objc_addClass(&initializerClass);
  }
} registration;

// Runs +initialize through the first message, as every other class.
objc_mutex_t runtimeLock() {
  objc_mutex_t m = localLock.load(std::memory_order_acquire);
  if (m) return m;
  static SEL classSel = sel_registerName("class");
  id cls = reinterpret_cast<id>(&initializerClass);
  reinterpret_cast<id (*)(id, SEL)>(objc_msg_lookup(cls, classSel))(cls, classSel);
  return localLock.load(std::memory_order_acquire);
}

} // namespace

OV_EXTERN_C void OVAllocateMutexAt(objc_mutex_t *request) {
  if (!request) {
    fputs("Error: OVAllocateMutexAt() called with NULL pointer.\n", stderr);
    abort();
  }
  std::atomic_ref<objc_mutex_t> slot(*request);
  objc_mutex_t lock = runtimeLock();
  if (!lock) {
    // The lock itself could not be allocated (and the error handler let us
    // go on): publish with a compare-and-swap instead, so the slot still
    // receives exactly one mutex.
    if (slot.load(std::memory_order_acquire)) return;
    objc_mutex_t m = objc_mutex_allocate();
    objc_mutex_t expected = nullptr;
    if (m && !slot.compare_exchange_strong(expected, m, std::memory_order_acq_rel)) objc_mutex_deallocate(m);
    return;
  }
  objc_mutex_lock(lock);
  if (!slot.load(std::memory_order_acquire)) slot.store(objc_mutex_allocate(), std::memory_order_release);
  objc_mutex_unlock(lock);
}
