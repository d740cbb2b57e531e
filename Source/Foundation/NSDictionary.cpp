// NSDictionary and NSMutableDictionary: the abstract classes, written on the
// primitives (-count, -objectForKey:, -keyEnumerator; -setObject:forKey:,
// -removeObjectForKey:). The concrete classes are in OVConcreteDictionary.cpp.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/OVPropertyList.h>
#include <Foundation/OVRef.h>

#include "OVCollectionSupport.h"
#include "OVConcreteCollections.h"

using namespace ov::detail;

namespace {

using Dict = NSDictionary;
using MDict = NSMutableDictionary;

NSArray *immutableArray(const std::vector<id> &v) {
  return NSArray::arrayWithObjects(v.data(), (NSUInteger)v.size());
}

// Parallel lists: values[i] belongs to keys[i]. The pointers are not retained, so code that
// changes a dictionary while using them needs RetainedPairs.
struct Pairs {
  std::vector<id> keys, values;
};
// Every pair of a dictionary, in key-enumeration order.
Pairs pairsOf(Dict *d) {
  Pairs p;
  if (!d) return p;
  p.keys = enumeratorElements(d->keyEnumerator());
  p.values.reserve(p.keys.size());
  for (id k : p.keys) p.values.push_back(d->objectForKey(k));
  return p;
}

// Keeps every key and value of a snapshot alive for a scope.
class RetainedPairs {
public:
  explicit RetainedPairs(Pairs p) : pairs(std::move(p)) {
    for (id o : pairs.keys) ov::send<id>(o, OV_SEL(retain));
    for (id o : pairs.values) ov::send<id>(o, OV_SEL(retain));
  }
  ~RetainedPairs() {
    for (id o : pairs.keys) ov::send<void>(o, OV_SEL(release));
    for (id o : pairs.values) ov::send<void>(o, OV_SEL(release));
  }
  // A copy would release the same objects a second time in its destructor.
  RetainedPairs(const RetainedPairs &) = delete;
  RetainedPairs &operator=(const RetainedPairs &) = delete;
  Pairs pairs;
};

// ---------------------------------------------------------------- class side

id dictAllocWithZone(Class self, SEL, NSZone *zone) {
  if (self == NSDictionary::classObject()) return NSAllocateObject(OVDictionary::classObject(), 0, zone);
  if (self == NSMutableDictionary::classObject())
    return NSAllocateObject(OVMutableDictionary::classObject(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}
id classDictionary(Class self, SEL) { return autoreleasedInstance(self, OV_SEL(init)); }
id classWithObjectsForKeysCount(Class self, SEL, const id *objects, const id *keys, NSUInteger n) {
  return autoreleasedInstance(self, OV_SEL(initWithObjects:forKeys:count:), objects, keys, n);
}
// Treats the addresses of its two parameters as arrays of length one, so a single pair takes the
// same path as many.
id classWithObjectForKey(Class self, SEL, id object, id key) {
  return classWithObjectsForKeysCount(self, OV_SEL(dictionaryWithObjects:forKeys:count:), &object, &key, 1);
}
id classWithObjectsForKeys(Class self, SEL, NSArray *objects, NSArray *keys) {
  return autoreleasedInstance(self, OV_SEL(initWithObjects:forKeys:), objects, keys);
}
// value, key, value, key, ..., nil. False for a value without a key.
bool variadicPairs(id first, va_list ap, Pairs &p) {
  for (id value = first; value; value = va_arg(ap, id)) {
    id key = va_arg(ap, id);
    if (!key) return false;
    p.values.push_back(value);
    p.keys.push_back(key);
  }
  return true;
}
[[noreturn]] void raiseUnpaired(id self, SEL cmd) {
  raiseNilArgument(self, cmd, "a value without a key (the arguments are value, key, ..., nil)");
}
id classWithObjectsAndKeys(Class self, SEL cmd, id first, ...) {
  va_list ap;
  va_start(ap, first);
  Pairs p;
  bool paired = variadicPairs(first, ap, p);
  // Comes before the check because raising leaves the function and would skip it.
  va_end(ap);
  if (!paired) raiseUnpaired(reinterpret_cast<id>(self), cmd);
  return classWithObjectsForKeysCount(self, cmd, p.values.data(), p.keys.data(), (NSUInteger)p.keys.size());
}
id classWithDictionary(Class self, SEL, Dict *other) {
  return autoreleasedInstance(self, OV_SEL(initWithDictionary:), other);
}
// Returns nil for a missing path, for a file that gives no property list, and for one whose top
// object is not a dictionary. The contents are then copied through the receiving class, so a
// mutable class gives a mutable result.
id classWithContentsOfFile(Class self, SEL, NSString *path) {
  if (!path) return nullptr;
  id list = OVPropertyListFromFile(path, nullptr);
  if (!list || !ov::send<BOOL>(list, OV_SEL(isKindOfClass:), NSDictionary::classObject())) return nullptr;
  return classWithDictionary(self, OV_SEL(dictionaryWithDictionary:), reinterpret_cast<Dict *>(list));
}
id classWithCapacity(Class self, SEL, NSUInteger capacity) {
  return autoreleasedInstance(self, OV_SEL(initWithCapacity:), capacity);
}

// ---------------------------------------------------------------- NSDictionary

NSUInteger abstractCount(Dict *self, SEL cmd) { raiseAbstract(self, cmd); }
id abstractObjectForKey(Dict *self, SEL cmd, id) { raiseAbstract(self, cmd); }
id abstractKeyEnumerator(Dict *self, SEL cmd) { raiseAbstract(self, cmd); }

// Routes plain init to the count initialiser with no pairs, so a subclass that overrides that one
// also gets init. The casts give the null arguments the pointer type the method declares.
id dictInit(Dict *self, SEL) {
  return ov::send<id>(self, OV_SEL(initWithObjects:forKeys:count:), (const id *)nullptr, (const id *)nullptr, 0u);
}
id dictInitWithObjectsForKeysCount(Dict *self, SEL cmd, const id *, const id *, NSUInteger n) {
  // An empty dictionary needs no storage from this class, so NSObject's init is enough. Sending
  // init to self would come back here through dictInit and never end. With pairs there is nowhere
  // to put them, and it raises.
  if (n == 0) return ov::sendSuper<id>(NSDictionary::classObject(), self, OV_SEL(init));
  raiseAbstractInit(self, cmd);
}
id dictInitWithObjectsForKeys(Dict *self, SEL cmd, NSArray *objects, NSArray *keys) {
  std::vector<id> v = arrayElements(objects), k = arrayElements(keys);
  if (v.size() != k.size()) {
    // The class is noted first because the receiver is released before raising and its isa may not
    // be read after that.
    Class cls = self->isa;
    self->release();
    ov::raise(NSInvalidArgumentException, "-[%s %s]: %u objects for %u keys", cls->name, sel_getName(cmd),
              (unsigned)v.size(), (unsigned)k.size());
  }
  // The vectors stay alive until this call returns, so the initialiser can read the arrays but
  // must not keep the pointers to them.
  return ov::send<id>(self, OV_SEL(initWithObjects:forKeys:count:), (const id *)v.data(), (const id *)k.data(),
                      (NSUInteger)k.size());
}
id dictInitWithObjectsAndKeys(Dict *self, SEL cmd, id first, ...) {
  va_list ap;
  va_start(ap, first);
  Pairs p;
  bool paired = variadicPairs(first, ap, p);
  va_end(ap);
  // An initialiser that raises must first give up its receiver, or the object would leak. The
  // class stands in for it in the message.
  if (!paired) {
    Class cls = self->isa;
    self->release();
    raiseUnpaired(reinterpret_cast<id>(cls), cmd);
  }
  return ov::send<id>(self, OV_SEL(initWithObjects:forKeys:count:), (const id *)p.values.data(),
                      (const id *)p.keys.data(), (NSUInteger)p.keys.size());
}
// A nil dictionary yields no pairs and so makes an empty one. The source may be of any dictionary
// class, as it is read through pairsOf.
id dictInitWithDictionary(Dict *self, SEL, Dict *other) {
  Pairs p = pairsOf(other);
  return ov::send<id>(self, OV_SEL(initWithObjects:forKeys:count:), (const id *)p.values.data(),
                      (const id *)p.keys.data(), (NSUInteger)p.keys.size());
}

id dictObjectEnumerator(Dict *self, SEL) { return dictionaryValueEnumerator(self); }
id dictAllKeys(Dict *self, SEL) { return immutableArray(enumeratorElements(self->keyEnumerator())); }
id dictAllValues(Dict *self, SEL) { return immutableArray(pairsOf(self).values); }
// Looks at all pairs, since values are not indexed. A nil object matches nothing and gives an
// empty array, not nil.
id dictAllKeysForObject(Dict *self, SEL, id object) {
  std::vector<id> out;
  if (object) {
    Pairs p = pairsOf(self);
    for (size_t i = 0; i < p.keys.size(); i++)
      if (objectsEqual(p.values[i], object)) out.push_back(p.keys[i]);
  }
  return immutableArray(out);
}
// The result has one entry per requested key, in the same order, so result[i] answers keys[i]. The
// marker fills the places of absent keys, as an array cannot hold nil, and must therefore not be
// nil itself.
id dictObjectsForKeys(Dict *self, SEL cmd, NSArray *keys, id marker) {
  if (!marker) raiseNilArgument(self, cmd, "nil not-found marker");
  std::vector<id> out;
  for (id k : arrayElements(keys)) {
    id v = self->objectForKey(k);
    out.push_back(v ? v : marker);
  }
  return immutableArray(out);
}
id dictKeysSortedByValue(Dict *self, SEL cmd, SEL comparator) {
  if (!comparator) raiseNilArgument(self, cmd, "null comparison selector");
  Pairs p = pairsOf(self);
  // Sort indexes (as fake ids) by their values, then map back to keys.
  std::vector<id> order(p.keys.size());
  // These ids are plain numbers, and the first of them is nil. They may be used as indexes but
  // never sent a message.
  for (size_t i = 0; i < order.size(); i++) order[i] = reinterpret_cast<id>((uintptr_t)i);
  // With values 3, 1, 2 for keys a, b, c the order goes from 0, 1, 2 to 1, 2, 0, and the keys come
  // out as b, c, a. The sort is stable, so keys with equal values stay in enumeration order.
  stableSort(order.data(), order.size(), [&](id a, id b) {
    return ov::send<NSComparisonResult>(p.values[(uintptr_t)a], comparator, p.values[(uintptr_t)b]);
  });
  std::vector<id> out;
  out.reserve(order.size());
  for (id i : order) out.push_back(p.keys[(uintptr_t)i]);
  return immutableArray(out);
}

// Looks up the receiver's keys in the other dictionary and not the reverse: with equal counts and
// distinct keys, finding them all leaves no room for an extra one.
BOOL dictIsEqualToDictionary(Dict *self, SEL, Dict *other) {
  if (other == self) return YES;
  if (!other || other->count() != self->count()) return NO;
  // Values may themselves be dictionaries and lead back into this method, so the guard is held
  // until the comparison is done. The cheap tests above come first.
  NestingGuard guard("-[NSDictionary isEqualToDictionary:]");
  Pairs p = pairsOf(self);
  for (size_t i = 0; i < p.keys.size(); i++) {
    id theirs = other->objectForKey(p.keys[i]);
    if (!theirs) return NO;
    // The same object on both sides counts as equal without being sent isEqual:.
    if (theirs != p.values[i] && !ov::send<BOOL>(p.values[i], OV_SEL(isEqual:), theirs)) return NO;
  }
  return YES;
}
// Accepts any kind of dictionary, so a mutable and an immutable one with the same contents are
// equal.
BOOL dictIsEqual(Dict *self, SEL, id other) {
  if (other == reinterpret_cast<id>(self)) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSDictionary::classObject())) return NO;
  return self->isEqualToDictionary(reinterpret_cast<Dict *>(other));
}
// Equal dictionaries have equal counts, so this agrees with isEqual: and does not depend on
// enumeration order. Dictionaries of the same size all share a hash.
NSUInteger dictHash(Dict *self, SEL) { return self->count(); }

// Writes one "key = value;" line per pair in enumeration order. Entries sit one level deeper than
// the closing brace, and nested elements are given that deeper level, so inner containers line up
// under their key.
NSString *dictDescriptionIndent(Dict *self, SEL, NSDictionary *locale, NSUInteger indent) {
  NestingGuard guard("-[NSDictionary description]");
  Pairs p = pairsOf(self);
  if (p.keys.empty()) return "{}"_ns;
  Units out(u"{\n");
  for (size_t i = 0; i < p.keys.size(); i++) {
    appendIndent(out, indent + 1);
    appendElement(out, p.keys[i], locale, indent + 1);
    out.append(u" = ");
    appendElement(out, p.values[i], locale, indent + 1);
    out.append(u";\n");
  }
  appendIndent(out, indent);
  out.push_back(u'}');
  return stringFromUnits(out);
}
NSString *dictDescriptionLocale(Dict *self, SEL, NSDictionary *locale) {
  return self->descriptionWithLocale(locale, 0);
}
NSString *dictDescription(Dict *self, SEL) { return self->descriptionWithLocale(nullptr, 0); }

// Builds a new dictionary and does not merely retain the receiver, which may be mutable and change
// later. Allocation through NSDictionary selects the concrete class, and the caller owns the
// result.
id dictCopyWithZone(Dict *self, SEL, NSZone *zone) {
  id d = ov::send<id>(NSDictionary::classObject(), OV_SEL(allocWithZone:), zone);
  return ov::send<id>(d, OV_SEL(initWithDictionary:), self);
}
id dictMutableCopyWithZone(Dict *self, SEL, NSZone *zone) {
  id d = ov::send<id>(NSMutableDictionary::classObject(), OV_SEL(allocWithZone:), zone);
  return ov::send<id>(d, OV_SEL(initWithDictionary:), self);
}

// ---------------------------------------------------------------- NSMutableDictionary

void abstractSetObject(MDict *self, SEL cmd, id, id) { raiseAbstract(self, cmd); }
void abstractRemoveObject(MDict *self, SEL cmd, id) { raiseAbstract(self, cmd); }

// Replaces the inherited init, so mutable dictionaries start from initWithCapacity: and are filled
// afterwards, not created from a list of pairs.
id mdictInit(MDict *self, SEL) { return ov::send<id>(self, OV_SEL(initWithCapacity:), 0u); }
// The root initialiser of mutable dictionaries: NSObject's, not NSDictionary's
// (which would come back through -initWithObjects:forKeys:count:).
id mdictInitWithCapacity(MDict *self, SEL, NSUInteger) {
  return ov::sendSuper<id>(NSDictionary::classObject(), self, OV_SEL(init));
}
id mdictInitWithObjectsForKeysCount(MDict *self, SEL cmd, const id *objects, const id *keys, NSUInteger n) {
  // Checked before anything is stored, so a nil key or object cannot leave a half-filled
  // dictionary behind.
  refuseNilPairs(self, cmd, objects, keys, n);
  auto *d = reinterpret_cast<MDict *>(ov::send<id>(self, OV_SEL(initWithCapacity:), n));
  // Uses d and not self, because the initialiser may return another object or nil. Pairs are set
  // in order, so for equal keys the last value wins.
  for (NSUInteger i = 0; d && i < n; i++) d->setObject(objects[i], keys[i]);
  return reinterpret_cast<id>(d);
}
// Works from a retained snapshot, since setting a value may release the one it replaces. A nil
// dictionary adds nothing.
void mdictAddEntries(MDict *self, SEL, Dict *other) {
  RetainedPairs rp(pairsOf(other)); // other may be the receiver
  for (size_t i = 0; i < rp.pairs.keys.size(); i++) self->setObject(rp.pairs.values[i], rp.pairs.keys[i]);
}
void mdictRemoveAll(MDict *self, SEL) {
  // The keys are gathered first so that nothing is removed during an enumeration. They are
  // retained because the dictionary may hold the last reference to a key that is still in use as
  // the argument.
  RetainedElements keys(enumeratorElements(self->keyEnumerator()));
  for (id k : keys.items) self->removeObjectForKey(k);
}
void mdictRemoveObjectsForKeys(MDict *self, SEL, NSArray *keys) {
  for (id k : arrayElements(keys)) self->removeObjectForKey(k);
}
void mdictSetDictionary(MDict *self, SEL, Dict *other) {
  // The snapshot must be taken before the receiver is emptied: other may be the receiver itself,
  // or its objects may be kept alive by the receiver alone. A nil dictionary just empties it.
  RetainedPairs rp(pairsOf(other));
  self->removeAllObjects();
  for (size_t i = 0; i < rp.pairs.keys.size(); i++) self->setObject(rp.pairs.values[i], rp.pairs.keys[i]);
}

} // namespace

