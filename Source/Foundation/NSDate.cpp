// NSDate: one interval since the reference date.
#include <Foundation/NSDate.h>

#include <Foundation/NSCalendarDate.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>
#include <Foundation/NSTimeZone.h>

#include "OVCalendarBridge.h"

#include <math.h>

namespace {

// Year 4001 and year 1 BC, as the framework has always had them.
constexpr double kDistantFuture = 63113904000.0;
// Both limits are seconds from the reference date. The future one is 730485 days of 86400 seconds
// after it, the past one 730487 days before it, so the two are not mirror images.
constexpr double kDistantPast = -63114076800.0;

// Goes through alloc and the initialiser as messages to cls, so a subclass gets an instance of its
// own class and its own override of the initialiser runs. The caller receives an autoreleased
// object and owes no release.
NSDate *makeDate(Class cls, double seconds) {
  id d = ov::send<id>(cls, OV_SEL(alloc));
  d = ov::send<id>(d, OV_SEL(initWithTimeIntervalSinceReferenceDate:), seconds);
  return reinterpret_cast<NSDate *>(ov::send<id>(d, OV_SEL(autorelease)));
}

// Reads the other date by message instead of by its field, so a subclass that computes its
// interval still gives the right answer. A nil date raises in the name of self and cmd, which is
// why callers pass their own selector.
double intervalOf(id self, SEL cmd, NSDate *other) {
  if (other == nullptr)
    ov::cal::raiseNilArgument(self, cmd);
  return ov::send<NSTimeInterval>(other, OV_SEL(timeIntervalSinceReferenceDate));
}

// ---- class methods ---------------------------------------------------------------

id dateNow(Class cls, SEL) { return makeDate(cls, ov::cal::now()); }
id dateSinceNow(Class cls, SEL, NSTimeInterval s) { return makeDate(cls, ov::cal::now() + s); }
id dateSinceReference(Class cls, SEL, NSTimeInterval s) { return makeDate(cls, s); }
// Shifts from the 1970 epoch to the 2001 one: s = 978307200 gives an interval of 0, and s = 0
// gives -978307200.
id dateSince1970(Class cls, SEL, NSTimeInterval s) { return makeDate(cls, s - NSTimeIntervalSince1970); }
// The class is passed as the receiver, so a nil date is reported against the class method and not
// against an instance.
id dateSinceDate(Class cls, SEL cmd, NSTimeInterval s, NSDate *since) {
  return makeDate(cls, intervalOf(reinterpret_cast<id>(cls), cmd, since) + s);
}
id dateDistantFuture(Class cls, SEL) { return makeDate(cls, kDistantFuture); }
id dateDistantPast(Class cls, SEL) { return makeDate(cls, kDistantPast); }
NSTimeInterval dateClassNow(Class, SEL) { return ov::cal::now(); }
id dateWithString(Class cls, SEL, NSString *text) {
  id d = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(initWithString:), text);
  return ov::send<id>(d, OV_SEL(autorelease));
}

// ---- instance methods ------------------------------------------------------------

id dateInit(NSDate *self, SEL) {
  // Sent as a message so that a subclass overriding the reference-date initialiser also covers
  // plain init.
  return ov::send<id>(self, OV_SEL(initWithTimeIntervalSinceReferenceDate:), ov::cal::now());
}

// The other initialisers here end in this one, and no other code in this file writes
// _timeInterval. Any new initialiser should come through here too, so that its value passes
// sanitizeInstant before it is stored.
id dateInitWithReference(NSDate *self, SEL, NSTimeInterval seconds) {
  self->_timeInterval = ov::cal::sanitizeInstant(seconds);
  return self;
}

id dateInitWithString(NSDate *self, SEL, NSString *text) {
  ov::cal::ParseResult r;
  // The nil test must come first, because the text is converted to UTF-16 in the next operand.
  if (text == nullptr ||
      !ov::cal::parseDate(ov::cal::toU16(text), ov::cal::kDefaultCalendarFormat, ov::cal::defaultZone(),
                          ov::cal::englishNames(), r)) {
    // A failed initialiser consumes its receiver: it is released here and the caller gets nil, so
    // the caller must use the returned pointer and not the one it allocated.
    self->release();
    return nullptr;
  }
  return self->initWithTimeIntervalSinceReferenceDate(r.instant);
}

NSTimeInterval dateReference(NSDate *self, SEL) { return self->_timeInterval; }

// A date does not change after initialisation, so a copy can be the same object with one more
// reference. The zone is ignored.
id dateCopy(NSDate *self, SEL, NSZone *) { return self->retain(); }

BOOL dateIsEqual(NSDate *self, SEL, id other) {
  if (reinterpret_cast<id>(self) == other)
    return YES;
  // The class test guards the cast below. Subclasses of NSDate pass it, so a date and a calendar
  // date for the same instant can be equal.
  if (other == nullptr || !reinterpret_cast<NSObject *>(other)->isKindOfClass(NSDate::classObject()))
    return NO;
  return self->isEqualToDate(reinterpret_cast<NSDate *>(other));
}

