// NSScanner: scans a private copy of the text's UTF-16 units directly;
// character sets of the framework's own classes are read through their BMP
// bitmaps, others through -characterIsMember:.
#include <Foundation/NSCharacterSet.h>
#include <Foundation/NSException.h>
#include <Foundation/NSScanner.h>
#include <Foundation/NSString.h>

#include "OVIcu.h"

#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

namespace {

// The ranges for the two surrogate halves don't overlap, so one unit alone tells which half it is.
bool isHighSurrogate(unichar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(unichar c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at i and how many units it takes.
UTF32Char codePointAt(const unichar *s, NSUInteger n, NSUInteger i, NSUInteger &width) {
  // Needs i < n. The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 with width 2. A
  // high surrogate at the end of the text, or one with no low surrogate after it, comes back as
  // itself with width 1, so a caller that adds width still advances.
  unichar c = s[i];
  if (isHighSurrogate(c) && i + 1 < n && isLowSurrogate(s[i + 1])) {
    width = 2;
    return 0x10000 + ((UTF32Char)(c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
  }
  width = 1;
  return c;
}

// Answers whether the character at i belongs to set and stores its length in width. bmp may be
// null, in which case the set itself is asked. The bitmap has no entries above U+FFFF, so a
// surrogate pair goes to longCharacterIsMember.
bool memberAt(NSCharacterSet *set, const uint8_t *bmp, const unichar *s, NSUInteger n, NSUInteger i,
              NSUInteger &width) {
  unichar c = s[i];
  if (!isHighSurrogate(c)) {
    width = 1;
    return bmp ? ov::bitmapHas(bmp, c) : set->characterIsMember(c);
  }
  UTF32Char cp = codePointAt(s, n, i, width);
  // An unpaired high surrogate is looked up like an ordinary unit.
  if (width == 1) return bmp ? ov::bitmapHas(bmp, c) : set->characterIsMember(c);
  return set->longCharacterIsMember(cp);
}

// Simple case folding, one code point to one, so lengths line up.
UTF32Char fold(UTF32Char c) {
  // ASCII is folded without calling ICU. Above it, simple folding keeps ß as ß, so it doesn't
  // match "ss", while the Kelvin sign U+212A folds to k.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return (UTF32Char)u_foldCase((UChar32)c, U_FOLD_CASE_DEFAULT);
}

// The units of a string, in a buffer owned by the holder.
class Units {
public:
  // Up to 64 units stay in small_, and longer strings go to big_. p_ points into the holder
  // itself, so the pointer from data() is good only while the holder lives.
  explicit Units(NSString *s) : n_(s->length()) {
    if (n_ > sizeof(small_) / sizeof(small_[0])) {
      big_.resize(n_);
      p_ = big_.data();
    }
    if (n_) s->getCharacters(p_, NSMakeRange(0, n_));
  }
  const unichar *data() const { return p_; }
  NSUInteger size() const { return n_; }

private:
  NSUInteger n_;
  unichar small_[64];
  std::vector<unichar> big_;
  unichar *p_ = small_;
};

// The class name is read from isa, so a subclass is reported under its own name. Callers carry on
// without a return after this call, which relies on raise not coming back.
[[noreturn]] void nilArgument(NSScanner *self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: nil argument", self->isa->name, sel_getName(cmd));
}

} // namespace

// ---------------------------------------------------------------- helpers on the receiver

namespace {

// Answers the first position at or after loc that isn't skipped, possibly the length. It leaves
// _location alone, so a scan that then fails hasn't consumed the skipped characters.
NSUInteger skipFrom(NSScanner *self, NSUInteger loc) {
  if (!self->_skip) return loc;
  const unichar *s = self->_chars;
  NSUInteger n = self->_length;
  const uint8_t *bmp = self->_skipBmp;
  while (loc < n) {
    // The bitmap is read directly for single units; high surrogates, and sets without a bitmap,
    // take the slower path through memberAt.
    if (bmp && !isHighSurrogate(s[loc])) {
      if (!ov::bitmapHas(bmp, s[loc])) break;
      loc++;
      continue;
    }
    NSUInteger width;
    if (!memberAt(self->_skip, bmp, s, n, loc, width)) break;
    loc += width;
  }
  return loc;
}

// Ends a scan that read [start, end): NO when that is nothing, otherwise the
// scanner moves past it and into (when given) gets its text.
BOOL took(NSScanner *self, NSString **into, NSUInteger start, NSUInteger end) {
  // On an empty range both _location and *into keep their old values.
  if (end == start) return NO;
  self->_location = end;
  if (into) *into = NSString::stringWithCharacters(self->_chars + start, end - start);
  return YES;
}

// After the skipped characters, the longest run of characters in set
// (members) or of characters not in it (!members).
BOOL scanRun(NSScanner *self, NSCharacterSet *set, NSString **into, bool members) {
  const uint8_t *bmp = set->bmpBitmap();
  // Skipping comes first, so a character in both the skip set and set is lost at the front of the
  // run. With "  ab1", whitespace skipped and a set of letters, start is 2 and end is 4: the text
  // is "ab" and the scanner stops before the 1.
  NSUInteger start = skipFrom(self, self->_location), end = start, width;
  while (end < self->_length && memberAt(set, bmp, self->_chars, self->_length, end, width) == members) end += width;
  return took(self, into, start, end);
}

// Where target matches the text at loc: the end of the match, or NSNotFound.
NSUInteger matchAt(NSScanner *self, NSUInteger loc, const unichar *t, NSUInteger tn) {
  const unichar *s = self->_chars;
  NSUInteger n = self->_length;
  // Needs loc <= n, or the unsigned n - loc would wrap. The length test comes before memcmp so
  // that the comparison stays inside the buffer.
  if (self->_caseSensitive) {
    if (tn > n - loc || memcmp(s + loc, t, tn * sizeof(unichar)) != 0) return NSNotFound;
    return loc + tn;
  }
  NSUInteger i = loc, j = 0;
  while (j < tn) {
    if (i >= n) return NSNotFound;
    // Both units must be ASCII for the shortcut. A k against the Kelvin sign has one side above
    // 0x7F and still matches through the full folding below.
    if (s[i] < 0x80 && t[j] < 0x80) { // the common case, without a table lookup
      if (fold(s[i]) != fold(t[j])) return NSNotFound;
      i++;
      j++;
      continue;
    }
    NSUInteger wi, wj;
    UTF32Char a = codePointAt(s, n, i, wi), b = codePointAt(t, tn, j, wj);
    if (fold(a) != fold(b)) return NSNotFound;
    // Each side advances by its own width, so the result counts units of the scanned text, not of
    // the target.
    i += wi;
    j += wj;
  }
  return i;
}

// The first position at or after loc where target matches, or NSNotFound.
NSUInteger findFrom(NSScanner *self, NSUInteger loc, const unichar *t, NSUInteger tn) {
  // Needs a target of at least one unit, since its first character is read before the search
  // begins.
  const unichar *s = self->_chars;
  NSUInteger n = self->_length;
  if (self->_caseSensitive) {
    if (tn > n - loc) return NSNotFound;
    unichar first = t[0];
    // last is the final position where the target still fits: 5 units and a target of 2 give 3.
    // The length test above keeps n - tn from wrapping.
    for (NSUInteger i = loc, last = n - tn; i <= last; i++)
      if (s[i] == first && memcmp(s + i + 1, t + 1, (tn - 1) * sizeof(unichar)) == 0) return i;
    return NSNotFound;
  }
  NSUInteger w;
  UTF32Char first = fold(codePointAt(t, tn, 0, w));
  for (NSUInteger i = loc; i < n; i++) {
    // Comparing the first folded character rules out most positions cheaply; matchAt then checks
    // the whole target from i.
    UTF32Char c = s[i] < 0x80 ? fold(s[i]) : fold(codePointAt(s, n, i, w));
    if (c == first && matchAt(self, i, t, tn) != NSNotFound) return i;
  }
  return NSNotFound;
}

// Optional sign and ASCII digits at loc, saturating at [minimum, maximum].
// Answers the end of the number, or NSNotFound when there is no digit.
NSUInteger readDecimal(NSScanner *self, NSUInteger loc, long long minimum, long long maximum, long long &value) {
  const unichar *s = self->_chars;
  NSUInteger n = self->_length;
  bool negative = false;
  if (loc < n && (s[loc] == '-' || s[loc] == '+')) {
    negative = s[loc] == '-';
    loc++;
  }
  // The largest magnitude allowed for the sign. Adding 1 before negating avoids overflow: for
  // INT32_MIN it is 2147483647 + 1 = 2147483648, and INT64_MIN works the same way.
  uint64_t limit = negative ? (uint64_t)(-(minimum + 1)) + 1 : (uint64_t)maximum;
  uint64_t magnitude = 0;
  bool overflow = false;
  NSUInteger start = loc;
  for (; loc < n && s[loc] >= '0' && s[loc] <= '9'; loc++) {
    unsigned digit = s[loc] - '0';
    // After an overflow the remaining digits are still passed over, so the scanner ends up behind
    // the whole number and not in its middle.
    if (overflow) continue;
    // Tests before multiplying. With limit 2147483647 and magnitude 214748364, digit 7 gives
    // 2147483640 / 10 = 214748364 and is accepted; digit 8 gives 214748363 and counts as overflow.
    if (magnitude > (limit - digit) / 10) overflow = true;
    else magnitude = magnitude * 10 + digit;
  }
  // A sign with no digit after it ends here too, and value is left unset.
  if (loc == start) return NSNotFound;
  if (overflow) value = negative ? minimum : maximum;
  else if (negative) value = magnitude == limit ? minimum : -(long long)magnitude;
  else value = (long long)magnitude;
  return loc;
}

int hexDigit(unichar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Created on first use and kept for the life of the process. It makes strtod_l expect '.' as the
// decimal point whatever locale the process has set.
locale_t cLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  return c;
}

// Serves both class constructors. Allocating from self and sending initWithString: as a message
// lets a subclass get its own instance and its own initialiser.
NSScanner *classScannerWithString(Class self, SEL, NSString *string) {
  id scanner = ov::send<id>(self, OV_SEL(alloc));
  scanner = ov::send<id>(scanner, OV_SEL(initWithString:), string);
  return reinterpret_cast<NSScanner *>(ov::send<id>(scanner, OV_SEL(autorelease)));
}

// _skipBmp was obtained from _skip and is not released separately. The superclass's dealloc runs
// last because the fields are still read before it.
void scannerDealloc(NSScanner *self, SEL) {
  ov::send<void>(self->_string, OV_SEL(release));
  ov::send<void>(self->_skip, OV_SEL(release));
  ov::send<void>(self->_locale, OV_SEL(release));
  free(self->_chars);
  ov::sendSuper<void>(NSScanner::classObject(), self, OV_SEL(dealloc));
}

id scannerCopyWithZone(NSScanner *self, SEL, NSZone *zone) {
  // initWithString resets the position, the skip set and the case setting, so these are copied
  // after it. The position can be stored directly because the copy holds the same text.
  auto *copy = reinterpret_cast<NSScanner *>(ov::send<id>(self->isa, OV_SEL(allocWithZone:), zone))
                   ->initWithString(self->_string);
  copy->_location = self->_location;
  copy->setCharactersToBeSkipped(self->_skip);
  copy->_caseSensitive = self->_caseSensitive;
  copy->setLocale(self->_locale);
  return copy;
}

} // namespace

// ---------------------------------------------------------------- NSScanner

NSScanner *NSScanner::scannerWithString(NSString *string) {
  return ov::send<NSScanner *>(classObject(), OV_SEL(scannerWithString:), string);
}
NSScanner *NSScanner::localizedScannerWithString(NSString *string) {
  return ov::send<NSScanner *>(classObject(), OV_SEL(localizedScannerWithString:), string);
}

NSScanner *NSScanner::initWithString(NSString *string) {
  if (!string) {
    // The name is fetched before release, which may destroy the object that isa is read from.
    const char *name = isa->name;
    release();
    ov::raise(NSInvalidArgumentException, "-[%s initWithString:]: nil string", name);
  }
  // Copying first means later changes to a mutable argument don't reach the scanner, and _string
  // and _chars stay in step.
  NSString *text = reinterpret_cast<NSString *>(ov::send<id>(string, OV_SEL(copy)));
  NSUInteger n = text->length();
  // Asks for at least one unit, because malloc(0) may return null and an empty string would then
  // look like a failed allocation.
  auto *chars = static_cast<unichar *>(malloc((n ? n : 1) * sizeof(unichar)));
  if (!chars) {
    text->release();
    const char *name = isa->name;
    release();
    ov::raise(NSMallocException, "-[%s initWithString:]: unable to allocate %u units", name, n);
  }
  if (n) text->getCharacters(chars, NSMakeRange(0, n));
  // The old text is let go only once the new text and buffer exist.
  ov::send<void>(_string, OV_SEL(release));
  free(_chars);
  _string = text;
  _chars = chars;
  _length = n;
  _location = 0;
  _caseSensitive = NO;
  setCharactersToBeSkipped(NSCharacterSet::whitespaceAndNewlineCharacterSet());
  return this;
}

void NSScanner::setScanLocation(NSUInteger location) {
  // A location equal to the length is allowed and means the end. Keeping _location <= _length is
  // what lets matchAt and findFrom subtract it from the length.
  if (location > _length)
    ov::raise(NSRangeException, "-[%s setScanLocation:]: index %u beyond length %u", isa->name, location, _length);
  _location = location;
}

void NSScanner::setCharactersToBeSkipped(NSCharacterSet *set) {
  // The new set is copied before the old one is released, in case both are the same object.
  // _skipBmp must be renewed together with _skip, as it comes from that set.
  auto *copy = reinterpret_cast<NSCharacterSet *>(ov::send<id>(set, OV_SEL(copy)));
  ov::send<void>(_skip, OV_SEL(release));
  _skip = copy;
  _skipBmp = copy ? copy->bmpBitmap() : nullptr;
}

void NSScanner::setLocale(id locale) {
  // Retaining before releasing keeps the object alive when the same locale is set again.
  ov::send<id>(locale, OV_SEL(retain));
  ov::send<void>(_locale, OV_SEL(release));
  _locale = locale;
}

// Trailing skipped characters count as the end: after 42 is read from "42  " this answers YES,
// though _location stays at 2.
BOOL NSScanner::isAtEnd() { return skipFrom(this, _location) >= _length ? YES : NO; }

BOOL NSScanner::scanString(NSString *target, NSString **into) {
  if (!target) nilArgument(this, OV_SEL(scanString:intoString:));
  Units t(target);
  if (!t.size()) return NO;
  NSUInteger start = skipFrom(this, _location);
  NSUInteger end = matchAt(this, start, t.data(), t.size());
  if (end == NSNotFound) return NO;
  // into gets the text's own spelling: scanning " Foo" for "foo" without case sensitivity gives
  // start 1, end 4 and "Foo".
  return took(this, into, start, end); // a match is never empty
}

BOOL NSScanner::scanUpToString(NSString *target, NSString **into) {
  if (!target) nilArgument(this, OV_SEL(scanUpToString:intoString:));
  Units t(target);
  NSUInteger start = skipFrom(this, _location);
  // An empty target stops at start, so the scan answers NO. Otherwise the target is left unread:
  // "a=b" up to "=" gives "a" and location 1. A target right at start also gives NO.
  NSUInteger stop = t.size() ? findFrom(this, start, t.data(), t.size()) : start;
  // Without a match, the rest of the text is taken.
  if (stop == NSNotFound) stop = _length;
  return took(this, into, start, stop);
}

BOOL NSScanner::scanCharactersFromSet(NSCharacterSet *set, NSString **into) {
  if (!set) nilArgument(this, OV_SEL(scanCharactersFromSet:intoString:));
  return scanRun(this, set, into, true);
}

BOOL NSScanner::scanUpToCharactersFromSet(NSCharacterSet *set, NSString **into) {
  if (!set) nilArgument(this, OV_SEL(scanUpToCharactersFromSet:intoString:));
  return scanRun(this, set, into, false);
}

BOOL NSScanner::scanInt(int *value) {
  long long v;
  // Numbers out of range still succeed: "99999999999" gives 2147483647 and the scanner moves past
  // all eleven digits.
  NSUInteger end = readDecimal(this, skipFrom(this, _location), INT32_MIN, INT32_MAX, v);
  if (end == NSNotFound) return NO;
  _location = end;
  if (value) *value = (int)v;
  return YES;
}

// Passing the pointer straight on compiles only while NSInteger is int; a wider NSInteger would
// need its own limits.
BOOL NSScanner::scanInteger(NSInteger *value) { return scanInt(value); }

BOOL NSScanner::scanLongLong(long long *value) {
  long long v;
  NSUInteger end = readDecimal(this, skipFrom(this, _location), INT64_MIN, INT64_MAX, v);
  if (end == NSNotFound) return NO;
  _location = end;
  if (value) *value = v;
  return YES;
}

BOOL NSScanner::scanHexInt(unsigned *value) {
  NSUInteger loc = skipFrom(this, _location);
  const unichar *s = _chars;
  NSUInteger n = _length;
  // The prefix is skipped only when a hex digit follows. "0xg" therefore reads as 0 and leaves the
  // scanner at the x.
  if (loc + 2 < n && s[loc] == '0' && (s[loc + 1] == 'x' || s[loc + 1] == 'X') && hexDigit(s[loc + 2]) >= 0)
    loc += 2;
  NSUInteger start = loc;
  uint64_t v = 0;
  bool overflow = false;
  for (int d; loc < n && (d = hexDigit(s[loc])) >= 0; loc++) {
    if (overflow) continue;
    v = v * 16 + (unsigned)d;
    // v was at most UINT32_MAX before this digit, so the 64-bit product can't wrap before the
    // test. Later digits are passed over without being added.
    if (v > UINT32_MAX) overflow = true;
  }
  if (loc == start) return NO;
  _location = loc;
  if (value) *value = overflow ? UINT32_MAX : (unsigned)v;
  return YES;
}

BOOL NSScanner::scanDouble(double *value) {
  NSUInteger loc = skipFrom(this, _location);
  const unichar *s = _chars;
  NSUInteger n = _length;
  // Collects the number as plain ASCII for strtod_l, whose input must hold exactly the characters
  // the scanner consumes.
  std::vector<char> text;
  auto digits = [&] {
    NSUInteger from = loc;
    while (loc < n && s[loc] >= '0' && s[loc] <= '9') text.push_back((char)s[loc++]);
    return loc - from;
  };
  if (loc < n && (s[loc] == '-' || s[loc] == '+')) text.push_back((char)s[loc++]);
  NSUInteger mantissaDigits = digits();
  if (loc < n && s[loc] == '.') {
    NSUInteger dot = loc;
    text.push_back('.');
    loc++;
    NSUInteger fraction = digits();
    if (!fraction && !mantissaDigits) loc = dot;
    // Digits on either side of the point are enough: "5." and ".5" are both numbers, and the point
    // in "5." is consumed. A lone "." fails below before _location changes.
    mantissaDigits += fraction;
  }
  if (!mantissaDigits) return NO;
  if (loc < n && (s[loc] == 'e' || s[loc] == 'E')) {
    NSUInteger mark = loc;
    // Remembers the length before the exponent so that it can be undone. For "1e+", text shrinks
    // back to "1" and loc returns to the e, which stays unread.
    size_t kept = text.size();
    text.push_back('e');
    loc++;
    if (loc < n && (s[loc] == '-' || s[loc] == '+')) text.push_back((char)s[loc++]);
    if (!digits()) { // "1e" or "1e+": the exponent is not part of the number
      loc = mark;
      text.resize(kept);
    }
  }
  text.push_back('\0');
  _location = loc;
  if (value) *value = strtod_l(text.data(), nullptr, cLocale());
  return YES;
}

BOOL NSScanner::scanFloat(float *value) {
  double d;
  // Shares scanDouble's syntax and its movement of the scanner; value is written only on success.
  if (!scanDouble(&d)) return NO;
  if (value) *value = (float)d;
  return YES;
}

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSScanner, NSObject) {
  cls.ivar("_string", &NSScanner::_string);
  cls.ivar("_chars", &NSScanner::_chars);
  cls.ivar("_length", &NSScanner::_length);
  cls.ivar("_location", &NSScanner::_location);
  cls.ivar("_skip", &NSScanner::_skip);
  cls.ivar("_skipBmp", &NSScanner::_skipBmp);
  cls.ivar("_locale", &NSScanner::_locale);
  cls.ivar("_caseSensitive", &NSScanner::_caseSensitive);
  // Both constructors use the same function, so a localized scanner starts out like a plain one.
  cls.classImp("scannerWithString:", &classScannerWithString);
  cls.classImp("localizedScannerWithString:", &classScannerWithString);
  cls.method<&NSScanner::initWithString>("initWithString:");
  cls.imp("dealloc", &scannerDealloc);
  cls.imp("copyWithZone:", &scannerCopyWithZone);
  cls.method<&NSScanner::string>("string");
  cls.method<&NSScanner::scanLocation>("scanLocation");
  cls.method<&NSScanner::setScanLocation>("setScanLocation:");
  cls.method<&NSScanner::charactersToBeSkipped>("charactersToBeSkipped");
  cls.method<&NSScanner::setCharactersToBeSkipped>("setCharactersToBeSkipped:");
  cls.method<&NSScanner::caseSensitive>("caseSensitive");
  cls.method<&NSScanner::setCaseSensitive>("setCaseSensitive:");
  cls.method<&NSScanner::locale>("locale");
  cls.method<&NSScanner::setLocale>("setLocale:");
  cls.method<&NSScanner::isAtEnd>("isAtEnd");
  // The selectors carry intoString: where the C++ names don't. nilArgument's callers spell them
  // out the same way, so a renamed selector has to change in both places.
  cls.method<&NSScanner::scanString>("scanString:intoString:");
  cls.method<&NSScanner::scanUpToString>("scanUpToString:intoString:");
  cls.method<&NSScanner::scanCharactersFromSet>("scanCharactersFromSet:intoString:");
  cls.method<&NSScanner::scanUpToCharactersFromSet>("scanUpToCharactersFromSet:intoString:");
  cls.method<&NSScanner::scanInt>("scanInt:");
  cls.method<&NSScanner::scanInteger>("scanInteger:");
  cls.method<&NSScanner::scanLongLong>("scanLongLong:");
  cls.method<&NSScanner::scanHexInt>("scanHexInt:");
  cls.method<&NSScanner::scanDouble>("scanDouble:");
  cls.method<&NSScanner::scanFloat>("scanFloat:");
  cls.protocol("NSCopying");
}
