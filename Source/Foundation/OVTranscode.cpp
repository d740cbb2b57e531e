// UTF-8 <-> UTF-16 and 8-bit transcoding.
//
// The decoders alternate between two loops: a 16-byte SSE2 step that widens
// any leading ASCII bytes at once (storing all 16 lanes and advancing over
// the ASCII prefix only, which is why destinations are sized to the source),
// and a scalar loop over the following run of multi-byte sequences. Mixed
// text thus pays one vector probe per ASCII run, not per byte.
#include <Foundation/OVTranscode.h>

#include "OVTranscodeSimd.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#define OV_HAVE_SSE2 1
#else
#define OV_HAVE_SSE2 0
#endif

namespace ov::text {

namespace {

// Writes the three-byte form, so c must lie in 0x800..0xFFFF: 0x20AC becomes E2 82 AC.
inline void put3(uint8_t *o, uint32_t c) {
  o[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
  o[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  o[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
}

// One character: a unit, or a surrogate pair. False for a lone half
// unless lossy (then U+FFFD).
inline bool encodeOne(const char16_t *&p, const char16_t *end, uint8_t *&o, bool lossy) {
  // On success p and o move past the character; on failure both stay where they were. The caller
  // must leave room at o for up to four bytes.
  uint32_t c = *p;
  if (c < 0x80) {
    *o++ = static_cast<uint8_t>(c);
    ++p;
  } else if (c < 0x800) {
    o[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    o[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    o += 2;
    ++p;
  } else if (c - 0xD800u >= 0x800u) {
    put3(o, c);
    o += 3;
    ++p;
  } else if (c < 0xDC00 && end - p >= 2 && static_cast<uint32_t>(p[1]) - 0xDC00u < 0x400u) {
    // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
    // 0x1F600, stored as F0 9F 98 80.
    uint32_t cp = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
    o[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    o[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    o[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    o += 4;
    p += 2;
  } else {
    if (!lossy) return false;
    put3(o, 0xFFFD);
    o += 3;
    ++p;
  }
  return true;
}

} // namespace

// Counts the leading bytes below 0x80, answering n when all of them are. The other converters use
// it to find how far they can copy or widen without decoding.
size_t asciiPrefix(const uint8_t *s, size_t n) noexcept {
  size_t i = 0;
#if OV_HAVE_SSE2
  for (; i + 16 <= n; i += 16) {
    // Each mask bit is the top bit of one byte, so the lowest set bit is the index of the first
    // non-ASCII byte in the block.
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i))));
    if (m) return i + static_cast<size_t>(__builtin_ctz(m));
  }
#endif
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Strict decoder: any malformed sequence answers npos, with dst possibly partly written. dst needs
// room for n units. No sequence yields more units than it has bytes, so o never gets ahead of p
// and the 16-unit stores below stay within that room.
size_t utf8ToUtf16(const uint8_t *s, size_t n, char16_t *dst, char16_t *orOut) noexcept {
  const uint8_t *p = s, *end = s + n;
  char16_t *o = dst;
  uint32_t acc = 0;
  // The kernel needs 80 bytes to run: a 64-byte block and the bytes after it that it looks at. It
  // stops at a character boundary, so the loop below can finish the tail without knowing what came
  // before.
  if (n >= 80 && simd::available() && !simd::utf8ToUtf16(p, end, s, o, acc)) return npos;
  while (p < end) {
#if OV_HAVE_SSE2
    if (end - p >= 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
      __m128i z = _mm_setzero_si128();
      // All 16 lanes are stored before the mask is examined; units past the ASCII prefix are junk
      // that later output overwrites or the returned length excludes.
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, z));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, z));
      if (mask == 0) {
        p += 16;
        o += 16;
        continue;
      }
      unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      p += k;
      o += k;
    } else
#endif
    if (*p < 0x80) {
      *o++ = *p++;
      continue;
    }
    // A run of multi-byte sequences; leave it at the next ASCII byte.
    for (;;) {
      // p is at a byte of 0x80 or more here, on entry and on every further turn.
      uint32_t b0 = p[0];
      if (b0 < 0xE0) {
        // Leads below 0xC2 are stray continuations or the overlong C0 and C1. The length test must
        // come before p[1] is read.
        if (b0 < 0xC2 || end - p < 2) return npos;
        // Flipping the top bit maps 80..BF to 0..3F and everything else above 3F, so one
        // comparison both checks and strips a continuation. C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        uint32_t b1 = p[1] ^ 0x80u;
        if (b1 > 0x3F) return npos;
        uint32_t c = ((b0 & 0x1F) << 6) | b1;
        *o++ = static_cast<char16_t>(c);
        acc |= c;
        p += 2;
      } else if (b0 < 0xF0) {
        if (end - p < 3) return npos;
        uint32_t b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u;
        if ((b1 | b2) > 0x3F) return npos;
        uint32_t c = ((b0 & 0x0F) << 12) | (b1 << 6) | b2;
        // Rejects overlong forms, then encoded surrogates by the wrapping range test.
        if (c < 0x800 || c - 0xD800u < 0x800u) return npos;
        *o++ = static_cast<char16_t>(c);
        acc |= c;
        p += 3;
      } else {
        if (b0 > 0xF4 || end - p < 4) return npos;
        uint32_t b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u, b3 = p[3] ^ 0x80u;
        if ((b1 | b2 | b3) > 0x3F) return npos;
        uint32_t c = ((b0 & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
        // Rejects overlong four-byte forms and values past the end of Unicode; F4 as a lead still
        // needs the upper check.
        if (c < 0x10000 || c > 0x10FFFF) return npos;
        c -= 0x10000;
        // F0 9F 98 80 decodes to 0x1F600; the remaining 0xF600 splits into 0x3D and 0x200, giving
        // D83D DE00.
        o[0] = static_cast<char16_t>(0xD800 + (c >> 10));
        o[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        o += 2;
        // A pair never fits in Latin-1, so any value with bits above 0xFF would serve the caller's
        // test.
        acc |= 0xD800;
        p += 4;
      }
      if (p >= end || *p < 0x80) break;
    }
  }
  // Only multi-byte sequences feed acc: ASCII never decides the Latin-1 test.
  if (orOut) *orOut = static_cast<char16_t>(acc);
  return static_cast<size_t>(o - dst);
}

// Never fails: bad input becomes U+FFFD. Each replacement consumes at least one byte, so n units
// of room are enough here too.
size_t utf8ToUtf16Lossy(const uint8_t *s, size_t n, char16_t *dst) noexcept {
  const uint8_t *p = s, *end = s + n;
  char16_t *o = dst;
  while (p < end) {
    size_t k = asciiPrefix(p, static_cast<size_t>(end - p));
    latin1ToUtf16(p, k, o);
    p += k;
    o += k;
    if (p >= end) break;
    uint32_t c;
    size_t len = simd::decodeOne(p, end, &c);
    if (len) {
      if (c >= 0x10000) {
        c -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
      } else {
        *o++ = static_cast<char16_t>(c);
      }
      p += len;
      continue;
    }
    // Skip the maximal subpart of an ill-formed sequence: the lead byte and
    // every continuation byte that could still have led somewhere valid.
    uint32_t b0 = *p++;
    // Only the first continuation has a narrowed range, which excludes overlongs, surrogates and
    // values above 0x10FFFF; the loop widens it again after one byte. E2 82 41 skips E2 and 82,
    // writes one U+FFFD and leaves 41 to be read as 'A'.
    uint32_t lo = 0x80, hi = 0xBF;
    int need = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    for (int i = 0; i < need && p < end; ++i) {
      if (*p < lo || *p > hi) break;
      ++p;
      lo = 0x80;
      hi = 0xBF;
    }
    *o++ = 0xFFFD;
  }
  return static_cast<size_t>(o - dst);
}

// Answers npos for malformed input and equally for valid text above U+00FF, so npos alone does not
// mean the input is bad UTF-8. The output is never longer than the input.
size_t utf8ToLatin1(const uint8_t *s, size_t n, uint8_t *dst) noexcept {
  const uint8_t *p = s, *end = s + n;
  uint8_t *o = dst;
  while (p < end) {
    size_t k = asciiPrefix(p, static_cast<size_t>(end - p));
    memcpy(o, p, k);
    p += k;
    o += k;
    if (p >= end) break;
    uint32_t b0 = *p;
    // C2 and C3 are the only leads whose characters lie in 0x80..0xFF.
    if ((b0 != 0xC2 && b0 != 0xC3) || end - p < 2) return npos;
    uint32_t b1 = p[1] ^ 0x80u;
    if (b1 > 0x3F) return npos;
    *o++ = static_cast<uint8_t>(((b0 & 0x1F) << 6) | b1);
    p += 2;
  }
  return static_cast<size_t>(o - dst);
}

// Gives the exact number of units a strict decode would produce, or npos if a sequence does not
// decode.
size_t utf8CountUnits(const uint8_t *s, size_t n) noexcept {
  const uint8_t *p = s, *end = s + n;
  size_t units = 0;
  while (p < end) {
    size_t k = asciiPrefix(p, static_cast<size_t>(end - p));
    p += k;
    units += k;
    if (p >= end) break;
    uint32_t c;
    size_t len = simd::decodeOne(p, end, &c);
    if (!len) return npos;
    // Four-byte characters lie above 0xFFFF and take a surrogate pair.
    units += len == 4 ? 2 : 1;
    p += len;
  }
  return units;
}

size_t utf16ToUtf8(const char16_t *s, size_t n, uint8_t *dst, bool lossy) noexcept {
  const char16_t *p = s, *end = s + n;
  uint8_t *o = dst;
  const bool vector = n >= 18 && simd::available();
  // The vector stores of a block may run up to 4 bytes past its last
  // character: stopping the kernel two units early keeps them inside a
  // destination of exactly 3 * n bytes.
  const char16_t *vectorEnd = n >= 18 ? end - 2 : s;
  while (p < end) {
    if (vector && vectorEnd - p >= 16) {
      simd::utf16ToUtf8(p, vectorEnd, o);
      if (p >= end) break;
      if (end - p >= 16) {
        // The kernel stopped just before a surrogate: one character here, then back.
        if (!encodeOne(p, end, o, lossy)) return npos;
        continue;
      }
    }
#if OV_HAVE_SSE2
    if (end - p >= 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      __m128i wide = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
      unsigned asciiLanes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())));
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
      if (asciiLanes == 0xFFFF) {
        p += 8;
        o += 8;
        continue;
      }
      unsigned k = static_cast<unsigned>(__builtin_ctz(~asciiLanes)) / 2;
      p += k;
      o += k;
    } else
#endif
    if (*p < 0x80) {
      *o++ = static_cast<uint8_t>(*p++);
      continue;
    }
    while (p < end && *p >= 0x80)
      if (!encodeOne(p, end, o, lossy)) return npos;
  }
  return static_cast<size_t>(o - dst);
}

// Computes the size utf16ToUtf8 would write in lossy mode. hasLone may be null; it reports whether
// a strict conversion would fail.
size_t utf16Utf8Length(const char16_t *s, size_t n, bool *hasLone) noexcept {
  size_t bytes = 0;
  bool lone = false;
  size_t i = 0;
#if OV_HAVE_SSE2
  // Each unit counts 1, +1 from 0x80, +1 from 0x800, -1 as half of a pair
  // (a pair is 4 bytes). Pairs are checked in the vector: the high halves
  // shifted on by one lane must be exactly the low halves. The counts
  // gather in 16-bit lanes, emptied before they could overflow.
  const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi16(1);
  const __m128i ff80 = _mm_set1_epi16(static_cast<short>(0xFF80)), f800 = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i fc00 = _mm_set1_epi16(static_cast<short>(0xFC00));
  const __m128i d800 = _mm_set1_epi16(static_cast<short>(0xD800)), dc00 = _mm_set1_epi16(static_cast<short>(0xDC00));
  unsigned carry = 0; // a high half ended the previous block
  // Adds neighbouring 16-bit counts into 32-bit lanes, then folds the four lanes into one by
  // swapping halves and adding twice.
  auto drain = [&](__m128i acc) {
    acc = _mm_madd_epi16(acc, one);
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4E));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xB1));
    bytes += static_cast<uint32_t>(_mm_cvtsi128_si32(acc));
  };
  bool mismatch = false;
  while (!mismatch && n - i >= 8) {
    __m128i acc = z;
    // A lane gains at most 2 per block, so 4096 blocks reach 8192, well inside the signed 16-bit
    // range that the multiply-add in drain expects.
    size_t stop = n - i > 8 * 4096 ? i + 8 * 4096 : n;
    for (; stop - i >= 8; i += 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
      __m128i wide = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, ff80), z), one);
      __m128i wider = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, f800), z), one);
      __m128i hi = _mm_cmpeq_epi16(_mm_and_si128(v, fc00), d800);
      __m128i lo = _mm_cmpeq_epi16(_mm_and_si128(v, fc00), dc00);
      unsigned hm = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(hi, z)));
      unsigned lm = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, z)));
      // A pair in lanes 2 and 3 gives hm 0x04 and lm 0x08, which match after the shift. The carry
      // stands in for a high half in the last lane of the block before, whose partner must be in
      // lane 0.
      if ((((hm << 1) | carry) & 0xFF) != lm) {
        // Neither i nor acc has taken in this block, so the scalar loop can count it afresh from
        // its start.
        mismatch = true; // a lone half in this block: the scalar loop takes it from here
        break;
      }
      carry = hm >> 7;
      __m128i sur = _mm_and_si128(_mm_or_si128(hi, lo), one);
      acc = _mm_add_epi16(acc, _mm_sub_epi16(_mm_add_epi16(wide, wider), sur));
    }
    drain(acc);
  }
  bytes += i; // the one byte every unit has
  if (carry) {
    // The last counted unit is a high half whose low half the scalar loop
    // must see with it: give it back (it was counted as 2 bytes).
    --i;
    bytes -= 2;
  }
