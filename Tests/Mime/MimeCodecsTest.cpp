// The byte-level MIME engines: transfer codings, unfolding, encoded words,
// boundary search, transfer class scan and the small readers.
#include <OrvaneBase/OVMimeCodecs.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace ov::mime;

namespace {

// Only a view: the pointer is good as long as the string lives and isn't changed, so callers pass
// named strings or parameters that outlast the call.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string encode64(const std::string &s) {
  std::string out(base64EncodedLength(s.size()), '\0');
  // The buffer is sized by base64EncodedLength, then cut to the count the encoder returns, so a
  // disagreement between the two shows up as a wrong string in the comparisons.
  out.resize(base64Encode(u8(s), s.size(), reinterpret_cast<uint8_t *>(out.data())));
  return out;
}

// Decodes `text` in pieces of `piece` bytes (0: at once), then flushes as the
// rules of the caller would.
std::string decode64(const std::string &text, Base64Rules rules, size_t piece = 0, Base64State *out = nullptr) {
  // One state serves all the pieces, so a group of four characters split between two calls still
  // decodes.
  Base64State st{};
  std::string res;
  if (piece == 0) piece = text.size() ? text.size() : 1;
  for (size_t i = 0; i < text.size(); i += piece) {
    size_t n = std::min(piece, text.size() - i);
    // The bound is taken for four characters more than the piece holds, leaving room for output
    // completed by characters carried over from an earlier piece.
    std::vector<uint8_t> buf(base64DecodeBound(n + 4));
    size_t got = base64DecodeUpdate(st, u8(text) + i, n, buf.data(), rules);
    res.append(reinterpret_cast<char *>(buf.data()), got);
    if (rules == Base64Rules::Context && st.atEnd) break;
  }
  uint8_t tail[4];
  // Document text is flushed even when it just stops: "YQ" holds 12 bits, enough for one byte. The
  // other rules flush only once the end was marked, because more text could still follow. The
  // arguments are evaluated before append runs, so tail is filled by the time it is read.
  if (rules == Base64Rules::Document || st.atEnd) res.append(reinterpret_cast<char *>(tail), base64DecodeFlush(st, tail));
  if (out) *out = st;
  return res;
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto &c : s) c = (char)(rng() & 0xff);
  return s;
}

std::string quotedDecode(const std::string &text, size_t piece) {
  QuotedState st{};
  std::string res;
  if (piece == 0) piece = text.size() ? text.size() : 1;
  for (size_t i = 0; i < text.size(); i += piece) {
    size_t n = std::min(piece, text.size() - i);
    // The spare 64 bytes take text that earlier calls held back and that turns out to be literal,
    // such as "=4" followed by something other than a hex digit.
    std::vector<uint8_t> buf(n + 64);
    res.append(reinterpret_cast<char *>(buf.data()), quotedDecodeUpdate(st, u8(text) + i, n, buf.data()));
  }
  uint8_t tail[4];
  // Finishing settles what the last piece left open. In "x=4" the "=4" could still have become an
  // escape, so it comes out only here, while the lone "=" of "x=" is dropped.
  res.append(reinterpret_cast<char *>(tail), quotedDecodeFinish(st, tail));
  return res;
}

std::string quotedEncodeString(const std::string &s) {
  std::string out(quotedEncodedBound(s.size()), '\0');
  out.resize(quotedEncode(u8(s), s.size(), reinterpret_cast<uint8_t *>(out.data())));
  return out;
}

// Collects what the decoder hands over. The callbacks are static because the sink takes plain
// function pointers and a context pointer, here the ChunkOutput itself. They append, so data
// arriving in several calls is joined in order.
struct ChunkOutput {
  std::string data, footer;
  static void onData(void *c, const uint8_t *p, size_t n) {
    static_cast<ChunkOutput *>(c)->data.append(reinterpret_cast<const char *>(p), n);
  }
  static void onFooter(void *c, const uint8_t *p, size_t n) {
    static_cast<ChunkOutput *>(c)->footer.append(reinterpret_cast<const char *>(p), n);
  }
};

ChunkOutput dechunk(const std::string &in, size_t piece, ChunkedState *state = nullptr, size_t *consumedOut = nullptr) {
  ChunkedState st{};
  ChunkOutput out;
  ChunkedSink sink{&ChunkOutput::onData, &ChunkOutput::onFooter, &out};
  if (piece == 0) piece = in.size() ? in.size() : 1;
  size_t consumed = 0;
  // The index moves on by the piece size, not by the count returned, so this relies on the decoder
  // taking a whole piece unless it reaches the end or fails. Both of those stop the loop, which
  // leaves consumed at the exact end of the message.
  for (size_t i = 0; i < in.size() && !st.atEnd && !st.error; i += piece) {
    size_t n = std::min(piece, in.size() - i);
    consumed += chunkedDecode(st, u8(in) + i, n, sink);
  }
  if (state) *state = st;
  if (consumedOut) *consumedOut = consumed;
  return out;
}

} // namespace

