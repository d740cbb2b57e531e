/*
 * Presents a directory as a bundle and finds resource files below it. A bundle holds its own path
 * and a resource path, which start out equal; the main bundle's resource path moves to a Resources
 * subdirectory if there is one. Two bundles are made once and kept for the process, one for the
 * executable's directory and one for the libraries' resources. bundleForClass picks between them
 * by asking the dynamic linker which file a class's code was loaded from.
 */
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSException.h>
#include <Foundation/NSPathUtilities.h>

#include "OVFileSupport.h"

#include <dlfcn.h>
#include <limits.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ov::files::isDirectory;
using ov::files::isFile;

std::string ownLibraryFile(const void *address) {
  Dl_info info;
  if (address && dladdr(address, &info) && info.dli_fname) return info.dli_fname;
  return "";
}

// A class belongs to the libraries when its code lives in the same shared
// object as this file or in the library above it.
bool isLibraryClass(Class cls) {
  // The address of a function in this file serves as a probe for the library's own file name,
  // looked up once.
  static const std::string foundation = ownLibraryFile(reinterpret_cast<const void *>(&NSBundle::mainBundle));
  const void *code = nullptr;
  // The first instance method stands for the whole class; a class without one is judged by its
  // first class method, found through isa. With neither, it counts as not from the libraries.
  if (cls->methodLists && cls->methodLists->method_count > 0)
    code = reinterpret_cast<const void *>(cls->methodLists->method_list[0].method_imp);
  else if (cls->isa && cls->isa->methodLists && cls->isa->methodLists->method_count > 0)
    code = reinterpret_cast<const void *>(cls->isa->methodLists->method_list[0].method_imp);
  if (!code) return false;
  std::string file = ownLibraryFile(code);
  if (file.empty()) return false;
  if (file == foundation) return true;
  // Matching only the start accepts a version suffix: /usr/lib/libovfoundation.so.1 gives
  // libovfoundation.so.1. A name without a slash is used whole, since npos + 1 is 0.
  auto base = file.substr(file.rfind('/') + 1);
  return base.rfind("liborvanebase.so", 0) == 0 || base.rfind("libovfoundation.so", 0) == 0;
}

NSBundle *makeBundle(const std::string &path) {
  NSString *p = NSString::stringWithUTF8String(path.c_str());
  return p ? NSBundle::bundleWithPath(p) : nullptr;
}

NSBundle *keep(NSBundle *b) { return reinterpret_cast<NSBundle *>(ov::send<id>(b, OV_SEL(retain))); }

void bundleDealloc(NSBundle *self, SEL) {
  ov::send<void>(self->_path, OV_SEL(release));
  ov::send<void>(self->_resourcePath, OV_SEL(release));
  ov::sendSuper<void>(NSBundle::classObject(), self, OV_SEL(dealloc));
}

} // namespace

// A null path or one that isn't a directory releases the receiver, so callers must go on with the
// returned pointer.
NSBundle *NSBundle::initWithPath(NSString *path) {
  if (!path || !isDirectory(path->UTF8String())) {
    release();
    return nullptr;
  }
  // Two separately owned copies let mainBundle replace _resourcePath without touching _path, and
  // dealloc release both.
  _path = reinterpret_cast<NSString *>(ov::send<id>(path, OV_SEL(copy)));
  _resourcePath = reinterpret_cast<NSString *>(ov::send<id>(path, OV_SEL(copy)));
  return this;
}

NSBundle *NSBundle::bundleWithPath(NSString *path) {
  auto *b = reinterpret_cast<NSBundle *>(alloc())->initWithPath(path);
  return b ? reinterpret_cast<NSBundle *>(b->autorelease()) : nullptr;
}

NSBundle *NSBundle::mainBundle() {
  static std::once_flag once;
  static NSBundle *main = nullptr;
  std::call_once(once, [] {
    char exe[PATH_MAX + 1] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    // readlink writes no terminator, so its count sets the length.
    std::string dir = n > 0 ? std::string(exe, (size_t)n) : std::string(".");
    // /opt/app/tool gives /opt/app; /tool gives an empty string, mended to / below; a bare . has
    // no slash and stays.
    dir = dir.substr(0, dir.rfind('/') == std::string::npos ? dir.size() : dir.rfind('/'));
    if (dir.empty()) dir = "/";
    // Temporaries die with this local pool, so the bundle must be retained by keep before the
    // scope ends.
    ov::AutoreleasePool pool;
    main = keep(makeBundle(dir));
    if (main && isDirectory(dir + "/Resources")) {
      ov::send<void>(main->_resourcePath, OV_SEL(release));
      main->_resourcePath = reinterpret_cast<NSString *>(
          ov::send<id>(NSString::stringWithUTF8String((dir + "/Resources").c_str()), OV_SEL(retain)));
    }
  });
  return main;
}

NSBundle *NSBundle::bundleForClass(Class cls) {
  if (!cls || !isLibraryClass(cls)) return mainBundle();
  static std::once_flag once;
  static NSBundle *library = nullptr;
  std::call_once(once, [] {
    ov::AutoreleasePool pool;
    library = keep(NSBundle::bundleWithPath(ov::libraryResourceDirectory()));
  });
  return library ? library : mainBundle();
}

// Joins the parts, skipping an empty directory or type: logo, png and img below /opt/app give
// /opt/app/img/logo.png. The type is passed without its dot.
NSString *NSBundle::pathForResource(NSString *name, NSString *ofType, NSString *inDirectory) {
  if (!name || !_resourcePath) return nullptr;
  std::string path = _resourcePath->UTF8String();
  if (inDirectory && inDirectory->length()) path += std::string("/") + inDirectory->UTF8String();
  path += std::string("/") + name->UTF8String();
  if (ofType && ofType->length()) path += std::string(".") + ofType->UTF8String();
  if (!isFile(path)) return nullptr;
  return NSString::stringWithUTF8String(path.c_str());
}

OV_REGISTER_CLASS(NSBundle, NSObject) {
  cls.ivar("_path", &NSBundle::_path);
  cls.ivar("_resourcePath", &NSBundle::_resourcePath);
  cls.classMethod<&NSBundle::mainBundle>("mainBundle");
  cls.classMethod<&NSBundle::bundleForClass>("bundleForClass:");
  cls.classMethod<&NSBundle::bundleWithPath>("bundleWithPath:");
  cls.method<&NSBundle::initWithPath>("initWithPath:");
  cls.method<&NSBundle::bundlePath>("bundlePath");
  cls.method<&NSBundle::resourcePath>("resourcePath");
  cls.method<static_cast<NSString *(NSBundle::*)(NSString *, NSString *, NSString *)>(&NSBundle::pathForResource)>(
      "pathForResource:ofType:inDirectory:");
  cls.method<static_cast<NSString *(NSBundle::*)(NSString *, NSString *)>(&NSBundle::pathForResource)>(
      "pathForResource:ofType:");
  cls.imp("dealloc", &bundleDealloc);
}
