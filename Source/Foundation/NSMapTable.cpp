// Map tables: a HashCore driven by the table's callbacks.
#include <Foundation/NSArray.h>
#include <Foundation/NSException.h>
#include <Foundation/NSMapTable.h>
#include <Foundation/NSString.h>

#include "OVCollectionSupport.h"
#include "OVCollectionTables.h"

#include <cstdlib>
#include <cstring>

using namespace ov::detail;

// The callbacks are copied into the table and decide how records are hashed, compared, kept and
// described. A null callback is allowed: the helpers below then use the pointer's own hash,
// identity, no ownership, or "%p". The zone is kept because the struct must go back to it, and an
// all-zero core is a valid empty table.
struct _NSMapTable {
  NSMapTableKeyCallBacks keys;
  NSMapTableValueCallBacks values;
  NSZone *zone;
  HashCore core;
};

namespace {

inline id asId(const void *p) { return reinterpret_cast<id>(const_cast<void *>(p)); }

// Folds the upper half of a 64-bit pointer into the lower, since keyHash keeps 32 bits.
// 0x100000010 gives 0x10 ^ 0x1 = 0x11 there, while 0x10 stays 0x10, so the two differ.
NSUInteger pointerHash(const void *p) {
  uint64_t v = (uint64_t)(uintptr_t)p;
  return (NSUInteger)(v ^ (v >> 32));
}

uint32_t keyHash(NSMapTable *t, const void *key) {
  return t->keys.hash ? t->keys.hash(t, key) : pointerHash(key);
}
bool keysEqual(NSMapTable *t, const void *probe, const void *stored) {
  // Identity wins before the callback is asked, so a stored key is found by its own pointer
  // whatever isEqual would say.
  if (probe == stored) return true;
  return t->keys.isEqual ? t->keys.isEqual(t, probe, stored) != NO : false;
}
// Gives the index of the entry in core.entries, or kNotFound. h must be keyHash of the same key,
// or an equal key can be missed.
uint32_t findKey(NSMapTable *t, const void *key, uint32_t h) {
  return hashFind(t->core, h, [t, key](const void *stored) { return keysEqual(t, key, stored); });
}
void retainKey(NSMapTable *t, const void *k) {
  if (t->keys.retain) t->keys.retain(t, k);
}
void releaseKey(NSMapTable *t, const void *k) {
  if (t->keys.release) t->keys.release(t, const_cast<void *>(k));
}
void retainValue(NSMapTable *t, const void *v) {
  if (t->values.retain) t->values.retain(t, v);
}
void releaseValue(NSMapTable *t, const void *v) {
  if (t->values.release) t->values.release(t, const_cast<void *>(v));
}
NSString *describeKey(NSMapTable *t, const void *k) {
  if (t->keys.describe) return t->keys.describe(t, k);
  return NSString::stringWithFormat("%p"_ns, k);
}
NSString *describeValue(NSMapTable *t, const void *v) {
  if (t->values.describe) return t->values.describe(t, v);
  return NSString::stringWithFormat("%p"_ns, v);
}

// Used by the inserting and copying calls, which have no sensible result without a table. Lookup,
// removal, count, reset and free treat a nil table as an empty one instead.
void requireTable(NSMapTable *t, const char *function) {
  if (!t) ov::raise(NSInvalidArgumentException, "%s: nil map table", function);
}
void refuseMarker(NSMapTable *t, const void *key, const char *function) {
  // The marker is compared by pointer value, not through isEqual.
  if (key == t->keys.notAKeyMarker)
    ov::raise(NSInvalidArgumentException, "%s: attempt to insert the table's not-a-key marker", function);
}

// Stores a pair known to be absent, retained through the callbacks.
void insertAbsent(NSMapTable *t, const void *key, const void *value, uint32_t h) {
  // Both records are held before the core sees them. If the core throws, for instance while
  // growing, the two retains are undone and the caller's counts are as before.
  retainKey(t, key);
  retainValue(t, value);
  try {
    hashInsertNew(t->core, key, value, h);
  } catch (...) {
    releaseValue(t, value);
    releaseKey(t, key);
    throw;
  }
}

// Takes every pair out first, then releases them.
void releaseAllPairs(NSMapTable *t) {
  // A shallow copy: old takes over the entry storage and the table is zeroed at once. A release
  // callback that reaches back into the table then finds it empty, not half released.
  HashCore old = t->core;
  memset(&t->core, 0, sizeof t->core);
  struct Free {
    HashCore &c;
    // Runs on scope exit, so the storage is given back even when a release callback throws.
    ~Free() { hashClear(c); }
  } freeLater{old};
  for (uint32_t i = 0; i < old.used; i++) {
    // Slots up to used include removed entries, whose records were already released by
    // NSMapRemove.
    if (!old.entries[i].live) continue;
    releaseKey(t, old.entries[i].key);
    releaseValue(t, old.entries[i].value);
  }
}

// ---------------------------------------------------------------- callbacks

NSUInteger intHash(NSMapTable *, const void *k) { return (NSUInteger)(uintptr_t)k; }
BOOL intEqual(NSMapTable *, const void *a, const void *b) { return a == b ? YES : NO; }
NSString *intDescribe(NSMapTable *, const void *k) {
  return NSString::stringWithFormat("%lld"_ns, (long long)(intptr_t)k);
}
NSUInteger ptrHash(NSMapTable *, const void *k) { return pointerHash(k); }
BOOL ptrEqual(NSMapTable *, const void *a, const void *b) { return a == b ? YES : NO; }
NSString *ptrDescribe(NSMapTable *, const void *k) { return NSString::stringWithFormat("%p"_ns, k); }
// Used as the release callback of the owned-pointer sets, so their keys and values must come from
// malloc.
void ptrFree(NSMapTable *, void *k) { free(k); }
NSUInteger objHash(NSMapTable *, const void *k) { return ov::send<NSUInteger>(asId(k), OV_SEL(hash)); }
BOOL objEqual(NSMapTable *, const void *a, const void *b) {
  // Parsed as (a == b || isEqual:) ? YES : NO. Identical pointers skip the message.
  return a == b || ov::send<BOOL>(asId(a), OV_SEL(isEqual:), asId(b)) ? YES : NO;
}
void objRetain(NSMapTable *, const void *k) { ov::send<id>(asId(k), OV_SEL(retain)); }
void objRelease(NSMapTable *, void *k) { ov::send<void>(asId(k), OV_SEL(release)); }
NSString *objDescribe(NSMapTable *, const void *k) {
  return k ? ov::send<NSString *>(asId(k), OV_SEL(description)) : "(null)"_ns;
}

} // namespace

