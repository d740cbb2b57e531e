// The calendar engine on its own: civil dates, zones, formats and parsing.
#include "../../Source/Foundation/OVCalendar.h"
#include "../../Source/Foundation/OVCalendarZoneInfo.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

using namespace ov::cal;

namespace {

// Seconds since the reference date of a UTC wall time.
double utc(int64_t y, int mo, int d, int h = 0, int mi = 0, double s = 0) {
  // Applies no zone, so the wall time is taken as UTC. Values out of range carry over instead of
  // failing: month 13 is January of the next year and day 0 the last day of the month before.
  return composeLocal(y, mo, d, h, mi, s);
}

std::string fmt(const char *format, double t, const Zone &z) {
  return narrow(formatDate(widen(format), t, z, englishNames()));
}

// Tells whether the system's zone files are there. Abbreviations depend on them, offsets do not,
// so the tests use this to decide whether an exact abbreviation can be demanded.
bool haveZoneInfo(const char *name) {
  std::string path = std::string("/usr/share/zoneinfo/") + name;
  return access(path.c_str(), R_OK) == 0;
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns one. After a failure the GMT zone takes over, so the test goes on without a null
// reference.
const Zone &zone(const char *name) {
  const Zone *z = Zone::named(name);
  EXPECT_NE(z, nullptr) << name;
  return z ? *z : *Zone::gmt();
}

} // namespace

TEST(CalendarCivil, DaysRoundTripAndStayConsecutive) {
  int64_t prevY = 0;
  int prevM = 0, prevD = 0;
  // A million days either way is about 2738 years, so the walk runs from roughly year -737 to 4738
  // and crosses year 0, where division that truncates toward zero would go wrong.
  for (int64_t days = -1000000; days <= 1000000; days++) {
    int64_t y;
    int m, d;
    civilFromDays(days, y, m, d);
    ASSERT_GE(m, 1);
    ASSERT_LE(m, 12);
    ASSERT_GE(d, 1);
    ASSERT_LE(d, daysInMonth(y, m));
    ASSERT_EQ(daysFromCivil(y, m, d), days);
    // The first day has no predecessor to compare with. From then on each date must follow the
    // last in one of three ways: next day, first of the next month after that month's real last
    // day, or 1 January after 31 December.
    if (days > -1000000) {
      bool nextDay = (y == prevY && m == prevM && d == prevD + 1);
      bool nextMonth = (y == prevY && m == prevM + 1 && d == 1 && prevD == daysInMonth(prevY, prevM));
      bool nextYear = (y == prevY + 1 && m == 1 && d == 1 && prevM == 12 && prevD == 31);
      ASSERT_TRUE(nextDay || nextMonth || nextYear) << y << "-" << m << "-" << d;
    }
    prevY = y;
    prevM = m;
    prevD = d;
  }
}

// Day 0 is Monday 2001-01-01, and weekdays count from Sunday as 0. As a check by hand, 1970 to
// 2000 are 31 years with 8 leap days: 31 * 365 + 8 = 11323, hence -11323. Dates before 1582 follow
// the Gregorian rules too.
TEST(CalendarCivil, KnownDates) {
  struct Case {
    int64_t y;
    int m, d;
    int64_t days;
    int dow, doy;
  } cases[] = {
      {2001, 1, 1, 0, 1, 1},          {1970, 1, 1, -11323, 4, 1},   {2000, 2, 29, -307, 2, 60},
      {2000, 12, 31, -1, 0, 366},     {2001, 12, 31, 364, 1, 365},  {2024, 2, 29, 8459, 4, 60},
      {2024, 3, 1, 8460, 5, 61},      {2023, 3, 1, 8094, 3, 60},    {2007, 3, 4, 2253, 0, 63},
      {1582, 10, 15, -152750, 5, 288}, {1900, 3, 1, -36831, 4, 60}, {0, 3, 1, -730791, 3, 61},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    EXPECT_EQ(daysFromCivil(c.y, c.m, c.d), c.days);
    EXPECT_EQ(dayOfWeek(c.days), c.dow);
    EXPECT_EQ(dayOfYear(c.y, c.m, c.d), c.doy);
  }
}

TEST(CalendarCivil, LeapYears) {
  // The century rule holds below zero as well: year 0 divides by 400 and is leap, -4 is leap, -100
  // is not.
  struct Case {
    int64_t y;
    bool leap;
  } cases[] = {{1900, false}, {2000, true}, {2004, true}, {2023, false}, {2024, true},
               {2100, false}, {2400, true}, {0, true},     {-4, true},    {-100, false}};
  for (const Case &c : cases) {
    EXPECT_EQ(isLeapYear(c.y), c.leap) << c.y;
    EXPECT_EQ(daysInMonth(c.y, 2), c.leap ? 29 : 28) << c.y;
  }
  // Months outside 1 to 12 have 0 days, so a caller that checks a day against the month's length
  // refuses the date.
  EXPECT_EQ(daysInMonth(2023, 0), 0);
  EXPECT_EQ(daysInMonth(2023, 13), 0);
}

TEST(CalendarCivil, IsoWeekAroundNewYear) {
  // An ISO week belongs to the year that holds its Thursday. Sunday 2010-01-03 lies in the week of
  // Thursday 2009-12-31 and so in week 53 of 2009; Monday 2008-12-29 lies in the week of Thursday
  // 2009-01-01 and so in week 1 of 2009.
  struct Case {
    int64_t y;
    int m, d;
    int64_t isoYear;
    int week;
  } cases[] = {
      {2010, 1, 7, 2010, 1},   {2010, 1, 3, 2009, 53},  {2010, 1, 4, 2010, 1},
      {2009, 12, 31, 2009, 53}, {2008, 12, 29, 2009, 1}, {2005, 1, 1, 2004, 53},
      {2007, 1, 1, 2007, 1},   {2020, 12, 31, 2020, 53}, {2021, 1, 3, 2020, 53},
      {2021, 1, 4, 2021, 1},   {2024, 12, 30, 2025, 1},  {2027, 1, 1, 2026, 53},
  };
  for (const Case &c : cases) {
    IsoWeek w = isoWeek(daysFromCivil(c.y, c.m, c.d));
    EXPECT_EQ(w.year, c.isoYear) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w.week, c.week) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(CalendarCivil, BreakDownAndCompose) {
  Fields f = breakDownLocal(0);
  EXPECT_EQ(f.year, 2001);
  EXPECT_EQ(f.month, 1);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.hour, 0);
  EXPECT_EQ(f.dayOfWeek, 1);

  // Instants before the reference date round down, not toward zero: -1 is the last second of 2000.
  // Likewise -0.5 below is second 59 plus 500000 microseconds, not a negative fraction.
  f = breakDownLocal(-1);
  EXPECT_EQ(f.year, 2000);
  EXPECT_EQ(f.month, 12);
  EXPECT_EQ(f.day, 31);
  EXPECT_EQ(f.hour, 23);
  EXPECT_EQ(f.minute, 59);
  EXPECT_EQ(f.second, 59);

  // Milliseconds survive the double even far from the reference date.
  EXPECT_EQ(breakDownLocal(0.123).microsecond, 123000);
  // Around 2e8, neighbouring doubles are about 3e-8 s apart, so .123 is stored inexactly. Cutting
  // off instead of rounding could turn 123 ms into 122.
  EXPECT_EQ(breakDownLocal(200000000.123).microsecond / 1000, 123);
  EXPECT_EQ(breakDownLocal(-0.5).microsecond, 500000);
  EXPECT_EQ(breakDownLocal(-0.5).second, 59);
  // 0.9999999 rounds into the next second rather than showing 1000 ms.
  f = breakDownLocal(59.9999999);
  EXPECT_EQ(f.minute, 1);
  EXPECT_EQ(f.second, 0);
  EXPECT_EQ(f.microsecond, 0);

  EXPECT_EQ(utc(2007, 13, 1), utc(2008, 1, 1));
  EXPECT_EQ(utc(2007, 0, 1), utc(2006, 12, 1));
  // Month -11 is 12 months before month 1: (-11 - 1) / 12 is -1 year with remainder 0, so January
  // 2006. Plain division with a wrong remainder would slip by a month or a year.
  EXPECT_EQ(utc(2007, -11, 1), utc(2006, 1, 1));
  EXPECT_EQ(utc(2007, 3, 0), utc(2007, 2, 28));
  EXPECT_EQ(utc(2008, 3, 0), utc(2008, 2, 29));
  EXPECT_EQ(utc(2007, 1, 1, 25), utc(2007, 1, 2, 1));
  EXPECT_EQ(utc(2007, 1, 1, 0, -1), utc(2006, 12, 31, 23, 59));
  EXPECT_EQ(utc(2007, 3, 4, 5, 6, 7), 2253 * 86400.0 + 5 * 3600 + 6 * 60 + 7);
}

TEST(CalendarCivil, ExtremeValuesStayDefined) {
  // NaN becomes the reference date and the infinities become the two limits, so later arithmetic
  // and integer conversions see a finite number.
  EXPECT_EQ(sanitizeInstant(NAN), 0);
  EXPECT_EQ(sanitizeInstant(INFINITY), kMaxInstant);
  EXPECT_EQ(sanitizeInstant(-INFINITY), -kMaxInstant);
  Fields hi = breakDownLocal(INFINITY);
  Fields lo = breakDownLocal(-1e300);
  EXPECT_GT(hi.year, 3000000);
  EXPECT_LT(lo.year, -3000000);
  // With every argument at its limit, intermediate sums must neither overflow a signed integer nor
  // reach infinity unnoticed; the result is clamped to the largest instant.
  double t = composeLocal(INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, 1e308);
  EXPECT_EQ(t, kMaxInstant);
  t = composeLocal(INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, -1e308);
  EXPECT_EQ(t, -kMaxInstant);
  EXPECT_EQ(composeLocal(2001, 1, 1, 0, 0, NAN), 0);
  const Zone &ny = zone("America/New_York");
  // Only the bound is checked, since the exact sum of such extremes has no useful meaning. Run
  // under a sanitizer, these two calls would also expose signed overflow inside addUnits.
  double r = addUnits(kMaxInstant, ny, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX);
  EXPECT_LE(r, kMaxInstant);
  r = addUnits(NAN, ny, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN);
  EXPECT_GE(r, -kMaxInstant);
  EXPECT_FALSE(fmt("%Y-%m-%d %H:%M:%S %Z %z", INFINITY, ny).empty());
}

TEST(CalendarZone, FixedOffsets) {
  // Names use two digits each for hours and minutes, plus seconds when there are some: -3661 is 1
  // h, 1 min and 1 s, so "GMT-010101". The abbreviation drops the leading zero and empty minutes,
  // giving "GMT+1" but "GMT+5:30".
  struct Case {
    int seconds;
    const char *name;
    const char *abbreviation;
  } cases[] = {{0, "GMT", "GMT"},
               {3600, "GMT+0100", "GMT+1"},
               {-19800, "GMT-0530", "GMT-5:30"},
               {19800, "GMT+0530", "GMT+5:30"},
               {-3661, "GMT-010101", "GMT-1:01:01"},
               {18 * 3600, "GMT+1800", "GMT+18"}};
  for (const Case &c : cases) {
    const Zone *z = Zone::fixed(c.seconds);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->name(), c.name);
    EXPECT_EQ(z->abbreviationAt(0), c.abbreviation);
    EXPECT_EQ(z->offsetAt(123456789), c.seconds);
    EXPECT_FALSE(z->isDaylightAt(0));
    EXPECT_TRUE(z->isFixed());
    // Compares pointers: one offset has one zone object, whether asked for by number or by name,
    // so zones can be told apart by address. Callers therefore do not own what they get.
    EXPECT_EQ(Zone::named(c.name), z);
    EXPECT_EQ(z->utcFromLocal(1000.0), 1000.0 - c.seconds);
    double tr;
    EXPECT_FALSE(z->nextTransitionAfter(0, tr));
  }
  // 18 hours either way is the last offset accepted, and one second more is refused. INT_MIN is
  // tried because its negation does not fit an int, which would catch a careless absolute value.
  EXPECT_EQ(Zone::fixed(18 * 3600 + 1), nullptr);
  EXPECT_EQ(Zone::fixed(-18 * 3600 - 1), nullptr);
  EXPECT_EQ(Zone::fixed(INT_MIN), nullptr);
  // Different spellings lead to the same object. Refused below are a single minute digit (1:3),
  // more than 18 hours (19), 60 minutes (0160) and three digits, which could be split in two ways.
  EXPECT_EQ(Zone::named("GMT+01:00"), Zone::fixed(3600));
  EXPECT_EQ(Zone::named("UTC-5"), Zone::fixed(-18000));
  EXPECT_EQ(Zone::named("gmt"), Zone::gmt());
  EXPECT_EQ(Zone::named("GMT+1:3"), nullptr);
  EXPECT_EQ(Zone::named("GMT+19"), nullptr);
  EXPECT_EQ(Zone::named("GMT+0160"), nullptr);
  EXPECT_EQ(Zone::named("GMT+123"), nullptr);
}

