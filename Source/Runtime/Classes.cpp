// The class table: registration, lazy superclass resolution, categories,
// method-list chains and cache flushing.
#include "RuntimeInternal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ov::rt {

Tables &tables() {
  static Tables *t = new Tables; // never destroyed: classes outlive static destructors
  return *t;
}

// Safe only once cls and its ancestors hold real superclass pointers; before that super_class is a
// name, so resolveLocked calls this after linking the superclass.
static Class rootOf(Class cls) {
  while (cls->super_class) cls = cls->super_class;
  return cls;
}

// New lists go to the head, and findMethodLocked takes the first match, so a later list overrides
// earlier ones of the same class. `obsolete` is the chain link. Nothing is flushed here; that is
// left to the callers.
static void addMethodListLocked(Class cls, objc_method_list *list) {
  if (!list) return;
  list->obsolete = cls->methodLists;
  cls->methodLists = list;
}

static void attachCategoryLocked(Class cls, objc_category *cat) {
  addMethodListLocked(cls, cat->instance_methods);
  addMethodListLocked(cls->isa, cat->class_methods);
  if (cat->protocols) {
    // Find the tail so that the category's whole protocol chain is spliced in front of the class's
    // own.
    objc_protocol_list *last = cat->protocols;
    while (last->next) last = last->next;
    last->next = cls->protocols;
    cls->protocols = cat->protocols;
  }
}

// super_class (of the class and of its metaclass) holds a name until the
// superclass is registered; resolve when it is.
bool resolveLocked(Class cls) {
  if (isResolved(cls)) return true;
  if (!(loadInfo(cls) & CLS_REGISTERED) || !cls->isa) return false;
  // A metaclass has no name to look up; its links are derived from its class, so resolving the
  // class resolves both.
  if (loadInfo(cls) & CLS_META) {
    auto it = tables().classOfMeta.find(cls);
    return it != tables().classOfMeta.end() && resolveLocked(it->second);
  }
  Class meta = cls->isa;
  if (cls->super_class) {
    const char *superName = reinterpret_cast<const char *>(cls->super_class);
    auto it = tables().byName.find(superName);
    if (it == tables().byName.end()) return false;
    Class super = it->second;
    // The superclass comes first, so that its isa and its chain up to the root are real pointers.
    // On failure nothing has been written: super_class still holds the name and a later call can
    // try again.
    if (!resolveLocked(super)) return false;
    cls->super_class = super;
    meta->super_class = super->isa;
  } else {
    meta->super_class = cls; // root metaclass inherits from the root class
  }
  // Every metaclass's isa is the root metaclass. For a root class rootOf returns cls itself, so
  // its metaclass points to itself.
  meta->isa = rootOf(cls)->isa;
  // The bits go on after all links are written. Their release store pairs with the acquire in
  // loadInfo, which lets class_getSuperclass read super_class without the lock.
  setInfoBits(meta, CLS_RESOLVED);
  setInfoBits(cls, CLS_RESOLVED);
  return true;
}

void resolvePendingLocked() {
  auto &pending = tables().unresolved;
  bool progress = true;
  while (progress && !pending.empty()) {
    progress = false;
    for (size_t i = 0; i < pending.size();) {
      if (resolveLocked(pending[i])) {
        // The last entry moves into slot i, so i stays put and that entry is tried next. Order in
        // this list does not matter.
        pending[i] = pending.back();
        pending.pop_back();
        progress = true;
      } else {
        ++i;
      }
    }
  }
}

Class nonMetaLocked(Class cls) {
  if (!(loadInfo(cls) & CLS_META)) return cls;
  auto it = tables().classOfMeta.find(cls);
  return it == tables().classOfMeta.end() ? nullptr : it->second;
}

objc_cache *emptyCache() {
  static objc_cache empty = {0, 0, {{nullptr, nullptr}}};
  return &empty;
}

