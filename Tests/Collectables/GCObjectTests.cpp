// GCObject: its counting word, the list of all collectable objects, copies.
#include "CollectablesSupport.h"

#include <gtest/gtest.h>

using namespace ct;

namespace {

TEST(GCObject, BookkeepingWordFollowsIsa) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *n = newNode(1);
  auto *bytes = reinterpret_cast<unsigned char *>(n);
  // The collector's fields must start directly behind the isa pointer, at offset sizeof(Class).
  EXPECT_EQ(reinterpret_cast<unsigned char *>(&n->gc), bytes + sizeof(Class));
  // One word carries both the reference count and the visited bit. A new object has count 1 and
  // the bit clear, so the whole word reads 1.
  EXPECT_EQ(flagsOf(reinterpret_cast<id>(n)), 1u); // count 1, visited clear
  retain(reinterpret_cast<id>(n));
  EXPECT_EQ(flagsOf(reinterpret_cast<id>(n)), 2u);
  // Setting the bit leaves the count at 2, and the word then holds both.
  n->gcSetVisited(YES);
  EXPECT_EQ(flagsOf(reinterpret_cast<id>(n)), GCVisitedFlag | 2u);
  release(reinterpret_cast<id>(n)); // the visited bit is not part of the count
  EXPECT_EQ(countOf(reinterpret_cast<id>(n)), 1u);
  EXPECT_EQ(flagsOf(reinterpret_cast<id>(n)), GCVisitedFlag | 1u);
  release(reinterpret_cast<id>(n));
  EXPECT_EQ(freedTags(), std::vector<int>({1}));
}

TEST(GCObject, NewObjectIsLastInListUntilReleased) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  // The length and the last element are noted before the object is made, so the test does not need
  // an empty list to start from.
  size_t before = listLength();
  id last = lastInList();
  CTNode *n = newNode(7);
  id o = reinterpret_cast<id>(n);
  EXPECT_EQ(countOf(o), 1u);
  EXPECT_EQ(lastInList(), o);
  // The list is a ring closed by its head: the object after the last one is the head itself.
  EXPECT_EQ(n->gcNextObject(), GCObjectListHead());
  EXPECT_EQ(n->gcPreviousObject(), last);
  EXPECT_EQ(listLength(), before + 1);
  release(o);
  EXPECT_EQ(freedTags(), std::vector<int>({7}));
  EXPECT_EQ(listLength(), before);
  EXPECT_EQ(lastInList(), last);
}

TEST(GCObject, ReleaseAtZeroDoesNothing) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *n = newNode(3);
  id o = reinterpret_cast<id>(n);
  // Unlike a release, this lowers the count from 1 to 0 without deallocating, which leaves a
  // living object with count 0.
  n->gcDecrementRefCount();
  EXPECT_EQ(countOf(o), 0u);
  release(o); // no underflow, no deallocation
  EXPECT_EQ(countOf(o), 0u);
  EXPECT_TRUE(freedTags().empty());
  EXPECT_TRUE(inList(o));
  // The count goes back to 1 so that an ordinary release can free the object and take it out of
  // the list.
  n->gcIncrementRefCount();
  release(o);
  EXPECT_EQ(freedTags(), std::vector<int>({3}));
}

TEST(GCObject, RetainAtTheMaximumRaisesAndKeepsTheCount) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *n = newNode(4);
  id o = reinterpret_cast<id>(n);
  // The word is written directly to reach the largest count without that many retains. The visited
  // bit is set too, so the comparison below would also notice a change to it.
  n->gc.flags = GCVisitedFlag | GCRefCountMask;
  std::string name;
  EXPECT_EQ(reasonOf([&] { retain(o); }, &name), "[CTNode-retain]: retain count overflow");
  EXPECT_EQ(name, "NSInternalInconsistencyException");
  EXPECT_EQ(flagsOf(o), GCVisitedFlag | GCRefCountMask);
  EXPECT_EQ(countOf(o), (NSUInteger)GCRefCountMask);
  // This restores the one real reference and clears the visited bit, so that a single release
  // frees the object.
  n->gc.flags = 1;
  release(o);
  EXPECT_EQ(freedTags(), std::vector<int>({4}));
}

