// Read XML, query it with XPath, transform it with XSLT.
//
//   xml_xpath_xslt DATA-DIR   reads DATA-DIR/catalog.xml and catalog.xsl
#include <OrvaneBase/OrvaneBase.h>
#include <OrvaneBase/OVXMLParser.h>

#include <cstdio>
#include <string>

namespace {

NSString *path(const char *dir, const char *name) {
  return NSString::stringWithUTF8String((std::string(dir) + "/" + name).c_str());
}

const char *text(NSString *s) { return s ? s->UTF8String() : "(nil)"; }

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xml_xpath_xslt DATA-DIR\n");
    return 2;
  }
  ov::AutoreleasePool pool;

  // 1. Parse. The parser (autoreleased) owns the document; -parse answers
  //    whether the input was well-formed.
  OVXMLParser *parser = OVXMLParser::parserWithContentsOfFile(path(argv[1], "catalog.xml"));
  parser->saveMessages(YES);
  if (!parser || !parser->parse()) {
    std::fprintf(stderr, "not well-formed: %s\n", parser ? text(parser->messages()) : "cannot read");
    return 1;
  }
  OVXMLDocument *doc = parser->document();
  OVXMLNode *root = doc->root();
  std::printf("root <%s>, first book \"%s\"\n", text(root->name()),
              text(root->firstChildElement()->firstChildElement()->stringValue()));

  // 2. XPath: a context per document (we own it); results are autoreleased.
  ov::Ref<OVXPathContext> xpath = ov::adopt(OVXPathContext::alloc()->initWithDocument(doc));
  std::printf("count(//book) = %s\n", text(xpath->evaluateExpression("count(//book)"_ns)->stringValue()));
  std::printf("sum(//price) = %s\n", text(xpath->evaluateExpression("sum(//price)"_ns)->stringValue()));
  auto *recent = ov_cast<OVXPathNodeSet>(xpath->evaluateExpression("//book[@year > 2020]/title"_ns));
  for (unsigned i = 0; i < recent->count(); i++)
    std::printf("recent: %s\n", text(recent->nodeAtIndex(i)->stringValue()));
  auto *ids = ov_cast<OVXPathNodeSet>(xpath->evaluateExpression("//book/@id"_ns));
  std::printf("ids: %u attributes, last %s=%s\n", ids->count(), text(ids->nodeAtIndex(ids->count() - 1)->name()),
              text(ids->nodeAtIndex(ids->count() - 1)->stringValue()));
  // A broken expression answers nil; the context keeps libxml2's message.
  if (!xpath->evaluateExpression("//book[@year >"_ns))
    std::printf("broken expression: nil (%s)\n", xpath->lastErrorMessage() ? "message kept" : "no message");

  // 3. XSLT: the stylesheet is a document too. Parameters are XPath
  //    expressions, so a string value needs quotes.
  OVXMLParser *sheetParser = OVXMLParser::parserWithContentsOfFile(path(argv[1], "catalog.xsl"));
  if (!sheetParser->parse()) return 1;
  NSDictionary *params = NSDictionary::dictionaryWithObject(ov::asId("2021"_ns), ov::asId("since"_ns));
  NSData *out = doc->xsltTransformToData(sheetParser->document(), params, nil); // as xsl:output says
  if (!out) {
    std::fprintf(stderr, "transformation failed\n");
    return 1;
  }
  std::fwrite(out->bytes(), 1, out->length(), stdout);
  return 0;
}
