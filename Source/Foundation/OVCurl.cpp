// Opening libcurl on first use (see OVCurl.h).
#include "OVCurl.h"

#include "OVLazyLibrary.h"

namespace ov::curl {

namespace {

// Fills a table of libcurl function pointers on the first call of load() and remembers whether the
// library reported success. load() triggers open(), which binds the functions and then records the
// result and any failure text; later calls repeat that answer. api() hands out the same table
// without loading anything, so load() has to come first.
Api table;
bool loaded = false;
std::string failure;

void open() {
  // The sonames of the system's libcurl, the plain one first.
  static lazy::Library lib({"libcurl.so.4", "libcurl-gnutls.so.4", "libcurl-nss.so.4", "libcurl.so"}, "libcurl",
                           "to load URLs");
  lib.bind(table.global_init, "curl_global_init");
  lib.bind(table.easy_init, "curl_easy_init");
  lib.bind(table.easy_setopt, "curl_easy_setopt");
  lib.bind(table.easy_getinfo, "curl_easy_getinfo");
  lib.bind(table.easy_cleanup, "curl_easy_cleanup");
  lib.bind(table.easy_strerror, "curl_easy_strerror");
  lib.bind(table.multi_init, "curl_multi_init");
  lib.bind(table.multi_setopt, "curl_multi_setopt");
  lib.bind(table.multi_add_handle, "curl_multi_add_handle");
  lib.bind(table.multi_remove_handle, "curl_multi_remove_handle");
  lib.bind(table.multi_socket_action, "curl_multi_socket_action");
  lib.bind(table.multi_info_read, "curl_multi_info_read");
  lib.bind(table.multi_cleanup, "curl_multi_cleanup");
  lib.bind(table.share_init, "curl_share_init");
  lib.bind(table.share_setopt, "curl_share_setopt");
  lib.bind(table.slist_append, "curl_slist_append");
  lib.bind(table.slist_free_all, "curl_slist_free_all");
  loaded = lib.ok();
  if (!loaded) failure = lib.failure();
}

} // namespace

bool load(std::string *why) {
  // A function-local static is initialised once while other threads wait, so open() has finished
  // writing table, loaded and failure before they are read below.
  static const bool opened = (open(), true); // once, and thread-safe
  (void)opened;
  if (!loaded && why) *why = failure;
  return loaded;
}

const Api &api() { return table; }

} // namespace ov::curl
