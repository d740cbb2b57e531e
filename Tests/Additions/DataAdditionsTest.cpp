// NSData additions: hexadecimal text, MD5, uuencode and uudecode.
#include "AdditionsSupport.h"

#include <OrvaneBase/OVCategories.h>

#include <random>
#include <vector>

using additions_test::ns;
using additions_test::raised;
using additions_test::str;

namespace {

// Checks the NSData additions against results worked out beforehand, or by running an encoder's
// output back through its decoder. The helpers turn C++ strings and vectors into NSData and back,
// so comparisons run on std::string with explicit lengths. MD5 digests are read through the
// hexadecimal text, so an error there shows up in both tests. The uuencode and uudecode functions
// append to a destination passed in by the caller, which the tests then read. A pool must be open
// before the helpers are called and outlive what they return.
NSData *dataOf(const std::string &bytes) {
  return NSData::dataWithBytes(bytes.data(), NSUInteger(bytes.size()));
}
NSData *dataOf(const std::vector<uint8_t> &bytes) {
  return NSData::dataWithBytes(bytes.data(), NSUInteger(bytes.size()));
}
// Copies by length, so zero bytes don't cut the result short. The copy also stays as it was when
// the data object grows later.
std::string bytesOf(NSData *d) {
  return std::string(static_cast<const char *>(d->bytes()), d->length());
}
NSMutableData *emptyData() { return NSMutableData::data(); }

// The initializer takes over the reference from alloc, and the caller owns the result. Bad text
// raises, so nothing comes back to release.
NSData *fromHex(NSString *text) { return initWithHexadecimalRepresentation(NSData::alloc(), text); }

TEST(DataHex, EncodeAndDecode) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(str(hexadecimalRepresentation(dataOf(std::string("\x00\xAB\xFF", 3)))), "00ABFF");
  EXPECT_EQ(str(hexadecimalRepresentation(dataOf(std::string()))), "");

  // White space may stand between digit pairs and even inside one: "a b" is the single byte AB.
  const std::pair<const char *, std::string> good[] = {
      {"00 ab\nFF", std::string("\x00\xAB\xFF", 3)},
      {"a b", "\xAB"},
      {"\t4142\r\n43", "ABC"},
  };
  for (const auto &[text, bytes] : good) {
    ov::Ref<NSData> d = ov::adopt(fromHex(ns(text)));
    EXPECT_EQ(bytesOf(d), bytes) << text;
  }
}

TEST(DataHex, BadTextReleasesTheReceiverAndRaises) {
  ov::AutoreleasePool pool;
  // The message is "%@: ..." filled with the operation's name, which ends in its own colon.
  const char *bad[] = {"abc", "0x12", "   ", "", "12 3", "zz"};
  // Refused are an odd number of digits ("abc", or "12 3" without its space), characters that are
  // not digits ("0x12", "zz"), and text with no digit at all. Empty text is therefore an error,
  // although empty data encodes to empty text.
  for (const char *text : bad)
    EXPECT_EQ(raised([&] { fromHex(ns(text)); }),
              "NSInvalidArgumentException: initWithHexadecimalRepresentation:: invalid hexadeciaml string data")
        << text;
  EXPECT_EQ(raised([] { fromHex(nullptr); }),
            "NSInvalidArgumentException: initWithHexadecimalRepresentation:: invalid hexadeciaml string data");
  // Non-ASCII characters never pass for digits, whatever they look like.
  const unichar fullwidthOne[] = {0xFF11, 0xFF12};
  EXPECT_NE(raised([&] { fromHex(NSString::stringWithCharacters(fullwidthOne, 2)); }), "<nothing raised>");
  const unichar digitsThenAccent[] = {'1', '2', 0x00E9};
  EXPECT_NE(raised([&] { fromHex(NSString::stringWithCharacters(digitsThenAccent, 3)); }), "<nothing raised>");
}