#endif
  while (i < n) {
    uint32_t c = s[i];
    if (c < 0x80) {
      bytes += 1;
      ++i;
    } else if (c < 0x800) {
      bytes += 2;
      ++i;
    } else if (c - 0xD800u >= 0x800u) {
      bytes += 3;
      ++i;
    } else if (c < 0xDC00 && i + 1 < n && static_cast<uint32_t>(s[i + 1]) - 0xDC00u < 0x400u) {
      bytes += 4;
      i += 2;
    } else {
      // Three bytes is the size of the U+FFFD that replaces it.
      lone = true;
      bytes += 3;
      ++i;
    }
  }
  if (hasLone) *hasLone = lone;
  return bytes;
}

// A Latin-1 byte from 0x80 up takes two bytes in UTF-8, so the length is n plus the number of set
// top bits.
size_t latin1Utf8Length(const uint8_t *s, size_t n) noexcept {
  size_t extra = 0, i = 0;
#if OV_HAVE_SSE2
  for (; i + 16 <= n; i += 16) {
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i))));
    extra += static_cast<size_t>(__builtin_popcount(m));
  }
#endif
  for (; i < n; ++i) extra += s[i] >> 7;
  return n + extra;
}

// dst needs latin1Utf8Length bytes, at worst 2n. No Latin-1 input can fail.
size_t latin1ToUtf8(const uint8_t *s, size_t n, uint8_t *dst) noexcept {
  const uint8_t *p = s, *end = s + n;
  uint8_t *o = dst;
  while (p < end) {
    size_t k = asciiPrefix(p, static_cast<size_t>(end - p));
    memcpy(o, p, k);
    p += k;
    o += k;
    while (p < end && *p >= 0x80) {
      // 0xE9 becomes C3 A9: its top two bits go into the lead and its low six into the
      // continuation.
      o[0] = static_cast<uint8_t>(0xC0 | (*p >> 6));
      o[1] = static_cast<uint8_t>(0x80 | (*p & 0x3F));
      o += 2;
      ++p;
    }
  }
  return static_cast<size_t>(o - dst);
}

