// NSTimeZone: an object face for the calendar engine's zones, plus the
// process-wide system and default zones.
#include <Foundation/NSTimeZone.h>

#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>

#include "OVCalendarBridge.h"

#include <atomic>
#include <mutex>

using ov::cal::Zone;

namespace {

// The system and default zones. The engine pointer of the default zone is
// kept apart so that the calendar computations can read it without a lock.
struct ZoneState {
  // Guards system and chosen, and is held for each store to defaultEngine too, so the three stay
  // in step.
  std::mutex lock;
  NSTimeZone *system = nullptr;  // retained
  NSTimeZone *chosen = nullptr;  // retained; set by +setDefaultTimeZone:
  // Null means not worked out yet; defaultZone fills it in. The pointer is borrowed and relies on
  // the Zone outliving the NSTimeZone objects, whose dealloc leaves the Zone alone.
  std::atomic<const Zone *> defaultEngine{nullptr};
};

ZoneState &state() {
  static ZoneState *s = new ZoneState;
  return *s;
}

// Maps an object to the Zone that does the computing. Null, the local zone and an object without a
// zone resolve to the default on each call, so their answers follow setDefaultTimeZone.
const Zone &engineOf(NSTimeZone *self) {
  if (self == nullptr || self->_followsDefault || self->_zone == nullptr)
    return ov::cal::defaultZone();
  return *static_cast<const Zone *>(self->_zone);
}

// Meant for a freshly made object: an earlier _name would not be released. zone must not be null.
// The name retained here is released in tzDealloc.
void adoptZone(NSTimeZone *tz, const Zone *zone) {
  tz->_zone = zone;
  tz->_name = reinterpret_cast<NSString *>(ov::cal::toNSString(std::string_view(zone->name()))->retain());
}

NSTimeZone *makeZoneObject(Class cls, const Zone *zone) {
  auto *tz = reinterpret_cast<NSTimeZone *>(ov::send<id>(cls, OV_SEL(alloc)));
  tz = reinterpret_cast<NSTimeZone *>(ov::send<id>(tz, OV_SEL(init)));
  if (tz == nullptr)
    return nullptr;
  adoptZone(tz, zone);
  return tz;
}

// The class-side look-ups: nil for a zone that was not found.
id autoreleasedZone(Class cls, const Zone *zone) {
  if (zone == nullptr)
    return nullptr;
  return makeZoneObject(cls, zone)->autorelease();
}

// The caller must hold s.lock. The result carries a reference of its own besides the one kept in
// s.system, so a reset on another thread cannot free it under the caller.
NSTimeZone *systemZoneRetainedLocked(ZoneState &s) {
  if (s.system == nullptr)
    s.system = makeZoneObject(NSTimeZone::classObject(), Zone::detectSystem());
  return reinterpret_cast<NSTimeZone *>(s.system->retain());
}

// A null date means now, which is why the methods without a date argument can pass null on.
double instantOf(NSDate *date) {
  if (date == nullptr)
    return ov::cal::now();
  return ov::send<NSTimeInterval>(date, OV_SEL(timeIntervalSinceReferenceDate));
}

// ---- class methods ---------------------------------------------------------------

id tzForSeconds(Class cls, SEL, NSInteger seconds) { return autoreleasedZone(cls, Zone::fixed(seconds)); }

id tzWithName(Class cls, SEL, NSString *name) {
  if (name == nullptr)
    return nullptr;
  return autoreleasedZone(cls, Zone::named(ov::cal::narrow(ov::cal::toU16(name))));
}

id tzWithAbbreviation(Class cls, SEL, NSString *abbreviation) {
  if (abbreviation == nullptr)
    return nullptr;
  return autoreleasedZone(cls, Zone::withAbbreviation(ov::cal::narrow(ov::cal::toU16(abbreviation))));
}

id tzInitWithName(NSTimeZone *self, SEL, NSString *name) {
  const Zone *z = name ? Zone::named(ov::cal::narrow(ov::cal::toU16(name))) : nullptr;
  if (z == nullptr) {
    // A failed init uses up the receiver: it is released here and the caller gets null, for a null
    // name as well as for an unknown one.
    self->release();
    return nullptr;
  }
  adoptZone(self, z);
  return self;
}

id tzSystem(Class, SEL) {
  ZoneState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return systemZoneRetainedLocked(s)->autorelease();
}

// Only forgets the cached zone; the next request for it detects it afresh.
void tzResetSystem(Class, SEL) {
  ZoneState &s = state();
  NSTimeZone *old;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    old = s.system;
    s.system = nullptr;
    // A chosen default does not depend on the system zone, so its cached engine stays.
    if (s.chosen == nullptr)
      s.defaultEngine.store(nullptr, std::memory_order_release);
  }
  // Released outside the lock, so that a dealloc set off here does not run while it is held.
  if (old != nullptr)
    old->release();
}

