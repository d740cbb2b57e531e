// OVToUnicode, OVFromUnicode and OVUnicode: the worked values, the buffer
// discipline, every byte and every BMP unit of the library's own tables.
#include "UnicodeTestSupport.h"

#include <OrvaneBase/OVObjCRuntime.h>

#include <clocale>
#include <random>

using namespace unitest;

namespace {

// Constructing one sets the locale for the whole process and nothing puts it back afterwards, so
// the setting outlasts the object. Declare it before the first conversion of a test whose expected
// bytes rely on it.
struct LocaleC {
  LocaleC() { setlocale(LC_CTYPE, "C"); } // transliteration depends on LC_CTYPE
};

TEST(UnicodeDecoding, WorkedValues) {
  ov::AutoreleasePool pool;
  // The UTF-8 rows cover the ways a sequence can be well shaped yet refused: ED A0 80 would be the
  // surrogate D800, EF BF BE and EF B7 90 the noncharacters FFFE and FDD0, C0 80 and E0 80 AF
  // overlong forms, F4 90 80 80 a value above 10FFFF. The accepted F0 9F 98 80 is 1F600; less
  // 10000 that leaves F600, whose top ten bits give D83D and low ten bits DE00. In the GSM rows an
  // escape with no extension character after it becomes 00A0, and the next byte is then decoded by
  // itself.
  const struct {
    NSStringEncoding enc;
    Bytes in;
    bool ok;
    Units out; // the units produced (before the fault on failure)
  } rows[] = {
      {NSUTF8StringEncoding, {0xF0, 0x9F, 0x98, 0x80}, true, {0xD83D, 0xDE00}},
      {NSUTF8StringEncoding, {0xED, 0xA0, 0x80}, false, {}},
      {NSUTF8StringEncoding, {0xEF, 0xBF, 0xBE}, false, {}},
      {NSUTF8StringEncoding, {'a', 0xEF, 0xB7, 0x90}, false, {'a'}},
      {NSUTF8StringEncoding, {0xC0, 0x80}, false, {}},
      {NSUTF8StringEncoding, {'a', 'b', 0xC0, 0xAF}, false, {'a', 'b'}},
      {NSUTF8StringEncoding, {0xE0, 0x80, 0xAF}, false, {}},
      {NSUTF8StringEncoding, {0xF0, 0x8F, 0xBF, 0xBF}, false, {}},
      {NSUTF8StringEncoding, {0xF4, 0x90, 0x80, 0x80}, false, {}},
      {NSUTF8StringEncoding, {'x', 0xF5, 0x80, 0x80, 0x80}, false, {'x'}},
      {NSUTF8StringEncoding, {'x', 0xE2, 0x82}, false, {'x'}},
      {NSUTF8StringEncoding, {0x80}, false, {}},
      {NSUTF8StringEncoding, {0xEF, 0xBB, 0xBF, 'a'}, true, {0xFEFF, 'a'}},
      {NSUTF8StringEncoding, {0xF4, 0x8F, 0xBF, 0xBF}, true, {0xDBFF, 0xDFFF}},
      {NSASCIIStringEncoding, {0x61, 0x62, 0xE9}, false, {0x61, 0x62}},
      {NSNonLossyASCIIStringEncoding, {'\\', 'u', '1'}, true, {'\\', 'u', '1'}},
      {NSISOLatin1StringEncoding, {0x41, 0xE9, 0xFF}, true, {0x41, 0xE9, 0xFF}},
      {NSNEXTSTEPStringEncoding, {0xAA, 0xFD}, true, {0x201C, 0x00FF}},
      {NSNEXTSTEPStringEncoding, {'a', 0xA9}, false, {'a'}},
      {NSISOThaiStringEncoding, {0xDB, 0xF0}, true, {0xFFFD, 0x0E50}},
      {NSGSM0338StringEncoding, {0x1B, 0x65}, true, {0x20AC}},
      {NSGSM0338StringEncoding, {0x1B, 0x41}, true, {0x00A0, 0x0041}},
      {NSGSM0338StringEncoding, {0x41, 0x1B}, true, {0x0041, 0x00A0}},
      {NSGSM0338StringEncoding, {0x00, 0x80}, false, {0x0040}},
      // NSUnicodeStringEncoding: the mark decides, big-endian without one.
      {NSUnicodeStringEncoding, {0xFF, 0xFE, 0x41, 0x00}, true, {0x0041}},
      {NSUnicodeStringEncoding, {0xFE, 0xFF, 0x00, 0x41}, true, {0x0041}},
      {NSUnicodeStringEncoding, {0x00, 0x41, 0x4E, 0x00}, true, {0x0041, 0x4E00}},
      {NSUnicodeStringEncoding, {0x00, 0x41, 0x00}, false, {0x0041}},
      {NSUnicodeStringEncoding, {}, true, {}},
      {NSWindowsCP1252StringEncoding, {0x80, 0x41}, true, {0x20AC, 0x41}},
      {NSJapaneseEUCStringEncoding, {0x41, 0xA4, 0xA2, 0xA4}, false, {0x41, 0x3042}},
      {NSShiftJISStringEncoding, {0x82, 0xA0}, true, {0x3042}},
      {NSSymbolStringEncoding, {0x41}, false, {}},
      {99, {}, false, {}},
  };
  // The row has to be bound by reference: the messages compute its index as &r - rows, which means
  // nothing for the address of a copy.
  for (auto &r : rows) {
    Decoded d = decode(r.in, r.enc);
    EXPECT_EQ(d.ok, r.ok) << "encoding " << r.enc << " row " << (&r - rows);
    // The reported count is checked apart from the units because it must be right on failure too:
    // for 'a', 'b', C0 AF it is 2, the units before the fault.
    EXPECT_EQ(d.size, r.out.size()) << "encoding " << r.enc << " row " << (&r - rows);
    EXPECT_EQ(d.units, r.out) << "encoding " << r.enc << " row " << (&r - rows);
  }
}

// One byte, 41, must come out as FEFF, 0041, 0. The byte means 'A' in each of these encodings, so
// the same expectations serve for all of them.
TEST(UnicodeDecoding, MarkAndTerminator) {
  ov::AutoreleasePool pool;
  for (NSStringEncoding enc : {NSASCIIStringEncoding, NSUTF8StringEncoding, NSWindowsCP1252StringEncoding,
                               NSGSM0338StringEncoding, NSISOLatin2StringEncoding}) {
    const unsigned char a = 0x41;
    // Starting from a null pointer with a zone given makes the converter allocate the result
    // there, and the test has to free it.
    unichar *p = nullptr;
    unsigned int n = 0;
    // This must be an ASSERT, since the lines below read through p.
    ASSERT_TRUE(OVToUnicode(&p, &n, &a, 1, enc, NSDefaultMallocZone(),
                            OVConvertByteOrderMark | OVConvertAddTerminator))
        << enc;
    // The count includes the mark but not the terminator, so p[2] below lies one past the reported
    // length.
    ASSERT_EQ(n, 2u) << enc;
    EXPECT_EQ(p[0], 0xFEFF);
    EXPECT_EQ(p[1], 0x41);
    EXPECT_EQ(p[2], 0);
    NSZoneFree(NSDefaultMallocZone(), p);
  }
}

// The log prints the encoding number in hexadecimal with two digits, so 99 is looked for as x63
// and NSSymbolStringEncoding as x06. The second call has no input at all, which shows that an
// encoding without a converter is refused even when there is nothing to convert.
TEST(UnicodeDecoding, UnknownEncodingsAreLogged) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  EXPECT_FALSE(decode({0x41}, 99).ok);
  EXPECT_FALSE(decode({}, NSSymbolStringEncoding).ok);
  // This check can fail with an empty log, so the message must test for that before it takes the
  // first line.
  EXPECT_TRUE(log.contains("No iconv for encoding x63")) << (log.lines().empty() ? "" : log.lines()[0]);
  EXPECT_TRUE(log.contains("No iconv for encoding x06"));
}

