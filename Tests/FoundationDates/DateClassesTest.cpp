// NSDate, NSCalendarDate and NSTimeZone as the library and its callers use them.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Nil becomes a visible text, so a missing string shows up as a failed comparison instead of a
// null dereference in the middle of a test.
std::string str(NSString *s) { return s ? s->UTF8String() : "(nil)"; }

// Guards the checks of abbreviations, which depend on the zone files of the machine. The offsets
// are tested without it.
bool haveZoneInfo(const char *name) {
  std::string path = std::string("/usr/share/zoneinfo/") + name;
  return access(path.c_str(), R_OK) == 0;
}

// Returns nil for an unknown name, which the lookup tests rely on. Tests that go on to use the
// zone need a name that exists.
NSTimeZone *zone(const char *name) { return NSTimeZone::timeZoneWithName(NSString::stringWithUTF8String(name)); }
NSTimeZone *gmt() { return NSTimeZone::timeZoneForSecondsFromGMT(0); }

// Runs f and returns the text of the exception, which has the form name, colon, reason. Only
// ov::Exception is caught; anything else leaves the function and fails the test in gtest. The
// fixed text at the end lets a test tell that nothing was raised.
template <class F> std::string raisedText(F f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "(nothing raised)";
}

// The week number as the library computes it: the day of the year of the
// Thursday of the same Monday-to-Sunday week, plus 6, divided by 7.
int weekOfYear(NSCalendarDate *d) {
  // dayOfWeek is 0 for Sunday, but here Sunday ends the week, so its Thursday lies 3 days back;
  // for the other days it is 4 - dow days away. Sunday 2010-01-03 leads to 2009-12-31, day 365,
  // and (365 + 6) / 7 = 53.
  NSInteger dow = d->dayOfWeek();
  NSInteger doy;
  if (dow == 4) {
    doy = d->dayOfYear();
  } else {
    // The shifted date is a temporary object and goes away with this pool. Only the day number
    // leaves the block, so nothing refers to the date afterwards.
    ov::AutoreleasePool pool;
    doy = d->dateByAddingYears(0, 0, dow == 0 ? -3 : 4 - dow, 0, 0, 0)->dayOfYear();
  }
  return static_cast<int>((doy + 6) / 7);
}

// Each test starts with GMT as the default zone, so descriptions and parsed times do not depend on
// the machine. Afterwards nil returns the default to the system zone, because the setting is
// shared by the whole process. The pool is a member and therefore outlives both SetUp and
// TearDown, so autoreleased objects stay valid for the whole test body.
class Dates : public ::testing::Test {
protected:
  void SetUp() override { NSTimeZone::setDefaultTimeZone(gmt()); }
  void TearDown() override { NSTimeZone::setDefaultTimeZone(nullptr); }
  ov::AutoreleasePool pool_;
};

} // namespace

// ---- NSDate -------------------------------------------------------------------------

TEST_F(Dates, IntervalsAndReferenceDates) {
  NSDate *epoch = NSDate::dateWithTimeIntervalSince1970(0);
  // 1970-01-01 lies 11323 days before the reference date, and 11323 * 86400 is 978307200.
  EXPECT_EQ(epoch->timeIntervalSinceReferenceDate(), -978307200.0);
  EXPECT_EQ(epoch->timeIntervalSince1970(), 0.0);
  EXPECT_EQ(str(epoch->description()), "1970-01-01 00:00:00 +0000");

  NSDate *ref = NSDate::dateWithTimeIntervalSinceReferenceDate(0);
  EXPECT_EQ(str(ref->description()), "2001-01-01 00:00:00 +0000");
  // 90061.5 seconds are one day, one hour, one minute and 1.5 seconds. The description below shows
  // second 01: it cuts the half second off and does not round it up.
  NSDate *later = ref->dateByAddingTimeInterval(90061.5);
  EXPECT_EQ(later->timeIntervalSinceDate(ref), 90061.5);
  EXPECT_EQ(ref->timeIntervalSinceDate(later), -90061.5);
  EXPECT_EQ(str(later->description()), "2001-01-02 01:01:01 +0000");
  EXPECT_EQ(NSDate::dateWithTimeInterval(-60, ref)->timeIntervalSinceReferenceDate(), -60.0);
  EXPECT_EQ(ref->addTimeInterval(5)->timeIntervalSinceReferenceDate(), 5.0);

  // The clock: +date and the class-side interval agree with time().
  double wall = static_cast<double>(time(nullptr)) - NSTimeIntervalSince1970;
  // time() gives whole seconds, and the clock moves on between the two calls, hence the tolerance
  // of two seconds.
  EXPECT_NEAR(NSDate::date()->timeIntervalSinceReferenceDate(), wall, 2.0);
  EXPECT_NEAR(NSDate::currentTimeIntervalSinceReferenceDate(), wall, 2.0);
  EXPECT_NEAR(NSDate::dateWithTimeIntervalSinceNow(100)->timeIntervalSinceNow(), 100.0, 2.0);
  // alloc and init return an object owned by the caller, unlike the class methods above, so it is
  // released by hand.
  auto *owned = NSDate::alloc()->init();
  EXPECT_NEAR(owned->timeIntervalSinceReferenceDate(), wall, 2.0);
  owned->release();

  EXPECT_EQ(str(NSDate::distantFuture()->description()), "4001-01-01 00:00:00 +0000");
  // This date is two days before 0001-01-01 in the Gregorian calendar extended backwards, so the
  // description has to cope with year 0.
  EXPECT_EQ(str(NSDate::distantPast()->description()), "0000-12-30 00:00:00 +0000");
  EXPECT_EQ(NSDate::distantPast()->compare(NSDate::distantFuture()), NSOrderedAscending);
}

