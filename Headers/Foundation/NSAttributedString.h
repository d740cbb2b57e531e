// Attributed strings: text with a dictionary of attributes for every
// character, kept as runs of characters that share one dictionary.
// Indexes and ranges outside the text raise NSRangeException.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSDictionary;

struct OV_EXPORT NSAttributedString : NSObject {
  OV_DECLARE_CLASS(NSAttributedString)
  NSString *_string;
  void *_runs; ///< the attribute runs (private)

  NSAttributedString *initWithString(NSString *string) {
    return ov::send<NSAttributedString *>(this, OV_SEL(initWithString:attributes:), string, (NSDictionary *)nullptr);
  }
  NSAttributedString *initWithString(NSString *string, NSDictionary *attributes) {
    return ov::send<NSAttributedString *>(this, OV_SEL(initWithString:attributes:), string, attributes);
  }
  NSAttributedString *initWithAttributedString(NSAttributedString *other) {
    return ov::send<NSAttributedString *>(this, OV_SEL(initWithAttributedString:), other);
  }

  NSString *string() { return _string; }
  NSUInteger length();
  /// The attributes of the character at index; *effectiveRange (when given)
  /// becomes the whole run that shares them.
  NSDictionary *attributesAtIndex(NSUInteger index, NSRange *effectiveRange);
  id attribute(NSString *name, NSUInteger atIndex, NSRange *effectiveRange);
  NSAttributedString *attributedSubstringFromRange(NSRange range);
  BOOL isEqualToAttributedString(NSAttributedString *other);
};

struct OV_EXPORT NSMutableAttributedString : NSAttributedString {
  OV_DECLARE_CLASS(NSMutableAttributedString)

  void setAttributes(NSDictionary *attributes, NSRange range);
  void addAttribute(NSString *name, id value, NSRange range);
  void addAttributes(NSDictionary *attributes, NSRange range);
  void removeAttribute(NSString *name, NSRange range);
  /// The new characters take the attributes of the first replaced one (or of
  /// the character before them when nothing is replaced).
  void replaceCharactersInRange(NSRange range, NSString *withString);
  void deleteCharactersInRange(NSRange range);
  void appendAttributedString(NSAttributedString *other);
};
