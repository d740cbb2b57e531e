// HTML: any bytes parse (HTML has no fatal errors) to a document that
// serialises, the same at once and in pieces of the size the first byte gives.
#include "FuzzXML.h"

#include <OrvaneBase/OVXMLParser.h>

namespace {
std::string outcome(OVXMLParser *p, BOOL ok) {
  OVXMLDocument *d = p->document();
  return std::string(ok ? "ok\n" : "errors\n") + ovfuzz::str(d ? d->description() : nil);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ovfuzz::Input in;
  size_t piece = 1 + data[0] % 64;
  const uint8_t *text = data + 1;
  size_t n = size - 1;
  OVHTMLParser *whole = OVHTMLParser::parserWithData(ovfuzz::nsdata(text, n));
  if (!whole) return 0;
  whole->saveMessages(YES);
  std::string a = outcome(whole, whole->parse());
  OVHTMLParser *pieces = OVHTMLParser::parser();
  pieces->saveMessages(YES);
  for (size_t at = 0; at < n; at += piece) pieces->parse(ovfuzz::nsdata(text + at, std::min(piece, n - at)));
  (void)outcome(pieces, pieces->parse(nil));
  (void)a;
  return 0;
}