TEST_F(Dates, NonFiniteIntervalsAreKeptDefined) {
  NSDate *nan = NSDate::dateWithTimeIntervalSinceReferenceDate(0.0 / 0.0);
  // NaN is replaced by 0 when the date is made. If it were kept, the date would not even equal
  // itself, since NaN compares unequal to everything.
  EXPECT_EQ(nan->timeIntervalSinceReferenceDate(), 0.0);
  EXPECT_TRUE(nan->isEqual(nan));
  NSDate *inf = NSDate::dateWithTimeIntervalSinceReferenceDate(1.0 / 0.0);
  // Infinity is cut to 1e14 seconds, which is about 3.17 million years. This is why the year of
  // the capped calendar date below has to be above 3000000.
  EXPECT_EQ(inf->timeIntervalSinceReferenceDate(), 1e14);
  EXPECT_FALSE(str(inf->description()).empty());
  // 4000000000 does not fit in a signed 32-bit int, so this also covers the conversion of the
  // unsigned arguments. The year alone already exceeds the limit.
  NSCalendarDate *big = NSCalendarDate::dateWithYear(2000000000, 4000000000u, 4000000000u, 4000000000u, 7, 8, nullptr);
  EXPECT_LE(big->timeIntervalSinceReferenceDate(), 1e14);
  EXPECT_GT(big->yearOfCommonEra(), 3000000);
}

TEST_F(Dates, ComparisonEqualityAndHash) {
  NSDate *a = NSDate::dateWithTimeIntervalSinceReferenceDate(100);
  NSDate *b = NSDate::dateWithTimeIntervalSinceReferenceDate(100);
  NSDate *c = NSDate::dateWithTimeIntervalSinceReferenceDate(100.25);
  EXPECT_EQ(a->compare(b), NSOrderedSame);
  EXPECT_EQ(a->compare(c), NSOrderedAscending);
  EXPECT_EQ(c->compare(a), NSOrderedDescending);
  EXPECT_TRUE(a->isEqual(reinterpret_cast<id>(b)));
  EXPECT_TRUE(a->isEqualToDate(b));
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(reinterpret_cast<id>(c)));
  // Comparing for equality with nil or with an object of another class answers no, while compare:
  // raises for nil, as NilArgumentsRaise shows.
  EXPECT_FALSE(a->isEqualToDate(nullptr));
  EXPECT_FALSE(a->isEqual(nullptr));
  EXPECT_FALSE(a->isEqual(reinterpret_cast<id>(OV_STR("100"))));
  EXPECT_EQ(a->earlierDate(c), a);
  EXPECT_EQ(a->laterDate(c), c);
  EXPECT_EQ(c->earlierDate(a), a);
  // For equal dates the receiver is returned, so the result is a and not b, although both hold the
  // same instant.
  EXPECT_EQ(a->earlierDate(b), a);
  // A plain date cannot change, so copy hands out the same object with one more reference. The
  // release below gives that reference back; a itself still belongs to the pool and is used
  // further on.
  EXPECT_EQ(reinterpret_cast<id>(a->copy()), reinterpret_cast<id>(a));
  a->release();
  // A calendar date equals the plain date of the same instant.
  NSCalendarDate *cal = NSCalendarDate::dateWithYear(2001, 1, 1, 0, 1, 40, gmt());
  // 00:01:40 is 100 seconds after the reference date. Equality has to hold in both directions and
  // across the classes, and the hashes must then agree, or the two would not find each other as
  // dictionary keys.
  EXPECT_TRUE(cal->isEqual(reinterpret_cast<id>(a)));
  EXPECT_TRUE(a->isEqual(reinterpret_cast<id>(cal)));
  EXPECT_EQ(cal->hash(), a->hash());
}

TEST_F(Dates, NilArgumentsRaise) {
  NSDate *d = NSDate::dateWithTimeIntervalSinceReferenceDate(0);
  // The texts are compared in full because callers may see them. A nil date has no instant to
  // compare with, so raising is the only honest answer; returning 0 would look like the reference
  // date.
  EXPECT_EQ(raisedText([&] { d->compare(nullptr); }), "NSInvalidArgumentException: [NSDate -compare:]: nil argument");
  EXPECT_EQ(raisedText([&] { d->timeIntervalSinceDate(nullptr); }),
            "NSInvalidArgumentException: [NSDate -timeIntervalSinceDate:]: nil argument");
  EXPECT_EQ(raisedText([&] { d->laterDate(nullptr); }),
            "NSInvalidArgumentException: [NSDate -laterDate:]: nil argument");
  EXPECT_EQ(raisedText([&] { NSDate::dateWithTimeInterval(1, nullptr); }),
            "NSInvalidArgumentException: [NSDate -dateWithTimeInterval:sinceDate:]: nil argument");
  EXPECT_EQ(raisedText([&] { NSDate::alloc()->initWithTimeInterval(1, nullptr); }),
            "NSInvalidArgumentException: [NSDate -initWithTimeInterval:sinceDate:]: nil argument");
  // A message the date does not know is refused, not misread.
  EXPECT_NE(raisedText([&] { d->compare(reinterpret_cast<NSDate *>(OV_STR("x"))); }), "(nothing raised)");
}

TEST_F(Dates, XmlRpcDateFormat) {
  // 4 March 2007 05:06:07 GMT in the coder's zero-offset zone, no locale.
  NSDate *d = NSDate::dateWithTimeIntervalSince1970(1172984767);
  // The format is the compact ISO form used by XML-RPC. It contains no zone, so the result depends
  // entirely on the zone passed in; nil as the locale means English names.
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%Y%m%dT%H:%M:%S"), gmt(), nullptr)), "20070304T05:06:07");
  NSCalendarDate *c = NSCalendarDate::dateWithYear(2007, 3, 4, 5, 6, 7, gmt());
  EXPECT_TRUE(c->isEqualToDate(d));
  EXPECT_EQ(str(c->descriptionWithCalendarFormat(OV_STR("%Y%m%dT%H:%M:%S"), gmt(), nullptr)), "20070304T05:06:07");
  // The same instant in another zone.
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%Y%m%dT%H:%M:%S"), zone("Asia/Tokyo"), nullptr)),
            "20070304T14:06:07");
  EXPECT_EQ(str(NSDate::dateWithString(OV_STR("2007-03-04 06:06:07 +0100"))->description()),
            "2007-03-04 05:06:07 +0000");
  // The default format needs date, time and offset. A text with the date alone does not match it
  // and gives nil, and so does a nil string; neither raises.
  EXPECT_EQ(NSDate::dateWithString(OV_STR("2007-03-04")), nullptr);
  EXPECT_EQ(NSDate::dateWithString(nullptr), nullptr);
}

