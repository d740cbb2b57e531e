// Shared state of the runtime's translation units. Every table sits behind a
// function-local static so that registrations running in static initialisers
// of other files never see an unconstructed table.
#pragma once

#include <ObjCRuntime/Runtime.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ov::rt {

#define CLS_INITIALIZED 0x400UL

struct InitState {
  enum Phase { NotStarted, Running, Done } phase = NotStarted;
  std::thread::id owner;
};

struct Tables {
  std::mutex lock;                      // guards everything below
  std::condition_variable initDone;     // signalled when any +initialize ends
  std::unordered_map<std::string_view, Class> byName;
  std::unordered_map<Class, Class> classOfMeta;
  std::vector<Class> all;               // registration order
  std::vector<Class> unresolved;        // super_class still holds a name
  std::unordered_map<std::string_view, std::vector<objc_category *>> pendingCategories;
  std::vector<objc_category *> categories; // every category ever added
  std::unordered_map<Class, InitState> init;
  std::vector<objc_cache *> retired;    // old caches: readers may still probe them
  // Classes and metaclasses whose cache holds entries: the only ones a flush
  // has to visit (while the libraries load, none has been messaged yet).
  std::vector<Class> cached;
};

Tables &tables();

inline unsigned long loadInfo(Class cls) {
  return std::atomic_ref<unsigned long>(cls->info).load(std::memory_order_acquire);
}
inline void setInfoBits(Class cls, unsigned long bits) {
  std::atomic_ref<unsigned long>(cls->info).fetch_or(bits, std::memory_order_release);
}
inline bool isResolved(Class cls) { return loadInfo(cls) & CLS_RESOLVED; }

objc_cache *emptyCache();

// Zeroed memory and string copies that live until the process ends.
void *permanentAlloc(size_t bytes);
const char *permanentString(const char *s, size_t length);
const char *permanentString(const char *s);

// Replaces each method_name, which holds a C string on entry, by its
// interned selector, under one acquisition of the selector lock.
void internSelectors(objc_method *methods, size_t count);

// All of these expect the runtime lock to be held.
void resolvePendingLocked();
bool resolveLocked(Class cls);
IMP findMethodLocked(Class cls, SEL sel, Method *found = nullptr);
void cacheInsertLocked(Class cls, SEL sel, IMP imp);
void flushLocked(Class cls);
Class nonMetaLocked(Class cls);

} // namespace ov::rt