NSUInteger dateHash(NSDate *self, SEL) {
  // Equal dates have equal whole seconds; the interval is finite.
  return static_cast<NSUInteger>(static_cast<int64_t>(floor(self->_timeInterval)));
}

// A date of the receiver's class (subclasses keep what else they carry).
id dateAdding(NSDate *self, SEL, NSTimeInterval seconds) { return makeDate(self->isa, self->_timeInterval + seconds); }

NSString *dateDescription(NSDate *self, SEL) { return self->descriptionWithCalendarFormat(nullptr, nullptr, nullptr); }

} // namespace

// ---- C++ faces -----------------------------------------------------------------

NSTimeInterval NSDate::currentTimeIntervalSinceReferenceDate() {
  // Asks the class, whose method of this name returns the current time; the instance method of the
  // same name returns the stored interval.
  return ov::send<NSTimeInterval>(classObject(), OV_SEL(timeIntervalSinceReferenceDate));
}

NSDate *NSDate::initWithTimeIntervalSinceNow(NSTimeInterval seconds) {
  return initWithTimeIntervalSinceReferenceDate(ov::cal::now() + seconds);
}
NSDate *NSDate::initWithTimeIntervalSince1970(NSTimeInterval seconds) {
  return initWithTimeIntervalSinceReferenceDate(seconds - NSTimeIntervalSince1970);
}
// Gives the instant that lies the given seconds after sinceDate; negative seconds give an earlier
// one. The nil test is made here and not left to intervalOf, which would raise without releasing
// the receiver.
NSDate *NSDate::initWithTimeInterval(NSTimeInterval seconds, NSDate *sinceDate) {
  if (sinceDate == nullptr) {
    // The half-made receiver goes first; the message names its class.
    NSString *className = NSStringFromClass(isa);
    // The class name has to be fetched before this release, because isa may no longer be readable
    // afterwards.
    release();
    ov::raise(NSInvalidArgumentException, "[%@ -%@]: nil argument", className,
              NSStringFromSelector(OV_SEL(initWithTimeInterval:sinceDate:)));
  }
  return initWithTimeIntervalSinceReferenceDate(
      ov::send<NSTimeInterval>(sinceDate, OV_SEL(timeIntervalSinceReferenceDate)) + seconds);
}
NSDate *NSDate::initWithString(NSString *text) {
  return reinterpret_cast<NSDate *>(ov::send<id>(this, OV_SEL(initWithString:), text));
}

// Positive for a date in the future, negative for one in the past. The clock is read on each call,
// so two calls on one date give different results.
NSTimeInterval NSDate::timeIntervalSinceNow() { return _timeInterval - ov::cal::now(); }
NSTimeInterval NSDate::timeIntervalSince1970() { return _timeInterval + NSTimeIntervalSince1970; }
// Positive when the receiver is the later date: 100 measured against 40 gives 60. A nil date
// raises.
NSTimeInterval NSDate::timeIntervalSinceDate(NSDate *other) {
  return _timeInterval - intervalOf(this, OV_SEL(timeIntervalSinceDate:), other);
}
NSDate *NSDate::dateByAddingTimeInterval(NSTimeInterval seconds) {
  return reinterpret_cast<NSDate *>(ov::send<id>(this, OV_SEL(dateByAddingTimeInterval:), seconds));
}
// Sends the same message as dateByAddingTimeInterval, so a subclass has one method to override for
// both names.
NSDate *NSDate::addTimeInterval(NSTimeInterval seconds) {
  return reinterpret_cast<NSDate *>(ov::send<id>(this, OV_SEL(dateByAddingTimeInterval:), seconds));
}

// Neither test holds for equal intervals, which fall through to NSOrderedSame. The comparison is
// exact, to the fraction of a second, and nil raises instead of being ordered.
NSComparisonResult NSDate::compare(NSDate *other) {
  double o = intervalOf(this, OV_SEL(compare:), other);
  if (_timeInterval < o)
    return NSOrderedAscending;
  if (_timeInterval > o)
    return NSOrderedDescending;
  return NSOrderedSame;
}
// The strict comparison returns the receiver on a tie; laterDate does the same, so two equal dates
// both yield this.
NSDate *NSDate::earlierDate(NSDate *other) {
  return intervalOf(this, OV_SEL(earlierDate:), other) < _timeInterval ? other : this;
}
NSDate *NSDate::laterDate(NSDate *other) {
  return intervalOf(this, OV_SEL(laterDate:), other) > _timeInterval ? other : this;
}
// Unlike compare, nil is an ordinary answer of NO here. There is no tolerance: two dates a
// microsecond apart are different, even though dateHash may give them the same hash.
BOOL NSDate::isEqualToDate(NSDate *other) {
  if (other == nullptr)
    return NO;
  return ov::send<NSTimeInterval>(other, OV_SEL(timeIntervalSinceReferenceDate)) == _timeInterval ? YES : NO;
}

