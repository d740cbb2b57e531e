// Writing headers and documents as MIME text, and round trips.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

// The document is autoreleased, so the caller needs a pool in scope for as long as it uses the
// result.
OVMimeDocument *newDocument() { return ov_cast<OVMimeDocument>(OVMimeDocument::alloc()->init()->autorelease()); }

// Returns the complete output for one header, including the final CRLF and any folding.
std::string line(const char *name, const std::string &value) {
  NSString *v = ns(value);
  // ns() would stop at the first NUL. One unit per char is right only for ASCII, where both have
  // the same value.
  if (value.find('\0') != std::string::npos) { // ASCII with NUL bytes: unit by unit
    std::vector<unichar> u(value.begin(), value.end());
    v = NSString::stringWithCharacters(u.data(), (NSUInteger)u.size());
  }
  ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->initWithName(ns(name), v));
  return bytes(h->rawMimeData());
}

} // namespace

TEST(MimeWriter, HeaderLines) {
  ov::AutoreleasePool pool;
  // Names go in as lower case and come out in their usual spelling. MIME-Version shows that this
  // is more than capitalizing each word.
  EXPECT_EQ(line("content-type", "text/plain"), "Content-Type: text/plain\r\n");
  EXPECT_EQ(line("message-id", "<a@b>"), "Message-Id: <a@b>\r\n");
  EXPECT_EQ(line("mime-version", "1.0"), "MIME-Version: 1.0\r\n");
  // The narrowest charset that holds the text is chosen: these letters fit iso-8859-1, while the
  // euro sign in the next check needs utf-8. The literal is split because "e" would otherwise be
  // read as part of the hex escape.
  EXPECT_EQ(line("subject", "Gr\xC3\xBC\xC3\x9F" "e"), "Subject: =?iso-8859-1?b?R3L832U=?=\r\n");
  EXPECT_EQ(line("subject", "\xE2\x82\xAC"), "Subject: =?utf-8?b?4oKs?=\r\n");
  std::string longValue(112, 'v'); // 7 + 112 + 2 > 120
  EXPECT_EQ(line("subject", longValue), "Subject:\r\n\t" + longValue + "\r\n");
  // 7 + 111 + 2 = 120, the longest line that is not folded.
  std::string fits(111, 'v');
  EXPECT_EQ(line("subject", fits), "Subject: " + fits + "\r\n");
  // line breaks that are not folds never reach the output raw
  EXPECT_EQ(line("x-a", "one\r\ntwo"), "X-A: =?us-ascii?b?b25lDQp0d28=?=\r\n");
  // A break followed by a space is already a valid fold and stays as it is. Without the space,
  // "two" would begin a new header line, which is why the value above is encoded.
  EXPECT_EQ(line("x-a", "one\r\n two"), "X-A: one\r\n two\r\n");
  // The explicit length 3 keeps the NUL and the "b" after it in the string.
  EXPECT_EQ(line("x-a", std::string("a\0b", 3)), "X-A: =?us-ascii?b?YQBi?=\r\n");
  ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->initWithName(ns("x"), ns("v")));
  EXPECT_EQ(str(h->text()), "X: v\r\n");
}

TEST(MimeWriter, Parameters) {
  ov::AutoreleasePool pool;
  ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->initWithName(ns("content-type"), ns("text/plain")));
  // The value comes first, the key second. Setting the same key again replaces the value, so each
  // output below has a single name parameter.
  h->setParameter(ov::asId(ns("a b")), ns("name"));
  EXPECT_EQ(bytes(h->rawMimeData()), "Content-Type: text/plain; name=\"a b\"\r\n");
  h->setParameter(ov::asId(ns("say \"hi\"")), ns("name"));
  EXPECT_EQ(bytes(h->rawMimeData()), "Content-Type: text/plain; name=\"say \\\"hi\\\"\"\r\n");
  // On one line this would take 24 + 7 + 100 = 131 characters, so the parameter moves to a line of
  // its own. It needs no quotes, having no spaces or special characters.
  h->setParameter(ov::asId(ns(std::string(100, 'p'))), ns("name"));
  EXPECT_EQ(bytes(h->rawMimeData()), "Content-Type: text/plain;\r\n\tname=" + std::string(100, 'p') + "\r\n");
}