// ---------------------------------------------------------------- C++ variadic faces


NSDictionary *NSDictionary::dictionaryWithObjectsAndKeys(id first, ...) {
  // A C++ function cannot hand its variable arguments on to another variadic one, so this face
  // collects the pairs itself and then calls the counted method.
  va_list ap;
  va_start(ap, first);
  Pairs p;
  bool paired = variadicPairs(first, ap, p);
  va_end(ap);
  if (!paired) raiseUnpaired(reinterpret_cast<id>(classObject()), OV_SEL(dictionaryWithObjectsAndKeys:));
  return dictionaryWithObjects(p.values.data(), p.keys.data(), (NSUInteger)p.keys.size());
}
NSMutableDictionary *NSMutableDictionary::dictionaryWithObjectsAndKeys(id first, ...) {
  va_list ap;
  va_start(ap, first);
  Pairs p;
  bool paired = variadicPairs(first, ap, p);
  va_end(ap);
  if (!paired) raiseUnpaired(reinterpret_cast<id>(classObject()), OV_SEL(dictionaryWithObjectsAndKeys:));
  return dictionaryWithObjects(p.values.data(), p.keys.data(), (NSUInteger)p.keys.size());
}
NSDictionary *NSDictionary::initWithObjectsAndKeys(id first, ...) {
  va_list ap;
  va_start(ap, first);
  Pairs p;
  bool paired = variadicPairs(first, ap, p);
  va_end(ap);
  if (!paired) {
    // Same order as in the message form of this initialiser: note the class, release the receiver,
    // then raise.
    Class cls = isa;
    release();
    raiseUnpaired(reinterpret_cast<id>(cls), OV_SEL(initWithObjectsAndKeys:));
  }
  return initWithObjects(p.values.data(), p.keys.data(), (NSUInteger)p.keys.size());
}

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSDictionary, NSObject) {
  cls.classImp("allocWithZone:", &dictAllocWithZone);
  cls.classImp("dictionary", &classDictionary);
  cls.classImp("dictionaryWithObject:forKey:", &classWithObjectForKey);
  cls.classImp("dictionaryWithObjects:forKeys:count:", &classWithObjectsForKeysCount);
  cls.classImp("dictionaryWithObjects:forKeys:", &classWithObjectsForKeys);
  // Registered raw with its encoding written out. It covers the fixed arguments alone, receiver at
  // 0, selector at 4 and first object at 8, 12 bytes in all; the variable ones cannot be
  // described.
  cls.rawClassImp("dictionaryWithObjectsAndKeys:", reinterpret_cast<IMP>(&classWithObjectsAndKeys), "@12#0:4@8");
  cls.classImp("dictionaryWithDictionary:", &classWithDictionary);
  cls.classImp("dictionaryWithContentsOfFile:", &classWithContentsOfFile);

  cls.imp("count", &abstractCount);
  cls.imp("objectForKey:", &abstractObjectForKey);
  cls.imp("keyEnumerator", &abstractKeyEnumerator);
  cls.imp("init", &dictInit);
  cls.imp("initWithObjects:forKeys:count:", &dictInitWithObjectsForKeysCount);
  cls.imp("initWithObjects:forKeys:", &dictInitWithObjectsForKeys);
  cls.rawImp("initWithObjectsAndKeys:", reinterpret_cast<IMP>(&dictInitWithObjectsAndKeys), "@12@0:4@8");
  cls.imp("initWithDictionary:", &dictInitWithDictionary);
  cls.imp("objectEnumerator", &dictObjectEnumerator);
  cls.imp("allKeys", &dictAllKeys);
  cls.imp("allValues", &dictAllValues);
  cls.imp("allKeysForObject:", &dictAllKeysForObject);
  cls.imp("objectsForKeys:notFoundMarker:", &dictObjectsForKeys);
  cls.imp("keysSortedByValueUsingSelector:", &dictKeysSortedByValue);
  cls.imp("isEqualToDictionary:", &dictIsEqualToDictionary);
  cls.imp("isEqual:", &dictIsEqual);
  cls.imp("hash", &dictHash);
  cls.imp("description", &dictDescription);
  cls.imp("descriptionWithLocale:", &dictDescriptionLocale);
  cls.imp("descriptionWithLocale:indent:", &dictDescriptionIndent);
  cls.imp("copyWithZone:", &dictCopyWithZone);
  cls.imp("mutableCopyWithZone:", &dictMutableCopyWithZone);
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
}

// Whatever is not listed here is inherited. The abstract primitives and the NSCopying methods come
// from NSDictionary.
OV_REGISTER_CLASS(NSMutableDictionary, NSDictionary) {
  cls.classImp("dictionaryWithCapacity:", &classWithCapacity);
  cls.imp("setObject:forKey:", &abstractSetObject);
  cls.imp("removeObjectForKey:", &abstractRemoveObject);
  cls.imp("init", &mdictInit);
  cls.imp("initWithCapacity:", &mdictInitWithCapacity);
  // The inherited initialisers that take arrays, argument lists or a dictionary all send this
  // selector, so overriding it is enough to make them fill a mutable dictionary.
  cls.imp("initWithObjects:forKeys:count:", &mdictInitWithObjectsForKeysCount);
  cls.imp("addEntriesFromDictionary:", &mdictAddEntries);
  cls.imp("removeAllObjects", &mdictRemoveAll);
  cls.imp("removeObjectsForKeys:", &mdictRemoveObjectsForKeys);
  cls.imp("setDictionary:", &mdictSetDictionary);
}