static void retireLocked(objc_cache *c) {
  if (c && c != emptyCache()) tables().retired.push_back(c);
}

static bool inheritsFrom(Class cls, Class ancestor) {
  // Stops at an unresolved class, whose super_class is a name and must not be followed.
  for (Class c = cls; c; c = isResolved(c) ? c->super_class : nullptr)
    if (c == ancestor) return true;
  return false;
}

// Only a class whose cache holds entries has anything to forget; the rest
// already answer every probe with a miss.
void flushLocked(Class cls) {
  if (!cls) return;
  auto &cached = tables().cached;
  for (size_t i = 0; i < cached.size();) {
    Class t = cached[i];
    // Subclasses cache inherited methods too, so a change to cls empties every cache below it.
    // Metaclass chains end in the root class, so flushing the root class reaches them as well.
    if (!inheritsFrom(t, cls)) {
      ++i;
      continue;
    }
    objc_cache *old = __atomic_exchange_n(&t->cache, emptyCache(), __ATOMIC_ACQ_REL);
    retireLocked(old);
    cached[i] = cached.back();
    cached.pop_back();
  }
}

void cacheInsertLocked(Class cls, SEL sel, IMP imp) {
  objc_cache *c = __atomic_load_n(&cls->cache, __ATOMIC_RELAXED);
  if (!c) c = emptyCache();
  uint32_t capacity = c == emptyCache() ? 0 : c->mask + 1;
  // At most three quarters full: with 8 buckets the sixth entry fits (24 > 24 is false), the
  // seventh (28 > 24) doubles the table to 16. The free buckets that remain are what ends the
  // probe loops.
  if ((uint64_t)(c->occupied + 1) * 4 > (uint64_t)capacity * 3) {
    uint32_t newCap = capacity ? capacity * 2 : 8;
    auto *n = static_cast<objc_cache *>(
        calloc(1, sizeof(objc_cache) + (newCap - 1) * sizeof(objc_cache_bucket)));
    if (!n) return; // a cache is an optimisation; dispatch still works
    n->mask = newCap - 1;
    for (uint32_t i = 0; i < capacity; i++) {
      SEL s = __atomic_load_n(&c->buckets[i].sel, __ATOMIC_RELAXED);
      if (!s) continue;
      // The index must be computed as in objc_msg_lookup, or entries would not be found in their
      // home bucket. An address ending in 0x48 gives 9, which is bucket 1 of 8; collisions move on
      // to the next bucket and wrap.
      uint32_t j = (uint32_t)((uintptr_t)s >> 3) & n->mask;
      while (n->buckets[j].sel) j = (j + 1) & n->mask;
      n->buckets[j].imp = __atomic_load_n(&c->buckets[i].imp, __ATOMIC_RELAXED);
      n->buckets[j].sel = s;
      n->occupied++;
    }
    // Published only when filled: lookups read the cache pointer without the lock.
    __atomic_store_n(&cls->cache, n, __ATOMIC_RELEASE);
    // Growth from empty happens once between flushes, so a class is listed at most once.
    if (capacity == 0) tables().cached.push_back(cls);
    retireLocked(c);
    c = n;
  }
  uint32_t j = (uint32_t)((uintptr_t)sel >> 3) & c->mask;
  for (;;) {
    SEL s = __atomic_load_n(&c->buckets[j].sel, __ATOMIC_RELAXED);
    // Another thread may have cached the selector between this thread's miss and its taking the
    // lock.
    if (s == sel) return;
    if (!s) break;
    j = (j + 1) & c->mask;
  }
  __atomic_store_n(&c->buckets[j].imp, imp, __ATOMIC_RELAXED);
  __atomic_store_n(&c->buckets[j].sel, sel, __ATOMIC_RELEASE);
  c->occupied++;
}