TEST(CalendarZone, UnknownAndUnsafeNames) {
  // Covers path climbing, absolute paths, a trailing newline and "America", which is a directory
  // in the zone database and not a zone.
  const char *bad[] = {"", "Nope/Zone", "../../etc/passwd", "/etc/localtime", "Europe/../../../etc/passwd",
                       "Europe/Berlin\n", "America"};
  for (const char *n : bad)
    EXPECT_EQ(Zone::named(n), nullptr) << n;
  // The view is 15 characters long: the 13 of a valid name, a zero byte and an x. Code that
  // treated it as a C string would stop at the zero and accept it.
  EXPECT_EQ(Zone::named(std::string_view("Europe/Berlin\0x", 15)), nullptr);
  EXPECT_EQ(Zone::named(std::string(300, 'A')), nullptr);
  EXPECT_EQ(Zone::withAbbreviation("XYZ"), nullptr);
}

TEST(CalendarZone, NamedZonesAreSharedAndKeepTheirName) {
  const Zone *a = Zone::named("Europe/Berlin");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Zone::named("Europe/Berlin"), a);
  EXPECT_EQ(a->name(), "Europe/Berlin");
  EXPECT_FALSE(a->isFixed());
  const Zone *alias = Zone::named("US/Eastern");
  ASSERT_NE(alias, nullptr);
  // An alias keeps the name it was asked for, even though its rules are those of another zone.
  EXPECT_EQ(alias->name(), "US/Eastern");
  // An abbreviation stands for one representative zone, whatever its case: EST for New York, CEST
  // for Paris and not Berlin. The parser tests further down count on the same choices.
  EXPECT_EQ(Zone::withAbbreviation("EST"), Zone::named("America/New_York"));
  EXPECT_EQ(Zone::withAbbreviation("cest"), Zone::named("Europe/Paris"));
  EXPECT_EQ(Zone::withAbbreviation("GMT"), Zone::gmt());
}

