// The byte engines under the NSData additions, driven directly.
#include "../../Source/Additions/OVCategories/OVByteCodecs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace ov::codec;

namespace {

// Checks the MD5, hex and uuencode codecs against fixed texts and by round trips of generated
// bytes. The helpers size the output buffers, call the codec and return strings or vectors, so a
// test reads as input against result. Uudecoding takes two passes: a scan that reports header,
// length and end, then the body. Further tests feed MD5 and the hex decoder in pieces, to show
// that state carried between calls does not change the result.
std::string digestHex(const uint8_t d[kMD5DigestLength]) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < kMD5DigestLength; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string md5Hex(const std::string &text) {
  uint8_t d[kMD5DigestLength];
  md5(text.data(), text.size(), d);
  return digestHex(d);
}

// The C++ standard fixes the output of mt19937, so a seed gives the same bytes on every platform
// and a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = uint8_t(gen());
  return v;
}

std::string encodeHex(const std::vector<uint8_t> &bytes) {
  std::string s(bytes.size() * 2, '\0');
  hexEncode(bytes.data(), bytes.size(), s.data());
  return s;
}

// Decodes `text`; nullopt-like failure reported as {false, {}}.
std::pair<bool, std::vector<uint8_t>> decodeHex(const std::string &text) {
  std::vector<uint8_t> out(text.size() / 2 + 1);
  ptrdiff_t n = hexDecode(reinterpret_cast<const uint8_t *>(text.data()), text.size(), out.data());
  if (n < 0) return {false, {}};
  out.resize(size_t(n));
  return {true, out};
}

std::string uuBody(const std::vector<uint8_t> &bytes) {
  std::string s(uuencodedBodyLength(bytes.size()), '\0');
  size_t n = uuencodeBody(bytes.data(), bytes.size(), s.data());
  EXPECT_EQ(n, s.size());
  return s;
}

struct Decoded {
  UUDecodeScan scan;
  std::vector<uint8_t> bytes;
  std::string name;
};

Decoded uuDecode(const std::string &text) {
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  Decoded d;
  d.scan = uudecodeScan(p, text.size());
  // decodedLength comes from the scan, so the scan must run first; the body is then given exactly
  // that much room.
  d.bytes.resize(d.scan.decodedLength);
  uudecodeBody(p, text.size(), d.scan, d.bytes.data());
  if (d.scan.headerFound) d.name = text.substr(d.scan.nameOffset, d.scan.nameLength);
  return d;
}

} // namespace

TEST(MD5, RFC1321TestSuite) {
  const std::pair<const char *, const char *> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &[text, digest] : cases) EXPECT_EQ(md5Hex(text), digest) << '"' << text << '"';
}

