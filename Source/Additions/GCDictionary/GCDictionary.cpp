// GCDictionary and GCMutableDictionary: dictionaries that take part in the
// cycle collector, and their enumerators.
//
// The pairs live in a map table whose keys and values are small records
// (GCInfo): the object and whether it was collectable when it was stored.
// The map's callbacks hash, compare, retain and release through the records.
#include "GCObject/GCObjectPrivate.h"

#include <OrvaneBase/GCDictionary.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <Foundation/NSAutoreleasePool.h>

using ov::gc::outOfMemory;

static_assert(offsetof(GCDictionary, gc) == ov::gc::infoOffset, "GCDictionary lays gc out as GCObject does");
static_assert(offsetof(GCMutableDictionary, gc) == ov::gc::infoOffset,
              "GCMutableDictionary lays gc out as GCObject does");
static_assert(offsetof(GCMutableDictionary, _map) == offsetof(GCDictionary, _map), "the dictionary layouts agree");

namespace {

// One key or value as the map holds it.
struct GCInfo {
  id object;      // retained through the map's callbacks
  BOOL isGCObject;
  uint8_t insert; // InsertState bits while NSMapInsert runs, else 0
};
static_assert(sizeof(GCInfo) == 16, "a record is 16 bytes on this host");

// While a pair is being inserted its records say what the map did with
// them, so that nothing leaks or is freed twice if the insertion fails.
enum InsertState : uint8_t {
  kPending = 0x1,  // being inserted
  kRetained = 0x2, // the map retained it
  kReleased = 0x4, // the map released it again (the record is ours to free)
};

Class gcClass = nullptr; // GCObject, remembered by +[GCDictionary initialize]
bool mutableBeenHere = false;

GCInfo *recordOf(const void *p) { return static_cast<GCInfo *>(const_cast<void *>(p)); }
NSString *className(const void *self) { return NSStringFromClass(reinterpret_cast<id>(const_cast<void *>(self))->isa); }

// ---------------------------------------------------------------- map callbacks

NSUInteger _GCHashObject(NSMapTable *, const void *record) {
  return ov::send<NSUInteger>(recordOf(record)->object, OV_SEL(hash));
}

BOOL _GCCompareObjects(NSMapTable *, const void *first, const void *second) {
  return ov::send<BOOL>(recordOf(first)->object, OV_SEL(isEqual:), recordOf(second)->object);
}

void _GCRetainObjects(NSMapTable *, const void *record) {
  GCInfo *info = recordOf(record);
  ov::send<id>(info->object, OV_SEL(retain));
  if (info->insert & kPending) info->insert |= kRetained;
}

// The map of a dictionary being freed by a collection (nil otherwise).
NSMapTable *sparingMap = nullptr;

// A dictionary freed during a collection leaves its collectable objects to
// the collector; only their records go. Pairs taken out of a surviving
// dictionary meanwhile are released as always.
void _GCReleaseObjects(NSMapTable *table, void *record) {
  GCInfo *info = recordOf(record);
  id object = nullptr;
  if (!(table == sparingMap && info->isGCObject && ov::gc::isCollecting())) {
    object = info->object;
    info->object = nullptr;
  }
  if (info->insert & kPending) info->insert |= kReleased;
  else NSZoneFree(NSDefaultMallocZone(), info);
  ov::send<void>(object, OV_SEL(release));
}

NSString *_GCDescribeObjects(NSMapTable *, const void *record) {
  return ov::send<NSString *>(recordOf(record)->object, OV_SEL(description));
}

const NSMapTableKeyCallBacks GCInfoMapKeyCallBacks = {&_GCHashObject,     &_GCCompareObjects, &_GCRetainObjects,
                                                      &_GCReleaseObjects, &_GCDescribeObjects, nullptr};
const NSMapTableValueCallBacks GCInfoValueCallBacks = {&_GCRetainObjects, &_GCReleaseObjects, &_GCDescribeObjects};

// ---------------------------------------------------------------- pairs

BOOL isCollectable(id object) { return ov::send<BOOL>(object, OV_SEL(isKindOfClass:), gcClass) ? YES : NO; }

GCInfo *newRecord(id owner, SEL cmd, id object) {
  BOOL flag = isCollectable(object);
  auto *info = static_cast<GCInfo *>(NSZoneMalloc(NSDefaultMallocZone(), sizeof(GCInfo)));
  if (!info) outOfMemory(owner, cmd, sizeof(GCInfo));
  info->object = object;
  info->isGCObject = flag;
  info->insert = kPending;
  return info;
}

// After a failed insertion: a record the map stored stays; one it handed
// back, or never took, is freed (with the reference it took, if any).
void settleFailed(GCInfo *info, const void *storedKey, const void *storedValue) {
  if (info == storedKey || info == storedValue) {
    info->insert = 0;
    return;
  }
  if (!(info->insert & kReleased) && (info->insert & kRetained)) ov::send<void>(info->object, OV_SEL(release));
  NSZoneFree(NSDefaultMallocZone(), info);
}

void settle(GCInfo *info) {
  if (info->insert & kReleased) NSZoneFree(NSDefaultMallocZone(), info);
  else info->insert = 0;
}

// Stores the pair (an equal key already present is replaced, key and value).
void insertPair(id owner, SEL cmd, NSMapTable *map, id key, id value) {
  GCInfo *keyRecord = newRecord(owner, cmd, key);
  GCInfo *valueRecord = nullptr;
  try {
    valueRecord = newRecord(owner, cmd, value);
  } catch (...) {
    NSZoneFree(NSDefaultMallocZone(), keyRecord);
    throw;
  }
  try {
    NSMapInsert(map, keyRecord, valueRecord);
  } catch (...) {
    void *storedKey = nullptr, *storedValue = nullptr;
    try {
      NSMapMember(map, keyRecord, &storedKey, &storedValue);
    } catch (...) {
    }
    settleFailed(keyRecord, storedKey, storedValue);
    settleFailed(valueRecord, storedKey, storedValue);
    throw;
  }
  settle(keyRecord);
  settle(valueRecord);
}

NSUInteger mapCapacity(NSUInteger pairs) {
  unsigned long long capacity = (unsigned long long)pairs * 4 / 3;
  return capacity > NSUIntegerMax ? NSUIntegerMax : (NSUInteger)capacity;
}

NSMapTable *newMap(NSUInteger pairs, NSZone *zone) {
  return NSCreateMapTableWithZone(GCInfoMapKeyCallBacks, GCInfoValueCallBacks, mapCapacity(pairs), zone);
}

[[noreturn]] void raiseNilPair() { ov::raise(NSInvalidArgumentException, "Nil object added in dictionary"); }

bool isCollectableDictionary(id object) {
  return ov::send<BOOL>(object, OV_SEL(isKindOfClass:), GCDictionary::classObject()) ||
         ov::send<BOOL>(object, OV_SEL(isKindOfClass:), GCMutableDictionary::classObject());
}

// ---------------------------------------------------------------- GCDictionary

using Dict = GCDictionary;

void dictInitialize(Class, SEL) {
  if (gcClass) return;
  // Messaging GCObject runs its +initialize first (the list head).
  Class root = ov::send<Class>(GCObject::classObject(), OV_SEL(class));
  OVObjCAddClassBehavior(GCDictionary::classObject(), root);
  gcClass = root;
}

Dict *superInit(Dict *self) {
  return reinterpret_cast<Dict *>(ov::sendSuper<id>(GCDictionary::classObject(), self,
                                                    OV_SEL(initWithObjects:forKeys:count:), (const id *)nullptr,
                                                    (const id *)nullptr, 0u));
}

// The pairs are walked from the last to the first, so of two equal keys
// the one nearer the start stays.
id dictInitWithObjects(Dict *self, SEL cmd, const id *objects, const id *keys, NSUInteger count) {
  self = superInit(self);
  if (!self) return nullptr;
  try {
    self->_map = newMap(count, NSDefaultMallocZone());
    for (NSUInteger i = count; i > 0; i--) {
      id key = keys ? keys[i - 1] : nullptr;
      id value = objects ? objects[i - 1] : nullptr;
      if (!key || !value) raiseNilPair();
      insertPair(reinterpret_cast<id>(self), cmd, self->_map, key, value);
    }
  } catch (...) {
    self->release();
    throw;
  }
  return reinterpret_cast<id>(self);
}

id dictInitWithDictionary(Dict *self, SEL cmd, NSDictionary *other) {
  self = superInit(self);
  if (!self) return nullptr;
  try {
    self->_map = newMap(other ? other->count() : 0, NSDefaultMallocZone());
    if (other && isCollectableDictionary(reinterpret_cast<id>(other))) {
      // Another collectable dictionary: straight from its map, no enumerator.
      NSMapEnumerator e = NSEnumerateMapTable(reinterpret_cast<Dict *>(other)->_map);
      void *key, *value;
      while (NSNextMapEnumeratorPair(&e, &key, &value))
        insertPair(reinterpret_cast<id>(self), cmd, self->_map, recordOf(key)->object, recordOf(value)->object);
      NSEndMapTableEnumeration(&e);
    } else if (other) {
      ov::AutoreleasePool pool;
      NSEnumerator *keys = other->keyEnumerator();
      while (id key = keys ? keys->nextObject() : nullptr) {
        id value = other->objectForKey(key);
        if (!value) raiseNilPair(); // only a broken dictionary answers nil here
        insertPair(reinterpret_cast<id>(self), cmd, self->_map, key, value);
      }
    }
  } catch (...) {
    self->release();
    throw;
  }
  return reinterpret_cast<id>(self);
}

NSUInteger dictCount(Dict *self, SEL) { return NSCountMapTable(self->_map); }

id dictObjectForKey(Dict *self, SEL, id key) {
  if (!key) return nullptr;
  GCInfo probe = {key, NO, 0};
  void *value = NSMapGet(self->_map, &probe);
  return value ? recordOf(value)->object : nullptr;
}

id newEnumerator(Class cls, Dict *self) {
  auto *e = reinterpret_cast<_GCDictionaryKeyEnumerator *>(ov::send<id>(cls, OV_SEL(alloc)));
  e = reinterpret_cast<_GCDictionaryKeyEnumerator *>(ov::send<id>(e, OV_SEL(init)));
  e->dict = self->retain();
  e->enumerator = NSEnumerateMapTable(self->_map);
  return e->autorelease();
}

id dictKeyEnumerator(Dict *self, SEL) { return newEnumerator(_GCDictionaryKeyEnumerator::classObject(), self); }
id dictObjectEnumerator(Dict *self, SEL) { return newEnumerator(_GCDictionaryObjectEnumerator::classObject(), self); }

id newImmutableCopy(Dict *self, NSZone *zone) {
  id d = ov::send<id>(GCDictionary::classObject(), OV_SEL(allocWithZone:), zone);
  return ov::send<id>(d, OV_SEL(initWithDictionary:), reinterpret_cast<id>(self));
}

id dictCopyWithZone(Dict *self, SEL, NSZone *zone) {
  if (NSShouldRetainWithZone(reinterpret_cast<id>(self), zone)) return self->retain();
  return newImmutableCopy(self, zone);
}

id dictMutableCopyWithZone(Dict *self, SEL, NSZone *zone) {
  id d = ov::send<id>(GCMutableDictionary::classObject(), OV_SEL(allocWithZone:), zone);
  return ov::send<id>(d, OV_SEL(initWithDictionary:), reinterpret_cast<id>(self));
}

BOOL dictIsKindOfClass(Dict *self, SEL cmd, Class aClass) {
  if (aClass && aClass == gcClass) return YES;
  return ov::sendSuper<BOOL>(GCDictionary::classObject(), self, cmd, aClass);
}

void dictGcDecrement(Dict *self, SEL) {
  self->gc.flags &= ~GCVisitedFlag;
  NSMapEnumerator e = NSEnumerateMapTable(self->_map);
  void *key, *value;
  while (NSNextMapEnumeratorPair(&e, &key, &value)) {
    if (recordOf(key)->isGCObject) ov::send<void>(recordOf(key)->object, OV_SEL(gcDecrementRefCount));
    if (recordOf(value)->isGCObject) ov::send<void>(recordOf(value)->object, OV_SEL(gcDecrementRefCount));
  }
  NSEndMapTableEnumeration(&e);
}

BOOL dictGcIncrement(Dict *self, SEL) {
  if (self->gc.flags & GCVisitedFlag) return NO;
  self->gc.flags |= GCVisitedFlag;
  NSMapEnumerator e = NSEnumerateMapTable(self->_map);
  void *key, *value;
  while (NSNextMapEnumeratorPair(&e, &key, &value)) {
    if (recordOf(key)->isGCObject) GCRestoreContainedObject(recordOf(key)->object);
    if (recordOf(value)->isGCObject) GCRestoreContainedObject(recordOf(value)->object);
  }
  NSEndMapTableEnumeration(&e);
  return YES;
}

void dictDealloc(Dict *self, SEL) {
  ov::send<void>(GCObject::classObject(), OV_SEL(gcObjectWillBeDeallocated:), reinterpret_cast<id>(self));
  // Out of reach before the pairs are released: their -dealloc may look at
  // the dictionary.
  NSMapTable *map = self->_map;
  self->_map = nullptr;
  // Nested: a released object's -dealloc may free another dictionary.
  struct Sparing {
    NSMapTable *saved;
    explicit Sparing(NSMapTable *map) : saved(sparingMap) {
      if (ov::gc::isCollecting()) sparingMap = map;
    }
    ~Sparing() { sparingMap = saved; }
  } sparing(map);
  NSFreeMapTable(map);
  ov::sendSuper<void>(GCDictionary::classObject(), self, OV_SEL(dealloc));
}

// ---------------------------------------------------------------- GCMutableDictionary

using MDict = GCMutableDictionary;

void mdictInitialize(Class, SEL) {
  if (mutableBeenHere) return;
  mutableBeenHere = true;
  // GCDictionary's +initialize gives it GCObject's methods; they come along.
  Class source = ov::send<Class>(GCDictionary::classObject(), OV_SEL(class));
  OVObjCAddClassBehavior(GCMutableDictionary::classObject(), source);
}

id mdictInitWithCapacity(MDict *self, SEL, NSUInteger capacity) {
  self = reinterpret_cast<MDict *>(
      ov::sendSuper<id>(GCMutableDictionary::classObject(), self, OV_SEL(initWithCapacity:), capacity));
  if (!self) return nullptr;
  try {
    self->_map = newMap(capacity, self->zone());
  } catch (...) {
    self->release();
    throw;
  }
  return reinterpret_cast<id>(self);
}

id mdictInit(MDict *self, SEL) { return ov::send<id>(self, OV_SEL(initWithCapacity:), 0u); }

void mdictSetObject(MDict *self, SEL cmd, id object, id key) {
  if (!object || !key)
    ov::raise(NSInvalidArgumentException, "[%@-%@]: nil argument", className(self), NSStringFromSelector(cmd));
  insertPair(reinterpret_cast<id>(self), cmd, self->_map, key, object);
}

void mdictRemoveObjectForKey(MDict *self, SEL, id key) {
  if (!key) return;
  GCInfo probe = {key, NO, 0};
  NSMapRemove(self->_map, &probe);
}

void mdictRemoveAll(MDict *self, SEL) { NSResetMapTable(self->_map); }

id mdictCopyWithZone(MDict *self, SEL, NSZone *zone) { return newImmutableCopy(reinterpret_cast<Dict *>(self), zone); }

// ---------------------------------------------------------------- enumerators

using KeyEnum = _GCDictionaryKeyEnumerator;

id keyNext(KeyEnum *self, SEL) {
  void *key = nullptr, *value = nullptr;
  if (!NSNextMapEnumeratorPair(&self->enumerator, &key, &value)) return nullptr;
  return recordOf(key)->object;
}

id objectNext(KeyEnum *self, SEL) {
  void *key = nullptr, *value = nullptr;
  if (!NSNextMapEnumeratorPair(&self->enumerator, &key, &value)) return nullptr;
  return recordOf(value)->object;
}

id enumCopyWithZone(KeyEnum *self, SEL, NSZone *) { return self->retain(); }

void enumDealloc(KeyEnum *self, SEL) {
  NSEndMapTableEnumeration(&self->enumerator);
  id d = self->dict;
  self->dict = nullptr;
  ov::send<void>(d, OV_SEL(release));
  ov::sendSuper<void>(_GCDictionaryKeyEnumerator::classObject(), self, OV_SEL(dealloc));
}

} // namespace

