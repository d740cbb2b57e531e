// Comparing, searching and case mapping.
//
// Substring searches live in NSStringSearch.cpp. Case-insensitive searches
// fold both sides unit by unit with ICU's simple case folding (lengths stay
// the same, so positions carry over); comparisons use ICU's full folding, and
// comparisons without NSLiteralSearch compare canonically equivalent text
// as equal.
#include "NSStringInternal.h"

#include <Foundation/NSCharacterSet.h>

#include "OVIcu.h"

#include <cstring>


using ov::text::UnitBuffer;

namespace ov::str {

// ---------------------------------------------------------------- ICU helpers

namespace {

// Simple case folding of every BMP unit, built on first use: searches fold
// whole haystacks, and a table read beats a library call per unit.
struct FoldTable {
  // One entry for each of the 65,536 BMP units, two bytes each, so the table takes 128 KB of
  // static storage once it is built.
  unichar map[0x10000];
  FoldTable() {
    for (uint32_t c = 0; c < 0x10000; ++c) {
      // The surrogates D800 to DFFF stay as they are, since half a pair has no folding of its own.
      // The unsigned subtraction wraps for a smaller c, so one comparison tests both ends of the
      // range.
      UChar32 f = c - 0xD800u < 0x800u ? static_cast<UChar32>(c) : u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT);
      // A folding that lands outside the BMP would need two units. Keeping the original unit
      // preserves the rule that one unit folds to one unit, on which search positions depend.
      map[c] = f <= 0xFFFF ? static_cast<unichar>(f) : static_cast<unichar>(c);
    }
  }
};
const unichar *foldTable() {
  // A function-local static is initialised once even when several threads arrive together, and its
  // constructor runs at the first call.
  static const FoldTable table;
  return table.map;
}

} // namespace

unichar foldUnit(unichar c) {
  // ASCII is answered without the table, so text that holds nothing else does not cause it to be
  // built.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<unichar>(c + 32) : c;
  return foldTable()[c];
}

namespace {

const UChar *icu(const unichar *u) { return reinterpret_cast<const UChar *>(u); }

} // namespace

void mapCase(const unichar *u, size_t n, CaseMap how, UnitBuffer &out) {
  // The limit keeps the signed 32-bit sizes below from overflowing, both the first guess at the
  // capacity and the length ICU reports for text that grows.
  if (n > static_cast<size_t>(INT32_MAX / 3)) raiseTooLong(n);
  size_t start = out.length;
  // A first guess with some room for growth: 80 units give 80 + 10 + 16 = 106.
  int32_t cap = static_cast<int32_t>(n + n / 8 + 16);
  // The first pass may find the buffer too small, but ICU then reports the length it needs, so a
  // second pass is enough.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The pointer is taken anew in each pass because growing can move the block. out.length stays
    // at start until a mapping succeeds, so a second pass overwrites what the first one left.
    UChar *dst = reinterpret_cast<UChar *>(guarded([&] { return out.grow(static_cast<size_t>(cap)); }));
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    switch (how) {
    case CaseMap::lower: len = u_strToLower(dst, cap, icu(u), static_cast<int32_t>(n), "", &err); break;
    case CaseMap::upper: len = u_strToUpper(dst, cap, icu(u), static_cast<int32_t>(n), "", &err); break;
    // With no break iterator passed in, ICU opens one of its own to find where title-case words
    // begin.
    case CaseMap::title: len = u_strToTitle(dst, cap, icu(u), static_cast<int32_t>(n), nullptr, "", &err); break;
    }
    if (U_SUCCESS(err)) {
      out.length = start + static_cast<size_t>(len);
      return;
    }
    // Only a short buffer is worth a retry; other errors go to the fallback below.
    if (err != U_BUFFER_OVERFLOW_ERROR) break;
    // One unit more than the reported length leaves room for the terminator ICU adds when it fits.
    cap = len + 1;
  }
  // ICU could not map (it never fails on valid buffers): keep the text.
  out.length = start;
  out.append(c16(u), n);
}

