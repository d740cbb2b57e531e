// Message lookup and +initialize.
//
// Fast path (inline in Runtime.h): probe the receiver's class cache. A cache
// only ever holds entries of an initialised class, so a hit never has to think
// about +initialize. Misses take the runtime lock to search method lists.
#include "RuntimeInternal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace ov::rt;

namespace {

struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

int64_t nilMethod() { return 0; }

void defaultUnrecognized(id receiver, SEL sel) {
  fprintf(stderr, "objc: %s does not recognize selector %s\n",
          receiver && receiver->isa ? receiver->isa->name : "nil", sel_getName(sel));
  abort();
}

std::atomic<objc_unrecognized_handler> unrecognizedHandler{defaultUnrecognized};

SEL initializeSel() {
  static SEL s = sel_registerName("initialize");
  return s;
}
SEL doesNotRecognizeSel() {
  static SEL s = sel_registerName("doesNotRecognizeSelector:");
  return s;
}

bool initialized(Class cls) { return loadInfo(cls) & CLS_INITIALIZED; }

// The lookup proper, shared by normal and super sends. cls is the class
// whose chain is searched; its cache receives the result.
IMP lookupAndFill(Class cls, SEL sel) {
  Tables &t = tables();
  Class owner;
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (!resolveLocked(cls)) return nullptr;
    owner = nonMetaLocked(cls);
  }
  if (owner && !initialized(owner)) class_initialize(owner);
  std::lock_guard<std::mutex> g(t.lock);
  IMP imp = findMethodLocked(cls, sel);
  // While +initialize is still running (on this thread) nothing is cached,
  // so later messages keep coming here until the class is ready.
  if (imp && owner && initialized(owner)) cacheInsertLocked(cls, sel, imp);
  return imp;
}

IMP unrecognized(id receiver, Class cls, SEL sel) {
  IMP dnr = nullptr;
  {
    std::lock_guard<std::mutex> g(tables().lock);
    dnr = findMethodLocked(cls, doesNotRecognizeSel());
  }
  if (dnr) {
    reinterpret_cast<void (*)(id, SEL, SEL)>(dnr)(receiver, doesNotRecognizeSel(), sel);
  } else {
    unrecognizedHandler.load()(receiver, sel);
  }
  return reinterpret_cast<IMP>(nilMethod);
}

// The miss path lives out of line so that the exported lookups compile to a
// leaf: no frame, no saved registers and no errno bookkeeping before the cache
// probe; a hit is a handful of loads and a compare.
__attribute__((noinline)) IMP lookupMiss(id receiver, Class cls, SEL sel) {
  ErrnoKeeper keep;
  if (IMP imp = lookupAndFill(cls, sel)) return imp;
  return unrecognized(receiver, cls, sel);
}

// A collision in the first bucket, or a miss: the rest of the probe, then
// the lookup proper.
__attribute__((noinline)) IMP probeRestOrMiss(id receiver, Class cls, SEL sel) {
  if (IMP imp = cacheProbe(cls, sel)) return imp;
  return lookupMiss(receiver, cls, sel);
}

} // namespace

// The hit in the selector's home bucket, the common case, runs straight
// through: four dependent loads (isa, cache, mask, bucket), a compare and
// the load of the IMP. A bucket whose selector matches holds its IMP (the
// IMP is stored first and a filled bucket is never rewritten), except an
// empty one met by a NULL selector. The function starts a cache line, so
// the hit path is fetched as one piece wherever the linker puts it.
OV_EXTERN_C __attribute__((aligned(64))) IMP objc_msg_lookup(id receiver, SEL sel) {
  if (__builtin_expect(!receiver, 0)) return reinterpret_cast<IMP>(nilMethod);
  Class cls = __atomic_load_n(&receiver->isa, __ATOMIC_RELAXED);
  objc_cache *c = __atomic_load_n(&cls->cache, __ATOMIC_ACQUIRE);
  if (__builtin_expect(c != nullptr, 1)) {
    objc_cache_bucket *b = &c->buckets[(uint32_t)((uintptr_t)sel >> 3) & c->mask];
    if (__builtin_expect(__atomic_load_n(&b->sel, __ATOMIC_ACQUIRE) == sel, 1)) {
      IMP imp = __atomic_load_n(&b->imp, __ATOMIC_RELAXED);
      if (__builtin_expect(imp != nullptr, 1)) return imp; // a NULL selector meets an empty bucket
    }
  }
  return probeRestOrMiss(receiver, cls, sel);
}

OV_EXTERN_C IMP objc_msg_lookup_super(objc_super *super, SEL sel) {
  if (!super || !super->receiver || !super->super_class) return reinterpret_cast<IMP>(nilMethod);
  Class cls = super->super_class;
  if (IMP imp = cacheProbe(cls, sel)) return imp;
  return lookupMiss(super->receiver, cls, sel);
}

OV_EXTERN_C IMP objc_nil_imp(void) { return reinterpret_cast<IMP>(nilMethod); }

OV_EXTERN_C objc_unrecognized_handler objc_setUnrecognizedSelectorHandler(objc_unrecognized_handler h) {
  return unrecognizedHandler.exchange(h ? h : defaultUnrecognized);
}

OV_EXTERN_C BOOL class_isInitialized(Class cls) {
  if (!cls) return NO;
  if (loadInfo(cls) & CLS_META) cls = class_getNonMetaClass(cls);
  return cls && initialized(cls) ? YES : NO;
}

// +initialize: superclass first, once per class, serialised across threads
// and re-entrant on the initialising thread. The runtime lock is never held
// while +initialize runs.
OV_EXTERN_C void class_initialize(Class cls) {
  if (!cls) return;
  ErrnoKeeper keep;
  Tables &t = tables();
  {
    std::lock_guard<std::mutex> g(t.lock);
    if (loadInfo(cls) & CLS_META) cls = nonMetaLocked(cls);
    if (!cls || !resolveLocked(cls)) return;
  }
  if (initialized(cls)) return;
  if (cls->super_class) class_initialize(cls->super_class);

  std::unique_lock<std::mutex> lk(t.lock);
  InitState &st = t.init[cls];
  if (st.phase == InitState::Done) return;
  if (st.phase == InitState::Running) {
    if (st.owner == std::this_thread::get_id()) return; // re-entrant use
    t.initDone.wait(lk, [&] { return t.init[cls].phase == InitState::Done; });
    return;
  }
  st.phase = InitState::Running;
  st.owner = std::this_thread::get_id();
  IMP imp = findMethodLocked(cls->isa, initializeSel());
  lk.unlock();

  struct Finish {
    Tables &t;
    Class cls;
    ~Finish() {
      std::lock_guard<std::mutex> g(t.lock);
      t.init[cls].phase = InitState::Done;
      setInfoBits(cls, CLS_INITIALIZED);
      setInfoBits(cls->isa, CLS_INITIALIZED);
      // Entries looked up while +initialize ran may predate methods it added.
      flushLocked(cls);
      flushLocked(cls->isa);
      t.initDone.notify_all();
    }
  } finish{t, cls};
  if (imp) reinterpret_cast<void (*)(id, SEL)>(imp)(reinterpret_cast<id>(cls), initializeSel());
}
