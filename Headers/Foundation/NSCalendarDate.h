// Dates with a calendar: an instant plus the time zone its wall-clock fields
// are read in and the calendar format its description uses.
//
// Days of the week run 0 (Sunday) to 6, days of the year 1 to 366. The
// calendar is the Gregorian one, extended backwards; years are astronomical
// (year 0 is 1 BC).
#pragma once

#include <Foundation/NSDate.h>

struct NSTimeZone;

struct OV_EXPORT NSCalendarDate : NSDate {
  OV_DECLARE_CLASS(NSCalendarDate)
  NSTimeZone *_timeZone;     ///< retained; never nil after initialisation
  NSString *_calendarFormat; ///< retained copy; nil means "%Y-%m-%d %H:%M:%S %z"

  /// The current instant in the default zone.
  static NSCalendarDate *calendarDate() {
    return reinterpret_cast<NSCalendarDate *>(ov::send<id>(classObject(), OV_SEL(calendarDate)));
  }
  /// The components are read as in mktime: out-of-range values carry over
  /// (month 13 is January of the next year, day 0 the last day of the
  /// previous month). The unsigned parameters are read as 32-bit signed
  /// numbers, so a negative value handed over moves backwards. A nil zone
  /// means the default zone.
  static NSCalendarDate *dateWithYear(NSInteger year, NSUInteger month, NSUInteger day, NSUInteger hour,
                                      NSUInteger minute, NSUInteger second, NSTimeZone *timeZone) {
    return reinterpret_cast<NSCalendarDate *>(
        ov::send<id>(classObject(), OV_SEL(dateWithYear:month:day:hour:minute:second:timeZone:), year, month,
                     day, hour, minute, second, timeZone));
  }
  /// nil when the text does not follow the format (see OVCalendarFormat.cpp
  /// for the directives); a zone named in the text becomes the date's zone.
  static NSCalendarDate *dateWithString(NSString *text, NSString *calendarFormat) {
    return reinterpret_cast<NSCalendarDate *>(
        ov::send<id>(classObject(), OV_SEL(dateWithString:calendarFormat:), text, calendarFormat));
  }
  static NSCalendarDate *dateWithString(NSString *text, NSString *calendarFormat, id locale) {
    return reinterpret_cast<NSCalendarDate *>(
        ov::send<id>(classObject(), OV_SEL(dateWithString:calendarFormat:locale:), text, calendarFormat, locale));
  }

  NSCalendarDate *initWithYear(NSInteger year, NSUInteger month, NSUInteger day, NSUInteger hour,
                               NSUInteger minute, NSUInteger second, NSTimeZone *timeZone);
  /// These release the receiver and answer nil when the text does not parse.
  NSCalendarDate *initWithString(NSString *text, NSString *calendarFormat, id locale);
  NSCalendarDate *initWithString(NSString *text, NSString *calendarFormat);
  NSCalendarDate *initWithString(NSString *text);

  NSInteger yearOfCommonEra();
  NSInteger monthOfYear();   ///< 1-12
  NSInteger dayOfMonth();    ///< 1-31
  NSInteger dayOfWeek();     ///< 0 = Sunday
  NSInteger dayOfYear();     ///< 1-366
  NSInteger dayOfCommonEra(); ///< 1 for 1 January of year 1
  NSInteger hourOfDay();
  NSInteger minuteOfHour();
  NSInteger secondOfMinute();

  /// Years and months first (the day is clamped to the month reached), then
  /// days, on the wall clock of the date's zone: a day later is the same
  /// clock time even across a daylight-saving change. Hours, minutes and
  /// seconds are then added as elapsed time. Autoreleased, with the
  /// receiver's zone and format.
  NSCalendarDate *dateByAddingYears(NSInteger years, NSInteger months, NSInteger days, NSInteger hours,
                                    NSInteger minutes, NSInteger seconds);

  NSString *calendarFormat(); ///< never nil
  void setCalendarFormat(NSString *format);
  NSTimeZone *timeZone();
  void setTimeZone(NSTimeZone *zone); ///< nil sets the default zone

  using NSDate::descriptionWithCalendarFormat;
  NSString *descriptionWithCalendarFormat(NSString *format, id locale);
  NSString *descriptionWithCalendarFormat(NSString *format);
  NSString *descriptionWithLocale(id locale);
};
