// Encoding table and conversions: round trips, exact bytes, refusals.
#include <Foundation/OVEncodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ov::text;

namespace {

// The text stays empty unless the status is ok, so a test that compares only the text with a
// non-empty expectation also catches a failed conversion.
struct Decoded {
  Conversion status;
  std::u16string text;
};
struct Encoded {
  Conversion status;
  std::string bytes;
};

// The size is passed explicitly, so zero bytes inside the input reach the decoder, provided the
// caller built the string with a length. The result is copied out of the buffer before the buffer
// goes out of scope.
Decoded dec(uint32_t enc, const std::string &bytes) {
  UnitBuffer out;
  Conversion c = decodeBytes(enc, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out);
  return {c, c == Conversion::ok ? std::u16string(out.data, out.length) : u""};
}

// Strict unless the caller asks for lossy. Building the string from pointer and length keeps the
// zero bytes that the 16-bit and 32-bit forms produce.
Encoded enc(uint32_t e, const std::u16string &text, bool lossy = false) {
  ByteBuffer out;
  Conversion c = encodeUnits(e, text.data(), text.size(), lossy, out);
  return {c, c == Conversion::ok ? std::string(reinterpret_cast<char *>(out.data), out.length) : ""};
}

} // namespace

TEST(Encodings, TableAndAvailability) {
  const uint32_t *list = availableEncodings();
  size_t n = 0;
  // The list ends with a 0 entry, so 0 can't be an encoding number in it. After the loop n holds
  // the count that is checked further down.
  for (; list[n]; ++n) {
    if (n) {
      // Strictly ascending order also rules out duplicates. The first entry has no predecessor,
      // hence the guard.
      EXPECT_LT(list[n - 1], list[n]);
    }
    EXPECT_TRUE(isEncodingAvailable(list[n]));
  }
  // Our own converters plus everything glibc's iconv has of the table.
  for (uint32_t e : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 21u, 22u, 30u, 50u, 51u, 52u, 53u,
                     54u, 55u, 56u, 57u, 58u, 59u, 61u, 62u, 63u, 64u, 66u, 67u, 0x90000100u, 0x94000100u,
                     0x8c000100u, 0x98000100u, 0x9c000100u})
    EXPECT_TRUE(isEncodingAvailable(e)) << e;
  for (uint32_t e : {0u, 6u, 65536u, 68u, 999u}) EXPECT_FALSE(isEncodingAvailable(e)) << e;
  // The numbers tested above come to 37 as well, so an encoding added to the table has to be added
  // to both the loop and this count.
  EXPECT_EQ(n, 37u);
  ASSERT_NE(encodingInfo(4), nullptr);
  EXPECT_STREQ(encodingInfo(4)->constantName, "NSUTF8StringEncoding");
  EXPECT_STREQ(encodingInfo(30)->iconvName, "MACINTOSH");
  // Number 6 has a table entry but no converter, while 65536 has no entry at all. Both answer
  // unsupported when a conversion is tried, so the status alone doesn't tell the two apart.
  EXPECT_EQ(encodingInfo(6)->number, 6u);
  EXPECT_EQ(encodingInfo(65536), nullptr);
  EXPECT_EQ(dec(6, "abc").status, Conversion::unsupported);
  EXPECT_EQ(enc(65536, u"abc").status, Conversion::unsupported);
}

