// GCArray and GCMutableArray: storage, editing, errors, copies, and the
// framework's generic array operations on them.
#include "CollectablesSupport.h"

#include <gtest/gtest.h>

using namespace ct;

namespace {

id asId(const void *p) { return reinterpret_cast<id>(const_cast<void *>(p)); }

// The caller owns the returned string and has to release it.
NSString *newString(const char *text) {
  return reinterpret_cast<NSString *>(ov::send<id>(NSString::alloc(), OV_SEL(initWithUTF8String:), text));
}

GCArray *newArray(const id *objects, NSUInteger count) {
  return reinterpret_cast<GCArray *>(ov::send<id>(GCArray::alloc(), OV_SEL(initWithObjects:count:), objects, count));
}

// The characters are copied into the result before the pool drains, so nothing returned depends on
// a temporary buffer.
std::string text(NSString *s) {
  ov::AutoreleasePool pool;
  return s ? s->UTF8String() : "(nil)";
}

// The flag bytes sit right after the slots' references, one per slot.
void expectPairedStorage(GCMutableArray *a, const std::vector<id> &elements, const std::vector<BOOL> &flags) {
  // Stops the loop below from reading past the stored elements. A failed ASSERT leaves only this
  // helper; the calling test goes on.
  ASSERT_EQ(a->_count, elements.size());
  // The offset uses the capacity, not the count: with 6 slots of which 5 are filled, the flags
  // start after the sixth reference. Growth therefore has to move the flags as well.
  EXPECT_EQ(reinterpret_cast<unsigned char *>(a->_isGCObject),
            reinterpret_cast<unsigned char *>(a->_contents) + sizeof(id) * a->_maxCount);
  for (size_t i = 0; i < elements.size(); i++) {
    EXPECT_EQ(a->_contents[i], elements[i]) << "slot " << i;
    EXPECT_EQ(a->_isGCObject[i], flags[i]) << "slot " << i;
  }
}

TEST(GCArray, GrowthRunsOneTwoThreeFourSixNineWithFlagsPaired) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  EXPECT_EQ(a->_maxCount, 1u);
  EXPECT_EQ(a->_count, 0u);
  // Slots after each added element. Each growth adds half of the current slots, but at least one:
  // 1, 2, 3, 4, 6, 9, 13. The seventh element finds 6 slots full and gets 9; the tenth finds 9
  // full and gets 13.
  const NSUInteger expectedSlots[] = {1, 2, 3, 4, 6, 6, 9, 9, 9, 13};
  std::vector<id> elements;
  std::vector<BOOL> flags;
  for (int i = 0; i < 10; i++) {
    // Even numbers are collectable nodes and odd ones plain objects, so neighbouring flags differ
    // and a flag shifted by one slot shows up.
    id element = i % 2 ? asId(newTracked(i)) : asId(newNode(i));
    a->addObject(element);
    // Leaves the array as the only owner, so that releasing the array at the end frees the
    // elements and fills the log.
    release(element);
    elements.push_back(element);
    flags.push_back(i % 2 ? NO : YES);
    EXPECT_EQ(a->_maxCount, expectedSlots[i]) << "after " << i + 1 << " elements";
    // Checked after each step, so a growth that left flags at their old offset fails at the
    // element that caused it.
    expectPairedStorage(a, elements, flags);
  }
  // Inserting at the front moves references and flags together.
  CTNode *front = newNode(100);
  a->insertObject(asId(front), 0);
  release(asId(front));
  elements.insert(elements.begin(), asId(front));
  flags.insert(flags.begin(), YES);
  expectPairedStorage(a, elements, flags);
  // Eleven elements still fit the 13 slots, so this insertion shifts elements without growing the
  // storage.
  EXPECT_EQ(a->_maxCount, 13u);
  release(asId(a));
  EXPECT_EQ(freedTags(), std::vector<int>({9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 100})); // last to first
}

