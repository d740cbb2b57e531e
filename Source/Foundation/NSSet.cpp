// NSSet and NSMutableSet (abstract, on -count, -member:, -objectEnumerator,
// -addObject:, -removeObject:) and their concrete hash sets.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSSet.h>

#include "OVCollectionSupport.h"
#include "OVCollectionTables.h"

using namespace ov::detail;

namespace {

id autoreleased(id o) { return ov::send<id>(o, OV_SEL(autorelease)); }
inline id asId(const void *p) { return reinterpret_cast<id>(const_cast<void *>(p)); }
inline id retainObject(id o) { return ov::send<id>(o, OV_SEL(retain)); }
inline void releaseObject(const void *o) { ov::send<void>(asId(o), OV_SEL(release)); }

// A nil set counts as empty, so initWithSet:, unionSet: and setSet: need no check of their own.
std::vector<id> setElements(NSSet *s) { return s ? enumeratorElements(s->objectEnumerator()) : std::vector<id>(); }

// ---------------------------------------------------------------- class side

id setAllocWithZone(Class self, SEL, NSZone *zone) {
  // The two public classes have no storage, so allocating one of them gives its concrete class. A
  // subclass gets itself and has to supply the primitives.
  if (self == NSSet::classObject()) return NSAllocateObject(OVSet::classObject(), 0, zone);
  if (self == NSMutableSet::classObject()) return NSAllocateObject(OVMutableSet::classObject(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}
id classSet(Class self, SEL) { return autoreleasedInstance(self, OV_SEL(init)); }
// The other setWithObject forms end here, so a class that handles initWithObjects:count: supports
// them as well.
id classSetWithObjectsCount(Class self, SEL, const id *objects, NSUInteger n) {
  return autoreleasedInstance(self, OV_SEL(initWithObjects:count:), objects, n);
}
id classSetWithObject(Class self, SEL, id object) {
  // The parameter's own address serves as an array of one.
  return classSetWithObjectsCount(self, OV_SEL(setWithObjects:count:), &object, 1);
}
id classSetWithObjects(Class self, SEL, id first, ...) {
  va_list ap;
  va_start(ap, first);
  // Collects the nil-terminated arguments into an array, because a variable argument list cannot
  // be passed on as a message with a count.
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  return classSetWithObjectsCount(self, OV_SEL(setWithObjects:count:), v.data(), (NSUInteger)v.size());
}
id classSetWithArray(Class self, SEL, NSArray *array) {
  return autoreleasedInstance(self, OV_SEL(initWithArray:), array);
}
id classSetWithSet(Class self, SEL, NSSet *other) { return autoreleasedInstance(self, OV_SEL(initWithSet:), other); }
id classSetWithCapacity(Class self, SEL, NSUInteger capacity) {
  return autoreleasedInstance(self, OV_SEL(initWithCapacity:), capacity);
}

// ---------------------------------------------------------------- NSSet

NSUInteger abstractCount(NSSet *self, SEL cmd) { raiseAbstract(self, cmd); }
id abstractMember(NSSet *self, SEL cmd, id) { raiseAbstract(self, cmd); }
id abstractObjectEnumerator(NSSet *self, SEL cmd) { raiseAbstract(self, cmd); }

// Sent as a message and not called directly, so a subclass that overrides just
// initWithObjects:count: gets a working init.
id setInit(NSSet *self, SEL) { return ov::send<id>(self, OV_SEL(initWithObjects:count:), (const id *)nullptr, 0u); }
id setInitWithObjectsCount(NSSet *self, SEL cmd, const id *, NSUInteger n) {
  // An empty set needs no storage and goes on to the superclass. With objects there is nowhere to
  // put them, so a subclass must override this.
  if (n == 0) return ov::sendSuper<id>(NSSet::classObject(), self, OV_SEL(init));
  raiseAbstractInit(self, cmd);
}
id setInitWithObjects(NSSet *self, SEL, id first, ...) {
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  return ov::send<id>(self, OV_SEL(initWithObjects:count:), (const id *)v.data(), (NSUInteger)v.size());
}
id setInitWithArray(NSSet *self, SEL, NSArray *array) {
  // Like the other initializers, reduces its argument to a plain array and leaves storing, and
  // dropping duplicates, to the receiver's own initWithObjects:count:.
  std::vector<id> v = arrayElements(array);
  return ov::send<id>(self, OV_SEL(initWithObjects:count:), (const id *)v.data(), (NSUInteger)v.size());
}
id setInitWithSet(NSSet *self, SEL, NSSet *other) {
  std::vector<id> v = setElements(other);
  return ov::send<id>(self, OV_SEL(initWithObjects:count:), (const id *)v.data(), (NSUInteger)v.size());
}

id setAllObjects(NSSet *self, SEL) {
  std::vector<id> v = setElements(self);
  return NSArray::arrayWithObjects(v.data(), (NSUInteger)v.size());
}
// Takes whichever member the enumerator gives first; an empty set answers nil without creating an
// enumerator.
id setAnyObject(NSSet *self, SEL) { return self->count() ? self->objectEnumerator()->nextObject() : nullptr; }
// nil is never a member and is answered without asking member:.
BOOL setContainsObject(NSSet *self, SEL, id object) { return object && self->member(object) ? YES : NO; }
BOOL setIsSubsetOfSet(NSSet *self, SEL, NSSet *other) {
  // nil is treated as an empty set, which has only the empty set as a subset.
  if (!other) return self->count() == 0 ? YES : NO;
  // Members are distinct, so a larger set cannot fit into a smaller one and the lookups are saved.
  if (self->count() > other->count()) return NO;
  for (id o : setElements(self))
    if (!other->member(o)) return NO;
  return YES;
}
BOOL setIsEqualToSet(NSSet *self, SEL, NSSet *other) {
  if (other == self) return YES;
  // With equal counts and distinct members, being a subset is the same as being equal, so one
  // direction is enough below.
  if (!other || other->count() != self->count()) return NO;
  // Members can be sets themselves, in which case member: may lead back here; the guard is held
  // during the whole comparison.
  NestingGuard guard("-[NSSet isEqualToSet:]");
  return self->isSubsetOfSet(other);
}
BOOL setIsEqual(NSSet *self, SEL, id other) {
  if (other == reinterpret_cast<id>(self)) return YES;
  // The class is checked before the cast, since isEqual: accepts any object.
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSSet::classObject())) return NO;
  return self->isEqualToSet(reinterpret_cast<NSSet *>(other));
}
// Equal sets have equal counts, so they get equal hashes as isEqual: requires. Different sets of
// the same size collide, which costs time but not correctness.
NSUInteger setHash(NSSet *self, SEL) { return self->count(); }
BOOL setIntersectsSet(NSSet *self, SEL, NSSet *other) {
  if (!other) return NO;
  for (id o : setElements(self))
    if (other->member(o)) return YES;
  return NO;
}
void setMakePerform(NSSet *self, SEL, SEL sel) {
  // Works from a list made beforehand, so the selector may change the set without disturbing the
  // loop.
  RetainedElements e(setElements(self));
  for (id o : e.items) ov::send<void>(o, sel);
}
id setByAddingObject(NSSet *self, SEL cmd, id object) {
  if (!object) raiseNilArgument(self, cmd, "attempt to add a nil object");
  std::vector<id> v = setElements(self);
  // An object equal to a member may be appended here: the concrete initializer keeps the earlier
  // one, so the result then has the same members as the receiver.
  v.push_back(object);
  return autoreleased(
      ov::send<id>(NSSet::alloc(), OV_SEL(initWithObjects:count:), (const id *)v.data(), (NSUInteger)v.size()));
}

NSString *setDescriptionIndent(NSSet *self, SEL, NSDictionary *locale, NSUInteger indent) {
  NestingGuard guard("-[NSSet description]");
  std::vector<id> v = setElements(self);
  // Handled apart from describeList, so an empty set prints on one line.
  if (v.empty()) return "{()}"_ns;
  return describeList(v, locale, indent, u"{(", u")}");
}
// Both shorter forms end in descriptionWithLocale:indent: with an indent of 0, so a subclass has
// one method to override.
NSString *setDescriptionLocale(NSSet *self, SEL, NSDictionary *locale) { return self->descriptionWithLocale(locale, 0); }
NSString *setDescription(NSSet *self, SEL) { return self->descriptionWithLocale(nullptr, 0); }

id setCopyWithZone(NSSet *self, SEL, NSZone *zone) {
  // Allocates through NSSet whatever the receiver's class, so copying a mutable set gives an
  // immutable one.
  return ov::send<id>(ov::send<id>(NSSet::classObject(), OV_SEL(allocWithZone:), zone), OV_SEL(initWithSet:), self);
}
id setMutableCopyWithZone(NSSet *self, SEL, NSZone *zone) {
  // Goes through NSMutableSet in the same way, so an immutable set also yields a copy that can be
  // changed.
  return ov::send<id>(ov::send<id>(NSMutableSet::classObject(), OV_SEL(allocWithZone:), zone), OV_SEL(initWithSet:),
                      self);
}

// ---------------------------------------------------------------- NSMutableSet

void abstractAdd(NSMutableSet *self, SEL cmd, id) { raiseAbstract(self, cmd); }
void abstractRemove(NSMutableSet *self, SEL cmd, id) { raiseAbstract(self, cmd); }

id msetInit(NSMutableSet *self, SEL) { return ov::send<id>(self, OV_SEL(initWithCapacity:), 0u); }
id msetInitWithCapacity(NSMutableSet *self, SEL, NSUInteger) {
  // Skips NSSet's init on purpose: that one calls initWithObjects:count:, which for a mutable set
  // calls initWithCapacity: and would come back here without end. The capacity is only a hint and
  // is dropped at this level.
  return ov::sendSuper<id>(NSSet::classObject(), self, OV_SEL(init));
}
id msetInitWithObjectsCount(NSMutableSet *self, SEL cmd, const id *objects, NSUInteger n) {
  // Checked before the first object is added, so a nil in the middle does not leave a half-filled
  // set.
  refuseNilObjects(self, cmd, objects, n);
  auto *s = reinterpret_cast<NSMutableSet *>(ov::send<id>(self, OV_SEL(initWithCapacity:), n));
  // The initializer may answer nil or another object, so the loop works on s and not on self.
  // Objects go in through addObject:, which a subclass has to supply.
  for (NSUInteger i = 0; s && i < n; i++) s->addObject(objects[i]);
  return reinterpret_cast<id>(s);
}
void msetAddObjectsFromArray(NSMutableSet *self, SEL, NSArray *array) {
  for (id o : arrayElements(array)) self->addObject(o);
}
void msetUnionSet(NSMutableSet *self, SEL, NSSet *other) {
  // The list is complete before the first addObject:, so other may be the receiver itself.
  RetainedElements e(setElements(other));
  for (id o : e.items) self->addObject(o);
}
void msetMinusSet(NSMutableSet *self, SEL, NSSet *other) {
  // Taking a set from itself leaves nothing, so it is emptied directly.
  if (other == self) {
    self->removeAllObjects();
    return;
  }
  RetainedElements e(setElements(other));
  for (id o : e.items) self->removeObject(o);
}
void msetIntersectSet(NSMutableSet *self, SEL, NSSet *other) {
  // Lists the receiver's own members first, because removing while enumerating would change the
  // set under the enumerator.
  RetainedElements e(setElements(self));
  for (id o : e.items)
    if (!other || !other->member(o)) self->removeObject(o);
}
void msetRemoveAll(NSMutableSet *self, SEL) {
  RetainedElements e(setElements(self));
  // Slow but needs only the primitives; OVMutableSet replaces it with a table operation.
  for (id o : e.items) self->removeObject(o);
}
void msetSetSet(NSMutableSet *self, SEL, NSSet *other) {
  // The list is made before the set is emptied. In the other order, passing the receiver itself
  // would leave nothing to add back.
  RetainedElements e(setElements(other));
  self->removeAllObjects();
  for (id o : e.items) self->addObject(o);
}

// ---------------------------------------------------------------- concrete sets

// Adds object unless an equal member is there (which stays).
void addMember(HashCore &t, id self, SEL cmd, id object) {
  if (!object) raiseNilArgument(self, cmd, "attempt to insert nil object");
  // Computed once and used for both the lookup and the insertion, since hashing may mean a message
  // to the object.
  uint32_t h = objectHash(object);
  // The new object is neither stored nor retained when an equal one is present.
  if (findStoredKey(t, object, h) != kNotFound) return;
  retainObject(object);
  // The retain comes before the insertion so that the table never holds an object it does not own.
  // If the insertion throws, the retain is given back and the exception goes on.
  try {
    hashInsertNew(t, object, nullptr, h);
  } catch (...) {
    releaseObject(object);
    throw;
  }
}

template <class S> id concreteMember(S *self, SEL, id object) {
  // An empty table is answered without hashing the object.
  if (!object || self->_table.count == 0) return nullptr;
  uint32_t i = findStoredKey(self->_table, object, objectHash(object));
  // Answers the stored member, which may be a different object that is equal to the argument.
  return i == kNotFound ? nullptr : asId(self->_table.entries[i].key);
}
template <class S> id concreteObjectEnumerator(S *self, SEL) {
  // A set uses just the key half of the shared hash table; addMember stores a null value beside
  // each key.
  return tableEnumerator(self, &self->_table, TablePart::keys);
}
template <class S> id concreteInitWithObjectsCount(S *self, SEL cmd, const id *objects, NSUInteger n) {
  // A null array counts as empty whatever n says, which also lets concreteInit share this code.
  if (!objects) n = 0;
  refuseNilObjects(self, cmd, objects, n);
  // The members are put into a fresh table that the callback receives, not straight into _table. n
  // is the size asked for, but duplicates may leave fewer: a, b, a gives a count of 2.
  rebuildTable(self, self->_table, n, [&](HashCore &fresh) {
    for (NSUInteger i = 0; i < n; i++) addMember(fresh, self, cmd, objects[i]);
  });
  return self;
}
// Calls the function directly, so init on a concrete set takes one step and not the chain of
// messages that the abstract classes use.
template <class S> id concreteInit(S *self, SEL cmd) { return concreteInitWithObjectsCount(self, cmd, nullptr, 0); }

id isetCopyWithZone(OVSet *self, SEL, NSZone *zone) {
  // An immutable set cannot change, so sharing the same object is as good as a copy unless the
  // zone calls for a real one.
  if (NSShouldRetainWithZone(self, zone)) return self->retain();
  return setCopyWithZone(self, OV_SEL(copyWithZone:), zone);
}

// The receiver and selector are passed along so that an exception for nil names the method that
// was called.
void msetAdd(OVMutableSet *self, SEL cmd, id object) { addMember(self->_table, self, cmd, object); }

// Registers what both concrete classes have in common. For OVMutableSet these entries take the
// place of the NSMutableSet initializers, which would go through addObject: for each element.
template <class S, class B> void registerShared(ov::ClassBuilder<B> &cls) {
  cls.ivar("_table", &S::_table, "{HashCore=^v^QIIIIII}");
  cls.imp("count", &tableCount<S>);
  cls.imp("member:", &concreteMember<S>);
  cls.imp("objectEnumerator", &concreteObjectEnumerator<S>);
  cls.imp("init", &concreteInit<S>);
  cls.imp("initWithObjects:count:", &concreteInitWithObjectsCount<S>);
  cls.imp("dealloc", &tableDealloc<S>);
}

} // namespace

