// The scanner: skipping, case-insensitive literals, scanning up to literals
// and sets, numbers, locations, and failures that consume nothing.
#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using datatest::raised;
using datatest::utf8;

namespace {

NSScanner *scannerOf(NSString *s) { return NSScanner::scannerWithString(s); }

TEST(Scanner, DefaultsSkipWhiteSpaceAndIgnoreCase) {
  ov::AutoreleasePool pool;
  NSScanner *sc = scannerOf(" \t\r\n Http/1.1 200 OK\r\n"_ns);
  EXPECT_EQ(sc->caseSensitive(), NO);
  // This compares pointers: the default is the shared set itself, not merely an equal one.
  EXPECT_EQ(sc->charactersToBeSkipped(), NSCharacterSet::whitespaceAndNewlineCharacterSet());
  NSString *word = nullptr;
  ASSERT_TRUE(sc->scanString("HTTP"_ns, &word));
  EXPECT_EQ(utf8(word), "Http"); // the text as it stands in the string
  ASSERT_TRUE(sc->scanString("/"_ns, nullptr));
  int major = -1, minor = -1, status = -1;
  ASSERT_TRUE(sc->scanInt(&major));
  ASSERT_TRUE(sc->scanString("."_ns, nullptr));
  ASSERT_TRUE(sc->scanInt(&minor));
  // The blank before 200 needs no scan of its own, since skipping happens at the start of each
  // scan.
  ASSERT_TRUE(sc->scanInt(&status));
  EXPECT_EQ(major, 1);
  EXPECT_EQ(minor, 1);
  EXPECT_EQ(status, 200);
  NSString *reason = nullptr;
  ASSERT_TRUE(sc->scanUpToString("\r\n"_ns, &reason));
  EXPECT_EQ(utf8(reason), "OK");
  // Five leading blanks, eight characters of "Http/1.1", a space, "200", a space and "OK" add up
  // to 5 + 8 + 1 + 3 + 1 + 2 = 20.
  EXPECT_EQ(sc->scanLocation(), 20u);
  EXPECT_TRUE(sc->isAtEnd()); // only skippable characters remain
  // isAtEnd looks past the trailing line break to answer, but must not move the location.
  EXPECT_EQ(sc->scanLocation(), 20u);
  EXPECT_EQ(utf8(sc->string()), " \t\r\n Http/1.1 200 OK\r\n");
}

TEST(Scanner, FailedScansConsumeNothing) {
  ov::AutoreleasePool pool;
  NSScanner *sc = scannerOf("   abc:"_ns);
  // Out parameters must stay as they were on failure. The sentinel is compared by pointer, so
  // writing even an equal string into out could be noticed.
  NSString *sentinel = "untouched"_ns;
  NSString *out = sentinel;
  int n = 99;
  EXPECT_FALSE(sc->scanString("abd"_ns, &out));
  EXPECT_FALSE(sc->scanString(""_ns, &out));
  EXPECT_FALSE(sc->scanInt(&n));
  EXPECT_FALSE(sc->scanCharactersFromSet(NSCharacterSet::decimalDigitCharacterSet(), &out));
  // After the skip the scanner stands on a letter, so there is no text in front of the stop
  // character. An empty result counts as failure, here and for "abc" below.
  EXPECT_FALSE(sc->scanUpToCharactersFromSet(NSCharacterSet::letterCharacterSet(), &out));
  EXPECT_FALSE(sc->scanUpToString("abc"_ns, &out));
  EXPECT_EQ(out, sentinel);
  EXPECT_EQ(n, 99);
  EXPECT_EQ(sc->scanLocation(), 0u); // skipped white space is given back too
  // The skipped blanks are not part of the result: "abc" covers offsets 3 to 5 and the location
  // ends at 6, on the colon.
  EXPECT_TRUE(sc->scanUpToString(":"_ns, &out));
  EXPECT_EQ(utf8(out), "abc");
  EXPECT_EQ(sc->scanLocation(), 6u);
}

TEST(Scanner, ScanUpToStringRunsToTheEnd) {
  ov::AutoreleasePool pool;
  NSScanner *sc = scannerOf("Subject:  caf\xC3\xA9 au lait  "_ns);
  NSString *name = nullptr, *value = nullptr;
  ASSERT_TRUE(sc->scanUpToString(":"_ns, &name));
  ASSERT_TRUE(sc->scanString(":"_ns, nullptr));
  // The two blanks after the colon are skipped before the text starts, while those at the end
  // belong to the value.
  ASSERT_TRUE(sc->scanUpToString("\n"_ns, &value)); // absent: everything up to the end
  EXPECT_EQ(utf8(name), "Subject");
  EXPECT_EQ(utf8(value), "caf\xC3\xA9 au lait  ");
  EXPECT_EQ(sc->scanLocation(), sc->string()->length());
  EXPECT_TRUE(sc->isAtEnd());
  // With nothing left to take, scanning up to an absent literal fails instead of returning an
  // empty string.
  EXPECT_FALSE(sc->scanUpToString("x"_ns, &value));
  EXPECT_FALSE(sc->scanString("x"_ns, &value));
  // The literal matches ignoring case, also beyond ASCII.
  NSScanner *u = scannerOf("\xC3\x89""COLE normale"_ns);
  // The literals are split after the escapes because 'C' and 'c' are hex digits and would
  // otherwise be read as part of them.
  EXPECT_TRUE(u->scanString("\xC3\xA9""cole"_ns, nullptr));
  EXPECT_TRUE(u->scanUpToString("MALE"_ns, &value));
  EXPECT_EQ(utf8(value), "nor");
}

TEST(Scanner, CaseSensitiveWhenAsked) {
  ov::AutoreleasePool pool;
  NSScanner *sc = scannerOf("HTTP/1.0 hTtP"_ns);
  sc->setCaseSensitive(YES);
  EXPECT_FALSE(sc->scanString("http"_ns, nullptr));
  // The failed scan before left the location at 0, so this one still sees the start of the text.
  EXPECT_TRUE(sc->scanString("HTTP"_ns, nullptr));
  NSString *out = nullptr;
  EXPECT_TRUE(sc->scanUpToString("HTTP"_ns, &out)); // "hTtP" is no match: runs to the end
  EXPECT_EQ(utf8(out), "/1.0 hTtP");
  sc->setScanLocation(0);
  sc->setCaseSensitive(NO);
  EXPECT_TRUE(sc->scanString("HTTP/1.0"_ns, nullptr));
  // The location is 8, on the space. Skipping it leads straight to "hTtP", which now matches, so
  // there is nothing in between to return and the location goes back to 8.
  EXPECT_FALSE(sc->scanUpToString("http"_ns, &out)); // it stands right after the skipped space
  EXPECT_EQ(sc->scanLocation(), 8u);
  NSScanner *t = scannerOf("ab HTTP"_ns);
  EXPECT_TRUE(t->scanUpToString("http"_ns, &out));
  EXPECT_EQ(utf8(out), "ab "); // white space before the literal stays in the result
  EXPECT_EQ(t->scanLocation(), 3u);
}

// How the MIME layer reads white space: skipping off for the call, then back.
TEST(Scanner, SkippingCanBeTurnedOffAndRestored) {
  ov::AutoreleasePool pool;
  NSScanner *sc = scannerOf("a \t b  "_ns);
  NSCharacterSet *ws = NSCharacterSet::whitespaceAndNewlineCharacterSet();
  ASSERT_TRUE(sc->scanString("a"_ns, nullptr));
  // With the default skip set, white space is dropped before the scan looks for it, so a scan for
  // white space finds the 'b' and fails.
  EXPECT_FALSE(sc->scanCharactersFromSet(ws, nullptr)); // the skip eats them first
  NSCharacterSet *saved = sc->charactersToBeSkipped();
  // The scanner may hold the last reference to its skip set, so the set is kept alive here while
  // the scanner has none.
  ov::Ref<NSCharacterSet> keep(saved);
  // Null means that nothing is skipped.
  sc->setCharactersToBeSkipped(nullptr);
  NSString *space = nullptr;
  EXPECT_TRUE(sc->scanCharactersFromSet(ws, &space));
  EXPECT_EQ(utf8(space), " \t ");
  sc->setCharactersToBeSkipped(saved);
  EXPECT_EQ(sc->charactersToBeSkipped(), saved);
  EXPECT_TRUE(sc->scanString("b"_ns, nullptr));
  EXPECT_TRUE(sc->isAtEnd());
  sc->setCharactersToBeSkipped(nullptr);
  // Two blanks remain after the 'b'. With skipping off they count as text.
  EXPECT_FALSE(sc->isAtEnd());
  // A mutable skip set is copied: later edits do not reach the scanner.
  NSMutableCharacterSet *m = NSMutableCharacterSet::characterSetWithCharactersInString(" "_ns);
  sc->setCharactersToBeSkipped(m);
  m->addCharactersInString("b"_ns);
  // From offset 1 the skip drops the space but stops at the tab, so the run found is the tab and
  // the space at offsets 2 and 3.
  sc->setScanLocation(1);
  EXPECT_TRUE(sc->scanCharactersFromSet(ws, &space));
  EXPECT_EQ(utf8(space), "\t ");
}

TEST(Scanner, NamesAndTokensUpToSpecials) {
  ov::AutoreleasePool pool;
  NSMutableCharacterSet *specials = NSMutableCharacterSet::characterSetWithCharactersInString("()<>@,;:\\\"/[]?="_ns);
  // White space is added to the stop characters so that a token also ends at a blank.
  specials->formUnionWithCharacterSet(NSCharacterSet::whitespaceAndNewlineCharacterSet());
  NSScanner *sc = scannerOf("Content-Type:  text/plain; charset=\xF0\x9F\x98\x80-8"_ns);
  struct Step {
    const char *expected; // a token, or a literal to scan when it starts with '!'
  };
  const Step steps[] = {{"Content-Type"}, {"!:"}, {"text"}, {"!/"}, {"plain"}, {"!;"}, {"charset"}, {"!="},
                        {"\xF0\x9F\x98\x80-8"}};
  for (const Step &st : steps) {
    // The '!' is only a marker in this table and is cut off before the literal is scanned.
    if (st.expected[0] == '!') {
      EXPECT_TRUE(sc->scanString(NSString::stringWithUTF8String(st.expected + 1), nullptr)) << st.expected;
      continue;
    }
    NSString *token = nullptr;
    ASSERT_TRUE(sc->scanUpToCharactersFromSet(specials, &token)) << st.expected;
    EXPECT_EQ(utf8(token), st.expected);
  }
  EXPECT_TRUE(sc->isAtEnd());
  // Code points past the BMP are members as code points, not as units.
  NSScanner *e = scannerOf("\xF0\x9F\x98\x80\xF0\x9F\x98\x81x"_ns);
  NSString *run = nullptr;
  // The range is given in code points and covers both emoji. Each takes two UTF-16 units, so the
  // run has length 4 and stops before the 'x'.
  EXPECT_TRUE(e->scanCharactersFromSet(NSCharacterSet::characterSetWithRange(NSMakeRange(0x1F600, 2)), &run));
  EXPECT_EQ(run->length(), 4u);
  EXPECT_EQ(e->scanLocation(), 4u);
}

TEST(Scanner, Integers) {
  ov::AutoreleasePool pool;
  struct Case {
    const char *text;
    bool ok;
    int value;
    NSUInteger location;
  };
  // Location is where the scan must stop: "  -17 " ends at 5, skipped blanks included, and "007x"
  // is read as decimal up to the 'x'. A sign with no digit after it fails and gives back the sign
  // and any skipped blanks.
  const Case cases[] = {
      {"42", true, 42, 2},
      {"  -17 ", true, -17, 5},
      {"+5", true, 5, 2},
      {"007x", true, 7, 3},
      {"2147483647", true, INT_MAX, 10},
      {"2147483648", true, INT_MAX, 10},  // saturates, still past every digit
      {"-2147483648", true, INT_MIN, 11},
      {"-99999999999999999999", true, INT_MIN, 21},
      {"abc", false, -1, 0},
      {"  -x", false, -1, 0},
      {"+", false, -1, 0},
      {"", false, -1, 0},
  };
  for (const Case &c : cases) {
    NSScanner *sc = scannerOf(NSString::stringWithUTF8String(c.text));
    // Failing cases expect this -1 back, which shows that the variable was not written.
    int v = -1;
    EXPECT_EQ(sc->scanInt(&v) == YES, c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(sc->scanLocation(), c.location) << c.text;
  }
  long long big = 0;
  // The magnitude of LLONG_MIN is one more than LLONG_MAX, so the digits cannot simply be
  // collected as a positive long long and negated.
  EXPECT_TRUE(scannerOf("-9223372036854775808"_ns)->scanLongLong(&big));
  EXPECT_EQ(big, LLONG_MIN);
  EXPECT_TRUE(scannerOf("9223372036854775808"_ns)->scanLongLong(&big));
  EXPECT_EQ(big, LLONG_MAX);
}

TEST(Scanner, HexAndFloatingPoint) {
  ov::AutoreleasePool pool;
  struct Hex {
    const char *text;
    bool ok;
    unsigned value;
    NSUInteger location;
  };
  // A prefix counts only with a hex digit behind it: "0xg" yields the 0 and stops at 1, before the
  // 'x'. "100000000" is 2 to the 32nd, one more than UINT_MAX, so it saturates after all nine
  // digits.
  const Hex hexes[] = {{"0x1F", true, 31, 4},     {"ff;", true, 255, 2},         {"0XaB", true, 171, 4},
                       {"0xg", true, 0, 1},       {"100000000", true, UINT_MAX, 9}, {"g", false, 7, 0}};
  for (const Hex &h : hexes) {
    NSScanner *sc = scannerOf(NSString::stringWithUTF8String(h.text));
    unsigned v = 7;
    EXPECT_EQ(sc->scanHexInt(&v) == YES, h.ok) << h.text;
    EXPECT_EQ(v, h.value) << h.text;
    EXPECT_EQ(sc->scanLocation(), h.location) << h.text;
  }
  struct Real {
    const char *text;
    bool ok;
    double value;
    NSUInteger location;
  };
  // An exponent without digits is left unread: "1e" and "1E+" both give 1.0 and stop at 1. Digits
  // may be missing on one side of the point, but not on both.
  const Real reals[] = {{"3.25e2", true, 325.0, 6}, {"-.5", true, -0.5, 3}, {"1e", true, 1.0, 1},
                        {"2.", true, 2.0, 2},       {"1E+", true, 1.0, 1},  {".", false, 9.0, 0},
                        {"-e5", false, 9.0, 0},     {" 7", true, 7.0, 2}};
  for (const Real &r : reals) {
    NSScanner *sc = scannerOf(NSString::stringWithUTF8String(r.text));
    double v = 9.0;
    EXPECT_EQ(sc->scanDouble(&v) == YES, r.ok) << r.text;
    EXPECT_DOUBLE_EQ(v, r.value) << r.text;
    EXPECT_EQ(sc->scanLocation(), r.location) << r.text;
  }
  float f = 0;
  EXPECT_TRUE(scannerOf("0.5"_ns)->scanFloat(&f));
  // 0.5 has an exact binary form, so plain equality is enough.
  EXPECT_EQ(f, 0.5f);
}

TEST(Scanner, LocationsCopiesAndErrors) {
  ov::AutoreleasePool pool;
  NSScanner *sc = scannerOf("abc"_ns);
  // The length itself is a valid location and means the end; 4 is the first value that raises.
  sc->setScanLocation(3);
  EXPECT_TRUE(sc->isAtEnd());
  EXPECT_EQ(raised([&] { sc->setScanLocation(4); }),
            "NSRangeException: -[NSScanner setScanLocation:]: index 4 beyond length 3");
  EXPECT_EQ(raised([&] { sc->scanString(nullptr, nullptr); }),
            "NSInvalidArgumentException: -[NSScanner scanString:intoString:]: nil argument");
  EXPECT_EQ(raised([&] { sc->scanCharactersFromSet(nullptr, nullptr); }),
            "NSInvalidArgumentException: -[NSScanner scanCharactersFromSet:intoString:]: nil argument");
  EXPECT_EQ(raised([] { NSScanner::scannerWithString(nullptr); }),
            "NSInvalidArgumentException: -[NSScanner initWithString:]: nil string");
  sc->setScanLocation(1);
  sc->setCaseSensitive(YES);
  // The copy takes over location and settings but advances on its own, so the original must still
  // stand at 1 after the copy has run to the end.
  auto *copy = reinterpret_cast<NSScanner *>(sc->copy());
  EXPECT_EQ(copy->scanLocation(), 1u);
  EXPECT_EQ(copy->caseSensitive(), YES);
  NSString *rest = nullptr;
  EXPECT_TRUE(copy->scanUpToString("z"_ns, &rest));
  EXPECT_EQ(utf8(rest), "bc");
  EXPECT_EQ(sc->scanLocation(), 1u);
  copy->release();
}

// A set of a subclass that only answers -characterIsMember: works too.
struct SCDigits : NSCharacterSet {
  OV_DECLARE_CLASS(SCDigits)
};
// Tests a single UTF-16 unit and accepts ASCII digits only.
BOOL digitsMember(SCDigits *, SEL, unichar c) { return (c >= '0' && c <= '9') ? YES : NO; }

TEST(Scanner, SetsOfOtherClasses) {
  ov::AutoreleasePool pool;
  id digits = ov::send<id>(ov::send<id>(SCDigits::classObject(), OV_SEL(new)), OV_SEL(autorelease));
  NSScanner *sc = scannerOf("x 123 y"_ns);
  // Skipping 'x' and the space brings the scanner to "123" at offset 2.
  sc->setCharactersToBeSkipped(NSCharacterSet::characterSetWithCharactersInString("x "_ns));
  NSString *out = nullptr;
  EXPECT_TRUE(sc->scanCharactersFromSet(reinterpret_cast<NSCharacterSet *>(digits), &out));
  EXPECT_EQ(utf8(out), "123");
  sc->setCharactersToBeSkipped(reinterpret_cast<NSCharacterSet *>(digits));
  EXPECT_NE(sc->charactersToBeSkipped()->bmpBitmap(), nullptr); // copied into a set of our own
  sc->setScanLocation(2);
  // The skip now drops "123" and stops at the space, which the literal itself begins with. " Y"
  // matches " y" ignoring case and ends at 7.
  EXPECT_TRUE(sc->scanString(" Y"_ns, nullptr));
  EXPECT_EQ(sc->scanLocation(), 7u);
}

} // namespace

// The membership test is the one method supplied; everything else comes from NSCharacterSet.
OV_REGISTER_CLASS(SCDigits, NSCharacterSet) { cls.imp("characterIsMember:", &digitsMember); }
