// SSE4.1 UTF-8 <-> UTF-16 kernels.
//
// UTF-8 -> UTF-16 works on 64-byte blocks at a fixed stride. A block is
// validated first with three nibble lookups per byte pair (each error class
// is a product of conditions on the previous byte's two nibbles and the
// current byte's high nibble, so one AND of three table entries finds them
// all) plus a check that bytes following a 3- or 4-byte lead are
// continuations. Then every byte position computes the unit its character
// would have if the character ended there, from the byte and the one and
// two before it; the positions where a character really ends (the next byte
// is no continuation) are packed together with a shuffle. Characters cross
// block edges freely since the bytes before a block are at hand. Blocks that
// hold four-byte characters take a slower variant that also emits the high
// surrogate at the character's third byte.
//
// UTF-16 -> UTF-8 takes 16 units at a time: all ASCII packs directly;
// otherwise each group of four units is widened to 32-bit lanes holding the
// one-, two- and three-byte forms, the right one is blended in, and a shuffle
// chosen by the lanes' lengths squeezes out the unused bytes. Blocks holding
// surrogates are left to the portable loop.
#include "OVTranscodeSimd.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>
#include <string.h>

namespace ov::text::simd {

namespace {

struct EncodeSqueeze {
  alignas(16) uint8_t shuffle[16];
  uint8_t length;
};

// Built by the compiler: the tables sit in read-only data, with no work at
// first use and no pages written.
struct Tables {
  alignas(16) uint8_t pack16[256][16]; // moves the 16-bit lanes named by a mask to the front
  EncodeSqueeze threeByte[256];

  constexpr Tables() : pack16{}, threeByte{} {
    for (unsigned m = 0; m < 256; ++m) {
      for (int b = 0; b < 16; ++b) pack16[m][b] = 0x80, threeByte[m].shuffle[b] = 0x80;
      int k = 0;
      for (int j = 0; j < 8; ++j) {
        if (!(m >> j & 1)) continue;
        pack16[m][2 * k] = static_cast<uint8_t>(2 * j);
        pack16[m][2 * k + 1] = static_cast<uint8_t>(2 * j + 1);
        ++k;
      }
    }
    for (unsigned m = 0; m < 256; ++m) {
      EncodeSqueeze &three = threeByte[m];
      int len = 0;
      // Low nibble: unit j below 0x80; high nibble: below 0x800.
      for (int j = 0; j < 4; ++j) {
        int bytes = (m >> j & 1) ? 1 : (m >> (j + 4) & 1) ? 2 : 3;
        for (int b = 0; b < bytes; ++b) three.shuffle[len++] = static_cast<uint8_t>(4 * j + b);
      }
      three.length = static_cast<uint8_t>(len);
    }
  }
};

constexpr Tables kTables;

const Tables &tables() { return kTables; }

// Error classes of a (previous byte, current byte) pair.
enum : uint8_t {
  kTooShort = 1 << 0,   // lead not followed by a continuation
  kTooLong = 1 << 1,    // continuation after ASCII
  kOverlong3 = 1 << 2,  // E0 80..9F
  kTooLarge = 1 << 3,   // F4 90..BF, F5..FF 90..BF
  kSurrogate = 1 << 4,  // ED A0..BF
  kOverlong2 = 1 << 5,  // C0, C1
  kF8 = 1 << 6,         // F0 80..8F (overlong) and F5..FF 80..8F (too large)
  kTwoConts = 1 << 7,   // continuation after continuation: fine only inside 3- and 4-byte forms
};

__attribute__((target("sse4.1,popcnt"))) inline __m128i classify(__m128i prev, __m128i cur) {
  const __m128i lowNibble = _mm_set1_epi8(0x0F);
  const __m128i byte1High = _mm_setr_epi8(
      kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
      static_cast<char>(kTwoConts), static_cast<char>(kTwoConts), static_cast<char>(kTwoConts),
      static_cast<char>(kTwoConts), kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
      kTooShort | kTooLarge | kF8);
  constexpr uint8_t base = kTooShort | kTooLong | kTwoConts;
  const __m128i byte1Low = _mm_setr_epi8(
      static_cast<char>(base | kOverlong2 | kOverlong3 | kF8), static_cast<char>(base | kOverlong2),
      static_cast<char>(base), static_cast<char>(base), static_cast<char>(base | kTooLarge),
      static_cast<char>(base | kTooLarge | kF8), static_cast<char>(base | kTooLarge | kF8),
      static_cast<char>(base | kTooLarge | kF8), static_cast<char>(base | kTooLarge | kF8),
      static_cast<char>(base | kTooLarge | kF8), static_cast<char>(base | kTooLarge | kF8),
      static_cast<char>(base | kTooLarge | kF8), static_cast<char>(base | kTooLarge | kF8),
      static_cast<char>(base | kTooLarge | kF8 | kSurrogate), static_cast<char>(base | kTooLarge | kF8),
      static_cast<char>(base | kTooLarge | kF8));
  constexpr uint8_t cont = kTooLong | kTwoConts | kOverlong2;
  const __m128i byte2High = _mm_setr_epi8(
      kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
      static_cast<char>(cont | kOverlong3 | kF8), static_cast<char>(cont | kOverlong3 | kTooLarge),
      static_cast<char>(cont | kSurrogate | kTooLarge), static_cast<char>(cont | kSurrogate | kTooLarge),
      kTooShort, kTooShort, kTooShort, kTooShort);
  __m128i prev1 = _mm_alignr_epi8(cur, prev, 15);
  __m128i b1h = _mm_shuffle_epi8(byte1High, _mm_and_si128(_mm_srli_epi16(prev1, 4), lowNibble));
  __m128i b1l = _mm_shuffle_epi8(byte1Low, _mm_and_si128(prev1, lowNibble));
  __m128i b2h = _mm_shuffle_epi8(byte2High, _mm_and_si128(_mm_srli_epi16(cur, 4), lowNibble));
  __m128i special = _mm_and_si128(_mm_and_si128(b1h, b1l), b2h);
  __m128i prev2 = _mm_alignr_epi8(cur, prev, 14);
  __m128i prev3 = _mm_alignr_epi8(cur, prev, 13);
  __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  __m128i must = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must, special);
}

__attribute__((target("sse4.1,popcnt"))) inline uint64_t movemask64(__m128i a, __m128i b, __m128i c, __m128i d) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(a))) |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(b))) << 16 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(c))) << 32 |
         static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(d))) << 48;
}