TEST(GCArray, InitialisersStoreElementsWithTheirFlags) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *node = newNode(1);
  CTTracked *plain = newTracked(2);
  id objects[] = {asId(node), asId(plain)};
  GCArray *fixed = newArray(objects, 2);
  EXPECT_EQ(fixed->_count, 2u);
  // An immutable array of two elements has exactly two slots, so its flags begin right behind the
  // second reference.
  EXPECT_EQ(fixed->_isGCObject, reinterpret_cast<BOOL *>(fixed->_contents + 2));
  EXPECT_EQ(fixed->_isGCObject[0], YES);
  EXPECT_EQ(fixed->_isGCObject[1], NO);
  GCMutableArray *copy =
      reinterpret_cast<GCMutableArray *>(ov::send<id>(GCMutableArray::alloc(), OV_SEL(initWithArray:), fixed));
  expectPairedStorage(copy, {asId(node), asId(plain)}, {YES, NO});
  EXPECT_EQ(copy->_maxCount, 2u);
  GCMutableArray *empty =
      reinterpret_cast<GCMutableArray *>(ov::send<id>(GCMutableArray::alloc(), OV_SEL(initWithCapacity:), 0u));
  // A requested capacity of 0 still gives one slot, the same as a plain init.
  EXPECT_EQ(empty->_maxCount, 1u);
  // One reference is ours, one belongs to fixed and one to copy; the empty array adds none.
  EXPECT_EQ(countOf(asId(node)), 3u);
  release(asId(fixed));
  release(asId(copy));
  release(asId(empty));
  EXPECT_EQ(countOf(asId(node)), 1u);
  EXPECT_EQ(countOf(asId(plain)), 1u);
  release(asId(node));
  release(asId(plain));
}

// The nil sits at index 2, so two elements come before it and one after. All three must end with
// only our reference, whether or not the initialiser had reached them.
TEST(GCArray, NilInInitialiserReleasesWhatWasStored) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTTracked *first = newTracked(1), *second = newTracked(2), *fourth = newTracked(4);
  id objects[] = {asId(first), asId(second), nullptr, asId(fourth)};
  size_t before = listLength();
  // Both classes have to clean up alike, so the same input runs through each.
  for (Class cls : {GCArray::classObject(), GCMutableArray::classObject()}) {
    std::string name;
    std::string reason = reasonOf(
        [&] { ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(initWithObjects:count:), (const id *)objects, 4u); },
        &name);
    EXPECT_EQ(reason, "Nil object to be added in array") << cls->name;
    EXPECT_EQ(name, "NSInvalidArgumentException");
    EXPECT_EQ(countOf(asId(first)), 1u) << cls->name;
    EXPECT_EQ(countOf(asId(second)), 1u) << cls->name;
    EXPECT_EQ(countOf(asId(fourth)), 1u) << cls->name;
    EXPECT_EQ(listLength(), before) << cls->name; // the half-built array is gone
  }
  release(asId(first));
  release(asId(second));
  release(asId(fourth));
}

