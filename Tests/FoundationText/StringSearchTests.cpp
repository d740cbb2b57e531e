// Searching, comparing, case, pieces, numbers, paths and lines.
#include "StringSupport.h"

using namespace strtest;

using StringSearch = StringTest;

TEST_F(StringSearch, RangeOfStringWithOptions) {
  // Offsets used below, in UTF-16 units: "Hello" 0, "wORLD" 6, "hello" 13, "world" 19, "été" 25,
  // the euro sign 29, total length 30.
  NSString *hay = ns("Hello wORLD, hello world \xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  struct Case {
    const char *needle;
    NSStringCompareOptions options;
    // A zero length stands for the whole haystack. The range {14, 10} covers "ello world", so
    // "hello" at 13 starts outside it and is not found, while "ello" is reported at 14, counted
    // from the start of the string and not of the range.
    NSRange range;
    // Expected "location,length", or "notfound"; an empty needle also counts as not found.
    const char *want;
  } cases[] = {
      {"hello", 0, {0, 0}, "13,5"},
      {"hello", NSCaseInsensitiveSearch, {0, 0}, "0,5"},
      {"world", NSCaseInsensitiveSearch | NSBackwardsSearch, {0, 0}, "19,5"},
      {"world", NSBackwardsSearch, {0, 0}, "19,5"},
      {"Hello", NSAnchoredSearch, {0, 0}, "0,5"},
      {"hello", NSAnchoredSearch, {0, 0}, "notfound"},
      {"\xE2\x82\xAC", NSAnchoredSearch | NSBackwardsSearch, {0, 0}, "29,1"},
      {"\xC3\x89T\xC3\x89", NSCaseInsensitiveSearch, {0, 0}, "25,3"},
      {"hello", 0, {14, 10}, "notfound"},
      {"ello", 0, {14, 10}, "14,4"},
      {"", 0, {0, 0}, "notfound"},
      {"absent", 0, {0, 0}, "notfound"},
  };
  for (const Case &c : cases) {
    // The length decides, not the location, so a row cannot ask for a search in an empty range.
    NSRange r = c.range.length ? c.range : NSMakeRange(0, hay->length());
    EXPECT_EQ(rangeText(hay->rangeOfString(ns(c.needle), c.options, r)), c.want) << c.needle << " " << c.options;
  }
  // 8-bit haystack, wide needle; and the other way round.
  EXPECT_EQ(rangeText(ns("abc")->rangeOfString(ns("\xE2\x82\xAC"))), "notfound");
  EXPECT_EQ(rangeText(ns("abc\xE2\x82\xAC")->rangeOfString(OV_STR("c"))), "2,1");
  // U+212A, the Kelvin sign, folds to 'k', so a needle outside Latin-1 can still match ASCII text
  // when case is ignored.
  EXPECT_EQ(rangeText(ns("Kelvin")->rangeOfString(ns("\xE2\x84\xAA"), NSCaseInsensitiveSearch)), "0,1");
  // Long haystacks go through the vector search: matches at every offset.
  std::u16string big(1000, u'\u4E16');
  // The offsets include the very start, both sides of 8, and 997, the last place where a
  // three-unit match fits in 1000 units.
  for (size_t at : {0, 1, 7, 8, 9, 500, 997}) {
    std::u16string h = big;
    // Three units replace three, so the length stays 1000 and there is exactly one match; forward
    // and backward searches must therefore agree.
    h.replace(at, 3, u"a\u20ACb");
    EXPECT_EQ(rangeText(fromUnits(h)->rangeOfString(fromUnits(u"a\u20ACb"))), std::to_string(at) + ",3");
    EXPECT_EQ(rangeText(fromUnits(h)->rangeOfString(fromUnits(u"a\u20ACb"), NSBackwardsSearch)), std::to_string(at) + ",3");
  }
}

