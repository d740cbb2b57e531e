// Search and replace at the edges: every storage, direction and option against
// a plain reference, on text dense with near-matches (where the searches
// leave their fast probe for the linear machine), surrogate pairs and case
// folding across the 8- and 16-bit forms.
#include "StringSupport.h"

using namespace strtest;

using StringSearchEdges = StringTest;

namespace {

// The reference: every start position tried in order.
std::string naive(const std::u16string &h, const std::u16string &n, NSStringCompareOptions options, NSRange r) {
  if (n.empty() || n.size() > r.length) return "notfound";
  size_t last = r.location + r.length - n.size();
  auto at = [&](size_t i) { return h.compare(i, n.size(), n) == 0; };
  bool back = options & NSBackwardsSearch, anchored = options & NSAnchoredSearch;
  if (anchored) {
    size_t i = back ? last : r.location;
    return at(i) ? std::to_string(i) + "," + std::to_string(n.size()) : "notfound";
  }
  if (back) {
    for (size_t i = last + 1; i-- > r.location;)
      if (at(i)) return std::to_string(i) + "," + std::to_string(n.size());
  } else {
    for (size_t i = r.location; i <= last; ++i)
      if (at(i)) return std::to_string(i) + "," + std::to_string(n.size());
  }
  return "notfound";
}

// The same text in each storage: 8-bit, UTF-16 immutable (a wide unit
// placed outside the searched range), mutable, and a class with only the
// primitives.
struct Stored {
  NSString *s;
  NSUInteger offset; // where the text starts inside s
};
std::vector<Stored> storages(const std::u16string &text) {
  std::vector<Stored> all;
  all.push_back({fromUnits(text), 0});
  all.push_back({fromUnits(u"\u20AC" + text), 1});
  NSMutableString *m = NSMutableString::string();
  m->appendString(fromUnits(text));
  all.push_back({m, 0});
  all.push_back({PrimitiveString::with(text), 0});
  return all;
}

std::string shifted(const std::string &want, NSUInteger by) {
  if (want == "notfound" || !by) return want;
  size_t comma = want.find(',');
  return std::to_string(std::stoul(want.substr(0, comma)) + by) + want.substr(comma);
}

} // namespace

TEST_F(StringSearchEdges, LiteralSearchMatchesTheReferenceOnDenseText) {
  std::u16string as(3000, u'a');
  std::u16string needle = std::u16string(40, u'a') + u"b" + std::u16string(39, u'a');
  struct Case {
    std::u16string hay, needle;
  } cases[] = {
      {as, needle},                                             // no match after many near-matches
      {as + u"b" + as, needle},                                 // one match in the middle
      {as.substr(0, 40) + u"b" + as, needle},                   // match at the start
      {as + u"b" + as.substr(0, 39), needle},                   // match at the very end
      {as + u"b" + as.substr(0, 38), needle},                   // one unit short of a match
      {u"abababababababababac", u"ababac"},                     // overlapping candidates
      {u"aaaaa", u"aaa"},                                       // overlapping matches
      {u"ab", u"ab"},                                           // needle is the whole text
      {u"a", u"ab"},                                            // needle longer than the text
      {u"xyz", u""},                                            // empty needle
      {as + u"\u4E16" + as, std::u16string(100, u'a') + u"\u4E16"}, // wide needle
  };
  const NSStringCompareOptions optionSets[] = {0, NSBackwardsSearch, NSAnchoredSearch,
                                               NSAnchoredSearch | NSBackwardsSearch, NSLiteralSearch};
  for (const Case &c : cases) {
    for (const Stored &st : storages(c.hay)) {
      NSString *needleString = fromUnits(c.needle);
      for (NSStringCompareOptions o : optionSets) {
        for (NSRange r : {NSMakeRange(0, (NSUInteger)c.hay.size()), NSMakeRange(1, (NSUInteger)c.hay.size() - 1)}) {
          if (c.hay.empty()) continue;
          std::string want = shifted(naive(c.hay, c.needle, o, r), st.offset);
          NSRange within = NSMakeRange(r.location + st.offset, r.length);
          EXPECT_EQ(rangeText(st.s->rangeOfString(needleString, o, within)), want)
              << "hay " << c.hay.size() << " needle " << c.needle.size() << " options " << o << " from " << r.location;
          // Folding changes nothing here: the texts have no case.
          EXPECT_EQ(rangeText(st.s->rangeOfString(needleString, o | NSCaseInsensitiveSearch, within)), want);
        }
      }
    }
  }
}

