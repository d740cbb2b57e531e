// Range helpers beyond the inline basics of NSObjCRuntime.h (NSMakeRange,
// NSMaxRange, NSLocationInRange, NSEqualRanges).
#pragma once

#include <Foundation/NSObjCRuntime.h>

struct NSString;

/// The smallest range holding both (clipped at NSUIntegerMax).
OV_FOUNDATION_EXPORT NSRange NSUnionRange(NSRange a, NSRange b);
/// The common part; {0, 0} when the ranges do not meet.
OV_FOUNDATION_EXPORT NSRange NSIntersectionRange(NSRange a, NSRange b);
/// "{location, length}", for example "{5, 10}".
OV_FOUNDATION_EXPORT NSString *NSStringFromRange(NSRange range);
/// Reads the first two unsigned decimal numbers of the text, whatever stands
/// around them ("{5, 10}", "5 10"); a missing number reads as 0, one too large
/// for 32 bits as NSUIntegerMax.
OV_FOUNDATION_EXPORT NSRange NSRangeFromString(NSString *text);