TEST_F(StringSearch, CharacterSets) {
  NSCharacterSet *digits = NSCharacterSet::characterSetWithCharactersInString(OV_STR("0123456789"));
  // Units: "ab" 0-1, "12" 2-3, "cd" 4-5, "3" at 6, and the emoji as a surrogate pair at 7-8.
  NSString *s = ns("ab12cd3\xF0\x9F\x98\x80");
  EXPECT_EQ(rangeText(s->rangeOfCharacterFromSet(digits)), "2,1");
  EXPECT_EQ(rangeText(s->rangeOfCharacterFromSet(digits, NSBackwardsSearch)), "6,1");
  // Anchored means the first character must be in the set, and 'a' is not a digit.
  EXPECT_EQ(rangeText(s->rangeOfCharacterFromSet(digits, NSAnchoredSearch)), "notfound");
  EXPECT_EQ(rangeText(s->rangeOfCharacterFromSet(digits, 0, NSMakeRange(4, 2))), "notfound");
  // The set is built from a code point above U+FFFF, while the string stores it as two units. The
  // match must cover the pair, "7,2", from either direction.
  NSCharacterSet *emoji = NSCharacterSet::characterSetWithRange(NSMakeRange(0x1F600, 1));
  EXPECT_EQ(rangeText(s->rangeOfCharacterFromSet(emoji)), "7,2");
  EXPECT_EQ(rangeText(s->rangeOfCharacterFromSet(emoji, NSBackwardsSearch)), "7,2");
  NSCharacterSet *space = NSCharacterSet::whitespaceAndNewlineCharacterSet();
  EXPECT_EQ(utf8(ns(" \t x y \n")->stringByTrimmingCharactersInSet(space)), "x y");
  // Text made up wholly of trimmed characters gives an empty string, not nil.
  EXPECT_EQ(utf8(ns(" \n ")->stringByTrimmingCharactersInSet(space)), "");
  NSArray *parts = ns("a b\tc")->componentsSeparatedByCharactersInSet(space);
  EXPECT_EQ(parts->count(), 3u);
}

TEST_F(StringSearch, Comparisons) {
  // Several pairs appear twice with different options, to show that the option decides. "é" equals
  // "e" plus a combining accent by default, but literally E9 sorts after 65. "file9" comes after
  // "file10" by character, since '9' > '1', and before it with NSNumericSearch, since 9 < 10.
  struct Case {
    const char *a, *b;
    NSStringCompareOptions options;
    NSComparisonResult want;
  } cases[] = {
      {"abc", "abd", 0, NSOrderedAscending},
      {"abc", "ab", 0, NSOrderedDescending},
      {"abc", "abc", NSLiteralSearch, NSOrderedSame},
      {"ABC", "abc", 0, NSOrderedAscending},
      {"ABC", "abc", NSCaseInsensitiveSearch, NSOrderedSame},
      {"Stra\xC3\x9F" "e", "STRASSE", NSCaseInsensitiveSearch, NSOrderedSame},  // full folding
      {"\xC3\xA9", "e\xCC\x81", 0, NSOrderedSame},                              // canonical equivalence
      {"\xC3\xA9", "e\xCC\x81", NSLiteralSearch, NSOrderedDescending},
      {"\xC3\x89", "e\xCC\x81", NSCaseInsensitiveSearch, NSOrderedSame},
      {"file9", "file10", NSNumericSearch, NSOrderedAscending},
      {"file9", "file10", 0, NSOrderedDescending},
      {"v007", "v7", NSNumericSearch, NSOrderedSame},
      {"R\xC3\xA9sum\xC3\xA9", "resume", NSDiacriticInsensitiveSearch | NSCaseInsensitiveSearch, NSOrderedSame},
  };
  for (const Case &c : cases) EXPECT_EQ(ns(c.a)->compare(ns(c.b), c.options), c.want) << c.a << " " << c.b;
  EXPECT_EQ(OV_STR("YES")->caseInsensitiveCompare(OV_STR("yes")), NSOrderedSame);
  EXPECT_EQ(OV_STR("true")->caseInsensitiveCompare(OV_STR("TRUE")), NSOrderedSame);
  EXPECT_EQ(OV_STR("abc")->compare(OV_STR("xbcx"), 0, NSMakeRange(1, 2)), NSOrderedAscending);
  // A nil argument sorts before any receiver text instead of raising.
  EXPECT_EQ(OV_STR("abc")->compare(nullptr), NSOrderedDescending);
  EXPECT_TRUE(OV_STR("--ZEM-Debug=x")->hasPrefix(OV_STR("--ZEM-Debug=")));
  EXPECT_FALSE(OV_STR("--zem-debug=x")->hasPrefix(OV_STR("--ZEM-Debug=")));
  // An empty prefix is not counted as a prefix, so code that passes a possibly empty one gets NO.
  EXPECT_FALSE(OV_STR("abc")->hasPrefix(OV_STR("")));
  EXPECT_TRUE(ns("a.tar.gz")->hasSuffix(OV_STR(".gz")));
  EXPECT_FALSE(OV_STR("gz")->hasSuffix(OV_STR(".gz")));
  // The common part is taken from the receiver, so it keeps the receiver's case: "Hel", not "HEL".
  EXPECT_EQ(utf8(OV_STR("Hello there")->commonPrefixWithString(OV_STR("HELP"), NSCaseInsensitiveSearch)), "Hel");
}