TEST(UnicodeEncoding, WorkedValues) {
  ov::AutoreleasePool pool;
  LocaleC c;
  // Without OVConvertStrict a unit the target lacks is replaced or dropped; with it, conversion
  // stops there and reports the bytes made so far. The byte encodings put '?' for each unit, so
  // the pair D83D DE00 gives two in GSM, while UTF-8 drops lone surrogates and noncharacters, so
  // a, DC00, FFFE, FDD0, b, D800 gives "ab". GSM also has look-alikes: 0391 becomes 41 when loss
  // is allowed and fails when strict.
  const struct {
    NSStringEncoding enc;
    // With OVConvertByteOrderMark the input must begin with a mark, which is consumed: FFFE says
    // the units are swapped, so 4100 is read as 0041 and written as 41. Input without a mark,
    // empty input included, fails.
    unsigned int options;
    Units in;
    bool ok;
    Bytes out;
  } rows[] = {
      {NSASCIIStringEncoding, OVConvertStrict, {0x00E9}, false, {}},
      {NSASCIIStringEncoding, 0, {'a', 0x00E9}, true, {'a', '?'}},
      {NSNonLossyASCIIStringEncoding, 0, {'a', 0x00E9}, true, {'a', '?'}},
      {NSGSM0338StringEncoding, OVConvertStrict, {0x20AC}, true, {0x1B, 0x65}},
      {NSGSM0338StringEncoding, OVConvertStrict, {0x00A0, 0x0040}, true, {0x20, 0x00}},
      {NSGSM0338StringEncoding, 0, {0x0391}, true, {0x41}},
      {NSGSM0338StringEncoding, OVConvertStrict, {'a', 0x0391}, false, {'a'}},
      {NSGSM0338StringEncoding, 0, {0x4E00}, true, {'?'}},
      {NSGSM0338StringEncoding, 0, {0x005B}, true, {0x1B, 0x3C}},
      {NSGSM0338StringEncoding, 0, {0xD83D, 0xDE00}, true, {'?', '?'}},
      {NSUTF8StringEncoding, OVConvertByteOrderMark, {0xFFFE, 0x4100}, true, {0x41}},
      {NSUTF8StringEncoding, OVConvertByteOrderMark | OVConvertStrict, {0xFEFF, 0x00E9}, true, {0xC3, 0xA9}},
      {NSUTF8StringEncoding, OVConvertByteOrderMark, {0x0041}, false, {}},
      {NSUTF8StringEncoding, OVConvertByteOrderMark, {}, false, {}},
      {NSUTF8StringEncoding, OVConvertStrict, {0xD800, 0x0041}, false, {}},
      {NSUTF8StringEncoding, 0, {0xD800, 0x0041}, true, {0x41}},
      {NSUTF8StringEncoding, 0, {'a', 0xDC00, 0xFFFE, 0xFDD0, 'b', 0xD800}, true, {'a', 'b'}},
      {NSUTF8StringEncoding, OVConvertStrict, {'a', 0xFDEF}, false, {'a'}},
      {NSUTF8StringEncoding, OVConvertStrict, {0xD83D, 0xDE00, 0x4E00}, true,
       {0xF0, 0x9F, 0x98, 0x80, 0xE4, 0xB8, 0x80}},
      {NSISOLatin1StringEncoding, OVConvertStrict, {'a', 0x00FF, 0x0100}, false, {'a', 0xFF}},
      {NSISOLatin9StringEncoding, OVConvertStrict, {0x20AC, 0x00A4}, false, {0xA4}},
      {NSISOThaiStringEncoding, OVConvertStrict, {0x0E50, 0xFFFD}, false, {0xF0}},
      {NSNEXTSTEPStringEncoding, 0, {'a', 'b', 'c'}, true, {'a', 'b', 'c'}},
      {NSNEXTSTEPStringEncoding, 0, {0x201C, 0x4E00, 'x'}, true, {0xAA, '?', 'x'}},
      {NSNEXTSTEPStringEncoding, OVConvertStrict, {0x4E00}, false, {}},
      // NSUnicodeStringEncoding: the mark, then host order, in both modes.
      {NSUnicodeStringEncoding, OVConvertStrict, {'A', 0x00E9, 0x4E00}, true,
       {0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00, 0x00, 0x4E}},
      {NSUnicodeStringEncoding, 0, {'A', 0x00E9, 0x4E00}, true, {0xFF, 0xFE, 0x41, 0x00, 0xE9, 0x00, 0x00, 0x4E}},
      {NSWindowsCP1252StringEncoding, OVConvertStrict, {0x20AC}, true, {0x80}},
      {NSWindowsCP1252StringEncoding, OVConvertStrict, {0x4E00}, false, {}},
      {NSWindowsCP1252StringEncoding, 0, {'a', 0x4E00}, true, {'a', '?'}},
      {NSWindowsCP1252StringEncoding, 0, {}, true, {}},
      {NSSymbolStringEncoding, 0, {'a'}, false, {}},
  };
  for (auto &r : rows) {
    Encoded e = encode(r.in, r.enc, r.options);
    EXPECT_EQ(e.ok, r.ok) << "encoding " << r.enc << " row " << (&r - rows);
    EXPECT_EQ(e.bytes, r.out) << "encoding " << r.enc << " row " << (&r - rows);
    EXPECT_EQ(e.size, r.out.size()) << "encoding " << r.enc << " row " << (&r - rows);
  }
}

