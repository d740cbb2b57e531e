// Mutual-exclusion locks over pthread mutexes.
//
// The mutex lives inside the object's own instance variables and is made in
// -init, so a subclass that appends variables and later changes its isa back
// to NSLock or NSRecursiveLock finds a working lock. Misuse raises
// NSGenericException: "lock: when already locked" (an NSLock taken again by
// its holder), "unlock: when already unlocked" (an NSLock that nobody holds),
// "unlock: lock held by another thread" (an NSLock held by someone else),
// "unlock: failed to unlock mutex" (an NSRecursiveLock the caller does not
// hold).
#pragma once

#include <Foundation/NSObject.h>

#include <pthread.h>
#include <stdint.h>

struct NSString;
struct NSDate;

struct OV_EXPORT NSLock : NSObject {
  OV_DECLARE_CLASS(NSLock)
  pthread_mutex_t _mutex;
  NSString *_name;
  uintptr_t _owner; ///< the holding thread (0 when free); for misuse reports
  BOOL _ready;      ///< -init made the mutex

  /// The lock operations are dispatched: subclasses replace them.
  void lock() { ov::send<void>(this, OV_SEL(lock)); }
  void unlock() { ov::send<void>(this, OV_SEL(unlock)); }
  BOOL tryLock() { return ov::send<BOOL>(this, OV_SEL(tryLock)); }
  /// Waits until the lock is taken (YES) or the date passes (NO).
  BOOL lockBeforeDate(NSDate *limit) { return ov::send<BOOL>(this, OV_SEL(lockBeforeDate:), limit); }
  NSString *name() { return _name; }
  void setName(NSString *name);
};

struct OV_EXPORT NSRecursiveLock : NSObject {
  OV_DECLARE_CLASS(NSRecursiveLock)
  pthread_mutex_t _mutex;
  NSString *_name;
  uintptr_t _owner; ///< the holding thread (0 when free), written by the holder only
  uint32_t _depth;  ///< how often the holder has taken it
  BOOL _ready;

  void lock() { ov::send<void>(this, OV_SEL(lock)); }
  void unlock() { ov::send<void>(this, OV_SEL(unlock)); }
  BOOL tryLock() { return ov::send<BOOL>(this, OV_SEL(tryLock)); }
  BOOL lockBeforeDate(NSDate *limit) { return ov::send<BOOL>(this, OV_SEL(lockBeforeDate:), limit); }
  NSString *name() { return _name; }
  void setName(NSString *name);
};

namespace ov {
/// Holds any NSLocking object for a C++ scope.
template <class L> class LockGuard {
public:
  explicit LockGuard(L *lock) : lock_(lock) { ov::send<void>(lock_, OV_SEL(lock)); }
  ~LockGuard() { ov::send<void>(lock_, OV_SEL(unlock)); }
  LockGuard(const LockGuard &) = delete;
  LockGuard &operator=(const LockGuard &) = delete;

private:
  L *lock_;
};
} // namespace ov
