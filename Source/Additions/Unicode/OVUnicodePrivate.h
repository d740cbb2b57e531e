// Shared between the registry, the conversions and the byte tables.
#pragma once

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVObjCRuntime.h>
#include <OrvaneBase/OVUnicode.h>

#include <stddef.h>
#include <stdint.h>

namespace ov::unicode {

// The registry's row for a number, after setup; null where none is indexed.
const _strenc_ *encodingRow(NSStringEncoding enc);
// iconv's name for this host's unichar arrays ("UTF-16LE" here).
const char *unicodeIconvName();

// Own single-byte tables: 256 forward units per encoding (kNoChar where a
// byte has no character) and a two-level reverse index from units to bytes.
inline constexpr char16_t kNoChar = 0xFFFF;
struct ByteTable {
  const char16_t *forward;       // 256 entries
  const uint8_t *const *reverse; // 256 pages of 256 bytes; 0 = not mapped (U+0000 aside)
  bool hasGaps;                  // some byte decodes to kNoChar
};
// The table of NEXTSTEP, ISO Latin 2, ISO Cyrillic, ISO Thai or ISO Latin 9; null for any other.
const ByteTable *byteTable(NSStringEncoding enc);

// GSM 03.38.
const char16_t *gsmForward();     // 128 entries
const char16_t *gsmEscapeForward(); // 256 entries: the character after 0x1B, 0 where none
// Encoding look-up of one unit: 0 = none, else kGsmByte | b, kGsmEscape | b or kGsmLossy | b.
inline constexpr uint16_t kGsmByte = 0x100, kGsmEscape = 0x200, kGsmLossy = 0x400;
uint16_t gsmEncode(char16_t u);

} // namespace ov::unicode
