// Category XSLT on OVXMLDocument: applying a stylesheet with libxslt.
//
// libxslt compiles a stylesheet by taking over and editing its document, so
// a copy is compiled and freed with the compiled form; the source document
// is copied too when the stylesheet strips whitespace (libxslt would unlink
// and free text nodes that wrappers may still point at). Each transformation
// has its own security preferences: no file writes, no directory creation and
// no network unless the process-wide switches allow them. libxslt's global
// state is set up once and never torn down.
#include "OVXMLPrivate.h"

#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

using namespace ov::xml;

namespace {

std::atomic<bool> allowWrite{false};
std::atomic<bool> allowNetwork{false};

// Trees deeper than this are not copied: libxml2 copies recursively.
constexpr int kMaxCopyDepth = 5000;

bool shallowEnough(xmlDocPtr doc) {
  int depth = 0;
  xmlNodePtr n = doc->children;
  while (n) {
    if (n->type == XML_ELEMENT_NODE && n->children) {
      if (++depth > kMaxCopyDepth) return false;
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (!n || n == reinterpret_cast<xmlNodePtr>(doc)) return true;
      depth--;
    }
    if (n) n = n->next;
  }
  return true;
}

xmlDocPtr copyDocument(xmlDocPtr doc) { return shallowEnough(doc) ? xmlCopyDoc(doc, 1) : nullptr; }

bool isDocument(void *p) {
  int t = typeOf(p);
  return t == XML_DOCUMENT_NODE || t == XML_HTML_DOCUMENT_NODE;
}

// libxslt's run-time messages, collected (called from inside libxslt: it
// only formats into memory and never throws).
void collectMessage(void *ctx, const char *msg, ...) noexcept {
  try {
    va_list ap;
    va_start(ap, msg);
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, msg, copy);
    va_end(copy);
    std::string *out = static_cast<std::string *>(ctx);
    if (n >= 0 && (size_t)n < sizeof small) {
      out->append(small, (size_t)n);
    } else if (n >= 0) {
      std::vector<char> big((size_t)n + 1);
      vsnprintf(big.data(), big.size(), msg, ap);
      out->append(big.data(), (size_t)n);
    }
    va_end(ap);
  } catch (...) {
  }
}

bool needsSpaceStripping(xsltStylesheetPtr style) {
  for (xsltStylesheetPtr s = style; s; s = xsltNextImport(s))
    if (s->stripSpaces) return true;
  return false;
}

// One transformation: everything it allocates is released by the destructor.
struct Run {
  xsltStylesheetPtr style = nullptr;
  xmlDocPtr sourceCopy = nullptr;
  xsltTransformContextPtr tctxt = nullptr;
  xsltSecurityPrefsPtr prefs = nullptr;
  xmlDocPtr result = nullptr;
  std::string messages;

  ~Run() {
    if (result) xmlFreeDoc(result);
    if (tctxt) xsltFreeTransformContext(tctxt);
    if (prefs) xsltFreeSecurityPrefs(prefs);
    if (sourceCopy) xmlFreeDoc(sourceCopy);
    if (style) xsltFreeStylesheet(style); // frees the compiled copy's document
  }

