// NSString and NSMutableString additions.
#include "AdditionsSupport.h"

#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>

using additions_test::ns;
using additions_test::raised;
using additions_test::str;

namespace {

// Checks the string additions in two forms: functions that answer a string, and functions that
// change an NSMutableString in place. For trimming and replacing, one table drives both forms, so
// they must agree. mutableOf supplies the mutable copies and leaves them to the current
// autorelease pool, which must be open before it is called. Besides plain results, the tests fix
// when the receiver itself is answered, the exception texts for refused arguments, and the
// registration of the operations with the runtime.
NSMutableString *mutableOf(const std::string &s) {
  return reinterpret_cast<NSMutableString *>(
      ov::send<id>(ov::send<id>(ns(s), OV_SEL(mutableCopy)), OV_SEL(autorelease)));
}

// Builds strings from UTF-16 units, for characters outside ASCII.
NSString *withCharacters(std::initializer_list<unichar> units) {
  std::vector<unichar> v(units);
  return NSString::stringWithCharacters(v.data(), NSUInteger(v.size()));
}

TEST(StringTrimming, Table) {
  ov::AutoreleasePool pool;
  // White space here means space, tab, line feed, vertical tab, form feed and carriage return. It
  // goes from the ends alone: the space inside "a b" stays.
  const struct {
    std::string in, both, lead, tail;
  } cases[] = {
      {"\t ab\n", "ab", "ab\n", "\t ab"},
      {"   ", "", "", ""},
      {"", "", "", ""},
      {"ab", "ab", "ab", "ab"},
      {"\v\f\ra b\r\n", "a b", "a b\r\n", "\v\f\ra b"},
      {" x ", "x", "x ", " x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(str(stringByTrimmingSpaces(ns(c.in))), c.both) << c.in;
    EXPECT_EQ(str(stringByTrimmingLeadSpaces(ns(c.in))), c.lead) << c.in;
    EXPECT_EQ(str(stringByTrimmingTailSpaces(ns(c.in))), c.tail) << c.in;
    NSMutableString *m = mutableOf(c.in);
    trimSpaces(m);
    EXPECT_EQ(str(m), c.both) << c.in;
    // A fresh copy is needed for each operation, because the previous one has already changed m.
    m = mutableOf(c.in);
    trimLeadSpaces(m);
    EXPECT_EQ(str(m), c.lead) << c.in;
    m = mutableOf(c.in);
    trimTailSpaces(m);
    EXPECT_EQ(str(m), c.tail) << c.in;
  }
  // U+00A0 and other characters from 128 up are never white space here.
  NSString *nbsp = withCharacters({0x00A0, 'a', 0x2003});
  // The length is still 3, so neither the no-break space in front nor U+2003 at the end was
  // removed.
  EXPECT_EQ(stringByTrimmingSpaces(nbsp)->length(), 3u);
}

TEST(StringTrimming, UnchangedAnswersTheReceiverItself) {
  ov::AutoreleasePool pool;
  for (const char *text : {"", "ab", "a b"}) {
    NSString *s = ns(text);
    // Compares pointers, not text: with nothing to trim, no new string is made.
    EXPECT_EQ(stringByTrimmingSpaces(s), s);
    EXPECT_EQ(stringByTrimmingLeadSpaces(s), s);
    EXPECT_EQ(stringByTrimmingTailSpaces(s), s);
  }
  // The receiver comes back retained and autoreleased: it outlives the
  // caller's own reference.
  NSString *owned = reinterpret_cast<NSString *>(NSString::alloc()->initWithUTF8String("keep"));
  NSString *result;
  {
    // The inner pool drops the autoreleased reference when the block ends. The retain below keeps
    // one for result, so the text can still be read after owned is released.
    ov::AutoreleasePool inner;
    result = stringByTrimmingSpaces(owned);
    result->retain();
  }
  owned->release();
  EXPECT_EQ(str(result), "keep");
  result->release();
}

TEST(StringPrefixes, DeleteOrAssert) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(str(stringByDeletingPrefix(ns("abc"), ns("ab"))), "c");
  // An empty prefix or suffix matches any string and removes nothing, so it does not raise.
  EXPECT_EQ(str(stringByDeletingPrefix(ns("abc"), ns(""))), "abc");
  EXPECT_EQ(str(stringByDeletingSuffix(ns("abc"), ns("bc"))), "a");
  EXPECT_EQ(str(stringByDeletingSuffix(ns("abc"), ns(""))), "abc");
  EXPECT_EQ(str(stringByDeletingSuffix(ns("abc"), ns("abc"))), "");

  // 'b' does occur in 'abc', but not at the front. The prefix is a precondition, and breaking it
  // raises.
  EXPECT_EQ(raised([] { stringByDeletingPrefix(ns("abc"), ns("b")); }),
            "NSInternalInconsistencyException: 'abc' does not have the prefix 'b'");
  EXPECT_EQ(raised([] { stringByDeletingSuffix(ns("abc"), ns("b")); }),
            "NSInternalInconsistencyException: 'abc' does not have the suffix 'b'");

  NSMutableString *m = mutableOf("prefix-body-suffix");
  deletePrefix(m, ns("prefix-"));
  deleteSuffix(m, ns("-suffix"));
  EXPECT_EQ(str(m), "body");
  EXPECT_EQ(raised([&] { deletePrefix(m, ns("x")); }),
            "NSInternalInconsistencyException: 'body' does not have the prefix 'x'");
  EXPECT_EQ(raised([&] { deleteSuffix(m, ns("x")); }),
            "NSInternalInconsistencyException: 'body' does not have the suffix 'x'");
  EXPECT_EQ(str(m), "body");  // nothing removed on failure
}

TEST(StringReplacing, Table) {
  ov::AutoreleasePool pool;
  // For "aaaa" the matches are at 0 and 2, and each becomes "a", giving "aa". Searching the result
  // again would shrink it to "a", and in the second row, where "a" becomes "aa", it would never
  // end.
  const struct {
    std::string in, replace, by, out;
  } cases[] = {
      {"aaaa", "aa", "a", "aa"},  // non-overlapping; put-in text not searched again
      {"aa", "a", "aa", "aaaa"},
      {"abcabc", "b", "", "acac"},
      {"abc", "x", "y", "abc"},
      {"abc", "", "y", "abc"},  // an empty search string finds nothing
      {"a.b.c", ".", "::", "a::b::c"},
      {"", "a", "b", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(str(stringByReplacingString(ns(c.in), ns(c.replace), ns(c.by))), c.out) << c.in;
    NSMutableString *m = mutableOf(c.in);
    replaceString(m, ns(c.replace), ns(c.by));
    EXPECT_EQ(str(m), c.out) << c.in;
  }
  NSString *s = ns("abc");
  // Without a match the receiver itself comes back, not an equal copy.
  EXPECT_EQ(stringByReplacingString(s, ns("x"), ns("y")), s);
  // Using the receiver as its own replacement text.
  NSMutableString *self = mutableOf("ab");
  // The replacement must be read as it was before the edit: 'b' gives way to the old "ab", which
  // makes "aab".
  replaceString(self, ns("b"), self);
  EXPECT_EQ(str(self), "aab");
}

TEST(StringReplacing, NilArgumentsRaise) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(raised([] { replaceString(mutableOf("a"), nullptr, ns("b")); }),
            "NSInvalidArgumentException: replaceString:withString: nil search string");
  EXPECT_EQ(raised([] { replaceString(mutableOf("a"), ns("a"), nullptr); }),
            "NSInvalidArgumentException: replaceString:withString: nil replace string");
  // The non-mutating form refuses nil with the same message, which names
  // replaceString:withString:.
  EXPECT_EQ(raised([] { stringByReplacingString(ns("a"), nullptr, ns("b")); }),
            "NSInvalidArgumentException: replaceString:withString: nil search string");
}

TEST(StringCompatibility, BoolValueAndSubstringFromRange) {
  ov::AutoreleasePool pool;
  // YES and TRUE count in any case but must be the whole text, so "yess" is false. A number is
  // true unless it is zero, negative ones included.
  const std::pair<const char *, bool> cases[] = {
      {"YES", true}, {"yes", true}, {"TRUE", true}, {"tRuE", true}, {"7", true}, {"-1", true},
      {"no", false}, {"0", false},  {"", false},    {"false", false}, {"yess", false}, {"abc", false},
  };
  for (const auto &[text, value] : cases) {
    EXPECT_EQ(boolValue(ns(text)), value ? YES : NO) << text;
    EXPECT_EQ(ov::send<BOOL>(ns(text), OV_SEL(boolValue)), value ? YES : NO) << text;
  }
  // The range is a start and a length: three characters from index 1, not up to index 3.
  EXPECT_EQ(str(substringFromRange(ns("abcdef"), NSMakeRange(1, 3))), "bcd");
}

TEST(StringFormat, WithArgumentListMakesTheReceivingClass) {
  ov::AutoreleasePool pool;
  // The function under test takes a va_list, which needs a variadic caller to create it. This
  // lambda starts the list after format and ends it once the string is made.
  auto make = [](Class cls, NSString *format, ...) {
    va_list ap;
    va_start(ap, format);
    NSString *s = stringWithFormatArguments(cls, format, ap);
    va_end(ap);
    return s;
  };
  NSString *s = make(NSString::classObject(), "%d-%@-%s"_ns, 42, "x"_ns, "c");
  EXPECT_EQ(str(s), "42-x-c");
  NSString *m = make(NSMutableString::classObject(), "%03d"_ns, 7);
  EXPECT_EQ(str(m), "007");
  // The result must belong to the class passed in, so asking NSMutableString gives a string that
  // can be changed.
  EXPECT_TRUE(m->isKindOfClass(NSMutableString::classObject()));
}

TEST(StringCategories, RegisteredWithTheRuntime) {
  const char *stringOps[] = {"stringByDeletingPrefix:", "stringByDeletingSuffix:",
                             "stringByReplacingString:withString:", "stringByTrimmingSpaces",
                             "stringByTrimmingLeadSpaces", "stringByTrimmingTailSpaces", "boolValue",
                             "substringFromRange:"};
  // These are looked up on NSMutableString, since they edit the receiver in place.
  const char *mutableOps[] = {"deletePrefix:", "deleteSuffix:", "replaceString:withString:",
                              "trimSpaces", "trimLeadSpaces", "trimTailSpaces"};
  for (const char *op : stringOps)
    EXPECT_TRUE(NSObject::instancesRespondToSelector(NSString::classObject(), sel_registerName(op))) << op;
  for (const char *op : mutableOps)
    EXPECT_TRUE(NSObject::instancesRespondToSelector(NSMutableString::classObject(), sel_registerName(op))) << op;
  // stringWithFormat:arguments: is a class method, so the class object is asked, not its
  // instances.
  EXPECT_TRUE(ov::send<BOOL>(NSString::classObject(), OV_SEL(respondsToSelector:),
                             sel_registerName("stringWithFormat:arguments:")));
  // Dispatched through a concrete string, as any caller would.
  ov::AutoreleasePool pool;
  NSString *r = ov::send<NSString *>(ns("  x "), OV_SEL(stringByTrimmingSpaces));
  EXPECT_EQ(str(r), "x");
}

} // namespace
