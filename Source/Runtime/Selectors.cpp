// Selector interning: one immutable record per name, compared by pointer.
//
// Registration runs thousands of times while the libraries load, so a name
// is hashed once, looked up in an open-addressing table that keeps the hash
// beside the record, and a new name costs no allocation of its own: records
// sit side by side in blocks (so the SEL >> 3 index of the dispatch caches
// spreads neighbouring selectors over neighbouring buckets) and names are
// copied into permanent storage.
#include "RuntimeInternal.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Gives each selector name one record, so two selectors are equal exactly when their pointers are;
// records are made on first registration under the table's lock and never freed, so reading a name
// needs no lock.
struct objc_selector {
  const char *name;
};

namespace {

constexpr size_t kRecordsPerBlock = 1024;

// A slot holds the name's hash and the record's number + 1 (0: free), so
// the table stays small (about a thousand selectors fit in 16 KiB).
struct Slot {
  uint32_t hash;
  uint32_t number;
};

struct SelectorTable {
  std::mutex lock;
  Slot *slots = nullptr;
  uint32_t mask = 0; // capacity - 1
  uint32_t count = 0;
  std::vector<objc_selector *> blocks; // kRecordsPerBlock records each

  SelectorTable() { grow(2048); }

  objc_selector *record(uint32_t number) { return &blocks[number / kRecordsPerBlock][number % kRecordsPerBlock]; }

  void grow(uint32_t capacity) {
    Slot *fresh = static_cast<Slot *>(calloc(capacity, sizeof(Slot)));
    if (!fresh) throw std::bad_alloc();
    for (uint32_t i = 0; slots && i <= mask; i++) {
      if (!slots[i].number) continue;
      uint32_t j = slots[i].hash & (capacity - 1);
      while (fresh[j].number) j = (j + 1) & (capacity - 1);
      fresh[j] = slots[i];
    }
    free(slots);
    slots = fresh;
    mask = capacity - 1;
  }

  objc_selector *newRecord() {
    if (count % kRecordsPerBlock == 0) {
      auto *block = static_cast<objc_selector *>(calloc(kRecordsPerBlock, sizeof(objc_selector)));
      if (!block) throw std::bad_alloc();
      blocks.push_back(block);
    }
    return record(count++);
  }

  bool owns(const objc_selector *sel) const {
    auto at = reinterpret_cast<uintptr_t>(sel);
    for (size_t b = 0; b < blocks.size(); b++) {
      auto first = reinterpret_cast<uintptr_t>(blocks[b]);
      size_t used = b + 1 == blocks.size() ? count - b * kRecordsPerBlock : kRecordsPerBlock;
      if (at >= first && at < first + used * sizeof(objc_selector) && (at - first) % sizeof(objc_selector) == 0)
        return true;
    }
    return false;
  }
};

SelectorTable &selectors() {
  static SelectorTable *table = new SelectorTable; // lives until the process ends
  return *table;
}

// Eight bytes at a time: the names are short, and registration hashes
// every method's selector while the libraries load.
inline uint32_t hashName(const char *name, size_t length) {
  uint64_t h = length * 0x9e3779b97f4a7c15ull;
  const char *p = name;
  size_t left = length;
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  if (left) {
    uint64_t w = 0;
    memcpy(&w, p, left);
    h = (h ^ w) * 0xff51afd7ed558ccdull;
    h ^= h >> 32;
  }
  h *= 0xc4ceb9fe1a85ec53ull;
  return (uint32_t)(h >> 32);
}

SEL internLocked(SelectorTable &t, const char *name) {
  size_t length = strlen(name);
  uint32_t h = hashName(name, length);
  uint32_t i = h & t.mask;
  for (; t.slots[i].number; i = (i + 1) & t.mask) {
    if (t.slots[i].hash != h) continue;
    objc_selector *sel = t.record(t.slots[i].number - 1);
    if (strcmp(sel->name, name) == 0) return sel;
  }
  objc_selector *sel = t.newRecord();
  sel->name = ov::rt::permanentString(name, length);
  t.slots[i] = {h, t.count}; // the record's number + 1
  if ((uint64_t)t.count * 2 > (uint64_t)t.mask + 1) t.grow((t.mask + 1) * 2);
  return sel;
}

} // namespace

namespace ov::rt {

void internSelectors(objc_method *methods, size_t count) {
  SelectorTable &t = selectors();
  std::lock_guard<std::mutex> g(t.lock);
  for (size_t i = 0; i < count; i++) {
    const char *name = reinterpret_cast<const char *>(methods[i].method_name);
    if (name) methods[i].method_name = internLocked(t, name);
  }
}

} // namespace ov::rt

OV_EXTERN_C SEL sel_registerName(const char *name) {
  if (!name) return nullptr;
  SelectorTable &t = selectors();
  std::lock_guard<std::mutex> g(t.lock);
  return internLocked(t, name);
}

OV_EXTERN_C SEL sel_getUid(const char *name) { return sel_registerName(name); }

OV_EXTERN_C const char *sel_getName(SEL sel) { return sel ? sel->name : nullptr; }

OV_EXTERN_C BOOL sel_isMapped(SEL sel) {
  if (!sel) return NO;
  SelectorTable &t = selectors();
  std::lock_guard<std::mutex> g(t.lock);
  return t.owns(sel) ? YES : NO;
}
