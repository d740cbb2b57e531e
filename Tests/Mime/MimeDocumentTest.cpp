// OVMimeDocument: headers, content, charsets, base64, identifiers.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

// The document comes back autoreleased, so the calling test must have a pool open; the pointer
// stays good while that pool or another owner holds it.
OVMimeDocument *newDocument() { return ov_cast<OVMimeDocument>(OVMimeDocument::alloc()->init()->autorelease()); }

// Joins the header names in stored order, so one comparison checks which headers exist, their
// order and the spelling they are stored under. No headers give an empty string.
std::string names(OVMimeDocument *d) {
  std::string out;
  NSArray *h = d->allHeaders();
  for (NSUInteger i = 0; i < h->count(); i++) out += (i ? "," : "") + str(ov_cast<OVMimeHeader>(h->objectAtIndex(i))->name());
  return out;
}

// Turns an ov::Exception into its "Name: reason" text, so type and message are compared in one go.
// "(nothing)" means f returned normally; an exception of another type passes through and fails the
// test.
std::string raised(const std::function<void()> &f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "(nothing)";
}

} // namespace

TEST(MimeDocument, SingleOccurrenceAndVersionPlacement) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  d->addHeader(ns("Subject"), ns("one"), nil);
  d->addHeader(ns("Received"), ns("a"), nil);
  d->addHeader(ns("subject"), ns("two"), nil);
  d->addHeader(ns("Received"), ns("b"), nil);
  // The second subject took the place of the first: had it been appended, the order here would be
  // received,subject,received. Received may occur more than once, so both stay.
  EXPECT_EQ(names(d), "subject,received,received");
  EXPECT_EQ(str(d->headerNamed(ns("SUBJECT"))->value()), "two");
  EXPECT_EQ(d->headersNamed(ns("Received"))->count(), 2u);

  OVMimeDocument *e = newDocument();
  e->addHeader(ns("from"), ns("x"), nil);
  e->addHeader(ns("content-type"), ns("text/plain"), nil);
  e->addHeader(ns("subject"), ns("s"), nil);
  e->addHeader(ns("mime-version"), ns("1.0"), nil);
  // mime-version was added last but stands directly before content-type, so addHeader picks its
  // position and does not simply append.
  EXPECT_EQ(names(e), "from,mime-version,content-type,subject");
}

TEST(MimeDocument, RefusesHeadersWithoutName) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  // The name consists solely of characters that makeToken drops, so nothing is left of it and
  // addHeader throws. The count of 0 below shows that the list was not touched first.
  EXPECT_EQ(raised([&] { d->addHeader(ns("(),;"), ns("x"), nil); }),
            "NSInvalidArgumentException: [OVMimeDocument -addHeader:] header with invalid name");
  EXPECT_EQ(d->allHeaders()->count(), 0u);
}

TEST(MimeDocument, SetHeaderKeepsTheHeaderItHolds) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  OVMimeHeader *h = d->addHeader(ns("x-one"), ns("1"), nil);
  d->addHeader(ns("x-one"), ns("2"), nil);
  d->setHeader(h); // h is only owned by the document until it is added again
  // One header with the value "1" is left: setHeader puts the object it is given in place of those
  // with the same name. As that object may be one of those it removes, it has to be kept alive
  // during the exchange.
  EXPECT_EQ(names(d), "x-one");
  EXPECT_EQ(str(d->headerNamed(ns("x-one"))->value()), "1");
  d->deleteHeader(h);
  EXPECT_EQ(d->allHeaders()->count(), 0u);
  d->addHeader(ns("Keep"), ns("k"), nil);
  d->addHeader(ns("gone"), ns("g"), nil);
  // Names are matched without regard to case, so "GONE" removes the header added as "gone".
  d->deleteHeaderNamed(ns("GONE"));
  EXPECT_EQ(names(d), "keep");
}

