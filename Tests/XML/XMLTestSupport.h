// Helpers of the XML tests: documents parsed straight with libxml2 (no
// network, no entity substitution) and wrapped as owning documents, strings
// in and out, and captured log lines.
#pragma once

#include <OrvaneBase/OrvaneBase.h>

#include <Foundation/NSLog.h>
#include <Foundation/OVRef.h>

#include <libxml/parser.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace xmltest {

inline std::string str(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("(nil)"); }
inline NSString *ns(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }
inline NSData *nsdata(const std::string &s) { return NSData::dataWithBytes(s.data(), (NSUInteger)s.size()); }

inline std::string fixturePath(const std::string &name) { return std::string(OV_TEST_DATA_DIR) + "/" + name; }
inline std::string fixture(const std::string &name) {
  std::ifstream in(fixturePath(name), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An owning, autoreleased document parsed from `text`; nil when malformed.
inline OVXMLDocument *parse(const std::string &text, int extraOptions = 0) {
  xmlDocPtr d = xmlReadMemory(text.data(), (int)text.size(), "test.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | extraOptions);
  if (!d) return nil;
  OVXMLDocument *doc = OVXMLDocument::alloc()->_initFrom(d, nil, YES);
  return ov_cast<OVXMLDocument>(doc->autorelease());
}

inline bool isKind(id o, Class c) { return o && ov_cast<NSObject>(o)->isKindOfClass(c); }

} // namespace xmltest
