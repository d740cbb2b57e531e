// Pieces and combinations of strings, numbers read from text, and lines.
#include "NSStringInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSCharacterSet.h>

#include "OVIcu.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

using ov::text::UnitBuffer;

namespace ov::str {
namespace {

// The class pointer is compared exactly, so an instance of any other class, subclasses included,
// counts as changeable and is copied where these three may be shared.
bool isImmutable(NSString *s) {
  Class c = s->isa;
  return c == latin1Class() || c == unicodeClass() || c == constantClass();
}

// A new autoreleased string of units [r) of v.
NSString *sliceOf(View &v, NSRange r) {
  // Taking the 8-bit branch spares makeString the work of finding out whether wide text would fit
  // in bytes.
  if (v.narrow) return autoreleased(makeLatin1(v.narrow + r.location, r.length));
  return autoreleased(makeString(v.wide + r.location, r.length));
}

NSString *substringWithRange(NSString *self, SEL cmd, NSRange r) {
  View v;
  load(self, v);
  checkRange(self, cmd, r, v.length);
  // An immutable receiver asked for its whole text can stand for the result itself. A mutable one
  // must be copied, since a later change to it would otherwise show through the substring.
  if (r.location == 0 && r.length == v.length && isImmutable(self)) return retainedAutoreleased(self);
  return sliceOf(v, r);
}
NSString *substringFromIndex(NSString *self, SEL cmd, NSUInteger i) {
  NSUInteger n = self->length();
  // The check has to precede n - i, which is unsigned: with length 5 and index 6 it would wrap to
  // a huge length. It also reports the caller's index rather than a computed range. An index equal
  // to the length is allowed and gives an empty string.
  if (i > n) raiseIndex(self, cmd, i, n);
  return substringWithRange(self, cmd, NSMakeRange(i, n - i));
}
NSString *substringToIndex(NSString *self, SEL cmd, NSUInteger i) {
  NSUInteger n = self->length();
  if (i > n) raiseIndex(self, cmd, i, n);
  return substringWithRange(self, cmd, NSMakeRange(0, i));
}

// Appends units r of v to out, widening 8-bit text on the way. The caller must have checked r
// against v.length, as nothing here does.
void appendView(UnitBuffer &out, View &v, NSRange r) {
  if (r.length == 0) return; // an empty view may have no storage at all
  guarded([&] {
    unichar *o = uc(out.grow(r.length));
    if (v.wide) memcpy(o, v.wide + r.location, r.length * sizeof(unichar));
    else ov::text::latin1ToUtf16(v.narrow + r.location, r.length, c16(o));
    // grow only makes room at the end; the new units count as text once length is advanced, after
    // they have been written.
    out.length += r.length;
  });
}

NSString *stringByAppendingString(NSString *self, SEL cmd, NSString *other) {
  if (!other) raiseNil(self, cmd);
  View a, b;
  load(self, a);
  load(other, b);
  if (static_cast<size_t>(a.length) + b.length > kMaxLength) raiseTooLong(static_cast<size_t>(a.length) + b.length);
  // Two 8-bit operands are joined as bytes and never widened. If either one is UTF-16, both go
  // through appendView into a UTF-16 buffer that adoptUnits takes over.
  if (a.narrow && b.narrow) {
    ov::text::Buffer<uint8_t> out;
    guarded([&] {
      out.append(a.narrow, a.length);
      out.append(b.narrow, b.length);
    });
    return autoreleased(makeLatin1(out.data, out.length));
  }
  UnitBuffer out;
  appendView(out, a, NSMakeRange(0, a.length));
  appendView(out, b, NSMakeRange(0, b.length));
  return autoreleased(adoptUnits(out));
}

NSString *stringByPadding(NSString *self, SEL cmd, NSUInteger length, NSString *pad, NSUInteger start) {
  if (!pad) raiseNil(self, cmd);
  View v, p;
  load(self, v);
  load(pad, p);
  // Truncation is settled before the padding is looked at, so an empty pad or a start beyond its
  // end raises only when padding is really needed.
  if (length <= v.length) return substringToIndex(self, cmd, length);
  // Must come before the loop below, whose k = (k + 1) % p.length would divide by zero.
  if (!p.length) ov::raise(NSInvalidArgumentException, "-[%s %s]: empty padding string", self->isa->name, sel_getName(cmd));
  if (start >= p.length) raiseIndex(self, cmd, start, p.length);
  if (length > kMaxLength) raiseTooLong(length);
  UnitBuffer out;
  appendView(out, v, NSMakeRange(0, v.length));
  const unichar *pw = wideUnits(p);
  guarded([&] {
    out.reserve(length);
    // Cycles through the pad beginning at start: "abc" padded to 7 with "xy" from index 1 takes y,
    // x, y, x and becomes "abcyxyx".
    for (NSUInteger k = start; out.length < length; k = (k + 1) % p.length) out.push(pw[k]);
  });
  return autoreleased(adoptUnits(out));
}

NSString *stringByReplacingOccurrencesOptions(NSString *self, SEL cmd, NSString *target, NSString *repl,
                                              NSStringCompareOptions options, NSRange range) {
  if (!target || !repl) raiseNil(self, cmd);
  View hay, tv, rv;
  load(self, hay);
  checkRange(self, cmd, range, hay.length);
  load(target, tv);
  load(repl, rv);
  ov::text::Buffer<NSRange> found;
  // An empty target leaves found empty, and the result is then just a copy of the receiver's text.
  collectMatches(hay, tv, options, range, found);
  UnitBuffer out;
  // The span is the whole string, not range: range limits only where matches are looked for, and
  // the text outside it is still copied to the result.
  buildReplaced(hay, NSMakeRange(0, hay.length), found, rv, out);
  return autoreleased(adoptUnits(out));
}
NSString *stringByReplacingOccurrences(NSString *self, SEL cmd, NSString *target, NSString *repl) {
  return stringByReplacingOccurrencesOptions(self, cmd, target, repl, 0, NSMakeRange(0, self->length()));
}

NSString *stringByReplacingCharactersInRange(NSString *self, SEL cmd, NSRange r, NSString *repl) {
  if (!repl) raiseNil(self, cmd);
  View v, w;
  load(self, v);
  checkRange(self, cmd, r, v.length);
  load(repl, w);
  UnitBuffer out;
  appendView(out, v, NSMakeRange(0, r.location));
  appendView(out, w, NSMakeRange(0, w.length));
  // checkRange has ensured that NSMaxRange(r) does not pass v.length, so the tail length cannot
  // wrap. Replacing {1, 3} of "hello" with "ipp" joins "h", "ipp" and "o"; an r of length zero
  // makes this an insertion.
  appendView(out, v, NSMakeRange(NSMaxRange(r), v.length - NSMaxRange(r)));
  if (out.length > kMaxLength) raiseTooLong(out.length);
  return autoreleased(adoptUnits(out));
}

NSString *stringByTrimming(NSString *self, SEL cmd, NSCharacterSet *set) {
  if (!set) raiseNil(self, cmd);
  NSUInteger n = self->length();
  // The text to keep runs from the first to the last character outside the set. For "  ab " and a
  // set of spaces, first is at 2 and last ends at 4, which gives {2, 2}. Members of the set
  // between the two stay.
  NSRange first = self->rangeOfCharacterFromSet(set->invertedSet());
  if (first.location == NSNotFound) return emptyString();
  NSRange last = self->rangeOfCharacterFromSet(set->invertedSet(), NSBackwardsSearch);
  // Taking the end of the found range, not its location plus one, keeps a last character of more
  // than one unit whole.
  NSUInteger end = NSMaxRange(last);
  if (first.location == 0 && end == n) return substringWithRange(self, cmd, NSMakeRange(0, n));
  return substringWithRange(self, cmd, NSMakeRange(first.location, end - first.location));
}

// Collects the pieces and builds the array at the end.
struct Pieces {
  // Each item holds the +1 reference from its creation. The destructor gives these up, also when
  // an exception cuts the splitting short; the array keeps its own references, so array() must be
  // called while the Pieces object is still alive.
  ov::text::Buffer<id> items;
  ~Pieces() {
    for (size_t i = 0; i < items.length; ++i) ov::send<void>(items.data[i], OV_SEL(release));
  }
  void add(View &v, NSRange r) {
    NSString *s = v.narrow ? makeLatin1(v.narrow + r.location, r.length) : makeString(v.wide + r.location, r.length);
    try {
      guarded([&] { items.push(reinterpret_cast<id>(s)); });
    } catch (...) {
      // Until push succeeds the destructor does not know about s, so it has to be released here.
      s->release();
      throw;
    }
  }
  NSArray *array() { return NSArray::arrayWithObjects(items.data, static_cast<NSUInteger>(items.length)); }
};

NSArray *componentsSeparatedByString(NSString *self, SEL cmd, NSString *sep) {
  if (!sep) raiseNil(self, cmd);
  View v;
  load(self, v);
  NSUInteger m = sep->length();
  Pieces pieces;
  // An empty separator splits nothing: the whole text becomes the single element.
  if (!m) {
    pieces.add(v, NSMakeRange(0, v.length));
    return pieces.array();
  }
  NSUInteger at = 0;
  for (;;) {
    NSRange r = self->rangeOfString(sep, NSLiteralSearch, NSMakeRange(at, v.length - at));
    if (r.location == NSNotFound) break;
    // Neighbouring separators give an empty piece: "a,,b" split at "," yields "a", "" and "b".
    pieces.add(v, NSMakeRange(at, r.location - at));
    at = NSMaxRange(r);
  }
  // The rest after the last separator is added even when empty, so the array has one element more
  // than there were separators, and at least one for empty text.
  pieces.add(v, NSMakeRange(at, v.length - at));
  return pieces.array();
}

NSArray *componentsSeparatedBySet(NSString *self, SEL cmd, NSCharacterSet *set) {
  if (!set) raiseNil(self, cmd);
  View v;
  load(self, v);
  Pieces pieces;
  NSUInteger at = 0;
  for (;;) {
    // Each character of the set separates on its own; a run is not merged. With comma and space in
    // the set, "a, b" gives "a", "" and "b".
    NSRange r = self->rangeOfCharacterFromSet(set, 0, NSMakeRange(at, v.length - at));
    if (r.location == NSNotFound) break;
    pieces.add(v, NSMakeRange(at, r.location - at));
    at = NSMaxRange(r);
  }
  pieces.add(v, NSMakeRange(at, v.length - at));
  return pieces.array();
}

// ---------------------------------------------------------------- numbers

inline bool isSpace(unichar c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // The unsigned subtraction wraps for units below 0xD800, so this one comparison rules out
  // exactly the surrogates 0xD800 to 0xDFFF, which are no characters by themselves.
  return c >= 0x80 && c - 0xD800u >= 0x800u && u_isUWhiteSpace(c);
}

// Reads [space][sign]digits; saturates at the limits given.
long long readInteger(NSString *self, long long lo, long long hi) {
  // Reading stops at the first unit that is not a digit, and text without digits gives 0: "
  // -42abc" is -42 and "abc" is 0.
  View v;
  load(self, v);
  NSUInteger i = 0, n = v.length;
  while (i < n && isSpace(v.at(i))) ++i;
  bool neg = false;
  if (i < n && (v.at(i) == '+' || v.at(i) == '-')) neg = v.at(i++) == '-';
  unsigned long long value = 0;
  bool over = false;
  for (; i < n; ++i) {
    unichar c = v.at(i);
    if (c < '0' || c > '9') break;
    if (!over) {
      // Tests whether value * 10 + digit would exceed ULLONG_MAX without computing it. Once over
      // is set, the remaining digits are passed over and the result is one of the limits.
      if (value > (ULLONG_MAX - (c - '0')) / 10) over = true;
      else value = value * 10 + (c - '0');
    }
  }
  if (neg) {
    // Negating lo directly would overflow, as its magnitude is one more than hi's. For INT_MIN,
    // -(lo + 1) is 2147483647, and adding 1 in unsigned arithmetic gives the limit 2147483648.
    unsigned long long limit = static_cast<unsigned long long>(-(lo + 1)) + 1;
    return over || value >= limit ? lo : -static_cast<long long>(value);
  }
  return over || value >= static_cast<unsigned long long>(hi) ? hi : static_cast<long long>(value);
}

// The cast loses nothing, because readInteger has already clamped the value to the range of int.
int intValue(NSString *self, SEL) { return static_cast<int>(readInteger(self, INT_MIN, INT_MAX)); }
NSInteger integerValue(NSString *self, SEL) { return static_cast<NSInteger>(readInteger(self, INT_MIN, INT_MAX)); }
long long longLongValue(NSString *self, SEL) { return readInteger(self, LLONG_MIN, LLONG_MAX); }

double doubleValue(NSString *self, SEL) {
  View v;
  load(self, v);
  NSUInteger i = 0, n = v.length;
  while (i < n && isSpace(v.at(i))) ++i;
  // Copy out the longest decimal number: [sign] digits [. digits] [e [sign] digits].
  char buf[512];
  size_t k = 0;
  auto put = [&](unichar c) {
    // Holds back one byte for the NUL written after the last character.
    if (k + 1 < sizeof buf) buf[k++] = static_cast<char>(c);
  };
  auto digits = [&] {
    size_t count = 0;
    while (i < n && v.at(i) >= '0' && v.at(i) <= '9') {
      put(v.at(i++));
      ++count;
    }
    return count;
  };
  if (i < n && (v.at(i) == '+' || v.at(i) == '-')) put(v.at(i++));
  size_t mantissa = digits();
  if (i < n && v.at(i) == '.') {
    put('.');
    ++i;
    mantissa += digits();
  }
  // Digits on either side of the point are enough, so "5." and ".5" are numbers, while "-" and "."
  // alone give 0.
  if (!mantissa) return 0.0;
  if (i < n && (v.at(i) == 'e' || v.at(i) == 'E')) {
    size_t mark = k;
    NSUInteger back = i;
    put('e');
    ++i;
    if (i < n && (v.at(i) == '+' || v.at(i) == '-')) put(v.at(i++));
    if (!digits()) {
      // An "e" without digits after it does not belong to the number. Resetting k drops the "e"
      // and its sign from buf, so "3e+" is read as "3".
      k = mark;
      i = back;
    }
  }
  buf[k] = 0;
  // strtod takes its decimal point from the current locale and would stop at "." where that is a
  // comma. The "C" locale object is made once, on first use, and kept; plain strtod serves only if
  // it could not be made.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c ? strtod_l(buf, nullptr, c) : strtod(buf, nullptr);
}
float floatValue(NSString *self, SEL cmd) { return static_cast<float>(doubleValue(self, cmd)); }

// ---------------------------------------------------------------- lines

bool isLineEnd(unichar c) { return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Finds the start of the line holding the range's first unit, then the end of the line holding its
// last. In "ab\r\ncd" the range {3, 0} lies between "\r" and "\n": start is 0, the contents end at
// 2 and the line ends at 4.
void getLineStart(NSString *self, SEL cmd, NSUInteger *startOut, NSUInteger *endOut, NSUInteger *contentsEndOut,
                  NSRange range) {
  View v;
  load(self, v);
  checkRange(self, cmd, range, v.length);
  NSUInteger n = v.length;
  NSUInteger start = range.location;
  // Inside "\r\n" the line is the one the "\r" ends.
  if (start > 0 && start < n && v.at(start) == '\n' && v.at(start - 1) == '\r') --start;
  while (start > 0 && !isLineEnd(v.at(start - 1))) --start;
  // Looks at the last unit inside the range, not the one after it. In "ab\ncd" the range {0, 3}
  // ends with the "\n", so pos is 2 and the second line is not drawn in.
  NSUInteger pos = range.length ? NSMaxRange(range) - 1 : range.location;
  if (pos > 0 && pos < n && v.at(pos) == '\n' && v.at(pos - 1) == '\r') --pos;
  while (pos < n && !isLineEnd(v.at(pos))) ++pos;
  NSUInteger contentsEnd = pos, end = pos;
  // Without a terminator before the end of the text, end and contentsEnd both stay at n.
  if (pos < n) {
    end = pos + 1;
    if (v.at(pos) == '\r' && end < n && v.at(end) == '\n') ++end;
  }
  // Callers pass null for results they do not want, as lineRangeForRange does for the contents
  // end.
  if (startOut) *startOut = start;
  if (endOut) *endOut = end;
  if (contentsEndOut) *contentsEndOut = contentsEnd;
}

NSRange lineRangeForRange(NSString *self, SEL cmd, NSRange range) {
  NSUInteger start = 0, end = 0;
  getLineStart(self, cmd, &start, &end, nullptr, range);
  // The range includes the line's terminator, so taking its end as the next location steps from
  // line to line.
  return NSMakeRange(start, end - start);
}

} // namespace

// Each function takes self and cmd first, then the selector's arguments in the order of its
// colons; a changed parameter list must keep to that order.
void registerPieces(ov::ClassBuilder<NSString> &cls) {
  cls.imp("substringWithRange:", &substringWithRange);
  cls.imp("substringFromIndex:", &substringFromIndex);
  cls.imp("substringToIndex:", &substringToIndex);
  cls.imp("stringByAppendingString:", &stringByAppendingString);
  cls.imp("stringByPaddingToLength:withString:startingAtIndex:", &stringByPadding);
  cls.imp("stringByReplacingOccurrencesOfString:withString:", &stringByReplacingOccurrences);
  cls.imp("stringByReplacingOccurrencesOfString:withString:options:range:", &stringByReplacingOccurrencesOptions);
  cls.imp("stringByReplacingCharactersInRange:withString:", &stringByReplacingCharactersInRange);
  cls.imp("stringByTrimmingCharactersInSet:", &stringByTrimming);
  cls.imp("componentsSeparatedByString:", &componentsSeparatedByString);
  cls.imp("componentsSeparatedByCharactersInSet:", &componentsSeparatedBySet);
  cls.imp("intValue", &intValue);
  cls.imp("integerValue", &integerValue);
  cls.imp("longLongValue", &longLongValue);
  cls.imp("floatValue", &floatValue);
  cls.imp("doubleValue", &doubleValue);
  cls.imp("getLineStart:end:contentsEnd:forRange:", &getLineStart);
  cls.imp("lineRangeForRange:", &lineRangeForRange);
}

} // namespace ov::str
