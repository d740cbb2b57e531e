/*
 * Combines ranges and converts them to and from text, doing the sums in 64 bits because the end of
 * a range may not fit in NSUInteger.
 */
#include <Foundation/NSRange.h>
#include <Foundation/NSString.h>

OV_EXTERN_C NSRange NSUnionRange(NSRange a, NSRange b) {
  uint64_t lo = a.location < b.location ? a.location : b.location;
  uint64_t ea = (uint64_t)a.location + a.length, eb = (uint64_t)b.location + b.length;
  uint64_t hi = ea > eb ? ea : eb;
  // Clamps the end, so the length is cut short rather than wrapped.
  if (hi > NSUIntegerMax) hi = NSUIntegerMax;
  return NSMakeRange((NSUInteger)lo, (NSUInteger)(hi - lo));
}

OV_EXTERN_C NSRange NSIntersectionRange(NSRange a, NSRange b) {
  uint64_t ea = (uint64_t)a.location + a.length, eb = (uint64_t)b.location + b.length;
  uint64_t lo = a.location > b.location ? a.location : b.location;
  uint64_t hi = ea < eb ? ea : eb;
  // Ranges that are apart or only touch give {0, 0}. {0, 5} and {3, 4} have lo 3 and hi 5, giving
  // {3, 2}.
  if (hi <= lo) return NSMakeRange(0, 0);
  return NSMakeRange((NSUInteger)lo, (NSUInteger)(hi - lo));
}

OV_EXTERN_C NSString *NSStringFromRange(NSRange range) {
  return NSString::stringWithFormat("{%u, %u}"_ns, range.location, range.length);
}

// Takes the first two runs of digits and ignores all else, so "{3, 4}" gives 3 and 4. Missing
// numbers stay 0.
OV_EXTERN_C NSRange NSRangeFromString(NSString *text) {
  NSUInteger values[2] = {0, 0};
  NSUInteger n = text ? text->length() : 0;
  NSUInteger i = 0;
  for (int k = 0; k < 2; k++) {
    while (i < n && (text->characterAtIndex(i) < u'0' || text->characterAtIndex(i) > u'9')) i++;
    if (i >= n) break;
    uint64_t v = 0;
    while (i < n && text->characterAtIndex(i) >= u'0' && text->characterAtIndex(i) <= u'9') {
      v = v * 10 + (text->characterAtIndex(i) - u'0');
      // Holding v just above the limit keeps the next multiplication by ten within 64 bits.
      if (v > NSUIntegerMax) v = NSUIntegerMax + 1ull; // saturates below
      i++;
    }
    values[k] = v > NSUIntegerMax ? NSUIntegerMax : (NSUInteger)v;
  }
  return NSMakeRange(values[0], values[1]);
}
