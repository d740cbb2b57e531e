// SSE4.1 kernels of the UTF-8 <-> UTF-16 transcoders (x86 only). Each one
// converts as much as it can in whole blocks and leaves the rest, always at
// a character boundary, to the portable loops in OVTranscode.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace ov::text::simd {

// Length of a well-formed UTF-8 sequence starting at p, or 0. *cp gets its scalar.
inline size_t decodeOne(const uint8_t *p, const uint8_t *end, uint32_t *cp) {
  uint32_t b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  if (b0 < 0xE0) {
    if (b0 < 0xC2 || end - p < 2) return 0;
    uint32_t b1 = p[1] ^ 0x80u;
    if (b1 > 0x3F) return 0;
    *cp = ((b0 & 0x1F) << 6) | b1;
    return 2;
  }
  if (b0 < 0xF0) {
    if (end - p < 3) return 0;
    uint32_t b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u;
    if ((b1 | b2) > 0x3F) return 0;
    uint32_t c = ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
    if (c < 0x800 || c - 0xD800u < 0x800u) return 0;
    *cp = c;
    return 3;
  }
  if (b0 > 0xF4 || end - p < 4) return 0;
  uint32_t b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u, b3 = p[3] ^ 0x80u;
  if ((b1 | b2 | b3) > 0x3F) return 0;
  uint32_t c = ((b0 & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
  if (c < 0x10000 || c > 0x10FFFF) return 0;
  *cp = c;
  return 4;
}

// Whether the kernels may run on this processor (decided once).
bool available() noexcept;

// Validates and decodes 64-byte blocks while at least 80 bytes remain. False
// for ill-formed input. acc gathers a mask of the units (see utf8ToUtf16 in
// OVTranscode.h). Leaves p at the start of a character.
bool utf8ToUtf16(const uint8_t *&p, const uint8_t *end, const uint8_t *start, char16_t *&o,
                 uint32_t &acc) noexcept;

// Encodes blocks of 16 units; stops shortly before the first surrogate, or
// when fewer than 16 units remain. dst room: 3 bytes a unit.
void utf16ToUtf8(const char16_t *&p, const char16_t *end, uint8_t *&o) noexcept;

} // namespace ov::text::simd
