// NSString and bytes: every encoding both ways, refusals as nil, lossy
// conversion, C strings.
#include "StringSupport.h"

#include <Foundation/OVTranscode.h>

#include <cstring>

using namespace strtest;

namespace {

// The size comes from the std::string and not from a terminator, so UTF-16 data with zero bytes
// inside goes through whole. Refused bytes come back as nil, which the callers compare with
// nullptr.
NSString *fromBytes(const std::string &b, NSStringEncoding enc) {
  return pooled(NSString::alloc()->initWithBytes(b.data(), (NSUInteger)b.size(), enc));
}

} // namespace

using StringEncoding = StringTest;

TEST_F(StringEncoding, RoundTripsThroughEveryAvailableEncoding) {
  // Text each encoding can hold: ASCII everywhere, then a sample per script.
  struct Sample {
    NSStringEncoding enc;
    // The sample is spelled in UTF-8 whatever encoding is under test, so the same literal serves
    // as the input and as the expected result after the round trip.
    const char *utf8;
  } samples[] = {
      {NSJapaneseEUCStringEncoding, "\xE6\x97\xA5\xE6\x9C\xAC"}, {NSShiftJISStringEncoding, "\xE6\x97\xA5\xE6\x9C\xAC"},
      {NSISO2022JPStringEncoding, "a\xE6\x97\xA5\xE6\x9C\xAC"},  {NSWindowsCP1251StringEncoding, "\xD0\x9F\xD1\x80"},
      {NSKOI8RStringEncoding, "\xD0\x9F\xD1\x80"},              {NSISOCyrillicStringEncoding, "\xD0\x9F\xD1\x80"},
      {NSWindowsCP1253StringEncoding, "\xCE\xB1\xCE\xB2"},       {NSISOGreekStringEncoding, "\xCE\xB1\xCE\xB2"},
      {NSWindowsCP1252StringEncoding, "\xE2\x82\xAC"},           {NSISOLatin9StringEncoding, "\xE2\x82\xAC"},
      {NSGB2312StringEncoding, "\xE4\xB8\xAD\xE6\x96\x87"},      {NSBIG5StringEncoding, "\xE4\xB8\xAD\xE6\x96\x87"},
      {NSKoreanEUCStringEncoding, "\xED\x95\x9C"},               {NSISOThaiStringEncoding, "\xE0\xB8\x81"},
      {NSUTF8StringEncoding, "\xF0\x9F\x98\x80"},                {NSUTF7StringEncoding, "\xE2\x89\xA2"},
      {NSUnicodeStringEncoding, "\xF0\x9F\x98\x80"},             {NSUTF32StringEncoding, "\xF0\x9F\x98\x80"},
      {NSNonLossyASCIIStringEncoding, "\xE2\x82\xAC\\"},         {NSISOLatin1StringEncoding, "\xC3\xBF"},
  };
  // The list ends with a zero entry, which is what stops the loop below.
  const NSStringEncoding *all = NSString::availableStringEncodings();
  int count = 0;
  for (; all[count]; ++count) {
    NSString *text = OV_STR("Plain text 123");
    NSData *d = text->dataUsingEncoding(all[count]);
    // ASSERT and not EXPECT, because the data is used right after and a nil would make the
    // remaining checks meaningless.
    ASSERT_NE(d, nullptr) << all[count];
    EXPECT_TRUE(pooled(NSString::alloc()->initWithData(d, all[count]))->isEqualToString(text)) << all[count];
    EXPECT_TRUE(text->canBeConvertedToEncoding(all[count]));
  }
  EXPECT_GE(count, 35);
  for (const Sample &s : samples) {
    NSString *text = ns(s.utf8);
    NSData *d = text->dataUsingEncoding(s.enc);
    ASSERT_NE(d, nullptr) << s.enc;
    EXPECT_EQ(utf8(pooled(NSString::alloc()->initWithData(d, s.enc))), s.utf8) << s.enc;
    // The exact length must agree with the bytes really written, including a byte order mark:
    // U+1F600 in NSUnicodeStringEncoding is 2 bytes of mark and 4 of surrogate pair, 6 in all. The
    // maximum on the next line is only an upper bound, hence LE.
    EXPECT_EQ(text->lengthOfBytesUsingEncoding(s.enc), d->length()) << s.enc;
    EXPECT_LE(d->length(), text->maximumLengthOfBytesUsingEncoding(s.enc)) << s.enc;
  }
  EXPECT_EQ(utf8(NSString::localizedNameOfStringEncoding(NSUTF8StringEncoding)), "Unicode (UTF-8)");
  EXPECT_EQ(NSString::localizedNameOfStringEncoding(12345), nullptr);
}