TEST_F(StringSearch, CaseMapping) {
  struct Case {
    const char *in, *lower, *upper, *capitalized;
  } cases[] = {
      {"Hello World", "hello world", "HELLO WORLD", "Hello World"},
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE", "Stra\xC3\x9F" "e"},
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE", "\xC3\x80\xC3\x89\xC3\x8E", "\xC3\x80\xC3\xA9\xC3\xAE"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
       "\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0", "\xC4\xB0"}, // dotted capital I
      {"", "", "", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(utf8(ns(c.in)->lowercaseString()), c.lower) << c.in;
    EXPECT_EQ(utf8(ns(c.in)->uppercaseString()), c.upper) << c.in;
    EXPECT_EQ(utf8(ns(c.in)->capitalizedString()), c.capitalized) << c.in;
  }
  EXPECT_EQ(utf8(NSMutableString::stringWithString(OV_STR("MiXeD"))->lowercaseString()), "mixed");
  EXPECT_EQ(nullptr, ov::send<NSString *>(static_cast<NSString *>(nullptr), OV_SEL(lowercaseString))); // nil answers nil
}

TEST_F(StringSearch, PiecesAndComponents) {
  NSString *s = ns("a,,b,\xE2\x82\xAC");
  // Adjacent separators keep the empty piece between them, giving "a", "", "b" and the euro sign.
  NSArray *parts = s->componentsSeparatedByString(OV_STR(","));
  ASSERT_EQ(parts->count(), 4u);
  const char *want[] = {"a", "", "b", "\xE2\x82\xAC"};
  for (NSUInteger i = 0; i < 4; ++i) EXPECT_EQ(utf8(reinterpret_cast<NSString *>(parts->objectAtIndex(i))), want[i]);
  EXPECT_EQ(ns("UTF-8")->lowercaseString()->componentsSeparatedByString(OV_STR("-"))->count(), 2u);
  // Splitting empty text gives one piece, not an empty array.
  EXPECT_EQ(ns("")->componentsSeparatedByString(OV_STR("-"))->count(), 1u);
  EXPECT_EQ(utf8(s->substringFromIndex(5)), "\xE2\x82\xAC");
  EXPECT_EQ(utf8(s->substringToIndex(1)), "a");
  // An index equal to the length, 6 here, is valid and gives an empty string.
  EXPECT_EQ(utf8(s->substringFromIndex(6)), "");
  EXPECT_EQ(utf8(OV_STR("ab")->stringByAppendingString(ns("\xC3\xA9"))), "ab\xC3\xA9");
  // Empty sides have no storage to copy from.
  EXPECT_EQ(utf8(OV_STR("")->stringByAppendingString(ns("x"))), "x");
  EXPECT_EQ(utf8(ns("x")->stringByAppendingString(NSString::string())), "x");
  EXPECT_EQ(utf8(NSString::string()->stringByAppendingString(OV_STR(""))), "");
  // Padding starts at index 1 of "xy" and wraps: four characters are missing, so y, x, y, x are
  // added. The next check shows that a target shorter than the text cuts it.
  EXPECT_EQ(utf8(OV_STR("abc")->stringByPaddingToLength(7, OV_STR("xy"), 1)), "abcyxyx");
  EXPECT_EQ(utf8(OV_STR("abcdef")->stringByPaddingToLength(2, OV_STR("xy"), 0)), "ab");
  // The replacement contains the search text, so inserted text must not be searched again.
  EXPECT_EQ(utf8(OV_STR("a-b-c")->stringByReplacingOccurrencesOfString(OV_STR("-"), OV_STR("--"))), "a--b--c");
  EXPECT_EQ(utf8(OV_STR("aXbxc")->stringByReplacingOccurrencesOfString(OV_STR("x"), OV_STR(""), NSCaseInsensitiveSearch,
                                                                       NSMakeRange(0, 5))),
            "abc");
  EXPECT_EQ(utf8(OV_STR("hello")->stringByReplacingCharactersInRange(NSMakeRange(1, 3), OV_STR("ipp"))), "hippo");
  // The index points at the first of two combining accents; the range must widen back to the 'e'
  // and forward over both, leaving out the 'x'. Below, index 2 is the second half of a surrogate
  // pair and widens to the whole pair.
  EXPECT_EQ(rangeText(ns("e\xCC\x81\xCC\x82x")->rangeOfComposedCharacterSequenceAtIndex(1)), "0,3");
  EXPECT_EQ(rangeText(ns("a\xF0\x9F\x98\x80")->rangeOfComposedCharacterSequenceAtIndex(2)), "1,2");
}

