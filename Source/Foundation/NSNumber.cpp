// NSNumber: the abstract class (every accessor written on the value rules of
// OVNumberStorage.h) and the concrete OVNumber.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/NSValue.h>

#include "OVCollectionSupport.h"
#include "OVNumberStorage.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

using namespace ov::detail;

namespace ov::detail {

// Reduces a number of any stored type to one of three kinds, signed, unsigned or floating, and
// derives conversions, comparison, hash and text from that NumberValue. The makers write a type
// letter and the matching union member into an OVNumber, and the letter later decides which member
// is read, so the two have to agree. numberValueOf reads an OVNumber directly, but asks another
// subclass for its objCType and then for its widest accessor of that kind. Comparison and hash go
// together, because equal numbers must hash alike.
NumberKind kindOfType(const char *t) {
  // Only the first letter counts. A null type or a letter not listed, such as 'f' or 'd', reads as
  // floating.
  switch (t ? *t : 'd') {
  case 'c': case 's': case 'i': case 'l': case 'q': case 'B': return NumberKind::Signed;
  case 'C': case 'S': case 'I': case 'L': case 'Q': return NumberKind::Unsigned;
  default: return NumberKind::Floating;
  }
}

// Only the member named by the type letter is read from the union; the other fields of the result
// stay zero.
NumberValue numberValueOfConcrete(const OVNumber *n) {
  NumberValue v{kindOfType(n->_type), 0, 0, 0};
  switch (v.kind) {
  case NumberKind::Signed: v.s = n->_value.s; break;
  case NumberKind::Unsigned: v.u = n->_value.u; break;
  case NumberKind::Floating: v.d = n->_value.d; break;
  }
  return v;
}

NumberValue numberValueOf(NSNumber *n) {
  // An exact class test: a subclass goes through its accessors even if it derives from OVNumber,
  // because it may have overridden them.
  if (n->isa == OVNumber::classObject()) return numberValueOfConcrete(static_cast<OVNumber *>(n));
  NumberValue v{kindOfType(n->objCType()), 0, 0, 0};
  switch (v.kind) {
  // This must be the subclass's own longLongValue. The inherited one would come straight back
  // here, which requireOverride stops with an exception.
  case NumberKind::Signed: v.s = n->longLongValue(); break;
  case NumberKind::Unsigned: v.u = n->unsignedLongLongValue(); break;
  case NumberKind::Floating: v.d = n->doubleValue(); break;
  }
  return v;
}

// Fractions are cut towards zero, NaN gives 0, and floating values out of range stop at the
// nearest limit, since casting them would be undefined.
int64_t toInt64(const NumberValue &v) {
  switch (v.kind) {
  case NumberKind::Signed: return v.s;
  case NumberKind::Unsigned: return (int64_t)v.u; // wraps, as a C conversion does
  case NumberKind::Floating:
    if (std::isnan(v.d)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits, so >= is
    // the right test.
    if (v.d >= 9223372036854775807.0) return INT64_MAX;
    if (v.d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)v.d;
  }
  return 0;
}

uint64_t toUInt64(const NumberValue &v) {
  switch (v.kind) {
  case NumberKind::Signed: return (uint64_t)v.s;
  case NumberKind::Unsigned: return v.u;
  case NumberKind::Floating:
    if (std::isnan(v.d)) return 0;
    // -3.7 becomes -3 and then 2^64 - 3, just as the integer -3 would. Values below the signed
    // range have already stopped at INT64_MIN and give 2^63.
    if (v.d <= -1.0) return (uint64_t)toInt64(v); // negative values wrap like integers
    // What is left between -1 and 1 has no whole part, so -0.5 gives 0 and does not wrap.
    if (v.d < 1.0) return 0;
    // This literal rounds to 2^64 as a double, so every value that reaches the cast below fits.
    if (v.d >= 18446744073709551615.0) return UINT64_MAX;
    return (uint64_t)v.d;
  }
  return 0;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992. That is why
// compareNumbers does not use this.
double toDouble(const NumberValue &v) {
  switch (v.kind) {
  case NumberKind::Signed: return (double)v.s;
  case NumberKind::Unsigned: return (double)v.u;
  case NumberKind::Floating: return v.d;
  }
  return 0;
}

// Compares by value, whatever the stored types: integers as integers, and mixed or floating pairs
// in long double.
NSComparisonResult compareNumbers(const NumberValue &a, const NumberValue &b) {
  auto order = [](auto x, auto y) {
    // NaN would fail both tests and pass as equal to anything, so it has to be dealt with before
    // order is called on floating values.
    return x < y ? NSOrderedAscending : x > y ? NSOrderedDescending : NSOrderedSame;
  };
  auto wide = [](const NumberValue &v) -> __int128 {
    // 128 bits hold both 64-bit ranges, so signed -1 sorts below unsigned 18446744073709551615. As
    // unsigned 64-bit values the two would be equal.
    return v.kind == NumberKind::Signed ? (__int128)v.s : (__int128)v.u;
  };
  if (a.kind != NumberKind::Floating && b.kind != NumberKind::Floating) return order(wide(a), wide(b));
  // NaN sorts before every number and equals itself, so the order is total.
  bool an = a.kind == NumberKind::Floating && std::isnan(a.d), bn = b.kind == NumberKind::Floating && std::isnan(b.d);
  if (an || bn) return an && bn ? NSOrderedSame : an ? NSOrderedAscending : NSOrderedDescending;
  // long double holds every 64-bit integer and every double exactly.
  auto extended = [&](const NumberValue &v) -> long double {
    return v.kind == NumberKind::Floating ? (long double)v.d : (long double)wide(v);
  };
  // Needs a long double with a 64-bit significand: the integer 9007199254740993 then sorts after
  // the double 9007199254740992, where plain double would find them equal.
  return order(extended(a), extended(b));
}

namespace {
// The shifts fold high bits into low ones and the multiplications carry low bits upwards. Both are
// needed because only the low 32 bits are returned.
uint32_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return (uint32_t)x;
}
} // namespace

// Numbers that compare equal must get the same hash, whatever their kinds: 3 stored as int,
// unsigned or double ends in mix64(3). The reverse need not hold, and signed -1 shares its hash
// with the largest unsigned value.
uint32_t hashNumber(const NumberValue &v) {
  switch (v.kind) {
  case NumberKind::Signed: return mix64((uint64_t)v.s);
  case NumberKind::Unsigned: return mix64(v.u);
  case NumberKind::Floating: {
    double d = v.d;
    // All NaNs compare equal whatever their bits, so they share one fixed hash.
    if (std::isnan(d)) return 0x7ff80000u;
    // Integral values hash as the integer they equal.
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 18446744073709551616.0)
      return mix64(d < 0 ? (uint64_t)(int64_t)d : (uint64_t)d);
    // Only fractions, infinities and values outside the 64-bit ranges get here, and none of them
    // equals a stored integer. Negative zero does not: it took the integral path and hashes as 0.
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return mix64(bits);
  }
  }
  return 0;
}

NSString *describeNumber(const NumberValue &v, char typeLetter) {
  // Integers need at most 20 characters and %0.16g at most 23, so nothing is cut off.
  char text[64];
  switch (v.kind) {
  case NumberKind::Signed: snprintf(text, sizeof text, "%lld", (long long)v.s); break;
  case NumberKind::Unsigned: snprintf(text, sizeof text, "%llu", (unsigned long long)v.u); break;
  case NumberKind::Floating:
    // A float is stored widened, and 0.1f would show as 0.1000000014901161 with 16 digits; 7
    // digits give 0.1. With 16 digits the double 0.1 + 0.2 prints as 0.3, so the text does not
    // always read back as the same value.
    snprintf(text, sizeof text, typeLetter == 'f' ? "%0.7g" : "%0.16g", v.d);
    break;
  }
  return NSString::stringWithUTF8String(text);
}

} // namespace ov::detail