// ---- NSCalendarDate ---------------------------------------------------------------

TEST_F(Dates, CalendarFields) {
  // dow is 0 for Sunday and doy starts at 1. doce counts days from 0001-01-01, which is day 1:
  // 2001-01-01 is day 730486, so 2007-03-04, 2253 days later, is day 732739.
  struct Case {
    int y, mo, d, h, mi, s;
    const char *zone;
    int dow, doy, doce;
    const char *text;
  } cases[] = {
      {2007, 3, 4, 5, 6, 7, "GMT", 0, 63, 732739, "2007-03-04 05:06:07 +0000"},
      {2000, 2, 29, 23, 59, 59, "America/New_York", 2, 60, 730179, "2000-02-29 23:59:59 -0500"},
      {2000, 12, 31, 12, 0, 0, "Europe/Berlin", 0, 366, 730485, "2000-12-31 12:00:00 +0100"},
      {2024, 7, 15, 8, 30, 0, "Europe/Berlin", 1, 197, 739082, "2024-07-15 08:30:00 +0200"},
      {1, 1, 1, 0, 0, 0, "GMT", 1, 1, 1, "0001-01-01 00:00:00 +0000"},
  };
  for (const Case &c : cases) {
    // The components are wall time in the given zone, so the getters must return them unchanged
    // whatever the offset is.
    NSCalendarDate *d = NSCalendarDate::dateWithYear(c.y, c.mo, c.d, c.h, c.mi, c.s, zone(c.zone));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->yearOfCommonEra(), c.y);
    EXPECT_EQ(d->monthOfYear(), c.mo);
    EXPECT_EQ(d->dayOfMonth(), c.d);
    EXPECT_EQ(d->hourOfDay(), c.h);
    EXPECT_EQ(d->minuteOfHour(), c.mi);
    EXPECT_EQ(d->secondOfMinute(), c.s);
    EXPECT_EQ(d->dayOfWeek(), c.dow) << c.text;
    EXPECT_EQ(d->dayOfYear(), c.doy) << c.text;
    EXPECT_EQ(d->dayOfCommonEra(), c.doce) << c.text;
    EXPECT_EQ(str(d->description()), c.text);
    EXPECT_EQ(str(d->timeZone()->name()), c.zone);
  }
}

