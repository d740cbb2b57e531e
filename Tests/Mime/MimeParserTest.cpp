// OVMimeParser: headers, bodies, multipart, HTTP, transfer decoding.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

OVMimeHeader *header(OVMimeParser *p, const char *name) { return p->mimeDocument()->headerNamed(ns(name)); }
// "(none)" marks a header that does not exist, as opposed to one with an empty value.
std::string value(OVMimeParser *p, const char *name) {
  OVMimeHeader *h = header(p, name);
  return h ? str(h->value()) : "(none)";
}
// The prefix records the class of the content, so a test fails if a body arrives as bytes where
// text was expected, even when the bytes are equal.
std::string text(OVMimeParser *p) {
  id c = p->mimeDocument()->content();
  if (isKind(c, NSString::classObject())) return "T:" + str(ov_cast<NSString>(c));
  if (isKind(c, NSData::classObject())) return "D:" + bytes(ov_cast<NSData>(c));
  return isKind(c, NSArray::classObject()) ? "PARTS" : "NONE";
}

} // namespace

TEST(MimeParser, SplitAtEveryPositionGivesTheSameDocument) {
  ov::AutoreleasePool pool;
  // Combines the places where a cut can hurt: a folded line, a header ended by a bare CR, CRLF
  // pairs that may be torn apart, and a Latin-1 byte in the body.
  std::string msg = "Subject: a\r\n b\r\nFrom: x@y\nX-CR: 1\rContent-Type: text/plain; charset=iso-8859-1\r\n\r\nbody \xE9";
  std::string whole = dump(parsePieces(msg, 0));
  EXPECT_NE(whole.find("subject: a b\n"), std::string::npos) << whole;
  EXPECT_NE(whole.find("x-cr: 1\n"), std::string::npos) << whole;
  // The cut runs from 1 to size - 1, so both pieces hold at least one byte. An empty piece would
  // mean the end of input to parse:.
  for (size_t cut = 1; cut < msg.size(); cut++) {
    ov::AutoreleasePool inner;
    EXPECT_EQ(dump(parseSplit(msg, cut)), whole) << cut;
  }
}

TEST(MimeParser, HeaderIsAddedOnlyWhenTheNextLineIsSeen) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  // After the line break the parser cannot yet tell whether a continuation follows, so the header
  // stays in its buffer and the document is still empty.
  EXPECT_TRUE(p->parse(nsdata("Subject: a\r\n")));
  EXPECT_EQ(p->mimeDocument()->allHeaders()->count(), 0u);
  // The 'X' is what completes the header: it starts a line without leading white space, which
  // proves that the folded value is finished.
  EXPECT_TRUE(p->parse(nsdata(" continued\r\nX")));
  EXPECT_EQ(value(p, "subject"), "a continued");
}

// Names that repeat, near and far apart (more distinct names between two
// of the same than the parser remembers), each header keeping its own.
TEST(MimeParser, RepeatedHeaderNames) {
  ov::AutoreleasePool pool;
  // Mixes case variants, a name with a space before the colon ("X-A ") and near misses such as
  // "Receive" and "X-Received", which must not be taken for "Received".
  const char *names[] = {"Received", "X-A", "received", "X-B", "X-C", "X-D", "X-E", "X-F", "X-G", "X-H",
                         "X-I", "X-J", "Received", "X-a", "RECEIVED", "X-Received", "X-A ", "Receive"};
  std::string input, want;
  int i = 0;
  for (const char *n : names) {
    // The number makes each value unique, so a header that picked up the value or place of another
    // with the same name is noticed. It is raised only once the expected entry is built as well.
    input += std::string(n) + ": v" + std::to_string(i) + "\r\n";
    std::string lower(n);
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    if (lower.back() == ' ') lower.pop_back();
    want += lower + "=v" + std::to_string(i++) + ";";
  }
  OVMimeParser *p = parsePieces(input + "\r\nbody", 0);
  NSArray *headers = p->mimeDocument()->allHeaders();
  std::string got;
  for (NSUInteger k = 0; k < headers->count(); k++) {
    OVMimeHeader *h = ov_cast<OVMimeHeader>(headers->objectAtIndex(k));
    got += str(h->name()) + "=" + str(h->value()) + ";";
  }
  // The input has no content type; the parser appends text/plain itself when the body is finished,
  // hence the extra last entry.
  EXPECT_EQ(got, want + "content-type=text/plain;");
}