TEST(UnicodeEncoding, LossyStatefulTargetsStayInStep) {
  ov::AutoreleasePool pool;
  // A lone surrogate inside Japanese text: the "?" goes through the same
  // converter, so the shift state stays right and every character survives.
  Encoded e = encode({0x65E5, 0xD800, 0x672C}, NSISO2022JPStringEncoding);
  // The decoding below works on these bytes, so there is no point in going on if encoding failed.
  ASSERT_TRUE(e.ok);
  Decoded d = decode(e.bytes, NSISO2022JPStringEncoding);
  EXPECT_TRUE(d.ok);
  // The inner parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(d.units, (Units{0x65E5, '?', 0x672C}));
  // The strict form of the same fault: the lone surrogate is the last unit here, with nothing
  // following that could complete it.
  Encoded s = encode({0x65E5, 0xD800}, NSISO2022JPStringEncoding, OVConvertStrict);
  EXPECT_FALSE(s.ok);
}

// Both encodings must be handled without asking for a converter, which would show up as a logged
// line. The second input is outside ASCII, so the check does not rest on plain letters alone.
TEST(UnicodeEncoding, NoIconvForLossyOwnEncodings) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  EXPECT_TRUE(encode({'a', 'b', 'c'}, NSNEXTSTEPStringEncoding).ok);
  EXPECT_TRUE(encode({0x4E00}, NSUnicodeStringEncoding).ok);
  // Taking the first line needs no guard here: the message is evaluated only when the check fails,
  // and it fails only when there is a line.
  EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

