// Threads. Every thread that touches the framework has one NSThread object,
// made on first use (+currentThread) for threads started some other way.
//
// The first time a second thread comes into being the framework posts
// NSWillBecomeMultiThreadedNotification, once, on the thread that starts it
// and before it runs. A thread started outside NSThread (std::thread, plain
// pthreads) is noticed through the C library's single-thread flag; the
// notification is then posted by the next framework operation that depends
// on it (+isMultiThreaded, lock creation, notification centre, run loop).
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSDate;
struct NSMutableDictionary;
struct NSRunLoop;

struct OV_EXPORT NSThread : NSObject {
  OV_DECLARE_CLASS(NSThread)
  NSString *_name;
  NSMutableDictionary *_threadDictionary;
  id _target;      ///< retained until the thread ends
  SEL _selector;
  id _argument;    ///< retained until the thread ends
  NSRunLoop *_runLoop;
  int _state;      ///< 0 new, 1 running, 2 finished
  BOOL _isMain;
  BOOL _cancelled;

  static NSThread *currentThread();
  static NSThread *mainThread();
  static BOOL isMainThread();
  static BOOL isMultiThreaded();
  /// Starts a thread that sends selector to target with the argument; target
  /// and argument are retained until the thread ends.
  static void detachNewThreadSelector(SEL selector, id toTarget, id withObject);
  static void sleepForTimeInterval(NSTimeInterval seconds);
  static void sleepUntilDate(NSDate *date);

  NSThread *initWithTarget(id target, SEL selector, id object) {
    return reinterpret_cast<NSThread *>(
        ov::send<id>(this, OV_SEL(initWithTarget:selector:object:), target, selector, object));
  }
  void start() { ov::send<void>(this, OV_SEL(start)); }
  /// The thread's body (dispatched: subclasses override it).
  void main() { ov::send<void>(this, OV_SEL(main)); }
  void cancel() { _cancelled = YES; }
  BOOL isCancelled() { return _cancelled; }
  BOOL isExecuting() { return __atomic_load_n(&_state, __ATOMIC_ACQUIRE) == 1 ? YES : NO; }
  BOOL isFinished() { return __atomic_load_n(&_state, __ATOMIC_ACQUIRE) == 2 ? YES : NO; }

  NSString *name() { return _name; }
  void setName(NSString *name);
  NSMutableDictionary *threadDictionary();
};

OV_FOUNDATION_EXPORT NSString *const NSWillBecomeMultiThreadedNotification;
OV_FOUNDATION_EXPORT NSString *const NSThreadWillExitNotification;
