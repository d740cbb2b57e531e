// Helpers for the encoding tests: conversions into std containers and iconv
// as the reference.
#pragma once

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVUnicode.h>
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

namespace unitest {

using Units = std::vector<unichar>;
using Bytes = std::vector<unsigned char>;

struct Decoded {
  bool ok;
  unsigned int size;
  Units units;
};
struct Encoded {
  bool ok;
  unsigned int size;
  Bytes bytes;
};

// Converts into zone memory (keeping partial results) and copies out.
inline Decoded decode(const Bytes &b, NSStringEncoding enc, unsigned int options = 0) {
  unichar *p = nullptr;
  unsigned int n = 0;
  NSZone *z = NSDefaultMallocZone();
  BOOL ok = OVToUnicode(&p, &n, b.data(), (unsigned int)b.size(), enc, z, options | OVConvertKeepPartialResult);
  Decoded d{ok == YES, n, {}};
  if (p) {
    d.units.assign(p, p + n);
    NSZoneFree(z, p);
  }
  return d;
}

inline Encoded encode(const Units &u, NSStringEncoding enc, unsigned int options = 0) {
  unsigned char *p = nullptr;
  unsigned int n = 0;
  NSZone *z = NSDefaultMallocZone();
  BOOL ok = OVFromUnicode(&p, &n, u.data(), (unsigned int)u.size(), enc, z, options | OVConvertKeepPartialResult);
  Encoded e{ok == YES, n, {}};
  if (p) {
    e.bytes.assign(p, p + n);
    NSZoneFree(z, p);
  }
  return e;
}

// iconv's answer for one conversion, or false when it refuses.
inline bool iconvConvert(const char *to, const char *from, const void *in, size_t n, std::string &out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return false;
  out.assign(n * 4 + 16, '\0');
  char *ip = (char *)in, *op = out.data();
  size_t il = n, ol = out.size();
  size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == (size_t)-1) return false;
  out.resize(out.size() - ol);
  return true;
}

} // namespace unitest
