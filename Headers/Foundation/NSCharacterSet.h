// Character sets: membership over every Unicode code point.
//
// NSCharacterSet and NSMutableCharacterSet are abstract (no instance
// variables). The primitive is -characterIsMember: (with
// -longCharacterIsMember: for code points past U+FFFF); the framework's own
// concrete sets keep one bitmap per plane, so membership in the BMP is a
// shift and a mask, and hot loops can read that bitmap directly through
// bmpBitmap(). The predefined sets come from ICU's character properties.
#pragma once

#include <Foundation/NSObject.h>

struct NSData;
struct NSString;

typedef uint32_t UTF32Char;

struct OV_EXPORT NSCharacterSet : NSObject {
  OV_DECLARE_CLASS(NSCharacterSet)

  /// Primitives (dispatched).
  BOOL characterIsMember(unichar c) { return ov::send<BOOL>(this, OV_SEL(characterIsMember:), c); }
  BOOL longCharacterIsMember(UTF32Char c) { return ov::send<BOOL>(this, OV_SEL(longCharacterIsMember:), c); }

  /// Written once on the primitives (with a fast path for the framework's own sets).
  NSCharacterSet *invertedSet();              ///< autoreleased, immutable
  BOOL isSupersetOfSet(NSCharacterSet *other);
  BOOL hasMemberInPlane(uint8_t plane);
  NSData *bitmapRepresentation();             ///< 8192 bytes, then 8193 per other plane in use

  /// The BMP bitmap (8192 bytes; U+xxxx is bit c & 7 of byte c >> 3) of a set
  /// of the framework's own classes, or nullptr for any other subclass, whose
  /// membership must be asked with characterIsMember:. Valid while the set
  /// lives; a mutable set's bitmap follows its edits.
  const uint8_t *bmpBitmap();

  /// Factories (sent to the receiving class: on NSMutableCharacterSet they
  /// answer mutable sets).
  static NSCharacterSet *characterSetWithCharactersInString(NSString *string);
  static NSCharacterSet *characterSetWithRange(NSRange range);
  static NSCharacterSet *characterSetWithBitmapRepresentation(NSData *data);

  /// Predefined sets (Unicode general categories as ICU reports them).
  static NSCharacterSet *alphanumericCharacterSet();         ///< L*, M*, N*
  static NSCharacterSet *capitalizedLetterCharacterSet();    ///< Lt
  static NSCharacterSet *controlCharacterSet();              ///< Cc, Cf
  static NSCharacterSet *decimalDigitCharacterSet();         ///< Nd
  static NSCharacterSet *decomposableCharacterSet();         ///< canonical decompositions
  static NSCharacterSet *illegalCharacterSet();              ///< Cn: unassigned and noncharacters
  static NSCharacterSet *letterCharacterSet();               ///< L*, M*
  static NSCharacterSet *lowercaseLetterCharacterSet();      ///< Ll
  static NSCharacterSet *newlineCharacterSet();              ///< U+000A-U+000D, U+0085, U+2028, U+2029
  static NSCharacterSet *nonBaseCharacterSet();              ///< M*
  static NSCharacterSet *punctuationCharacterSet();          ///< P*
  static NSCharacterSet *symbolCharacterSet();               ///< S*
  static NSCharacterSet *uppercaseLetterCharacterSet();      ///< Lu, Lt
  static NSCharacterSet *whitespaceAndNewlineCharacterSet(); ///< Z*, U+0009-U+000D, U+0085
  static NSCharacterSet *whitespaceCharacterSet();           ///< Zs, U+0009
};

struct OV_EXPORT NSMutableCharacterSet : NSCharacterSet {
  OV_DECLARE_CLASS(NSMutableCharacterSet)

  /// Editing primitives (dispatched). Ranges are of code points and must end
  /// at or before U+10FFFF + 1; strings add their code points (a surrogate
  /// pair counts as one, a lone surrogate as itself).
  void addCharactersInRange(NSRange range) { ov::send<void>(this, OV_SEL(addCharactersInRange:), range); }
  void removeCharactersInRange(NSRange range) { ov::send<void>(this, OV_SEL(removeCharactersInRange:), range); }
  void addCharactersInString(NSString *string) { ov::send<void>(this, OV_SEL(addCharactersInString:), string); }
  void removeCharactersInString(NSString *string) {
    ov::send<void>(this, OV_SEL(removeCharactersInString:), string);
  }
  void formUnionWithCharacterSet(NSCharacterSet *other) {
    ov::send<void>(this, OV_SEL(formUnionWithCharacterSet:), other);
  }
  void formIntersectionWithCharacterSet(NSCharacterSet *other) {
    ov::send<void>(this, OV_SEL(formIntersectionWithCharacterSet:), other);
  }
  void invert() { ov::send<void>(this, OV_SEL(invert)); }

  static NSMutableCharacterSet *characterSetWithCharactersInString(NSString *string);
  static NSMutableCharacterSet *characterSetWithRange(NSRange range);
};

namespace ov {
/// Membership in a BMP bitmap from NSCharacterSet::bmpBitmap().
inline bool bitmapHas(const uint8_t *bmp, unichar c) { return (bmp[c >> 3] >> (c & 7)) & 1; }
} // namespace ov
