// Numbers, values, the null object, decimals and range helpers.
#include "CollectionTestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

TEST(Numbers, TypeLetterAndTextFollowTheConstructor) {
  ov::AutoreleasePool pool;
  // Each row pairs a number with the type letter of its constructor and its decimal text. BOOL
  // shares the letter c with char, and a BOOL of 7 is stored as 1.
  struct Case {
    NSNumber *n;
    const char *type;
    const char *description;
  } cases[] = {
      {NSNumber::numberWithBool(YES), "c", "1"},
      {NSNumber::numberWithBool((BOOL)7), "c", "1"},
      {NSNumber::numberWithChar(-5), "c", "-5"},
      {NSNumber::numberWithUnsignedChar(200), "C", "200"},
      {NSNumber::numberWithShort(-300), "s", "-300"},
      {NSNumber::numberWithUnsignedShort(65535), "S", "65535"},
      {NSNumber::numberWithInt(-70000), "i", "-70000"},
      {NSNumber::numberWithUnsignedInt(4294967295u), "I", "4294967295"},
      {NSNumber::numberWithLong(-7), "l", "-7"},
      {NSNumber::numberWithUnsignedLong(0xFFFFFFFFu), "L", "4294967295"},
      {NSNumber::numberWithLongLong(-9000000000LL), "q", "-9000000000"},
      {NSNumber::numberWithUnsignedLongLong(18446744073709551615ull), "Q", "18446744073709551615"},
      {NSNumber::numberWithFloat(0.1f), "f", "0.1"},
      {NSNumber::numberWithDouble(3.25), "d", "3.25"},
      {NSNumber::numberWithDouble(0.1), "d", "0.1"},
      {reinterpret_cast<NSNumber *>(NSNumber::alloc()->initWithShort(12)->autorelease()), "s", "12"},
  };
  // description and stringValue must give the same text, and the row's text labels a type
  // mismatch.
  for (auto &c : cases) {
    EXPECT_STREQ(c.n->objCType(), c.type) << c.description;
    EXPECT_EQ(text(c.n->description()), c.description);
    EXPECT_EQ(text(c.n->stringValue()), c.description);
  }
  // The "long" operations are registered with the 32-bit letters.
  Method m = class_getInstanceMethod(NSNumber::classObject(), sel_registerName("longValue"));
  ASSERT_NE(m, nullptr);
  // The first letter of a method's type string is its return type.
  EXPECT_EQ(m->method_types[0], 'l');
  m = class_getClassMethod(NSNumber::classObject(), sel_registerName("numberWithUnsignedLong:"));
  ASSERT_NE(m, nullptr);
  // The string reads: object result, 12 bytes of arguments, class at offset 0, selector at 4,
  // unsigned long at 8. Pointers and longs thus take four bytes each.
  EXPECT_STREQ(m->method_types, "@12#0:4L8");
}

