// NSCalendarDate: a date read on the wall clock of its time zone.
#include <Foundation/NSCalendarDate.h>

#include <Foundation/NSException.h>
#include <Foundation/NSString.h>
#include <Foundation/NSTimeZone.h>

#include "OVCalendarBridge.h"

using ov::cal::Fields;
using ov::cal::Zone;

namespace {

// Shifts the instant by the zone's offset at that instant, then splits it as local time. Instant 0
// (2001-01-01 00:00 UTC) with an offset of 3600 reads as 01:00. Nothing is cached, so a change of
// zone shows in the next call.
Fields fieldsOf(NSCalendarDate *self) {
  const Zone &z = ov::cal::zoneOf(self->_timeZone);
  double t = self->_timeInterval;
  return ov::cal::breakDownLocal(t + z.offsetAt(t));
}

// A null zone selects the default one, which arrives already retained. The new zone is retained
// before the old is released, so assigning the zone already held can't free it in between.
void assignZone(NSCalendarDate *self, NSTimeZone *zone) {
  NSTimeZone *next = zone ? reinterpret_cast<NSTimeZone *>(zone->retain()) : ov::cal::retainedDefaultTimeZone();
  NSTimeZone *old = self->_timeZone;
  self->_timeZone = next;
  if (old != nullptr)
    old->release();
}

// Stores a copy, so later changes to a mutable string passed in don't reach the date. Null is
// stored as null and means the default format.
void assignFormat(NSCalendarDate *self, NSString *format) {
  NSString *next = format ? reinterpret_cast<NSString *>(format->copy()) : nullptr;
  NSString *old = self->_calendarFormat;
  self->_calendarFormat = next;
  if (old != nullptr)
    old->release();
}

// Builds a date at instant t with the receiver's class, zone and format. The caller owns the
// result: copy hands it on as it is, the adding methods autorelease it.
NSCalendarDate *newLike(NSCalendarDate *self, double t) {
  id d = ov::send<id>(self->isa, OV_SEL(alloc));
  auto *c = reinterpret_cast<NSCalendarDate *>(
      ov::send<id>(d, OV_SEL(initWithTimeIntervalSinceReferenceDate:), t));
  if (c == nullptr)
    return nullptr;
  // An overridden initialiser may answer some other kind of object, so the class is checked before
  // the calendar fields are written.
  if (c->isKindOfClass(NSCalendarDate::classObject())) {
    assignZone(c, self->_timeZone);
    assignFormat(c, self->_calendarFormat);
  }
  return c;
}

// Reads the 32-bit unsigned components back as the signed numbers a caller
// may have meant (a month of -1 moves back from January).
int32_t asSigned(NSUInteger v) { return static_cast<int32_t>(v); }

// ---- class methods ---------------------------------------------------------------

id calendarNow(Class cls, SEL) {
  // The reference from alloc is handed to the current pool, as in the other class constructors
  // below.
  id d = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(init));
  return ov::send<id>(d, OV_SEL(autorelease));
}

id calendarWithYear(Class cls, SEL, NSInteger year, NSUInteger month, NSUInteger day, NSUInteger hour,
                    NSUInteger minute, NSUInteger second, NSTimeZone *zone) {
  id d = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(initWithYear:month:day:hour:minute:second:timeZone:),
                      year, month, day, hour, minute, second, zone);
  return ov::send<id>(d, OV_SEL(autorelease));
}

id calendarWithString(Class cls, SEL, NSString *text, NSString *format) {
  // The version without a locale goes through the same initialiser with a null locale, which
  // selects English names.
  id d = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(initWithString:calendarFormat:locale:), text, format,
                      static_cast<id>(nullptr));
  return ov::send<id>(d, OV_SEL(autorelease));
}

id calendarWithStringLocale(Class cls, SEL, NSString *text, NSString *format, id locale) {
  id d = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(initWithString:calendarFormat:locale:), text, format,
                      locale);
  return ov::send<id>(d, OV_SEL(autorelease));
}

// ---- instance methods ------------------------------------------------------------

