// The document's index of header names against a plain scan of its list,
// after every kind of edit: adding (appended, replaced, MIME-Version placed
// before the content headers), setting, deleting by object and by name,
// renaming a header in place, copying and parsing.
#include "MimeTestSupport.h"

#include <string>
#include <vector>

using namespace mimetest;

namespace {

OVMimeDocument *newDocument() { return ov_cast<OVMimeDocument>(OVMimeDocument::alloc()->init()->autorelease()); }

const char *const kNames[] = {"subject", "content-type", "mime-version", "content-transfer-encoding", "received",
                              "x-a", "x-b", "from", "content-disposition"};

// Every name's first position and header, found by scanning the list.
// (looked up before the scan asks the headers for their names: names the
// parser left as bytes are found as bytes)
void expectInStep(OVMimeDocument *d, const std::string &step) {
  NSArray *all = d->allHeaders();
  std::vector<NSUInteger> found;
  std::vector<OVMimeHeader *> named;
  for (const char *n : kNames) {
    found.push_back(d->_indexOfHeaderNamed(ns(n)));
    named.push_back(d->headerNamed(ns(n)));
  }
  for (size_t k = 0; k < sizeof kNames / sizeof *kNames; k++) {
    const char *n = kNames[k];
    NSUInteger want = NSNotFound;
    for (NSUInteger i = 0; i < all->count() && want == NSNotFound; i++)
      if (str(ov_cast<OVMimeHeader>(all->objectAtIndex(i))->name()) == n) want = i;
    EXPECT_EQ(found[k], want) << n << " after " << step;
    EXPECT_EQ(ov::asId(named[k]), want == NSNotFound ? nullptr : all->objectAtIndex(want)) << n << " after " << step;
  }
}

} // namespace

namespace {

void editRandomly(OVMimeDocument *d) {
  uint32_t x = 12345;
  auto next = [&](uint32_t n) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % n;
  };
  for (int round = 0; round < 400; round++) {
    const char *name = kNames[next(sizeof kNames / sizeof *kNames)];
    std::string step = std::to_string(round) + " ";
    switch (next(7)) {
    case 0:
    case 1:
      d->addHeader(ns(name), ns("v"), nil);
      step += "add " + std::string(name);
      break;
    case 2:
      d->setHeader(ns(name), ns("w"), nil);
      step += "set " + std::string(name);
      break;
    case 3:
      d->deleteHeaderNamed(ns(name));
      step += "delete named " + std::string(name);
      break;
    case 4: {
      NSArray *all = d->allHeaders();
      if (all->count()) d->deleteHeader(ov_cast<OVMimeHeader>(all->objectAtIndex(next(all->count()))));
      step += "delete one";
      break;
    }
    case 5: {
      NSArray *all = d->allHeaders();
      if (all->count()) ov_cast<OVMimeHeader>(all->objectAtIndex(next(all->count())))->setName(ns(name));
      step += "rename to " + std::string(name);
      break;
    }
    case 6: {
      OVMimeDocument *c = ov_cast<OVMimeDocument>(ov::send<id>(d->copy(), OV_SEL(autorelease)));
      expectInStep(c, step + "copy");
      c->addHeader(ns("x-b"), ns("in the copy"), nil);
      expectInStep(c, step + "copy edited");
      step += "copy";
      break;
    }
    }
    expectInStep(d, step);
    if (d->allHeaders()->count() < 20)
      for (int i = 0; i < 20; i++) d->addHeader(ns(i % 3 ? "x-b" : "received"), ns("more"), nil);
  }
}

} // namespace

TEST(MimeHeaderIndex, InStepWithEveryEdit) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = newDocument();
  // Enough headers that the document indexes them.
  for (int i = 0; i < 40; i++) d->addHeader(ns(i % 2 ? "x-a" : "received"), ns(std::to_string(i).c_str()), nil);
  expectInStep(d, "filling");
  editRandomly(d);
}

// Parsed headers keep their names as bytes (some share a string): the same
// edits on such a document.
TEST(MimeHeaderIndex, InStepWithEveryEditOfParsedHeaders) {
  ov::AutoreleasePool pool;
  std::string mail;
  for (int i = 0; i < 40; i++) mail += std::string(i % 3 ? "X-A" : i % 2 ? "Received" : "From") + ": " + std::to_string(i) + "\r\n";
  OVMimeDocument *d = OVMimeParser::documentFromData(nsdata(mail + "\r\nbody"));
  ASSERT_NE(d, nullptr);
  expectInStep(d, "parse");
  editRandomly(d);
}

TEST(MimeHeaderIndex, ParsedHeaderBlocksKeepTheirRules) {
  ov::AutoreleasePool pool;
  std::string mail;
  for (int i = 0; i < 200; i++) {
    mail += "X-" + std::to_string(i) + ": v\r\n";
    mail += "Content-Type: text/plain; charset=x-" + std::to_string(i) + "\r\n";
    mail += "Subject: s" + std::to_string(i) + "\r\n";
    if (i % 50 == 0) mail += "MIME-Version: 1.0\r\n";
  }
  mail += "\r\nbody\r\n";
  OVMimeDocument *d = OVMimeParser::documentFromData(NSData::dataWithBytes(mail.data(), (NSUInteger)mail.size()));
  ASSERT_NE(d, nullptr);
  expectInStep(d, "parse");
  // One of each single-occurrence name: the last Content-Type (moved to the
  // end of the block), the last Subject in the first Subject's place, and
  // MIME-Version before the content headers.
  EXPECT_EQ(d->headersNamed(ns("content-type"))->count(), 1u);
  EXPECT_EQ(d->headersNamed(ns("subject"))->count(), 1u);
  EXPECT_EQ(str(d->headerNamed(ns("subject"))->value()), "s199");
  EXPECT_EQ(d->_indexOfHeaderNamed(ns("subject")), 1u);
  EXPECT_EQ(str(ov_cast<NSString>(d->headerNamed(ns("content-type"))->parameterForKey(ns("charset")))), "x-199");
  EXPECT_EQ(d->_indexOfHeaderNamed(ns("content-type")), d->allHeaders()->count() - 1);
  EXPECT_LT(d->_indexOfHeaderNamed(ns("mime-version")), d->_indexOfHeaderNamed(ns("content-type")));
}
