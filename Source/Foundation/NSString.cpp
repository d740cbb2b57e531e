// NSString: the abstract class, the concrete immutable classes, literals,
// and the initialiser funnel every other unit ends in.
#include "NSStringInternal.h"

#include <Foundation/NSAutoreleasePool.h>

#include <cstdlib>
#include <cstring>

using ov::text::UnitBuffer;

// An object +alloc hands out for NSString itself; initialisers replace it.
struct OVPlaceholderString : NSString {
  OV_DECLARE_CLASS(OVPlaceholderString)
};

namespace ov::str {

namespace {

// Text up to this many bytes lives in the object's own allocation.
constexpr size_t kInlineBytes = 512;

// A plain pointer cast with no class check, so the caller must already know that obj is a string.
NSString *raw(id obj) { return reinterpret_cast<NSString *>(obj); }

// extra bytes are requested past the end of T, where inlineArea finds them. NSAllocateObject
// zeroes the instance, so _flags and _hash start at 0 and the inline paths below need not set
// them.
template <class T> T *allocConcrete(Class cls, size_t extra) {
  return reinterpret_cast<T *>(NSAllocateObject(cls, static_cast<NSUInteger>(extra), nullptr));
}
template <class T> uint8_t *inlineArea(T *obj) { return reinterpret_cast<uint8_t *>(obj) + sizeof(T); }

void *checkedMalloc(size_t bytes) {
  // malloc(0) may return null, which would look like a failure, so a request for 0 bytes becomes
  // 1.
  void *p = malloc(bytes ? bytes : 1);
  if (!p) ov::raise(NSMallocException, "unable to allocate %llu bytes for a string", (unsigned long long)bytes);
  return p;
}

// ---- hashing: 64-bit multiply-fold over four units at a time; the 8-bit
// form spreads its bytes to the same 64-bit words.
inline uint64_t mum(uint64_t a, uint64_t b) {
  __uint128_t r = static_cast<__uint128_t>(a) * b;
  // Folding the high half of the 128-bit product into the low half lets the upper input bits
  // affect the result as well.
  return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
}
constexpr uint64_t kSeed = 0x9E3779B97F4A7C15ull, kMul = 0xD6E8FEB86659FD93ull, kFin = 0xA0761D6478BD642Full;
inline uint32_t finish(uint64_t h, size_t n) {
  // Mixing in the length separates texts whose last words pack alike: "A" and "A" followed by a
  // zero unit both give the word 0x41, but n is 1 for one and 2 for the other.
  h = mum(h ^ static_cast<uint64_t>(n), kFin);
  return static_cast<uint32_t>(h ^ (h >> 32));
}
// Widens four bytes into four 16-bit lanes. For "ABCD", v is 0x44434241; the first step gives
// 0x0000444300004241 and the second 0x0044004300420041, the word hashUnits loads for the same four
// characters.
inline uint64_t spread4(const uint8_t *b) {
  uint32_t v;
  memcpy(&v, b, 4);
  uint64_t x = v;
  x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
  x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
  return x;
}

} // namespace

// Must give the same result as hashLatin1 for the same text, because equal strings may be stored
// in either form and equal objects need equal hashes. Change the seed, the word packing or the
// mixing in both functions together.
uint32_t hashUnits(const unichar *u, size_t n) {
  uint64_t h = kSeed;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t w;
    // memcpy reads eight bytes without requiring u + i to be aligned for a uint64_t.
    memcpy(&w, u + i, 8);
    h = mum(h ^ w, kMul);
  }
  if (i < n) {
    uint64_t w = 0;
    // The one to three units left over go in from the low end, the first in bits 0 to 15. With n =
    // 6 the loop above takes units 0 to 3, and units 4 and 5 land here; "AB" as a tail becomes
    // 0x00420041.
    for (size_t k = 0; i + k < n; ++k) w |= static_cast<uint64_t>(u[i + k]) << (16 * k);
    h = mum(h ^ w, kMul);
  }
  return finish(h, n);
}

