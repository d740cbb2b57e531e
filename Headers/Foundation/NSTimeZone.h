// Time zones: fixed offsets from GMT, or IANA zones ("Europe/Berlin") with
// their full history of offsets and daylight-saving changes.
//
// Instances are immutable and may be shared between threads. The local time
// zone (+localTimeZone) is the one exception to "a zone is what it was made
// as": it follows whatever the default time zone is at each call.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSDate;

struct OV_EXPORT NSTimeZone : NSObject {
  OV_DECLARE_CLASS(NSTimeZone)
  const void *_zone;    ///< the calendar engine's zone record (immortal); null for the local zone
  NSString *_name;      ///< retained
  BOOL _followsDefault; ///< the local zone

  /// nil beyond +/- 18 hours.
  static NSTimeZone *timeZoneForSecondsFromGMT(NSInteger seconds);
  /// IANA names, "GMT", "UTC", "GMT+0100", "UTC-05:30"; nil when unknown.
  static NSTimeZone *timeZoneWithName(NSString *name);
  /// "EST", "CEST", "JST"... a representative zone for it; nil when unknown.
  static NSTimeZone *timeZoneWithAbbreviation(NSString *abbreviation);
  /// The host's zone, detected once (TZ, /etc/localtime, ...) until reset.
  static NSTimeZone *systemTimeZone();
  static void resetSystemTimeZone();
  /// The zone dates use when none is given: the system zone until set.
  static NSTimeZone *defaultTimeZone();
  static void setDefaultTimeZone(NSTimeZone *zone);
  /// A zone that always behaves as the default zone of the moment.
  static NSTimeZone *localTimeZone();

  NSTimeZone *initWithName(NSString *name); ///< nil when unknown

  NSString *name();
  NSInteger secondsFromGMT();
  NSInteger secondsFromGMTForDate(NSDate *date);
  NSString *abbreviation();
  NSString *abbreviationForDate(NSDate *date);
  BOOL isDaylightSavingTime();
  BOOL isDaylightSavingTimeForDate(NSDate *date);
  NSTimeInterval daylightSavingTimeOffset();
  NSTimeInterval daylightSavingTimeOffsetForDate(NSDate *date);
  /// The next change of offset after `date`; nil for fixed zones.
  NSDate *nextDaylightSavingTimeTransitionAfterDate(NSDate *date);
  /// Same name (the local zone compares as the default zone it stands for).
  BOOL isEqualToTimeZone(NSTimeZone *other);
};
