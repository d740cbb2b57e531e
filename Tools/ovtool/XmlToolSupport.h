// What the XPath and XSLT subcommands share: reading a document (XML or
// HTML, a file or standard input) into an owning OVXMLDocument, and JSON
// strings.
#pragma once

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVXML.h>

#include <OrvaneBase/OVXMLParser.h>

#include "ToolIO.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace ovtool::xmltool {

// The document in `file` ("-": standard input) from the library's parser
// with the tree handler: no network access, no entity substitution, no
// external DTDs; a file's relative references resolve beside it. nil when it
// cannot be read or is not well-formed (the parser's messages are on
// standard error); an HTML document counts once a tree was built.
inline OVXMLDocument *loadDocument(const std::string &file, bool html) {
  Class cls = html ? OVHTMLParser::classObject() : OVXMLParser::classObject();
  OVXMLParser *p = nullptr;
  if (file == "-") {
    std::string bytes;
    if (!readInput(file, bytes)) {
      fprintf(stderr, "cannot read standard input\n");
      return nil;
    }
    NSData *data = NSData::dataWithBytes(bytes.data(), (NSUInteger)bytes.size());
    p = ov_cast<OVXMLParser>(ov::send<id>(cls, OV_SEL(parserWithData:), data));
  } else {
    NSString *path = NSString::stringWithUTF8String(file.c_str());
    p = ov_cast<OVXMLParser>(ov::send<id>(cls, OV_SEL(parserWithContentsOfFile:), path));
  }
  if (!p) return nil;
  BOOL wellFormed = p->parse();
  OVXMLDocument *d = (wellFormed || html) ? p->document() : nil;
  if (!d && file != "-" && access(file.c_str(), R_OK) != 0) fprintf(stderr, "cannot read %s\n", file.c_str());
  return d;
}

inline void jsonString(std::string &out, const char *s) {
  if (!s) {
    out += "null";
    return;
  }
  out += '"';
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
    unsigned char c = *p;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      if (c < 0x20) {
        char esc[8];
        snprintf(esc, sizeof esc, "\\u%04x", c);
        out += esc;
      } else {
        out += (char)c;
      }
    }
  }
  out += '"';
}

inline void jsonString(std::string &out, NSString *s) { jsonString(out, s ? s->UTF8String() : nullptr); }

} // namespace ovtool::xmltool