uint32_t hashLatin1(const uint8_t *b, size_t n) {
  uint64_t h = kSeed;
  size_t i = 0;
  // spread4 reads exactly four bytes, and the loop bound keeps that read inside n.
  for (; i + 4 <= n; i += 4) h = mum(h ^ spread4(b + i), kMul);
  if (i < n) {
    uint64_t w = 0;
    // The shift is 16 per byte, not 8, so that each byte takes the lane its unit would have in
    // hashUnits.
    for (size_t k = 0; i + k < n; ++k) w |= static_cast<uint64_t>(b[i + k]) << (16 * k);
    h = mum(h ^ w, kMul);
  }
  return finish(h, n);
}

// ---- classes and views

Class unicodeClass() {
  // A function-local static is set on first use, so the class can be asked for during static
  // initialisation in any order, and later calls just read the pointer.
  static Class c = OVUnicodeString::classObject();
  return c;
}
Class latin1Class() {
  static Class c = OVLatin1String::classObject();
  return c;
}
Class constantClass() {
  static Class c = NSConstantString::classObject();
  return c;
}

NSString *placeholder() {
  // One shared instance stands for every uninitialised NSString. Initialisers recognise it by
  // pointer comparison, so it must never be given contents of its own.
  static NSString *p = raw(NSAllocateObject(OVPlaceholderString::classObject(), 0, nullptr));
  return p;
}

// The three UTF-16 backed concrete classes share the same _chars/_length layout names.
template <class Concrete> void wideView(NSString *s, View &v) {
  auto *o = reinterpret_cast<Concrete *>(s);
  v.wide = o->_chars;
  v.narrow = nullptr;
  v.length = o->_length;
}

// Lends the string's own storage without copying. The view is good only while s is alive and, for
// a mutable string, unchanged. The isa test is exact: an instance of any other class, even a
// subclass of these four, returns false and leaves v untouched.
bool directView(NSString *s, View &v) {
  Class c = s->isa;
  if (c == latin1Class()) {
    auto *l = reinterpret_cast<OVLatin1String *>(s);
    v.narrow = l->_bytes;
    v.wide = nullptr;
    v.length = l->_length;
    return true;
  }
  if (c == unicodeClass()) wideView<OVUnicodeString>(s, v);
  else if (c == mutableClass()) wideView<OVMutableString>(s, v);
  else if (c == constantClass()) wideView<NSConstantString>(s, v);
  else return false;
  return true;
}

// Works for any string: it borrows the storage when directView can, and otherwise copies the units
// out through length and getCharacters:range:. In the second case v.wide points into v.scratch, so
// the View has to outlive every use of the pointer.
void load(NSString *s, View &v) {
  if (directView(s, v)) return;
  NSUInteger n = s->length();
  // The extra unit means a buffer is requested even for an empty string.
  guarded([&] { v.scratch.reserve(n + 1); });
  if (n) s->getCharacters(uc(v.scratch.data), NSMakeRange(0, n));
  v.scratch.length = n;
  v.wide = uc(v.scratch.data);
  v.narrow = nullptr;
  v.length = n;
}

const unichar *wideUnits(View &v) {
  if (v.wide) return v.wide;
  guarded([&] { v.scratch.reserve(v.length + 1); });
  ov::text::latin1ToUtf16(v.narrow, v.length, v.scratch.data);
  v.scratch.length = v.length;
  v.wide = uc(v.scratch.data);
  return v.wide;
}

bool isString(id obj) {
  if (!obj) return false;
  Class c = obj->isa;
  // The four concrete classes are settled by pointer comparison; other objects cost a message
  // send, which also accepts subclasses defined elsewhere.
  if (c == latin1Class() || c == unicodeClass() || c == mutableClass() || c == constantClass()) return true;
  return ov::send<BOOL>(obj, OV_SEL(isKindOfClass:), NSString::classObject());
}

// ---- making strings

[[noreturn]] void raiseTooLong(size_t n) {
  ov::raise(NSInvalidArgumentException, "a string of %llu units is longer than %u", (unsigned long long)n,
            (unsigned)kMaxLength);
}

