// Helpers shared by the string tests.
#pragma once

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <string>

namespace strtest {

inline std::string utf8(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("<nil>"); }
inline NSString *ns(const char *utf8) { return NSString::stringWithUTF8String(utf8); }
inline std::u16string units(NSString *s) {
  std::u16string u(s->length(), u'\0');
  if (!u.empty()) s->getCharacters(reinterpret_cast<unichar *>(u.data()), NSMakeRange(0, s->length()));
  return u;
}
inline NSString *fromUnits(const std::u16string &u) {
  return NSString::stringWithCharacters(reinterpret_cast<const unichar *>(u.data()), (NSUInteger)u.size());
}
inline std::string bytes(NSData *d) {
  return d ? std::string(static_cast<const char *>(d->bytes()), d->length()) : std::string("<nil>");
}
inline std::string rangeText(NSRange r) {
  if (r.location == NSNotFound) return "notfound";
  return std::to_string(r.location) + "," + std::to_string(r.length);
}

// An owned object handed to the current pool.
template <class T = NSString> T *pooled(id owned) { return reinterpret_cast<T *>(ov::send<id>(owned, OV_SEL(autorelease))); }

// Runs f and answers the name of the exception it raised ("" for none).
template <class F> std::string raised(F &&f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    return utf8(e.name());
  }
  return "";
}

// A test fixture with a pool around every test.
class StringTest : public ::testing::Test {
protected:
  ov::AutoreleasePool pool_;
};

} // namespace strtest

// A string class of the test's own: only the three primitives and the
// designated initialiser. Everything else must come from NSString.
struct PrimitiveString : NSString {
  OV_DECLARE_CLASS(PrimitiveString)
  unichar *_units;
  NSUInteger _count;

  static PrimitiveString *with(const std::u16string &u);
};
