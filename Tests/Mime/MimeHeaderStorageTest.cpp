// How headers are stored. Plain ASCII header lines are read from their
// bytes: what they give must be what -parseHeader: gives for the same text
// (names, values, the header order, defects and log lines).
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

std::string headersOf(OVMimeParser *p) {
  std::string out;
  NSArray *list = p->mimeDocument()->_headers;
  for (NSUInteger i = 0; i < list->count(); i++) {
    OVMimeHeader *h = ov_cast<OVMimeHeader>(list->objectAtIndex(i));
    out += "[" + str(h->name()) + "][" + str(h->value()) + "] " + std::to_string(h->value()->length()) + "\n";
  }
  out += std::to_string(p->defects()->count()) + " defects\n";
  return out;
}

} // namespace

TEST(MimePlainHeaders, BytesAndParseHeaderAgree) {
  const char *lines[] = {
      "X-Foo:  bar  ", "Subject: hi there", "Content-Length: 12", "HTTPX: y", "  Leading: x", "A B: c", "(): x",
      "Name:", "Name : v", "Tab:\tv\tw", "Ctl: a\001b", "Enc: = ? a=b?c", "Mixed-CASE-Name: V",
      "Long-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: v", "Sixty-four-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: v",
      "x-a: 1", "X-A: 2", "No colon here", "Equals=Sign: v", "Lat: caf\xE9", "subject: second",
  };
  for (const char *line : lines) {
    ov::AutoreleasePool pool;
    ov::LogCapture logBytes;
    OVMimeParser *bytesParser = OVMimeParser::mimeParser();
    bytesParser->parse(nsdata(std::string(line) + "\r\nX-Next: n\r\n\r\n"));
    std::string fromBytes = headersOf(bytesParser);
    std::vector<std::string> bytesLog = logBytes.lines();
    ov::LogCapture logText;
    OVMimeParser *textParser = OVMimeParser::mimeParser();
    // (a line is read without the white space at its ends)
    std::string trimmed(line);
    while (!trimmed.empty() && strchr(" \t\r\n\v\f", trimmed.back())) trimmed.pop_back();
    while (!trimmed.empty() && strchr(" \t\r\n\v\f", trimmed.front())) trimmed.erase(0, 1);
    NSString *text = ov_cast<NSString>(
        NSString::alloc()->initWithBytes(trimmed.data(), (NSUInteger)trimmed.size(), NSISOLatin1StringEncoding)->autorelease());
    if (textParser->parseHeader(text)) textParser->parseHeader(ns("X-Next: n"));
    EXPECT_EQ(fromBytes, headersOf(textParser)) << line;
    EXPECT_EQ(bytesLog, logText.lines()) << line;
  }
}

TEST(MimePlainHeaders, KnownNamesAreTheInternedOnes) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->parse(nsdata("Subject: a\r\nContent-Length: 0\r\nX-Other: b\r\n\r\n"));
  OVMimeDocument *d = p->mimeDocument();
  EXPECT_EQ(str(d->headerNamed(ns("subject"))->value()), "a");
  EXPECT_EQ(str(d->headerNamed(ns("content-length"))->value()), "0");
  EXPECT_EQ(str(d->headerNamed(ns("x-other"))->value()), "b");
  EXPECT_TRUE(p->isComplete());
}

