// XML parsing with the tree handler: any bytes parse without a crash, the
// document comes out the same whether fed whole or cut in two at a point
// the input chooses, with or without entity substitution; HTML too.
#include "FuzzXML.h"

#include <OrvaneBase/OVXMLParser.h>

namespace {

struct Parsed {
  bool wellFormed;
  std::string text;
};

Parsed parse(Class cls, const uint8_t *p, size_t n, size_t cut, bool substitute) {
  ov::AutoreleasePool pool;
  OVXMLParser *parser = ov_cast<OVXMLParser>(ov::send<id>(cls, OV_SEL(parser)));
  parser->saveMessages(YES);
  parser->substituteEntities(substitute);
  // An empty piece would end the parse: both pieces are fed only when not empty.
  if (cut > 0) parser->parse(ovfuzz::nsdata(p, cut));
  if (cut < n) parser->parse(ovfuzz::nsdata(p + cut, n - cut));
  Parsed r;
  r.wellFormed = parser->parse(nil);
  OVXMLDocument *doc = parser->document();
  r.text = doc ? ovfuzz::str(doc->description()) : std::string("(none)");
  return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  if (size < 2) return 0;
  // The first two bytes choose the cut and the options; the rest is the text.
  size_t n = size - 2;
  const uint8_t *text = data + 2;
  size_t cut = n ? (((size_t)data[0] << 8) | data[1]) % (n + 1) : 0;
  bool substitute = data[0] & 0x80;
  bool html = data[1] & 0x80;
  Class cls = html ? OVHTMLParser::classObject() : OVXMLParser::classObject();
  Parsed whole = parse(cls, text, n, n, substitute);
  Parsed split = parse(cls, text, n, cut, substitute);
  if (!html && whole.wellFormed) {
    OV_FUZZ_CHECK(split.wellFormed);
    OV_FUZZ_CHECK(split.text == whole.text, whole.text + "\n----\n" + split.text);
  }
  return 0;
}
