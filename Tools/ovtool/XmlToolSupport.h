// What the XPath and XSLT subcommands share: reading a document (XML or
// HTML, a file or standard input) into an owning OVXMLDocument, and JSON
// strings.
#pragma once

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVXML.h>

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstdio>
#include <string>

namespace ovtool::xmltool {

inline bool readAll(const std::string &file, std::string &out) {
  FILE *f = file == "-" ? stdin : fopen(file.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !ferror(f);
  if (f != stdin) fclose(f);
  return ok;
}

// The document in `file` ("-": standard input), parsed without network
// access, entity substitution or external DTDs; relative references resolve
// against the file. nil when it cannot be read or parsed (libxml2's message
// is on standard error). An HTML document counts once a tree was built.
inline OVXMLDocument *loadDocument(const std::string &file, bool html) {
  std::string bytes;
  if (!readAll(file, bytes)) {
    fprintf(stderr, "cannot read %s\n", file.c_str());
    return nil;
  }
  if (bytes.size() > 0x7fffffffu) {
    fprintf(stderr, "%s is too large\n", file.c_str());
    return nil;
  }
  const char *base = file == "-" ? "-" : file.c_str();
  xmlDocPtr d = html ? htmlReadMemory(bytes.data(), (int)bytes.size(), base, nullptr,
                                      HTML_PARSE_NONET | HTML_PARSE_NOWARNING)
                     : xmlReadMemory(bytes.data(), (int)bytes.size(), base, nullptr, XML_PARSE_NONET);
  if (!d) return nil;
  OVXMLDocument *doc = OVXMLDocument::alloc()->_initFrom(d, nil, YES);
  return doc ? ov_cast<OVXMLDocument>(doc->autorelease()) : nil;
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
