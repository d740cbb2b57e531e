// NSEnumerator and the private enumerators of the collections.
#include <Foundation/NSArray.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>

#include "OVCollectionSupport.h"
#include "OVConcreteCollections.h"

using namespace ov::detail;

// Walks an array by index; the array is retained while the enumerator lives
// (so every answer stays valid as long as the enumerator does).
struct OVArrayEnumerator : NSEnumerator {
  OV_DECLARE_CLASS(OVArrayEnumerator)
  NSArray *_array;
  NSUInteger _next;   // forward: the next index; reverse: one past it
  BOOL _reverse;
};

// Walks the entries of a concrete dictionary or set in insertion order.
struct OVTableEnumerator : NSEnumerator {
  OV_DECLARE_CLASS(OVTableEnumerator)
  id _collection;
  // Borrowed pointer, never freed here: it stays usable only because _collection is retained for
  // the enumerator's whole life.
  HashCore *_table; // inside _collection
  // Position that hashNext advances. tableEnumerator does not assign it, so the walk relies on
  // alloc handing out a zeroed instance.
  uint32_t _cursor;
  uint32_t _part;   // TablePart
};

// Values of any dictionary, by its key enumerator.
struct OVDictionaryValueEnumerator : NSEnumerator {
  OV_DECLARE_CLASS(OVDictionaryValueEnumerator)
  NSDictionary *_dictionary;
  NSEnumerator *_keys;
};

namespace {

// Subclasses must supply nextObject. There is no return statement because raiseAbstract does not
// come back.
id abstractNextObject(NSEnumerator *self, SEL cmd) { raiseAbstract(self, cmd); }
// Gathers the elements into a vector first, since the count has to be known before the array is
// built. With nothing to collect, the array is made with count 0.
id enumeratorAllObjects(NSEnumerator *self, SEL) {
  std::vector<id> v = enumeratorElements(self);
  return NSArray::arrayWithObjects(v.data(), (NSUInteger)v.size());
}

// Clears the field before the release, so that code running during the release finds a null array
// and arrayNext answers null. It is called from dealloc and not at the end of the walk, which
// keeps returned objects alive until then.
void finishArrayWalk(OVArrayEnumerator *self) {
  NSArray *a = self->_array;
  self->_array = nullptr;
  if (a) a->release();
}
// Storage pointer and count are fetched again on each call, because a mutable array may have moved
// or resized its storage since the last one. Arrays without direct storage go through count and
// objectAtIndex.
id arrayNext(OVArrayEnumerator *self, SEL) {
  NSArray *a = self->_array;
  if (!a) return nullptr;
  id *contents;
  NSUInteger n;
  bool direct = concreteArrayStorage(a, &contents, &n);
  if (!direct) n = a->count();
  NSUInteger index;
  if (self->_reverse) {
    // With _next at 5 and only 2 elements left, the walk resumes at index 1 instead of reading
    // past the end. A plain reverse walk over 3 elements starts with _next 3 and yields indexes 2,
    // 1, 0.
    if (self->_next > n) self->_next = n; // the array shrank
    if (self->_next == 0) return nullptr;
    index = --self->_next;
  } else {
    if (self->_next >= n) return nullptr;
    index = self->_next++;
  }
  return direct ? contents[index] : a->objectAtIndex(index);
}
void arrayEnumeratorDealloc(OVArrayEnumerator *self, SEL) {
  finishArrayWalk(self);
  ov::sendSuper<void>(OVArrayEnumerator::classObject(), self, OV_SEL(dealloc));
}

// A null table counts as an empty collection. Any part other than keys yields the entry's value.
id tableNext(OVTableEnumerator *self, SEL) {
  if (!self->_table) return nullptr;
  const HashEntry *e = hashNext(*self->_table, &self->_cursor);
  if (!e) return nullptr;
  return reinterpret_cast<id>(const_cast<void *>(self->_part == (uint32_t)TablePart::keys ? e->key : e->value));
}
void tableEnumeratorDealloc(OVTableEnumerator *self, SEL) {
  ov::send<void>(self->_collection, OV_SEL(release));
  ov::sendSuper<void>(OVTableEnumerator::classObject(), self, OV_SEL(dealloc));
}

// Looks each key up at the moment it is reached, so a value replaced during the walk is returned
// in its new form.
id valueNext(OVDictionaryValueEnumerator *self, SEL) {
  // Keys whose value has gone (the dictionary changed) are passed over.
  while (id key = self->_keys->nextObject())
    if (id value = self->_dictionary->objectForKey(key)) return value;
  return nullptr;
}
void valueEnumeratorDealloc(OVDictionaryValueEnumerator *self, SEL) {
  ov::send<void>(self->_keys, OV_SEL(release));
  ov::send<void>(self->_dictionary, OV_SEL(release));
  ov::sendSuper<void>(OVDictionaryValueEnumerator::classObject(), self, OV_SEL(dealloc));
}

} // namespace

