// The UTF-8 / UTF-16 / 8-bit engines, checked against a plain reference
// decoder on tables of edge cases and on deterministic random input.
#include <Foundation/OVTranscode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace ov::text;

namespace {

// Reference: one code point at a time, straight from the Unicode tables.
bool refDecode(const std::string &in, std::u16string &out) {
  // A result left by an earlier call is dropped first. On a later refusal, out holds only the
  // units decoded before the bad byte, so callers look at the return value before they use it.
  out.clear();
  const auto *s = reinterpret_cast<const unsigned char *>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned b = s[i];
    uint32_t c;
    size_t len;
    // lo and hi bound the first continuation byte, and some leads narrow them. E0 raises lo to A0
    // and F0 raises it to 90, which shuts out overlong forms. ED lowers hi to 9F, which shuts out
    // surrogates, and F4 lowers it to 8F, which keeps the value at or below U+10FFFF.
    unsigned lo = 0x80, hi = 0xBF;
    if (b < 0x80) { c = b; len = 1; }
    else if (b >= 0xC2 && b <= 0xDF) { c = b & 0x1F; len = 2; }
    else if (b >= 0xE0 && b <= 0xEF) { c = b & 0x0F; len = 3; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { c = b & 0x07; len = 4; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    else return false;
    // A sequence cut off by the end of the input is refused here, before the inner loop could read
    // past the last byte.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned t = s[i + k];
      if (t < lo || t > hi) return false;
      // The narrowed range holds for the second byte only; later ones may be anything from 80 to
      // BF.
      lo = 0x80; hi = 0xBF;
      c = (c << 6) | (t & 0x3F);
    }
    if (c >= 0x10000) {
      // For U+1F600 the remainder is F600. Its upper bits are 3D and its low ten bits are 200, so
      // the pair is D83D DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return true;
}

// Each input byte yields at most one unit, so in.size() units are enough room. A refusal also
// answers an empty string, so a caller who must tell it from empty input passes ok.
std::u16string decode(const std::string &in, bool *ok = nullptr, char16_t *orUnits = nullptr) {
  std::u16string out(in.size() + 1, u'\0');
  size_t k = utf8ToUtf16(reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data(), orUnits);
  if (ok) *ok = k != npos;
  if (k == npos) return u"";
  out.resize(k);
  return out;
}

// Three bytes per unit cover the worst case: a single unit needs at most three, U+FFFD needs
// three, and a surrogate pair takes four for its two units. As in decode, ok separates a refusal
// from an empty result.
std::string encode(const std::u16string &in, bool lossy, bool *ok = nullptr) {
  std::string out(in.size() * 3 + 1, '\0');
  size_t k = utf16ToUtf8(in.data(), in.size(), reinterpret_cast<uint8_t *>(out.data()), lossy);
  if (ok) *ok = k != npos;
  if (k == npos) return "";
  out.resize(k);
  return out;
}

// The returned count goes straight into resize with no npos test, because bad input is replaced
// here and not refused.
std::u16string lossyDecode(const std::string &in) {
  std::u16string out(in.size() + 1, u'\0');
  out.resize(utf8ToUtf16Lossy(reinterpret_cast<const uint8_t *>(in.data()), in.size(), out.data()));
  return out;
}

// Pads so the interesting bytes land before, on and after 16-byte boundaries.
std::vector<std::string> placements(const std::string &core) {
  // Each core gives 18 strings, six prefixes by three suffixes. With 14 letters in front, a 2-byte
  // character ends exactly at byte 16 and a 3-byte one crosses it; with 15, every multi-byte
  // character is split there. A suffix of 17 leaves more than a whole 16-byte block after the
  // core.
  std::vector<std::string> v;
  for (size_t pre : {0, 1, 14, 15, 16, 31})
    for (size_t post : {0, 1, 17}) v.push_back(std::string(pre, 'a') + core + std::string(post, 'z'));
  return v;
}

} // namespace

TEST(Utf8Decode, WellFormedSequencesMatchReference) {
  const char *cases[] = {
      "",
      "plain ascii text that is longer than sixteen bytes",
      "caf\xC3\xA9 na\xC3\xAFve \xC3\x9F",               // 2-byte
      "\xE2\x82\xAC \xE4\xB8\x96\xE7\x95\x8C",            // 3-byte
      "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",                 // 4-byte, U+10FFFF
      "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80", // every boundary value
      "\xED\x9F\xBF\xEE\x80\x80",                         // U+D7FF and U+E000 around the surrogates
  };
  for (const char *c : cases) {
    for (const std::string &s : placements(c)) {
      std::u16string want;
      // The reference has to accept the text first, or want would not be a usable expectation and
      // the table entry itself would be wrong.
      ASSERT_TRUE(refDecode(s, want)) << s;
      bool ok = false;
      EXPECT_EQ(decode(s, &ok), want) << s;
      EXPECT_TRUE(ok);
      // The counting function must give the same number of units as the decoder writes, since a
      // caller may size its buffer from it.
      EXPECT_EQ(utf8CountUnits(reinterpret_cast<const uint8_t *>(s.data()), s.size()), want.size());
      // Well-formed UTF-8 has just one spelling for a given text, so encoding the expected units
      // must give back the very same bytes.
      EXPECT_EQ(encode(want, false), s);
    }
  }
}

TEST(Utf8Decode, IllFormedSequencesAreRefused) {
  // Literals such as "\xC3" "a" are written in two parts because a hex escape would otherwise take
  // the letter a as another digit. With an empty suffix the truncated entries stop at the end of
  // the input; with a suffix, a z stands where the continuation byte should be.
  const char *cases[] = {
      "\x80",             // stray continuation
      "\xC0\x80",         // overlong NUL
      "\xC1\xBF",         // overlong
      "\xE0\x80\x80",     // overlong 3-byte
      "\xE0\x9F\xBF",     // overlong 3-byte, top
      "\xED\xA0\x80",     // surrogate D800
      "\xED\xBF\xBF",     // surrogate DFFF
      "\xF0\x80\x80\x80", // overlong 4-byte
      "\xF0\x8F\xBF\xBF", // overlong 4-byte, top
      "\xF4\x90\x80\x80", // above U+10FFFF
      "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF",
      "\xC3",             // truncated
      "\xE2\x82",         // truncated
      "\xF0\x9F\x98",     // truncated
      "\xC3" "a",         // continuation missing
      "\xE2\x82" "a",
      "\xF0\x9F\x98" "a",
  };
  for (const char *c : cases) {
    for (const std::string &s : placements(c)) {
      bool ok = true;
      decode(s, &ok);
      EXPECT_FALSE(ok) << testing::PrintToString(s);
      // The counter and the Latin-1 decoder must refuse the same input as the full decoder, so
      // that no entry point lets through what another one rejects.
      EXPECT_EQ(utf8CountUnits(reinterpret_cast<const uint8_t *>(s.data()), s.size()), npos);
      std::vector<uint8_t> l1(s.size() + 1);
      EXPECT_EQ(utf8ToLatin1(reinterpret_cast<const uint8_t *>(s.data()), s.size(), l1.data()), npos);
    }
  }
}

TEST(Utf8Decode, RandomInputAgreesWithReference) {
  // The fixed seed makes each run draw the same strings, so a failure can be repeated.
  std::mt19937 rng(12345);
  // Bytes drawn mostly from valid pieces, with some noise, so both outcomes occur.
  const std::vector<std::string> good = {"a", "hello world ", "\xC3\xA9", "\xE4\xB8\x96", "\xF0\x9F\x98\x80",
                                         "\xED\x9F\xBF", std::string(20, 'x')};
  const std::vector<std::string> bad = {"\x80", "\xC3", "\xE4\xB8", "\xF4\x90\x80\x80", "\xED\xA0\x80"};
  int valid = 0, invalid = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    int count = static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) {
      unsigned r = rng() % 100;
      // Two draws in a hundred add a broken piece and one adds a random byte, which may be
      // harmless ASCII. With up to 39 pieces a string, this leaves a good share of both valid and
      // invalid texts.
      if (r < 2) s += bad[rng() % bad.size()];
      else if (r < 3) s += static_cast<char>(rng() & 0xFF);
      else s += good[rng() % good.size()];
    }
    std::u16string want;
    bool refOk = refDecode(s, want);
    bool ok = false;
    char16_t orUnits = 0;
    std::u16string got = decode(s, &ok, &orUnits);
    // Whether a string is valid is decided by the reference and not by which pieces were drawn,
    // because neighbouring pieces can complete each other: C3 followed by 80 is a valid character.
    ASSERT_EQ(ok, refOk) << testing::PrintToString(s);
    if (ok) {
      ++valid;
      ASSERT_EQ(got, want);
      char16_t widest = 0;
      for (char16_t u : want) widest = std::max(widest, u);
      // orUnits is the OR of the units, not their maximum: 41 and 22 give 63. Below a power of two
      // the two agree, since the OR stays under 80 or 100 hex exactly when every unit does, so
      // only those limits are compared.
      ASSERT_EQ(orUnits < 0x80, widest < 0x80);
      ASSERT_EQ(orUnits < 0x100, widest < 0x100);
      ASSERT_EQ(encode(got, false), s);
    } else {
      ++invalid;
    }
  }
  // These totals guard the generator. If a change to the pieces or odds made nearly all texts
  // valid or invalid, the comparisons above would still pass while testing little.
  EXPECT_GT(valid, 500);
  EXPECT_GT(invalid, 500);
}

