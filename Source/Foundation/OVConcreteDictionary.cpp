// The concrete dictionaries: OVDictionary and OVMutableDictionary, both a
// HashCore of copied keys and retained values. Lookups hash the key once
// (-hash) and send -isEqual: only to stored keys whose hash matches.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSDictionary.h>

#include "OVCollectionSupport.h"
#include "OVCollectionTables.h"

#include <cstdlib>
#include <cstring>

using namespace ov::detail;

namespace {

// Implements an immutable and a mutable dictionary as free functions over one table type and
// registers them as methods with the runtime. Templates hold what both classes share; the mutable
// class adds the methods that change the table. Initializers either clone another table through
// duplicateTable or fill a fresh one pair by pair through storePair, which setObject:forKey: uses
// too. A table owns a reference to its live keys and values, so code that writes an entry must
// keep retains and releases in balance.
inline id retainObject(id o) { return ov::send<id>(o, OV_SEL(retain)); }
inline void releaseObject(const void *o) { ov::send<void>(reinterpret_cast<id>(const_cast<void *>(o)), OV_SEL(release)); }
inline id asId(const void *p) { return reinterpret_cast<id>(const_cast<void *>(p)); }

// Stores one pair: an equal key keeps its stored key and gets the new value;
// a new key is copied. Nothing changes when -hash, -isEqual: or -copyWithZone:
// raise.
void storePair(HashCore &t, id self, SEL cmd, id object, id key) {
  if (!key) raiseNilArgument(self, cmd, "attempt to insert nil key");
  if (!object)
    ov::raise(NSInvalidArgumentException, "-[%s %s]: attempt to insert nil object for key %@", self->isa->name,
              sel_getName(cmd), key);
  uint32_t h = objectHash(key);
  uint32_t index = findStoredKey(t, key, h);
  if (index != kNotFound) {
    // The new value is retained before the old one is released, since both may be the same object.
    // The release comes last, so a dealloc it sets off finds the entry already holding the new
    // value.
    const void *old = t.entries[index].value;
    t.entries[index].value = retainObject(object);
    releaseObject(old);
    return;
  }
  // The copy keeps the stored key independent of later changes to the caller's object.
  // copyWithZone: already returns an owned reference, so only the value needs a retain.
  id copy = ov::send<id>(key, OV_SEL(copyWithZone:), NSDefaultMallocZone());
  retainObject(object);
  // hashInsertNew takes over both references when it succeeds. If it throws, they still belong to
  // this function and must be given back.
  try {
    hashInsertNew(t, copy, object, h);
  } catch (...) {
    releaseObject(copy);
    releaseObject(object);
    throw;
  }
}

// A table holding the same pairs (retained again), without rehashing.
void duplicateTable(HashCore &to, const HashCore &from) {
  // The clone is built in a local table, so running out of memory leaves the destination
  // unchanged. An empty source skips the allocations and gives an empty table.
  HashCore t{};
  if (from.count) {
    // Room is taken for the used entries only, so the clone has no spare capacity. Dead entries
    // are included to keep the indexes the same, which lets the slots be copied as they are.
    t.entries = static_cast<HashEntry *>(malloc((size_t)from.used * sizeof(HashEntry)));
    t.slots = static_cast<uint64_t *>(malloc((size_t)from.slotCount * sizeof(uint64_t)));
    if (!t.entries || !t.slots) {
      free(t.entries);
      free(t.slots);
      ov::raise(NSMallocException, "unable to copy a dictionary of %u entries", from.count);
    }
    memcpy(t.entries, from.entries, (size_t)from.used * sizeof(HashEntry));
    memcpy(t.slots, from.slots, (size_t)from.slotCount * sizeof(uint64_t));
    t.used = t.entryCapacity = from.used;
    t.count = from.count;
    t.slotCount = from.slotCount;
    t.tombstones = from.tombstones;
    // memcpy copied bare pointers, so each live key and value needs its own retain. Dead entries
    // own nothing and are passed over.
    for (uint32_t i = 0; i < t.used; i++) {
      if (!t.entries[i].live) continue;
      retainObject(asId(t.entries[i].key));
      retainObject(asId(t.entries[i].value));
    }
  }
  // The new table is in place before the old one is released, as releasing objects can run their
  // dealloc code, which may look at this dictionary.
  HashCore old = to;
  to = t;
  releaseTable(old);
}

// The receiver's table is rebuilt from the pairs; later duplicates win. On
// a failure the receiver is released and the exception passes on.
template <class D> id fillFromPairs(D *self, SEL cmd, const id *objects, const id *keys, NSUInteger n) {
  // Missing arrays count as no pairs, which is also how -init passes through here.
  if (!objects || !keys) n = 0;
  refuseNilPairs(self, cmd, objects, keys, n);
  rebuildTable(self, self->_table, n, [&](HashCore &fresh) {
    for (NSUInteger i = 0; i < n; i++) storePair(fresh, self, cmd, objects[i], keys[i]);
  });
  return self;
}

// ---------------------------------------------------------------- both classes

template <class D> id concreteObjectForKey(D *self, SEL, id key) {
  if (!key || self->_table.count == 0) return nullptr;
  uint32_t index = findStoredKey(self->_table, key, objectHash(key));
  return index == kNotFound ? nullptr : asId(self->_table.entries[index].value);
}
template <class D> id concreteKeyEnumerator(D *self, SEL) {
  return tableEnumerator(self, &self->_table, TablePart::keys);
}
template <class D> id concreteObjectEnumerator(D *self, SEL) {
  return tableEnumerator(self, &self->_table, TablePart::values);
}
template <class D> id tablePart(D *self, TablePart part) {
  std::vector<id> v = tableColumn(self->_table, part);
  return NSArray::arrayWithObjects(v.data(), (NSUInteger)v.size());
}
template <class D> id concreteAllKeys(D *self, SEL) { return tablePart(self, TablePart::keys); }
template <class D> id concreteAllValues(D *self, SEL) { return tablePart(self, TablePart::values); }
template <class D> id concreteInit(D *self, SEL cmd) { return fillFromPairs(self, cmd, nullptr, nullptr, 0); }
template <class D> id concreteInitWithPairs(D *self, SEL cmd, const id *objects, const id *keys, NSUInteger n) {
  return fillFromPairs(self, cmd, objects, keys, n);
}
template <class D> id concreteInitWithDictionary(D *self, SEL cmd, NSDictionary *other) {
  if (HashCore *t = other ? concreteDictionaryTable(other) : nullptr) {
    // Initializing from the receiver's own table needs no work. Another concrete table is cloned,
    // so its keys are neither hashed nor copied again.
    if (t != &self->_table) duplicateTable(self->_table, *t);
    return self;
  }
  // Other dictionary classes are read through their public methods: keys first, then one
  // objectForKey: per key, so that both arrays line up by index.
  std::vector<id> keys, values;
  if (other) {
    keys = enumeratorElements(other->keyEnumerator());
    for (id k : keys) values.push_back(other->objectForKey(k));
  }
  return fillFromPairs(self, cmd, values.data(), keys.data(), (NSUInteger)keys.size());
}

// ---------------------------------------------------------------- OVDictionary

id dictCopyWithZone(OVDictionary *self, SEL, NSZone *zone) {
  if (NSShouldRetainWithZone(self, zone)) return self->retain();
  auto *copy = reinterpret_cast<OVDictionary *>(NSAllocateObject(OVDictionary::classObject(), 0, zone));
  duplicateTable(copy->_table, self->_table);
  return copy;
}

// ---------------------------------------------------------------- OVMutableDictionary

using MDict = OVMutableDictionary;

void mdictSetObject(MDict *self, SEL cmd, id object, id key) { storePair(self->_table, self, cmd, object, key); }
id mdictCopyWithZone(MDict *self, SEL, NSZone *zone) {
  // The copy of a mutable dictionary is of the immutable class, and needs a table of its own
  // because the receiver can change later.
  auto *copy = reinterpret_cast<OVDictionary *>(NSAllocateObject(OVDictionary::classObject(), 0, zone));
  duplicateTable(copy->_table, self->_table);
  return copy;
}

template <class D, class B> void registerShared(ov::ClassBuilder<B> &cls) {
  cls.ivar("_table", &D::_table, "{HashCore=^v^QIIIIII}");
  cls.imp("count", &tableCount<D>);
  cls.imp("objectForKey:", &concreteObjectForKey<D>);
  cls.imp("keyEnumerator", &concreteKeyEnumerator<D>);
  cls.imp("objectEnumerator", &concreteObjectEnumerator<D>);
  cls.imp("allKeys", &concreteAllKeys<D>);
  cls.imp("allValues", &concreteAllValues<D>);
  cls.imp("init", &concreteInit<D>);
  cls.imp("initWithObjects:forKeys:count:", &concreteInitWithPairs<D>);
  cls.imp("initWithDictionary:", &concreteInitWithDictionary<D>);
  cls.imp("dealloc", &tableDealloc<D>);
}

} // namespace

namespace ov::detail {
HashCore *concreteDictionaryTable(NSDictionary *d) {
  // The class must match exactly. A subclass might override the lookup methods, so it gets null
  // here and initWithDictionary: reads it through its methods instead.
  if (d->isa == OVDictionary::classObject()) return &static_cast<OVDictionary *>(d)->_table;
  if (d->isa == OVMutableDictionary::classObject()) return &static_cast<OVMutableDictionary *>(d)->_table;
  return nullptr;
}
} // namespace ov::detail

OV_REGISTER_CLASS(OVDictionary, NSDictionary) {
  registerShared<OVDictionary>(cls);
  cls.imp("copyWithZone:", &dictCopyWithZone);
}

OV_REGISTER_CLASS(OVMutableDictionary, NSMutableDictionary) {
  registerShared<OVMutableDictionary>(cls);
  cls.imp("initWithCapacity:", &tableInitWithCapacity<OVMutableDictionary>);
  cls.imp("setObject:forKey:", &mdictSetObject);
  cls.imp("removeObjectForKey:", &tableRemoveKey<OVMutableDictionary>);
  cls.imp("removeAllObjects", &tableRemoveAll<OVMutableDictionary>);
  cls.imp("copyWithZone:", &mdictCopyWithZone);
}
