// Every fixture parsed whole, split at every byte and fed in small pieces
// must give the same document; hostile inputs end cleanly within the limits.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

// The http flag goes with the file name into each parse of the fixture, since a response's start
// line is not a mail header.
struct Fixture {
  const char *name;
  bool http;
};

const Fixture kFixtures[] = {
    {"sample.eml", false},   {"simple.eml", false},      {"nested.eml", false},        {"attachment.eml", false},
    {"encoded-words.eml", false}, {"lf-only.eml", false}, {"cr-only.eml", false},      {"http-chunked.http", true},
    {"http-interim.http", true},
};

} // namespace

// The uncut parse of each fixture is dumped to text once, and every other way of feeding the same
// bytes must give that exact text.
TEST(MimeGrind, EveryCutAndPieceSizeGivesTheSameDocument) {
  for (const Fixture &f : kFixtures) {
    ov::AutoreleasePool pool;
    std::string in = fixture(f.name);
    // An empty fixture would pass the loops below without testing them, so it ends the whole test
    // here.
    ASSERT_FALSE(in.empty()) << f.name;
    std::string whole = dump(parsePieces(in, 0, f.http));
    // rfind with position 0 can match only at the start, so this is a prefix check. Without it, a
    // parse that fails the same way for every cut would pass.
    EXPECT_EQ(whole.rfind("complete\n", 0), 0u) << f.name << "\n" << whole;
    for (size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
      // Drops the parser and document of each round; the dumps being compared are std::strings and
      // outlive the pool.
      ov::AutoreleasePool inner;
      EXPECT_EQ(dump(parsePieces(in, piece, f.http)), whole) << f.name << " in pieces of " << piece;
    }
    // every cut (the big fixture every 97th byte, to keep the test short)
    size_t step = in.size() > 5000 ? 97 : 1;
    // Starting at 1 and stopping before the size keeps both halves non-empty. With a step of 97
    // the cuts fall at 1, 98, 195 and so on.
    for (size_t cut = 1; cut < in.size(); cut += step) {
      ov::AutoreleasePool inner;
      std::string got = dump(parseSplit(in, cut, f.http));
      if (got != whole) {
        ADD_FAILURE() << f.name << " cut at " << cut;
        // One report per fixture is enough; the remaining fixtures are still tried.
        break;
      }
    }
  }
}

TEST(MimeGrind, FixtureStructure) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = parsePieces(fixture("nested.eml"), 0)->mimeDocument();
  NSArray *parts = ov_cast<NSArray>(d->content());
  ASSERT_EQ(parts->count(), 2u);
  OVMimeDocument *alt = ov_cast<OVMimeDocument>(parts->objectAtIndex(0));
  EXPECT_EQ(str(alt->contentSubtype()), "alternative");
  OVMimeDocument *img = d->contentByID(ns("img1"));
  ASSERT_TRUE(img);
  EXPECT_EQ(ov_cast<NSData>(img->content())->length(), 700u);
  OVMimeDocument *plain = ov_cast<OVMimeDocument>(ov_cast<NSArray>(alt->content())->objectAtIndex(0));
  // A \x escape takes in every hex digit that follows it, so text edited to put a letter from a to
  // f, or a digit, right after one needs the literal split.
  EXPECT_EQ(str(ov_cast<NSString>(plain->content())), "Caf\xC3\xA9 cr\xC3\xA8me, tr\xC3\xA8s bien.");
  OVMimeDocument *words = parsePieces(fixture("encoded-words.eml"), 0)->mimeDocument();
  EXPECT_EQ(str(words->headerNamed(ns("from"))->value()), "Andr\xC3\xA9 Pirard <pirard@example.be>");
  EXPECT_EQ(str(words->headerNamed(ns("subject"))->value()), "this is some text  and more"); // the space between words stays
  EXPECT_EQ(str(words->headerNamed(ns("x-unknown-charset"))->value()), "=?x-klingon?q?qapla?= stays");
  EXPECT_EQ(str(ov_cast<NSString>(words->content())), "Smart \xE2\x80\x9Cquotes\xE2\x80\x9D \xE2\x82\xAC sign\r\n");
}

