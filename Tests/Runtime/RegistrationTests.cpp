// The registration machinery's own structures: the selector table, type
// strings generated at compile time, and flushes that only visit classes
// whose caches hold entries.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(Selectors, ManyNamesInternOnceAndStayMapped) {
  // Enough names to grow the table and fill several blocks of records.
  const int count = 5000;
  std::vector<SEL> first(count);
  for (int i = 0; i < count; i++) {
    char name[48];
    snprintf(name, sizeof name, "rtManySelector%d:with:", i);
    first[i] = sel_registerName(name);
    ASSERT_NE(first[i], nullptr);
  }
  for (int i = 0; i < count; i++) {
    std::string name = "rtManySelector" + std::to_string(i) + ":with:";
    ASSERT_EQ(sel_registerName(name.c_str()), first[i]) << name;
    ASSERT_STREQ(sel_getName(first[i]), name.c_str());
    ASSERT_TRUE(sel_isMapped(first[i]));
  }
  for (int i = 1; i < count; i++) ASSERT_NE(first[i], first[i - 1]);
  // Names that differ only past the first eight bytes, or in length.
  SEL a = sel_registerName("abcdefghX");
  SEL b = sel_registerName("abcdefghY");
  SEL c = sel_registerName("abcdefgh");
  SEL empty = sel_registerName("");
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(c, empty);
  EXPECT_STREQ(sel_getName(empty), "");
  EXPECT_EQ(sel_registerName(""), empty);
  EXPECT_EQ(sel_registerName(nullptr), nullptr);
  EXPECT_EQ(sel_getUid("abcdefgh"), c);
}

TEST(Selectors, OnlyRecordsTheTableMadeAreMapped) {
  SEL real = sel_registerName("rtMappedProbe");
  ASSERT_TRUE(sel_isMapped(real));
  EXPECT_FALSE(sel_isMapped(nullptr));
  EXPECT_FALSE(sel_isMapped(reinterpret_cast<SEL>(reinterpret_cast<const char *>(real) + 1)));
  static const char *fake = "rtMappedProbe";
  EXPECT_FALSE(sel_isMapped(reinterpret_cast<SEL>(&fake)));
}

// ------------------------------------------------------------ type strings

enum class RTSmallEnum : unsigned char { A };
enum RTIntEnum : int { RTIntEnumA };
struct RTOpaque24 {
  char bytes[24];
};

static_assert(std::string_view(ov::methodTypeString<int, int>()) == "i12@0:4i8");
static_assert(std::string_view(ov::methodTypeString<void>()) == "v8@0:4");

TEST(TypeStrings, GeneratedTextsAreTheTargetsLetters) {
  struct Case {
    const char *made, *expected;
  } cases[] = {
      {ov::methodTypeString<void>(), "v8@0:4"},
      {ov::methodTypeString<id, id, SEL>(), "@16@0:4@8:12"},
      {ov::methodTypeString<BOOL, short, char>(), "c16@0:4s8c12"},
      {ov::methodTypeString<double, double, float>(), "d20@0:4d8f16"},
      {ov::methodTypeString<NSRange, NSRange, unsigned int>(), "{_NSRange=II}20@0:4{_NSRange=II}8I16"},
      {ov::methodTypeString<const char *, char *, const char **>(), "r*16@0:4*8^r*12"},
      {ov::methodTypeString<void, int **, void *, const void *>(), "v20@0:4^^i8^v12r^v16"},
      {ov::methodTypeString<int64_t, uint64_t, long long>(), "q24@0:4Q8q16"},
      {ov::methodTypeString<RTIntEnum, RTSmallEnum>(), "i12@0:4C8"},
      {ov::methodTypeString<void, RTOpaque24, NSString *, Class>(), "v40@0:4[24C]8@32#36"},
      {ov::methodTypeString<void, int (*)(int), IMP>(), "v16@0:4^?8^?12"},
      {ov::typeLetterString<double>(), "d"},
      {ov::typeLetterString<NSString *>(), "@"},
      {ov::typeLetterString<unsigned short *>(), "^S"},
      {ov::typeLetterString<RTOpaque24>(), "[24C]"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.made, c.expected);
  // The string forms say the same.
  EXPECT_EQ((ov::methodTypes<id, id, SEL>()), "@16@0:4@8:12");
  EXPECT_EQ(ov::typeLetters<NSRange>(), "{_NSRange=II}");
  // One static copy per signature.
  EXPECT_EQ((ov::methodTypeString<id, id>()), (ov::methodTypeString<id, id>()));
}

// ------------------------------------------------------------------ flushes

struct RTFlushBase : NSObject {
  OV_DECLARE_CLASS(RTFlushBase)
  static int kind() { return 1; }
  int answer() { return 10; }
};
struct RTFlushLeaf : RTFlushBase {
  OV_DECLARE_CLASS(RTFlushLeaf)
};

int overridingKind(id, SEL) { return 2; }
int overridingAnswer(id, SEL) { return 20; }

objc_method_list *oneMethod(const char *sel, IMP imp, const char *types) {
  auto *list = static_cast<objc_method_list *>(calloc(1, sizeof(objc_method_list)));
  list->method_count = 1;
  list->method_list[0] = {sel_registerName(sel), types, imp};
  return list;
}

} // namespace

