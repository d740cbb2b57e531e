// Text: NSString is a sequence of UTF-16 units.
//
// NSString and NSMutableString are abstract (no instance variables); private
// concrete subclasses hold the storage: UTF-16 units, or one byte a unit for
// text that is all Latin-1 (invisible to callers), and a growable UTF-16
// buffer for mutable strings. The primitives are -length,
// -characterAtIndex: and -getCharacters:range: (and
// -replaceCharactersInRange:withString: for mutable strings); every other
// operation is written once on them, and the concrete classes take faster
// paths for their own storage. Every C++ face below sends its message, so
// subclasses and categories see all calls.
//
// Lengths, indexes and ranges are 32-bit: a string holds at most 0x7ffffffe
// units. An index or range outside the string raises NSRangeException, a nil
// argument where a string is required NSInvalidArgumentException.
// Conversions from bytes answer nil for bytes that are not valid in the
// encoding; conversions to bytes answer nil when a character cannot be
// represented (unless lossy conversion is asked for). Comparisons and
// searches are literal (unit by unit); case-insensitive ones fold case with
// ICU; -compare: without NSLiteralSearch also treats canonically equivalent
// texts as equal.
#pragma once

#include <Foundation/NSObject.h>

#include <cstddef>

struct NSArray;
struct NSCharacterSet;
struct NSData;
struct NSError;

typedef NSUInteger NSStringCompareOptions;
enum : NSUInteger {
  NSCaseInsensitiveSearch = 1,
  NSLiteralSearch = 2,
  NSBackwardsSearch = 4,
  NSAnchoredSearch = 8,
  NSNumericSearch = 64,
  NSDiacriticInsensitiveSearch = 128,
  NSWidthInsensitiveSearch = 256, ///< accepted, no effect
  NSForcedOrderingSearch = 512,   ///< accepted, no effect
};

/// Encodings, numbered as everywhere in the framework and the library.
enum : NSStringEncoding {
  NSASCIIStringEncoding = 1,
  NSNEXTSTEPStringEncoding = 2, ///< known, not convertible here
  NSJapaneseEUCStringEncoding = 3,
  NSUTF8StringEncoding = 4,
  NSISOLatin1StringEncoding = 5,
  NSSymbolStringEncoding = 6,   ///< known, not convertible here
  NSNonLossyASCIIStringEncoding = 7,
  NSShiftJISStringEncoding = 8,
  NSISOLatin2StringEncoding = 9,
  NSUnicodeStringEncoding = 10, ///< UTF-16: a byte order mark, then host order; read big-endian without a mark
  NSWindowsCP1251StringEncoding = 11,
  NSWindowsCP1252StringEncoding = 12,
  NSWindowsCP1253StringEncoding = 13,
  NSWindowsCP1254StringEncoding = 14,
  NSWindowsCP1250StringEncoding = 15,
  NSISO2022JPStringEncoding = 21,
  NSISOCyrillicStringEncoding = 22,
  NSMacOSRomanStringEncoding = 30,
  NSKOI8RStringEncoding = 50,
  NSISOLatin3StringEncoding = 51,
  NSISOLatin4StringEncoding = 52,
  NSISOArabicStringEncoding = 53,
  NSISOGreekStringEncoding = 54,
  NSISOHebrewStringEncoding = 55,
  NSGB2312StringEncoding = 56,
  NSISOLatin5StringEncoding = 57,
  NSISOLatin6StringEncoding = 58,
  NSISOThaiStringEncoding = 59,
  NSISOLatin7StringEncoding = 61,
  NSISOLatin8StringEncoding = 62,
  NSISOLatin9StringEncoding = 63,
  NSUTF7StringEncoding = 64,
  NSGSM0338StringEncoding = 65, ///< known, not convertible here
  NSBIG5StringEncoding = 66,
  NSKoreanEUCStringEncoding = 67,
  NSProprietaryStringEncoding = 65536,
  NSUTF16StringEncoding = NSUnicodeStringEncoding,
  NSUTF16BigEndianStringEncoding = 0x90000100,
  NSUTF16LittleEndianStringEncoding = 0x94000100,
  NSUTF32StringEncoding = 0x8c000100, ///< a byte order mark, then host order; read big-endian without a mark
  NSUTF32BigEndianStringEncoding = 0x98000100,
  NSUTF32LittleEndianStringEncoding = 0x9c000100,
};