namespace {

// ---------------------------------------------------------------- making numbers

template <class T> void setNumber(OVNumber *n, char letter, T v) {
  // The letter decides which union member is read later, while T decides below which one is
  // written. Each row of OV_NUMBER_TYPES therefore has to pair a letter and a type of the same
  // kind.
  n->_type[0] = letter;
  n->_type[1] = 0;
  if constexpr (std::is_floating_point_v<T>) n->_value.d = (double)v;
  else if constexpr (std::is_signed_v<T>) n->_value.s = (int64_t)v;
  else n->_value.u = (uint64_t)v;
}

// Returns a reference the caller owns; it is not autoreleased here.
template <class T> id newNumber(char letter, T v) {
  auto *n = reinterpret_cast<OVNumber *>(NSAllocateObject(OVNumber::classObject(), 0, nullptr));
  setNumber(n, letter, v);
  return n;
}

// Each row gives a selector suffix, the C type and the type letter, and expands into the makers
// and their registrations. The Long rows carry int, so a long has 32 bits for callers even where
// the host's own is wider.
#define OV_NUMBER_TYPES(X)                                                                         \
  X(Bool, BOOL, 'c')                                                                               \
  X(Char, char, 'c')                                                                               \
  X(UnsignedChar, unsigned char, 'C')                                                              \
  X(Short, short, 's')                                                                             \
  X(UnsignedShort, unsigned short, 'S')                                                            \
  X(Int, int, 'i')                                                                                 \
  X(UnsignedInt, unsigned int, 'I')                                                                \
  X(Long, int, 'l')                                                                                \
  X(UnsignedLong, unsigned int, 'L')                                                               \
  X(LongLong, long long, 'q')                                                                      \
  X(UnsignedLongLong, unsigned long long, 'Q')                                                     \
  X(Float, float, 'f')                                                                             \
  X(Double, double, 'd')

// BOOL (the only signed char here) is stored as exactly 0 or 1.
template <class T> T stored(T v) {
  // numberWithBool: with 5 stores 1. Plain char is a distinct type in C++, so numberWithChar: with
  // 5 still stores 5.
  if constexpr (std::is_same_v<T, signed char>) return v ? 1 : 0;
  else return v;
}

// Makes three functions for a row: an init that fills an OVNumber, an init for the abstract class
// that releases the receiver and raises, and a class method. Sent to NSNumber itself, the class
// method builds an OVNumber at once, with a zero that the init overwrites. Sent to a subclass, it
// goes through that class's own alloc and init.
#define OV_NUMBER_MAKERS(Name, T, L)                                                               \
  id concreteInitWith##Name(OVNumber *self, SEL, T v) {                                            \
    setNumber(self, L, stored(v));                                                                 \
    return self;                                                                                   \
  }                                                                                                \
  id abstractInitWith##Name(NSNumber *self, SEL cmd, T) {                                          \
    Class cls = self->isa;                                                                         \
    self->release();                                                                               \
    ov::raise(NSInvalidArgumentException,                                                          \
              "-[%s %s]: a subclass of an abstract number must override this method", cls->name,   \
              sel_getName(cmd));                                                                   \
  }                                                                                                \
  id classNumberWith##Name(Class self, SEL, T v) {                                                 \
    if (self == NSNumber::classObject())                                                           \
      return ov::send<id>(concreteInitWith##Name(reinterpret_cast<OVNumber *>(newNumber(L, 0)),   \
                                                 nullptr, v),                                      \
                          OV_SEL(autorelease));                                                    \
    id n = ov::send<id>(self, OV_SEL(alloc));                                                      \
    n = ov::send<id>(n, OV_SELNAME("initWith" #Name ":"), v);                                      \
    return ov::send<id>(n, OV_SEL(autorelease));                                                   \
  }
OV_NUMBER_TYPES(OV_NUMBER_MAKERS)
#undef OV_NUMBER_MAKERS

// ---------------------------------------------------------------- reading numbers

// The accessor that matches a subclass's own type must be the subclass's.
void requireOverride(NSNumber *self, SEL cmd, NumberKind kind) {
  // Without this, longLongValue and numberValueOf would call each other without end. A subclass of
  // type 'q' that inherits longLongValue raises here, while one of type 'd' passes and is answered
  // from its doubleValue.
  if (self->isa != OVNumber::classObject() && kindOfType(self->objCType()) == kind) raiseAbstract(self, cmd);
}

BOOL numberBoolValue(NSNumber *self, SEL) {
  NumberValue v = numberValueOf(self);
  switch (v.kind) {
  case NumberKind::Signed: return v.s != 0 ? YES : NO;
  case NumberKind::Unsigned: return v.u != 0 ? YES : NO;
  // 0.5 is YES although it converts to the integer 0. NaN is YES too, as it differs from 0, and
  // negative zero is NO.
  case NumberKind::Floating: return v.d != 0 ? YES : NO;
  }
  return NO;
}
// The narrow accessors convert to 64 bits first and then keep the low bits, so 300 reads as the
// char 44.
char numberCharValue(NSNumber *self, SEL) { return (char)toInt64(numberValueOf(self)); }
unsigned char numberUnsignedCharValue(NSNumber *self, SEL) { return (unsigned char)toUInt64(numberValueOf(self)); }
short numberShortValue(NSNumber *self, SEL) { return (short)toInt64(numberValueOf(self)); }
unsigned short numberUnsignedShortValue(NSNumber *self, SEL) { return (unsigned short)toUInt64(numberValueOf(self)); }
// Limits apply at 64 bits, not at 32: the double 1e10 gives 1410065408, its low 32 bits.
int numberIntValue(NSNumber *self, SEL) { return (int)toInt64(numberValueOf(self)); }
unsigned int numberUnsignedIntValue(NSNumber *self, SEL) { return (unsigned int)toUInt64(numberValueOf(self)); }
long long numberLongLongValue(NSNumber *self, SEL cmd) {
  // Has to come before numberValueOf, which would otherwise call this method again for a signed
  // subclass.
  requireOverride(self, cmd, NumberKind::Signed);
  return toInt64(numberValueOf(self));
}
unsigned long long numberUnsignedLongLongValue(NSNumber *self, SEL cmd) {
  requireOverride(self, cmd, NumberKind::Unsigned);
  return toUInt64(numberValueOf(self));
}
double numberDoubleValue(NSNumber *self, SEL cmd) {
  requireOverride(self, cmd, NumberKind::Floating);
  return toDouble(numberValueOf(self));
}
float numberFloatValue(NSNumber *self, SEL) {
  // NaN fails both range tests below and passes through the cast as NaN.
  double d = toDouble(numberValueOf(self));
  // Out-of-range values become infinities, as IEEE arithmetic has it.
  if (d > FLT_MAX) return INFINITY;
  if (d < -FLT_MAX) return -INFINITY;
  return (float)d;
}

// Writes as many bytes as the number's own type has, so out must have room for that type. memcpy
// lets out have any alignment.
void numberGetValue(NSNumber *self, SEL, void *out) {
  if (!out) return;
  NumberValue v = numberValueOf(self);
  const char *t = self->objCType();
  // Falls back to double for a null or unlisted type, in step with kindOfType.
  switch (t ? *t : 'd') {
  case 'c': case 'B': { char x = (char)toInt64(v); memcpy(out, &x, sizeof x); break; }
  case 'C': { unsigned char x = (unsigned char)toUInt64(v); memcpy(out, &x, sizeof x); break; }
  case 's': { short x = (short)toInt64(v); memcpy(out, &x, sizeof x); break; }
  case 'S': { unsigned short x = (unsigned short)toUInt64(v); memcpy(out, &x, sizeof x); break; }
  // 'l' writes four bytes like 'i', matching the int that the Long makers take.
  case 'i': case 'l': { int x = (int)toInt64(v); memcpy(out, &x, sizeof x); break; }
  case 'I': case 'L': { unsigned x = (unsigned)toUInt64(v); memcpy(out, &x, sizeof x); break; }
  case 'q': { long long x = toInt64(v); memcpy(out, &x, sizeof x); break; }
  case 'Q': { unsigned long long x = toUInt64(v); memcpy(out, &x, sizeof x); break; }
  // Goes through numberFloatValue, so that a value too large for float becomes an infinity here as
  // well.
  case 'f': { float x = numberFloatValue(self, nullptr); memcpy(out, &x, sizeof x); break; }
  default: { double x = toDouble(v); memcpy(out, &x, sizeof x); break; }
  }
}

// Nil or an object that is not a number raises, because no order could be given; the equality
// methods answer NO instead.
NSComparisonResult numberCompare(NSNumber *self, SEL cmd, NSNumber *other) {
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSNumber::classObject()))
    ov::raise(NSInvalidArgumentException, "-[%s %s]: %s is not a number", self->isa->name, sel_getName(cmd),
              other ? other->isa->name : "nil");
  return compareNumbers(numberValueOf(self), numberValueOf(other));
}
BOOL numberIsEqualToNumber(NSNumber *self, SEL, NSNumber *other) {
  if (other == self) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSNumber::classObject())) return NO;
  // Equality follows compare:, so 3 equals 3.0 and one NaN equals another, unlike == in C.
  return self->compare(other) == NSOrderedSame ? YES : NO;
}
BOOL numberIsEqual(NSNumber *self, SEL, id other) {
  if (other == reinterpret_cast<id>(self)) return YES;
  // other may be any object, so its class is checked before the cast.
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSNumber::classObject())) return NO;
  return self->isEqualToNumber(reinterpret_cast<NSNumber *>(other));
}
// Must stay in step with isEqual:, or equal numbers would be lost in hashed collections.
NSUInteger numberHash(NSNumber *self, SEL) { return hashNumber(numberValueOf(self)); }
NSString *numberDescription(NSNumber *self, SEL) {
  // The letter is fetched again because a NumberValue no longer tells float from double, and the
  // two print with different precision.
  const char *t = self->objCType();
  return describeNumber(numberValueOf(self), t ? *t : 'd');
}
// The locale is ignored and the text is that of description.
NSString *numberDescriptionWithLocale(NSNumber *self, SEL, NSDictionary *) { return self->description(); }
NSString *numberStringValue(NSNumber *self, SEL) { return self->description(); }