// ---------------------------------------------------------------------------

TEST(MimeBase64, EncodesTheStandardVectors) {
  // The inputs cover lengths with remainders 0, 1 and 2 modulo 3, thus no, two and one "=". The
  // bytes FF FE FD split into the six-bit values 63, 63, 59 and 61, which are "//79" and reach the
  // end of the alphabet.
  const std::pair<const char *, const char *> cases[] = {
      {"", ""},         {"a", "YQ=="},         {"ab", "YWI="},         {"abc", "YWJj"},
      {"f", "Zg=="},    {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}, {"hello world", "aGVsbG8gd29ybGQ="},
  };
  for (auto &[in, out] : cases) EXPECT_EQ(encode64(in), out) << in;
}

TEST(MimeBase64, DocumentRulesSkipAndStop) {
  // A group that stays incomplete gives the whole bytes it has: "Y" is 6 bits and gives none, "YQ"
  // 12 bits and one, "YWJ" 18 bits and two. Strings with a NUL inside are built with an explicit
  // length, as the literal would otherwise end there.
  const std::pair<std::string, std::string> cases[] = {
      {"YWJj", "abc"},
      {"YW Jj", "abc"},
      {"YWJj\r\n--", "abc"},
      {"YWI=", "ab"},
      {"Y", ""},
      {"YQ", "a"},
      {"YWJ", "ab"},
      {"YW=Jj", "abc"},                 // "=" is skipped, not an end
      {std::string("YW\0Jj", 5), "a"},  // NUL ends the data
      {"YW-Jj", "a"},                   // so does "-"
      {"!!YW*Jj..", "abc"},
  };
  for (auto &[in, out] : cases) EXPECT_EQ(decode64(in, Base64Rules::Document), out) << in;
}

TEST(MimeBase64, ContextRulesMarkTheEnd) {
  Base64State st{};
  EXPECT_EQ(decode64("YQ==", Base64Rules::Context, 0, &st), "a");
  EXPECT_TRUE(st.atEnd);
  st = {};
  EXPECT_EQ(decode64("YWJj", Base64Rules::Context, 0, &st), "abc");
  // Running out of text after a full group is no end: the caller may still have more to feed.
  // Padding above and the "-" of a boundary below do mark it.
  EXPECT_FALSE(st.atEnd);
  st = {};
  EXPECT_EQ(decode64("YWJj\r\n--boundary", Base64Rules::Context, 0, &st), "abc");
  EXPECT_TRUE(st.atEnd);
  // NUL is only skipped by a context
  EXPECT_EQ(decode64(std::string("YW\0Jj", 5), Base64Rules::Context), "abc");
}

TEST(MimeBase64, RandomDataRoundTripsInLinesAndPieces) {
  // 57 bytes encode to 19 groups, exactly one line of 76 characters. 56 bytes also fill a line,
  // with padding, and 58 bytes start a second one.
  for (size_t n : {0u, 1u, 2u, 3u, 56u, 57u, 58u, 100u, 4095u, 65537u, 300001u}) {
    std::string raw = randomBytes(n, (unsigned)n);
    std::string text(base64EncodedLinesLength(raw.size()), '\0');
    size_t len = base64EncodeLines(u8(raw), raw.size(), reinterpret_cast<uint8_t *>(text.data()));
    ASSERT_EQ(len, text.size());
    if (n) {
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
      size_t firstBreak = text.find("\r\n");
      EXPECT_EQ(firstBreak, std::min<size_t>(76, base64EncodedLength(n)));
    }
    for (size_t piece : {0u, 1u, 3u, 7u, 64u, 4096u}) {
      // Decoding the two largest sizes a few bytes at a time would take very many calls, so just
      // the pieces of 64 and 4096 run for them.
      if (n > 5000 && piece < 64) continue;
      EXPECT_EQ(decode64(text, Base64Rules::Document, piece), raw) << n << " " << piece;
      EXPECT_EQ(decode64(text, Base64Rules::Context, piece), raw) << n << " " << piece;
    }
  }
}

TEST(MimeBase64, VectorPathAgreesWithBytewiseRules) {
  // Junk at every position of long runs: the vector path must stop exactly
  // where the bytewise rules take over.
  std::string raw = randomBytes(3000, 7);
  // 3000 is a multiple of 3, so the 4000 characters carry no padding. The junk bytes have no
  // meaning of their own under the Document rules, so wherever one lands the result must still be
  // the raw data.
  std::string text = encode64(raw);
  std::mt19937 rng(11);
  for (int round = 0; round < 200; round++) {
    std::string t = text;
    size_t at = rng() % t.size();
    const char junk[] = {' ', '\r', '\n', '*', '\t', '~'};
    t.insert(at, 1, junk[rng() % 6]);
    ASSERT_EQ(decode64(t, Base64Rules::Document), raw) << at;
  }
}

