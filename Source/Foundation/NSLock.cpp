// NSLock (an error-checking mutex) and NSRecursiveLock (a recursive one).
#include <Foundation/NSDate.h>
#include <Foundation/NSException.h>
#include <Foundation/NSLock.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSString.h>

#include "NSThreadPrivate.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <time.h>

namespace {

// The thread's identity as an integer, which fits the atomic owner word; 0 in that word stands for
// "not held".
uintptr_t selfId() { return (uintptr_t)pthread_self(); }

// The limit date as an absolute CLOCK_REALTIME time; nil means "now".
struct timespec absoluteLimit(NSDate *limit) {
  double t = limit ? limit->timeIntervalSinceReferenceDate() + NSTimeIntervalSince1970 : 0.0;
  struct timespec ts;
  // Written as a negation so that NaN lands here too. Zero is long past, so a timed lock takes a
  // free mutex but does not wait for a busy one.
  if (!(t > 0)) {
    ts.tv_sec = 0;
    ts.tv_nsec = 0;
  } else if (t >= 9.0e15) {
    // Caps far-future dates, because converting a double too large for time_t is undefined.
    ts.tv_sec = (time_t)9000000000000000LL;
    ts.tv_nsec = 0;
  } else {
    double whole = std::floor(t);
    ts.tv_sec = (time_t)whole;
    // For t = 100.25 this gives 100 seconds and 250000000 nanoseconds.
    ts.tv_nsec = (long)((t - whole) * 1e9);
    // Rounding in the product could reach a full 1e9, which the timed lock would reject as
    // invalid.
    if (ts.tv_nsec > 999999999L) ts.tv_nsec = 999999999L;
  }
  return ts;
}

// Raises if the mutex cannot be made. Both init functions set _ready only after this returns, so
// dealloc never destroys a mutex that was not created.
void initMutex(pthread_mutex_t *m, int type, const char *cls) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, type);
  int rc = pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
  if (rc != 0) ov::raise(NSInternalInconsistencyException, "-[%s init]: unable to make a mutex: %s", cls, strerror(rc));
}

// Reached when a lock is used without a completed init, before the raw mutex memory is handed to
// pthread.
[[noreturn]] void notInitialised(const char *cls, const char *op) {
  ov::raise(NSInternalInconsistencyException, "-[%s %s]: the lock was never initialised", cls, op);
}

template <class L> void replaceName(L *self, NSString *name) {
  NSString *old = self->_name;
  // Copies before the old name is released, so setting a lock's current name again is harmless,
  // and later edits to a mutable string do not show.
  self->_name = reinterpret_cast<NSString *>(ov::send<id>(name, OV_SEL(copy)));
  ov::send<void>(old, OV_SEL(release));
}

// ---------------------------------------------------------------- NSLock

std::atomic_ref<uintptr_t> ownerOf(NSLock *self) { return std::atomic_ref<uintptr_t>(self->_owner); }

