// ovtool xml: parse XML or HTML documents and show the tree, a JSON
// summary or the SAX events.
#include "Commands.h"
#include "ToolIO.h"

#include <Foundation/Foundation.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>
#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVXML.h>
#include <OrvaneBase/OVXMLParser.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ovtool {
namespace {

const char kUsage[] =
    "usage: ovtool xml [options] FILE...|-\n"
    "  Parses each document (- reads standard input) and prints it as the parser's\n"
    "  tree writes it. Parser messages go to standard error as libxml2 gave them.\n"
    "options:\n"
    "  --html                 parse HTML instead of XML\n"
    "  --check                print nothing; the exit status tells\n"
    "  --json                 one line per file: {\"file\":F,\"wellFormed\":B,\"errNo\":N,\n"
    "                         \"root\":NAME|null,\"messages\":S}\n"
    "  --events               one JSON array per SAX event instead of a tree\n"
    "  --chunk N              feed the input in pieces of N bytes\n"
    "  --substitute-entities  replace entity references by their text\n"
    "  --validate             validate against the DTD (reads local DTDs and entities)\n"
    "  --no-blanks            drop blank text between elements\n"
    "  --allow-network        let validation fetch DTDs and entities over http(s)\n"
    "  --help                 this text\n"
    "Relative DTD names resolve against the file's directory, or the current\n"
    "directory for standard input and --chunk.\n"
    "exit status: 0 every document well-formed (HTML: a document built), 1 otherwise\n"
    "or a file unreadable, 2 usage error\n";

// The parsed command line, filled by xmlCommand and only read by parseOne. A chunk of 0 means the
// input is parsed in one go, and at most one of check, json and events is set once xmlCommand has
// accepted the options.
struct Options {
  bool html = false, check = false, json = false, events = false;
  bool substitute = false, validate = false, noBlanks = false, network = false;
  size_t chunk = 0;
  std::vector<std::string> files;
};

// ---------------------------------------------------------------------------
// JSON

void jsonString(std::string &out, NSString *s) {
  if (!s) {
    out += "null";
    return;
  }
  const char *u = s->UTF8String();
  jsonText(out, u ? u : "", u ? strlen(u) : 0);
}

void jsonString(std::string &out, const std::string &s) { jsonText(out, s.data(), s.size()); }

// ---------------------------------------------------------------------------
// The event printer: one handler class for XML, one for HTML.

void emit(const std::string &line) { writeLine(line); }

// The kind is placed between the quotes without escaping, here and in the other event functions,
// so it has to be a plain word.
void event0(const char *kind) { emit(std::string("[\"") + kind + "\"]"); }

void event1(const char *kind, NSString *a) {
  std::string out = std::string("[\"") + kind + "\",";
  jsonString(out, a);
  emit(out + "]");
}

// Writes the attributes as one JSON object. A dictionary promises no order of its keys, so the
// pairs are copied out and sorted by key bytes; the same document then gives the same line on each
// run.
void eventAttrs(std::string &out, NSDictionary *attrs) {
  std::vector<std::pair<std::string, std::string>> kv;
  for (id k : ov::each(attrs->keyEnumerator())) {
    const char *key = ov_cast<NSString>(k)->UTF8String();
    const char *value = ov_cast<NSString>(attrs->objectForKey(k))->UTF8String();
    kv.emplace_back(key ? key : "", value ? value : "");
  }
  std::sort(kv.begin(), kv.end());
  out += '{';
  for (size_t i = 0; i < kv.size(); i++) {
    if (i) out += ',';
    jsonString(out, kv[i].first);
    out += ':';
    jsonString(out, kv[i].second);
  }
  out += '}';
}

void onStartDocument(id, SEL) { event0("startDocument"); }
void onEndDocument(id, SEL) { event0("endDocument"); }
// One start line holds name, prefix, namespace and attributes, for instance
// ["start","a",null,null,{"id":"1"}] for an element without a namespace.
void onStartNs(id, SEL, NSString *n, NSString *prefix, NSString *href, NSMutableDictionary *attrs) {
  std::string out = "[\"start\",";
  jsonString(out, n);
  out += ',';
  jsonString(out, prefix);
  out += ',';
  jsonString(out, href);
  out += ',';
  eventAttrs(out, attrs);
  emit(out + "]");
}
void onEndNs(id, SEL, NSString *n, NSString *prefix, NSString *href) {
  std::string out = "[\"end\",";
  jsonString(out, n);
  out += ',';
  jsonString(out, prefix);
  out += ',';
  jsonString(out, href);
  emit(out + "]");
}
// The callback without namespace data goes through the namespace one with nil for both, so readers
// of the output find five entries in each start line. The selector is unused there, hence the
// nullptr.
void onStart(id self, SEL, NSString *n, NSMutableDictionary *attrs) { onStartNs(self, nullptr, n, nil, nil, attrs); }
void onEnd(id self, SEL, NSString *n) { onEndNs(self, nullptr, n, nil, nil); }
void onText(id, SEL, NSString *s) { event1("text", s); }
void onWhitespace(id, SEL, NSString *s) { event1("whitespace", s); }
void onComment(id, SEL, NSString *s) { event1("comment", s); }
void onReference(id, SEL, NSString *s) { event1("reference", s); }
void onPI(id, SEL, NSString *target, NSString *data) {
  std::string out = "[\"pi\",";
  jsonString(out, target);
  out += ',';
  jsonString(out, data);
  emit(out + "]");
}
// The block arrives as raw bytes, not as a string, so it is written in Base64: the two bytes of
// "hi" become aGk=. No encoded data gives an empty string.
void onCData(id, SEL, NSData *d) {
  NSData *b = OVMimeDocument::encodeBase64(d);
  std::string out = "[\"cdata\",";
  jsonText(out, b ? static_cast<const char *>(b->bytes()) : "", b ? b->length() : 0);
  emit(out + "]");
}
void message(const char *kind, NSString *e, int col, int line) {
  std::string out = std::string("[\"") + kind + "\"," + std::to_string(line) + "," + std::to_string(col) + ",";
  jsonString(out, e);
  emit(out + "]");
  const char *u = e ? e->UTF8String() : "";
  fputs(u ? u : "", stderr);
}
void onWarning(id, SEL, NSString *e, int col, int line) { message("warning", e, col, line); }
void onError(id, SEL, NSString *e, int col, int line) { message("error", e, col, line); }
void onFatal(id, SEL, NSString *e, int col, int line) { message("fatal", e, col, line); }

} // namespace
} // namespace ovtool

