// Damaged real-world input: what strict and lenient parsing keep, whether
// they call it complete, and the defects they record; each the same for
// every way of cutting the input.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

std::string shape(OVMimeDocument *d) {
  NSString *type = d->contentType(), *sub = d->contentSubtype();
  std::string out = type ? str(type) + "/" + (sub ? str(sub) : "") : "-";
  id c = d->content();
  if (isKind(c, NSString::classObject())) return out + ":T\"" + str(ov_cast<NSString>(c)) + "\"";
  if (isKind(c, NSData::classObject())) return out + ":D\"" + bytes(ov_cast<NSData>(c)) + "\"";
  if (!isKind(c, NSArray::classObject())) return out + ":N";
  NSArray *parts = ov_cast<NSArray>(c);
  out += ":P[";
  for (NSUInteger i = 0; i < parts->count(); i++) out += (i ? "," : "") + shape(ov_cast<OVMimeDocument>(parts->objectAtIndex(i)));
  return out + "]";
}

std::string codes(OVMimeParser *p, bool offsets) {
  std::string out;
  NSArray *list = p->defects();
  for (NSUInteger i = 0; i < list->count(); i++) {
    NSDictionary *d = ov_cast<NSDictionary>(list->objectAtIndex(i));
    out += (i ? " " : "") + str(ov_cast<NSString>(d->objectForKey(ov::asId(ns("code")))));
    if (offsets) out += "@" + str(ov_cast<NSObject>(d->objectForKey(ov::asId(ns("offset"))))->description());
  }
  return out;
}

std::string verdict(OVMimeParser *p, bool offsets = false) {
  return std::string(p->isComplete() ? "complete " : "incomplete ") + shape(p->mimeDocument()) + " | " + codes(p, offsets);
}

OVMimeParser *parseWith(const std::string &in, const std::vector<size_t> &cuts, bool lenient, bool http) {
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->setLenient(lenient);
  if (http) p->setIsHttp();
  // Every piece is handed over, also after the parser wants no more: what
  // follows a complete document must be seen the same way for every cut.
  size_t at = 0;
  for (size_t cut : cuts) {
    if (cut > at) p->parse(nsdata(in.substr(at, cut - at)));
    at = cut;
  }
  if (at < in.size()) p->parse(nsdata(in.substr(at)));
  p->parse(nil);
  return p;
}

// The verdict for the whole input, checked against every cut and small pieces.
std::string grind(const std::string &in, bool lenient, bool http = false) {
  ov::AutoreleasePool pool;
  std::string whole = verdict(parseWith(in, {}, lenient, http), true);
  for (size_t cut = 1; cut < in.size(); cut++) {
    ov::AutoreleasePool inner;
    std::string got = verdict(parseWith(in, {cut}, lenient, http), true);
    if (got != whole) {
      ADD_FAILURE() << "cut at " << cut << ":\n" << got << "\nwhole:\n" << whole << "\ninput: " << in;
      break;
    }
  }
  for (size_t piece : {1u, 2u, 3u, 7u}) {
    ov::AutoreleasePool inner;
    std::vector<size_t> cuts;
    for (size_t c = piece; c < in.size(); c += piece) cuts.push_back(c);
    EXPECT_EQ(verdict(parseWith(in, cuts, lenient, http), true), whole) << "pieces of " << piece << ": " << in;
  }
  std::string v = verdict(parseWith(in, {}, lenient, http), false);
  return v;
}

const std::string kMixed = "Content-Type: multipart/mixed; boundary=B\r\n";

} // namespace

