// ovtool xslt: apply a stylesheet to a document.
#include "Commands.h"
#include "XmlToolSupport.h"

#include <Foundation/NSDictionary.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace ovtool {
namespace {

// Runs one stylesheet transformation from the command line. Arguments are first gathered into an
// options record, with each parameter already reduced to an XPath expression, so the later steps
// need not know which form it came in. The access switches are set before either document is
// loaded, and the output is opened only once a result exists. Diagnostics go to standard error, so
// standard output carries just the result or the requested help.
const char kUsage[] =
    "usage: ovtool xslt [--html] [-o FILE] [--stringparam N V]... [--allow-write]\n"
    "                   [--allow-network] XML XSL [N=XPATH]...\n"
    "  Transforms XML (- reads standard input) with the stylesheet XSL and writes\n"
    "  the result serialised as its xsl:output says.\n"
    "options:\n"
    "  --html               XML is HTML\n"
    "  -o FILE              write the result to FILE instead of standard output\n"
    "  --stringparam N V    parameter N is the string V (quoted for you)\n"
    "  N=XPATH              parameter N is the XPath expression XPATH, as given\n"
    "  --allow-write        let the stylesheet write files and create directories\n"
    "  --allow-network      let the stylesheet read and write the network\n"
    "  --help               this text\n"
    "exit status: 0 result written, 1 any failure (unreadable or malformed input,\n"
    "  not a stylesheet, run-time error, failed parameter, forbidden access),\n"
    "  2 usage error\n";

// V as an XPath string literal: 'V', "V", or concat() of pieces when V
// holds both kinds of quote.
std::string quoteParam(const std::string &v) {
  // An XPath 1.0 literal has no escape for its own delimiter, so the quote kind that V lacks has
  // to enclose it.
  if (v.find('\'') == std::string::npos) return "'" + v + "'";
  if (v.find('"') == std::string::npos) return "\"" + v + "\"";
  std::string out = "concat(";
  size_t start = 0;
  bool first = true;
  // Cuts V at each apostrophe: a'b"c becomes concat('a', "'", 'b"c'). The bound is <= so that a V
  // ending in an apostrophe gets one last pass, which finds an empty piece and stops.
  while (start <= v.size()) {
    size_t q = v.find('\'', start);
    std::string piece = v.substr(start, q == std::string::npos ? std::string::npos : q - start);
    if (!piece.empty()) {
      out += std::string(first ? "" : ", ") + "'" + piece + "'";
      first = false;
    }
    if (q == std::string::npos) break;
    out += std::string(first ? "" : ", ") + "\"'\"";
    first = false;
    start = q + 1;
  }
  return out + ")";
}

struct Options {
  bool html = false, allowWrite = false, allowNetwork = false;
  std::string output;
  // Name and XPath expression, in command-line order; string values are stored already quoted.
  std::vector<std::pair<std::string, std::string>> params;
  // At most two entries: the XML path, then the stylesheet path.
  std::vector<std::string> files;
};

// Returns the usage exit status so that callers can return the call itself; a null reason prints
// the usage text alone.
int usageError(const char *why) {
  if (why) fprintf(stderr, "ovtool xslt: %s\n", why);
  fputs(kUsage, stderr);
  return 2;
}

} // namespace

int xsltCommand(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--html") {
      o.html = true;
    } else if (a == "--allow-write") {
      o.allowWrite = true;
    } else if (a == "--allow-network") {
      o.allowNetwork = true;
    } else if (a == "-o") {
      if (++i >= argc) return usageError("-o needs a file name");
      o.output = argv[i];
    } else if (a == "--stringparam") {
      if (i + 2 >= argc) return usageError("--stringparam needs a name and a value");
      o.params.emplace_back(argv[i + 1], quoteParam(argv[i + 2]));
      // Skips the name and value, so a value such as --html is not taken for an option.
      i += 2;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" fails the size test and falls through to the file names.
      return usageError(("unknown option '" + a + "'").c_str());
    } else if (o.files.size() < 2) {
      // The first two plain arguments are files even if they contain '='; parameters can only
      // follow them.
      o.files.push_back(a);
    } else {
      // Splits at the first '=', so n=@a='x' gives the name n and the expression @a='x'.
      size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) return usageError(("not a parameter: '" + a + "'").c_str());
      o.params.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  }
  if (o.files.size() != 2) return usageError(nullptr);

  ov::LogCapture quiet; // the library's own log lines are not the result
  OVXMLDocument::xsltAllowWrite(o.allowWrite ? YES : NO);
  OVXMLDocument::xsltAllowNetwork(o.allowNetwork ? YES : NO);
  OVXMLDocument *source = xmltool::loadDocument(o.files[0], o.html);
  if (!source) {
    fprintf(stderr, "ovtool xslt: %s: not a well-formed document\n", o.files[0].c_str());
    return 1;
  }
  OVXMLDocument *sheet = xmltool::loadDocument(o.files[1], false);
  if (!sheet) {
    fprintf(stderr, "ovtool xslt: %s: not a well-formed document\n", o.files[1].c_str());
    return 1;
  }
  NSMutableDictionary *params = NSMutableDictionary::dictionary();
  // A name given twice keeps its last value, since setting a key again replaces the earlier
  // object.
  for (auto &p : o.params)
    params->setObject(ov::asId(NSString::stringWithUTF8String(p.second.c_str())),
                      ov::asId(NSString::stringWithUTF8String(p.first.c_str())));
  NSMutableString *messages = NSMutableString::string();
  NSData *result = source->xsltTransformToData(sheet, params, messages);
  // Printed before the result check, so messages appear whether or not the run succeeded.
  if (messages->length()) fputs(messages->UTF8String(), stderr);
  if (!result) {
    fprintf(stderr, "ovtool xslt: the transformation failed\n");
    return 1;
  }
  // Opening with "wb" truncates, so doing it this late leaves an existing file untouched when the
  // transformation fails.
  FILE *out = o.output.empty() ? stdout : fopen(o.output.c_str(), "wb");
  if (!out) {
    fprintf(stderr, "ovtool xslt: cannot write %s: %s\n", o.output.c_str(), strerror(errno));
    return 1;
  }
  size_t n = result->length();
  bool ok = fwrite(result->bytes(), 1, n, out) == n;
  // Buffered data may fail only at close or flush, so that outcome counts too. The call stands
  // left of && so it runs even after a short write.
  if (out != stdout) ok = fclose(out) == 0 && ok;
  else ok = fflush(stdout) == 0 && ok;
  if (!ok) {
    fprintf(stderr, "ovtool xslt: writing the result failed\n");
    return 1;
  }
  return 0;
}

} // namespace ovtool