// Unlike the strict decoder's vector step, this writes exactly n units, since only full blocks are
// stored whole.
void latin1ToUtf16(const uint8_t *s, size_t n, char16_t *dst) noexcept {
  size_t i = 0;
#if OV_HAVE_SSE2
  __m128i z = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_unpacklo_epi8(v, z));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i + 8), _mm_unpackhi_epi8(v, z));
  }
#endif
  for (; i < n; ++i) dst[i] = s[i];
}

namespace {
// Narrows units up to limit to one byte each and answers whether all fitted. Without Lossy it
// stops at the first that does not, leaving dst partly written.
template <bool Lossy>
bool narrow(const char16_t *s, size_t n, uint8_t *dst, char16_t limit, uint8_t replacement) {
  bool fitted = true;
  size_t i = 0;
#if OV_HAVE_SSE2
  // Testing bits against ~limit equals the scalar c > limit only when limit is a run of low ones
  // such as 0x7F or 0xFF; another limit would make the two loops disagree.
  __m128i over = _mm_set1_epi16(static_cast<short>(~limit));
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
    // One unit over the limit hands this block and all the rest to the scalar loop.
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, over), _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(v, v));
  }
#endif
  for (; i < n; ++i) {
    char16_t c = s[i];
    if (c > limit) {
      if (!Lossy) return false;
      fitted = false;
      // A surrogate pair is one character: one replacement byte.
      dst[i] = replacement;
      continue;
    }
    dst[i] = static_cast<uint8_t>(c);
  }
  return fitted;
}
} // namespace

