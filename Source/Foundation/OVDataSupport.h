// Checks and errors shared by the data classes (NSData.cpp, NSMutableData.cpp).
#pragma once

#include <Foundation/NSData.h>
#include <Foundation/NSException.h>

#include <cstdint>

namespace ov::data {

// What -bytes answers for empty data: never NULL, so callers may hand it to
// memcpy with a zero length.
uint8_t *emptyBytes();

// The concrete class behind +[NSMutableData alloc] (NSMutableData.cpp).
Class mutableDataClass();

[[noreturn]] inline void rangeError(id self, SEL cmd, NSRange r, NSUInteger length) {
  ov::raise(NSRangeException, "-[%s %s]: range {%u, %u} beyond length %u", self->isa->name, sel_getName(cmd),
            r.location, r.length, length);
}

// The range lies within 0..length.
inline void checkRange(id self, SEL cmd, NSRange r, NSUInteger length) {
  if (r.location > length || r.length > length - r.location) rangeError(self, cmd, r, length);
}

// The range starts within 0..length; its end still fits a 32-bit length.
inline void checkStart(id self, SEL cmd, NSRange r, NSUInteger length) {
  if (r.location > length || r.length > NSUIntegerMax - r.location) rangeError(self, cmd, r, length);
}

// a + b as a length, or NSRangeException when it does not fit 32 bits.
inline NSUInteger checkedSum(id self, SEL cmd, NSUInteger a, NSUInteger b) {
  if (b > NSUIntegerMax - a)
    ov::raise(NSRangeException, "-[%s %s]: length %u + %u exceeds the maximum length %u", self->isa->name,
              sel_getName(cmd), a, b, NSUIntegerMax);
  return a + b;
}

inline void checkBytes(id self, SEL cmd, const void *bytes, NSUInteger length) {
  if (!bytes && length)
    ov::raise(NSInvalidArgumentException, "-[%s %s]: null bytes with length %u", self->isa->name, sel_getName(cmd),
              length);
}

[[noreturn]] inline void nilArgument(id self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: nil argument", self->isa->name, sel_getName(cmd));
}

[[noreturn]] inline void outOfMemory(id self, SEL cmd, uint64_t bytes) {
  ov::raise(NSMallocException, "-[%s %s]: unable to allocate %llu bytes", self->isa->name, sel_getName(cmd),
            (unsigned long long)bytes);
}

// Whether p points into the block [base, base + size).
inline bool pointsInto(const void *p, const void *base, uint64_t size) {
  auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
  return a >= b && a - b < size;
}

} // namespace ov::data