struct OV_EXPORT NSString : NSObject {
  OV_DECLARE_CLASS(NSString)

  // ---- primitives
  NSUInteger length() { return ov::send<NSUInteger>(this, OV_SEL(length)); }
  unichar characterAtIndex(NSUInteger index) { return ov::send<unichar>(this, OV_SEL(characterAtIndex:), index); }
  void getCharacters(unichar *buffer, NSRange range) {
    ov::send<void>(this, OV_SEL(getCharacters:range:), buffer, range);
  }
  void getCharacters(unichar *buffer) { ov::send<void>(this, OV_SEL(getCharacters:), buffer); }

  // ---- initialisers (a class cluster: +alloc answers a placeholder the
  // initialiser replaces with a concrete string; nil results release it)
  NSString *init() { return ov::send<NSString *>(this, OV_SEL(init)); }
  NSString *initWithCharacters(const unichar *chars, NSUInteger length) {
    return ov::send<NSString *>(this, OV_SEL(initWithCharacters:length:), chars, length);
  }
  /// The designated initialiser: a subclass of its own overrides it. With
  /// freeWhenDone the string frees the buffer (malloc'd) when done with it.
  NSString *initWithCharactersNoCopy(unichar *chars, NSUInteger length, BOOL freeWhenDone) {
    return ov::send<NSString *>(this, OV_SEL(initWithCharactersNoCopy:length:freeWhenDone:), chars, length,
                                freeWhenDone);
  }
  NSString *initWithString(NSString *other) { return ov::send<NSString *>(this, OV_SEL(initWithString:), other); }
  NSString *initWithUTF8String(const char *bytes) {
    return ov::send<NSString *>(this, OV_SEL(initWithUTF8String:), bytes);
  }
  NSString *initWithBytes(const void *bytes, NSUInteger length, NSStringEncoding encoding) {
    return ov::send<NSString *>(this, OV_SEL(initWithBytes:length:encoding:), bytes, length, encoding);
  }
  NSString *initWithBytesNoCopy(void *bytes, NSUInteger length, NSStringEncoding encoding, BOOL freeWhenDone) {
    return ov::send<NSString *>(this, OV_SEL(initWithBytesNoCopy:length:encoding:freeWhenDone:), bytes, length,
                                encoding, freeWhenDone);
  }
  NSString *initWithData(NSData *data, NSStringEncoding encoding) {
    return ov::send<NSString *>(this, OV_SEL(initWithData:encoding:), data, encoding);
  }
  NSString *initWithCString(const char *bytes, NSStringEncoding encoding) {
    return ov::send<NSString *>(this, OV_SEL(initWithCString:encoding:), bytes, encoding);
  }
  NSString *initWithCString(const char *bytes) { return ov::send<NSString *>(this, OV_SEL(initWithCString:), bytes); }
  NSString *initWithCStringLength(const char *bytes, NSUInteger length) {
    return ov::send<NSString *>(this, OV_SEL(initWithCString:length:), bytes, length);
  }
  NSString *initWithFormat(NSString *format, ...);
  NSString *initWithFormatArguments(NSString *format, va_list args) {
    return ov::send<NSString *>(this, OV_SEL(initWithFormat:arguments:), format, args);
  }
  NSString *initWithFormatLocale(NSString *format, id locale, ...);
  NSString *initWithFormatLocaleArguments(NSString *format, id locale, va_list args) {
    return ov::send<NSString *>(this, OV_SEL(initWithFormat:locale:arguments:), format, locale, args);
  }
  /// Reads the file as UTF-8, or as UTF-16 when it starts with a byte order
  /// mark, else as Latin-1; nil when it cannot be read.
  NSString *initWithContentsOfFile(NSString *path) {
    return ov::send<NSString *>(this, OV_SEL(initWithContentsOfFile:), path);
  }
  NSString *initWithContentsOfFile(NSString *path, NSStringEncoding encoding, NSError **error) {
    return ov::send<NSString *>(this, OV_SEL(initWithContentsOfFile:encoding:error:), path, encoding, error);
  }

