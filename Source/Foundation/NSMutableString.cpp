// NSMutableString: the abstract editing operations, written on the one
// primitive -replaceCharactersInRange:withString:, and the concrete class
// with its growable UTF-16 buffer.
#include "NSStringInternal.h"

#include <cstdlib>
#include <cstring>

using ov::text::UnitBuffer;

namespace ov::str {

namespace {

// An unchecked cast: the string must really have the OVMutableString layout.
OVMutableString *asMutable(NSString *s) { return reinterpret_cast<OVMutableString *>(s); }

// Grows by doubling, from at least 16 units: capacity 16 becomes 32 for a want of 17, but 100 for
// a want of 100. The clamp cannot drop below want, which was checked against kMaxLength first. If
// realloc fails, _chars and _capacity still describe the old block, so the string stays usable
// after the raise.
void reserveUnits(OVMutableString *self, size_t want) {
  if (want > kMaxLength) raiseTooLong(want);
  if (want <= self->_capacity) return;
  size_t cap = self->_capacity < 16 ? 16 : static_cast<size_t>(self->_capacity) * 2;
  if (cap < want) cap = want;
  if (cap > kMaxLength + 1) cap = kMaxLength + 1;
  void *p = realloc(self->_chars, cap * sizeof(unichar));
  if (!p) ov::raise(NSMallocException, "unable to grow a mutable string to %llu units", (unsigned long long)cap);
  self->_chars = static_cast<unichar *>(p);
  self->_capacity = static_cast<NSUInteger>(cap);
}

// The units of repl, copied out when they live in the receiver itself
// (which the edit is about to move).
void loadReplacement(OVMutableString *self, NSString *repl, View &v) {
  // Appending a string to itself is the plain case. reserveUnits may move the buffer and memmove
  // may shift its units, and either would spoil a pointer into it. The copy belongs to v, so the
  // caller must keep v alive until replaceUnits has read it.
  load(repl, v);
  if (v.wide && v.wide >= self->_chars && v.wide < self->_chars + self->_capacity) {
    guarded([&] { v.scratch.append(c16(v.wide), v.length); });
    v.wide = uc(v.scratch.data);
  }
}

// Replaces r with n units taken from wide, or from narrow (Latin-1) when wide is null. The caller
// has checked r and made sure the source is not in the receiver's buffer. For a length of 6, r =
// {1, 2} and n = 3, the new length is 7 and the 3 tail units move from index 3 to index 4.
void replaceUnits(OVMutableString *self, NSRange r, const unichar *wide, const uint8_t *narrow, size_t n) {
  size_t len = self->_length;
  size_t newLen = len - r.length + n;
  reserveUnits(self, newLen);
  // Read only after reserveUnits, which may have moved the buffer.
  unichar *c = self->_chars;
  size_t tail = len - NSMaxRange(r);
  if (n != r.length && tail) memmove(c + r.location + n, c + NSMaxRange(r), tail * sizeof(unichar));
  if (wide) {
    if (n) memcpy(c + r.location, wide, n * sizeof(unichar));
  } else if (n) {
    ov::text::latin1ToUtf16(narrow, n, c16(c + r.location));
  }
  self->_length = static_cast<NSUInteger>(newLen);
}

} // namespace

// u must not point into the receiver's own buffer, which reserveUnits may move and memcpy may not
// overlap. The length is zeroed first, so a failed allocation leaves an empty string.
void mutableAssign(NSString *s, const unichar *u, size_t n) {
  OVMutableString *self = asMutable(s);
  if (n > kMaxLength) raiseTooLong(n);
  self->_length = 0;
  reserveUnits(self, n);
  if (n) memcpy(self->_chars, u, n * sizeof(unichar));
  self->_length = static_cast<NSUInteger>(n);
}

// Takes over buf's memory without copying and leaves buf empty, so the block has one owner. It
// must come from the malloc family, since it is later passed to realloc or free. The length check
// comes before the free, so a raise leaves both sides as they were.
void mutableAdopt(NSString *s, UnitBuffer &buf) {
  OVMutableString *self = asMutable(s);
  if (buf.length > kMaxLength) raiseTooLong(buf.length);
  free(self->_chars);
  self->_length = static_cast<NSUInteger>(buf.length);
  // Understating the capacity costs no more than an earlier realloc.
  self->_capacity = static_cast<NSUInteger>(buf.capacity > kMaxLength + 1 ? kMaxLength + 1 : buf.capacity);
  self->_chars = uc(buf.data);
  buf.data = nullptr;
  buf.length = buf.capacity = 0;
}

namespace {

// ---- the concrete class

void mDealloc(OVMutableString *self, SEL) {
  // Ends in NSDeallocateObject instead of a send to super, so no inherited dealloc runs for these
  // objects.
  free(self->_chars);
  NSDeallocateObject(self);
}
// The range, the argument and the new length are all checked before any unit moves, so a raise
// leaves the text unchanged.
void mReplace(OVMutableString *self, SEL cmd, NSRange r, NSString *repl) {
  checkRange(self, cmd, r, self->_length);
  if (!repl) raiseNil(self, cmd);
  View v;
  loadReplacement(self, repl, v);
  replaceUnits(self, r, v.wide, v.narrow, v.length);
}
void mAppendString(OVMutableString *self, SEL cmd, NSString *other) {
  if (!other) raiseNil(self, cmd);
  View v;
  loadReplacement(self, other, v);
  replaceUnits(self, NSMakeRange(self->_length, 0), v.wide, v.narrow, v.length);
}
void mAppendCharacters(OVMutableString *self, SEL cmd, const unichar *chars, NSUInteger n) {
  // Tested before chars, so a null pointer with a count of 0 is accepted.
  if (!n) return;
  if (!chars) raiseNil(self, cmd);
  // The characters may lie in the receiver's own buffer, which growing could free before they are
  // read; they are copied out first.
  if (chars >= self->_chars && chars < self->_chars + self->_capacity) {
    UnitBuffer copy;
    guarded([&] { copy.append(c16(chars), n); });
    replaceUnits(self, NSMakeRange(self->_length, 0), uc(copy.data), nullptr, n);
    return;
  }
  replaceUnits(self, NSMakeRange(self->_length, 0), chars, nullptr, n);
}
void mSetString(OVMutableString *self, SEL cmd, NSString *other) {
  if (!other) raiseNil(self, cmd);
  // Going on could make memcpy copy the buffer onto itself, which it does not allow.
  if (other == self) return;
  View v;
  load(other, v);
  replaceUnits(self, NSMakeRange(0, self->_length), v.wide, v.narrow, v.length);
}
// A capacity of 1 << 24 (16777216) or more is treated as 0, which allocates nothing on a fresh
// object; the buffer then grows on the first edit.
OVMutableString *mInitWithCapacity(OVMutableString *self, SEL, NSUInteger capacity) {
  // A hint only: a silly capacity is not worth failing for.
  reserveUnits(self, capacity < (1u << 24) ? capacity : 0);
  return self;
}

// ---- NSMutableString (abstract): written on the primitive

void abstractReplace(NSMutableString *self, SEL, NSRange, NSString *) {
  // The abstract edits in this section change the text through this selector, so a subclass
  // without its own version ends up here. The message names the receiver's actual class.
  ov::raise(NSInvalidArgumentException,
            "-[%s replaceCharactersInRange:withString:]: a subclass of NSMutableString must implement it",
            self->isa->name);
}
void aAppendString(NSMutableString *self, SEL cmd, NSString *other) {
  if (!other) raiseNil(self, cmd);
  self->replaceCharactersInRange(NSMakeRange(self->length(), 0), other);
}
void aAppendCharacters(NSMutableString *self, SEL cmd, const unichar *chars, NSUInteger n) {
  if (!n) return;
  if (!chars) raiseNil(self, cmd);
  NSString *tmp = makeString(chars, n);
  // Releases tmp on leaving the scope, also when an exception from the replacement unwinds through
  // it.
  struct Drop {
    NSString *s;
    ~Drop() { s->release(); }
  } drop{tmp};
  self->replaceCharactersInRange(NSMakeRange(self->length(), 0), tmp);
}
void aInsertString(NSMutableString *self, SEL cmd, NSString *other, NSUInteger index) {
  if (!other) raiseNil(self, cmd);
  NSUInteger n = self->length();
  // index == n is allowed and inserts at the end.
  if (index > n) raiseIndex(self, cmd, index, n);
  self->replaceCharactersInRange(NSMakeRange(index, 0), other);
}
void aDeleteCharacters(NSMutableString *self, SEL cmd, NSRange r) {
  checkRange(self, cmd, r, self->length());
  // An empty range is still checked but causes no edit.
  if (r.length) self->replaceCharactersInRange(r, emptyString());
}
void aSetString(NSMutableString *self, SEL cmd, NSString *other) {
  if (!other) raiseNil(self, cmd);
  if (other == self) return;
  self->replaceCharactersInRange(NSMakeRange(0, self->length()), other);
}
// Returns the number of replacements. The matches are collected before anything changes, and with
// none the receiver is not touched.
NSUInteger aReplaceOccurrences(NSMutableString *self, SEL cmd, NSString *target, NSString *repl,
                               NSStringCompareOptions options, NSRange range) {
  if (!target || !repl) raiseNil(self, cmd);
  checkRange(self, cmd, range, self->length());
  View hay, tv, rv;
  load(self, hay);
  load(target, tv);
  load(repl, rv);
  ov::text::Buffer<NSRange> found;
  collectMatches(hay, tv, options, range, found);
  if (!found.length) return 0;
  // The new text is built in one pass; the receiver takes it over whole, or
  // (another subclass) receives the span from the first match to the last
  // through its one primitive.
  if (self->isa == mutableClass()) {
    // out is complete before mutableAdopt frees the old buffer, which hay, and rv when repl is the
    // receiver, may still point into.
    UnitBuffer out;
    buildReplaced(hay, NSMakeRange(0, hay.length), found, rv, out);
    mutableAdopt(self, out);
  } else {
    // Relies on the matches being in ascending order: with {2, 1} first and {7, 1} last, the span
    // is {2, 6}. Text outside it is not rewritten.
    NSRange span = NSMakeRange(found.data[0].location, NSMaxRange(found.data[found.length - 1]) - found.data[0].location);
    UnitBuffer out;
    buildReplaced(hay, span, found, rv, out);
    self->replaceCharactersInRange(span, autoreleased(adoptUnits(out)));
  }
  return static_cast<NSUInteger>(found.length);
}
NSMutableString *aInitWithCapacity(NSMutableString *self, SEL, NSUInteger) {
  return reinterpret_cast<NSMutableString *>(ov::send<id>(self, OV_SEL(init)));
}
// Allocates through the receiving class, so a subclass gets an instance of itself.
id classStringWithCapacity(Class self, SEL, NSUInteger capacity) {
  id obj = ov::send<id>(ov::send<id>(self, OV_SEL(alloc)), OV_SEL(initWithCapacity:), capacity);
  return obj ? ov::send<id>(obj, OV_SEL(autorelease)) : nullptr;
}

} // namespace

// Compared with isa for equality in aReplaceOccurrences, so a subclass of OVMutableString goes
// through the primitive and its overrides still see the edit.
Class mutableClass() {
  static Class c = OVMutableString::classObject();
  return c;
}

} // namespace ov::str