TEST_F(Dates, ComponentsCarryOver) {
  // The parameters are unsigned, yet a caller may pass a negative number cast to unsigned; it has
  // to be read as signed again. Day 0 of January is December 31, so day -1 is December 30, and
  // minute -30 is 23:30 on the day before. Overflow runs upward through the units: 25:61:61 is one
  // day, then 02:02:01.
  struct Case {
    int y;
    unsigned mo, d, h, mi, s;
    const char *text;
  } cases[] = {
      {2007, 13, 1, 0, 0, 0, "2008-01-01 00:00:00 +0000"},
      {2007, 3, 0, 0, 0, 0, "2007-02-28 00:00:00 +0000"},
      {2008, 2, 30, 0, 0, 0, "2008-03-01 00:00:00 +0000"},
      {2007, 12, 31, 23, 59, 60, "2008-01-01 00:00:00 +0000"},
      {2007, 1, 1, 25, 61, 61, "2007-01-02 02:02:01 +0000"},
      {2007, 0, 1, 0, 0, 0, "2006-12-01 00:00:00 +0000"},
      {2007, 1, static_cast<unsigned>(-1), 0, 0, 0, "2006-12-30 00:00:00 +0000"},
      {2007, 1, 1, 0, static_cast<unsigned>(-30), 0, "2006-12-31 23:30:00 +0000"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(str(NSCalendarDate::dateWithYear(c.y, c.mo, c.d, c.h, c.mi, c.s, gmt())->description()), c.text);
  // A nil zone is the default zone.
  NSTimeZone::setDefaultTimeZone(zone("America/New_York"));
  // The offset in the description below shows that the default zone was also used to read the
  // components: noon on July 1 is taken as EDT, four hours behind GMT.
  NSCalendarDate *d = NSCalendarDate::dateWithYear(2024, 7, 1, 12, 0, 0, nullptr);
  EXPECT_EQ(str(d->description()), "2024-07-01 12:00:00 -0400");
  EXPECT_EQ(str(d->timeZone()->name()), "America/New_York");
}

TEST_F(Dates, WeekNumbersAroundNewYear) {
  struct Case {
    int y, mo, d, week;
  } cases[] = {{2010, 1, 7, 1},  {2010, 1, 3, 53},   {2010, 1, 4, 1},   {2009, 12, 31, 53},
               {2008, 12, 29, 1}, {2005, 1, 1, 53}, {2007, 1, 1, 1},   {2020, 12, 31, 53},
               {2021, 1, 3, 53}, {2024, 12, 30, 1}, {2027, 1, 1, 53},  {2016, 1, 3, 53}};
  // The times are close to midnight, where the local date and the UTC date differ. In January
  // 00:15 in Auckland is still the day before in UTC, and 23:30 in Los Angeles is already the day
  // after. The week is only right if the day fields come from the zone of the date.
  for (const char *zn : {"GMT", "Pacific/Auckland", "America/Los_Angeles"}) {
    for (const Case &c : cases) {
      NSCalendarDate *d = NSCalendarDate::dateWithYear(c.y, c.mo, c.d, 23, 30, 0, zone(zn));
      EXPECT_EQ(weekOfYear(d), c.week) << c.y << "-" << c.mo << "-" << c.d << " " << zn;
      d = NSCalendarDate::dateWithYear(c.y, c.mo, c.d, 0, 15, 0, zone(zn));
      EXPECT_EQ(weekOfYear(d), c.week) << c.y << "-" << c.mo << "-" << c.d << " " << zn;
    }
  }
}

TEST_F(Dates, AddingUnitsKeepsClockTimeZoneAndFormat) {
  NSTimeZone *ny = zone("America/New_York");
  NSCalendarDate *noon = NSCalendarDate::dateWithYear(2024, 3, 9, 12, 0, 0, ny);
  noon->setCalendarFormat(OV_STR("%Y-%m-%d %H:%M %Z"));
  NSCalendarDate *next = noon->dateByAddingYears(0, 0, 1, 0, 0, 0);
  EXPECT_EQ(next->hourOfDay(), 12);
  // The clock goes forward in the night between the two dates, so noon to noon is only 23 hours.
  EXPECT_EQ(next->timeIntervalSinceDate(noon), 23 * 3600.0);
  // The new date carries over the zone object and the format of the receiver, and not the default
  // zone, which is GMT in this fixture.
  EXPECT_EQ(next->timeZone(), ny);
  EXPECT_EQ(str(next->calendarFormat()), "%Y-%m-%d %H:%M %Z");
  if (haveZoneInfo("America/New_York")) {
    EXPECT_EQ(str(noon->description()), "2024-03-09 12:00 EST");
    EXPECT_EQ(str(next->description()), "2024-03-10 12:00 EDT");
  }
  // The last row crosses the end of summer time in Berlin, a day of 25 hours, and noon must remain
  // noon. October 31 plus 14 months runs past a year and ends in December 2008, where day 31
  // exists and is kept.
  struct Case {
    int y, mo, d;
    int years, months, days;
    const char *text;
  } cases[] = {
      {2007, 1, 31, 0, 1, 0, "2007-02-28"}, {2008, 1, 31, 0, 1, 0, "2008-02-29"}, {2008, 2, 29, 1, 0, 0, "2009-02-28"},
      {2008, 3, 31, 0, -1, 0, "2008-02-29"}, {2007, 1, 31, 0, 1, 1, "2007-03-01"}, {2010, 1, 3, 0, 0, -3, "2009-12-31"},
      {2007, 10, 31, 0, 14, 0, "2008-12-31"}, {2024, 10, 26, 0, 0, 1, "2024-10-27"},
  };
  NSTimeZone *berlin = zone("Europe/Berlin");
  for (const Case &c : cases) {
    NSCalendarDate *d = NSCalendarDate::dateWithYear(c.y, c.mo, c.d, 12, 0, 0, berlin);
    NSCalendarDate *r = d->dateByAddingYears(c.years, c.months, c.days, 0, 0, 0);
    // The description with a format of its own is used here because the default one would add the
    // time and the offset, which changes with the season.
    EXPECT_EQ(str(r->descriptionWithCalendarFormat(OV_STR("%Y-%m-%d"))), c.text);
    EXPECT_EQ(r->hourOfDay(), 12);
  }
  // Hours move the wall clock too: 01:30 EST + 1 hour is 03:30 EDT, one real hour later.
  NSCalendarDate *early = NSCalendarDate::dateWithYear(2024, 3, 10, 1, 30, 0, ny);
  // The hour is added to the instant and not to the clock: 01:30 EST is 06:30 UTC, and 07:30 UTC
  // is read as 03:30 EDT.
  NSCalendarDate *hour = early->dateByAddingYears(0, 0, 0, 1, 0, 0);
  EXPECT_EQ(hour->hourOfDay(), 3);
  EXPECT_EQ(hour->timeIntervalSinceDate(early), 3600.0);
  // dateByAddingTimeInterval: keeps the class, zone and format as well.
  NSDate *plain = noon->dateByAddingTimeInterval(60);
  // The method is declared to return a plain NSDate, so the class is checked first. The casts
  // below are valid only for a calendar date, and the ASSERT ends the test otherwise.
  ASSERT_TRUE(plain->isKindOfClass(NSCalendarDate::classObject()));
  EXPECT_EQ(reinterpret_cast<NSCalendarDate *>(plain)->timeZone(), ny);
  EXPECT_EQ(reinterpret_cast<NSCalendarDate *>(plain)->minuteOfHour(), 1);
}

TEST_F(Dates, ZoneChangesTheFieldsNotTheInstant) {
  NSCalendarDate *d = NSCalendarDate::dateWithYear(2024, 10, 27, 0, 30, 0, gmt());
  NSTimeInterval t = d->timeIntervalSinceReferenceDate();
  // 00:30 UTC on this day is 02:30 in Berlin, half an hour before summer time ends. Only the way
  // the instant is read changes, not the instant.
  d->setTimeZone(zone("Europe/Berlin"));
  EXPECT_EQ(d->timeIntervalSinceReferenceDate(), t);
  EXPECT_EQ(d->hourOfDay(), 2);
  EXPECT_EQ(str(d->description()), "2024-10-27 02:30:00 +0200");
  // Sixty minutes pass in real time and the clock is set back in between. The two descriptions
  // differ only in the offset, +0200 and then +0100.
  NSCalendarDate *hourLater = d->dateByAddingYears(0, 0, 0, 0, 60, 0);
  // 02:30 again, now in winter time.
  EXPECT_EQ(str(hourLater->description()), "2024-10-27 02:30:00 +0100");
  EXPECT_EQ(hourLater->timeIntervalSinceDate(d), 3600.0);
  // Nil does not leave the date without a zone but selects the default one, which the fixture has
  // set to GMT.
  d->setTimeZone(nullptr);
  EXPECT_EQ(str(d->timeZone()->name()), "GMT");

  // A calendar date can change its zone and format, so copy must make a separate object, unlike
  // copy of a plain NSDate. The new zone of the copy must not show up in the original.
  auto *copy = reinterpret_cast<NSCalendarDate *>(d->copy());
  EXPECT_NE(copy, d);
  EXPECT_TRUE(copy->isEqual(reinterpret_cast<id>(d)));
  copy->setTimeZone(zone("Asia/Tokyo"));
  EXPECT_EQ(str(d->timeZone()->name()), "GMT");
  copy->release();

  NSCalendarDate *fromDate = NSDate::dateWithTimeIntervalSinceReferenceDate(t)->dateWithCalendarFormat(
      OV_STR("%d.%m.%Y %H:%M"), zone("Europe/Berlin"));
  EXPECT_EQ(str(fromDate->description()), "27.10.2024 02:30");
  EXPECT_EQ(str(fromDate->calendarFormat()), "%d.%m.%Y %H:%M");
}

TEST_F(Dates, CalendarFormatDirectives) {
  NSCalendarDate *d = NSCalendarDate::dateWithYear(2024, 2, 29, 13, 5, 9, zone("America/New_York"));
  // The components take whole seconds only, so the milliseconds for %F are added afterwards. The
  // result has the static type NSDate and is turned into a calendar date again; nil as the format
  // selects the default one, which is checked below.
  d = d->dateByAddingTimeInterval(0.042)->dateWithCalendarFormat(nullptr, zone("America/New_York"));
  struct Case {
    const char *format;
    const char *text;
  } cases[] = {
      {"%a %A %b %B", "Thu Thursday Feb February"},
      {"%d|%e|%H|%I|%j|%m|%M|%p|%S|%w|%y|%Y|%F|%z|%%", "29|29|13|01|060|02|05|PM|09|4|24|2024|042|-0500|%"},
      {"%Z", "EST"},
      {"%c", "Thu Feb 29 13:05:09 EST 2024"},
      {"%x|%X", "Thu Feb 29 2024|13:05:09 EST"},
      {"%Q and 100%", "%Q and 100%"},
      {"März %e", "März 29"},
  };
  for (const Case &c : cases) {
    // Only rows whose expected text contains the abbreviation need the zone file; the offset from
    // %z does not.
    if (strstr(c.text, "EST") && !haveZoneInfo("America/New_York"))
      continue;
    EXPECT_EQ(str(d->descriptionWithCalendarFormat(NSString::stringWithUTF8String(c.format))), c.text);
  }
  EXPECT_EQ(str(d->calendarFormat()), "%Y-%m-%d %H:%M:%S %z");
  EXPECT_EQ(str(d->description()), "2024-02-29 13:05:09 -0500");
  // The zone argument applies to this description: 13:05 EST is 18:05 GMT.
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%H:%M %Z"), gmt(), nullptr)), "18:05 GMT");
}

namespace {

// A locale dictionary and its arrays, as far as the date classes look at them.
struct DatesTestArray : NSObject {
  OV_DECLARE_CLASS(DatesTestArray)
  NSString *const *_items;
  // Together with _items this describes an array with static storage that the object neither owns
  // nor frees. Both are set after init, before the object is handed out.
  NSUInteger _count;
  NSUInteger count() { return _count; }
  // An index past the end answers nil here and does not raise.
  id objectAtIndex(NSUInteger i) { return i < _count ? reinterpret_cast<id>(_items[i]) : nullptr; }
};

NSString *const kGermanMonths[12] = {OV_STR("Januar"),    OV_STR("Februar"), OV_STR("März"),     OV_STR("April"),
                                     OV_STR("Mai"),       OV_STR("Juni"),    OV_STR("Juli"),     OV_STR("August"),
                                     OV_STR("September"), OV_STR("Oktober"), OV_STR("November"), OV_STR("Dezember")};
NSString *const kGermanShortDays[7] = {OV_STR("So"), OV_STR("Mo"), OV_STR("Di"), OV_STR("Mi"),
                                       OV_STR("Do"), OV_STR("Fr"), OV_STR("Sa")};
// A list of the wrong length, used for the full weekday names, which must be seven.
NSString *const kTooFew[2] = {OV_STR("Eins"), OV_STR("Zwei")};

struct DatesTestLocale : NSObject {
  // Stands in for a dictionary: the date classes get the locale as an id and ask it by message, so
  // it only has to answer objectForKey:. Some keys give usable values, one a list that is too
  // short, one a string in place of an array, and the rest nil. This shows that each entry is
  // checked on its own.
  OV_DECLARE_CLASS(DatesTestLocale)
  id objectForKey(NSString *key) {
    // The arrays are made anew for each question and autoreleased, so the caller needs an active
    // pool but has nothing to release.
    auto make = [](NSString *const *items, NSUInteger n) {
      auto *a = reinterpret_cast<DatesTestArray *>(DatesTestArray::alloc()->init());
      a->_items = items;
      a->_count = n;
      return a->autorelease();
    };
    if (key->isEqualToString(OV_STR("NSMonthNameArray")))
      return make(kGermanMonths, 12);
    if (key->isEqualToString(OV_STR("NSShortWeekDayNameArray")))
      return make(kGermanShortDays, 7);
    if (key->isEqualToString(OV_STR("NSWeekDayNameArray")))
      return make(kTooFew, 2); // ignored: not seven names
    if (key->isEqualToString(OV_STR("NSTimeDateFormatString")))
      return reinterpret_cast<id>(OV_STR("%a, %e. %B %Y, %H:%M"));
    if (key->isEqualToString(OV_STR("NSAMPMDesignation")))
      return reinterpret_cast<id>(OV_STR("not an array"));
    // Nil means that the locale has no such entry, and the English names are used for it.
    return nullptr;
  }
};

} // namespace

// The strings are the selectors under which the library finds the methods. They must match the
// messages exactly, including the colon for the argument; a C++ method that is not listed here
// cannot be reached by a message.
OV_REGISTER_CLASS(DatesTestArray, NSObject) {
  cls.method<&DatesTestArray::count>("count");
  cls.method<&DatesTestArray::objectAtIndex>("objectAtIndex:");
}

// This one method is how the names are looked up.
OV_REGISTER_CLASS(DatesTestLocale, NSObject) { cls.method<&DatesTestLocale::objectForKey>("objectForKey:"); }

TEST_F(Dates, LocaleNames) {
  // Owned by the test and released by a message at its end, because the variable has the general
  // type id.
  auto *locale = reinterpret_cast<id>(DatesTestLocale::alloc()->init());
  NSCalendarDate *d = NSCalendarDate::dateWithYear(2007, 3, 4, 15, 6, 7, gmt());
  // %c uses the format of the locale with its short weekday and month names. %A stays Sunday
  // because two names are not a week, and %p stays PM because the entry is not an array. One bad
  // entry does not spoil the others.
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%c|%A|%p"), locale)), "So, 4. März 2007, 15:06|Sunday|PM");
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%B"), gmt(), locale)), "März");
  // The locale counts for parsing too: it supplies the format behind %c as well as the names, and
  // märz matches März although the case differs.
  NSCalendarDate *parsed = NSCalendarDate::dateWithString(OV_STR("Mo, 5. märz 2007, 10:00"), OV_STR("%c"), locale);
  ASSERT_NE(parsed, nullptr);
  // The locale is not kept: later descriptions use the English names.
  EXPECT_EQ(str(parsed->description()), "Mon Mar 05 10:00:00 GMT 2007");
  EXPECT_EQ(str(parsed->descriptionWithCalendarFormat(OV_STR("%Y-%m-%d %H:%M"))), "2007-03-05 10:00");
  // Not a dictionary: English names.
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%B"), reinterpret_cast<id>(OV_STR("de")))), "March");
  // This balances the alloc above; the pool of the fixture does not own the object.
  ov::send<void>(locale, OV_SEL(release));
}

TEST_F(Dates, ParsingWithCalendarFormats) {
  NSCalendarDate *d = NSCalendarDate::dateWithString(OV_STR("20070304T05:06:07"), OV_STR("%Y%m%dT%H:%M:%S"));
  ASSERT_NE(d, nullptr);
  // With nil as the format a date uses its own, which is the one it was parsed with.
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(nullptr)), "20070304T05:06:07");
  // The text names no zone, so the default zone was used to read it and is kept in the date.
  EXPECT_EQ(str(d->timeZone()->name()), "GMT");
  EXPECT_EQ(d->dayOfWeek(), 0);

  d = NSCalendarDate::dateWithString(OV_STR("2024-07-01 12:00:00 Europe/Berlin"), OV_STR("%Y-%m-%d %H:%M:%S %Z"));
  ASSERT_NE(d, nullptr);
  // A zone in the text becomes the zone of the date in place of the default one.
  EXPECT_EQ(str(d->timeZone()->name()), "Europe/Berlin");
  // Noon in Berlin on July 1 is summer time, two hours ahead, hence 10:00 GMT.
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%H:%M"), gmt(), nullptr)), "10:00");

  d = NSCalendarDate::dateWithString(OV_STR("Mon, 04 Mar 2024 17:30:00 -0800"), OV_STR("%a, %d %b %Y %H:%M:%S %z"));
  ASSERT_NE(d, nullptr);
  // An offset in the text does not identify a place, so the date gets a fixed zone named after it.
  // In that zone it is still March 4, although the same instant is already March 5 in GMT.
  EXPECT_EQ(str(d->timeZone()->name()), "GMT-0800");
  EXPECT_EQ(str(d->descriptionWithCalendarFormat(OV_STR("%Y-%m-%d %H:%M"), gmt(), nullptr)), "2024-03-05 01:30");
  EXPECT_EQ(d->dayOfMonth(), 4);

  // Default format, and round trips through descriptions.
  d = reinterpret_cast<NSCalendarDate *>(NSCalendarDate::alloc()->initWithString(OV_STR("2024-11-03 01:30:00 -0400")));
  ASSERT_NE(d, nullptr);
  // This 01:30 occurs twice in New York. The offset -0400 in the text has fixed the instant to the
  // first one, and changing the zone must not move it to the second.
  d->setTimeZone(zone("America/New_York"));
  EXPECT_EQ(str(d->description()), "2024-11-03 01:30:00 -0400");
  // The default format ends with %z, which keeps even a doubled wall time unambiguous, so the text
  // leads back to the same instant.
  NSCalendarDate *again = NSCalendarDate::dateWithString(d->description(), d->calendarFormat());
  EXPECT_TRUE(again->isEqualToDate(d));
  // The date came from alloc and is owned here.
  d->release();

  // In turn: a day that does not exist, a text that ends before its format, text left over after
  // the format, no text at all, and an unknown zone. Parsing gives nil in these cases and does not
  // raise.
  const char *bad[][2] = {{"2007-02-29", "%Y-%m-%d"}, {"20070304", "%Y%m%dT%H"}, {"2007-03-04 junk", "%Y-%m-%d"},
                          {"", "%Y"},                 {"12:00 Mars/Olympus", "%H:%M %Z"}};
  for (auto &b : bad)
    EXPECT_EQ(NSCalendarDate::dateWithString(NSString::stringWithUTF8String(b[0]), NSString::stringWithUTF8String(b[1])),
              nullptr)
        << b[0];
  EXPECT_EQ(NSCalendarDate::dateWithString(nullptr, OV_STR("%Y")), nullptr);
  // A failed init returns nil, so its result has to be used in place of the pointer that alloc
  // returned, and nothing is left for the test to release.
  auto *failed = NSCalendarDate::alloc()->initWithString(OV_STR("x"), OV_STR("%Y"));
  EXPECT_EQ(failed, nullptr);
}