// Fields run hash, isEqual, retain, release, describe, marker. Integer keys travel in the pointer
// itself, so retain and release are null.
OV_EXTERN_C const NSMapTableKeyCallBacks NSIntMapKeyCallBacks = {&intHash, &intEqual, nullptr, nullptr, &intDescribe,
                                                                 NSNotAnIntMapKey};
OV_EXTERN_C const NSMapTableKeyCallBacks NSIntegerMapKeyCallBacks = {&intHash,    &intEqual,       nullptr,
                                                                     nullptr,     &intDescribe,    NSNotAnIntMapKey};
OV_EXTERN_C const NSMapTableKeyCallBacks NSNonOwnedPointerMapKeyCallBacks = {
    &ptrHash, &ptrEqual, nullptr, nullptr, &ptrDescribe, NSNotAnObjectMapKey};
// Differs from the set above in its marker alone, which changes the one key value that the insert
// functions refuse.
OV_EXTERN_C const NSMapTableKeyCallBacks NSNonOwnedPointerOrNullMapKeyCallBacks = {
    &ptrHash, &ptrEqual, nullptr, nullptr, &ptrDescribe, NSNotAPointerMapKey};
// No retain but a free on release: the table takes over the caller's pointer at insertion and
// frees it when the pair leaves.
OV_EXTERN_C const NSMapTableKeyCallBacks NSOwnedPointerMapKeyCallBacks = {
    &ptrHash, &ptrEqual, nullptr, &ptrFree, &ptrDescribe, NSNotAnObjectMapKey};
// Compares by hash and isEqual: but takes no reference, so the caller must keep each key alive
// while the table holds it.
OV_EXTERN_C const NSMapTableKeyCallBacks NSNonRetainedObjectMapKeyCallBacks = {
    &objHash, &objEqual, nullptr, nullptr, &objDescribe, NSNotAnObjectMapKey};
OV_EXTERN_C const NSMapTableKeyCallBacks NSObjectMapKeyCallBacks = {&objHash,    &objEqual,    &objRetain,
                                                                    &objRelease, &objDescribe, NSNotAnObjectMapKey};

// Values are never looked up by content, so these sets carry just retain, release and describe.
OV_EXTERN_C const NSMapTableValueCallBacks NSIntMapValueCallBacks = {nullptr, nullptr, &intDescribe};
OV_EXTERN_C const NSMapTableValueCallBacks NSIntegerMapValueCallBacks = {nullptr, nullptr, &intDescribe};
OV_EXTERN_C const NSMapTableValueCallBacks NSNonOwnedPointerMapValueCallBacks = {nullptr, nullptr, &ptrDescribe};
OV_EXTERN_C const NSMapTableValueCallBacks NSOwnedPointerMapValueCallBacks = {nullptr, &ptrFree, &ptrDescribe};
OV_EXTERN_C const NSMapTableValueCallBacks NSNonRetainedObjectMapValueCallBacks = {nullptr, nullptr, &objDescribe};
OV_EXTERN_C const NSMapTableValueCallBacks NSObjectMapValueCallBacks = {&objRetain, &objRelease, &objDescribe};

