// +gcCollectGarbage: cycles through arrays and dictionaries, what survives
// and with which counts, and what a collection's deallocations may do.
#include "CollectablesSupport.h"

#include <gtest/gtest.h>

using namespace ct;

namespace {

id asId(void *p) { return reinterpret_cast<id>(p); }

NSString *newString(const char *text) {
  return reinterpret_cast<NSString *>(ov::send<id>(NSString::alloc(), OV_SEL(initWithUTF8String:), text));
}

// Leaves garbage only a collection frees: an array holding itself and a node
// tagged `tag`, with no reference from outside.
void leaveSelfHeldArrayWithNode(int tag) {
  GCMutableArray *a = newMutableArray();
  CTNode *node = newNode(tag);
  a->addObject(asId(node));
  a->addObject(asId(a));
  release(asId(node));
  release(asId(a));
}

TEST(Collector, FreesTwoArraysHoldingEachOther) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  size_t before = listLength();
  GCMutableArray *a = newMutableArray(), *b = newMutableArray();
  CTTracked *ta = newTracked(1), *tb = newTracked(2);
  a->addObject(asId(b));
  b->addObject(asId(a));
  a->addObject(asId(ta));
  b->addObject(asId(tb));
  release(asId(ta));
  release(asId(tb));
  release(asId(a));
  release(asId(b));
  // Counting alone cannot free them.
  EXPECT_EQ(countOf(asId(a)), 1u);
  EXPECT_EQ(countOf(asId(b)), 1u);
  EXPECT_TRUE(freedTags().empty());
  EXPECT_EQ(listLength(), before + 2);

  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({1, 2})); // oldest first
  EXPECT_EQ(listLength(), before);
  EXPECT_FALSE(GCObject::gcIsCollecting());
}

TEST(Collector, LeavesACycleHeldFromOutsideWithItsCounts) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray(), *b = newMutableArray();
  CTNode *leaf = newNode(3);
  a->addObject(asId(b));
  b->addObject(asId(a));
  b->addObject(asId(leaf));
  release(asId(leaf));
  release(asId(b)); // a is still ours
  for (int round = 0; round < 2; round++) {
    GCObject::gcCollectGarbage();
    EXPECT_TRUE(freedTags().empty());
    EXPECT_EQ(countOf(asId(a)), 2u);
    EXPECT_EQ(countOf(asId(b)), 1u);
    EXPECT_EQ(countOf(asId(leaf)), 1u);
  }
  release(asId(a));
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({3}));
}

TEST(Collector, ReleasesANonCollectableElementExactlyOnce) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray(), *b = newMutableArray();
  CTTracked *shared = newTracked(4);
  a->addObject(asId(b));
  b->addObject(asId(a));
  a->addObject(asId(shared));
  b->addObject(asId(shared));
  EXPECT_EQ(countOf(asId(shared)), 3u);
  release(asId(a));
  release(asId(b));
  GCObject::gcCollectGarbage();
  EXPECT_EQ(countOf(asId(shared)), 1u); // once for each holding array
  EXPECT_TRUE(freedTags().empty());
  release(asId(shared));
  EXPECT_EQ(freedTags(), std::vector<int>({4}));
}

TEST(Collector, FreedArrayReleasesTheStringButNotTheCollectable) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  CTNode *kept = newNode(5);
  NSString *text = newString("text");
  a->addObject(asId(kept));
  a->addObject(asId(text));
  a->addObject(asId(a)); // holds itself
  EXPECT_EQ(countOf(asId(kept)), 2u);
  EXPECT_EQ(countOf(asId(text)), 2u);
  release(asId(a));
  GCObject::gcCollectGarbage();
  EXPECT_TRUE(freedTags().empty());
  // The array's reference to the collectable was taken off and never given
  // back; the string's was released by the array.
  EXPECT_EQ(countOf(asId(kept)), 1u);
  EXPECT_EQ(countOf(asId(text)), 1u);
  EXPECT_TRUE(inList(asId(kept)));
  release(asId(kept));
  release(asId(text));
  EXPECT_EQ(freedTags(), std::vector<int>({5}));
}

TEST(Collector, FreesDictionariesHoldingEachOther) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  size_t before = listLength();
  GCMutableDictionary *d = newMutableDictionary(), *e = newMutableDictionary();
  CTTracked *td = newTracked(6), *te = newTracked(7);
  d->setObject(asId(e), "other"_ns);
  e->setObject(asId(d), "other"_ns);
  d->setObject(asId(td), "mine"_ns);
  e->setObject(asId(te), "mine"_ns);
  release(asId(td));
  release(asId(te));
  release(asId(d));
  release(asId(e));
  EXPECT_EQ(countOf(asId(d)), 1u);
  EXPECT_EQ(countOf(asId(e)), 1u);
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({6, 7}));
  EXPECT_EQ(listLength(), before);
}

TEST(Collector, FreedDictionaryReleasesOnlyItsStringValue) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableDictionary *d = newMutableDictionary();
  CTNode *key = newNode(8);
  NSString *value = newString("value");
  d->setObject(asId(value), asId(key));
  d->setObject(asId(d), "self"_ns);
  release(asId(d));
  EXPECT_EQ(countOf(asId(key)), 2u);
  EXPECT_EQ(countOf(asId(value)), 2u);
  GCObject::gcCollectGarbage();
  EXPECT_EQ(countOf(asId(key)), 1u);
  EXPECT_EQ(countOf(asId(value)), 1u);
  EXPECT_TRUE(freedTags().empty());
  release(asId(key));
  release(asId(value));
}

