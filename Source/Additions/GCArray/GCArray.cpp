// GCArray and GCMutableArray: arrays that take part in the cycle collector.
//
// Storage is one block per array: `slots` element references followed by
// `slots` flag bytes (9 bytes a slot on this host).
#include "GCObject/GCObjectPrivate.h"

#include <OrvaneBase/GCArray.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSRange.h>

#include <cstring>
#include <exception>

using ov::gc::outOfMemory;

// GCObject's methods are added to these classes at run time and reach gc at GCObject's offset. If
// gc moved here, those methods would read and write other fields.
static_assert(offsetof(GCArray, gc) == ov::gc::infoOffset, "GCArray lays gc out as GCObject does");
static_assert(offsetof(GCMutableArray, gc) == ov::gc::infoOffset, "GCMutableArray lays gc out as GCObject does");
// GCMutableArray runs GCArray's methods (a behaviour): the shared part matches.
static_assert(offsetof(GCMutableArray, _contents) == offsetof(GCArray, _contents) &&
                  offsetof(GCMutableArray, _isGCObject) == offsetof(GCArray, _isGCObject) &&
                  offsetof(GCMutableArray, _count) == offsetof(GCArray, _count),
              "the array layouts agree");

namespace {

// One reference plus one flag byte. The references come first in the block, so they stay
// pointer-aligned, and the flags need no alignment.
constexpr unsigned long long kSlotBytes = sizeof(id) + sizeof(BOOL);
static_assert(kSlotBytes == 9);

// Stays null until arrayInitialize has run. It serves both as that method's run-once guard and as
// the class isCollectable tests for.
Class gcClass = nullptr; // GCObject, remembered by +[GCArray initialize]
bool mutableBeenHere = false;

id asId(const void *p) { return reinterpret_cast<id>(const_cast<void *>(p)); }
// Goes through isa, so an exception raised for an instance of a subclass names the subclass.
NSString *className(const void *self) { return NSStringFromClass(asId(self)->isa); }

// Asks with a message instead of walking superclasses: a GCArray does not inherit from GCObject,
// but its isKindOfClass: answers YES for it. That is how an array nested in an array gets flagged.
// The answer is stored per element so the collector walks need not ask again.
BOOL isCollectable(id object) { return ov::send<BOOL>(object, OV_SEL(isKindOfClass:), gcClass) ? YES : NO; }

[[noreturn]] void raiseNilArgument(const void *self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "[%@-%@]: nil argument", className(self), NSStringFromSelector(cmd));
}
[[noreturn]] void raiseBadIndex(const void *self, SEL cmd, NSUInteger index) {
  ov::raise(NSRangeException, "[%@-%@]: bad index %u", className(self), NSStringFromSelector(cmd), index);
}