// The result is the number of units before the first fault, with a surrogate pair counting as two:
// D83D DE00 0041 gives 3. A faulty unit also clears the Latin-1 flag, so E9, FDD0 answers NO
// although its valid part would fit. FDCF and FDF0 sit just outside the noncharacter block FDD0 to
// FDEF and must pass.
TEST(UnicodeScan, Table) {
  ov::AutoreleasePool pool;
  const struct {
    Units in;
    unsigned int valid;
    BOOL ascii, latin1;
  } rows[] = {
      {{0x61, 0x62, 0x63}, 3, YES, YES},     {{0x61, 0xE9}, 2, NO, YES},
      {{0x61, 0x4E00, 0xFFFE}, 2, NO, NO},   {{0xDC00}, 0, NO, NO},
      {{}, 0, YES, YES},                     {{0xD83D, 0xDE00, 0x41}, 3, NO, NO},
      {{0x4E00, 0xD800}, 1, NO, NO},         {{0xE9, 0xFDD0}, 1, NO, NO},
      {{0xE9, 0xFFFF, 0xFFFE}, 1, NO, NO},   {{0x100, 0xFDCF, 0xFDF0, 0xFFFD}, 4, NO, NO},
  };
  for (auto &r : rows) {
    // The 7 is neither YES nor NO, so a flag the scan forgets to write fails the comparison, even
    // for empty input.
    BOOL a = 7, l = 7;
    EXPECT_EQ(OVUnicode(r.in.data(), (unsigned)r.in.size(), &a, &l), r.valid) << (&r - rows);
    EXPECT_EQ(a, r.ascii) << (&r - rows);
    EXPECT_EQ(l, r.latin1) << (&r - rows);
    // Either flag may be left out; the length must not depend on them.
    EXPECT_EQ(OVUnicode(r.in.data(), (unsigned)r.in.size(), nullptr, nullptr), r.valid);
  }
  // Long runs through the vector scan: the fault found at every position.
  for (size_t at : {0u, 7u, 31u, 32u, 33u, 100u, 999u}) {
    // The run is rebuilt for each position so that it holds a single fault. Positions 31, 32 and
    // 33 lie on both sides of a multiple of 32, and 999 is the last unit.
    Units u(1000, 0x4E00);
    u[at] = 0xFFFF;
    EXPECT_EQ(OVUnicode(u.data(), 1000, nullptr, nullptr), at);
  }
}

// ---------------------------------------------------------------------------
// Buffer discipline

TEST(UnicodeBuffers, MeasuringAllocatesNothing) {
  ov::AutoreleasePool pool;
  Bytes src(5000, 0xE9);
  unsigned int n = 0;
  // A null buffer pointer asks for the length alone. The terminator is requested but not counted,
  // so 5000 Latin-1 bytes still measure as 5000 units.
  EXPECT_TRUE(OVToUnicode(nullptr, &n, src.data(), 5000, NSISOLatin1StringEncoding, NSDefaultMallocZone(),
                          OVConvertAddTerminator));
  EXPECT_EQ(n, 5000u);
  Units u(3000, 0x4E00);
  n = 0;
  EXPECT_TRUE(OVFromUnicode(nullptr, &n, u.data(), 3000, NSUTF8StringEncoding, nullptr, 0));
  // 4E00 takes three bytes in UTF-8, so 3000 units make 9000; in EUC-JP below it takes two, which
  // makes 6000.
  EXPECT_EQ(n, 9000u);
  n = 0;
  EXPECT_TRUE(OVFromUnicode(nullptr, &n, u.data(), 3000, NSJapaneseEUCStringEncoding, nullptr, 0));
  EXPECT_EQ(n, 6000u);
  n = 0;
  u[2500] = 0xD800;
  EXPECT_FALSE(OVFromUnicode(nullptr, &n, u.data(), 3000, NSUTF8StringEncoding, nullptr, OVConvertStrict));
  // Measuring stops at a strict fault as a real conversion does: 2500 good units at three bytes
  // each come before the lone surrogate.
  EXPECT_EQ(n, 7500u);
}