namespace {

NSRange notFound() { return NSMakeRange(NSNotFound, 0); }

NSRange rangeOfStringOptionsRange(NSString *self, SEL cmd, NSString *target, NSStringCompareOptions options,
                                  NSRange range) {
  if (!target) raiseNil(self, cmd);
  View hay, needle;
  load(self, hay);
  // The range is checked before any unit is read, and an invalid one is reported even when the
  // target is empty.
  checkRange(self, cmd, range, hay.length);
  load(target, needle);
  Search search;
  // The search is prepared for the haystack's storage width, so the haystack has to be loaded
  // first.
  search.prepare(needle, hay.narrow != nullptr, options);
  size_t at = search.find(hay, range);
  if (at == ov::text::npos) return notFound();
  // The position found counts from the start of the range: a hit at 3 in a range starting at 10 is
  // reported at 13. The needle's own length serves as the match length because folding does not
  // change lengths.
  return NSMakeRange(range.location + static_cast<NSUInteger>(at), needle.length);
}
NSRange rangeOfStringOptions(NSString *self, SEL cmd, NSString *target, NSStringCompareOptions options) {
  return rangeOfStringOptionsRange(self, cmd, target, options, NSMakeRange(0, self->length()));
}
NSRange rangeOfString(NSString *self, SEL cmd, NSString *target) {
  return rangeOfStringOptionsRange(self, cmd, target, 0, NSMakeRange(0, self->length()));
}

// ---------------------------------------------------------------- character sets

NSRange rangeOfCharacterFromSetOptionsRange(NSString *self, SEL cmd, NSCharacterSet *set,
                                            NSStringCompareOptions options, NSRange range) {
  if (!set) raiseNil(self, cmd);
  View v;
  load(self, v);
  checkRange(self, cmd, range, v.length);
  // The bitmap may be null; member then asks the set about each unit instead.
  const uint8_t *bmp = set->bmpBitmap();
  // Tells whether the character at i is in the set and leaves its length, 1 or 2 units, in len.
  // Both loops below rely on len being set even when the answer is no.
  auto member = [&](NSUInteger i, NSUInteger &len) -> bool {
    unichar c = v.at(i);
    len = 1;
    // A pair counts as one character only if its low half also lies inside the range. A high half
    // cut off by the end of the range is tested as a single unit.
    if (c - 0xD800u < 0x400u && i + 1 < NSMaxRange(range)) {
      unichar d = v.at(i + 1);
      if (d - 0xDC00u < 0x400u) {
        len = 2;
        // Joins the halves: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        UTF32Char cp = 0x10000 + ((c - 0xD800u) << 10) + (d - 0xDC00u);
        return set->longCharacterIsMember(cp);
      }
    }
    return bmp ? ov::bitmapHas(bmp, c) : set->characterIsMember(c) != NO;
  };
  NSUInteger len;
  if (options & NSBackwardsSearch) {
    // The test compares before it decrements, so an empty range runs no pass and a range starting
    // at 0 ends without reading at a wrapped index.
    for (NSUInteger i = NSMaxRange(range); i-- > range.location;) {
      // Step onto the high half when i is the low half of a pair.
      if (i > range.location && v.at(i) - 0xDC00u < 0x400u && v.at(i - 1) - 0xD800u < 0x400u) --i;
      if (member(i, len)) return NSMakeRange(i, len);
      // An anchored backwards search tries just the last character of the range.
      if (options & NSAnchoredSearch) break;
    }
    return notFound();
  }
  // Stepping by len passes over a pair as a whole, so its low half is not tested again by itself.
  for (NSUInteger i = range.location; i < NSMaxRange(range); i += len) {
    if (member(i, len)) return NSMakeRange(i, len);
    if (options & NSAnchoredSearch) break;
  }
  return notFound();
}
NSRange rangeOfCharacterFromSetOptions(NSString *self, SEL cmd, NSCharacterSet *set, NSStringCompareOptions options) {
  return rangeOfCharacterFromSetOptionsRange(self, cmd, set, options, NSMakeRange(0, self->length()));
}
NSRange rangeOfCharacterFromSet(NSString *self, SEL cmd, NSCharacterSet *set) {
  return rangeOfCharacterFromSetOptionsRange(self, cmd, set, 0, NSMakeRange(0, self->length()));
}

// Covers the three general categories of marks: non-spacing, enclosing and spacing combining.
bool isMark(UChar32 c) {
  int8_t t = u_charType(c);
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
}

// Finds the base by walking back over marks, then extends forward over the marks that follow. For
// "e" followed by U+0301, index 1 moves back to 0, the end moves to 2, and the answer is {0, 2}.
NSRange rangeOfComposedCharacter(NSString *self, SEL cmd, NSUInteger index) {
  View v;
  load(self, v);
  // An index equal to the length is refused too, since there is no character there.
  if (index >= v.length) raiseIndex(self, cmd, index, v.length);
  auto codePointAt = [&](NSUInteger i, NSUInteger &len) -> UChar32 {
    unichar c = v.at(i);
    len = 1;
    if (c - 0xD800u < 0x400u && i + 1 < v.length && v.at(i + 1) - 0xDC00u < 0x400u) {
      len = 2;
      return 0x10000 + ((c - 0xD800) << 10) + (v.at(i + 1) - 0xDC00);
    }
    return c;
  };
  NSUInteger start = index;
  // An index on the low half of a pair belongs to the character that starts one unit earlier.
  if (start > 0 && v.at(start) - 0xDC00u < 0x400u && v.at(start - 1) - 0xD800u < 0x400u) --start;
  NSUInteger len;
  // Back over combining marks to their base.
  while (start > 0 && isMark(codePointAt(start, len))) {
    // Goes back one whole character, two units when a surrogate pair stands there, so that
    // codePointAt reads it from its high half.
    NSUInteger prev = start - 1;
    if (prev > 0 && v.at(prev) - 0xDC00u < 0x400u && v.at(prev - 1) - 0xD800u < 0x400u) --prev;
    start = prev;
  }
  NSUInteger end = start;
  // The first character is taken without asking whether it is a mark. Marks at the very start of
  // the text have no base, and the sequence then begins with the first of them.
  codePointAt(end, len);
  end += len;
  while (end < v.length && isMark(codePointAt(end, len))) end += len;
  return NSMakeRange(start, end - start);
}

// ---------------------------------------------------------------- comparing

NSComparisonResult sign(long long d) {
  return d < 0 ? NSOrderedAscending : d > 0 ? NSOrderedDescending : NSOrderedSame;
}

// The order is that of the UTF-16 units, not of code points, so U+1F600, stored as D83D DE00,
// sorts before U+FF21. When one text is the beginning of the other, the shorter sorts first.
template <class A, class B> NSComparisonResult compareUnits(const A *a, size_t na, const B *b, size_t nb) {
  size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? NSOrderedAscending : NSOrderedDescending;
  // The lengths are made signed before subtracting; an unsigned difference would wrap and could
  // not be negative.
  return sign(static_cast<long long>(na) - static_cast<long long>(nb));
}

bool isDigit(unichar c) { return c >= '0' && c <= '9'; }

// Runs of ASCII digits compare by value, everything else unit by unit
// (folded when case does not count).
NSComparisonResult compareNumeric(const unichar *a, size_t na, const unichar *b, size_t nb, bool fold) {
  // Two positions are needed because equal numbers can have different widths, as in "007" and "7".
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Leading zeros are skipped first so that they count for nothing. A run of zeros alone
      // leaves no digits, which makes "0" and "00" equal.
      size_t si = i, sj = j;
      while (si < na && a[si] == '0') ++si;
      while (sj < nb && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < na && isDigit(a[ei])) ++ei;
      while (ej < nb && isDigit(b[ej])) ++ej;
      // Without leading zeros the run with more digits is the larger number: "img12" sorts after
      // "img9". No number is ever computed, so runs of any length work without overflow.
      if (ei - si != ej - sj) return ei - si < ej - sj ? NSOrderedAscending : NSOrderedDescending;
      for (size_t k = 0; k < ei - si; ++k)
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? NSOrderedAscending : NSOrderedDescending;
      // Equal values continue after both runs, so "a007" and "a7" come out the same.
      i = ei;
      j = ej;
      continue;
    }
    unichar x = fold ? foldUnit(a[i]) : a[i], y = fold ? foldUnit(b[j]) : b[j];
    if (x != y) return x < y ? NSOrderedAscending : NSOrderedDescending;
    ++i;
    ++j;
  }
  // One side is used up here; whatever remains on the other makes it the greater.
  return sign(static_cast<long long>(na - i) - static_cast<long long>(nb - j));
}

