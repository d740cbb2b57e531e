// Opening libxml2 and libxslt on first use (see OVXMLLibrary.h).
#include "OVXMLLibrary.h"

#include "OVXMLPrivate.h"

#include "../../Foundation/OVLazyLibrary.h"

namespace ov::libxml {

#pragma GCC diagnostic ignored "-Wignored-attributes" // see Api

namespace {

// What every field holds until the libraries are open: run the set-up
// (which opens them and fills the table, or raises), then make the call the
// caller meant. `Field` names the field, so one instance serves one function.
template <class F> struct Stub;
template <class R, class... A> struct Stub<R (*)(A...)> {
  template <std::atomic<R (*)(A...)> Api::*Field> static R call(A... args) {
    ov::xml::setup();
    return (table.*Field).load(std::memory_order_acquire)(args...);
  }
};

#ifndef LIBXML_THREAD_ALLOC_ENABLED
// xmlFree read before the set-up: a function that runs it, then frees
// through whatever libxml2's variable holds by then.
void freeStub(void *mem) {
  ov::xml::setup();
  (*table.f_xmlFree.load(std::memory_order_acquire))(mem);
}
xmlFreeFunc freeStubVariable = &freeStub;
#endif

} // namespace

// Constant-initialised: nothing runs at load time.
constinit Api table = {
#define OV_LIBXML_STUB(name) {&Stub<decltype(Api::f_##name)::value_type>::call<&Api::f_##name>},
    OV_LIBXML_FUNCTIONS(OV_LIBXML_STUB) OV_LIBXSLT_FUNCTIONS(OV_LIBXML_STUB)
#undef OV_LIBXML_STUB
#ifndef LIBXML_THREAD_ALLOC_ENABLED
    {&freeStubVariable},
#endif
};

bool open(std::string *why) {
  void *found[128] = {};
  static_assert(sizeof(Api) / sizeof(std::atomic<void *>) <= sizeof found / sizeof found[0]);
  size_t n = 0;
  static lazy::Library xml({"libxml2.so.2", "libxml2.so"}, "libxml2", "to read and write XML");
#define OV_LIBXML_BIND(name) xml.bind(found[n++], #name);
  OV_LIBXML_FUNCTIONS(OV_LIBXML_BIND)
#undef OV_LIBXML_BIND
  if (!xml.ok()) {
    if (why) *why = xml.failure();
    return false;
  }
  // libxslt links libxml2: opened now, it finds that object.
  static lazy::Library xslt({"libxslt.so.1", "libxslt.so"}, "libxslt", "to apply XSLT stylesheets");
#define OV_LIBXSLT_BIND(name) xslt.bind(found[n++], #name);
  OV_LIBXSLT_FUNCTIONS(OV_LIBXSLT_BIND)
#undef OV_LIBXSLT_BIND
  if (!xslt.ok()) {
    if (why) *why = xslt.failure();
    return false;
  }
#ifndef LIBXML_THREAD_ALLOC_ENABLED
  xml.bind(found[n++], "xmlFree");
  if (!xml.ok()) {
    if (why) *why = xml.failure();
    return false;
  }
#endif
  n = 0;
#define OV_LIBXML_STORE(name)                                                                      \
  table.f_##name.store(reinterpret_cast<decltype(Api::f_##name)::value_type>(found[n++]), std::memory_order_release);
  OV_LIBXML_FUNCTIONS(OV_LIBXML_STORE)
  OV_LIBXSLT_FUNCTIONS(OV_LIBXML_STORE)
#ifndef LIBXML_THREAD_ALLOC_ENABLED
  OV_LIBXML_STORE(xmlFree)
#endif
#undef OV_LIBXML_STORE
  return true;
}

} // namespace ov::libxml