  // ---- autoreleased strings of the receiving class (NSMutableString's are mutable)
  static NSString *string();
  static NSString *stringWithString(NSString *other);
  static NSString *stringWithCharacters(const unichar *chars, NSUInteger length);
  static NSString *stringWithUTF8String(const char *bytes); ///< nil for NULL or invalid UTF-8
  static NSString *stringWithCString(const char *bytes, NSStringEncoding encoding);
  static NSString *stringWithCString(const char *bytes);
  static NSString *stringWithCStringLength(const char *bytes, NSUInteger length);
  static NSString *stringWithFormat(NSString *format, ...);
  static NSString *stringWithContentsOfFile(NSString *path);
  static NSString *stringWithContentsOfFile(NSString *path, NSStringEncoding encoding, NSError **error);
  static NSString *pathWithComponents(NSArray *components);

  // ---- encodings
  // The encoding of C strings: UTF-8, for the whole process.
  static NSStringEncoding defaultCStringEncoding();
  /// Every convertible encoding, ascending, ended by 0.
  static const NSStringEncoding *availableStringEncodings();
  /// "Unicode (UTF-8)" and so on; nil for an unknown number.
  static NSString *localizedNameOfStringEncoding(NSStringEncoding encoding);

  /// UTF-8, NUL-terminated, valid at least until the current pool drains.
  /// Unpaired surrogates come out as U+FFFD.
  const char *UTF8String() { return ov::send<const char *>(this, OV_SEL(UTF8String)); }
  /// In the encoding, NUL-terminated, autoreleased; NULL when not representable.
  const char *cStringUsingEncoding(NSStringEncoding encoding) {
    return ov::send<const char *>(this, OV_SEL(cStringUsingEncoding:), encoding);
  }
  /// In the default C-string encoding (as UTF8String).
  const char *cString() { return ov::send<const char *>(this, OV_SEL(cString)); }
  const char *lossyCString() { return ov::send<const char *>(this, OV_SEL(lossyCString)); }
  NSUInteger cStringLength() { return ov::send<NSUInteger>(this, OV_SEL(cStringLength)); }
  /// Copies the C string and a NUL; the older forms write at most maxLength
  /// bytes and a NUL, cutting at a character boundary. The encoding form
  /// answers NO (buffer unchanged beyond the NUL) when the text does not fit
  /// into maxLength bytes including the NUL, or cannot be represented.
  void getCString(char *buffer) { ov::send<void>(this, OV_SEL(getCString:), buffer); }
  void getCString(char *buffer, NSUInteger maxLength) {
    ov::send<void>(this, OV_SEL(getCString:maxLength:), buffer, maxLength);
  }
  BOOL getCString(char *buffer, NSUInteger maxLength, NSStringEncoding encoding) {
    return ov::send<BOOL>(this, OV_SEL(getCString:maxLength:encoding:), buffer, maxLength, encoding);
  }
  NSData *dataUsingEncoding(NSStringEncoding encoding) {
    return ov::send<NSData *>(this, OV_SEL(dataUsingEncoding:), encoding);
  }
  /// Lossy: transliterated where iconv can, '?' for the rest; never nil for a
  /// convertible encoding.
  NSData *dataUsingEncoding(NSStringEncoding encoding, BOOL allowLossyConversion) {
    return ov::send<NSData *>(this, OV_SEL(dataUsingEncoding:allowLossyConversion:), encoding, allowLossyConversion);
  }
  BOOL canBeConvertedToEncoding(NSStringEncoding encoding) {
    return ov::send<BOOL>(this, OV_SEL(canBeConvertedToEncoding:), encoding);
  }
  /// Bytes the text needs in the encoding; 0 when it cannot be represented.
  NSUInteger lengthOfBytesUsingEncoding(NSStringEncoding encoding) {
    return ov::send<NSUInteger>(this, OV_SEL(lengthOfBytesUsingEncoding:), encoding);
  }
  NSUInteger maximumLengthOfBytesUsingEncoding(NSStringEncoding encoding) {
    return ov::send<NSUInteger>(this, OV_SEL(maximumLengthOfBytesUsingEncoding:), encoding);
  }
  NSStringEncoding fastestEncoding() { return ov::send<NSStringEncoding>(this, OV_SEL(fastestEncoding)); }
  NSStringEncoding smallestEncoding() { return ov::send<NSStringEncoding>(this, OV_SEL(smallestEncoding)); }

