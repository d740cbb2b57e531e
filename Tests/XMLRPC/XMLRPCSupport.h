// Helpers shared by the XML-RPC tests.
#pragma once

#include <OrvaneBase/OrvaneBase.h>

#include <gtest/gtest.h>

#include <string>

namespace rpctest {

// Turns library strings and data into std::string so tests can compare them with plain literals,
// and builds the values, dates and coders that tests feed in. Null strings and null data both
// become the text <nil>, so a missing value shows up as a failed comparison. Lengths are passed
// along with the bytes instead of relying on a terminator.
inline std::string str(NSString *s) {
  if (!s) return "<nil>";
  NSData *d = s->dataUsingEncoding(NSUTF8StringEncoding, YES);
  return std::string(static_cast<const char *>(d->bytes()), d->length());
}
inline std::string str(id v) { return str(reinterpret_cast<NSString *>(v)); }
inline NSString *ns(const std::string &s) {
  return ov_cast<NSString>(ov::send<id>(NSString::alloc()->initWithBytes(s.data(), (NSUInteger)s.size(), NSUTF8StringEncoding),
                                        OV_SEL(autorelease)));
}
inline NSData *nsdata(const std::string &s) { return NSData::dataWithBytes(s.data(), (NSUInteger)s.size()); }
inline std::string bytes(NSData *d) {
  return d ? std::string(static_cast<const char *>(d->bytes()), d->length()) : std::string("<nil>");
}

// A coder made for one test, released with it.
inline ov::Ref<OVXMLRPC> coder(bool compact = false) {
  ov::Ref<OVXMLRPC> rpc = ov::adopt(OVXMLRPC::alloc()->init());
  rpc->setCompact(compact);
  return rpc;
}

// Runs f, which must raise; answers "name: reason".
template <class F> std::string raised(F &&f) {
  // Only ov::Exception becomes text; an exception of another type passes on to the caller.
  try {
    f();
  } catch (const ov::Exception &e) {
    return str(e.name()) + ": " + str(e.reason());
  }
  return "<nothing raised>";
}

template <class... T> NSArray *array(T... v) {
  // With no arguments this array would have length zero, which standard C++ forbids, hence the
  // separate overload without parameters.
  id items[] = {ov::asId(v)...};
  return NSArray::arrayWithObjects(items, (NSUInteger)sizeof...(T));
}
inline NSArray *array() { return NSArray::array(); }

inline NSDate *gmtDate(int y, int mo, int d, int h, int mi, int s) {
  return NSCalendarDate::dateWithYear(y, mo, d, h, mi, s, NSTimeZone::timeZoneForSecondsFromGMT(0));
}

} // namespace rpctest