TEST(MimeParser, EncodedWords) {
  ov::AutoreleasePool pool;
  // Where a word's charset is unknown, or its bytes are not valid in that charset, the word stays
  // in the value exactly as written. Raw bytes that are not UTF-8 are read as Latin 1, so \xE9
  // becomes the two-byte form of the same letter.
  const std::pair<const char *, const char *> cases[] = {
      {"Subject: =?iso-8859-1?q?caf=E9?=", "caf\xC3\xA9"},
      {"Subject: =?utf-8?b?w6k=?=", "\xC3\xA9"},
      {"Subject: =?utf-8?q?a?= =?utf-8?q?b?=", "a b"},
      {"Subject: x =?unknown-cs?q?abc?= y", "x =?unknown-cs?q?abc?= y"},
      {"Subject: =?us-ascii?q?=E9?=", "=?us-ascii?q?=E9?="},
      {"Subject: raw \xC3\xA9 utf8", "raw \xC3\xA9 utf8"},
      {"Subject: raw \xE9 latin", "raw \xC3\xA9 latin"},
      // charsets changing from word to word
      {"Subject: =?iso-8859-1?q?=E9?= =?utf-8?q?=C3=A9?= =?ISO-8859-1?q?=E9?= =?iso-8859-1?q?=E9?=",
       "\xC3\xA9 \xC3\xA9 \xC3\xA9 \xC3\xA9"},
      {"Subject: =?utf-8?q?=E9?= =?iso-8859-1?q?=E9?= =?utf-8?q?=E9?=", "=?utf-8?q?=E9?= \xC3\xA9 =?utf-8?q?=E9?="},
      {"Subject: =?x-cs?q?a?= =?x-cs?q?b?= =?utf-8?q?c?=", "=?x-cs?q?a?= =?x-cs?q?b?= c"},
  };
  for (auto &[line, expect] : cases) {
    ov::AutoreleasePool inner;
    OVMimeParser *p = parsePieces(std::string(line) + "\r\n\r\n", 0);
    EXPECT_EQ(value(p, "subject"), expect) << line;
  }
  {
    ov::AutoreleasePool inner;
    // The same alternation from header to header: the undecodable word in X-C must not spoil X-D,
    // which uses the same charset with valid bytes.
    OVMimeParser *q = parsePieces("X-A: =?utf-8?q?=C3=A9?=\r\nX-B: =?iso-8859-1?q?=E9?=\r\n"
                                  "X-C: =?utf-8?q?=E9?=\r\nX-D: =?utf-8?q?=C3=A9?=\r\n\r\n", 0);
    EXPECT_EQ(value(q, "x-a"), "\xC3\xA9");
    EXPECT_EQ(value(q, "x-b"), "\xC3\xA9");
    EXPECT_EQ(value(q, "x-c"), "=?utf-8?q?=E9?=");
    EXPECT_EQ(value(q, "x-d"), "\xC3\xA9");
  }
  ov::LogCapture log;
  OVMimeParser *p = parsePieces("Subject: before =?iso-8859-1?q?abc\r\n\r\n", 0);
  // An unterminated word is dropped and the text before it kept. This is logged but does not fail
  // the parse.
  EXPECT_EQ(value(p, "subject"), "before ");
  EXPECT_TRUE(log.contains("Bad encoded word - data terminator missing"));
  EXPECT_TRUE(p->isComplete());
}

TEST(MimeParser, ContentTypeAndParameters) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->parse(nsdata("Content-Type: Multipart/Mixed; Boundary=\"x y\"; name=; charset\r\n"));
  // The content type is only processed once this line shows that no continuation follows. Without
  // it header() would find nothing.
  p->parse(nsdata("X: 1\r\n"));
  OVMimeHeader *h = header(p, "content-type");
  ASSERT_TRUE(h);
  EXPECT_EQ(str(h->value()), "multipart/mixed");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Type"))))), "multipart");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Subtype"))))), "mixed");
  EXPECT_EQ(str(ov_cast<NSString>(h->parameterForKey(ns("boundary")))), "x y");
  // "name=" is a parameter with an empty value, whereas "charset" without an equals sign is logged
  // and not stored at all.
  EXPECT_EQ(str(ov_cast<NSString>(h->parameterForKey(ns("name")))), "");
  EXPECT_EQ(h->parameterForKey(ns("charset")), nil);
  // The boundary is kept with its two leading dashes, in the form in which delimiter lines carry
  // it in the body.
  EXPECT_EQ(bytes(p->_boundary), "--x y");
  EXPECT_TRUE(log.contains("Ignoring Mime content-type field parameter (charset)"));
  // a parameter without a name stops the parameters, not the header
  log.clear();
  OVMimeParser *q = parsePieces("Content-Type: text/plain; =x; charset=utf-8\r\n\r\nok", 0);
  EXPECT_TRUE(log.contains("Invalid Mime content-type field (parameter name)"));
  EXPECT_TRUE(q->isComplete());
  // The charset is missing although it was well formed, because reading of parameters stopped at
  // "=x" before it.
  EXPECT_EQ(header(q, "content-type")->parameterForKey(ns("charset")), nil);
}