// The designated initialiser of NSDate, extended with the zone and format.
id calendarInitWithReference(NSCalendarDate *self, SEL cmd, NSTimeInterval seconds) {
  // The superclass may answer a different object or null, so everything after this uses the
  // returned pointer.
  self = reinterpret_cast<NSCalendarDate *>(
      ov::sendSuper<id>(NSCalendarDate::classObject(), self, cmd, seconds));
  if (self == nullptr)
    return nullptr;
  // A zone is filled in only where there is none, so one set earlier survives.
  if (self->_timeZone == nullptr)
    assignZone(self, nullptr);
  return self;
}

// Reads the components as wall-clock time in the given zone and converts that to an instant. The
// same components therefore give different instants in different zones.
id calendarInitWithYear(NSCalendarDate *self, SEL, NSInteger year, NSUInteger month, NSUInteger day, NSUInteger hour,
                        NSUInteger minute, NSUInteger second, NSTimeZone *zone) {
  const Zone &z = ov::cal::zoneOf(zone);
  // Components go in unclamped and signed: a month passed as 0xFFFFFFFF arrives as -1.
  double local = ov::cal::composeLocal(year, asSigned(month), asSigned(day), asSigned(hour), asSigned(minute),
                                       static_cast<double>(asSigned(second)));
  self = reinterpret_cast<NSCalendarDate *>(self->initWithTimeIntervalSinceReferenceDate(z.utcFromLocal(local)));
  // With a null zone the one set during initialisation stays.
  if (self != nullptr && zone != nullptr)
    assignZone(self, zone);
  return self;
}

id calendarInitWithString(NSCalendarDate *self, SEL, NSString *text, NSString *format, id locale) {
  // A failed initialiser consumes its receiver, here for null text and below for text that doesn't
  // match the format.
  if (text == nullptr) {
    self->release();
    return nullptr;
  }
  // The default format is used for parsing only. What assignFormat stores further down is the
  // caller's argument, so a null stays null and calendarFormat supplies the default on request.
  std::u16string f = format ? ov::cal::toU16(format) : std::u16string(ov::cal::kDefaultCalendarFormat);
  ov::cal::ParseResult r;
  // Month and day names come from the locale if there is one, otherwise from the English table.
  bool ok = locale ? ov::cal::parseDate(ov::cal::toU16(text), f, ov::cal::defaultZone(),
                                        ov::cal::namesFromLocale(locale), r)
                   : ov::cal::parseDate(ov::cal::toU16(text), f, ov::cal::defaultZone(), ov::cal::englishNames(), r);
  if (!ok) {
    self->release();
    return nullptr;
  }
  self = reinterpret_cast<NSCalendarDate *>(self->initWithTimeIntervalSinceReferenceDate(r.instant));
  if (self == nullptr)
    return nullptr;
  // The date takes over a zone only if parsing reported one; otherwise it keeps the zone it was
  // initialised with.
  if (r.zone != nullptr)
    assignZone(self, ov::cal::timeZoneFor(r.zone));
  assignFormat(self, format);
  return self;
}

// The shorter initialisers send the three-argument message instead of parsing themselves, so a
// subclass that overrides that one also governs these.
id calendarInitWithStringFormat(NSCalendarDate *self, SEL, NSString *text, NSString *format) {
  return ov::send<id>(self, OV_SEL(initWithString:calendarFormat:locale:), text, format, static_cast<id>(nullptr));
}

id calendarInitWithStringOnly(NSCalendarDate *self, SEL, NSString *text) {
  return ov::send<id>(self, OV_SEL(initWithString:calendarFormat:locale:), text, static_cast<id>(nullptr),
                      static_cast<id>(nullptr));
}

// Releases what assignZone and assignFormat retained or copied. The call to super comes last
// because the fields can't be touched after it.
void calendarDealloc(NSCalendarDate *self, SEL) {
  if (self->_timeZone != nullptr)
    self->_timeZone->release();
  if (self->_calendarFormat != nullptr)
    self->_calendarFormat->release();
  ov::sendSuper<void>(NSCalendarDate::classObject(), self, OV_SEL(dealloc));
}

// Zone and format can change, so a copy is a new object.
id calendarCopy(NSCalendarDate *self, SEL, NSZone *) { return newLike(self, self->_timeInterval); }

