// Helpers of the MIME tests: bytes in and out, parsing in pieces, and a
// canonical dump of a document tree for comparisons.
#pragma once

#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>
#include <OrvaneBase/OVMime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace mimetest {

inline NSData *nsdata(const std::string &s) { return NSData::dataWithBytes(s.data(), (NSUInteger)s.size()); }

// A nil string becomes "(nil)", so a comparison against it fails with readable output instead of a
// crash. The copy ends at the first NUL, because only a C string is passed on.
inline std::string str(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("(nil)"); }

// Takes the length from the data, so NUL bytes survive here, unlike in str().
inline std::string bytes(NSData *d) {
  return d ? std::string(static_cast<const char *>(d->bytes()), d->length()) : std::string("(nil)");
}

// Goes through c_str(), so anything after an embedded NUL is lost.
inline NSString *ns(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }

// Binary mode keeps CRLF as it is on disk. A file that cannot be opened gives an empty string and
// no error, so callers have to check for that themselves.
inline std::string fixture(const std::string &name) {
  std::ifstream in(std::string(OV_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Feeds `input` in pieces of `piece` bytes (0: at once), then the end.
inline OVMimeParser *parsePieces(const std::string &input, size_t piece, bool http = false) {
  OVMimeParser *p = OVMimeParser::mimeParser();
  if (http) p->setIsHttp();
  // The step must not be 0, or the loop below would never advance.
  if (piece == 0) piece = input.empty() ? 1 : input.size();
  bool more = true;
  // Ten bytes with a piece of 4 go in as 4, 4 and 2 bytes. The loop also ends as soon as parse()
  // returns false.
  for (size_t at = 0; at < input.size() && more; at += piece)
    more = p->parse(nsdata(input.substr(at, std::min(piece, input.size() - at))));
  // nil marks the end of input and is sent only while the parser still wants more.
  if (more) p->parse(nil);
  return p;
}

// Feeds the input cut in two at `cut`.
inline OVMimeParser *parseSplit(const std::string &input, size_t cut, bool http = false) {
  OVMimeParser *p = OVMimeParser::mimeParser();
  if (http) p->setIsHttp();
  // `cut` may be at most input.size(), since substr() throws beyond that. A cut at either end
  // feeds an empty NSData, which is not the nil that ends the input.
  bool more = p->parse(nsdata(input.substr(0, cut)));
  if (more) more = p->parse(nsdata(input.substr(cut)));
  if (more) p->parse(nil);
  return p;
}

// False for nil, so a document without content falls through to NONE in dumpInto().
inline bool isKind(id o, Class c) { return o && ov_cast<NSObject>(o)->isKindOfClass(c); }

// Every header (name, value, parameters sorted by key, objects "Type" and
// "Subtype") and the content byte for byte, parts nested.
inline void dumpInto(std::string &out, OVMimeDocument *d, int depth) {
  std::string indent((size_t)depth * 2, ' ');
  NSArray *headers = d->allHeaders();
  for (NSUInteger i = 0; i < headers->count(); i++) {
    OVMimeHeader *h = ov_cast<OVMimeHeader>(headers->objectAtIndex(i));
    out += indent + str(h->name()) + ": " + str(h->value());
    NSDictionary *params = h->parameters();
    std::vector<std::string> ps;
    for (id k : ov::each(params->keyEnumerator()))
      ps.push_back(str(ov_cast<NSString>(k)) + "=" + str(ov_cast<NSObject>(params->objectForKey(k))->description()));
    // Dictionary order is not defined; without sorting, equal headers could dump differently.
    std::sort(ps.begin(), ps.end());
    for (auto &p : ps) out += "; " + p;
    for (const char *key : {"Type", "Subtype"})
      if (id o = h->objectForKey(ov::asId(ns(key)))) out += std::string(" {") + key + "=" + str(ov_cast<NSString>(o)) + "}";
    out += "\n";
  }
  // The tag records the class of the content, so text and data with the same bytes still compare
  // as different.
  id c = d->content();
  if (isKind(c, NSString::classObject())) out += indent + "TEXT[" + str(ov_cast<NSString>(c)) + "]\n";
  else if (isKind(c, NSData::classObject())) out += indent + "DATA[" + bytes(ov_cast<NSData>(c)) + "]\n";
  else if (isKind(c, NSArray::classObject())) {
    NSArray *parts = ov_cast<NSArray>(c);
    out += indent + "PARTS " + std::to_string(parts->count()) + "\n";
    for (NSUInteger i = 0; i < parts->count(); i++) dumpInto(out, ov_cast<OVMimeDocument>(parts->objectAtIndex(i)), depth + 1);
  } else {
    out += indent + "NONE\n";
  }
}

// A nil document gives an empty string, which no real document does, as its content line is
// written in every case.
inline std::string dump(OVMimeDocument *d) {
  std::string out;
  if (d) dumpInto(out, d, 0);
  return out;
}

// The status line comes first, so equal trees from a finished and an unfinished parse do not
// compare equal.
inline std::string dump(OVMimeParser *p) { return std::string(p->isComplete() ? "complete\n" : "incomplete\n") + dump(p->mimeDocument()); }

} // namespace mimetest
