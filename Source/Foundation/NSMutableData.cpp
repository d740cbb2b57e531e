// NSMutableData: the abstract class, written on -mutableBytes and
// -setLength:, and its concrete class with a geometrically growing buffer.
#include <Foundation/NSData.h>

#include "OVDataSupport.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ov::data;

namespace {

// ---------------------------------------------------------------- abstract NSMutableData

[[noreturn]] void subclassResponsibility(id self, SEL cmd) {
  // Reports the receiver's actual class, so the message names the subclass that lacks the method.
  ov::raise(NSInvalidArgumentException, "-[%s %s]: subclass should override", self->isa->name, sel_getName(cmd));
}
void *abstractMutableBytes(NSMutableData *self, SEL cmd) { subclassResponsibility(self, cmd); }
void abstractSetLength(NSMutableData *self, SEL cmd, NSUInteger) { subclassResponsibility(self, cmd); }

uint8_t *mutableBytesOf(NSMutableData *d) { return static_cast<uint8_t *>(d->mutableBytes()); }

// Bytes that point into the receiver's own buffer would move or be
// overwritten by the edit: they are copied aside first.
const void *stableSource(NSMutableData *self, const void *bytes, NSUInteger length, std::vector<uint8_t> &aside) {
  // Returns a pointer that may lead into aside, so the caller declares that vector and must keep
  // it until the copy is done. Null or empty input needs no copy.
  if (!bytes || !length) return bytes;
  const void *base = self->bytes();
  if (!pointsInto(bytes, base, self->length())) return bytes;
  aside.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + length);
  return aside.data();
}

void abstractIncreaseLength(NSMutableData *self, SEL cmd, NSUInteger extra) {
  // Goes through -setLength:, so a subclass that overrides just that still grows correctly.
  // checkedSum stands between the addition and a wrapped length.
  self->setLength(checkedSum(self, cmd, self->length(), extra));
}

void abstractAppendBytes(NSMutableData *self, SEL cmd, const void *bytes, NSUInteger length) {
  checkBytes(self, cmd, bytes, length);
  if (!length) return;
  NSUInteger old = self->length();
  NSUInteger total = checkedSum(self, cmd, old, length);
  std::vector<uint8_t> aside;
  // Must come before setLength, which may move the buffer that bytes points into.
  const void *src = stableSource(self, bytes, length, aside);
  self->setLength(total);
  // The buffer is asked for again after the resize; a pointer taken earlier could be stale.
  memcpy(mutableBytesOf(self) + old, src, length);
}

void abstractAppendData(NSMutableData *self, SEL cmd, NSData *other) {
  if (!other) nilArgument(self, cmd);
  self->appendBytes(other->bytes(), other->length());
}

// Starts within the data; may run past its end, which grows the data.
void abstractReplaceBytes(NSMutableData *self, SEL cmd, NSRange range, const void *bytes) {
  NSUInteger length = self->length();
  checkStart(self, cmd, range, length);
  checkBytes(self, cmd, bytes, range.length);
  if (!range.length) return;
  std::vector<uint8_t> aside;
  const void *src = stableSource(self, bytes, range.length, aside);
  // With 10 bytes and a range of 5 starting at 8, the data first grows to 13, then bytes 8 to 12
  // are written.
  if (NSMaxRange(range) > length) self->setLength(NSMaxRange(range));
  memcpy(mutableBytesOf(self) + range.location, src, range.length);
}

void abstractReplaceBytesLength(NSMutableData *self, SEL cmd, NSRange range, const void *bytes,
                                NSUInteger replacementLength) {
  NSUInteger length = self->length();
  checkRange(self, cmd, range, length);
  checkBytes(self, cmd, bytes, replacementLength);
  // Subtracting the replaced part first keeps the intermediate value small: length 10, 3 bytes out
  // and 5 in is 7 + 5 = 12.
  NSUInteger newLength = checkedSum(self, cmd, length - range.length, replacementLength);
  std::vector<uint8_t> aside;
  const void *src = stableSource(self, bytes, replacementLength, aside);
  NSUInteger tail = length - NSMaxRange(range);
  // Growth comes before the tail moves, as the tail needs the room. Shrinking waits until the end,
  // because cutting the length first would lose tail bytes not yet moved.
  if (replacementLength > range.length) self->setLength(newLength);
  uint8_t *p = mutableBytesOf(self);
  // memmove, since the old and new places of the tail can overlap. Replacing 5 bytes at 2 by 1 in
  // 10 bytes moves the 3 tail bytes from 7 to 3 and leaves a length of 6.
  if (tail && replacementLength != range.length)
    memmove(p + range.location + replacementLength, p + NSMaxRange(range), tail);
  if (replacementLength) memcpy(p + range.location, src, replacementLength);
  if (replacementLength < range.length) self->setLength(newLength);
}