TEST(MimeDocument, ContentIsCopiedAndChecked) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  NSMutableString *m = NSMutableString::stringWithString(ns("abc"));
  d->setContent(ov::asId(m));
  m->appendString(ns("def"));
  EXPECT_EQ(str(ov_cast<NSString>(d->content())), "abc");
  id arr[] = {ov::asId(ns("not a document"))};
  // An array is accepted as content if its elements are documents; one string in it is enough for
  // a refusal.
  EXPECT_EQ(raised([&] { d->setContent(ov::asId(NSArray::arrayWithObjects(arr, 1))); }),
            "NSInvalidArgumentException: Content contains non-OVMimeDocument");
  // rfind with position 0 returning 0 is a "starts with" test. The rest of the message is left
  // open here.
  EXPECT_EQ(raised([&] { d->setContent(nil); }).rfind("NSInvalidArgumentException: [OVMimeDocument -setContent:] passed bad content: ", 0), 0u);
  EXPECT_EQ(raised([&] { d->addContent(ov::asId(ns("x"))); }),
            "NSInvalidArgumentException: Content to add is not a OVMimeDocument");
  // The argument is now a document, but d still holds the text "abc", which cannot take parts. The
  // previous check got the other message on the same d, so the argument's class is tested first.
  EXPECT_EQ(raised([&] { d->addContent(ov::asId(newDocument())); }),
            "NSInvalidArgumentException: [OVMimeDocument -addContent:] passed bad content");
  // a document never contains itself
  OVMimeDocument *outer = newDocument(), *inner = newDocument();
  outer->addContent(ov::asId(inner));
  // outer already contains inner, so this would close a circle, and a walk down the parts, such as
  // a deep copy, would never end. Any exception will do; its text is not compared.
  EXPECT_NE(raised([&] { inner->addContent(ov::asId(outer)); }), "(nothing)");
  EXPECT_NE(raised([&] { outer->addContent(ov::asId(outer)); }), "(nothing)");
}

TEST(MimeDocument, SetContentTypeName) {
  ov::AutoreleasePool pool;
  // The fields are the type passed, then the expected value, Type and Subtype. Without a type,
  // bytes become text/plain; a bare major type gets a default subtype, such as mixed for
  // multipart. "Image/PNG; x=y" is lower-cased and its parameter stays out of the value.
  const std::tuple<const char *, const char *, const char *, const char *> cases[] = {
      {nullptr, "text/plain", "text", "plain"},
      {"multipart", "multipart/mixed", "multipart", "mixed"},
      {"application", "application/octet-stream", "application", "octet-stream"},
      {"image/png", "image/png", "image", "png"},
      {"Image/PNG; x=y", "image/png", "image", "png"},
  };
  for (auto &[type, value, major, minor] : cases) {
    OVMimeDocument *d = newDocument();
    d->setContent(ov::asId(nsdata("x")), type ? ns(type) : nil, ns("f.bin"));
    OVMimeHeader *h = d->headerNamed(ns("content-type"));
    ASSERT_TRUE(h);
    EXPECT_EQ(str(h->value()), value);
    EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Type"))))), major);
    EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Subtype"))))), minor);
    EXPECT_EQ(str(d->contentName()), "f.bin");
  }
  OVMimeDocument *d = newDocument();
  EXPECT_EQ(raised([&] { d->setContentType(ns("/")); }), "NSInvalidArgumentException: Unable to parse type information");
  id parts[] = {ov::asId(newDocument())};
  // An array of parts needs a multipart type, so "text" is refused. The opposite mix, bytes under
  // "multipart", passed in the loop above.
  EXPECT_EQ(raised([&] { d->setContent(ov::asId(NSArray::arrayWithObjects(parts, 1)), ns("text"), nil); }),
            "NSInvalidArgumentException: [OVMimeDocument -setContent:type:name:] content doesn't match content-type");
  d->setContent(ov::asId(NSArray::arrayWithObjects(parts, 1)), ns("multipart"), nil);
  // The parameter holds a slash of its own, yet the subtype must come from the part before the
  // semicolon: related, not html.
  d->setContentType(ns("multipart/related; type=\"text/html\""));
  EXPECT_EQ(str(d->contentType()), "multipart");
  EXPECT_EQ(str(d->contentSubtype()), "related");
}