TEST(MimeBase64, LineBreaksAtEveryOffsetOfTheVectorBlocks) {
  // Lines of every length up to three vector blocks, broken by CRLF, LF or
  // white space: whole, the text decodes as it does a byte at a time (the
  // bytewise rules), and back to the data.
  std::string raw = randomBytes(700, 5);
  // 700 bytes leave a remainder of 1, so the text ends in "==". With lines of one character, the
  // two "=" even stand on separate lines.
  std::string text = encode64(raw);
  const char *breaks[] = {"\r\n", "\n", " \r\n", "\t"};
  for (size_t line = 1; line <= 100; line++)
    for (const char *br : breaks) {
      std::string t;
      for (size_t i = 0; i < text.size(); i += line) t += text.substr(i, line) + br;
      for (Base64Rules rules : {Base64Rules::Document, Base64Rules::Context, Base64Rules::Padded}) {
        std::string whole = decode64(t, rules);
        // A call with a single byte can't fill a vector block, which makes the second decode the
        // bytewise reference. The comparison with raw then rules out that both are wrong in the
        // same way.
        ASSERT_EQ(whole, decode64(t, rules, 1)) << line << " " << (int)rules;
        ASSERT_EQ(whole, raw) << line << " " << (int)rules;
      }
    }
}

TEST(MimeBase64, StopsAndJunkAfterLineBreaksAgreeWithBytewiseRules) {
  // A byte with a meaning of its own ("=", "-", NUL) or outside the alphabet
  // at every offset of 76-character lines: the first three vector blocks of
  // a line and the scalar tail take the same decisions as the byte rules.
  std::string raw = randomBytes(600, 9);
  // 600 bytes encode without padding, so an "=" in the altered text is there only because it was
  // inserted.
  std::string text(base64EncodedLinesLength(raw.size()), '\0');
  text.resize(base64EncodeLines(u8(raw), raw.size(), reinterpret_cast<uint8_t *>(text.data())));
  const std::string specials[] = {"=", "-", std::string(1, '\0'), "*", "==", "\r\n\r\n"};
  // A full line takes 78 bytes with its CRLF, so the offsets run through the first three lines,
  // their breaks included.
  for (size_t at = 0; at < 3 * 78; at++)
    for (const std::string &x : specials) {
      std::string t = text;
      t.insert(at, x);
      ASSERT_EQ(decode64(t, Base64Rules::Document), decode64(t, Base64Rules::Document, 1)) << at << " " << (int)x[0];
      if (x == "-") continue; // under these rules "-" ends only the call it is in
      Base64State whole{}, bytewise{};
      std::vector<uint8_t> a(base64DecodeBound(t.size())), b(base64DecodeBound(t.size()));
      // Called directly and not through decode64, because the test compares the state as the
      // update leaves it, before a flush could change it.
      size_t na = base64DecodeUpdate(whole, u8(t), t.size(), a.data(), Base64Rules::Padded);
      // Padded stops at the first "=": the bytewise reference stops there too.
      size_t nb = 0, i = 0;
      // The condition is tested after i has moved on, so i ends one past the "=". If padding is
      // met at offset 5, six bytes were fed, i is 6, and paddingAt of the single large call must
      // be 5.
      for (; i < t.size() && !bytewise.padded; i++) nb += base64DecodeUpdate(bytewise, u8(t) + i, 1, b.data() + nb, Base64Rules::Padded);
      ASSERT_EQ(std::string(a.begin(), a.begin() + na), std::string(b.begin(), b.begin() + nb)) << at;
      ASSERT_EQ(whole.padded, bytewise.padded) << at;
      // Equal output is not enough: the state carried into a next call has to match as well, or
      // the two paths would part later on.
      ASSERT_EQ(whole.pos, bytewise.pos) << at;
      if (whole.padded) {
        ASSERT_EQ(whole.paddingAt, i - 1) << at;
      }
    }
}

// ---------------------------------------------------------------------------

TEST(MimeQuoted, DecodesEscapesAndSoftBreaks) {
  // A failed escape gives up only its own characters, and the next "=" starts afresh. In "==41"
  // the first "=" is literal and "=41" becomes "A"; in "=4=41" the "=4" stays and "A" follows.
  const std::pair<std::string, std::string> cases[] = {
      {"a=3Db", "a=b"},   {"a=\r\nb", "ab"},  {"a=\nb", "ab"},        {"a=\rb", "ab"},
      {"a=3db", "a=b"},   {"=41=42", "AB"},   {"=4\r\nx", "=4\r\nx"}, {"plain text\r\n", "plain text\r\n"},
      {"=C3=A9t=C3=A9", "\xC3\xA9t\xC3\xA9"}, {"=\r\n=\r\n", ""},     {"x=", "x"},
      // an "=" that is no escape stays, with what follows it
      {"?ie=UTF8&x=1\r\n", "?ie=UTF8&x=1\r\n"}, {"==41", "=A"}, {"=zz", "=zz"}, {"x=4", "x=4"}, {"=4=41", "=4A"},
      // white space before a soft line break goes with it
      {"a= \t\r\nb", "ab"}, {"a=  x", "a=  x"},
  };
  for (auto &[in, out] : cases)
    for (size_t piece : {0u, 1u, 2u, 3u}) EXPECT_EQ(quotedDecode(in, piece), out) << in << " " << piece;
}

