// NSCharacterSet: the abstract classes, the bitmap-backed concrete sets and
// the predefined sets built from ICU's character properties.
#include <Foundation/NSCharacterSet.h>
#include <Foundation/NSData.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>

#include "OVIcu.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------- plane bitmaps

namespace {

// Stores a set of code points as 17 planes of bits in a CharBits block and builds the character
// set classes on it. The two concrete classes own one block each: factories fill a block and hand
// it to a new object, mutators change it in place. A set of another class is asked for its members
// and the answers go into a temporary block, so equality, union and containment work on blocks
// alone. C++ callers of the class methods go through message dispatch to the functions registered
// at the end.
constexpr UTF32Char kCodePointLimit = 0x110000; // one past U+10FFFF
constexpr size_t kPlaneBytes = 8192;            // 65536 bits
constexpr unsigned kSupplementaryPlanes = 16;

// The BMP is always materialised (membership there is the hot path); a
// supplementary plane is either a bitmap or, when null, uniformly `fill`.
struct CharBits {
  uint8_t bmp[kPlaneBytes];
  // Plane 1 is at index 0, so plane p is at p - 1 here and in fill. Non-null pointers are malloc'd
  // blocks of kPlaneBytes owned by this struct.
  uint8_t *supp[kSupplementaryPlanes];
  uint8_t fill[kSupplementaryPlanes]; // 0 or 1
};

// Read in place of a null block: zero in every field means no members in any plane.
const CharBits emptyBits = {};

[[noreturn]] void outOfMemory(size_t bytes) {
  ov::raise(NSMallocException, "unable to allocate %llu bytes for a character set", (unsigned long long)bytes);
}

CharBits *bitsNew() {
  // Zeroed memory is already a valid empty set, with null planes and fill 0.
  auto *b = static_cast<CharBits *>(calloc(1, sizeof(CharBits)));
  if (!b) outOfMemory(sizeof(CharBits));
  return b;
}

// Accepts null, which the BitsOf destructor and dealloc rely on.
void bitsFree(CharBits *b) {
  if (!b) return;
  for (uint8_t *plane : b->supp) free(plane);
  free(b);
}

CharBits *bitsClone(const CharBits *src) {
  CharBits *b = bitsNew();
  memcpy(b->bmp, src->bmp, kPlaneBytes);
  memcpy(b->fill, src->fill, sizeof b->fill);
  for (unsigned p = 0; p < kSupplementaryPlanes; p++) {
    if (!src->supp[p]) continue;
    b->supp[p] = static_cast<uint8_t *>(malloc(kPlaneBytes));
    if (!b->supp[p]) {
      // Planes not reached yet are still null from bitsNew, so a half-made clone can be freed like
      // a whole one.
      bitsFree(b);
      outOfMemory(kPlaneBytes);
    }
    memcpy(b->supp[p], src->supp[p], kPlaneBytes);
  }
  return b;
}

bool bitsHas(const CharBits *b, UTF32Char c) {
  if (c <= 0xFFFF) return ov::bitmapHas(b->bmp, (unichar)c);
  // Without this test 0x110000 would give p = 16, one past the end of the arrays.
  if (c >= kCodePointLimit) return false;
  // Example: U+1F600 is in plane 1, so p is 0 and the bit tested is 0xF600.
  unsigned p = (c >> 16) - 1;
  return b->supp[p] ? ov::bitmapHas(b->supp[p], (unichar)(c & 0xFFFF)) : b->fill[p] != 0;
}

// A read-only view of one plane: its bytes, or one byte repeated.
struct PlaneView {
  const uint8_t *bytes;
  uint8_t uniform;
  uint8_t at(size_t i) const { return bytes ? bytes[i] : uniform; }
};

PlaneView viewOf(const CharBits *b, unsigned plane) {
  if (plane == 0) return {b->bmp, 0};
  unsigned p = plane - 1;
  // The fill is widened to a whole byte so that a uniform plane can be compared and combined
  // bytewise with a bitmap.
  return {b->supp[p], (uint8_t)(b->fill[p] ? 0xFF : 0x00)};
}

// The writable bytes of a plane, materialising a uniform one.
uint8_t *planeBytes(CharBits *b, unsigned plane) {
  if (plane == 0) return b->bmp;
  unsigned p = plane - 1;
  if (!b->supp[p]) {
    b->supp[p] = static_cast<uint8_t *>(malloc(kPlaneBytes));
    // Raising here leaves the pointer null and the fill as it was, so the set keeps its members.
    if (!b->supp[p]) outOfMemory(kPlaneBytes);
    memset(b->supp[p], b->fill[p] ? 0xFF : 0x00, kPlaneBytes);
  }
  return b->supp[p];
}

// A supplementary plane whose bits are all equal goes back to the compact form.
void collapsePlane(CharBits *b, unsigned plane) {
  // The BMP has no compact form. For other planes the bytes may be freed here, so a pointer from
  // planeBytes must not be used after this call.
  if (plane == 0) return;
  unsigned p = plane - 1;
  uint8_t *bytes = b->supp[p];
  if (!bytes) return;
  uint8_t first = bytes[0];
  // Most mixed planes leave here cheaply, since only an all-zero or all-one first byte can belong
  // to a uniform plane.
  if (first != 0x00 && first != 0xFF) return;
  for (size_t i = 1; i < kPlaneBytes; i++)
    if (bytes[i] != first) return;
  free(bytes);
  b->supp[p] = nullptr;
  b->fill[p] = first ? 1 : 0;
}

// Sets or clears the bits lo..hi (inclusive) of one plane's bitmap.
void setPlaneBits(uint8_t *bm, uint32_t lo, uint32_t hi, bool on) {
  uint32_t loByte = lo >> 3, hiByte = hi >> 3;
  auto apply = [&](uint32_t byte, uint8_t mask) {
    if (on) bm[byte] |= mask;
    else bm[byte] &= (uint8_t)~mask;
  };
  // Example: lo 5 and hi 18 give bytes 0 and 2, loMask 0xE0 and hiMask 0x07. Byte 1 between them
  // is filled by memset.
  uint8_t loMask = (uint8_t)(0xFF << (lo & 7));
  uint8_t hiMask = (uint8_t)(0xFF >> (7 - (hi & 7)));
  if (loByte == hiByte) {
    // Both ends share a byte, so the masks are intersected: lo 2 and hi 5 give 0xFC & 0x3F = 0x3C.
    apply(loByte, (uint8_t)(loMask & hiMask));
    return;
  }
  apply(loByte, loMask);
  if (hiByte > loByte + 1) memset(bm + loByte + 1, on ? 0xFF : 0x00, hiByte - loByte - 1);
  apply(hiByte, hiMask);
}

// Code points lo..hi (inclusive, both below kCodePointLimit).
void bitsSetRange(CharBits *b, UTF32Char lo, UTF32Char hi, bool on) {
  // Cuts the range at plane borders: U+FFF0 to U+1000F sets FFF0 to FFFF in plane 0 and 0 to F in
  // plane 1. lo must not exceed hi, so callers filter out empty ranges first.
  for (unsigned plane = lo >> 16; plane <= (hi >> 16); plane++) {
    UTF32Char base = (UTF32Char)plane << 16;
    uint32_t s = (lo > base ? lo : base) - base;
    uint32_t e = (hi < base + 0xFFFF ? hi : base + 0xFFFF) - base;
    // A whole supplementary plane only needs its fill changed, so even the full code point range
    // allocates nothing.
    if (plane > 0 && s == 0 && e == 0xFFFF) {
      free(b->supp[plane - 1]);
      b->supp[plane - 1] = nullptr;
      b->fill[plane - 1] = on ? 1 : 0;
      continue;
    }
    setPlaneBits(planeBytes(b, plane), s, e, on);
    collapsePlane(b, plane);
  }
}

// One code point (below kCodePointLimit). A plane materialised for it stays
// so: equality and the plane views treat both forms alike.
void bitsSet(CharBits *b, UTF32Char c, bool on) {
  unsigned plane = c >> 16;
  // Leaving early avoids allocating 8192 bytes, for instance when removing a character from a
  // plane that is uniformly empty.
  if (plane > 0 && !b->supp[plane - 1] && (b->fill[plane - 1] != 0) == on) return; // already so
  uint8_t *bm = planeBytes(b, plane);
  uint16_t low = (uint16_t)(c & 0xFFFF);
  uint8_t mask = (uint8_t)(1u << (low & 7));
  if (on) bm[low >> 3] |= mask;
  else bm[low >> 3] &= (uint8_t)~mask;
}

// Covers all planes, so inverting the empty set gives every code point up to U+10FFFF. Uniform
// planes only flip their fill, which must be exactly 0 or 1 for the xor to work.
void bitsInvert(CharBits *b) {
  for (uint8_t &byte : b->bmp) byte = (uint8_t)~byte;
  for (unsigned p = 0; p < kSupplementaryPlanes; p++) {
    if (b->supp[p])
      for (size_t i = 0; i < kPlaneBytes; i++) b->supp[p][i] = (uint8_t)~b->supp[p][i];
    else
      b->fill[p] ^= 1;
  }
}

enum class Combine { Union, Intersection };

void bitsCombine(CharBits *dst, const CharBits *src, Combine op) {
  for (unsigned plane = 0; plane <= kSupplementaryPlanes; plane++) {
    // src may be dst. The view and d then point to the same bytes, which x | x and x & x leave as
    // they are, and the collapse comes after the view's last use.
    PlaneView s = viewOf(src, plane);
    if (plane > 0 && !dst->supp[plane - 1] && !s.bytes) {
      unsigned p = plane - 1;
      dst->fill[p] = op == Combine::Union ? (dst->fill[p] | src->fill[p]) : (dst->fill[p] & src->fill[p]);
      continue;
    }
    // Nothing changes when the other plane is the identity of the operation.
    if (!s.bytes && s.uniform == (op == Combine::Union ? 0x00 : 0xFF)) continue;
    // Here dst may be uniform while src is a bitmap, so dst gets real bytes first. A result that
    // turns out uniform is compacted again below.
    uint8_t *d = planeBytes(dst, plane);
    if (op == Combine::Union)
      for (size_t i = 0; i < kPlaneBytes; i++) d[i] |= s.at(i);
    else
      for (size_t i = 0; i < kPlaneBytes; i++) d[i] &= s.at(i);
    collapsePlane(dst, plane);
  }
}

bool planeIsEmpty(const CharBits *b, unsigned plane) {
  PlaneView v = viewOf(b, plane);
  if (!v.bytes) return v.uniform == 0;
  for (size_t i = 0; i < kPlaneBytes; i++)
    if (v.bytes[i]) return false;
  return true;
}

bool bitsEqual(const CharBits *a, const CharBits *b) {
  for (unsigned plane = 0; plane <= kSupplementaryPlanes; plane++) {
    PlaneView x = viewOf(a, plane), y = viewOf(b, plane);
    if (!x.bytes && !y.bytes) {
      if (x.uniform != y.uniform) return false;
      continue;
    }
    // At least one side is a bitmap. Reading through at() makes a plane of stored zeros equal to
    // one with fill 0.
    for (size_t i = 0; i < kPlaneBytes; i++)
      if (x.at(i) != y.at(i)) return false;
  }
  return true;
}

// Every member of sub is a member of super.
bool bitsContains(const CharBits *super, const CharBits *sub) {
  for (unsigned plane = 0; plane <= kSupplementaryPlanes; plane++) {
    PlaneView x = viewOf(super, plane), y = viewOf(sub, plane);
    if (!x.bytes && !y.bytes) {
      if (y.uniform & ~x.uniform) return false;
      continue;
    }
    for (size_t i = 0; i < kPlaneBytes; i++)
      if (y.at(i) & (uint8_t)~x.at(i)) return false;
  }
  return true;
}

// Depends only on the BMP, so every pair of equal sets hashes equally.
NSUInteger bitsHash(const CharBits *b) {
  // Words are assembled from bytes in a fixed order, so the hash doesn't depend on the host's byte
  // order. Sets that differ only above the BMP share a hash and are told apart by isEqual.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < kPlaneBytes; i += 4) {
    uint32_t word = (uint32_t)b->bmp[i] | (uint32_t)b->bmp[i + 1] << 8 | (uint32_t)b->bmp[i + 2] << 16 |
                    (uint32_t)b->bmp[i + 3] << 24;
    h = (h ^ word) * 16777619u;
  }
  return h;
}

} // namespace

