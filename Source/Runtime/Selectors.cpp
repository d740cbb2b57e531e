// Selector interning: one immutable record per name, compared by pointer.
#include "RuntimeInternal.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

// Gives each selector name one record, so two selectors are equal exactly when their pointers are;
// records are made on first registration under the table's lock and never freed, so reading a name
// needs no lock.
struct objc_selector {
  const char *name;
};

namespace {
struct SelectorTable {
  std::mutex lock;
  std::unordered_map<std::string_view, objc_selector *> byName;
  std::unordered_set<const objc_selector *> all;
};
SelectorTable &selectors() {
  static SelectorTable *table = new SelectorTable; // lives until the process ends
  return *table;
}
} // namespace

OV_EXTERN_C SEL sel_registerName(const char *name) {
  if (!name) return nullptr;
  SelectorTable &t = selectors();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byName.find(name);
  if (it != t.byName.end()) return it->second;
  size_t n = strlen(name);
  // The map key views this copy, so the caller's string may go away after the call.
  char *copy = static_cast<char *>(malloc(n + 1));
  memcpy(copy, name, n + 1);
  auto *sel = static_cast<objc_selector *>(malloc(sizeof(objc_selector)));
  sel->name = copy;
  t.byName.emplace(std::string_view(copy, n), sel);
  t.all.insert(sel);
  return sel;
}

OV_EXTERN_C SEL sel_getUid(const char *name) { return sel_registerName(name); }

OV_EXTERN_C const char *sel_getName(SEL sel) { return sel ? sel->name : nullptr; }

// Compares the pointer value and never dereferences it, so it can be asked about an arbitrary
// pointer.
OV_EXTERN_C BOOL sel_isMapped(SEL sel) {
  if (!sel) return NO;
  SelectorTable &t = selectors();
  std::lock_guard<std::mutex> g(t.lock);
  return t.all.count(sel) ? YES : NO;
}
