// Type-string arithmetic: worked values, edge cases and refusals.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The four numbers are what objc_sizeof_type, objc_alignof_type, objc_aligned_size and
// objc_promoted_size must answer, in that order. For "{y=dc}" the members end at 8 + 1 = 9, and
// that size carries no tail padding; rounding to its alignment of 8 gives 16, rounding to a
// multiple of 4 gives 12. An array strides by the aligned size of its element, so "[3{y=dc}]" is 3
// * 16 = 48.
struct LayoutCase {
  const char *type;
  int size, align, aligned, promoted;
};

// Sizes on the 32-bit target.
const LayoutCase layoutCases[] = {
    {"c", 1, 1, 1, 4},
    {"C", 1, 1, 1, 4},
    {"s", 2, 2, 2, 4},
    {"S", 2, 2, 2, 4},
    {"i", 4, 4, 4, 4},
    {"I", 4, 4, 4, 4},
    {"l", 4, 4, 4, 4},
    {"L", 4, 4, 4, 4},
    {"f", 4, 4, 4, 4},
    {"d", 8, 8, 8, 8},
    {"@", 4, 4, 4, 4},
    {"@\"NSString\"", 4, 4, 4, 4},
    {"#", 4, 4, 4, 4},
    {":", 4, 4, 4, 4},
    {"*", 4, 4, 4, 4},
    {"%", 4, 4, 4, 4},
    {"^d", 4, 4, 4, 4},
    {"^v", 4, 4, 4, 4},
    {"^{_NSZone=}", 4, 4, 4, 4},
    {"{_NSRange=II}", 8, 4, 8, 8},
    {"[8C]", 8, 1, 8, 8},
    {"[C]", 0, 1, 0, 0},
    {"(?=*[4c])", 4, 4, 4, 4},
    {"{x=cd}", 16, 4, 16, 16},
    {"{y=dc}", 9, 8, 16, 12},
    {"[3{y=dc}]", 48, 8, 48, 48},
    {"(u=cs)", 2, 2, 2, 4},
    {"{z=^ci}", 8, 4, 8, 8},
    {"{a}", 0, 4, 0, 0},
    {"{a=}", 0, 4, 0, 0},
    {"(u)", 0, 0, 0, 0},          // no members: alignment 0, divisions use 1
    {"{s=c(u)i}", 8, 4, 8, 8},    // member-less union placed with alignment 1
    {"[4(u)]", 0, 0, 0, 0},
    {"{n={m=ci}c}", 9, 4, 12, 12}, // nested structure aligned to 4
    {"i8@0:4", 4, 4, 4, 4},        // only the first type entry counts
};

TEST(TypeEncoding, SizesAndAlignmentsOfTheTarget) {
  for (const LayoutCase &c : layoutCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(objc_sizeof_type(c.type), c.size);
    EXPECT_EQ(objc_alignof_type(c.type), c.align);
    EXPECT_EQ(objc_aligned_size(c.type), c.aligned);
    EXPECT_EQ(objc_promoted_size(c.type), c.promoted);
  }
}

// Positions are answered as offsets into the string; -1 stands for NULL.
long offsetOf(const char *base, const char *p) { return p ? (long)(p - base) : -1; }

// A position of -1 means that the function answered NULL. In "i8@0:4" the type ends at 1 and its
// offset "8" at 2. An argspec needs both parts, so a lone "i" gives 1 for the typespec but -1 for
// the argspec.
struct SkipCase {
  const char *type;
  long typespec; // position after objc_skip_typespec
  long argspec;  // position after objc_skip_argspec
};

const SkipCase skipCases[] = {
    {"^^{a=ic}i", 8, -1},          // the final 'i'; no offset after the pointer
    {"@\"NSObject\"i", 11, -1},    // the quoted class name belongs to '@'
    {"r^v", 3, -1},
    {"i8@0:4", 1, 2},
    {"@-4:0", 1, 3},
    {"@+8:0", 1, 3},
    {"@+-8:0", 1, 4},
    {"Vv12@0:8", 2, 4},
    {"[4{s=i^c}]8", 10, 11},
    {"(?=*[4c])4", 9, 10},
    {"{a}4", 3, 4},
    {"^rN{a=^oi}", 10, -1},
    // Ends inside a type entry: the scan stops on the NUL.
    {"@\"NSObj", 7, -1},
    {"{a=ic", 5, -1},
    {"(u=c", 4, -1},
    {"[4i", 3, -1},
    {"^", 1, -1},
    {"", 0, -1},
    // Outside the grammar: refused.
    {"q", -1, -1},
    {"{a=Bi}", -1, -1},
    {"[4i}", -1, -1},
    {"^?", -1, -1},
    {"i", 1, -1},   // no offset
    {"i+", 1, -1},  // a sign without digits
    {"i-x", 1, -1},
    {"i\xb0", 1, -1}, // a high-bit character is never a digit
};