OV_REGISTER_CLASS(GCDictionary, NSDictionary) {
  cls.ivar("gc", &GCDictionary::gc, "{gcInfo=@@I}");
  cls.ivar("_map", &GCDictionary::_map, "^v");
  cls.classImp("initialize", &dictInitialize);
  cls.imp("initWithObjects:forKeys:count:", &dictInitWithObjects);
  cls.imp("initWithDictionary:", &dictInitWithDictionary);
  cls.imp("count", &dictCount);
  cls.imp("objectForKey:", &dictObjectForKey);
  cls.imp("keyEnumerator", &dictKeyEnumerator);
  cls.imp("objectEnumerator", &dictObjectEnumerator);
  cls.imp("copyWithZone:", &dictCopyWithZone);
  cls.imp("mutableCopyWithZone:", &dictMutableCopyWithZone);
  cls.imp("isKindOfClass:", &dictIsKindOfClass);
  cls.imp("gcDecrementRefCountOfContainedObjects", &dictGcDecrement);
  cls.imp("gcIncrementRefCountOfContainedObjects", &dictGcIncrement);
  cls.imp("dealloc", &dictDealloc);
}

OV_REGISTER_CLASS(GCMutableDictionary, NSMutableDictionary) {
  cls.ivar("gc", &GCMutableDictionary::gc, "{gcInfo=@@I}");
  cls.ivar("_map", &GCMutableDictionary::_map, "^v");
  cls.classImp("initialize", &mdictInitialize);
  cls.imp("initWithCapacity:", &mdictInitWithCapacity);
  cls.imp("init", &mdictInit);
  cls.imp("setObject:forKey:", &mdictSetObject);
  cls.imp("removeObjectForKey:", &mdictRemoveObjectForKey);
  cls.imp("removeAllObjects", &mdictRemoveAll);
  cls.imp("copyWithZone:", &mdictCopyWithZone);
}

OV_REGISTER_CLASS(_GCDictionaryKeyEnumerator, NSEnumerator) {
  cls.ivar("dict", &_GCDictionaryKeyEnumerator::dict);
  cls.ivar("enumerator", &_GCDictionaryKeyEnumerator::enumerator, "{?=^vII}");
  cls.imp("nextObject", &keyNext);
  cls.imp("copyWithZone:", &enumCopyWithZone);
  cls.imp("dealloc", &enumDealloc);
}

OV_REGISTER_CLASS(_GCDictionaryObjectEnumerator, _GCDictionaryKeyEnumerator) {
  cls.imp("nextObject", &objectNext);
}
