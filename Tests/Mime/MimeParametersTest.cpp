// RFC 2231 parameters: starred entries read into the plain key, values
// beyond ASCII written in the extended form, and round trips.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

// A missing header and a missing parameter both give "(nil)", which keeps them apart from a
// parameter that is present but empty.
std::string param(OVMimeDocument *d, const char *header, const char *key) {
  OVMimeHeader *h = d->headerNamed(ns(header));
  id v = h ? h->parameterForKey(ns(key)) : nil;
  return v ? str(ov_cast<NSString>(v)) : "(nil)";
}

OVMimeDocument *parse(const std::string &in) {
  OVMimeParser *p = parsePieces(in, 0);
  return p->mimeDocument();
}

} // namespace

TEST(MimeParameters, StarredEntriesFillThePlainKey) {
  ov::AutoreleasePool pool;
  // Each row pairs one header line with the value expected under the plain key. In the third, only
  // the starred sections are percent-decoded: "a%20" gives "a ", "b" is taken as it is and "%41"
  // gives "A", together "a bA". The fourth shows that sections are joined by number, not by their
  // order in the line.
  const struct {
    const char *line;
    const char *header, *key, *expect;
  } cases[] = {
      {"Content-Disposition: attachment; filename*=UTF-8''d%C3%A9j.txt", "content-disposition", "filename", "d\xC3\xA9j.txt"},
      {"Content-Disposition: attachment; filename*=iso-8859-1'fr'caf%E9", "content-disposition", "filename", "caf\xC3\xA9"},
      {"Content-Type: text/plain; name*0*=utf-8''a%20; name*1=b; name*2*=%41", "content-type", "name", "a bA"},
      {"Content-Type: text/plain; name*1=late; name*0=early", "content-type", "name", "earlylate"},
      {"Content-Type: text/plain; name*0=a; name*2=c", "content-type", "name", "a"}, // stops at the gap
      {"Content-Type: text/plain; name=plain; name*=utf-8''other", "content-type", "name", "plain"}, // present: untouched
      {"Content-Type: text/plain; name*=x-unknown''caf%E9", "content-type", "name", "caf\xC3\xA9"}, // kept as Latin 1
      {"Content-Type: text/plain; name*=''%41b", "content-type", "name", "Ab"},
  };
  for (auto &c : cases) {
    ov::AutoreleasePool inner;
    OVMimeDocument *d = parse(std::string(c.line) + "\r\n\r\n");
    EXPECT_EQ(param(d, c.header, c.key), c.expect) << c.line;
  }
  // the starred entries stay as they were
  OVMimeDocument *d = parse("Content-Disposition: attachment; filename*=UTF-8''d%C3%A9j.txt\r\n\r\nx");
  // Filling the plain key adds to the parameters: the starred key still holds the undecoded text
  // with its charset prefix.
  EXPECT_EQ(param(d, "content-disposition", "filename*"), "UTF-8''d%C3%A9j.txt");
  EXPECT_EQ(str(d->contentFile()), "d\xC3\xA9j.txt");
  // a multipart with only boundary*= is split at that boundary
  OVMimeParser *m = parsePieces("Content-Type: multipart/mixed; boundary*=us-ascii''B\r\n\r\n--B\r\n\r\none\r\n--B--\r\n", 0);
  EXPECT_TRUE(m->isComplete());
  EXPECT_EQ(ov_cast<NSArray>(m->mimeDocument()->content())->count(), 1u);
  // an unknown charset is a defect
  OVMimeParser *u = parsePieces("Content-Type: text/plain; name*=x-unknown''a\r\n\r\n", 0);
  // ASSERT, not EXPECT, because the next statement reads element 0 and needs it to exist.
  ASSERT_EQ(u->defects()->count(), 1u);
  EXPECT_EQ(str(ov_cast<NSString>(ov_cast<NSDictionary>(u->defects()->objectAtIndex(0))->objectForKey(ov::asId(ns("code"))))),
            "unknown-charset");
}

TEST(MimeParameters, NonAsciiValuesAreWrittenExtendedAndRoundTrip) {
  ov::AutoreleasePool pool;
  // Only the last name is longer than 100 bytes (40 + 2 + 80 + 3 + 30 = 155), so it alone must be
  // spread over numbered sections. "plain.txt" is the pure ASCII case.
  const std::string names[] = {"d\xC3\xA9j\xC3\xA0.txt", "plain.txt", "with space \xE2\x82\xAC.pdf",
                               std::string(40, 'x') + "\xC3\xA9" + std::string(80, 'y') + "\xE2\x82\xAC" + std::string(30, 'z')};
  for (const std::string &name : names) {
    ov::AutoreleasePool inner;
    OVMimeDocument *d = OVMimeDocument::documentWithContent(ov::asId(ns("body")), nil, nil);
    d->setHeader(ns("content-disposition"), ns("attachment"),
                 NSDictionary::dictionaryWithObject(ov::asId(ns(name)), ov::asId(ns("filename"))));
    std::string raw = bytes(d->rawMimeData());
    if (name == names[0]) {
      EXPECT_NE(raw.find("filename*=utf-8''d%C3%A9j%C3%A0.txt"), std::string::npos) << raw;
    }
    if (name.size() > 100) {
      EXPECT_NE(raw.find("filename*1*="), std::string::npos) << raw;
    }
    // Visits each line break before the blank line that ends the headers. A folded line has to
    // start with white space; one starting with the 'f' of "filename" would be read as a new
    // header.
    for (size_t at = raw.find("\r\n"); at != std::string::npos && at < raw.find("\r\n\r\n"); at = raw.find("\r\n", at + 2))
      EXPECT_NE(raw[at + 2], 'f') << "a parameter begins a line of its own: " << raw;
    // parse -> write -> parse: the same value, no duplicate parameters
    OVMimeDocument *back = parse(raw);
    EXPECT_EQ(param(back, "content-disposition", "filename"), name) << raw;
    std::string again = bytes(back->rawMimeData());
    // Reading adds a plain filename next to the starred entries. Were both written out again, the
    // second text would differ from the first.
    EXPECT_EQ(again, raw);
    EXPECT_EQ(param(parse(again), "content-disposition", "filename"), name);
  }
  // +makeQuoted:always: keeps its rule (characters above 127 dropped)
  ov::LogCapture log;
  // The extended form belongs to writing parameters; the general quoting method still loses the
  // accented letter and puts quotes round the rest.
  EXPECT_EQ(str(OVMimeHeader::makeQuoted(ns("d\xC3\xA9j"), NO)), "\"dj\"");
}