// ---- NSTimeZone --------------------------------------------------------------------

TEST_F(Dates, FixedOffsetZones) {
  // -16200 seconds is 4 h 30 min west, hence GMT-0430 and the shorter GMT-4:30. 64800 is exactly
  // 18 hours, the largest offset allowed; the check after the loop goes one second further and
  // gets nil.
  struct Case {
    int seconds;
    const char *name, *abbreviation;
  } cases[] = {{0, "GMT", "GMT"}, {3600, "GMT+0100", "GMT+1"}, {-16200, "GMT-0430", "GMT-4:30"}, {64800, "GMT+1800", "GMT+18"}};
  for (const Case &c : cases) {
    NSTimeZone *z = NSTimeZone::timeZoneForSecondsFromGMT(c.seconds);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(str(z->name()), c.name);
    EXPECT_EQ(str(z->abbreviation()), c.abbreviation);
    EXPECT_EQ(z->secondsFromGMT(), c.seconds);
    // The offset is the same for a date two thousand years back, and there is no next change,
    // which is reported as nil.
    EXPECT_EQ(z->secondsFromGMTForDate(NSDate::distantPast()), c.seconds);
    EXPECT_FALSE(z->isDaylightSavingTime());
    EXPECT_EQ(z->nextDaylightSavingTimeTransitionAfterDate(NSDate::date()), nullptr);
    // The name of a fixed zone can be looked up again and leads to an equal zone, so it can be
    // stored and read back.
    EXPECT_TRUE(z->isEqual(reinterpret_cast<id>(zone(c.name))));
  }
  EXPECT_EQ(str(NSTimeZone::timeZoneForSecondsFromGMT(3600)->description()), "GMT+0100 (GMT+1) offset 3600");
  EXPECT_EQ(NSTimeZone::timeZoneForSecondsFromGMT(64801), nullptr);
  EXPECT_EQ(NSTimeZone::timeZoneForSecondsFromGMT(-100000), nullptr);
}

