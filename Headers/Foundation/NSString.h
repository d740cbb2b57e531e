// Text: NSString is a sequence of UTF-16 units. NSString and NSMutableString
// are abstract (no instance variables); concrete private subclasses hold the
// storage. The primitives are length, characterAtIndex: and
// getCharacters:range:; everything else is written on them.
#pragma once

#include <Foundation/NSObject.h>

#include <cstddef>

struct OV_EXPORT NSString : NSObject {
  OV_DECLARE_CLASS(NSString)

  // Primitives (dispatched).
  NSUInteger length() { return ov::send<NSUInteger>(this, OV_SEL(length)); }
  unichar characterAtIndex(NSUInteger index) { return ov::send<unichar>(this, OV_SEL(characterAtIndex:), index); }
  void getCharacters(unichar *buffer, NSRange range) {
    ov::send<void>(this, OV_SEL(getCharacters:range:), buffer, range);
  }

  // Initialisers (dispatched: a class cluster answers a concrete string).
  NSString *init() { return ov::send<NSString *>(this, OV_SEL(init)); }
  NSString *initWithUTF8String(const char *bytes) {
    return ov::send<NSString *>(this, OV_SEL(initWithUTF8String:), bytes);
  }
  NSString *initWithCharacters(const unichar *chars, NSUInteger length) {
    return ov::send<NSString *>(this, OV_SEL(initWithCharacters:length:), chars, length);
  }
  NSString *initWithFormat(NSString *format, ...);
  NSString *initWithFormatArguments(NSString *format, va_list args) {
    return ov::send<NSString *>(this, OV_SEL(initWithFormat:arguments:), format, args);
  }

  static NSString *string();
  static NSString *stringWithUTF8String(const char *bytes);   // nil for NULL or invalid UTF-8
  static NSString *stringWithCharacters(const unichar *chars, NSUInteger length);
  static NSString *stringWithFormat(NSString *format, ...);
  static NSString *stringWithString(NSString *other);

  const char *UTF8String();   // valid until the current pool drains
  BOOL isEqualToString(NSString *other);
  NSUInteger hash();
};

// Literal strings: immortal, laid out at compile time, retain/release do
// nothing. "text"_ns gives one object per distinct text.
struct OV_EXPORT NSConstantString : NSString {
  OV_DECLARE_CLASS(NSConstantString)
  const unichar *_chars;
  const char *_utf8;
  uint32_t _length;   // UTF-16 units
  uint32_t _utf8Length;
};

OV_EXTERN_C OV_EXPORT objc_class _OVConstantStringClassRecord;

namespace ov {

template <size_t N> struct FixedString {
  char data[N];
  constexpr FixedString(const char (&s)[N]) {
    for (size_t i = 0; i < N; i++) data[i] = s[i];
  }
  static constexpr size_t size = N - 1;
};

// UTF-8 to UTF-16 at compile time (literals are trusted to be valid UTF-8).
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

// Names of classes and selectors as strings and back.
OV_FOUNDATION_EXPORT NSString *NSStringFromClass(Class cls);
OV_FOUNDATION_EXPORT NSString *NSStringFromSelector(SEL sel);
OV_FOUNDATION_EXPORT Class NSClassFromString(NSString *name);
OV_FOUNDATION_EXPORT SEL NSSelectorFromString(NSString *name);