// One question to a zone. The instant is in UTC, and the offset is in seconds east of Greenwich
// with any daylight saving already included.
struct DstCase {
  const char *zone;
  double t;
  int offset;
  bool daylight;
  const char *abbreviation;
};

TEST(CalendarZone, OffsetsAcrossDaylightSavingChanges) {
  // Rows come in pairs one second apart on either side of a change. The instant of the change
  // itself already has the new offset: Berlin gives 3600 at 00:59:59 and 7200 at 01:00:00.
  DstCase cases[] = {
      // Berlin: summer time from 2024-03-31 01:00 UTC to 2024-10-27 01:00 UTC.
      {"Europe/Berlin", utc(2024, 3, 31, 0, 59, 59), 3600, false, "CET"},
      {"Europe/Berlin", utc(2024, 3, 31, 1, 0, 0), 7200, true, "CEST"},
      {"Europe/Berlin", utc(2024, 10, 27, 0, 59, 59), 7200, true, "CEST"},
      {"Europe/Berlin", utc(2024, 10, 27, 1, 0, 0), 3600, false, "CET"},
      // New York: 2024-03-10 07:00 UTC and 2024-11-03 06:00 UTC.
      {"America/New_York", utc(2024, 3, 10, 6, 59, 59), -18000, false, "EST"},
      {"America/New_York", utc(2024, 3, 10, 7, 0, 0), -14400, true, "EDT"},
      {"America/New_York", utc(2024, 11, 3, 5, 59, 59), -14400, true, "EDT"},
      {"America/New_York", utc(2024, 11, 3, 6, 0, 0), -18000, false, "EST"},
      // The southern hemisphere has it the other way round.
      {"Australia/Sydney", utc(2024, 1, 15), 39600, true, "AEDT"},
      {"Australia/Sydney", utc(2024, 7, 15), 36000, false, "AEST"},
      {"Asia/Kolkata", utc(2024, 7, 15), 19800, false, "IST"},
      {"Asia/Tokyo", utc(2024, 7, 15), 32400, false, "JST"},
      // Berlin kept summer time all year in 1945 with a double summer time.
      {"Europe/Berlin", utc(1945, 6, 1), 10800, true, "CEMT"},
      {"UTC", utc(2024, 7, 15), 0, false, "UTC"},
  };
  for (const DstCase &c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.t));
    const Zone &z = zone(c.zone);
    EXPECT_EQ(z.offsetAt(c.t), c.offset);
    EXPECT_EQ(z.isDaylightAt(c.t), c.daylight);
    if (haveZoneInfo(c.zone)) {
      EXPECT_EQ(z.abbreviationAt(c.t), c.abbreviation);
    }
  }
}

TEST(CalendarZone, NextTransition) {
  double tr = 0;
  ASSERT_TRUE(zone("Europe/Berlin").nextTransitionAfter(utc(2024, 1, 1), tr));
  EXPECT_EQ(tr, utc(2024, 3, 31, 1));
  // Asked exactly at a change, the answer is the following one. Otherwise a caller stepping from
  // change to change would stay on the same instant for ever.
  ASSERT_TRUE(zone("America/New_York").nextTransitionAfter(utc(2024, 3, 10, 7), tr));
  EXPECT_EQ(tr, utc(2024, 11, 3, 6));
}