TEST(MimeParser, RejectedLinesEndTheParse) {
  struct Case {
    const char *input;
    // A null log means that only the failure is checked, not a message.
    const char *log;
  } cases[] = {
      {"Content-Type: multipart/mixed\r\n\r\n", "multipart message without boundary"},
      {"Mime-Version: 1\r\n\r\n", "Bad value for mime-version header (1)"},
      {"Mime-Version:\r\n\r\n", "Missing value for mime-version header"},
      {"(): x\r\n\r\n", nullptr},
      {": x\r\n\r\n", "Not a valid header (: x)"},
      {"NoColonHere\r\n\r\n", "No colon terminating name in header (NoColonHere)"},
      {"Content-Type: /x\r\n\r\n", "Invalid Mime content-type"},
      {"Content-Type: text/\r\n\r\n", "Invalid Mime content-type (subtype)"},
      {"Content-Transfer-Encoding: ;\r\n\r\n", "Bad value for content-transfer-encoding header"},
      {"HTTP/x.1 200 OK\r\n\r\n", "Bad value for http major version"},
      {"HTTP/1 200 OK\r\n\r\n", "Bad format for http version"},
      {"HTTP/1.1 OK\r\n\r\n", "Bad value for http status"},
  };
  for (auto &c : cases) {
    ov::AutoreleasePool pool;
    // A fresh capture for each row keeps a message of one row from satisfying the next.
    ov::LogCapture log;
    OVMimeParser *p = OVMimeParser::mimeParser();
    // parse: also returns NO when a document is finished, so the result alone does not prove an
    // error. NO together with isComplete being NO does.
    EXPECT_FALSE(p->parse(nsdata(c.input))) << c.input;
    EXPECT_FALSE(p->isComplete()) << c.input;
    EXPECT_FALSE(p->parse(nsdata("more\r\n"))) << c.input; // a failed parse stays failed
    if (c.log) {
      // The text for a failing check is built with care for an empty log, where lines()[0] would
      // be out of range.
      EXPECT_TRUE(log.contains(c.log)) << c.input << " logged: " << (log.lines().empty() ? "" : log.lines()[0]);
    }
  }
}

TEST(MimeParser, HttpStatusAndInterimResponses) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = parsePieces("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 0);
  OVMimeHeader *h = header(p, "http");
  ASSERT_TRUE(h);
  EXPECT_EQ(str(h->value()), "1.1 200 OK");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(NSHTTPPropertyStatusCodeKey)))), "200");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(NSHTTPPropertyStatusReasonKey)))), "OK");
  // The server version key holds the major number alone; the full "1.1" is under HttpVersion and
  // the part after the dot under HttpMinorVersion.
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(NSHTTPPropertyServerHTTPVersionKey)))), "1");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("HttpVersion"))))), "1.1");
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("HttpMinorVersion"))))), "1");
  EXPECT_TRUE(p->isHttp());
  EXPECT_TRUE(p->isComplete());
  EXPECT_EQ(text(p), "T:hi");

  // A 100 response is followed by the real one, so its status line and headers must vanish:
  // X-Early does not appear in the expected dump.
  std::string interim = "HTTP/1.1 100 Continue\r\nX-Early: 1\r\n\r\nHTTP/1.1 200 OK\r\nX-Late: 2\r\nContent-Length: 0\r\n\r\n";
  for (size_t piece : {0u, 1u, 5u}) {
    OVMimeParser *q = parsePieces(interim, piece);
    EXPECT_EQ(dump(q), "complete\nhttp: 1.1 200 OK\nx-late: 2\ncontent-length: 0\nTEXT[]\n") << piece;
  }
  // many interim blocks in one piece: a loop, not a recursion
  std::string many;
  // Each block is 25 bytes, 2.5 million in all, and a stack frame per block would add up to 100000
  // frames.
  for (int i = 0; i < 100000; i++) many += "HTTP/1.1 100 Continue\r\n\r\n";
  many += "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";
  OVMimeParser *q = parsePieces(many, 0);
  EXPECT_TRUE(q->isComplete());
  EXPECT_EQ(value(q, "http"), "1.1 204 No Content");
  // a name that only begins like a status line
  EXPECT_EQ(value(parsePieces("Http-Foo: x\r\n\r\n", 0), "http-foo"), "x");
}

TEST(MimeParser, QuotedStringsAndBuggyQuotes) {
  ov::AutoreleasePool pool;
  // On the wire the value reads a\b\"c\\d. By the normal rule a backslash is removed and the
  // character after it kept, which gives ab"c\d.
  std::string msg = "Content-Type: text/plain; name=\"a\\b\\\"c\\\\d\"\r\n\r\n";
  OVMimeHeader *h = header(parsePieces(msg, 0), "content-type");
  EXPECT_EQ(str(ov_cast<NSString>(h->parameterForKey(ns("name")))), "ab\"c\\d");
  OVMimeParser *p = OVMimeParser::mimeParser();
  // Has to be set before the header is parsed. In this mode a backslash is an escape only before a
  // quote or another backslash, so the one before 'b' stays in the value.
  p->setBuggyQuotes(YES);
  p->parse(nsdata(msg));
  EXPECT_EQ(str(ov_cast<NSString>(header(p, "content-type")->parameterForKey(ns("name")))), "a\\b\"c\\d");
  ov::LogCapture log;
  parsePieces("Content-Type: text/plain; name=\"open\r\n\r\n", 0);
  EXPECT_TRUE(log.contains("Parsing header value - found unterminated quoted string"));
}

