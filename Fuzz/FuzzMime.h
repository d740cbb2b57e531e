// MIME helpers of the fuzz programs: parsing in pieces and canonical dumps
// of a document tree, so that two parses can be compared.
#pragma once

#include "FuzzSupport.h"

#include <OrvaneBase/OVMime.h>

#include <algorithm>
#include <vector>

namespace ovfuzz {

// Feeds `input` in pieces of `piece` bytes (0: at once), then the end.
inline OVMimeParser *parsePieces(const std::string &input, size_t piece, bool http) {
  OVMimeParser *p = OVMimeParser::mimeParser();
  if (http) p->setIsHttp();
  if (piece == 0) piece = input.empty() ? 1 : input.size();
  bool more = true;
  for (size_t at = 0; at < input.size() && more; at += piece)
    more = p->parse(nsdata(input.substr(at, std::min(piece, input.size() - at))));
  if (more) p->parse(nil);
  return p;
}

// withHeaders: every header with its parameters; otherwise only each part's
// type and subtype, so that a rewritten document (fresh boundaries, new
// lengths and encodings) still compares equal when its content is.
inline void dumpInto(std::string &out, OVMimeDocument *d, int depth, bool withHeaders) {
  std::string indent((size_t)depth * 2, ' ');
  if (withHeaders) {
    NSArray *headers = d->allHeaders();
    for (NSUInteger i = 0; i < headers->count(); i++) {
      OVMimeHeader *h = ov_cast<OVMimeHeader>(headers->objectAtIndex(i));
      out += indent + str(h->name()) + ": " + str(h->value());
      NSDictionary *params = h->parameters();
      std::vector<std::string> ps;
      for (id k : ov::each(params->keyEnumerator()))
        ps.push_back(str(ov_cast<NSString>(k)) + "=" +
                     str(ov::send<NSString *>(params->objectForKey(k), OV_SEL(description))));
      std::sort(ps.begin(), ps.end());
      for (auto &p : ps) out += "; " + p;
      out += "\n";
    }
  } else {
    // A missing type is "?": the writer states one of its choosing.
    NSString *type = d->contentType();
    out += indent + (type ? str(type) + "/" + str(d->contentSubtype()) : std::string("?")) + "\n";
  }
  id c = d->content();
  if (!withHeaders && !isKind(c, NSArray::classObject())) {
    // Text and bytes alike, no content as an empty body.
    std::string body = isKind(c, NSString::classObject()) ? str(ov_cast<NSString>(c))
                       : isKind(c, NSData::classObject()) ? bytes(ov_cast<NSData>(c))
                                                           : std::string();
    out += indent + "BODY[" + body + "]\n";
    return;
  }
  if (isKind(c, NSString::classObject())) out += indent + "TEXT[" + str(ov_cast<NSString>(c)) + "]\n";
  else if (isKind(c, NSData::classObject())) out += indent + "DATA[" + bytes(ov_cast<NSData>(c)) + "]\n";
  else if (isKind(c, NSArray::classObject())) {
    NSArray *parts = ov_cast<NSArray>(c);
    out += indent + "PARTS " + std::to_string(parts->count()) + "\n";
    for (NSUInteger i = 0; i < parts->count(); i++)
      dumpInto(out, ov_cast<OVMimeDocument>(parts->objectAtIndex(i)), depth + 1, withHeaders);
  } else {
    out += indent + "NONE\n";
  }
}

inline std::string dump(OVMimeParser *p, bool withHeaders = true) {
  std::string out = p->isComplete() ? "complete\n" : "incomplete\n";
  if (OVMimeDocument *d = p->mimeDocument()) dumpInto(out, d, 0, withHeaders);
  return out;
}

// Structural dumps equal line by line, where a "?" type of the first
// matches any type of the second.
inline bool sameStructure(const std::string &first, const std::string &second) {
  size_t a = 0, b = 0;
  while (a < first.size() && b < second.size()) {
    size_t ea = first.find('\n', a), eb = second.find('\n', b);
    std::string la = first.substr(a, ea - a), lb = second.substr(b, eb - b);
    size_t ia = la.find_first_not_of(' '), ib = lb.find_first_not_of(' ');
    bool anyType = ia != std::string::npos && la.compare(ia, std::string::npos, "?") == 0 && ia == ib &&
                   lb.find('/') != std::string::npos && lb.find('[') == std::string::npos;
    if (la != lb && !anyType) return false;
    if (ea == std::string::npos || eb == std::string::npos) return ea == eb;
    a = ea + 1;
    b = eb + 1;
  }
  return a >= first.size() && b >= second.size();
}

// The document written out; nil when the writer refuses it with
// NSInvalidArgumentException (a tree that breaks the rules of its types,
// e.g. a multipart/related whose start part has another type).
inline NSData *written(OVMimeDocument *d) {
  try {
    return d->rawMimeData();
  } catch (const ov::Exception &) {
    return nil;
  }
}

} // namespace ovfuzz
