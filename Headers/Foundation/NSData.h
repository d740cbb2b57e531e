// Bytes: NSData and NSMutableData.
//
// Both are abstract (no instance variables): the primitives are -bytes and
// -length, plus -mutableBytes and -setLength: for the mutable form; every
// other operation is written once on them and the private concrete classes
// behind +alloc override the hot ones. Every face below is a dispatched
// message, so subclasses and categories see all calls.
//
// Lengths are 32-bit (NSUInteger): an operation whose result would not fit
// raises NSRangeException, as does a range outside the bytes; a null byte
// pointer with a non-zero length or a nil data argument raises
// NSInvalidArgumentException; memory that cannot be had raises
// NSMallocException. Appending is amortised O(1).
#pragma once

#include <Foundation/NSObject.h>

struct NSString;

struct OV_EXPORT NSData : NSObject {
  OV_DECLARE_CLASS(NSData)

  /// Primitives. -bytes is never NULL, also for empty data.
  const void *bytes() { return ov::send<const void *>(this, OV_SEL(bytes)); }
  NSUInteger length() { return ov::send<NSUInteger>(this, OV_SEL(length)); }

  void getBytes(void *buffer) { ov::send<void>(this, OV_SEL(getBytes:), buffer); }
  void getBytes(void *buffer, NSUInteger length) { ov::send<void>(this, OV_SEL(getBytes:length:), buffer, length); }
  void getBytes(void *buffer, NSRange range) { ov::send<void>(this, OV_SEL(getBytes:range:), buffer, range); }
  NSData *subdataWithRange(NSRange range) { return ov::send<NSData *>(this, OV_SEL(subdataWithRange:), range); }
  BOOL isEqualToData(NSData *other) { return ov::send<BOOL>(this, OV_SEL(isEqualToData:), other); }
  /// Not atomically: written in place. Atomically: through a new file in the
  /// same directory that replaces the old one when complete.
  BOOL writeToFile(NSString *path, BOOL atomically) {
    return ov::send<BOOL>(this, OV_SEL(writeToFile:atomically:), path, atomically);
  }

  /// Initialisers (a class cluster: +alloc answers a concrete object).
  NSData *init() { return ov::send<NSData *>(this, OV_SEL(init)); }
  NSData *initWithBytes(const void *bytes, NSUInteger length) {
    return ov::send<NSData *>(this, OV_SEL(initWithBytes:length:), bytes, length);
  }
  /// Adopts a buffer from NSZoneMalloc (or malloc); freeWhenDone hands it to
  /// NSZoneFree when the data object ends. Without freeWhenDone the caller
  /// keeps the buffer alive and unchanged for the object's life.
  NSData *initWithBytesNoCopy(void *bytes, NSUInteger length) {
    return ov::send<NSData *>(this, OV_SEL(initWithBytesNoCopy:length:), bytes, length);
  }
  NSData *initWithBytesNoCopy(void *bytes, NSUInteger length, BOOL freeWhenDone) {
    return ov::send<NSData *>(this, OV_SEL(initWithBytesNoCopy:length:freeWhenDone:), bytes, length, freeWhenDone);
  }
  NSData *initWithData(NSData *other) { return ov::send<NSData *>(this, OV_SEL(initWithData:), other); }
  /// nil (and the receiver released) when the file cannot be read whole.
  NSData *initWithContentsOfFile(NSString *path) {
    return ov::send<NSData *>(this, OV_SEL(initWithContentsOfFile:), path);
  }

  /// Autoreleased objects of the receiving class.
  static NSData *data();
  static NSData *dataWithBytes(const void *bytes, NSUInteger length);
  static NSData *dataWithBytesNoCopy(void *bytes, NSUInteger length);
  static NSData *dataWithBytesNoCopy(void *bytes, NSUInteger length, BOOL freeWhenDone);
  static NSData *dataWithData(NSData *other);
  static NSData *dataWithContentsOfFile(NSString *path);
};

struct OV_EXPORT NSMutableData : NSData {
  OV_DECLARE_CLASS(NSMutableData)

  /// Primitives. -setLength: zero-fills the bytes it adds.
  void *mutableBytes() { return ov::send<void *>(this, OV_SEL(mutableBytes)); }
  void setLength(NSUInteger length) { ov::send<void>(this, OV_SEL(setLength:), length); }

  void increaseLengthBy(NSUInteger extraLength) { ov::send<void>(this, OV_SEL(increaseLengthBy:), extraLength); }
  void appendBytes(const void *bytes, NSUInteger length) {
    ov::send<void>(this, OV_SEL(appendBytes:length:), bytes, length);
  }
  void appendData(NSData *other) { ov::send<void>(this, OV_SEL(appendData:), other); }
  /// range.length bytes from `bytes` over the range; the range may run past
  /// the end (the data grows) but must start within it.
  void replaceBytesInRange(NSRange range, const void *bytes) {
    ov::send<void>(this, OV_SEL(replaceBytesInRange:withBytes:), range, bytes);
  }
  /// The range (within the data) becomes the `length` bytes given; bytes may
  /// point into the receiver itself.
  void replaceBytesInRange(NSRange range, const void *bytes, NSUInteger length) {
    ov::send<void>(this, OV_SEL(replaceBytesInRange:withBytes:length:), range, bytes, length);
  }
  /// Zero bytes over the range (which may run past the end, as above).
  void resetBytesInRange(NSRange range) { ov::send<void>(this, OV_SEL(resetBytesInRange:), range); }
  void deleteBytesInRange(NSRange range) { ov::send<void>(this, OV_SEL(deleteBytesInRange:), range); }
  void setData(NSData *other) { ov::send<void>(this, OV_SEL(setData:), other); }

  NSMutableData *initWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableData *>(this, OV_SEL(initWithCapacity:), capacity);
  }
  NSMutableData *initWithLength(NSUInteger length) {
    return ov::send<NSMutableData *>(this, OV_SEL(initWithLength:), length);
  }

  static NSMutableData *data();
  static NSMutableData *dataWithBytes(const void *bytes, NSUInteger length);
  static NSMutableData *dataWithData(NSData *other);
  static NSMutableData *dataWithCapacity(NSUInteger capacity);
  static NSMutableData *dataWithLength(NSUInteger length);
  static NSMutableData *dataWithContentsOfFile(NSString *path);
};