// A Latin-1 string with room for n bytes and the terminator, stored inline
// when small; the caller fills store[0..n).
OVLatin1String *newLatin1(size_t n, uint8_t *&store) {
  OVLatin1String *s;
  // The terminator counts towards the limit, so 511 bytes still fit inline and 512 go to a
  // separate block.
  if (n + 1 <= kInlineBytes) {
    s = allocConcrete<OVLatin1String>(latin1Class(), n + 1);
    store = inlineArea(s);
  } else {
    store = static_cast<uint8_t *>(checkedMalloc(n + 1));
    s = allocConcrete<OVLatin1String>(latin1Class(), 0);
    // This flag is what makes latin1Dealloc free the block. Inline text must not carry it, because
    // its bytes belong to the object's own allocation.
    s->_flags = kOwnsBuffer;
  }
  store[n] = 0;
  s->_bytes = store;
  s->_length = static_cast<NSUInteger>(n);
  return s;
}

NSString *makeLatin1(const uint8_t *bytes, size_t n) {
  // Tested before any allocation and before n is narrowed to NSUInteger for _length.
  if (n > kMaxLength) raiseTooLong(n);
  uint8_t *store;
  OVLatin1String *s = newLatin1(n, store);
  if (n) memcpy(store, bytes, n);
  // Or-ed in rather than assigned, so that kOwnsBuffer from newLatin1 survives.
  if (ov::text::asciiPrefix(bytes, n) == n) s->_flags |= kASCII;
  return s;
}

// Copies the units into the narrowest form that holds them. The caller keeps its buffer and owns
// the returned string.
NSString *makeString(const unichar *units, size_t n) {
  if (n > kMaxLength) raiseTooLong(n);
  // The OR of the units is below 0x100 exactly when each unit is. 0x41 and 0xE9 give 0xE9: stored
  // as Latin-1 but not marked ASCII. Adding 0x20AC gives 0x20ED, which selects UTF-16.
  char16_t mask = ov::text::orOfUnits(c16(units), n);
  if (mask < 0x100) {
    uint8_t *store;
    OVLatin1String *s = newLatin1(n, store);
    ov::text::utf16ToNarrow(c16(units), n, store, 0xFF);
    if (mask < 0x80) s->_flags |= kASCII;
    return s;
  }
  OVUnicodeString *s;
  unichar *store;
  // Two bytes per unit including the terminator: up to 255 units are inline, 256 need a separate
  // block.
  if ((n + 1) * 2 <= kInlineBytes) {
    s = allocConcrete<OVUnicodeString>(unicodeClass(), (n + 1) * 2);
    store = reinterpret_cast<unichar *>(inlineArea(s));
  } else {
    store = static_cast<unichar *>(checkedMalloc((n + 1) * 2));
    s = allocConcrete<OVUnicodeString>(unicodeClass(), 0);
    s->_flags = kOwnsBuffer;
  }
  memcpy(store, units, n * 2);
  store[n] = 0;
  s->_chars = store;
  s->_length = static_cast<NSUInteger>(n);
  return s;
}