// Releases every object of the list, the later ones too when one of the
// releases throws; the first exception is passed on.
void releaseEach(const id *objects, NSUInteger n) {
  std::exception_ptr failure;
  for (NSUInteger i = 0; i < n; i++) {
    try {
      ov::send<void>(objects[i], OV_SEL(release));
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- storage

// A block for `slots` slots from the array's zone (none for 0 slots).
template <class A> void makeStorage(A *self, SEL cmd, NSUInteger slots) {
  // The fields are cleared before anything can fail. A caller that releases the array after an
  // exception then has dealloc run over an empty array with no block.
  self->_contents = nullptr;
  self->_isGCObject = nullptr;
  self->_count = 0;
  if (slots == 0) return;
  // Widened before multiplying, so the product is not cut to the width of the count. For 5 slots
  // it is 45 bytes: references in bytes 0 to 39, flags from byte 40.
  unsigned long long bytes = (unsigned long long)slots * kSlotBytes;
  void *block = NSZoneMalloc(self->zone(), (size_t)bytes);
  if (!block) outOfMemory(asId(self), cmd, bytes);
  self->_contents = static_cast<id *>(block);
  self->_isGCObject = reinterpret_cast<BOOL *>(self->_contents + slots);
}

// Appends an element the storage has room for, retained, with its flag.
template <class A> void appendElement(A *self, id object) {
  // The flag is asked for before the retain, so an exception from isKindOfClass: leaves no stray
  // reference. The count goes up last, when slot and flag are both filled, because dealloc
  // releases exactly the first _count slots.
  BOOL flag = isCollectable(object);
  ov::send<id>(object, OV_SEL(retain));
  self->_contents[self->_count] = object;
  self->_isGCObject[self->_count] = flag;
  self->_count++;
}

[[noreturn]] void raiseNilElement() { ov::raise(NSInvalidArgumentException, "Nil object to be added in array"); }

// The elements of objects, in order. A failure releases the half-built
// array (and with it what it holds) before the exception goes on.
template <class A> id fillFromObjects(A *self, const id *objects, NSUInteger count) {
  // The array must already have at least count slots, as appendElement does not check for room. A
  // null objects pointer is accepted with count 0 and raises the nil element exception otherwise.
  try {
    for (NSUInteger i = 0; i < count; i++) {
      id object = objects ? objects[i] : nullptr;
      if (!object) raiseNilElement();
      appendElement(self, object);
    }
  } catch (...) {
    self->release();
    throw;
  }
  return reinterpret_cast<id>(self);
}

// Takes the count its caller sized the storage with and does not ask the array again, so a source
// whose count changes meanwhile cannot push the writes past the block. A nil array comes with
// count 0 and is never messaged.
template <class A> id fillFromArray(A *self, NSArray *array, NSUInteger count) {
  try {
    for (NSUInteger i = 0; i < count; i++) {
      id object = array->objectAtIndex(i);
      if (!object) raiseNilElement(); // only a broken array answers nil
      appendElement(self, object);
    }
  } catch (...) {
    self->release();
    throw;
  }
  return reinterpret_cast<id>(self);
}

// A new immutable GCArray holding a -copy of each element of self; the new
// array owns the only reference to each copy.
id arrayOfCopies(NSArray *self, SEL cmd, NSZone *zone) {
  NSUInteger n = self->count();
  // An empty array still asks for one slot, so a null result can only mean that the allocation
  // failed.
  unsigned long long bytes = (unsigned long long)(n ? n : 1) * sizeof(id);
  id *buffer = static_cast<id *>(NSZoneMalloc(zone, (size_t)bytes));
  if (!buffer) outOfMemory(reinterpret_cast<id>(self), cmd, bytes);
  struct FreeBuffer {
    NSZone *zone;
    id *buffer;
    ~FreeBuffer() { NSZoneFree(zone, buffer); }
  } freeBuffer{zone, buffer};
  // These are borrowed references. The loop below replaces them one by one with owned copies, and
  // copied marks the border: slots below it are ours to release, those from it on still belong to
  // self.
  self->getObjects(buffer);
  NSUInteger copied = 0;
  id array = nullptr;
  try {
    for (; copied < n; copied++) buffer[copied] = ov::send<id>(buffer[copied], OV_SEL(copy));
    array = ov::send<id>(GCArray::classObject(), OV_SEL(allocWithZone:), zone);
    array = ov::send<id>(array, OV_SEL(initWithObjects:count:), (const id *)buffer, n);
  } catch (...) {
    // A half-built array has released itself; the copies made so far are ours.
    for (NSUInteger i = 0; i < copied; i++) ov::send<void>(buffer[i], OV_SEL(release));
    throw;
  }
  // The new array holds each copy now; ours go.
  try {
    // Each copy was owned once from -copy and once more from the new array's retain; this drops
    // the first. If a release throws, the caller never receives the array, so it is released as
    // well.
    releaseEach(buffer, copied);
  } catch (...) {
    ov::send<void>(array, OV_SEL(release));
    throw;
  }
  return array;
}

// Shallow, unlike arrayOfCopies: the new array retains the same elements.
id newMutableCopy(id self, NSZone *zone) {
  id array = ov::send<id>(GCMutableArray::classObject(), OV_SEL(allocWithZone:), zone);
  return ov::send<id>(array, OV_SEL(initWithArray:), self);
}

// ---------------------------------------------------------------- GCArray

void arrayInitialize(Class, SEL) {
  // A subclass without its own +initialize inherits this one and runs it again; the behaviour must
  // be added only once.
  if (gcClass) return;
  // Messaging GCObject runs its +initialize, so its list head exists before
  // the first array is allocated.
  Class root = ov::send<Class>(GCObject::classObject(), OV_SEL(class));
  OVObjCAddClassBehavior(GCArray::classObject(), root);
  gcClass = root;
}

// The superclass is initialized as an empty array because the elements live in this class's own
// storage. Up to makeStorage a failure is handled here; after that fillFromObjects releases self,
// so self is released once on either path.
id arrayInitWithObjects(GCArray *self, SEL cmd, const id *objects, NSUInteger count) {
  self = reinterpret_cast<GCArray *>(
      ov::sendSuper<id>(GCArray::classObject(), self, OV_SEL(initWithObjects:count:), (const id *)nullptr, 0u));
  if (!self) return nullptr;
  try {
    makeStorage(self, cmd, count);
  } catch (...) {
    self->release();
    throw;
  }
  return fillFromObjects(self, objects, count);
}

id arrayInitWithArray(GCArray *self, SEL cmd, NSArray *array) {
  self = reinterpret_cast<GCArray *>(
      ov::sendSuper<id>(GCArray::classObject(), self, OV_SEL(initWithObjects:count:), (const id *)nullptr, 0u));
  if (!self) return nullptr;
  NSUInteger count = 0;
  // Both the source's -count and the allocation can throw, and self is already initialized by
  // then, so both sit inside the try.
  try {
    count = array ? array->count() : 0;
    makeStorage(self, cmd, count);
  } catch (...) {
    self->release();
    throw;
  }
  return fillFromArray(self, array, count);
}

NSUInteger arrayCount(GCArray *self, SEL) { return self->_count; }

id arrayObjectAtIndex(GCArray *self, SEL cmd, NSUInteger index) {
  if (index >= self->_count)
    ov::raise(NSRangeException, "[%@-%@]: index: %u", className(self), NSStringFromSelector(cmd), index);
  return self->_contents[index];
}

// An immutable array can stand for its own copy when the zone suits. Otherwise the result is a
// deep copy, with each element copied too.
id arrayCopyWithZone(GCArray *self, SEL cmd, NSZone *zone) {
  if (NSShouldRetainWithZone(reinterpret_cast<id>(self), zone)) return self->retain();
  return arrayOfCopies(self, cmd, zone);
}

id arrayMutableCopyWithZone(GCArray *self, SEL, NSZone *zone) { return newMutableCopy(reinterpret_cast<id>(self), zone); }

Class arrayClassForCoder(GCArray *, SEL) { return GCArray::classObject(); }

// Claims GCObject as an ancestor although the superclass is NSArray. The null test matters before
// gcClass is set: a nil class would otherwise compare equal to it.
BOOL arrayIsKindOfClass(GCArray *self, SEL cmd, Class aClass) {
  if (aClass && aClass == gcClass) return YES;
  return ov::sendSuper<BOOL>(GCArray::classObject(), self, cmd, aClass);
}

// First half of a pair with arrayGcIncrement: clearing the visited flag here lets the later
// increment walk enter this array again. Only flagged elements are messaged, as the others keep no
// collector count.
void arrayGcDecrement(GCArray *self, SEL) {
  self->gc.flags &= ~GCVisitedFlag;
  for (NSUInteger i = self->_count; i > 0; i--)
    if (self->_isGCObject[i - 1]) ov::send<void>(self->_contents[i - 1], OV_SEL(gcDecrementRefCount));
}

BOOL arrayGcIncrement(GCArray *self, SEL) {
  if (self->gc.flags & GCVisitedFlag) return NO;
  // Set before the elements are visited. In a cycle, say an array that holds itself, the walk
  // comes back here, finds the flag and gets NO instead of recursing without end.
  self->gc.flags |= GCVisitedFlag;
  for (NSUInteger i = self->_count; i > 0; i--)
    if (self->_isGCObject[i - 1]) GCRestoreContainedObject(self->_contents[i - 1]);
  return YES;
}

void arrayDealloc(GCArray *self, SEL) {
  ov::send<void>(GCObject::classObject(), OV_SEL(gcObjectWillBeDeallocated:), reinterpret_cast<id>(self));
  // Read once, so all elements are treated alike. During a collection the flagged elements are not
  // released from here; unflagged ones are released in either case.
  bool collecting = ov::gc::isCollecting();
  // The count shrinks with every release, so an element's -dealloc that
  // looks at the array sees only what it still holds.
  for (NSUInteger i = self->_count; i > 0; i--) {
    id object = self->_contents[i - 1];
    BOOL collectable = self->_isGCObject[i - 1];
    self->_contents[i - 1] = nullptr;
    self->_count = i - 1;
    if (!collecting || !collectable) ov::send<void>(object, OV_SEL(release));
  }
  // Must come before the superclass's dealloc, since zone() still needs a live object.
  if (self->_contents) NSZoneFree(self->zone(), self->_contents);
  self->_contents = nullptr;
  self->_isGCObject = nullptr;
  ov::sendSuper<void>(GCArray::classObject(), self, OV_SEL(dealloc));
}

// ---------------------------------------------------------------- GCMutableArray

using MArray = GCMutableArray;

void mutableInitialize(Class, SEL) {
  // Has its own guard, as gcClass may already be set by earlier use of GCArray. Messaging GCArray
  // below also makes sure gcClass is set before isCollectable needs it.
  if (mutableBeenHere) return;
  mutableBeenHere = true;
  // GCArray's +initialize gives it GCObject's methods; they come along.
  Class source = ov::send<Class>(GCArray::classObject(), OV_SEL(class));
  OVObjCAddClassBehavior(GCMutableArray::classObject(), source);
}

id mutableInitWithCapacity(MArray *self, SEL cmd, NSUInteger capacity) {
  self = reinterpret_cast<MArray *>(
      ov::sendSuper<id>(GCMutableArray::classObject(), self, OV_SEL(initWithCapacity:), capacity));
  if (!self) return nullptr;
  // At least one slot, so a mutable array always has a block and grow always has something to
  // reallocate.
  NSUInteger slots = capacity ? capacity : 1;
  try {
    makeStorage(self, cmd, slots);
  } catch (...) {
    self->release();
    throw;
  }
  // Must equal the slot count of the block: grow uses it to find where the old flags begin.
  self->_maxCount = slots;
  return reinterpret_cast<id>(self);
}

id mutableInit(MArray *self, SEL) { return ov::send<id>(self, OV_SEL(initWithCapacity:), 1u); }

id mutableInitWithObjects(MArray *self, SEL, const id *objects, NSUInteger count) {
  // Sizing for count up front means the fill never has to grow. The message may return another
  // object or nil, hence the reassignment and the test.
  self = reinterpret_cast<MArray *>(ov::send<id>(self, OV_SEL(initWithCapacity:), count));
  if (!self) return nullptr;
  return fillFromObjects(self, objects, count);
}

id mutableInitWithArray(MArray *self, SEL, NSArray *array) {
  NSUInteger count = 0;
  try {
    count = array ? array->count() : 0;
  } catch (...) {
    // self has not been through initWithCapacity: yet, but this method already owns it and must
    // release it when the source's -count throws.
    self->release();
    throw;
  }
  self = reinterpret_cast<MArray *>(ov::send<id>(self, OV_SEL(initWithCapacity:), count));
  if (!self) return nullptr;
  return fillFromArray(self, array, count);
}

// Room for one more: the slots grow by half (at least by one), and the flag
// bytes move up behind the new number of references.
void grow(MArray *self, SEL cmd) {
  // Called with a full array. 4 slots become 6; 1 slot would stay 1 by the half rule, so the next
  // line makes it 2.
  unsigned long long count = self->_count;
  unsigned long long slots = count + count / 2;
  if (slots < count + 1) slots = count + 1;
  if (slots > NSUIntegerMax) slots = NSUIntegerMax;
  unsigned long long bytes = slots * kSlotBytes;
  // Reached only when the count already sits at NSUIntegerMax and the cap has left no room for one
  // more.
  if (slots <= count) outOfMemory(reinterpret_cast<id>(self), cmd, bytes);
  void *block = NSZoneRealloc(self->zone(), self->_contents, (size_t)bytes);
  if (!block) outOfMemory(reinterpret_cast<id>(self), cmd, bytes); // the old block is untouched
  id *contents = static_cast<id *>(block);
  BOOL *oldFlags = reinterpret_cast<BOOL *>(contents + self->_maxCount);
  BOOL *newFlags = reinterpret_cast<BOOL *>(contents + slots);
  // The reallocation kept the old layout, so the flags still lie behind the old slots. Going from
  // 4 to 6 slots they move from byte 32 to byte 48. With larger arrays the two areas can overlap,
  // so memmove is required.
  memmove(newFlags, oldFlags, self->_count);
  self->_contents = contents;
  self->_isGCObject = newFlags;
  self->_maxCount = (NSUInteger)slots;
}

void mutableInsert(MArray *self, SEL cmd, id object, NSUInteger index) {
  if (!object) raiseNilArgument(self, cmd);
  // An index equal to the count is valid and appends.
  if (index > self->_count) raiseBadIndex(self, cmd, index);
  // Growing comes before the retain, so running out of memory leaves both the array and the
  // object's reference count as they were.
  if (self->_count == self->_maxCount) grow(self, cmd);
  BOOL flag = isCollectable(object);
  ov::send<id>(object, OV_SEL(retain));
  NSUInteger n = self->_count;
  // References and flags shift in step. Inserting at 1 into 3 elements moves two references (16
  // bytes) and two flags up by one slot.
  if (index < n) {
    memmove(self->_contents + index + 1, self->_contents + index, (size_t)(n - index) * sizeof(id));
    memmove(self->_isGCObject + index + 1, self->_isGCObject + index, n - index);
  }
  self->_contents[index] = object;
  self->_isGCObject[index] = flag;
  self->_count = n + 1;
}

// Goes through insertObject:atIndex:, so a subclass that overrides it sees additions too. A nil
// object is also rejected there, and the exception names that selector.
void mutableAdd(MArray *self, SEL, id object) {
  ov::send<void>(self, OV_SEL(insertObject:atIndex:), object, self->_count);
}

void mutableReplace(MArray *self, SEL cmd, NSUInteger index, id object) {
  if (!object) raiseNilArgument(self, cmd);
  if (index >= self->_count) raiseBadIndex(self, cmd, index);
  BOOL flag = isCollectable(object);
  id old = self->_contents[index];
  // Putting the same object back needs no retain and release; only the flag is refreshed.
  if (object == old) {
    self->_isGCObject[index] = flag;
    return;
  }
  ov::send<id>(object, OV_SEL(retain));
  // The new element is in place before the old one goes: its -dealloc may
  // look at the array.
  self->_contents[index] = object;
  self->_isGCObject[index] = flag;
  ov::send<void>(old, OV_SEL(release));
}

void mutableRemoveRange(MArray *self, SEL cmd, NSRange range) {
  NSUInteger loc = range.location, len = range.length, n = self->_count;
  // Written as a subtraction because loc + len could wrap around. With 5 elements and loc 3, len
  // may be at most 2; the first test keeps n - loc from going below zero.
  if (loc > n || len > n - loc)
    ov::raise(NSRangeException, "[%@-%@]: bad range %@", className(self), NSStringFromSelector(cmd),
              NSStringFromRange(range));
  if (len == 0) return;
  // Up to 16 removed elements fit on the stack; longer ranges use a heap buffer that FreeRemoved
  // gives back even when a release throws.
  id local[16];
  id *removed = local;
  if (len > 16) {
    removed = static_cast<id *>(NSZoneMalloc(NSDefaultMallocZone(), (size_t)len * sizeof(id)));
    if (!removed) outOfMemory(reinterpret_cast<id>(self), cmd, (unsigned long long)len * sizeof(id));
  }
  struct FreeRemoved {
    id *removed, *local;
    ~FreeRemoved() {
      if (removed != local) NSZoneFree(NSDefaultMallocZone(), removed);
    }
  } freeRemoved{removed, local};
  // Out of the array first, released afterwards: a released element's
  // -dealloc then finds the array already in its new state.
  memcpy(removed, self->_contents + loc, (size_t)len * sizeof(id));
  // Removing 3 elements at 2 from 10 leaves a tail of 5: slots 5 to 9 move to 2 to 6, slots 7 to 9
  // are cleared and the count becomes 7. The capacity stays the same, and old flags beyond the
  // count are never read.
  NSUInteger tail = n - loc - len;
  memmove(self->_contents + loc, self->_contents + loc + len, (size_t)tail * sizeof(id));
  memmove(self->_isGCObject + loc, self->_isGCObject + loc + len, tail);
  memset(self->_contents + n - len, 0, (size_t)len * sizeof(id));
  self->_count = n - len;
  // The array's references moved to removed without a retain, so this is their one matching
  // release.
  releaseEach(removed, len);
}

// Leaves the range check to removeObjectsInRange:, so a bad index is reported as a bad range. An
// index equal to the count fails there too, as no element is left for length 1.
void mutableRemoveAt(MArray *self, SEL, NSUInteger index) {
  ov::send<void>(self, OV_SEL(removeObjectsInRange:), NSMakeRange(index, 1));
}

void mutableRemoveAll(MArray *self, SEL) {
  ov::send<void>(self, OV_SEL(removeObjectsInRange:), NSMakeRange(0, self->_count));
}

// Never returns self retained as arrayCopyWithZone may, because later changes to this array would
// show through the copy.
id mutableCopyWithZone(MArray *self, SEL cmd, NSZone *zone) { return arrayOfCopies(self, cmd, zone); }

id mutableMutableCopyWithZone(MArray *self, SEL, NSZone *zone) {
  return newMutableCopy(reinterpret_cast<id>(self), zone);
}

Class mutableClassForCoder(MArray *, SEL) { return GCMutableArray::classObject(); }

} // namespace

OV_REGISTER_CLASS(GCArray, NSArray) {
  // The structure is spelled out because typeLetters would describe an unlisted struct as plain
  // bytes.
  cls.ivar("gc", &GCArray::gc, "{gcInfo=@@I}");
  cls.ivar("_contents", &GCArray::_contents, "^@");
  cls.ivar("_isGCObject", &GCArray::_isGCObject, "^c");
  cls.ivar("_count", &GCArray::_count);
  cls.classImp("initialize", &arrayInitialize);
  cls.imp("initWithObjects:count:", &arrayInitWithObjects);
  cls.imp("initWithArray:", &arrayInitWithArray);
  cls.imp("count", &arrayCount);
  cls.imp("objectAtIndex:", &arrayObjectAtIndex);
  cls.imp("copyWithZone:", &arrayCopyWithZone);
  cls.imp("mutableCopyWithZone:", &arrayMutableCopyWithZone);
  cls.imp("classForCoder", &arrayClassForCoder);
  cls.imp("isKindOfClass:", &arrayIsKindOfClass);
  cls.imp("gcDecrementRefCountOfContainedObjects", &arrayGcDecrement);
  cls.imp("gcIncrementRefCountOfContainedObjects", &arrayGcIncrement);
  cls.imp("dealloc", &arrayDealloc);
}

// No count, objectAtIndex:, isKindOfClass:, collector walks or dealloc here: they come from
// GCArray through mutableInitialize and work because the shared fields have equal offsets. A
// change to those GCArray functions therefore affects this class as well.
OV_REGISTER_CLASS(GCMutableArray, NSMutableArray) {
  cls.ivar("gc", &GCMutableArray::gc, "{gcInfo=@@I}");
  cls.ivar("_contents", &GCMutableArray::_contents, "^@");
  cls.ivar("_isGCObject", &GCMutableArray::_isGCObject, "^c");
  cls.ivar("_count", &GCMutableArray::_count);
  cls.ivar("_maxCount", &GCMutableArray::_maxCount);
  cls.classImp("initialize", &mutableInitialize);
  cls.imp("initWithCapacity:", &mutableInitWithCapacity);
  cls.imp("init", &mutableInit);
  cls.imp("initWithObjects:count:", &mutableInitWithObjects);
  cls.imp("initWithArray:", &mutableInitWithArray);
  cls.imp("insertObject:atIndex:", &mutableInsert);
  cls.imp("addObject:", &mutableAdd);
  cls.imp("replaceObjectAtIndex:withObject:", &mutableReplace);
  cls.imp("removeObjectsInRange:", &mutableRemoveRange);
  cls.imp("removeObjectAtIndex:", &mutableRemoveAt);
  cls.imp("removeAllObjects", &mutableRemoveAll);
  cls.imp("copyWithZone:", &mutableCopyWithZone);
  cls.imp("mutableCopyWithZone:", &mutableMutableCopyWithZone);
  cls.imp("classForCoder", &mutableClassForCoder);
}