TEST_F(Dates, NamedZonesAcrossDaylightSaving) {
  // The clock fields are UTC. The rows around a change are one minute before it and the change
  // itself, where the new offset already counts. The two rows for 2006 need the rules of that
  // year: summer time in the United States began on April 2, so March 12 is still EST, while the
  // rules from 2007 on would make it EDT.
  struct Case {
    const char *zone;
    int y, mo, d, h, mi; // UTC
    int offset;
    bool daylight;
    const char *abbreviation;
  } cases[] = {
      {"Europe/Berlin", 2024, 3, 31, 0, 59, 3600, false, "CET"},
      {"Europe/Berlin", 2024, 3, 31, 1, 0, 7200, true, "CEST"},
      {"Europe/Berlin", 2024, 10, 27, 0, 59, 7200, true, "CEST"},
      {"Europe/Berlin", 2024, 10, 27, 1, 0, 3600, false, "CET"},
      {"America/New_York", 2024, 3, 10, 6, 59, -18000, false, "EST"},
      {"America/New_York", 2024, 3, 10, 7, 0, -14400, true, "EDT"},
      {"America/New_York", 2024, 11, 3, 5, 59, -14400, true, "EDT"},
      {"America/New_York", 2024, 11, 3, 6, 0, -18000, false, "EST"},
      {"America/New_York", 2006, 4, 2, 7, 0, -14400, true, "EDT"},   // before the 2007 rules
      {"America/New_York", 2006, 3, 12, 7, 0, -18000, false, "EST"},
  };
  for (const Case &c : cases) {
    NSTimeZone *z = zone(c.zone);
    ASSERT_NE(z, nullptr);
    NSDate *at = NSCalendarDate::dateWithYear(c.y, c.mo, c.d, c.h, c.mi, 0, gmt());
    EXPECT_EQ(z->secondsFromGMTForDate(at), c.offset) << c.zone << " " << str(at->description());
    EXPECT_EQ(z->isDaylightSavingTimeForDate(at), c.daylight ? YES : NO);
    // This is the part of the offset that is due to summer time, and not the whole offset: 3600
    // for Berlin in July, where secondsFromGMTForDate gives 7200.
    EXPECT_EQ(z->daylightSavingTimeOffsetForDate(at), c.daylight ? 3600.0 : 0.0);
    if (haveZoneInfo(c.zone)) {
      EXPECT_EQ(str(z->abbreviationForDate(at)), c.abbreviation);
    }
  }
  NSTimeZone *berlin = zone("Europe/Berlin");
  NSDate *next = berlin->nextDaylightSavingTimeTransitionAfterDate(NSCalendarDate::dateWithYear(2024, 1, 1, 0, 0, 0, gmt()));
  ASSERT_NE(next, nullptr);
  // Nil as the format selects the default format, and the zone is given so that the change is
  // shown in UTC.
  EXPECT_EQ(str(next->descriptionWithCalendarFormat(nullptr, gmt(), nullptr)), "2024-03-31 01:00:00 +0000");
  EXPECT_EQ(str(berlin->name()), "Europe/Berlin");
  // Only the start is compared, because the abbreviation and the offset after the bracket depend
  // on the season in which the test runs.
  EXPECT_TRUE(str(berlin->description()).rfind("Europe/Berlin (", 0) == 0);
  EXPECT_TRUE(berlin->isEqual(reinterpret_cast<id>(zone("Europe/Berlin"))));
  EXPECT_EQ(berlin->hash(), zone("Europe/Berlin")->hash());
  EXPECT_FALSE(berlin->isEqual(reinterpret_cast<id>(zone("Europe/Paris"))));
  EXPECT_FALSE(berlin->isEqual(nullptr));
  // A zone is shared and not duplicated by copy, which adds a reference that the next line gives
  // back.
  EXPECT_EQ(reinterpret_cast<id>(berlin->copy()), reinterpret_cast<id>(berlin));
  berlin->release();
}