void abstractResetBytes(NSMutableData *self, SEL cmd, NSRange range) {
  NSUInteger length = self->length();
  checkStart(self, cmd, range, length);
  if (!range.length) return;
  // Like the replacing form, a range may reach past the end and the data grows to cover it.
  if (NSMaxRange(range) > length) self->setLength(NSMaxRange(range));
  memset(mutableBytesOf(self) + range.location, 0, range.length);
}

// A deletion is a replacement by nothing; the tail closes the gap and the range must lie within
// the data.
void abstractDeleteBytes(NSMutableData *self, SEL, NSRange range) { self->replaceBytesInRange(range, nullptr, 0); }

void abstractSetData(NSMutableData *self, SEL cmd, NSData *other) {
  if (!other) nilArgument(self, cmd);
  // Setting the data to itself changes nothing, so the copy is spared.
  if (other == self) return;
  self->replaceBytesInRange(NSMakeRange(0, self->length()), other->bytes(), other->length());
}

// ---------------------------------------------------------------- concrete mutable data

struct OVMutableData : NSMutableData {
  // Invariant: _length never exceeds _capacity, and bytes between the two hold no defined content.
  // The block is released with free and grown with realloc, so it must come from malloc's family.
  OV_DECLARE_CLASS(OVMutableData)
  uint8_t *_bytes;   // malloc block of _capacity bytes, or null
  NSUInteger _length;
  uint64_t _capacity;
};

// Room for at least `needed` bytes, growing geometrically so appends are
// amortised O(1). The data is unchanged when memory cannot be had.
void reserve(OVMutableData *self, SEL cmd, uint64_t needed) {
  if (needed <= self->_capacity) return;
  // From no buffer, 10 bytes give a capacity of 64; from 64, needing 65 gives 128, while needing
  // 300 gives 300 because doubling falls short. The 64-bit capacity lets the doubling pass
  // NSUIntegerMax before it is clamped.
  uint64_t grown = self->_capacity < 64 ? 64 : self->_capacity * 2;
  if (grown > NSUIntegerMax) grown = NSUIntegerMax;
  if (grown < needed) grown = needed;
  // The result goes into a separate pointer: a failed realloc leaves the old block valid, and
  // overwriting _bytes would lose it.
  auto *bigger = static_cast<uint8_t *>(realloc(self->_bytes, grown));
  if (!bigger && grown > needed) { // the geometric step may be what is too much
    grown = needed;
    bigger = static_cast<uint8_t *>(realloc(self->_bytes, grown));
  }
  // Relies on outOfMemory raising, since the lines below would otherwise store a null block.
  if (!bigger) outOfMemory(self, cmd, grown);
  self->_bytes = bigger;
  self->_capacity = grown;
}

void freeBuffer(OVMutableData *self) {
  free(self->_bytes);
  self->_bytes = nullptr;
  self->_length = 0;
  self->_capacity = 0;
}

// For initialisers: when the check throws, the caller never receives the object, so the reference
// from alloc is dropped here before the exception goes on.
template <class Fn> void orRelease(id self, Fn check) {
  try {
    check();
  } catch (...) {
    ov::send<void>(self, OV_SEL(release));
    throw;
  }
}