TEST_F(StringEncoding, InvalidBytesGiveNil) {
  struct Case {
    NSStringEncoding enc;
    std::string bytes;
  } cases[] = {
      {NSASCIIStringEncoding, "ok\x80"},
      {NSUTF8StringEncoding, "caf\xE9"},
      {NSUTF8StringEncoding, "\xC0\xAF"},
      {NSUTF8StringEncoding, "\xED\xA0\x80"},
      {NSUTF8StringEncoding, std::string(100, 'a') + "\xF0\x9F\x98"},
      {NSWindowsCP1252StringEncoding, "\x81"},
      {NSJapaneseEUCStringEncoding, "\xC6"},
      {NSUnicodeStringEncoding, std::string("\0a\0", 3)},
      {NSSymbolStringEncoding, "abc"},
      {NSProprietaryStringEncoding, "abc"},
      {999, "abc"},
  };
  // One bad sequence refuses the whole input, and the good text before it is not handed back: 100
  // letters followed by three bytes of a four-byte character give nil, not 100 letters. The cases
  // also cover an overlong form (C0 AF), a surrogate written in UTF-8 (ED A0 80), an odd byte
  // count for UTF-16 and encodings without a converter.
  for (const Case &c : cases) EXPECT_EQ(fromBytes(c.bytes, c.enc), nullptr) << c.enc;
  EXPECT_EQ(NSString::stringWithUTF8String("bad \xFF"), nullptr);
  EXPECT_EQ(pooled(NSString::alloc()->initWithData(nullptr, NSUTF8StringEncoding))->length(), 0u);
  // A mutable string that refuses its bytes is released and nil answered.
  EXPECT_EQ(NSMutableString::alloc()->initWithBytes("\xFF", 1, NSUTF8StringEncoding), nullptr);
  // Valid bytes: exact texts, the BOM of UTF-8 data dropped.
  EXPECT_EQ(utf8(fromBytes("\xEF\xBB\xBFok", NSUTF8StringEncoding)), "ok");
  // The same bytes were refused as UTF-8 above. Latin-1 reads E9 as U+00E9, which the helper then
  // shows as C3 A9.
  EXPECT_EQ(utf8(fromBytes("caf\xE9", NSISOLatin1StringEncoding)), "caf\xC3\xA9");
  // FE FF selects big-endian order and is dropped. 00 41 is then A, and D83D DE00 joins into
  // U+1F600. The length 8 must be given because the literal holds zero bytes.
  EXPECT_EQ(utf8(fromBytes(std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), NSUnicodeStringEncoding)),
            "A\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8(fromBytes("a\\u20ac\\101", NSNonLossyASCIIStringEncoding)), "a\xE2\x82\xAC" "A");
}

