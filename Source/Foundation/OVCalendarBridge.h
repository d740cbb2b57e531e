// Between the date classes and the calendar engine: zones of NSTimeZone
// objects, strings in and out, names from locale dictionaries.
#pragma once

#include "OVCalendar.h"

#include <Foundation/NSDate.h>
#include <Foundation/NSString.h>
#include <Foundation/NSTimeZone.h>

#include <string>
#include <string_view>

namespace ov::cal {

// The engine zone of `zone`: the default zone's for nil and for the local zone.
const Zone &zoneOf(NSTimeZone *zone);
// The engine zone dates use when none is given.
const Zone &defaultZone();
// An autoreleased NSTimeZone for an engine zone.
NSTimeZone *timeZoneFor(const Zone *zone);
// The default zone as an object, retained for the caller.
NSTimeZone *retainedDefaultTimeZone();

std::u16string toU16(NSString *string);
NSString *toNSString(std::u16string_view text); // autoreleased
NSString *toNSString(std::string_view utf8);    // autoreleased

// English names, replaced by those a locale dictionary gives.
Names namesFromLocale(id locale);

// NSInvalidArgumentException "[<class> -<selector>]: nil argument".
[[noreturn]] void raiseNilArgument(id self, SEL cmd);

} // namespace ov::cal
