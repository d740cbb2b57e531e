// OVLazyLock and OVLazyRecursiveLock: locks that only count while the
// process has one thread, and turn into platform locks when it gets more.
//
// The hand-over (changing the object's class to the platform lock and
// taking the real lock as often as the lazy one was held) runs under one
// process-wide mutex, either when NSWillBecomeMultiThreadedNotification is
// posted or, for threads the framework was not told about, at the lock's
// next operation once the C library says the process has more than one
// thread. Only the thread that held the lock while the process was
// single-threaded can take the real lock on its behalf; any other thread
// that finds the lock lazily held waits for that thread to hand it over.
#include <OrvaneBase/OVLock.h>

#include <Foundation/NSDate.h>
#include <Foundation/NSException.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSThread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/single_threaded.h>
#include <unistd.h>

namespace {

// The only thread a single-threaded process has ever had: the initial one
// (in a child made by fork, the forking thread, whose id is the pid).
bool onFirstThread() { return gettid() == getpid(); }

struct Handover {
  std::mutex lock;
  std::condition_variable done; // signalled after every hand-over
};
Handover &handover() {
  static Handover *h = new Handover; // lives for the process
  return *h;
}

enum class Wait { Never, Until, Forever };

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadlineOf(NSDate *limit) {
  double seconds = limit ? limit->timeIntervalSinceNow() : 0.0;
  if (!(seconds > 0)) seconds = 0;
  if (seconds > 1e9) seconds = 1e9; // about 30 years: as good as never
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

void stopObserving(id lock) { NSNotificationCenter::defaultCenter()->removeObserver(lock); }

void startObserving(id lock) {
  NSNotificationCenter::defaultCenter()->addObserver(lock, OV_SEL(_becomeThreaded:),
                                                     NSWillBecomeMultiThreadedNotification, nullptr);
}

[[noreturn]] void failedToLock() { ov::raise(NSInternalInconsistencyException, "Failed to lock mutex"); }

// Under the hand-over mutex. False when the lazy lock is held by the first
// thread and the caller is another one (it must wait for the holder).
bool becomePlain(OVLazyLock *self) {
  if (self->locked < 0) return true;
  if (self->locked == 1 && !onFirstThread()) return false;
  id me = reinterpret_cast<id>(self);
  stopObserving(me);
  object_setClass(me, NSLock::classObject());
  int32_t held = self->locked;
  self->locked = -1;
  handover().done.notify_all();
  if (held == 1 && !ov::sendSuper<BOOL>(OVLazyLock::classObject(), self, OV_SEL(tryLock))) failedToLock();
  return true;
}

bool becomePlain(OVLazyRecursiveLock *self) {
  if (self->counter < 0) return true;
  if (self->counter > 0 && !onFirstThread()) return false;
  id me = reinterpret_cast<id>(self);
  stopObserving(me);
  object_setClass(me, NSRecursiveLock::classObject());
  int32_t held = self->counter;
  self->counter = -1;
  handover().done.notify_all();
  for (int32_t i = 0; i < held; i++)
    if (!ov::sendSuper<BOOL>(OVLazyRecursiveLock::classObject(), self, OV_SEL(tryLock))) failedToLock();
  return true;
}

// The slow path of every operation once the process has more than one
// thread: answers true when the platform lock is in charge (the caller then
// goes on with it), false when the wait allowed ran out first.
template <class L> bool handOver(L *self, Wait wait, Deadline deadline = {}) {
  std::unique_lock<std::mutex> guard(handover().lock);
  while (!becomePlain(self)) {
    if (wait == Wait::Never) return false;
    if (wait == Wait::Forever) {
      handover().done.wait(guard);
    } else if (handover().done.wait_until(guard, deadline) == std::cv_status::timeout) {
      return becomePlain(self);
    }
  }
  return true;
}

inline bool singleThreaded() { return __libc_single_threaded != 0; }

// ---------------------------------------------------------------- OVLazyLock

using Lazy = OVLazyLock;

id lazyInit(Lazy *self, SEL) {
  self = reinterpret_cast<Lazy *>(ov::sendSuper<id>(OVLazyLock::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  if (ov::send<BOOL>(NSThread::classObject(), OV_SEL(isMultiThreaded))) {
    self->release();
    return ov::send<id>(NSLock::classObject(), OV_SEL(new));
  }
  startObserving(reinterpret_cast<id>(self));
  self->locked = 0;
  return reinterpret_cast<id>(self);
}

// Each operation's single-threaded case is tested first and alone, so that
// it compiles to a few instructions; everything else is out of line.

[[gnu::noinline]] void lazyLockSlow(Lazy *self, SEL cmd) {
  if (!singleThreaded()) handOver(self, Wait::Forever);
  else if (self->locked == 1) ov::raise(NSGenericException, "lock: when already locked");
  ov::sendSuper<void>(OVLazyLock::classObject(), self, cmd);
}

void lazyLock(Lazy *self, SEL cmd) {
  if (__builtin_expect(singleThreaded() && self->locked == 0, 1)) {
    self->locked = 1;
    return;
  }
  lazyLockSlow(self, cmd);
}

[[gnu::noinline]] BOOL lazyTryLockSlow(Lazy *self, SEL cmd) {
  if (!singleThreaded()) {
    if (!handOver(self, Wait::Never)) return NO;
  } else if (self->locked == 1) {
    return NO;
  }
  return ov::sendSuper<BOOL>(OVLazyLock::classObject(), self, cmd);
}

BOOL lazyTryLock(Lazy *self, SEL cmd) {
  if (__builtin_expect(singleThreaded() && self->locked == 0, 1)) {
    self->locked = 1;
    return YES;
  }
  return lazyTryLockSlow(self, cmd);
}

[[gnu::noinline]] BOOL lazyLockBeforeDateSlow(Lazy *self, SEL cmd, NSDate *limit) {
  if (!singleThreaded()) {
    if (!handOver(self, Wait::Until, deadlineOf(limit))) return NO;
  } else if (self->locked == 1) {
    ov::raise(NSGenericException, "lock: when already locked");
  }
  return ov::sendSuper<BOOL>(OVLazyLock::classObject(), self, cmd, limit);
}

BOOL lazyLockBeforeDate(Lazy *self, SEL cmd, NSDate *limit) {
  if (__builtin_expect(singleThreaded() && self->locked == 0, 1)) {
    self->locked = 1;
    return YES;
  }
  return lazyLockBeforeDateSlow(self, cmd, limit);
}

[[gnu::noinline]] void lazyUnlockSlow(Lazy *self, SEL cmd) {
  if (!singleThreaded()) {
    if (!handOver(self, Wait::Never)) ov::raise(NSGenericException, "unlock: lock held by another thread");
  } else if (self->locked == 0) {
    ov::raise(NSGenericException, "unlock: when already unlocked");
  }
  ov::sendSuper<void>(OVLazyLock::classObject(), self, cmd);
}

void lazyUnlock(Lazy *self, SEL cmd) {
  if (__builtin_expect(singleThreaded() && self->locked == 1, 1)) {
    self->locked = 0;
    return;
  }
  lazyUnlockSlow(self, cmd);
}

void lazyBecomeThreaded(Lazy *self, SEL, id) {
  std::lock_guard<std::mutex> guard(handover().lock);
  (void)becomePlain(self); // when another thread holds it, its next operation hands it over
}

void lazyGcFinalize(Lazy *self, SEL cmd) {
  stopObserving(reinterpret_cast<id>(self));
  ov::sendSuper<void>(OVLazyLock::classObject(), self, cmd);
}

void lazyDealloc(Lazy *self, SEL) {
  ov::send<void>(self, OV_SEL(gcFinalize));
  ov::sendSuper<void>(OVLazyLock::classObject(), self, OV_SEL(dealloc));
}

// ---------------------------------------------------------------- OVLazyRecursiveLock

using LazyR = OVLazyRecursiveLock;

[[noreturn]] void tooDeep() { ov::raise(NSGenericException, "lock: recursion count overflow"); }

id lazyRInit(LazyR *self, SEL) {
  self = reinterpret_cast<LazyR *>(ov::sendSuper<id>(OVLazyRecursiveLock::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  if (ov::send<BOOL>(NSThread::classObject(), OV_SEL(isMultiThreaded))) {
    self->release();
    return ov::send<id>(NSRecursiveLock::classObject(), OV_SEL(new));
  }
  startObserving(reinterpret_cast<id>(self));
  self->counter = 0;
  return reinterpret_cast<id>(self);
}

// The single-threaded count can go up (not negative, not at its maximum).
inline bool canCountUp(LazyR *self) { return singleThreaded() && (uint32_t)self->counter < (uint32_t)INT32_MAX; }

// The slow paths: more than one thread, the real lock in charge, or a
// count at its maximum (refused with the state unchanged).
void refuseOverflow(LazyR *self) {
  if (self->counter == INT32_MAX) tooDeep();
}

[[gnu::noinline]] void lazyRLockSlow(LazyR *self, SEL cmd) {
  if (!singleThreaded()) handOver(self, Wait::Forever);
  else refuseOverflow(self);
  ov::sendSuper<void>(OVLazyRecursiveLock::classObject(), self, cmd);
}

void lazyRLock(LazyR *self, SEL cmd) {
  if (__builtin_expect(canCountUp(self), 1)) {
    self->counter++;
    return;
  }
  lazyRLockSlow(self, cmd);
}

[[gnu::noinline]] BOOL lazyRTryLockSlow(LazyR *self, SEL cmd) {
  if (!singleThreaded()) {
    if (!handOver(self, Wait::Never)) return NO;
  } else {
    refuseOverflow(self);
  }
  return ov::sendSuper<BOOL>(OVLazyRecursiveLock::classObject(), self, cmd);
}

BOOL lazyRTryLock(LazyR *self, SEL cmd) {
  if (__builtin_expect(canCountUp(self), 1)) {
    self->counter++;
    return YES;
  }
  return lazyRTryLockSlow(self, cmd);
}

[[gnu::noinline]] BOOL lazyRLockBeforeDateSlow(LazyR *self, SEL cmd, NSDate *limit) {
  if (!singleThreaded()) {
    if (!handOver(self, Wait::Until, deadlineOf(limit))) return NO;
  } else {
    refuseOverflow(self);
  }
  return ov::sendSuper<BOOL>(OVLazyRecursiveLock::classObject(), self, cmd, limit);
}

BOOL lazyRLockBeforeDate(LazyR *self, SEL cmd, NSDate *limit) {
  if (__builtin_expect(canCountUp(self), 1)) {
    self->counter++;
    return YES;
  }
  return lazyRLockBeforeDateSlow(self, cmd, limit);
}

[[gnu::noinline]] void lazyRUnlockSlow(LazyR *self, SEL cmd) {
  if (!singleThreaded()) {
    if (!handOver(self, Wait::Never)) ov::raise(NSGenericException, "unlock: failed to unlock mutex");
  } else if (self->counter == 0) {
    ov::raise(NSGenericException, "unlock: failed to unlock mutex");
  }
  ov::sendSuper<void>(OVLazyRecursiveLock::classObject(), self, cmd);
}

void lazyRUnlock(LazyR *self, SEL cmd) {
  if (__builtin_expect(singleThreaded() && self->counter > 0, 1)) {
    self->counter--;
    return;
  }
  lazyRUnlockSlow(self, cmd);
}

void lazyRBecomeThreaded(LazyR *self, SEL, id) {
  std::lock_guard<std::mutex> guard(handover().lock);
  (void)becomePlain(self);
}

void lazyRGcFinalize(LazyR *self, SEL cmd) {
  stopObserving(reinterpret_cast<id>(self));
  ov::sendSuper<void>(OVLazyRecursiveLock::classObject(), self, cmd);
}

void lazyRDealloc(LazyR *self, SEL) {
  ov::send<void>(self, OV_SEL(gcFinalize));
  ov::sendSuper<void>(OVLazyRecursiveLock::classObject(), self, OV_SEL(dealloc));
}

} // namespace

OV_REGISTER_CLASS(OVLazyLock, NSLock) {
  cls.ivar("locked", &OVLazyLock::locked);
  cls.imp("init", &lazyInit);
  cls.imp("lock", &lazyLock);
  cls.imp("tryLock", &lazyTryLock);
  cls.imp("lockBeforeDate:", &lazyLockBeforeDate);
  cls.imp("unlock", &lazyUnlock);
  cls.imp("_becomeThreaded:", &lazyBecomeThreaded);
  cls.imp("gcFinalize", &lazyGcFinalize);
  cls.imp("dealloc", &lazyDealloc);
}

OV_REGISTER_CLASS(OVLazyRecursiveLock, NSRecursiveLock) {
  cls.ivar("counter", &OVLazyRecursiveLock::counter);
  cls.imp("init", &lazyRInit);
  cls.imp("lock", &lazyRLock);
  cls.imp("tryLock", &lazyRTryLock);
  cls.imp("lockBeforeDate:", &lazyRLockBeforeDate);
  cls.imp("unlock", &lazyRUnlock);
  cls.imp("_becomeThreaded:", &lazyRBecomeThreaded);
  cls.imp("gcFinalize", &lazyRGcFinalize);
  cls.imp("dealloc", &lazyRDealloc);
}