__attribute__((target("sse4.1,popcnt"))) inline void widen16(const uint8_t *p, char16_t *o) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  __m128i z = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_unpacklo_epi8(v, z));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 8), _mm_unpackhi_epi8(v, z));
}

} // namespace

// One CPUID leaf at first use rather than __builtin_cpu_supports, whose
// support code runs a full feature survey (dozens of CPUID instructions,
// each a trap under a hypervisor) in a constructor of every library that
// uses it, whether or not any text is ever transcoded.
bool available() noexcept {
  static const bool ok = [] {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & bit_SSE4_1) && (ecx & bit_POPCNT);
  }();
  return ok;
}

namespace {

// The unit each byte position of cur would end: the byte's own low bits,
// the previous byte's six low bits when this one is a continuation, and a
// 3-byte lead's four bits two places back. Stores the positions set in
// ends (bit i: byte i ends a character) packed at o; answers how many.
// With Four, a four-byte character also yields its high surrogate at its
// third byte (computed from the lead two places back) and turns the unit at
// its last byte into the low surrogate.
template <bool Four>
__attribute__((target("sse4.1,popcnt"))) inline size_t emitBlock(const Tables &t, __m128i prev, __m128i cur, unsigned ends,
                                                                 char16_t *o, __m128i &accv) {
  __m128i prev1 = _mm_alignr_epi8(cur, prev, 15);
  __m128i prev2 = _mm_alignr_epi8(cur, prev, 14);
  __m128i isCont = _mm_cmplt_epi8(cur, _mm_set1_epi8(static_cast<char>(0xC0)));
  __m128i lead3 = _mm_cmpeq_epi8(_mm_and_si128(prev2, _mm_set1_epi8(static_cast<char>(0xF0))),
                                 _mm_set1_epi8(static_cast<char>(0xE0)));
  __m128i low7 = _mm_and_si128(cur, _mm_set1_epi8(0x7F));
  __m128i mid = _mm_and_si128(_mm_and_si128(prev1, _mm_set1_epi8(0x3F)), isCont);
  __m128i hi = _mm_and_si128(_mm_and_si128(prev2, _mm_set1_epi8(0x0F)), lead3);
  __m128i lowByte = _mm_or_si128(low7, _mm_and_si128(_mm_slli_epi16(mid, 6), _mm_set1_epi8(static_cast<char>(0xC0))));
  __m128i highByte = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(mid, 2), _mm_set1_epi8(0x0F)),
                                  _mm_and_si128(_mm_slli_epi16(hi, 4), _mm_set1_epi8(static_cast<char>(0xF0))));
  __m128i u0 = _mm_unpacklo_epi8(lowByte, highByte);
  __m128i u1 = _mm_unpackhi_epi8(lowByte, highByte);
  if constexpr (Four) {
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
    __m128i prev3 = _mm_alignr_epi8(cur, prev, 13);
    __m128i lead4at2 = _mm_cmpeq_epi8(_mm_max_epu8(prev2, f0), prev2);
    __m128i lead4at3 = _mm_cmpeq_epi8(_mm_max_epu8(prev3, f0), prev3);
    // High surrogate: 0xD7C0 + (lead & 7) << 8 + (first continuation & 0x3F) << 2 + (second >> 4 & 3).
    __m128i hsLow = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(prev1, _mm_set1_epi8(0x3F)), 2),
                                 _mm_and_si128(_mm_srli_epi16(cur, 4), _mm_set1_epi8(0x03)));
    __m128i hsHigh = _mm_and_si128(prev2, _mm_set1_epi8(0x07));
    const __m128i base = _mm_set1_epi16(static_cast<short>(0xD7C0));
    __m128i hs0 = _mm_add_epi16(_mm_unpacklo_epi8(hsLow, hsHigh), base);
    __m128i hs1 = _mm_add_epi16(_mm_unpackhi_epi8(hsLow, hsHigh), base);
    u0 = _mm_blendv_epi8(u0, hs0, _mm_unpacklo_epi8(lead4at2, lead4at2));
    u1 = _mm_blendv_epi8(u1, hs1, _mm_unpackhi_epi8(lead4at2, lead4at2));
    const __m128i ten = _mm_set1_epi16(0x3FF), dc = _mm_set1_epi16(static_cast<short>(0xDC00));
    u0 = _mm_blendv_epi8(u0, _mm_or_si128(_mm_and_si128(u0, ten), dc), _mm_unpacklo_epi8(lead4at3, lead4at3));
    u1 = _mm_blendv_epi8(u1, _mm_or_si128(_mm_and_si128(u1, ten), dc), _mm_unpackhi_epi8(lead4at3, lead4at3));
    ends |= static_cast<unsigned>(_mm_movemask_epi8(lead4at2));
  }
  accv = _mm_or_si128(accv, _mm_or_si128(u0, u1));
  unsigned m0 = ends & 0xFF, m1 = (ends >> 8) & 0xFF;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                   _mm_shuffle_epi8(u0, _mm_load_si128(reinterpret_cast<const __m128i *>(t.pack16[m0]))));
  size_t k0 = static_cast<size_t>(__builtin_popcount(m0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o + k0),
                   _mm_shuffle_epi8(u1, _mm_load_si128(reinterpret_cast<const __m128i *>(t.pack16[m1]))));
  return k0 + static_cast<size_t>(__builtin_popcount(m1));
}

} // namespace