TEST_F(StringEncoding, UnrepresentableTextGivesNilUnlessLossy) {
  NSString *euro = ns("price: 5\xE2\x82\xAC");
  NSString *accented = ns("caf\xC3\xA9");
  // A high surrogate without its partner is not a character. UTF-8 has no strict form for it,
  // while UTF-16 can carry the unit as it stands, so the two answer differently below.
  NSString *lone = fromUnits(u"a\xD800z");
  // The bytes helper shows nil data as "<nil>", so a refusal can be compared as text and is not
  // confused with empty data.
  EXPECT_EQ(bytes(euro->dataUsingEncoding(NSASCIIStringEncoding)), "<nil>");
  EXPECT_EQ(bytes(euro->dataUsingEncoding(NSISOLatin1StringEncoding)), "<nil>");
  EXPECT_EQ(bytes(accented->dataUsingEncoding(NSASCIIStringEncoding)), "<nil>");
  EXPECT_EQ(bytes(accented->dataUsingEncoding(NSISOLatin1StringEncoding)), "caf\xE9");
  EXPECT_EQ(bytes(euro->dataUsingEncoding(NSISOLatin9StringEncoding)), "price: 5\xA4");
  EXPECT_EQ(bytes(lone->dataUsingEncoding(NSUTF8StringEncoding)), "<nil>");
  EXPECT_EQ(bytes(lone->dataUsingEncoding(NSUTF8StringEncoding, YES)), "a\xEF\xBF\xBDz");
  EXPECT_EQ(bytes(ns("a\xF0\x9F\x98\x80z")->dataUsingEncoding(NSASCIIStringEncoding, YES)), "a?z");
  // Lossy conversion prefers a spelled-out substitute, here EUR for the euro sign. A character
  // without one becomes a question mark, as the next line shows.
  EXPECT_EQ(bytes(euro->dataUsingEncoding(NSISOLatin1StringEncoding, YES)), "price: 5EUR");
  EXPECT_EQ(bytes(ns("\xE4\xB8\xAD")->dataUsingEncoding(NSKOI8RStringEncoding, YES)), "?");
  EXPECT_FALSE(euro->canBeConvertedToEncoding(NSISOLatin1StringEncoding));
  EXPECT_FALSE(lone->canBeConvertedToEncoding(NSUTF8StringEncoding));
  EXPECT_TRUE(lone->canBeConvertedToEncoding(NSUTF16BigEndianStringEncoding));
  // Zero is the answer for text the encoding cannot hold, so a caller cannot tell it from the
  // length of an empty string. In UTF-8 the same text is 8 ASCII bytes plus 3 for the euro sign,
  // 11.
  EXPECT_EQ(euro->lengthOfBytesUsingEncoding(NSASCIIStringEncoding), 0u);
  EXPECT_EQ(euro->lengthOfBytesUsingEncoding(NSUTF8StringEncoding), 11u);
  // Plain NSUnicodeStringEncoding writes the mark FF FE and then little-endian units. An encoding
  // that names its byte order writes no mark, so the next line expects 2 bytes instead of 4.
  EXPECT_EQ(bytes(ns("\xC3\xA9")->dataUsingEncoding(NSUnicodeStringEncoding)), std::string("\xFF\xFE\xE9\0", 4));
  EXPECT_EQ(bytes(ns("\xC3\xA9")->dataUsingEncoding(NSUTF16BigEndianStringEncoding)), std::string("\0\xE9", 2));
  // A conversion table that writes a character as bytes reading back as
  // another is refused: EUC-JP writes the yen sign as a backslash.
  EXPECT_EQ(bytes(ns("\xC2\xA5" "5")->dataUsingEncoding(NSJapaneseEUCStringEncoding)), "<nil>");
}

TEST_F(StringEncoding, LeadingByteOrderMarkCharacterSurvivesUTF8) {
  // Reading UTF-8 drops one leading mark, so writing a text that begins
  // with U+FEFF puts one in front.
  NSString *marked = fromUnits(u"\xFEFFok");
  NSData *d = marked->dataUsingEncoding(NSUTF8StringEncoding);
  // The first mark is the one a reader drops, the second is the text's own character. With "ok"
  // that makes 3 + 3 + 2 = 8 bytes, which the length query must count too.
  EXPECT_EQ(bytes(d), "\xEF\xBB\xBF\xEF\xBB\xBFok");
  EXPECT_EQ(marked->lengthOfBytesUsingEncoding(NSUTF8StringEncoding), 8u);
  EXPECT_TRUE(pooled(NSString::alloc()->initWithData(d, NSUTF8StringEncoding))->isEqualToString(marked));
  // A U+FEFF further on is not taken for a mark by a reader, so it is written once.
  EXPECT_EQ(bytes(ns("ok\xEF\xBB\xBF")->dataUsingEncoding(NSUTF8StringEncoding)), "ok\xEF\xBB\xBF");
}

