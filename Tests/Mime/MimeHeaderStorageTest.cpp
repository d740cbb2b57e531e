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