TEST(TypeEncoding, SkipFunctionsStopWhereTheGrammarSays) {
  for (const SkipCase &c : skipCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(offsetOf(c.type, objc_skip_typespec(c.type)), c.typespec);
    EXPECT_EQ(offsetOf(c.type, objc_skip_argspec(c.type)), c.argspec);
  }
  // NULL passes through as NULL, so calls can be chained without a check after each one.
  EXPECT_EQ(objc_skip_typespec(nullptr), nullptr);
  EXPECT_EQ(objc_skip_argspec(nullptr), nullptr);
  EXPECT_EQ(objc_skip_offset(nullptr), nullptr);
  // The minus sign and both digits belong to the offset; the scan stops on the ':' at index 3.
  const char *offset = "-12:";
  EXPECT_EQ(objc_skip_offset(offset), offset + 3);
}

TEST(TypeEncoding, NestingBeyondTheLimitIsRefusedNotRecursedInto) {
  // Both strings are equally long, so what separates refusal from success is nesting and not
  // length: open brackets hit a depth limit, while a run of '^' is followed to its end. One stack
  // frame per character could exhaust the stack in either case.
  std::string deep(100000, '[');
  EXPECT_EQ(objc_skip_typespec(deep.c_str()), nullptr);
  std::string pointers(100000, '^');
  pointers += 'i';
  EXPECT_EQ(objc_skip_typespec(pointers.c_str()), pointers.c_str() + pointers.size());
  EXPECT_EQ(objc_sizeof_type(pointers.c_str()), 4);
}

TEST(TypeEncoding, Qualifiers) {
  // The answer is a bit mask and letters may share a bit: the three letters of "rnO@" give 5,
  // which has two bits set, while 'N' alone gives 3. The scan ends at the first character that is
  // no qualifier.
  EXPECT_EQ(objc_get_type_qualifiers("rnO@"), 5u);
  EXPECT_EQ(objc_get_type_qualifiers("@"), 0u);
  EXPECT_EQ(objc_get_type_qualifiers("N"), 3u);
  EXPECT_EQ(objc_get_type_qualifiers("oV"), 10u);
  EXPECT_EQ(objc_get_type_qualifiers(nullptr), 0u);
  const char *t = "NOV@";
  EXPECT_EQ(objc_skip_type_qualifiers(t), t + 3);
  EXPECT_EQ(objc_skip_type_qualifiers(nullptr), nullptr);
}

// Both comparisons ignore offsets, so "v8@0:4" matches "v12@0:8". They differ on structure names:
// "{a=i}8" against "{b=i}8" passes only the loose one, which still compares the members when both
// sides list them.
struct MatchCase {
  const char *a, *b;
  bool strict, loose; // sel_types_match, OVSelectorTypesMatch
};

const MatchCase matchCases[] = {
    {"v8@0:4", "v12@0:8", true, true},
    {"v8@0:4", "v8@0:4i8", false, false},
    {"v@:", "v@:", true, true},
    {"{a=i}8", "{b=i}8", false, true},
    {"v8@0:4", "Vv12@0:8", true, true},
    {"i", "c", false, false},
    {"", "", false, true},
    {"v8@0:4", "", false, false},
    {"rn@8", "@8", true, true},
    {"R@8", "@8", false, true},   // 'R' is ignored by the loose comparison only
    {"!v@:", "v@:", false, true},
    {"{a}8", "{b}8", false, true}, // name-only structures
    {"{a}8", "{b=i}8", false, false},
    {"{abc", "{xyz", false, true},  // unterminated names: the scans stop at the end
    {"v+-8@", "v@", true, true},
};