// ---------------------------------------------------------------- tables

OV_EXTERN_C NSMapTable *NSCreateMapTableWithZone(NSMapTableKeyCallBacks keyCallBacks,
                                                 NSMapTableValueCallBacks valueCallBacks, NSUInteger capacity,
                                                 NSZone *zone) {
  if (!zone) zone = NSDefaultMallocZone();
  // The zeroed block is what makes the core a valid empty table without further setup.
  auto *t = static_cast<NSMapTable *>(NSZoneCalloc(zone, 1, sizeof(NSMapTable)));
  if (!t) ov::raise(NSMallocException, "NSCreateMapTable(): out of memory");
  t->keys = keyCallBacks;
  t->values = valueCallBacks;
  t->zone = zone;
  try {
    // Capped at 0x10000: asking for 1,000,000 reserves room for 65536, and zero reserves nothing.
    // This keeps an exaggerated hint from demanding a huge block up front.
    if (capacity) hashReserve(t->core, capacity > 0x10000 ? 0x10000 : capacity); // a hint
  } catch (...) {
    // No pair has been stored yet, so no release callback is due and the bare struct can go.
    NSZoneFree(zone, t);
    throw;
  }
  return t;
}

OV_EXTERN_C NSMapTable *NSCreateMapTable(NSMapTableKeyCallBacks keyCallBacks, NSMapTableValueCallBacks valueCallBacks,
                                         NSUInteger capacity) {
  return NSCreateMapTableWithZone(keyCallBacks, valueCallBacks, capacity, NSDefaultMallocZone());
}

OV_EXTERN_C NSMapTable *NSCopyMapTableWithZone(NSMapTable *table, NSZone *zone) {
  requireTable(table, "NSCopyMapTableWithZone()");
  // The source's count serves as the capacity hint, and its callbacks are shared by the copy.
  NSMapTable *copy = NSCreateMapTableWithZone(table->keys, table->values, table->core.count, zone);
  try {
    // Keys in the source are already distinct and carry their hash, so each pair goes in without a
    // lookup or a new hash call. Should one insertion throw, freeing the copy releases the pairs
    // it already holds.
    uint32_t cursor = 0;
    while (const HashEntry *e = hashNext(table->core, &cursor)) insertAbsent(copy, e->key, e->value, e->hash);
  } catch (...) {
    NSFreeMapTable(copy);
    throw;
  }
  return copy;
}

OV_EXTERN_C void NSFreeMapTable(NSMapTable *table) {
  if (!table) return;
  // The struct must outlive releaseAllPairs, which still reads its callbacks. The guard frees it
  // afterwards, also when a callback throws.
  struct Free {
    NSMapTable *t;
    ~Free() { NSZoneFree(t->zone, t); }
  } freeLater{table};
  releaseAllPairs(table);
}

OV_EXTERN_C void NSResetMapTable(NSMapTable *table) {
  // Drops the pairs but keeps the table and its callbacks, so it can be filled again.
  if (table) releaseAllPairs(table);
}

OV_EXTERN_C NSUInteger NSCountMapTable(NSMapTable *table) { return table ? table->core.count : 0; }

OV_EXTERN_C void *NSMapGet(NSMapTable *table, const void *key) {
  // An empty table answers without calling the hash callback.
  if (!table || table->core.count == 0) return nullptr;
  uint32_t i = findKey(table, key, keyHash(table, key));
  // Null means either no such key or a stored null value; NSMapMember tells the two apart.
  return i == kNotFound ? nullptr : const_cast<void *>(table->core.entries[i].value);
}

OV_EXTERN_C BOOL NSMapMember(NSMapTable *table, const void *key, void **originalKey, void **value) {
  if (!table || table->core.count == 0) return NO;
  uint32_t i = findKey(table, key, keyHash(table, key));
  if (i == kNotFound) return NO;
  // Hands back the stored key, which may be another pointer than the equal one passed in. On NO
  // neither output is written.
  if (originalKey) *originalKey = const_cast<void *>(table->core.entries[i].key);
  if (value) *value = const_cast<void *>(table->core.entries[i].value);
  return YES;
}