id mdInit(OVMutableData *self, SEL) {
  // Frees a block left by an earlier initialiser call. This reads _bytes, so it must be null or a
  // valid malloc block by now.
  freeBuffer(self);
  return self;
}
// The capacity is a hint: memory it cannot have is left for later growth.
id mdInitWithCapacity(OVMutableData *self, SEL, NSUInteger capacity) {
  freeBuffer(self);
  if (capacity) {
    self->_bytes = static_cast<uint8_t *>(malloc(capacity));
    // Capacity is recorded only for a block that exists, and the length stays zero either way.
    if (self->_bytes) self->_capacity = capacity;
  }
  return self;
}
id mdInitWithLength(OVMutableData *self, SEL cmd, NSUInteger length) {
  freeBuffer(self);
  if (!length) return self;
  // calloc supplies the zero bytes that make up the initial contents.
  self->_bytes = static_cast<uint8_t *>(calloc(1, length));
  if (!self->_bytes) orRelease(self, [&] { outOfMemory(self, cmd, length); });
  self->_length = length;
  self->_capacity = length;
  return self;
}
id mdInitWithBytes(OVMutableData *self, SEL cmd, const void *bytes, NSUInteger length) {
  // Checked before the old buffer is touched; a failure releases the object.
  orRelease(self, [&] { checkBytes(self, cmd, bytes, length); });
  freeBuffer(self);
  if (!length) return self;
  self->_bytes = static_cast<uint8_t *>(malloc(length));
  if (!self->_bytes) orRelease(self, [&] { outOfMemory(self, cmd, length); });
  memcpy(self->_bytes, bytes, length);
  self->_length = length;
  self->_capacity = length;
  return self;
}
// A buffer handed over with freeWhenDone is adopted (it came from malloc, so
// it can grow in place); one the caller keeps is copied, since a mutable
// object must be free to move its bytes.
id mdInitNoCopy(OVMutableData *self, SEL cmd, void *bytes, NSUInteger length, BOOL freeWhenDone) {
  // On the copying path the caller still owns its buffer. A null pointer goes the same way, so
  // that its length is checked there.
  if (!freeWhenDone || !bytes) return mdInitWithBytes(self, cmd, bytes, length);
  freeBuffer(self);
  // From here freeBuffer will free the caller's block, which must not be used or freed by the
  // caller any more.
  self->_bytes = static_cast<uint8_t *>(bytes);
  self->_length = length;
  self->_capacity = length;
  return self;
}
void mdDealloc(OVMutableData *self, SEL) {
  // The buffer goes first, because the fields that lead to it vanish with the object.
  freeBuffer(self);
  NSDeallocateObject(self);
}

// Before there is a block, emptyBytes() stands in for the null pointer. No byte may be read or
// written through it, as the length is then zero.
const void *mdBytes(OVMutableData *self, SEL) { return self->_bytes ? self->_bytes : emptyBytes(); }
void *mdMutableBytes(OVMutableData *self, SEL) { return self->_bytes ? self->_bytes : emptyBytes(); }
NSUInteger mdLength(OVMutableData *self, SEL) { return self->_length; }

void mdSetLength(OVMutableData *self, SEL cmd, NSUInteger length) {
  if (length > self->_length) {
    reserve(self, cmd, length);
    // Clears old contents as well as fresh memory: after shrinking from 10 to 4, growing to 8 must
    // show bytes 4 to 7 as zero.
    memset(self->_bytes + self->_length, 0, length - self->_length);
  }
  // Shrinking changes the length alone and keeps the block for later growth.
  self->_length = length;
}

void mdIncreaseLength(OVMutableData *self, SEL cmd, NSUInteger extra) {
  mdSetLength(self, cmd, checkedSum(self, cmd, self->_length, extra));
}

void mdAppendBytes(OVMutableData *self, SEL cmd, const void *bytes, NSUInteger length) {
  if (!length) return;
  if (!bytes) checkBytes(self, cmd, bytes, length);
  NSUInteger total = checkedSum(self, cmd, self->_length, length);
  // With enough capacity the block stays where it is, so a source inside it remains valid and
  // needs no special care.
  if (total > self->_capacity) {
    // Appending the receiver's own bytes: find them again after the move.
    if (pointsInto(bytes, self->_bytes, self->_length)) {
      // realloc may free the old block, so the place is remembered as an offset and turned back
      // into a pointer afterwards.
      size_t offset = static_cast<const uint8_t *>(bytes) - self->_bytes;
      reserve(self, cmd, total);
      bytes = self->_bytes + offset;
    } else {
      reserve(self, cmd, total);
    }
  }
  memcpy(self->_bytes + self->_length, bytes, length);
  self->_length = total;
}

void mdReplaceBytesLength(OVMutableData *self, SEL cmd, NSRange range, const void *bytes, NSUInteger n) {
  checkRange(self, cmd, range, self->_length);
  checkBytes(self, cmd, bytes, n);
  NSUInteger newLength = checkedSum(self, cmd, self->_length - range.length, n);
  std::vector<uint8_t> aside;
  // Tested against the whole capacity, so a source in the spare part of the block is copied aside
  // too. Both reserve and the tail move below could spoil it.
  if (n && pointsInto(bytes, self->_bytes, self->_capacity)) {
    aside.assign(static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + n);
    bytes = aside.data();
  }
  // Does nothing when the result fits. The length is still the old one, which the tail computation
  // below depends on.
  reserve(self, cmd, newLength);
  NSUInteger tail = self->_length - NSMaxRange(range);
  // With 10 bytes, replacing 3 at 2 by 5 moves the 5 tail bytes from 5 to 7, then fills 2 to 6,
  // for a new length of 12.
  if (tail && n != range.length)
    memmove(self->_bytes + range.location + n, self->_bytes + NSMaxRange(range), tail);
  if (n) memcpy(self->_bytes + range.location, bytes, n);
  self->_length = newLength;
}

} // namespace