// Turns a finished buffer into an immutable string, taking over its block when the text is too
// large for inline storage. In each case buf is left with length 0, and its former contents must
// not be used afterwards.
NSString *adoptUnits(UnitBuffer &buf) {
  size_t n = buf.length;
  if (n > kMaxLength) raiseTooLong(n);
  if ((n + 1) * 2 <= kInlineBytes) {
    NSString *s = makeString(uc(buf.data), n);
    // Small text was copied, so buf keeps its block.
    buf.length = 0;
    return s;
  }
  char16_t mask = ov::text::orOfUnits(buf.data, n);
  if (mask < 0x100) {
    // Narrow in place: byte i is written at or before the unit it comes from.
    auto *bytes = reinterpret_cast<uint8_t *>(buf.data);
    ov::text::utf16ToNarrow(buf.data, n, bytes, 0xFF);
    bytes[n] = 0;
    // A failed realloc leaves the old block valid, so the string falls back to that pointer below.
    // Either way the block now belongs to the string, which is why buf is cleared before anything
    // else can use it.
    void *shrunk = realloc(buf.data, n + 1);
    buf.data = nullptr;
    buf.length = buf.capacity = 0;
    auto *s = allocConcrete<OVLatin1String>(latin1Class(), 0);
    s->_bytes = shrunk ? static_cast<uint8_t *>(shrunk) : bytes;
    s->_length = static_cast<NSUInteger>(n);
    s->_flags = kOwnsBuffer | (mask < 0x80 ? static_cast<uint32_t>(kASCII) : 0u);
    return s;
  }
  // Makes room for the terminator, which is not counted in length. It may move the block, so
  // buf.data is read again after this call.
  guarded([&] { buf.grow(1); });
  buf.data[n] = 0;
  auto *s = allocConcrete<OVUnicodeString>(unicodeClass(), 0);
  // A large block keeps up to half of it unused rather than being shrunk:
  // its unused pages were never touched, and malloc reuses a block freed at
  // its original size far better.
  if (buf.capacity >= (1u << 16) && buf.capacity - buf.length <= buf.capacity / 2) {
    // For example, with a capacity of 100000 units a length of 60000 leaves 40000 unused and the
    // block is kept; a length of 40000 leaves 60000 unused, more than half, and takes the other
    // branch.
    s->_chars = uc(buf.data);
    buf.data = nullptr;
    buf.length = buf.capacity = 0;
  } else {
    s->_chars = uc(buf.release(1));
  }
  s->_length = static_cast<NSUInteger>(n);
  s->_flags = kOwnsBuffer;
  return s;
}

NSString *autoreleased(NSString *owned) { return raw(owned->autorelease()); }

NSString *emptyString() { return OV_STR(""); }

// Lets a failing initialiser give up its receiver and return nil in one statement.
NSString *failInit(NSString *self) {
  if (self) self->release();
  return nullptr;
}

// ---- the initialiser funnel

namespace {
void fillMutable(NSString *self, const unichar *u, size_t n);
} // namespace

// Ends an initialiser whose text is in buf. The result may be a different object from self, as it
// is for the placeholder, so callers must return this value and not self.
NSString *finishInit(NSString *self, UnitBuffer &buf) {
  if (self == placeholder()) return adoptUnits(buf);
  if (self->isa == mutableClass()) {
    mutableAdopt(self, buf);
    return self;
  }
  if (buf.length > kMaxLength) {
    self->release();
    raiseTooLong(buf.length);
  }
  guarded([&] { buf.grow(1); });
  NSUInteger n = static_cast<NSUInteger>(buf.length);
  unichar *units = uc(buf.release(1));
  // A subclass of its own receives the text through this initialiser, which it has to override.
  // YES passes ownership of the block to it. The base version frees the block and raises instead
  // of coming back here, so there is no loop.
  return self->initWithCharactersNoCopy(units, n, YES);
}

NSString *finishInitLatin1(NSString *self, const uint8_t *bytes, size_t n) {
  // Only the placeholder can store the bytes as they are; other receivers get them widened to
  // UTF-16 through finishInit.
  if (self == placeholder()) return makeLatin1(bytes, n);
  UnitBuffer buf;
  guarded([&] { buf.reserve(n + 1); });
  ov::text::latin1ToUtf16(bytes, n, buf.data);
  buf.length = n;
  return finishInit(self, buf);
}

// ---- exceptions

[[noreturn]] void raiseRange(NSString *self, SEL cmd, NSRange r, NSUInteger length) {
  ov::raise(NSRangeException, "-[%s %s]: range {%u, %u} out of bounds; string length %u", self->isa->name,
            sel_getName(cmd), r.location, r.length, length);
}
[[noreturn]] void raiseIndex(NSString *self, SEL cmd, NSUInteger index, NSUInteger length) {
  ov::raise(NSRangeException, "-[%s %s]: index %u out of bounds; string length %u", self->isa->name, sel_getName(cmd),
            index, length);
}
[[noreturn]] void raiseNil(NSString *self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: nil argument", self->isa->name, sel_getName(cmd));
}

} // namespace ov::str

// ---------------------------------------------------------------- implementations