TEST(TypeEncoding, SignatureComparison) {
  for (const MatchCase &c : matchCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(sel_types_match(c.a, c.b), c.strict ? YES : NO);
    EXPECT_EQ(OVSelectorTypesMatch(c.a, c.b), c.loose ? YES : NO);
  }
  // NULL is not treated as an empty string: the loose comparison accepts "" against "" but answers
  // NO when either side is NULL.
  EXPECT_EQ(sel_types_match(nullptr, "v@:"), NO);
  EXPECT_EQ(sel_types_match("v@:", nullptr), NO);
  EXPECT_EQ(OVSelectorTypesMatch(nullptr, "v@:"), NO);
  EXPECT_EQ(OVSelectorTypesMatch("v@:", nullptr), NO);
}

// The overflow rows sit just past the limit. "[1073741824s]" needs 2 * 1073741824 = 2147483648
// bytes, one more than INT_MAX. In "{a=[2147483647c]i}" the array itself still fits, and it is
// placing the int after it that overflows.
struct RefusalCase {
  const char *type;
  const char *reason; // after "<function>: "
};

const RefusalCase refusals[] = {
    {"q", "invalid character 'q' in type string"},
    {"Q", "invalid character 'Q' in type string"},
    {"b4", "invalid character 'b' in type string"},
    {"v", "invalid character 'v' in type string"},
    {"ri", "invalid character 'r' in type string"},
    {"{a=iv}", "invalid character 'v' in type string"},
    {"[4i}", "invalid character '}' in type string"},
    {"[]", "invalid character ']' in type string"},
    {"^?", "invalid character '?' in type string"},
    {"\x01", "invalid character '\\x01' in type string"},
    {"\xe9", "invalid character '\\xe9' in type string"},
    {"", "type string ends inside a type"},
    {"{a=ii", "type string ends inside a type"},
    {"(u=c", "type string ends inside a type"},
    {"[4i", "type string ends inside a type"},
    {"@\"Foo", "type string ends inside a type"},
    {"^", "type string ends inside a type"},
    {"[2147483648c]", "type size exceeds INT_MAX"},
    {"[1073741824s]", "type size exceeds INT_MAX"},
    {"[99999999999999999999999999i]", "type size exceeds INT_MAX"},
    {"{a=[2147483647c]i}", "type size exceeds INT_MAX"},
};

// The size that fn returns is dropped. A call that does not throw yields a marker text, so a
// missing refusal shows up as a readable mismatch in the caller's comparison.
std::string refusalOf(int (*fn)(const char *), const char *type) {
  try {
    fn(type);
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(TypeEncoding, SizeFunctionsRefuseWhatTheyCannotMeasure) {
  // The name is part of the expected text: each function must report itself, even where it relies
  // on another one's measurement.
  struct Fn {
    const char *name;
    int (*fn)(const char *);
  } fns[] = {{"objc_sizeof_type", objc_sizeof_type},
             {"objc_alignof_type", objc_alignof_type},
             {"objc_aligned_size", objc_aligned_size},
             {"objc_promoted_size", objc_promoted_size}};
  for (const Fn &f : fns) {
    for (const RefusalCase &c : refusals) {
      SCOPED_TRACE(std::string(f.name) + " " + c.type);
      EXPECT_EQ(refusalOf(f.fn, c.type),
                std::string("NSInvalidArgumentException: ") + f.name + ": " + c.reason);
    }
    EXPECT_EQ(refusalOf(f.fn, nullptr),
              std::string("NSInvalidArgumentException: ") + f.name + ": no type string");
  }
  // Rounding can push a size that fits over the limit.
  EXPECT_EQ(objc_sizeof_type("{a=[2147483645c]}"), 2147483645);
  // 2147483645 rounded up to a multiple of 4 is 2147483648, one above INT_MAX, so the same type
  // that objc_sizeof_type measures is refused here.
  EXPECT_EQ(refusalOf(objc_promoted_size, "{a=[2147483645c]}"),
            "NSInvalidArgumentException: objc_promoted_size: type size exceeds INT_MAX");
  // The string also ends inside a type, so the expected message shows that the depth limit is
  // reached before the end of the string is.
  std::string deep;
  for (int i = 0; i < 1000; i++) deep += "{a=";
  EXPECT_EQ(refusalOf(objc_sizeof_type, deep.c_str()),
            "NSInvalidArgumentException: objc_sizeof_type: type string nested too deeply");
}

} // namespace