TEST(MimeQuoted, EscapeAndSoftBreakSplitAtEveryPosition) {
  std::string in = "ab=3Dcd=\r\nef=\rgh=\nij=C3=A9\r\n";
  std::string whole = quotedDecode(in, 0);
  EXPECT_EQ(whole, "ab=cdefghij\xC3\xA9\r\n");
  for (size_t cut = 1; cut < in.size(); cut++) {
    QuotedState st{};
    std::string out(in.size() + 32, '\0');
    size_t n = quotedDecodeUpdate(st, u8(in), cut, reinterpret_cast<uint8_t *>(out.data()));
    // The second call writes behind the output of the first. With the cut between the CR and LF of
    // a soft break, the state must remember the CR, or the LF would appear in the text.
    n += quotedDecodeUpdate(st, u8(in) + cut, in.size() - cut, reinterpret_cast<uint8_t *>(out.data()) + n);
    out.resize(n);
    // No finish is called here: the text ends in a plain line break, so the two updates must
    // already have delivered everything.
    EXPECT_EQ(out, whole) << cut;
  }
}

TEST(MimeQuoted, EncoderRoundTripsAndKeepsLinesShort) {
  // Some literals are split in two because a hex escape takes every hex digit that follows it, and
  // the "e" would become part of the escape.
  std::vector<std::string> inputs = {
      "", "hello", "a=b", "trailing space \r\nnext", "tab\t\r\n", "bare\nlf and bare\rcr",
      std::string(300, 'x'), "Gr\xC3\xBC\xC3\x9F" "e " + std::string(200, '\xE9'), randomBytes(5000, 3),
  };
  for (auto &in : inputs) {
    std::string enc = quotedEncodeString(in);
    EXPECT_EQ(quotedDecode(enc, 0), in);
    size_t start = 0;
    // Written as i + 1 < size, since size - 1 would wrap to a huge value when the encoding is
    // empty.
    for (size_t i = 0; i + 1 < enc.size(); i++) {
      if (enc[i] == '\r' && enc[i + 1] == '\n') {
        // The limit of 76 counts the characters without the CRLF, but includes the "=" of a soft
        // break.
        EXPECT_LE(i - start, 76u) << in.substr(0, 20);
        if (i) {
        // White space at the end of a line may be stripped in transport, so it has to be followed
        // by a soft break or be written as an escape.
        EXPECT_TRUE(enc[i - 1] != ' ' && enc[i - 1] != '\t');
      }
        start = i + 2;
      }
    }
    // The last line has no CRLF after it, so the loop didn't measure it.
    EXPECT_LE(enc.size() - start, 76u);
    for (unsigned char c : enc) EXPECT_TRUE(c == '\r' || c == '\n' || c == '\t' || (c >= 32 && c < 127));
  }
  EXPECT_EQ(quotedEncodeString("a=b \r\nc"), "a=3Db=20\r\nc");
  // A bare LF is data and not a line break, so it is escaped; otherwise it could not be told from
  // the encoder's own lines.
  EXPECT_EQ(quotedEncodeString("x\ny"), "x=0Ay");
}

// ---------------------------------------------------------------------------

TEST(MimeChunked, DecodesTheClassicExampleSplitAnywhere) {
  std::string in = "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n";
  for (size_t piece = 0; piece <= in.size(); piece++) {
    ChunkedState st{};
    ChunkOutput out = dechunk(in, piece, &st);
    EXPECT_EQ(out.data, "Wikipedia") << piece;
    EXPECT_TRUE(st.atEnd);
    EXPECT_FALSE(st.error);
  }
  // Fixed pieces cut the text at multiples of one length. This loop adds a single cut at each
  // inner position, with long runs on either side.
  for (size_t cut = 1; cut < in.size(); cut++) {
    ChunkedState st{};
    ChunkOutput out;
    ChunkedSink sink{&ChunkOutput::onData, &ChunkOutput::onFooter, &out};
    chunkedDecode(st, u8(in), cut, sink);
    chunkedDecode(st, u8(in) + cut, in.size() - cut, sink);
    EXPECT_EQ(out.data, "Wikipedia") << cut;
    EXPECT_TRUE(st.atEnd) << cut;
  }
}

