// Small helpers shared by the data, character-set and scanner tests.
#pragma once

#include <Foundation/Foundation.h>

#include <string>
#include <vector>

namespace datatest {

// "name: reason" of the framework exception fn raises, or "" when it returns.
template <class Fn> std::string raised(Fn fn) {
  try {
    fn();
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "";
}

inline std::string utf8(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("(nil)"); }

inline std::vector<uint8_t> bytesOf(NSData *d) {
  const auto *p = static_cast<const uint8_t *>(d->bytes());
  return std::vector<uint8_t>(p, p + d->length());
}

} // namespace datatest