namespace ov::detail {

// The result is autoreleased, so a caller that keeps it past the current pool must retain it. A
// reverse walk starts at the count, one past the last index.
NSEnumerator *arrayEnumerator(NSArray *array, bool reverse) {
  auto *e = reinterpret_cast<OVArrayEnumerator *>(OVArrayEnumerator::alloc()->init());
  e->_array = reinterpret_cast<NSArray *>(array->retain());
  e->_reverse = reverse ? YES : NO;
  e->_next = reverse ? array->count() : 0;
  return reinterpret_cast<NSEnumerator *>(e->autorelease());
}

// The table must belong to the collection passed with it, because retaining the collection is what
// keeps the table alive.
NSEnumerator *tableEnumerator(id collection, HashCore *table, TablePart part) {
  auto *e = reinterpret_cast<OVTableEnumerator *>(OVTableEnumerator::alloc()->init());
  e->_collection = ov::send<id>(collection, OV_SEL(retain));
  e->_table = table;
  e->_part = (uint32_t)part;
  return reinterpret_cast<NSEnumerator *>(e->autorelease());
}

NSEnumerator *dictionaryValueEnumerator(NSDictionary *dictionary) {
  NSEnumerator *keys = dictionary->keyEnumerator();
  auto *e = reinterpret_cast<OVDictionaryValueEnumerator *>(OVDictionaryValueEnumerator::alloc()->init());
  e->_dictionary = reinterpret_cast<NSDictionary *>(dictionary->retain());
  e->_keys = reinterpret_cast<NSEnumerator *>(ov::send<id>(keys, OV_SEL(retain)));
  // An empty array's enumerator stands in when the dictionary gives no key enumerator, so
  // valueNext ends at once and needs no null check.
  if (!e->_keys) e->_keys = reinterpret_cast<NSEnumerator *>(NSArray::array()->objectEnumerator()->retain());
  return reinterpret_cast<NSEnumerator *>(e->autorelease());
}

} // namespace ov::detail

OV_REGISTER_CLASS(NSEnumerator, NSObject) {
  cls.imp("nextObject", &abstractNextObject);
  cls.imp("allObjects", &enumeratorAllObjects);
}

// allObjects is inherited from NSEnumerator; the private enumerators override just nextObject and
// dealloc.
OV_REGISTER_CLASS(OVArrayEnumerator, NSEnumerator) {
  cls.ivar("_array", &OVArrayEnumerator::_array);
  cls.ivar("_next", &OVArrayEnumerator::_next);
  cls.ivar("_reverse", &OVArrayEnumerator::_reverse);
  cls.imp("nextObject", &arrayNext);
  cls.imp("dealloc", &arrayEnumeratorDealloc);
}

OV_REGISTER_CLASS(OVTableEnumerator, NSEnumerator) {
  cls.ivar("_collection", &OVTableEnumerator::_collection);
  cls.ivar("_table", &OVTableEnumerator::_table);
  cls.ivar("_cursor", &OVTableEnumerator::_cursor);
  cls.ivar("_part", &OVTableEnumerator::_part);
  cls.imp("nextObject", &tableNext);
  cls.imp("dealloc", &tableEnumeratorDealloc);
}

OV_REGISTER_CLASS(OVDictionaryValueEnumerator, NSEnumerator) {
  cls.ivar("_dictionary", &OVDictionaryValueEnumerator::_dictionary);
  cls.ivar("_keys", &OVDictionaryValueEnumerator::_keys);
  cls.imp("nextObject", &valueNext);
  cls.imp("dealloc", &valueEnumeratorDealloc);
}