// The XML and HTML parsers get handlers with different base classes, so there are two classes with
// one shared method table. Neither has fields; the callbacks are free functions that keep no state
// between events.
struct OVToolXMLEvents : OVSAXHandler {
  OV_DECLARE_CLASS(OVToolXMLEvents)
};
struct OVToolHTMLEvents : OVHTMLSAXHandler {
  OV_DECLARE_CLASS(OVToolHTMLEvents)
};

// Binds each selector to its callback inside a class registration, which supplies the name cls.
// After the object and the selector, a function's parameters must follow the parts of the selector
// in order: error:colNumber:lineNumber: passes text, column, line. Both forms of startElement and
// endElement are bound, with and without namespace data.
#define OVTOOL_EVENT_METHODS                                                                       \
  cls.imp("startDocument", &ovtool::onStartDocument);                                              \
  cls.imp("endDocument", &ovtool::onEndDocument);                                                  \
  cls.imp("startElement:prefix:href:attributes:", &ovtool::onStartNs);                             \
  cls.imp("endElement:prefix:href:", &ovtool::onEndNs);                                            \
  cls.imp("startElement:attributes:", &ovtool::onStart);                                           \
  cls.imp("endElement:", &ovtool::onEnd);                                                          \
  cls.imp("characters:", &ovtool::onText);                                                         \
  cls.imp("ignoreWhitespace:", &ovtool::onWhitespace);                                             \
  cls.imp("comment:", &ovtool::onComment);                                                         \
  cls.imp("reference:", &ovtool::onReference);                                                     \
  cls.imp("processInstruction:data:", &ovtool::onPI);                                              \
  cls.imp("cdataBlock:", &ovtool::onCData);                                                        \
  cls.imp("warning:colNumber:lineNumber:", &ovtool::onWarning);                                    \
  cls.imp("error:colNumber:lineNumber:", &ovtool::onError);                                        \
  cls.imp("fatalError:colNumber:lineNumber:", &ovtool::onFatal);

