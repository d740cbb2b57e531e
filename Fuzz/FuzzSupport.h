// Shared pieces of the fuzz programs: a pool and a silent log per input,
// bytes in and out, and the check that stops a run when an invariant breaks.
#pragma once

#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>
#include <Foundation/NSException.h>
#include <Foundation/NSLog.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace ovfuzz {

// A broken invariant is a finding like a crash: say which, then abort so
// libFuzzer keeps the input.
[[noreturn]] inline void broken(const char *what, const std::string &detail = {}) {
  std::fprintf(stderr, "==invariant broken: %s\n", what);
  std::fwrite(detail.data(), 1, detail.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}
#define OV_FUZZ_CHECK(cond, ...)                                                                                       \
  do {                                                                                                                 \
    if (!(cond)) ::ovfuzz::broken(#cond, ##__VA_ARGS__);                                                               \
  } while (0)

inline void quietLog(const char *, void *) {}

// One per input: parsers log what they reject, which would drown the fuzzer's own output.
struct Input {
  ov::AutoreleasePool pool;
  Input() { OVSetLogSink(&quietLog, nullptr, nullptr); }
};

inline NSData *nsdata(const uint8_t *p, size_t n) { return NSData::dataWithBytes(p, (NSUInteger)n); }
inline NSData *nsdata(const std::string &s) { return NSData::dataWithBytes(s.data(), (NSUInteger)s.size()); }
inline std::string bytes(NSData *d) {
  return d ? std::string(static_cast<const char *>(d->bytes()), d->length()) : std::string("(nil)");
}
inline std::string str(NSString *s) {
  if (!s) return "(nil)";
  NSData *d = s->dataUsingEncoding(NSUTF8StringEncoding, YES);
  return bytes(d);
}
// The bytes read as a string in the encoding (autoreleased); nil when they
// are not valid in it.
inline NSString *text(const void *p, size_t n, NSStringEncoding e = NSUTF8StringEncoding) {
  id s = NSString::alloc()->initWithBytes(p, (NSUInteger)n, e); // nil when invalid: no member call on it
  return ov_cast<NSString>(ov::send<id>(s, OV_SEL(autorelease)));
}
inline bool isKind(id o, Class c) { return o && ov_cast<NSObject>(o)->isKindOfClass(c); }

} // namespace ovfuzz
