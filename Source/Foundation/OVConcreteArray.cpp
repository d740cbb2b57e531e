// The concrete arrays: OVArray (immutable, exact-size block) and
// OVMutableArray (growable block). Elements are retained with -retain and
// released with -release; an element leaves the storage before it is
// released, so a -dealloc that looks at the array sees it consistent.
#include <Foundation/NSArray.h>
#include <Foundation/NSAutoreleasePool.h>

#include "OVCollectionSupport.h"
#include "OVConcreteCollections.h"

#include <cstdlib>
#include <cstring>

using namespace ov::detail;

namespace {

inline id retainObject(id o) { return ov::send<id>(o, OV_SEL(retain)); }
inline void releaseObject(id o) { ov::send<void>(o, OV_SEL(release)); }

id *allocSlots(size_t n) {
  // The limit is 2147483647 elements, tested before the multiplication by the slot size.
  if (n > 0x7fffffffu) ov::raise(NSInvalidArgumentException, "array of %llu elements is too large", (unsigned long long)n);
  // Zero elements still ask for one slot, because malloc(0) may return null and would then look
  // like a failed allocation.
  auto *p = static_cast<id *>(malloc((n ? n : 1) * sizeof(id)));
  if (!p) ov::raise(NSMallocException, "unable to allocate %llu array slots", (unsigned long long)n);
  return p;
}

// Releases a detached block of elements.
void releaseAll(id *contents, NSUInteger n) {
  for (NSUInteger i = 0; i < n; i++) releaseObject(contents[i]);
  free(contents);
}

// A nil element refuses the whole initialisation; the receiver is released.
template <class A> bool refuseNil(A *self, SEL cmd, const id *objects, NSUInteger n) {
  // The initialisers run this over the whole input before they allocate or retain, so a nil at any
  // position leaves no partly filled block to undo.
  for (NSUInteger i = 0; i < n; i++) {
    if (!objects[i]) {
      // The release may free self, so the class needed for the message is read beforehand.
      Class cls = self->isa;
      self->release();
      ov::raise(NSInvalidArgumentException, "-[%s %s]: attempt to insert nil object from objects[%u]", cls->name,
                sel_getName(cmd), i);
    }
  }
  return false;
}

// ---------------------------------------------------------------- reads (both classes)

template <class A> NSUInteger concreteCount(A *self, SEL) { return self->_count; }
template <class A> id concreteObjectAtIndex(A *self, SEL cmd, NSUInteger i) {
  checkIndex(self, cmd, i, self->_count);
  return self->_contents[i];
}
template <class A> void concreteGetObjectsRange(A *self, SEL cmd, id *objects, NSRange r) {
  checkRange(self, cmd, r, self->_count);
  // The copied pointers are not retained for the caller. An empty range skips memcpy, since a
  // mutable array that has reserved nothing has a null _contents.
  if (r.length) memcpy(objects, self->_contents + r.location, r.length * sizeof(id));
}
template <class A> void concreteGetObjects(A *self, SEL, id *objects) {
  if (self->_count) memcpy(objects, self->_contents, self->_count * sizeof(id));
}
template <class A> NSUInteger concreteIndexOfObjectInRange(A *self, SEL cmd, id object, NSRange r) {
  checkRange(self, cmd, r, self->_count);
  if (!object) return NSNotFound;
  // The count is read again on each pass because -isEqual: runs the object's own code, which may
  // shrink the array. The result counts from the start of the array, not of the range: a match in
  // slot 4 for range {2, 3} returns 4.
  for (NSUInteger i = r.location; i < r.location + r.length && i < self->_count; i++)
    if (objectsEqual(self->_contents[i], object)) return i;
  return NSNotFound;
}
template <class A> NSUInteger concreteIndexOfObject(A *self, SEL cmd, id object) {
  return concreteIndexOfObjectInRange(self, cmd, object, NSMakeRange(0, self->_count));
}
template <class A> NSUInteger concreteIndexIdentical(A *self, SEL, id object) {
  // Compares pointers and sends no -isEqual:, so an equal but distinct object is not found.
  for (NSUInteger i = 0; i < self->_count; i++)
    if (self->_contents[i] == object) return i;
  return NSNotFound;
}
template <class A> BOOL concreteContains(A *self, SEL cmd, id object) {
  return concreteIndexOfObject(self, cmd, object) != NSNotFound ? YES : NO;
}
template <class A> void concreteDealloc(A *self, SEL) {
  id *contents = self->_contents;
  NSUInteger n = self->_count;
  self->_contents = nullptr;
  self->_count = 0;
  releaseAll(contents, n);
  ov::sendSuper<void>(A::classObject(), self, OV_SEL(dealloc));
}

// A new immutable array holding the same elements.
id immutableCopyOf(const id *contents, NSUInteger n, NSZone *zone) {
  // The caller owns the new array. The copy is shallow: it has its own block, but shares the
  // elements and adds one reference to each.
  auto *copy = reinterpret_cast<OVArray *>(NSAllocateObject(OVArray::classObject(), 0, zone));
  copy->_contents = allocSlots(n);
  for (NSUInteger i = 0; i < n; i++) copy->_contents[i] = retainObject(contents[i]);
  copy->_count = n;
  return copy;
}

// ---------------------------------------------------------------- OVArray

// Initialisers replace whatever the receiver held (a second -init... is harmless).
id arrayFill(OVArray *self, SEL cmd, const id *objects, NSUInteger n) {
  refuseNil(self, cmd, objects, n);
  id *slots = allocSlots(n);
  // The new references are taken before the old block is let go because objects may point into
  // that block, as when an array is initialised with itself. An element held once then goes from 1
  // to 2 and back to 1; releasing first would free it before it was stored.
  for (NSUInteger i = 0; i < n; i++) slots[i] = retainObject(objects[i]);
  id *old = self->_contents;
  NSUInteger oldCount = self->_count;
  self->_contents = slots;
  self->_count = n;
  releaseAll(old, oldCount);
  return self;
}
id arrayInit(OVArray *self, SEL cmd) { return arrayFill(self, cmd, nullptr, 0); }
id arrayInitWithObjectsCount(OVArray *self, SEL cmd, const id *objects, NSUInteger n) {
  // A null block counts as zero elements whatever n says, which gives an empty array.
  return arrayFill(self, cmd, objects, objects ? n : 0);
}
id arrayInitWithArray(OVArray *self, SEL cmd, NSArray *other) {
  id *contents;
  NSUInteger n;
  // The direct path matches the two concrete classes exactly and reads their block in place. Any
  // other array, subclasses included, goes through its own methods in arrayElements, and nil ends
  // up as an empty array.
  if (other && concreteArrayStorage(other, &contents, &n)) return arrayFill(self, cmd, contents, n);
  std::vector<id> v = arrayElements(other);
  return arrayFill(self, cmd, v.data(), (NSUInteger)v.size());
}
id arrayCopyWithZone(OVArray *self, SEL, NSZone *zone) {
  // An immutable array can stand for its own copy, so usually one more reference is enough; a new
  // block is made only when the zone rules that out.
  if (NSShouldRetainWithZone(self, zone)) return self->retain();
  return immutableCopyOf(self->_contents, self->_count, zone);
}

// ---------------------------------------------------------------- OVMutableArray

using MArray = OVMutableArray;

void reserveSlots(MArray *self, size_t want) {
  if (want <= self->_capacity) return;
  if (want > 0x7fffffffu) ov::raise(NSInvalidArgumentException, "array of %llu elements is too large", (unsigned long long)want);
  // Capacity starts at 4 and grows by half, giving 4, 6, 9, 13, so a long run of adds reallocates
  // rarely. A larger request wins: from 4, a want of 100 gives 100.
  size_t cap = self->_capacity < 4 ? 4 : (size_t)self->_capacity + self->_capacity / 2;
  if (cap < want) cap = want;
  // want has already passed the same limit, so cutting cap back cannot make it smaller than want.
  if (cap > 0x7fffffffu) cap = 0x7fffffffu;
  // The result goes to p first because a failed realloc leaves the old block valid; the array then
  // keeps its contents and capacity when the exception is raised. A null _contents makes this a
  // plain allocation.
  void *p = realloc(self->_contents, cap * sizeof(id));
  if (!p) ov::raise(NSMallocException, "unable to allocate %llu array slots", (unsigned long long)cap);
  self->_contents = static_cast<id *>(p);
  self->_capacity = (NSUInteger)cap;
}

void detachAll(MArray *self) {
  id *old = self->_contents;
  NSUInteger n = self->_count;
  // Capacity goes to zero along with the pointer, so the next reserveSlots allocates a new block
  // instead of trusting the old size.
  self->_contents = nullptr;
  self->_count = self->_capacity = 0;
  releaseAll(old, n);
}

id marrayInitWithCapacity(MArray *self, SEL, NSUInteger capacity) {
  detachAll(self);
  // A capacity of 1000000 reserves 65536 slots and later adds grow the block as needed. Zero
  // reserves nothing and leaves _contents null until the first insertion.
  reserveSlots(self, capacity > 0x10000 ? 0x10000 : capacity); // a hint, not a promise
  return self;
}
id marrayInit(MArray *self, SEL cmd) { return marrayInitWithCapacity(self, cmd, 0); }
id marrayInitWithObjectsCount(MArray *self, SEL cmd, const id *objects, NSUInteger n) {
  if (!objects) n = 0;
  refuseNil(self, cmd, objects, n);
  // The new block is filled before the old one is let go: objects may be
  // elements that only the receiver still holds.
  id *slots = allocSlots(n);
  for (NSUInteger i = 0; i < n; i++) slots[i] = retainObject(objects[i]);
  detachAll(self);
  self->_contents = slots;
  // Matches allocSlots, which provides one slot even for zero elements.
  self->_capacity = n ? n : 1;
  self->_count = n;
  return self;
}
id marrayInitWithArray(MArray *self, SEL cmd, NSArray *other) {
  id *contents;
  NSUInteger n;
  if (other && concreteArrayStorage(other, &contents, &n)) {
    return marrayInitWithObjectsCount(self, cmd, contents, n);
  }
  std::vector<id> v = arrayElements(other);
  return marrayInitWithObjectsCount(self, cmd, v.data(), (NSUInteger)v.size());
}

void marrayInsert(MArray *self, SEL cmd, id object, NSUInteger index) {
  if (!object) raiseNilArgument(self, cmd, "attempt to insert nil object");
  // An index equal to the count is valid and appends. Passing count + 1 makes the message show
  // that: with 3 elements, index 5 is reported as beyond [0 .. 3].
  if (index > self->_count) raiseIndex(self, cmd, index, self->_count + 1);
  // Growing can raise, so it comes before the retain and the move; a failure then leaves no extra
  // reference and no gap in the elements.
  reserveSlots(self, (size_t)self->_count + 1);
  retainObject(object);
  // Inserting at index 1 of 3 elements shifts 2 pointers up by one slot. The regions overlap,
  // which memmove allows and memcpy does not.
  if (index < self->_count)
    memmove(self->_contents + index + 1, self->_contents + index, (self->_count - index) * sizeof(id));
  self->_contents[index] = object;
  self->_count++;
}
void marrayAdd(MArray *self, SEL cmd, id object) {
  if (!object) raiseNilArgument(self, cmd, "attempt to insert nil object");
  if (self->_count == self->_capacity) reserveSlots(self, (size_t)self->_count + 1);
  self->_contents[self->_count++] = retainObject(object);
}
void marrayRemoveAt(MArray *self, SEL cmd, NSUInteger index) {
  checkIndex(self, cmd, index, self->_count);
  id gone = self->_contents[index];
  // Removing index 1 of 5 moves 3 pointers down, and removing the last moves none. The capacity
  // stays as it was.
  memmove(self->_contents + index, self->_contents + index + 1, (self->_count - index - 1) * sizeof(id));
  self->_count--;
  releaseObject(gone);
}
void marrayRemoveLast(MArray *self, SEL cmd) {
  // A count of 0 selects the message for an empty collection.
  if (self->_count == 0) raiseIndex(self, cmd, 0, 0);
  id gone = self->_contents[--self->_count];
  releaseObject(gone);
}
void marrayReplace(MArray *self, SEL cmd, NSUInteger index, id object) {
  if (!object) raiseNilArgument(self, cmd, "attempt to insert nil object");
  checkIndex(self, cmd, index, self->_count);
  id old = self->_contents[index];
  // Retaining the new object before releasing the old one matters when both are the same: its
  // count goes from 1 to 2 and back, where the other order could free it.
  self->_contents[index] = retainObject(object);
  releaseObject(old);
}
void marrayRemoveRange(MArray *self, SEL cmd, NSRange r) {
  checkRange(self, cmd, r, self->_count);
  if (r.length == 0) return;
  // The vector takes over the array's references to the removed elements. It is filled before
  // memmove overwrites their slots, and the releases walk it instead of the storage, which a
  // -dealloc might change. Removing {1, 2} from a, b, c, d, e moves d and e to slots 1 and 2 and
  // leaves a count of 3.
  std::vector<id> gone(self->_contents + r.location, self->_contents + r.location + r.length);
  memmove(self->_contents + r.location, self->_contents + r.location + r.length,
          (self->_count - r.location - r.length) * sizeof(id));
  self->_count -= r.length;
  for (id o : gone) releaseObject(o);
}
void marrayRemoveAll(MArray *self, SEL) {
  if (self->_count == 0) return;
  std::vector<id> gone(self->_contents, self->_contents + self->_count);
  // Unlike detachAll, this keeps the block and its capacity, so refilling the array needs no new
  // allocation up to the old size.
  self->_count = 0;
  for (id o : gone) releaseObject(o);
}
id marrayCopyWithZone(MArray *self, SEL, NSZone *zone) {
  // The receiver can change later, so it is never shared as its own copy; the result is a separate
  // OVArray.
  return immutableCopyOf(self->_contents, self->_count, zone);
}

// A is named by the caller and B is deduced from the builder. Each class gets its own
// instantiation because the functions read _contents and _count through the concrete type.
template <class A, class B> void registerReads(ov::ClassBuilder<B> &cls) {
  cls.imp("count", &concreteCount<A>);
  cls.imp("objectAtIndex:", &concreteObjectAtIndex<A>);
  cls.imp("getObjects:", &concreteGetObjects<A>);
  cls.imp("getObjects:range:", &concreteGetObjectsRange<A>);
  cls.imp("indexOfObject:", &concreteIndexOfObject<A>);
  cls.imp("indexOfObject:inRange:", &concreteIndexOfObjectInRange<A>);
  cls.imp("indexOfObjectIdenticalTo:", &concreteIndexIdentical<A>);
  cls.imp("containsObject:", &concreteContains<A>);
  cls.imp("dealloc", &concreteDealloc<A>);
}

} // namespace

