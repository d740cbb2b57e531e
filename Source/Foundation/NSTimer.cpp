// NSTimer over the run-loop engine's timer entries.
#include <Foundation/NSDate.h>
#include <Foundation/NSException.h>
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSString.h>
#include <Foundation/NSTimer.h>
#include <Foundation/OVRef.h>

#include "NSRunLoopPrivate.h"
#include "NSThreadPrivate.h"

#include <cmath>
#include <mutex>

namespace {

// The engine's entry for one timer, and the engine it is scheduled on.
struct TimerSlot {
  // The entry's context is the NSTimer itself, unretained. Scheduling takes a separate reference
  // for the run loop, so holding an entry does not by itself keep the timer alive.
  std::shared_ptr<ov::runloop::Timer> entry;
  // Weak, so a timer does not keep an engine alive; lock() gives null when the timer is on no run
  // loop or its engine is gone.
  std::weak_ptr<ov::runloop::Engine> engine;
  std::mutex lock; // guards engine
};

TimerSlot *slotOf(NSTimer *t) { return static_cast<TimerSlot *>(t->_slot); }

// Non-positive and undefined intervals become a tenth of a millisecond.
double sanitizedInterval(double seconds) { return seconds > 0 && std::isfinite(seconds) ? seconds : 0.0001; }

// Common to entryFired and timerFire. The target is held for the call because its action may
// invalidate the timer, which releases the timer's own reference to it.
void sendToTarget(NSTimer *timer) {
  ov::Ref<NSObject> target(reinterpret_cast<NSObject *>(timer->_target)); // alive while it runs
  if (target && timer->_selector) ov::send<void>(target.get(), timer->_selector, reinterpret_cast<id>(timer));
}

// Called through the entry's fire hook with the timer as context. The extra reference is needed
// because the action may invalidate the timer, dropping the run loop's reference while this
// function still has _repeats to read.
void entryFired(void *context) {
  auto *timer = static_cast<NSTimer *>(context);
  if (!timer->_valid) return;
  ov::Ref<NSTimer> keep(timer);
  if (timer->_repeats) timer->_fireTime = slotOf(timer)->entry->fireTime; // already the next one
  sendToTarget(timer);
  // A one-shot timer stays valid during its action and ends here; if the action has already
  // invalidated it, the call returns at its _valid test.
  if (!timer->_repeats) timer->invalidate();
}

void entryDropped(void *context) { static_cast<NSTimer *>(context)->release(); }

id timerInit(NSTimer *self, SEL, NSDate *date, NSTimeInterval interval, id target, SEL selector, id userInfo,
             BOOL repeats) {
  self = reinterpret_cast<NSTimer *>(ov::sendSuper<id>(NSTimer::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  double when = date ? date->timeIntervalSinceReferenceDate() : ov::runloop::now();
  // NaN is replaced because it compares false with any time, so such a fire time would have no
  // place in the schedule.
  self->_fireTime = std::isnan(when) ? ov::runloop::now() : when;
  self->_interval = sanitizedInterval(interval);
  // target and userInfo are owned from here until invalidate, or until dealloc for a timer that
  // was not invalidated.
  self->_target = ov::send<id>(target, OV_SEL(retain));
  self->_selector = selector;
  self->_userInfo = ov::send<id>(userInfo, OV_SEL(retain));
  self->_repeats = repeats ? YES : NO;
  self->_valid = YES;
  auto *slot = new TimerSlot;
  slot->entry = std::make_shared<ov::runloop::Timer>();
  slot->entry->fire = &entryFired;
  slot->entry->dropped = &entryDropped;
  slot->entry->context = self;
  self->_slot = slot;
  return reinterpret_cast<id>(self);
}

void timerDealloc(NSTimer *self, SEL) {
  ov::send<void>(self->_target, OV_SEL(release));
  ov::send<void>(self->_userInfo, OV_SEL(release));
  delete slotOf(self);
  self->_slot = nullptr;
  ov::sendSuper<void>(NSTimer::classObject(), self, OV_SEL(dealloc));
}

// Works once per timer: _valid is cleared first, so a second or nested call returns at once. It
// ends the schedule before it gives up target and userInfo.
void timerInvalidate(NSTimer *self, SEL) {
  if (!self->_valid) return;
  ov::Ref<NSTimer> keep(self); // the run loop's reference goes below
  self->_valid = NO;
  TimerSlot *slot = slotOf(self);
  std::shared_ptr<ov::runloop::Engine> engine;
  {
    std::lock_guard<std::mutex> g(slot->lock);
    // The engine is taken out under the lock, but removeTimer runs after the lock is dropped,
    // since it can lead back into this timer through entryDropped.
    engine = slot->engine.lock();
    slot->engine.reset();
  }
  if (engine) engine->removeTimer(slot->entry);
  id target = self->_target, info = self->_userInfo;
  // Cleared before the releases, so code run by those releases finds no target, and dealloc does
  // not release the same objects again.
  self->_target = nullptr;
  self->_userInfo = nullptr;
  ov::send<void>(target, OV_SEL(release));
  ov::send<void>(info, OV_SEL(release));
}

// Firing by hand leaves _fireTime and the schedule of a repeating timer alone, but uses up a
// one-shot timer even if its date has not come.
void timerFire(NSTimer *self, SEL) {
  if (!self->_valid) return;
  ov::Ref<NSTimer> keep(self);
  sendToTarget(self);
  if (!self->_repeats) self->invalidate();
}

NSString *timerDescription(NSTimer *self, SEL) {
  return NSString::stringWithFormat("<NSTimer: %p> fire %.3f interval %.3f repeats %d valid %d"_ns, (void *)self,
                                    self->_fireTime, self->timeInterval(), (int)self->_repeats, (int)self->_valid);
}

// A null date makes the initializer start from now, and the interval is then added: 2.5 seconds at
// time 1000 gives 1002.5, while 0 seconds gives 1000.0001.
NSTimer *makeTimer(NSTimeInterval seconds, id target, SEL selector, id userInfo, BOOL repeats) {
  auto *t = reinterpret_cast<NSTimer *>(ov::send<id>(NSTimer::classObject(), OV_SEL(alloc)));
  t = t->initWithFireDate(nullptr, seconds, target, selector, userInfo, repeats);
  t->_fireTime += sanitizedInterval(seconds);
  return reinterpret_cast<NSTimer *>(t->autorelease());
}

NSTimer *classScheduled(NSTimeInterval seconds, id target, SEL selector, id userInfo, BOOL repeats) {
  return NSTimer::scheduledTimerWithTimeInterval(seconds, target, selector, userInfo, repeats);
}
NSTimer *classTimer(NSTimeInterval seconds, id target, SEL selector, id userInfo, BOOL repeats) {
  return NSTimer::timerWithTimeInterval(seconds, target, selector, userInfo, repeats);
}

} // namespace

// Puts a valid timer on a run loop's engine in one mode. An engine that has gone away does not
// count as another run loop, because the weak pointer then gives null.
void ov::timers::schedule(NSTimer *timer, NSRunLoop *loop, NSString *mode) {
  if (!timer->_valid) return;
  TimerSlot *slot = slotOf(timer);
  std::shared_ptr<ov::runloop::Engine> engine = ov::runloop::engineOf(loop);
  std::lock_guard<std::mutex> g(slot->lock);
  std::shared_ptr<ov::runloop::Engine> current = slot->engine.lock();
  if (current && current != engine && slot->entry->scheduled)
    ov::raise(NSInvalidArgumentException, "-[NSRunLoop addTimer:forMode:]: the timer is scheduled on another run loop");
  slot->engine = engine;
  slot->entry->fireTime = timer->_fireTime;
  // A one-shot timer hands the engine 0.0 here, although its _interval holds the sanitized value.
  slot->entry->interval = timer->_repeats ? timer->_interval : 0.0;
  timer->retain(); // the run loop's reference, let go of by entryDropped
  // The reference is taken before addTimer so that it exists if the entry is dropped at once; a
  // false result means the entry did not take it, so it is given back.
  if (!engine->addTimer(slot->entry, ov::runloop::modeName(mode))) timer->release();
}

NSTimer *NSTimer::scheduledTimerWithTimeInterval(NSTimeInterval seconds, id target, SEL selector, id userInfo,
                                                 BOOL repeats) {
  NSTimer *t = makeTimer(seconds, target, selector, userInfo, repeats);
  NSRunLoop::currentRunLoop()->addTimer(t, NSDefaultRunLoopMode);
  return t;
}

NSTimer *NSTimer::timerWithTimeInterval(NSTimeInterval seconds, id target, SEL selector, id userInfo, BOOL repeats) {
  return makeTimer(seconds, target, selector, userInfo, repeats);
}

NSDate *NSTimer::fireDate() { return NSDate::dateWithTimeIntervalSinceReferenceDate(_fireTime); }

void NSTimer::setFireDate(NSDate *date) {
  double when = date ? date->timeIntervalSinceReferenceDate() : ov::runloop::now();
  if (std::isnan(when)) when = ov::runloop::now();
  _fireTime = when;
  TimerSlot *slot = slotOf(this);
  std::shared_ptr<ov::runloop::Engine> engine;
  {
    std::lock_guard<std::mutex> g(slot->lock);
    engine = slot->engine.lock();
  }
  // A timer with an engine is moved through that engine, outside the slot's lock; otherwise the
  // entry is written directly, and schedule copies _fireTime into it again.
  if (engine) engine->setFireTime(slot->entry, when);
  else slot->entry->fireTime = when;
}

OV_REGISTER_CLASS(NSTimer, NSObject) {
  cls.ivar("_fireTime", &NSTimer::_fireTime);
  cls.ivar("_interval", &NSTimer::_interval);
  cls.ivar("_target", &NSTimer::_target);
  cls.ivar("_selector", &NSTimer::_selector);
  cls.ivar("_userInfo", &NSTimer::_userInfo);
  cls.ivar("_repeats", &NSTimer::_repeats);
  cls.ivar("_valid", &NSTimer::_valid);
  cls.ivar("_slot", &NSTimer::_slot, "^v");
  cls.classMethod<&classScheduled>("scheduledTimerWithTimeInterval:target:selector:userInfo:repeats:");
  cls.classMethod<&classTimer>("timerWithTimeInterval:target:selector:userInfo:repeats:");
  cls.imp("initWithFireDate:interval:target:selector:userInfo:repeats:", &timerInit);
  cls.imp("dealloc", &timerDealloc);
  cls.imp("invalidate", &timerInvalidate);
  cls.imp("fire", &timerFire);
  cls.imp("description", &timerDescription);
  cls.method<&NSTimer::isValid>("isValid");
  cls.method<&NSTimer::fireDate>("fireDate");
  cls.method<&NSTimer::setFireDate>("setFireDate:");
  cls.method<&NSTimer::timeInterval>("timeInterval");
  cls.method<&NSTimer::userInfo>("userInfo");
}