// Adds plain elapsed seconds and leaves the receiver alone. dateByAddingYears is the one that
// works in calendar units.
id calendarAdding(NSCalendarDate *self, SEL, NSTimeInterval seconds) {
  return ov::send<id>(newLike(self, self->_timeInterval + seconds), OV_SEL(autorelease));
}

NSString *calendarDescription(NSCalendarDate *self, SEL) {
  return self->descriptionWithCalendarFormat(self->_calendarFormat, nullptr);
}

} // namespace

// ---- C++ faces -----------------------------------------------------------------

NSCalendarDate *NSCalendarDate::initWithYear(NSInteger year, NSUInteger month, NSUInteger day, NSUInteger hour,
                                             NSUInteger minute, NSUInteger second, NSTimeZone *timeZone) {
  // The C++ initialisers go through message dispatch, so C++ callers reach the same registered
  // functions, or a subclass's override, as message senders do.
  return reinterpret_cast<NSCalendarDate *>(ov::send<id>(this, OV_SEL(initWithYear:month:day:hour:minute:second:timeZone:),
                                                         year, month, day, hour, minute, second, timeZone));
}
NSCalendarDate *NSCalendarDate::initWithString(NSString *text, NSString *calendarFormat, id locale) {
  return reinterpret_cast<NSCalendarDate *>(
      ov::send<id>(this, OV_SEL(initWithString:calendarFormat:locale:), text, calendarFormat, locale));
}
NSCalendarDate *NSCalendarDate::initWithString(NSString *text, NSString *calendarFormat) {
  return initWithString(text, calendarFormat, nullptr);
}
NSCalendarDate *NSCalendarDate::initWithString(NSString *text) { return initWithString(text, nullptr, nullptr); }

// This and the other accessors below each break the instant down again, in the zone held at the
// time of the call.
NSInteger NSCalendarDate::yearOfCommonEra() { return static_cast<NSInteger>(fieldsOf(this).year); }
NSInteger NSCalendarDate::monthOfYear() { return fieldsOf(this).month; }
NSInteger NSCalendarDate::dayOfMonth() { return fieldsOf(this).day; }
NSInteger NSCalendarDate::dayOfWeek() { return fieldsOf(this).dayOfWeek; }
NSInteger NSCalendarDate::dayOfYear() { return fieldsOf(this).dayOfYear; }
// The reference date itself, with days at 0, gives 730486; the day before it gives 730485.
NSInteger NSCalendarDate::dayOfCommonEra() {
  // Day 1 is 0001-01-01, 730486 days before the reference date.
  return static_cast<NSInteger>(fieldsOf(this).days + 730486);
}
NSInteger NSCalendarDate::hourOfDay() { return fieldsOf(this).hour; }
NSInteger NSCalendarDate::minuteOfHour() { return fieldsOf(this).minute; }
NSInteger NSCalendarDate::secondOfMinute() { return fieldsOf(this).second; }

// The zone goes in along with the instant, because the length of a day or month in seconds depends
// on the local calendar. The result keeps the receiver's class, zone and format.
NSCalendarDate *NSCalendarDate::dateByAddingYears(NSInteger years, NSInteger months, NSInteger days, NSInteger hours,
                                                  NSInteger minutes, NSInteger seconds) {
  double t = ov::cal::addUnits(_timeInterval, ov::cal::zoneOf(_timeZone), years, months, days, hours, minutes, seconds);
  return reinterpret_cast<NSCalendarDate *>(ov::send<id>(newLike(this, t), OV_SEL(autorelease)));
}

// The default is substituted on reading, so a date without a format of its own never stores one
// here.
NSString *NSCalendarDate::calendarFormat() {
  return _calendarFormat ? _calendarFormat : ov::cal::toNSString(ov::cal::kDefaultCalendarFormat);
}
void NSCalendarDate::setCalendarFormat(NSString *format) { assignFormat(this, format); }
NSTimeZone *NSCalendarDate::timeZone() { return _timeZone; }
// Changes only how the instant is read, not the instant. Time 0 shows hour 1 at an offset of 3600
// and hour 0 after a switch to UTC. A null zone goes back to the default.
void NSCalendarDate::setTimeZone(NSTimeZone *zone) { assignZone(this, zone); }