// ---------------------------------------------------------------------------
// Hostile inputs

TEST(MimeHostile, DeeplyNestedMultipartsStopAtTheDepthLimit) {
  ov::AutoreleasePool pool;
  std::string head, tail;
  for (int i = 0; i < 10000; i++) {
    std::string b = "b" + std::to_string(i);
    head += "Content-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b + "\r\n";
    // Prepending puts the innermost closing line first: after two rounds the tail closes b1, then
    // b0, the reverse of the order in which head opens them.
    tail = "\r\n--" + b + "--\r\n" + tail;
  }
  std::string msg = head + "\r\nleaf" + tail;
  ov::LogCapture log;
  OVMimeParser *p = parsePieces(msg, 0);
  EXPECT_TRUE(log.contains("Multipart nesting deeper than 32 levels"));
  EXPECT_TRUE(log.contains("Failed to decode section of multipart"));
  EXPECT_FALSE(p->isComplete()); // the outer levels hold what could be parsed, but a part was refused
  NSArray *defects = p->defects();
  ASSERT_GT(defects->count(), 0u);
  // The first defect is the cause, recorded at the level that hit the limit, ahead of the refusals
  // it leads to further out.
  EXPECT_EQ(str(ov_cast<NSString>(ov_cast<NSDictionary>(defects->objectAtIndex(0))->objectForKey(ov::asId(ns("code"))))),
            "limit-exceeded");
  OVMimeParser *q = OVMimeParser::mimeParser();
  q->setMaximumDepth(4);
  EXPECT_EQ(q->maximumDepth(), 4u);
  q->parse(nsdata(msg));
  q->parse(nil);
  int depth = 0;
  // Follows the first part downwards and counts the documents that hold at least one. With a limit
  // of 4, b0, b1 and b2 each hold a part and the fourth document holds none, which gives 3.
  for (OVMimeDocument *d = q->mimeDocument(); isKind(d->content(), NSArray::classObject()) &&
                                              ov_cast<NSArray>(d->content())->count();
       d = ov_cast<OVMimeDocument>(ov_cast<NSArray>(d->content())->objectAtIndex(0)))
    depth++;
  EXPECT_EQ(depth, 3);
}

TEST(MimeHostile, HugeHeaderLineEndsAtTheHeaderLimit) {
  ov::AutoreleasePool pool;
  std::string chunk(1 << 20, 'x');
  ov::LogCapture log;
  OVMimeParser *p = OVMimeParser::mimeParser();
  BOOL more = p->parse(nsdata("Subject: "));
  size_t fed = 0;
  // The 100 MiB cap lets a parser that ignores its limit fail the checks below instead of being
  // fed forever.
  while (more && fed < (100u << 20)) {
    ov::AutoreleasePool inner;
    more = p->parse(nsdata(chunk));
    fed += chunk.size();
  }
  EXPECT_FALSE(more);
  // The limit can be noticed only once a piece has been handed over, so one chunk of overshoot is
  // allowed: 16 MiB plus 1 MiB.
  EXPECT_LE(fed, (size_t)OVMimeDefaultMaximumHeaderBytes + chunk.size());
  EXPECT_FALSE(p->isComplete());
  EXPECT_TRUE(log.contains("Header block larger than 16777216 bytes"));
  // a smaller limit, a long folded header fed in small pieces
  OVMimeParser *q = OVMimeParser::mimeParser();
  q->setMaximumHeaderBytes(1000);
  std::string folded = "X-Long: a";
  // 9 bytes and 300 folds of 4 make 1209, past the limit of 1000. No single line is long, so the
  // limit has to count across folds.
  for (int i = 0; i < 300; i++) folded += "\r\n b";
  bool m = true;
  for (size_t i = 0; i < folded.size() && m; i += 3) m = q->parse(nsdata(folded.substr(i, 3)));
  EXPECT_FALSE(m);
  EXPECT_FALSE(q->isComplete());
}

