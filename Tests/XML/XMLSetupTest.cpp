// The one-time set-up: libxml2 allocates through the runtime hooks and a
// failed allocation fails the parse; libxml2's parser defaults stay as
// libxml2 set them; libxslt's global registrations survive transformations.
#include "XMLTestSupport.h"

#include <OrvaneBase/OVObjCRuntime.h>

#include <libxml/globals.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace xmltest;

namespace {

// Creates and drops one document, so the set-up has run before a test looks at libxml2's global
// state, even when that test is run alone.
void firstUse() {
  ov::AutoreleasePool pool;
  OVXMLDocument::documentWithVersion("1.0"_ns);
}

TEST(XMLSetup, LibxmlAllocatesThroughTheRuntimeHooksAndKeepsItsDefaults) {
  firstUse();
  xmlFreeFunc f = nullptr;
  xmlMallocFunc m = nullptr;
  xmlReallocFunc r = nullptr;
  xmlStrdupFunc s = nullptr;
  // Reads back the four functions libxml2 currently allocates with. The hooks differ from the C
  // library's own functions if the set-up replaced them.
  ASSERT_EQ(xmlMemGet(&f, &m, &r, &s), 0);
  EXPECT_NE(reinterpret_cast<void *>(m), reinterpret_cast<void *>(&::malloc));
  EXPECT_NE(reinterpret_cast<void *>(f), reinterpret_cast<void *>(&::free));
  // The strdup hook copies, and makes an empty string of NULL.
  char *copy = s("abc");
  EXPECT_STREQ(copy, "abc");
  // The copy came from the hook's allocator, so it must go back through the matching free hook and
  // not through ::free.
  f(copy);
  char *empty = s(nullptr);
  EXPECT_STREQ(empty, "");
  f(empty);
  // Parser defaults are libxml2's own.
  EXPECT_EQ(xmlSubstituteEntitiesDefaultValue, 0);
  EXPECT_EQ(xmlKeepBlanksDefaultValue, 1);
  EXPECT_EQ(xmlLoadExtDtdDefaultValue, 0);
  EXPECT_EQ(xmlDoValidityCheckingDefaultValue, 0);
  EXPECT_EQ(xmlPedanticParserDefaultValue, 0);
}

// The largest single request allowed, in bytes; 0 means no limit.
std::atomic<size_t> failAbove{0};
void *(*savedMalloc)(size_t) = nullptr;
void *(*savedRealloc)(void *, size_t) = nullptr;

// Looks at the size of each request alone, not at a running total, so many small blocks still
// succeed while one large buffer fails.
void *limitedMalloc(size_t n) { return failAbove && n > failAbove ? nullptr : savedMalloc(n); }
void *limitedRealloc(void *p, size_t n) { return failAbove && n > failAbove ? nullptr : savedRealloc(p, n); }

// The text is 4194304 characters and the limit 3145728 bytes, so the parse starts normally and
// fails only once a buffer has to grow beyond the limit.
TEST(XMLSetup, AFailedAllocationFailsTheParseInsteadOfEndingTheProcess) {
  firstUse();
  std::string text = "<r>" + std::string(4 << 20, 'x') + "</r>";
  // The originals must be saved before the hooks are swapped, because the limited versions call
  // them at once.
  savedMalloc = _objc_malloc;
  savedRealloc = _objc_realloc;
  _objc_malloc = &limitedMalloc;
  _objc_realloc = &limitedRealloc;
  failAbove = 3 << 20;
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "big.xml");
  ASSERT_TRUE(ctxt);
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // 4194311 bytes in steps of 65536 make 64 full chunks and a last one of 7 bytes, "</r>"
  // included.
  for (size_t at = 0; at < text.size(); at += 65536)
    xmlParseChunk(ctxt, text.data() + at, (int)std::min<size_t>(65536, text.size() - at), 0);
  xmlParseChunk(ctxt, nullptr, 0, 1);
  // The limit and the hooks go back before the checks, so that nothing after this point allocates
  // under the limit.
  failAbove = 0;
  _objc_malloc = savedMalloc;
  _objc_realloc = savedRealloc;
  EXPECT_EQ(ctxt->instate, XML_PARSER_EOF); // stopped at the failure
  EXPECT_EQ(ctxt->errNo, XML_ERR_NO_MEMORY);
  // xmlFreeParserCtxt does not free the tree, so the pointer to the partial document is fetched
  // before the context goes and freed separately.
  xmlDocPtr d = ctxt->myDoc;
  xmlFreeParserCtxt(ctxt);
  if (d) xmlFreeDoc(d);
  // And with memory to spare the same text parses.
  ov::AutoreleasePool pool;
  OVXMLDocument *ok = parse(text);
  ASSERT_TRUE(ok);
  // The text is all ASCII, so the string's length equals the number of bytes.
  EXPECT_EQ(ok->root()->content()->length(), (NSUInteger)(4 << 20));
}

// An XPath extension function takes its arguments from the context's value stack and leaves its
// result there; 21 becomes 42.
void twice(xmlXPathParserContextPtr ctxt, int nargs) {
  double v = xmlXPathPopNumber(ctxt);
  (void)nargs;
  xmlXPathReturnNumber(ctxt, v * 2);
}

// The function is registered once for three transformations. A clean-up of libxslt's globals after
// any of them would make the next one fail to find it.
TEST(XMLSetup, TransformationsLeaveLibxsltsRegistrationsInPlace) {
  ov::AutoreleasePool pool;
  ASSERT_EQ(xsltRegisterExtModuleFunction(BAD_CAST "twice", BAD_CAST "urn:ovtest", &twice), 0);
  OVXMLDocument *src = parse("<r/>");
  OVXMLDocument *sheet = parse("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                               "xmlns:t=\"urn:ovtest\"><xsl:output method=\"text\"/>"
                               "<xsl:template match=\"/\"><xsl:value-of select=\"t:twice(21)\"/></xsl:template>"
                               "</xsl:stylesheet>");
  for (int i = 0; i < 3; i++) {
    NSData *out = src->xsltTransformToData(sheet, nil, nil);
    ASSERT_TRUE(out) << i;
    EXPECT_EQ(std::string(static_cast<const char *>(out->bytes()), out->length()), "42");
  }
  // The registration is global to the process, so it is taken back for the tests that follow.
  xsltUnregisterExtModuleFunction(BAD_CAST "twice", BAD_CAST "urn:ovtest");
}

// Parses and transforms on 4 threads, 20 rounds each, so 80 good results are expected; each sums 1
// and 2 to 3.
TEST(XMLSetup, DocumentsOnSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&good] {
      for (int i = 0; i < 20; i++) {
        // Autorelease pools belong to a thread, so each one needs its own; a pool per round also
        // keeps the objects from piling up.
        ov::AutoreleasePool pool;
        OVXMLDocument *src = parse("<r><a>1</a><a>2</a></r>");
        OVXMLDocument *sheet = parse("<xsl:stylesheet version=\"1.0\" "
                                     "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                     "<xsl:template match=\"/\"><n><xsl:value-of select=\"sum(//a)\"/></n>"
                                     "</xsl:template></xsl:stylesheet>");
        OVXMLDocument *out = src->xsltTransform(sheet);
        // Threads only count successes in the atomic, and the main thread checks the total after
        // joining them all.
        if (out && xmltest::str(out->root()->content()) == "3") good++;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(good.load(), 80);
}

} // namespace