// Each failing call must raise the expected name and reason and leave the array and the element's
// count as they were. The cases share one array, so a call that changed it would also upset those
// after it.
TEST(GCArray, IndexAndArgumentErrors) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  CTTracked *t = newTracked(1);
  a->addObject(asId(t));
  a->addObject(asId(t));
  a->addObject(asId(t));
  id objects[] = {asId(t)};
  GCArray *fixed = newArray(objects, 1);
  struct Case {
    std::function<void()> call;
    const char *name;
    const char *reason;
  };
  // The reasons show which method does the checking: addObject reports through
  // insertObject:atIndex:, and removeObjectAtIndex(3) reports as the range {3, 1}. An empty range
  // is bad too when it starts past the count, as {4, 0} does with 3 elements. For {2, 4294967295}
  // a 32-bit sum would be 1 and seem to fit.
  const Case cases[] = {
      {[&] { fixed->objectAtIndex(1); }, "NSRangeException", "[GCArray-objectAtIndex:]: index: 1"},
      {[&] { a->objectAtIndex(3); }, "NSRangeException", "[GCMutableArray-objectAtIndex:]: index: 3"},
      {[&] { a->insertObject(asId(t), 4); }, "NSRangeException", "[GCMutableArray-insertObject:atIndex:]: bad index 4"},
      {[&] { a->insertObject(nullptr, 0); }, "NSInvalidArgumentException",
       "[GCMutableArray-insertObject:atIndex:]: nil argument"},
      {[&] { a->addObject(nullptr); }, "NSInvalidArgumentException",
       "[GCMutableArray-insertObject:atIndex:]: nil argument"},
      {[&] { a->replaceObjectAtIndex(3, asId(t)); }, "NSRangeException",
       "[GCMutableArray-replaceObjectAtIndex:withObject:]: bad index 3"},
      {[&] { a->replaceObjectAtIndex(0, nullptr); }, "NSInvalidArgumentException",
       "[GCMutableArray-replaceObjectAtIndex:withObject:]: nil argument"},
      {[&] { a->removeObjectsInRange(NSMakeRange(1, 3)); }, "NSRangeException",
       "[GCMutableArray-removeObjectsInRange:]: bad range {1, 3}"},
      {[&] { a->removeObjectsInRange(NSMakeRange(4, 0)); }, "NSRangeException",
       "[GCMutableArray-removeObjectsInRange:]: bad range {4, 0}"},
      // loc + len would wrap around in 32 bits
      {[&] { a->removeObjectsInRange(NSMakeRange(2, 0xFFFFFFFFu)); }, "NSRangeException",
       "[GCMutableArray-removeObjectsInRange:]: bad range {2, 4294967295}"},
      {[&] { a->removeObjectAtIndex(3); }, "NSRangeException",
       "[GCMutableArray-removeObjectsInRange:]: bad range {3, 1}"},
  };
  for (const Case &c : cases) {
    std::string name;
    EXPECT_EQ(reasonOf(c.call, &name), c.reason);
    EXPECT_EQ(name, c.name) << c.reason;
    EXPECT_EQ(a->_count, 3u) << c.reason;
    // One reference is ours, three are held by a and one by fixed. A sixth would mean that a
    // refused insertion kept its element.
    EXPECT_EQ(countOf(asId(t)), 5u) << c.reason;
  }
  // Inserting at the count appends.
  a->insertObject(asId(fixed), 3);
  EXPECT_EQ(a->objectAtIndex(3), asId(fixed));
  // The stored GCArray is itself collectable, so its slot is flagged.
  EXPECT_EQ(a->_isGCObject[3], YES);
  a->removeObjectsInRange(NSMakeRange(4, 0)); // (count, 0): nothing
  EXPECT_EQ(a->_count, 4u);
  release(asId(a));
  release(asId(fixed));
  // Freeing a gave back three references and freeing fixed one more: 5 - 3 - 1 = 1.
  EXPECT_EQ(countOf(asId(t)), 1u);
  release(asId(t));
}

TEST(GCArray, RemovalTakesTheRangeOutFirstAndReleasesInAscendingOrder) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  for (int i = 0; i < 20; i++) {
    CTTracked *t = newTracked(i);
    a->addObject(asId(t));
    release(asId(t));
  }
  std::vector<NSUInteger> countsSeen;
  // Runs while the removed elements are being released, so it sees the array as a -dealloc would:
  // already shortened and without the dying object.
  onDealloc = [&](id self, int tag) {
    countsSeen.push_back(a->count());
    EXPECT_EQ(a->indexOfObjectIdenticalTo(self), NSNotFound) << tag;
  };
  a->removeObjectsInRange(NSMakeRange(2, 17)); // more than fits in the small buffer
  std::vector<int> expectedTags;
  for (int i = 2; i < 19; i++) expectedTags.push_back(i);
  EXPECT_EQ(freedTags(), expectedTags);
  // 20 - 17 = 3 at each of the 17 deallocations: the whole range was gone before the first
  // release.
  EXPECT_EQ(countsSeen, std::vector<NSUInteger>(17, 3u));
  ASSERT_EQ(a->count(), 3u);
  // The element from index 19 closed the gap and now follows 0 and 1.
  EXPECT_EQ(reinterpret_cast<CTTracked *>(a->objectAtIndex(2))->_tag, 19);
  freedTags().clear();
  countsSeen.clear();
  a->removeObjectAtIndex(1);
  EXPECT_EQ(freedTags(), std::vector<int>({1}));
  a->removeAllObjects();
  // The log was not cleared after the single removal, so 1 still leads; then the remaining 0 and
  // 19 go in ascending order. This differs from releasing a filled array, which frees last to
  // first.
  EXPECT_EQ(freedTags(), std::vector<int>({1, 0, 19}));
  EXPECT_EQ(a->count(), 0u);
  // Twenty additions grew the storage past 13 and 19 slots to 28, and it stays there even with no
  // elements left.
  EXPECT_EQ(a->_maxCount, 28u); // the storage never shrinks
  onDealloc = nullptr;
  release(asId(a));
}