TEST(DataMD5, RFC1321Vectors) {
  ov::AutoreleasePool pool;
  // MD5 works on 64-byte blocks and adds at least 9 bytes of padding and length. The 62-character
  // text fits one block but its padding spills into a second; the 80-character text needs two
  // blocks by itself.
  const std::pair<const char *, const char *> cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto &[text, digest] : cases) {
    NSData *d = md5Digest(dataOf(std::string(text)));
    EXPECT_EQ(d->length(), 16u);
    EXPECT_EQ(str(hexadecimalRepresentation(d)), digest) << text;
  }
}

std::string uuencoded(NSData *data, NSString *name, int mode) {
  NSMutableData *out = emptyData();
  EXPECT_TRUE(uuencodeInto(data, out, name, mode));
  return bytesOf(out);
}

TEST(DataUUEncode, Format) {
  ov::AutoreleasePool pool;
  // '#' is 32 + 3, the byte count. The bytes 43 61 74 split into the 6-bit values 16, 54, 5 and
  // 52, and adding 32 to each gives 0V%T. The line with a lone grave accent has count 0 and ends
  // the data.
  EXPECT_EQ(uuencoded(dataOf(std::string("Cat")), ns("cat.txt"), 0644), "begin 644 cat.txt\n#0V%T\n`\nend\n");
  EXPECT_EQ(uuencoded(dataOf(std::string()), ns("e"), 0644), "begin 644 e\n`\nend\n");
  EXPECT_EQ(uuencoded(dataOf(std::string()), ns(" \t "), 0600), "begin 600 untitled\n`\nend\n");
  // The mode is octal with at least three digits, so 7 becomes 007 while 0100755 keeps all six.
  EXPECT_EQ(uuencoded(dataOf(std::string()), nullptr, 7), "begin 007 untitled\n`\nend\n");
  EXPECT_EQ(uuencoded(dataOf(std::string()), ns("  padded.bin \n"), 0100755), "begin 100755 padded.bin\n`\nend\n");
  // A name can never break the header line or carry non-ASCII bytes.
  const unichar odd[] = {'a', '\n', 'b', 0x00E9, 'c'};
  EXPECT_EQ(uuencoded(dataOf(std::string()), NSString::stringWithCharacters(odd, 5), 0644),
            "begin 644 a?b?c\n`\nend\n");

  const std::string lines = uuencoded(dataOf(std::string(46, 'x')), ns("f"), 0644);
  const size_t first = lines.find('\n') + 1;
  EXPECT_EQ(lines[first], 'M');
  // 45 bytes become 60 characters; with the count character and the line feed the first line takes
  // 62. The next line starts there, and '!' is 32 + 1 for the one byte left over.
  EXPECT_EQ(lines[first + 62], '!');

  // Appends to what is there already.
  NSMutableData *out = emptyData();
  out->appendBytes("head\n", 5);
  uuencodeInto(dataOf(std::string("Cat")), out, ns("c"), 0644);
  EXPECT_EQ(bytesOf(out), "head\nbegin 644 c\n#0V%T\n`\nend\n");
}

TEST(DataUUEncode, RoundTripWithEveryLineLength) {
  ov::AutoreleasePool pool;
  std::mt19937 gen(11);
  // A line holds at most 45 bytes, so these lengths cover each possible last line, including those
  // that are no multiple of 3.
  for (size_t n = 0; n <= 45; ++n) {
    std::vector<uint8_t> bytes(n);
    for (auto &b : bytes) b = uint8_t(gen());
    NSMutableData *text = emptyData();
    uuencodeInto(dataOf(bytes), text, ns("blob.bin"), 0640);
    NSMutableData *back = emptyData();
    NSString *name = nullptr;
    int mode = -1;
    EXPECT_TRUE(uudecodeInto(text, back, &name, &mode)) << n;
    EXPECT_EQ(bytesOf(back), std::string(bytes.begin(), bytes.end())) << n;
    EXPECT_EQ(str(name), "blob.bin");
    EXPECT_EQ(mode, 0640);
  }
  // Many lines of binary data, the last one short.
  std::vector<uint8_t> big(45 * 100 + 17);
  // 4517 bytes make 100 full lines and one of 17, which is five groups of 3 and 2 bytes over.
  for (auto &b : big) b = uint8_t(gen());
  NSMutableData *text = emptyData();
  uuencodeInto(dataOf(big), text, ns("big"), 0644);
  NSMutableData *back = emptyData();
  EXPECT_TRUE(uudecodeInto(text, back, nullptr, nullptr));
  EXPECT_EQ(bytesOf(back), std::string(big.begin(), big.end()));
}

