// The protocol registry: protocol name -> protocol record, filled by explicit
// registration and by scanning the protocol lists of the registered classes
// for names nobody registered.
#include <Foundation/NSZone.h>
#include <OrvaneBase/OVIMap.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <atomic>
#include <cstring>

namespace {

using ProtocolTable = ov::OVIMapTable<const char *, Protocol *>;

objc_mutex_t protocol_by_name_lock = nullptr;
ProtocolTable protocol_by_name;
bool protocol_by_name_init = false; // read and written under the lock only

// Takes the registry's mutex, making it (race-free) and the table (once,
// under the mutex) on first use. NULL when no mutex could be allocated.
objc_mutex_t lockRegistry() {
  std::atomic_ref<objc_mutex_t> slot(protocol_by_name_lock);
  objc_mutex_t m = slot.load(std::memory_order_acquire);
  if (!m) {
    OVAllocateMutexAt(&protocol_by_name_lock);
    m = slot.load(std::memory_order_acquire);
    if (!m) return nullptr;
  }
  objc_mutex_lock(m);
  if (!protocol_by_name_init) {
    protocol_by_name.initialize(NSDefaultMallocZone());
    protocol_by_name_init = true;
  }
  return m;
}

Protocol *lookupLocked(const char *name) {
  Protocol *const *found = protocol_by_name.find(name);
  return found ? *found : nullptr;
}

// The first protocol of that name that a registered class declares itself.
Protocol *scanClasses(const char *name) {
  unsigned count = OVClassList(nullptr, 0, NO);
  auto *classes = static_cast<Class *>(objc_malloc(((size_t)count + 1) * sizeof(Class)));
  if (!classes) return nullptr;
  OVClassList(classes, count, NO);
  Protocol *found = nullptr;
  for (unsigned i = 0; i < count && classes[i] && !found; i++) {
    for (objc_protocol_list *list = classes[i]->protocols; list && !found; list = list->next) {
      for (long k = 0; k < list->count; k++) {
        Protocol *p = list->list[k];
        if (p && p->protocol_name && strcmp(p->protocol_name, name) == 0) {
          found = p;
          break;
        }
      }
    }
  }
  objc_free(classes);
  return found;
}

} // namespace

OV_EXTERN_C void OVRegisterProtocol(Protocol *proto) {
  if (!proto || !proto->protocol_name) return;
  objc_mutex_t m = lockRegistry();
  if (!m) return;
  if (!lookupLocked(proto->protocol_name)) protocol_by_name.add(proto->protocol_name, proto);
  objc_mutex_unlock(m);
}

OV_EXTERN_C Protocol *OVProtocolFromName(const char *name) {
  if (!name) return nullptr;
  objc_mutex_t m = lockRegistry();
  if (!m) return nullptr;
  Protocol *p = lookupLocked(name);
  if (!p) {
    p = scanClasses(name);
    if (p) protocol_by_name.add(p->protocol_name, p);
  }
  objc_mutex_unlock(m);
  return p;
}
