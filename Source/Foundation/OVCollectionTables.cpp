/*
 * Manages the references that a hash table holds on its keys and values. Entries leave the table
 * before their objects are released, so code run by a release finds the table already updated.
 * Columns are returned as borrowed pointers.
 */
#include "OVCollectionTables.h"

#include <cstring>

namespace ov::detail {

namespace {
void releaseStored(const void *o) { ov::send<void>(ov::asId(o), OV_SEL(release)); }
} // namespace

void releaseTable(HashCore &t) {
  HashCore old = t;
  memset(&t, 0, sizeof t);
  for (uint32_t i = 0; i < old.used; i++) {
    if (!old.entries[i].live) continue;
    releaseStored(old.entries[i].key);
    releaseStored(old.entries[i].value); // nil in a set: no message
  }
  hashClear(old);
}

void removeTableEntry(HashCore &t, uint32_t index) {
  // Both pointers are read first because the entry may not keep them after hashRemoveAt.
  const void *key = t.entries[index].key, *value = t.entries[index].value;
  hashRemoveAt(t, index);
  releaseStored(key);
  releaseStored(value);
}

void resetTable(HashCore &t, NSUInteger capacity) {
  releaseTable(t);
  hashReserve(t, capacity > 0x10000 ? 0x10000 : capacity);
}

std::vector<id> tableColumn(const HashCore &t, TablePart part) {
  std::vector<id> v;
  v.reserve(t.count);
  uint32_t cursor = 0;
  while (const HashEntry *e = hashNext(t, &cursor))
    v.push_back(ov::asId(part == TablePart::keys ? e->key : e->value));
  return v;
}

} // namespace ov::detail