// Bytes that could still have begun a character share one U+FFFD, so the truncated F4 8F BF gives
// one. In ED A0 80 the A0 may not follow ED, so ED stands alone and each stray continuation byte
// gets its own, three in all.
TEST(Utf8Decode, LossyReplacesMaximalSubparts) {
  struct Case {
    const char *in;
    std::u16string want;
  } cases[] = {
      {"ab", u"ab"},
      {"a\xF0\x9F\x98" "b", u"a\uFFFDb"},        // one truncated sequence, one replacement
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},   // E0 cannot take 80: three separate pieces
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"\xC3\xA9\xFF\xC3\xA9", u"\u00E9\uFFFD\u00E9"},
      {"\xF4\x8F\xBF", u"\uFFFD"},
      {"\x80\x80", u"\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const Case &c : cases) EXPECT_EQ(lossyDecode(c.in), c.want) << testing::PrintToString(std::string(c.in));
}

// A surrogate without its partner fails the strict encoder and becomes EF BF BD in the lossy one.
// The entry with twenty q's puts it behind a full 16-unit run, out of reach of a check that covers
// only the start.
TEST(Utf16Encode, LoneSurrogatesAreRefusedOrReplaced) {
  struct Case {
    std::u16string in;
    const char *lossy;
  } cases[] = {
      {u"a\xD800" "b", "a\xEF\xBF\xBD" "b"},
      {u"\xDC00", "\xEF\xBF\xBD"},
      {u"xyz\xD83D", "xyz\xEF\xBF\xBD"},
      {u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // reversed pair
      {std::u16string(20, u'q') + u'\xD800', "qqqqqqqqqqqqqqqqqqqq\xEF\xBF\xBD"},
  };
  for (const Case &c : cases) {
    bool ok = true;
    encode(c.in, false, &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(encode(c.in, true), c.lossy);
    bool lone = false;
    // The length is that of the lossy output, with three bytes for each lone surrogate: a, D800, b
    // counts 1 + 3 + 1 = 5. The flag reports separately that a strict encoding would fail.
    EXPECT_EQ(utf16Utf8Length(c.in.data(), c.in.size(), &lone), strlen(c.lossy));
    EXPECT_TRUE(lone);
    EXPECT_FALSE(isWellFormedUtf16(c.in.data(), c.in.size()));
  }
}

TEST(Utf16Encode, LengthMatchesOutputOnRandomText) {
  std::mt19937 rng(777);
  // The two surrogate halves are separate entries, so random picks produce proper pairs, lone
  // halves and reversed pairs alike.
  const char16_t alphabet[] = {u'a', u' ', u'\u00E9', u'\u07FF', u'\u0800', u'\u4E16', u'\uFFFF', 0xD83D, 0xDE00};
  for (int round = 0; round < 3000; ++round) {
    std::u16string s;
    size_t n = rng() % (round % 2 ? 60 : 400);
    // wide runs from 3 to 9 and the halves sit at indexes 7 and 8. Up to 7 the text has no
    // surrogates, at 8 only high halves can appear, and at 9 both can.
    unsigned wide = 3 + rng() % 7; // how much of the alphabet: some texts without surrogates
    // Two picks in three come from the first three entries, which need one or two bytes, so longer
    // characters turn up among runs of short ones.
    for (size_t k = 0; k < n; ++k) s.push_back(rng() % 3 ? alphabet[rng() % 3] : alphabet[rng() % wide]);
    bool lone = false;
    size_t len = utf16Utf8Length(s.data(), s.size(), &lone);
    std::string lossy = encode(s, true);
    ASSERT_EQ(len, lossy.size());
    ASSERT_EQ(lone, !isWellFormedUtf16(s.data(), s.size()));
    // The exact length plus the documented slack is enough room (the
    // sanitizer build checks every byte written).
    std::vector<uint8_t> exact(len + kUtf8Slack);
    ASSERT_EQ(utf16ToUtf8(s.data(), s.size(), exact.data(), true), len);
    bool ok = false;
    std::string strict = encode(s, false, &ok);
    ASSERT_EQ(ok, !lone);
    if (ok) {
      ASSERT_EQ(strict, lossy);
      std::u16string back;
      // The way back uses the reference decoder and not the engine's own, so an error shared by
      // the encoder and its matching decoder cannot cancel out.
      ASSERT_TRUE(refDecode(strict, back));
      ASSERT_EQ(back, s);
    }
  }
}

TEST(EightBit, Latin1AndAsciiForms) {
  std::string latin1;
  // The 255 characters start at 1, so NUL is left out and index i holds the value i + 1.
  for (int c = 1; c < 256; ++c) latin1.push_back(static_cast<char>(c));
  const auto *b = reinterpret_cast<const uint8_t *>(latin1.data());
  std::u16string wide(latin1.size(), 0);
  latin1ToUtf16(b, latin1.size(), wide.data());
  for (size_t i = 0; i < wide.size(); ++i) ASSERT_EQ(wide[i], static_cast<char16_t>(i + 1));

  // A Latin-1 character takes at most two bytes in UTF-8. Here 127 take one and 128 take two, so k
  // comes to 383.
  std::string utf8(latin1.size() * 2, '\0');
  size_t k = latin1ToUtf8(b, latin1.size(), reinterpret_cast<uint8_t *>(utf8.data()));
  utf8.resize(k);
  EXPECT_EQ(k, latin1Utf8Length(b, latin1.size()));
  EXPECT_EQ(utf8, encode(wide, false));
  // The buffer has the UTF-8 length, which is never less than the Latin-1 length, and is cut to
  // 255 once the count has been checked.
  std::string back(utf8.size(), '\0');
  EXPECT_EQ(utf8ToLatin1(reinterpret_cast<const uint8_t *>(utf8.data()), utf8.size(),
                         reinterpret_cast<uint8_t *>(back.data())),
            latin1.size());
  back.resize(latin1.size());
  EXPECT_EQ(back, latin1);

  // Wider than Latin-1: refused by the 8-bit decoder, flagged by the OR.
  const std::string euro = "price \xE2\x82\xAC";
  std::string tmp(euro.size(), '\0');
  EXPECT_EQ(utf8ToLatin1(reinterpret_cast<const uint8_t *>(euro.data()), euro.size(),
                         reinterpret_cast<uint8_t *>(tmp.data())),
            npos);
  EXPECT_EQ(orOfUnits(wide.data(), wide.size()), 0xFF);
  // The low byte mixes bits of all four units, so only the high byte is compared; it comes from
  // 20AC alone.
  EXPECT_EQ(orOfUnits(u"abc\u20AC", 4) & 0xFF00, 0x2000);

  std::vector<uint8_t> narrow(wide.size());
  EXPECT_TRUE(utf16ToNarrow(wide.data(), wide.size(), narrow.data(), 0xFF));
  EXPECT_EQ(std::string(narrow.begin(), narrow.end()), latin1);
  // The same text fits the limit FF but not 7F, because its upper half starts at 80.
  EXPECT_FALSE(utf16ToNarrow(wide.data(), wide.size(), narrow.data(), 0x7F));
  std::u16string mixed = u"0123456789abcdef\u00E9x\u20AC";
  std::vector<uint8_t> out(mixed.size());
  // False reports that something was replaced, yet the whole output is written. The two wide
  // characters come after the first sixteen units, so the part behind a full block is tested too.
  EXPECT_FALSE(utf16ToNarrowLossy(mixed.data(), mixed.size(), out.data(), 0x7F, '?'));
  EXPECT_EQ(std::string(out.begin(), out.end()), "0123456789abcdef?x?");
  // The prefix ends at 20, inside the second group of sixteen, so the answer has to be exact to
  // the byte and not rounded to a block.
  EXPECT_EQ(asciiPrefix(reinterpret_cast<const uint8_t *>("0123456789abcdefghij\xC3\xA9"), 22), 20u);
}

TEST(Utf8Decode, LongMixedTextAgreesWithReference) {
  // Long enough for the block kernels, with characters of every length
  // straddling block edges and single corruptions at every kind of place.
  std::mt19937 rng(4242);
  const std::vector<std::string> good = {"a", "word ", "\xC3\xA9", "\xE4\xB8\x96", "\xF0\x9F\x98\x80",
                                         "\xED\x9F\xBF", "\xEF\xBF\xBD", std::string(70, 'x'), "\xC2\x80"};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    // Texts reach at least 80 bytes and may overshoot the target by the rest of the last piece.
    size_t target = 80 + rng() % 700;
    int mix = static_cast<int>(rng() % 4); // some texts without 4-byte characters, some all-ASCII heavy
    while (s.size() < target) {
      size_t k = rng() % good.size();
      if (mix == 0 && k == 4) continue;
      // In this mix three picks in four become the run of 70 letters, which gives long ASCII
      // stretches with other characters between them.
      if (mix == 1 && rng() % 4) k = 7;
      s += good[k];
    }
    // A corrupted text can still be valid, for instance when the erased byte was a plain letter,
    // so the flag only chooses what to do and the reference decides the verdict.
    bool corrupt = round % 3 == 0;
    if (corrupt) {
      size_t at = rng() % s.size();
      switch (rng() % 4) {
      case 0: s[at] = static_cast<char>(0x80); break;
      case 1: s[at] = static_cast<char>(0xC3); break;
      case 2: s.insert(at, "\xED\xA0\x80"); break;
      default: s.erase(at, 1); break;
      }
    }
    std::u16string want;
    bool refOk = refDecode(s, want);
    bool ok = false;
    char16_t mask = 0;
    std::u16string got = decode(s, &ok, &mask);
    ASSERT_EQ(ok, refOk) << round << " " << testing::PrintToString(s);
    if (!ok) continue;
    ASSERT_EQ(got, want) << round;
    char16_t widest = 0;
    for (char16_t u : want) widest = std::max(widest, u);
    ASSERT_EQ(mask < 0x100, widest < 0x100);
    ASSERT_EQ(encode(got, false), s);
    // Whatever precedes an ASCII block must be complete.
    std::string cut = s.substr(0, s.size() / 2) + "\xE4" + std::string(100, 'y');
    // E4 needs two continuation bytes and meets a y, so the text is ill-formed even where the cut
    // fell cleanly between characters. want is overwritten here, which is harmless as its last use
    // is above.
    EXPECT_FALSE(refDecode(cut, want));
    decode(cut, &ok);
    ASSERT_FALSE(ok);
  }
}
