// Decimal values (NSDecimal) and NSDecimalNumber, the NSNumber holding one.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDecimalNumber.h>
#include <Foundation/NSException.h>

#include "OVCollectionSupport.h"
#include "OVNumberStorage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ov::detail;

namespace {

using u128 = unsigned __int128;

// The words are stored lowest first, so the loop starts at the top one and shifts it up. With
// words {1, 2} and length 2 the result is 2 * 65536 + 1 = 131073.
u128 mantissaOf(const NSDecimal *d) {
  u128 m = 0;
  for (int i = (int)d->_length - 1; i >= 0; i--) m = (m << 16) | d->_mantissa[i];
  return m;
}

// The reverse of mantissaOf. It writes the words and the length and leaves sign, exponent and
// compact flag to the caller. A mantissa of 0 gets length 0, which together with the negative flag
// would read as not-a-number.
void setMantissa(NSDecimal *d, u128 m) {
  // Clears words left over from a longer mantissa, as NSDecimalCompact writes back into the same
  // struct.
  memset(d->_mantissa, 0, sizeof d->_mantissa);
  unsigned length = 0;
  while (m && length < NSDecimalMaxSize) {
    d->_mantissa[length++] = (unsigned short)(m & 0xffff);
    m >>= 16;
  }
  d->_length = length;
}

// Not-a-number is a zero length with the negative flag set. Zero differs from it by that flag
// alone, so a zero must never be given a sign.
NSDecimal notANumber() {
  NSDecimal d;
  memset(&d, 0, sizeof d);
  d._isNegative = 1;
  d._isCompact = 1;
  return d;
}

NSDecimal zeroDecimal() {
  NSDecimal d;
  memset(&d, 0, sizeof d);
  d._isCompact = 1;
  return d;
}

// k may be at most 38, since 10^39 does not fit in 128 bits. Zero or a negative k gives 1.
u128 pow10(int k) {
  u128 p = 1;
  while (k-- > 0) p *= 10;
  return p;
}

std::string digitsOf(u128 m) {
  // Without this case the loop would give an empty string for zero.
  if (m == 0) return "0";
  std::string s;
  while (m) {
    s.push_back((char)('0' + (int)(m % 10)));
    m /= 10;
  }
  // Digits were collected from the units upwards, so they are reversed: 120 is gathered as 0, 2,
  // 1.
  return std::string(s.rbegin(), s.rend());
}

} // namespace

OV_EXTERN_C NSDecimal OVMakeDecimal(unsigned long long mantissa, short exponent, BOOL isNegative) {
  // Drops the sign and exponent of a zero, since a negative zero would have the same form as
  // not-a-number.
  if (mantissa == 0) return zeroDecimal();
  u128 m = mantissa;
  int e = exponent;
  // The largest mantissa that can still be multiplied by 10 without overflowing 128 bits.
  const u128 limit = ~(u128)0 / 10;
  // The exponent field holds -128 to 127. Mantissa 5 with exponent 130 becomes 5000 with exponent
  // 127.
  while (e > 127 && m <= limit) { // move zeros from the exponent into the mantissa
    m *= 10;
    e--;
  }
  // The mantissa ran out of room before the exponent came into range, so the value is too large to
  // hold.
  if (e > 127) return notANumber();
  if (e < -128) {
    int k = -128 - e; // digits that do not fit: round them away, half up
    e = -128;
    // The mantissa still has at most 64 bits here, as the loop above did not run, so dividing by
    // more than 10^38 would leave nothing. The test also keeps pow10 within its range.
    if (k > 38) {
      m = 0;
    } else {
      u128 p = pow10(k);
      u128 q = m / p, rem = m % p;
      // Mantissa 1250 with exponent -130 gives k = 2, quotient 12 and remainder 50, which rounds
      // up to 13 with exponent -128. A mantissa of 1234 leaves 34 and stays at 12.
      if (rem >= p / 2 + (p % 2)) q++;
      m = q;
    }
    // Rounding may have removed the last digit. This must be caught before the sign is set, or a
    // tiny negative number would turn into not-a-number.
    if (m == 0) return zeroDecimal();
  }
  NSDecimal d;
  memset(&d, 0, sizeof d);
  d._exponent = e;
  d._isNegative = isNegative ? 1 : 0;
  setMantissa(&d, m);
  d._isCompact = m % 10 != 0;
  return d;
}

