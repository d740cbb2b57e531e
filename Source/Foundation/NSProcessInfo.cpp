/*
 * Describes the running process through one shared object. The first request builds it under a
 * once flag, reading the arguments, the environment and the process name, which are then served
 * unchanged. The process identifier and host name are asked of the system on each call. Unique
 * strings are put together from the host, the process, the time and a counter.
 */
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/NSProcessInfo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {


// argv as the kernel recorded it: NUL-separated in /proc/self/cmdline.
id readArguments() {
  // Created with alloc and init, so the caller owns the array and it outlives the pool in
  // processInfo.
  id array = ov::send<id>(ov::send<id>(NSMutableArray::classObject(), OV_SEL(alloc)), OV_SEL(init));
  FILE *f = fopen("/proc/self/cmdline", "rb");
  // Without /proc the list is empty, and the process name then becomes empty too.
  if (!f) return array;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  size_t start = 0;
  // "ls", NUL, "-l", NUL is 6 bytes: the first pass takes 0 to 2, the second 3 to 5, and start = 6
  // ends the loop. The final NUL therefore adds no extra argument, while an empty argument between
  // two NULs is kept.
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    std::string arg = all.substr(start, end - start);
    NSString *s = NSString::stringWithUTF8String(arg.c_str());
    if (!s) { // not UTF-8: keep every byte as Latin-1
      std::u16string units(arg.begin(), arg.end());
      // Where char is signed, the constructor above turns byte 0xE9 into 0xFFE9; the cast stores
      // 0x00E9 instead.
      for (size_t i = 0; i < arg.size(); i++) units[i] = (unsigned char)arg[i];
      s = NSString::stringWithCharacters(reinterpret_cast<const unichar *>(units.data()), (NSUInteger)units.size());
    }
    ov::send<void>(array, OV_SEL(addObject:), s);
    start = end + 1;
  }
  return array;
}

id readEnvironment() {
  id dict = ov::send<id>(ov::send<id>(NSMutableDictionary::classObject(), OV_SEL(alloc)), OV_SEL(init));
  for (char **e = environ; e && *e; e++) {
    // Splits at the first equals sign, so "A=b=c" gives key A and value "b=c". Entries without one
    // are skipped.
    const char *eq = strchr(*e, '=');
    if (!eq) continue;
    std::string key(*e, (size_t)(eq - *e));
    NSString *k = NSString::stringWithUTF8String(key.c_str());
    NSString *v = NSString::stringWithUTF8String(eq + 1);
    // Unlike arguments, an entry that cannot be made into strings is left out.
    if (k && v) ov::send<void>(dict, OV_SEL(setObject:forKey:), v, k);
  }
  return dict;
}

NSProcessInfo *theProcessInfo = nullptr;

} // namespace

NSProcessInfo *NSProcessInfo::processInfo() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Collects the temporary objects made during setup, since the calling thread may have no pool
    // of its own.
    ov::AutoreleasePool pool;
    auto *p = reinterpret_cast<NSProcessInfo *>(NSProcessInfo::alloc()->init());
    p->_arguments = reinterpret_cast<NSArray *>(readArguments());
    p->_environment = reinterpret_cast<NSDictionary *>(readEnvironment());
    id first = ov::send<NSUInteger>(p->_arguments, OV_SEL(count)) ? ov::send<id>(p->_arguments, OV_SEL(objectAtIndex:), 0u)
                                                                 : nullptr;
    std::string name = first ? reinterpret_cast<NSString *>(first)->UTF8String() : "";
    size_t slash = name.rfind('/');
    // Keeps the last path component: "/usr/bin/tool" becomes "tool".
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // The string is not owned by this code, so it needs a retain to survive the pool. The array
    // and dictionary are already owned.
    p->_processName = reinterpret_cast<NSString *>(
        ov::send<id>(NSString::stringWithUTF8String(name.c_str()), OV_SEL(retain)));
    theProcessInfo = p;
  });
  return theProcessInfo;
}

NSArray *NSProcessInfo::arguments() { return _arguments; }
NSDictionary *NSProcessInfo::environment() { return _environment; }
NSString *NSProcessInfo::processName() { return _processName; }
int NSProcessInfo::processIdentifier() { return (int)getpid(); }

NSString *NSProcessInfo::hostName() {
  char host[256] = {0};
  // Passing one byte less than the buffer leaves its last zero in place even if a long name is cut
  // off.
  if (gethostname(host, sizeof host - 1) != 0) strcpy(host, "localhost");
  return NSString::stringWithUTF8String(host);
}

NSString *NSProcessInfo::globallyUniqueString() {
  static std::atomic<uint64_t> counter{0};
  // Chosen once per process, so that a later process with the same identifier still gets different
  // strings.
  static uint64_t processNonce = [] {
    uint64_t r = 0;
    // If random bytes are not available, the start time and process identifier take their place.
    if (getrandom(&r, sizeof r, 0) != (ssize_t)sizeof r) r = (uint64_t)time(nullptr) ^ ((uint64_t)getpid() << 32);
    return r;
  }();
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  char host[64] = {0};
  if (gethostname(host, sizeof host - 1) != 0) strcpy(host, "localhost");
  char buf[256];
  // The counter keeps strings apart within the process even when two calls read the same clock
  // value. The host is at most 63 characters, so the whole text fits in buf.
  snprintf(buf, sizeof buf, "%s_%d_%016llx_%llx_%llx", host, (int)getpid(), (unsigned long long)processNonce,
           (unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec,
           (unsigned long long)counter.fetch_add(1, std::memory_order_relaxed));
  return NSString::stringWithUTF8String(buf);
}

namespace {
// The one instance lives until the process ends.
id infoRetain(id self, SEL) { return self; }
void infoRelease(id, SEL) {}
} // namespace

OV_REGISTER_CLASS(NSProcessInfo, NSObject) {
  cls.ivar("_arguments", &NSProcessInfo::_arguments);
  cls.ivar("_environment", &NSProcessInfo::_environment);
  cls.ivar("_processName", &NSProcessInfo::_processName);
  cls.classMethod<&NSProcessInfo::processInfo>("processInfo");
  cls.method<&NSProcessInfo::arguments>("arguments");
  cls.method<&NSProcessInfo::environment>("environment");
  cls.method<&NSProcessInfo::processName>("processName");
  cls.method<&NSProcessInfo::processIdentifier>("processIdentifier");
  cls.method<&NSProcessInfo::hostName>("hostName");
  cls.method<&NSProcessInfo::globallyUniqueString>("globallyUniqueString");
  // These replace the counted versions from NSObject, so unbalanced releases by callers cannot
  // destroy the shared object.
  cls.imp("retain", &infoRetain);
  cls.imp("release", &infoRelease);
}
