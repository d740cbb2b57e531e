// Opening libcurl on first use (see OVCurl.h).
#include "OVCurl.h"

#include <dlfcn.h>

namespace ov::curl {

namespace {

Api table;
bool loaded = false;
std::string failure;

// The sonames of the system's libcurl, the plain one first.
const char *const kNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl-nss.so.4", "libcurl.so"};

template <class F> bool bind(void *lib, F &field, const char *name, std::string &missing) {
  field = reinterpret_cast<F>(dlsym(lib, name));
  if (!field) missing += missing.empty() ? name : std::string(", ") + name;
  return field != nullptr;
}

void open() {
  void *lib = nullptr;
  std::string tried;
  for (const char *name : kNames) {
    lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (lib) break;
    const char *e = dlerror();
    if (tried.empty() && e) tried = e;
  }
  if (!lib) {
    failure = "libcurl could not be loaded (" + (tried.empty() ? std::string("libcurl.so.4 not found") : tried) +
              "); install libcurl to load URLs";
    return;
  }
  std::string missing;
  bind(lib, table.global_init, "curl_global_init", missing);
  bind(lib, table.easy_init, "curl_easy_init", missing);
  bind(lib, table.easy_setopt, "curl_easy_setopt", missing);
  bind(lib, table.easy_getinfo, "curl_easy_getinfo", missing);
  bind(lib, table.easy_cleanup, "curl_easy_cleanup", missing);
  bind(lib, table.easy_strerror, "curl_easy_strerror", missing);
  bind(lib, table.multi_init, "curl_multi_init", missing);
  bind(lib, table.multi_setopt, "curl_multi_setopt", missing);
  bind(lib, table.multi_add_handle, "curl_multi_add_handle", missing);
  bind(lib, table.multi_remove_handle, "curl_multi_remove_handle", missing);
  bind(lib, table.multi_socket_action, "curl_multi_socket_action", missing);
  bind(lib, table.multi_info_read, "curl_multi_info_read", missing);
  bind(lib, table.multi_cleanup, "curl_multi_cleanup", missing);
  bind(lib, table.share_init, "curl_share_init", missing);
  bind(lib, table.share_setopt, "curl_share_setopt", missing);
  bind(lib, table.slist_append, "curl_slist_append", missing);
  bind(lib, table.slist_free_all, "curl_slist_free_all", missing);
  if (!missing.empty()) {
    failure = "the libcurl found lacks " + missing + "; install a newer libcurl to load URLs";
    return; // the handle stays open: other code of the process may share it
  }
  loaded = true;
}

} // namespace

bool load(std::string *why) {
  static const bool opened = (open(), true); // once, and thread-safe
  (void)opened;
  if (!loaded && why) *why = failure;
  return loaded;
}

const Api &api() { return table; }

} // namespace ov::curl
