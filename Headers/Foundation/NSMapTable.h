// Map tables: hash maps from untyped keys to untyped values whose behaviour
// comes from two callback tables. Every callback receives the table first.
// A NULL callback means: hash the pointer, compare pointers, keep nothing,
// describe as a pointer.
//
// NSMapInsert on a key equal to one present replaces the pair: the new key
// and value are retained (callbacks) before the old ones are released, so a
// pair stored again under the same records stays alive. NSMapRemove and
// NSResetMapTable release every pair they take out, NSFreeMapTable all that
// remain. Pairs enumerate in insertion order; a table must not change while
// it is enumerated (an enumerator then skips or repeats pairs, never more).
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSZone.h>

struct NSString;
struct NSArray;
typedef struct _NSMapTable NSMapTable;

typedef struct {
  NSUInteger (*hash)(NSMapTable *table, const void *key);
  BOOL (*isEqual)(NSMapTable *table, const void *key1, const void *key2);
  void (*retain)(NSMapTable *table, const void *key);
  void (*release)(NSMapTable *table, void *key);
  NSString *(*describe)(NSMapTable *table, const void *key);
  const void *notAKeyMarker; ///< a key value that can never be stored
} NSMapTableKeyCallBacks;

typedef struct {
  void (*retain)(NSMapTable *table, const void *value);
  void (*release)(NSMapTable *table, void *value);
  NSString *(*describe)(NSMapTable *table, const void *value);
} NSMapTableValueCallBacks;

/// Held by value; the fields are private.
typedef struct {
  NSMapTable *_table;
  NSUInteger _index;
  NSUInteger _reserved;
} NSMapEnumerator;

#define NSNotAnIntMapKey ((const void *)(intptr_t)INT32_MIN)
#define NSNotAnObjectMapKey ((const void *)0)
#define NSNotAPointerMapKey ((const void *)UINTPTR_MAX)

/// Keys: integers stored in the pointer (NSIntMapKeyCallBacks, marker
/// NSNotAnIntMapKey); objects by -hash/-isEqual:, retained or not (marker nil);
/// pointers by identity, owned (freed on release) or not, with or without NULL.
OV_FOUNDATION_EXPORT const NSMapTableKeyCallBacks NSIntMapKeyCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableKeyCallBacks NSIntegerMapKeyCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableKeyCallBacks NSNonOwnedPointerMapKeyCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableKeyCallBacks NSNonOwnedPointerOrNullMapKeyCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableKeyCallBacks NSOwnedPointerMapKeyCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableKeyCallBacks NSNonRetainedObjectMapKeyCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableKeyCallBacks NSObjectMapKeyCallBacks;
/// Values.
OV_FOUNDATION_EXPORT const NSMapTableValueCallBacks NSIntMapValueCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableValueCallBacks NSIntegerMapValueCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableValueCallBacks NSNonOwnedPointerMapValueCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableValueCallBacks NSOwnedPointerMapValueCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableValueCallBacks NSNonRetainedObjectMapValueCallBacks;
OV_FOUNDATION_EXPORT const NSMapTableValueCallBacks NSObjectMapValueCallBacks;

/// The callback tables are copied; capacity is a hint.
OV_FOUNDATION_EXPORT NSMapTable *NSCreateMapTable(NSMapTableKeyCallBacks keyCallBacks,
                                                  NSMapTableValueCallBacks valueCallBacks, NSUInteger capacity);
OV_FOUNDATION_EXPORT NSMapTable *NSCreateMapTableWithZone(NSMapTableKeyCallBacks keyCallBacks,
                                                          NSMapTableValueCallBacks valueCallBacks,
                                                          NSUInteger capacity, NSZone *zone);
/// A new table with the same callbacks and pairs (retained through them).
OV_FOUNDATION_EXPORT NSMapTable *NSCopyMapTableWithZone(NSMapTable *table, NSZone *zone);
OV_FOUNDATION_EXPORT void NSFreeMapTable(NSMapTable *table);
OV_FOUNDATION_EXPORT void NSResetMapTable(NSMapTable *table);
OV_FOUNDATION_EXPORT NSUInteger NSCountMapTable(NSMapTable *table);

/// The value for key, or NULL.
OV_FOUNDATION_EXPORT void *NSMapGet(NSMapTable *table, const void *key);
/// YES with the stored key and its value when present (either out pointer may be NULL).
OV_FOUNDATION_EXPORT BOOL NSMapMember(NSMapTable *table, const void *key, void **originalKey, void **value);
/// Inserting the table's notAKeyMarker raises NSInvalidArgumentException.
OV_FOUNDATION_EXPORT void NSMapInsert(NSMapTable *table, const void *key, const void *value);
/// Inserts only when absent: NULL then, else the stored key (nothing changes).
OV_FOUNDATION_EXPORT void *NSMapInsertIfAbsent(NSMapTable *table, const void *key, const void *value);
/// Raises NSInvalidArgumentException when an equal key is present.
OV_FOUNDATION_EXPORT void NSMapInsertKnownAbsent(NSMapTable *table, const void *key, const void *value);
/// Nothing happens for an absent key.
OV_FOUNDATION_EXPORT void NSMapRemove(NSMapTable *table, const void *key);

OV_FOUNDATION_EXPORT NSMapEnumerator NSEnumerateMapTable(NSMapTable *table);
/// YES with the next pair (either out pointer may be NULL); NO at the end.
OV_FOUNDATION_EXPORT BOOL NSNextMapEnumeratorPair(NSMapEnumerator *enumerator, void **key, void **value);
OV_FOUNDATION_EXPORT void NSEndMapTableEnumeration(NSMapEnumerator *enumerator);

/// Arrays of the keys or values, for tables whose keys or values are objects.
OV_FOUNDATION_EXPORT NSArray *NSAllMapTableKeys(NSMapTable *table);
OV_FOUNDATION_EXPORT NSArray *NSAllMapTableValues(NSMapTable *table);
/// One "key = value;\n" line per pair, through the describe callbacks.
OV_FOUNDATION_EXPORT NSString *NSStringFromMapTable(NSMapTable *table);
