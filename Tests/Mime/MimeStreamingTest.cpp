// Long parts go to their child parser as they arrive: fed in pieces, the
// documents, defects (their order included), log lines and excess bytes stay
// those of the message fed whole.
#include "MimeTestSupport.h"

using namespace mimetest;

namespace {

// Builds base64 text that looks random but is the same in each run, since the generator starts
// from a fixed seed. For 150000 bytes it gives 200000 digits and 2631 line breaks, 205262
// characters in all.
std::string base64Lines(size_t bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  uint32_t x = 7;
  // Three bytes take four digits. The division comes first, so the count is a multiple of 4 and no
  // padding is needed; a remainder of one or two bytes is dropped.
  for (size_t i = 0; i < bytes / 3 * 4; i++) {
    // The unsigned product wraps modulo 2^32, which is well defined and part of how the generator
    // works.
    x = x * 1103515245u + 12345u;
    // Six bits from the upper half are used, as the low bits of such a generator repeat after
    // short periods.
    s += digits[(x >> 16) & 63];
    // The break follows the 76th digit of a line, so a last line that is shorter stays without
    // one.
    if (i % 76 == 75) s += "\r\n";
  }
  return s;
}

// `depth` multiparts around one leaf; `close` writes their close delimiters.
std::string nest(size_t depth, const std::string &leaf, bool close, const std::string &eol = "\r\n") {
  std::string open, tail;
  for (size_t i = 0; i < depth; i++) {
    std::string b = "b" + std::to_string(i);
    // Each level ends with its own delimiter line, so that the headers of the next level, or the
    // leaf, begin a part there. Boundary b0 is the outermost.
    open += "Content-Type: multipart/mixed; boundary=" + b + eol + eol + "--" + b + eol;
    // The new delimiter is put in front of the earlier ones, which closes the innermost level
    // first: depth 2 gives --b1-- and then --b0--.
    if (close) tail = eol + "--" + b + "--" + eol + tail;
  }
  return open + leaf + tail;
}

struct Case {
  const char *name;
  std::string input;
  bool lenient;
  NSUInteger maxParts;
};

// The order of the rows matters: the last test of this file picks rows 1, 3, 4 and 8 by index.
std::vector<Case> cases() {
  const std::string big = base64Lines(150000);
  std::string plain(100000, 'x');
  // Gives a first line of 70 characters and then lines of 71, each ended by a bare LF.
  for (size_t i = 70; i < plain.size(); i += 72) plain[i] = '\n';
  std::string cr = big;
  // Replacing the LF rather than removing it leaves each CR followed by a character other than LF,
  // and keeps the length.
  for (char &c : cr)
    if (c == '\n') c = 'Q';
  return {
      {"nested", nest(3, "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" + big, true), false, 0},
      {"truncated with defects", nest(3, "Content-Type: text/plain; charset=x-unknown\r\nbad line\r\n\r\n" + plain, false), true, 0},
      {"truncated strict", nest(2, "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + plain + "=zz", false),
       false, 0},
      {"announced length", nest(2, "Content-Type: text/plain\r\nContent-Length: 10\r\n\r\n" + plain, true), false, 0},
      {"unknown encoding", nest(2, "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-foo\r\n\r\n" + plain, false), false, 0},
      {"lone CR", nest(2, "Content-Type: application/octet-stream\r\r" + cr, true, "\r"), false, 0},
      {"LF only", nest(2, "Content-Type: text/plain\n\n" + plain, true, "\n"), false, 0},
      {"long header block", nest(1, "X-Long: " + std::string(70000, 'h') + "\r\n\r\n" + plain, true), false, 0},
      {"part limit", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n\r\n" + plain +
                         "\r\n--b\r\n\r\n" + plain + "\r\n--b--\r\n",
       false, 2},
      {"empty parts around", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\n\r\n" + plain + "\r\n\r\n--b\r\n--b--\r\n",
       false, 0},
  };
}

// Holds plain std::string copies, so the results can be compared after the pool of the run is
// gone.
struct Outcome {
  std::string document, defects, log, excess;
};

Outcome run(const Case &c, size_t piece) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVMimeParser *p = OVMimeParser::mimeParser();
  p->setLenient(c.lenient);
  // A maxParts of 0 leaves the parser's own limit untouched.
  if (c.maxParts) p->setMaximumParts(c.maxParts);
  const std::string &in = c.input;
  if (piece == 0) piece = in.size();
  // Feeding stops at the first false, and nil is then not sent either.
  bool more = true;
  for (size_t at = 0; at < in.size() && more; at += piece)
    more = p->parse(nsdata(in.substr(at, std::min(piece, in.size() - at))));
  if (more) p->parse(nil);
  Outcome o;
  o.document = dump(p);
  NSArray *defects = p->defects();
  for (NSUInteger i = 0; i < defects->count(); i++) {
    NSDictionary *d = ov_cast<NSDictionary>(defects->objectAtIndex(i));
    // The offset is part of the comparison, so a position counted from the start of a piece
    // instead of the message would show up.
    o.defects += str(ov_cast<NSObject>(d->objectForKey(ov::asId(ns("offset"))))->description()) + " " +
                 str(ov_cast<NSString>(d->objectForKey(ov::asId(ns("code"))))) + " " +
                 str(ov_cast<NSString>(d->objectForKey(ov::asId(ns("text"))))) + "\n";
  }
  for (const std::string &line : log.lines()) o.log += line + "\n";
  o.excess = bytes(p->excessData());
  return o;
}

} // namespace

TEST(MimeStreaming, LongPartsInPiecesGiveWhatTheWholeMessageGives) {
  for (const Case &c : cases()) {
    Outcome whole = run(c, 0);
    // All inputs are longer than 100001 characters, so even the largest size here cuts each
    // message at least once.
    for (size_t piece : {7u, 1000u, 4096u, 65536u, 100001u}) {
      Outcome got = run(c, piece);
      EXPECT_EQ(got.document, whole.document) << c.name << " in pieces of " << piece;
      EXPECT_EQ(got.defects, whole.defects) << c.name << " in pieces of " << piece;
      EXPECT_EQ(got.log, whole.log) << c.name << " in pieces of " << piece;
      EXPECT_EQ(got.excess, whole.excess) << c.name << " in pieces of " << piece;
    }
  }
}

// Equal outcomes would prove little if a case never reached the situation it is named after. These
// checks tie four rows to the log line or defect they are meant to cause.
TEST(MimeStreaming, TheCasesSayWhatTheyTest) {
  std::vector<Case> all = cases();
  EXPECT_NE(run(all[1], 0).log.find("Multipart ended without its closing boundary\n"), std::string::npos);
  EXPECT_NE(run(all[1], 0).defects.find("unknown-charset"), std::string::npos);
  // Row 3 announces 10 bytes for a leaf of 100000, so the rest has to be reported as excess.
  EXPECT_NE(run(all[3], 0).log.find("Excess data ignored"), std::string::npos);
  EXPECT_NE(run(all[4], 0).log.find("contextFor: - unknown header (content-transfer-encoding) ... assumed binary encoding\n"),
            std::string::npos);
  // Row 8 holds three parts under a limit of 2.
  EXPECT_NE(run(all[8], 0).log.find("Multipart message with more than 2 parts\n"), std::string::npos);
}
