// Decimal numbers: a value is mantissa x 10^exponent with a 128-bit unsigned
// mantissa (eight 16-bit words, least significant first), a sign and a
// signed 8-bit exponent. NSDecimalNumber is the object form (a kind of
// NSNumber whose -objCType is "d").
#pragma once

#include <Foundation/NSValue.h>

#define NSDecimalMaxSize 8

typedef struct {
  signed int _exponent : 8;
  unsigned int _length : 4;     ///< mantissa words in use; 0 for zero (and NaN)
  unsigned int _isNegative : 1;
  unsigned int _isCompact : 1;  ///< no trailing decimal zeros in the mantissa
  unsigned int _reserved : 18;
  unsigned short _mantissa[NSDecimalMaxSize];
} NSDecimal;

/// Not a number: length 0 with the sign set.
OV_FOUNDATION_EXPORT BOOL NSDecimalIsNotANumber(const NSDecimal *decimal);
/// Removes trailing decimal zeros of the mantissa (raising the exponent).
OV_FOUNDATION_EXPORT void NSDecimalCompact(NSDecimal *number);
OV_FOUNDATION_EXPORT NSComparisonResult NSDecimalCompare(const NSDecimal *left, const NSDecimal *right);
/// Plain decimal notation ("123.45", "-0.001", "1200", "NaN"); the locale is
/// not consulted.
OV_FOUNDATION_EXPORT NSString *NSDecimalString(const NSDecimal *decimal, id locale);
/// The closest double.
OV_FOUNDATION_EXPORT double OVDecimalToDouble(const NSDecimal *decimal);

struct OV_EXPORT NSDecimalNumber : NSNumber {
  OV_DECLARE_CLASS(NSDecimalNumber)
  NSDecimal _decimal;

  /// mantissa x 10^exponent. An exponent beyond the 8-bit range is brought
  /// into it by moving decimal zeros between mantissa and exponent; a value
  /// still too large is not a number, one still too small rounds (half up)
  /// toward zero.
  static NSDecimalNumber *decimalNumberWithMantissa(unsigned long long mantissa, short exponent, BOOL isNegative) {
    return ov::send<NSDecimalNumber *>(classObject(), OV_SEL(decimalNumberWithMantissa:exponent:isNegative:),
                                       mantissa, exponent, isNegative);
  }
  static NSDecimalNumber *decimalNumberWithDecimal(NSDecimal decimal) {
    return ov::send<NSDecimalNumber *>(classObject(), OV_SEL(decimalNumberWithDecimal:), decimal);
  }
  static NSDecimalNumber *zero() { return ov::send<NSDecimalNumber *>(classObject(), OV_SEL(zero)); }
  static NSDecimalNumber *one() { return ov::send<NSDecimalNumber *>(classObject(), OV_SEL(one)); }
  static NSDecimalNumber *notANumber() { return ov::send<NSDecimalNumber *>(classObject(), OV_SEL(notANumber)); }

  NSDecimalNumber *initWithMantissa(unsigned long long mantissa, short exponent, BOOL isNegative) {
    return ov::send<NSDecimalNumber *>(this, OV_SEL(initWithMantissa:exponent:isNegative:), mantissa, exponent,
                                       isNegative);
  }
  NSDecimalNumber *initWithDecimal(NSDecimal decimal) {
    return ov::send<NSDecimalNumber *>(this, OV_SEL(initWithDecimal:), decimal);
  }
  NSDecimal decimalValue() { return ov::send<NSDecimal>(this, OV_SEL(decimalValue)); }
};

/// The decimal mantissa x 10^exponent, as +decimalNumberWithMantissa:... makes it.
OV_FOUNDATION_EXPORT NSDecimal OVMakeDecimal(unsigned long long mantissa, short exponent, BOOL isNegative);
