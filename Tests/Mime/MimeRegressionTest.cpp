// Inputs that once misbehaved: each must give the same verdict for every
// way of cutting it into pieces.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

// Feeds every piece, also after the parser said it wants no more, then the end.
OVMimeParser *feedAll(const std::string &input, size_t piece, bool http = false) {
  // This helper does not read what parse returns, so calls go on after a refusal. Callers open an
  // ov::AutoreleasePool first and use the returned parser only within that scope.
  OVMimeParser *p = OVMimeParser::mimeParser();
  // HTTP mode is chosen before the first byte goes in, because the start line and the chunked
  // framing are read from the first piece on.
  if (http) p->setIsHttp();
  // Piece 0 stands for the whole input in one call. The step has to be above 0 for a non-empty
  // input, or `at` would never advance and the loop would not end.
  if (piece == 0) piece = input.empty() ? 1 : input.size();
  // The last piece is cut to what is left: 10 bytes with a piece of 7 go in as 7 and then 3.
  for (size_t at = 0; at < input.size(); at += piece) p->parse(nsdata(input.substr(at, std::min(piece, input.size() - at))));
  // nil marks the end of the input; what can only be known then, such as a missing boundary line,
  // is settled by this call.
  p->parse(nil);
  return p;
}

// 0 gives the whole input as the reference way of feeding. 1 splits each CRLF and each boundary
// line at all possible places, and the other sizes move the cuts to different offsets, with 50
// leaving longer runs intact.
const size_t kPieces[] = {0, 1, 2, 3, 5, 7, 13, 50};

} // namespace

// The trailer after the last chunk carries a Content-Type of its own. It has to be dropped with a
// log line and a defect, while the type and boundary from the real header block stay in force.
TEST(MimeRegression, ChunkTrailerNeverChangesTypeOrBoundary) {
  std::string in = fixture("http-chunked-trailer-content-type.http");
  ASSERT_FALSE(in.empty());
  for (size_t piece : kPieces) {
    ov::AutoreleasePool pool;
    // A new capture for each piece size keeps a line logged in an earlier round from satisfying
    // the check of this one.
    ov::LogCapture log;
    OVMimeParser *p = feedAll(in, piece, true);
    OVMimeDocument *d = p->mimeDocument();
    EXPECT_EQ(str(d->headerNamed(ns("content-type"))->value()), "multipart/byteranges") << piece;
    // headerNamed hands back a single header, so the count is what shows that the trailer field
    // was not added as a second one.
    EXPECT_EQ(d->headersNamed(ns("content-type"))->count(), 1u) << piece;
    // The parser's own copy of the boundary is checked as well, since the header could still read
    // correctly while the splitting used another value.
    EXPECT_EQ(bytes(p->_boundary), "--b") << piece;
    EXPECT_TRUE(log.contains("Footer ignored (Content-Type: text/plain)")) << piece;
    // no part ever came: the body (empty) is kept as data, and the parse is not complete
    EXPECT_FALSE(p->isComplete()) << piece;
    NSArray *defects = p->defects();
    // This has to be an ASSERT, because the next checks index entries 0 and 1. Their order is
    // fixed too: the footer is met before the end of input shows that no boundary line came.
    ASSERT_EQ(defects->count(), 2u) << piece;
    EXPECT_EQ(str(ov_cast<NSString>(ov_cast<NSDictionary>(defects->objectAtIndex(0))->objectForKey(ov::asId(ns("code"))))),
              "footer-ignored");
    EXPECT_EQ(str(ov_cast<NSString>(ov_cast<NSDictionary>(defects->objectAtIndex(1))->objectForKey(ov::asId(ns("code"))))),
              "no-boundary-line");
  }
  // the other framing footers too; ordinary footers are still added
  std::string msg = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n"
                    "Content-Length: 99\r\nContent-Transfer-Encoding: base64\r\nTransfer-Encoding: gzip\r\nExpires: 0\r\n\r\n";
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  // The chunk of size 3 carries abc and the chunk of size 0 ends the body, which makes the four
  // fields after it the trailer. Three of them describe framing or encoding and are dropped;
  // Expires is kept.
  OVMimeParser *p = feedAll(msg, 0, true);
  EXPECT_TRUE(p->isComplete());
  EXPECT_EQ(str(ov_cast<NSString>(p->mimeDocument()->content())), "abc");
  EXPECT_EQ(p->mimeDocument()->headerNamed(ns("content-length")), nil);
  EXPECT_EQ(p->mimeDocument()->headerNamed(ns("content-transfer-encoding")), nil);
  // The header block said chunked and the trailer says gzip, so this value shows which of the two
  // won.
  EXPECT_EQ(str(p->mimeDocument()->headerNamed(ns("transfer-encoding"))->value()), "chunked");
  EXPECT_EQ(str(p->mimeDocument()->headerNamed(ns("expires"))->value()), "0");
  // Comparing the full list fixes the order of the lines and also proves that the accepted Expires
  // footer logs nothing.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Footer ignored (Content-Length: 99)",
                                                   "Footer ignored (Content-Transfer-Encoding: base64)",
                                                   "Footer ignored (Transfer-Encoding: gzip)"}));
}

