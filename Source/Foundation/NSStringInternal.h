// Private side of the string classes: the concrete classes, direct access to
// their storage, and the helpers the NSString*.cpp units share.
#pragma once

#include <Foundation/NSException.h>
#include <Foundation/NSString.h>
#include <Foundation/OVTranscode.h>

#include <atomic>
#include <cstring>

// Immutable UTF-16 text.
struct OVUnicodeString : NSString {
  OV_DECLARE_CLASS(OVUnicodeString)
  const unichar *_chars;
  NSUInteger _length;
  uint32_t _hash;
  uint32_t _flags;
};

// Immutable text whose units all lie below 0x100, one byte each, followed by
// a NUL byte (so ASCII text is its own UTF-8 string).
struct OVLatin1String : NSString {
  OV_DECLARE_CLASS(OVLatin1String)
  const uint8_t *_bytes;
  NSUInteger _length;
  uint32_t _hash;
  uint32_t _flags;
};

// Mutable UTF-16 text in a growable buffer.
struct OVMutableString : NSMutableString {
  OV_DECLARE_CLASS(OVMutableString)
  unichar *_chars;
  NSUInteger _length;
  NSUInteger _capacity;
};

namespace ov::str {

using ov::text::UnitBuffer;

// unichar (the interface type) and char16_t (the engines' type) are the
// same 16-bit units.
inline const char16_t *c16(const unichar *p) { return reinterpret_cast<const char16_t *>(p); }
inline char16_t *c16(unichar *p) { return reinterpret_cast<char16_t *>(p); }
inline const unichar *uc(const char16_t *p) { return reinterpret_cast<const unichar *>(p); }
inline unichar *uc(char16_t *p) { return reinterpret_cast<unichar *>(p); }

// _flags of the immutable classes.
enum : uint32_t {
  kOwnsBuffer = 1, // free(_chars/_bytes) in -dealloc
  kHashed = 2,     // _hash is valid
  kASCII = 4,      // every unit below 0x80
};

constexpr NSUInteger kMaxLength = 0x7ffffffe;

Class unicodeClass();
Class latin1Class();
Class mutableClass();
Class constantClass();
NSString *placeholder();

// The units of any string: straight from the storage of the framework's own
// classes, else copied out through -getCharacters:range:. Valid while the
// string is neither changed nor freed.
struct View {
  const unichar *wide = nullptr;
  const uint8_t *narrow = nullptr;
  NSUInteger length = 0;
  UnitBuffer scratch;

