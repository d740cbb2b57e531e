// The calendar engine behind NSDate, NSCalendarDate and NSTimeZone.
//
// Plain C++, no objects: proleptic Gregorian civil dates, breaking an instant
// into wall-clock fields in a zone and composing it back, unit arithmetic
// that keeps the clock time, the calendar-format directives (format and
// parse, on UTF-16 text) and time zones (fixed offsets, or IANA zones whose
// offsets come from ICU and whose abbreviations come from the system's
// zoneinfo files when they are there).
//
// Instants are seconds since the reference date 2001-01-01 00:00:00 UTC, as
// doubles. Offsets are whole seconds east of UTC.
//
// The entry points are exported only so that the test suite can reach them;
// this header is private to the framework and not installed.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>

#define OV_CALENDAR_API __attribute__((visibility("default")))

namespace ov::cal {

// Seconds from 1970-01-01 00:00:00 UTC to the reference date.
constexpr double kUnixEpochToReference = 978307200.0;
// Instants are clamped to +/- this many seconds (about 3.17 million years) so
// that every derived field stays well inside int range.
constexpr double kMaxInstant = 1.0e14;

// ---- Civil dates ------------------------------------------------------------

OV_CALENDAR_API bool isLeapYear(int64_t year);
// month 1-12; anything else answers 0.
OV_CALENDAR_API int daysInMonth(int64_t year, int month);
// Days since 2001-01-01 of year/month/day. month must be 1-12; day may be
// any value (day 0 is the last day of the previous month, and so on).
OV_CALENDAR_API int64_t daysFromCivil(int64_t year, int month, int64_t day);
OV_CALENDAR_API void civilFromDays(int64_t days, int64_t &year, int &month, int &day);
// 0 = Sunday ... 6 = Saturday.
OV_CALENDAR_API int dayOfWeek(int64_t days);
// 1-366.
OV_CALENDAR_API int dayOfYear(int64_t year, int month, int day);

struct IsoWeek {
  int64_t year; // the year the week's Thursday falls in
  int week;     // 1-53
};
OV_CALENDAR_API IsoWeek isoWeek(int64_t days);

// Wall-clock fields of one instant in one zone.
struct Fields {
  int64_t year = 2001;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;   // 0-23
  int minute = 0; // 0-59
  int second = 0; // 0-59
  int microsecond = 0; // 0-999999
  int dayOfWeek = 1;   // 0 = Sunday
  int dayOfYear = 1;   // 1-366
  int64_t days = 0;    // days since 2001-01-01 of the wall date
};

// NaN counts as the reference date; infinities and huge values are clamped.
OV_CALENDAR_API double sanitizeInstant(double t);
// `local` is an instant already shifted by the zone offset.
OV_CALENDAR_API Fields breakDownLocal(double local);
// Local seconds since the reference date of the given (possibly out of range)
// components: months beyond 1-12 carry into years, days, hours, minutes and
// seconds carry linearly. Never overflows for int inputs.
OV_CALENDAR_API double composeLocal(int64_t year, int64_t month, int64_t day, int64_t hour,
                                    int64_t minute, double second);

// ---- Time zones -------------------------------------------------------------

class Zone;

// Immutable zone record; every Zone handed out lives until the process ends,
// so callers may keep plain pointers to it and share it between threads.
class OV_CALENDAR_API Zone {
public:
  // Offsets beyond +/- 18 hours are refused (nullptr).
  static const Zone *fixed(int secondsFromGMT);
  // "GMT", "UTC", "GMT+0100", "UTC-05:30", or an IANA name ("Europe/Berlin",
  // "US/Eastern", "CET"). nullptr when the name is unknown.
  static const Zone *named(std::string_view name);
  // "EST", "CEST", "JST"... mapped to a representative zone; nullptr if
  // unknown. `offset`, when given, receives the offset the abbreviation
  // itself stands for (EST is -5 hours even in July).
  static const Zone *withAbbreviation(std::string_view abbreviation, int *offset = nullptr);
  // The zone of the host (TZ, /etc/localtime, ICU's detection), GMT when none
  // can be found. Detected afresh on every call.
  static const Zone *detectSystem();
  static const Zone *gmt();

  const std::string &name() const { return name_; }
  bool isFixed() const { return icu_ == nullptr; }

  int offsetAt(double t) const;
  bool isDaylightAt(double t) const;
  // Seconds of daylight saving in effect at t (0 when none).
  double daylightSavingAt(double t) const;
  std::string abbreviationAt(double t) const; // UTF-8
  // The instant whose wall clock in this zone reads `local`. A wall time that
  // does not exist (skipped by a change to summer time) is read with the
  // offset before the change, so it lands after the gap. A wall time that
  // occurs twice takes `preferredOffset` when that is one of the two
  // offsets, otherwise the first occurrence.
  double utcFromLocal(double local, int preferredOffset) const;
  double utcFromLocal(double local) const;
  // Next change of offset after t; false when there is none.
  bool nextTransitionAfter(double t, double &transition) const;

  Zone(const Zone &) = delete;
  Zone &operator=(const Zone &) = delete;

private:
  Zone() = default;
  ~Zone() = default;
  friend struct ZoneFactory;

  std::string name_;
  int fixedOffset_ = 0;
  const void *icu_ = nullptr;  // the zone's ICU calendar (OVCalendarZone.cpp), owned, never freed
  const void *names_ = nullptr; // abbreviations read from zoneinfo, may be null
};

// ---- Calendar formats --------------------------------------------------------

// Names used by %a %A %b %B %p and by %c %x %X; English by default.
struct Names {
  std::u16string months[12];
  std::u16string shortMonths[12];
  std::u16string weekdays[7]; // Sunday first
  std::u16string shortWeekdays[7];
  std::u16string amPm[2];
  std::u16string timeDateFormat; // %c
  std::u16string dateFormat;     // %x
  std::u16string timeFormat;     // %X
};
OV_CALENDAR_API const Names &englishNames();

// The default calendar format of NSCalendarDate and of date descriptions.
inline constexpr std::u16string_view kDefaultCalendarFormat = u"%Y-%m-%d %H:%M:%S %z";

// Writes `t` in `zone` following `format`. Unknown directives are copied
// as they stand.
OV_CALENDAR_API std::u16string formatDate(std::u16string_view format, double t, const Zone &zone,
                                          const Names &names);

struct ParseResult {
  double instant = 0;
  const Zone *zone = nullptr; // zone named by %Z or %z in the text, else null
};
// Reads `text` following `format`. Fields missing from the format default to
// the current year, January, the first, 00:00:00.000, read in `zone` unless
// the text names its own zone. Answers false for text that does not match
// the format, for out-of-range fields and for trailing text.
OV_CALENDAR_API bool parseDate(std::u16string_view text, std::u16string_view format,
                               const Zone &zone, const Names &names, ParseResult &result);

// Instant arithmetic of -dateByAddingYears:months:days:hours:minutes:seconds:.
// Years and months move the wall date and clamp the day to the length of the
// month reached; days then move the wall date, and the result is read back
// in the same zone, so the clock time survives changes to and from summer
// time. Hours, minutes and seconds are added last as elapsed time.
OV_CALENDAR_API double addUnits(double t, const Zone &zone, int years, int months, int days,
                                int hours, int minutes, int seconds);

// Seconds since the reference date now.
OV_CALENDAR_API double now();

// UTF-8 <-> UTF-16 for names and abbreviations (ASCII in practice).
OV_CALENDAR_API std::u16string widen(std::string_view utf8);
OV_CALENDAR_API std::string narrow(std::u16string_view utf16);

} // namespace ov::cal