namespace ov::str {
namespace {

void fillMutable(NSString *self, const unichar *u, size_t n) { mutableAssign(self, u, n); }

// Immutable strings hash once; readers on other threads see either no
// kHashed flag or the hash stored before it.
template <class S, class F> uint32_t cachedHash(S *self, F compute) {
  std::atomic_ref<uint32_t> flags(self->_flags), hash(self->_hash);
  if (flags.load(std::memory_order_acquire) & kHashed) return hash.load(std::memory_order_relaxed);
  uint32_t h = compute();
  hash.store(h, std::memory_order_relaxed);
  flags.fetch_or(kHashed, std::memory_order_release);
  return h;
}

// Concrete immutable classes.
unichar latin1CharacterAt(OVLatin1String *self, SEL cmd, NSUInteger i) {
  if (i >= self->_length) raiseIndex(self, cmd, i, self->_length);
  return self->_bytes[i];
}
void latin1GetCharacters(OVLatin1String *self, SEL cmd, unichar *buffer, NSRange r) {
  // The check comes first because the pointer below is formed from r.location.
  checkRange(self, cmd, r, self->_length);
  ov::text::latin1ToUtf16(self->_bytes + r.location, r.length, c16(buffer));
}
void latin1Dealloc(OVLatin1String *self, SEL) {
  // Inline text disappears with the object; only a separate block is freed here.
  if (self->_flags & kOwnsBuffer) free(const_cast<uint8_t *>(self->_bytes));
  NSDeallocateObject(self);
}
NSUInteger latin1Hash(OVLatin1String *self, SEL) {
  return cachedHash(self, [self] { return hashLatin1(self->_bytes, self->_length); });
}

void unicodeDealloc(OVUnicodeString *self, SEL) {
  if (self->_flags & kOwnsBuffer) free(const_cast<unichar *>(self->_chars));
  NSDeallocateObject(self);
}
NSUInteger unicodeHash(OVUnicodeString *self, SEL) {
  return cachedHash(self, [self] { return hashUnits(self->_chars, self->_length); });
}
// Immutable text can be shared, so a copy is one more reference. Sending retain, rather than
// calling a function, lets literals answer with their own version, which returns self.
id immutableCopy(id self, SEL, NSZone *) { return ov::send<id>(self, OV_SEL(retain)); }

// Literals.
const char *constUTF8String(NSConstantString *self, SEL) { return self->_utf8; }
id constRetain(id self, SEL) { return self; }
void constRelease(id, SEL) {}
// The count is a fixed maximum because retain and release on a literal change nothing.
NSUInteger constRetainCount(id, SEL) { return NSUIntegerMax; }
void constDealloc(id, SEL) {}

// The placeholder is immortal too.
id placeholderRetain(id self, SEL) { return self; }
void placeholderRelease(id, SEL) {}
void placeholderDealloc(id, SEL) {}
// Inherited methods that read their receiver through load arrive here too: directView does not
// know the placeholder's class, so load asks for its length and this raises.
NSUInteger placeholderLength(NSString *self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[NSString %s]: sent to a string that was never initialised",
            sel_getName(cmd));
}

// ---- NSString (abstract)

id stringAllocWithZone(Class self, SEL, NSZone *zone) {
  // alloc on NSString itself creates nothing; the initialiser that follows chooses the concrete
  // class once the text is known. NSMutableString maps to its concrete class at once, and other
  // classes get a plain instance of themselves.
  if (self == NSString::classObject()) return reinterpret_cast<id>(placeholder());
  if (self == NSMutableString::classObject()) return NSAllocateObject(mutableClass(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}

NSString *stringInit(NSString *self, SEL) {
  // No object is made for an empty string: the shared literal is returned.
  if (self == placeholder()) return emptyString();
  if (self->isa == mutableClass()) {
    fillMutable(self, nullptr, 0);
    return self;
  }
  return self; // a subclass of its own: nothing to fill in
}

NSString *stringInitWithCharactersNoCopy(NSString *self, SEL cmd, unichar *chars, NSUInteger n, BOOL freeWhenDone) {
  if (!chars && n) {
    self->release();
    raiseNil(self, cmd);
  }
  if (self == placeholder()) {
    // Without freeWhenDone the text is always copied, so the string never depends on a buffer it
    // does not own. Up to 255 units are copied as well, matching the inline limit in makeString.
    if (!freeWhenDone || n + 1 <= 256) {
      NSString *s = makeString(chars, n);
      if (freeWhenDone) free(chars);
      return s;
    }
    // Keep the caller's buffer: narrow it in place when the text allows.
    char16_t mask = ov::text::orOfUnits(c16(chars), n);
    if (mask < 0x100) {
      // Text that fits Latin-1 is copied into the compact form and the caller's block is freed;
      // the block itself is kept only for wider text.
      NSString *s = makeString(chars, n);
      free(chars);
      return s;
    }
    auto *s = allocConcrete<OVUnicodeString>(unicodeClass(), 0);
    s->_chars = chars;
    s->_length = n;
    // unicodeDealloc will pass this block to free, so a caller giving freeWhenDone must supply
    // memory from malloc.
    s->_flags = kOwnsBuffer;
    return s;
  }
  if (self->isa == mutableClass()) {
    fillMutable(self, chars, n);
    if (freeWhenDone) free(chars);
    return self;
  }
  if (freeWhenDone) free(chars);
  // The name is fetched before release, which may destroy self.
  const char *name = self->isa->name;
  self->release();
  ov::raise(NSInvalidArgumentException,
            "-[%s initWithCharactersNoCopy:length:freeWhenDone:]: a subclass of NSString must implement it", name);
}

NSString *stringInitWithCharacters(NSString *self, SEL, const unichar *chars, NSUInteger n) {
  // Null characters are taken as empty text whatever length was passed.
  if (!chars) n = 0;
  if (self == placeholder()) return makeString(chars, n);
  UnitBuffer buf;
  guarded([&] { buf.append(c16(chars), n); });
  return finishInit(self, buf);
}

NSString *stringInitWithString(NSString *self, SEL cmd, NSString *other) {
  if (!other) {
    self->release();
    raiseNil(self, cmd);
  }
  View v;
  load(other, v);
  // Narrow text goes on as bytes, so copying a Latin-1 string through the placeholder never widens
  // it.
  if (v.narrow) return finishInitLatin1(self, v.narrow, v.length);
  if (self == placeholder()) return makeString(v.wide, v.length);
  UnitBuffer buf;
  guarded([&] { buf.append(c16(v.wide), v.length); });
  return finishInit(self, buf);
}

void stringGetAllCharacters(NSString *self, SEL, unichar *buffer) {
  NSUInteger n = self->length();
  if (n) self->getCharacters(buffer, NSMakeRange(0, n));
}

NSString *stringDescription(NSString *self, SEL) { return self; }

// Takes a snapshot for classes without a cheaper copy of their own. The result is a concrete
// immutable string owned by the caller, whatever the receiver's class.
id stringCopyWithZone(NSString *self, SEL, NSZone *) {
  View v;
  load(self, v);
  return reinterpret_cast<id>(v.narrow ? makeLatin1(v.narrow, v.length) : makeString(v.wide, v.length));
}

id stringMutableCopyWithZone(NSString *self, SEL, NSZone *zone) {
  View v;
  load(self, v);
  id m = NSAllocateObject(mutableClass(), 0, zone);
  mutableAssign(raw(m), wideUnits(v), v.length);
  return m;
}

// Compares by text, not by storage. Like forms use memcmp, which is enough for equality; in the
// mixed case a Latin-1 byte equals the unit of the same value, so byte 0xE9 matches unit 0x00E9.
BOOL viewsEqual(View &a, View &b) {
  if (a.length != b.length) return NO;
  NSUInteger n = a.length;
  if (a.wide && b.wide) return memcmp(a.wide, b.wide, n * 2) == 0 ? YES : NO;
  if (a.narrow && b.narrow) return memcmp(a.narrow, b.narrow, n) == 0 ? YES : NO;
  const unichar *w = a.wide ? a.wide : b.wide;
  const uint8_t *l = a.narrow ? a.narrow : b.narrow;
  for (NSUInteger i = 0; i < n; ++i)
    if (w[i] != l[i]) return NO;
  return YES;
}

BOOL stringIsEqualToString(NSString *self, SEL, NSString *other) {
  if (other == self) return YES;
  if (!other) return NO;
  View a, b;
  bool da = directView(self, a), db = directView(other, b);
  if (da && db) return viewsEqual(a, b);
  // Lengths are compared before load, so strings of different length are rejected without copying
  // any characters.
  if (self->length() != other->length()) return NO;
  if (!da) load(self, a);
  if (!db) load(other, b);
  return viewsEqual(a, b);
}

BOOL stringIsEqual(NSString *self, SEL cmd, id other) {
  if (reinterpret_cast<id>(self) == other) return YES;
  // Filters out nil and objects that are not strings, because stringIsEqualToString sends string
  // messages to its argument.
  if (!isString(other)) return NO;
  return stringIsEqualToString(self, cmd, raw(other));
}

// Computes the hash afresh on each call; the two immutable concrete classes override it with a
// cached one. Both branches agree for equal text.
NSUInteger stringHash(NSString *self, SEL) {
  View v;
  load(self, v);
  return v.narrow ? hashLatin1(v.narrow, v.length) : hashUnits(v.wide, v.length);
}

// ---- class-side factories: instances of the receiving class

id makeAutoreleased(id obj) { return obj ? ov::send<id>(obj, OV_SEL(autorelease)) : nullptr; }

id classString(Class self, SEL) {
  // The literal ignores retain and release, so it can be returned without going through the
  // autorelease pool.
  if (self == NSString::classObject()) return reinterpret_cast<id>(emptyString());
  return makeAutoreleased(ov::send<id>(ov::send<id>(self, OV_SEL(alloc)), OV_SEL(init)));
}
id classStringWithString(Class self, SEL, NSString *other) {
  // Sending alloc to the receiving class makes a subclass get its own kind of object. The pointer
  // returned by init is the one autoreleased, since init may replace what alloc gave.
  return makeAutoreleased(ov::send<id>(ov::send<id>(self, OV_SEL(alloc)), OV_SEL(initWithString:), other));
}
id classStringWithCharacters(Class self, SEL, const unichar *chars, NSUInteger n) {
  return makeAutoreleased(
      ov::send<id>(ov::send<id>(self, OV_SEL(alloc)), OV_SEL(initWithCharacters:length:), chars, n));
}

} // namespace
} // namespace ov::str

// ---------------------------------------------------------------- C++ faces

using namespace ov::str;

// A static C++ member has no receiving class, so this and the two below send to NSString itself.
NSString *NSString::string() { return ov::send<NSString *>(classObject(), OV_SEL(string)); }
NSString *NSString::stringWithString(NSString *other) {
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithString:), other);
}
NSString *NSString::stringWithCharacters(const unichar *chars, NSUInteger length) {
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithCharacters:length:), chars, length);
}

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSString, NSObject) {
  cls.classImp("allocWithZone:", &stringAllocWithZone);
  cls.classImp("string", &classString);
  cls.classImp("stringWithString:", &classStringWithString);
  cls.classImp("stringWithCharacters:length:", &classStringWithCharacters);
  cls.imp("init", &stringInit);
  cls.imp("initWithCharacters:length:", &stringInitWithCharacters);
  cls.imp("initWithCharactersNoCopy:length:freeWhenDone:", &stringInitWithCharactersNoCopy);
  cls.imp("initWithString:", &stringInitWithString);
  cls.imp("getCharacters:", &stringGetAllCharacters);
  cls.imp("isEqual:", &stringIsEqual);
  cls.imp("isEqualToString:", &stringIsEqualToString);
  cls.imp("hash", &stringHash);
  cls.imp("description", &stringDescription);
  cls.imp("copyWithZone:", &stringCopyWithZone);
  cls.imp("mutableCopyWithZone:", &stringMutableCopyWithZone);
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
  registerConversions(cls);
  registerComparisons(cls);
  registerPieces(cls);
  registerPaths(cls);
  registerFormats(cls);
}