// The struct is local to this source, so other code reaches the concrete class through this
// function.
Class ov::data::mutableDataClass() { return OVMutableData::classObject(); }

// ---------------------------------------------------------------- faces

namespace {
NSMutableData *autoreleasedMutable(id d) {
  return reinterpret_cast<NSMutableData *>(ov::send<id>(d, OV_SEL(autorelease)));
}
NSMutableData *allocatedMutable(Class cls) {
  return reinterpret_cast<NSMutableData *>(ov::send<id>(cls, OV_SEL(alloc)));
}
NSMutableData *classWithCapacity(Class self, SEL, NSUInteger capacity) {
  // Allocates from the receiving class, so a subclass gets its own kind of object. The autorelease
  // balances the reference from alloc.
  return autoreleasedMutable(allocatedMutable(self)->initWithCapacity(capacity));
}
NSMutableData *classWithLength(Class self, SEL, NSUInteger length) {
  return autoreleasedMutable(allocatedMutable(self)->initWithLength(length));
}
} // namespace

// The C++ faces send real messages to the class object, so they run whatever method the runtime
// finds, as an Objective-C caller would.
NSMutableData *NSMutableData::data() { return ov::send<NSMutableData *>(classObject(), OV_SEL(data)); }
NSMutableData *NSMutableData::dataWithBytes(const void *bytes, NSUInteger length) {
  return ov::send<NSMutableData *>(classObject(), OV_SEL(dataWithBytes:length:), bytes, length);
}
NSMutableData *NSMutableData::dataWithData(NSData *other) {
  return ov::send<NSMutableData *>(classObject(), OV_SEL(dataWithData:), other);
}
NSMutableData *NSMutableData::dataWithCapacity(NSUInteger capacity) {
  return ov::send<NSMutableData *>(classObject(), OV_SEL(dataWithCapacity:), capacity);
}
NSMutableData *NSMutableData::dataWithLength(NSUInteger length) {
  return ov::send<NSMutableData *>(classObject(), OV_SEL(dataWithLength:), length);
}
NSMutableData *NSMutableData::dataWithContentsOfFile(NSString *path) {
  return ov::send<NSMutableData *>(classObject(), OV_SEL(dataWithContentsOfFile:), path);
}

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSMutableData, NSData) {
  cls.classImp("dataWithCapacity:", &classWithCapacity);
  cls.classImp("dataWithLength:", &classWithLength);
  // These two raise until a subclass supplies them; the editing methods below are built on them
  // and on -bytes and -length.
  cls.imp("mutableBytes", &abstractMutableBytes);
  cls.imp("setLength:", &abstractSetLength);
  cls.imp("increaseLengthBy:", &abstractIncreaseLength);
  cls.imp("appendBytes:length:", &abstractAppendBytes);
  cls.imp("appendData:", &abstractAppendData);
  cls.imp("replaceBytesInRange:withBytes:", &abstractReplaceBytes);
  cls.imp("replaceBytesInRange:withBytes:length:", &abstractReplaceBytesLength);
  cls.imp("resetBytesInRange:", &abstractResetBytes);
  cls.imp("deleteBytesInRange:", &abstractDeleteBytes);
  cls.imp("setData:", &abstractSetData);
}

// Overrides the primitives and the hot edits. appendData:, replaceBytesInRange:withBytes:,
// resetBytesInRange:, deleteBytesInRange: and setData: are inherited and reach the buffer through
// the methods registered here, so a change to those must keep the abstract versions working.
OV_REGISTER_CLASS(OVMutableData, NSMutableData) {
  cls.ivar("_bytes", &OVMutableData::_bytes);
  cls.ivar("_length", &OVMutableData::_length);
  cls.ivar("_capacity", &OVMutableData::_capacity);
  cls.imp("init", &mdInit);
  cls.imp("initWithCapacity:", &mdInitWithCapacity);
  cls.imp("initWithLength:", &mdInitWithLength);
  cls.imp("initWithBytes:length:", &mdInitWithBytes);
  cls.imp("initWithBytesNoCopy:length:freeWhenDone:", &mdInitNoCopy);
  cls.imp("dealloc", &mdDealloc);
  cls.imp("bytes", &mdBytes);
  cls.imp("mutableBytes", &mdMutableBytes);
  cls.imp("length", &mdLength);
  cls.imp("setLength:", &mdSetLength);
  cls.imp("increaseLengthBy:", &mdIncreaseLength);
  cls.imp("appendBytes:length:", &mdAppendBytes);
  cls.imp("replaceBytesInRange:withBytes:length:", &mdReplaceBytesLength);
}