id tzDefault(Class, SEL) { return ov::cal::retainedDefaultTimeZone()->autorelease(); }

// Null drops the chosen zone, and the default goes back to the system zone.
void tzSetDefault(Class, SEL, NSTimeZone *zone) {
  ZoneState &s = state();
  NSTimeZone *old;
  // The local zone stands for the default one, and an object made without
  // a zone has nothing to stand for: setting either changes nothing.
  if (zone != nullptr && (zone->_followsDefault || zone->_zone == nullptr))
    return;
  // Retained before the old zone is released, so setting the same object again cannot free it.
  if (zone != nullptr)
    zone->retain();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    old = s.chosen;
    s.chosen = zone;
    // Published together with chosen. For null the pointer is cleared, and the next defaultZone
    // call works it out from the system zone.
    s.defaultEngine.store(zone ? static_cast<const Zone *>(zone->_zone) : nullptr, std::memory_order_release);
  }
  if (old != nullptr)
    old->release();
}

// One shared object that is never freed. It stores no Zone; its flag makes engineOf look up the
// default on each use, so it follows later changes of the default.
id tzLocal(Class cls, SEL) {
  static NSTimeZone *local = [] {
    auto *tz = reinterpret_cast<NSTimeZone *>(ov::send<id>(ov::send<id>(NSTimeZone::classObject(), OV_SEL(alloc)), OV_SEL(init)));
    tz->_followsDefault = YES;
    tz->_name = reinterpret_cast<NSString *>(OV_STR("Local Time Zone"));
    return tz;
  }();
  return reinterpret_cast<id>(local);
}

// ---- instance methods ------------------------------------------------------------

void tzDealloc(NSTimeZone *self, SEL) {
  if (self->_name != nullptr)
    self->_name->release();
  ov::sendSuper<void>(NSTimeZone::classObject(), self, OV_SEL(dealloc));
}

// A zone does not change after init, so a copy can be the same object with one more reference.
id tzCopy(NSTimeZone *self, SEL, NSZone *) { return self->retain(); }

BOOL tzIsEqual(NSTimeZone *self, SEL, id other) {
  if (reinterpret_cast<id>(self) == other)
    return YES;
  if (other == nullptr || !reinterpret_cast<NSObject *>(other)->isKindOfClass(NSTimeZone::classObject()))
    return NO;
  return self->isEqualToTimeZone(reinterpret_cast<NSTimeZone *>(other));
}

// Hashes the name that isEqualToTimeZone compares, so equal zones have equal hashes. For the local
// zone the value changes with the default, so a hashed collection holding it can lose track of it
// after such a change.
NSUInteger tzHash(NSTimeZone *self, SEL) {
  const std::string &n = engineOf(self).name();
  uint32_t h = 2166136261u;
  // unsigned char keeps bytes above 0x7F from being sign-extended, and the uint32_t product wraps
  // by definition.
  for (unsigned char c : n)
    h = (h ^ c) * 16777619u;
  return h;
}

NSString *tzDescription(NSTimeZone *self, SEL) {
  const Zone &z = engineOf(self);
  // Read once, so abbreviation, offset and daylight flag belong to the same instant even close to
  // a transition.
  double t = ov::cal::now();
  std::string text = z.name() + " (" + z.abbreviationAt(t) + ") offset " + std::to_string(z.offsetAt(t));
  if (z.isDaylightAt(t))
    text += " (Daylight)";
  return ov::cal::toNSString(std::string_view(text));
}

} // namespace