OV_REGISTER_CLASS(OVPlaceholderString, NSString) {
  cls.imp("retain", &placeholderRetain);
  cls.imp("release", &placeholderRelease);
  // Returning self here keeps the shared placeholder out of autorelease pools.
  cls.imp("autorelease", &placeholderRetain);
  cls.imp("dealloc", &placeholderDealloc);
  cls.imp("length", &placeholderLength);
}

OV_REGISTER_CLASS(OVLatin1String, NSString) {
  cls.ivar("_bytes", &OVLatin1String::_bytes);
  cls.ivar("_length", &OVLatin1String::_length);
  cls.ivar("_hash", &OVLatin1String::_hash);
  cls.ivar("_flags", &OVLatin1String::_flags);
  cls.imp("length", &concreteLength<OVLatin1String>);
  cls.imp("characterAtIndex:", &latin1CharacterAt);
  // length, characterAtIndex: and getCharacters:range: are supplied by each concrete class; the
  // inherited methods build on them.
  cls.imp("getCharacters:range:", &latin1GetCharacters);
  cls.imp("hash", &latin1Hash);
  cls.imp("copyWithZone:", &immutableCopy);
  cls.imp("dealloc", &latin1Dealloc);
}

OV_REGISTER_CLASS(OVUnicodeString, NSString) {
  cls.ivar("_chars", &OVUnicodeString::_chars);
  cls.ivar("_length", &OVUnicodeString::_length);
  cls.ivar("_hash", &OVUnicodeString::_hash);
  cls.ivar("_flags", &OVUnicodeString::_flags);
  cls.imp("length", &concreteLength<OVUnicodeString>);
  cls.imp("characterAtIndex:", &unitsCharacterAt<OVUnicodeString>);
  cls.imp("getCharacters:range:", &unitsGetCharacters<OVUnicodeString>);
  cls.imp("hash", &unicodeHash);
  cls.imp("copyWithZone:", &immutableCopy);
  cls.imp("dealloc", &unicodeDealloc);
}