TEST(MimeParser, UnfoldAndDecodeOnTheWorkingBuffer) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  std::string in = "Subject: =?utf-8?q?caf=C3=A9?=\r\n  x\r\n";
  // Fills the parser's buffer directly, bypassing parse:, so that the unfolding and decoding steps
  // can be run one at a time.
  p->data()->appendBytes(in.data(), (NSUInteger)in.size());
  EXPECT_FALSE(p->_unfoldHeader()); // the next line might continue this one
  p->data()->appendBytes("\r\nbody", 6);
  EXPECT_TRUE(p->_unfoldHeader());
  // Unfolding removes only the line break. The two spaces that began the continuation line remain,
  // which explains the double space before 'x'.
  EXPECT_EQ(str(p->_decodeHeader()), "Subject: caf\xC3\xA9  x");
  EXPECT_TRUE(p->parseHeader(ns("X-Extra: 1")));
  // The blank line is consumed here and switches the parser to the body, leaving just the bytes
  // after it in the buffer.
  EXPECT_TRUE(p->_unfoldHeader()); // the blank line
  EXPECT_TRUE(p->isInBody());
  EXPECT_EQ(bytes(p->data()), "body");
  EXPECT_EQ(value(p, "x-extra"), "1");
}

TEST(MimeParser, HeaderScannersOnScanners) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  // One scanner is passed from call to call, so each result depends on where the previous call
  // stopped. Changing the order of the checks changes what they see.
  NSScanner *s = NSScanner::scannerWithString(ns("  name/x \"quoted\" rest"));
  EXPECT_EQ(str(p->scanName(s)), "name");
  EXPECT_EQ(str(p->scanSpecial(s)), "/");
  EXPECT_EQ(str(p->scanToken(s)), "x");
  EXPECT_TRUE(p->scanPastSpace(s));
  // A quoted string counts as one token and is returned without its quotes.
  EXPECT_EQ(str(p->scanToken(s)), "quoted");
  EXPECT_EQ(str(p->scanSpecial(s)), " "); // not a special: nothing consumed
  EXPECT_EQ(str(p->scanToken(s)), "rest");
  EXPECT_EQ(str(p->scanSpecial(s)), " "); // at the end
  EXPECT_TRUE(s->isAtEnd());
  // HTTP messages end tokens at RFC 822 specials only
  NSScanner *t = NSScanner::scannerWithString(ns("a/b=c;"));
  // Before this call '/' and '=' would end a token, as the "name/x" scan above shows. In an HTTP
  // message they belong to it, and ';' is the first character to stop the scan.
  p->setIsHttp();
  EXPECT_EQ(str(p->scanToken(t)), "a/b=c");
}

TEST(MimeParser, ContentLengthBodies) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  // YES asks for more input: 5 of the 10 announced bytes have arrived. The second call brings the
  // rest and returns NO, and isComplete tells that this is success.
  EXPECT_TRUE(p->parse(nsdata("Content-Length: 10\r\n\r\n01234")));
  EXPECT_FALSE(p->parse(nsdata("56789")));
  EXPECT_TRUE(p->isComplete());
  EXPECT_EQ(text(p), "T:0123456789");
  ov::LogCapture log;
  OVMimeParser *q = OVMimeParser::mimeParser();
  // Twelve bytes arrive for ten announced. The body takes the first ten, "AB" is logged as excess,
  // and the document still counts as finished.
  EXPECT_FALSE(q->parse(nsdata("Content-Length: 10\r\n\r\n0123456789AB")));
  EXPECT_EQ(text(q), "T:0123456789");
  EXPECT_EQ(log.lines().size(), 1u);
  // The prefix alone is compared, as the rest of the message depends on how the extra data is
  // printed.
  EXPECT_EQ(log.lines().at(0).rfind("Excess data ignored: ", 0), 0u);
  // zero: complete at once, nothing more is read
  OVMimeParser *z = OVMimeParser::mimeParser();
  EXPECT_FALSE(z->parse(nsdata("Content-Length: 0\r\n\r\nignored")));
  EXPECT_TRUE(z->isComplete());
  EXPECT_EQ(text(z), "T:");
  // truncated: kept, logged, failed
  log.clear();
  // The four bytes received are still delivered as content, so callers must look at isComplete to
  // learn that the body was cut short.
  OVMimeParser *t = parsePieces("Content-Length: 10\r\n\r\n0123", 0);
  EXPECT_FALSE(t->isComplete());
  EXPECT_EQ(text(t), "T:0123");
  EXPECT_TRUE(log.contains("Body ended after 4 of 10 announced bytes"));
  // beyond 32 bits
  OVMimeParser *big = parsePieces("Content-Length: 4294967297\r\n\r\nabc", 0);
  EXPECT_FALSE(big->isComplete());
}