TEST(GCObject, VisitedFlagIsSetOnlyByYes) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *n = newNode(5);
  struct Case {
    BOOL flag;
    BOOL visited;
  };
  // Each value that should clear the flag comes after a YES, so the clearing can be seen. The
  // values 2 and -1 count as true in C, yet they clear it as NO does: only a value equal to YES
  // sets the flag.
  for (Case c : {Case{YES, YES}, Case{NO, NO}, Case{YES, YES}, Case{2, NO}, Case{YES, YES}, Case{-1, NO}}) {
    EXPECT_EQ(n->gcSetVisited(c.flag), reinterpret_cast<id>(n));
    EXPECT_EQ(n->gcAlreadyVisited(), c.visited) << "flag " << (int)c.flag;
    EXPECT_EQ(countOf(reinterpret_cast<id>(n)), 1u);
  }
  release(reinterpret_cast<id>(n));
}

TEST(GCObject, ContainerProtocolDefaultsOnlyFlipTheFlag) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *n = newNode(6);
  // The first call finds the object unvisited, marks it and answers YES. The second finds the mark
  // and answers NO. The object's own count is left alone throughout.
  EXPECT_EQ(n->gcIncrementRefCountOfContainedObjects(), YES);
  EXPECT_TRUE(n->gcAlreadyVisited());
  EXPECT_EQ(n->gcIncrementRefCountOfContainedObjects(), NO);
  n->gcDecrementRefCountOfContainedObjects();
  EXPECT_FALSE(n->gcAlreadyVisited());
  EXPECT_EQ(countOf(reinterpret_cast<id>(n)), 1u);
  release(reinterpret_cast<id>(n));
}

TEST(GCObject, CopyIsDistinctWithCountOneAtTheEnd) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *n = newNode(8);
  // The original is given count 2 and the visited bit before copying. If the count were copied
  // along with the other bits, the copy would show 2 instead of 1.
  retain(reinterpret_cast<id>(n));
  n->gcSetVisited(YES);
  id copy = reinterpret_cast<NSObject *>(n)->copy();
  ASSERT_NE(copy, reinterpret_cast<id>(n));
  EXPECT_EQ(copy->isa, CTNode::classObject());
  EXPECT_EQ(reinterpret_cast<CTNode *>(copy)->_tag, 8);
  EXPECT_EQ(countOf(copy), 1u);
  EXPECT_EQ(countOf(reinterpret_cast<id>(n)), 2u);
  EXPECT_EQ(lastInList(), copy);
  EXPECT_TRUE(reinterpret_cast<GCObject *>(copy)->gcAlreadyVisited()); // copied bit by bit
  EXPECT_TRUE(inList(reinterpret_cast<id>(n)));
  release(copy);
  release(reinterpret_cast<id>(n));
  release(reinterpret_cast<id>(n));
  // The copy carries the same tag as the original, so 8 is recorded twice.
  EXPECT_EQ(freedTags(), std::vector<int>({8, 8}));
}

TEST(GCObject, UnlinkingLeavesTheObjectLinkedToItself) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTNode *a = newNode(1), *b = newNode(2), *c = newNode(3);
  // This only takes the node out of the list and joins its neighbours. The node is not freed and
  // can still be asked for its links.
  GCObject::gcObjectWillBeDeallocated(reinterpret_cast<id>(b));
  EXPECT_EQ(a->gcNextObject(), reinterpret_cast<id>(c));
  EXPECT_EQ(c->gcPreviousObject(), reinterpret_cast<id>(a));
  EXPECT_EQ(b->gcNextObject(), reinterpret_cast<id>(b));
  EXPECT_EQ(b->gcPreviousObject(), reinterpret_cast<id>(b));
  // A second unlink (as -release's -dealloc does) changes nothing.
  GCObject::gcObjectWillBeDeallocated(reinterpret_cast<id>(b));
  EXPECT_EQ(a->gcNextObject(), reinterpret_cast<id>(c));
  // This release unlinks the node once more. Its links now point to itself, so its former
  // neighbours stay joined.
  release(reinterpret_cast<id>(b));
  EXPECT_EQ(a->gcNextObject(), reinterpret_cast<id>(c));
  release(reinterpret_cast<id>(a));
  release(reinterpret_cast<id>(c));
  EXPECT_EQ(freedTags(), std::vector<int>({2, 1, 3}));
}

