// Small helpers shared by the additions tests.
#pragma once

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <string>

namespace additions_test {

inline std::string str(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("<nil>"); }
inline NSString *ns(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }

// Runs f, which must raise; answers "name: reason" of what it raised.
template <class F> std::string raised(F &&f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    return str(e.name()) + ": " + str(e.reason());
  }
  return "<nothing raised>";
}

} // namespace additions_test
