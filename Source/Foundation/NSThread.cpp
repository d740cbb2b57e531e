// NSThread and the process's announcement that it becomes multi-threaded.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSException.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSString.h>
#include <Foundation/NSThread.h>
#include <Foundation/OVRef.h>

#include "NSThreadPrivate.h"

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cxxabi.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

OV_EXTERN_C NSString *const NSWillBecomeMultiThreadedNotification = OV_STR("NSWillBecomeMultiThreadedNotification");
// Posted by threadBody on the ending thread, with its NSThread as the object. A thread started
// outside NSThread ends without it.
OV_EXTERN_C NSString *const NSThreadWillExitNotification = OV_STR("NSThreadWillExitNotification");

// ---------------------------------------------------------------- the announcement

namespace ov::threading {

// Moves from 0 through 1 to 2 and never back. It is written with announceLock held; the quick
// checks read it without the lock, hence their acquire loads.
std::atomic<int> announceState{0};

namespace {
// Allocated and never freed, so a thread still running while the process exits does not meet a
// destroyed mutex.
std::mutex &announceLock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
std::condition_variable &announceDone() {
  static std::condition_variable *cv = new std::condition_variable;
  return *cv;
}
std::thread::id announcer;
} // namespace

void announceMultiThreaded() {
  if (announceState.load(std::memory_order_acquire) == 2) return;
  std::unique_lock<std::mutex> lock(announceLock());
  int state = announceState.load(std::memory_order_relaxed);
  if (state == 2) return;
  if (state == 1) {
    if (announcer == std::this_thread::get_id()) return; // an observer asking again
    announceDone().wait(lock, [] { return announceState.load(std::memory_order_relaxed) == 2; });
    return;
  }
  announcer = std::this_thread::get_id();
  announceState.store(1, std::memory_order_release);
  // Observers run without the lock: one that calls back in here would otherwise lock the mutex a
  // second time, and Finish needs it as well.
  lock.unlock();
  // Whatever the observers do, the announcement has been made once.
  struct Finish {
    // Runs also when an observer throws, so the state reaches 2 and the waiting threads wake.
    ~Finish() {
      std::lock_guard<std::mutex> g(announceLock());
      announceState.store(2, std::memory_order_release);
      announceDone().notify_all();
    }
  } finish;
  NSNotificationCenter::defaultCenter()->postNotificationName(NSWillBecomeMultiThreadedNotification, nullptr);
}

} // namespace ov::threading

// ---------------------------------------------------------------- per-thread record

