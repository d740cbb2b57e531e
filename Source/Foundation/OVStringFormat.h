// The printf engine behind every formatted string: C directives plus %@.
#pragma once

#include <Foundation/NSString.h>

#include <cstdarg>
#include <string>

namespace ov {
// Appends format expanded with args to out. %@ prints -description ("(null)"
// for nil); every other directive goes through the C library's formatter.
void formatString(std::u16string &out, NSString *format, va_list args);
void appendUtf8(std::u16string &out, const char *bytes, size_t n);
} // namespace ov