namespace ov::detail {
HashCore *concreteSetTable(NSSet *s) {
  // Compares the exact class and not the kind, because a subclass may override the primitives and
  // reading its table directly would bypass them. Callers have to be ready for a null answer.
  if (s->isa == OVSet::classObject()) return &static_cast<OVSet *>(s)->_table;
  if (s->isa == OVMutableSet::classObject()) return &static_cast<OVMutableSet *>(s)->_table;
  return nullptr;
}
} // namespace ov::detail

NSSet *NSSet::setWithObjects(id first, ...) {
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  // Uses the overload with a count, so the variable arguments are read in this function alone.
  return setWithObjects(v.data(), (NSUInteger)v.size());
}
NSMutableSet *NSMutableSet::setWithObjects(id first, ...) {
  va_list ap;
  va_start(ap, first);
  std::vector<id> v = variadicObjects(first, ap);
  va_end(ap);
  // Sent to the NSMutableSet class, so the allocation picks the mutable concrete class.
  return reinterpret_cast<NSMutableSet *>(
      ov::send<id>(classObject(), OV_SEL(setWithObjects:count:), (const id *)v.data(), (NSUInteger)v.size()));
}

OV_REGISTER_CLASS(NSSet, NSObject) {
  cls.classImp("allocWithZone:", &setAllocWithZone);
  cls.classImp("set", &classSet);
  cls.classImp("setWithObject:", &classSetWithObject);
  cls.classImp("setWithObjects:count:", &classSetWithObjectsCount);
  // A variadic function is registered by its raw pointer with a type string written by hand, which
  // describes the fixed arguments only.
  cls.rawClassImp("setWithObjects:", reinterpret_cast<IMP>(&classSetWithObjects), "@12#0:4@8");
  cls.classImp("setWithArray:", &classSetWithArray);
  cls.classImp("setWithSet:", &classSetWithSet);
  cls.imp("count", &abstractCount);
  cls.imp("member:", &abstractMember);
  cls.imp("objectEnumerator", &abstractObjectEnumerator);
  cls.imp("init", &setInit);
  cls.imp("initWithObjects:count:", &setInitWithObjectsCount);
  cls.rawImp("initWithObjects:", reinterpret_cast<IMP>(&setInitWithObjects), "@12@0:4@8");
  cls.imp("initWithArray:", &setInitWithArray);
  cls.imp("initWithSet:", &setInitWithSet);
  cls.imp("allObjects", &setAllObjects);
  cls.imp("anyObject", &setAnyObject);
  cls.imp("containsObject:", &setContainsObject);
  cls.imp("isSubsetOfSet:", &setIsSubsetOfSet);
  cls.imp("isEqualToSet:", &setIsEqualToSet);
  cls.imp("isEqual:", &setIsEqual);
  cls.imp("hash", &setHash);
  cls.imp("intersectsSet:", &setIntersectsSet);
  cls.imp("makeObjectsPerformSelector:", &setMakePerform);
  cls.imp("setByAddingObject:", &setByAddingObject);
  cls.imp("description", &setDescription);
  cls.imp("descriptionWithLocale:", &setDescriptionLocale);
  cls.imp("descriptionWithLocale:indent:", &setDescriptionIndent);
  cls.imp("copyWithZone:", &setCopyWithZone);
  cls.imp("mutableCopyWithZone:", &setMutableCopyWithZone);
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
}

