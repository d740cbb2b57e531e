// Base64 encoding and decoding: table driven, several bytes per step, with an
// AVX2 path chosen at run time for long runs of alphabet characters.
#include <OrvaneBase/OVMimeCodecs.h>

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace ov::mime {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Byte classes of the decoder: 0..63 alphabet values, then the specials.
enum : uint8_t { kSkip = 0x80, kEquals = 0x81, kDash = 0x82, kNul = 0x83 };

struct Tables {
  uint8_t value[256];
  // Value of a character shifted into its place of a 24-bit group; a byte
  // outside the alphabet sets bit 24, so one test covers four characters.
  uint32_t d0[256], d1[256], d2[256], d3[256];
  // Two characters for every 12-bit group.
  uint16_t pair[4096];

  Tables() {
    for (int i = 0; i < 256; i++) value[i] = kSkip;
    for (int i = 0; i < 64; i++) value[(uint8_t)kAlphabet[i]] = (uint8_t)i;
    value[(uint8_t)'='] = kEquals;
    value[(uint8_t)'-'] = kDash;
    value[0] = kNul;
    for (int i = 0; i < 256; i++) {
      uint32_t v = value[i];
      if (v < 64) {
        d0[i] = v << 18;
        d1[i] = v << 12;
        d2[i] = v << 6;
        d3[i] = v;
      } else {
        d0[i] = d1[i] = d2[i] = d3[i] = 1u << 24;
      }
    }
    for (int i = 0; i < 4096; i++) {
      // Stored through memcpy so that the two characters keep their order in memory on any byte
      // order; entry 1 is "AB".
      uint8_t pairBytes[2] = {(uint8_t)kAlphabet[i >> 6], (uint8_t)kAlphabet[i & 63]};
      memcpy(&pair[i], pairBytes, 2);
    }
  }
};

const Tables &tables() {
  static const Tables t;
  return t;
}

inline void put3(uint8_t *out, uint32_t x) {
  out[0] = (uint8_t)(x >> 16);
  out[1] = (uint8_t)(x >> 8);
  out[2] = (uint8_t)x;
}

#if defined(__x86_64__)
// 32 alphabet characters (hiNibbles: each byte's high nibble) to 24 bytes,
// stored with 8 bytes of scratch after them.
__attribute__((target("avx2"))) inline void decodeBlockAvx2(__m256i in, __m256i hiNibbles, uint8_t *out) {
  const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                           19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mergeA = _mm256_set1_epi32(0x01400140);
  const __m256i mergeB = _mm256_set1_epi32(0x00011000);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                                        4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  __m256i eq2F = _mm256_cmpeq_epi8(in, _mm256_set1_epi8(0x2F));
  __m256i roll = _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles));
  __m256i values = _mm256_add_epi8(in, roll);
  __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(values, mergeA), mergeB);
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(out),
                      _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, pack), lanes));
}

// 32 characters to 24 bytes per step. A block that holds something outside
// the alphabet gives its whole quads before it; bytes that only separate
// characters (line breaks, spaces) are stepped over and the blocks go on, so
// a body in lines never leaves this loop. Stops where a quad is cut or a
// byte with a meaning of its own ("=", "-", NUL) comes, at st.pos 0 as the
// caller's byte rules expect. Writes 32 bytes per step (8 of scratch).
__attribute__((target("avx2"))) size_t decodeBlocksAvx2(const uint8_t *&src, const uint8_t *end,
                                                        uint8_t *dst, const uint8_t *value) {
  const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                         0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                         0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i mask2F = _mm256_set1_epi8(0x2F);
  const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                        20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  const __m256i filler = _mm256_set1_epi8('A'); // stands in for what follows the last whole quad
  const __m256i zero = _mm256_setzero_si256();
  uint8_t *out = dst;
  const uint8_t *p = src;
  while (end - p >= 32) {
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask2F);
    __m256i loNibbles = _mm256_and_si256(in, mask2F);
    __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
    __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
    if (_mm256_testz_si256(lo, hi)) {
      decodeBlockAvx2(in, hiNibbles, out);
      out += 24;
      p += 32;
      continue;
    }
    // Bit i: byte i is outside the alphabet.
    uint32_t other = ~(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(lo, hi), zero));
    unsigned good = (unsigned)__builtin_ctz(other), whole = good & ~3u;
    if (whole) {
      __m256i keep = _mm256_cmpgt_epi8(_mm256_set1_epi8((char)whole), iota);
      __m256i part = _mm256_blendv_epi8(filler, in, keep);
      decodeBlockAvx2(part, _mm256_and_si256(_mm256_srli_epi32(part, 4), mask2F), out);
      out += whole / 4 * 3;
      p += whole;
    }
    if (good != whole) break; // a quad runs on past the separator: the byte rules carry it
    const uint8_t *q = p;
    while (q < end && value[*q] == kSkip) q++;
    if (q == p) break;
    p = q;
  }
  src = p;
  return (size_t)(out - dst);
}

// Read from CPUID at first use: __builtin_cpu_supports would make the
// library run the compiler's whole feature survey in a constructor at load,
// a cost every program pays whether or not it ever decodes base64.
bool haveAvx2() {
  static const bool yes = [] {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0)); // the system saves the vector registers
    if ((lo & 6) != 6) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
  }();
  return yes;
}
#endif

} // namespace