// A zone remembers the offsets of the span between two transitions: answers
// must not depend on the order of the questions, on either side of a span's
// ends, nor before the first or after the last transition.
TEST(CalendarZone, AnswersDoNotDependOnTheOrderOfQuestions) {
  const Zone &berlin = zone("Europe/Berlin");
  double start = utc(2024, 3, 31, 1), end = utc(2024, 10, 27, 1), tr = 0;
  // The order jumps between spans and lands on their edges, so a remembered span with a wrong
  // bound would give a wrong answer. The start belongs to the summer span and the end does not:
  // end gives 3600, end - 1 gives 7200.
  double order[] = {utc(2024, 7, 1), end, end - 1, start - 0.5, start, utc(2024, 7, 1), start - 1, end};
  int expected[] = {7200, 3600, 7200, 3600, 7200, 7200, 3600, 3600};
  for (size_t i = 0; i < sizeof order / sizeof order[0]; i++)
    EXPECT_EQ(berlin.offsetAt(order[i]), expected[i]) << i;
  EXPECT_EQ(berlin.offsetAt(utc(2024, 7, 1)), 7200);
  ASSERT_TRUE(berlin.nextTransitionAfter(start, tr));
  EXPECT_EQ(tr, end);
  ASSERT_TRUE(berlin.nextTransitionAfter(start - 1, tr));
  EXPECT_EQ(tr, start);
  ASSERT_TRUE(berlin.nextTransitionAfter(end - 1, tr));
  EXPECT_EQ(tr, end);

  // Tokyo: local mean time until 1887-12-31 15:00 UTC, no change since 1951.
  const Zone &tokyo = zone("Asia/Tokyo");
  double jst = utc(1887, 12, 31, 15);
  // 33539 s is 9:18:59, Tokyo's local mean time, against 9:00:00 afterwards. Before the first
  // change the span is open to the past, so even year 1500 has an answer.
  EXPECT_EQ(tokyo.offsetAt(utc(1500, 1, 1)), 33539);
  ASSERT_TRUE(tokyo.nextTransitionAfter(utc(1500, 1, 1), tr));
  EXPECT_EQ(tr, jst);
  EXPECT_EQ(tokyo.offsetAt(jst - 1), 33539);
  EXPECT_EQ(tokyo.offsetAt(jst), 32400);
  EXPECT_EQ(tokyo.offsetAt(utc(2024, 7, 1)), 32400);
  // After the last change there is no next one and the call returns false. The span remembered for
  // that stretch must not spoil the early question asked again just below.
  EXPECT_FALSE(tokyo.nextTransitionAfter(utc(2024, 7, 1), tr));
  EXPECT_FALSE(tokyo.nextTransitionAfter(utc(3000, 1, 1), tr));
  EXPECT_EQ(tokyo.offsetAt(utc(1500, 1, 1)), 33539);
  EXPECT_EQ(tokyo.offsetAt(kMaxInstant), 32400);
  EXPECT_EQ(tokyo.offsetAt(-kMaxInstant), 33539);
}

// ICU's data has a zone named "Etc/Unknown", distinct from the unknown zone
// it answers for names it does not know.
TEST(CalendarZone, TheZoneNamedUnknownIsOne) {
  const Zone *z = Zone::named("Etc/Unknown");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->offsetAt(0), 0);
  EXPECT_EQ(z->abbreviationAt(0), "GMT");
  // Zone names must match exactly: wrong case, a trailing space and a letter outside ASCII are
  // refused, although "gmt" is accepted in any case.
  EXPECT_EQ(Zone::named("etc/unknown"), nullptr);
  EXPECT_EQ(Zone::named("Etc/Unknown "), nullptr);
  EXPECT_EQ(Zone::named("Europe/Berl\xC3\xADn"), nullptr);
}

// Zones are shared between threads; each keeps one ICU calendar.
TEST(CalendarZone, ThreadsAskOneZoneAtOnce) {
  const Zone &ny = zone("America/New_York");
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int k = 0; k < 4; k++)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 500; i++) {
        // For the same i, threads with even and odd k ask for opposite seasons, so they keep
        // replacing the span the zone has remembered. Missing locking would then show as an offset
        // from the other season.
        bool summer = (i + k) % 2 == 0;
        double t = summer ? utc(2000 + i % 40, 7, 1) : utc(2000 + i % 40, 1, 15);
        double tr = 0;
        // Besides offset and daylight flag, this checks that the next change is later than the
        // question and that local time leads back to the same instant. 1 July and 15 January are
        // far from any change, so each answer is unambiguous.
        if (ny.offsetAt(t) != (summer ? -14400 : -18000) || ny.isDaylightAt(t) != summer ||
            !ny.nextTransitionAfter(t, tr) || tr <= t || ny.utcFromLocal(t + ny.offsetAt(t)) != t)
          wrong++;
      }
    });
  for (std::thread &t : threads)
    t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(CalendarZone, LocalWallTimeAroundChanges) {
  const Zone &ny = zone("America/New_York");
  // 02:30 does not exist on 2024-03-10: read with the winter offset it is
  // 07:30 UTC, which the clock shows as 03:30.
  EXPECT_EQ(ny.utcFromLocal(utc(2024, 3, 10, 2, 30)), utc(2024, 3, 10, 7, 30));
  // 01:30 happens twice on 2024-11-03: first in summer time, then in winter time.
  EXPECT_EQ(ny.utcFromLocal(utc(2024, 11, 3, 1, 30)), utc(2024, 11, 3, 5, 30));
  // The second argument is a preferred offset for times that occur twice: -18000 picks the winter
  // reading. An offset that fits neither reading, such as 3600 below, is ignored, and the first
  // one counts.
  EXPECT_EQ(ny.utcFromLocal(utc(2024, 11, 3, 1, 30), -18000), utc(2024, 11, 3, 6, 30));
  EXPECT_EQ(ny.utcFromLocal(utc(2024, 11, 3, 1, 30), -14400), utc(2024, 11, 3, 5, 30));
  EXPECT_EQ(ny.utcFromLocal(utc(2024, 11, 3, 1, 30), 3600), utc(2024, 11, 3, 5, 30));
  EXPECT_EQ(ny.utcFromLocal(utc(2024, 7, 1, 12)), utc(2024, 7, 1, 16));
  const Zone &berlin = zone("Europe/Berlin");
  // 02:30 is skipped in Berlin that day. Read with the winter offset of 3600 it is 01:30 UTC,
  // which the clock shows as 03:30.
  EXPECT_EQ(berlin.utcFromLocal(utc(2024, 3, 31, 2, 30)), utc(2024, 3, 31, 1, 30));
  EXPECT_EQ(berlin.utcFromLocal(utc(2024, 10, 27, 2, 30)), utc(2024, 10, 27, 0, 30));
  EXPECT_EQ(berlin.utcFromLocal(utc(2024, 10, 27, 2, 30), 3600), utc(2024, 10, 27, 1, 30));
}

