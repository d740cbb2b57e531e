// Run loops: one per thread, made on first use. A run waits, without
// spinning, for the next timer of the running mode, for input on the file
// descriptors watched in that mode (URL loading, file handles), or for its
// limit date, whichever comes first.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSDate;
struct NSTimer;

OV_FOUNDATION_EXPORT NSString *const NSDefaultRunLoopMode;
/// Timers and sources added for this mode take part in every mode.
OV_FOUNDATION_EXPORT NSString *const NSRunLoopCommonModes;

struct OV_EXPORT NSRunLoop : NSObject {
  OV_DECLARE_CLASS(NSRunLoop)
  void *_engine; ///< the engine (private)

  static NSRunLoop *currentRunLoop();
  static NSRunLoop *mainRunLoop();

  /// The mode of the innermost run in progress on this loop; nil when idle.
  NSString *currentMode();
  /// The timer is retained until it is invalidated or (one-shot) has fired.
  void addTimer(NSTimer *timer, NSString *forMode) {
    ov::send<void>(this, OV_SEL(addTimer:forMode:), timer, forMode);
  }
  /// Runs once in mode: fires due timers, else waits for input or a timer
  /// until the limit and handles what came. Answers NO at once when the mode
  /// has no timers and no input sources, YES otherwise.
  BOOL runMode(NSString *mode, NSDate *beforeDate) {
    return ov::send<BOOL>(this, OV_SEL(runMode:beforeDate:), mode, beforeDate);
  }
  /// Runs in the default mode until the date passes or nothing is left to wait for.
  void runUntilDate(NSDate *limit) { ov::send<void>(this, OV_SEL(runUntilDate:), limit); }
  /// Runs in the default mode for as long as it has timers or input sources.
  void run() { ov::send<void>(this, OV_SEL(run)); }
  /// Fires the due timers of mode and answers the next fire date (nil: none).
  NSDate *limitDateForMode(NSString *mode) { return ov::send<NSDate *>(this, OV_SEL(limitDateForMode:), mode); }
  /// Like -runMode:beforeDate: but does not answer whether the mode had sources.
  void acceptInputForMode(NSString *mode, NSDate *beforeDate) {
    ov::send<void>(this, OV_SEL(acceptInputForMode:beforeDate:), mode, beforeDate);
  }
};