TEST_F(StringEncoding, CStrings) {
  NSString *s = ns("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
  EXPECT_EQ(NSString::defaultCStringEncoding(), NSUTF8StringEncoding);
  EXPECT_STREQ(s->cString(), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
  EXPECT_STREQ(s->lossyCString(), s->UTF8String());
  // The length counts bytes, not characters: the six characters take 1 + 1 + 2 + 2 + 1 + 3 = 10.
  EXPECT_EQ(s->cStringLength(), 10u);
  EXPECT_STREQ(s->cStringUsingEncoding(NSISOLatin9StringEncoding), "gr\xFC\xDF \xA4");
  EXPECT_EQ(s->cStringUsingEncoding(NSASCIIStringEncoding), nullptr);
  const char *wide = s->cStringUsingEncoding(NSUTF16LittleEndianStringEncoding);
  // The euro sign is the sixth unit, so it starts at byte 10. A string comparison would stop at
  // the zero high byte of "g", so memcmp checks the last unit and its terminator.
  EXPECT_EQ(memcmp(wide + 10, "\xAC\x20\0\0", 4), 0); // two NUL bytes end UTF-16

  char buf[16];
  // Filling the buffer first means a terminator found later was written by getCString and was not
  // there by chance.
  memset(buf, 'x', sizeof buf);
  // This form shortens the text to whole characters. The form that takes an encoding answers false
  // instead.
  s->getCString(buf, 5); // "grü" + half of "ß" would not be a character
  EXPECT_STREQ(buf, "gr\xC3\xBC");
  // Here the size includes the terminator: 10 bytes of text and one NUL need 11.
  EXPECT_TRUE(s->getCString(buf, 11, NSUTF8StringEncoding));
  EXPECT_STREQ(buf, "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC");
  EXPECT_FALSE(s->getCString(buf, 10, NSUTF8StringEncoding)); // no room for the NUL
  // The room is ample this time; the refusal comes from characters ASCII cannot hold.
  EXPECT_FALSE(s->getCString(buf, 16, NSASCIIStringEncoding));
  s->getCString(buf);
  EXPECT_STREQ(buf, s->UTF8String());

  EXPECT_EQ(utf8(NSString::stringWithCString("abc", NSASCIIStringEncoding)), "abc");
  EXPECT_EQ(utf8(NSString::stringWithCString("caf\xE9", NSISOLatin1StringEncoding)), "caf\xC3\xA9");
  EXPECT_EQ(utf8(NSString::stringWithCStringLength("abcdef", 3)), "abc");
  EXPECT_EQ(NSString::stringWithCString(nullptr, NSUTF8StringEncoding), nullptr);
  // UTF8String does not refuse an unpaired surrogate as strict dataUsingEncoding does; it writes
  // U+FFFD in its place.
  EXPECT_EQ(fromUnits(u"a\xDC00")->UTF8String(), std::string("a\xEF\xBF\xBD"));
}

TEST_F(StringEncoding, UTF8StringOutlivesTheStringUntilThePoolDrains) {
  const char *ascii;
  const char *wide;
  {
    ov::AutoreleasePool inner;
    NSString *a = NSString::alloc()->initWithUTF8String("plain ascii");
    NSString *w = NSString::alloc()->initWithUTF8String("\xE2\x82\xAC and more");
    ascii = a->UTF8String();
    wide = w->UTF8String();
    // The test gives up its own references before the pointers are read, so the bytes must be kept
    // alive by something other than these references until the inner pool ends.
    a->release();
    w->release();
    EXPECT_STREQ(ascii, "plain ascii");
    EXPECT_STREQ(wide, "\xE2\x82\xAC and more");
  }
  // The pool has drained, so the pointer's value may be compared but the bytes behind it must not
  // be read.
  EXPECT_NE(ascii, nullptr);
}

TEST_F(StringEncoding, LargeTextBothWays) {
  std::string text;
  // Each line mixes UTF-8 sequences of one to four bytes, and the growing number changes the line
  // length, so the sequences fall at shifting offsets.
  for (int i = 0; i < 20000; ++i) text += "line \xC3\xA9\xE4\xB8\x96\xF0\x9F\x98\x80 " + std::to_string(i) + "\n";
  NSString *s = pooled(NSString::alloc()->initWithBytes(text.data(), (NSUInteger)text.size(), NSUTF8StringEncoding));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->UTF8String()), text);
  EXPECT_EQ(bytes(s->dataUsingEncoding(NSUTF8StringEncoding)), text);
  NSData *u16 = s->dataUsingEncoding(NSUTF16LittleEndianStringEncoding);
  // Two bytes per unit and nothing more, since the explicit byte order adds no mark.
  EXPECT_EQ(u16->length(), 2 * s->length());
  EXPECT_TRUE(pooled(NSString::alloc()->initWithData(u16, NSUTF16LittleEndianStringEncoding))->isEqualToString(s));
  // Wide characters right up to the end, at every length near the vector sizes.
  for (size_t extra = 0; extra < 40; ++extra) {
    // The ASCII part and the wide tail grow together. With extra = 39 the text is 5039 letters and
    // then 39 three-byte characters, 5156 bytes; with 0 it is pure ASCII.
    std::string t = std::string(5000 + extra, 'a');
    for (size_t k = 0; k < extra; ++k) t += "\xE4\xB8\x96";
    NSString *w = pooled(NSString::alloc()->initWithBytes(t.data(), (NSUInteger)t.size(), NSUTF8StringEncoding));
    EXPECT_EQ(std::string(w->UTF8String()), t);
    EXPECT_EQ(bytes(w->dataUsingEncoding(NSUTF8StringEncoding)), t);
  }
  std::string latin(70000, 'x');
  latin[5] = '\xE9';
  NSString *l = fromBytes(latin, NSISOLatin1StringEncoding);
  EXPECT_EQ(bytes(l->dataUsingEncoding(NSISOLatin1StringEncoding)), latin);
  EXPECT_EQ(l->length(), 70000u);
}

