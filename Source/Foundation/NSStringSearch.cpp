// Substring search over the string classes' raw storage.
//
// Every search is linear in the slice searched, whatever the direction,
// storage or options:
// - forward literal search in 8-bit text is memmem (linear in glibc);
// - other literal searches probe for candidates (a vector compare of the
//   needle's first and last unit eight positions at a time for UTF-16) and
//   confirm them with memcmp; a budget on the confirming work hands the rest
//   of the slice to Knuth-Morris-Pratt once candidates turn out to be dense,
//   so repetitive text cannot make the probe quadratic;
// - case-insensitive searches fold the haystack unit by unit as Knuth-Morris-
//   Pratt reads it (no folded copy of the range, and no cost beyond the first
//   match); only the needle is folded into a buffer. Between partial
//   matches they skip (eight units at a time) to the next unit that folds
//   to the needle's first.
// Backward searches run the same machines over the slice read from its end,
// with the needle reversed.
#include "NSStringInternal.h"

#include "OVIcu.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ov::str {

namespace {

using ov::text::npos;

// Simple case folding as the searches apply it to 8-bit text: Latin-1 folds
// within itself except U+00B5 (to U+03BC), which then stays as it is.
struct Latin1Fold {
  uint8_t map[256];
  Latin1Fold() {
    for (unsigned c = 0; c < 256; ++c) {
      unichar f = foldUnit(static_cast<unichar>(c));
      map[c] = f < 0x100 ? static_cast<uint8_t>(f) : static_cast<uint8_t>(c);
    }
  }
};
const uint8_t *latin1Fold() {
  static const Latin1Fold table;
  return table.map;
}

// Folds the code point of a surrogate pair; answers it unchanged when its
// folding leaves the supplementary planes (the lengths must stay equal).
UChar32 foldPair(unichar hi, unichar lo) {
  UChar32 cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
  UChar32 f = u_foldCase(cp, U_FOLD_CASE_DEFAULT);
  return f > 0xFFFF ? f : cp;
}

// Unit j of the folded slice h[0, n): a surrogate pair folds as one code
// point, a lone surrogate stays as it is.
inline char16_t foldedUnit16(const unichar *h, size_t n, size_t j) {
  unichar c = h[j];
  if (c - 0xD800u >= 0x800u) return static_cast<char16_t>(foldUnit(c));
  if (c < 0xDC00) {
    if (j + 1 < n && h[j + 1] - 0xDC00u < 0x400u)
      return static_cast<char16_t>(0xD800 + ((foldPair(c, h[j + 1]) - 0x10000) >> 10));
    return c;
  }
  if (j > 0 && h[j - 1] - 0xD800u < 0x400u)
    return static_cast<char16_t>(0xDC00 + ((foldPair(h[j - 1], c) - 0x10000) & 0x3FF));
  return c;
}

// For every folded BMP unit, the units that fold to it (itself among them),
// built once: a case-insensitive search skips to the next unit that can
// start a match instead of folding every unit on its way.
struct FoldPreimages {
  uint32_t *start; // start[f] .. start[f + 1]: the units folding to f
  unichar *units;
  FoldPreimages() : start(new uint32_t[0x10001]()), units(new unichar[0x10000]) {
    for (uint32_t c = 0; c < 0x10000; ++c)
      if (c - 0xD800u >= 0x800u) start[foldUnit(static_cast<unichar>(c)) + 1]++;
    for (uint32_t f = 0; f < 0x10000; ++f) start[f + 1] += start[f];
    uint32_t *fill = new uint32_t[0x10000];
    memcpy(fill, start, 0x10000 * sizeof(uint32_t));
    for (uint32_t c = 0; c < 0x10000; ++c)
      if (c - 0xD800u >= 0x800u) units[fill[foldUnit(static_cast<unichar>(c))]++] = static_cast<unichar>(c);
    delete[] fill;
  }
};
const FoldPreimages &foldPreimages() {
  static const FoldPreimages table;
  return table;
}

// The first position at or after k whose unit is one of set[0, count), or n.
template <class T> size_t skipTo(const T *h, size_t n, size_t k, const T *set, unsigned count) {
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 2) {
    __m128i v[4];
    for (unsigned i = 0; i < 4; ++i) v[i] = _mm_set1_epi16(static_cast<short>(set[i < count ? i : 0]));
    for (; k + 8 <= n; k += 8) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + k));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(x, v[0]), _mm_cmpeq_epi16(x, v[1])),
                                 _mm_or_si128(_mm_cmpeq_epi16(x, v[2]), _mm_cmpeq_epi16(x, v[3])));
      if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) return k + __builtin_ctz(mask) / 2;
    }
  } else {
    __m128i v[4];
    for (unsigned i = 0; i < 4; ++i) v[i] = _mm_set1_epi8(static_cast<char>(set[i < count ? i : 0]));
    for (; k + 16 <= n; k += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + k));
      __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v[0]), _mm_cmpeq_epi8(x, v[1])),
                                 _mm_or_si128(_mm_cmpeq_epi8(x, v[2]), _mm_cmpeq_epi8(x, v[3])));
      if (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) return k + __builtin_ctz(mask);
    }
  }