TEST(MimeChunked, SizesExtensionsAndFooters) {
  // Sizes are hexadecimal in either case: 1a is 26, the length of this body. Leading zeros don't
  // count towards overflow, so the nine digits 000000010 below are just 16.
  std::string body(26, 'z');
  // dechunk works on a fresh state of its own and overwrites this one, so each check of st speaks
  // of the latest call only.
  ChunkedState st{};
  EXPECT_EQ(dechunk("1a;name=value\r\n" + body + "\r\n0\r\n\r\n", 0, &st).data, body);
  EXPECT_EQ(dechunk("1A\r\n" + body + "\r\n0\r\n\r\n", 0, &st).data, body);
  EXPECT_EQ(dechunk("000000010\r\n0123456789abcdef\r\n0\r\n\r\n", 0, &st).data, "0123456789abcdef");
  EXPECT_FALSE(st.error);
  ChunkOutput out = dechunk("3\r\nabc\r\n0\r\nExpires: 0\r\n\r\n", 0, &st);
  EXPECT_EQ(out.data, "abc");
  // The footer is handed over raw, with its line breaks and the blank line that closes it.
  EXPECT_EQ(out.footer, "Expires: 0\r\n\r\n");
  EXPECT_TRUE(st.atEnd);
  // the footer split across calls is handed over in pieces, nothing lost
  std::string in = "1\r\nx\r\n0\r\nA: 1\r\nB: 2\r\n\r\n";
  for (size_t piece = 1; piece < in.size(); piece++) EXPECT_EQ(dechunk(in, piece).footer, "A: 1\r\nB: 2\r\n\r\n");
}

TEST(MimeChunked, BytesAfterTheEndAreNotConsumed) {
  std::string in = "1\r\nx\r\n0\r\n\r\nGARBAGE";
  size_t consumed = 0;
  ChunkedState st{};
  EXPECT_EQ(dechunk(in, 0, &st, &consumed).data, "x");
  // The trailing text is 7 bytes long, so 11 of the 18 bytes are taken. The count tells a caller
  // where the data after the message begins.
  EXPECT_EQ(consumed, in.size() - 7);
}

TEST(MimeChunked, HugeSizesNeverAllocateAndOverflowIsAnError) {
  ChunkedState st{};
  ChunkOutput out = dechunk("FFFFFFFF\r\nabc", 0, &st);
  EXPECT_EQ(out.data, "abc"); // only what arrived
  EXPECT_FALSE(st.error);
  // The chunk announces 4294967295 bytes and 3 arrived, so 4294967292 are still due.
  EXPECT_EQ(st.remaining, 0xFFFFFFFFull - 3);
  // This size is 4294967296, one more than the largest accepted by default.
  dechunk("100000000\r\n", 0, &st);
  EXPECT_TRUE(st.error);
  dechunk("FFFFFFFF\r\n", 0, &st); // the first chunk fits the limit exactly
  EXPECT_FALSE(st.error);
  ChunkedState two{};
  ChunkOutput sink2;
  ChunkedSink sink{&ChunkOutput::onData, &ChunkOutput::onFooter, &sink2};
  std::string first = "8\r\n12345678\r\n";
  // Both calls share one state, because the limit applies to the sum of the chunk sizes: 8 passes.
  // The second chunk is refused on its size line alone, before any of its data arrives.
  chunkedDecode(two, u8(first), first.size(), sink, 10);
  EXPECT_FALSE(two.error);
  std::string second = "3\r\n";
  chunkedDecode(two, u8(second), second.size(), sink, 10);
  EXPECT_TRUE(two.error); // 11 bytes would pass the limit of 10
}

// ---------------------------------------------------------------------------

namespace {
struct Unfolded {
  std::vector<std::string> lines;
  bool ended = false;
  size_t rest = 0;
};

// Feeds `in` in pieces of `piece` bytes, the way the parser does: the
// unconsumed bytes stay in front of the buffer.
Unfolded unfoldAll(const std::string &in, size_t piece) {
  Unfolded u;
  HeaderUnfolder hu;
  std::string buf;
  size_t fed = 0;
  if (piece == 0) piece = in.size();
  while (!u.ended) {
    size_t raw = 0, consumed = 0;
    auto r = hu.next(u8(buf), buf.size(), &raw, &consumed);
    if (r == HeaderUnfolder::NeedMore) {
      // All the input has been fed and the unfolder still wants more, so the header section never
      // ended. The last bytes stay in buf and are counted in rest.
      if (fed == in.size()) break;
      size_t n = std::min(piece, in.size() - fed);
      buf.append(in, fed, n);
      fed += n;
      continue;
    }
    if (r == HeaderUnfolder::EndOfHeaders) {
      u.ended = true;
    } else {
      // The folds are joined in place at the front of buf, so the line has to be copied out before
      // the erase below removes its bytes.
      size_t len = hu.joinLine(reinterpret_cast<uint8_t *>(buf.data()), raw);
      u.lines.push_back(buf.substr(0, len));
    }
    buf.erase(0, consumed);
  }
  // Counts the bytes not yet fed as well, which makes the result the same for every piece size.
  u.rest = buf.size() + (in.size() - fed);
  return u;
}
} // namespace