// ---------------------------------------------------------------- concrete classes

namespace {

// Owns its block. The code here never changes the members after the block is adopted, which is why
// a copy can be the same object retained.
struct OVCharacterSet : NSCharacterSet {
  OV_DECLARE_CLASS(OVCharacterSet)
  CharBits *_bits; // null until initialised: the empty set
};

struct OVMutableCharacterSet : NSMutableCharacterSet {
  OV_DECLARE_CLASS(OVMutableCharacterSet)
  CharBits *_bits;
};

// Compares the exact class. An instance of a subclass counts as foreign and is asked through its
// methods, so its own membership overrides are respected.
bool isOurs(id set) {
  return set && (set->isa == OVCharacterSet::classObject() || set->isa == OVMutableCharacterSet::classObject());
}

// Answers the field by reference so that init and dealloc can replace it. Anything not exactly an
// OVCharacterSet is read as an OVMutableCharacterSet.
CharBits *&bitsSlot(id set) {
  if (set->isa == OVCharacterSet::classObject()) return reinterpret_cast<OVCharacterSet *>(set)->_bits;
  return reinterpret_cast<OVMutableCharacterSet *>(set)->_bits;
}

// The result is borrowed and stays valid only while the set keeps its block. It is const because
// it may be the shared emptyBits.
const CharBits *readBits(id set) {
  const CharBits *b = bitsSlot(set);
  return b ? b : &emptyBits;
}

CharBits *writeBits(OVMutableCharacterSet *set) {
  // The first change gives the set a block of its own, since emptyBits must stay empty.
  if (!set->_bits) set->_bits = bitsNew();
  return set->_bits;
}

bool overridesLongMembership(NSCharacterSet *set);

// The membership of any character set as bits of our own: our sets are
// cloned, others are asked code point by code point.
CharBits *snapshotBits(NSCharacterSet *set) {
  if (isOurs(set)) return bitsClone(readBits(set));
  CharBits *b = bitsNew();
  try {
    for (uint32_t c = 0; c <= 0xFFFF; c++)
      if (set->characterIsMember((unichar)c)) b->bmp[c >> 3] |= (uint8_t)(1u << (c & 7));
    // The inherited long method answers NO for everything above the BMP, so 1,048,576 further
    // calls are made only for a class that overrides it.
    if (overridesLongMembership(set)) {
      for (UTF32Char c = 0x10000; c < kCodePointLimit; c++)
        if (set->longCharacterIsMember(c)) bitsSet(b, c, true);
      // bitsSet leaves planes materialised, so full ones are compacted once here instead of after
      // each character.
      for (unsigned plane = 1; plane <= kSupplementaryPlanes; plane++) collapsePlane(b, plane);
    }
  } catch (...) {
    // The set's methods may throw, and until the return nothing else owns b.
    bitsFree(b);
    throw;
  }
  return b;
}

// Bits to read for a set: borrowed for ours, a snapshot (owned by the holder) for others.
class BitsOf {
public:
  explicit BitsOf(NSCharacterSet *set) {
    if (isOurs(set)) bits_ = readBits(set);
    else bits_ = owned_ = snapshotBits(set);
  }
  // owned_ is null for a borrowed block, so the set's own bits are left alone. Copying is deleted
  // because two holders would free the same snapshot.
  ~BitsOf() { bitsFree(owned_); }
  BitsOf(const BitsOf &) = delete;
  BitsOf &operator=(const BitsOf &) = delete;
  const CharBits *get() const { return bits_; }

private:
  const CharBits *bits_ = nullptr;
  CharBits *owned_ = nullptr;
};

// New sets adopt their bits; the class decides mutability.
NSCharacterSet *adoptImmutable(CharBits *bits) {
  auto *set = reinterpret_cast<OVCharacterSet *>(NSAllocateObject(OVCharacterSet::classObject(), 0, nullptr));
  set->_bits = bits;
  return set;
}
NSMutableCharacterSet *adoptMutable(CharBits *bits) {
  auto *set =
      reinterpret_cast<OVMutableCharacterSet *>(NSAllocateObject(OVMutableCharacterSet::classObject(), 0, nullptr));
  set->_bits = bits;
  return set;
}
// Walks up the superclasses, so subclasses of the mutable class count as well.
bool wantsMutable(Class cls) {
  for (Class c = cls; c; c = class_getSuperclass(c))
    if (c == NSMutableCharacterSet::classObject()) return true;
  return false;
}
// The receiving class only chooses between the two concrete classes; the object is never an
// instance of a subclass.
NSCharacterSet *adoptFor(Class cls, CharBits *bits) {
  return wantsMutable(cls) ? adoptMutable(bits) : adoptImmutable(bits);
}
NSCharacterSet *autoreleased(NSCharacterSet *set) { return reinterpret_cast<NSCharacterSet *>(set->autorelease()); }

[[noreturn]] void nilArgument(id self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: nil argument", self->isa->name, sel_getName(cmd));
}
[[noreturn]] void classNilArgument(Class cls, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "+[%s %s]: nil argument", cls->name, sel_getName(cmd));
}