// A null pointer gives NO, so functions that accept null test for it separately.
OV_EXTERN_C BOOL NSDecimalIsNotANumber(const NSDecimal *d) {
  return d && d->_length == 0 && d->_isNegative ? YES : NO;
}

OV_EXTERN_C void NSDecimalCompact(NSDecimal *d) {
  if (!d || NSDecimalIsNotANumber(d)) return;
  u128 m = mantissaOf(d);
  if (m == 0) {
    *d = zeroDecimal();
    return;
  }
  int e = d->_exponent;
  // Moves trailing zeros into the exponent without changing the value: 1200 with exponent 0
  // becomes 12 with exponent 2. It stops at 127, the largest exponent the field holds.
  while (m % 10 == 0 && e < 127) {
    m /= 10;
    e++;
  }
  d->_exponent = e;
  setMantissa(d, m);
  d->_isCompact = 1;
}

// Writes plain digits without an exponent. The locale is unused, so the separator is a point
// whatever is passed.
OV_EXTERN_C NSString *NSDecimalString(const NSDecimal *d, id) {
  if (!d || NSDecimalIsNotANumber(d)) return "NaN"_ns;
  u128 m = mantissaOf(d);
  std::string digits = digitsOf(m), out;
  int e = d->_exponent;
  if (m != 0 && d->_isNegative) out.push_back('-');
  if (m == 0) {
    out += "0";
  } else if (e >= 0) {
    out += digits;
    // Mantissa 12 with exponent 2 gives 1200.
    out.append((size_t)e, '0');
  } else if ((size_t)-e < digits.size()) {
    // The point falls inside the digits: 1234 with exponent -2 gives 12.34.
    out += digits.substr(0, digits.size() - (size_t)-e);
    out.push_back('.');
    out += digits.substr(digits.size() - (size_t)-e);
  } else {
    out += "0.";
    // Fills the gap between the point and the first digit: 5 with exponent -3 needs two zeros and
    // gives 0.005. With 12 and exponent -2 there is no gap, giving 0.12.
    out.append((size_t)-e - digits.size(), '0');
    out += digits;
  }
  return NSString::stringWithUTF8String(out.c_str());
}

// The text handed to strtod is a whole number with an exponent, such as -1234e-2. Having no
// decimal point, it does not depend on the separator of the current C locale.
OV_EXTERN_C double OVDecimalToDouble(const NSDecimal *d) {
  if (!d || NSDecimalIsNotANumber(d)) return __builtin_nan("");
  u128 m = mantissaOf(d);
  if (m == 0) return 0.0;
  // strtod rounds the exact decimal text correctly.
  std::string text = (d->_isNegative ? "-" : "") + digitsOf(m) + "e" + std::to_string((int)d->_exponent);
  return strtod(text.c_str(), nullptr);
}