// Canonical decomposition without the combining marks.
void stripDiacritics(const unichar *u, size_t n, UnitBuffer &out) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2 *nfd = unorm2_getNFDInstance(&err);
  // The limit on n keeps n * 3 + 16 within a signed 32-bit integer. Longer text is passed on with
  // its marks in place.
  if (U_FAILURE(err) || n > static_cast<size_t>(INT32_MAX / 4)) {
    guarded([&] { out.append(c16(u), n); });
    return;
  }
  int32_t cap = static_cast<int32_t>(n * 3 + 16);
  UnitBuffer tmp;
  guarded([&] { tmp.reserve(static_cast<size_t>(cap)); });
  // The decomposition goes into tmp, so if it fails out holds no partial result and takes the
  // original text. U+00E9 becomes "e" and U+0301 here, and the loop below drops the second.
  int32_t len = unorm2_normalize(nfd, icu(u), static_cast<int32_t>(n), reinterpret_cast<UChar *>(tmp.data), cap, &err);
  if (U_FAILURE(err)) {
    guarded([&] { out.append(c16(u), n); });
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    // U16_NEXT moves i past one or two units, so the start is remembered to copy the whole
    // character.
    int32_t at = i;
    U16_NEXT(tmp.data, i, len, c);
    if (!isMark(c)) guarded([&] { out.append(tmp.data + at, static_cast<size_t>(i - at)); });
  }
}