namespace {

// Joins the defect codes with single spaces in the order the parser recorded them, so one string
// comparison checks the number, the kind and the order of the defects. Two defects give, for
// example, "missing-closing-boundary excess-data".
std::string codesOf(OVMimeParser *p) {
  std::string out;
  NSArray *list = p->defects();
  for (NSUInteger i = 0; i < list->count(); i++) {
    NSDictionary *d = ov_cast<NSDictionary>(list->objectAtIndex(i));
    out += (i ? " " : "") + str(ov_cast<NSString>(d->objectForKey(ov::asId(ns("code")))));
  }
  return out;
}

// Works like feedAll, but picks strict or lenient parsing instead of HTTP mode. The mode is set
// before any input, and pieces are still sent after the parser has refused more.
OVMimeParser *feedAllMode(const std::string &input, size_t piece, bool lenient) {
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->setLenient(lenient);
  if (piece == 0) piece = input.size();
  for (size_t at = 0; at < input.size(); at += piece) p->parse(nsdata(input.substr(at, std::min(piece, input.size() - at))));
  p->parse(nil);
  return p;
}

} // namespace

TEST(MimeRegression, ClosingBoundaryFirstEndsTheMultipart) {
  std::string in = fixture("pieces-closing-boundary-first.eml");
  ASSERT_FALSE(in.empty());
  for (size_t piece : kPieces) {
    ov::AutoreleasePool pool;
    OVMimeParser *p = feedAllMode(in, piece, false);
    // The content of a document may be a string, data or an array, so the kind is settled before
    // the cast. An empty array is the wanted result here: still a multipart, but with no parts.
    ASSERT_TRUE(isKind(p->mimeDocument()->content(), NSArray::classObject())) << piece;
    EXPECT_EQ(ov_cast<NSArray>(p->mimeDocument()->content())->count(), 0u) << piece;
    EXPECT_EQ(codesOf(p), "no-boundary-line") << piece;
  }
}

// Both modes finish the message and record one bad-base64. They differ in the content: strict
// decoding keeps the 7 bytes ahead of the fault, while lenient decoding goes on and gains HIJ.
TEST(MimeRegression, Base64PaddingInTheMiddleOfTheBody) {
  std::string in = fixture("pieces-base64-padding-mid-body.eml");
  ASSERT_FALSE(in.empty());
  for (size_t piece : kPieces) {
    ov::AutoreleasePool pool;
    OVMimeParser *strict = feedAllMode(in, piece, false);
    // A defect does not by itself make a parse incomplete; the two are reported separately.
    EXPECT_TRUE(strict->isComplete()) << piece;
    EXPECT_EQ(bytes(ov_cast<NSData>(strict->mimeDocument()->content())), "ABCDEFG") << piece;
    EXPECT_EQ(codesOf(strict), "bad-base64") << piece;
    OVMimeParser *lenient = feedAllMode(in, piece, true);
    EXPECT_TRUE(lenient->isComplete()) << piece;
    EXPECT_EQ(bytes(ov_cast<NSData>(lenient->mimeDocument()->content())), "ABCDEFGHIJ") << piece;
    EXPECT_EQ(codesOf(lenient), "bad-base64") << piece;
  }
}

TEST(MimeRegression, ContentLengthBoundsAMultipartBody) {
  std::string in = fixture("pieces-multipart-content-length.eml");
  ASSERT_FALSE(in.empty());
  for (size_t piece : kPieces) {
    ov::AutoreleasePool pool;
    OVMimeParser *p = feedAllMode(in, piece, false);
    NSArray *parts = ov_cast<NSArray>(p->mimeDocument()->content());
    ASSERT_TRUE(isKind(parts, NSArray::classObject())) << piece;
    ASSERT_EQ(parts->count(), 1u) << piece;
    // The text stops in the middle of a word because the announced length of the outer body ends
    // there, and the part gets only what lies within that length.
    EXPECT_EQ(str(ov_cast<NSString>(ov_cast<OVMimeDocument>(parts->objectAtIndex(0))->content())), "hello w") << piece;
    // The closing delimiter lies beyond the announced length, so the multipart counts as unclosed
    // first and the remaining bytes are then reported as excess.
    EXPECT_EQ(codesOf(p), "missing-closing-boundary excess-data") << piece;
    EXPECT_FALSE(p->isComplete()) << piece;
  }
}

