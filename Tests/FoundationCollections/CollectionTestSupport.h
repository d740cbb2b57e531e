// Shared pieces of the collection tests: an object that counts the
// reference messages it receives, and exception capture.
#pragma once

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <string>

// Counts -retain and -release messages and deallocations (process-wide).
struct CTTracked : NSObject {
  OV_DECLARE_CLASS(CTTracked)
  int _tag;
  static CTTracked *make(int tag); // owned
  static int retains, releases, deallocs;
  static void reset() { retains = releases = deallocs = 0; }
};

// "name: reason" of the exception the callable raises, or "" when none.
template <class F> std::string raised(F &&f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "";
}

inline std::string text(NSString *s) { return s ? s->UTF8String() : "(nil)"; }
inline std::string text(id o) { return o ? text(ov::send<NSString *>(o, OV_SEL(description))) : "(nil)"; }
inline NSNumber *num(int v) { return NSNumber::numberWithInt(v); }