__attribute__((target("sse4.1,popcnt"))) bool utf8ToUtf16(const uint8_t *&pRef, const uint8_t *end, const uint8_t *start,
                                                  char16_t *&oRef, uint32_t &acc) noexcept {
  const Tables &t = tables();
  const uint8_t *p = pRef;
  char16_t *o = oRef;
  __m128i accv = _mm_setzero_si128();
  bool ok = true;
  auto needsContinuation = [&](const uint8_t *q) {
    // Whether the bytes before q leave a character unfinished.
    return (q - start >= 1 && q[-1] >= 0xC0) || (q - start >= 2 && q[-2] >= 0xE0) || (q - start >= 3 && q[-3] >= 0xF0);
  };
  while (end - p >= 80) {
    __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48));
    __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
    if (_mm_movemask_epi8(any) == 0) {
      if (needsContinuation(p)) {
        ok = false;
        break;
      }
      widen16(p, o);
      widen16(p + 16, o + 16);
      widen16(p + 32, o + 32);
      widen16(p + 48, o + 48);
      p += 64;
      o += 64;
      continue;
    }
    __m128i prev;
    if (p - start >= 16) {
      prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - 16));
    } else {
      alignas(16) uint8_t tmp[16] = {};
      size_t k = static_cast<size_t>(p - start);
      memcpy(tmp + 16 - k, p - k, k);
      prev = _mm_load_si128(reinterpret_cast<const __m128i *>(tmp));
    }
    __m128i err = _mm_or_si128(_mm_or_si128(classify(prev, v0), classify(v0, v1)),
                               _mm_or_si128(classify(v1, v2), classify(v2, v3)));
    if (!_mm_testz_si128(err, err)) {
      ok = false;
      break;
    }
    // A four-byte lead in the block or just before it: one character at a time.
    const __m128i ef = _mm_set1_epi8(static_cast<char>(0xEF));
    __m128i four = _mm_or_si128(_mm_or_si128(_mm_subs_epu8(v0, ef), _mm_subs_epu8(v1, ef)),
                                _mm_or_si128(_mm_subs_epu8(v2, ef), _mm_subs_epu8(v3, ef)));
    four = _mm_or_si128(four, _mm_srli_si128(_mm_subs_epu8(prev, ef), 13));
    bool hasFour = !_mm_testz_si128(four, four);
    // Continuation bytes are the signed bytes below (int8_t)0xC0.
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    uint64_t cont = movemask64(_mm_cmplt_epi8(v0, c0), _mm_cmplt_epi8(v1, c0), _mm_cmplt_epi8(v2, c0),
                               _mm_cmplt_epi8(v3, c0));
    uint64_t next = (p[64] & 0xC0) == 0x80 ? 1 : 0;
    uint64_t ends = ~((cont >> 1) | (next << 63));
    if (hasFour) {
      o += emitBlock<true>(t, prev, v0, static_cast<unsigned>(ends & 0xFFFF), o, accv);
      o += emitBlock<true>(t, v0, v1, static_cast<unsigned>((ends >> 16) & 0xFFFF), o, accv);
      o += emitBlock<true>(t, v1, v2, static_cast<unsigned>((ends >> 32) & 0xFFFF), o, accv);
      o += emitBlock<true>(t, v2, v3, static_cast<unsigned>((ends >> 48) & 0xFFFF), o, accv);
    } else {
      o += emitBlock<false>(t, prev, v0, static_cast<unsigned>(ends & 0xFFFF), o, accv);
      o += emitBlock<false>(t, v0, v1, static_cast<unsigned>((ends >> 16) & 0xFFFF), o, accv);
      o += emitBlock<false>(t, v1, v2, static_cast<unsigned>((ends >> 32) & 0xFFFF), o, accv);
      o += emitBlock<false>(t, v2, v3, static_cast<unsigned>((ends >> 48) & 0xFFFF), o, accv);
    }
    p += 64;
  }
  // Leave at the start of the character still open at p. The pair across p
  // was not checked by any block: a character cut short there is an error.
  if (ok) {
    if ((*p & 0xC0) == 0x80) {
      int back = 0;
      while (p > start && (*p & 0xC0) == 0x80) {
        --p;
        ++back;
      }
      // A four-byte character cut after its third byte already gave its high surrogate.
      if (back == 3 && *p >= 0xF0) --o;
    } else if (needsContinuation(p)) {
      ok = false;
    }
  }
  accv = _mm_or_si128(accv, _mm_srli_si128(accv, 8));
  accv = _mm_or_si128(accv, _mm_srli_si128(accv, 4));
  accv = _mm_or_si128(accv, _mm_srli_si128(accv, 2));
  acc |= static_cast<uint32_t>(_mm_cvtsi128_si32(accv)) & 0xFFFF;
  pRef = p;
  oRef = o;
  return ok;
}