TEST(MimeRegression, WrittenPartsNeverHoldTheirParentsBoundary) {
  ov::AutoreleasePool pool;
  std::string in = fixture("roundtrip-boundary-in-reencoded-part.eml");
  ASSERT_FALSE(in.empty());
  OVMimeParser *p = feedAllMode(in, 0, false);
  ASSERT_TRUE(p->isComplete());
  OVMimeDocument *d = p->mimeDocument();
  std::string before = dump(d);
  ASSERT_EQ(ov_cast<NSArray>(d->content())->count(), 1u);
  std::string raw = bytes(d->rawMimeData());
  // The written bytes go back through a strict parser. A part holding its parent's boundary would
  // be split there, which the completeness, defect and part count checks would show.
  OVMimeParser *again = feedAllMode(raw, 0, false);
  EXPECT_TRUE(again->isComplete()) << raw;
  EXPECT_EQ(codesOf(again), "") << raw;
  NSArray *parts = ov_cast<NSArray>(again->mimeDocument()->content());
  ASSERT_EQ(parts->count(), 1u) << raw;
  // Both sides are compared through convertToData, so the check is on the content and not on the
  // form in which the part was written.
  EXPECT_EQ(bytes(ov_cast<OVMimeDocument>(parts->objectAtIndex(0))->convertToData()),
            bytes(ov_cast<OVMimeDocument>(ov_cast<NSArray>(d->content())->objectAtIndex(0))->convertToData()));
  // The boundary is read from d, the document that was written, and only its length is checked,
  // not its text.
  EXPECT_EQ(str(ov_cast<NSString>(d->headerNamed(ns("content-type"))->parameterForKey(ns("boundary")))).size(), 28u); // a fresh one
}

TEST(MimeRegression, StaleContentLengthInAPart) {
  std::string in = fixture("roundtrip-stale-content-length-in-part.eml");
  ASSERT_FALSE(in.empty());
  for (size_t piece : kPieces) {
    ov::AutoreleasePool pool;
    // strict: the part ended inside its headers with a body announced: truncated
    OVMimeParser *p = feedAllMode(in, piece, false);
    EXPECT_FALSE(p->isComplete()) << piece;
    // The faults of the part come first, then its refusal, and last the fault of the multipart
    // around it. All of them appear in the list of the outer parser.
    EXPECT_EQ(codesOf(p), "header-block-not-ended truncated-body part-refused missing-closing-boundary") << piece;
    // lenient keeps the part; the written copy announces the length it writes
    OVMimeParser *l = feedAllMode(in, piece, true);
    ASSERT_EQ(ov_cast<NSArray>(l->mimeDocument()->content())->count(), 1u) << piece;
    std::string raw = bytes(l->mimeDocument()->rawMimeData());
    // The line break belongs to the search text, so that the announced number is exactly 0.
    EXPECT_NE(raw.find("Content-Length: 0\r\n"), std::string::npos) << raw;
    // The copy was written from a lenient parse but is read back strictly: writing has to turn the
    // tolerated input into a well-formed message.
    OVMimeParser *back = feedAllMode(raw, 0, false);
    EXPECT_TRUE(back->isComplete()) << raw;
    EXPECT_EQ(ov_cast<NSArray>(back->mimeDocument()->content())->count(), 1u) << raw;
  }
}

// A multipart whose header block never ends has no delimiter line at all: it
// ends like any multipart without its closing delimiter, never as complete.
TEST(MimeRegression, MultipartEndingInsideItsHeaders) {
  // The input stops right after the value of X-Last, without a line break or the blank line that
  // would end the header block.
  const std::string in = "Subject: s\nContent-Type: multipart/mixed; boundary=zz\nX-Last: v";
  for (size_t piece : kPieces) {
    ov::AutoreleasePool pool;
    OVMimeParser *p = feedAllMode(in, piece, false);
    EXPECT_FALSE(p->isComplete()) << piece;
    EXPECT_EQ(codesOf(p), "header-block-not-ended no-boundary-line") << piece;
    // Completeness depends on the mode here: the same bytes are incomplete when parsed strictly
    // and complete when parsed leniently.
    OVMimeParser *l = feedAllMode(in, piece, true);
    EXPECT_TRUE(l->isComplete()) << piece;
  }
}