void checkCodePointRange(const char *kind, const char *name, SEL cmd, NSRange r) {
  // Subtracting avoids the overflow that location + length could have. Location 0x10FFFF with
  // length 1 passes and with length 2 raises; location 0x110000 passes only with length 0.
  if (r.location > kCodePointLimit || r.length > kCodePointLimit - r.location)
    ov::raise(NSRangeException, "%s[%s %s]: range {%u, %u} extends beyond U+10FFFF", kind, name, sel_getName(cmd),
              r.location, r.length);
}

// Calls fn(codePoint) for each code point of a string: a surrogate pair is
// one code point, a lone surrogate stands for itself.
template <class Fn> void forEachCodePoint(NSString *string, Fn fn) {
  NSUInteger n = string->length();
  if (!n) return;
  std::vector<unichar> units(n);
  // The units are copied out first, so fn works from a fixed snapshot of the string.
  string->getCharacters(units.data(), NSMakeRange(0, n));
  for (NSUInteger i = 0; i < n; i++) {
    UTF32Char c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra i++ keeps the low
      // half from being reported again.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    }
    fn(c);
  }
}

CharBits *bitsFromString(NSString *string) {
  CharBits *b = bitsNew();
  try {
    forEachCodePoint(string, [&](UTF32Char c) { bitsSet(b, c, true); });
  } catch (...) {
    bitsFree(b);
    throw;
  }
  return b;
}