TEST(DataUUDecode, HeadersTrailersAndBadInput) {
  ov::AutoreleasePool pool;
  const struct {
    std::string text;
    bool found;
    std::string name;
    int mode;
    std::string bytes;
  } cases[] = {
      {"junk\nbegin 755 run.sh\r\n#0V%T\n`\nend\n", true, "run.sh", 0755, "Cat"},
      {"begin 644 a\n#0V%T\n#0V%T\n", true, "a", 0644, "CatCat"},  // no trailer
      {"begin 644 a\r\n#0V%T\r\n`\r\nend\r\n", true, "a", 0644, "Cat"},
      {"begin 644 a\n#0V%T\n\n#0V%T\n", true, "a", 0644, "Cat"},    // empty line ends the data
      {"#0V%T\n`\nend\n", false, "<nil>", 0, ""},
      {"", false, "<nil>", 0, ""},
      {"begin 644 caf\xC3\xA9\n#0V%T\n", false, "<nil>", 0, ""},   // non-ASCII name: no header
      {"begin 644 a", false, "<nil>", 0, ""},                      // no line feed
  };
  for (const auto &c : cases) {
    NSMutableData *out = emptyData();
    // Neither start value may survive. Without a header the name must come back nil, which str
    // shows as <nil>, and the mode 0.
    NSString *name = "sentinel"_ns;
    int mode = -1;
    EXPECT_EQ(uudecodeInto(dataOf(c.text), out, &name, &mode), c.found ? YES : NO) << c.text;
    EXPECT_EQ(str(name), c.name) << c.text;
    EXPECT_EQ(mode, c.mode) << c.text;
    EXPECT_EQ(bytesOf(out), c.bytes) << c.text;
  }
}

TEST(DataUUDecode, NilDestinationsAreHarmless) {
  ov::AutoreleasePool pool;
  EXPECT_TRUE(uuencodeInto(dataOf(std::string("Cat")), nullptr, ns("c"), 0644));
  NSString *name = nullptr;
  int mode = 0;
  EXPECT_TRUE(uudecodeInto(dataOf(std::string("begin 644 c\n#0V%T\n`\n")), nullptr, &name, &mode));
  EXPECT_EQ(str(name), "c");
  EXPECT_EQ(mode, 0644);
}

// Source and destination are one object. It grows while decoded bytes are appended, so the decoder
// must keep to the text as it stood at the start.
TEST(DataUUDecode, IntoTheTextItself) {
  ov::AutoreleasePool pool;
  NSMutableData *text = emptyData();
  uuencodeInto(dataOf(std::string("Hello, world")), text, ns("h"), 0644);
  const std::string before = bytesOf(text);
  EXPECT_TRUE(uudecodeInto(text, text, nullptr, nullptr));
  EXPECT_EQ(bytesOf(text), before + "Hello, world");
}

TEST(DataCategories, RegisteredWithTheRuntime) {
  // The colons are part of a selector's name, one for each argument, so a missing colon would make
  // the lookup fail.
  for (const char *op : {"hexadecimalRepresentation", "initWithHexadecimalRepresentation:", "md5Digest",
                         "uuencodeInto:name:mode:", "uudecodeInto:name:mode:"})
    EXPECT_TRUE(NSObject::instancesRespondToSelector(NSData::classObject(), sel_registerName(op))) << op;
  ov::AutoreleasePool pool;
  NSString *hex = ov::send<NSString *>(dataOf(std::string("\x01\x02", 2)), OV_SEL(hexadecimalRepresentation));
  EXPECT_EQ(str(hex), "0102");
}

} // namespace