TEST(UnicodeBuffers, CallerBuffer) {
  ov::AutoreleasePool pool;
  Bytes src(20, 'x');
  // One unit longer than the capacity of 10 passed in n, because a terminator is written beyond
  // that capacity when the text fills it.
  unichar buf[11];
  unichar *p = buf;
  // The count works both ways: it carries the room in the buffer going in and the units produced
  // coming out, so it is set again before each call.
  unsigned int n = 10;
  EXPECT_FALSE(OVToUnicode(&p, &n, src.data(), 20, NSASCIIStringEncoding, nullptr, 0));
  // Twenty units do not fit in ten and there is no zone to grow into, so the call fails with the
  // buffer full and p still pointing at it.
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(p, buf);
  n = 10;
  ASSERT_TRUE(OVToUnicode(&p, &n, src.data(), 20, NSUTF8StringEncoding, NSDefaultMallocZone(), 0));
  EXPECT_EQ(n, 20u);
  // The same overflow succeeds once a zone is given: p is moved to allocated memory, which the
  // test must free, while buf stays its own.
  EXPECT_NE(p, buf);
  EXPECT_EQ(Units(p, p + 20), Units(20, 'x'));
  NSZoneFree(NSDefaultMallocZone(), p);
  // A result that exactly fills the caller's buffer stays in it.
  p = buf;
  n = 10;
  ASSERT_TRUE(OVToUnicode(&p, &n, src.data(), 10, NSISOLatin1StringEncoding, NSDefaultMallocZone(),
                          OVConvertAddTerminator));
  EXPECT_EQ(p, buf);
  // Ten units use up n, so the terminator lands in the eleventh slot.
  EXPECT_EQ(buf[10], 0);
  // A shorter one comes back as zone memory.
  n = 10;
  ASSERT_TRUE(OVToUnicode(&p, &n, src.data(), 5, NSISOLatin1StringEncoding, NSDefaultMallocZone(), 0));
  EXPECT_NE(p, buf);
  NSZoneFree(NSDefaultMallocZone(), p);
  // Without a zone it stays in the caller's buffer.
  p = buf;
  n = 10;
  ASSERT_TRUE(OVToUnicode(&p, &n, src.data(), 5, NSISOLatin1StringEncoding, nullptr, 0));
  EXPECT_EQ(p, buf);
  EXPECT_EQ(n, 5u);
  // A multi-unit character that does not fit fills exactly up to it.
  unsigned char out[5];
  unsigned char *q = out;
  n = 5;
  Units u{'a', 'b', 'c', 0x4E00};
  EXPECT_FALSE(OVFromUnicode(&q, &n, u.data(), 4, NSUTF8StringEncoding, nullptr, OVConvertStrict));
  // The three letters leave two bytes, but 4E00 needs three; the count stops at 3 and no part of
  // the character is reported.
  EXPECT_EQ(n, 3u);
  Units pair{'a', 'b', 'c', 0xD83D, 0xDE00};
  unichar ubuf[4];
  p = ubuf;
  n = 4;
  Bytes emoji{'a', 'b', 'c', 0xF0, 0x9F, 0x98, 0x80};
  EXPECT_FALSE(OVToUnicode(&p, &n, emoji.data(), 7, NSUTF8StringEncoding, nullptr, 0));
  // The emoji needs two units and one is left, so the count is 3 and not 4: a surrogate pair is
  // never reported by half.
  EXPECT_EQ(n, 3u);
}

// With neither buffer nor zone, a result can be returned only as autoreleased memory, up to 1024
// units including the terminator. So 1023 units with a terminator just fit, 1024 with one do not,
// and 1024 without one do.
TEST(UnicodeBuffers, NoBufferNoZone) {
  ov::AutoreleasePool pool;
  const struct {
    size_t length;
    unsigned int options;
    bool ok;
  } rows[] = {
      {10, 0, false},
      {10, OVConvertAutoreleasedResult, true},
      {1023, OVConvertAutoreleasedResult | OVConvertAddTerminator, true},
      {1024, OVConvertAutoreleasedResult | OVConvertAddTerminator, false},
      {1024, OVConvertAutoreleasedResult, true},
      {1025, OVConvertAutoreleasedResult, false},
  };
  for (auto &r : rows) {
    Bytes src(r.length, 'q');
    unichar *p = nullptr;
    unsigned int n = 0;
    EXPECT_EQ(OVToUnicode(&p, &n, src.data(), (unsigned)r.length, NSASCIIStringEncoding, nullptr, r.options) == YES,
              r.ok)
        << r.length << " " << r.options;
    // On failure the count tells how far conversion got. Ten units without the autorelease option
    // still count as 10, since only a place to return them was lacking; 1024 with a terminator
    // stop at 1023, and 1025 without one at 1024.
    EXPECT_EQ(n, r.ok ? r.length : std::min<size_t>(r.length, r.options & OVConvertAddTerminator ? 1023 : 1024));
    EXPECT_EQ(p != nullptr, r.ok && (r.options & OVConvertAutoreleasedResult));
    if (p && (r.options & OVConvertAddTerminator)) {
      EXPECT_EQ(p[r.length], 0);
    }
    if (p) {
      EXPECT_EQ(p[r.length - 1], 'q');
    }
  }
}