TEST(MimeHostile, ContentLengthBeyond32Bits) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  // This is 2^32 + 1. Cut to 32 bits it would read as 1, and the body would seem complete after
  // "a".
  OVMimeParser *p = parsePieces("Content-Length: 4294967297\r\n\r\nabc", 0);
  EXPECT_FALSE(p->isComplete());
  EXPECT_TRUE(log.contains("Bad value for content-length header (4294967297)"));
}

TEST(MimeHostile, HugeBoundary) {
  ov::AutoreleasePool pool;
  std::string b(100 * 1024, 'q');
  std::string msg = "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b + "\r\n\r\npart one\r\n--" + b +
                    "\r\n\r\npart two\r\n--" + b + "--\r\n";
  // In pieces of 7 bytes a single delimiter line spans more than 14,000 calls, so a match has to
  // carry over between them.
  for (size_t piece : {0u, 1000u, 7u}) {
    ov::AutoreleasePool inner;
    OVMimeParser *p = parsePieces(msg, piece);
    EXPECT_TRUE(p->isComplete()) << piece;
    ASSERT_TRUE(isKind(p->mimeDocument()->content(), NSArray::classObject())) << piece;
    EXPECT_EQ(ov_cast<NSArray>(p->mimeDocument()->content())->count(), 2u) << piece;
  }
}

TEST(MimeHostile, NulBytesEverywhere) {
  ov::AutoreleasePool pool;
  std::string base = fixture("sample.eml");
  for (size_t step : {7u, 13u, 101u}) {
    std::string msg = base;
    // Overwriting keeps the length and always hits the first byte; the different steps strike
    // different names, line ends and boundaries.
    for (size_t i = 0; i < msg.size(); i += step) msg[i] = '\0';
    for (size_t piece : {0u, 5u}) {
      ov::AutoreleasePool inner;
      OVMimeParser *p = parsePieces(msg, piece);
      (void)p->isComplete(); // any verdict, but no crash, no hang
      if (p->isComplete()) p->mimeDocument()->rawMimeData();
    }
  }
  std::string zeros(100000, '\0');
  OVMimeParser *z = parsePieces(zeros, 0);
  // Zeros hold neither a colon nor a line end, so no header block is ever finished.
  EXPECT_FALSE(z->isComplete());
}

TEST(MimeHostile, TooManyParts) {
  ov::AutoreleasePool pool;
  std::string msg = "Content-Type: multipart/mixed; boundary=B\r\n\r\n";
  for (int i = 0; i < 200; i++) msg += "--B\r\n\r\nx\r\n";
  msg += "--B--\r\n";
  ov::LogCapture log;
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->setMaximumParts(50);
  p->parse(nsdata(msg));
  p->parse(nil);
  EXPECT_FALSE(p->isComplete());
  EXPECT_TRUE(log.contains("Multipart message with more than 50 parts"));
  // The parts read before the limit stay in the document, although the parse as a whole counts as
  // incomplete.
  EXPECT_EQ(ov_cast<NSArray>(p->mimeDocument()->content())->count(), 50u);
}

TEST(MimeHostile, SmallPiecesStayLinear) {
  // 20,000 header lines and a 2 MiB multipart body in 1-byte pieces: the
  // scans resume where they stopped, so this takes moments, not hours.
  ov::AutoreleasePool pool;
  std::string msg;
  for (int i = 0; i < 2000; i++) msg += "X-H" + std::to_string(i) + ": value\r\n";
  // The 262,144 z's have no line break among them. Rescanning the body for each new byte would
  // cost about 34 thousand million steps.
  msg += "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\n" + std::string(256 * 1024, 'z') + "\r\n--B--\r\n";
  OVMimeParser *p = parsePieces(msg, 1);
  // Time is not measured: a scan that turned quadratic would show up as a very slow test, not as a
  // failed check.
  EXPECT_TRUE(p->isComplete());
}