OV_REGISTER_CLASS(RTFlushBase, NSObject) {
  cls.classMethod<&RTFlushBase::kind>("kind");
  cls.method<&RTFlushBase::answer>("answer");
}
OV_REGISTER_CLASS(RTFlushLeaf, RTFlushBase) {}

namespace {

TEST(Flushes, ReachCachedSubclassesAndMetaclassesEveryTime) {
  Class leaf = RTFlushLeaf::classObject();
  id obj = ov::send<id>(leaf, OV_SEL(new));
  // Fill the leaf's class and metaclass caches, then change the base twice:
  // a flushed class caches again and must be found by the next flush too.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    EXPECT_EQ(ov::send<int>(leaf, OV_SEL(kind)), 1);
    EXPECT_EQ(ov::send<int>(obj, OV_SEL(answer)), 10);
    EXPECT_EQ(reinterpret_cast<int (*)(id, SEL)>(objc_msg_lookup(obj, OV_SEL(answer)))(obj, OV_SEL(answer)), 10);
    objc_method_list *kind = oneMethod("kind", reinterpret_cast<IMP>(&overridingKind), "i8@0:4");
    objc_method_list *answer = oneMethod("answer", reinterpret_cast<IMP>(&overridingAnswer), "i8@0:4");
    class_addMethods(RTFlushBase::classObject()->isa, kind);
    class_addMethods(RTFlushBase::classObject(), answer);
    EXPECT_EQ(ov::send<int>(leaf, OV_SEL(kind)), 2);
    EXPECT_EQ(ov::send<int>(obj, OV_SEL(answer)), 20);
    EXPECT_EQ(reinterpret_cast<int (*)(id, SEL)>(objc_msg_lookup(obj, OV_SEL(answer)))(obj, OV_SEL(answer)), 20);
    class_removeMethods(RTFlushBase::classObject()->isa, kind);
    class_removeMethods(RTFlushBase::classObject(), answer);
    free(kind);
    free(answer);
  }
  EXPECT_EQ(ov::send<int>(leaf, OV_SEL(kind)), 1);
  ov::send<void>(obj, OV_SEL(release));
}

TEST(Flushes, ANullSelectorIsNeverACacheHit) {
  // An empty bucket holds a NULL selector: the lookup must not take it for
  // a hit and hand out its NULL IMP.
  ov::AutoreleasePool pool;
  id obj = ov::send<id>(RTFlushLeaf::classObject(), OV_SEL(new));
  ov::send<int>(obj, OV_SEL(answer)); // the cache now exists, mostly empty
  try {
    objc_msg_lookup(obj, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const ov::Exception &e) {
    EXPECT_NE(std::string(e.what()).find("-[RTFlushLeaf (null)]: unrecognized selector"), std::string::npos)
        << e.what();
  }
  ov::send<void>(obj, OV_SEL(release));
}

} // namespace