// Points into the number itself, so the string is valid only as long as the number lives.
const char *concreteObjCType(OVNumber *self, SEL) { return self->_type; }

} // namespace

OV_REGISTER_CLASS(NSNumber, NSValue) {
#define OV_REGISTER_NUMBER_MAKERS(Name, T, L)                                                      \
  cls.classImp("numberWith" #Name ":", &classNumberWith##Name,                                     \
               L == 'l' ? "@12#0:4l8" : L == 'L' ? "@12#0:4L8" : nullptr);                         \
  cls.imp("initWith" #Name ":", &abstractInitWith##Name,                                           \
          L == 'l' ? "@12@0:4l8" : L == 'L' ? "@12@0:4L8" : nullptr);
  // The maker signatures for 'l' and 'L' are written out, since the functions take int and their
  // C++ types alone would not show a long.
  OV_NUMBER_TYPES(OV_REGISTER_NUMBER_MAKERS)
#undef OV_REGISTER_NUMBER_MAKERS
  cls.imp("boolValue", &numberBoolValue);
  cls.imp("charValue", &numberCharValue);
  cls.imp("unsignedCharValue", &numberUnsignedCharValue);
  cls.imp("shortValue", &numberShortValue);
  cls.imp("unsignedShortValue", &numberUnsignedShortValue);
  cls.imp("intValue", &numberIntValue);
  cls.imp("unsignedIntValue", &numberUnsignedIntValue);
  // integerValue and unsignedIntegerValue share the int functions, so they too keep only the low
  // 32 bits.
  cls.imp("integerValue", &numberIntValue);
  cls.imp("unsignedIntegerValue", &numberUnsignedIntValue);
  // The function returns int; the written signature keeps the method's declared type a long.
  cls.imp("longValue", &numberIntValue, "l8@0:4");
  cls.imp("unsignedLongValue", &numberUnsignedIntValue, "L8@0:4");
  cls.imp("longLongValue", &numberLongLongValue);
  cls.imp("unsignedLongLongValue", &numberUnsignedLongLongValue);
  cls.imp("floatValue", &numberFloatValue);
  cls.imp("doubleValue", &numberDoubleValue);
  cls.imp("getValue:", &numberGetValue);
  cls.imp("compare:", &numberCompare);
  cls.imp("isEqualToNumber:", &numberIsEqualToNumber);
  cls.imp("isEqual:", &numberIsEqual);
  cls.imp("hash", &numberHash);
  cls.imp("description", &numberDescription);
  cls.imp("descriptionWithLocale:", &numberDescriptionWithLocale);
  cls.imp("stringValue", &numberStringValue);
}

// Supplies storage, objCType and the inits that replace the raising ones. The accessors are
// inherited, and requireOverride lets this class through because numberValueOf reads its fields
// directly.
OV_REGISTER_CLASS(OVNumber, NSNumber) {
  // One union member for each NumberKind. _type below holds the letter and its terminating zero,
  // so it can be returned as a C string.
  cls.ivar("_value", &OVNumber::_value, "(?=qQd)");
  cls.ivar("_type", &OVNumber::_type, "[2c]");
  cls.imp("objCType", &concreteObjCType);
#define OV_REGISTER_NUMBER_INITS(Name, T, L)                                                       \
  cls.imp("initWith" #Name ":", &concreteInitWith##Name,                                           \
          L == 'l' ? "@12@0:4l8" : L == 'L' ? "@12@0:4L8" : nullptr);
  OV_NUMBER_TYPES(OV_REGISTER_NUMBER_INITS)
#undef OV_REGISTER_NUMBER_INITS
}