// The range applies to a alone; b is compared whole. Each route either returns a result or falls
// through to a more general one, ending in a plain comparison of units.
NSComparisonResult compareViews(View &a, NSRange ra, View &b, NSStringCompareOptions options) {
  const bool fold = options & NSCaseInsensitiveSearch;
  const bool literal = options & NSLiteralSearch;
  // 8-bit text on both sides: no normalisation can apply, folding is per byte.
  if (a.narrow && b.narrow && !(options & (NSNumericSearch | NSDiacriticInsensitiveSearch))) {
    const uint8_t *x = a.narrow + ra.location;
    size_t nx = ra.length;
    // Latin-1 bytes have the same values as their Unicode units, so byte order and unit order
    // agree.
    if (!fold) return compareUnits(x, nx, b.narrow, b.length);
    // Folding by adding 32 is right for ASCII alone. Full folding can change the length, as U+00DF
    // becomes "ss", so other 8-bit text goes on to ICU.
    bool ascii = ov::text::asciiPrefix(x, nx) == nx && ov::text::asciiPrefix(b.narrow, b.length) == b.length;
    if (ascii) {
      size_t n = nx < b.length ? nx : b.length;
      for (size_t i = 0; i < n; ++i) {
        uint8_t p = x[i], q = b.narrow[i];
        if (p >= 'A' && p <= 'Z') p += 32;
        if (q >= 'A' && q <= 'Z') q += 32;
        if (p != q) return p < q ? NSOrderedAscending : NSOrderedDescending;
      }
      return sign(static_cast<long long>(nx) - static_cast<long long>(b.length));
    }
  }
  const unichar *x = wideUnits(a) + ra.location;
  size_t nx = ra.length;
  const unichar *y = wideUnits(b);
  size_t ny = b.length;
  // Declared outside the block below because x and y may point into them until the function
  // returns.
  UnitBuffer sx, sy;
  if (options & NSDiacriticInsensitiveSearch) {
    stripDiacritics(x, nx, sx);
    stripDiacritics(y, ny, sy);
    x = uc(sx.data);
    nx = sx.length;
    y = uc(sy.data);
    ny = sy.length;
  }
  // Numeric comparison is chosen before canonical equivalence is considered, so composed and
  // decomposed forms differ on this route.
  if (options & NSNumericSearch) return compareNumeric(x, nx, y, ny, fold);
  if (nx > INT32_MAX || ny > INT32_MAX) raiseTooLong(nx > ny ? nx : ny);
  UErrorCode err = U_ZERO_ERROR;
  // Combining marks start at U+0300, and text wholly below that has no second canonical form to
  // match. The test uses the OR of all units, so it may take the slower route without need but
  // does not miss a mark. U+00E9 against "e" with U+0301 goes through here and compares as equal.
  if (!literal && (ov::text::orOfUnits(c16(x), nx) >= 0x300 || ov::text::orOfUnits(c16(y), ny) >= 0x300)) {
    uint32_t opts = fold ? (U_COMPARE_IGNORE_CASE | U_FOLD_CASE_DEFAULT) : 0;
    int32_t r = unorm_compare(icu(x), static_cast<int32_t>(nx), icu(y), static_cast<int32_t>(ny), opts, &err);
    if (U_SUCCESS(err)) return sign(r);
    // ICU functions return at once when handed a failure code, so it is cleared before the next
    // call.
    err = U_ZERO_ERROR;
  }
  if (fold) {
    int32_t r = u_strCaseCompare(icu(x), static_cast<int32_t>(nx), icu(y), static_cast<int32_t>(ny),
                                 U_FOLD_CASE_DEFAULT, &err);
    if (U_SUCCESS(err)) return sign(r);
  }
  // Reached when case counts and no normalising comparison gave an answer, or when ICU failed.
  return compareUnits(x, nx, y, ny);
}

