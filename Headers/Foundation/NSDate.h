// Instants in time: seconds since the reference date, 2001-01-01 00:00:00 UTC.
//
// NSDate is immutable. Its one instance variable holds the interval; the
// interval is kept finite (NaN reads as the reference date, infinities and
// values beyond about three million years are clamped) so that every
// calendar computation on it is defined.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSTimeZone;
struct NSCalendarDate;

// Seconds from 1970-01-01 00:00:00 UTC to the reference date.
#define NSTimeIntervalSince1970 978307200.0

struct OV_EXPORT NSDate : NSObject {
  OV_DECLARE_CLASS(NSDate)
  NSTimeInterval _timeInterval; ///< since the reference date

  /// Class faces; each sends to the class, so a subclass receiving the
  /// message answers an instance of itself.
  static NSDate *date() { return send0(OV_SEL(date)); }
  static NSDate *dateWithTimeIntervalSinceNow(NSTimeInterval seconds) {
    return send1(OV_SEL(dateWithTimeIntervalSinceNow:), seconds);
  }
  static NSDate *dateWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds) {
    return send1(OV_SEL(dateWithTimeIntervalSinceReferenceDate:), seconds);
  }
  static NSDate *dateWithTimeIntervalSince1970(NSTimeInterval seconds) {
    return send1(OV_SEL(dateWithTimeIntervalSince1970:), seconds);
  }
  static NSDate *dateWithTimeInterval(NSTimeInterval seconds, NSDate *sinceDate) {
    return reinterpret_cast<NSDate *>(
        ov::send<id>(classObject(), OV_SEL(dateWithTimeInterval:sinceDate:), seconds, sinceDate));
  }
  /// +dateWithString: reads "2001-01-01 00:00:00 +0000"; nil for other text.
  static NSDate *dateWithString(NSString *text) {
    return reinterpret_cast<NSDate *>(ov::send<id>(classObject(), OV_SEL(dateWithString:), text));
  }
  static NSDate *distantFuture() { return send0(OV_SEL(distantFuture)); }
  static NSDate *distantPast() { return send0(OV_SEL(distantPast)); }
  /// +timeIntervalSinceReferenceDate: the current time.
  static NSTimeInterval currentTimeIntervalSinceReferenceDate();

  /// Initialisers (dispatched). -initWithTimeIntervalSinceReferenceDate: is
  /// the designated one; the others call it.
  NSDate *init() { return reinterpret_cast<NSDate *>(ov::send<id>(this, OV_SEL(init))); }
  NSDate *initWithTimeIntervalSinceReferenceDate(NSTimeInterval seconds) {
    return reinterpret_cast<NSDate *>(ov::send<id>(this, OV_SEL(initWithTimeIntervalSinceReferenceDate:), seconds));
  }
  NSDate *initWithTimeIntervalSinceNow(NSTimeInterval seconds);
  NSDate *initWithTimeIntervalSince1970(NSTimeInterval seconds);
  NSDate *initWithTimeInterval(NSTimeInterval seconds, NSDate *sinceDate);
  NSDate *initWithString(NSString *text);

  NSTimeInterval timeIntervalSinceReferenceDate() { return _timeInterval; }
  NSTimeInterval timeIntervalSinceNow();
  NSTimeInterval timeIntervalSince1970();
  /// Raises NSInvalidArgumentException for nil.
  NSTimeInterval timeIntervalSinceDate(NSDate *other);
  NSDate *dateByAddingTimeInterval(NSTimeInterval seconds); ///< autoreleased NSDate
  NSDate *addTimeInterval(NSTimeInterval seconds);          ///< the older name of the same

  /// Raise NSInvalidArgumentException for nil.
  NSComparisonResult compare(NSDate *other);
  NSDate *earlierDate(NSDate *other);
  NSDate *laterDate(NSDate *other);
  /// Exact: dates a fraction of a second apart differ.
  BOOL isEqualToDate(NSDate *other);

  /// The date in `timeZone` (the default zone when nil) following `format`
  /// (the default "%Y-%m-%d %H:%M:%S %z" when nil). `locale` is nil or a
  /// dictionary with the NSMonthNameArray, NSShortMonthNameArray,
  /// NSWeekDayNameArray, NSShortWeekDayNameArray, NSAMPMDesignation,
  /// NSTimeDateFormatString, NSDateFormatString and NSTimeFormatString keys.
  NSString *descriptionWithCalendarFormat(NSString *format, NSTimeZone *timeZone, id locale);
  NSString *descriptionWithLocale(id locale);
  /// An autoreleased NSCalendarDate for the same instant.
  NSCalendarDate *dateWithCalendarFormat(NSString *format, NSTimeZone *timeZone);

private:
  static NSDate *send0(SEL sel) { return reinterpret_cast<NSDate *>(ov::send<id>(classObject(), sel)); }
  static NSDate *send1(SEL sel, NSTimeInterval v) {
    return reinterpret_cast<NSDate *>(ov::send<id>(classObject(), sel, v));
  }
};