// Has static storage, so its address is fixed before any registration code runs; useRecord makes
// NSConstantString register in this record.
objc_class _OVConstantStringClassRecord;

OV_REGISTER_CLASS(NSConstantString, NSString) {
  cls.useRecord(&_OVConstantStringClassRecord);
  cls.ivar("_chars", &NSConstantString::_chars);
  cls.ivar("_utf8", &NSConstantString::_utf8);
  cls.ivar("_length", &NSConstantString::_length);
  cls.ivar("_utf8Length", &NSConstantString::_utf8Length);
  cls.imp("length", &concreteLength<NSConstantString>);
  cls.imp("characterAtIndex:", &unitsCharacterAt<NSConstantString>);
  cls.imp("getCharacters:range:", &unitsGetCharacters<NSConstantString>);
  // The UTF-8 form is stored with the literal, so this returns a pointer with no conversion and no
  // allocation.
  cls.imp("UTF8String", &constUTF8String);
  cls.imp("copyWithZone:", &immutableCopy);
  cls.imp("retain", &constRetain);
  cls.imp("release", &constRelease);
  cls.imp("autorelease", &constRetain);
  cls.imp("retainCount", &constRetainCount);
  cls.imp("dealloc", &constDealloc);
}

// ---------------------------------------------------------------- names

OV_EXTERN_C NSString *NSStringFromClass(Class cls) {
  return cls ? NSString::stringWithUTF8String(cls->name) : nullptr;
}
OV_EXTERN_C NSString *NSStringFromSelector(SEL sel) {
  return sel ? NSString::stringWithUTF8String(sel_getName(sel)) : nullptr;
}
// Gives null for a null name and also when no class of that name is registered.
OV_EXTERN_C Class NSClassFromString(NSString *name) { return name ? objc_lookUpClass(name->UTF8String()) : nullptr; }
// Unlike the class lookup, this registers the name if it is new, so a non-null result does not
// show that any class implements the selector.
OV_EXTERN_C SEL NSSelectorFromString(NSString *name) { return name ? sel_registerName(name->UTF8String()) : nullptr; }