TEST(Collector, FreesACycleThroughArraysAndDictionariesKeepingWhatIsHeld) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  GCMutableDictionary *d = newMutableDictionary();
  GCMutableArray *outside = newMutableArray(); // ours, held by the cycle too
  CTNode *inner = newNode(9);                  // only the cycle holds it
  a->addObject(asId(d));
  d->setObject(asId(a), asId(inner));
  d->setObject(asId(outside), "outside"_ns);
  release(asId(inner));
  release(asId(a));
  release(asId(d));
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({9}));
  EXPECT_EQ(countOf(asId(outside)), 1u);
  EXPECT_TRUE(inList(asId(outside)));
  release(asId(outside));
}

// A doomed array's -dealloc releases a plain array that holds the next
// object in the list: that survivor is freed in the middle of the
// collection, and nothing may read it afterwards.
TEST(Collector, SurvivorFreedByAFreedContainersDeallocIsNotTouchedAgain) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  CTNode *survivor = newNode(10); // right after a in the list
  NSMutableArray *plain = reinterpret_cast<NSMutableArray *>(NSMutableArray::alloc()->init());
  plain->addObject(asId(survivor));
  release(asId(survivor));
  a->addObject(asId(plain));
  a->addObject(asId(a));
  release(asId(plain));
  release(asId(a));
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({10}));
}

// Garbage freed later in the same collection is still whole when an earlier
// -dealloc takes and gives back a reference to it.
TEST(Collector, GarbageSurvivesRetainAndReleaseDuringTheCollection) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableArray *a = newMutableArray();
  CTNode *first = newNode(11), *second = newNode(12);
  a->addObject(asId(first));
  a->addObject(asId(second));
  a->addObject(asId(a));
  release(asId(first));
  release(asId(second));
  release(asId(a));
  onDealloc = [&](id self, int tag) {
    if (tag == 11) {
      retain(asId(second));
      release(asId(second));
    }
  };
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({11, 12}));
}

// Only the containers the collection frees leave their collectable contents
// alone; a surviving container edited meanwhile releases as always.
TEST(Collector, EditsOfSurvivorsDuringACollectionRelease) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  leaveSelfHeldArrayWithNode(20);
  GCMutableDictionary *keptDict = newMutableDictionary();
  GCMutableArray *keptArray = newMutableArray();
  CTNode *inDict = newNode(21), *inArray = newNode(22);
  keptDict->setObject(asId(inDict), "k"_ns);
  keptArray->addObject(asId(inArray));
  onDealloc = [&](id, int tag) {
    if (tag != 20) return;
    keptDict->removeObjectForKey("k"_ns);
    keptArray->removeObjectAtIndex(0);
  };
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({20}));
  EXPECT_EQ(countOf(asId(inDict)), 1u);
  EXPECT_EQ(countOf(asId(inArray)), 1u);
  onDealloc = nullptr;
  release(asId(inDict));
  release(asId(inArray));
  release(asId(keptDict));
  release(asId(keptArray));
  EXPECT_EQ(freedTags(), std::vector<int>({20, 21, 22}));
}

TEST(Collector, NestedCollectionReturnsAtOnce) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  leaveSelfHeldArrayWithNode(13);
  int nested = 0;
  BOOL collectingInside = NO;
  onDealloc = [&](id, int) {
    collectingInside = GCObject::gcIsCollecting();
    size_t length = listLength();
    GCObject::gcCollectGarbage();
    nested += listLength() == length ? 1 : 100;
  };
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({13}));
  EXPECT_EQ(nested, 1);
  EXPECT_TRUE(collectingInside);
  EXPECT_FALSE(GCObject::gcIsCollecting());
}

// Containers nested far deeper than any stack allows recursion for.
TEST(Collector, LongChainsOfContainersAreWalkedAndFreed) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  size_t before = listLength();
  constexpr int kLength = 20000;
  GCMutableArray *first = newMutableArray();
  GCMutableArray *previous = first;
  for (int i = 1; i < kLength; i++) {
    GCMutableArray *next = newMutableArray();
    previous->addObject(asId(next));
    release(asId(next));
    previous = next;
  }
  previous->addObject(asId(first)); // closes the ring
  CTNode *tail = newNode(14);
  previous->addObject(asId(tail));
  release(asId(tail));

  GCObject::gcCollectGarbage(); // first is still ours: everything stays
  EXPECT_TRUE(freedTags().empty());
  EXPECT_EQ(listLength(), before + kLength + 1);
  EXPECT_EQ(countOf(asId(first)), 2u);
  EXPECT_EQ(countOf(asId(previous)), 1u);
  EXPECT_EQ(countOf(asId(tail)), 1u);

  release(asId(first));
  GCObject::gcCollectGarbage();
  EXPECT_EQ(freedTags(), std::vector<int>({14}));
  EXPECT_EQ(listLength(), before);
}

} // namespace