TEST(MimeUnfold, LinesFoldsAndTheBlankLine) {
  // Unfolding removes only the line break and keeps the white space after it, so "a" CRLF " b"
  // becomes "a b". A header is finished only when the next byte shows that no fold follows. A CR
  // at the very end stays unread, as it may be half of a CRLF.
  struct Case {
    std::string in;
    std::vector<std::string> lines;
    bool ended;
    size_t rest;
  } cases[] = {
      {"Subject: a\r\n b\r\n\r\nbody", {"Subject: a b"}, true, 4},
      {"A: 1\nB: 2\n\nx", {"A: 1", "B: 2"}, true, 1},
      {"A: 1\rB: 2\r\rx", {"A: 1", "B: 2"}, true, 1},
      {"A: 1\r\n\t2\r\n  3\r\nB: x\r\n\r\n", {"A: 1\t2  3", "B: x"}, true, 0},
      {"A: 1\r\n", {}, false, 6},   // may still be continued
      {"A: 1\r\n\r", {"A: 1"}, false, 1},
      {"\r\nrest", {}, true, 4},
      {"\n", {}, true, 0},
      {"A: 1\r\n\v\fx\r\n\r\n", {"A: 1\v\fx"}, true, 0},
  };
  for (auto &c : cases) {
    for (size_t piece : {0u, 1u, 2u, 3u, 7u}) {
      Unfolded u = unfoldAll(c.in, piece);
      EXPECT_EQ(u.lines, c.lines) << c.in << " piece " << piece;
      EXPECT_EQ(u.ended, c.ended) << c.in << " piece " << piece;
      EXPECT_EQ(u.rest, c.rest) << c.in << " piece " << piece;
    }
  }
}

TEST(MimeUnfold, ManyContinuationsJoinInOnePass) {
  std::string in = "X-Long: start";
  std::string expect = "X-Long: start";
  for (int i = 0; i < 20000; i++) {
    in += "\r\n " + std::to_string(i);
    expect += " " + std::to_string(i);
  }
  in += "\r\n\r\n";
  // The header is about 149 kilobytes long and can't be finished before the blank line, so it
  // gathers in the buffer over some 149 pieces and is joined once.
  Unfolded u = unfoldAll(in, 1000);
  ASSERT_EQ(u.lines.size(), 1u);
  EXPECT_EQ(u.lines[0], expect);
  EXPECT_TRUE(u.ended);
}

// ---------------------------------------------------------------------------

namespace {
// Writes the callbacks into one string: plain text as it is, a word as "[charset:data]". The order
// and limits of the parts can then be checked with a single comparison.
struct WordLog {
  std::string text;
  std::vector<std::string> errors;
  static void plain(void *c, const uint8_t *p, size_t n) {
    static_cast<WordLog *>(c)->text.append(reinterpret_cast<const char *>(p), n);
  }
  static void word(void *c, const uint8_t *cs, size_t cl, const uint8_t *p, size_t n, const uint8_t *, size_t) {
    auto *w = static_cast<WordLog *>(c);
    w->text += "[" + std::string(reinterpret_cast<const char *>(cs), cl) + ":" +
               std::string(reinterpret_cast<const char *>(p), n) + "]";
  }
  static void error(void *c, const char *m) { static_cast<WordLog *>(c)->errors.push_back(m); }
};

WordLog split(const std::string &s) {
  WordLog log;
  // The decoded bytes handed to the callbacks may lie in this buffer, which dies with the
  // function. The log is unaffected, since the callbacks copy them into strings.
  std::vector<uint8_t> scratch(s.size() + 64);
  EncodedWordSink sink{&WordLog::plain, &WordLog::word, &WordLog::error, &log};
  splitEncodedWords(u8(s), s.size(), scratch.data(), sink);
  return log;
}
} // namespace

TEST(MimeEncodedWords, SplitsAndDecodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"=?iso-8859-1?q?caf=E9?=", "[iso-8859-1:caf\xE9]"},
      {"=?utf-8?b?w6k=?=", "[utf-8:\xC3\xA9]"},
      {"=?utf-8?B?w6k?=", "[utf-8:\xC3\xA9]"},
      {"a =?x?q?1?= =?x?Q?2?= b", "a [x:1] [x:2] b"},
      {"=?x?q?a_b=3d?=", "[x:a b=]"},
      {"=?x?q?ab=4?=", "[x:ab]"},
      {"no words = here?", "no words = here?"},
      {"=?us-ascii?q?" "?=", "[us-ascii:]"},
  };
  for (auto &[in, out] : cases) {
    WordLog log = split(in);
    EXPECT_EQ(log.text, out) << in;
    EXPECT_TRUE(log.errors.empty()) << in;
  }
}