IMP findMethodLocked(Class cls, SEL sel, Method *found) {
  for (Class c = cls; c; c = c->super_class) {
    // Resolve before stepping up, since the loop then follows super_class as a pointer. An
    // unresolvable class ends the search with nullptr.
    if (!resolveLocked(c)) return nullptr;
    for (objc_method_list *l = c->methodLists; l; l = l->obsolete) {
      for (int32_t i = 0; i < l->method_count; i++) {
        objc_method *m = &l->method_list[i];
        if (m->method_name == sel && sel) {
          if (found) *found = m;
          return m->method_imp;
        }
      }
    }
  }
  return nullptr;
}

} // namespace ov::rt

using namespace ov::rt;

OV_EXTERN_C void objc_addClass(Class cls) {
  if (!cls || !cls->isa) return;
  int savedErrno = errno;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  if (loadInfo(cls) & CLS_REGISTERED) return;
  if (t.byName.count(cls->name)) {
    fprintf(stderr, "objc_addClass: a class named %s is registered already\n", cls->name);
    return;
  }
  Class meta = cls->isa;
  // Records built elsewhere may carry anything in the runtime's cache word.
  __atomic_store_n(&cls->cache, emptyCache(), __ATOMIC_RELEASE);
  __atomic_store_n(&meta->cache, emptyCache(), __ATOMIC_RELEASE);
  setInfoBits(cls, CLS_REGISTERED | CLS_CLASS);
  setInfoBits(meta, CLS_REGISTERED | CLS_META);
  // The keys are views into cls->name, so that string must stay alive and unchanged while the
  // class is registered.
  t.byName.emplace(cls->name, cls);
  t.classOfMeta.emplace(meta, cls);
  t.all.push_back(cls);
  auto pc = t.pendingCategories.find(cls->name);
  if (pc != t.pendingCategories.end()) {
    // Attached in order of arrival, so the last category's methods are found first. No flush is
    // needed, as both caches were just emptied.
    for (objc_category *cat : pc->second) attachCategoryLocked(cls, cat);
    t.pendingCategories.erase(pc);
  }
  if (!resolveLocked(cls)) t.unresolved.push_back(cls);
  // The new class may be the superclass that queued classes are waiting for.
  resolvePendingLocked();
  errno = savedErrno;
}

// Categories registered before their class wait until it arrives.
OV_EXTERN_C OV_EXPORT void objc_addCategory(objc_category *cat) {
  if (!cat || !cat->class_name) return;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  t.categories.push_back(cat);
  auto it = t.byName.find(cat->class_name);
  if (it == t.byName.end()) {
    t.pendingCategories[cat->class_name].push_back(cat);
    return;
  }
  attachCategoryLocked(it->second, cat);
  // A category can add instance and class methods, so both chains are flushed.
  flushLocked(it->second);
  flushLocked(it->second->isa);
}

OV_EXTERN_C Class objc_lookUpClass(const char *name) {
  if (!name) return nullptr;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.byName.find(name);
  // A class whose superclass chain is incomplete is reported as not found.
  if (it == t.byName.end() || !resolveLocked(it->second)) return nullptr;
  return it->second;
}

OV_EXTERN_C Class objc_getClass(const char *name) { return objc_lookUpClass(name); }

OV_EXTERN_C Class objc_getMetaClass(const char *name) {
  Class c = objc_lookUpClass(name);
  return c ? c->isa : nullptr;
}

OV_EXTERN_C int objc_getClassList(Class *buffer, int max) {
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  int n = 0;
  if (buffer)
    for (Class c : t.all) {
      if (n >= max) break;
      buffer[n++] = c;
    }
  // The total, not the number copied: with 10 classes and max 4, four are written and 10 is
  // returned. A null buffer just asks for the size.
  return (int)t.all.size();
}

OV_EXTERN_C objc_method_list *class_nextMethodList(Class cls, void **iterator) {
  if (!cls || !iterator) return nullptr;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  auto *current = static_cast<objc_method_list *>(*iterator);
  // Start with *iterator null. After the last list it is null again, so one more call would start
  // over. The lock covers a single step, not the whole walk.
  objc_method_list *next = current ? current->obsolete : cls->methodLists;
  *iterator = next;
  return next;
}