#endif
  for (; k < n; ++k)
    for (unsigned i = 0; i < count; ++i)
      if (h[k] == set[i]) return k;
  return n;
}

// Knuth-Morris-Pratt over a folded forward slice that, between partial
// matches, skips to the next unit whose folding is the pattern's first.
template <class T, class F>
size_t kmpSkipping(const T *h, size_t n, F fold, const char16_t *p, size_t m, const uint32_t *fail, const T *set,
                   unsigned count) {
  size_t q = 0;
  for (size_t k = 0; k < n; ++k) {
    if (q == 0 && (k = skipTo(h, n, k, set, count)) == n) break;
    char16_t c = fold(k);
    while (q && p[q] != c) q = fail[q - 1];
    if (p[q] == c && ++q == m) return k + 1 - m;
  }
  return npos;
}

// Readers of the slice in search order: forward, or from the end.
template <class F> struct Forward {
  F unit;
  char16_t operator()(size_t k) const { return unit(k); }
};
template <class F> struct Reversed {
  F unit;
  size_t n;
  char16_t operator()(size_t k) const { return unit(n - 1 - k); }
};

// The first match of p[0, m) in the sequence read(0 .. n-1) starting at
// from or later, or npos. fail[i] is the longest proper border of p[0, i].
template <class R>
size_t kmp(const R &read, size_t n, const char16_t *p, size_t m, const uint32_t *fail, size_t from) {
  size_t q = 0;
  for (size_t k = from; k < n; ++k) {
    char16_t c = read(k);
    while (q && p[q] != c) q = fail[q - 1];
    if (p[q] == c && ++q == m) return k + 1 - m;
  }
  return npos;
}

template <class R> bool matchesAtStart(const R &read, const char16_t *p, size_t m) {
  for (size_t k = 0; k < m; ++k)
    if (read(k) != p[k]) return false;
  return true;
}

// Confirming work allowed to the probes: a few units per position passed,
// plus a few needles' worth, before they hand over to the linear machine.
inline bool overBudget(size_t work, size_t passed, size_t m) { return work > 4 * passed + 4 * m + 256; }

} // namespace