TEST(MimeEncodedWords, MalformedWordsStopTheLine) {
  // What came before the bad word is still delivered, including words already decoded, then one
  // error is reported and the rest of the line is left out. "b?c" has the "?" that ends the data
  // but no "=" after it, hence the last message and not "data terminator missing".
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"ab =?x", "ab ", "Bad encoded word - character set missing"},
      {"ab =?xyz", "ab ", "Bad encoded word - character set terminator missing"},
      {"ab =?xyz?", "ab ", "Bad encoded word - content type missing"},
      {"ab =?xyz?z?d?=", "ab ", "Bad encoded word - content type unknown"},
      {"ab =?xyz?q", "ab ", "Bad encoded word - content type terminator missing"},
      {"ab =?xyz?q?", "ab ", "Bad encoded word - data missing"},
      {"=?iso-8859-1?q?abc", "", "Bad encoded word - data terminator missing"},
      {"x =?a?q?b?c", "x ", "Bad encoded word - encoded word terminator missing"},
      {"=?a?q?1?= =?a?q?b?c", "[a:1] ", "Bad encoded word - encoded word terminator missing"},
  };
  for (auto &[in, text, message] : cases) {
    WordLog log = split(in);
    EXPECT_EQ(log.text, text) << in;
    // An assertion, since the next line reads the first error and must not run without one.
    ASSERT_EQ(log.errors.size(), 1u) << in;
    EXPECT_EQ(log.errors[0], message) << in;
  }
}

// ---------------------------------------------------------------------------

namespace {
// All boundary offsets found when `in` arrives in pieces of `piece` bytes.
std::vector<size_t> findAll(const std::string &in, const std::string &b, size_t piece) {
  std::vector<size_t> found;
  BoundaryFinder f;
  f.reset(0);
  size_t avail = 0;
  if (piece == 0) piece = in.size();
  for (;;) {
    size_t at;
    // The text stays in one place and only the visible length grows, so the offsets found count
    // from the start of the whole input.
    if (f.find(u8(in), avail, u8(b), b.size(), &at)) {
      found.push_back(at);
      // Without the skip the finder would report the same boundary again. The loop then searches
      // once more before adding bytes, as one piece may hold several boundaries.
      f.skip(at);
      continue;
    }
    if (avail == in.size()) break;
    avail = std::min(in.size(), avail + piece);
  }
  return found;
}
} // namespace

TEST(MimeBoundary, FoundOnlyAtLineStarts) {
  // The finder looks no further than the boundary itself: it also reports the closing "--B--" at
  // 24 and the last "--B" at 35, which has nothing after it. Judging the rest of the line is the
  // task of examineBoundaryLine.
  std::string in = "--B\r\npre --B no\r\n--B\r\nx\n--B--\rz--B\r--B";
  // at the start, after CR LF, after LF and after a lone CR; "z--B" and
  // "pre --B" are not at line starts
  std::vector<size_t> expect = {0, 17, 24, 35};
  EXPECT_EQ(findAll(in, "--B", 0), expect);
  for (size_t piece : {1u, 2u, 3u, 5u}) EXPECT_EQ(findAll(in, "--B", piece), expect) << piece;
}

TEST(MimeBoundary, HugeBoundaryFedByteByByte) {
  std::string b = "--" + std::string(100 * 1024, 'q');
  // The first candidate matches for 5000 bytes and then fails. Fed byte by byte, a search that
  // compared each partial boundary from its start again would need about ten billion comparisons.
  std::string in = "preamble\r\n" + b.substr(0, 5000) + "x\r\n" + b + "\r\nbody\r\n" + b + "--\r\n";
  std::vector<size_t> got = findAll(in, b, 1);
  ASSERT_EQ(got.size(), 2u);
  // 10 bytes of preamble with its CRLF, 5000 of the false start, and 3 for "x" CRLF: 5013.
  EXPECT_EQ(got[0], 10u + 5000 + 3);
}

TEST(MimeBoundary, ExaminesTheRestOfTheLine) {
  // A verdict waits while the bytes could still go either way: a "-" may become "--", and a CR may
  // be followed by an LF that belongs to the line. Other text after the boundary rejects it, so a
  // longer boundary with the same beginning isn't mistaken for this one.
  const std::tuple<std::string, BoundaryLine, size_t> cases[] = {
      {"\r\nx", BoundaryLine::Delimiter, 2}, {"\nx", BoundaryLine::Delimiter, 1},
      {"--\r\n", BoundaryLine::Close, 4},    {"  \t\r\n", BoundaryLine::Delimiter, 5},
      {"-- \n", BoundaryLine::Close, 4},     {"\rx", BoundaryLine::Delimiter, 1},
      {"", BoundaryLine::NeedMore, 0},       {"-", BoundaryLine::NeedMore, 0},
      {"--", BoundaryLine::NeedMore, 0},     {"\r", BoundaryLine::NeedMore, 0},
      {"  ", BoundaryLine::NeedMore, 0},     {"-x\r\n", BoundaryLine::NotBoundary, 0},
      {"x\r\n", BoundaryLine::NotBoundary, 0}, {"--x\r\n", BoundaryLine::NotBoundary, 0},
  };
  for (auto &[rest, verdict, end] : cases) {
    std::string buf = "--B" + rest;
    size_t lineEnd = 0;
    EXPECT_EQ(examineBoundaryLine(u8(buf), buf.size(), 3, &lineEnd), verdict) << rest;
    if (verdict == BoundaryLine::Delimiter || verdict == BoundaryLine::Close) {
      // lineEnd counts from the start of the buffer, so the 3 bytes of "--B" are added to the
      // expected length.
      EXPECT_EQ(lineEnd, 3 + end) << rest;
    }
  }
}

