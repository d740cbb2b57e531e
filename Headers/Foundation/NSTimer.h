// Timers: send a message to a target at a date, once or repeatedly, while a
// run loop runs in one of the modes the timer was added for.
//
// The timer retains its target and user info until it is invalidated; the
// run loop retains the timer while it is scheduled. A one-shot timer is
// invalidated after it fired; a repeating one fires at the next multiple of
// its interval (firings missed while the loop was busy are not made up).
#pragma once

#include <Foundation/NSObject.h>

struct NSDate;
struct NSRunLoop;

struct OV_EXPORT NSTimer : NSObject {
  OV_DECLARE_CLASS(NSTimer)
  NSTimeInterval _fireTime; ///< since the reference date
  NSTimeInterval _interval;
  id _target;
  SEL _selector;
  id _userInfo;
  BOOL _repeats;
  BOOL _valid;
  void *_slot; ///< the run-loop entry (private)

  /// Scheduled on the current run loop in the default mode.
  static NSTimer *scheduledTimerWithTimeInterval(NSTimeInterval seconds, id target, SEL selector, id userInfo,
                                                 BOOL repeats);
  /// Not scheduled: add it with -[NSRunLoop addTimer:forMode:].
  static NSTimer *timerWithTimeInterval(NSTimeInterval seconds, id target, SEL selector, id userInfo, BOOL repeats);
  NSTimer *initWithFireDate(NSDate *date, NSTimeInterval interval, id target, SEL selector, id userInfo,
                            BOOL repeats) {
    return ov::send<NSTimer *>(this, OV_SEL(initWithFireDate:interval:target:selector:userInfo:repeats:), date,
                               interval, target, selector, userInfo, repeats);
  }

  /// Sends the message now; a one-shot timer is then invalidated.
  void fire() { ov::send<void>(this, OV_SEL(fire)); }
  void invalidate() { ov::send<void>(this, OV_SEL(invalidate)); }
  BOOL isValid() { return _valid; }
  NSDate *fireDate();
  void setFireDate(NSDate *date);
  NSTimeInterval timeInterval() { return _repeats ? _interval : 0.0; }
  id userInfo() { return _userInfo; }
};