TEST_F(StringSearchEdges, CaseFoldingAcrossStoragesAndSurrogatePairs) {
  struct Case {
    std::u16string hay, needle;
    NSStringCompareOptions options;
    const char *want;
  } cases[] = {
      {u"xx\u00B5", u"\u00B5", NSCaseInsensitiveSearch, "2,1"},              // 8-bit both sides
      {u"xx\u00B5", u"\u039C", NSCaseInsensitiveSearch, "2,1"},              // MICRO SIGN against capital MU
      {u"xx\u00B5\u20AC", u"\u039C", NSCaseInsensitiveSearch, "2,1"},        // the same in UTF-16
      {u"Stra\u00DFE", u"STRA\u00DFe", NSCaseInsensitiveSearch, "0,6"},
      {u"ABC\u00C9", u"bc\u00E9", NSCaseInsensitiveSearch | NSBackwardsSearch, "1,3"},
      {u"ABC\u00C9", u"bc\u00E9", NSCaseInsensitiveSearch | NSAnchoredSearch | NSBackwardsSearch, "1,3"},
      {u"ABC\u00C9", u"ab", NSCaseInsensitiveSearch | NSAnchoredSearch, "0,2"},
      {u"x\U00010428y", u"\U00010400", NSCaseInsensitiveSearch, "1,2"},     // supplementary pair folds whole
      {u"x\U00010428y\U00010400", u"\U00010400", NSCaseInsensitiveSearch | NSBackwardsSearch, "4,2"},
      {u"x\U00010428y", u"\U00010400", 0, "notfound"},
      {u"a\xD801z", u"\xD801", NSCaseInsensitiveSearch, "1,1"},             // lone high surrogate
      {u"a\xDC28z", u"\xDC28", NSCaseInsensitiveSearch, "1,1"},             // lone low surrogate
      {u"aaaaaaaaaaaaAaaaaaaaaaaaaaaaaaaaaaaaaaaaaaB", u"AAAAAAAAAAAAAAAAAAAAAAAAAAb", NSCaseInsensitiveSearch,
       "16,27"},
  };
  for (const Case &c : cases)
    for (const Stored &st : storages(c.hay)) {
      NSRange r = NSMakeRange(st.offset, (NSUInteger)c.hay.size());
      EXPECT_EQ(rangeText(st.s->rangeOfString(fromUnits(c.needle), c.options, r)), shifted(c.want, st.offset))
          << utf8(fromUnits(c.hay)) << " / " << utf8(fromUnits(c.needle));
    }
  // A slice that cuts a pair leaves its halves alone.
  NSString *pair = fromUnits(u"\U00010428");
  EXPECT_EQ(rangeText(pair->rangeOfString(fromUnits(u"\xDC28"), NSCaseInsensitiveSearch, NSMakeRange(1, 1))), "1,1");
  EXPECT_EQ(rangeText(pair->rangeOfString(fromUnits(u"\xDC00"), NSCaseInsensitiveSearch, NSMakeRange(1, 1))), "notfound");
}

TEST_F(StringSearchEdges, ReplaceOccurrencesInOnePass) {
  struct Case {
    const char *text, *target, *repl;
    NSStringCompareOptions options;
    const char *want;
    unsigned count;
  } cases[] = {
      {"aaaa", "aa", "b", 0, "bb", 2},
      {"aaaaa", "aa", "b", 0, "bba", 2},
      {"abcabc", "abc", "", 0, "", 2},
      {"abcabc", "c", "CCC", 0, "abCCCabCCC", 2},
      {"xAbxaBx", "ab", "-", NSCaseInsensitiveSearch, "x-x-x", 2},
      {"abab", "ab", "X", NSAnchoredSearch | NSBackwardsSearch, "abX", 1},
      {"abab", "zz", "X", 0, "abab", 0},
      {"abab", "", "X", 0, "abab", 0},
      {"a\xE2\x82\xAC" "a\xE2\x82\xAC", "\xE2\x82\xAC", "e", 0, "aeae", 2},
      {"aeae", "e", "\xE2\x82\xAC", 0, "a\xE2\x82\xAC" "a\xE2\x82\xAC", 2},
  };
  for (const Case &c : cases) {
    NSMutableString *m = NSMutableString::stringWithUTF8String(c.text);
    EXPECT_EQ(m->replaceOccurrencesOfString(ns(c.target), ns(c.repl), c.options, NSMakeRange(0, m->length())), c.count)
        << c.text;
    EXPECT_EQ(utf8(m), c.want) << c.text;
    NSString *s = ns(c.text);
    EXPECT_EQ(utf8(s->stringByReplacingOccurrencesOfString(ns(c.target), ns(c.repl), c.options,
                                                           NSMakeRange(0, s->length()))),
              c.want)
        << c.text;
    EXPECT_EQ(utf8(s), c.text);
  }
  // Only the range is searched; the text around it stays.
  NSMutableString *m = NSMutableString::stringWithUTF8String("a-b-c-d");
  EXPECT_EQ(m->replaceOccurrencesOfString(OV_STR("-"), OV_STR("+-+"), 0, NSMakeRange(2, 4)), 2u);
  EXPECT_EQ(utf8(m), "a-b+-+c+-+d");
  // The replacement may be the receiver itself.
  NSMutableString *self = NSMutableString::stringWithUTF8String("xyx");
  EXPECT_EQ(self->replaceOccurrencesOfString(OV_STR("y"), self, 0, NSMakeRange(0, 3)), 1u);
  EXPECT_EQ(utf8(self), "xxyxx");
  // Many replacements of another length, against the reference built by hand.
  std::string big, want;
  for (int i = 0; i < 5000; ++i) {
    big += "word, ";
    want += "word; and ";
  }
  NSMutableString *many = NSMutableString::stringWithUTF8String(big.c_str());
  EXPECT_EQ(many->replaceOccurrencesOfString(OV_STR(", "), OV_STR("; and "), 0, NSMakeRange(0, many->length())), 5000u);
  EXPECT_EQ(utf8(many), want);
  EXPECT_EQ(utf8(ns(big.c_str())->stringByReplacingOccurrencesOfString(OV_STR(", "), OV_STR("; and "))), want);
  // A string class with only the primitives answers the same.
  PrimitiveString *prim = PrimitiveString::with(u"a.b.c");
  EXPECT_EQ(utf8(prim->stringByReplacingOccurrencesOfString(OV_STR("."), OV_STR("::"))), "a::b::c");
}