TEST(MimeDamaged, StrictAndLenient) {
  struct Case {
    std::string input;
    const char *strict;
    const char *lenient;
  } cases[] = {
      // the announced length bounds a multipart body (lenient mail parsing ignores it)
      {"Content-Type: multipart/mixed; boundary=B\r\nContent-Length: 10\r\n\r\n--B\r\n\r\nabcdefgh\r\n--B--\r\n",
       "incomplete multipart/mixed:P[text/plain:T\"abc\"] | missing-closing-boundary excess-data",
       "complete multipart/mixed:P[text/plain:T\"abcdefgh\"] | "},
      // no closing delimiter: the part in progress is kept
      {kMixed + "\r\n--B\r\n\r\none\r\n--B\r\n\r\ntwo",
       "incomplete multipart/mixed:P[text/plain:T\"one\",text/plain:T\"two\"] | missing-closing-boundary",
       "complete multipart/mixed:P[text/plain:T\"one\",text/plain:T\"two\"] | missing-closing-boundary"},
      // a part holding only headers is a part
      {kMixed + "\r\n--B\r\n\r\none\r\n--B\r\nContent-Type: text/html",
       "incomplete multipart/mixed:P[text/plain:T\"one\",text/html:N] | missing-closing-boundary header-block-not-ended",
       "complete multipart/mixed:P[text/plain:T\"one\",text/html:N] | missing-closing-boundary header-block-not-ended"},
      // no delimiter line at all: the body is the data
      {kMixed + "\r\njust text", "incomplete multipart/mixed:D\"just text\" | no-boundary-line",
       "complete multipart/mixed:D\"just text\" | no-boundary-line"},
      // a refused part: left out when strict, kept (as far as it goes) when lenient
      {kMixed + "\r\n--B\r\nbroken header\r\n\r\nx\r\n--B\r\n\r\ny\r\n--B--\r\n",
       "incomplete multipart/mixed:P[text/plain:T\"y\"] | no-colon-in-header part-refused",
       "complete multipart/mixed:P[text/plain:T\"broken header\r\n\r\nx\",text/plain:T\"y\"] | no-colon-in-header "
       "header-block-not-ended"},
      // a header block that runs into the boundary line
      {kMixed + "--B\r\n\r\none\r\n--B--\r\n", "incomplete multipart/mixed:N | no-colon-in-header",
       "complete multipart/mixed:P[text/plain:T\"one\"] | no-colon-in-header header-block-not-ended"},
      // an invalid content type
      {"Content-Type: ;\r\n\r\nbody", "incomplete -:N | invalid-content-type",
       "complete text/plain:T\"body\" | invalid-content-type"},
      {"Content-Type: <html>\r\n\r\nbody", "incomplete -:N | invalid-content-type",
       "complete text/plain:T\"body\" | invalid-content-type"},
      // a fold of parameters that lost its indent
      {"Content-Type: text/plain;\r\ncharset=utf-8\r\n\r\ncaf\xC3\xA9", "incomplete text/plain:N | invalid-parameter no-colon-in-header",
       "complete text/plain:T\"caf\xC3\xA9\" | invalid-parameter no-colon-in-header broken-fold"},
      // no header at all
      {"just a line\r\nmore\r\n", "incomplete -:N | no-colon-in-header",
       "complete text/plain:T\"just a line\r\nmore\r\n\" | no-colon-in-header header-block-not-ended"},
      // the parts of a digest are messages
      {"Content-Type: multipart/digest; boundary=B\r\n\r\n--B\r\n\r\nSubject: x\r\n\r\nhi\r\n--B--\r\n",
       "complete multipart/digest:P[text/plain:T\"Subject: x\r\n\r\nhi\"] | ",
       "complete multipart/digest:P[message/rfc822:D\"Subject: x\r\n\r\nhi\"] | "},
      // quoted-printable with a stray "="
      {"Content-Transfer-Encoding: quoted-printable\r\n\r\n?ie=UTF8&x=1\r\nnext=\r\n line", "complete text/plain:T\"?ie=UTF8&x=1\r\nnext line\" | bad-qp-escape",
       "complete text/plain:T\"?ie=UTF8&x=1\r\nnext line\" | bad-qp-escape"},
      // a body announced by headers that never ended
      {"Content-Length: 6\r\nSubject: x", "incomplete text/plain:T\"\" | header-block-not-ended truncated-body",
       "complete -:N | header-block-not-ended"},
      // a malformed encoded word
      {"Subject: =?iso-8859-1?q?abc\r\n\r\nx", "complete text/plain:T\"x\" | bad-encoded-word",
       "complete text/plain:T\"x\" | bad-encoded-word"},
      // the closing delimiter first
      {kMixed + "\r\n--B--\r\n--B\r\n\r\nlate\r\n--B--\r\n", "complete multipart/mixed:P[] | no-boundary-line",
       "complete multipart/mixed:P[] | no-boundary-line"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(grind(c.input, false), c.strict) << c.input;
    EXPECT_EQ(grind(c.input, true), c.lenient) << c.input;
  }
}

TEST(MimeDamaged, DefectOffsetsAndTexts) {
  ov::AutoreleasePool pool;
  std::string in = kMixed + "\r\n--B\r\nNoColon\r\n\r\nx\r\n--B\r\n\r\ntwo";
  ov::LogCapture log;
  OVMimeParser *p = parseWith(in, {}, false, false);
  EXPECT_EQ(codes(p, true), "no-colon-in-header@50 part-refused@50 missing-closing-boundary@" + std::to_string(in.size()));
  NSDictionary *first = ov_cast<NSDictionary>(p->defects()->objectAtIndex(0));
  EXPECT_EQ(str(ov_cast<NSString>(first->objectForKey(ov::asId(ns("text"))))), "No colon terminating name in header (NoColon)");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"No colon terminating name in header (NoColon)",
                                                   "Failed to decode section of multipart",
                                                   "Multipart ended without its closing boundary"}));
  // sound input: no defects, and nothing made for them
  OVMimeParser *q = parseWith(kMixed + "\r\n--B\r\n\r\none\r\n--B--\r\n", {}, false, false);
  EXPECT_EQ(q->defects()->count(), 0u);
  // documentFromData keeps its rule: nil unless complete
  EXPECT_EQ(OVMimeParser::documentFromData(nsdata(kMixed + "\r\n--B\r\n\r\none")), nil);
}