TEST(MD5, MillionAsAndPaddingBoundaries) {
  // 1,000,000 is exactly 15,625 blocks of 64 bytes, so the padding falls in a block of its own.
  EXPECT_EQ(md5Hex(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
  // Lengths around the 56-byte padding edge and the block edge.
  EXPECT_EQ(md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 still fits one block, while 56
  // + 9 = 65 needs a second.
  EXPECT_EQ(md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

TEST(MD5, PiecewiseFeedingEqualsOneCall) {
  const auto data = randomBytes(10000, 7);
  uint8_t whole[kMD5DigestLength];
  md5(data.data(), data.size(), whole);
  std::mt19937 gen(3);
  for (int round = 0; round < 20; ++round) {
    MD5Context ctx;
    md5Init(&ctx);
    size_t at = 0;
    while (at < data.size()) {
      // Pieces run from 0 to 149 bytes: empty calls, pieces that only part-fill a 64-byte block,
      // and pieces that span more than one. gen lives outside the round loop, so each round goes
      // on with new piece sizes.
      size_t n = std::min<size_t>(gen() % 150, data.size() - at);
      md5Update(&ctx, data.data() + at, n);
      at += n;
    }
    uint8_t pieces[kMD5DigestLength];
    md5Final(&ctx, pieces);
    EXPECT_EQ(digestHex(pieces), digestHex(whole));
  }
}

TEST(Hex, EncodesUpperCaseHighHalfFirst) {
  EXPECT_EQ(encodeHex({0x00, 0xAB, 0xFF}), "00ABFF");
  EXPECT_EQ(encodeHex({}), "");
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[size_t(i)] = uint8_t(i);
  const std::string text = encodeHex(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "FEFF");
  EXPECT_EQ(decodeHex(text).second, all);
}

TEST(Hex, DecodeTable) {
  const std::vector<uint8_t> abff{0x00, 0xAB, 0xFF};
  // White space may stand even between the two digits of a byte, as in "a b". An odd number of
  // digits, a foreign character or text without a digit fails, and decodeHex then returns no
  // bytes.
  const struct {
    std::string text;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"00 ab\nFF", true, abff},
      {"a b", true, {0xAB}},
      {" \t\r\n\v\fDe\tad\n", true, {0xDE, 0xAD}},
      {"aBcD", true, {0xAB, 0xCD}},
      {"abc", false, {}},
      {"0x12", false, {}},
      {"   ", false, {}},
      {"", false, {}},
      {"12g4", false, {}},
      {"1 ", false, {}},
      {"12\x80", false, {}},
  };
  for (const auto &c : cases) {
    auto [ok, bytes] = decodeHex(c.text);
    EXPECT_EQ(ok, c.ok) << '"' << c.text << '"';
    EXPECT_EQ(bytes, c.bytes) << '"' << c.text << '"';
  }
}

TEST(Hex, RoundTripOfRandomBytes) {
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 1023u}) {
    const auto data = randomBytes(n, unsigned(n));
    // A failed decode yields an empty vector, which cannot equal data of one byte or more, so
    // success needs no check of its own.
    EXPECT_EQ(decodeHex(encodeHex(data)).second, data) << n;
  }
}

TEST(UUEncode, KnownLines) {
  // The count 3 plus 32 is '#'. The bytes split into the 6-bit values 16, 54, 5 and 52, which plus
  // 32 give '0', 'V', '%' and 'T'.
  EXPECT_EQ(uuBody({0x43, 0x61, 0x74}), "#0V%T\n");
  EXPECT_EQ(uuBody({}), "");
  EXPECT_EQ(uuBody({0x00}), "!````\n");
  const std::string two = uuBody(std::vector<uint8_t>(46, 0x41));
  // A full line holds 45 bytes: 1 count, 60 data characters and a line feed make 62. The 46th byte
  // needs 1 + 4 + 1 = 6 more. The size must hold before the indexing below, hence ASSERT.
  ASSERT_EQ(two.size(), 62u + 6u);
  EXPECT_EQ(two[0], 'M');
  EXPECT_EQ(two[61], '\n');
  EXPECT_EQ(two.substr(62), "!00``\n");
}

TEST(UUEncode, RoundTripOfEveryLineLength) {
  for (size_t n = 0; n <= 45; ++n) {
    const auto data = randomBytes(n, unsigned(100 + n));
    const std::string text = "begin 600 f\n" + uuBody(data) + "`\nend\n";
    const Decoded d = uuDecode(text);
    EXPECT_TRUE(d.scan.headerFound);
    EXPECT_TRUE(d.scan.endFound);
    EXPECT_EQ(d.bytes, data) << n;
    // The search starts at offset 10, just past the second space of the header.
    EXPECT_EQ(text.find(' ', 6 + 4), std::string::npos) << "no spaces in data lines, n=" << n;
  }
  // Every length again, all lines in one text.
  std::vector<uint8_t> all;
  std::string text = "begin 644 all\n";
  for (size_t n = 1; n <= 45; ++n) {
    const auto data = randomBytes(n, unsigned(200 + n));
    all.insert(all.end(), data.begin(), data.end());
    text += uuBody(data);
  }
  text += "`\nend\n";
  EXPECT_EQ(uuDecode(text).bytes, all);
  // A large body in full lines.
  const auto big = randomBytes(100000, 9);
  EXPECT_EQ(uuDecode("begin 644 big\n" + uuBody(big) + "`\nend\n").bytes, big);
}

TEST(UUDecode, HeaderRules) {
  // The first usable header wins and lines before it are skipped. The mode is read as octal;
  // without octal digits, as in "89 x", it is 0 and the text belongs to the name. Spaces between
  // mode and name are dropped, trailing ones kept, and a CR before the line feed is not part of
  // the name.
  const struct {
    std::string text;
    bool header;
    uint32_t mode;
    std::string name;
  } cases[] = {
      {"junk\nmore\nbegin 755 run.sh\r\n#0V%T\n`\nend\n", true, 0755, "run.sh"},
      {"begin 644   spaced name \n", true, 0644, "spaced name "},
      {"begin x\n", true, 0, "x"},
      {"begin \r\n", true, 0, ""},
      {"begin \n", false, 0, ""},           // six characters: too short
      {"Begin 644 a\n", false, 0, ""},
      {" begin 644 a\n", false, 0, ""},
      {"begin 644 a", false, 0, ""},        // no line feed: not a line
      {"begin 644 caf\xc3\xa9\nbegin 600 ok\n", true, 0600, "ok"},
      {"begin 1234567 x\n", true, 01234567, "x"},
      {"begin 89 x\n", true, 0, "89 x"},
  };
  for (const auto &c : cases) {
    const Decoded d = uuDecode(c.text);
    EXPECT_EQ(d.scan.headerFound, c.header) << c.text;
    EXPECT_EQ(d.scan.mode, c.mode) << c.text;
    EXPECT_EQ(d.name, c.name) << c.text;
  }
}

TEST(UUDecode, DataLineRules) {
  // A line with count zero ends the data and sets endFound, whether or not "end" follows. In "#0V"
  // the values 16, 54, 0 and 0 give 0x43, 0x60 and 0, since the count asks for three bytes. '_' is
  // 95, and 95 - 32 = 63.
  const struct {
    std::string body;
    bool end;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"#0V%T\n`\nend\n", true, {'C', 'a', 't'}},
      {"#0V%T\r\n`\r\nend\r\n", true, {'C', 'a', 't'}},
      {"#0V%T\n", false, {'C', 'a', 't'}},               // no trailer: still decoded
      {"#0V%T\n \nignored\n", true, {'C', 'a', 't'}},     // a space count also ends
      {"#0V%T\n\n#0V%T\n", true, {'C', 'a', 't'}},        // an empty line ends
      {"#0V%T\n\r\n#0V%T\n", true, {'C', 'a', 't'}},
      {"#0V\n", false, {'C', 0x60, 0}},                   // missing characters are 0
      {"\"0V\r\n", false, {'C', 0x60}},                   // the CR is not data (0x6B if it were)
      {"!0V%T\n", false, {'C'}},                          // surplus characters ignored
      {"#0V%T\n#0V%T", false, {'C', 'a', 't'}},           // text after the last LF ignored
      {"_\n", false, std::vector<uint8_t>(63, 0)},        // the largest count, no characters
  };
  for (const auto &c : cases) {
    const Decoded d = uuDecode("begin 644 x\n" + c.body);
    EXPECT_TRUE(d.scan.headerFound);
    EXPECT_EQ(d.scan.endFound, c.end) << c.body;
    EXPECT_EQ(d.bytes, c.bytes) << c.body;
  }
}

TEST(UUDecode, NoHeaderDecodesNothing) {
  for (const char *text : {"", "\n", "#0V%T\n`\nend\n", "begin"}) {
    const Decoded d = uuDecode(text);
    EXPECT_FALSE(d.scan.headerFound);
    EXPECT_EQ(d.scan.decodedLength, 0u);
    EXPECT_EQ(d.scan.mode, 0u);
  }
}

TEST(Hex, PiecewiseDecodingCarriesASplitByte) {
  const std::string text = "4 1\n42 4";
  // Every split point, including one between the two digits of a byte.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    HexDecoder d;
    uint8_t out[8];
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    ptrdiff_t a = d.feed(p, cut, out);
    // The result becomes the offset into out, so a failure (-1) must stop the test here.
    ASSERT_GE(a, 0);
    ptrdiff_t b = d.feed(p + cut, text.size() - cut, out + a);
    ASSERT_GE(b, 0);
    // Asking does not drop the pending digit: the '3' fed next completes it to 0x43.
    EXPECT_FALSE(d.finish()) << cut;  // the last 4 has no partner
    uint8_t tail[1];
    const uint8_t one = '3';
    EXPECT_EQ(d.feed(&one, 1, tail), 1);
    EXPECT_TRUE(d.finish());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), size_t(a + b)), "AB") << cut;
    EXPECT_EQ(tail[0], 0x43);
  }
  // UTF-16 units: anything from 0x80 up fails, even fullwidth digits.
  HexDecoder wide;
  const uint16_t units[] = {'4', '1', 0xFF11};
  uint8_t out[4];
  // One bad unit fails the entire call, though the two digits before it are valid.
  EXPECT_EQ(wide.feed(units, 3, out), -1);
  EXPECT_FALSE(wide.finish());
  EXPECT_EQ(wide.feed(units, 2, out), -1);  // stays failed
}