  // ---- comparing
  BOOL isEqualToString(NSString *other) { return ov::send<BOOL>(this, OV_SEL(isEqualToString:), other); }
  NSComparisonResult compare(NSString *other) { return ov::send<NSComparisonResult>(this, OV_SEL(compare:), other); }
  NSComparisonResult compare(NSString *other, NSStringCompareOptions options) {
    return ov::send<NSComparisonResult>(this, OV_SEL(compare:options:), other, options);
  }
  NSComparisonResult compare(NSString *other, NSStringCompareOptions options, NSRange range) {
    return ov::send<NSComparisonResult>(this, OV_SEL(compare:options:range:), other, options, range);
  }
  NSComparisonResult caseInsensitiveCompare(NSString *other) {
    return ov::send<NSComparisonResult>(this, OV_SEL(caseInsensitiveCompare:), other);
  }
  BOOL hasPrefix(NSString *prefix) { return ov::send<BOOL>(this, OV_SEL(hasPrefix:), prefix); }
  BOOL hasSuffix(NSString *suffix) { return ov::send<BOOL>(this, OV_SEL(hasSuffix:), suffix); }
  NSString *commonPrefixWithString(NSString *other, NSStringCompareOptions options) {
    return ov::send<NSString *>(this, OV_SEL(commonPrefixWithString:options:), other, options);
  }

  // ---- searching: {NSNotFound, 0} when nothing is found
  NSRange rangeOfString(NSString *target) { return ov::send<NSRange>(this, OV_SEL(rangeOfString:), target); }
  NSRange rangeOfString(NSString *target, NSStringCompareOptions options) {
    return ov::send<NSRange>(this, OV_SEL(rangeOfString:options:), target, options);
  }
  NSRange rangeOfString(NSString *target, NSStringCompareOptions options, NSRange range) {
    return ov::send<NSRange>(this, OV_SEL(rangeOfString:options:range:), target, options, range);
  }
  NSRange rangeOfCharacterFromSet(NSCharacterSet *set) {
    return ov::send<NSRange>(this, OV_SEL(rangeOfCharacterFromSet:), set);
  }
  NSRange rangeOfCharacterFromSet(NSCharacterSet *set, NSStringCompareOptions options) {
    return ov::send<NSRange>(this, OV_SEL(rangeOfCharacterFromSet:options:), set, options);
  }
  NSRange rangeOfCharacterFromSet(NSCharacterSet *set, NSStringCompareOptions options, NSRange range) {
    return ov::send<NSRange>(this, OV_SEL(rangeOfCharacterFromSet:options:range:), set, options, range);
  }
  /// A surrogate pair, or a base character with its combining marks.
  NSRange rangeOfComposedCharacterSequenceAtIndex(NSUInteger index) {
    return ov::send<NSRange>(this, OV_SEL(rangeOfComposedCharacterSequenceAtIndex:), index);
  }
  /// Lines end at \n, \r, \r\n, U+2028, U+2029 and U+0085; any pointer may be NULL.
  void getLineStart(NSUInteger *start, NSUInteger *end, NSUInteger *contentsEnd, NSRange range) {
    ov::send<void>(this, OV_SEL(getLineStart:end:contentsEnd:forRange:), start, end, contentsEnd, range);
  }
  NSRange lineRangeForRange(NSRange range) { return ov::send<NSRange>(this, OV_SEL(lineRangeForRange:), range); }

