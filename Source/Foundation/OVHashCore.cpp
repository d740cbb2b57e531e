/*
 * Changes a hash table made of an entry array in insertion order and a slot index that points into
 * it. Inserting appends an entry and then places its slot; removing marks both dead, and a later
 * rebuild squeezes the dead ones out. Whatever can fail runs before an entry is added, and the
 * index keeps some empty slots, because probing stops only at one.
 */
#include "OVHashCore.h"

#include <Foundation/NSException.h>

#include <cstdlib>
#include <cstring>

namespace ov::detail {

namespace {

constexpr uint32_t kMaxEntries = 0x7fffffffu;

// Also raised when an allocation fails. It does not return, so callers go on as if they had
// succeeded.
[[noreturn]] void tableTooLarge(size_t n) {
  ov::raise(NSMallocException, "hash table: no room for %llu entries", (unsigned long long)n);
}

uint32_t slotsFor(uint32_t live) {
  // Keep the load (live + deleted) under 3/4; start at 8 slots.
  uint64_t want = (uint64_t)live * 2 + 2;
  // For 3 live entries want is 8, giving 8 slots; for 4 it is 10, giving 16.
  uint64_t n = 8;
  while (n < want) n <<= 1;
  if (n > 0x80000000ull) tableTooLarge(live);
  return (uint32_t)n;
}

// Needs an empty slot to exist. Deleted slots are passed over, not reused, so the tombstone count
// stays right.
void placeSlot(uint64_t *slots, uint32_t mask, uint32_t hash, uint32_t index) {
  uint32_t i = mixHash(hash) & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = ((uint64_t)hash << 32) | (uint64_t)(index + 2);
}

// Drops dead entries and rebuilds the index with slotCount slots. Allocates
// before changing anything.
void rebuild(HashCore &t, uint32_t slotCount) {
  auto *slots = static_cast<uint64_t *>(calloc(slotCount, sizeof(uint64_t)));
  if (!slots) tableTooLarge(slotCount);
  uint32_t out = 0;
  for (uint32_t i = 0; i < t.used; i++) {
    if (!t.entries[i].live) continue;
    // Entries move only downward, so none is overwritten before it is read. Order is kept, but
    // indices and cursors obtained earlier no longer hold.
    if (out != i) t.entries[out] = t.entries[i];
    placeSlot(slots, slotCount - 1, t.entries[out].hash, out);
    out++;
  }
  free(t.slots);
  t.slots = slots;
  t.slotCount = slotCount;
  t.used = out;
  t.tombstones = 0;
}

void growEntries(HashCore &t, uint32_t need) {
  if (need <= t.entryCapacity) return;
  // Capacity grows by half: 4, 6, 9, 13.
  uint64_t cap = t.entryCapacity < 4 ? 4 : (uint64_t)t.entryCapacity + t.entryCapacity / 2;
  if (cap < need) cap = need;
  if (cap > kMaxEntries) cap = kMaxEntries;
  // A failed realloc leaves the old block valid, so t.entries is replaced only on success.
  void *p = realloc(t.entries, (size_t)cap * sizeof(HashEntry));
  if (!p) tableTooLarge(cap);
  t.entries = static_cast<HashEntry *>(p);
  t.entryCapacity = (uint32_t)cap;
}

} // namespace

void hashReserve(HashCore &t, uint32_t n) {
  if (n > kMaxEntries) tableTooLarge(n);
  // Dead entries still take up room: with used 10, count 6 and n 20, the capacity needed is 24.
  growEntries(t, t.used + (n > t.count ? n - t.count : 0));
  uint32_t slots = slotsFor(n);
  if (slots > t.slotCount) rebuild(t, slots);
}

void hashInsertNew(HashCore &t, const void *key, const void *value, uint32_t hash) {
  if (t.count >= kMaxEntries) tableTooLarge((size_t)t.count + 1);
  // Entries first: a full entry array with many dead entries is compacted
  // instead of grown.
  if (t.used == t.entryCapacity) {
    // With 8 used and 5 live, 3 dead exceeds 2, so compacting frees enough room.
    if (t.used - t.count > t.used / 4 && t.slotCount) rebuild(t, t.slotCount);
    else growEntries(t, t.used + 1);
  }
  // Tombstones count as load because they lengthen probes too. Eight slots hold six; a seventh
  // gives 28 > 24 and rebuilds. If tombstones caused the excess, the same size may do.
  if (t.slotCount == 0 || (uint64_t)(t.count + t.tombstones + 1) * 4 > (uint64_t)t.slotCount * 3) {
    uint32_t want = slotsFor(t.count + 1);
    rebuild(t, want > t.slotCount || t.tombstones == 0 ? want : t.slotCount);
  }
  uint32_t index = t.used++;
  t.entries[index] = HashEntry{key, value, hash, 1};
  placeSlot(t.slots, t.slotCount - 1, hash, index);
  t.count++;
}

// The index must be that of a live entry, since the probe ends only on finding its slot.
void hashRemoveAt(HashCore &t, uint32_t index) {
  HashEntry &e = t.entries[index];
  const uint32_t mask = t.slotCount - 1;
  const uint64_t full = ((uint64_t)e.hash << 32) | (uint64_t)(index + 2);
  for (uint32_t i = mixHash(e.hash) & mask;; i = (i + 1) & mask) {
    if (t.slots[i] == full) {
      // A slot followed by an empty one can become empty itself.
      if (t.slots[(i + 1) & mask] == 0) t.slots[i] = 0;
      else {
        // Emptying this slot would cut off keys placed further along the same probe run.
        t.slots[i] = 1;
        t.tombstones++;
      }
      break;
    }
  }
  e.live = 0;
  e.key = e.value = nullptr;
  t.count--;
  if (t.count == 0) {
    // Empty again: start the entry array over, forget the tombstones.
    memset(t.slots, 0, (size_t)t.slotCount * sizeof(uint64_t));
    t.used = 0;
    t.tombstones = 0;
  }
}

void hashClear(HashCore &t) {
  // Frees only the table's own arrays; what the keys and values point to is left to the caller.
  free(t.entries);
  free(t.slots);
  memset(&t, 0, sizeof t);
}

} // namespace ov::detail