TEST(MimeDocument, CharsetTable) {
  // 0 is the answer for a name that is not found. Case counts for shift_JIS: of the three
  // spellings, the one that charsetFromEncoding(8) returns is the one that maps to 8.
  const std::pair<const char *, NSStringEncoding> cases[] = {
      {"ISO-8859-1", 5}, {"SHIFT_JIS", 0}, {"shift_jis", 0}, {"shift_JIS", 8}, {"utf-8", 4}, {"UTF8", 4},
      {"koi8-r", 50},    {"windows-1252", 12}, {"x-unknown", 0},
  };
  ov::AutoreleasePool pool;
  for (auto &[name, enc] : cases) EXPECT_EQ(OVMimeDocument::encodingFromCharset(ns(name)), enc) << name;
  // No charset gives 1, not the 0 of an unknown name. In the other direction 6 has no charset and
  // gives nil, while 0 gives us-ascii.
  EXPECT_EQ(OVMimeDocument::encodingFromCharset(nil), 1u);
  EXPECT_EQ(OVMimeDocument::charsetFromEncoding(6), nil);
  EXPECT_EQ(str(OVMimeDocument::charsetFromEncoding(0)), "us-ascii");
  EXPECT_EQ(str(OVMimeDocument::charsetFromEncoding(8)), "shift_JIS");
  EXPECT_EQ(str(OVMimeDocument::charsetFromEncoding(10)), "utf-16");
}

TEST(MimeDocument, Base64) {
  ov::AutoreleasePool pool;
  // Three bytes fill four characters exactly; two bytes need one "=" and a single byte needs two.
  // Empty data gives empty data, while nil gives nil.
  EXPECT_EQ(bytes(OVMimeDocument::encodeBase64(nsdata("abc"))), "YWJj");
  EXPECT_EQ(bytes(OVMimeDocument::encodeBase64(nsdata("ab"))), "YWI=");
  EXPECT_EQ(bytes(OVMimeDocument::encodeBase64(nsdata("a"))), "YQ==");
  EXPECT_EQ(bytes(OVMimeDocument::encodeBase64(nsdata(""))), "");
  EXPECT_EQ(OVMimeDocument::encodeBase64(nil), nil);
  // The space inside the group of four is skipped, and the line break and dashes after it add
  // nothing to the output.
  for (const char *in : {"YWJj", "YW Jj", "YWJj\n--"}) EXPECT_EQ(bytes(OVMimeDocument::decodeBase64(nsdata(in))), "abc") << in;
  EXPECT_EQ(bytes(OVMimeDocument::decodeBase64(nsdata("YWI="))), "ab");
  // One character carries 6 bits, too few for a byte, so nothing comes out.
  EXPECT_EQ(bytes(OVMimeDocument::decodeBase64(nsdata("Y"))), "");
  EXPECT_EQ(str(OVMimeDocument::encodeBase64String(ns("abc"))), "YWJj");
  EXPECT_EQ(str(OVMimeDocument::decodeBase64String(ns("YWJj"))), "abc");
  // The string form gives nil for a character outside ASCII instead of encoding its UTF-8 bytes.
  EXPECT_EQ(OVMimeDocument::encodeBase64String(ns("\xC3\xA9")), nil);
}

TEST(MimeDocument, Identifiers) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  std::string a = str(d->makeBoundary()), b = str(d->makeBoundary());
  EXPECT_EQ(a.size(), 28u);
  // "=" is not a token character, so a boundary of this form has to be quoted when it is written
  // as a header parameter.
  EXPECT_EQ(a.back(), '=');
  EXPECT_NE(a, b);
  OVMimeHeader *id1 = d->makeContentID();
  EXPECT_EQ(str(id1->name()), "content-id");
  std::string v = str(id1->value());
  EXPECT_TRUE(v.size() > 2 && v.front() == '<' && v.back() == '>') << v;
  // A second call replaces the header made by the first, so the count stays at 1.
  d->makeContentID();
  EXPECT_EQ(d->headersNamed(ns("content-id"))->count(), 1u);
  EXPECT_EQ(str(d->makeMessageID()->name()), "message-id");
}

