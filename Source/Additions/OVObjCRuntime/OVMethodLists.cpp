// Finding, building, editing, adding and removing method lists, and copying
// methods into a class (OVObjCAddMethods).
#include "OVMethodCopier.h"

#include <OrvaneBase/OVObjCRuntime.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace ov::runtime_utilities;

namespace {

// Offers the editing of method lists, both loose ones and those attached to a class. A list is
// made by OVAllocMethodList, filled by OVAppendMethodToList and attached by OVAddMethodList; the
// lookup functions then find entries in it. Where a flag chooses between instance and class
// methods, the class methods are reached through cls->isa. OVObjCAddMethods copies instead of
// attaching, and reports on its work when the debug switch held here is on.
std::atomic<int> behavior_debug{0};

SEL initializeSelector() {
  static SEL initialize_sel = sel_registerName("initialize");
  return initialize_sel;
}

} // namespace

namespace ov::runtime_utilities {
// Relaxed order is enough, because the switch guards no other data.
bool runtimeBehaviorDebug() { return behavior_debug.load(std::memory_order_relaxed) != 0; }
} // namespace ov::runtime_utilities

OV_EXTERN_C void OVObjCBehaviorDebug(int i) { behavior_debug.store(i, std::memory_order_relaxed); }

OV_EXTERN_C void OVObjCAddMethods(Class cls, MethodList methods) {
  SEL initialize = initializeSelector();
  addMissingMethods(cls, methods, initialize, runtimeBehaviorDebug());
}

OV_EXTERN_C Method OVGetMethod(Class cls, SEL sel, BOOL searchInstanceMethods, BOOL searchSuperClasses) {
  if (!cls || !sel) return nullptr;
  // Without superclasses, the class's own lists are searched directly; the runtime lookups used
  // otherwise also find inherited methods.
  if (!searchSuperClasses) return searchOwnLists(searchInstanceMethods ? cls : cls->isa, sel);
  return searchInstanceMethods ? class_getInstanceMethod(cls, sel) : class_getClassMethod(cls, sel);
}

OV_EXTERN_C MethodList OVAllocMethodList(NSUInteger count) {
  // The structure already has room for one entry, so a count of 3 gives space for 4.
  size_t bytes = sizeof(objc_method_list) + (size_t)count * sizeof(objc_method);
  auto *list = static_cast<MethodList>(objc_malloc(bytes));
  // Zeroing also sets method_count to 0, which OVAppendMethodToList relies on to find the first
  // free entry.
  if (list) memset(list, 0, bytes);
  return list;
}

OV_EXTERN_C void OVAppendMethodToList(MethodList list, SEL sel, const char *types, IMP imp, BOOL isFree) {
  (void)isFree;
  if (!list) return;
  // The capacity is not recorded in the list, so the caller must not append more entries than it
  // allocated.
  objc_method &m = list->method_list[list->method_count];
  m.method_name = sel;
  // The type string is copied, so the caller's may go away afterwards.
  m.method_types = types ? strdup(types) : nullptr;
  m.method_imp = imp;
  list->method_count++;
}

OV_EXTERN_C BOOL OVRemoveMethodFromList(MethodList list, SEL sel, BOOL isFree) {
  (void)isFree;
  if (!list || list->method_count <= 0) return NO;
  int32_t n = list->method_count;
  for (int32_t i = 0; i < n; i++) {
    if (list->method_list[i].method_name != sel) continue;
    // Closes the gap: with n = 4 and a match at index 1, the two entries at 2 and 3 move down and
    // index 3 is cleared. One call removes the first match and leaves later duplicates in place.
    memmove(&list->method_list[i], &list->method_list[i + 1], (size_t)(n - 1 - i) * sizeof(objc_method));
    memset(&list->method_list[n - 1], 0, sizeof(objc_method));
    list->method_count = n - 1;
    return YES;
  }
  return NO;
}

OV_EXTERN_C Method OVMethodFromList(MethodList list, SEL sel, BOOL isFree) {
  (void)isFree;
  if (!list) return nullptr;
  for (int32_t i = 0; i < list->method_count; i++)
    if (list->method_list[i].method_name == sel) return &list->method_list[i];
  return nullptr;
}

OV_EXTERN_C MethodList OVMethodListForSelector(Class cls, SEL selector, void **iterator,
                                               BOOL searchInstanceMethods) {
  if (!cls || !selector || !sel_isMapped(selector)) return nullptr;
  Class target = searchInstanceMethods ? cls : cls->isa;
  void *local = nullptr;
  // A caller's iterator keeps its position, so a further call goes on after the list just
  // returned; with NULL each search starts from the beginning.
  void **it = iterator ? iterator : &local;
  while (MethodList list = class_nextMethodList(target, it))
    if (OVMethodFromList(list, selector, NO)) return list;
  return nullptr;
}

OV_EXTERN_C void OVAddMethodList(Class cls, MethodList list, BOOL toInstanceMethods) {
  if (!cls || !list) return;
  // The list itself is linked into the class, not copied, so it must stay allocated while
  // attached.
  class_addMethods(toInstanceMethods ? cls : cls->isa, list);
}

OV_EXTERN_C void OVRemoveMethodList(Class cls, MethodList list, BOOL fromInstanceMethods) {
  if (!cls || !list) return;
  class_removeMethods(fromInstanceMethods ? cls : cls->isa, list);
}

OV_EXTERN_C Ivar OVCGetInstanceVariableDefinition(Class cls, const char *name) {
  if (!name) return nullptr;
  // The nearest class is searched first, so its variable hides one of the same name further up.
  for (Class c = cls; c; c = superclassOf(c)) {
    objc_ivar_list *ivars = c->ivars;
    if (!ivars) continue;
    for (int32_t i = 0; i < ivars->ivar_count; i++) {
      Ivar v = &ivars->ivar_list[i];
      // The result points into the class's own list and must not be freed.
      if (v->ivar_name && strcmp(v->ivar_name, name) == 0) return v;
    }
  }
  return nullptr;
}