using namespace ov::str;

// These C++ entry points only send the message, so the method that runtime lookup finds on the
// class runs, as it would for an Objective-C caller.
NSMutableString *NSMutableString::string() {
  return ov::send<NSMutableString *>(classObject(), OV_SEL(string));
}
NSMutableString *NSMutableString::stringWithCapacity(NSUInteger capacity) {
  return ov::send<NSMutableString *>(classObject(), OV_SEL(stringWithCapacity:), capacity);
}
NSMutableString *NSMutableString::stringWithString(NSString *other) {
  return ov::send<NSMutableString *>(classObject(), OV_SEL(stringWithString:), other);
}
NSMutableString *NSMutableString::stringWithCharacters(const unichar *chars, NSUInteger length) {
  return ov::send<NSMutableString *>(classObject(), OV_SEL(stringWithCharacters:length:), chars, length);
}
NSMutableString *NSMutableString::stringWithUTF8String(const char *bytes) {
  return ov::send<NSMutableString *>(classObject(), OV_SEL(stringWithUTF8String:), bytes);
}

OV_REGISTER_CLASS(NSMutableString, NSString) {
  cls.classImp("stringWithCapacity:", &classStringWithCapacity);
  cls.imp("replaceCharactersInRange:withString:", &abstractReplace);
  cls.imp("appendString:", &aAppendString);
  cls.imp("appendCharacters:length:", &aAppendCharacters);
  cls.imp("insertString:atIndex:", &aInsertString);
  cls.imp("deleteCharactersInRange:", &aDeleteCharacters);
  cls.imp("setString:", &aSetString);
  cls.imp("replaceOccurrencesOfString:withString:options:range:", &aReplaceOccurrences);
  cls.imp("initWithCapacity:", &aInitWithCapacity);
  registerMutableFormats(cls);
}

// Inserting, deleting and replacing occurrences are not overridden here: the inherited versions
// run and reach the buffer through mReplace or mutableAdopt.
OV_REGISTER_CLASS(OVMutableString, NSMutableString) {
  cls.ivar("_chars", &OVMutableString::_chars);
  cls.ivar("_length", &OVMutableString::_length);
  cls.ivar("_capacity", &OVMutableString::_capacity);
  cls.imp("length", &concreteLength<OVMutableString>);
  cls.imp("characterAtIndex:", &unitsCharacterAt<OVMutableString>);
  cls.imp("getCharacters:range:", &unitsGetCharacters<OVMutableString>);
  cls.imp("replaceCharactersInRange:withString:", &mReplace);
  cls.imp("appendString:", &mAppendString);
  cls.imp("appendCharacters:length:", &mAppendCharacters);
  cls.imp("setString:", &mSetString);
  cls.imp("initWithCapacity:", &mInitWithCapacity);
  cls.imp("dealloc", &mDealloc);
}