TEST(MimeParser, TextAndBytesBodies) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = parsePieces("X: 1\r\n\r\nplain ascii", 0);
  EXPECT_EQ(text(p), "T:plain ascii");
  EXPECT_EQ(value(p, "content-type"), "text/plain");
  OVMimeParser *q = OVMimeParser::mimeParser();
  // The default applies to a body whose headers name no charset, and it is then recorded in the
  // content type that the parser adds.
  q->setDefaultCharset(ns("iso-8859-1"));
  q->parse(nsdata("X: 1\r\n\r\ncaf\xE9"));
  // Without a length in the headers, only the end of input, given as nil, tells the parser that
  // the body is finished.
  q->parse(nil);
  EXPECT_EQ(text(q), "T:caf\xC3\xA9");
  EXPECT_EQ(str(ov_cast<NSString>(header(q, "content-type")->parameterForKey(ns("charset")))), "iso-8859-1");
  // XML stays as bytes although its type is text, unlike the HTML in the next line, which is
  // converted by its charset.
  EXPECT_EQ(text(parsePieces("Content-Type: text/xml\r\n\r\n<a/>", 0)), "D:<a/>");
  EXPECT_EQ(text(parsePieces("Content-Type: text/html; charset=utf-8\r\n\r\n\xC3\xA9", 0)), "T:\xC3\xA9");
  // An attachment with a file name is kept as bytes too, even without any content type.
  EXPECT_EQ(text(parsePieces("Content-Disposition: attachment; filename=a.bin\r\n\r\nxyz", 0)), "D:xyz");
  // not convertible: bytes, and the label stays what it was
  OVMimeParser *bad = parsePieces("Content-Type: text/plain; charset=utf-8\r\n\r\n\xFF\xFE", 0);
  EXPECT_EQ(text(bad), "D:\xFF\xFE");
  EXPECT_EQ(str(ov_cast<NSString>(header(bad, "content-type")->parameterForKey(ns("charset")))), "utf-8");
  OVMimeParser *unknown = parsePieces("Content-Type: text/plain; charset=x-nope\r\n\r\nabc", 0);
  EXPECT_EQ(text(unknown), "D:abc");
  EXPECT_EQ(str(ov_cast<NSString>(header(unknown, "content-type")->parameterForKey(ns("charset")))), "x-nope");
  // utf-16: a byte-order mark, else big-endian
  std::string utf16 = "Content-Type: text/plain; charset=utf-16\r\n\r\n";
  // The literal is in two parts because 'a' is a hex digit and would be swallowed by the \xFE
  // escape. The explicit size 4 keeps the zero byte. FF FE marks little-endian order, so 61 00 is
  // 'a'.
  EXPECT_EQ(text(parsePieces(utf16 + std::string("\xFF\xFE" "a\0", 4), 0)), "T:a");
  // Without a mark, 00 62 is read high byte first and gives 'b'. The size 2 is needed because the
  // string begins with a zero byte.
  EXPECT_EQ(text(parsePieces(utf16 + std::string("\0b", 2), 0)), "T:b");
}

TEST(MimeParser, TransferEncodedBodies) {
  ov::AutoreleasePool pool;
  // base64 that ends with "=" completes on its own; without, at the end of input
  OVMimeParser *p = OVMimeParser::mimeParser();
  // The padding shows that the encoded data is over, so parse: returns NO at once without waiting
  // for the end of input.
  EXPECT_FALSE(p->parse(nsdata("Content-Transfer-Encoding: base64\r\n\r\nYQ==")));
  EXPECT_TRUE(p->isComplete());
  EXPECT_EQ(text(p), "T:a");
  OVMimeParser *q = OVMimeParser::mimeParser();
  // The first four characters give "abc"; the remaining "ZA" is held back as an unfinished group
  // and becomes 'd' only when nil ends the input.
  EXPECT_TRUE(q->parse(nsdata("Content-Transfer-Encoding: base64\r\n\r\nYWJjZA")));
  EXPECT_FALSE(q->parse(nil));
  EXPECT_EQ(text(q), "T:abcd"); // the unpadded last quad is flushed
  // Fed one byte at a time, so both the "=3D" escape and the soft line break are torn across calls
  // and must be carried over in the decoder's state.
  EXPECT_EQ(text(parsePieces("Content-Transfer-Encoding: Quoted-Printable\r\n\r\na=3Db=\r\nc", 1)), "T:a=bc");
  // In the data line '#' is the byte count (35 - 32 = 3) and the four characters after it hold the
  // three bytes of "abc". The backquote line has length zero and ends the data.
  std::string uu = "Content-Transfer-Encoding: x-uuencode\r\nContent-Type: application/octet-stream\r\n\r\n"
                   "begin 644 f\n#86)C\n`\nend\n";
  EXPECT_EQ(text(parsePieces(uu, 0)), "D:abc");
  ov::LogCapture log;
  // An encoding the parser does not know is no error: the bytes pass through unchanged and one
  // message is logged.
  EXPECT_EQ(text(parsePieces("Content-Transfer-Encoding: gzip\r\n\r\nzz", 0)), "T:zz");
  EXPECT_TRUE(log.contains("contextFor: - unknown header (content-transfer-encoding) ... assumed binary encoding"));
}

