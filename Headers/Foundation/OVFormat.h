// The printf engine behind the framework's formatted strings.
//
// Every C directive (flags - + space # 0 ' I, width, precision, `*`,
// positional `n$` and `*m$`, the length modifiers hh h l ll q L j z Z t, and
// the conversions d i o u x X f F e E g G a A c s p n %) plus the object
// directive %@ (an object's description through the caller's callback,
// "(null)" for nil), %C (a unichar), %S (a NUL-terminated unichar string),
// %lc and %ls (wide characters). Numbers are printed by snprintf in the C
// locale; text is appended as UTF-16. %s takes UTF-8 bytes, and bytes that
// are not UTF-8 are read as Latin-1, so no argument is ever refused. A NULL
// %s, %S or %ls prints "(null)". A malformed directive is copied as it stands.
#pragma once

#include <Foundation/OVTranscode.h>

#include <stdarg.h>

namespace ov::text {

/// Appends the description of object (never null) to out.
using DescribeFn = void (*)(void *context, void *object, UnitBuffer &out);

/// Appends the expansion of the format (UTF-16 units) to out. Throws
/// std::length_error when the result would exceed maxUnits units, and
/// std::bad_alloc when memory runs out; exceptions of describe pass through.
OV_EXPORT void formatAppend(UnitBuffer &out, const char16_t *format, size_t formatLength, va_list args,
                            DescribeFn describe, void *context, size_t maxUnits = 0x7ffffffe);

/// The same with a UTF-8 format.
OV_EXPORT void formatAppendUtf8(UnitBuffer &out, const char *format, va_list args, DescribeFn describe,
                                void *context, size_t maxUnits = 0x7ffffffe);

} // namespace ov::text
