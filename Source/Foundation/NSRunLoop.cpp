// NSRunLoop: the per-thread face of the run-loop engine.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSException.h>
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSString.h>
#include <Foundation/NSThread.h>
#include <Foundation/NSTimer.h>
#include <Foundation/OVRef.h>

#include "NSRunLoopPrivate.h"
#include "NSThreadPrivate.h"

#include <cmath>

OV_EXTERN_C NSString *const NSDefaultRunLoopMode = OV_STR("NSDefaultRunLoopMode");
OV_EXTERN_C NSString *const NSRunLoopCommonModes = OV_STR("NSRunLoopCommonModes");

namespace {

// Lets a shared_ptr live behind the untyped _engine field. The loop owns the box, while others may
// share the engine and outlast the loop.
struct EngineBox {
  std::shared_ptr<ov::runloop::Engine> engine;
};

EngineBox *boxOf(NSRunLoop *loop) { return static_cast<EngineBox *>(loop->_engine); }

// The thread's loop, made once even when another thread asks first.
NSRunLoop *runLoopOfThread(NSThread *thread) {
  // The slot sits in the thread object, and any thread may ask for it, so it is read and filled
  // atomically.
  std::atomic_ref<NSRunLoop *> slot(thread->_runLoop);
  NSRunLoop *loop = slot.load(std::memory_order_acquire);
  if (loop) return loop;
  auto *made = reinterpret_cast<NSRunLoop *>(
      ov::send<id>(ov::send<id>(NSRunLoop::classObject(), OV_SEL(alloc)), OV_SEL(init)));
  // Only one thread can fill the empty slot, which then keeps the new loop's reference. For a
  // thread that loses, the failed exchange has put the winner's loop in loop, so it releases its
  // own and returns that one.
  if (slot.compare_exchange_strong(loop, made, std::memory_order_acq_rel)) return made;
  made->release();
  return loop;
}

// A nil date stands for the present moment.
double limitOf(NSDate *date) {
  return date ? date->timeIntervalSinceReferenceDate() : ov::runloop::now();
}

id loopInit(NSRunLoop *self, SEL) {
  self = reinterpret_cast<NSRunLoop *>(ov::sendSuper<id>(NSRunLoop::classObject(), self, OV_SEL(init)));
  if (self) self->_engine = new EngineBox{std::make_shared<ov::runloop::Engine>()};
  return reinterpret_cast<id>(self);
}

void loopDealloc(NSRunLoop *self, SEL) {
  // The box is missing if init did not get as far as creating it.
  if (EngineBox *box = boxOf(self)) {
    // Must come before the delete: another holder may keep the engine alive, so dropping the box
    // alone would not end its work.
    box->engine->shutdown(); // releases the timers still scheduled
    delete box;
    self->_engine = nullptr;
  }
  ov::sendSuper<void>(NSRunLoop::classObject(), self, OV_SEL(dealloc));
}

void loopAddTimer(NSRunLoop *self, SEL, NSTimer *timer, NSString *mode) {
  if (!timer) ov::raise(NSInvalidArgumentException, "-[NSRunLoop addTimer:forMode:]: nil timer");
  ov::timers::schedule(timer, self, mode);
}

BOOL loopRunMode(NSRunLoop *self, SEL, NSString *mode, NSDate *limit) {
  ov::threading::noticeThreads();
  // This local reference keeps the engine alive if a callback releases the loop during the pass.
  // It is declared before the pool, so it also lasts until the pool has drained.
  std::shared_ptr<ov::runloop::Engine> engine = boxOf(self)->engine;
  ov::AutoreleasePool pool;
  return engine->runOnce(ov::runloop::modeName(mode), limitOf(limit)) ? YES : NO;
}

void loopAcceptInput(NSRunLoop *self, SEL, NSString *mode, NSDate *limit) {
  (void)self->runMode(mode, limit);
}

// Repeats passes in the default mode until the limit is reached or a pass returns NO. A limit
// already in the past, or nil, runs no pass.
void loopRunUntil(NSRunLoop *self, SEL, NSDate *limit) {
  double until = limitOf(limit);
  while (ov::runloop::now() < until)
    if (!self->runMode(NSDefaultRunLoopMode, limit)) break;
}

void loopRun(NSRunLoop *self, SEL) {
  ov::Ref<NSDate> forever(NSDate::distantFuture());
  // Ends only when a pass returns NO, as the limit is never reached in practice.
  while (self->runMode(NSDefaultRunLoopMode, forever.get())) {
  }
}

NSDate *loopLimitDate(NSRunLoop *self, SEL, NSString *mode) {
  std::shared_ptr<ov::runloop::Engine> engine = boxOf(self)->engine;
  std::string name = ov::runloop::modeName(mode);
  {
    // The inner scope drains objects left by timer callbacks before the next fire time is asked
    // for, so that the answer reflects any timers those callbacks or releases changed.
    ov::AutoreleasePool pool;
    engine->fireDueTimers(name);
  }
  double next = engine->nextFireTime(name);
  // Infinity means that no timer is waiting in this mode, which callers see as nil.
  if (std::isinf(next)) return nullptr;
  return NSDate::dateWithTimeIntervalSinceReferenceDate(next);
}

NSString *loopCurrentMode(NSRunLoop *self, SEL) { return self->currentMode(); }
NSRunLoop *classCurrent() { return NSRunLoop::currentRunLoop(); }
NSRunLoop *classMain() { return NSRunLoop::mainRunLoop(); }

} // namespace

