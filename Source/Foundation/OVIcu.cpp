// Opening ICU on first use (see OVIcu.h).
#include "OVIcu.h"

#include "OVLazyLibrary.h"

#include <Foundation/NSException.h>

#include <string>

#ifndef OV_ICU_MAJOR
#error "OV_ICU_MAJOR (ICU's major version) comes from the build"
#endif
// The headers compiled against and the library opened must be one version.
static_assert(OV_ICU_MAJOR == U_ICU_VERSION_MAJOR_NUM, "ICU headers and OV_ICU_MAJOR disagree");

#define OV_ICU_STRING2(x) #x
#define OV_ICU_STRING(x) OV_ICU_STRING2(x)

namespace ov::icu {

namespace {

constexpr const char *kSuffix = "_" OV_ICU_STRING(OV_ICU_MAJOR);

struct Outcome {
  bool ok = false;
  std::string failure;
};

// Binds every name of one list, and only when all were found publishes
// them to the table: a half-opened ICU is never called.
#define OV_ICU_COUNT(name) +1
#define OV_ICU_BIND(name) lib.bind(found[n++], #name, kSuffix);
#define OV_ICU_STORE(name)                                                                         \
  __atomic_store_n(&table.f_##name, reinterpret_cast<decltype(Api::f_##name)>(found[n++]), __ATOMIC_RELEASE);
#define OV_ICU_OPEN(LIST, lib)                                                                     \
  [] {                                                                                            \
    void *found[0 LIST(OV_ICU_COUNT)] = {};                                                        \
    int n = 0;                                                                                     \
    LIST(OV_ICU_BIND)                                                                              \
    Outcome o;                                                                                     \
    o.ok = lib.ok();                                                                               \
    if (!o.ok) {                                                                                   \
      o.failure = lib.failure();                                                                   \
      return o;                                                                                    \
    }                                                                                              \
    n = 0;                                                                                         \
    LIST(OV_ICU_STORE)                                                                             \
    return o;                                                                                      \
  }()

Outcome openCommon() {
  static lazy::Library lib({"libicuuc.so." OV_ICU_STRING(OV_ICU_MAJOR)}, "ICU " OV_ICU_STRING(OV_ICU_MAJOR),
                           "to compare, case-map and classify Unicode text");
  return OV_ICU_OPEN(OV_ICU_COMMON_FUNCTIONS, lib);
}

Outcome openCalendars() {
  static lazy::Library lib({"libicui18n.so." OV_ICU_STRING(OV_ICU_MAJOR)}, "ICU " OV_ICU_STRING(OV_ICU_MAJOR),
                           "to use named time zones");
  return OV_ICU_OPEN(OV_ICU_CALENDAR_FUNCTIONS, lib);
}

#undef OV_ICU_OPEN
#undef OV_ICU_STORE
#undef OV_ICU_BIND
#undef OV_ICU_COUNT

// What every field holds until ICU is open: open it, then make the call the
// caller meant. `Field` names the field, so one instance serves one function.
template <class F> struct Stub;
template <class R, class... A> struct Stub<R (*)(A...)> {
  template <R (*Api::*Field)(A...), bool Calendars> static R call(A... args) {
    load(Calendars);
    return __atomic_load_n(&(table.*Field), __ATOMIC_ACQUIRE)(args...);
  }
};

} // namespace

// Constant-initialised: nothing runs at load time.
constinit Api table = {
#define OV_ICU_COMMON_STUB(name) &Stub<decltype(Api::f_##name)>::call<&Api::f_##name, false>,
#define OV_ICU_CALENDAR_STUB(name) &Stub<decltype(Api::f_##name)>::call<&Api::f_##name, true>,
    OV_ICU_COMMON_FUNCTIONS(OV_ICU_COMMON_STUB) OV_ICU_CALENDAR_FUNCTIONS(OV_ICU_CALENDAR_STUB)
#undef OV_ICU_COMMON_STUB
#undef OV_ICU_CALENDAR_STUB
};

void load(bool calendars) {
  static const Outcome common = openCommon(); // once, and thread-safe
  if (!common.ok) ov::raise(NSInternalInconsistencyException, "%s", common.failure.c_str());
  if (!calendars) return;
  static const Outcome i18n = openCalendars();
  if (!i18n.ok) ov::raise(NSInternalInconsistencyException, "%s", i18n.failure.c_str());
}

} // namespace ov::icu