TEST(MimeParser, ContextChoice) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  // Builds a header and returns the runtime class name of the context chosen for it, which lets
  // the choices be compared as text.
  auto ctx = [&](const char *name, const char *value) {
    ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->initWithName(ns(name), ns(value)));
    return std::string(p->contextFor(h)->isa->name);
  };
  ov::LogCapture log;
  EXPECT_EQ(ctx("content-transfer-encoding", "Base64"), "OVMimeBase64DecoderContext");
  EXPECT_EQ(ctx("content-transfer-encoding", "quoted-printable"), "OVMimeQuotedDecoderContext");
  EXPECT_EQ(ctx("transfer-encoding", "chunked"), "OVMimeChunkedDecoderContext");
  EXPECT_EQ(ctx("content-transfer-encoding", "x-uuencode"), "OVMimeUUCodingContext");
  EXPECT_EQ(ctx("content-transfer-encoding", "7bit"), "OVMimeCodingContext");
  EXPECT_EQ(ctx("content-transfer-encoding", "8bit"), "OVMimeCodingContext");
  EXPECT_EQ(ctx("content-transfer-encoding", "binary"), "OVMimeCodingContext");
  // Has to stand before the next three calls. The known encodings, including the three that need
  // no decoding, must log nothing.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(ctx("content-transfer-encoding", "gzip"), "OVMimeCodingContext");
  EXPECT_EQ(ctx("content-transfer-encoding", ""), "OVMimeCodingContext");
  // A known value is not enough: under another header name "base64" is treated as binary.
  EXPECT_EQ(ctx("x-other", "base64"), "OVMimeCodingContext");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "contextFor: - unknown header (content-transfer-encoding) ... assumed binary encoding",
                             "Bad value for content-transfer-encoding header - assume binary encoding",
                             "contextFor: - unknown header (x-other) ... assumed binary encoding"}));
  EXPECT_EQ(std::string(p->contextFor(nil)->isa->name), "OVMimeCodingContext");
}

TEST(MimeParser, DecodeDataChecksItsArguments) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  OVMimeCodingContext *c = p->contextFor(nil);
  NSMutableData *out = NSMutableData::data();
  try {
    // The range ends at 2 + 2 = 4, past the 3 bytes of the data. ADD_FAILURE is reached only if no
    // exception was thrown.
    p->decodeData(nsdata("abc"), NSMakeRange(2, 2), out, c);
    ADD_FAILURE();
  } catch (const ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSRangeException: in decodeData:fromRange:intoData:withContext:, range { 2, 2 } extends beyond size (3)");
  }
  try {
    p->decodeData(nsdata("abc"), NSMakeRange(0, 1), nil, c);
    ADD_FAILURE();
  } catch (const ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSInvalidArgumentException: [OVMimeParser -decodeData:fromRange:intoData:withContext:] bad destination data for decode");
  }
  // base64 one byte per call, after bytes already there
  out->appendBytes("X", 1);
  OVMimeCodingContext *b = ov_cast<OVMimeCodingContext>(ov_cast<NSObject>(OVMimeBase64DecoderContext::alloc()->init())->autorelease());
  std::string in = "YWJjZGVm";
  // The context carries unfinished groups of four from call to call. Eight characters, one per
  // call, give the six bytes of "abcdef".
  for (char ch : in) p->decodeData(nsdata(std::string(1, ch)), NSMakeRange(0, 1), out, b);
  EXPECT_EQ(bytes(out), "Xabcdef");
  // Complete groups without padding do not end the data, since more could follow. It takes the nil
  // call below to do that.
  EXPECT_FALSE(b->atEnd());
  p->decodeData(nil, NSMakeRange(0, 0), out, b);
  EXPECT_TRUE(b->atEnd());
  EXPECT_EQ(ov_cast<OVMimeCodingContext>(b->copyWithZone(nullptr)), b);
  // The copy above is the same object with one more reference, which is given back here. The
  // reference from alloc is left to the pool.
  b->release();
}