size_t base64Encode(const uint8_t *src, size_t n, uint8_t *dst) {
  const Tables &t = tables();
  uint8_t *out = dst;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // For "Man" v is 0x4D616E; its halves 0x4D6 and 0x16E select "TW" and "Fu".
    uint32_t v = (uint32_t)src[i] << 16 | (uint32_t)src[i + 1] << 8 | src[i + 2];
    memcpy(out, &t.pair[v >> 12], 2);
    memcpy(out + 2, &t.pair[v & 0xfff], 2);
    out += 4;
  }
  size_t left = n - i;
  if (left) {
    // One leftover byte gives two characters and "==", two give three and "=". A lone 'M' (0x4D)
    // becomes "TQ==".
    uint32_t v = (uint32_t)src[i] << 16 | (left == 2 ? (uint32_t)src[i + 1] << 8 : 0);
    out[0] = (uint8_t)kAlphabet[v >> 18];
    out[1] = (uint8_t)kAlphabet[(v >> 12) & 63];
    out[2] = left == 2 ? (uint8_t)kAlphabet[(v >> 6) & 63] : '=';
    out[3] = '=';
    out += 4;
  }
  return (size_t)(out - dst);
}

size_t base64EncodedLinesLength(size_t n, size_t lineLength) {
  if (n == 0) return 0;
  size_t chars = base64EncodedLength(n);
  // Rounded up, because a short last line gets its CR LF too: 58 bytes at 76 per line are 80
  // characters on 2 lines, 84 in all.
  size_t lines = (chars + lineLength - 1) / lineLength;
  return chars + 2 * lines;
}

size_t base64EncodeLines(const uint8_t *src, size_t n, uint8_t *dst, size_t lineLength) {
  // Whole groups of three per line (57 bytes for 76 characters) keep padding out of all but the
  // last line. lineLength must be at least 4, or i would never advance.
  size_t perLine = lineLength / 4 * 3;
  uint8_t *out = dst;
  for (size_t i = 0; i < n; i += perLine) {
    size_t take = n - i < perLine ? n - i : perLine;
    out += base64Encode(src + i, take, out);
    *out++ = '\r';
    *out++ = '\n';
  }
  return (size_t)(out - dst);
}

size_t base64DecodeUpdate(Base64State &st, const uint8_t *src, size_t n, uint8_t *dst, Base64Rules rules) {
  if (st.stopped) return 0;
  const Tables &t = tables();
  const uint8_t *p = src, *end = src + n;
  uint8_t *out = dst;
  for (;;) {
    while (st.pos == 0) {
#if defined(__x86_64__)
      if (end - p >= 64 && haveAvx2()) out += decodeBlocksAvx2(p, end, out, t.value);
#endif
      // Whole quads of alphabet characters, two per step where possible.
      while (end - p >= 8) {
        uint32_t a = t.d0[p[0]] | t.d1[p[1]] | t.d2[p[2]] | t.d3[p[3]];
        uint32_t b = t.d0[p[4]] | t.d1[p[5]] | t.d2[p[6]] | t.d3[p[7]];
        if ((a | b) >> 24) {
          if (a >> 24) break;
          put3(out, a);
          out += 3;
          p += 4;
          break;
        }
        put3(out, a);
        put3(out + 3, b);
        out += 6;
        p += 8;
      }
      if (end - p >= 4) {
        uint32_t a = t.d0[p[0]] | t.d1[p[1]] | t.d2[p[2]] | t.d3[p[3]];
        if (!(a >> 24)) {
          put3(out, a);
          out += 3;
          p += 4;
          continue;
        }
      }
      // Between quads, bytes that only separate characters go as a run.
      const uint8_t *q = p;
      while (q < end && t.value[*q] == kSkip) q++;
      if (q == p) break;
      p = q;
    }
    // One byte at a time until the quad is complete again.
    if (p == end) break;
    uint8_t v = t.value[*p++];
    if (v < 64) {
      st.buf[st.pos++] = v;
      if (st.pos == 4) {
        put3(out, (uint32_t)st.buf[0] << 18 | (uint32_t)st.buf[1] << 12 | (uint32_t)st.buf[2] << 6 | st.buf[3]);
        out += 3;
        st.pos = 0;
      }
      continue;
    }
    if (v == kEquals) {
      if (rules == Base64Rules::Context) st.atEnd = true;
      if (rules == Base64Rules::Padded) {
        st.atEnd = true;
        st.padded = true;
        st.paddingAt = (size_t)(p - 1 - src);
        break;
      }
      continue;
    }
    if (v == kDash) {
      st.atEnd = true;
      if (rules == Base64Rules::Document) st.stopped = true;
      break;
    }
    if (v == kNul && rules == Base64Rules::Document) {
      st.atEnd = true;
      st.stopped = true;
      break;
    }
  }
  return (size_t)(out - dst);
}

size_t base64DecodeFlush(Base64State &st, uint8_t *dst) {
  // Two pending characters hold one byte and three hold two; a single one has just 6 bits and is
  // discarded. "TQ" leaves 19 and 16, so x is 0x4D0000 and the byte 0x4D.
  size_t n = st.pos > 1 ? st.pos - 1 : 0;
  if (n) {
    uint32_t x = (uint32_t)st.buf[0] << 18 | (uint32_t)st.buf[1] << 12 | (st.pos > 2 ? (uint32_t)st.buf[2] << 6 : 0);
    dst[0] = (uint8_t)(x >> 16);
    if (n > 1) dst[1] = (uint8_t)(x >> 8);
  }
  // Only the pending quad is cleared; atEnd and stopped keep their values.
  st.pos = 0;
  return n;
}

} // namespace ov::mime
