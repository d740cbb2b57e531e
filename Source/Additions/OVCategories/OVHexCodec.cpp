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

namespace {
inline uint8_t classify(uint8_t c) { return kDecode[c]; }
inline uint8_t classify(uint16_t u) { return u < 0x80 ? kDecode[u] : kInvalid; }
} // namespace

template <class Unit> ptrdiff_t HexDecoder::run(const Unit *text, size_t length, uint8_t *out) {
  if (failed_) return -1;
  uint8_t *const start = out;
  size_t i = 0;
  if (pending_ >= 0) {  // finish the byte the last piece began
    for (; i < length; ++i) {
      const uint8_t v = classify(text[i]);
      if (v == kSpace) continue;
      if (v == kInvalid) {
        failed_ = true;
        return -1;
      }
      *out++ = uint8_t(pending_ << 4 | v);
      pending_ = -1;
      ++i;
      break;
    }
  }
  while (i < length) {
    // Fast path: runs of digit pairs without white space.
    while (i + 2 <= length) {
      const uint8_t hi = classify(text[i]), lo = classify(text[i + 1]);
      if ((hi | lo) & (kSpace | kInvalid)) break;
      *out++ = uint8_t(hi << 4 | lo);
      i += 2;
    }
    if (i >= length) break;

    // Slow path: one byte whose digits may be split by white space or by the
    // end of this piece.
    const uint8_t hi = classify(text[i++]);
    if (hi == kSpace) continue;
    if (hi == kInvalid) {
      failed_ = true;
      return -1;
    }
    uint8_t lo = kSpace;
    while (i < length && (lo = classify(text[i])) == kSpace) ++i;
    if (i >= length) {
      pending_ = hi;
      break;
    }
    if (lo == kInvalid) {
      failed_ = true;
      return -1;
    }
    ++i;
    *out++ = uint8_t(hi << 4 | lo);
  }
  produced_ += size_t(out - start);
  return out - start;
}

ptrdiff_t HexDecoder::feed(const uint8_t *text, size_t length, uint8_t *out) { return run(text, length, out); }
ptrdiff_t HexDecoder::feed(const uint16_t *units, size_t length, uint8_t *out) { return run(units, length, out); }

ptrdiff_t hexDecode(const uint8_t *text, size_t length, uint8_t *out) {
  HexDecoder decoder;
  const ptrdiff_t n = decoder.feed(text, length, out);
  return decoder.finish() ? n : -1;
}

} // namespace ov::codec