TEST(MimeWriter, SimpleDocuments) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  d->setContent(ov::asId(ns("hello")));
  EXPECT_EQ(bytes(d->rawMimeData()), "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nhello");
  // Writing stores the headers it adds in the document itself, so both can be found there
  // afterwards.
  EXPECT_EQ(d->allHeaders()->count(), 2u);
  // With NO the MIME-Version header is removed again, including the one that the call above had
  // added.
  d->rawMimeData(NO);
  EXPECT_EQ(d->headerNamed(ns("mime-version")), nil);

  OVMimeDocument *g = newDocument();
  g->setContent(ov::asId(ns("Gr\xC3\xBC\xC3\x9F" "e")));
  // The text fits iso-8859-1, and its bytes FC and DF lie above 7F, hence 8bit.
  EXPECT_EQ(bytes(g->rawMimeData()), "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                      "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xFC\xDF" "e");
  OVMimeDocument *b = newDocument();
  b->setContent(ov::asId(ns("bare\nlf")));
  // Only the effect matters here: the write sets the transfer encoding. A line feed without a
  // carriage return is not a legal line end in 7bit or 8bit bodies, so it becomes binary.
  bytes(b->rawMimeData());
  EXPECT_EQ(str(b->headerNamed(ns("content-transfer-encoding"))->value()), "binary");

  OVMimeDocument *bin = newDocument();
  bin->setContent(ov::asId(nsdata(std::string(100, 'a'))));
  std::string out = bytes(bin->rawMimeData());
  // 100 bytes make 34 groups of four, or 136 characters. encodeBase64() returns them without line
  // breaks; the writer cuts them into lines of 76 and 60.
  std::string b64 = bytes(OVMimeDocument::encodeBase64(nsdata(std::string(100, 'a'))));
  EXPECT_EQ(out, "MIME-Version: 1.0\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     b64.substr(0, 76) + "\r\n" + b64.substr(76) + "\r\n");
  EXPECT_EQ(b64.size() - 76, 60u);
}

TEST(MimeWriter, QuotedPrintableIsReencoded) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  d->setContent(ov::asId(ns("caf\xC3\xA9 = ok")), ns("text/plain; charset=utf-8"), nil);
  // An encoding header that is already present decides how the body is written. Here C3 A9 becomes
  // =C3=A9, and the equals sign itself must become =3D.
  d->addHeader(ns("content-transfer-encoding"), ns("quoted-printable"), nil);
  std::string out = bytes(d->rawMimeData());
  EXPECT_NE(out.find("\r\n\r\ncaf=C3=A9 =3D ok"), std::string::npos) << out;
  OVMimeDocument *back = OVMimeParser::documentFromData(nsdata(out));
  ASSERT_TRUE(back);
  EXPECT_EQ(str(ov_cast<NSString>(back->content())), "caf\xC3\xA9 = ok");
}

TEST(MimeWriter, UuencodedAndUtf16Bodies) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  d->setContent(ov::asId(nsdata("abc")), ns("application/octet-stream; name=\"f.bin\""), nil);
  d->addHeader(ns("content-transfer-encoding"), ns("x-uuencode"), nil);
  std::string out = bytes(d->rawMimeData());
  // The file name comes from the name parameter of the content type. "#" is the length 3 (32 + 3 =
  // 35), "86)C" holds the three bytes, and the backquote is the empty line before "end".
  EXPECT_NE(out.find("\r\n\r\nbegin 644 f.bin\n#86)C\n`\nend\n"), std::string::npos) << out;
  OVMimeDocument *back = OVMimeParser::documentFromData(nsdata(out));
  ASSERT_TRUE(back);
  EXPECT_EQ(bytes(ov_cast<NSData>(back->content())), "abc");
  OVMimeDocument *u = newDocument();
  u->setContent(ov::asId(ns("h\xC3\xA9")), ns("text/plain; charset=utf-16"), nil);
  // Big-endian with a byte order mark: FE FF, 00 68, 00 E9. The length 6 is given because the
  // bytes contain NULs.
  EXPECT_EQ(bytes(u->convertToData()), std::string("\xFE\xFF\0h\0\xE9", 6));
}

