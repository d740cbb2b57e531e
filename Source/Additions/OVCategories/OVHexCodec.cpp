// Hexadecimal text to and from bytes, through 256-entry tables.
#include "OVByteCodecs.h"

#include <array>
#include <string.h>

namespace ov::codec {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// Both digits of every byte value, high half first.
constexpr std::array<char, 512> makeEncodeTable() {
  std::array<char, 512> t{};
  for (int i = 0; i < 256; ++i) {
    t[2 * i] = kDigits[i >> 4];
    t[2 * i + 1] = kDigits[i & 15];
  }
  return t;
}
constexpr std::array<char, 512> kEncode = makeEncodeTable();

constexpr uint8_t kSpace = 0x40;    // skipped
constexpr uint8_t kInvalid = 0x80;  // ends the text as a failure

constexpr std::array<uint8_t, 256> makeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto &v : t) v = kInvalid;
  for (int i = 0; i < 10; ++i) t['0' + i] = uint8_t(i);
  for (int i = 0; i < 6; ++i) {
    t['A' + i] = uint8_t(10 + i);
    t['a' + i] = uint8_t(10 + i);
  }
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r'}) t[uint8_t(c)] = kSpace;
  return t;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

} // namespace

void hexEncode(const uint8_t *bytes, size_t length, char *out) {
  size_t i = 0;
  for (; i + 4 <= length; i += 4, out += 8) {
    memcpy(out, &kEncode[2 * bytes[i]], 2);
    memcpy(out + 2, &kEncode[2 * bytes[i + 1]], 2);
    memcpy(out + 4, &kEncode[2 * bytes[i + 2]], 2);
    memcpy(out + 6, &kEncode[2 * bytes[i + 3]], 2);
  }
  for (; i < length; ++i, out += 2) memcpy(out, &kEncode[2 * bytes[i]], 2);
}

ptrdiff_t hexDecode(const uint8_t *text, size_t length, uint8_t *out) {
  uint8_t *const start = out;
  size_t i = 0;
  while (i < length) {
    // Fast path: runs of digit pairs without white space.
    while (i + 2 <= length) {
      const uint8_t hi = kDecode[text[i]], lo = kDecode[text[i + 1]];
      if ((hi | lo) & (kSpace | kInvalid)) break;
      *out++ = uint8_t(hi << 4 | lo);
      i += 2;
    }
    if (i >= length) break;

    // Slow path: one byte whose digits may be split by white space.
    uint8_t v = kDecode[text[i++]];
    if (v == kSpace) continue;
    if (v == kInvalid) return -1;
    uint8_t lo = kSpace;
    while (i < length && (lo = kDecode[text[i]]) == kSpace) ++i;
    if (i >= length) return -1;  // a digit without its partner
    if (lo == kInvalid) return -1;
    ++i;
    *out++ = uint8_t(v << 4 | lo);
  }
  if (out == start) return -1;   // no digits at all
  return out - start;
}

} // namespace ov::codec
