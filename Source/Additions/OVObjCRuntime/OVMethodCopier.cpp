// Copying methods into a class without overriding what it defines itself.
#include "OVMethodCopier.h"

#include <OrvaneBase/OVObjCRuntime.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace ov::runtime_utilities {

// Supplies the shared steps for reading class records and copying methods between them.
// superclassOf uses the info word to decide whether super_class may be followed, and
// searchOwnLists looks through a class's own lists. addMissingMethods combines such a search with
// a new list, which it hands to the runtime in one piece.
unsigned long infoOf(Class cls) {
  return std::atomic_ref<unsigned long>(cls->info).load(std::memory_order_acquire);
}

Class superclassOf(Class cls) {
  if (!cls) return nullptr;
  unsigned long info = infoOf(cls);
  if (info & CLS_RESOLVED) return cls->super_class;
  // A registered class may still wait for its superclass; an unregistered
  // record's super_class is a name and must not be followed.
  return (info & CLS_REGISTERED) ? class_getSuperclass(cls) : nullptr;
}

Method searchOwnLists(Class cls, SEL op) {
  if (!cls || !sel_isMapped(op)) return nullptr;
  void *iterator = nullptr;
  while (objc_method_list *list = class_nextMethodList(cls, &iterator)) {
    for (int32_t i = 0; i < list->method_count; i++) {
      Method m = &list->method_list[i];
      if (m->method_name && m->method_name == op) return m;
    }
  }
  return nullptr;
}

void addMissingMethods(Class cls, const objc_method_list *methods, SEL initializeSel, bool trace) {
  // A count below 1 must stop here, since the size computed below uses n - 1.
  if (!cls || !methods || methods->method_count <= 0) return;
  int32_t n = methods->method_count;
  size_t bytes = sizeof(objc_method_list) + (size_t)(n - 1) * sizeof(objc_method);
  auto *list = static_cast<objc_method_list *>(objc_malloc(bytes));
  if (!list) return;
  memset(list, 0, bytes);
  // Taken from last to first, so entries A, B, C end up as C, B, A in the new list.
  for (int32_t i = n - 1; i >= 0; i--) {
    const objc_method &m = methods->method_list[i];
    if (trace) {
      const char *name = m.method_name ? sel_getName(m.method_name) : nullptr;
      fprintf(stderr, "   processing method [%s] ... ", name ? name : "(null)");
    }
    bool take = m.method_name && m.method_name != initializeSel && !searchOwnLists(cls, m.method_name);
    // The entry is copied with its pointers: the type string stays shared with the source list and
    // must outlive the class's use of it.
    if (take) list->method_list[list->method_count++] = m;
    if (trace) fputs(take ? "added.\n" : "ignored.\n", stderr);
  }
  // Once added, the list belongs to the class and must not be freed here; an empty one was never
  // handed over.
  if (list->method_count > 0) class_addMethods(cls, list);
  else objc_free(list);
}

} // namespace ov::runtime_utilities