OV_EXTERN_C void NSMapInsert(NSMapTable *table, const void *key, const void *value) {
  requireTable(table, "NSMapInsert()");
  refuseMarker(table, key, "NSMapInsert()");
  uint32_t h = keyHash(table, key);
  uint32_t i = findKey(table, key, h);
  if (i == kNotFound) {
    insertAbsent(table, key, value, h);
    return;
  }
  // Replace the pair: the new records are retained before the old ones go,
  // so storing the same records again keeps them alive.
  retainKey(table, key);
  retainValue(table, value);
  HashEntry &e = table->core.entries[i];
  const void *oldKey = e.key, *oldValue = e.value;
  // The stored key is replaced along with the value. The entry keeps its old hash, so keys that
  // compare equal must also hash equal.
  e.key = key;
  e.value = value;
  // Released after the entry holds the new pair, so a callback that looks into the table does not
  // meet the old records there.
  releaseKey(table, oldKey);
  releaseValue(table, oldValue);
}

OV_EXTERN_C void *NSMapInsertIfAbsent(NSMapTable *table, const void *key, const void *value) {
  requireTable(table, "NSMapInsertIfAbsent()");
  refuseMarker(table, key, "NSMapInsertIfAbsent()");
  uint32_t h = keyHash(table, key);
  uint32_t i = findKey(table, key, h);
  // Returns the key already stored, not its value, and takes no reference to the records passed
  // in. Null reports that the pair was inserted.
  if (i != kNotFound) return const_cast<void *>(table->core.entries[i].key);
  insertAbsent(table, key, value, h);
  return nullptr;
}

OV_EXTERN_C void NSMapInsertKnownAbsent(NSMapTable *table, const void *key, const void *value) {
  requireTable(table, "NSMapInsertKnownAbsent()");
  refuseMarker(table, key, "NSMapInsertKnownAbsent()");
  uint32_t h = keyHash(table, key);
  // A duplicate raises before anything is retained, leaving the table as it was.
  if (findKey(table, key, h) != kNotFound)
    ov::raise(NSInvalidArgumentException, "NSMapInsertKnownAbsent(): key %@ is already in the table",
              describeKey(table, key));
  insertAbsent(table, key, value, h);
}

OV_EXTERN_C void NSMapRemove(NSMapTable *table, const void *key) {
  if (!table || table->core.count == 0) return;
  uint32_t i = findKey(table, key, keyHash(table, key));
  if (i == kNotFound) return;
  // Copied out first because the entry is given up by the removal. The releases come last, so a
  // callback sees a table without this pair.
  const void *k = table->core.entries[i].key, *v = table->core.entries[i].value;
  hashRemoveAt(table->core, i);
  releaseKey(table, k);
  releaseValue(table, v);
}

// ---------------------------------------------------------------- enumeration

OV_EXTERN_C NSMapEnumerator NSEnumerateMapTable(NSMapTable *table) {
  // Holds a bare pointer to the table, which must therefore stay alive until the enumeration ends.
  NSMapEnumerator e = {table, 0, 0};
  return e;
}

OV_EXTERN_C BOOL NSNextMapEnumeratorPair(NSMapEnumerator *enumerator, void **key, void **value) {
  if (!enumerator || !enumerator->_table) return NO;
  uint32_t cursor = enumerator->_index;
  const HashEntry *e = hashNext(enumerator->_table->core, &cursor);
  // The position is saved even at the end. Either output may be null when the caller wants just
  // the other half.
  enumerator->_index = cursor;
  if (!e) return NO;
  if (key) *key = const_cast<void *>(e->key);
  if (value) *value = const_cast<void *>(e->value);
  return YES;
}

OV_EXTERN_C void NSEndMapTableEnumeration(NSMapEnumerator *enumerator) {
  if (enumerator) {
    // With the table cleared, a further NSNextMapEnumeratorPair returns NO.
    enumerator->_table = nullptr;
    enumerator->_index = 0;
  }
}

namespace {
NSArray *allOf(NSMapTable *table, TablePart part) {
  // The records go into the array as ids, so the chosen column must hold objects; integer or raw
  // pointer tables do not qualify. A nil table passes on an empty list.
  std::vector<id> v = table ? tableColumn(table->core, part) : std::vector<id>();
  return NSMutableArray::arrayWithObjects(v.data(), (NSUInteger)v.size());
}
} // namespace

OV_EXTERN_C NSArray *NSAllMapTableKeys(NSMapTable *table) { return allOf(table, TablePart::keys); }
OV_EXTERN_C NSArray *NSAllMapTableValues(NSMapTable *table) { return allOf(table, TablePart::values); }

// Writes one line per pair through the describe callbacks. An integer table mapping 1 to 2 gives
// "1 = 2;" and a newline; a nil table adds nothing.
OV_EXTERN_C NSString *NSStringFromMapTable(NSMapTable *table) {
  Units out;
  if (table) {
    uint32_t cursor = 0;
    while (const HashEntry *e = hashNext(table->core, &cursor)) {
      appendString(out, describeKey(table, e->key));
      out.append(u" = ");
      appendString(out, describeValue(table, e->value));
      out.append(u";\n");
    }
  }
  return stringFromUnits(out);
}