// Orders by value, so different mantissa and exponent pairs for one number compare as the same.
// Both pointers must be non-null.
OV_EXTERN_C NSComparisonResult NSDecimalCompare(const NSDecimal *a, const NSDecimal *b) {
  bool an = NSDecimalIsNotANumber(a), bn = NSDecimalIsNotANumber(b);
  // Not-a-number equals itself and sorts before all other values, which keeps the ordering total.
  if (an || bn) return an && bn ? NSOrderedSame : an ? NSOrderedAscending : NSOrderedDescending;
  u128 ma = mantissaOf(a), mb = mantissaOf(b);
  int sa = ma == 0 ? 0 : a->_isNegative ? -1 : 1, sb = mb == 0 ? 0 : b->_isNegative ? -1 : 1;
  if (sa != sb) return sa < sb ? NSOrderedAscending : NSOrderedDescending;
  if (sa == 0) return NSOrderedSame;
  // Same sign: compare magnitudes by decimal order, then digit by digit.
  std::string da = digitsOf(ma), db = digitsOf(mb);
  while (da.size() > 1 && da.back() == '0') da.pop_back();
  while (db.size() > 1 && db.back() == '0') db.pop_back();
  // Counts the digits before the decimal point, from the full mantissa because the exponent
  // belongs to it. Both 12 with exponent 2 and 1200 with exponent 0 have order 4.
  long orderA = (long)digitsOf(ma).size() + a->_exponent, orderB = (long)digitsOf(mb).size() + b->_exponent;
  int magnitude;
  if (orderA != orderB) magnitude = orderA < orderB ? -1 : 1;
  else {
    // With equal orders the digits line up from the left, so the shorter text is padded on the
    // right: 12 against 125 is compared as 120 against 125. At equal length, text order is numeric
    // order.
    size_t n = da.size() > db.size() ? da.size() : db.size();
    da.resize(n, '0');
    db.resize(n, '0');
    int c = da.compare(db);
    magnitude = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Of two negative numbers the one with the larger magnitude is the smaller.
  if (sa < 0) magnitude = -magnitude;
  return magnitude < 0 ? NSOrderedAscending : magnitude > 0 ? NSOrderedDescending : NSOrderedSame;
}

namespace {

// The Objective-C encoding of NSDecimal: 8 + 4 + 1 + 1 + 18 = 32 bits of fields, then eight
// unsigned shorts. It must follow any change to the struct.
constexpr char kDecimalType[] = "{?=b8b4b1b1b18[8S]}";

// Returns an owned object; the class methods below autorelease it.
NSDecimalNumber *newDecimalNumber(Class cls, const NSDecimal &d) {
  auto *n = reinterpret_cast<NSDecimalNumber *>(ov::send<id>(cls, OV_SEL(alloc)));
  return n->initWithDecimal(d);
}

id classWithMantissa(Class self, SEL, unsigned long long m, short e, BOOL neg) {
  return newDecimalNumber(self, OVMakeDecimal(m, e, neg))->autorelease();
}
id classWithDecimal(Class self, SEL, NSDecimal d) { return newDecimalNumber(self, d)->autorelease(); }
id classZero(Class self, SEL) { return newDecimalNumber(self, zeroDecimal())->autorelease(); }
id classOne(Class self, SEL) { return newDecimalNumber(self, OVMakeDecimal(1, 0, NO))->autorelease(); }
id classNotANumber(Class self, SEL) { return newDecimalNumber(self, notANumber())->autorelease(); }

id decimalInitWithDecimal(NSDecimalNumber *self, SEL, NSDecimal d) {
  self->_decimal = d;
  return self;
}
id decimalInitWithMantissa(NSDecimalNumber *self, SEL, unsigned long long m, short e, BOOL neg) {
  self->_decimal = OVMakeDecimal(m, e, neg);
  return self;
}
// The plain number initialisers give the decimal closest to the value.
id decimalInitWithDouble(NSDecimalNumber *self, SEL, double v) {
  // NaN is the one value that differs from itself. It has to be taken out before its printed text
  // reaches the digit loop.
  if (v != v) return decimalInitWithDecimal(self, nullptr, notANumber());
  char text[64];
  snprintf(text, sizeof text, "%.17g", v);
  // Read the printed digits back as mantissa and exponent.
  bool neg = text[0] == '-';
  unsigned long long m = 0;
  int e = 0, digits = 0;
  bool point = false;
  const char *p = text + (neg ? 1 : 0);
  // Collects the digits as one integer and lowers the exponent for those after the point: 12.5
  // gives 125 with exponent -1. In 0.0625 the leading zeros do not count as digits but still move
  // the exponent, giving 625 with -4.
  for (; *p && *p != 'e'; p++) {
    if (*p == '.') { point = true; continue; }
    if (*p < '0' || *p > '9') break;
    // Nineteen digits are certain to fit in an unsigned long long.
    if (digits < 19) {
      m = m * 10 + (unsigned)(*p - '0');
      if (m) digits++;
      if (point) e--;
    } else if (!point) {
      e++;
    }
  }
  // Adds the printed exponent to the one gathered from the fraction, so 1e+30 ends as mantissa 1
  // with exponent 30.
  if (*p == 'e') e += atoi(p + 1);
  if (*p == 'i' || (*p && *p != 'e')) return decimalInitWithDecimal(self, nullptr, notANumber()); // inf
  // A double can exceed the decimal exponent range. OVMakeDecimal settles that: 1e300 becomes
  // not-a-number and 1e-300 becomes zero.
  return decimalInitWithMantissa(self, nullptr, m, (short)e, neg ? YES : NO);
}
id decimalInitWithLongLong(NSDecimalNumber *self, SEL, long long v) {
  // Negates in unsigned arithmetic, because the magnitude of the smallest long long, 2^63, does
  // not fit in a signed one.
  unsigned long long m = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  return decimalInitWithMantissa(self, nullptr, m, 0, v < 0 ? YES : NO);
}
id decimalInitWithInt(NSDecimalNumber *self, SEL, int v) { return decimalInitWithLongLong(self, nullptr, v); }

NSDecimal decimalValue(NSDecimalNumber *self, SEL) { return self->_decimal; }
double decimalDouble(NSDecimalNumber *self, SEL) { return OVDecimalToDouble(&self->_decimal); }
// Reports the encoding of double, not that of the NSDecimal struct held inside.
const char *decimalObjCType(NSDecimalNumber *, SEL) { return "d"; }
NSString *decimalDescription(NSDecimalNumber *self, SEL) { return NSDecimalString(&self->_decimal, nullptr); }
NSString *decimalDescriptionWithLocale(NSDecimalNumber *self, SEL, id locale) {
  return NSDecimalString(&self->_decimal, locale);
}
// Two decimal numbers are compared exactly. Any other number, and nil, goes to the NSNumber
// method. Naming this class in sendSuper, and not self's own, keeps a further subclass from being
// sent back here.
NSComparisonResult decimalCompare(NSDecimalNumber *self, SEL cmd, NSNumber *other) {
  if (other && ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSDecimalNumber::classObject())) {
    NSDecimal theirs = reinterpret_cast<NSDecimalNumber *>(other)->decimalValue();
    return NSDecimalCompare(&self->_decimal, &theirs);
  }
  return ov::sendSuper<NSComparisonResult>(NSDecimalNumber::classObject(), self, cmd, other);
}

} // namespace

