// Values: NSValue wraps a C value of a known type string; NSNumber wraps one
// number and remembers the type letter it was made from (-objCType answers
// "c" for char and BOOL, "C", "s", "S", "i", "I", "l", "L", "q", "Q", "f",
// "d"). Both are abstract; their class operations answer private concrete
// objects.
//
// The "long" operations carry 32-bit integers with the letters 'l'/'L' (an
// unsigned int 0xFFFFFFFF read with -longValue gives -1); 64-bit integers go
// through the "long long" operations. Reading a number as a narrower type
// wraps like a C conversion of integers; a floating value read as an integer
// is truncated toward zero and clamped to the 64-bit range first (NaN reads
// as 0), so no value is ever undefined.
//
// Numbers compare by value across types (-compare:, -isEqual:, -hash agree:
// the int 5, the double 5.0 and the unsigned char 5 are equal and hash alike).
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSDictionary;

struct OV_EXPORT NSValue : NSObject {
  OV_DECLARE_CLASS(NSValue)

  /// Primitives (dispatched): the type string and the bytes.
  const char *objCType() { return ov::send<const char *>(this, OV_SEL(objCType)); }
  void getValue(void *buffer) { ov::send<void>(this, OV_SEL(getValue:), buffer); }

  /// The bytes at value, read as a value of the type string (host sizes).
  static NSValue *valueWithBytes(const void *value, const char *objCType) {
    return ov::send<NSValue *>(classObject(), OV_SEL(valueWithBytes:objCType:), value, objCType);
  }
  static NSValue *value(const void *value, const char *withObjCType) {
    return ov::send<NSValue *>(classObject(), OV_SEL(value:withObjCType:), value, withObjCType);
  }
  static NSValue *valueWithPointer(const void *pointer) {
    return ov::send<NSValue *>(classObject(), OV_SEL(valueWithPointer:), pointer);
  }
  static NSValue *valueWithNonretainedObject(id object) {
    return ov::send<NSValue *>(classObject(), OV_SEL(valueWithNonretainedObject:), object);
  }
  static NSValue *valueWithRange(NSRange range) {
    return ov::send<NSValue *>(classObject(), OV_SEL(valueWithRange:), range);
  }
  NSValue *initWithBytes(const void *value, const char *objCType) {
    return ov::send<NSValue *>(this, OV_SEL(initWithBytes:objCType:), value, objCType);
  }

  void *pointerValue() { return ov::send<void *>(this, OV_SEL(pointerValue)); }
  id nonretainedObjectValue() { return ov::send<id>(this, OV_SEL(nonretainedObjectValue)); }
  NSRange rangeValue() { return ov::send<NSRange>(this, OV_SEL(rangeValue)); }
  BOOL isEqualToValue(NSValue *other) { return ov::send<BOOL>(this, OV_SEL(isEqualToValue:), other); }
};

struct OV_EXPORT NSNumber : NSValue {
  OV_DECLARE_CLASS(NSNumber)