// The hook looks into the array while the old element is being deallocated. Reference and flag
// must both belong to the new element by then, as the old one is plain and the new one
// collectable.
TEST(GCArray, ReplacingStoresTheNewElementBeforeReleasingTheOld) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  CTTracked *old = newTracked(1);
  CTNode *replacement = newNode(2);
  a->addObject(asId(old));
  release(asId(old));
  id seen = nullptr;
  BOOL flagSeen = NO;
  onDealloc = [&](id, int tag) {
    if (tag != 1) return;
    seen = a->objectAtIndex(0);
    flagSeen = a->_isGCObject[0];
  };
  a->replaceObjectAtIndex(0, asId(replacement));
  EXPECT_EQ(freedTags(), std::vector<int>({1}));
  EXPECT_EQ(seen, asId(replacement));
  EXPECT_EQ(flagSeen, YES);
  // By itself: the count stays.
  EXPECT_EQ(countOf(asId(replacement)), 2u);
  // Old and new are the same object here, so the retain and the release must cancel out: one
  // reference is ours and one the array's, before and after.
  a->replaceObjectAtIndex(0, asId(replacement));
  EXPECT_EQ(countOf(asId(replacement)), 2u);
  onDealloc = nullptr;
  release(asId(a));
  EXPECT_EQ(countOf(asId(replacement)), 1u);
  release(asId(replacement));
}

TEST(GCArray, CopiesAndMutableCopies) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *node = newNode(1);
  NSString *s = newString("s");
  id objects[] = {asId(node), asId(s)};
  GCArray *fixed = newArray(objects, 2);

  // An immutable array in the default zone is its own copy.
  id same = reinterpret_cast<NSObject *>(fixed)->copy();
  EXPECT_EQ(same, asId(fixed));
  // Copying only added a reference, so the release below gives that one back and leaves fixed
  // alive.
  EXPECT_EQ(countOf(asId(fixed)), 2u);
  release(same);

  id mutableCopy = reinterpret_cast<NSObject *>(fixed)->mutableCopy();
  EXPECT_EQ(mutableCopy->isa, GCMutableArray::classObject());
  EXPECT_EQ(reinterpret_cast<NSArray *>(mutableCopy)->objectAtIndex(0), asId(node)); // shared
  // Ours, the one in fixed and the one in mutableCopy: a mutable copy retains the elements and
  // does not copy them.
  EXPECT_EQ(countOf(asId(node)), 3u);

  // A mutable array's copy is a new GCArray of the elements' copies.
  id copy = reinterpret_cast<NSObject *>(mutableCopy)->copy();
  ASSERT_EQ(copy->isa, GCArray::classObject());
  auto *copied = reinterpret_cast<GCArray *>(copy);
  ASSERT_EQ(copied->_count, 2u);
  id nodeCopy = copied->_contents[0];
  EXPECT_NE(nodeCopy, asId(node));
  EXPECT_EQ(countOf(nodeCopy), 1u); // owned once, by the new array
  EXPECT_EQ(copied->_isGCObject[0], YES);
  EXPECT_EQ(copied->_contents[1], asId(s)); // an immutable string copies as itself
  // Still 3, since the new array holds a copy of the node and not the node itself.
  EXPECT_EQ(countOf(asId(node)), 3u);
  // The string copies as itself, so it gains a reference: ours, fixed, mutableCopy and copy.
  EXPECT_EQ(countOf(asId(s)), 4u);
  EXPECT_TRUE(reinterpret_cast<NSObject *>(copy)->isEqual(asId(fixed)) == NO); // a different node
  release(copy);
  // The copied node carries the tag of the original, which is still alive at this point, so the
  // logged 1 can only be the copy.
  EXPECT_EQ(freedTags(), std::vector<int>({1})); // the node's copy
  release(mutableCopy);
  release(asId(fixed));
  EXPECT_EQ(countOf(asId(node)), 1u);
  EXPECT_EQ(countOf(asId(s)), 1u);
  release(asId(node));
  release(asId(s));
}

// An element whose -copy fails part way through.
struct CTFailingCopy : NSObject {
  OV_DECLARE_CLASS(CTFailingCopy)
};
// Raises in place of returning a copy, which breaks off the copying of the array that holds the
// element.
id failingCopy(CTFailingCopy *, SEL, NSZone *) { ov::raise(NSGenericException, "no copy today"); }

} // namespace