// "Type" and "Subtype" are kept apart from the other objects: every way in
// and out must see one set of objects.
TEST(MimeHeaderObjects, TypeAndSubtypeBehaveAsAnyObject) {
  ov::AutoreleasePool pool;
  OVMimeHeader *h = ov_cast<OVMimeHeader>(OVMimeHeader::alloc()->initWithName(ns("content-type"), ns("text/plain"))->autorelease());
  EXPECT_EQ(h->objects()->count(), 0u);
  NSMutableString *typeKey = NSMutableString::string();
  typeKey->appendString(ns("Type"));
  h->setObject(ov::asId(ns("text")), ov::asId(typeKey)); // an equal key, not the constant
  h->setObject(ov::asId(ns("plain")), ov::asId(ns("Subtype")));
  h->setObject(ov::asId(ns("x")), ov::asId(ns("Other")));
  h->setObject(ov::asId(ns("n")), ov::asId(NSNumber::numberWithInt(4))); // not a string key
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Type"))))), "text");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Subtype"))))), "plain");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Other"))))), "x");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(NSNumber::numberWithInt(4))))), "n");
  EXPECT_EQ(h->objectForKey(ov::asId(ns("type"))), nil); // keys are case-sensitive
  NSDictionary *all = h->objects();
  EXPECT_EQ(all->count(), 4u);
  EXPECT_EQ(str(ov_cast<NSString>(all->objectForKey(ov::asId(ns("Type"))))), "text");
  EXPECT_EQ(str(ov_cast<NSString>(all->objectForKey(ov::asId(ns("Subtype"))))), "plain");
  OVMimeHeader *c = ov_cast<OVMimeHeader>(ov_cast<NSObject>(h->copy())->autorelease());
  EXPECT_EQ(c->objects()->count(), 4u);
  EXPECT_EQ(str(ov_cast<NSString>(c->objectForKey(ov::asId(ns("Subtype"))))), "plain");
  h->setObject(nil, ov::asId(ns("Type")));
  EXPECT_EQ(h->objectForKey(ov::asId(ns("Type"))), nil);
  EXPECT_EQ(h->objects()->count(), 3u);
  EXPECT_EQ(str(ov_cast<NSString>(c->objectForKey(ov::asId(ns("Type"))))), "text"); // the copy kept its own
  h->setObject(nil, ov::asId(ns("Subtype")));
  h->setObject(nil, ov::asId(ns("Other")));
  h->setObject(nil, ov::asId(NSNumber::numberWithInt(4)));
  EXPECT_EQ(h->objects()->count(), 0u);
}

TEST(MimeHeaderObjects, ParsedContentTypeHasItsObjects) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->parse(nsdata("Content-Type: Text/HTML; charset=utf-8\r\n\r\nbody"));
  p->parse(nil);
  OVMimeHeader *ct = p->mimeDocument()->headerNamed(ns("content-type"));
  ASSERT_TRUE(ct);
  EXPECT_EQ(str(ov_cast<NSString>(ct->objectForKey(ov::asId(ns("Type"))))), "text");
  EXPECT_EQ(str(ov_cast<NSString>(ct->objectForKey(ov::asId(ns("Subtype"))))), "html");
  EXPECT_EQ(ct->objects()->count(), 2u);
  EXPECT_EQ(str(p->mimeDocument()->contentType()), "text");
  EXPECT_EQ(str(p->mimeDocument()->contentSubtype()), "html");
}

// A plain line's header keeps its name and value as bytes until they are
// asked for: every operation must read them as the strings they stand for.
namespace {

OVMimeDocument *parsedHeaders(const std::string &block) {
  OVMimeDocument *d = OVMimeParser::documentFromData(nsdata(block + "\r\nbody\r\n"));
  EXPECT_NE(d, nullptr);
  return d;
}

OVMimeHeader *headerAt(OVMimeDocument *d, NSUInteger i) { return ov_cast<OVMimeHeader>(d->_headers->objectAtIndex(i)); }

} // namespace