TEST(UnicodeBuffers, GrowsInAZoneAndKeepsPartialResults) {
  ov::AutoreleasePool pool;
  // Long results in every direction grow past the local buffer.
  Units u;
  // Mixing one-byte and three-byte characters makes the output grow unevenly, to 1667 + 3333 * 3 =
  // 11666 bytes in UTF-8. The other units change with i, so a piece lost or repeated while growing
  // shows in the round trip.
  for (int i = 0; i < 5000; i++) u.push_back(static_cast<unichar>(i % 3 ? 0x4E00 + i : 'a'));
  Encoded e = encode(u, NSUTF8StringEncoding, OVConvertStrict);
  ASSERT_TRUE(e.ok);
  Decoded d = decode(e.bytes, NSUTF8StringEncoding);
  EXPECT_TRUE(d.ok);
  EXPECT_EQ(d.units, u);
  // Loss is allowed here because not all of these characters exist in EUC-JP, so success is
  // checked and the text is not.
  Encoded j = encode(u, NSJapaneseEUCStringEncoding);
  EXPECT_TRUE(j.ok);
  // A failure after the local buffer: the partial result comes back only when asked for.
  Bytes bad(3000, 'a');
  bad[2500] = 0x80;
  Decoded k = decode(bad, NSASCIIStringEncoding);
  EXPECT_FALSE(k.ok);
  EXPECT_EQ(k.size, 2500u);
  EXPECT_EQ(k.units, Units(2500, 'a'));
  unichar *p = nullptr;
  unsigned int n = 0;
  EXPECT_FALSE(OVToUnicode(&p, &n, bad.data(), 3000, NSASCIIStringEncoding, NSDefaultMallocZone(), 0));
  EXPECT_EQ(n, 2500u);
  // The zone could have held the 2500 units, but without the option for partial results the
  // pointer stays null while the count still locates the fault.
  EXPECT_EQ(p, nullptr);
}

// ---------------------------------------------------------------------------
// Tables: every byte, every BMP unit

const char kNextstep[] =
    "00A0 00C0 00C1 00C2 00C3 00C4 00C5 00C7 00C8 00C9 00CA 00CB 00CC 00CD 00CE 00CF "
    "00D0 00D1 00D2 00D3 00D4 00D5 00D6 00D9 00DA 00DB 00DC 00DD 00DE 00B5 00D7 00F7 "
    "00A9 00A1 00A2 00A3 2044 00A5 0192 00A7 00A4 - 201C 00AB - - FB01 FB02 "
    "00AE 2013 2020 2021 00B7 00A6 00B6 2022 - - 201D 00BB 2026 2030 00AC 00BF "
    "00B9 02CB 00B4 02C6 02DC 00AF 02D8 02D9 00A8 00B2 02DA 00B8 00B3 02DD 02DB 02C7 "
    "2014 00B1 00BC 00BD 00BE 00E0 00E1 00E2 00E3 00E4 00E5 00E7 00E8 00E9 00EA 00EB "
    "00EC 00C6 00ED 00AA 00EE 00EF 00F0 00F1 0141 00D8 0152 00BA 00F2 00F3 00F4 00F5 "
    "00F6 00E6 00F9 00FA 00FB 0131 00FC 00FD 0142 00F8 0153 00DF 00FE 00FF - -";

// The expected unit of every byte (-1: decoding fails there).
std::vector<int> expectedBytes(NSStringEncoding enc) {
  // Expectations come from the literal tables for NeXTSTEP and GSM and from iconv for the rest, so
  // the library is not compared with itself.
  std::vector<int> v(256, -1);
  if (enc == NSNEXTSTEPStringEncoding) {
    for (int b = 0; b < 0x80; b++) v[b] = b;
    const char *p = kNextstep;
    // The table has one entry for each byte from 80 up, so position alone ties an entry to its
    // byte; a gap must keep its '-' or all later bytes shift.
    for (int b = 0x80; b < 0x100; b++) {
      while (*p == ' ') p++;
      if (*p == '-') {
        p++;
      } else {
        // strtol also moves p past the number it read, which is what steps the loop to the next
        // entry: "00A0 00C0" gives 80 the value A0 and leaves p at the space.
        v[b] = (int)strtol(p, (char **)&p, 16);
      }
    }
    return v;
  }
  if (enc == NSGSM0338StringEncoding) {
    const int ex[][2] = {{0x00, 0x0040}, {0x01, 0x00A3}, {0x02, 0x0024}, {0x03, 0x00A5}, {0x04, 0x00E8},
                         {0x05, 0x00E9}, {0x06, 0x00F9}, {0x07, 0x00EC}, {0x08, 0x00F2}, {0x09, 0x00E7},
                         {0x0B, 0x00D8}, {0x0C, 0x00F8}, {0x0E, 0x00C5}, {0x0F, 0x00E5}, {0x10, 0x0394},
                         {0x11, 0x005F}, {0x12, 0x03A6}, {0x13, 0x0393}, {0x14, 0x039B}, {0x15, 0x03A9},
                         {0x16, 0x03A0}, {0x17, 0x03A8}, {0x18, 0x03A3}, {0x19, 0x0398}, {0x1A, 0x039E},
                         {0x1B, 0x00A0}, {0x1C, 0x00C6}, {0x1D, 0x00E6}, {0x1E, 0x00DF}, {0x1F, 0x00C9},
                         {0x24, 0x00A4}, {0x40, 0x00A1}, {0x5B, 0x00C4}, {0x5C, 0x00D6}, {0x5D, 0x00D1},
                         {0x5E, 0x00DC}, {0x5F, 0x00A7}, {0x60, 0x00BF}, {0x7B, 0x00E4}, {0x7C, 0x00F6},
                         {0x7D, 0x00F1}, {0x7E, 0x00FC}, {0x7F, 0x00E0}};
    // The count guards against a pair dropped or added by accident, which would otherwise quietly
    // leave a byte at its ASCII value.
    static_assert(sizeof ex / sizeof ex[0] == 43);
    // ASCII goes in first and the pairs then overwrite it, so bytes without a pair, such as 0A and
    // 41, keep their own value. Bytes from 80 up stay -1.
    for (int b = 0; b < 0x80; b++) v[b] = b;
    for (auto &e : ex) v[e[0]] = e[1];
    return v;
  }
  const char *name = nullptr;
  // A row with a zero encoding ends the table. The loop does not stop at a match, so the last
  // matching row supplies the name.
  for (const _strenc_ *r = str_encoding_table; r->enc; r++)
    if (r->enc == enc) name = r->libiconv;
  for (int b = 0; b < 256; b++) {
    unsigned char c = (unsigned char)b;
    std::string out;
    // A byte counts when it yields exactly one UTF-16 unit, low half first: AC 20 becomes 20AC.
    // The casts keep a signed char from spreading its sign over the upper bits. Thai is the
    // exception on failure: its unassigned bytes, such as DB, are expected to decode to FFFD.
    if (iconvConvert("UTF-16LE", name, &c, 1, out) && out.size() == 2)
      v[b] = (unsigned char)out[0] | (unsigned char)out[1] << 8;
    else if (enc == NSISOThaiStringEncoding)
      v[b] = 0xFFFD;
  }
  return v;
}