  // Compiles and applies; leaves the result document in `result`.
  bool transform(xmlDocPtr source, xmlDocPtr sheet, const std::vector<const char *> &params, bool collect) {
    xmlDocPtr sheetCopy = copyDocument(sheet);
    if (!sheetCopy) return false;
    style = xsltParseStylesheetDoc(sheetCopy);
    if (!style) {
      xmlFreeDoc(sheetCopy); // a failed compile leaves the document to the caller
      return false;
    }
    if (needsSpaceStripping(style)) {
      sourceCopy = copyDocument(source);
      if (!sourceCopy) return false;
      source = sourceCopy;
    }
    tctxt = xsltNewTransformContext(style, source);
    if (!tctxt) return false;
    prefs = xsltNewSecurityPrefs();
    if (!prefs) return false;
    if (!allowWrite.load()) {
      xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
      xsltSetSecurityPrefs(prefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    }
    // document() loads without entity substitution or external DTDs, and
    // without the network unless allowed.
    tctxt->parserOptions &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR);
    if (!allowNetwork.load()) {
      xsltSetSecurityPrefs(prefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
      xsltSetSecurityPrefs(prefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
      tctxt->parserOptions |= XML_PARSE_NONET;
    }
    if (xsltSetCtxtSecurityPrefs(prefs, tctxt) != 0) return false;
    if (collect) xsltSetTransformErrorFunc(tctxt, &messages, &collectMessage);
    result = xsltApplyStylesheetUser(style, source, const_cast<const char **>(params.data()), nullptr, nullptr, tctxt);
    if (result && tctxt->state != XSLT_STATE_OK) {
      xmlFreeDoc(result);
      result = nullptr;
    }
    return result != nullptr;
  }
};

// Name/value pairs as libxslt wants them (NULL-terminated, UTF-8). The
// strings are autoreleased and outlive the transformation.
std::vector<const char *> paramList(NSDictionary *params) {
  std::vector<const char *> list;
  if (params) {
    for (id key : ov::each(params->keyEnumerator())) {
      id value = params->objectForKey(key);
      list.push_back(ov::send<const char *>(key, OV_SEL(UTF8String)));
      list.push_back(ov::send<const char *>(value, OV_SEL(UTF8String)));
      if (!list[list.size() - 2] || !list.back()) ov::raise(NSInvalidArgumentException, "XSLT parameter is not a string");
    }
  }
  list.push_back(nullptr);
  return list;
}

// The document of a parser with the tree handler, or nil when the text is
// not well-formed (the parser reports why). The wrapper keeps the parser,
// which owns the tree.
OVXMLDocument *parsed(OVXMLParser *p) {
  if (!p || !p->parse()) return nil;
  return p->document();
}

OVXMLDocument *transformParsed(OVXMLDocument *source, OVXMLParser *sheetParser, NSDictionary *params) {
  if (!source) return nil;
  OVXMLDocument *style = parsed(sheetParser);
  if (!style) return nil;
  return source->xsltTransform(style, params);
}

} // namespace

OVXMLDocument *OVXMLDocument::xsltTransform(OVXMLDocument *xsltStylesheet, NSDictionary *params) {
  setup(); // before the try: libraries that cannot be opened raise, not answer nil
  try {
    void *sheet = ov::send<void *>(xsltStylesheet, OV_SEL(lib));
    if (!isDocument(_lib) || !isDocument(sheet)) return nil;
    std::vector<const char *> list = paramList(params);
    Run run;
    if (!run.transform(static_cast<xmlDocPtr>(_lib), static_cast<xmlDocPtr>(sheet), list, false)) return nil;
    xmlDocPtr result = run.result;
    run.result = nullptr;
    OVXMLDocument *d = wrapDocument(result, ov::asId(this), true);
    if (!d) xmlFreeDoc(result);
    return d;
  } catch (...) {
    return nil;
  }
}

OVXMLDocument *OVXMLDocument::xsltTransform(OVXMLDocument *xsltStylesheet) { return xsltTransform(xsltStylesheet, nil); }

NSData *OVXMLDocument::xsltTransformToData(OVXMLDocument *xsltStylesheet, NSDictionary *params,
                                           NSMutableString *messages) {
  NSData *out = nil;
  std::string collected;
  setup();
  try {
    void *sheet = ov::send<void *>(xsltStylesheet, OV_SEL(lib));
    if (isDocument(_lib) && isDocument(sheet)) {
      std::vector<const char *> list = paramList(params);
      Run run;
      bool ok = run.transform(static_cast<xmlDocPtr>(_lib), static_cast<xmlDocPtr>(sheet), list, messages != nil);
      collected = run.messages;
      xmlChar *buf = nullptr;
      int len = 0;
      if (ok && xsltSaveResultToString(&buf, &len, run.result, run.style) == 0)
        out = NSData::dataWithBytes(buf ? buf : reinterpret_cast<const xmlChar *>(""), (NSUInteger)(len > 0 ? len : 0));
      if (buf) xmlFree(buf);
    }
  } catch (...) {
    out = nil;
  }
  if (messages && !collected.empty()) {
    NSString *m = string(reinterpret_cast<const xmlChar *>(collected.data()), collected.size());
    if (m) messages->appendString(m);
  }
  return out;
}

OVXMLDocument *OVXMLDocument::xsltTransformXml(NSData *xmlData, NSData *xsltStylesheet, NSDictionary *params) {
  setup();
  try {
    OVXMLDocument *source = parsed(OVXMLParser::parserWithData(xmlData));
    return source ? transformParsed(source, OVXMLParser::parserWithData(xsltStylesheet), params) : nil;
  } catch (...) {
    return nil;
  }
}

OVXMLDocument *OVXMLDocument::xsltTransformXml(NSData *xmlData, NSData *xsltStylesheet) {
  return xsltTransformXml(xmlData, xsltStylesheet, nil);
}

OVXMLDocument *OVXMLDocument::xsltTransformFile(NSString *xmlFile, NSString *xsltStylesheet, NSDictionary *params) {
  setup();
  try {
    // Parsed from the files themselves, so that relative xsl:import,
    // xsl:include and document() references resolve beside each file.
    OVXMLDocument *source = parsed(OVXMLParser::parserWithContentsOfFile(xmlFile));
    return source ? transformParsed(source, OVXMLParser::parserWithContentsOfFile(xsltStylesheet), params) : nil;
  } catch (...) {
    return nil;
  }
}

OVXMLDocument *OVXMLDocument::xsltTransformFile(NSString *xmlFile, NSString *xsltStylesheet) {
  return xsltTransformFile(xmlFile, xsltStylesheet, nil);
}

BOOL OVXMLDocument::xsltAllowWrite(BOOL yesno) { return allowWrite.exchange(yesno != NO) ? YES : NO; }

BOOL OVXMLDocument::xsltAllowNetwork(BOOL yesno) { return allowNetwork.exchange(yesno != NO) ? YES : NO; }

OV_REGISTER_CATEGORY(OVXMLDocument, XSLT) {
  cat.method<static_cast<OVXMLDocument *(OVXMLDocument::*)(OVXMLDocument *, NSDictionary *)>(
      &OVXMLDocument::xsltTransform)>("xsltTransform:params:");
  cat.method<static_cast<OVXMLDocument *(OVXMLDocument::*)(OVXMLDocument *)>(&OVXMLDocument::xsltTransform)>(
      "xsltTransform:");
  cat.method<&OVXMLDocument::xsltTransformToData>("xsltTransformToData:params:messages:");
  cat.classMethod<static_cast<OVXMLDocument *(*)(NSData *, NSData *, NSDictionary *)>(
      &OVXMLDocument::xsltTransformXml)>("xsltTransformXml:stylesheet:params:");
  cat.classMethod<static_cast<OVXMLDocument *(*)(NSData *, NSData *)>(&OVXMLDocument::xsltTransformXml)>(
      "xsltTransformXml:stylesheet:");
  cat.classMethod<static_cast<OVXMLDocument *(*)(NSString *, NSString *, NSDictionary *)>(
      &OVXMLDocument::xsltTransformFile)>("xsltTransformFile:stylesheet:params:");
  cat.classMethod<static_cast<OVXMLDocument *(*)(NSString *, NSString *)>(&OVXMLDocument::xsltTransformFile)>(
      "xsltTransformFile:stylesheet:");
  cat.classMethod<&OVXMLDocument::xsltAllowWrite>("xsltAllowWrite:");
  cat.classMethod<&OVXMLDocument::xsltAllowNetwork>("xsltAllowNetwork:");
}