OV_EXTERN_C void class_addMethods(Class cls, objc_method_list *list) {
  if (!cls || !list) return;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  for (objc_method_list *l = cls->methodLists; l; l = l->obsolete)
    if (l == list) return; // already in the chain: linking it again would make a cycle
  addMethodListLocked(cls, list);
  flushLocked(cls);
}

OV_EXTERN_C void class_removeMethods(Class cls, objc_method_list *list) {
  if (!cls || !list) return;
  Tables &t = tables();
  std::lock_guard<std::mutex> g(t.lock);
  // p points at the link itself, so the head and later lists are unlinked the same way.
  for (objc_method_list **p = &cls->methodLists; *p; p = &(*p)->obsolete) {
    if (*p == list) {
      *p = list->obsolete;
      list->obsolete = nullptr;
      break;
    }
  }
  // Cached IMPs from the removed list would otherwise still be dispatched.
  flushLocked(cls);
}

OV_EXTERN_C void class_addProtocols(Class cls, objc_protocol_list *list) {
  if (!cls || !list) return;
  std::lock_guard<std::mutex> g(tables().lock);
  objc_protocol_list *last = list;
  while (last->next) last = last->next;
  last->next = cls->protocols;
  cls->protocols = list;
}

OV_EXTERN_C Method class_getInstanceMethod(Class cls, SEL sel) {
  if (!cls || !sel) return nullptr;
  std::lock_guard<std::mutex> g(tables().lock);
  Method m = nullptr;
  findMethodLocked(cls, sel, &m);
  return m;
}

OV_EXTERN_C Method class_getClassMethod(Class cls, SEL sel) {
  if (!cls || !sel) return nullptr;
  return class_getInstanceMethod((loadInfo(cls) & CLS_META) ? cls : cls->isa, sel);
}

// Searches the method lists directly: it neither fills the cache nor runs +initialize, and an
// unknown selector gives nullptr.
OV_EXTERN_C IMP class_lookupMethod(Class cls, SEL sel) {
  if (!cls || !sel) return nullptr;
  std::lock_guard<std::mutex> g(tables().lock);
  return findMethodLocked(cls, sel);
}

OV_EXTERN_C BOOL class_respondsToSelector(Class cls, SEL sel) {
  return class_lookupMethod(cls, sel) ? YES : NO;
}

OV_EXTERN_C void _objc_flush_caches(Class cls) {
  if (!cls) return;
  std::lock_guard<std::mutex> g(tables().lock);
  flushLocked(cls);
}

OV_EXTERN_C Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }

OV_EXTERN_C Class object_setClass(id obj, Class cls) {
  if (!obj) return nullptr;
  Class old = obj->isa;
  std::atomic_ref<Class>(obj->isa).store(cls, std::memory_order_release);
  return old;
}

OV_EXTERN_C BOOL class_isMetaClass(Class cls) {
  return cls && (loadInfo(cls) & CLS_META) ? YES : NO;
}

OV_EXTERN_C Class class_getSuperclass(Class cls) {
  if (!cls) return nullptr;
  // The lock is taken only until the class is resolved. A nullptr result means either a root class
  // or a superclass not yet registered.
  if (!isResolved(cls)) {
    std::lock_guard<std::mutex> g(tables().lock);
    if (!resolveLocked(cls)) return nullptr;
  }
  return cls->super_class;
}

OV_EXTERN_C const char *class_getName(Class cls) { return cls ? cls->name : nullptr; }

OV_EXTERN_C Class class_getNonMetaClass(Class cls) {
  if (!cls) return nullptr;
  std::lock_guard<std::mutex> g(tables().lock);
  return nonMetaLocked(cls);
}