TEST_F(StringSearch, NumbersReadFromText) {
  // Leading whitespace is skipped, and reading stops at the first character that does not fit, so
  // "3.75e2x" is 3 as an integer and 375 as a double. Values out of range stick at the limit
  // instead of wrapping. "0x1A" and "inf" give 0 even for doubleValue, so C's strtod alone would
  // not give these results.
  struct Case {
    const char *text;
    int i;
    long long ll;
    double d;
  } cases[] = {
      {"42", 42, 42, 42},
      {"  -17abc", -17, -17, -17},
      {"+8", 8, 8, 8},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"256", 256, 256, 256},
      {"-1", -1, -1, -1},
      {"007", 7, 7, 7},
      {"3.75e2x", 3, 3, 375},
      {".5", 0, 0, 0.5},
      {"1e", 1, 1, 1},
      {"99999999999", 2147483647, 99999999999LL, 99999999999.0},
      {"-99999999999", -2147483647 - 1, -99999999999LL, -99999999999.0},
      {"99999999999999999999", 2147483647, 9223372036854775807LL, 1e20},
      {"\n\t 12;", 12, 12, 12},
      {"0x1A", 0, 0, 0},
      {"inf", 0, 0, 0},
  };
  for (const Case &c : cases) {
    NSString *s = ns(c.text);
    EXPECT_EQ(s->intValue(), c.i) << c.text;
    // integerValue is checked against the int column, so it too stops at 2147483647 for
    // "99999999999".
    EXPECT_EQ(s->integerValue(), c.i) << c.text;
    EXPECT_EQ(s->longLongValue(), c.ll) << c.text;
    EXPECT_DOUBLE_EQ(s->doubleValue(), c.d) << c.text;
    EXPECT_FLOAT_EQ(s->floatValue(), static_cast<float>(c.d)) << c.text;
  }
}

TEST_F(StringSearch, PathOperations) {
  // A trailing slash is ignored, so "/tmp/lock/" ends in "lock". A leading dot starts no
  // extension, and a dot in a directory name does not count: "a.b/c" has none. Only the last dot
  // splits, so "x..gz" leaves "x.". The root stays "/" under each operation.
  struct Case {
    const char *path, *last, *ext, *deletedLast, *deletedExt;
  } cases[] = {
      {"/tmp/scratch.tiff", "scratch.tiff", "tiff", "/tmp", "/tmp/scratch"},
      {"/tmp/lock/", "lock", "", "/tmp", "/tmp/lock"},
      {"/tmp/", "tmp", "", "/", "/tmp"},
      {"/tmp", "tmp", "", "/", "/tmp"},
      {"/", "/", "", "/", "/"},
      {"scratch.tiff", "scratch.tiff", "tiff", "", "scratch"},
      {"a/.hidden", ".hidden", "", "a", "a/.hidden"},
      {"a.b/c", "c", "", "a.b", "a.b/c"},
      {"x..gz", "x..gz", "gz", "", "x."},
      {"", "", "", "", ""},
  };
  for (const Case &c : cases) {
    NSString *p = ns(c.path);
    EXPECT_EQ(utf8(p->lastPathComponent()), c.last) << c.path;
    EXPECT_EQ(utf8(p->pathExtension()), c.ext) << c.path;
    EXPECT_EQ(utf8(p->stringByDeletingLastPathComponent()), c.deletedLast) << c.path;
    EXPECT_EQ(utf8(p->stringByDeletingPathExtension()), c.deletedExt) << c.path;
  }
  // Joining puts exactly one slash between the parts, drops a trailing one, collapses doubled ones
  // inside the base, and adds none when either side is empty.
  struct Join {
    const char *base, *component, *joined;
  } joins[] = {
      {"/tmp", "scratch.tiff", "/tmp/scratch.tiff"}, {"/tmp/", "scratch", "/tmp/scratch"}, {"/", "x", "/x"},
      {"", "x", "x"}, {"x", "", "x"}, {"/tmp", "/x/", "/tmp/x"}, {"a//b", "c", "a/b/c"},
  };
  for (const Join &j : joins) EXPECT_EQ(utf8(ns(j.base)->stringByAppendingPathComponent(ns(j.component))), j.joined);
  EXPECT_EQ(utf8(OV_STR("/tmp/scratch.old")->stringByAppendingPathExtension(OV_STR("tiff"))), "/tmp/scratch.old.tiff");
  // The trailing slash goes first, so the extension lands on "tmp" and not after the slash.
  EXPECT_EQ(utf8(OV_STR("/tmp/")->stringByAppendingPathExtension(OV_STR("tiff"))), "/tmp.tiff");
  NSArray *parts = OV_STR("/usr//lib/x/")->pathComponents();
  ASSERT_EQ(parts->count(), 5u);
  // The leading and the trailing slash each give a "/" component, while the doubled slash in the
  // middle adds nothing.
  const char *want[] = {"/", "usr", "lib", "x", "/"};
  for (NSUInteger i = 0; i < 5; ++i) EXPECT_EQ(utf8(reinterpret_cast<NSString *>(parts->objectAtIndex(i))), want[i]);
  EXPECT_EQ(OV_STR("rel/path")->pathComponents()->count(), 2u);
  // The root component already is a slash, so rejoining must not write a second one after it.
  EXPECT_EQ(utf8(NSString::pathWithComponents(OV_STR("/usr/lib/x")->pathComponents())), "/usr/lib/x");
  EXPECT_TRUE(OV_STR("/x")->isAbsolutePath());
  // A path starting with a tilde counts as absolute before it is expanded.
  EXPECT_TRUE(OV_STR("~/x")->isAbsolutePath());
  EXPECT_FALSE(OV_STR("x")->isAbsolutePath());
  std::string home = utf8(NSHomeDirectory());
  EXPECT_EQ(utf8(OV_STR("~/docs")->stringByExpandingTildeInPath()), home + "/docs");
  EXPECT_EQ(utf8(OV_STR("~")->stringByExpandingTildeInPath()), home);
  // A user that cannot be found leaves the path unchanged; the result is neither nil nor an error.
  EXPECT_EQ(utf8(OV_STR("~no-such-user-here/x")->stringByExpandingTildeInPath()), "~no-such-user-here/x");
  EXPECT_EQ(utf8(ns((home + "/docs").c_str())->stringByAbbreviatingWithTildeInPath()), "~/docs");
  // "." is dropped, the doubled slash collapses, "c/.." cancels out and the trailing slash goes,
  // leaving "/a/b/d".
  EXPECT_EQ(utf8(OV_STR("/a/./b//c/../d/")->stringByStandardizingPath()), "/a/b/d");
  EXPECT_STREQ(ns("/tmp/caf\xC3\xA9")->fileSystemRepresentation(), "/tmp/caf\xC3\xA9");
  // The explicit length 3 keeps the NUL inside the string. A C path would end at "a" and name
  // another file, so the call raises.
  EXPECT_EQ(raised([] { fromUnits(std::u16string(u"a\0b", 3))->fileSystemRepresentation(); }),
            "NSInvalidArgumentException");
}

