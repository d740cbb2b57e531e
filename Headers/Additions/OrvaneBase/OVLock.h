// Lazy locks and race-free creation of shared locks.
//
// OVLazyLock and OVLazyRecursiveLock cost one integer test and store (and
// one load of the C library's single-thread flag) while the process has a
// single thread: they only count how often they are held and report misuse
// with NSGenericException ("lock: when already locked", "unlock: when already
// unlocked", "unlock: failed to unlock mutex"). Once the process becomes
// multi-threaded each one turns into a plain NSLock / NSRecursiveLock (its
// class changes) holding the real lock as often as it was held, so the
// state carries over exactly:
//   - on NSWillBecomeMultiThreadedNotification, posted before a second
//     NSThread runs;
//   - or, for threads started some other way (std::thread, pthreads), at the
//     lock's next operation on any thread. A thread other than the one that
//     held the lock while the process was single-threaded then waits until
//     that holder's next operation hands the lock over (-tryLock answers NO
//     at once, -lockBeforeDate: waits no longer than its date), so two
//     threads never use a lock in its lazy state.
// A lazy lock made once the process is multi-threaded is a plain platform
// lock from the start.
//
// +newLockAt: fills a caller's location with one lock, exactly once however
// many threads ask at the same time:
//   static NSLock *registryLock;   // owned by the location, never released
//   NSLock *l = ov_cast<NSLock>(newLockAt(OVLazyLock::classObject(), (id *)&registryLock));
#pragma once

#include <Foundation/NSLock.h>

#include <stdint.h>

/// A lock that costs next to nothing until the process has a second thread,
/// then becomes a plain NSLock.
struct OV_EXPORT OVLazyLock : NSLock {
  OV_DECLARE_CLASS(OVLazyLock)
  /// 0: single-threaded and free; 1: single-threaded and held; -1: the object
  /// has become a plain NSLock.
  int32_t locked;
};

/// The recursive lazy lock; becomes a plain NSRecursiveLock.
struct OV_EXPORT OVLazyRecursiveLock : NSRecursiveLock {
  OV_DECLARE_CLASS(OVLazyRecursiveLock)
  /// 0 and above: single-threaded, held that many times (at most INT32_MAX;
  /// one more raises NSGenericException); -1: a plain NSRecursiveLock now.
  int32_t counter;
};

/// Its +initialize makes the process-wide lock that guards +newLockAt:.
struct OV_EXPORT _OVLockInitializer : NSObject {
  OV_DECLARE_CLASS(_OVLockInitializer)
};

/// +[NSLock newLockAt:] and +[NSRecursiveLock newLockAt:] (and so for their
/// subclasses): the lock stored at location, made with [[cls alloc] init]
/// when the location is empty. The lock belongs to the location (its one
/// reference); the answer is not retained again. The location is read and
/// written with acquire / release atomics, so the unlocked fast path (one
/// load) may race with a thread that fills it. A NULL location raises
/// NSInvalidArgumentException "'newLockAt:' called with nil location".
inline id newLockAt(Class cls, id *location) { return ov::send<id>(cls, OV_SEL(newLockAt:), location); }

/// -[NSLock gcFinalize], -[NSRecursiveLock gcFinalize] (category
/// OVCompatibility): nothing; the lazy locks' -gcFinalize (which stops their
/// notification) ends in them.
inline void gcFinalize(id lock) { ov::send<void>(lock, OV_SEL(gcFinalize)); }
