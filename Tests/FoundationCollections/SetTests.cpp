// Sets: membership by equality, the algebra built on the primitives.
#include "CollectionTestSupport.h"

#include <algorithm>
#include <vector>

namespace {

// A set hands out its members in no promised order, so they are sorted before being compared with
// a literal vector.
std::vector<int> sortedInts(NSSet *s) {
  std::vector<int> out;
  for (NSNumber *n : ov::each<NSNumber>(s)) out.push_back(n->intValue());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Sets, MembersAreKeptOnceAndMemberAnswersTheStoredOne) {
  ov::AutoreleasePool pool;
  ov::Ref<NSMutableSet> s = ov::adopt(reinterpret_cast<NSMutableSet *>(NSMutableSet::new_()));
  NSString *first = NSString::stringWithUTF8String("debug");
  s->addObject(first);
  s->addObject("debug"_ns);
  // The mutable string equals the literal by text, so this third add finds a duplicate and the
  // count stays at 1.
  s->addObject(NSMutableString::stringWithString("debug"_ns));
  EXPECT_EQ(s->count(), 1u);
  // Pointers are compared here: the answer has to be the object added first, not the equal literal
  // used to ask.
  EXPECT_EQ(s->member("debug"_ns), reinterpret_cast<id>(first));
  EXPECT_EQ(s->member("other"_ns), nullptr);
  EXPECT_EQ(s->member(nil), nullptr);
  EXPECT_EQ(raised([&] { s->addObject(nil); }),
            "NSInvalidArgumentException: -[OVMutableSet addObject:]: attempt to insert nil object");

  ov::Ref<NSMutableSet> sized = ov::adopt(NSMutableSet::alloc()->initWithCapacity(32));
  // i % 40 gives 0 to 39, so 100 adds leave 40 members. That is more than the capacity of 32,
  // which is therefore a hint and not a limit.
  for (int i = 0; i < 100; i++) sized->addObject(num(i % 40));
  EXPECT_EQ(sized->count(), 40u);
  EXPECT_EQ(sized->allObjects()->count(), 40u);
  sized->removeObject(num(5));
  // 500 was not added, so its removal changes nothing and the count drops by one, to 39.
  sized->removeObject(num(500));
  EXPECT_FALSE(sized->containsObject(num(5)));
  EXPECT_EQ(sized->count(), 39u);
}

TEST(Sets, AlgebraAndComparisons) {
  ov::AutoreleasePool pool;
  NSMutableSet *s = NSMutableSet::setWithArray(NSArray::arrayWithObjects(num(1), num(2), num(3), num(4), nil));
  NSSet *evens = NSSet::setWithObjects(num(2), num(4), num(6), nil);
  NSSet *small = NSSet::setWithObjects(num(1), num(2), nil);
  EXPECT_TRUE(small->isSubsetOfSet(s));
  EXPECT_FALSE(evens->isSubsetOfSet(s));
  EXPECT_TRUE(evens->intersectsSet(s));
  // The next steps edit the same set in turn, so their order matters: {1, 2, 3, 4} meets {2, 4,
  // 6}.
  s->intersectSet(evens);
  EXPECT_EQ(sortedInts(s), (std::vector<int>{2, 4}));
  s->unionSet(small);
  EXPECT_EQ(sortedInts(s), (std::vector<int>{1, 2, 4}));
  s->minusSet(evens);
  EXPECT_EQ(sortedInts(s), (std::vector<int>{1}));
  // The set is its own argument, so it shrinks while it is being read and must still end empty.
  s->minusSet(s);
  EXPECT_EQ(s->count(), 0u);
  EXPECT_TRUE(NSSet::setWithObjects(num(1), num(2), nil)->isEqual(NSSet::setWithObjects(num(2), num(1), nil)));
  EXPECT_TRUE(NSSet::setWithObject(num(1))->isEqual(NSSet::setWithObject(NSNumber::numberWithDouble(1.0))));
  EXPECT_EQ(text(NSSet::setWithObjects("a"_ns, "b c"_ns, nil)->description()), "{(\n    a,\n    \"b c\"\n)}");
  EXPECT_EQ(text(NSSet::set()->description()), "{()}");
  ov::Ref<NSMutableSet> copy = ov::adopt<NSMutableSet>(evens->mutableCopy());
  copy->addObject(num(8));
  EXPECT_EQ(evens->count(), 3u);
  EXPECT_EQ(sortedInts(copy), (std::vector<int>{2, 4, 6, 8}));
  EXPECT_EQ(NSSet::set()->anyObject(), nullptr);
}

TEST(Sets, MembersAreRetainedByMessage) {
  CTTracked::reset();
  {
    ov::AutoreleasePool pool;
    ov::Ref<CTTracked> t = ov::adopt(CTTracked::make(1));
    NSMutableSet *s = NSMutableSet::set();
    s->addObject(t);
    s->addObject(t);
    EXPECT_EQ(t->retainCount(), 2u);
    s->removeObject(t);
    EXPECT_EQ(t->retainCount(), 1u);
    // Adding it again leaves the set holding the last reference once t goes out of scope. The pool
    // drains after that, and the object dies with the set.
    s->addObject(t);
  }
  EXPECT_EQ(CTTracked::deallocs, 1);
  // The reference that make hands out is not counted as a retain, hence the one extra release.
  EXPECT_EQ(CTTracked::retains + 1, CTTracked::releases);
}

} // namespace