TEST(MimeParser, ChunkedBodiesAndFooters) {
  ov::AutoreleasePool pool;
  // The length of 99 is deliberately wrong: with a chunked body it must be ignored. The line after
  // the zero-size chunk is a footer, which ends up among the headers, and "AFTER" lies beyond the
  // message.
  std::string msg = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 99\r\n\r\n"
                    "4\r\nWiki\r\n5\r\npedia\r\n0\r\nExpires: 0\r\n\r\nAFTER";
  // The small sizes tear chunk sizes, line breaks and the footer apart. 4096 is larger than the
  // whole message and so delivers it in one go.
  for (size_t piece : {0u, 1u, 2u, 3u, 7u, 4096u}) {
    OVMimeParser *p = parsePieces(msg, piece);
    EXPECT_TRUE(p->isComplete()) << piece;
    EXPECT_EQ(text(p), "T:Wikipedia") << piece;
    EXPECT_EQ(value(p, "expires"), "0") << piece;
  }
  ov::LogCapture log;
  // The second chunk announces 5 bytes but only "ped" arrives. What was decoded is kept, as with a
  // short Content-Length body.
  OVMimeParser *t = parsePieces("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\nped", 0);
  EXPECT_FALSE(t->isComplete());
  EXPECT_EQ(text(t), "T:Wikiped");
  EXPECT_TRUE(log.contains("Chunked body ended before its last chunk"));
  // The largest 32-bit size is taken as an ordinary chunk size: the three bytes present are
  // delivered and the rest counts as missing.
  OVMimeParser *huge = parsePieces("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFF\r\nabc", 0);
  EXPECT_FALSE(huge->isComplete());
  EXPECT_EQ(text(huge), "T:abc");
  // This is 2^32 in hex. Reduced to 32 bits it would be 0, the size that marks the last chunk.
  OVMimeParser *over = parsePieces("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100000000\r\nabc", 0);
  EXPECT_FALSE(over->isComplete());
}

namespace {
// Holds look-alikes next to real delimiters: "--BB" in the middle of a preamble line and "--BBx"
// at the start of a line are ordinary text, while "--BB" followed by spaces is a delimiter. The
// second part has no headers, only the blank line that ends them.
const char kMultipart[] =
    "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n"
    "preamble --BB not a boundary\r\n"
    "--BB\r\n"
    "Content-Type: text/plain\r\n\r\n"
    "first\r\n--BBx is not a boundary either\r\n"
    "--BB  \r\n"
    "\r\n"
    "second\r\n"
    "--BB--\r\n"
    "epilogue\r\n";
}

TEST(MimeParser, MultipartSplitAnywhere) {
  ov::AutoreleasePool pool;
  std::string msg = kMultipart;
  OVMimeParser *p = parsePieces(msg, 0);
  std::string whole = dump(p);
  // Preamble and epilogue do not appear. The line break before a delimiter belongs to the
  // delimiter, so neither text ends in one, and the part without headers is given text/plain.
  EXPECT_EQ(whole, "complete\n"
                   "content-type: multipart/mixed; boundary=BB {Type=multipart} {Subtype=mixed}\n"
                   "PARTS 2\n"
                   "  content-type: text/plain {Type=text} {Subtype=plain}\n"
                   "  TEXT[first\r\n--BBx is not a boundary either]\n"
                   "  content-type: text/plain {Type=text} {Subtype=plain}\n"
                   "  TEXT[second]\n");
  // Each cut must lead to the same dump, also when it falls inside a delimiter and the parser
  // cannot yet tell "--BB" from "--BBx" or "--BB--".
  for (size_t cut = 1; cut < msg.size(); cut++) {
    ov::AutoreleasePool inner;
    EXPECT_EQ(dump(parseSplit(msg, cut)), whole) << cut;
  }
  for (size_t piece : {1u, 2u, 3u, 7u}) EXPECT_EQ(dump(parsePieces(msg, piece)), whole) << piece;
}