// Apart from NeXTSTEP and GSM, an encoding added here needs a row with an iconv name in
// str_encoding_table, because expectedBytes looks it up there.
const NSStringEncoding kSingleByte[] = {
    NSASCIIStringEncoding,         NSNEXTSTEPStringEncoding,      NSISOLatin1StringEncoding,
    NSISOLatin2StringEncoding,     NSISOCyrillicStringEncoding,   NSISOThaiStringEncoding,
    NSISOLatin9StringEncoding,     NSGSM0338StringEncoding,       NSWindowsCP1250StringEncoding,
    NSWindowsCP1251StringEncoding, NSWindowsCP1252StringEncoding, NSWindowsCP1253StringEncoding,
    NSWindowsCP1254StringEncoding, NSMacOSRomanStringEncoding,    NSKOI8RStringEncoding,
    NSISOLatin3StringEncoding,     NSISOLatin4StringEncoding,     NSISOArabicStringEncoding,
    NSISOGreekStringEncoding,      NSISOHebrewStringEncoding,     NSISOLatin5StringEncoding,
    NSISOLatin6StringEncoding,     NSISOLatin7StringEncoding,     NSISOLatin8StringEncoding,
};

TEST(UnicodeTables, EveryByte) {
  ov::AutoreleasePool pool;
  for (NSStringEncoding enc : kSingleByte) {
    std::vector<int> want = expectedBytes(enc);
    int gaps = 0;
    for (int b = 0; b < 256; b++) {
      Decoded d = decode({(unsigned char)b}, enc);
      if (want[b] < 0) {
        gaps++;
        EXPECT_FALSE(d.ok) << enc << " byte " << b;
        EXPECT_EQ(d.size, 0u) << enc << " byte " << b;
      } else {
        EXPECT_TRUE(d.ok) << enc << " byte " << b;
        EXPECT_EQ(d.units, Units{(unichar)want[b]}) << enc << " byte " << b;
      }
    }
    if (enc == NSNEXTSTEPStringEncoding) {
      // All 128 ASCII bytes plus the upper half less its seven gaps: 128 - 7 = 121. This also
      // checks that the expected table was parsed to its end.
      EXPECT_EQ(256 - gaps, 128 + 121);
    }
    if (enc == NSGSM0338StringEncoding) {
      EXPECT_EQ(gaps, 128);
    }
  }
}

