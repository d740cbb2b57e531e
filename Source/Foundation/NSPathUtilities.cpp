/*
 * Works out file system locations for the current user and for the library's own resources. The
 * helpers build paths as std::string, and the exported functions turn them into NSString objects.
 * The resource search feeds both the cached library directory and the local-domain entries of the
 * search paths, where it is run again on each request.
 */
#include <Foundation/NSArray.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/NSPathUtilities.h>

#include "OVFileSupport.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using ov::files::isDirectory;

// An empty HOME counts as unset. The password database comes next, and the root directory is the
// last resort, so the result is never empty.
std::string homeDirectory() {
  if (const char *h = getenv("HOME"); h && *h) return h;
  if (struct passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Where this shared library was loaded from.
std::string loadedLibraryPath() {
  Dl_info info;
  // dladdr maps the address of a function to the file that contains it.
  if (dladdr(reinterpret_cast<void *>(&NSHomeDirectory), &info) && info.dli_fname) return info.dli_fname;
  return "";
}

std::string resourceDirectory() {
  // The override counts only if it names an existing directory; otherwise the search goes on.
  if (const char *env = getenv("ORVANE_RESOURCE_DIR"); env && *env && isDirectory(env)) return env;
  // An installed library finds its resources beside itself (the install may
  // have been moved to another prefix); one that runs from its build tree
  // uses the tree's.
  std::string lib = loadedLibraryPath();
  // For "/opt/x/lib/libfoo.so" this gives "/opt/x/lib", and the candidate resolves to
  // "/opt/x/share/orvanebase/Resources". A path without a slash gives an empty string, which skips
  // this step.
  std::string libDir = lib.substr(0, lib.rfind('/') == std::string::npos ? 0 : lib.rfind('/'));
  std::string besideLibrary = libDir + "/../share/orvanebase/Resources";
  if (!libDir.empty() && isDirectory(besideLibrary)) {
    char real[PATH_MAX];
    // Resolving removes the ".." and symbolic links; if that fails, the unresolved path still
    // works.
    return realpath(besideLibrary.c_str(), real) ? std::string(real) : besideLibrary;
  }
  if (isDirectory(OV_RESOURCE_BUILD_DIR)) return OV_RESOURCE_BUILD_DIR;
  return OV_RESOURCE_INSTALL_DIR;
}

id newArray() {
  return ov::send<id>(NSMutableArray::classObject(), OV_SEL(array));
}

void add(id array, const std::string &path) {
  NSString *s = NSString::stringWithUTF8String(path.c_str());
  if (s) ov::send<void>(array, OV_SEL(addObject:), s);
}

} // namespace

NSString *ov::libraryResourceDirectory() {
  // Computed once, on first use, so later changes to the environment have no effect here.
  static const std::string dir = resourceDirectory();
  return NSString::stringWithUTF8String(dir.c_str());
}

OV_EXTERN_C NSString *NSHomeDirectory(void) { return NSString::stringWithUTF8String(homeDirectory().c_str()); }

OV_EXTERN_C NSString *NSTemporaryDirectory(void) {
  const char *t = getenv("TMPDIR");
  std::string dir = (t && *t) ? t : "/tmp";
  // Callers can append a file name directly: "/var/tmp" becomes "/var/tmp/". dir is never empty,
  // so back() is valid.
  if (dir.back() != '/') dir += '/';
  return NSString::stringWithUTF8String(dir.c_str());
}

OV_EXTERN_C NSString *NSUserName(void) {
  if (struct passwd *pw = getpwuid(getuid()); pw && pw->pw_name) return NSString::stringWithUTF8String(pw->pw_name);
  return NSString::stringWithUTF8String(getenv("USER") ? getenv("USER") : "");
}

OV_EXTERN_C NSArray *NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                         NSSearchPathDomainMask domainMask, BOOL expandTilde) {
  id result = newArray();
  // Without expansion the paths keep a literal tilde, as in "~/Documents".
  std::string home = expandTilde ? homeDirectory() : std::string("~");
  auto user = [&](const std::string &rest) {
    if (domainMask & NSUserDomainMask) add(result, home + rest);
  };
  switch (directory) {
  case NSLibraryDirectory:
  case NSAllLibrariesDirectory: {
    user("/.local/share/orvanebase");
    if (domainMask & NSLocalDomainMask) {
      std::string installed = OV_RESOURCE_INSTALL_DIR, lib = resourceDirectory();
      add(result, lib);
      // Skips the second entry when both are the same directory, so it is not searched twice.
      if (lib != installed) add(result, installed);
    }
    if (domainMask & NSSystemDomainMask) add(result, "/usr/share/orvanebase/Resources");
    break;
  }
  case NSApplicationSupportDirectory:
    user("/.local/share/orvanebase");
    break;
  case NSCachesDirectory:
    user("/.cache/orvanebase");
    break;
  case NSDocumentDirectory:
    user("/Documents");
    break;
  case NSUserDirectory:
    if (domainMask & NSLocalDomainMask) add(result, "/home");
    break;
  // An unsupported directory gives an empty array, not null.
  default:
    break;
  }
  return reinterpret_cast<NSArray *>(result);
}