// ---------------------------------------------------------------- abstract NSCharacterSet

id setAllocWithZone(Class self, SEL, NSZone *zone) {
  if (self == NSCharacterSet::classObject()) return NSAllocateObject(OVCharacterSet::classObject(), 0, zone);
  if (self == NSMutableCharacterSet::classObject())
    return NSAllocateObject(OVMutableCharacterSet::classObject(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}

BOOL abstractCharacterIsMember(NSCharacterSet *self, SEL cmd, unichar) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: subclass should override", self->isa->name, sel_getName(cmd));
}
// Lets a subclass implement characterIsMember alone. overridesLongMembership compares against this
// function's address, so registering another default would make every foreign set be scanned
// through all planes.
BOOL abstractLongCharacterIsMember(NSCharacterSet *self, SEL, UTF32Char c) {
  return c <= 0xFFFF ? self->characterIsMember((unichar)c) : NO;
}

bool overridesLongMembership(NSCharacterSet *set) {
  return class_lookupMethod(set->isa, OV_SEL(longCharacterIsMember:)) !=
         reinterpret_cast<IMP>(&abstractLongCharacterIsMember);
}

BOOL abstractIsEqual(NSCharacterSet *self, SEL, id other) {
  if ((id)self == other) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSCharacterSet::classObject())) return NO;
  // Only membership counts: a mutable and an immutable set with the same members are equal.
  BitsOf a(self), b(reinterpret_cast<NSCharacterSet *>(other));
  return bitsEqual(a.get(), b.get()) ? YES : NO;
}
NSUInteger abstractHash(NSCharacterSet *self, SEL) {
  // For a foreign set this takes a full snapshot on each call.
  BitsOf a(self);
  return bitsHash(a.get());
}
// Used by classes without a copy of their own. The snapshot is independent, so later changes to
// the original don't reach it.
id abstractCopyWithZone(NSCharacterSet *self, SEL, NSZone *) { return adoptImmutable(snapshotBits(self)); }
id abstractMutableCopyWithZone(NSCharacterSet *self, SEL, NSZone *) { return adoptMutable(snapshotBits(self)); }