OV_REGISTER_CLASS(OVToolXMLEvents, OVSAXHandler) { OVTOOL_EVENT_METHODS }
OV_REGISTER_CLASS(OVToolHTMLEvents, OVHTMLSAXHandler) { OVTOOL_EVENT_METHODS }

namespace ovtool {
namespace {

// Accepts 1 to 1073741824 and nothing after the digits. The minus is refused up front because
// strtoull would take it and wrap the value around. Zero is refused because it means "no chunks"
// in Options and would keep the feeding loop from advancing.
bool parseNumber(const char *s, size_t *out) {
  if (!s || !*s || s[0] == '-') return false;
  char *end;
  errno = 0;
  unsigned long long v = strtoull(s, &end, 10);
  if (*end || errno || v == 0 || v > (1ull << 30)) return false;
  *out = (size_t)v;
  return true;
}

// Both flags start as false, so returning early from parseOne counts as a failure.
struct Result {
  bool ok = false;      // counts as success for the exit status
  bool parsed = false;  // the parse ran to its end
};

// Creates a parser for the chosen language and input source, sets its options, runs it and then
// prints what the mode asks for. The caller's bytes are used for standard input and for chunks; a
// named file parsed whole is opened again by the parser.
Result parseOne(const Options &o, const std::string &file, const std::string &input) {
  Result r;
  Class parserClass = o.html ? OVHTMLParser::classObject() : OVXMLParser::classObject();
  // Stays null without --events; the parser is then asked for its document after the parse.
  OVSAXHandler *handler = nullptr;
  if (o.events)
    handler = ov_cast<OVSAXHandler>(
        ov::send<id>(o.html ? OVToolHTMLEvents::classObject() : OVToolXMLEvents::classObject(), OV_SEL(handler)));
  NSData *bytes = NSData::dataWithBytes(input.data(), (NSUInteger)input.size());
  OVXMLParser *p;
  bool whole = o.chunk == 0;
  // The parser gets the path, not the bytes already read, so that relative DTD names resolve
  // beside the file.
  if (whole && file != "-") {
    NSString *path = NSString::stringWithUTF8String(file.c_str());
    p = ov_cast<OVXMLParser>(ov::send<id>(parserClass, OV_SEL(parserWithSAXHandler:withContentsOfFile:), handler, path));
  } else if (whole) {
    p = ov_cast<OVXMLParser>(ov::send<id>(parserClass, OV_SEL(parserWithSAXHandler:withData:), handler, bytes));
  } else {
    p = ov_cast<OVXMLParser>(ov::send<id>(parserClass, OV_SEL(parserWithSAXHandler:), handler));
  }
  if (!p) return r;
  // Saved messages are printed after the parse and put into the JSON line. With --events the
  // handler reports them as they occur.
  p->saveMessages(!o.events);
  if (o.substitute) p->substituteEntities(YES);
  if (o.validate) p->doValidityChecking(YES);
  if (o.noBlanks) p->keepBlanks(NO);
  if (o.network) p->allowNetworkEntities(YES);
  bool wellFormed = false;
  try {
    if (whole) {
      wellFormed = p->parse();
    } else {
      // Cuts the input into pieces with a shorter last one: 10 bytes with a chunk of 4 are fed as
      // 4, 4 and 2. The answers for the single pieces are ignored; the verdict comes from the
      // closing parse(nil), which is also the only call for empty input.
      for (size_t at = 0; at < input.size(); at += o.chunk) {
        size_t n = std::min(o.chunk, input.size() - at);
        p->parse(NSData::dataWithBytes(input.data() + at, (NSUInteger)n));
      }
      wellFormed = p->parse(nil);
    }
    r.parsed = true;
  } catch (const std::exception &e) {
    // After an exception parsed stays false: no document is asked for and the file counts as
    // failed, but the messages and the JSON line are still written.
    fprintf(stderr, "ovtool xml: %s: %s\n", file.c_str(), e.what());
  }
  NSString *messages = p->messages();
  if (messages && messages->length()) fputs(messages->UTF8String(), stderr);
  OVXMLDocument *doc = nullptr;
  if (!o.events && r.parsed) {
    ov::LogCapture quiet; // -document logs when no tree was built
    doc = p->document();
  }
  // XML passes only when well-formed. HTML passes once a tree exists, whatever the parser
  // complained about; with --events there is no tree to look at, so reaching the end is enough.
  r.ok = r.parsed && (o.html ? (o.events || doc != nullptr) : wellFormed);
  if (o.json) {
    std::string out = "{\"file\":";
    jsonString(out, file);
    out += wellFormed ? ",\"wellFormed\":true" : ",\"wellFormed\":false";
    out += ",\"errNo\":" + std::to_string(p->errNo());
    out += ",\"root\":";
    // Stays null when there is no document or no root, and the line then says "root":null.
    OVXMLNode *root = nullptr;
    if (doc) {
      ov::LogCapture quiet;
      root = doc->root();
    }
    jsonString(out, root ? root->name() : nil);
    out += ",\"messages\":";
    jsonString(out, messages ? messages : OV_STR(""));
    out += "}\n";
    fwrite(out.data(), 1, out.size(), stdout);
  } else if (!o.check && !o.events && doc) {
    NSString *text = doc->description();
    if (text) fputs(text->UTF8String(), stdout);
  }
  return r;
}

} // namespace

// Reads all arguments before touching a file, so a usage error gives status 2 with nothing parsed.
// Options may stand before, between or after the files and apply to all of them.
int xmlCommand(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--html") {
      o.html = true;
    } else if (a == "--check") {
      o.check = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--events") {
      o.events = true;
    } else if (a == "--substitute-entities") {
      o.substitute = true;
    } else if (a == "--validate") {
      o.validate = true;
    } else if (a == "--no-blanks") {
      o.noBlanks = true;
    } else if (a == "--allow-network") {
      o.network = true;
    } else if (a == "--chunk") {
      // The number is read from the following argument, and the index moves past it only when it
      // is valid.
      if (i + 1 >= argc || !parseNumber(argv[i + 1], &o.chunk)) {
        fprintf(stderr, "ovtool xml: --chunk needs a positive number\n");
        return 2;
      }
      i++;
    } else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "ovtool xml: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      o.files.push_back(a);
    }
  }
  if (o.files.empty()) {
    fprintf(stderr, "ovtool xml: no input files\n%s", kUsage);
    return 2;
  }
  // Each of the three replaces the normal output in its own way, so at most one may be chosen.
  if ((o.check ? 1 : 0) + (o.json ? 1 : 0) + (o.events ? 1 : 0) > 1) {
    fprintf(stderr, "ovtool xml: --check, --json and --events exclude each other\n");
    return 2;
  }
  int status = 0;
  // A bad file does not stop the run: the status stays 1 from then on and the remaining files are
  // still handled.
  for (const std::string &file : o.files) {
    std::string input, error;
    // This read also serves files that the parser will open by itself: it is where an unreadable
    // one is noticed and the system's reason obtained.
    if (!readInput(file, input, &error)) {
      fprintf(stderr, "ovtool xml: cannot read %s: %s\n", file.c_str(), error.c_str());
      status = 1;
      continue;
    }
    // Releases the parser, tree and strings of one file before the next. The result consists of
    // plain flags, so nothing from the pool is needed afterwards.
    ov::AutoreleasePool pool;
    if (!parseOne(o, file, input).ok) status = 1;
    // Standard error is not buffered, so without the flush the messages of the next file could
    // appear ahead of this file's output.
    fflush(stdout);
  }
  return status;
}

} // namespace ovtool