// Encoder and decoder are each held to fixed bytes, so an error that both share can't cancel out
// as it could in a plain round trip.
TEST(Encodings, ExactBytesBothWays) {
  struct Case {
    uint32_t encoding;
    std::u16string text;
    // Values with zero bytes need an explicit length, because a bare literal would end at the
    // first NUL. A literal is split where a hex escape meets a letter that is also a hex digit:
    // "\xF3" "d" written together would be read as one escape, F3D.
    std::string bytes;
  } cases[] = {
      {1, u"Hello", "Hello"},
      {5, u"caf\u00E9 \u00FF", "caf\xE9 \xFF"},
      {4, u"\u20AC\U0001F600", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {9, u"\u0141\u00F3d\u017A", "\xA3\xF3" "d\xBC"},                   // Polish in Latin-2
      {12, u"\u20AC\u201Cx\u201D", "\x80\x93x\x94"},                     // Windows-1252
      {11, u"\u041F\u0440\u0438", "\xCF\xF0\xE8"},                       // Windows-1251
      {22, u"\u041F\u0440\u0438", "\xBF\xE0\xD8"},                       // ISO-8859-5
      {50, u"\u041F\u0440\u0438", "\xF0\xD2\xC9"},                       // KOI8-R
      {54, u"\u03B1\u03B2", "\xE1\xE2"},                                 // ISO-8859-7
      {63, u"\u20AC\u0160", "\xA4\xA6"},                                 // ISO-8859-15
      {30, u"\u00E9\u2122", "\x8E\xAA"},                                 // Mac Roman
      {59, u"\u0E01", "\xA1"},                                           // ISO-8859-11
      {3, u"\u65E5\u672C", "\xC6\xFC\xCB\xDC"},                          // EUC-JP
      {8, u"\u65E5\u672C", "\x93\xFA\x96\x7B"},                          // Shift-JIS
      {21, u"a\u65E5\u672C", "a\x1B$B\x46\x7C\x4B\x5C\x1B(B"},           // ISO-2022-JP, back to ASCII at the end
      {56, u"\u4E2D\u6587", "\xD6\xD0\xCE\xC4"},                         // GB2312
      {66, u"\u4E2D\u6587", "\xA4\xA4\xA4\xE5"},                         // Big5
      {67, u"\uD55C\uAE00", "\xC7\xD1\xB1\xDB"},                         // EUC-KR
      {64, u"A\u2262", "A+ImI-"},                                        // UTF-7
      {7, u"a\\b\u00E9\u20AC", "a\\\\b\\u00e9\\u20ac"},                  // non-lossy ASCII
      {0x90000100, u"A\u20AC", std::string("\0A\x20\xAC", 4)},
      {0x94000100, u"A\u20AC", std::string("A\0\xAC\x20", 4)},
      {0x98000100, u"A\U0001F600", std::string("\0\0\0A\0\x01\xF6\x00", 8)},
      {0x9c000100, u"A\U0001F600", std::string("A\0\0\0\x00\xF6\x01\0", 8)},
      {10, u"A", std::string("\xFF\xFE" "A\0", 4)},                      // BOM, then host (little-endian) order
  };
  for (const Case &c : cases) {
    Encoded e = enc(c.encoding, c.text);
    EXPECT_EQ(e.status, Conversion::ok) << c.encoding;
    EXPECT_EQ(e.bytes, c.bytes) << c.encoding;
    // Decoding starts from the expected bytes, not from what the encoder just made, so a failure
    // points at one direction.
    Decoded d = dec(c.encoding, c.bytes);
    EXPECT_EQ(d.status, Conversion::ok) << c.encoding;
    EXPECT_EQ(d.text, c.text) << c.encoding;
  }
}

TEST(Encodings, ByteOrderMarks) {
  EXPECT_EQ(dec(10, std::string("\xFE\xFF\0A", 4)).text, u"A");
  // Encoding 10 writes this form itself. Its mark must stay with the bytes: without it, 41 00
  // would be read as big-endian and give U+4100 instead of A.
  EXPECT_EQ(dec(10, std::string("\xFF\xFE" "A\0", 4)).text, u"A");
  EXPECT_EQ(dec(10, std::string("\0A", 2)).text, u"A"); // no mark: big-endian
  // This mark starts with the same FF FE as the 16-bit one. All four bytes have to be taken as the
  // mark, leaving 41 00 00 00 for the A.
  EXPECT_EQ(dec(0x8c000100, std::string("\xFF\xFE\0\0" "A\0\0\0", 8)).text, u"A");
  EXPECT_EQ(dec(0x8c000100, std::string("\0\0\0A", 4)).text, u"A");
  EXPECT_EQ(dec(4, "\xEF\xBB\xBFok").text, u"ok");
  // The explicit byte orders keep a leading U+FEFF as text.
  EXPECT_EQ(dec(0x90000100, std::string("\xFE\xFF\0A", 4)).text, u"\uFEFFA");
}

// Strict mode separates two failures: input bytes that are not valid in the encoding, and text
// that the encoding has no bytes for.
TEST(Encodings, StrictRefusals) {
  // Among the rows are input cut off inside a character (C3, C6, three bytes of UTF-16), an
  // encoded surrogate (ED A0 80 would be U+D800), and 00 11 00 00, one past the last code point
  // U+10FFFF.
  struct Bad {
    uint32_t encoding;
    std::string bytes;
  } illFormed[] = {
      {1, "abc\x80"}, {4, "abc\xC3"}, {4, "\xED\xA0\x80"}, {12, "\x81"}, {3, "\xC6"},
      {10, std::string("\0A\0", 3)}, {0x8c000100, std::string("\0\x11\0\0", 4)}, {7, "\xE9"}, {7, "\\q"},
      {7, "\\u12"}, {21, "\x1B$B\x46"},
  };
  for (const Bad &b : illFormed) EXPECT_EQ(dec(b.encoding, b.bytes).status, Conversion::illFormed) << b.encoding;

  struct Wide {
    uint32_t encoding;
    std::u16string text;
  } unrepresentable[] = {
      {1, u"caf\u00E9"}, {5, u"\u20AC"}, {9, u"\u4E2D"}, {12, u"\u0100x"}, {50, u"\u00E9"}, {3, u"\U0001F600"},
      {4, u"a\xD800"}, {0x98000100, u"\xDC00"},
  };
  for (const Wide &w : unrepresentable)
    EXPECT_EQ(enc(w.encoding, w.text).status, Conversion::unrepresentable) << w.encoding;
}

TEST(Encodings, LossyNeverFails) {
  EXPECT_EQ(enc(5, u"x\u20ACy", true).bytes, "xEURy"); // iconv's transliteration
  Encoded a = enc(1, u"a\U0001F600b", true);
  EXPECT_EQ(a.status, Conversion::ok);
  EXPECT_EQ(a.bytes, "a?b"); // a surrogate pair is one character, one '?'
  // The lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(enc(4, u"a\xD800", true).bytes, "a\xEF\xBF\xBD");
  Encoded koi = enc(50, u"\u041F\U0001F600", true);
  EXPECT_EQ(koi.status, Conversion::ok);
  EXPECT_EQ(koi.bytes, "\xF0?");
  // The replacement falls between two double-byte characters, where the output may be in a shifted
  // state. The test decodes the bytes again instead of fixing the escape sequences, and expects
  // three units: two kanji and one substitute.
  Encoded jis = enc(21, u"\u65E5\U0001F600\u672C", true);
  EXPECT_EQ(jis.status, Conversion::ok);
  Decoded back = dec(21, jis.bytes);
  EXPECT_EQ(back.status, Conversion::ok);
  EXPECT_EQ(back.text.size(), 3u);
}

TEST(Encodings, LargeInputGrowsBuffers) {
  std::u16string big;
  // Two units a round make 100000 units. Alternating kanji and ASCII makes ISO-2022-JP switch
  // character sets twice a round, about 9 bytes for 2 units, so its output far outgrows the input.
  for (int i = 0; i < 50000; ++i) big += u"\u65E5a";
  for (uint32_t e : {3u, 8u, 21u, 64u, 4u, 0x8c000100u}) {
    Encoded x = enc(e, big);
    ASSERT_EQ(x.status, Conversion::ok) << e;
    Decoded y = dec(e, x.bytes);
    ASSERT_EQ(y.status, Conversion::ok) << e;
    EXPECT_EQ(y.text, big) << e;
  }
}

namespace {

// Empty text in every UTF-16 form: nothing is copied from or to a null
// buffer (the sanitizer build checks the calls).
TEST(Encodings, EmptyUtf16BothWays) {
  const uint8_t none = 0;
  for (uint32_t e : {10u, 0x90000100u, 0x94000100u}) {
    UnitBuffer units;
    EXPECT_EQ(decodeBytes(e, &none, 0, units), Conversion::ok) << e;
    EXPECT_EQ(units.length, 0u) << e;
    ByteBuffer bytes;
    EXPECT_EQ(encodeUnits(e, nullptr, 0, false, bytes), Conversion::ok) << e;
    EXPECT_EQ(bytes.length, e == 10u ? 2u : 0u) << e; // the mark alone
  }
  UnitBuffer marked;
  const uint8_t mark[] = {0xFE, 0xFF};
  EXPECT_EQ(decodeBytes(10, mark, 2, marked), Conversion::ok);
  EXPECT_EQ(marked.length, 0u);
  utf16FromBytes(nullptr, 0, true, nullptr);
  utf16ToBytes(nullptr, 0, false, nullptr);
}

} // namespace

namespace {

// A destination of exactly 3 * n bytes is enough however the text ends (the
// sanitizer build checks the vector stores stay inside it).
TEST(Encodings, Utf8DestinationOfThreeBytesPerUnit) {
  for (size_t n : {16u, 17u, 18u, 19u, 32u, 33u, 34u, 100u}) {
    for (char16_t c : {u'\u4E00', u'a', u'\u00E9'}) {
      std::u16string text(n, c);
      std::vector<uint8_t> dst(3 * n);
      size_t k = utf16ToUtf8(text.data(), n, dst.data(), false);
      EXPECT_EQ(k, n * (c < 0x80 ? 1 : c < 0x800 ? 2 : 3)) << n;
    }
  }
}

} // namespace

namespace {

// decodeBytes against the iconv bridge on the same bytes, appended after
// units already in the buffer: the same status, the same units, and the
// earlier units untouched either way.
void expectSameAsIconv(uint32_t e, const std::vector<uint8_t> &bytes) {
  UnitBuffer ours, theirs;
  ours.append(u"<>", 2);
  theirs.append(u"<>", 2);
  Conversion a = decodeBytes(e, bytes.data(), bytes.size(), ours);
  Conversion b = decodeWithIconv(encodingInfo(e)->iconvName, bytes.data(), bytes.size(), theirs);
  ASSERT_EQ(a, b) << e << " " << bytes.size() << " bytes";
  ASSERT_EQ(std::u16string(ours.data, ours.length), std::u16string(theirs.data, theirs.length)) << e;
}

} // namespace

TEST(Encodings, SingleByteCharsetsDecodeAsIconvDoes) {
  size_t tested = 0;
  for (const uint32_t *list = availableEncodings(); *list; ++list) {
    const EncodingInfo *info = encodingInfo(*list);
    if (!info->eightBit || !*info->iconvName) continue;
    ++tested;
    std::vector<uint8_t> defined, undefined;
    for (int c = 0; c < 256; ++c) {
      std::vector<uint8_t> one{static_cast<uint8_t>(c)};
      expectSameAsIconv(*list, one);
      UnitBuffer u;
      (decodeWithIconv(info->iconvName, one.data(), 1, u) == Conversion::ok ? defined : undefined).push_back(one[0]);
    }
    // Runs mixing ASCII stretches of every length up to two vector widths
    // with the other bytes, in a fixed pseudo-random order.
    uint32_t seed = *list;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::vector<uint8_t> run;
    for (int k = 0; k < 64; ++k) {
      run.insert(run.end(), static_cast<size_t>(k % 33), static_cast<uint8_t>('a' + k % 26));
      for (int j = 0; j < k % 5 + 1; ++j) run.push_back(defined[next() % defined.size()]);
    }
    expectSameAsIconv(*list, run);
    expectSameAsIconv(*list, defined);
    // An undefined byte anywhere fails the whole run.
    for (uint8_t bad : undefined)
      for (size_t at : {size_t(0), size_t(17), run.size()}) {
        std::vector<uint8_t> broken = run;
        broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(at), bad);
        expectSameAsIconv(*list, broken);
      }
  }
  EXPECT_GE(tested, 20u); // ISO-8859-2 to -15, the CP125x and the others of the table
}