TEST(Numbers, ConversionsAreTotal) {
  ov::AutoreleasePool pool;
  // long has 32 bits here, so the bits of 4294967295 read back as -1.
  EXPECT_EQ(NSNumber::numberWithUnsignedInt(0xFFFFFFFFu)->longValue(), -1);
  EXPECT_EQ(NSNumber::numberWithUnsignedLong(0xFFFFFFFFu)->longValue(), -1);
  EXPECT_EQ(NSNumber::numberWithInt(-1)->unsignedLongValue(), 0xFFFFFFFFu);
  // Fractions are cut toward zero, so 3.7 gives 3 and -3.7 gives -3, not -4.
  EXPECT_EQ(NSNumber::numberWithDouble(3.7)->intValue(), 3);
  EXPECT_EQ(NSNumber::numberWithDouble(-3.7)->intValue(), -3);
  // Narrowing an integer keeps the low bits: 300 - 256 = 44.
  EXPECT_EQ(NSNumber::numberWithInt(300)->charValue(), (char)44);
  EXPECT_EQ(NSNumber::numberWithInt(-1)->unsignedCharValue(), 255);
  // A double beyond the 64-bit range is held at the nearest limit. A plain C++ cast would be
  // undefined for such a value.
  EXPECT_EQ(NSNumber::numberWithDouble(1e30)->longLongValue(), std::numeric_limits<long long>::max());
  EXPECT_EQ(NSNumber::numberWithDouble(-1e30)->longLongValue(), std::numeric_limits<long long>::min());
  EXPECT_EQ(NSNumber::numberWithDouble(1e30)->unsignedLongLongValue(), std::numeric_limits<unsigned long long>::max());
  // NaN has no integer value and becomes 0 instead of raising.
  EXPECT_EQ(NSNumber::numberWithDouble(NAN)->intValue(), 0);
  // A negative double wraps as an integer would, 2^32 - 2, and is not held at 0.
  EXPECT_EQ(NSNumber::numberWithDouble(-2.0)->unsignedIntValue(), 0xFFFFFFFEu);
  // 1e300 is too large for a float and becomes infinity.
  EXPECT_TRUE(std::isinf(NSNumber::numberWithDouble(1e300)->floatValue()));
  // Bit 40 lies above the low 32 bits, so what remains is 0.
  EXPECT_EQ(NSNumber::numberWithLongLong(1LL << 40)->intValue(), 0);
  EXPECT_EQ(NSNumber::numberWithDouble(0.0)->boolValue(), NO);
  EXPECT_EQ(NSNumber::numberWithInt(2)->boolValue(), YES);
  EXPECT_DOUBLE_EQ(NSNumber::numberWithFloat(0.5f)->doubleValue(), 0.5);
  short s = 0;
  // getValue takes no size and writes the number in its own type, so the variable must match the
  // constructor: a short here, a double below.
  NSNumber::numberWithShort(-2)->getValue(&s);
  EXPECT_EQ(s, -2);
  double d = 0;
  NSNumber::numberWithDouble(2.5)->getValue(&d);
  EXPECT_EQ(d, 2.5);
}

TEST(Numbers, EqualityHashAndOrderAgreeAcrossTypes) {
  ov::AutoreleasePool pool;
  NSNumber *fives[] = {NSNumber::numberWithInt(5), NSNumber::numberWithDouble(5.0), NSNumber::numberWithUnsignedChar(5),
                       NSNumber::numberWithUnsignedLongLong(5), NSNumber::numberWithFloat(5.0f),
                       NSNumber::numberWithLong(5)};
  // Every pair is tried in both directions, the number with itself included. Equal numbers need
  // equal hashes, or a set or dictionary would keep 5 and 5.0 as two entries.
  for (NSNumber *a : fives)
    for (NSNumber *b : fives) {
      EXPECT_TRUE(a->isEqual(b));
      EXPECT_EQ(a->hash(), b->hash());
      EXPECT_EQ(a->compare(b), NSOrderedSame);
    }
  EXPECT_FALSE(fives[0]->isEqual(NSNumber::numberWithDouble(5.5)));
  EXPECT_FALSE(fives[0]->isEqual("5"_ns));
  // These pairs go wrong if both sides are turned into one common type. As unsigned 64-bit values
  // -1 equals 18446744073709551615, and as doubles 2^53 + 1 rounds to 2^53. NaN sorts below
  // negative infinity and equals itself, which keeps the order total.
  struct Order {
    NSNumber *a, *b;
    NSComparisonResult expected;
  } orders[] = {
      {NSNumber::numberWithInt(-1), NSNumber::numberWithUnsignedLongLong(18446744073709551615ull), NSOrderedAscending},
      {NSNumber::numberWithLongLong((1LL << 53) + 1), NSNumber::numberWithDouble(9007199254740992.0),
       NSOrderedDescending},
      {NSNumber::numberWithDouble(-0.0), NSNumber::numberWithInt(0), NSOrderedSame},
      {NSNumber::numberWithDouble(NAN), NSNumber::numberWithDouble(-INFINITY), NSOrderedAscending},
      {NSNumber::numberWithDouble(NAN), NSNumber::numberWithDouble(NAN), NSOrderedSame},
      {NSNumber::numberWithChar(-3), NSNumber::numberWithUnsignedShort(2), NSOrderedAscending},
  };
  for (auto &o : orders) EXPECT_EQ(o.a->compare(o.b), o.expected) << text(o.a) << " vs " << text(o.b);
  // The sign bit of a NaN must not reach the hash, because NaNs compare as the same.
  EXPECT_EQ(NSNumber::numberWithDouble(NAN)->hash(), NSNumber::numberWithDouble(-NAN)->hash());
  EXPECT_EQ(raised([] { NSNumber::numberWithInt(1)->compare(nullptr); }),
            "NSInvalidArgumentException: -[OVNumber compare:]: nil is not a number");
}