// A subclass's -dealloc that frees the object's old list neighbour before
// GCObject's -dealloc runs: the second unlink must not touch the neighbour.
TEST(GCObject, DeallocAfterTheNeighbourIsGoneLeavesTheListIntact) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  size_t before = listLength();
  CTNode *a = newNode(30), *b = newNode(31), *c = newNode(32);
  // The hook releases node 31 while node 30 is being deallocated. The inner release finishes
  // first, which is why the tags come out as 31, 30.
  onDealloc = [&](id, int tag) {
    if (tag == 30) release(reinterpret_cast<id>(b));
  };
  release(reinterpret_cast<id>(a));
  EXPECT_EQ(freedTags(), std::vector<int>({31, 30}));
  // Of the three nodes only the last is left, one more than at the start.
  EXPECT_EQ(listLength(), before + 1);
  EXPECT_TRUE(inList(reinterpret_cast<id>(c)));
  // Going one step back from the survivor and one step forward must return to it, so neither freed
  // node is still linked there.
  EXPECT_EQ(reinterpret_cast<GCObject *>(c->gcPreviousObject())->gcNextObject(), reinterpret_cast<id>(c));
  // The hook refers to local variables of this test and must not outlive them.
  onDealloc = nullptr;
  release(reinterpret_cast<id>(c));
  EXPECT_EQ(listLength(), before);
}

TEST(GCObject, CollectingWithNothingCollectableChangesNothing) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  size_t before = listLength();
  // The test's own reference comes from outside the collectable objects, so the collector has to
  // leave this node alone.
  CTNode *kept = newNode(9);
  EXPECT_FALSE(GCObject::gcIsCollecting());
  GCObject::gcCollectGarbage();
  EXPECT_FALSE(GCObject::gcIsCollecting());
  EXPECT_EQ(listLength(), before + 1);
  // The count must come out of the collection as it went in.
  EXPECT_EQ(countOf(reinterpret_cast<id>(kept)), 1u);
  EXPECT_TRUE(freedTags().empty());
  release(reinterpret_cast<id>(kept));
}

TEST(GCObject, ListHeadIsNeverFreed) {
  id head = GCObjectListHead();
  EXPECT_EQ(head->isa, _GCObjectList::classObject());
  // The message is sent directly to the head, and the head must survive it.
  ov::send<void>(head, OV_SEL(dealloc));
  EXPECT_EQ(GCObjectListHead(), head);
  // Following the head's previous link and then that object's next link must lead back to the
  // head, so the ring is still closed.
  EXPECT_EQ(reinterpret_cast<GCObject *>(reinterpret_cast<GCObject *>(head)->gc.previous)->gc.next, head);
}

TEST(GCObject, ContainersCountAsCollectable) {
  ov::AutoreleasePool pool;
  Class gc = GCObject::classObject();
  // Adopting takes over the reference that creation returned without adding one. That is why
  // retainCount() is 1 below, and the Ref gives the reference up at the end of the test.
  ov::Ref<NSObject> array = ov::adopt<NSObject>(reinterpret_cast<id>(newMutableArray()));
  ov::Ref<NSObject> immutable = ov::adopt<NSObject>(ov::send<id>(GCArray::alloc(), OV_SEL(init)));
  ov::Ref<NSObject> dict = ov::adopt<NSObject>(reinterpret_cast<id>(newMutableDictionary()));
  ov::Ref<NSObject> fixed = ov::adopt<NSObject>(ov::send<id>(GCDictionary::alloc(), OV_SEL(init)));
  for (NSObject *o : {array.get(), immutable.get(), dict.get(), fixed.get()}) {
    EXPECT_TRUE(o->isKindOfClass(gc)) << o->isa->name;
    EXPECT_TRUE(inList(reinterpret_cast<id>(o))) << o->isa->name;
    EXPECT_EQ(o->retainCount(), 1u) << o->isa->name;
  }
  EXPECT_TRUE(array->isKindOfClass(NSMutableArray::classObject()));
  EXPECT_TRUE(immutable->isKindOfClass(NSArray::classObject()));
  // The immutable containers must not pass for mutable ones, although they share the GCObject
  // class with them.
  EXPECT_FALSE(immutable->isKindOfClass(NSMutableArray::classObject()));
  EXPECT_TRUE(dict->isKindOfClass(NSMutableDictionary::classObject()));
  EXPECT_FALSE(fixed->isKindOfClass(NSMutableDictionary::classObject()));
}

} // namespace
