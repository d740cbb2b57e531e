// The concrete number and the value arithmetic every NSNumber shares.
#pragma once

#include <Foundation/NSValue.h>

#include <stdint.h>

// One number: the type letter it was made from and its value, kept as a
// signed or unsigned 64-bit integer or a double (floats widen exactly).
struct OVNumber : NSNumber {
  OV_DECLARE_CLASS(OVNumber)
  union {
    int64_t s;
    uint64_t u;
    double d;
  } _value;
  char _type[2]; // the letter and a NUL, so -objCType can answer it
};

namespace ov::detail {

enum class NumberKind : uint8_t { Signed, Unsigned, Floating };

struct NumberValue {
  NumberKind kind;
  int64_t s;
  uint64_t u;
  double d;
};

NumberKind kindOfType(const char *objCType);
// Any NSNumber's value: OVNumber's fields directly, others through the
// accessor that matches their -objCType.
NumberValue numberValueOf(NSNumber *n);
NumberValue numberValueOfConcrete(const OVNumber *n);

// C-like conversions made total: floating values truncate toward zero and
// clamp to the target's 64-bit range, NaN gives 0.
int64_t toInt64(const NumberValue &v);
uint64_t toUInt64(const NumberValue &v);
double toDouble(const NumberValue &v);

NSComparisonResult compareNumbers(const NumberValue &a, const NumberValue &b);
// Equal values (as compareNumbers says) hash alike across kinds.
uint32_t hashNumber(const NumberValue &v);
NSString *describeNumber(const NumberValue &v, char typeLetter);

} // namespace ov::detail
