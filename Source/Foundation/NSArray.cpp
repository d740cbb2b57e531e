// NSArray and NSMutableArray: the abstract classes. Every operation here is
// written on the primitives, so a subclass that supplies only those gets all
// of it; the concrete classes (OVConcreteArray.cpp) override the hot ones.
#include <Foundation/NSArray.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/OVPropertyList.h>
#include <Foundation/OVRef.h>

#include "OVCollectionSupport.h"
#include "OVConcreteCollections.h"

using namespace ov::detail;

namespace {

NSArray *asArray(id o) { return reinterpret_cast<NSArray *>(o); }
id autoreleased(id o) { return ov::send<id>(o, OV_SEL(autorelease)); }
// The caller owns the result, which is why the methods below wrap it in autoreleased().
id newImmutableArray(const id *objects, NSUInteger n) {
  id a = ov::send<id>(NSArray::classObject(), OV_SEL(alloc));
  return ov::send<id>(a, OV_SEL(initWithObjects:count:), objects, n);
}

// ---------------------------------------------------------------- class side

id arrayAllocWithZone(Class self, SEL, NSZone *zone) {
  // Allocating either abstract class yields an instance of its concrete class. The comparison is
  // exact, so any other subclass is allocated as itself and must bring its own storage.
  if (self == NSArray::classObject()) return NSAllocateObject(OVArray::classObject(), 0, zone);
  if (self == NSMutableArray::classObject()) return NSAllocateObject(OVMutableArray::classObject(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}
id classArray(Class self, SEL) { return autoreleasedInstance(self, OV_SEL(init)); }
// Sending to self, not to NSArray, lets one function serve both classes: called on NSMutableArray
// it builds a mutable array.
id classArrayWithObjectsCount(Class self, SEL, const id *objects, NSUInteger n) {
  return autoreleasedInstance(self, OV_SEL(initWithObjects:count:), objects, n);
}
// The address of the parameter serves as a C array of one element.
id classArrayWithObject(Class self, SEL, id object) {
  return classArrayWithObjectsCount(self, OV_SEL(arrayWithObjects:count:), &object, 1);
}
id classArrayWithObjects(Class self, SEL, id first, ...) {
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  return classArrayWithObjectsCount(self, OV_SEL(arrayWithObjects:count:), v.data(), (NSUInteger)v.size());
}
id classArrayWithArray(Class self, SEL, NSArray *other) {
  return autoreleasedInstance(self, OV_SEL(initWithArray:), other);
}
// Answers nil for a nil path, for a file that gives no property list, and for a list whose root is
// not an array. The parsed array is then passed to -initWithArray: of the receiving class, so
// NSMutableArray gets a mutable result whatever the parser made.
id classArrayWithContentsOfFile(Class self, SEL, NSString *path) {
  if (!path) return nullptr;
  id list = OVPropertyListFromFile(path, nullptr);
  if (!list || !ov::send<BOOL>(list, OV_SEL(isKindOfClass:), NSArray::classObject())) return nullptr;
  return classArrayWithArray(self, OV_SEL(arrayWithArray:), asArray(list));
}
// Registered on NSMutableArray only, since -initWithCapacity: is defined there and not on NSArray.
id classArrayWithCapacity(Class self, SEL, NSUInteger capacity) {
  return autoreleasedInstance(self, OV_SEL(initWithCapacity:), capacity);
}

// ---------------------------------------------------------------- NSArray

NSUInteger abstractCount(NSArray *self, SEL cmd) { raiseAbstract(reinterpret_cast<id>(self), cmd); }
// This and -count are the two primitives a concrete subclass must override. The reading methods
// below come down to them, so a subclass lacking one raises as soon as such a method is used.
id abstractObjectAtIndex(NSArray *self, SEL cmd, NSUInteger) { raiseAbstract(reinterpret_cast<id>(self), cmd); }

// Takes the same path as every counted initialiser, with no objects, so a subclass overriding
// -initWithObjects:count: also gets a working -init.
id arrayInit(NSArray *self, SEL) { return ov::send<id>(self, OV_SEL(initWithObjects:count:), (const id *)nullptr, 0u); }
// A subclass that keeps its own storage overrides this; an empty array needs none.
id arrayInitWithObjectsCount(NSArray *self, SEL cmd, const id *, NSUInteger n) {
  // The super send starts above NSArray and reaches NSObject's -init. A plain send of -init would
  // run arrayInit, which calls this function again without end.
  if (n == 0) return ov::sendSuper<id>(NSArray::classObject(), self, OV_SEL(init));
  raiseAbstractInit(self, cmd);
}
id arrayInitWithObjects(NSArray *self, SEL, id first, ...) {
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  return ov::send<id>(self, OV_SEL(initWithObjects:count:), (const id *)v.data(), (NSUInteger)v.size());
}
// Copies the element pointers out first and then uses the counted initialiser, so the other array
// may be of any class.
id arrayInitWithArray(NSArray *self, SEL, NSArray *other) {
  std::vector<id> v = arrayElements(other);
  return ov::send<id>(self, OV_SEL(initWithObjects:count:), (const id *)v.data(), (NSUInteger)v.size());
}

// The buffer must have room for r.length pointers. The range is checked before the first write, so
// a bad range leaves the buffer untouched. The objects are stored without a retain.
void arrayGetObjectsRange(NSArray *self, SEL cmd, id *objects, NSRange r) {
  checkRange(self, cmd, r, self->count());
  for (NSUInteger i = 0; i < r.length; i++) objects[i] = self->objectAtIndex(r.location + i);
}
void arrayGetObjects(NSArray *self, SEL, id *objects) { self->getObjects(objects, NSMakeRange(0, self->count())); }

// The answer counts from the start of the array, not of the range: with range {2, 3} a match at i
// = 1 answers 3. The range is checked before the nil test, so a bad range raises even for a nil
// object.
NSUInteger arrayIndexOfObjectInRange(NSArray *self, SEL cmd, id object, NSRange r) {
  checkRange(self, cmd, r, self->count());
  if (!object) return NSNotFound;
  for (NSUInteger i = 0; i < r.length; i++)
    if (objectsEqual(self->objectAtIndex(r.location + i), object)) return r.location + i;
  return NSNotFound;
}
NSUInteger arrayIndexOfObject(NSArray *self, SEL, id object) {
  return self->indexOfObject(object, NSMakeRange(0, self->count()));
}
// Compares pointers and never sends -isEqual:, so an equal but distinct object is not found.
NSUInteger arrayIndexOfObjectIdenticalTo(NSArray *self, SEL, id object) {
  NSUInteger n = self->count();
  for (NSUInteger i = 0; i < n; i++)
    if (self->objectAtIndex(i) == object) return i;
  return NSNotFound;
}
BOOL arrayContainsObject(NSArray *self, SEL, id object) {
  return self->indexOfObject(object) != NSNotFound ? YES : NO;
}
id arrayFirstObject(NSArray *self, SEL) { return self->count() ? self->objectAtIndex(0) : nullptr; }
// The count is tested first because n - 1 on an unsigned zero would wrap round to the largest
// index.
id arrayLastObject(NSArray *self, SEL) {
  NSUInteger n = self->count();
  return n ? self->objectAtIndex(n - 1) : nullptr;
}
// Follows the receiver's order and answers the receiver's own element, which may be a different
// object from the equal one in other. Each step searches other, so the cost grows with the product
// of the two counts.
id arrayFirstObjectCommon(NSArray *self, SEL, NSArray *other) {
  if (!other) return nullptr;
  NSUInteger n = self->count();
  for (NSUInteger i = 0; i < n; i++) {
    id o = self->objectAtIndex(i);
    if (other->containsObject(o)) return o;
  }
  return nullptr;
}

BOOL arrayIsEqualToArray(NSArray *self, SEL, NSArray *other) {
  if (other == self) return YES;
  if (!other) return NO;
  // Counts are compared before any element, so the loop can index both arrays with the same i and
  // unequal lengths cost no -isEqual: sends.
  NSUInteger n = self->count();
  if (other->count() != n) return NO;
  // An element that is itself an array comes back here through -isEqual:, so each level of nesting
  // runs under a guard of its own.
  NestingGuard guard("-[NSArray isEqualToArray:]");
  for (NSUInteger i = 0; i < n; i++) {
    id a = self->objectAtIndex(i), b = other->objectAtIndex(i);
    // Identical pointers count as equal without a message being sent.
    if (a != b && !ov::send<BOOL>(a, OV_SEL(isEqual:), b)) return NO;
  }
  return YES;
}
// Accepts any kind of NSArray, so a mutable and an immutable array with equal elements in the same
// order are equal. Objects of other classes answer NO before the cast.
BOOL arrayIsEqual(NSArray *self, SEL, id other) {
  if (other == reinterpret_cast<id>(self)) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSArray::classObject())) return NO;
  return self->isEqualToArray(asArray(other));
}
// Equal arrays have equal counts, so they hash alike as -isEqual: requires; arrays of the same
// length all collide. Adding or removing an element changes the hash, so a mutable array must not
// change length while a hashed collection holds it.
NSUInteger arrayHash(NSArray *self, SEL) { return self->count(); }

id arrayObjectEnumerator(NSArray *self, SEL) { return arrayEnumerator(self, false); }
id arrayReverseObjectEnumerator(NSArray *self, SEL) { return arrayEnumerator(self, true); }

void arrayMakePerform(NSArray *self, SEL, SEL sel) {
  // Loops over a snapshot, so a called method may add to or remove from the receiver without
  // disturbing the loop. Elements added meanwhile do not get the message.
  RetainedElements e(arrayElements(self));
  for (id o : e.items) ov::send<void>(o, sel);
}
void arrayMakePerformWith(NSArray *self, SEL, SEL sel, id arg) {
  RetainedElements e(arrayElements(self));
  for (id o : e.items) ov::send<void>(o, sel, arg);
}

// The result is an immutable NSArray even when the receiver is mutable. An empty range at the very
// end, such as {3, 0} on three elements, passes to an empty array without a fetch.
id arraySubarray(NSArray *self, SEL cmd, NSRange r) {
  checkRange(self, cmd, r, self->count());
  std::vector<id> v(r.length);
  if (r.length) self->getObjects(v.data(), r);
  return autoreleased(newImmutableArray(v.data(), r.length));
}
// The receiver stays as it is; the result is a new array one element longer.
id arrayByAddingObject(NSArray *self, SEL cmd, id object) {
  if (!object) raiseNilArgument(self, cmd, "attempt to add a nil object");
  std::vector<id> v = arrayElements(self);
  v.push_back(object);
  return autoreleased(newImmutableArray(v.data(), (NSUInteger)v.size()));
}
id arrayByAddingObjects(NSArray *self, SEL, NSArray *other) {
  std::vector<id> v = arrayElements(self), w = arrayElements(other);
  v.insert(v.end(), w.begin(), w.end());
  // The total is tested as size_t, before the cast to NSUInteger could cut it short.
  if (v.size() > 0x7fffffffu) ov::raise(NSInvalidArgumentException, "-[NSArray arrayByAddingObjectsFromArray:]: too many elements");
  return autoreleased(newImmutableArray(v.data(), (NSUInteger)v.size()));
}

// Sorts a copy of the element pointers, so the receiver keeps its order. The sort is stable:
// elements that compare as equal stay in their original sequence. The context pointer is handed to
// the comparison unread.
id arraySortedUsingFunction(NSArray *self, SEL cmd, NSComparator fn, void *context) {
  if (!fn) raiseNilArgument(self, cmd, "null comparison function");
  std::vector<id> v = arrayElements(self);
  stableSort(v.data(), v.size(), FunctionComparison{fn, context});
  return autoreleased(newImmutableArray(v.data(), (NSUInteger)v.size()));
}
// Works as the function form does, but the order comes from sending the selector to the elements.
id arraySortedUsingSelector(NSArray *self, SEL cmd, SEL comparator) {
  if (!comparator) raiseNilArgument(self, cmd, "null comparison selector");
  std::vector<id> v = arrayElements(self);
  stableSort(v.data(), v.size(), SelectorComparison{comparator});
  return autoreleased(newImmutableArray(v.data(), (NSUInteger)v.size()));
}

NSString *arrayJoined(NSArray *self, SEL, NSString *separator) {
  std::vector<id> v = arrayElements(self);
  Units out;
  for (size_t i = 0; i < v.size(); i++) {
    // The separator goes before each element but the first, so three elements a, b, c with "-"
    // give "a-b-c", and a single element gets none. Each element contributes its -description.
    if (i) appendString(out, separator);
    appendString(out, ov::send<NSString *>(v[i], OV_SEL(description)));
  }
  return stringFromUnits(out);
}

NSString *arrayDescriptionIndent(NSArray *self, SEL, NSDictionary *locale, NSUInteger indent) {
  // Elements may be collections that describe themselves in turn, so each level is guarded as in
  // isEqualToArray:.
  NestingGuard guard("-[NSArray description]");
  std::vector<id> v = arrayElements(self);
  if (v.empty()) return "()"_ns;
  return describeList(v, locale, indent, u"(", u")");
}
// This and -description both end in the indent form, at indent 0, so a subclass can change all
// three by overriding that one.
NSString *arrayDescriptionLocale(NSArray *self, SEL, NSDictionary *locale) {
  return self->descriptionWithLocale(locale, 0);
}
NSString *arrayDescription(NSArray *self, SEL) { return self->descriptionWithLocale(nullptr, 0); }

// Allocates from NSArray whatever the receiver's class, so copying a mutable array gives one that
// no longer follows its changes. The elements are shared, not copied, and the caller owns the new
// array.
id arrayCopyWithZone(NSArray *self, SEL, NSZone *zone) {
  id a = ov::send<id>(NSArray::classObject(), OV_SEL(allocWithZone:), zone);
  return ov::send<id>(a, OV_SEL(initWithArray:), self);
}
// Gives a separate mutable array over the same elements, also when the receiver is already
// mutable.
id arrayMutableCopyWithZone(NSArray *self, SEL, NSZone *zone) {
  id a = ov::send<id>(NSMutableArray::classObject(), OV_SEL(allocWithZone:), zone);
  return ov::send<id>(a, OV_SEL(initWithArray:), self);
}

// ---------------------------------------------------------------- NSMutableArray

using MArray = NSMutableArray;

// Insert, remove and replace by index are the mutable primitives, on top of -count and
// -objectAtIndex:. The other mutators are written on these, so a subclass must supply all three.
void abstractInsert(MArray *self, SEL cmd, id, NSUInteger) { raiseAbstract(reinterpret_cast<id>(self), cmd); }
void abstractRemoveAt(MArray *self, SEL cmd, NSUInteger) { raiseAbstract(reinterpret_cast<id>(self), cmd); }
void abstractReplace(MArray *self, SEL cmd, NSUInteger, id) { raiseAbstract(reinterpret_cast<id>(self), cmd); }

id mutableInit(MArray *self, SEL) { return ov::send<id>(self, OV_SEL(initWithCapacity:), 0u); }
// The root initialiser of mutable arrays: NSObject's, never NSArray's (which
// would come back here through -initWithObjects:count:).
id mutableInitWithCapacity(MArray *self, SEL, NSUInteger) {
  return ov::sendSuper<id>(NSArray::classObject(), self, OV_SEL(init));
}
id mutableInitWithObjectsCount(MArray *self, SEL cmd, const id *objects, NSUInteger n) {
  // Nil objects are refused before the initialiser runs, so a bad list raises before anything is
  // stored.
  refuseNilObjects(self, cmd, objects, n);
  // An initialiser may answer another object or nil, so the objects are added to what it returned
  // and not to self.
  auto *a = reinterpret_cast<MArray *>(ov::send<id>(self, OV_SEL(initWithCapacity:), n));
  if (!a) return nullptr;
  for (NSUInteger i = 0; i < n; i++) a->addObject(objects[i]);
  return reinterpret_cast<id>(a);
}

// Inserting at the count appends: with three elements the new one goes in at index 3, which
// -insertObject:atIndex: must therefore accept.
void mutableAddObject(MArray *self, SEL, id object) { self->insertObject(object, self->count()); }
void mutableRemoveLastObject(MArray *self, SEL cmd) {
  NSUInteger n = self->count();
  // An empty array raises here; otherwise n - 1 would wrap round to a huge index.
  if (n == 0) raiseIndex(reinterpret_cast<id>(self), cmd, 0, 0);
  self->removeObjectAtIndex(n - 1);
}
void mutableAddObjectsFromArray(MArray *self, SEL, NSArray *other) {
  RetainedElements e(arrayElements(other)); // other may be the receiver
  for (id o : e.items) self->addObject(o);
}
void mutableRemoveObjectsInRange(MArray *self, SEL cmd, NSRange r) {
  checkRange(self, cmd, r, self->count());
  // Works from the back so the indexes still to come do not shift: {2, 3} removes 4, then 3, then
  // 2. Counting i down to 1 and subtracting inside also keeps the unsigned counter from passing
  // below zero.
  for (NSUInteger i = r.length; i > 0; i--) self->removeObjectAtIndex(r.location + i - 1);
}
void mutableRemoveAllObjects(MArray *self, SEL) { self->removeObjectsInRange(NSMakeRange(0, self->count())); }
void mutableRemoveObject(MArray *self, SEL, id object) {
  if (!object) return;
  ov::Ref<NSObject> keep(reinterpret_cast<NSObject *>(object)); // it may be freed by its own removal
  // Removes every equal element. Going backwards, a removal moves only elements already examined:
  // in a, b, a the a at index 2 goes first, b stays, then the a at 0 goes. A forward loop would
  // skip the element after each removal.
  for (NSUInteger i = self->count(); i > 0; i--) {
    if (objectsEqual(self->objectAtIndex(i - 1), object)) self->removeObjectAtIndex(i - 1);
  }
}
// Only the pointer value is compared and the object gets no message, so unlike removeObject: it
// needs no extra hold on it.
void mutableRemoveObjectIdenticalTo(MArray *self, SEL, id object) {
  if (!object) return;
  for (NSUInteger i = self->count(); i > 0; i--)
    if (self->objectAtIndex(i - 1) == object) self->removeObjectAtIndex(i - 1);
}
void mutableRemoveObjectsInArray(MArray *self, SEL, NSArray *other) {
  // The snapshot lets an array be passed to itself, which then empties it. Without it the list
  // would shrink while being walked.
  RetainedElements e(arrayElements(other));
  for (id o : e.items) self->removeObject(o);
}
void mutableExchange(MArray *self, SEL cmd, NSUInteger i, NSUInteger j) {
  NSUInteger n = self->count();
  // Both indexes are checked before either slot is written, so a bad second index cannot leave the
  // exchange half done.
  checkIndex(self, cmd, i, n);
  checkIndex(self, cmd, j, n);
  if (i == j) return;
  // The first replacement takes the object at i out of the array, possibly dropping its last
  // reference. Both objects are held until the second replacement has put it back.
  ov::Ref<NSObject> a(reinterpret_cast<NSObject *>(self->objectAtIndex(i)));
  ov::Ref<NSObject> b(reinterpret_cast<NSObject *>(self->objectAtIndex(j)));
  self->replaceObjectAtIndex(i, b.get());
  self->replaceObjectAtIndex(j, a.get());
}
void mutableSetArray(MArray *self, SEL, NSArray *other) {
  // The elements must be collected before the array is emptied, or setting an array to itself
  // would lose them all.
  RetainedElements e(arrayElements(other));
  self->removeAllObjects();
  for (id o : e.items) self->addObject(o);
}
// Sorted into a side buffer first, so a throwing comparator changes nothing.
template <class Cmp> void sortInPlace(MArray *self, Cmp cmp) {
  // The snapshot also holds the elements during the write-back. Sorting b, a first writes a over
  // b, and for that moment b is in no slot of the array.
  RetainedElements e(arrayElements(self));
  std::vector<id> sorted = e.items;
  stableSort(sorted.data(), sorted.size(), cmp);
  // Only slots whose object changed are written, so sorting an already sorted array replaces
  // nothing.
  for (size_t i = 0; i < sorted.size(); i++)
    if (sorted[i] != e.items[i]) self->replaceObjectAtIndex((NSUInteger)i, sorted[i]);
}
// The null check comes before the sort, so even an empty array refuses a null function.
void mutableSortUsingFunction(MArray *self, SEL cmd, NSComparator fn, void *context) {
  if (!fn) raiseNilArgument(reinterpret_cast<id>(self), cmd, "null comparison function");
  sortInPlace(self, FunctionComparison{fn, context});
}
void mutableSortUsingSelector(MArray *self, SEL cmd, SEL comparator) {
  if (!comparator) raiseNilArgument(reinterpret_cast<id>(self), cmd, "null comparison selector");
  sortInPlace(self, SelectorComparison{comparator});
}

} // namespace