NSComparisonResult compareOptionsRange(NSString *self, SEL cmd, NSString *other, NSStringCompareOptions options,
                                       NSRange range) {
  View a;
  load(self, a);
  checkRange(self, cmd, range, a.length);
  // Any non-empty range sorts after a nil string, and an empty one equals it. The range has been
  // checked by now, so a bad one raises even when other is nil.
  if (!other) return range.length ? NSOrderedDescending : NSOrderedSame;
  View b;
  load(other, b);
  return compareViews(a, range, b, options);
}
NSComparisonResult compareOptions(NSString *self, SEL cmd, NSString *other, NSStringCompareOptions options) {
  return compareOptionsRange(self, cmd, other, options, NSMakeRange(0, self->length()));
}
NSComparisonResult compare(NSString *self, SEL cmd, NSString *other) {
  // Without NSLiteralSearch, canonically equivalent texts compare as the same here.
  return compareOptionsRange(self, cmd, other, 0, NSMakeRange(0, self->length()));
}
NSComparisonResult caseInsensitiveCompare(NSString *self, SEL cmd, NSString *other) {
  return compareOptionsRange(self, cmd, other, NSCaseInsensitiveSearch, NSMakeRange(0, self->length()));
}

// An empty prefix or suffix is not one: the framework answers NO for it.
BOOL hasPrefix(NSString *self, SEL, NSString *prefix) {
  if (!prefix) return NO;
  View a, b;
  load(self, a);
  load(prefix, b);
  // The length test also keeps the loop from reading past the end of a.
  if (!b.length || b.length > a.length) return NO;
  View *p = &a;
  // Units must match exactly: a composed prefix does not match the same text stored decomposed,
  // although compare: calls the two equal.
  for (NSUInteger i = 0; i < b.length; ++i)
    if (p->at(i) != b.at(i)) return NO;
  return YES;
}

BOOL hasSuffix(NSString *self, SEL, NSString *suffix) {
  if (!suffix) return NO;
  View a, b;
  load(self, a);
  load(suffix, b);
  if (!b.length || b.length > a.length) return NO;
  // Cannot wrap, as the suffix is known to be no longer than the text: lengths 10 and 3 give
  // offset 7.
  NSUInteger off = a.length - b.length;
  for (NSUInteger i = 0; i < b.length; ++i)
    if (a.at(off + i) != b.at(i)) return NO;
  return YES;
}

NSString *commonPrefix(NSString *self, SEL, NSString *other, NSStringCompareOptions options) {
  if (!other) return emptyString();
  View a, b;
  load(self, a);
  load(other, b);
  NSUInteger n = a.length < b.length ? a.length : b.length, i = 0;
  // Case is the one option looked at here.
  bool fold = options & NSCaseInsensitiveSearch;
  while (i < n && (fold ? foldUnit(a.at(i)) == foldUnit(b.at(i)) : a.at(i) == b.at(i))) ++i;
  // Never split a surrogate pair.
  if (i > 0 && i < a.length && a.at(i) - 0xDC00u < 0x400u && a.at(i - 1) - 0xD800u < 0x400u) --i;
  // The result is cut from the receiver, so when case is ignored it keeps the receiver's letters:
  // "Hello" with "HELP" gives "Hel".
  return self->substringToIndex(i);
}