TEST_F(StringSearch, FilesAndLines) {
  std::string path = std::string(testing::TempDir()) + "ovstring-test.txt";
  NSString *p = ns(path.c_str());
  NSString *text = ns("first line\r\nsecond \xE2\x82\xAC\nthird");
  ASSERT_TRUE(text->writeToFile(p, YES));
  EXPECT_TRUE(NSString::stringWithContentsOfFile(p)->isEqualToString(text));
  NSError *error = nullptr;
  // The file holds the euro sign, which ASCII cannot read, so the result is nil and the error is
  // filled in.
  EXPECT_EQ(NSString::stringWithContentsOfFile(p, NSASCIIStringEncoding, &error), nullptr);
  EXPECT_NE(error, nullptr);
  EXPECT_EQ(NSString::stringWithContentsOfFile(ns("/nonexistent/file")), nullptr);
  ASSERT_TRUE(ns("caf\xC3\xA9")->writeToFile(p, NO, NSISOLatin1StringEncoding, nullptr));
  EXPECT_EQ(utf8(NSString::stringWithContentsOfFile(p)), "caf\xC3\xA9"); // not UTF-8: read as Latin-1
  remove(path.c_str());

  NSUInteger start, end, contentsEnd;
  // Lines start at 0, 12 and 21. An empty range at 3 still selects the whole first line: end lies
  // after both characters of the CRLF, at 12, and contentsEnd before them, at 10.
  text->getLineStart(&start, &end, &contentsEnd, NSMakeRange(3, 0));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 12u);
  EXPECT_EQ(contentsEnd, 10u);
  EXPECT_EQ(rangeText(text->lineRangeForRange(NSMakeRange(13, 1))), "12,9");
  // A location equal to the length is valid and belongs to the last line, which has no terminator:
  // 5 units from 21 to 26.
  EXPECT_EQ(rangeText(text->lineRangeForRange(NSMakeRange(text->length(), 0))), "21,5");
}