TEST(MimeDocument, ConvertToData) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  // The literal is split before the "e" because a hex escape takes in as many hex digits as
  // follow; "\x9Fe" would be read as one escape.
  d->setContent(ov::asId(ns("Gr\xC3\xBC\xC3\x9F" "e")), ns("text"), nil);
  // Both special letters exist in ISO-8859-1, so they become one byte each, and the header then
  // names that charset. The euro sign below does not exist there, so that text goes out as UTF-8
  // in three bytes.
  EXPECT_EQ(bytes(d->convertToData()), "Gr\xFC\xDF" "e");
  EXPECT_EQ(str(ov_cast<NSString>(d->headerNamed(ns("content-type"))->parameterForKey(ns("charset")))), "iso-8859-1");
  OVMimeDocument *e = newDocument();
  e->setContent(ov::asId(ns("\xE2\x82\xAC")), ns("text"), nil);
  EXPECT_EQ(bytes(e->convertToData()), "\xE2\x82\xAC");
  EXPECT_EQ(str(ov_cast<NSString>(e->headerNamed(ns("content-type"))->parameterForKey(ns("charset")))), "utf-8");
  // and back: the charset decides
  e->setContent(ov::asId(nsdata("caf\xE9")), ns("text/plain; charset=iso-8859-1"), nil);
  EXPECT_EQ(str(e->convertToText()), "caf\xC3\xA9");
  // The content type has no charset here, so the encoding in the XML declaration decides. The
  // declaration itself is left as it was, although the result is now a string.
  e->setContent(ov::asId(nsdata("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xE9</a>")), ns("text/xml"), nil);
  EXPECT_EQ(str(e->convertToText()), "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a>\xC3\xA9</a>");
}

TEST(MimeDocument, PartLookupAndDeletion) {
  ov::AutoreleasePool pool;
  OVMimeDocument *top = newDocument(), *mid = newDocument(), *leaf = newDocument(), *other = newDocument();
  leaf->addHeader(ns("content-id"), ns("<part1>"), nil);
  leaf->setContent(ov::asId(ns("x")), ns("text/plain; name=\"a.txt\""), nil);
  // leaf ends up two levels below top, behind the empty part other, so a lookup from top must pass
  // over a part without a match and go down into mid.
  mid->addContent(ov::asId(leaf));
  top->addContent(ov::asId(other));
  top->addContent(ov::asId(mid));
  EXPECT_EQ(top->contentByID(ns("part1")), leaf);
  EXPECT_EQ(top->contentByID(ns("<part1>")), leaf);
  EXPECT_EQ(top->contentByName(ns("a.txt")), leaf);
  EXPECT_EQ(top->contentsByName(ns("a.txt")), nil); // only direct parts
  EXPECT_EQ(top->contentByID(ns("nothing")), nil);
  // Deletion also reaches nested parts: leaf is taken out of mid, which stays in place with an
  // empty array.
  top->deleteContent(leaf);
  EXPECT_EQ(ov_cast<NSArray>(mid->content())->count(), 0u);
  EXPECT_EQ(top->contentByID(ns("part1")), nil);
}

TEST(MimeDocument, CopyIsDeep) {
  ov::AutoreleasePool pool;
  OVMimeDocument *top = newDocument(), *part = newDocument();
  part->setContent(ov::asId(ns("p")), nil, nil);
  top->addContent(ov::asId(part));
  top->addHeader(ns("x"), ns("1"), nil);
  // By the Cocoa convention a copy belongs to the caller, so adopt takes over that reference.
  // Equal dumps with different part and header pointers show that nothing is shared at those
  // levels.
  ov::Ref<OVMimeDocument> c = ov::adopt(ov_cast<OVMimeDocument>(top->copyWithZone(nullptr)));
  EXPECT_EQ(dump(c.get()), dump(top));
  OVMimeDocument *cpart = ov_cast<OVMimeDocument>(ov_cast<NSArray>(c->content())->objectAtIndex(0));
  EXPECT_NE(cpart, part);
  EXPECT_NE(c->headerNamed(ns("x")), top->headerNamed(ns("x")));
}

TEST(MimeDocument, Description) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  d->setContent(ov::asId(ns("body")), nil, nil);
  std::string s = str(d->description());
  char addr[32];
  // The address is formatted as bare hex digits, since %p may add a prefix that the description
  // does not have.
  snprintf(addr, sizeof addr, "%llx", (unsigned long long)(uintptr_t)d);
  EXPECT_EQ(s.rfind("OVMimeDocument <" + std::string(addr) + "> -\n", 0), 0u) << s;
  EXPECT_NE(s.find("\nDocument content -\nbody"), std::string::npos) << s;
}