TEST(Values, PointersRangesAndStructs) {
  ov::AutoreleasePool pool;
  int anchor = 0;
  NSValue *p = NSValue::valueWithPointer(&anchor);
  EXPECT_STREQ(p->objCType(), "^v");
  EXPECT_EQ(p->pointerValue(), &anchor);
  EXPECT_TRUE(p->isEqual(NSValue::valueWithPointer(&anchor)));
  EXPECT_FALSE(p->isEqual(NSValue::valueWithPointer(nullptr)));

  NSValue *r = NSValue::valueWithRange(NSMakeRange(3, 4));
  // The type string records two unsigned ints, the location and the length.
  EXPECT_STREQ(r->objCType(), "{_NSRange=II}");
  EXPECT_TRUE(NSEqualRanges(r->rangeValue(), NSMakeRange(3, 4)));
  EXPECT_EQ(text(r->description()), "NSRange: {3, 4}");
  // Asking for the wrong kind raises, and the reason names the type held. The bytes are not
  // reinterpreted.
  EXPECT_EQ(raised([&] { r->pointerValue(); }),
            "NSInvalidArgumentException: -[OVConcreteValue pointerValue]: the value holds {_NSRange=II}, not a pointer");
  EXPECT_EQ(raised([&] { p->rangeValue(); }),
            "NSInvalidArgumentException: -[OVConcreteValue rangeValue]: the value holds ^v, not a range");

  struct Pair {
    int a;
    double b;
  } pair = {7, 1.5}, back = {0, 0};
  // No length is passed, so the size has to come from the type string, including any padding
  // between the int and the double.
  NSValue *v = NSValue::valueWithBytes(&pair, "{Pair=id}");
  v->getValue(&back);
  EXPECT_EQ(back.a, 7);
  EXPECT_EQ(back.b, 1.5);
  // The closing brace is missing, so no size can be worked out and the value is refused.
  EXPECT_EQ(raised([] { NSValue::valueWithBytes("x", "{broken"); }),
            "NSInvalidArgumentException: +[NSValue valueWithBytes:objCType:]: cannot hold a value of type {broken");
  id object = "o"_ns;
  // The same pointer must come back, so identity is checked and not equality.
  EXPECT_EQ(NSValue::valueWithNonretainedObject(object)->nonretainedObjectValue(), object);
}

TEST(Values, NullIsOneImmortalObject) {
  NSNull *a = NSNull::null();
  // new, alloc with init, and copy must all lead to the one shared object.
  EXPECT_EQ(reinterpret_cast<id>(a), ov::send<id>(NSNull::classObject(), OV_SEL(new)));
  EXPECT_EQ(reinterpret_cast<id>(a), NSNull::alloc()->init());
  // These releases have no matching retain. The object has to outlast them, since it is used again
  // just below.
  a->release();
  a->release();
  EXPECT_EQ(reinterpret_cast<id>(a), a->copy());
  EXPECT_EQ(text(a->description()), "<null>");
}