TEST(MimeParser, MultipartEdgeCases) {
  ov::AutoreleasePool pool;
  // two delimiter lines in a row have no part between them; a blank line between makes an empty part
  OVMimeParser *p = parsePieces("Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n--B\r\n\r\nx\r\n--B--", 0);
  EXPECT_TRUE(p->isComplete());
  // Just the part holding "x" is counted.
  EXPECT_EQ(ov_cast<NSArray>(p->mimeDocument()->content())->count(), 1u);
  OVMimeParser *e = parsePieces("Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\n--B\r\n\r\nx\r\n--B--", 0);
  EXPECT_EQ(ov_cast<NSArray>(e->mimeDocument()->content())->count(), 2u);
  // the last part without its closing boundary is kept, but the parse is not complete
  ov::LogCapture log;
  OVMimeParser *q = parsePieces("Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\none\r\n--B\r\n\r\ntwo", 0);
  // Both parts are there, "two" included, so the number of parts does not reveal the missing end.
  // isComplete does.
  EXPECT_FALSE(q->isComplete());
  EXPECT_EQ(ov_cast<NSArray>(q->mimeDocument()->content())->count(), 2u);
  EXPECT_TRUE(log.contains("Multipart ended without its closing boundary"));
  // a part its child cannot parse is left out, the rest goes on, and the parse is not complete
  OVMimeParser *r = parsePieces(
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nbroken header\r\n\r\nx\r\n--B\r\n\r\ny\r\n--B--\r\n", 0);
  EXPECT_FALSE(r->isComplete());
  // Only "y" is left. "broken header" has no colon, which makes the child parser reject its part.
  EXPECT_EQ(ov_cast<NSArray>(r->mimeDocument()->content())->count(), 1u);
  EXPECT_TRUE(log.contains("Failed to decode section of multipart"));
  // the closing boundary at the very end without its line break
  OVMimeParser *s = parsePieces("Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\none\r\n--B--", 0);
  EXPECT_TRUE(s->isComplete());
  EXPECT_EQ(ov_cast<NSArray>(s->mimeDocument()->content())->count(), 1u);
  // a boundary inside a line is not one
  OVMimeParser *t = parsePieces("Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\na --B b\r\n--B--\r\n", 0);
  OVMimeDocument *part = ov_cast<OVMimeDocument>(ov_cast<NSArray>(t->mimeDocument()->content())->objectAtIndex(0));
  // The text keeps the dashes and the B, because a delimiter has to stand at the start of a line.
  EXPECT_EQ(str(ov_cast<NSString>(part->content())), "a --B b");
  // a stray boundary parameter does not make a text body multipart
  EXPECT_EQ(text(parsePieces("Content-Type: text/plain; boundary=B\r\n\r\n--B\r\nx", 0)), "T:--B\r\nx");
}

TEST(MimeParser, ChunkedMultipartHttp) {
  ov::AutoreleasePool pool;
  std::string body = "--B\r\n\r\none\r\n--B\r\n\r\ntwo\r\n--B--\r\n";
  std::string chunked;
  // Five-byte chunks cut the 31 bytes of the body into six full chunks and one of a single byte.
  // The second delimiter is separated from its line break and the closing one is spread over three
  // chunks, so boundaries must be sought in the decoded data.
  for (size_t i = 0; i < body.size(); i += 5) {
    std::string c = body.substr(i, 5);
    char line[16];
    // Chunk sizes are written in hex, hence %zx.
    snprintf(line, sizeof line, "%zx\r\n", c.size());
    chunked += line + c + "\r\n";
  }
  chunked += "0\r\n\r\n";
  std::string msg = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=B\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked;
  for (size_t piece : {0u, 1u, 3u}) {
    OVMimeParser *p = parsePieces(msg, piece);
    EXPECT_TRUE(p->isComplete()) << piece;
    // ASSERT stops the test if the body did not become an array, because the next line casts it to
    // one.
    ASSERT_TRUE(isKind(p->mimeDocument()->content(), NSArray::classObject())) << piece;
    EXPECT_EQ(ov_cast<NSArray>(p->mimeDocument()->content())->count(), 2u) << piece;
  }
}

TEST(MimeParser, Conveniences) {
  ov::AutoreleasePool pool;
  OVMimeDocument *d = OVMimeParser::documentFromData(nsdata("Subject: s\r\n\r\nbody"));
  ASSERT_TRUE(d);
  EXPECT_EQ(str(ov_cast<NSString>(d->content())), "body");
  // nil stands for a failed parse, so the caller gets no half-read document.
  EXPECT_EQ(OVMimeParser::documentFromData(nsdata(": bad\r\n\r\n")), nil);
  // The declared name is returned in lower case.
  EXPECT_EQ(str(OVMimeParser::charsetForXml(nsdata("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"))), "iso-8859-1");
  EXPECT_EQ(str(OVMimeParser::charsetForXml(nsdata("<?xml version=\"1.0\"?><a/>"))), "utf-8");
  // The byte-order mark FE FF is enough to decide, without any declaration. The explicit size
  // keeps the zero byte in the data.
  EXPECT_EQ(str(OVMimeParser::charsetForXml(nsdata(std::string("\xFE\xFF\0<", 4)))), "utf-16");
  // Data that does not start like XML gives nil, while XML without a declared encoding, as in the
  // next line, gives "utf-8".
  EXPECT_EQ(OVMimeParser::charsetForXml(nsdata("abc")), nil);
  EXPECT_EQ(str(OVMimeParser::charsetForXml(nsdata("<root/>"))), "utf-8");
}

TEST(MimeParser, StateQueries) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  EXPECT_TRUE(p->isInHeaders());
  EXPECT_FALSE(p->isInBody());
  p->parse(nsdata("X: 1\r\n\r\nab"));
  EXPECT_TRUE(p->isInBody());
  EXPECT_FALSE(p->isInHeaders());
  EXPECT_FALSE(p->parse(nsdata(""))); // empty data ends the input like nil
  EXPECT_TRUE(p->isComplete());
  EXPECT_EQ(text(p), "T:ab");
  // Once complete, the parser takes no more input; NO here does not undo the completed state.
  EXPECT_FALSE(p->parse(nsdata("more")));
  OVMimeParser *q = OVMimeParser::mimeParser();
  // Must come before the first data. The text is chosen to look like a header line, and all of it
  // has to end up in the body.
  q->expectNoHeaders();
  q->parse(nsdata("Subject: not a header"));
  q->parse(nil);
  EXPECT_EQ(text(q), "T:Subject: not a header");
  // input that ends inside the headers completes as if a blank line followed
  OVMimeParser *r = parsePieces("Subject: cut", 0);
  EXPECT_TRUE(r->isComplete());
  EXPECT_EQ(value(r, "subject"), "cut");
  // Only the start is compared, because what follows the bracket differs from run to run.
  EXPECT_EQ(str(p->description()).rfind("OVMimeParser <", 0), 0u);
}
