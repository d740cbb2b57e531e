// Position scans over 16-bit units, shared by the conversions and OVUnicode.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ov::unicode {

// Index of the first unit >= limit (limit > 0), or n.
size_t firstAtLeast(const char16_t *s, size_t n, char16_t limit) noexcept;

// Index of the first unit that is not valid Unicode, or n: U+FFFE, U+FFFF,
// U+FDD0-U+FDEF, a low surrogate without a high one before it, a high
// surrogate not followed by a low one (also at the end).
size_t validPrefix(const char16_t *s, size_t n) noexcept;

// Index of the first unit in U+FDD0-U+FDEF or U+FFFE-U+FFFF, or n.
size_t firstNonCharacter(const char16_t *s, size_t n) noexcept;

} // namespace ov::unicode