// ---------------------------------------------------------------- factories

NSCharacterSet *classWithCharactersInString(Class self, SEL cmd, NSString *string) {
  if (!string) classNilArgument(self, cmd);
  return autoreleased(adoptFor(self, bitsFromString(string)));
}

NSCharacterSet *classWithRange(Class self, SEL cmd, NSRange range) {
  checkCodePointRange("+", self->name, cmd, range);
  CharBits *b = bitsNew();
  // bitsSetRange takes an inclusive end, and a length of 0 would put that end before the start, so
  // an empty range leaves the set empty.
  if (range.length) bitsSetRange(b, range.location, range.location + range.length - 1, true);
  return autoreleased(adoptFor(self, b));
}

// The BMP bitmap, then for each other plane in use its number and bitmap.
NSCharacterSet *classWithBitmap(Class self, SEL cmd, NSData *data) {
  if (!data) classNilArgument(self, cmd);
  const auto *bytes = static_cast<const uint8_t *>(data->bytes());
  NSUInteger n = data->length();
  CharBits *b = bitsNew();
  memcpy(b->bmp, bytes, n < kPlaneBytes ? n : kPlaneBytes); // a short bitmap leaves the rest empty
  // Each record is one plane number and 8192 bytes. A set with one extra plane has 8192 + 8193 =
  // 16385 bytes, and its record starts at offset 8192.
  for (NSUInteger at = kPlaneBytes; at < n; at += kPlaneBytes + 1) {
    unsigned plane = bytes[at];
    // Refuses a truncated record and plane 0, which would overwrite the BMP, before any of the
    // record is copied. The block is freed first because raising leaves the function.
    if (n - at < kPlaneBytes + 1 || plane < 1 || plane > kSupplementaryPlanes) {
      bitsFree(b);
      ov::raise(NSInvalidArgumentException, "+[%s %s]: malformed plane data at offset %u", self->name,
                sel_getName(cmd), at);
    }
    uint8_t *dst = planeBytes(b, plane);
    // Replaces the whole plane, so when a plane number is repeated the last record wins.
    memcpy(dst, bytes + at + 1, kPlaneBytes);
    collapsePlane(b, plane);
  }
  return autoreleased(adoptFor(self, b));
}

// Predefined sets are made once from an ICU set pattern and live for the
// process; the mutable class answers a fresh mutable copy.
CharBits *bitsFromPattern(const char16_t *pattern) {
  UErrorCode status = U_ZERO_ERROR;
  USet *set = uset_openPattern(reinterpret_cast<const UChar *>(pattern), -1, &status);
  if (U_FAILURE(status) || !set) {
    // The set is closed before raising, since nothing after the raise runs.
    if (set) uset_close(set);
    ov::raise(NSInternalInconsistencyException, "ICU refused a character set pattern: %s", u_errorName(status));
  }
  CharBits *b = bitsNew();
  int32_t items = uset_getItemCount(set);
  for (int32_t i = 0; i < items; i++) {
    UChar32 start = 0, end = 0;
    UErrorCode st = U_ZERO_ERROR;
    int32_t stringLength = uset_getItem(set, i, &start, &end, nullptr, 0, &st);
    // ICU answers a non-zero length for items that are strings. They have no single code point to
    // store, so only ranges are taken.
    if (stringLength != 0 || start < 0 || end < start || end >= (UChar32)kCodePointLimit) continue;
    bitsSetRange(b, (UTF32Char)start, (UTF32Char)end, true);
  }
  uset_close(set);
  return b;
}

NSCharacterSet *predefinedAnswer(Class self, NSCharacterSet *shared) {
  // Immutable receivers get the shared object itself. A mutable one needs a clone, or changing it
  // would alter the predefined set for the whole process.
  if (!wantsMutable(self)) return shared;
  return autoreleased(adoptMutable(bitsClone(readBits(shared))));
}

// The function-local static makes concurrent first calls wait for a single build. If the build
// throws, the next call tries again.
#define OV_PREDEFINED_SET(fn, pattern)                                                             \
  NSCharacterSet *fn(Class self, SEL) {                                                            \
    static NSCharacterSet *const shared = adoptImmutable(bitsFromPattern(pattern));               \
    return predefinedAnswer(self, shared);                                                         \
  }