TEST_F(Dates, ZoneLookups) {
  // Unknown names, paths and nil answer nil for the class methods as well as for init. Callers
  // have to check the result before they use the zone.
  EXPECT_EQ(zone("Nowhere/Special"), nullptr);
  EXPECT_EQ(zone("../../../etc/passwd"), nullptr);
  EXPECT_EQ(NSTimeZone::timeZoneWithName(nullptr), nullptr);
  EXPECT_EQ(NSTimeZone::alloc()->initWithName(OV_STR("Nowhere/Special")), nullptr);
  auto *owned = NSTimeZone::alloc()->initWithName(OV_STR("Asia/Kolkata"));
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned->secondsFromGMT(), 19800);
  // Balances the alloc above; the zone has not been autoreleased.
  owned->release();
  // An abbreviation leads to a zone with its own name and its daylight saving rules, and not to a
  // fixed offset. GMT+2 is the exception: it becomes the fixed zone GMT+0200.
  EXPECT_EQ(str(NSTimeZone::timeZoneWithAbbreviation(OV_STR("EST"))->name()), "America/New_York");
  EXPECT_EQ(str(NSTimeZone::timeZoneWithAbbreviation(OV_STR("JST"))->name()), "Asia/Tokyo");
  EXPECT_EQ(str(NSTimeZone::timeZoneWithAbbreviation(OV_STR("GMT+2"))->name()), "GMT+0200");
  EXPECT_EQ(NSTimeZone::timeZoneWithAbbreviation(OV_STR("QQQ")), nullptr);
  EXPECT_EQ(NSTimeZone::timeZoneWithAbbreviation(nullptr), nullptr);
  // Offsets are brought into one form, so UTC-05:30 is named GMT-0530. An alias such as US/Pacific
  // keeps the name it was asked for.
  EXPECT_EQ(str(zone("UTC-05:30")->name()), "GMT-0530");
  EXPECT_EQ(str(zone("US/Pacific")->name()), "US/Pacific");
}