bool utf16ToNarrow(const char16_t *s, size_t n, uint8_t *dst, char16_t limit) noexcept {
  return narrow<false>(s, n, dst, limit, 0);
}

bool utf16ToNarrowLossy(const char16_t *s, size_t n, uint8_t *dst, char16_t limit,
                        uint8_t replacement) noexcept {
  return narrow<true>(s, n, dst, limit, replacement);
}

// The result is a bit union and not a maximum: 0x41 and 0x82 give 0xC3. If it is at most 0x7F or
// 0xFF, every unit is too. Empty input gives 0.
char16_t orOfUnits(const char16_t *s, size_t n) noexcept {
  size_t i = 0;
  uint32_t acc = 0;
#if OV_HAVE_SSE2
  __m128i v = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
  // Three folds, by 64, 32 and 16 bits, gather the OR of all eight lanes into the lowest one.
  v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_or_si128(v, _mm_shuffle_epi32(v, 0xB1));
  v = _mm_or_si128(v, _mm_srli_epi32(v, 16));
  acc = static_cast<uint32_t>(_mm_cvtsi128_si32(v)) & 0xFFFF;
#endif
  for (; i < n; ++i) acc |= s[i];
  return static_cast<char16_t>(acc);
}

bool isWellFormedUtf16(const char16_t *s, size_t n) noexcept {
  size_t i = 0;
  while (i < n) {
#if OV_HAVE_SSE2
    if (n - i >= 8) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
      __m128i f800 = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xF800)));
      // A block without surrogates is skipped whole. Otherwise the scalar code below takes one
      // character and the vector test is tried again from there, so pairs across block edges need
      // no carry.
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(f800, _mm_set1_epi16(static_cast<short>(0xD800)))) == 0) {
        i += 8;
        continue;
      }
    }
#endif
    uint32_t c = s[i];
    if (c - 0xD800u >= 0x800u) {
      ++i;
      continue;
    }
    // Fails on a low half that comes first, a high half at the end, or a high half not followed by
    // a low one.
    if (c >= 0xDC00 || i + 1 >= n || static_cast<uint32_t>(s[i + 1]) - 0xDC00u >= 0x400u) return false;
    i += 2;
  }
  return true;
}

void swapUnits(const char16_t *s, size_t n, char16_t *dst) noexcept {
  // Each unit is read before its own slot is written, so dst may equal s. Swapping twice restores
  // the input.
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char16_t>(__builtin_bswap16(s[i]));
}

} // namespace ov::text