void Search::prepare(View &needle, bool hayNarrow, NSStringCompareOptions options) {
  m = needle.length;
  back = options & NSBackwardsSearch;
  anchored = options & NSAnchoredSearch;
  fold = options & NSCaseInsensitiveSearch;
  impossible = false;
  pattern.length = 0;
  fail.length = 0;
  if (!m) return;
  // Work in 8 bits when both sides allow it, else in 16.
  narrow = hayNarrow && (needle.narrow || ov::text::orOfUnits(c16(needle.wide), m) < 0x100);
  // A unit above 0xFF cannot occur in 8-bit text, unless folding could bring
  // it there (KELVIN SIGN folds to "k").
  if (hayNarrow && !narrow && !fold) {
    impossible = true;
    return;
  }
  guarded([&] { pattern.reserve(m); });
  pattern.length = m;
  char16_t *p = pattern.data;
  if (narrow) {
    const uint8_t *l1 = latin1Fold();
    for (size_t i = 0; i < m; ++i) {
      unichar c = needle.at(static_cast<NSUInteger>(i));
      p[i] = fold ? l1[c] : c;
    }
  } else {
    const unichar *u = wideUnits(needle);
    for (size_t i = 0; i < m; ++i) p[i] = fold ? foldedUnit16(u, m, i) : u[i];
  }
  if (back)
    for (size_t i = 0, j = m - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
  // Units that can start a forward case-insensitive match (at most four,
  // else no skipping): those folding to the pattern's first unit.
  skipCount = 0;
  if (fold && !back && !anchored) {
    if (narrow) {
      const uint8_t *l1 = latin1Fold();
      unsigned k = 0;
      for (unsigned c = 0; c < 256; ++c) k += l1[c] == p[0];
      if (k <= 4)
        for (unsigned c = 0; c < 256; ++c)
          if (l1[c] == p[0]) skipUnits[skipCount++] = static_cast<unichar>(c);
    } else if (p[0] - 0xD800u >= 0x800u) {
      const FoldPreimages &pre = foldPreimages();
      uint32_t a = pre.start[p[0]], b = pre.start[p[0] + 1];
      if (b - a <= 4) {
        for (uint32_t i = a; i < b; ++i) skipUnits[skipCount++] = pre.units[i];
      }
    }
  }
}

void Search::buildFailure() {
  if (fail.length == m) return;
  guarded([&] { fail.reserve(m); });
  fail.length = m;
  const char16_t *p = pattern.data;
  uint32_t *f = fail.data;
  f[0] = 0;
  size_t q = 0;
  for (size_t i = 1; i < m; ++i) {
    while (q && p[i] != p[q]) q = f[q - 1];
    if (p[i] == p[q]) ++q;
    f[i] = static_cast<uint32_t>(q);
  }
}

template <class F> size_t Search::run(F unit, size_t n, size_t fromLogical) {
  const char16_t *p = pattern.data;
  if (back) {
    Reversed<F> read{unit, n};
    if (anchored) return matchesAtStart(read, p, m) ? n - m : npos;
    buildFailure();
    size_t s = kmp(read, n, p, m, fail.data, fromLogical);
    return s == npos ? npos : n - s - m;
  }
  Forward<F> read{unit};
  if (anchored) return matchesAtStart(read, p, m) ? 0 : npos;
  buildFailure();
  return kmp(read, n, p, m, fail.data, fromLogical);
}

size_t Search::find16(const unichar *h, size_t n) {
  const unichar *nd = uc(pattern.data);
  const unichar first = nd[0], last = nd[m - 1];
  size_t i = 0, work = 0;
#if defined(__SSE2__)
  const __m128i f = _mm_set1_epi16(static_cast<short>(first)), l = _mm_set1_epi16(static_cast<short>(last));
  for (; i + m + 7 <= n; i += 8) {
    if (overBudget(work, i, m)) return run([h](size_t j) { return static_cast<char16_t>(h[j]); }, n, i);
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + m - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, f), _mm_cmpeq_epi16(b, l))));
    while (mask) {
      unsigned bit = static_cast<unsigned>(__builtin_ctz(mask)) / 2;
      if (m <= 2 || memcmp(h + i + bit + 1, nd + 1, (m - 2) * sizeof(unichar)) == 0) return i + bit;
      work += m;
      mask &= ~(3u << (2 * bit));
    }
  }
#endif
  for (; i + m <= n; ++i) {
    if (h[i] != first || h[i + m - 1] != last) continue;
    if (memcmp(h + i, nd, m * sizeof(unichar)) == 0) return i;
    work += m;
    if (overBudget(work, i, m)) return run([h](size_t j) { return static_cast<char16_t>(h[j]); }, n, i + 1);
  }
  return npos;
}

// The last match of the (reversed) pattern in h[0, n), literal units of
// type T; the probe checks the needle's first unit, then memcmp.
template <class T> size_t Search::rfind(const T *h, size_t n) {
  // The pattern is stored reversed: its last unit is the needle's first.
  T nd0 = static_cast<T>(pattern.data[m - 1]);
  T scratch[64];
  const T *nd = nullptr;
  ov::text::Buffer<T> forward;
  if (m <= 64) nd = scratch;
  else {
    guarded([&] { forward.reserve(m); });
    nd = forward.data;
  }
  T *w = const_cast<T *>(nd);
  for (size_t i = 0; i < m; ++i) w[i] = static_cast<T>(pattern.data[m - 1 - i]);
  size_t work = 0;
  for (size_t i = n - m + 1; i-- > 0;) {
    if (h[i] != nd0) continue;
    if (memcmp(h + i, nd, m * sizeof(T)) == 0) return i;
    work += m;
    if (overBudget(work, n - m - i, m))
      return run([h](size_t j) { return static_cast<char16_t>(h[j]); }, n, n - m - i + 1);
  }
  return npos;
}

