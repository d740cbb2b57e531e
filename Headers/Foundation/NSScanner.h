// NSScanner: reads values from a string, left to right.
//
// Before each scan the scanner steps over its characters to be skipped (by
// default white space and newlines); literal comparisons ignore case unless
// setCaseSensitive(YES). A scan that finds nothing answers NO, leaves the
// result untouched and puts the scan location back where it was, skipped
// characters included. Results are autoreleased strings; pass nullptr for
// results that are not wanted.
#pragma once

#include <Foundation/NSObject.h>

struct NSCharacterSet;
struct NSString;

struct OV_EXPORT NSScanner : NSObject {
  OV_DECLARE_CLASS(NSScanner)
  NSString *_string;       ///< an immutable copy of the text
  unichar *_chars;         ///< its units, read without messages
  NSUInteger _length;
  NSUInteger _location;
  NSCharacterSet *_skip;   ///< an immutable copy, or nil
  const uint8_t *_skipBmp; ///< _skip's BMP bitmap when it has one
  id _locale;
  BOOL _caseSensitive;

  static NSScanner *scannerWithString(NSString *string);
  static NSScanner *localizedScannerWithString(NSString *string);
  /// A nil string raises NSInvalidArgumentException (and releases the receiver).
  NSScanner *initWithString(NSString *string);

  NSString *string() { return _string; }
  NSUInteger scanLocation() { return _location; }
  void setScanLocation(NSUInteger location);  ///< NSRangeException past the end
  NSCharacterSet *charactersToBeSkipped() { return _skip; }
  void setCharactersToBeSkipped(NSCharacterSet *set);  ///< nil: skip nothing
  BOOL caseSensitive() { return _caseSensitive; }
  void setCaseSensitive(BOOL flag) { _caseSensitive = flag ? YES : NO; }
  id locale() { return _locale; }
  void setLocale(id locale);
  /// Only characters to be skipped remain.
  BOOL isAtEnd();

  BOOL scanString(NSString *string, NSString **intoString);
  BOOL scanUpToString(NSString *string, NSString **intoString);
  BOOL scanCharactersFromSet(NSCharacterSet *set, NSString **intoString);
  BOOL scanUpToCharactersFromSet(NSCharacterSet *set, NSString **intoString);
  /// Optional sign and decimal digits; on overflow the value saturates and
  /// every digit is still consumed.
  BOOL scanInt(int *value);
  BOOL scanInteger(NSInteger *value);
  BOOL scanLongLong(long long *value);
  /// Optional "0x"/"0X" and hexadecimal digits; saturates like scanInt.
  BOOL scanHexInt(unsigned *value);
  /// A decimal floating-point number ("." as the point, optional exponent).
  BOOL scanDouble(double *value);
  BOOL scanFloat(float *value);
};