// Letters and alphanumerics include combining marks, and uppercase includes titlecase letters,
// which also form the capitalized set.
OV_PREDEFINED_SET(classAlphanumeric, u"[[:L:][:M:][:N:]]")
OV_PREDEFINED_SET(classCapitalized, u"[:Lt:]")
OV_PREDEFINED_SET(classControl, u"[[:Cc:][:Cf:]]")
OV_PREDEFINED_SET(classDecimalDigit, u"[:Nd:]")
OV_PREDEFINED_SET(classDecomposable, u"[:dt=can:]")
OV_PREDEFINED_SET(classIllegal, u"[:Cn:]")
OV_PREDEFINED_SET(classLetter, u"[[:L:][:M:]]")
OV_PREDEFINED_SET(classLowercase, u"[:Ll:]")
OV_PREDEFINED_SET(classNewline, u"[\\u000A-\\u000D\\u0085\\u2028\\u2029]")
OV_PREDEFINED_SET(classNonBase, u"[:M:]")
OV_PREDEFINED_SET(classPunctuation, u"[:P:]")
OV_PREDEFINED_SET(classSymbol, u"[:S:]")
OV_PREDEFINED_SET(classUppercase, u"[[:Lu:][:Lt:]]")
OV_PREDEFINED_SET(classWhitespaceAndNewline, u"[[:Z:]\\u0009-\\u000D\\u0085]")
OV_PREDEFINED_SET(classWhitespace, u"[[:Zs:]\\u0009]")
#undef OV_PREDEFINED_SET

// ---------------------------------------------------------------- concrete behaviour

BOOL bitsCharacterIsMember(NSCharacterSet *self, SEL, unichar c) {
  // A unichar can't exceed 0xFFFF, so the BMP bitmap is indexed without a range check or plane
  // look-up.
  return ov::bitmapHas(readBits(self)->bmp, c) ? YES : NO;
}
BOOL bitsLongCharacterIsMember(NSCharacterSet *self, SEL, UTF32Char c) {
  return bitsHas(readBits(self), c) ? YES : NO;
}
id bitsInit(NSCharacterSet *self, SEL) {
  CharBits *&slot = bitsSlot(self);
  // A block that is already there is kept, so calling init again neither leaks it nor empties the
  // set.
  if (!slot) slot = bitsNew();
  return self;
}
void bitsDealloc(NSCharacterSet *self, SEL) {
  bitsFree(bitsSlot(self));
  // Cleared before the object goes, so the freed block can't be reached through it.
  bitsSlot(self) = nullptr;
  NSDeallocateObject(self);
}
// No caller can change this set, so sharing it is as good as copying and costs no block.
id immutableCopyWithZone(OVCharacterSet *self, SEL, NSZone *) { return self->retain(); }

// The cast holds because the functions using it are registered on OVMutableCharacterSet alone.
OVMutableCharacterSet *mutableSelf(NSMutableCharacterSet *self) { return reinterpret_cast<OVMutableCharacterSet *>(self); }

void mutableAddRange(NSMutableCharacterSet *self, SEL cmd, NSRange r) {
  // Checked before writeBits, so a range that raises leaves the set unchanged.
  checkCodePointRange("-", self->isa->name, cmd, r);
  if (r.length) bitsSetRange(writeBits(mutableSelf(self)), r.location, r.location + r.length - 1, true);
}
void mutableRemoveRange(NSMutableCharacterSet *self, SEL cmd, NSRange r) {
  checkCodePointRange("-", self->isa->name, cmd, r);
  if (r.length) bitsSetRange(writeBits(mutableSelf(self)), r.location, r.location + r.length - 1, false);
}
void mutableAddString(NSMutableCharacterSet *self, SEL cmd, NSString *s) {
  if (!s) nilArgument(self, cmd);
  CharBits *b = writeBits(mutableSelf(self));
  forEachCodePoint(s, [&](UTF32Char c) { bitsSet(b, c, true); });
}
// Works by code point: a string holding D83D DE00 removes U+1F600, not the two surrogates.
void mutableRemoveString(NSMutableCharacterSet *self, SEL cmd, NSString *s) {
  if (!s) nilArgument(self, cmd);
  CharBits *b = writeBits(mutableSelf(self));
  forEachCodePoint(s, [&](UTF32Char c) { bitsSet(b, c, false); });
}
void mutableUnion(NSMutableCharacterSet *self, SEL cmd, NSCharacterSet *other) {
  if (!other) nilArgument(self, cmd);
  // Built before the receiver is touched: if a foreign set raises while being asked for its
  // members, the receiver is unchanged.
  BitsOf src(other); // other may be self: combining a set with itself in place is safe
  bitsCombine(writeBits(mutableSelf(self)), src.get(), Combine::Union);
}
void mutableIntersection(NSMutableCharacterSet *self, SEL cmd, NSCharacterSet *other) {
  if (!other) nilArgument(self, cmd);
  // A foreign set that answers only for the BMP has empty higher planes here, so the receiver
  // loses its members above U+FFFF.
  BitsOf src(other);
  bitsCombine(writeBits(mutableSelf(self)), src.get(), Combine::Intersection);
}
void mutableInvert(NSMutableCharacterSet *self, SEL) { bitsInvert(writeBits(mutableSelf(self))); }
// Unlike the immutable class, this must clone, or later changes to the original would show in the
// copy.
id mutableCopyImmutable(OVMutableCharacterSet *self, SEL, NSZone *) {
  return adoptImmutable(bitsClone(readBits(self)));
}

// Reached when a subclass of the mutable class lacks a mutator. The two wrappers below only match
// the argument shapes of the selectors.
void abstractMutation(NSMutableCharacterSet *self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: subclass should override", self->isa->name, sel_getName(cmd));
}
void abstractRangeMutation(NSMutableCharacterSet *self, SEL cmd, NSRange) { abstractMutation(self, cmd); }
void abstractObjectMutation(NSMutableCharacterSet *self, SEL cmd, id) { abstractMutation(self, cmd); }

} // namespace