// ---- C++ faces -----------------------------------------------------------------

NSTimeZone *NSTimeZone::timeZoneForSecondsFromGMT(NSInteger seconds) {
  // Goes through message dispatch and not straight to tzForSeconds, so C++ callers reach the
  // method registered for the selector. The other faces that use ov::send on the class work alike.
  return reinterpret_cast<NSTimeZone *>(ov::send<id>(classObject(), OV_SEL(timeZoneForSecondsFromGMT:), seconds));
}
NSTimeZone *NSTimeZone::timeZoneWithName(NSString *name) {
  return reinterpret_cast<NSTimeZone *>(ov::send<id>(classObject(), OV_SEL(timeZoneWithName:), name));
}
NSTimeZone *NSTimeZone::timeZoneWithAbbreviation(NSString *abbreviation) {
  return reinterpret_cast<NSTimeZone *>(ov::send<id>(classObject(), OV_SEL(timeZoneWithAbbreviation:), abbreviation));
}
NSTimeZone *NSTimeZone::systemTimeZone() {
  return reinterpret_cast<NSTimeZone *>(ov::send<id>(classObject(), OV_SEL(systemTimeZone)));
}
void NSTimeZone::resetSystemTimeZone() { ov::send<void>(classObject(), OV_SEL(resetSystemTimeZone)); }
NSTimeZone *NSTimeZone::defaultTimeZone() {
  return reinterpret_cast<NSTimeZone *>(ov::send<id>(classObject(), OV_SEL(defaultTimeZone)));
}
void NSTimeZone::setDefaultTimeZone(NSTimeZone *zone) {
  ov::send<void>(classObject(), OV_SEL(setDefaultTimeZone:), zone);
}
NSTimeZone *NSTimeZone::localTimeZone() {
  return reinterpret_cast<NSTimeZone *>(ov::send<id>(classObject(), OV_SEL(localTimeZone)));
}
NSTimeZone *NSTimeZone::initWithName(NSString *name) {
  // May release this and return null, so the caller has to go on with the result.
  return reinterpret_cast<NSTimeZone *>(ov::send<id>(this, OV_SEL(initWithName:), name));
}

NSString *NSTimeZone::name() {
  if (_followsDefault)
    return ov::cal::toNSString(std::string_view(engineOf(this).name()));
  return _name;
}
NSInteger NSTimeZone::secondsFromGMT() { return engineOf(this).offsetAt(ov::cal::now()); }
NSInteger NSTimeZone::secondsFromGMTForDate(NSDate *date) { return engineOf(this).offsetAt(instantOf(date)); }
NSString *NSTimeZone::abbreviation() { return abbreviationForDate(nullptr); }
NSString *NSTimeZone::abbreviationForDate(NSDate *date) {
  return ov::cal::toNSString(std::string_view(engineOf(this).abbreviationAt(instantOf(date))));
}
BOOL NSTimeZone::isDaylightSavingTime() { return isDaylightSavingTimeForDate(nullptr); }
BOOL NSTimeZone::isDaylightSavingTimeForDate(NSDate *date) {
  return engineOf(this).isDaylightAt(instantOf(date)) ? YES : NO;
}
NSTimeInterval NSTimeZone::daylightSavingTimeOffset() { return daylightSavingTimeOffsetForDate(nullptr); }
NSTimeInterval NSTimeZone::daylightSavingTimeOffsetForDate(NSDate *date) {
  return engineOf(this).daylightSavingAt(instantOf(date));
}
NSDate *NSTimeZone::nextDaylightSavingTimeTransitionAfterDate(NSDate *date) {
  double next = 0;
  if (!engineOf(this).nextTransitionAfter(instantOf(date), next))
    return nullptr;
  return NSDate::dateWithTimeIntervalSinceReferenceDate(next);
}
BOOL NSTimeZone::isEqualToTimeZone(NSTimeZone *other) {
  if (other == nullptr)
    return NO;
  // Zones are equal by name, not by pointer, so the local zone equals the object that is the
  // default at the time.
  return engineOf(this).name() == engineOf(other).name() ? YES : NO;
}