TEST(MimePlainHeaders, BytesHeaderRenamedRevaluedCopiedDescribed) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = parsedHeaders("X-Foo-Bar: the value\r\nX-Other: v\r\nX-Empty:\r\n");
  OVMimeHeader *h = headerAt(d, 0);
  ASSERT_EQ(h->_name, nil); // (still bytes)
  // A copy and a description read the bytes without keeping strings.
  OVMimeHeader *c = ov_cast<OVMimeHeader>(ov_cast<NSObject>(h->copy())->autorelease());
  EXPECT_EQ(str(c->name()), "x-foo-bar");
  EXPECT_EQ(str(c->value()), "the value");
  char addr[32];
  snprintf(addr, sizeof addr, "%llx", (unsigned long long)(uintptr_t)h);
  EXPECT_EQ(str(h->description()),
            "OVMimeHeader <" + std::string(addr) + "> -\n  name: x-foo-bar\n  value: the value\n  params: {}\n");
  EXPECT_EQ(h->_name, nil);
  EXPECT_EQ(h->_value, nil);
  EXPECT_EQ(bytes(h->rawMimeData()), "X-Foo-Bar: the value\r\n");
  EXPECT_EQ(bytes(headerAt(d, 2)->rawMimeData()), "X-Empty: \r\n");
  EXPECT_EQ(str(headerAt(d, 2)->value()), "");
  // Made once: the same string every time.
  NSString *n = h->name();
  EXPECT_EQ(h->name(), n);
  EXPECT_EQ(h->_name, n);
  // Renamed, the value still reads from the bytes behind the old name.
  OVMimeHeader *g = headerAt(d, 1);
  g->setName(ns("X-Renamed-To-A-Longer-Name"));
  EXPECT_EQ(g->_value, nil);
  EXPECT_EQ(str(g->name()), "x-renamed-to-a-longer-name");
  EXPECT_EQ(str(g->value()), "v");
  EXPECT_EQ(d->headerNamed(ns("x-other")), nil);
  EXPECT_EQ(d->headerNamed(ns("X-Renamed-To-A-Longer-Name")), g);
  EXPECT_EQ(bytes(g->rawMimeData()), "X-Renamed-To-A-Longer-Name: v\r\n");
  // Revalued before the value was ever asked for.
  OVMimeHeader *e = headerAt(d, 2);
  OVMimeDocument *copy = ov_cast<OVMimeDocument>(ov::send<id>(d->copy(), OV_SEL(autorelease)));
  e->setValue(ns("now set"));
  EXPECT_EQ(str(e->value()), "now set");
  EXPECT_EQ(str(e->name()), "x-empty");
  EXPECT_EQ(bytes(e->rawMimeData()), "X-Empty: now set\r\n");
  EXPECT_EQ(str(copy->headerNamed(ns("x-empty"))->value()), "");
  EXPECT_EQ(str(copy->headerNamed(ns("x-renamed-to-a-longer-name"))->value()), "v");
  // Parameters and objects on a header read from bytes.
  h->setParameter(ov::asId(ns("1")), ns("A"));
  h->setObject(ov::asId(ns("o")), ov::asId(ns("Key")));
  h->setObject(ov::asId(ns("t")), ov::asId(ns("Type")));
  EXPECT_EQ(bytes(h->rawMimeData()), "X-Foo-Bar: the value; a=1\r\n");
  EXPECT_EQ(h->objects()->count(), 2u);
  OVMimeHeader *c2 = ov_cast<OVMimeHeader>(ov_cast<NSObject>(h->copy())->autorelease());
  EXPECT_EQ(str(ov_cast<NSString>(c2->objectForKey(ov::asId(ns("Key"))))), "o");
  EXPECT_EQ(str(ov_cast<NSString>(c2->objectForKey(ov::asId(ns("Type"))))), "t");
  EXPECT_EQ(str(ov_cast<NSString>(c2->parameterForKey(ns("a")))), "1");
  EXPECT_EQ(h->parameterDictionary()->count(), 1u);
  EXPECT_EQ(headerAt(d, 2)->parameterDictionary(), nil);
}

// The UTF-8 of a name or value, from the bytes or from the string alike,
// and "(none)" when there is none.
std::string utf8Of(OVMimeHeader *h, bool name) {
  std::string out;
  auto add = [](void *o, const char *b, size_t n) { static_cast<std::string *>(o)->append(b, n); };
  BOOL any = name ? h->withNameUtf8(add, &out) : h->withValueUtf8(add, &out);
  return any ? out : "(none)";
}

// Writers read names and values as UTF-8 without making strings: the text
// must be what the strings hold, whichever way the header keeps it.
TEST(MimePlainHeaders, Utf8OfBytesAndStringsAgree) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = parsedHeaders("X-Foo-Bar: the value\r\nX-Empty:\r\nSubject: =?UTF-8?Q?caf=C3=A9?=\r\n"
                                    "X-Renamed: v\r\n");
  OVMimeHeader *plain = headerAt(d, 0), *empty = headerAt(d, 1), *word = headerAt(d, 2), *renamed = headerAt(d, 3);
  EXPECT_EQ(utf8Of(plain, true), "x-foo-bar");
  EXPECT_EQ(utf8Of(plain, false), "the value");
  EXPECT_EQ(plain->_name, nil); // read from the bytes, nothing made
  EXPECT_EQ(plain->_value, nil);
  EXPECT_EQ(utf8Of(empty, false), "");
  EXPECT_EQ(utf8Of(word, true), "subject");
  EXPECT_EQ(utf8Of(word, false), "caf\xC3\xA9");
  renamed->setName(ns("X-Other"));
  renamed->setValue(ns("\xE2\x82\xAC 5"));
  EXPECT_EQ(utf8Of(renamed, true), "x-other");
  EXPECT_EQ(utf8Of(renamed, false), "\xE2\x82\xAC 5");
  (void)plain->name(); // made: the same text either way
  EXPECT_EQ(utf8Of(plain, true), "x-foo-bar");
  OVMimeHeader *bare = ov_cast<OVMimeHeader>(ov::send<id>(OVMimeHeader::alloc()->init(), OV_SEL(autorelease)));
  EXPECT_EQ(utf8Of(bare, true), "unknown");
  EXPECT_EQ(utf8Of(bare, false), "none");
  OVMimeHeader *none = ov_cast<OVMimeHeader>(
      ov::send<id>(OVMimeHeader::alloc()->initWithName(ns("x-none"), nil), OV_SEL(autorelease)));
  EXPECT_EQ(utf8Of(none, false), none->value() ? str(none->value()) : "(none)");
}