  unichar at(NSUInteger i) const { return wide ? wide[i] : narrow[i]; }
};
void load(NSString *s, View &v);                // s must not be nil
const unichar *wideUnits(View &v);               // widens 8-bit text into scratch
bool directView(NSString *s, View &v);           // false for other classes (v untouched)

// New immutable strings, owned by the caller (+1). They choose the 8-bit
// form when the text allows.
NSString *makeString(const unichar *units, size_t n);
NSString *makeLatin1(const uint8_t *bytes, size_t n);
NSString *adoptUnits(UnitBuffer &buf); // takes the buffer over
// The same, autoreleased.
NSString *autoreleased(NSString *owned);
NSString *emptyString(); // an immortal empty string
inline NSString *retainedAutoreleased(NSString *s) {
  s->retain();
  return autoreleased(s);
}

// Ends every initialiser: the placeholder becomes a concrete string, a
// mutable string takes the units, any other subclass receives them through
// -initWithCharactersNoCopy:length:freeWhenDone:.
NSString *finishInit(NSString *self, UnitBuffer &buf);
NSString *finishInitLatin1(NSString *self, const uint8_t *bytes, size_t n);
// Replace the whole text of an OVMutableString (NSMutableString.cpp).
void mutableAssign(NSString *self, const unichar *u, size_t n);
void mutableAdopt(NSString *self, UnitBuffer &buf);
// Releases the receiver of a failed initialiser and answers nil.
NSString *failInit(NSString *self);

// Raise the framework's exceptions for bad indexes, ranges and arguments.
[[noreturn]] void raiseRange(NSString *self, SEL cmd, NSRange range, NSUInteger length);
[[noreturn]] void raiseIndex(NSString *self, SEL cmd, NSUInteger index, NSUInteger length);
[[noreturn]] void raiseNil(NSString *self, SEL cmd);
[[noreturn]] void raiseTooLong(size_t n);
inline void checkRange(NSString *self, SEL cmd, NSRange r, NSUInteger length) {
  if (r.location > length || r.length > length - r.location) raiseRange(self, cmd, r, length);
}
// The primitives of the concrete classes, shared where the fields are alike:
// every one keeps _length, the UTF-16 ones their units in _chars.
template <class S> NSUInteger concreteLength(S *self, SEL) { return self->_length; }
template <class S> unichar unitsCharacterAt(S *self, SEL cmd, NSUInteger i) {
  if (i >= self->_length) raiseIndex(self, cmd, i, self->_length);
  return self->_chars[i];
}
template <class S> void unitsGetCharacters(S *self, SEL cmd, unichar *buffer, NSRange r) {
  checkRange(self, cmd, r, self->_length);
  if (r.length) memcpy(buffer, self->_chars + r.location, r.length * sizeof(unichar));
}
// Runs f, turning the engines' C++ failures into framework exceptions.
template <class F> auto guarded(F &&f) -> decltype(f());

// Hash of UTF-16 units, the same for the 8-bit form of the same text.
uint32_t hashUnits(const unichar *u, size_t n);
uint32_t hashLatin1(const uint8_t *b, size_t n);

// Whether the receiver answers NSString (so an argument can be used as one).
bool isString(id obj);

// Registration of the operations kept in other units.
void registerConversions(ov::ClassBuilder<NSString> &cls);
void registerComparisons(ov::ClassBuilder<NSString> &cls);
void registerPieces(ov::ClassBuilder<NSString> &cls);
void registerPaths(ov::ClassBuilder<NSString> &cls);
void registerFormats(ov::ClassBuilder<NSString> &cls);
void registerMutableFormats(ov::ClassBuilder<NSMutableString> &cls);

// Appends the expansion of format (%@ through -description) to out.
void formatInto(UnitBuffer &out, NSString *format, va_list args);
// Ends a va_list when the scope closes, also when the engine throws.
struct VaListEnd {
  va_list &ap;
  ~VaListEnd() { va_end(ap); }
};

// Case mapping of UTF-16 text through ICU (full mappings, root locale).
enum class CaseMap { lower, upper, title };
void mapCase(const unichar *u, size_t n, CaseMap how, UnitBuffer &out);
// Simple case folding of one unit (the pattern for case-insensitive search).
unichar foldUnit(unichar c);

// A substring search prepared once for one needle, one haystack storage and
// one set of options (backwards, anchored, case-insensitive), then run over
// any number of slices of that haystack in time linear in the slice
// (NSStringSearch.cpp). The needle's view may go once prepare returns.
class Search {
public:
  void prepare(View &needle, bool hayNarrow, NSStringCompareOptions options);
  // Position of the match relative to r.location, or ov::text::npos.
  size_t find(View &hay, NSRange r);
  size_t length() const { return m; }

private:
  template <class F> size_t run(F unit, size_t n, size_t fromLogical);
  size_t find16(const unichar *h, size_t n);
  template <class T> size_t rfind(const T *h, size_t n);
  void buildFailure();

  size_t m = 0;
  bool back = false, anchored = false, fold = false, narrow = false, impossible = false;
  UnitBuffer pattern;                 // folded when folding, reversed when backwards
  ov::text::Buffer<uint32_t> fail;    // Knuth-Morris-Pratt borders, built on first need
  ov::text::ByteBuffer bytes;         // the pattern in 8 bits, for memmem
  unichar skipUnits[4] = {};          // the units that fold to the pattern's first
  unsigned skipCount = 0;
};

// The ranges -replaceOccurrencesOfString:withString:options:range: replaces:
// every forward, non-overlapping match of target in range (only the first
// with NSAnchoredSearch; with NSAnchoredSearch and NSBackwardsSearch the one
// ending the range).
void collectMatches(View &hay, View &target, NSStringCompareOptions options, NSRange range,
                    ov::text::Buffer<NSRange> &found);
// Appends the units of span with every range in found (ascending, inside
// span) replaced by repl: one pass, the result allocated once.
void buildReplaced(View &hay, NSRange span, const ov::text::Buffer<NSRange> &found, View &repl, UnitBuffer &out);

} // namespace ov::str

#include <new>
#include <stdexcept>

template <class F> auto ov::str::guarded(F &&f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    ov::raise(NSMallocException, "out of memory for a string");
  } catch (const std::length_error &) {
    ov::raise(NSInvalidArgumentException, "string longer than %u units", (unsigned)kMaxLength);
  }
}