// ---------------------------------------------------------------- C++ variadic faces

NSArray *NSArray::arrayWithObjects(id first, ...) {
  // Gathers the variable arguments into a vector and calls the overload taking a pointer and a
  // count. The vector only borrows the objects and lives until that call returns.
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  return arrayWithObjects(v.data(), (NSUInteger)v.size());
}
NSArray *NSArray::initWithObjects(id first, ...) {
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  return initWithObjects(v.data(), (NSUInteger)v.size());
}
// Static C++ functions are not dispatched on the class, so NSMutableArray needs its own version to
// reach its own overload and return type.
NSMutableArray *NSMutableArray::arrayWithObjects(id first, ...) {
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  return arrayWithObjects(v.data(), (NSUInteger)v.size());
}

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSArray, NSObject) {
  cls.classImp("allocWithZone:", &arrayAllocWithZone);
  cls.classImp("array", &classArray);
  cls.classImp("arrayWithObject:", &classArrayWithObject);
  cls.classImp("arrayWithObjects:count:", &classArrayWithObjectsCount);
  // Registered raw with a handwritten type string, since a variadic function cannot have its
  // signature deduced in full. The string covers the fixed part only: class, selector and first
  // object, four bytes each, twelve in all.
  cls.rawClassImp("arrayWithObjects:", reinterpret_cast<IMP>(&classArrayWithObjects), "@12#0:4@8");
  cls.classImp("arrayWithArray:", &classArrayWithArray);
  cls.classImp("arrayWithContentsOfFile:", &classArrayWithContentsOfFile);

  cls.imp("count", &abstractCount);
  cls.imp("objectAtIndex:", &abstractObjectAtIndex);
  cls.imp("init", &arrayInit);
  cls.imp("initWithObjects:count:", &arrayInitWithObjectsCount);
  cls.rawImp("initWithObjects:", reinterpret_cast<IMP>(&arrayInitWithObjects), "@12@0:4@8");
  cls.imp("initWithArray:", &arrayInitWithArray);
  cls.imp("getObjects:", &arrayGetObjects);
  cls.imp("getObjects:range:", &arrayGetObjectsRange);
  cls.imp("indexOfObject:", &arrayIndexOfObject);
  cls.imp("indexOfObject:inRange:", &arrayIndexOfObjectInRange);
  cls.imp("indexOfObjectIdenticalTo:", &arrayIndexOfObjectIdenticalTo);
  cls.imp("containsObject:", &arrayContainsObject);
  cls.imp("firstObject", &arrayFirstObject);
  cls.imp("lastObject", &arrayLastObject);
  cls.imp("firstObjectCommonWithArray:", &arrayFirstObjectCommon);
  cls.imp("isEqualToArray:", &arrayIsEqualToArray);
  cls.imp("isEqual:", &arrayIsEqual);
  cls.imp("hash", &arrayHash);
  cls.imp("objectEnumerator", &arrayObjectEnumerator);
  cls.imp("reverseObjectEnumerator", &arrayReverseObjectEnumerator);
  cls.imp("makeObjectsPerformSelector:", &arrayMakePerform);
  cls.imp("makeObjectsPerformSelector:withObject:", &arrayMakePerformWith);
  cls.imp("subarrayWithRange:", &arraySubarray);
  cls.imp("arrayByAddingObject:", &arrayByAddingObject);
  cls.imp("arrayByAddingObjectsFromArray:", &arrayByAddingObjects);
  cls.imp("sortedArrayUsingFunction:context:", &arraySortedUsingFunction);
  cls.imp("sortedArrayUsingSelector:", &arraySortedUsingSelector);
  cls.imp("componentsJoinedByString:", &arrayJoined);
  cls.imp("description", &arrayDescription);
  cls.imp("descriptionWithLocale:", &arrayDescriptionLocale);
  cls.imp("descriptionWithLocale:indent:", &arrayDescriptionIndent);
  cls.imp("copyWithZone:", &arrayCopyWithZone);
  cls.imp("mutableCopyWithZone:", &arrayMutableCopyWithZone);
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
}

