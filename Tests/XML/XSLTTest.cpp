// XSLT: results and their owners, parameters, the stylesheet and source left
// as they were, refused writes, serialisation as xsl:output says.
#include "XMLTestSupport.h"

#include <Foundation/NSDictionary.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace xmltest;

namespace {

// The comment and the line break after it are there to be lost: if compiling changed the caller's
// tree, the description compared in the first test would differ.
const char *kIdentity = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                        "<!-- a comment libxslt would strip -->\n"
                        "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates select=\"@*|node()\"/>"
                        "</xsl:copy></xsl:template></xsl:stylesheet>";

// The brackets make an empty value visible, as "[]" instead of no output at all, and the text
// method keeps an XML declaration out of the comparison.
const char *kParam = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                     "<xsl:param name=\"p\"/><xsl:output method=\"text\"/>"
                     "<xsl:template match=\"/\">[<xsl:value-of select=\"$p\"/>]</xsl:template></xsl:stylesheet>";

TEST(XSLT, IdentityLeavesTheStylesheetDocumentAsItWas) {
  ov::AutoreleasePool pool;
  OVXMLDocument *src = parse("<r><a x=\"1\">t</a></r>");
  OVXMLDocument *sheet = parse(kIdentity);
  // Taken before the first run and compared after the last. libxslt edits the tree it compiles, so
  // this only holds if the caller's document is kept out of its hands.
  std::string before = str(sheet->description());
  for (int i = 0; i < 100; i++) { // each compile is freed (LeakSanitizer)
    ov::AutoreleasePool inner;
    // The same sheet object serves all 100 rounds, so a compile that took it over or altered it
    // would also show up in the rounds that follow.
    OVXMLDocument *out = src->xsltTransform(sheet);
    ASSERT_TRUE(out);
    EXPECT_EQ(str(out->description()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r>\n  <a x=\"1\">t</a>\n</r>\n");
  }
  EXPECT_EQ(str(sheet->description()), before);
  // Element readers of the source still work after libxslt numbered them.
  EXPECT_EQ(str(src->root()->firstChild()->content()), "t");
  EXPECT_EQ(str(src->root()->content()), "(nil)"); // its only child is an element
}

TEST(XSLT, ResultKeepsTheSourceAlive) {
  // The result is held outside the inner pool, while the source and the stylesheet are temporaries
  // that the test does not keep. Reading the result after the drain fails if it relied on memory
  // that went with them.
  ov::Ref<OVXMLDocument> out;
  {
    ov::AutoreleasePool pool;
    out = parse("<r>v</r>")->xsltTransform(parse(kIdentity));
  }
  ov::AutoreleasePool pool;
  ASSERT_TRUE(out.get());
  EXPECT_EQ(str(out->root()->content()), "v");
}

TEST(XSLT, ParametersAreXPathExpressions) {
  ov::AutoreleasePool pool;
  OVXMLDocument *src = parse("<r/>");
  OVXMLDocument *sheet = parse(kParam);
  // A value is evaluated as an expression, so literal text needs its own quotes: 'quoted' prints
  // without them and 1+2 prints 3. The word bare is a path to child elements of that name, of
  // which <r/> has none.
  struct Case {
    const char *value;
    const char *out; // nil: the transformation fails
  } cases[] = {
      {"'quoted'", "[quoted]"},
      {"bare", "[]"}, // an empty node set
      {"1+2", "[3]"},
      {"concat('a', \"'\", 'b')", "[a'b]"},
      {"Count=", nullptr},
  };
  for (const Case &c : cases) {
    ov::AutoreleasePool inner;
    NSDictionary *params = NSDictionary::dictionaryWithObject(ov::asId(ns(c.value)), ov::asId("p"_ns));
    NSMutableString *messages = NSMutableString::string();
    NSData *data = src->xsltTransformToData(sheet, params, messages);
    // Both ways to run the transformation must refuse the bad expression, the one returning data
    // and the one returning a document.
    if (!c.out) {
      EXPECT_EQ(data, nil) << c.value;
      EXPECT_EQ(src->xsltTransform(sheet, params), nil) << c.value;
      continue;
    }
    ASSERT_TRUE(data) << c.value;
    // Built from pointer and length, so the comparison does not need a terminating zero after the
    // data.
    EXPECT_EQ(std::string(static_cast<const char *>(data->bytes()), data->length()), c.out);
    OVXMLDocument *doc = src->xsltTransform(sheet, params);
    ASSERT_TRUE(doc);
  }
  // A parameter value that is not a string, here an array, makes the whole transformation fail.
  NSDictionary *notString = NSDictionary::dictionaryWithObject(ov::asId(NSArray::array()), ov::asId("p"_ns));
  EXPECT_EQ(src->xsltTransform(sheet, notString), nil);
}

TEST(XSLT, StripSpaceLeavesTheSourceTreeAlone) {
  ov::AutoreleasePool pool;
  // The root has five children: blank text, a, blank text, b, blank text. With the blanks stripped
  // two are left, and that is the number the stylesheet writes into n.
  OVXMLDocument *src = parse("<r>\n  <a>x</a>\n  <b/>\n</r>");
  // This wrapper is taken before the transformation and points at a node that strip-space would
  // remove. If the stripping ran on the source itself, the wrapper would be left with a freed
  // node.
  OVXMLNode *blank = src->root()->firstChild();
  ASSERT_TRUE(blank->isText());
  OVXMLDocument *sheet = parse("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                               "<xsl:strip-space elements=\"*\"/><xsl:output method=\"xml\" indent=\"no\"/>"
                               "<xsl:template match=\"/\"><out n=\"{count(r/node())}\"/></xsl:template>"
                               "</xsl:stylesheet>");
  OVXMLDocument *out = src->xsltTransform(sheet);
  ASSERT_TRUE(out);
  EXPECT_EQ(str(out->root()->objectForKey("n"_ns)), "2"); // stripped in the copy
  EXPECT_EQ(str(blank->content()), "\n  ");                // the wrapper's node still lives
  EXPECT_EQ(str(src->root()->firstChild()->content()), "\n  ");
}

TEST(XSLT, WritingFilesIsRefusedUnlessAllowed) {
  ov::AutoreleasePool pool;
  // The test never creates this directory. The target lies two levels inside it, so the checks can
  // tell whether a refused write at least made directories on the way.
  std::string dir = ::testing::TempDir() + "ovxslt_" + std::to_string(getpid());
  std::string target = dir + "/sub/written.txt";
  std::string sheetText = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                          "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
                          "<xsl:template match=\"/\"><xsl:document href=\"" +
                          target + "\" method=\"text\">secret</xsl:document><done/></xsl:template></xsl:stylesheet>";
  OVXMLDocument *src = parse("<r/>");
  OVXMLDocument *sheet = parse(sheetText);
  ASSERT_TRUE(sheet);
  NSMutableString *messages = NSMutableString::string();
  // Both entry points are tried while writing is off, and the collected messages must name the
  // denial as the cause.
  EXPECT_EQ(src->xsltTransformToData(sheet, nil, messages), nil);
  EXPECT_EQ(src->xsltTransform(sheet), nil);
  struct stat st;
  EXPECT_NE(stat(target.c_str(), &st), 0);
  EXPECT_NE(stat((dir + "/sub").c_str(), &st), 0);
  EXPECT_NE(str(messages).find("denied"), std::string::npos) << str(messages);
  // With the switch on, the write happens.
  EXPECT_FALSE(OVXMLDocument::xsltAllowWrite(YES));
  OVXMLDocument *ok = src->xsltTransform(sheet);
  // The switch belongs to the class, not to one document, so it goes back before the result is
  // checked. Nothing between the two calls may leave the test early, or later tests would run with
  // writing allowed.
  EXPECT_TRUE(OVXMLDocument::xsltAllowWrite(NO));
  EXPECT_TRUE(ok);
  EXPECT_EQ(stat(target.c_str(), &st), 0);
  // Removed from the inside out, because rmdir only takes empty directories. Both levels were made
  // by the permitted write.
  std::remove(target.c_str());
  rmdir((dir + "/sub").c_str());
  rmdir(dir.c_str());
}

TEST(XSLT, FailuresGiveNil) {
  ov::AutoreleasePool pool;
  OVXMLDocument *src = parse("<r/>");
  // Well-formed XML that is no stylesheet, and then no stylesheet at all.
  EXPECT_EQ(src->xsltTransform(parse("<not-a-stylesheet/>")), nil);
  EXPECT_EQ(src->xsltTransform(nil), nil);
  EXPECT_EQ(OVXMLDocument::xsltTransformFile("/nonexistent/a.xml"_ns, "/nonexistent/b.xsl"_ns), nil);
  // First only the source is malformed, then only the stylesheet, so each side's parse failure is
  // tested alone. The good pair below shows that this entry point does work.
  EXPECT_EQ(OVXMLDocument::xsltTransformXml(nsdata("<r>"), nsdata(kIdentity)), nil);
  EXPECT_EQ(OVXMLDocument::xsltTransformXml(nsdata("<r/>"), nsdata("<xsl:")), nil);
  OVXMLDocument *viaData = OVXMLDocument::xsltTransformXml(nsdata("<r>d</r>"), nsdata(kIdentity));
  ASSERT_TRUE(viaData);
  EXPECT_EQ(str(viaData->root()->content()), "d");
}

TEST(XSLT, FilesResolveRelativeReferencesBesideThemselves) {
  ov::AutoreleasePool pool;
  // Only file names are passed in. The root element named imported shows that the second
  // stylesheet was found from the first, and the from attribute shows a value that came along with
  // it.
  OVXMLDocument *out = OVXMLDocument::xsltTransformFile(ns(fixturePath("source.xml")), ns(fixturePath("main.xsl")));
  ASSERT_TRUE(out);
  EXPECT_EQ(str(out->root()->name()), "imported");
  EXPECT_EQ(str(out->root()->objectForKey("from"_ns)), "source");
}

} // namespace