namespace {

// withUtf8Bytes gathered into one string, with the number of pieces.
std::string utf8Pieces(NSString *s, int *pieces = nullptr) {
  struct Sink {
    std::string bytes;
    int pieces = 0;
  } sink;
  // The callback gets its state through the void pointer, so the lambda captures nothing. The sink
  // is a local read straight after the call, which relies on the pieces being delivered before
  // withUtf8Bytes returns.
  ov::withUtf8Bytes(
      s,
      [](void *c, const char *p, size_t n) {
        auto *k = static_cast<Sink *>(c);
        k->bytes.append(p, n);
        k->pieces++;
      },
      &sink);
  if (pieces) *pieces = sink.pieces;
  return sink.bytes;
}

// The UTF-8 of the string's units, unpaired surrogates as U+FFFD.
std::string utf8OfUnits(const std::u16string &u) {
  // Three bytes per unit is the worst case, since a surrogate pair uses two units for four bytes.
  // The resize below then cuts the string to the count actually written.
  std::string out(3 * u.size() + ov::text::kUtf8Slack, '\0');
  out.resize(ov::text::utf16ToUtf8(u.data(), u.size(), reinterpret_cast<uint8_t *>(out.data()), true));
  return out;
}

} // namespace

TEST_F(StringEncoding, Utf8BytesOfEveryStorage) {
  int pieces = -1;
  EXPECT_EQ(utf8Pieces(nil, &pieces), "");
  // Nil and empty text make no callback at all, rather than one with zero bytes.
  EXPECT_EQ(pieces, 0);
  EXPECT_EQ(utf8Pieces(OV_STR(""), &pieces), "");
  EXPECT_EQ(pieces, 0);
  // ASCII in 8-bit storage goes out in one piece, as stored.
  EXPECT_EQ(utf8Pieces(fromBytes("plain text", NSISOLatin1StringEncoding), &pieces), "plain text");
  EXPECT_EQ(pieces, 1);
  const std::pair<NSString *, std::string> cases[] = {
      {fromBytes("caf\xE9", NSISOLatin1StringEncoding), "caf\xC3\xA9"},
      {ns("\xE6\x97\xA5\xE6\x9C\xAC"), "\xE6\x97\xA5\xE6\x9C\xAC"},
      {ns("a\xF0\x9F\x98\x80z"), "a\xF0\x9F\x98\x80z"},
      {fromUnits(u"x\xD800y"), "x\xEF\xBF\xBDy"},   // lone high half
      {fromUnits(u"\xDC00"), "\xEF\xBF\xBD"},       // lone low half
      {fromUnits(u"\xFEFFx"), "\xEF\xBB\xBFx"},     // a leading U+FEFF is text, no mark added
      {OV_STR("constant \u00e9"), "constant \xC3\xA9"},
      {pooled(NSMutableString::alloc()->initWithString(OV_STR("mutable \u00e9"))), "mutable \xC3\xA9"},
  };
  for (auto &[s, want] : cases) EXPECT_EQ(utf8Pieces(s), want) << want;
}

TEST_F(StringEncoding, Utf8BytesOfLongTextKeepPairsWhole) {
  // A surrogate pair at every offset around the pieces' edges, in text long
  // enough for several pieces, and long 8-bit text.
  for (size_t at = 300; at < 340; at++) {
    std::u16string u(1000, u'\x3b1');
    // The pair moves one unit per round, so a piece edge within this window falls between its
    // halves in some round. Splitting it there would give two U+FFFD instead of one four-byte
    // character, and the comparison would fail.
    u[at] = 0xD83D, u[at + 1] = 0xDE00;
    u[at + 600] = 0xD83D; // unpaired
    ASSERT_EQ(utf8Pieces(fromUnits(u)), utf8OfUnits(u)) << at;
  }
  std::string latin(1000, '\xE9');
  // One leading ASCII byte puts the two-byte characters after it at odd offsets in the output.
  latin[0] = 'a';
  std::u16string wide(latin.begin(), latin.end());
  // Where char is signed, copying E9 into a char16_t gives FFE9. Going through unsigned char keeps
  // the low byte and restores 00E9.
  for (auto &c : wide) c = (char16_t)(unsigned char)c;
  EXPECT_EQ(utf8Pieces(fromBytes(latin, NSISOLatin1StringEncoding)), utf8OfUnits(wide));
  std::string ascii(5000, 'q');
  int pieces = 0;
  EXPECT_EQ(utf8Pieces(fromBytes(ascii, NSISOLatin1StringEncoding), &pieces), ascii);
  // Length alone does not split the output: ASCII already stored as 8-bit needs no conversion, so
  // 5000 bytes still arrive in one call.
  EXPECT_EQ(pieces, 1);
}
