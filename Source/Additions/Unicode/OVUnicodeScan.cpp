// Vector scans over 16-bit units: 32 units per step, then the exact position.
#include "OVUnicodeScan.h"

#include <OrvaneBase/OVUnicode.h>

#if defined(__SSE2__)
#include <emmintrin.h>
// Finds where a run of UTF-16 units first breaks a rule. The vector loops are all in firstAtLeast;
// the other scans use it to skip low units and then judge the high ones singly. OVUnicode chains
// it at 0x80 and 0x100 before validPrefix, each scan starting where the last one stopped.
#define OV_SCAN_SSE2 1
#else
#define OV_SCAN_SSE2 0
#endif

namespace ov::unicode {

size_t firstAtLeast(const char16_t *s, size_t n, char16_t limit) noexcept {
  size_t i = 0;
#if OV_SCAN_SSE2
  // With limit 0x80 this is 0x7F, so 0x7F subtracts to 0 and 0x80 to 1. A limit of 0 would wrap to
  // 0xFFFF and match nothing.
  const __m128i below = _mm_set1_epi16(static_cast<short>(limit - 1));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 32 <= n; i += 32) {
    const __m128i *p = reinterpret_cast<const __m128i *>(s + i);
    // A saturating subtract leaves a non-zero lane exactly where unit >= limit.
    __m128i a = _mm_subs_epu16(_mm_loadu_si128(p), below);
    __m128i b = _mm_subs_epu16(_mm_loadu_si128(p + 1), below);
    __m128i c = _mm_subs_epu16(_mm_loadu_si128(p + 2), below);
    __m128i d = _mm_subs_epu16(_mm_loadu_si128(p + 3), below);
    __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF) break;
  }
  for (; i + 8 <= n; i += 8) {
    __m128i a = _mm_subs_epu16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)), below);
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(a, zero))) ^ 0xFFFFu;
    // Each lane sets two mask bits: a hit in lane 3 gives bit 6, halved to 3.
    if (m) return i + static_cast<size_t>(__builtin_ctz(m)) / 2;
  }
#endif
  for (; i < n; i++)
    if (s[i] >= limit) return i;
  return n;
}

size_t firstNonCharacter(const char16_t *s, size_t n) noexcept {
  size_t i = 0;
  for (;;) {
    i += firstAtLeast(s + i, n - i, 0xFDD0);
    if (i == n) return n;
    char16_t u = s[i];
    if (u <= 0xFDEF || u >= 0xFFFE) return i;
    // U+FDF0 to U+FFFD are valid, so the search resumes after them.
    i++;
  }
}

size_t validPrefix(const char16_t *s, size_t n) noexcept {
  size_t i = 0;
  for (;;) {
    i += firstAtLeast(s + i, n - i, 0xD800);
    // Walk the run of units from U+D800 up one by one.
    while (i < n) {
      char16_t u = s[i];
      if (u < 0xD800) break;
      if (u < 0xDC00) {
        // The subtraction is unsigned, so units below DC00 wrap to large values and one comparison
        // covers both ends.
        if (i + 1 < n && s[i + 1] - 0xDC00u < 0x400u) {
          i += 2;
          continue;
        }
        return i;
      }
      if (u < 0xE000) return i;
      if ((u >= 0xFDD0 && u <= 0xFDEF) || u >= 0xFFFE) return i;
      i++;
    }
    if (i >= n) return n;
  }
}

} // namespace ov::unicode

OV_EXTERN_C unsigned int OVUnicode(const unichar *chars, unsigned int length, BOOL *isASCII, BOOL *isLatin1) {
  using namespace ov::unicode;
  // Set before the early return, so empty or null input reports YES for both.
  if (isASCII) *isASCII = YES;
  if (isLatin1) *isLatin1 = YES;
  if (!length || !chars) return 0;
  const char16_t *s = reinterpret_cast<const char16_t *>(chars);
  size_t a = firstAtLeast(s, length, 0x80);
  if (a == length) return length;
  if (isASCII) *isASCII = NO;
  size_t b = a + firstAtLeast(s + a, length - a, 0x100);
  if (b == length) return length;
  if (isLatin1) *isLatin1 = NO;
  return static_cast<unsigned int>(b + validPrefix(s + b, length - b));
}