OV_REGISTER_CLASS(CTFailingCopy, NSObject) { cls.imp("copyWithZone:", &failingCopy); }

namespace {

// The failing element stands last, so both nodes have been copied when the exception comes. Those
// copies have no other owner, and the array's copy has to release them before the exception
// reaches the caller.
TEST(GCArray, AFailedCopyReleasesTheCopiesAlreadyMade) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  size_t before = listLength();
  GCMutableArray *a = newMutableArray();
  CTNode *n1 = newNode(1), *n2 = newNode(2);
  id failing = ov::send<id>(ov::send<id>(CTFailingCopy::classObject(), OV_SEL(alloc)), OV_SEL(init));
  a->addObject(asId(n1));
  a->addObject(asId(n2));
  a->addObject(failing);
  std::string reason = reasonOf([&] { reinterpret_cast<NSObject *>(a)->copy(); });
  EXPECT_EQ(reason, "no copy today");
  EXPECT_EQ(freedTags(), std::vector<int>({1, 2})); // the two copies, no leak
  // The three are a, n1 and n2. The failing element is a plain NSObject and never enters the
  // collector's list.
  EXPECT_EQ(listLength(), before + 3);
  release(asId(a));
  release(asId(n1));
  release(asId(n2));
  release(failing);
}

// Equality, joining, searching, enumeration and sorting are checked against an ordinary NSArray or
// known text, so a fault in the array's own storage methods would show up here as a wrong result.
TEST(GCArray, GenericArrayOperationsWorkThroughThePrimitives) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  a->addObject("pear"_ns);
  a->addObject("apple"_ns);
  a->addObject("fig"_ns);
  NSArray *plain = NSArray::arrayWithObjects("pear"_ns, "apple"_ns, "fig"_ns, nullptr);
  EXPECT_TRUE(reinterpret_cast<NSObject *>(a)->isEqual(asId(plain)));
  // Equality has to hold from both sides, and equal objects must have equal hashes to work as keys
  // or set members.
  EXPECT_TRUE(reinterpret_cast<NSObject *>(plain)->isEqual(asId(a)));
  EXPECT_EQ(reinterpret_cast<NSObject *>(a)->hash(), reinterpret_cast<NSObject *>(plain)->hash());
  EXPECT_EQ(text(reinterpret_cast<NSObject *>(a)->description()), "(\n    pear,\n    apple,\n    fig\n)");
  EXPECT_EQ(text(a->componentsJoinedByString(", "_ns)), "pear, apple, fig");
  EXPECT_TRUE(a->containsObject("fig"_ns));
  EXPECT_EQ(a->indexOfObject("apple"_ns), 1u);
  std::vector<std::string> seen;
  for (NSString *s : ov::each<NSString>(a->objectEnumerator())) seen.push_back(text(s));
  EXPECT_EQ(seen, std::vector<std::string>({"pear", "apple", "fig"}));
  // Gives a new array and leaves a in its order; sortUsingSelector below then reorders a itself.
  NSArray *sorted = a->sortedArrayUsingSelector(OV_SEL(compare:));
  EXPECT_EQ(text(sorted->componentsJoinedByString(" "_ns)), "apple fig pear");
  a->sortUsingSelector(OV_SEL(compare:));
  EXPECT_EQ(text(a->componentsJoinedByString(" "_ns)), "apple fig pear");
  // Swapping the ends of apple, fig, pear gives pear, fig, apple; taking out fig leaves pear,
  // apple.
  a->exchangeObjectAtIndex(0, 2);
  a->removeObject("fig"_ns);
  EXPECT_EQ(text(a->componentsJoinedByString(" "_ns)), "pear apple");
  // Each class names itself for coding, so mutable and immutable arrays stay distinct.
  EXPECT_EQ(ov::send<Class>(a, OV_SEL(classForCoder)), GCMutableArray::classObject());
  id objects[] = {"x"_ns};
  GCArray *fixed = newArray(objects, 1);
  EXPECT_EQ(ov::send<Class>(fixed, OV_SEL(classForCoder)), GCArray::classObject());
  EXPECT_EQ(text(reinterpret_cast<NSObject *>(fixed)->description()), "(\n    x\n)");
  release(asId(fixed));
  release(asId(a));
}

} // namespace
