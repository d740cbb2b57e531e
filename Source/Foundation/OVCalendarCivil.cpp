// Civil-date arithmetic of the calendar engine: proleptic Gregorian days,
// breaking instants into wall-clock fields and composing them back.
#include "OVCalendar.h"

#include <math.h>
#include <time.h>

namespace ov::cal {

namespace {

// Days from 0000-03-01 to 2001-01-01 (719468 to 1970, 11323 more to 2001).
constexpr int64_t kReferenceFromMarchZero = 730791;

int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

constexpr int kCumulativeDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

} // namespace

bool isLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int64_t year, int month) {
  if (month < 1 || month > 12)
    return 0;
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && isLeapYear(year)) ? 29 : kLengths[month - 1];
}

// Counts from March so that the leap day is the last day of the counting
// year; eras of 400 years repeat exactly.
int64_t daysFromCivil(int64_t year, int month, int64_t day) {
  int64_t y = year - (month <= 2 ? 1 : 0);
  int64_t era = floorDiv(y, 400);
  int64_t yoe = y - era * 400;                                   // [0, 399]
  int64_t mp = (month + 9) % 12;                                 // March = 0
  int64_t doy = (153 * mp + 2) / 5 + day - 1;                    // day may run past the month
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;           // [0, 146096] for valid days
  return era * 146097 + doe - kReferenceFromMarchZero;
}

void civilFromDays(int64_t days, int64_t &year, int &month, int &day) {
  int64_t z = days + kReferenceFromMarchZero;
  int64_t era = floorDiv(z, 146097);
  int64_t doe = z - era * 146097;                                    // [0, 146096]
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365; // [0, 399]
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
  int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

// 2001-01-01 was a Monday.
int dayOfWeek(int64_t days) {
  int64_t r = (days + 1) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r);
}

int dayOfYear(int64_t year, int month, int day) {
  if (month < 1 || month > 12)
    return 0;
  return kCumulativeDays[isLeapYear(year) ? 1 : 0][month - 1] + day;
}

IsoWeek isoWeek(int64_t days) {
  int dow = dayOfWeek(days);
  int isoDow = dow == 0 ? 7 : dow;
  int64_t thursday = days + (4 - isoDow);
  int64_t y;
  int m, d;
  civilFromDays(thursday, y, m, d);
  return IsoWeek{y, (dayOfYear(y, m, d) - 1) / 7 + 1};
}

double sanitizeInstant(double t) {
  if (isnan(t))
    return 0;
  if (t > kMaxInstant)
    return kMaxInstant;
  if (t < -kMaxInstant)
    return -kMaxInstant;
  return t;
}

Fields breakDownLocal(double local) {
  // Offsets are at most a day, so the clamp leaves room for them.
  local = sanitizeInstant(local);
  Fields f;
  double dayFloor = floor(local / 86400.0);
  int64_t days = static_cast<int64_t>(dayFloor);
  double secondOfDay = local - dayFloor * 86400.0;
  // Rounded to the microsecond so that a stored 0.123 reads back as 123 ms
  // even when the double sits just below it.
  int64_t micros = llround(secondOfDay * 1.0e6);
  if (micros < 0)
    micros = 0;
  if (micros >= 86400LL * 1000000LL) {
    micros -= 86400LL * 1000000LL;
    days += 1;
  }
  int64_t wholeSeconds = micros / 1000000;
  f.microsecond = static_cast<int>(micros % 1000000);
  f.hour = static_cast<int>(wholeSeconds / 3600);
  f.minute = static_cast<int>(wholeSeconds / 60 % 60);
  f.second = static_cast<int>(wholeSeconds % 60);
  f.days = days;
  civilFromDays(days, f.year, f.month, f.day);
  f.dayOfWeek = dayOfWeek(days);
  f.dayOfYear = dayOfYear(f.year, f.month, f.day);
  return f;
}

double composeLocal(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                    double second) {
  // Callers pass int-sized values; keep the sums inside int64 regardless.
  auto clampComponent = [](int64_t v) {
    constexpr int64_t kLimit = int64_t(1) << 40;
    return v > kLimit ? kLimit : (v < -kLimit ? -kLimit : v);
  };
  year = clampComponent(year);
  month = clampComponent(month);
  day = clampComponent(day);
  hour = clampComponent(hour);
  minute = clampComponent(minute);
  int64_t monthIndex = month - 1;
  year += floorDiv(monthIndex, 12);
  int m = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
  // Keep the year where days can still be counted without overflow.
  constexpr int64_t kYearLimit = 10000000;
  if (year > kYearLimit)
    year = kYearLimit;
  if (year < -kYearLimit)
    year = -kYearLimit;
  int64_t days = daysFromCivil(year, m, 1) + (day - 1);
  double secs = static_cast<double>(days) * 86400.0 + static_cast<double>(hour) * 3600.0 +
                static_cast<double>(minute) * 60.0;
  if (isnan(second))
    second = 0;
  return sanitizeInstant(secs + second);
}

double addUnits(double t, const Zone &zone, int years, int months, int days, int hours,
                int minutes, int seconds) {
  t = sanitizeInstant(t);
  if (years != 0 || months != 0 || days != 0) {
    int offset = zone.offsetAt(t);
    Fields f = breakDownLocal(t + offset);
    int64_t monthIndex = static_cast<int64_t>(f.month - 1) + months;
    int64_t year = f.year + years + floorDiv(monthIndex, 12);
    int month = static_cast<int>(monthIndex - floorDiv(monthIndex, 12) * 12) + 1;
    int64_t day = f.day;
    int last = daysInMonth(year, month);
    if (day > last)
      day = last;
    double local = composeLocal(year, month, day + days, f.hour, f.minute,
                                double(f.second) + f.microsecond / 1.0e6);
    t = zone.utcFromLocal(local, offset);
  }
  // The time of day moves by elapsed time: an hour later is 3600 seconds
  // later, whatever the clock on the wall does meanwhile.
  return sanitizeInstant(t + double(hours) * 3600.0 + double(minutes) * 60.0 + double(seconds));
}

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<double>(ts.tv_sec) - kUnixEpochToReference) + ts.tv_nsec / 1.0e9;
}

} // namespace ov::cal
