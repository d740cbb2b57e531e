// Helpers of the parser and SAX tests: bytes in and out, parsing in pieces,
// and a handler that records every event it receives as one line.
#pragma once

#include <OrvaneBase/OVXML.h>
#include <OrvaneBase/OVXMLParser.h>

#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>
#include <Foundation/NSLog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace xmlparse {

inline NSData *nsdata(const std::string &s) { return NSData::dataWithBytes(s.data(), (NSUInteger)s.size()); }
inline std::string str(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("(nil)"); }
inline NSString *ns(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }

inline std::string dataPath(const std::string &name) { return std::string(OV_TEST_DATA_DIR) + "/" + name; }

inline std::string fixture(const std::string &name) {
  std::ifstream in(dataPath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Feeds `input` in pieces of `piece` bytes (0: at once) to `p`, then the end;
// answers the result of the ending -parse:.
inline bool feedPieces(OVXMLParser *p, const std::string &input, size_t piece) {
  if (piece == 0) piece = input.empty() ? 1 : input.size();
  for (size_t at = 0; at < input.size(); at += piece) p->parse(nsdata(input.substr(at, std::min(piece, input.size() - at))));
  return p->parse(nil);
}

// A description of the parsed document, or "(nil)".
inline std::string describe(OVXMLParser *p) {
  OVXMLDocument *d = p->document();
  return d ? str(d->description()) : std::string("(nil)");
}

// Keys and values of an attribute dictionary, sorted: "a=1 b=2".
inline std::string attrs(NSDictionary *d) {
  std::vector<std::string> kv;
  for (id k : ov::each(d->keyEnumerator()))
    kv.push_back(str(ov_cast<NSString>(k)) + "=" + str(ov_cast<NSString>(d->objectForKey(k))));
  std::sort(kv.begin(), kv.end());
  std::string out;
  for (auto &e : kv) out += (out.empty() ? "" : " ") + e;
  return out;
}

// A new autoreleased handler of class T (the static +handler face always
// makes the class it is declared in).
template <class T> T *handlerOf() { return ov_cast<T>(ov::send<id>(T::classObject(), OV_SEL(handler))); }

// The events a recording handler saw, one line each (shared by all
// recorders of a test; tests clear it first).
std::vector<std::string> &events();

} // namespace xmlparse