namespace {

// On Linux the main thread's id equals the process id.
bool onMainThreadOfProcess() { return (pid_t)syscall(SYS_gettid) == getpid(); }

std::mutex &mainThreadLock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
NSThread *mainThreadObject = nullptr; // made once, never freed

// Makes the object for a thread that is running already, so _state begins at 1 and a later start
// raises. It has no target, and the caller owns the reference.
NSThread *newThreadObject(bool isMain) {
  auto *t = reinterpret_cast<NSThread *>(ov::send<id>(ov::send<id>(NSThread::classObject(), OV_SEL(alloc)),
                                                      OV_SEL(init)));
  t->_isMain = isMain ? YES : NO;
  t->_state = 1;
  return t;
}

// A thread other than the main one may be the first to ask, so creation is locked and does not
// depend on who is calling.
NSThread *theMainThread() {
  std::lock_guard<std::mutex> g(mainThreadLock());
  if (!mainThreadObject) mainThreadObject = newThreadObject(true);
  return mainThreadObject;
}

// The calling thread's NSThread. A thread started outside NSThread owns its
// object through this record, which lets go of it when the thread ends.
struct ThreadSlot {
  NSThread *thread = nullptr;
  bool owned = false; // released when the thread ends
  ThreadSlot() {
    // The autorelease pools' own per-thread record must outlive this one, so
    // it is made first.
    (void)NSAutoreleasePool::currentPool();
  }
  ~ThreadSlot() {
    if (thread && owned) {
      NSThread *t = thread;
      thread = nullptr;
      ov::AutoreleasePool pool;
      __atomic_store_n(&t->_state, 2, __ATOMIC_RELEASE);
      t->release();
    }
  }
};

ThreadSlot &threadSlot() {
  thread_local ThreadSlot slot;
  return slot;
}

// Start routine for pthread_create. The argument carries the reference that threadStart retained,
// and the release at the end gives it back.
void *threadBody(void *argument) {
  auto *t = static_cast<NSThread *>(argument);
  ThreadSlot &slot = threadSlot();
  // Set before main runs, so currentThread inside it finds this object and makes no second one.
  // The slot does not own it, because this function does the release.
  slot.thread = t;
  slot.owned = false;
  if (t->_name) {
    // Linux limits a thread name to 16 bytes with the terminator. At most 15 are copied and the
    // zeroed last byte ends the string: "BackgroundWorker1" becomes "BackgroundWorke".
    char shortName[16] = {0};
    strncpy(shortName, t->_name->UTF8String(), sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
  }
  try {
    {
      ov::AutoreleasePool pool;
      t->main();
    }
  } catch (abi::__forced_unwind &) {
    // glibc unwinds the stack this way for pthread_exit and cancellation, and aborts the process
    // if the unwinding is swallowed, as the catch-all below would do.
    throw;
  } catch (ov::Exception &e) {
    NSLog("*** thread %p ended by an uncaught exception: %s"_ns, (void *)t, e.what());
  } catch (std::exception &e) {
    NSLog("*** thread %p ended by an uncaught C++ exception: %s"_ns, (void *)t, e.what());
  } catch (...) {
    NSLog("*** thread %p ended by an uncaught exception of unknown type"_ns, (void *)t);
  }
  try {
    ov::AutoreleasePool pool;
    NSNotificationCenter::defaultCenter()->postNotificationName(NSThreadWillExitNotification, reinterpret_cast<id>(t));
  } catch (ov::Exception &e) {
    NSLog("*** exception while announcing the end of thread %p: %s"_ns, (void *)t, e.what());
  }
  id target = t->_target, arg = t->_argument;
  // Cleared before the releases, so threadDealloc does not release the same objects again.
  t->_target = nullptr;
  t->_argument = nullptr;
  ov::send<void>(target, OV_SEL(release));
  ov::send<void>(arg, OV_SEL(release));
  __atomic_store_n(&t->_state, 2, __ATOMIC_RELEASE);
  // The release below may free t, and the slot must not keep pointing to it.
  slot.thread = nullptr;
  t->release();
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------- NSThread

NSThread *NSThread::currentThread() {
  ov::threading::noticeThreads();
  ThreadSlot &slot = threadSlot();
  if (slot.thread) return slot.thread;
  // The main thread shares the one object that mainThread returns. Another thread without an
  // object gets a new one, which its slot owns and releases when the thread ends.
  if (onMainThreadOfProcess()) {
    slot.thread = theMainThread();
    slot.owned = false;
  } else {
    slot.thread = newThreadObject(false);
    slot.owned = true;
  }
  return slot.thread;
}

NSThread *NSThread::mainThread() { return theMainThread(); }

BOOL NSThread::isMainThread() { return onMainThreadOfProcess() ? YES : NO; }

BOOL NSThread::isMultiThreaded() { return ov::threading::isMultiThreaded() ? YES : NO; }

void NSThread::detachNewThreadSelector(SEL selector, id toTarget, id withObject) {
  auto *t = reinterpret_cast<NSThread *>(ov::send<id>(classObject(), OV_SEL(alloc)));
  // The local reference may go as soon as start returns, since threadStart takes another one for
  // the running thread.
  ov::Ref<NSThread> thread = ov::adopt(t->initWithTarget(toTarget, selector, withObject));
  thread->start();
}

void NSThread::sleepForTimeInterval(NSTimeInterval seconds) {
  if (!(seconds > 0)) return; // negative, zero and NaN
  // Keeps the cast to time_t in range, infinity included.
  if (seconds > 1e9) seconds = 1e9;
  struct timespec left;
  left.tv_sec = (time_t)seconds;
  // The fraction becomes nanoseconds: 2.25 gives 2 s and 250000000 ns. nanosleep rejects a count
  // of a full second or more, hence the cap below.
  left.tv_nsec = (long)((seconds - (double)left.tv_sec) * 1e9);
  if (left.tv_nsec >= 1000000000L) left.tv_nsec = 999999999L;
  // When a signal interrupts the sleep, nanosleep stores the remaining time in left, so the next
  // round sleeps only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void NSThread::sleepUntilDate(NSDate *date) {
  if (!date) return;
  sleepForTimeInterval(date->timeIntervalSinceReferenceDate() - NSDate::currentTimeIntervalSinceReferenceDate());
}

void NSThread::setName(NSString *name) {
  NSString *old = _name;
  // Copied before the old name is released, so passing the current name back in works, and later
  // edits of a mutable name have no effect.
  _name = reinterpret_cast<NSString *>(ov::send<id>(name, OV_SEL(copy)));
  ov::send<void>(old, OV_SEL(release));
  // Only the running thread passes its name to the system here. A name set before start is applied
  // by threadBody. The main thread is left out: on Linux its name is also the name of the process.
  if (_name && threadSlot().thread == this && !_isMain) {
    char shortName[16] = {0};
    strncpy(shortName, _name->UTF8String(), sizeof shortName - 1);
    pthread_setname_np(pthread_self(), shortName);
  }
}

NSMutableDictionary *NSThread::threadDictionary() {
  std::atomic_ref<NSMutableDictionary *> slot(_threadDictionary);
  NSMutableDictionary *d = slot.load(std::memory_order_acquire);
  if (d) return d;
  auto *made = reinterpret_cast<NSMutableDictionary *>(
      ov::send<id>(ov::send<id>(NSMutableDictionary::classObject(), OV_SEL(alloc)), OV_SEL(init)));
  // Racing threads may each build a dictionary, but one exchange succeeds. On failure d receives
  // the winner's pointer, which is then returned.
  if (slot.compare_exchange_strong(d, made, std::memory_order_acq_rel)) return made;
  made->release(); // another thread was first
  return d;
}

namespace {

id threadInitWithTarget(NSThread *self, SEL, id target, SEL selector, id object) {
  self = reinterpret_cast<NSThread *>(ov::sendSuper<id>(NSThread::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  // Target and argument stay retained until threadBody lets go of them, or until threadDealloc if
  // the thread was never started.
  self->_target = ov::send<id>(target, OV_SEL(retain));
  self->_selector = selector;
  self->_argument = ov::send<id>(object, OV_SEL(retain));
  return reinterpret_cast<id>(self);
}

void threadStart(NSThread *self, SEL) {
  // The state is shared with the running thread: 0 -> 1 happens once.
  int expected = 0;
  // Fails for a thread that is running and for one that has finished, so an NSThread runs at most
  // once.
  if (!__atomic_compare_exchange_n(&self->_state, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    ov::raise(NSInvalidArgumentException, "-[NSThread start]: the thread %p was started already", (void *)self);
  // Announced here, on the starting thread, before the new one exists.
  ov::threading::announceMultiThreaded();
  // Taken before pthread_create, because the new thread may finish and release it before that call
  // returns.
  self->retain(); // the running thread's reference
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, &threadBody, self);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Undoes the claim and the extra reference, so start can be tried again after the exception.
    __atomic_store_n(&self->_state, 0, __ATOMIC_RELEASE);
    self->release();
    ov::raise(NSInternalInconsistencyException, "-[NSThread start]: unable to start a thread: %s", strerror(rc));
  }
}

void threadMain(NSThread *self, SEL) {
  if (self->_target && self->_selector) ov::send<id>(self->_target, self->_selector, self->_argument);
}

void threadDealloc(NSThread *self, SEL) {
  ov::send<void>(self->_name, OV_SEL(release));
  ov::send<void>(self->_threadDictionary, OV_SEL(release));
  ov::send<void>(self->_target, OV_SEL(release));
  ov::send<void>(self->_argument, OV_SEL(release));
  ov::send<void>(self->_runLoop, OV_SEL(release));
  ov::sendSuper<void>(NSThread::classObject(), self, OV_SEL(dealloc));
}

NSString *threadDescription(NSThread *self, SEL) {
  return NSString::stringWithFormat("<NSThread: %p>{name = %@, main = %d}"_ns, (void *)self, self->_name,
                                    (int)self->_isMain);
}

// Answers for the receiver, while the class method of the same name answers for the calling
// thread.
BOOL threadIsMain(NSThread *self, SEL) { return self->_isMain; }
void classSleepFor(NSTimeInterval seconds) { NSThread::sleepForTimeInterval(seconds); }
void classSleepUntil(NSDate *date) { NSThread::sleepUntilDate(date); }
void classDetach(SEL selector, id target, id object) { NSThread::detachNewThreadSelector(selector, target, object); }
NSThread *classCurrent() { return NSThread::currentThread(); }
NSThread *classMain() { return NSThread::mainThread(); }
BOOL classIsMain() { return NSThread::isMainThread(); }
BOOL classIsMultiThreaded() { return NSThread::isMultiThreaded(); }

} // namespace

OV_REGISTER_CLASS(NSThread, NSObject) {
  cls.ivar("_name", &NSThread::_name);
  cls.ivar("_threadDictionary", &NSThread::_threadDictionary);
  cls.ivar("_target", &NSThread::_target);
  cls.ivar("_selector", &NSThread::_selector);
  cls.ivar("_argument", &NSThread::_argument);
  cls.ivar("_runLoop", &NSThread::_runLoop);
  cls.ivar("_state", &NSThread::_state);
  cls.ivar("_isMain", &NSThread::_isMain);
  cls.ivar("_cancelled", &NSThread::_cancelled);
  cls.classMethod<&classCurrent>("currentThread");
  cls.classMethod<&classMain>("mainThread");
  cls.classMethod<&classIsMain>("isMainThread");
  cls.classMethod<&classIsMultiThreaded>("isMultiThreaded");
  cls.classMethod<&classDetach>("detachNewThreadSelector:toTarget:withObject:");
  cls.classMethod<&classSleepFor>("sleepForTimeInterval:");
  cls.classMethod<&classSleepUntil>("sleepUntilDate:");
  cls.imp("initWithTarget:selector:object:", &threadInitWithTarget);
  cls.imp("start", &threadStart);
  cls.imp("main", &threadMain);
  cls.imp("dealloc", &threadDealloc);
  cls.imp("description", &threadDescription);
  cls.imp("isMainThread", &threadIsMain);
  // imp entries take free functions with self and the selector as parameters, while method entries
  // take C++ members directly.
  cls.method<&NSThread::cancel>("cancel");
  cls.method<&NSThread::isCancelled>("isCancelled");
  cls.method<&NSThread::isExecuting>("isExecuting");
  cls.method<&NSThread::isFinished>("isFinished");
  cls.method<&NSThread::name>("name");
  cls.method<&NSThread::setName>("setName:");
  cls.method<&NSThread::threadDictionary>("threadDictionary");
}