// A nil format selects the default calendar format and a nil locale the English names. Those are
// also what initWithString: parses with, so a default description has the form that method
// expects.
NSString *NSDate::descriptionWithCalendarFormat(NSString *format, NSTimeZone *timeZone, id locale) {
  std::u16string f = format ? ov::cal::toU16(format) : std::u16string(ov::cal::kDefaultCalendarFormat);
  const ov::cal::Zone &zone = ov::cal::zoneOf(timeZone);
  if (locale == nullptr)
    return ov::cal::toNSString(ov::cal::formatDate(f, _timeInterval, zone, ov::cal::englishNames()));
  return ov::cal::toNSString(ov::cal::formatDate(f, _timeInterval, zone, ov::cal::namesFromLocale(locale)));
}
NSString *NSDate::descriptionWithLocale(id locale) { return descriptionWithCalendarFormat(nullptr, nullptr, locale); }

// Builds a calendar date for the same instant, then sets the format and the zone on it. The
// receiver is left as it was.
NSCalendarDate *NSDate::dateWithCalendarFormat(NSString *format, NSTimeZone *timeZone) {
  NSCalendarDate *d = reinterpret_cast<NSCalendarDate *>(
      ov::send<id>(NSCalendarDate::classObject(), OV_SEL(dateWithTimeIntervalSinceReferenceDate:), _timeInterval));
  d->setCalendarFormat(format);
  d->setTimeZone(timeZone);
  return d;
}

// Free functions taking self and a selector are registered with imp, C++ members with method. A
// selector string must match the one sent by the C++ faces above, or their messages will not
// arrive here.
OV_REGISTER_CLASS(NSDate, NSObject) {
  cls.ivar("_timeInterval", &NSDate::_timeInterval);
  cls.classImp("date", &dateNow);
  cls.classImp("dateWithTimeIntervalSinceNow:", &dateSinceNow);
  cls.classImp("dateWithTimeIntervalSinceReferenceDate:", &dateSinceReference);
  cls.classImp("dateWithTimeIntervalSince1970:", &dateSince1970);
  cls.classImp("dateWithTimeInterval:sinceDate:", &dateSinceDate);
  cls.classImp("dateWithString:", &dateWithString);
  cls.classImp("distantFuture", &dateDistantFuture);
  cls.classImp("distantPast", &dateDistantPast);
  // The class method gives the present time, while the instance method registered below under the
  // same name gives the stored interval.
  cls.classImp("timeIntervalSinceReferenceDate", &dateClassNow);
  cls.imp("init", &dateInit);
  cls.imp("initWithTimeIntervalSinceReferenceDate:", &dateInitWithReference);
  cls.method<&NSDate::initWithTimeIntervalSinceNow>("initWithTimeIntervalSinceNow:");
  cls.method<&NSDate::initWithTimeIntervalSince1970>("initWithTimeIntervalSince1970:");
  cls.method<&NSDate::initWithTimeInterval>("initWithTimeInterval:sinceDate:");
  cls.imp("initWithString:", &dateInitWithString);
  cls.imp("timeIntervalSinceReferenceDate", &dateReference);
  cls.method<&NSDate::timeIntervalSinceNow>("timeIntervalSinceNow");
  cls.method<&NSDate::timeIntervalSince1970>("timeIntervalSince1970");
  cls.method<&NSDate::timeIntervalSinceDate>("timeIntervalSinceDate:");
  // Bound to the free function and not to the C++ member of this name: the member sends this very
  // selector and would call itself without end. The same holds for initWithString: above.
  cls.imp("dateByAddingTimeInterval:", &dateAdding);
  cls.method<&NSDate::addTimeInterval>("addTimeInterval:");
  cls.method<&NSDate::compare>("compare:");
  cls.method<&NSDate::earlierDate>("earlierDate:");
  cls.method<&NSDate::laterDate>("laterDate:");
  cls.method<&NSDate::isEqualToDate>("isEqualToDate:");
  cls.method<&NSDate::descriptionWithCalendarFormat>("descriptionWithCalendarFormat:timeZone:locale:");
  cls.method<&NSDate::descriptionWithLocale>("descriptionWithLocale:");
  cls.method<&NSDate::dateWithCalendarFormat>("dateWithCalendarFormat:timeZone:");
  cls.imp("isEqual:", &dateIsEqual);
  cls.imp("hash", &dateHash);
  cls.imp("description", &dateDescription);
  cls.imp("copyWithZone:", &dateCopy);
  cls.protocol("NSCopying");
}