size_t Search::find(View &hay, NSRange r) {
  const size_t n = r.length;
  if (!m || impossible || m > n) return npos;
  if (narrow) {
    const uint8_t *h = hay.narrow + r.location;
    if (fold) {
      const uint8_t *l1 = latin1Fold();
      auto unit = [h, l1](size_t j) { return static_cast<char16_t>(l1[h[j]]); };
      if (skipCount) {
        buildFailure();
        uint8_t set[4];
        for (unsigned i = 0; i < skipCount; ++i) set[i] = static_cast<uint8_t>(skipUnits[i]);
        return kmpSkipping(h, n, unit, pattern.data, m, fail.data, set, skipCount);
      }
      return run(unit, n, 0);
    }
    if (anchored) return run([h](size_t j) { return static_cast<char16_t>(h[j]); }, n, 0);
    if (back) return rfind(h, n);
    if (!bytes.length) {
      guarded([&] { bytes.reserve(m); });
      for (size_t i = 0; i < m; ++i) bytes.data[i] = static_cast<uint8_t>(pattern.data[i]);
      bytes.length = m;
    }
    const void *at = memmem(h, n, bytes.data, m);
    return at ? static_cast<size_t>(static_cast<const uint8_t *>(at) - h) : npos;
  }
  if (hay.narrow) { // only when folding: 8-bit text against a wider needle
    const uint8_t *h = hay.narrow + r.location;
    return run([h](size_t j) { return static_cast<char16_t>(foldUnit(h[j])); }, n, 0);
  }
  const unichar *h = hay.wide + r.location;
  if (fold) {
    auto unit = [h, n](size_t j) { return foldedUnit16(h, n, j); };
    if (skipCount) {
      buildFailure();
      return kmpSkipping(h, n, unit, pattern.data, m, fail.data, skipUnits, skipCount);
    }
    return run(unit, n, 0);
  }
  if (anchored) return run([h](size_t j) { return static_cast<char16_t>(h[j]); }, n, 0);
  return back ? rfind(h, n) : find16(h, n);
}

} // namespace ov::str

namespace ov::str {

void collectMatches(View &hay, View &target, NSStringCompareOptions options, NSRange range,
                    ov::text::Buffer<NSRange> &found) {
  found.length = 0;
  if (!target.length) return;
  const bool anchored = options & NSAnchoredSearch, back = options & NSBackwardsSearch;
  Search search;
  if (anchored && back) {
    // Only the match that ends the range.
    search.prepare(target, hay.narrow != nullptr, options);
    size_t at = search.find(hay, range);
    if (at != ov::text::npos)
      guarded([&] { found.push(NSMakeRange(range.location + static_cast<NSUInteger>(at), target.length)); });
    return;
  }
  // Forward, non-overlapping; the search never sees its own replacements.
  search.prepare(target, hay.narrow != nullptr,
                 options & ~static_cast<NSStringCompareOptions>(NSBackwardsSearch | NSAnchoredSearch));
  NSRange rest = range;
  for (;;) {
    size_t at = search.find(hay, rest);
    if (at == ov::text::npos) break;
    NSRange r = NSMakeRange(rest.location + static_cast<NSUInteger>(at), target.length);
    guarded([&] { found.push(r); });
    if (anchored) break;
    NSUInteger next = NSMaxRange(r);
    if (next > NSMaxRange(range)) break;
    rest = NSMakeRange(next, NSMaxRange(range) - next);
  }
}

namespace {

void appendUnits(UnitBuffer &out, View &v, size_t from, size_t n) {
  if (!n) return;
  if (v.wide) {
    out.append(c16(v.wide + from), n);
    return;
  }
  ov::text::latin1ToUtf16(v.narrow + from, n, out.grow(n));
  out.length += n;
}

} // namespace

void buildReplaced(View &hay, NSRange span, const ov::text::Buffer<NSRange> &found, View &repl, UnitBuffer &out) {
  size_t total = span.length;
  for (size_t i = 0; i < found.length; ++i) total = total - found.data[i].length + repl.length;
  if (total > kMaxLength) raiseTooLong(total);
  guarded([&] {
    out.reserve(out.length + total + 1);
    size_t at = span.location;
    for (size_t i = 0; i < found.length; ++i) {
      appendUnits(out, hay, at, found.data[i].location - at);
      appendUnits(out, repl, 0, repl.length);
      at = NSMaxRange(found.data[i]);
    }
    appendUnits(out, hay, at, NSMaxRange(span) - at);
  });
}

} // namespace ov::str