// The expected encoder is the decoding table turned round: a unit must encode exactly when some
// byte decodes to it. Surrogates and noncharacters have no such byte, so strict mode must refuse
// them as well.
TEST(UnicodeTables, EveryBmpUnitStrictly) {
  ov::AutoreleasePool pool;
  for (NSStringEncoding enc : {NSASCIIStringEncoding, NSNonLossyASCIIStringEncoding, NSISOLatin1StringEncoding,
                               NSNEXTSTEPStringEncoding, NSISOLatin2StringEncoding, NSISOCyrillicStringEncoding,
                               NSISOThaiStringEncoding, NSISOLatin9StringEncoding, NSGSM0338StringEncoding}) {
    std::vector<int> fwd = expectedBytes(enc == NSNonLossyASCIIStringEncoding ? NSASCIIStringEncoding : enc);
    std::vector<int> rev(65536, -1);
    for (int b = 255; b >= 0; b--)
      if (fwd[b] >= 0 && fwd[b] != 0xFFFD && !(enc == NSGSM0338StringEncoding && b == 0x1B)) rev[fwd[b]] = b;
    // The no-break space is encoded as an ordinary space in GSM, though byte 20 decodes to 0020,
    // so this entry cannot be had by reversal.
    if (enc == NSGSM0338StringEncoding) rev[0xA0] = 0x20;
    for (int u = 0; u < 65536; u++) {
      unichar c = (unichar)u;
      unsigned char buf[4];
      unsigned char *p = buf;
      unsigned int n = 4;
      BOOL ok = OVFromUnicode(&p, &n, &c, 1, enc, nullptr, OVConvertStrict);
      // Units such as 20AC, written 1B 65, take two bytes and are absent from the reversed table,
      // so they are settled here before the comparison would reject them.
      if (enc == NSGSM0338StringEncoding && ok && n == 2) {
        EXPECT_EQ(buf[0], 0x1B) << u; // the escape table
        continue;
      }
      ASSERT_EQ(ok == YES, rev[u] >= 0) << enc << " unit " << u;
      if (ok) {
        ASSERT_EQ(n, 1u);
        ASSERT_EQ(buf[0], rev[u]) << enc << " unit " << u;
      }
    }
  }
}

// Here iconv encodes each unit itself, so the comparison does not depend on reversing a decoding
// table as the test above does.
TEST(UnicodeTables, OwnTablesAgreeWithIconvOverTheBmp) {
  ov::AutoreleasePool pool;
  const std::pair<NSStringEncoding, const char *> rows[] = {
      {NSISOLatin2StringEncoding, "ISO-8859-2"}, {NSISOCyrillicStringEncoding, "ISO-8859-5"},
      {NSISOThaiStringEncoding, "ISO-8859-11"},  {NSISOLatin9StringEncoding, "ISO-8859-15"},
      {NSISOLatin1StringEncoding, "ISO-8859-1"},
  };
  for (auto &[enc, name] : rows) {
    iconv_t cd = iconv_open(name, "UTF-16LE");
    ASSERT_NE(cd, (iconv_t)-1);
    for (int u = 0; u < 65536; u++) {
      unichar c = (unichar)u;
      char out[8];
      char *ip = (char *)&c, *op = out;
      size_t il = 2, ol = sizeof out;
      // One descriptor serves all 65536 units; the call with null arguments returns it to its
      // initial state, so a refused unit cannot affect the next.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      // Agreement means more than no error: exactly one byte must have been written, leaving seven
      // of the eight.
      bool theirs = iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && ol == sizeof out - 1;
      unsigned char buf[4];
      unsigned char *p = buf;
      unsigned int n = 4;
      bool ours = OVFromUnicode(&p, &n, &c, 1, enc, nullptr, OVConvertStrict);
      ASSERT_EQ(ours, theirs) << name << " unit " << u;
      if (ours) {
        ASSERT_EQ(buf[0], (unsigned char)out[0]) << name << " unit " << u;
      }
    }
    iconv_close(cd);
  }
}

// ---------------------------------------------------------------------------
// Bad input: answers, never crashes or over-reads (the sanitizer build watches)

TEST(UnicodeBadInput, RandomBytesAndUnits) {
  ov::AutoreleasePool pool;
  LocaleC c;
  // A fixed seed gives the same sequence on each run, so a failure can be repeated. Adding or
  // removing a draw changes all input after it.
  std::mt19937 rng(15);
  NSStringEncoding *list = OVPrivateAvailableEncodings();
  for (NSStringEncoding *e = list; *e; e++) {
    for (int round = 0; round < 40; round++) {
      // The first thirty rounds use 0 to 39 elements, empty input included; the last ten go up to
      // 2999, long enough to pass the 1024-unit limit seen above.
      size_t len = rng() % (round < 30 ? 40 : 3000);
      Bytes b(len);
      // Odd rounds are raw noise; even rounds are about three quarters lowercase letters, so that
      // conversion gets further before meeting a bad byte.
      for (auto &x : b) x = (unsigned char)(round % 2 ? rng() : (rng() % 4 ? 'a' + rng() % 26 : rng()));
      Decoded d = decode(b, *e);
      EXPECT_EQ(d.units.size(), d.size);
      // For the other encodings a byte yields at most one unit; even the four UTF-8 bytes of an
      // emoji make two.
      if (*e != NSUnicodeStringEncoding && *e != NSUTF7StringEncoding && *e != NSISO2022JPStringEncoding) {
        EXPECT_LE(d.size, len + 0u) << *e;
      }
      Units u(len);
      // Every third round stays below 0300, where many targets have characters; the others range
      // over all 16 bits, surrogates included.
      for (auto &x : u) x = (unichar)(round % 3 ? rng() : rng() % 0x300);
      for (unsigned int opt : {0u, (unsigned)OVConvertStrict}) {
        Encoded en = encode(u, *e, opt);
        // Success is not checked, since random units may rightly be refused; the count must match
        // the bytes either way.
        EXPECT_EQ(en.bytes.size(), en.size);
      }
    }
  }
}

} // namespace
