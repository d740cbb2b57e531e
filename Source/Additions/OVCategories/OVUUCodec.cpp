// uuencoded data lines, written and read.
//
// Reading is two passes over complete lines: the scan finds the header and
// the total decoded size so the caller can size its buffer once, then the
// body pass decodes straight into it.
#include "OVByteCodecs.h"

#include <string.h>

namespace ov::codec {
namespace {

// Value v is written as v + 0x20, except 0, which is '`' so lines carry no
// trailing spaces that mailers might strip.
constexpr char kUUChars[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";

inline uint8_t uuValue(uint8_t c) { return uint8_t(c - 0x20) & 0x3F; }

constexpr size_t kMaxLineCount = 63;                       // largest count a length character gives
constexpr size_t kMaxLineChars = (kMaxLineCount + 2) / 3 * 4;

// One line of the text: [begin, end) without its line feed; `next` is where
// the following line starts.
struct Line {
  const uint8_t *begin;
  const uint8_t *end;
  const uint8_t *next;
};

inline bool nextLine(const uint8_t *&pos, const uint8_t *limit, Line &line) {
  if (pos >= limit) return false;
  const void *nl = memchr(pos, '\n', size_t(limit - pos));
  if (!nl) return false;  // text after the last line feed is not a line
  line.begin = pos;
  line.end = static_cast<const uint8_t *>(nl);
  line.next = line.end + 1;
  pos = line.next;
  return true;
}

inline void dropOneCR(Line &line) {
  if (line.end > line.begin && line.end[-1] == '\r') --line.end;
}

// The number of bytes a data line gives, 0 for the line that ends the data.
inline size_t lineCount(const Line &line) {
  return line.end > line.begin ? uuValue(line.begin[0]) : 0;
}

inline void encodeGroup(uint8_t b1, uint8_t b2, uint8_t b3, char *out) {
  out[0] = kUUChars[b1 >> 2];
  out[1] = kUUChars[((b1 & 0x03) << 4) | (b2 >> 4)];
  out[2] = kUUChars[((b2 & 0x0F) << 2) | (b3 >> 6)];
  out[3] = kUUChars[b3 & 0x3F];
}

} // namespace

size_t uuencodedBodyLength(size_t length) {
  const size_t full = length / kUULineBytes, rest = length % kUULineBytes;
  size_t chars = full * (2 + kUULineBytes / 3 * 4);
  if (rest) chars += 2 + (rest + 2) / 3 * 4;
  return chars;
}

size_t uuencodeBody(const uint8_t *bytes, size_t length, char *out) {
  char *const start = out;
  while (length) {
    const size_t n = length < kUULineBytes ? length : kUULineBytes;
    *out++ = kUUChars[n];
    size_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) encodeGroup(bytes[i], bytes[i + 1], bytes[i + 2], out);
    if (i < n) {  // a last, incomplete group: missing bytes count as 0
      const uint8_t b2 = i + 1 < n ? bytes[i + 1] : 0;
      encodeGroup(bytes[i], b2, 0, out);
      out += 4;
    }
    *out++ = '\n';
    bytes += n;
    length -= n;
  }
  return size_t(out - start);
}

UUDecodeScan uudecodeScan(const uint8_t *text, size_t length) {
  UUDecodeScan scan;
  const uint8_t *pos = text, *const limit = text + length;
  Line line;

  while (!scan.headerFound && nextLine(pos, limit, line)) {
    if (line.end - line.begin <= 6 || memcmp(line.begin, "begin ", 6) != 0) continue;
    dropOneCR(line);
    const uint8_t *p = line.begin + 6;
    uint32_t mode = 0;  // wraps silently for absurdly long digit runs, never overflows
    for (; p < line.end && *p >= '0' && *p <= '7'; ++p) mode = mode * 8 + uint32_t(*p - '0');
    while (p < line.end && *p == ' ') ++p;
    bool ascii = true;
    for (const uint8_t *q = p; q < line.end; ++q) ascii &= *q < 0x80;
    if (!ascii) continue;  // not a header: keep looking
    scan.headerFound = true;
    scan.mode = mode;
    scan.nameOffset = size_t(p - text);
    scan.nameLength = size_t(line.end - p);
    scan.dataOffset = size_t(line.next - text);
  }
  if (!scan.headerFound) return scan;

  while (nextLine(pos, limit, line)) {
    dropOneCR(line);
    const size_t n = lineCount(line);
    if (n == 0) {
      scan.endFound = true;
      break;
    }
    scan.decodedLength += n;
  }
  return scan;
}

void uudecodeBody(const uint8_t *text, size_t length, const UUDecodeScan &scan, uint8_t *out) {
  if (!scan.headerFound) return;
  const uint8_t *pos = text + scan.dataOffset, *const limit = text + length;
  size_t remaining = scan.decodedLength;
  Line line;
  // Characters of one line, padded with value-0 characters so a short line
  // decodes like a full one.
  uint8_t chars[kMaxLineChars];

  while (remaining && nextLine(pos, limit, line)) {
    dropOneCR(line);
    size_t n = lineCount(line);
    if (n == 0) break;
    if (n > remaining) n = remaining;  // the scan saw the same lines; defensive only
    const size_t needed = (n + 2) / 3 * 4;
    const size_t have = size_t(line.end - line.begin) - 1;
    const size_t take = have < needed ? have : needed;
    memcpy(chars, line.begin + 1, take);
    memset(chars + take, ' ', needed - take);

    const uint8_t *c = chars;
    size_t left = n;
    for (; left >= 3; left -= 3, c += 4, out += 3) {
      const uint8_t v0 = uuValue(c[0]), v1 = uuValue(c[1]), v2 = uuValue(c[2]), v3 = uuValue(c[3]);
      out[0] = uint8_t(v0 << 2 | v1 >> 4);
      out[1] = uint8_t(v1 << 4 | v2 >> 2);
      out[2] = uint8_t(v2 << 6 | v3);
    }
    if (left) {
      const uint8_t v0 = uuValue(c[0]), v1 = uuValue(c[1]), v2 = uuValue(c[2]);
      out[0] = uint8_t(v0 << 2 | v1 >> 4);
      if (left == 2) out[1] = uint8_t(v1 << 4 | v2 >> 2);
      out += left;
    }
    remaining -= n;
  }
}

} // namespace ov::codec