// A null format falls back to the date's own, which may be null too and is then passed on as such.
// The date's zone is always supplied, so the text agrees with the accessors.
NSString *NSCalendarDate::descriptionWithCalendarFormat(NSString *format, id locale) {
  return NSDate::descriptionWithCalendarFormat(format ? format : _calendarFormat, _timeZone, locale);
}
NSString *NSCalendarDate::descriptionWithCalendarFormat(NSString *format) {
  return descriptionWithCalendarFormat(format, nullptr);
}
NSString *NSCalendarDate::descriptionWithLocale(id locale) {
  return descriptionWithCalendarFormat(_calendarFormat, locale);
}

// Entries made with imp are free functions taking self and the selector; those made with method
// wrap the C++ members directly.
OV_REGISTER_CLASS(NSCalendarDate, NSDate) {
  cls.ivar("_timeZone", &NSCalendarDate::_timeZone);
  cls.ivar("_calendarFormat", &NSCalendarDate::_calendarFormat);
  cls.classImp("calendarDate", &calendarNow);
  cls.classImp("dateWithYear:month:day:hour:minute:second:timeZone:", &calendarWithYear);
  cls.classImp("dateWithString:calendarFormat:", &calendarWithString);
  cls.classImp("dateWithString:calendarFormat:locale:", &calendarWithStringLocale);
  // Replaces NSDate's initialiser under the same selector, which is how dates made through it get
  // a zone.
  cls.imp("initWithTimeIntervalSinceReferenceDate:", &calendarInitWithReference);
  cls.imp("initWithYear:month:day:hour:minute:second:timeZone:", &calendarInitWithYear);
  cls.imp("initWithString:calendarFormat:locale:", &calendarInitWithString);
  cls.imp("initWithString:calendarFormat:", &calendarInitWithStringFormat);
  cls.imp("initWithString:", &calendarInitWithStringOnly);
  cls.method<&NSCalendarDate::yearOfCommonEra>("yearOfCommonEra");
  cls.method<&NSCalendarDate::monthOfYear>("monthOfYear");
  cls.method<&NSCalendarDate::dayOfMonth>("dayOfMonth");
  cls.method<&NSCalendarDate::dayOfWeek>("dayOfWeek");
  cls.method<&NSCalendarDate::dayOfYear>("dayOfYear");
  cls.method<&NSCalendarDate::dayOfCommonEra>("dayOfCommonEra");
  cls.method<&NSCalendarDate::hourOfDay>("hourOfDay");
  cls.method<&NSCalendarDate::minuteOfHour>("minuteOfHour");
  cls.method<&NSCalendarDate::secondOfMinute>("secondOfMinute");
  cls.method<&NSCalendarDate::dateByAddingYears>("dateByAddingYears:months:days:hours:minutes:seconds:");
  cls.method<&NSCalendarDate::calendarFormat>("calendarFormat");
  cls.method<&NSCalendarDate::setCalendarFormat>("setCalendarFormat:");
  cls.method<&NSCalendarDate::timeZone>("timeZone");
  cls.method<&NSCalendarDate::setTimeZone>("setTimeZone:");
  // The cast picks one of two overloads of the same name for each selector.
  cls.method<static_cast<NSString *(NSCalendarDate::*)(NSString *, id)>(&NSCalendarDate::descriptionWithCalendarFormat)>(
      "descriptionWithCalendarFormat:locale:");
  cls.method<static_cast<NSString *(NSCalendarDate::*)(NSString *)>(&NSCalendarDate::descriptionWithCalendarFormat)>(
      "descriptionWithCalendarFormat:");
  cls.method<&NSCalendarDate::descriptionWithLocale>("descriptionWithLocale:");
  cls.imp("dateByAddingTimeInterval:", &calendarAdding);
  cls.imp("description", &calendarDescription);
  // newLike's result is already owned by the caller, as a copy must be, so no autorelease is
  // added.
  cls.imp("copyWithZone:", &calendarCopy);
  cls.imp("dealloc", &calendarDealloc);
}