id lockInit(NSLock *self, SEL) {
  ov::threading::noticeThreads();
  // The superclass may return another object or nil, so the result replaces self before any field
  // is touched.
  self = reinterpret_cast<NSLock *>(ov::sendSuper<id>(NSLock::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  initMutex(&self->_mutex, PTHREAD_MUTEX_ERRORCHECK, "NSLock");
  self->_ready = YES;
  return reinterpret_cast<id>(self);
}

void lockDealloc(NSLock *self, SEL) {
  if (self->_ready) {
    // Destroying a locked mutex is undefined, so a held lock is reported and its mutex left alone.
    if (ownerOf(self).load(std::memory_order_relaxed) != 0)
      NSLog("*** -[NSLock dealloc]: lock %p (%@) freed while locked"_ns, (void *)self, self->_name);
    else
      pthread_mutex_destroy(&self->_mutex);
    self->_ready = NO;
  }
  ov::send<void>(self->_name, OV_SEL(release));
  ov::sendSuper<void>(NSLock::classObject(), self, OV_SEL(dealloc));
}

void lockLock(NSLock *self, SEL) {
  if (!self->_ready) notInitialised("NSLock", "lock");
  int rc = pthread_mutex_lock(&self->_mutex);
  // The error-checking type reports a second lock by the same thread as EDEADLK instead of
  // hanging, and that becomes an exception.
  if (rc == EDEADLK) ov::raise(NSGenericException, "lock: when already locked");
  if (rc != 0) ov::raise(NSGenericException, "lock: failed to lock mutex (%s)", strerror(rc));
  // Recorded only once the mutex is held. Relaxed order is enough because the word is just
  // compared with the reader's own id; the mutex orders the protected data.
  ownerOf(self).store(selfId(), std::memory_order_relaxed);
}

BOOL lockTryLock(NSLock *self, SEL) {
  if (!self->_ready) notInitialised("NSLock", "tryLock");
  // A lock already held by the calling thread also gives NO here, where lock would raise.
  if (pthread_mutex_trylock(&self->_mutex) != 0) return NO;
  ownerOf(self).store(selfId(), std::memory_order_relaxed);
  return YES;
}

// Waits until the limit. A timeout gives NO and leaves the owner word alone, but locking again
// from the holding thread raises as in lock.
BOOL lockBefore(NSLock *self, SEL, NSDate *limit) {
  if (!self->_ready) notInitialised("NSLock", "lockBeforeDate:");
  struct timespec ts = absoluteLimit(limit);
  int rc = pthread_mutex_timedlock(&self->_mutex, &ts);
  if (rc == EDEADLK) ov::raise(NSGenericException, "lock: when already locked");
  if (rc != 0) return NO;
  ownerOf(self).store(selfId(), std::memory_order_relaxed);
  return YES;
}

void lockUnlock(NSLock *self, SEL) {
  if (!self->_ready) notInitialised("NSLock", "unlock");
  uintptr_t owner = ownerOf(self).load(std::memory_order_relaxed);
  // Checked before the mutex is touched; the word then separates an unlocked lock from one held by
  // another thread.
  if (owner != selfId()) {
    if (owner == 0) ov::raise(NSGenericException, "unlock: when already unlocked");
    ov::raise(NSGenericException, "unlock: lock held by another thread");
  }
  // Must be cleared while the mutex is still held. Afterwards a new holder could already have
  // stored its id, and this store would wipe it out.
  ownerOf(self).store(0, std::memory_order_relaxed);
  int rc = pthread_mutex_unlock(&self->_mutex);
  if (rc != 0) {
    // The mutex is still held after a failed unlock, so the owner is put back.
    ownerOf(self).store(owner, std::memory_order_relaxed);
    ov::raise(NSGenericException, "unlock: failed to unlock mutex (%s)", strerror(rc));
  }
}

NSString *lockDescription(NSLock *self, SEL) {
  return NSString::stringWithFormat("<%s: %p> '%@'"_ns, self->isa->name, (void *)self, self->_name);
}

// ---------------------------------------------------------------- NSRecursiveLock

id recursiveInit(NSRecursiveLock *self, SEL) {
  ov::threading::noticeThreads();
  self = reinterpret_cast<NSRecursiveLock *>(ov::sendSuper<id>(NSRecursiveLock::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  // The recursive type lets the holding thread lock again; each lock then needs its own unlock.
  initMutex(&self->_mutex, PTHREAD_MUTEX_RECURSIVE, "NSRecursiveLock");
  self->_ready = YES;
  return reinterpret_cast<id>(self);
}

void recursiveDealloc(NSRecursiveLock *self, SEL) {
  if (self->_ready) {
    if (pthread_mutex_destroy(&self->_mutex) == EBUSY)
      NSLog("*** -[NSRecursiveLock dealloc]: lock %p (%@) freed while locked"_ns, (void *)self, self->_name);
    self->_ready = NO;
  }
  ov::send<void>(self->_name, OV_SEL(release));
  ov::sendSuper<void>(NSRecursiveLock::classObject(), self, OV_SEL(dealloc));
}

std::atomic_ref<uintptr_t> ownerOf(NSRecursiveLock *self) { return std::atomic_ref<uintptr_t>(self->_owner); }

// Called by the thread that has just taken the mutex.
void recursiveTaken(NSRecursiveLock *self) {
  // A match means this thread held the lock already, so only the depth grows. Two locks in a row
  // give depth 1, then 2. The depth needs no atomic access because only the holder touches it.
  if (ownerOf(self).load(std::memory_order_relaxed) == selfId()) {
    self->_depth++;
  } else {
    ownerOf(self).store(selfId(), std::memory_order_relaxed);
    self->_depth = 1;
  }
}

void recursiveLock(NSRecursiveLock *self, SEL) {
  if (!self->_ready) notInitialised("NSRecursiveLock", "lock");
  int rc = pthread_mutex_lock(&self->_mutex);
  if (rc != 0) ov::raise(NSGenericException, "lock: failed to lock mutex (%s)", strerror(rc));
  recursiveTaken(self);
}

BOOL recursiveTryLock(NSRecursiveLock *self, SEL) {
  if (!self->_ready) notInitialised("NSRecursiveLock", "tryLock");
  // Fails only for a lock held elsewhere or an error; the holder succeeds and goes one level
  // deeper.
  if (pthread_mutex_trylock(&self->_mutex) != 0) return NO;
  recursiveTaken(self);
  return YES;
}

BOOL recursiveBefore(NSRecursiveLock *self, SEL, NSDate *limit) {
  if (!self->_ready) notInitialised("NSRecursiveLock", "lockBeforeDate:");
  struct timespec ts = absoluteLimit(limit);
  // A timeout and any other failure both give NO, with owner and depth unchanged.
  if (pthread_mutex_timedlock(&self->_mutex, &ts) != 0) return NO;
  recursiveTaken(self);
  return YES;
}

// Only the holder may unlock; the owner word says who that is, so another
// thread is refused before the mutex is touched.
void recursiveUnlock(NSRecursiveLock *self, SEL) {
  if (!self->_ready) notInitialised("NSRecursiveLock", "unlock");
  // The owner test comes first, so a thread that does not hold the lock never reads the depth.
  if (ownerOf(self).load(std::memory_order_relaxed) != selfId() || self->_depth == 0)
    ov::raise(NSGenericException, "unlock: failed to unlock mutex");
  // From depth 2 the first unlock leaves 1 and keeps the owner; the second reaches 0 and clears
  // it, before the mutex is released to others.
  if (--self->_depth == 0) ownerOf(self).store(0, std::memory_order_relaxed);
  if (pthread_mutex_unlock(&self->_mutex) != 0) {
    // Undoes the bookkeeping, as the mutex has not been given up.
    self->_depth++;
    ownerOf(self).store(selfId(), std::memory_order_relaxed);
    ov::raise(NSGenericException, "unlock: failed to unlock mutex");
  }
}

NSString *recursiveDescription(NSRecursiveLock *self, SEL) {
  return NSString::stringWithFormat("<%s: %p> '%@'"_ns, self->isa->name, (void *)self, self->_name);
}

} // namespace

void NSLock::setName(NSString *name) { replaceName(this, name); }
void NSRecursiveLock::setName(NSString *name) { replaceName(this, name); }

OV_REGISTER_CLASS(NSLock, NSObject) {
  // The explicit encodings describe the mutex as 40 opaque bytes and, further down, the owner as
  // an unsigned 64-bit integer.
  cls.ivar("_mutex", &NSLock::_mutex, "[40c]");
  cls.ivar("_name", &NSLock::_name);
  cls.ivar("_owner", &NSLock::_owner, "Q");
  cls.ivar("_ready", &NSLock::_ready);
  cls.imp("init", &lockInit);
  cls.imp("dealloc", &lockDealloc);
  cls.imp("lock", &lockLock);
  cls.imp("unlock", &lockUnlock);
  cls.imp("tryLock", &lockTryLock);
  cls.imp("lockBeforeDate:", &lockBefore);
  cls.imp("description", &lockDescription);
  cls.method<&NSLock::name>("name");
  cls.method<&NSLock::setName>("setName:");
  cls.protocol("NSLocking");
}

OV_REGISTER_CLASS(NSRecursiveLock, NSObject) {
  cls.ivar("_mutex", &NSRecursiveLock::_mutex, "[40c]");
  cls.ivar("_name", &NSRecursiveLock::_name);
  cls.ivar("_owner", &NSRecursiveLock::_owner, "Q");
  // Unlike NSLock, this class also registers a depth, which counts the holder's nested locks.
  cls.ivar("_depth", &NSRecursiveLock::_depth);
  cls.ivar("_ready", &NSRecursiveLock::_ready);
  cls.imp("init", &recursiveInit);
  cls.imp("dealloc", &recursiveDealloc);
  cls.imp("lock", &recursiveLock);
  cls.imp("unlock", &recursiveUnlock);
  cls.imp("tryLock", &recursiveTryLock);
  cls.imp("lockBeforeDate:", &recursiveBefore);
  cls.imp("description", &recursiveDescription);
  cls.method<&NSRecursiveLock::name>("name");
  cls.method<&NSRecursiveLock::setName>("setName:");
  cls.protocol("NSLocking");
}
