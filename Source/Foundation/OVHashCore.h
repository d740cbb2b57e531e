// The hash table behind dictionaries, sets and map tables.
//
// Entries live in one array in insertion order (so enumeration is stable and
// follows insertion); an open-addressing index of 64-bit slots points into it.
// A slot holds the key's 32-bit hash in its high word and the entry index + 2
// in its low word (0 = empty, 1 = deleted), so probing compares hashes
// without touching the entries. The caller computes hashes and supplies key
// equality; the core never calls out, so a throwing -hash or -isEqual: leaves
// the table as it was. All-zero bytes are a valid empty table, which lets
// the core sit directly in an object's instance variables.
#pragma once

#include <Foundation/NSObjCRuntime.h>

#include <stddef.h>
#include <stdint.h>

namespace ov::detail {

struct HashEntry {
  const void *key;
  const void *value;
  uint32_t hash;
  uint32_t live; // 0 once removed
};

struct HashCore {
  HashEntry *entries;
  uint64_t *slots;
  uint32_t used;          // entries[0, used) have been written
  uint32_t count;         // live entries
  uint32_t entryCapacity;
  uint32_t slotCount;     // 0 or a power of two
  uint32_t tombstones;    // deleted slots
  uint32_t reserved;
};

// Spreads hashes whose low bits are poor (small integers, aligned pointers).
inline uint32_t mixHash(uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

inline constexpr uint32_t kNotFound = 0xffffffffu;

// The entry index of the live key equal to key (eq(storedKey) decides), or kNotFound.
template <class Eq> inline uint32_t hashFind(const HashCore &t, uint32_t hash, Eq &&eq) {
  if (t.count == 0) return kNotFound;
  const uint32_t mask = t.slotCount - 1;
  const uint64_t want = (uint64_t)hash << 32;
  for (uint32_t i = mixHash(hash) & mask;; i = (i + 1) & mask) {
    uint64_t s = t.slots[i];
    if (s == 0) return kNotFound;
    if ((s & 0xffffffff00000000ull) == want && (uint32_t)s >= 2) {
      uint32_t index = (uint32_t)s - 2;
      if (eq(t.entries[index].key)) return index;
    }
  }
}

// Appends a key known to be absent. Raises NSMallocException (through
// ov::raise) when memory runs out or the table would pass NSIntegerMax
// entries; the table is unchanged then.
void hashInsertNew(HashCore &t, const void *key, const void *value, uint32_t hash);
// Takes the live entry at index out (its key and value are the caller's).
void hashRemoveAt(HashCore &t, uint32_t index);
// Room for n live entries without rebuilding.
void hashReserve(HashCore &t, uint32_t n);
// Forgets every entry (keeps no memory).
void hashClear(HashCore &t);

// The next live entry at or after *cursor; advances the cursor past it.
inline const HashEntry *hashNext(const HashCore &t, uint32_t *cursor) {
  while (*cursor < t.used) {
    const HashEntry *e = &t.entries[(*cursor)++];
    if (e->live) return e;
  }
  return nullptr;
}

} // namespace ov::detail
