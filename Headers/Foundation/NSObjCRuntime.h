// Basic types of the framework and the host-width choices, made once here.
//
// The interfaces keep 32-bit counts, lengths and indexes (NSUInteger is an
// unsigned int, NSInteger an int); real memory (pointers, instance sizes,
// ivar offsets) uses this 64-bit host's sizes. The "long" value operations
// carry 32-bit integers with the letters 'l'/'L'; 64-bit values use "long
// long" ('q'/'Q'). unichar arrays are in host byte order (little-endian).
#pragma once

#include <ObjCRuntime/Runtime.h>

#include <stdarg.h>
#include <stdint.h>

typedef unsigned int NSUInteger;
typedef int NSInteger;
typedef uint16_t unichar;
typedef double NSTimeInterval;
typedef uint32_t NSStringEncoding;

enum : NSUInteger { NSUIntegerMax = 0xffffffffu };
enum : NSInteger { NSIntegerMax = 0x7fffffff };
#define NSNotFound ((NSUInteger)0x7fffffff)

typedef enum : int { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 } NSComparisonResult;

typedef struct _NSRange {
  NSUInteger location;
  NSUInteger length;
} NSRange;

static inline NSRange NSMakeRange(NSUInteger loc, NSUInteger len) {
  NSRange r = {loc, len};
  return r;
}
static inline NSUInteger NSMaxRange(NSRange r) { return r.location + r.length; }
static inline BOOL NSLocationInRange(NSUInteger loc, NSRange r) {
  return (loc >= r.location && loc - r.location < r.length) ? YES : NO;
}
static inline BOOL NSEqualRanges(NSRange a, NSRange b) {
  return (a.location == b.location && a.length == b.length) ? YES : NO;
}

// UTF-16 units handed to iconv are in this byte order.
#define OV_ICONV_UNICHAR "UTF-16LE"

struct NSString;
struct NSZone;
typedef NSComparisonResult (*NSComparator)(id, id, void *);

#if defined(__cplusplus)
#define OV_FOUNDATION_EXPORT extern "C" OV_EXPORT
#else
#define OV_FOUNDATION_EXPORT extern OV_EXPORT
#endif
