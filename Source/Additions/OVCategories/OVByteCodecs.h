// Byte engines behind the NSData additions: MD5, hexadecimal text and
// uuencoding. Plain C++ on raw buffers, no objects, so the object layer only
// sizes the output once and hands the bytes over.
//
// Exported (but not installed) so the engine tests and benchmarks can drive
// them directly; library code reaches them through the NSData category.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define OV_CODEC_API __attribute__((visibility("default")))

namespace ov::codec {

// ---------------------------------------------------------------- MD5
// The RFC 1321 context: four chaining words, the message length in bits
// (64-bit, so inputs past 512 MiB keep a correct length), and the pending
// partial block. Words are read and written little-endian explicitly, so the
// digest does not depend on the host's byte order.
struct MD5Context {
  uint32_t state[4];
  uint64_t bitCount;
  uint8_t block[64];
};

inline constexpr size_t kMD5DigestLength = 16;

OV_CODEC_API void md5Init(MD5Context *ctx);
OV_CODEC_API void md5Update(MD5Context *ctx, const void *bytes, size_t length);
OV_CODEC_API void md5Final(MD5Context *ctx, uint8_t digest[kMD5DigestLength]);
OV_CODEC_API void md5(const void *bytes, size_t length, uint8_t digest[kMD5DigestLength]);

// ---------------------------------------------------------------- hex
// Two upper-case digits per byte, high half first. `out` holds 2 * length.
OV_CODEC_API void hexEncode(const uint8_t *bytes, size_t length, char *out);

// Reads hexadecimal digits of either case; C-locale white space (space, \t,
// \n, \v, \f, \r) is skipped anywhere, also between the two digits of one
// byte. `out` must hold length / 2 bytes. Answers the number of bytes
// written, or -1 for any other character, an unpaired digit, or no digits.
OV_CODEC_API ptrdiff_t hexDecode(const uint8_t *text, size_t length, uint8_t *out);

// The same reading, fed piece by piece: a digit whose partner is in the next
// piece waits in the decoder. UTF-16 units from 0x80 up are never digits.
class OV_CODEC_API HexDecoder {
public:
  // Appends to `out` (room for (length + 1) / 2 bytes) and answers the bytes
  // written, or -1 once a character is neither digit nor white space (the
  // decoder then stays failed).
  ptrdiff_t feed(const uint8_t *text, size_t length, uint8_t *out);
  ptrdiff_t feed(const uint16_t *units, size_t length, uint8_t *out);
  // Whether the whole text was good: no bad character, no digit left over,
  // at least one byte.
  bool finish() const { return !failed_ && pending_ < 0 && produced_ > 0; }

private:
  template <class Unit> ptrdiff_t run(const Unit *text, size_t length, uint8_t *out);
  int pending_ = -1;  // the high half of a byte whose low digit is still to come
  bool failed_ = false;
  size_t produced_ = 0;
};

// ---------------------------------------------------------------- uuencode
inline constexpr size_t kUULineBytes = 45;

// Characters of the data lines for `length` bytes, line feeds included
// (header and trailer not counted).
OV_CODEC_API size_t uuencodedBodyLength(size_t length);

// Writes the data lines for `length` bytes (45 per line, the last shorter),
// each a length character, four characters per three bytes and a line feed.
// The value 0 is written as '`'. Answers the characters written, which is
// uuencodedBodyLength(length).
OV_CODEC_API size_t uuencodeBody(const uint8_t *bytes, size_t length, char *out);

// What a scan of uuencoded text found. Offsets index the scanned text.
struct UUDecodeScan {
  bool headerFound = false;   // a "begin " line with an ASCII name was accepted
  bool endFound = false;      // a zero-count (or empty) data line ended the data
  uint32_t mode = 0;          // octal digits after "begin "
  size_t nameOffset = 0;      // the name: the rest of the header line after the
  size_t nameLength = 0;      //   spaces, one trailing CR dropped
  size_t dataOffset = 0;      // first byte after the header line
  size_t decodedLength = 0;   // bytes the data lines give, in total
};

// Pass one over complete lines (text after the last line feed is ignored):
// finds the header, then adds up the counts of the data lines up to the
// first zero-count line. Reads nothing past `length`.
OV_CODEC_API UUDecodeScan uudecodeScan(const uint8_t *text, size_t length);

// Pass two: decodes the data lines the scan found into `out`, which must hold
// scan.decodedLength bytes. Characters missing at the end of a short line
// count as 0; characters beyond those needed are ignored; one CR before the
// line feed is never decoded as data.
OV_CODEC_API void uudecodeBody(const uint8_t *text, size_t length, const UUDecodeScan &scan,
                               uint8_t *out);

} // namespace ov::codec