// ---------------------------------------------------------------------------

TEST(MimeTransferClass, Verdicts) {
  // Binary outweighs the other classes: a lone CR or LF, a NUL or a line of more than 998 bytes is
  // enough, even when high bytes are present. The 998 doesn't include the CRLF, and a last line
  // without one is measured too.
  const std::pair<std::string, TransferClass> cases[] = {
      {"", TransferClass::SevenBit},
      {"hello\r\nworld", TransferClass::SevenBit},
      {"Gr\xFC\xDF" "e\r\n", TransferClass::EightBit},
      {"a\nb", TransferClass::Binary},
      {"a\rb", TransferClass::Binary},
      {"ab\r", TransferClass::Binary},
      {std::string("a\0b", 3), TransferClass::Binary},
      {"\xFF" + std::string(20, 'a') + "\n", TransferClass::Binary},
      {std::string(998, 'a') + "\r\n" + std::string(998, 'b'), TransferClass::SevenBit},
      {std::string(999, 'a'), TransferClass::Binary},
      {"x\r\n" + std::string(999, 'a') + "\r\n", TransferClass::Binary},
  };
  for (auto &[in, verdict] : cases) EXPECT_EQ(scanTransferClass(u8(in), in.size()), verdict) << in.substr(0, 30);
}

TEST(MimeReaders, Decimal32) {
  const std::tuple<std::string, bool, uint32_t, bool> cases[] = {
      {"10", true, 10, false},           {"  +5 ", true, 5, false},         {"abc", false, 0, false},
      {"", false, 0, false},             {"4294967295", true, 4294967295u, false},
      {"4294967296", true, 0xffffffffu, true}, {"99999999999999999999999", true, 0xffffffffu, true},
      {"007x", true, 7, false},
  };
  for (auto &[in, any, value, overflow] : cases) {
    // Starts at 1 so that the cases without digits show that the reader writes 0 itself. Too large
    // a number still counts as read: it is held at 4294967295 and flagged as overflow.
    uint32_t v = 1;
    bool over = false;
    EXPECT_EQ(parseDecimal32(u8(in), in.size(), &v, &over), any) << in;
    EXPECT_EQ(v, value) << in;
    EXPECT_EQ(over, overflow) << in;
  }
}

TEST(MimeReaders, CharsetForXml) {
  // The declared return type matters: it copies the name into a string before the local buffer
  // goes away.
  auto sniff = [](const std::string &s) -> std::string {
    char out[32];
    return charsetForXml(u8(s), s.size(), out) ? out : "(nil)";
  };
  EXPECT_EQ(sniff("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>"), "iso-8859-1");
  EXPECT_EQ(sniff("<?xml version='1.0' encoding = 'Windows-1252' ?>"), "windows-1252");
  EXPECT_EQ(sniff("<?xml version=\"1.0\"?><root encoding=\"koi8-r\"/>"), "utf-8"); // stops at "?>"
  EXPECT_EQ(sniff("<?xml version=\"1.0\"?>"), "utf-8");
  EXPECT_EQ(sniff(std::string("\xFF\xFE<\0?\0", 6)), "utf-16");
  EXPECT_EQ(sniff("\xEF\xBB\xBF<?xml"), "utf-8");
  // Three bytes are too few to decide and give nil, while the longer text below without a
  // declaration falls back to "utf-8".
  EXPECT_EQ(sniff("<ro"), "(nil)");
  EXPECT_EQ(sniff("<root/>"), "utf-8");
  EXPECT_EQ(sniff(std::string("\0<\0?", 4)), "utf-16");
  EXPECT_EQ(sniff(std::string("\0\0\0<", 4)), "ucs-4");
  std::string wide;
  // Puts a NUL after each character, which makes the text UTF-16 in little-endian order.
  for (char c : std::string("<?xml version=\"1.0\" encoding=\"utf-16le\"?>")) wide += std::string(1, c) + '\0';
  EXPECT_EQ(sniff(wide), "utf-16le");
  // Four bytes fewer removes the two units of "?>", so the name must be accepted as soon as its
  // closing quote is there.
  EXPECT_EQ(sniff(wide.substr(0, wide.size() - 4)), "utf-16le");
  EXPECT_EQ(sniff(wide.substr(0, wide.size() - 3)), "utf-16le"); // a partial last unit is not read
}