  // ---- pieces and combinations (autoreleased)
  NSString *substringFromIndex(NSUInteger index) {
    return ov::send<NSString *>(this, OV_SEL(substringFromIndex:), index);
  }
  NSString *substringToIndex(NSUInteger index) { return ov::send<NSString *>(this, OV_SEL(substringToIndex:), index); }
  NSString *substringWithRange(NSRange range) {
    return ov::send<NSString *>(this, OV_SEL(substringWithRange:), range);
  }
  NSString *stringByAppendingString(NSString *other) {
    return ov::send<NSString *>(this, OV_SEL(stringByAppendingString:), other);
  }
  NSString *stringByAppendingFormat(NSString *format, ...);
  NSString *stringByPaddingToLength(NSUInteger length, NSString *padding, NSUInteger startingAtIndex) {
    return ov::send<NSString *>(this, OV_SEL(stringByPaddingToLength:withString:startingAtIndex:), length, padding,
                                startingAtIndex);
  }
  NSString *stringByReplacingOccurrencesOfString(NSString *target, NSString *replacement) {
    return ov::send<NSString *>(this, OV_SEL(stringByReplacingOccurrencesOfString:withString:), target, replacement);
  }
  NSString *stringByReplacingOccurrencesOfString(NSString *target, NSString *replacement,
                                                 NSStringCompareOptions options, NSRange range) {
    return ov::send<NSString *>(this, OV_SEL(stringByReplacingOccurrencesOfString:withString:options:range:), target,
                                replacement, options, range);
  }
  NSString *stringByReplacingCharactersInRange(NSRange range, NSString *replacement) {
    return ov::send<NSString *>(this, OV_SEL(stringByReplacingCharactersInRange:withString:), range, replacement);
  }
  NSString *stringByTrimmingCharactersInSet(NSCharacterSet *set) {
    return ov::send<NSString *>(this, OV_SEL(stringByTrimmingCharactersInSet:), set);
  }
  /// Every piece between separators, empty ones included ("a,,b" gives a, "", b).
  NSArray *componentsSeparatedByString(NSString *separator) {
    return ov::send<NSArray *>(this, OV_SEL(componentsSeparatedByString:), separator);
  }
  NSArray *componentsSeparatedByCharactersInSet(NSCharacterSet *set) {
    return ov::send<NSArray *>(this, OV_SEL(componentsSeparatedByCharactersInSet:), set);
  }

  // ---- case (full Unicode mappings: "ß" upper-cases to "SS")
  NSString *lowercaseString() { return ov::send<NSString *>(this, OV_SEL(lowercaseString)); }
  NSString *uppercaseString() { return ov::send<NSString *>(this, OV_SEL(uppercaseString)); }
  NSString *capitalizedString() { return ov::send<NSString *>(this, OV_SEL(capitalizedString)); }

  // ---- numbers: leading white space, a sign and digits; 0 when there is no
  // number; integers beyond the type's range give its limit.
  int intValue() { return ov::send<int>(this, OV_SEL(intValue)); }
  NSInteger integerValue() { return ov::send<NSInteger>(this, OV_SEL(integerValue)); }
  long long longLongValue() { return ov::send<long long>(this, OV_SEL(longLongValue)); }
  float floatValue() { return ov::send<float>(this, OV_SEL(floatValue)); }
  double doubleValue() { return ov::send<double>(this, OV_SEL(doubleValue)); }