// Lookups compare a name kept as bytes with names kept as strings, in every
// case of the sought name; names beyond ASCII never match a parsed one.
TEST(MimePlainHeaders, NamesMatchAcrossBytesAndStrings) {
  ov::AutoreleasePool pool;
  std::string block = "X-A: 1\r\nReceived: r1\r\nX-B: 2\r\nReceived: r2\r\nReceived: r3\r\n";
  OVMimeDocument *d = parsedHeaders(block);
  d->addHeader(ns("X-A"), ns("3"), nil); // a string name among the bytes
  for (int large = 0; large < 2; large++) {
    SCOPED_TRACE(large ? "indexed" : "scanned");
    EXPECT_EQ(d->headersNamed(ns("x-a"))->count(), 2u);
    EXPECT_EQ(d->headersNamed(ns("X-a"))->count(), 2u);
    EXPECT_EQ(d->headersNamed(ns("RECEIVED"))->count(), 3u);
    EXPECT_EQ(str(d->headerNamed(ns("X-A"))->value()), "1");
    EXPECT_EQ(str(d->headerNamed(ns("x-b"))->value()), "2");
    EXPECT_EQ(d->headerNamed(ns("x-\u00e1")), nil);
    EXPECT_EQ(d->headerNamed(ns("x-")), nil);
    EXPECT_EQ(d->headerNamed(ns("x-ab")), nil);
    EXPECT_EQ(d->headerNamed(ns("")), nil);
    // Enough headers and lookups that the document builds its index.
    for (int i = 0; i < 40 && !large; i++) d->addHeader(ns("X-Pad-" + std::to_string(i)), ns("p"), nil);
    for (int i = 0; i < 40 && !large; i++) d->headerNamed(ns("x-none"));
  }
  // (repeated names share one string from their second header on)
  EXPECT_NE(headerAt(d, 3)->_name, nil);
  EXPECT_EQ(headerAt(d, 3)->_name, headerAt(d, 4)->_name);
  d->deleteHeaderNamed(ns("X-A"));
  EXPECT_EQ(d->headersNamed(ns("x-a"))->count(), 0u);
  d->deleteHeader(headerAt(d, 0)); // the first Received
  EXPECT_EQ(str(d->headerNamed(ns("received"))->value()), "r2");
  EXPECT_EQ(d->_indexOfHeaderNamed(ns("received")), 1u);
}

// A long value is a string from the start (a value kept as bytes would be
// held twice once asked for); one too long for the length field as well.
TEST(MimePlainHeaders, LongValuesAreStringsFromTheStart) {
  ov::AutoreleasePool pool;
  std::string v(4u << 20, 'v');
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->parse(nsdata("X-Huge: " + v + "\r\nX-Short: " + v.substr(0, 1024) + "\r\nX-Long: " + v.substr(0, 1025) +
                  "\r\n\r\nbody"));
  p->parse(nil);
  OVMimeDocument *d = p->mimeDocument();
  ASSERT_EQ(d->_headers->count(), 4u); // (and the default content type)
  EXPECT_NE(headerAt(d, 0)->_value, nil);
  EXPECT_EQ(headerAt(d, 1)->_value, nil);
  EXPECT_NE(headerAt(d, 2)->_value, nil);
  EXPECT_EQ(headerAt(d, 0)->value()->length(), 4u << 20);
  EXPECT_EQ(headerAt(d, 1)->value()->length(), 1024u);
  EXPECT_EQ(headerAt(d, 2)->value()->length(), 1025u);
  EXPECT_EQ(str(headerAt(d, 1)->name()), "x-short");
  EXPECT_EQ(str(headerAt(d, 2)->name()), "x-long");
}