// ---------------------------------------------------------------- faces

NSCharacterSet *NSCharacterSet::invertedSet() {
  CharBits *b = snapshotBits(this);
  bitsInvert(b);
  return autoreleased(adoptImmutable(b));
}

BOOL NSCharacterSet::isSupersetOfSet(NSCharacterSet *other) {
  if (!other) nilArgument(this, OV_SEL(isSupersetOfSet:));
  // Holds both blocks until the comparison ends; foreign sets get snapshots that are freed on
  // return.
  BitsOf a(this), b(other);
  return bitsContains(a.get(), b.get()) ? YES : NO;
}

BOOL NSCharacterSet::hasMemberInPlane(uint8_t plane) {
  // Plane numbers go from 0 to 16, and a higher one would index past the arrays.
  if (plane > kSupplementaryPlanes) return NO;
  if (isOurs(this)) return planeIsEmpty(readBits(this), plane) ? NO : YES;
  if (plane == 0) {
    for (uint32_t c = 0; c <= 0xFFFF; c++)
      if (characterIsMember((unichar)c)) return YES;
    return NO;
  }
  // The inherited long method has no members above the BMP, so 65536 calls can be skipped.
  if (!overridesLongMembership(this)) return NO;
  UTF32Char base = (UTF32Char)plane << 16;
  for (UTF32Char c = base; c <= base + 0xFFFF; c++)
    if (longCharacterIsMember(c)) return YES;
  return NO;
}

NSData *NSCharacterSet::bitmapRepresentation() {
  BitsOf bits(this);
  const CharBits *b = bits.get();
  // Produces the layout that classWithBitmap reads: 8192 bytes for the BMP, then 8193 for each
  // higher plane with members. An empty set still gives 8192 bytes.
  std::vector<uint8_t> out(b->bmp, b->bmp + kPlaneBytes);
  for (unsigned plane = 1; plane <= kSupplementaryPlanes; plane++) {
    if (planeIsEmpty(b, plane)) continue;
    PlaneView v = viewOf(b, plane);
    out.push_back((uint8_t)plane);
    // Read through the view, so a plane held only as a fill is written out in full.
    for (size_t i = 0; i < kPlaneBytes; i++) out.push_back(v.at(i));
  }
  return NSData::dataWithBytes(out.data(), (NSUInteger)out.size());
}

// The pointer is borrowed. Null means a foreign set, whose members must be asked for by method. A
// set without a block answers emptyBits, which later additions to the set don't change.
const uint8_t *NSCharacterSet::bmpBitmap() { return isOurs(this) ? readBits(this)->bmp : nullptr; }

NSCharacterSet *NSCharacterSet::characterSetWithCharactersInString(NSString *string) {
  // Sending to the class object reaches the registered function with this class as self, and that
  // self decides whether the answer is mutable.
  return ov::send<NSCharacterSet *>(classObject(), OV_SEL(characterSetWithCharactersInString:), string);
}
NSCharacterSet *NSCharacterSet::characterSetWithRange(NSRange range) {
  return ov::send<NSCharacterSet *>(classObject(), OV_SEL(characterSetWithRange:), range);
}
NSCharacterSet *NSCharacterSet::characterSetWithBitmapRepresentation(NSData *data) {
  return ov::send<NSCharacterSet *>(classObject(), OV_SEL(characterSetWithBitmapRepresentation:), data);
}
NSMutableCharacterSet *NSMutableCharacterSet::characterSetWithCharactersInString(NSString *string) {
  // Here classObject() is the mutable class, so the same factory function answers a mutable set
  // and the cast holds.
  return ov::send<NSMutableCharacterSet *>(classObject(), OV_SEL(characterSetWithCharactersInString:), string);
}
NSMutableCharacterSet *NSMutableCharacterSet::characterSetWithRange(NSRange range) {
  return ov::send<NSMutableCharacterSet *>(classObject(), OV_SEL(characterSetWithRange:), range);
}

#define OV_PREDEFINED_FACE(name)                                                                   \
  NSCharacterSet *NSCharacterSet::name() { return ov::send<NSCharacterSet *>(classObject(), OV_SEL(name)); }
