// Opening system libraries on first use (see OVLazyLibrary.h).
#include "OVLazyLibrary.h"

#include <dlfcn.h>

namespace ov::lazy {

// Tries the sonames in order and keeps the first handle that opens; later lookups use that handle
// and gather absent names in one list, and the failure sentence is built from what both steps
// recorded.
Library::Library(std::initializer_list<const char *> sonames, const char *name, const char *purpose)
    : name_(name), purpose_(purpose) {
  for (const char *soname : sonames) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_) return;
    const char *e = dlerror();
    // The first error stays, so a later candidate's message never replaces the one for the soname
    // listed first.
    if (openError_.empty()) openError_ = e ? e : std::string(soname) + " not found";
  }
}

void *Library::lookup(const char *symbol, const char *suffix) {
  if (!handle_) return nullptr;
  std::string full = std::string(symbol) + suffix;
  void *p = dlsym(handle_, full.c_str());
  if (!p) missing_ += (missing_.empty() ? "" : ", ") + full;
  return p;
}

std::string Library::failure() const {
  if (!handle_) return name_ + " could not be loaded (" + openError_ + "); install " + name_ + " " + purpose_;
  if (!missing_.empty()) return "the " + name_ + " found lacks " + missing_ + "; install a newer " + name_ + " " + purpose_;
  return {};
}

} // namespace ov::lazy