namespace ov::runloop {
std::shared_ptr<Engine> engineOf(NSRunLoop *loop) { return loop ? boxOf(loop)->engine : nullptr; }
// Converts a mode to the engine's key. Nil and the default constant take the short way, and a mode
// without UTF-8 text also falls back to the default.
std::string modeName(NSString *mode) {
  if (!mode || mode == NSDefaultRunLoopMode) return kDefaultMode;
  const char *utf8 = mode->UTF8String();
  return utf8 ? std::string(utf8) : std::string(kDefaultMode);
}
} // namespace ov::runloop

NSRunLoop *ov::threading::currentRunLoop() { return runLoopOfThread(NSThread::currentThread()); }

NSRunLoop *NSRunLoop::currentRunLoop() { return ov::threading::currentRunLoop(); }
// Goes through the same atomic slot, so another thread may ask for the main loop before the main
// thread does.
NSRunLoop *NSRunLoop::mainRunLoop() { return runLoopOfThread(NSThread::mainThread()); }

// Returns nil when the engine reports no current mode. The two standard modes come back as the
// public constants, so callers can compare them by pointer.
NSString *NSRunLoop::currentMode() {
  const std::string *mode = boxOf(this)->engine->currentMode();
  if (!mode) return nullptr;
  if (*mode == ov::runloop::kDefaultMode) return NSDefaultRunLoopMode;
  if (*mode == ov::runloop::kCommonModes) return NSRunLoopCommonModes;
  return NSString::stringWithUTF8String(mode->c_str());
}

OV_REGISTER_CLASS(NSRunLoop, NSObject) {
  // Typed as a plain pointer, so the runtime does not treat the box as an object.
  cls.ivar("_engine", &NSRunLoop::_engine, "^v");
  cls.classMethod<&classCurrent>("currentRunLoop");
  cls.classMethod<&classMain>("mainRunLoop");
  cls.imp("init", &loopInit);
  cls.imp("dealloc", &loopDealloc);
  cls.imp("currentMode", &loopCurrentMode);
  cls.imp("addTimer:forMode:", &loopAddTimer);
  cls.imp("runMode:beforeDate:", &loopRunMode);
  cls.imp("acceptInputForMode:beforeDate:", &loopAcceptInput);
  cls.imp("runUntilDate:", &loopRunUntil);
  cls.imp("run", &loopRun);
  cls.imp("limitDateForMode:", &loopLimitDate);
}
