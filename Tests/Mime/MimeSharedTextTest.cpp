// Common header texts (media types, transfer encodings, parameter names and
// values, charset names) are shared constant strings: the texts must be the
// ones the header gives, and an edit of one header must leave every other
// header holding the same text as it was.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

// Reads an entry the header stores under a key, such as "Type" or "Subtype", not one of its
// parameters. A missing entry comes out as the text "(nil)", which is what the tables below
// compare with.
std::string objectText(OVMimeHeader *h, const char *key) { return str(ov_cast<NSString>(h->objectForKey(ov::asId(ns(key))))); }
std::string paramText(OVMimeHeader *h, const char *key) { return str(ov_cast<NSString>(h->parameterForKey(ns(key)))); }

// Parses a whole message in one call and expects success. The check is an EXPECT because the
// ASSERT macros of GoogleTest return without a value and so cannot be used in a function that
// returns one.
OVMimeDocument *parsed(const std::string &text) {
  OVMimeParser *p = OVMimeParser::mimeParser();
  // The end is announced only while the parser still wants input; after a false result nil is not
  // sent.
  if (p->parse(nsdata(text))) p->parse(nil);
  EXPECT_TRUE(p->isComplete()) << text;
  return p->mimeDocument();
}

} // namespace

// Each row gives one header line and the texts expected from it. Media types, encodings,
// dispositions and parameter names come out in lower case, even for the non-ASCII letter in the
// text/pl... row, while parameter values keep their case: "Charset=UTF-8" becomes charset with the
// value UTF-8. Type and Subtype are filled for Content-Type only, and "Image" without a slash has
// no Subtype.
TEST(MimeSharedText, HeaderLinesGiveTheirTexts) {
  struct Case {
    const char *line, *name, *value, *type, *subtype, *params; // params: "key=value;..." sorted
  } cases[] = {
      {"Content-Type: text/plain", "content-type", "text/plain", "text", "plain", ""},
      {"Content-Type: TEXT/Plain; Charset=UTF-8; NAME=\"a b\"", "content-type", "text/plain", "text", "plain",
       "charset=UTF-8;name=a b;"},
      {"Content-Type: Multipart/Mixed; boundary=\"b\"", "content-type", "multipart/mixed", "multipart", "mixed", "boundary=b;"},
      {"Content-Type: text/x-Unknown-Thing", "content-type", "text/x-unknown-thing", "text", "x-unknown-thing", ""},
      {"Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document", "content-type",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application",
       "vnd.openxmlformats-officedocument.wordprocessingml.document", ""},
      {"Content-Type: Image", "content-type", "image", "image", "(nil)", ""},
      {"Content-Type: text/plain; charset=\"utf-8\"; format=Flowed", "content-type", "text/plain", "text", "plain",
       "charset=utf-8;format=Flowed;"},
      {"Content-Type: text/pl\xC3\x84in", "content-type", "text/pl\xC3\xA4in", "text", "pl\xC3\xA4in", ""},
      {"Content-Transfer-Encoding: BASE64", "content-transfer-encoding", "base64", "(nil)", "(nil)", ""},
      {"Content-Transfer-Encoding: \"Quoted-Printable\"", "content-transfer-encoding", "quoted-printable", "(nil)", "(nil)", ""},
      {"Content-Transfer-Encoding: x-Other", "content-transfer-encoding", "x-other", "(nil)", "(nil)", ""},
      {"Content-Disposition: ATTACHMENT; FileName=\"r.pdf\"", "content-disposition", "attachment", "(nil)", "(nil)",
       "filename=r.pdf;"},
      {"Content-Disposition: inline", "content-disposition", "inline", "(nil)", "(nil)", ""},
      {"MIME-Version: 1.0", "mime-version", "1.0", "(nil)", "(nil)", ""},
      {"MIME-Version: 1.0 (made by hand)", "mime-version", "1.0 (made by hand)", "(nil)", "(nil)", ""},
  };
  for (const Case &c : cases) {
    ov::AutoreleasePool pool;
    // A new parser for each row means headerNamed can find only the header of this row.
    OVMimeParser *p = OVMimeParser::mimeParser();
    // parseHeader takes a bare line without a line break. A failed ASSERT leaves the whole test,
    // so the rows after it are not tried.
    ASSERT_TRUE(p->parseHeader(ns(c.line))) << c.line;
    OVMimeHeader *h = p->mimeDocument()->headerNamed(ns(c.name));
    ASSERT_TRUE(h) << c.line;
    EXPECT_EQ(str(h->value()), c.value) << c.line;
    EXPECT_EQ(objectText(h, "Type"), c.type) << c.line;
    EXPECT_EQ(objectText(h, "Subtype"), c.subtype) << c.line;
    std::vector<std::string> keys;
    for (id k : ov::each(h->parameters()->keyEnumerator())) keys.push_back(str(ov_cast<NSString>(k)));
    // A dictionary promises no order for its keys. Sorting makes the joined text stable: the
    // second row always gives "charset=UTF-8;name=a b;".
    std::sort(keys.begin(), keys.end());
    std::string params;
    for (const std::string &k : keys) params += k + "=" + paramText(h, k.c_str()) + ";";
    EXPECT_EQ(params, c.params) << c.line;
  }
}