TEST(CalendarZone, SystemZoneFollowsTZ) {
  const char *saved = getenv("TZ");
  // Copied because the pointer from getenv may no longer be good once setenv has changed the
  // variable.
  std::string keep = saved ? saved : "";
  struct Case {
    // A leading colon, the zone directory and its posix/ subdirectory are all stripped, so a path
    // and a plain name lead to the same zone name.
    const char *tz;
    const char *name;
  } cases[] = {{"Europe/Berlin", "Europe/Berlin"},
               {":America/New_York", "America/New_York"},
               {"/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo"},
               {":/usr/share/zoneinfo/posix/Europe/Paris", "Europe/Paris"},
               {"GMT+0300", "GMT+0300"}};
  for (const Case &c : cases) {
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(Zone::detectSystem()->name(), c.name) << c.tz;
  }
  // A rule string names no zone in the database, so the test asks only for some zone and not for a
  // particular one. The same holds after the variable is restored, as the machine's own setting is
  // unknown.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  EXPECT_NE(Zone::detectSystem(), nullptr);
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  EXPECT_NE(Zone::detectSystem(), nullptr);
}

TEST(CalendarUnits, MonthsClampTheDay) {
  const Zone &gmt = *Zone::gmt();
  // Years and months move first, the day is then cut to the new month's length, and days and clock
  // units follow. 2007-01-31 plus a month and a day is therefore 28 February plus one day, 1
  // March. Clamping at the end would give another date.
  struct Case {
    double from;
    int years, months, days, hours, minutes, seconds;
    double to;
  } cases[] = {
      {utc(2007, 1, 31, 10), 0, 1, 0, 0, 0, 0, utc(2007, 2, 28, 10)},
      {utc(2008, 1, 31, 10), 0, 1, 0, 0, 0, 0, utc(2008, 2, 29, 10)},
      {utc(2008, 3, 31), 0, -1, 0, 0, 0, 0, utc(2008, 2, 29)},
      {utc(2008, 2, 29), 1, 0, 0, 0, 0, 0, utc(2009, 2, 28)},
      {utc(2008, 2, 29), 4, 0, 0, 0, 0, 0, utc(2012, 2, 29)},
      {utc(2007, 1, 31), 0, 1, 1, 0, 0, 0, utc(2007, 3, 1)},
      {utc(2007, 12, 15), 0, 1, 0, 0, 0, 0, utc(2008, 1, 15)},
      {utc(2007, 1, 15), 0, -13, 0, 0, 0, 0, utc(2005, 12, 15)},
      {utc(2007, 5, 31), 0, 25, 0, 0, 0, 0, utc(2009, 6, 30)},
      {utc(2010, 1, 3), 0, 0, -3, 0, 0, 0, utc(2009, 12, 31)},
      {utc(2009, 12, 31, 23, 59, 59.25), 0, 0, 0, 0, 0, 1, utc(2010, 1, 1, 0, 0, 0.25)},
      {utc(2007, 3, 4, 5, 6, 7), -1, -2, -3, -4, -5, -6, utc(2005, 12, 31, 23, 59, 59) + 2 * 86400 + 1 - 86400 * 0},
  };
  // The last row: 2007-03-04 05:06:07 - 1y -2mo = 2006-01-04, -3d = 2006-01-01,
  // -4h -5min -6s = 2006-01-01 01:01:01.
  cases[11].to = utc(2006, 1, 1, 1, 1, 1);
  // One expected value is set above by its index, 11. A row inserted earlier in the table moves
  // the last row away from that index.
  for (const Case &c : cases) {
    EXPECT_EQ(addUnits(c.from, gmt, c.years, c.months, c.days, c.hours, c.minutes, c.seconds), c.to)
        << fmt("%Y-%m-%d %H:%M:%S", c.from, gmt) << " -> " << fmt("%Y-%m-%d %H:%M:%S", c.to, gmt);
  }
}

TEST(CalendarUnits, ClockTimeSurvivesDaylightSaving) {
  const Zone &ny = zone("America/New_York");
  // Noon before the spring change plus a day is noon again, 23 hours later.
  double noon = utc(2024, 3, 9, 17);
  EXPECT_EQ(addUnits(noon, ny, 0, 0, 1, 0, 0, 0), utc(2024, 3, 10, 16));
  // One month on is again noon by the clock, now in summer time: 12:00 EDT is 16:00 UTC, an hour
  // less than the 17:00 UTC it started from.
  EXPECT_EQ(addUnits(noon, ny, 0, 1, 0, 0, 0, 0), utc(2024, 4, 9, 16));
  const Zone &berlin = zone("Europe/Berlin");
  double b = utc(2024, 10, 26, 10); // 12:00 CEST
  EXPECT_EQ(addUnits(b, berlin, 0, 0, 1, 0, 0, 0), utc(2024, 10, 27, 11));
  // Hours are elapsed time: 01:30 EST + 1 hour is 03:30 EDT.
  EXPECT_EQ(addUnits(utc(2024, 3, 10, 6, 30), ny, 0, 0, 0, 1, 0, 0), utc(2024, 3, 10, 7, 30));
  // Minutes are elapsed time as well: 05:30 UTC is the first 01:30, and 60 minutes later the clock
  // shows 01:30 for the second time.
  EXPECT_EQ(addUnits(utc(2024, 11, 3, 5, 30), ny, 0, 0, 0, 0, 60, 0), utc(2024, 11, 3, 6, 30));
  // A day onto the doubled 01:30 of the autumn change keeps the offset the
  // date started with: summer time from the day before, winter time from
  // the day after.
  EXPECT_EQ(addUnits(utc(2024, 11, 2, 5, 30), ny, 0, 0, 1, 0, 0, 0), utc(2024, 11, 3, 5, 30));
  EXPECT_EQ(addUnits(utc(2024, 11, 4, 6, 30), ny, 0, 0, -1, 0, 0, 0), utc(2024, 11, 3, 6, 30));
  // A day onto the missing 02:30 of the spring change lands after the gap.
  EXPECT_EQ(addUnits(utc(2024, 3, 9, 7, 30), ny, 0, 0, 1, 0, 0, 0), utc(2024, 3, 10, 7, 30));
  // Adding nothing must return the same instant. A plain trip through local time would lose which
  // 01:30 was meant and come back an hour earlier.
  double second130 = utc(2024, 11, 3, 6, 30);
  EXPECT_EQ(addUnits(second130, ny, 0, 0, 0, 0, 0, 0), second130);
}

