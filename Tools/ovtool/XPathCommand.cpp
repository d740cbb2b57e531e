// ovtool xpath: evaluate one XPath expression against a document.
#include "Commands.h"
#include "XmlToolSupport.h"

#include <cmath>
#include <cstring>
#include <string>

namespace ovtool {
namespace {

using xmltool::jsonString;

// The text both paths print: --help sends it to standard output with status 0, usage errors send
// it to standard error with status 2. It describes the output formats that evaluate writes, so a
// change in either place needs the same change in the other.
const char kUsage[] =
    "usage: ovtool xpath [--html] [--json] FILE EXPR\n"
    "  Evaluates EXPR with the root element of FILE (- reads standard input) as the\n"
    "  context node; no namespace prefixes are registered.\n"
    "options:\n"
    "  --html   FILE is HTML\n"
    "  --json   one line of JSON instead of text\n"
    "  --help   this text\n"
    "text: \"nodeset N\" then one line per node, KIND TAB NAME TAB string value (JSON);\n"
    "  \"number V\", \"boolean true|false\" or \"string S\" (S in JSON).\n"
    "JSON: {\"type\":\"nodeset\",\"count\":N,\"nodes\":[[KIND,NAME,STRING],...]},\n"
    "  {\"type\":\"number\",\"value\":X}, {\"type\":\"string\",\"value\":S} or\n"
    "  {\"type\":\"boolean\",\"value\":B}; KIND is element, attribute, text, cdata,\n"
    "  comment, pi, document or namespace; NAME is null where a node has none.\n"
    "exit status: 0 any result, 1 unreadable or malformed document or a failed\n"
    "  expression, 2 usage error\n";

// Gives the word printed for a node type number; 9 and 13 both print as document. For the rest it
// answers null, and evaluate then builds a name from the number, such as node5, so an unlisted
// type still gets its line.
const char *kindOf(int type) {
  switch (type) {
  case 1: return "element";
  case 2: return "attribute";
  case 3: return "text";
  case 4: return "cdata";
  case 7: return "pi";
  case 8: return "comment";
  case 9:
  case 13: return "document";
  case 18: return "namespace";
  default: return nullptr;
  }
}

// The node's XPath name: prefixed for elements and attributes, the target of
// a processing instruction, the prefix of a namespace node; nil otherwise.
NSString *nodeName(OVXMLNode *n, int type) {
  if (type == 1 || type == 2) {
    NSString *local = n->name();
    // Sent by selector because namespace is a reserved word in C++ and cannot be called as a
    // method.
    OVXMLNamespace *space = ov::send<OVXMLNamespace *>(n, OV_SEL(namespace));
    NSString *prefix = space ? space->prefix() : nil;
    // Prefix x and local name a give x:a. A node whose namespace has an empty prefix keeps the
    // bare local name, without a leading colon.
    if (prefix && prefix->length() && local) return NSString::stringWithFormat(OV_STR("%@:%@"), prefix, local);
    return local;
  }
  if (type == 7) return n->name();
  if (type == 18) {
    NSString *p = n->name();
    return p && p->length() ? p : nil;
  }
  return nil;
}

// Numbers in XPath's own form; JSON gets the non-finite ones as strings.
void jsonNumber(std::string &out, OVXPathObject *o, double v) {
  // The digits come from the object itself, so text and JSON output show the same form. A missing
  // string becomes null through jsonString.
  NSString *s = o->stringValue();
  if (std::isfinite(v) && s) out += s->UTF8String();
  else jsonString(out, s);
}

// Loads the document, evaluates the expression in a fresh context, then picks the output form by
// the result's class. The whole answer is collected in one string and written at the end, so the
// paths that return 1 leave standard output empty.
int evaluate(bool html, bool json, const std::string &file, const std::string &expr) {
  ov::LogCapture quiet; // the library's own log lines are not the result
  OVXMLDocument *d = xmltool::loadDocument(file, html);
  if (!d) {
    fprintf(stderr, "ovtool xpath: %s: not a well-formed document\n", file.c_str());
    return 1;
  }
  OVXPathContext *x = ov_cast<OVXPathContext>(OVXPathContext::alloc()->initWithDocument(d));
  if (!x) {
    fprintf(stderr, "ovtool xpath: cannot make an XPath context\n");
    return 1;
  }
  // alloc and init hand over one reference; adopt takes it without adding another, so the context
  // is released on every return below.
  ov::Ref<OVXPathContext> keep = ov::adopt(x);
  OVXPathObject *o = x->evaluateExpression(NSString::stringWithUTF8String(expr.c_str()));
  if (!o) {
    NSString *m = x->lastErrorMessage();
    fprintf(stderr, "ovtool xpath: %s\n", m ? m->UTF8String() : "the expression failed");
    return 1;
  }
  std::string out;
  // Compares the exact class, not the ancestry: an instance of a subclass would match no branch
  // and end in the error at the bottom.
  Class cls = ov::send<Class>(o, OV_SEL(class));
  if (cls == OVXPathNodeSet::classObject()) {
    OVXPathNodeSet *set = ov_cast<OVXPathNodeSet>(o);
    unsigned n = set->count();
    if (json) out += "{\"type\":\"nodeset\",\"count\":" + std::to_string(n) + ",\"nodes\":[";
    else out += "nodeset " + std::to_string(n) + "\n";
    for (unsigned i = 0; i < n; i++) {
      // Drained after each node, so a large set does not pile up temporary strings. Name and value
      // are copied into the output before that happens.
      ov::AutoreleasePool pool;
      OVXMLNode *node = set->nodeAtIndex(i);
      // The qualified call runs OVXMLNode's own type(), whatever a subclass may override. A null
      // node counts as type 0 and prints as node0.
      int type = node ? node->OVXMLNode::type() : 0;
      const char *kind = kindOf(type);
      std::string kindText = kind ? kind : "node" + std::to_string(type);
      NSString *name = node ? nodeName(node, type) : nil;
      NSString *value = node ? node->stringValue() : nil;
      if (json) {
        if (i) out += ',';
        out += '[';
        jsonString(out, kindText.c_str());
        out += ',';
        jsonString(out, name);
        out += ',';
        jsonString(out, value);
        out += ']';
      } else {
        // The name goes out as it is, but the value is quoted even in text mode, so tabs and line
        // breaks inside it cannot split the line or its columns.
        out += kindText + "\t" + (name ? name->UTF8String() : "") + "\t";
        jsonString(out, value);
        out += '\n';
      }
    }
    if (json) out += "]}\n";
  } else if (cls == OVXPathNumber::classObject()) {
    double v = ov_cast<OVXPathNumber>(o)->doubleValue();
    if (json) {
      out += "{\"type\":\"number\",\"value\":";
      jsonNumber(out, o, v);
      out += "}\n";
    } else {
      NSString *s = o->stringValue();
      out += std::string("number ") + (s ? s->UTF8String() : "") + "\n";
    }
  } else if (cls == OVXPathBoolean::classObject()) {
    bool b = ov_cast<OVXPathBoolean>(o)->booleanValue();
    out += json ? std::string("{\"type\":\"boolean\",\"value\":") + (b ? "true" : "false") + "}\n"
                : std::string("boolean ") + (b ? "true" : "false") + "\n";
  } else if (cls == OVXPathString::classObject()) {
    if (json) out += "{\"type\":\"string\",\"value\":";
    else out += "string ";
    jsonString(out, ov_cast<OVXPathString>(o)->stringValue());
    out += json ? "}\n" : "\n";
  } else {
    fprintf(stderr, "ovtool xpath: the result has a type this tool does not print\n");
    return 1;
  }
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

} // namespace

// Collects the options and exactly two positional arguments, FILE and EXPR, and hands them to
// evaluate. The count is tested before each store, so a third positional is a usage error and
// never lands outside the array.
int xpathCommand(int argc, char **argv) {
  bool html = false, json = false;
  std::string positional[2];
  int count = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--html") {
      html = true;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--") {
      // Everything after the double dash is positional, even words such as --html.
      for (i++; i < argc; i++) {
        if (count == 2) {
          fputs(kUsage, stderr);
          return 2;
        }
        positional[count++] = argv[i];
      }
    } else if (a.size() > 1 && a[0] == '-' && count == 0) {
      fprintf(stderr, "ovtool xpath: unknown option '%s'\n", a.c_str());
      fputs(kUsage, stderr);
      return 2;
    } else {
      if (count == 2) {
        fputs(kUsage, stderr);
        return 2;
      }
      positional[count++] = a;
    }
  }
  if (count != 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  return evaluate(html, json, positional[0], positional[1]);
}

} // namespace ovtool