// Parts a and b spell the same type and encoding in different case and so end up with equal texts,
// and c has no header lines at all. After a and c are edited, b has to read as it was parsed.
TEST(MimeSharedText, EditingOneHeaderLeavesTheOthers) {
  ov::AutoreleasePool pool;
  OVMimeDocument *doc = parsed("Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                               "--b\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\naGk=\r\n"
                               "--b\r\nContent-Type: TEXT/PLAIN; charset=utf-8\r\nContent-Transfer-Encoding: BASE64\r\n\r\naG8=\r\n"
                               "--b\r\n\r\nplain default\r\n--b--\r\n");
  NSArray *parts = ov_cast<NSArray>(doc->content());
  ASSERT_EQ(parts->count(), 3u);
  OVMimeDocument *a = ov_cast<OVMimeDocument>(parts->objectAtIndex(0));
  OVMimeDocument *b = ov_cast<OVMimeDocument>(parts->objectAtIndex(1));
  OVMimeDocument *c = ov_cast<OVMimeDocument>(parts->objectAtIndex(2));
  OVMimeHeader *ta = a->headerNamed(ns("content-type")), *tb = b->headerNamed(ns("content-type"));
  OVMimeHeader *tc = c->headerNamed(ns("content-type"));
  // The third part has no Content-Type line, yet a header object is expected for it, which stands
  // for the default type.
  ASSERT_TRUE(ta && tb && tc);

  // A mutable string is used so that its text can still be changed after it has been handed to the
  // header.
  NSMutableString *changing = NSMutableString::string();
  changing->appendString(ns("text/html"));
  ta->setValue(changing);
  // Subtype is an entry of its own, which setValue does not derive from the new value, so it is
  // set separately.
  ta->setObject(ov::asId(ns("html")), ov::asId(ns("Subtype")));
  ta->setParameter(ov::asId(ns("iso-8859-1")), ns("charset"));
  ta->setParameter(ov::asId(ns("x")), ns("name"));
  a->headerNamed(ns("content-transfer-encoding"))->setValue(ns("7bit"));
  // Changing the string after setValue also changes what ta reports, as the value check below
  // shows. This must not reach tb, whose text was equal to that of ta before the edit.
  changing->appendString(ns("; more")); // the header holds this very object
  tc->setValue(ns("text/enriched"));

  EXPECT_EQ(str(ta->value()), "text/html; more");
  EXPECT_EQ(paramText(ta, "charset"), "iso-8859-1");
  for (OVMimeHeader *h : {tb}) {
    EXPECT_EQ(str(h->value()), "text/plain");
    EXPECT_EQ(objectText(h, "Type"), "text");
    EXPECT_EQ(objectText(h, "Subtype"), "plain");
    EXPECT_EQ(paramText(h, "charset"), "utf-8");
    // The name parameter was added to ta alone; finding it here would mean that the two headers
    // share their parameters.
    EXPECT_EQ(paramText(h, "name"), "(nil)");
  }
  EXPECT_EQ(str(b->headerNamed(ns("content-transfer-encoding"))->value()), "base64");
  EXPECT_EQ(str(tc->value()), "text/enriched");
  // The value of tc is now text/enriched while its Subtype still says plain, because setValue
  // leaves the parsed entries alone.
  EXPECT_EQ(objectText(tc, "Subtype"), "plain");
  // "aG8=" is base64 for "ho". The content of b stays decoded as before, although the encoding
  // header of a was changed to 7bit.
  EXPECT_EQ(str(ov_cast<NSString>(b->content())), "ho");
  EXPECT_EQ(str(ov_cast<NSString>(c->content())), "plain default");

  // A copy holds the same texts and edits apart from the original.
  OVMimeDocument *copy = ov_cast<OVMimeDocument>(ov_cast<NSObject>(b->copy())->autorelease());
  // The edit goes to a parameter of the copy. If copying shared the parameters with the original,
  // tb would change along with it, which the last check rules out.
  copy->headerNamed(ns("content-type"))->setParameter(ov::asId(ns("us-ascii")), ns("charset"));
  EXPECT_EQ(paramText(copy->headerNamed(ns("content-type")), "charset"), "us-ascii");
  EXPECT_EQ(paramText(tb, "charset"), "utf-8");
}

// Encodings 0 and 1 both map to us-ascii, so the mapping cannot be reversed without loss. The last
// two rows show that a number without a charset name gives nil, not a fallback name.
TEST(MimeSharedText, CharsetNamesOfEncodings) {
  ov::AutoreleasePool pool;
  struct Case {
    NSStringEncoding enc;
    const char *name;
  } cases[] = {{0, "us-ascii"}, {1, "us-ascii"}, {4, "utf-8"}, {5, "iso-8859-1"}, {10, "utf-16"}, {12, "windows-1252"},
               {8, "shift_JIS"}, {63, "iso-8859-15"}, {67, "ksc5601.1987"}, {2, "(nil)"}, {999, "(nil)"}};
  for (const Case &c : cases) EXPECT_EQ(str(OVMimeDocument::charsetFromEncoding(c.enc)), c.name) << c.enc;
}