TEST(CalendarFormat, Directives) {
  const Zone &ny = zone("America/New_York");
  double t = utc(2024, 2, 29, 18, 5, 9.042); // 13:05:09.042 EST, a Thursday
  struct Case {
    const char *format;
    const char *text;
  } cases[] = {
      {"%a %A %b %B", "Thu Thursday Feb February"},
      {"%d|%e|%H|%I|%j|%m|%M|%p|%S|%w", "29|29|13|01|060|02|05|PM|09|4"},
      {"%y %Y %z %% %F", "24 2024 -0500 % 042"},
      {"%c", "Thu Feb 29 13:05:09 EST 2024"},
      {"%x / %X", "Thu Feb 29 2024 / 13:05:09 EST"},
      {"%q %", "%q %"},
      {"", ""},
      {"no directives", "no directives"},
      {"%Y-%m-%d %H:%M:%S %z", "2024-02-29 13:05:09 -0500"},
  };
  for (const Case &c : cases) {
    std::string got = fmt(c.format, t, ny);
    // These formats can print the zone's abbreviation. Without zone files the text may hold
    // something other than EST, and then the row is passed over; all other rows are compared in
    // any event.
    if (strchr(c.format, 'Z') || strchr(c.format, 'c') || strchr(c.format, 'X')) {
      if (!haveZoneInfo("America/New_York") && got.find("EST") == std::string::npos)
        continue;
    }
    EXPECT_EQ(got, c.text) << c.format;
  }
  const Zone &gmt = *Zone::gmt();
  EXPECT_EQ(fmt("%Y%m%dT%H:%M:%S", utc(2007, 3, 4, 5, 6, 7), gmt), "20070304T05:06:07");
  // Hour 0 is 12 AM and hour 12 is 12 PM. %e has no padding, while %j has three digits: 4 March
  // 2007 is day 31 + 28 + 4 = 63, so "063".
  EXPECT_EQ(fmt("%e %I %p %j", utc(2007, 3, 4, 0, 6, 7), gmt), "4 12 AM 063");
  EXPECT_EQ(fmt("%I %p", utc(2007, 3, 4, 12), gmt), "12 PM");
  EXPECT_EQ(fmt("%Y %y", utc(44, 7, 1), gmt), "0044 44");
  // %y is the remainder on division by 100, rounded down, so -44 gives 56 and not -44. %Y pads to
  // four digits after the sign and does not cut longer years.
  EXPECT_EQ(fmt("%Y %y", utc(-44, 7, 1), gmt), "-0044 56");
  EXPECT_EQ(fmt("%Y", utc(12345, 7, 1), gmt), "12345");
  EXPECT_EQ(fmt("%Z %z", 0, *Zone::fixed(-19800)), "GMT-5:30 -0530");
  // 20700 s is 5 h 45 min, so the reference instant reads 05:45 there: offsets need not be whole
  // or half hours.
  EXPECT_EQ(fmt("%H:%M %z", 0, *Zone::fixed(20700)), "05:45 +0545");
}

TEST(CalendarFormat, NamesTableAndNonAscii) {
  Names n = englishNames();
  // The tables start at 0, so index 2 is March, and weekday 0 is Sunday, which 2007-03-04 was. The
  // edits touch this copy of the English names and no other test.
  n.months[2] = u"März";
  n.shortWeekdays[0] = u"So";
  n.amPm[1] = u"nachm.";
  n.timeDateFormat = u"%c %x"; // must not recurse
  n.dateFormat = u"%d.%m.%Y";
  double t = utc(2007, 3, 4, 15);
  // %c is replaced by the table's text once, and the directives inside it are copied as they
  // stand. The result therefore ends in a literal "%c %x" instead of expanding without end.
  EXPECT_EQ(narrow(formatDate(u"%a %e. %B %I %p — %c", t, *Zone::gmt(), n)), "So 4. März 03 nachm. — %c %x");
  ParseResult r;
  // Month names match without regard to case, beyond ASCII too: "MÄRZ" finds "März".
  ASSERT_TRUE(parseDate(u"4. MÄRZ 2007", u"%e. %B %Y", *Zone::gmt(), n, r));
  EXPECT_EQ(r.instant, utc(2007, 3, 4));
}

TEST(CalendarParse, RoundTrips) {
  const char *formats[] = {"%Y-%m-%d %H:%M:%S %z", "%Y%m%dT%H:%M:%S", "%d %B %Y %I:%M:%S.%F %p %Z",
                           "%a, %d %b %Y %H:%M:%S %z", "%Y-%j %H:%M:%S.%F", "%c", "%y%m%d%H%M%S"};
  const char *zones[] = {"Europe/Berlin", "America/New_York", "GMT+0530", "UTC"};
  // 2024-11-03 05:30 UTC is the first of New York's two 01:30s, the reading chosen when the text
  // has no zone. The second one, 06:30 UTC, could not survive the formats without a zone.
  double instants[] = {0, utc(2007, 3, 4, 5, 6, 7), utc(2024, 2, 29, 23, 59, 59.125), utc(2024, 3, 31, 1, 0, 0),
                       utc(2024, 11, 3, 5, 30), utc(1999, 12, 31, 23, 0, 0.5), utc(2010, 1, 3, 12)};
  for (const char *zn : zones) {
    const Zone &z = zone(zn);
    for (const char *f : formats) {
      // %Z reads back the abbreviation; without zoneinfo names it may be ambiguous.
      if (strstr(f, "%Z") && !z.isFixed() && !haveZoneInfo(zn))
        continue;
      for (double t : instants) {
        std::string text = fmt(f, t, z);
        ParseResult r;
        ASSERT_TRUE(parseDate(widen(text), widen(f), z, englishNames(), r)) << text << " / " << f;
        // Only %F carries the fraction. The other formats drop it, so 59.125 s comes back as 59.
        double expected = t;
        if (!strstr(f, "%F"))
          expected = floor(t);
        // Zone abbreviations name representative zones: the instant is what counts.
        EXPECT_EQ(r.instant, expected) << text << " / " << f << " in " << zn;
      }
    }
  }
}