TEST(Decimals, MantissaAndExponent) {
  ov::AutoreleasePool pool;
  // The value is mantissa times ten to the exponent: 12345 x 10^-2 = 123.45.
  NSDecimalNumber *n = NSDecimalNumber::decimalNumberWithMantissa(12345, -2, NO);
  EXPECT_EQ(text(n->description()), "123.45");
  EXPECT_DOUBLE_EQ(n->doubleValue(), 123.45);
  EXPECT_STREQ(n->objCType(), "d");
  EXPECT_EQ(n->intValue(), 123);
  NSDecimal d = n->decimalValue();
  EXPECT_EQ(d._exponent, -2);
  EXPECT_EQ(d._isNegative, 0u);
  // The mantissa is held in 16-bit units, and 12345 is below 65536, so one unit is enough.
  EXPECT_EQ(d._length, 1u);
  EXPECT_EQ(d._mantissa[0], 12345);
  EXPECT_TRUE(n->isEqual(NSNumber::numberWithDouble(123.45)));

  // The rows sit at the edges of the format, whose exponent runs from -128 to 127. 1e130 fits by
  // moving three zeros into the mantissa, as 1000e127, but 1e200 would need 73 and becomes NaN.
  // 4e-130 is too small and becomes 0, and a negative zero loses its sign.
  struct Case {
    unsigned long long mantissa;
    short exponent;
    BOOL negative;
    const char *text;
  } cases[] = {
      {5, -3, YES, "-0.005"},
      {12, 3, NO, "12000"},
      {0, 99, YES, "0"},
      {18446744073709551615ull, 0, NO, "18446744073709551615"},
      {1, 130, NO, "1" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000"
                   "0000000000" "0000000000" "0000000000" "0000000000" "0000000000" "0000000000"},
      {1, 200, NO, "NaN"},
      {12345, -130, NO, nullptr}, // 123e-128
      {4, -130, NO, "0"},
  };
  for (auto &c : cases) {
    NSDecimal value = NSDecimalNumber::decimalNumberWithMantissa(c.mantissa, c.exponent, c.negative)->decimalValue();
    // A null text marks a row whose digits are too awkward to spell out. Its parts are checked
    // after the loop.
    if (c.text) {
      EXPECT_EQ(text(NSDecimalString(&value, nullptr)), c.text) << c.mantissa << "e" << c.exponent;
    }
  }
  NSDecimal tiny = NSDecimalNumber::decimalNumberWithMantissa(12345, -130, NO)->decimalValue();
  // Raising the exponent from -130 to -128 drops two digits: 12345 becomes 123.
  EXPECT_EQ(tiny._exponent, -128);
  EXPECT_EQ(tiny._mantissa[0], 123);

  // a is 1.50, b is 1.5 and c is -1.51. a and b differ in their fields but must compare as the
  // same value.
  NSDecimal a = OVMakeDecimal(150, -2, NO), b = OVMakeDecimal(15, -1, NO), c = OVMakeDecimal(151, -2, YES);
  EXPECT_EQ(NSDecimalCompare(&a, &b), NSOrderedSame);
  EXPECT_EQ(NSDecimalCompare(&c, &a), NSOrderedAscending);
  // Compacting moves trailing zeros into the exponent, in place: 150e-2 becomes 15e-1.
  NSDecimalCompact(&a);
  EXPECT_EQ(a._exponent, -1);
  EXPECT_EQ(a._mantissa[0], 15);
  EXPECT_TRUE(NSDecimalIsNotANumber(&NSDecimalNumber::notANumber()->_decimal));
}

TEST(Ranges, TextAndArithmetic) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(text(NSStringFromRange(NSMakeRange(5, 10))), "{5, 10}");
  // A lone number is a location with length 0, text without digits gives {0, 0}, and a number too
  // large for the type is held at NSUIntegerMax.
  struct Parse {
    NSString *in;
    NSRange out;
  } parses[] = {
      {"{5, 10}"_ns, {5, 10}}, {"7"_ns, {7, 0}}, {"x"_ns, {0, 0}}, {"{99999999999, 1}"_ns, {NSUIntegerMax, 1}},
  };
  for (auto &p : parses) EXPECT_TRUE(NSEqualRanges(NSRangeFromString(p.in), p.out)) << text(p.in);
  EXPECT_TRUE(NSEqualRanges(NSRangeFromString(nullptr), NSMakeRange(0, 0)));
  // The union also covers the gap between the ranges: 2 up to 5 and 8 up to 10 give 2 up to 10,
  // length 8.
  EXPECT_TRUE(NSEqualRanges(NSUnionRange(NSMakeRange(2, 3), NSMakeRange(8, 2)), NSMakeRange(2, 8)));
  // 2 up to 7 and 4 up to 14 share 4 up to 7, length 3.
  EXPECT_TRUE(NSEqualRanges(NSIntersectionRange(NSMakeRange(2, 5), NSMakeRange(4, 10)), NSMakeRange(4, 3)));
  // Ranges that do not meet give {0, 0}, whatever their locations.
  EXPECT_TRUE(NSEqualRanges(NSIntersectionRange(NSMakeRange(2, 2), NSMakeRange(4, 10)), NSMakeRange(0, 0)));
  // The second range would end past 32 bits: 0xfffffffe + 0xf wraps to 0xd. Its end is held at
  // 0xffffffff instead, so the union starts at 0xfffffff0 with length 0xf.
  EXPECT_TRUE(NSEqualRanges(NSUnionRange(NSMakeRange(0xfffffff0u, 0xf), NSMakeRange(0xfffffffeu, 0xf)),
                            NSMakeRange(0xfffffff0u, 0xf)));
}

} // namespace