OV_REGISTER_CLASS(NSMutableSet, NSSet) {
  // Present from NSMutableSet downwards, since the initializer it sends, initWithCapacity:, is
  // registered here and not on NSSet.
  cls.classImp("setWithCapacity:", &classSetWithCapacity);
  cls.imp("addObject:", &abstractAdd);
  cls.imp("removeObject:", &abstractRemove);
  cls.imp("init", &msetInit);
  cls.imp("initWithCapacity:", &msetInitWithCapacity);
  cls.imp("initWithObjects:count:", &msetInitWithObjectsCount);
  cls.imp("addObjectsFromArray:", &msetAddObjectsFromArray);
  cls.imp("unionSet:", &msetUnionSet);
  cls.imp("minusSet:", &msetMinusSet);
  cls.imp("intersectSet:", &msetIntersectSet);
  cls.imp("removeAllObjects", &msetRemoveAll);
  cls.imp("setSet:", &msetSetSet);
}

OV_REGISTER_CLASS(OVSet, NSSet) {
  registerShared<OVSet>(cls);
  // Registered for the immutable class alone. OVMutableSet keeps the inherited copyWithZone:, as
  // sharing an object that can change would not be a copy.
  cls.imp("copyWithZone:", &isetCopyWithZone);
}

OV_REGISTER_CLASS(OVMutableSet, NSMutableSet) {
  registerShared<OVMutableSet>(cls);
  // These four work on the table itself and replace the generic versions; unionSet:, minusSet: and
  // the other inherited methods reach them through addObject: and removeObject:.
  cls.imp("initWithCapacity:", &tableInitWithCapacity<OVMutableSet>);
  cls.imp("addObject:", &msetAdd);
  cls.imp("removeObject:", &tableRemoveKey<OVMutableSet>);
  cls.imp("removeAllObjects", &tableRemoveAll<OVMutableSet>);
}