TEST(CalendarParse, FieldsAndZones) {
  const Zone &gmt = *Zone::gmt();
  const Zone &ny = zone("America/New_York");
  // Fields missing from the format default to 1 January and midnight. %y reads 68 as 2068 and 99
  // as 1999. %F reads a count of milliseconds, not a decimal fraction, so "2007.5" is 0.005 s into
  // the year.
  struct Case {
    const char *text;
    const char *format;
    const Zone *zone;
    double expected;
    const char *zoneName; // zone named by the text, or null
  } cases[] = {
      {"20070304T05:06:07", "%Y%m%dT%H:%M:%S", &gmt, utc(2007, 3, 4, 5, 6, 7), nullptr},
      {"  2007-3-4 5:6:7  ", " %Y-%m-%d %H:%M:%S", &gmt, utc(2007, 3, 4, 5, 6, 7), nullptr},
      {"4 mar 2007", "%d %b %Y", &gmt, utc(2007, 3, 4), nullptr},
      {"Sunday, 4 MARCH 2007", "%A, %e %B %Y", &gmt, utc(2007, 3, 4), nullptr},
      {"2024-07-01 12:00:00 CEST", "%Y-%m-%d %H:%M:%S %Z", &gmt, utc(2024, 7, 1, 10), "Europe/Paris"},
      // An abbreviation means its own offset, whatever the season.
      {"2024-07-01 12:00:00 EST", "%Y-%m-%d %H:%M:%S %Z", &gmt, utc(2024, 7, 1, 17), "America/New_York"},
      {"2024-01-15 12:00:00 cest", "%Y-%m-%d %H:%M:%S %Z", &gmt, utc(2024, 1, 15, 10), "Europe/Paris"},
      {"2024-01-15 12:00:00 NST", "%Y-%m-%d %H:%M:%S %Z", &gmt, utc(2024, 1, 15, 15, 30), "America/St_Johns"},
      {"2024-01-15 12:00:00 GMT+2", "%Y-%m-%d %H:%M:%S %Z", &ny, utc(2024, 1, 15, 10), "GMT+0200"},
      {"2024-07-01 12:00:00 Asia/Tokyo", "%Y-%m-%d %H:%M:%S %Z", &gmt, utc(2024, 7, 1, 3), "Asia/Tokyo"},
      {"2024-07-01 12:00 +0530", "%Y-%m-%d %H:%M %z", &ny, utc(2024, 7, 1, 6, 30), "GMT+0530"},
      {"2024-07-01 12:00 -04:00", "%Y-%m-%d %H:%M %z", &gmt, utc(2024, 7, 1, 16), "GMT-0400"},
      {"2024-07-01 12:00 Z", "%Y-%m-%d %H:%M %z", &ny, utc(2024, 7, 1, 12), "GMT"},
      {"2024-07-01 12:00", "%Y-%m-%d %H:%M", &ny, utc(2024, 7, 1, 16), nullptr},
      {"2024-03-10 02:30", "%Y-%m-%d %H:%M", &ny, utc(2024, 3, 10, 7, 30), nullptr},
      {"2024 01:05 PM", "%Y %I:%M %p", &gmt, utc(2024, 1, 1, 13, 5), nullptr},
      {"2024 12:00 am", "%Y %I:%M %p", &gmt, utc(2024, 1, 1, 0, 0), nullptr},
      {"2024 12:00 PM", "%Y %I:%M %p", &gmt, utc(2024, 1, 1, 12, 0), nullptr},
      {"2024 15 PM", "%Y %H %p", &gmt, utc(2024, 1, 1, 15), nullptr},
      {"2024-060", "%Y-%j", &gmt, utc(2024, 2, 29), nullptr},
      {"2023-365", "%Y-%j", &gmt, utc(2023, 12, 31), nullptr},
      {"99-12-31", "%y-%m-%d", &gmt, utc(1999, 12, 31), nullptr},
      {"68-01-01", "%y-%m-%d", &gmt, utc(2068, 1, 1), nullptr},
      {"100%", "%Y%%", &gmt, utc(100, 1, 1), nullptr},
      {"2007.5", "%Y.%F", &gmt, utc(2007, 1, 1) + 0.005, nullptr},
      {"-0044-03-15", "%Y-%m-%d", &gmt, utc(-44, 3, 15), nullptr},
      {"%q2007", "%q%Y", &gmt, utc(2007, 1, 1), nullptr},
  };
  for (const Case &c : cases) {
    ParseResult r;
    ASSERT_TRUE(parseDate(widen(c.text), widen(c.format), *c.zone, englishNames(), r)) << c.text;
    EXPECT_EQ(r.instant, c.expected) << c.text;
    // The zone is reported only when the text names one. A null pointer tells the caller that the
    // zone passed in was used, as with 12:00 in New York's July, which is 16:00 UTC.
    if (c.zoneName) {
      ASSERT_NE(r.zone, nullptr) << c.text;
      EXPECT_EQ(r.zone->name(), c.zoneName) << c.text;
    } else {
      EXPECT_EQ(r.zone, nullptr) << c.text;
    }
  }
  // Without a year in the format the current year is taken.
  ParseResult r;
  ASSERT_TRUE(parseDate(u"03-04", u"%m-%d", gmt, englishNames(), r));
  EXPECT_EQ(breakDownLocal(r.instant).year, breakDownLocal(now()).year);
  EXPECT_EQ(breakDownLocal(r.instant).month, 3);
}

TEST(CalendarParse, RejectsMismatches) {
  const Zone &gmt = *Zone::gmt();
  struct Case {
    const char *text;
    const char *format;
  } cases[] = {
      {"2007-13-01", "%Y-%m-%d"},  {"2007-02-29", "%Y-%m-%d"},   {"2007-04-31", "%Y-%m-%d"},
      {"2007-00-10", "%Y-%m-%d"},  {"2007-01-00", "%Y-%m-%d"},   {"2007-01-01 24:00", "%Y-%m-%d %H:%M"},
      {"2007-01-01 12:60", "%Y-%m-%d %H:%M"}, {"12:00:60", "%H:%M:%S"}, {"00:00 PM", "%I:%M %p"},
      {"13 PM", "%I %p"},          {"2007-01-01x", "%Y-%m-%d"}, {"2007/01/01", "%Y-%m-%d"},
      {"", "%Y"},                 {"abc", "%Y"},              {"2023-366", "%Y-%j"},
      {"2023-000", "%Y-%j"},      {"4 Mbr 2007", "%d %b %Y"}, {"12:00 XX", "%H:%M %p"},
      {"12:00 Nowhere/Land", "%H:%M %Z"}, {"12:00 +1", "%H:%M %z"}, {"12:00 +2500", "%H:%M %z"},
      {"12:00 +0160", "%H:%M %z"}, {"x", ""},                 {"7", "%w"},
      {"2007", "%Y-%m"},           {"T", "%"},
  };
  for (const Case &c : cases) {
    ParseResult r;
    EXPECT_FALSE(parseDate(widen(c.text), widen(c.format), gmt, englishNames(), r)) << c.text << " / " << c.format;
  }
}