  // ---- paths ("/" separated; a trailing "/" is not a component except in pathComponents)
  NSArray *pathComponents() { return ov::send<NSArray *>(this, OV_SEL(pathComponents)); }
  NSString *lastPathComponent() { return ov::send<NSString *>(this, OV_SEL(lastPathComponent)); }
  NSString *pathExtension() { return ov::send<NSString *>(this, OV_SEL(pathExtension)); }
  BOOL isAbsolutePath() { return ov::send<BOOL>(this, OV_SEL(isAbsolutePath)); }
  NSString *stringByAppendingPathComponent(NSString *component) {
    return ov::send<NSString *>(this, OV_SEL(stringByAppendingPathComponent:), component);
  }
  NSString *stringByAppendingPathExtension(NSString *extension) {
    return ov::send<NSString *>(this, OV_SEL(stringByAppendingPathExtension:), extension);
  }
  NSString *stringByDeletingLastPathComponent() {
    return ov::send<NSString *>(this, OV_SEL(stringByDeletingLastPathComponent));
  }
  NSString *stringByDeletingPathExtension() {
    return ov::send<NSString *>(this, OV_SEL(stringByDeletingPathExtension));
  }
  NSString *stringByExpandingTildeInPath() {
    return ov::send<NSString *>(this, OV_SEL(stringByExpandingTildeInPath));
  }
  NSString *stringByAbbreviatingWithTildeInPath() {
    return ov::send<NSString *>(this, OV_SEL(stringByAbbreviatingWithTildeInPath));
  }
  /// Tilde expanded, "//" and "/./" collapsed, "/x/.." removed, no trailing "/".
  NSString *stringByStandardizingPath() { return ov::send<NSString *>(this, OV_SEL(stringByStandardizingPath)); }
  /// UTF-8 (NUL-terminated, autoreleased); raises for text with a NUL.
  const char *fileSystemRepresentation() { return ov::send<const char *>(this, OV_SEL(fileSystemRepresentation)); }
  BOOL getFileSystemRepresentation(char *buffer, NSUInteger maxLength) {
    return ov::send<BOOL>(this, OV_SEL(getFileSystemRepresentation:maxLength:), buffer, maxLength);
  }

  // ---- files (UTF-8 unless an encoding is given)
  BOOL writeToFile(NSString *path, BOOL atomically) {
    return ov::send<BOOL>(this, OV_SEL(writeToFile:atomically:), path, atomically);
  }
  BOOL writeToFile(NSString *path, BOOL atomically, NSStringEncoding encoding, NSError **error) {
    return ov::send<BOOL>(this, OV_SEL(writeToFile:atomically:encoding:error:), path, atomically, encoding, error);
  }
  /// A file URL (anything answering -path); NO for other URLs.
  BOOL writeToURL(id url, BOOL atomically) { return ov::send<BOOL>(this, OV_SEL(writeToURL:atomically:), url, atomically); }
};

struct OV_EXPORT NSMutableString : NSString {
  OV_DECLARE_CLASS(NSMutableString)

  /// The editing primitive (dispatched); the others are written on it.
  void replaceCharactersInRange(NSRange range, NSString *replacement) {
    ov::send<void>(this, OV_SEL(replaceCharactersInRange:withString:), range, replacement);
  }
  void appendString(NSString *other) { ov::send<void>(this, OV_SEL(appendString:), other); }
  void appendFormat(NSString *format, ...);
  void appendCharacters(const unichar *chars, NSUInteger length) {
    ov::send<void>(this, OV_SEL(appendCharacters:length:), chars, length);
  }
  void insertString(NSString *other, NSUInteger index) {
    ov::send<void>(this, OV_SEL(insertString:atIndex:), other, index);
  }
  void deleteCharactersInRange(NSRange range) { ov::send<void>(this, OV_SEL(deleteCharactersInRange:), range); }
  void setString(NSString *other) { ov::send<void>(this, OV_SEL(setString:), other); }
  /// Answers how many were replaced.
  NSUInteger replaceOccurrencesOfString(NSString *target, NSString *replacement, NSStringCompareOptions options,
                                        NSRange range) {
    return ov::send<NSUInteger>(this, OV_SEL(replaceOccurrencesOfString:withString:options:range:), target,
                                replacement, options, range);
  }