TEST(MimeDamaged, HttpWithoutBodyAndPipelining) {
  ov::AutoreleasePool pool;
  // 204 and 304 end at the blank line whatever the length says
  for (const char *status : {"304 Not Modified", "204 No Content"}) {
    std::string in = std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 34\r\nTransfer-Encoding: chunked\r\n\r\n";
    EXPECT_EQ(grind(in, false, true), "complete -:N | ") << status;
  }
  // the answer to HEAD
  OVMimeParser *h = OVMimeParser::mimeParser();
  h->setIsHttp();
  h->expectNoBody();
  EXPECT_FALSE(h->parse(nsdata("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")));
  EXPECT_TRUE(h->isComplete());
  // two pipelined responses: the second stays in -excessData, whatever the pieces
  std::string one = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  std::string two = "HTTP/1.1 404 Not Found\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n";
  std::string three = "HTTP/1.1 304 Not Modified\r\n\r\n";
  for (size_t piece : {0u, 1u, 5u}) {
    ov::AutoreleasePool inner;
    std::string rest = one + two + three;
    std::vector<std::string> statuses;
    while (!rest.empty()) {
      OVMimeParser *p = OVMimeParser::mimeParser();
      p->setIsHttp();
      size_t step = piece ? piece : rest.size();
      for (size_t at = 0; at < rest.size(); at += step) p->parse(nsdata(rest.substr(at, step)));
      p->parse(nil);
      ASSERT_TRUE(p->isComplete()) << piece;
      statuses.push_back(str(p->mimeDocument()->headerNamed(ns("http"))->value()) + "/" + shape(p->mimeDocument()));
      std::string next = bytes(p->excessData());
      ASSERT_LT(next.size(), rest.size());
      rest = next;
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"1.1 200 OK/text/plain:T\"abc\"", "1.1 404 Not Found/text/plain:T\"no\"",
                                                  "1.1 304 Not Modified/-:N"}))
        << piece;
  }
}