OV_PREDEFINED_FACE(alphanumericCharacterSet)
OV_PREDEFINED_FACE(capitalizedLetterCharacterSet)
OV_PREDEFINED_FACE(controlCharacterSet)
OV_PREDEFINED_FACE(decimalDigitCharacterSet)
OV_PREDEFINED_FACE(decomposableCharacterSet)
OV_PREDEFINED_FACE(illegalCharacterSet)
OV_PREDEFINED_FACE(letterCharacterSet)
OV_PREDEFINED_FACE(lowercaseLetterCharacterSet)
OV_PREDEFINED_FACE(newlineCharacterSet)
OV_PREDEFINED_FACE(nonBaseCharacterSet)
OV_PREDEFINED_FACE(punctuationCharacterSet)
OV_PREDEFINED_FACE(symbolCharacterSet)
OV_PREDEFINED_FACE(uppercaseLetterCharacterSet)
OV_PREDEFINED_FACE(whitespaceAndNewlineCharacterSet)
OV_PREDEFINED_FACE(whitespaceCharacterSet)
#undef OV_PREDEFINED_FACE

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSCharacterSet, NSObject) {
  // Registered once on the root of the hierarchy and inherited, so each of these functions must
  // look at self to see which class was asked.
  cls.classImp("allocWithZone:", &setAllocWithZone);
  cls.classImp("characterSetWithCharactersInString:", &classWithCharactersInString);
  cls.classImp("characterSetWithRange:", &classWithRange);
  cls.classImp("characterSetWithBitmapRepresentation:", &classWithBitmap);
  cls.classImp("alphanumericCharacterSet", &classAlphanumeric);
  cls.classImp("capitalizedLetterCharacterSet", &classCapitalized);
  cls.classImp("controlCharacterSet", &classControl);
  cls.classImp("decimalDigitCharacterSet", &classDecimalDigit);
  cls.classImp("decomposableCharacterSet", &classDecomposable);
  cls.classImp("illegalCharacterSet", &classIllegal);
  cls.classImp("letterCharacterSet", &classLetter);
  cls.classImp("lowercaseLetterCharacterSet", &classLowercase);
  cls.classImp("newlineCharacterSet", &classNewline);
  cls.classImp("nonBaseCharacterSet", &classNonBase);
  cls.classImp("punctuationCharacterSet", &classPunctuation);
  cls.classImp("symbolCharacterSet", &classSymbol);
  cls.classImp("uppercaseLetterCharacterSet", &classUppercase);
  cls.classImp("whitespaceAndNewlineCharacterSet", &classWhitespaceAndNewline);
  cls.classImp("whitespaceCharacterSet", &classWhitespace);
  cls.imp("characterIsMember:", &abstractCharacterIsMember);
  // Must stay the function that overridesLongMembership compares with.
  cls.imp("longCharacterIsMember:", &abstractLongCharacterIsMember);
  cls.method<&NSCharacterSet::invertedSet>("invertedSet");
  cls.method<&NSCharacterSet::isSupersetOfSet>("isSupersetOfSet:");
  cls.method<&NSCharacterSet::hasMemberInPlane>("hasMemberInPlane:");
  cls.method<&NSCharacterSet::bitmapRepresentation>("bitmapRepresentation");
  // The concrete classes don't replace equality or hash, so the two stay consistent across all
  // sets.
  cls.imp("isEqual:", &abstractIsEqual);
  cls.imp("hash", &abstractHash);
  cls.imp("copyWithZone:", &abstractCopyWithZone);
  cls.imp("mutableCopyWithZone:", &abstractMutableCopyWithZone);
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
}

OV_REGISTER_CLASS(NSMutableCharacterSet, NSCharacterSet) {
  // Placeholders that raise; the concrete mutable class replaces all seven below.
  cls.imp("addCharactersInRange:", &abstractRangeMutation);
  cls.imp("removeCharactersInRange:", &abstractRangeMutation);
  cls.imp("addCharactersInString:", &abstractObjectMutation);
  cls.imp("removeCharactersInString:", &abstractObjectMutation);
  cls.imp("formUnionWithCharacterSet:", &abstractObjectMutation);
  cls.imp("formIntersectionWithCharacterSet:", &abstractObjectMutation);
  cls.imp("invert", &abstractMutation);
}

OV_REGISTER_CLASS(OVCharacterSet, NSCharacterSet) {
  // Declared to the runtime as an untyped pointer; bitsDealloc is what frees the block.
  cls.ivar("_bits", &OVCharacterSet::_bits, "^v");
  cls.imp("init", &bitsInit);
  cls.imp("dealloc", &bitsDealloc);
  cls.imp("characterIsMember:", &bitsCharacterIsMember);
  cls.imp("longCharacterIsMember:", &bitsLongCharacterIsMember);
  // Only the immutable copy is replaced. mutableCopyWithZone: stays inherited and clones the
  // block.
  cls.imp("copyWithZone:", &immutableCopyWithZone);
}

OV_REGISTER_CLASS(OVMutableCharacterSet, NSMutableCharacterSet) {
  cls.ivar("_bits", &OVMutableCharacterSet::_bits, "^v");
  cls.imp("init", &bitsInit);
  cls.imp("dealloc", &bitsDealloc);
  cls.imp("characterIsMember:", &bitsCharacterIsMember);
  cls.imp("longCharacterIsMember:", &bitsLongCharacterIsMember);
  // Replaces the inherited copy with a direct clone; the retaining version must not be used for a
  // set that can change.
  cls.imp("copyWithZone:", &mutableCopyImmutable);
  cls.imp("addCharactersInRange:", &mutableAddRange);
  cls.imp("removeCharactersInRange:", &mutableRemoveRange);
  cls.imp("addCharactersInString:", &mutableAddString);
  cls.imp("removeCharactersInString:", &mutableRemoveString);
  cls.imp("formUnionWithCharacterSet:", &mutableUnion);
  cls.imp("formIntersectionWithCharacterSet:", &mutableIntersection);
  cls.imp("invert", &mutableInvert);
}