OV_REGISTER_CLASS(NSDecimalNumber, NSNumber) {
  cls.ivar("_decimal", &NSDecimalNumber::_decimal, kDecimalType);
  cls.classImp("decimalNumberWithMantissa:exponent:isNegative:", &classWithMantissa);
  // Methods passing or returning NSDecimal by value spell out their encoding. Here the receiver is
  // at 0, the selector at 4 and the 20-byte struct at 8, for 28 bytes of arguments.
  cls.classImp("decimalNumberWithDecimal:", &classWithDecimal, "@28#0:4{?=b8b4b1b1b18[8S]}8");
  cls.classImp("zero", &classZero);
  cls.classImp("one", &classOne);
  cls.classImp("notANumber", &classNotANumber);
  cls.imp("initWithDecimal:", &decimalInitWithDecimal, "@28@0:4{?=b8b4b1b1b18[8S]}8");
  cls.imp("initWithMantissa:exponent:isNegative:", &decimalInitWithMantissa);
  cls.imp("initWithDouble:", &decimalInitWithDouble);
  cls.imp("initWithLongLong:", &decimalInitWithLongLong);
  cls.imp("initWithInt:", &decimalInitWithInt);
  cls.imp("decimalValue", &decimalValue, "{?=b8b4b1b1b18[8S]}8@0:4");
  cls.imp("doubleValue", &decimalDouble);
  cls.imp("objCType", &decimalObjCType);
  cls.imp("description", &decimalDescription);
  cls.imp("descriptionWithLocale:", &decimalDescriptionWithLocale);
  cls.imp("compare:", &decimalCompare);
}
