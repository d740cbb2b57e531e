// What the concrete sets and dictionaries do alike with their HashCore: the
// table holds a reference to each stored key (a set's member) and to its
// value (a set has none). Map tables read their entries the same way.
#pragma once

#include "OVConcreteCollections.h"

#include <vector>

namespace ov::detail {

// The entry index of the stored key equal to key (-isEqual:), or kNotFound.
inline uint32_t findStoredKey(const HashCore &t, id key, uint32_t hash) {
  return hashFind(t, hash, [key](const void *stored) { return objectsEqual(ov::asId(stored), key); });
}

// Takes every entry out, then releases the keys and values (a -dealloc they
// cause sees an empty table).
void releaseTable(HashCore &t);
// Takes the live entry at index out, then releases its key and value.
void removeTableEntry(HashCore &t, uint32_t index);
// Releases every entry, then makes room for capacity entries (a hint, capped
// at 65536 so a wild number costs nothing).
void resetTable(HashCore &t, NSUInteger capacity);

// Replaces table by a fresh one of n entries that fill(fresh) stores. When
// filling raises, the fresh entries are released, the receiver (self, the
// table's owner in its initialiser) is released, and the exception passes on.
template <class Fill> void rebuildTable(id self, HashCore &table, NSUInteger n, Fill &&fill) {
  HashCore fresh{};
  try {
    hashReserve(fresh, n);
    fill(fresh);
  } catch (...) {
    releaseTable(fresh);
    ov::send<void>(self, OV_SEL(release));
    throw;
  }
  HashCore old = table;
  table = fresh;
  releaseTable(old);
}

// The keys or the values of the live entries, in insertion order.
std::vector<id> tableColumn(const HashCore &t, TablePart part);

// Methods that every concrete class keeping its entries in `_table` (a
// HashCore) implements alike.
template <class C> NSUInteger tableCount(C *self, SEL) { return self->_table.count; }
template <class C> void tableDealloc(C *self, SEL) {
  releaseTable(self->_table);
  ov::sendSuper<void>(C::classObject(), self, OV_SEL(dealloc));
}
template <class C> id tableInitWithCapacity(C *self, SEL, NSUInteger capacity) {
  resetTable(self->_table, capacity);
  return self;
}
// -removeObject: of a set, -removeObjectForKey: of a dictionary.
template <class C> void tableRemoveKey(C *self, SEL, id key) {
  if (!key || self->_table.count == 0) return;
  uint32_t index = findStoredKey(self->_table, key, objectHash(key));
  if (index != kNotFound) removeTableEntry(self->_table, index);
}
template <class C> void tableRemoveAll(C *self, SEL) { releaseTable(self->_table); }

} // namespace ov::detail