TEST(MimeWriter, Multipart) {
  ov::AutoreleasePool pool;
  OVMimeDocument *top = newDocument(), *a = newDocument(), *b = newDocument();
  a->setContent(ov::asId(ns("one")));
  b->setContent(ov::asId(ns("two")));
  // Adding parts to an empty document is enough to make it multipart/mixed; no content type is set
  // here.
  top->addContent(ov::asId(a));
  top->addContent(ov::asId(b));
  std::string out = bytes(top->rawMimeData());
  // The boundary has to be read after writing, since the test never sets one.
  NSString *boundary = ov_cast<NSString>(top->headerNamed(ns("content-type"))->parameterForKey(ns("boundary")));
  std::string bnd = str(boundary);
  EXPECT_EQ(bnd.size(), 28u);
  // Only the outermost document carries MIME-Version. The CRLF before each delimiter belongs to
  // the delimiter, so "one" and "two" have no line end of their own.
  EXPECT_EQ(out, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + bnd + "\"\r\n"
                 "\r\n--" + bnd + "\r\nContent-Type: text/plain\r\n\r\none"
                 "\r\n--" + bnd + "\r\nContent-Type: text/plain\r\n\r\ntwo"
                 "\r\n--" + bnd + "--\r\n");
  // a binary part makes the container binary, whatever came before it
  OVMimeDocument *c = newDocument();
  // This part needs 8bit and the next one binary, so the container has to take the stronger of the
  // two.
  c->setContent(ov::asId(ns("caf\xC3\xA9")));
  OVMimeDocument *d = newDocument();
  d->setContent(ov::asId(ns("bare\nlf")));
  top->addContent(ov::asId(c));
  top->addContent(ov::asId(d));
  top->rawMimeData();
  EXPECT_EQ(str(top->headerNamed(ns("content-transfer-encoding"))->value()), "binary");
}

TEST(MimeWriter, MultipartRelated) {
  ov::AutoreleasePool pool;
  OVMimeDocument *top = newDocument(), *html = newDocument(), *img = newDocument();
  html->setContent(ov::asId(ns("<p>x</p>")), ns("text/html"), nil);
  html->addHeader(ns("content-id"), ns("<start>"), nil);
  img->setContent(ov::asId(nsdata("png")), ns("image/png"), nil);
  // The image is added first on purpose: the type must come from the part that "start" names by
  // its Content-ID, not from the first part.
  top->addContent(ov::asId(img));
  top->addContent(ov::asId(html));
  top->setContentType(ns("multipart/related; start=\"<start>\""));
  top->rawMimeData();
  EXPECT_EQ(str(ov_cast<NSString>(top->headerNamed(ns("content-type"))->parameterForKey(ns("type")))), "text/html");
  // A type that is already set is not overwritten but checked against the start part, and a
  // mismatch throws.
  top->headerNamed(ns("content-type"))->setParameter(ov::asId(ns("text/plain")), ns("type"));
  try {
    top->rawMimeData();
    ADD_FAILURE();
  } catch (const ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSInvalidArgumentException: multipart/related 'type' (text/plain) does not match that of the 'start' part (text/html)");
  }
}

TEST(MimeWriter, RoundTripsKeepStructureAndContent) {
  ov::AutoreleasePool pool;
  for (const char *name : {"sample.eml", "nested.eml", "simple.eml", "attachment.eml", "encoded-words.eml"}) {
    std::string in = fixture(name);
    ASSERT_FALSE(in.empty()) << name;
    OVMimeParser *p = parsePieces(in, 0);
    ASSERT_TRUE(p->isComplete()) << name;
    std::string first = dump(p->mimeDocument());
    NSData *raw = p->mimeDocument()->rawMimeData();
    // Must be taken after rawMimeData(), because the reparsed text also contains the headers that
    // writing added to this document.
    std::string firstAfter = dump(p->mimeDocument()); // the writer completed the headers
    OVMimeParser *q = parsePieces(bytes(raw), 0);
    ASSERT_TRUE(q->isComplete()) << name;
    EXPECT_EQ(dump(q->mimeDocument()), firstAfter) << name;
    (void)first;
  }
}