TEST_F(Dates, DefaultLocalAndSystemZones) {
  // Taken before the default changes, because the point is that this object does not hold a zone
  // of its own: it asks for the default zone whenever it is used.
  NSTimeZone *local = NSTimeZone::localTimeZone();
  NSTimeZone::setDefaultTimeZone(zone("Europe/Berlin"));
  EXPECT_EQ(str(NSTimeZone::defaultTimeZone()->name()), "Europe/Berlin");
  EXPECT_EQ(str(local->name()), "Europe/Berlin");
  NSDate *summer = NSCalendarDate::dateWithYear(2024, 7, 1, 0, 0, 0, gmt());
  EXPECT_EQ(local->secondsFromGMTForDate(summer), 7200);
  EXPECT_TRUE(local->isEqual(reinterpret_cast<id>(zone("Europe/Berlin"))));
  EXPECT_EQ(str(NSCalendarDate::calendarDate()->timeZone()->name()), "Europe/Berlin");
  // A plain date describes itself in the default zone.
  EXPECT_EQ(str(NSDate::dateWithTimeIntervalSinceReferenceDate(summer->timeIntervalSinceReferenceDate())->description()),
            "2024-07-01 02:00:00 +0200");
  // The local zone follows later changes of the default zone.
  NSTimeZone::setDefaultTimeZone(zone("Asia/Tokyo"));
  // The same object now answers 9 hours, the offset of Tokyo, without having been fetched again.
  EXPECT_EQ(local->secondsFromGMTForDate(summer), 32400);
  // If the local zone became the default, it would have to ask itself for its offset without end.
  // The call is ignored, and Tokyo stays the default.
  NSTimeZone::setDefaultTimeZone(local); // no effect: it stands for the default
  EXPECT_EQ(str(NSTimeZone::defaultTimeZone()->name()), "Asia/Tokyo");
  // A zone made with plain init has no name and no rules. It must not replace the default either,
  // but it can still be used and then answers like the default zone.
  auto *blank = reinterpret_cast<NSTimeZone *>(ov::send<id>(NSTimeZone::alloc(), OV_SEL(init)));
  NSTimeZone::setDefaultTimeZone(blank); // no zone inside: no effect either
  EXPECT_EQ(str(NSTimeZone::defaultTimeZone()->name()), "Asia/Tokyo");
  EXPECT_EQ(blank->secondsFromGMTForDate(summer), 32400); // it reads as the default zone
  blank->release();

  const char *saved = getenv("TZ");
  // Copied because the following setenv may invalidate the pointer from getenv.
  std::string keep = saved ? saved : "";
  setenv("TZ", "America/Chicago", 1);
  // Needed after the change of TZ, so that the system zone is determined again from the new value.
  NSTimeZone::resetSystemTimeZone();
  EXPECT_EQ(str(NSTimeZone::systemTimeZone()->name()), "America/Chicago");
  // Nil removes the chosen default, and the system zone takes its place. The local zone follows
  // this step too, as its name shows.
  NSTimeZone::setDefaultTimeZone(nullptr); // back to the system zone
  EXPECT_EQ(str(NSTimeZone::defaultTimeZone()->name()), "America/Chicago");
  EXPECT_EQ(str(local->name()), "America/Chicago");
  EXPECT_EQ(str(NSCalendarDate::dateWithYear(2024, 1, 1, 0, 0, 0, nullptr)->description()),
            "2024-01-01 00:00:00 -0600");
  // Both the variable and the system zone derived from it last beyond this test. TZ is restored
  // first and the zone reset after it; in the other order Chicago could be picked up again.
  if (saved)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  NSTimeZone::resetSystemTimeZone();
  EXPECT_NE(NSTimeZone::systemTimeZone(), nullptr);
}

// Four threads look up zones, build dates, and change and read the default zone at the same time.
// The dates name their zone, so their fields must be right whatever default another thread has
// just set.
TEST_F(Dates, ZonesAndDatesFromManyThreads) {
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  const char *names[] = {"Europe/Berlin", "America/New_York", "Asia/Tokyo", "Australia/Sydney"};
  for (int i = 0; i < 4; i++) {
    // i is captured by value because the loop goes on changing it while the thread runs. The other
    // locals are captured by reference and stay alive until the threads have been joined.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 200; k++) {
        // The objects of each round are freed at its end and do not pile up over 200 rounds.
        ov::AutoreleasePool pool;
        // The shift by i makes the threads ask for different zones in the same round, while over
        // four rounds each thread uses all four.
        NSTimeZone *z = zone(names[(i + k) % 4]);
        // The month runs from 1 to 12 and the day from 1 to 28, so the date exists in any month
        // and nothing carries over. Noon is far from the hours at which these zones change their
        // clocks.
        NSCalendarDate *d = NSCalendarDate::dateWithYear(2024, 1 + k % 12, 1 + k % 28, 12, 0, 0, z);
        if (d->hourOfDay() != 12 || d->dayOfMonth() != 1 + k % 28)
          mismatches++;
        // This happens in rounds 0, 50, 100 and 150. Threads 1 and 3 set GMT and the others their
        // current zone, while the description below reads the default in each round.
        if (k % 50 == 0)
          NSTimeZone::setDefaultTimeZone(i % 2 ? gmt() : z);
        (void)NSDate::date()->description();
      }
    });
  }
  // The threads use names and mismatches by reference, so they must have finished before the count
  // is read and the locals go away.
  for (auto &t : threads)
    t.join();
  // Failures are counted in the threads and checked once here. The fixture then replaces whichever
  // default zone the threads left behind.
  EXPECT_EQ(mismatches.load(), 0);
}