// ---------------------------------------------------------------- case

// ASCII maps without ICU, which it never needs, in either storage.
template <class Unit>
NSString *mappedAscii(NSString *self, bool immutable, const Unit *units, NSUInteger n, CaseMap how) {
  ov::text::Buffer<uint8_t> out;
  guarded([&] { out.reserve(n + 1); });
  bool changed = false;
  for (NSUInteger i = 0; i < n; ++i) {
    // The narrowing loses nothing because both callers have checked that each unit is below 0x80.
    uint8_t c = static_cast<uint8_t>(units[i]);
    if (how == CaseMap::lower && c >= 'A' && c <= 'Z') c += 32;
    if (how == CaseMap::upper && c >= 'a' && c <= 'z') c -= 32;
    changed |= c != units[i];
    out.data[i] = c;
  }
  // An unchanged string can stand for its own result only if it cannot change later; otherwise a
  // new string is made.
  if (!changed && immutable) return retainedAutoreleased(self);
  return autoreleased(makeLatin1(out.data, n));
}

NSString *mapped(NSString *self, CaseMap how) {
  View v;
  load(self, v);
  // Only these three exact classes count as immutable; an instance of any other class gets a new
  // string even if nothing changed.
  bool immutable = self->isa == latin1Class() || self->isa == unicodeClass() || self->isa == constantClass();
  // Title case depends on where words begin, so even ASCII text goes to ICU for it.
  if (how != CaseMap::title) {
    if (v.narrow && ov::text::asciiPrefix(v.narrow, v.length) == v.length)
      return mappedAscii(self, immutable, v.narrow, v.length, how);
    if (!v.narrow && ov::text::orOfUnits(c16(v.wide), v.length) < 0x80)
      return mappedAscii(self, immutable, v.wide, v.length, how);
  }
  const unichar *w = wideUnits(v);
  UnitBuffer out;
  mapCase(w, v.length, how, out);
  // Lengths are compared first, so memcmp reads the same number of two-byte units from both sides.
  if (immutable && out.length == v.length && memcmp(out.data, w, v.length * 2) == 0)
    return retainedAutoreleased(self);
  return autoreleased(adoptUnits(out));
}

NSString *lowercaseString(NSString *self, SEL) { return mapped(self, CaseMap::lower); }
NSString *uppercaseString(NSString *self, SEL) { return mapped(self, CaseMap::upper); }
NSString *capitalizedString(NSString *self, SEL) { return mapped(self, CaseMap::title); }

} // namespace

// Ties selectors to the functions above. Each function takes the receiver, the selector and then
// one parameter per colon, and the types must match what callers send.
void registerComparisons(ov::ClassBuilder<NSString> &cls) {
  cls.imp("compare:", &compare);
  cls.imp("compare:options:", &compareOptions);
  cls.imp("compare:options:range:", &compareOptionsRange);
  cls.imp("caseInsensitiveCompare:", &caseInsensitiveCompare);
  cls.imp("hasPrefix:", &hasPrefix);
  cls.imp("hasSuffix:", &hasSuffix);
  cls.imp("commonPrefixWithString:options:", &commonPrefix);
  cls.imp("rangeOfString:", &rangeOfString);
  cls.imp("rangeOfString:options:", &rangeOfStringOptions);
  cls.imp("rangeOfString:options:range:", &rangeOfStringOptionsRange);
  cls.imp("rangeOfCharacterFromSet:", &rangeOfCharacterFromSet);
  cls.imp("rangeOfCharacterFromSet:options:", &rangeOfCharacterFromSetOptions);
  cls.imp("rangeOfCharacterFromSet:options:range:", &rangeOfCharacterFromSetOptionsRange);
  cls.imp("rangeOfComposedCharacterSequenceAtIndex:", &rangeOfComposedCharacter);
  cls.imp("lowercaseString", &lowercaseString);
  cls.imp("uppercaseString", &uppercaseString);
  cls.imp("capitalizedString", &capitalizedString);
}

} // namespace ov::str