  static NSNumber *numberWithBool(BOOL v) { return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithBool:), v); }
  static NSNumber *numberWithChar(char v) { return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithChar:), v); }
  static NSNumber *numberWithUnsignedChar(unsigned char v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithUnsignedChar:), v);
  }
  static NSNumber *numberWithShort(short v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithShort:), v);
  }
  static NSNumber *numberWithUnsignedShort(unsigned short v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithUnsignedShort:), v);
  }
  static NSNumber *numberWithInt(int v) { return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithInt:), v); }
  static NSNumber *numberWithUnsignedInt(unsigned int v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithUnsignedInt:), v);
  }
  static NSNumber *numberWithLong(int v) { return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithLong:), v); }
  static NSNumber *numberWithUnsignedLong(unsigned int v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithUnsignedLong:), v);
  }
  static NSNumber *numberWithLongLong(long long v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithLongLong:), v);
  }
  static NSNumber *numberWithUnsignedLongLong(unsigned long long v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithUnsignedLongLong:), v);
  }
  static NSNumber *numberWithFloat(float v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithFloat:), v);
  }
  static NSNumber *numberWithDouble(double v) {
    return ov::send<NSNumber *>(classObject(), OV_SEL(numberWithDouble:), v);
  }
  static NSNumber *numberWithInteger(NSInteger v) { return numberWithInt(v); }
  static NSNumber *numberWithUnsignedInteger(NSUInteger v) { return numberWithUnsignedInt(v); }

  NSNumber *initWithBool(BOOL v) { return ov::send<NSNumber *>(this, OV_SEL(initWithBool:), v); }
  NSNumber *initWithChar(char v) { return ov::send<NSNumber *>(this, OV_SEL(initWithChar:), v); }
  NSNumber *initWithUnsignedChar(unsigned char v) {
    return ov::send<NSNumber *>(this, OV_SEL(initWithUnsignedChar:), v);
  }
  NSNumber *initWithShort(short v) { return ov::send<NSNumber *>(this, OV_SEL(initWithShort:), v); }
  NSNumber *initWithUnsignedShort(unsigned short v) {
    return ov::send<NSNumber *>(this, OV_SEL(initWithUnsignedShort:), v);
  }
  NSNumber *initWithInt(int v) { return ov::send<NSNumber *>(this, OV_SEL(initWithInt:), v); }
  NSNumber *initWithUnsignedInt(unsigned int v) { return ov::send<NSNumber *>(this, OV_SEL(initWithUnsignedInt:), v); }
  NSNumber *initWithLong(int v) { return ov::send<NSNumber *>(this, OV_SEL(initWithLong:), v); }
  NSNumber *initWithUnsignedLong(unsigned int v) {
    return ov::send<NSNumber *>(this, OV_SEL(initWithUnsignedLong:), v);
  }
  NSNumber *initWithLongLong(long long v) { return ov::send<NSNumber *>(this, OV_SEL(initWithLongLong:), v); }
  NSNumber *initWithUnsignedLongLong(unsigned long long v) {
    return ov::send<NSNumber *>(this, OV_SEL(initWithUnsignedLongLong:), v);
  }
  NSNumber *initWithFloat(float v) { return ov::send<NSNumber *>(this, OV_SEL(initWithFloat:), v); }
  NSNumber *initWithDouble(double v) { return ov::send<NSNumber *>(this, OV_SEL(initWithDouble:), v); }

  BOOL boolValue() { return ov::send<BOOL>(this, OV_SEL(boolValue)); } // YES for any non-zero value
  char charValue() { return ov::send<char>(this, OV_SEL(charValue)); }
  unsigned char unsignedCharValue() { return ov::send<unsigned char>(this, OV_SEL(unsignedCharValue)); }
  short shortValue() { return ov::send<short>(this, OV_SEL(shortValue)); }
  unsigned short unsignedShortValue() { return ov::send<unsigned short>(this, OV_SEL(unsignedShortValue)); }
  int intValue() { return ov::send<int>(this, OV_SEL(intValue)); }
  unsigned int unsignedIntValue() { return ov::send<unsigned int>(this, OV_SEL(unsignedIntValue)); }
  int longValue() { return ov::send<int>(this, OV_SEL(longValue)); }
  unsigned int unsignedLongValue() { return ov::send<unsigned int>(this, OV_SEL(unsignedLongValue)); }
  long long longLongValue() { return ov::send<long long>(this, OV_SEL(longLongValue)); }
  unsigned long long unsignedLongLongValue() {
    return ov::send<unsigned long long>(this, OV_SEL(unsignedLongLongValue));
  }
  float floatValue() { return ov::send<float>(this, OV_SEL(floatValue)); }
  double doubleValue() { return ov::send<double>(this, OV_SEL(doubleValue)); }
  NSInteger integerValue() { return intValue(); }
  NSUInteger unsignedIntegerValue() { return unsignedIntValue(); }

  NSComparisonResult compare(NSNumber *other) { return ov::send<NSComparisonResult>(this, OV_SEL(compare:), other); }
  BOOL isEqualToNumber(NSNumber *other) { return ov::send<BOOL>(this, OV_SEL(isEqualToNumber:), other); }
  /// Integers in decimal, floats with %0.7g, doubles with %0.16g.
  NSString *stringValue() { return ov::send<NSString *>(this, OV_SEL(stringValue)); }
  NSString *descriptionWithLocale(NSDictionary *locale) {
    return ov::send<NSString *>(this, OV_SEL(descriptionWithLocale:), locale);
  }
};