namespace {

// Four units (in the low half of v) to one to three bytes each, packed at o.
__attribute__((target("sse4.1,popcnt"))) inline uint8_t *encodeFour(const Tables &t, __m128i v, uint8_t *o) {
  __m128i w = _mm_cvtepu16_epi32(v);
  const __m128i m3f = _mm_set1_epi32(0x3F), m80 = _mm_set1_epi32(0x80);
  __m128i l2 = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(w, 6), _mm_set1_epi32(0xC0)),
                            _mm_slli_epi32(_mm_or_si128(_mm_and_si128(w, m3f), m80), 8));
  __m128i l3 = _mm_or_si128(_mm_srli_epi32(w, 12), _mm_set1_epi32(0xE0));
  l3 = _mm_or_si128(l3, _mm_slli_epi32(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(w, 6), m3f), m80), 8));
  l3 = _mm_or_si128(l3, _mm_slli_epi32(_mm_or_si128(_mm_and_si128(w, m3f), m80), 16));
  __m128i is1 = _mm_cmplt_epi32(w, m80);
  __m128i is2 = _mm_cmplt_epi32(w, _mm_set1_epi32(0x800));
  __m128i x = _mm_blendv_epi8(_mm_blendv_epi8(l3, l2, is2), w, is1);
  unsigned m = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(is1))) |
               static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(is2))) << 4;
  const EncodeSqueeze &sq = t.threeByte[m];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                   _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i *>(sq.shuffle))));
  return o + sq.length;
}

} // namespace