OV_REGISTER_CLASS(NSMutableArray, NSArray) {
  cls.classImp("arrayWithCapacity:", &classArrayWithCapacity);
  cls.imp("insertObject:atIndex:", &abstractInsert);
  cls.imp("removeObjectAtIndex:", &abstractRemoveAt);
  cls.imp("replaceObjectAtIndex:withObject:", &abstractReplace);
  // These three initialisers replace NSArray's. The inherited -initWithObjects:count: would raise
  // for any count above zero, while the mutable one fills the array through -addObject:. The
  // inherited class constructors need no override, as they allocate whatever class receives them.
  cls.imp("init", &mutableInit);
  cls.imp("initWithCapacity:", &mutableInitWithCapacity);
  cls.imp("initWithObjects:count:", &mutableInitWithObjectsCount);
  cls.imp("addObject:", &mutableAddObject);
  cls.imp("removeLastObject", &mutableRemoveLastObject);
  cls.imp("addObjectsFromArray:", &mutableAddObjectsFromArray);
  cls.imp("removeObjectsInRange:", &mutableRemoveObjectsInRange);
  cls.imp("removeAllObjects", &mutableRemoveAllObjects);
  cls.imp("removeObject:", &mutableRemoveObject);
  cls.imp("removeObjectIdenticalTo:", &mutableRemoveObjectIdenticalTo);
  cls.imp("removeObjectsInArray:", &mutableRemoveObjectsInArray);
  cls.imp("exchangeObjectAtIndex:withObjectAtIndex:", &mutableExchange);
  cls.imp("setArray:", &mutableSetArray);
  cls.imp("sortUsingFunction:context:", &mutableSortUsingFunction);
  cls.imp("sortUsingSelector:", &mutableSortUsingSelector);
}