// The selector strings here are what the ov::send calls above look up, so a rename has to touch
// both.
OV_REGISTER_CLASS(NSTimeZone, NSObject) {
  cls.ivar("_zone", &NSTimeZone::_zone);
  cls.ivar("_name", &NSTimeZone::_name);
  cls.ivar("_followsDefault", &NSTimeZone::_followsDefault);
  cls.classImp("timeZoneForSecondsFromGMT:", &tzForSeconds);
  cls.classImp("timeZoneWithName:", &tzWithName);
  cls.classImp("timeZoneWithAbbreviation:", &tzWithAbbreviation);
  cls.classImp("systemTimeZone", &tzSystem);
  cls.classImp("resetSystemTimeZone", &tzResetSystem);
  cls.classImp("defaultTimeZone", &tzDefault);
  cls.classImp("setDefaultTimeZone:", &tzSetDefault);
  cls.classImp("localTimeZone", &tzLocal);
  cls.imp("initWithName:", &tzInitWithName);
  cls.method<&NSTimeZone::name>("name");
  cls.method<&NSTimeZone::secondsFromGMT>("secondsFromGMT");
  cls.method<&NSTimeZone::secondsFromGMTForDate>("secondsFromGMTForDate:");
  cls.method<&NSTimeZone::abbreviation>("abbreviation");
  cls.method<&NSTimeZone::abbreviationForDate>("abbreviationForDate:");
  cls.method<&NSTimeZone::isDaylightSavingTime>("isDaylightSavingTime");
  cls.method<&NSTimeZone::isDaylightSavingTimeForDate>("isDaylightSavingTimeForDate:");
  cls.method<&NSTimeZone::daylightSavingTimeOffset>("daylightSavingTimeOffset");
  cls.method<&NSTimeZone::daylightSavingTimeOffsetForDate>("daylightSavingTimeOffsetForDate:");
  cls.method<&NSTimeZone::nextDaylightSavingTimeTransitionAfterDate>("nextDaylightSavingTimeTransitionAfterDate:");
  cls.method<&NSTimeZone::isEqualToTimeZone>("isEqualToTimeZone:");
  cls.imp("isEqual:", &tzIsEqual);
  cls.imp("hash", &tzHash);
  cls.imp("description", &tzDescription);
  cls.imp("copyWithZone:", &tzCopy);
  cls.imp("dealloc", &tzDealloc);
  cls.protocol("NSCopying");
}

// ---- bridge ---------------------------------------------------------------------

namespace ov::cal {

const Zone &zoneOf(NSTimeZone *zone) { return engineOf(zone); }

// Finds the default engine: first the cached pointer, without a lock, then the chosen zone, then
// the system zone, detected if need be.
const Zone &defaultZone() {
  ZoneState &s = state();
  if (const Zone *z = s.defaultEngine.load(std::memory_order_acquire))
    return *z;
  std::lock_guard<std::mutex> guard(s.lock);
  // Looked at under the lock, because another thread may have set a default since the load above.
  // tzSetDefault turns down objects without a zone, so _zone is not null here.
  if (s.chosen != nullptr)
    return *static_cast<const Zone *>(s.chosen->_zone);
  NSTimeZone *sys = systemZoneRetainedLocked(s);
  const Zone *z = static_cast<const Zone *>(sys->_zone);
  sys->release(); // still held by the state
  // Stored while the lock is still held, so a reset cannot come between finding the zone and
  // caching it.
  s.defaultEngine.store(z, std::memory_order_release);
  return *z;
}

// The object counterpart of defaultZone. The caller has to release the result; it is retained
// under the lock, so a new default set meanwhile cannot free it.
NSTimeZone *retainedDefaultTimeZone() {
  ZoneState &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.chosen != nullptr)
    return reinterpret_cast<NSTimeZone *>(s.chosen->retain());
  return systemZoneRetainedLocked(s);
}

NSTimeZone *timeZoneFor(const Zone *zone) {
  // zone must not be null here, unlike in autoreleasedZone. Each call makes a new object.
  return reinterpret_cast<NSTimeZone *>(makeZoneObject(NSTimeZone::classObject(), zone)->autorelease());
}

} // namespace ov::cal