  NSMutableString *initWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableString *>(this, OV_SEL(initWithCapacity:), capacity);
  }

  static NSMutableString *string();
  static NSMutableString *stringWithCapacity(NSUInteger capacity);
  static NSMutableString *stringWithString(NSString *other);
  static NSMutableString *stringWithCharacters(const unichar *chars, NSUInteger length);
  static NSMutableString *stringWithUTF8String(const char *bytes);
  static NSMutableString *stringWithFormat(NSString *format, ...);
};

/// Literal strings: immortal, laid out at compile time, retain/release do
/// nothing. "text"_ns gives one object per distinct text.
struct OV_EXPORT NSConstantString : NSString {
  OV_DECLARE_CLASS(NSConstantString)
  const unichar *_chars;
  const char *_utf8;
  uint32_t _length;   ///< UTF-16 units
  uint32_t _utf8Length;
};

OV_EXTERN_C OV_EXPORT objc_class _OVConstantStringClassRecord;

namespace ov {

/// Hands the UTF-8 form of `s` (nothing for nil; an unpaired surrogate as
/// U+FFFD, no byte order mark) to `use`, in one piece or several, straight
/// from the string's storage where it can: for code that writes much text.
/// The bytes belong to the call and are valid only while `use` runs.
OV_EXPORT void withUtf8Bytes(NSString *s, void (*use)(void *context, const char *bytes, size_t n), void *context);

template <size_t N> struct FixedString {
  char data[N];
  constexpr FixedString(const char (&s)[N]) {
    for (size_t i = 0; i < N; i++) data[i] = s[i];
  }
  static constexpr size_t size = N - 1;
};

/// UTF-8 to UTF-16 at compile time (literals are trusted to be valid UTF-8).
template <FixedString S> struct Utf16Literal {
  static constexpr size_t count() {
    size_t n = 0;
    for (size_t i = 0; i < S.size;) {
      unsigned char c = (unsigned char)S.data[i];
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      n += len == 4 ? 2 : 1;
      i += len;
    }
    return n;
  }
  static constexpr size_t length = count();
  struct Units {
    unichar u[length + 1];
  };
  static constexpr Units make() {
    Units out{};
    size_t n = 0;
    for (size_t i = 0; i < S.size;) {
      unsigned char c = (unsigned char)S.data[i];
      uint32_t cp;
      size_t len;
      if (c < 0x80) { cp = c; len = 1; }
      else if (c < 0xE0) { cp = c & 0x1F; len = 2; }
      else if (c < 0xF0) { cp = c & 0x0F; len = 3; }
      else { cp = c & 0x07; len = 4; }
      for (size_t k = 1; k < len; k++) cp = (cp << 6) | ((unsigned char)S.data[i + k] & 0x3F);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        out.u[n++] = (unichar)(0xD800 + (cp >> 10));
        out.u[n++] = (unichar)(0xDC00 + (cp & 0x3FF));
      } else {
        out.u[n++] = (unichar)cp;
      }
      i += len;
    }
    return out;
  }
  static constexpr Units units = make();
  static constinit inline NSConstantString record{
      {{{&_OVConstantStringClassRecord}}}, units.u, S.data, (uint32_t)length, (uint32_t)S.size};
};

} // namespace ov

template <ov::FixedString S> inline NSString *operator""_ns() { return &ov::Utf16Literal<S>::record; }

#define OV_STR(text) (&ov::Utf16Literal<ov::FixedString(text)>::record)

/// Names of classes and selectors as strings and back.
OV_FOUNDATION_EXPORT NSString *NSStringFromClass(Class cls);
OV_FOUNDATION_EXPORT NSString *NSStringFromSelector(SEL sel);
OV_FOUNDATION_EXPORT Class NSClassFromString(NSString *name);
OV_FOUNDATION_EXPORT SEL NSSelectorFromString(NSString *name);
