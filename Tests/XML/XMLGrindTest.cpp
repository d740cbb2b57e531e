// Documents split at every position (and fed a byte at a time) give the
// same tree as when parsed in one go: UTF-8, UTF-16 with a byte-order mark
// in both orders, CR LF line ends falling on chunk edges.
#include "XMLParseSupport.h"

using namespace xmlparse;

namespace {

// Checks that the tree a parser builds does not depend on where its input is cut. Each document is
// first parsed in one piece to get a reference description, and fresh parsers then get the same
// bytes in two pieces, cut at each inner position, or in small fixed pieces. The UTF-16 inputs are
// derived from the UTF-8 text, so one set of expected strings serves the three encodings.
std::string utf16(const std::string &ascii, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xfe\xff", 2) : std::string("\xff\xfe", 2);
  // The inputs are ASCII apart from the two letters written below.
  for (size_t i = 0; i < ascii.size(); i++) {
    unsigned char c = (unsigned char)ascii[i];
    uint16_t u = c;
    // Joins a two-byte UTF-8 sequence into one unit and steps over its second byte: c3 a9 gives
    // (0x03 << 6) | 0x29 = 0xe9.
    if (c == 0xc3 && i + 1 < ascii.size()) u = (uint16_t)(((c & 0x1f) << 6) | ((unsigned char)ascii[++i] & 0x3f));
    char hi = (char)(u >> 8), lo = (char)(u & 0xff);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

// Puts a CR LF inside an attribute value, a comment, a CDATA section and a processing instruction,
// as well as between nodes, so that some cut separates each pair.
const std::string kText = "<?xml version=\"1.0\"?>\r\n"
                          "<!DOCTYPE r [<!ENTITY e \"ent\">]>\r\n"
                          "<r xmlns:p=\"urn:p\" a=\"x\r\ny\">\r\n"
                          "  <p:i>caf\xc3\xa9 &amp; &e; &#233;</p:i>\r\n"
                          "  <!-- a\r\n comment -->\r\n"
                          "  <![CDATA[raw\r\n<data>]]>\r\n"
                          "  <?pi some\r\ndata?>\r\n"
                          "</r>\r\n";

std::string whole(const std::string &doc, BOOL substitute) {
  ov::AutoreleasePool pool;
  OVXMLParser *p = OVXMLParser::parser();
  p->substituteEntities(substitute);
  EXPECT_TRUE(feedPieces(p, doc, 0));
  return describe(p);
}

std::string split(const std::string &doc, size_t cut, BOOL substitute) {
  ov::AutoreleasePool pool;
  OVXMLParser *p = OVXMLParser::parser();
  p->substituteEntities(substitute);
  p->parse(nsdata(doc.substr(0, cut)));
  p->parse(nsdata(doc.substr(cut)));
  EXPECT_TRUE(p->parse(nil)) << cut;
  return describe(p);
}

} // namespace

TEST(XMLGrind, EverySplitGivesTheSameDocument) {
  const std::pair<const char *, std::string> docs[] = {
      {"utf-8", kText}, {"utf-16le", utf16(kText, false)}, {"utf-16be", utf16(kText, true)}};
  for (const auto &[label, doc] : docs) {
    for (BOOL substitute : {NO, YES}) {
      std::string expect = whole(doc, substitute);
      // Guards the reference itself: if it were "(nil)", equally failed pieces would still compare
      // equal.
      ASSERT_NE(expect.find("caf\xc3\xa9"), std::string::npos) << label << "\n" << expect;
      // The CR LF in the attribute value becomes one space.
      ASSERT_NE(expect.find("a=\"x y\""), std::string::npos) << label << "\n" << expect;
      // Cuts stop short of both ends because an empty piece would end the parse.
      for (size_t cut = 1; cut < doc.size(); cut++) EXPECT_EQ(split(doc, cut, substitute), expect) << label << " cut " << cut;
      ov::AutoreleasePool pool;
      OVXMLParser *bytes = OVXMLParser::parser();
      bytes->substituteEntities(substitute);
      EXPECT_TRUE(feedPieces(bytes, doc, 1)) << label;
      EXPECT_EQ(describe(bytes), expect) << label << " byte by byte";
    }
  }
}

TEST(XMLGrind, HTMLInPiecesMatchesOneGo) {
  const std::string doc = "<html>\r\n<head><title>T</title></head>\r\n<body><p class=a>one\r\n<p>two &amp; "
                          "caf\xc3\xa9<br>\r\n</body></html>\r\n";
  // The same page again, with its character set declared ahead of the text.
  const std::string meta = "<meta charset=\"utf-8\">" + doc;
  for (const std::string &d : {doc, meta}) {
    std::string expect;
    {
      ov::AutoreleasePool pool;
      OVHTMLParser *p = OVHTMLParser::parser();
      feedPieces(p, d, 0);
      expect = describe(p);
    }
    for (size_t piece : {1, 3, 7}) {
      ov::AutoreleasePool pool;
      OVHTMLParser *p = OVHTMLParser::parser();
      feedPieces(p, d, piece);
      EXPECT_EQ(describe(p), expect) << piece;
    }
  }
}