OV_REGISTER_CLASS(OVArray, NSArray) {
  cls.ivar("_contents", &OVArray::_contents);
  cls.ivar("_count", &OVArray::_count);
  registerReads<OVArray>(cls);
  // All three initialisers end in arrayFill, so the nil check and the replacement of old contents
  // are the same for each.
  cls.imp("init", &arrayInit);
  cls.imp("initWithObjects:count:", &arrayInitWithObjectsCount);
  cls.imp("initWithArray:", &arrayInitWithArray);
  cls.imp("copyWithZone:", &arrayCopyWithZone);
}

OV_REGISTER_CLASS(OVMutableArray, NSMutableArray) {
  cls.ivar("_contents", &OVMutableArray::_contents);
  cls.ivar("_count", &OVMutableArray::_count);
  cls.ivar("_capacity", &OVMutableArray::_capacity);
  // Brings in the shared -dealloc as well as the reads, so the lines below add only what creates,
  // changes or copies the array.
  registerReads<OVMutableArray>(cls);
  cls.imp("init", &marrayInit);
  cls.imp("initWithCapacity:", &marrayInitWithCapacity);
  cls.imp("initWithObjects:count:", &marrayInitWithObjectsCount);
  cls.imp("initWithArray:", &marrayInitWithArray);
  cls.imp("insertObject:atIndex:", &marrayInsert);
  cls.imp("addObject:", &marrayAdd);
  cls.imp("removeObjectAtIndex:", &marrayRemoveAt);
  cls.imp("removeLastObject", &marrayRemoveLast);
  cls.imp("replaceObjectAtIndex:withObject:", &marrayReplace);
  cls.imp("removeObjectsInRange:", &marrayRemoveRange);
  cls.imp("removeAllObjects", &marrayRemoveAll);
  cls.imp("copyWithZone:", &marrayCopyWithZone);
}