__attribute__((target("sse4.1,popcnt"))) void utf16ToUtf8(const char16_t *&pRef, const char16_t *end,
                                                         uint8_t *&oRef) noexcept {
  const Tables &t = tables();
  const char16_t *p = pRef;
  uint8_t *o = oRef;
  const __m128i ff80 = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i f800 = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i d800 = _mm_set1_epi16(static_cast<short>(0xD800));
  while (end - p >= 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
    if (_mm_testz_si128(_mm_or_si128(a, b), ff80)) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(a, b));
      p += 16;
      o += 16;
      continue;
    }
    unsigned sur = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
        _mm_cmpeq_epi16(_mm_and_si128(a, f800), d800), _mm_cmpeq_epi16(_mm_and_si128(b, f800), d800))));
    if (sur) {
      // Encode the whole groups of four before the first surrogate and
      // leave the pair to the caller.
      unsigned first = static_cast<unsigned>(__builtin_ctz(sur));
      if (first >= 4) o = encodeFour(t, a, o);
      if (first >= 8) o = encodeFour(t, _mm_srli_si128(a, 8), o);
      if (first >= 12) o = encodeFour(t, b, o);
      p += first & ~3u;
      break;
    }
    // Mixed text changes between one-, two- and three-byte forms every few
    // units: one branch-free path for all of them beats choosing per block.
    o = encodeFour(t, a, o);
    o = encodeFour(t, _mm_srli_si128(a, 8), o);
    o = encodeFour(t, b, o);
    o = encodeFour(t, _mm_srli_si128(b, 8), o);
    p += 16;
  }
  pRef = p;
  oRef = o;
}

} // namespace ov::text::simd

#else

namespace ov::text::simd {
bool available() noexcept { return false; }
bool utf8ToUtf16(const uint8_t *&, const uint8_t *, const uint8_t *, char16_t *&, uint32_t &) noexcept { return true; }
void utf16ToUtf8(const char16_t *&, const char16_t *, uint8_t *&) noexcept {}
} // namespace ov::text::simd

#endif