namespace {

// A small TZif version 2 file: two types, three transitions, a footer.
std::string makeTzif(const std::string &footer) {
  // Zone files store numbers with the highest byte first, so the bytes are pushed from the top
  // down, whatever the byte order of the machine.
  auto be32 = [](std::string &s, uint32_t v) {
    for (int i = 3; i >= 0; i--)
      s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  // The header has 44 bytes: 4 of magic, the version digit, 15 reserved bytes and six 4-byte
  // counts. The first three counts stay 0 because the file has no UT or standard-time flags and no
  // leap seconds.
  auto header = [&](std::string &s, uint32_t times, uint32_t types, uint32_t chars) {
    s += "TZif2";
    s.append(15, '\0');
    be32(s, 0);
    be32(s, 0);
    be32(s, 0);
    be32(s, times);
    be32(s, types);
    be32(s, chars);
  };
  const char chars[] = "LMT\0XST\0XDT\0";
  std::string s;
  // This block takes 54 bytes: 44 of header, 6 for the one type and 4 for its name. A version 2
  // reader has to skip it by these counts to find the second header.
  header(s, 0, 1, 4); // version 1 block: one type, no transitions
  be32(s, 0);
  s.push_back(0);
  s.push_back(0);
  s.append("LMT", 4);
  header(s, 3, 3, 12);
  // In the version 2 block the transition times are 8 bytes wide, so be32 cannot write them. The
  // cast to unsigned makes the shift of negative times well defined.
  for (int64_t t : {-1000000000LL, 0LL, 1000000LL}) {
    for (int i = 7; i >= 0; i--)
      s.push_back(static_cast<char>((static_cast<uint64_t>(t) >> (8 * i)) & 0xff));
  }
  // One type index for each transition: to type 1, to type 2 and back to type 1. Type 0 is used
  // before the first transition.
  s.push_back(1);
  s.push_back(2);
  s.push_back(1);
  // Each type is a 4-byte offset, a daylight flag and the position of its name in the string
  // table. Positions 0, 4 and 8 are LMT, XST and XDT, since each name takes three letters and a
  // zero byte.
  be32(s, 1234);
  s.push_back(0);
  s.push_back(0);
  be32(s, static_cast<uint32_t>(-18000));
  s.push_back(0);
  s.push_back(4);
  be32(s, static_cast<uint32_t>(-14400));
  s.push_back(1);
  s.push_back(8);
  // The length is given because the table contains zero bytes; without it the append would stop
  // after "LMT".
  s.append(chars, 12);
  s += "\n" + footer + "\n";
  return s;
}

} // namespace

TEST(CalendarZoneInfo, ParsesTypesAndFooter) {
  auto names = ZoneInfoNames::parse(makeTzif("YST5YDT,M3.2.0,M11.1.0"));
  ASSERT_TRUE(names);
  // The footer counts hours west as positive, so YST5YDT means -18000 and -14400, and its names go
  // before XST and XDT in the table. An offset found only in the table keeps its table name.
  EXPECT_EQ(names->lookup(1234, false), "LMT");
  EXPECT_EQ(names->lookup(-18000, false), "YST");
  EXPECT_EQ(names->lookup(-14400, true), "YDT");
  // A matching offset with the wrong daylight flag still finds the name. An offset that no type
  // and no footer has gives an empty string instead.
  EXPECT_EQ(names->lookup(-14400, false), "YDT");
  EXPECT_EQ(names->lookup(0, false), "");

  names = ZoneInfoNames::parse(makeTzif("<+0530>-5:30"));
  ASSERT_TRUE(names);
  // Signs in the footer are reversed: -5:30 is 19800 s east. Angle brackets allow digits and signs
  // in a name. The footer has nothing for -18000, so XST comes from the table.
  EXPECT_EQ(names->lookup(19800, false), "+0530");
  EXPECT_EQ(names->lookup(-18000, false), "XST");

  names = ZoneInfoNames::parse(makeTzif(""));
  ASSERT_TRUE(names);
  EXPECT_EQ(names->lookup(-14400, true), "XDT");
}

TEST(CalendarZoneInfo, MalformedFilesAreRefused) {
  std::string good = makeTzif("YST5YDT,M3.2.0,M11.1.0");
  for (size_t n = 0; n < good.size(); n++) {
    // Every truncation is either refused or read safely; none crashes.
    auto names = ZoneInfoNames::parse(std::string_view(good.data(), n));
    // The version 2 header alone ends at byte 98 (54 + 44) and its data at byte 155, so anything
    // under 100 bytes cannot be complete. For longer cuts either outcome is accepted, as just the
    // footer may be missing.
    if (n < 100) {
      EXPECT_FALSE(names) << n;
    }
  }
  // Byte flips everywhere: still never a crash or an out-of-range read.
  for (size_t i = 0; i < good.size(); i++) {
    // 0x00 and 0x01 make counts too small, 0x7f and 0xff make them huge when they hit a high byte.
    // The result is ignored, because a changed letter in a name still leaves a valid file.
    for (unsigned char v : {0x00, 0x01, 0x7f, 0xff}) {
      std::string bad = good;
      bad[i] = static_cast<char>(v);
      (void)ZoneInfoNames::parse(bad);
    }
  }
  EXPECT_FALSE(ZoneInfoNames::parse("not a zone file at all, not even close to one......"));
}

TEST(CalendarText, WidenNarrow) {
  // The last character lies beyond 16 bits: four bytes in UTF-8 and a surrogate pair in UTF-16, so
  // both directions must treat the pair as one character.
  EXPECT_EQ(widen("März €𝄞"), u"März €𝄞");
  EXPECT_EQ(narrow(u"März €𝄞"), "März €𝄞");
  // Each bad byte gives its own replacement character: 0xff can never occur in UTF-8, and 0xc3
  // starts a sequence that the end of the text cuts off. A surrogate without its partner is
  // replaced the same way when narrowing.
  EXPECT_EQ(widen("\xff\xc3"), u"\uFFFD\uFFFD");
  EXPECT_EQ(narrow(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}
