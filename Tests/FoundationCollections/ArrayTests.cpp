// Arrays: the abstract operations through subclasses that supply only the
// primitives, the concrete arrays' errors, reference counting and sorting.
#include "CollectionTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

// An immutable array of up to eight elements that implements nothing but
// -count and -objectAtIndex: (and -dealloc to let its elements go).
struct CTFixedArray : NSArray {
  // Objects must be created through alloc(), so _items and _n start out zeroed, as Objective-C
  // allocation promises.
  OV_DECLARE_CLASS(CTFixedArray)
  id _items[8];
  // Number of filled slots, packed at the front of _items; valid indexes are 0 to _n - 1.
  NSUInteger _n;
  // Takes at most eight items, the size of _items. Each one is retained as it is stored, which
  // fixedDealloc later balances. The result is autoreleased, so the caller needs a pool in place
  // and must retain the array to keep it longer.
  static CTFixedArray *with(std::initializer_list<id> items) {
    auto *a = reinterpret_cast<CTFixedArray *>(alloc()->init());
    for (id o : items) a->_items[a->_n++] = ov::send<id>(o, OV_SEL(retain));
    return reinterpret_cast<CTFixedArray *>(a->autorelease());
  }
};

// A mutable array of up to 32 elements with only the five primitives.
struct CTSmallMutableArray : NSMutableArray {
  OV_DECLARE_CLASS(CTSmallMutableArray)
  id _items[32];
  // Number of filled slots; smallInsert refuses to go past 32, and smallInsert and smallRemove
  // keep the filled slots contiguous.
  NSUInteger _n;
};

namespace {

NSUInteger fixedCount(CTFixedArray *self, SEL) { return self->_n; }
// The index is unsigned, so one comparison covers every bad value; with _n at 0 any index raises.
id fixedAt(CTFixedArray *self, SEL, NSUInteger i) {
  if (i >= self->_n) ov::raise(NSRangeException, "fixed: bad index %u", i);
  return self->_items[i];
}
// The elements go first: the superclass's dealloc gives up the object's memory, after which _items
// could no longer be read.
void fixedDealloc(CTFixedArray *self, SEL) {
  for (NSUInteger i = 0; i < self->_n; i++) ov::send<void>(self->_items[i], OV_SEL(release));
  ov::sendSuper<void>(CTFixedArray::classObject(), self, OV_SEL(dealloc));
}

NSUInteger smallCount(CTSmallMutableArray *self, SEL) { return self->_n; }
id smallAt(CTSmallMutableArray *self, SEL, NSUInteger i) {
  if (i >= self->_n) ov::raise(NSRangeException, "small: bad index %u", i);
  return self->_items[i];
}
// An index equal to _n is allowed and appends. A nil object, an index past the end and a full
// array all raise the same NSRangeException, before anything is changed.
void smallInsert(CTSmallMutableArray *self, SEL, id o, NSUInteger i) {
  if (!o || i > self->_n || self->_n == 32) ov::raise(NSRangeException, "small: cannot insert at %u", i);
  // Shifts from the top down so that no element is overwritten before it has moved. Inserting at 1
  // into [a, b, c] copies c to slot 3, then b to slot 2, and slot 1 is free for the new object.
  for (NSUInteger k = self->_n; k > i; k--) self->_items[k] = self->_items[k - 1];
  self->_items[i] = ov::send<id>(o, OV_SEL(retain));
  self->_n++;
}
// Closes the gap by moving later elements down one slot: removing index 1 from [a, b, c] copies c
// to slot 1 and lowers _n to 2. Slot 2 keeps a stale pointer that nothing reads, since _n bounds
// every access.
void smallRemove(CTSmallMutableArray *self, SEL, NSUInteger i) {
  if (i >= self->_n) ov::raise(NSRangeException, "small: bad index %u", i);
  id gone = self->_items[i];
  for (NSUInteger k = i; k + 1 < self->_n; k++) self->_items[k] = self->_items[k + 1];
  self->_n--;
  // Released last, when the array is consistent again, because this may run the element's dealloc.
  ov::send<void>(gone, OV_SEL(release));
}
// Retains the new object before releasing the old one. If both are the same object and the array
// holds its only reference, the opposite order would destroy it in between.
void smallReplace(CTSmallMutableArray *self, SEL, NSUInteger i, id o) {
  if (!o || i >= self->_n) ov::raise(NSRangeException, "small: bad index %u", i);
  id old = self->_items[i];
  self->_items[i] = ov::send<id>(o, OV_SEL(retain));
  ov::send<void>(old, OV_SEL(release));
}
void smallDealloc(CTSmallMutableArray *self, SEL) {
  for (NSUInteger i = 0; i < self->_n; i++) ov::send<void>(self->_items[i], OV_SEL(release));
  ov::sendSuper<void>(CTSmallMutableArray::classObject(), self, OV_SEL(dealloc));
}

} // namespace

// Binds the functions above to their selectors. Apart from dealloc only the two primitives are
// supplied, so every other array operation the tests call on this class has to be inherited and
// work through these two.
OV_REGISTER_CLASS(CTFixedArray, NSArray) {
  cls.imp("count", &fixedCount);
  cls.imp("objectAtIndex:", &fixedAt);
  cls.imp("dealloc", &fixedDealloc);
}

// The five primitives and dealloc; sorting, bulk edits and range removal are left to the inherited
// methods, which is what the editing test exercises.
OV_REGISTER_CLASS(CTSmallMutableArray, NSMutableArray) {
  cls.imp("count", &smallCount);
  cls.imp("objectAtIndex:", &smallAt);
  cls.imp("insertObject:atIndex:", &smallInsert);
  cls.imp("removeObjectAtIndex:", &smallRemove);
  cls.imp("replaceObjectAtIndex:withObject:", &smallReplace);
  cls.imp("dealloc", &smallDealloc);
}

namespace {

// Copies the elements out in array order so a test can compare a whole array with a literal list.
// The elements must be NSNumbers.
std::vector<int> ints(NSArray *a) {
  std::vector<int> out;
  for (NSNumber *n : ov::each<NSNumber>(a)) out.push_back(n->intValue());
  return out;
}

// Comparison function in the form the sort methods take; the context pointer is not needed here.
NSComparisonResult byValue(id a, id b, void *) {
  return reinterpret_cast<NSNumber *>(a)->compare(reinterpret_cast<NSNumber *>(b));
}
// Orders by value / 10, so 11, 12 and 13 compare equal.
NSComparisonResult byTens(id a, id b, void *) {
  // Integer division drops the last digit: 5 gives 0, 12 gives 1 and 31 gives 3.
  int x = reinterpret_cast<NSNumber *>(a)->intValue() / 10, y = reinterpret_cast<NSNumber *>(b)->intValue() / 10;
  return x < y ? NSOrderedAscending : x > y ? NSOrderedDescending : NSOrderedSame;
}

// Checks that the abstract classes are no larger than NSObject, so a subclass with storage of its
// own does not carry unused fields.
TEST(Arrays, AbstractCollectionsAddNoInstanceVariables) {
  Class abstract[] = {NSArray::classObject(), NSMutableArray::classObject(), NSDictionary::classObject(),
                      NSMutableDictionary::classObject()};
  for (Class c : abstract) {
    // The class name is streamed in because the loop would otherwise not tell which class failed.
    EXPECT_EQ(c->instance_size, NSObject::classObject()->instance_size) << c->name;
    // A class without instance variables may have either no list at all or an empty one.
    EXPECT_TRUE(c->ivars == nullptr || c->ivars->ivar_count == 0) << c->name;
  }
  // Allocating an abstract class gives a concrete member of it.
  ov::Ref<NSArray> a = ov::adopt(NSArray::alloc()->init());
  ov::Ref<NSMutableArray> m = ov::adopt(NSMutableArray::alloc()->init());
  EXPECT_TRUE(a->isKindOfClass(NSArray::classObject()));
  EXPECT_FALSE(a->isKindOfClass(NSMutableArray::classObject()));
  EXPECT_TRUE(m->isKindOfClass(NSMutableArray::classObject()));
}

// Sends the read operations to CTFixedArray, whose own code answers only count and objectAtIndex:,
// so a failure here points at the inherited implementations.
TEST(Arrays, SubclassWithOnlyPrimitivesGetsEveryReadOperation) {
  ov::AutoreleasePool pool;
  NSArray *a = CTFixedArray::with({num(3), "b c"_ns, num(1), "x"_ns});
  EXPECT_EQ(a->count(), 4u);
  EXPECT_EQ(a->indexOfObject(num(1)), 2u);
  EXPECT_EQ(a->indexOfObject("nothing"_ns), NSNotFound);
  // The range {1, 3} covers indexes 1 to 3, and the 3 sits at index 0, so the search must miss it.
  EXPECT_EQ(a->indexOfObject(num(3), NSMakeRange(1, 3)), NSNotFound);
  // This search compares pointers, so it relies on both "x"_ns literals being the same object.
  EXPECT_EQ(a->indexOfObjectIdenticalTo("x"_ns), 3u);
  EXPECT_TRUE(a->containsObject("b c"_ns));
  EXPECT_EQ(text(a->firstObject()), "3");
  EXPECT_EQ(text(a->lastObject()), "x");
  id buffer[2];
  // Copies indexes 1 and 2, so buffer[0] gets "b c" and buffer[1] gets 1.
  a->getObjects(buffer, NSMakeRange(1, 2));
  EXPECT_EQ(text(buffer[1]), "1");
  EXPECT_EQ(text(a->componentsJoinedByString("-"_ns)), "3-b c-1-x");
  EXPECT_EQ(text(a->subarrayWithRange(NSMakeRange(1, 2))->description()), "(\n    \"b c\",\n    1\n)");
  EXPECT_EQ(text(a->arrayByAddingObject(num(9))->lastObject()), "9");
  // The receiver's order decides: 1 stands at index 2 and "x" at index 3, so 1 wins although the
  // argument lists "x" first.
  EXPECT_EQ(text(a->firstObjectCommonWithArray(NSArray::arrayWithObjects("x"_ns, num(1), nil))), "1");

  std::vector<std::string> forward, backward;
  for (id o : ov::each(a->objectEnumerator())) forward.push_back(text(o));
  for (id o : ov::each(a->reverseObjectEnumerator())) backward.push_back(text(o));
  EXPECT_EQ(forward, (std::vector<std::string>{"3", "b c", "1", "x"}));
  EXPECT_EQ(backward, (std::vector<std::string>{"x", "1", "b c", "3"}));

  // The same elements in a library array. Equality has to hold in both directions, and equal
  // arrays must have equal hashes even though their classes differ.
  NSArray *same = NSArray::arrayWithObjects(num(3), "b c"_ns, num(1), "x"_ns, nil);
  EXPECT_TRUE(a->isEqual(same));
  EXPECT_TRUE(same->isEqual(a));
  EXPECT_EQ(a->hash(), same->hash());

  // Copies are concrete arrays with the same elements.
  ov::Ref<NSArray> copy = ov::adopt<NSArray>(a->copy());
  ov::Ref<NSMutableArray> mutableCopy = ov::adopt<NSMutableArray>(a->mutableCopy());
  EXPECT_TRUE(copy->isEqual(a));
  // Adding to the mutable copy must not reach the original, which stays at four elements.
  mutableCopy->addObject(num(5));
  EXPECT_EQ(mutableCopy->count(), 5u);
  EXPECT_EQ(a->count(), 4u);
}

// Runs each editing operation on CTSmallMutableArray and checks the full contents after nearly
// every step; each step starts from the result of the one before, so their order matters.
TEST(Arrays, MutableSubclassWithOnlyPrimitivesGetsEveryEditingOperation) {
  ov::AutoreleasePool pool;
  auto *m = reinterpret_cast<CTSmallMutableArray *>(CTSmallMutableArray::alloc()->init());
  // Takes over the reference from alloc and drops it at the end of the test; m is only a typed
  // alias and must not be released separately.
  ov::Ref<NSMutableArray> owner = ov::adopt<NSMutableArray>(m);
  m->addObjectsFromArray(NSArray::arrayWithObjects(num(5), num(1), num(4), num(1), num(3), nil));
  m->addObject(num(9));
  m->removeObject(num(1)); // every equal element
  EXPECT_EQ(ints(m), (std::vector<int>{5, 4, 3, 9}));
  // Swaps the 5 at index 0 with the 9 at index 3.
  m->exchangeObjectAtIndex(0, 3);
  EXPECT_EQ(ints(m), (std::vector<int>{9, 4, 3, 5}));
  m->sortUsingFunction(&byValue, nullptr);
  EXPECT_EQ(ints(m), (std::vector<int>{3, 4, 5, 9}));
  // The range {1, 2} takes out indexes 1 and 2, the 4 and the 5.
  m->removeObjectsInRange(NSMakeRange(1, 2));
  EXPECT_EQ(ints(m), (std::vector<int>{3, 9}));
  // Drops the 9, which leaves [3]; the 0 then goes in front of it.
  m->removeLastObject();
  m->insertObject(num(0), 0);
  EXPECT_EQ(ints(m), (std::vector<int>{0, 3}));
  // The source grows while it is being read. A loop that kept checking the live count would not
  // reach its end and would run into the 32-element limit, so only the two original elements may
  // be added.
  m->addObjectsFromArray(m); // from itself: the elements as they were
  EXPECT_EQ(ints(m), (std::vector<int>{0, 3, 0, 3}));
  m->removeObjectsInArray(NSArray::arrayWithObject(num(0)));
  EXPECT_EQ(ints(m), (std::vector<int>{3, 3}));
  // Replaces the whole contents, so the two 3s must be gone.
  m->setArray(NSArray::arrayWithObjects(num(7), num(8), nil));
  EXPECT_EQ(ints(m), (std::vector<int>{7, 8}));
  m->removeAllObjects();
  EXPECT_EQ(m->count(), 0u);
  // The abstract initialisers end in the primitives too.
  ov::Ref<NSMutableArray> filled = ov::adopt<NSMutableArray>(
      CTSmallMutableArray::alloc()->initWithArray(NSArray::arrayWithObjects(num(1), num(2), nil)));
  // Unlike NSMutableArray::alloc, which gives a concrete library array, allocating the subclass
  // must yield that very class.
  EXPECT_EQ(filled->isa, CTSmallMutableArray::classObject());
  EXPECT_EQ(ints(filled), (std::vector<int>{1, 2}));
}

// Table of misuses with the exact exception text for each. The messages name the receiver's
// concrete class and the method called, so renaming either breaks the expectations.
TEST(Arrays, MisuseRaisesWithClearMessages) {
  ov::AutoreleasePool pool;
  NSArray *a = NSArray::arrayWithObjects(num(1), num(2), num(3), nil);
  NSMutableArray *m = NSMutableArray::arrayWithArray(a);
  NSArray *empty = NSArray::array();
  // The nil sits at index 1, hence "objects[1]" in the messages. The CTFixedArray case passes a
  // count of 1 and so stays clear of the nil; what raises there is the method the subclass does
  // not override.
  id withNil[] = {num(1), nil};
  // Insertion accepts an index equal to the count, so for three elements its bounds read [0 .. 3],
  // while replacement reads [0 .. 2]. The range {1, 0xffffffff} is there because location plus
  // length wraps to 0 in 32 bits, and a test of the sum alone would let it pass.
  struct Case {
    std::function<void()> op;
    // The whole text of the exception: its name, a colon and the reason.
    std::string expected;
  } cases[] = {
      {[&] { a->objectAtIndex(3); }, "NSRangeException: -[OVArray objectAtIndex:]: index 3 beyond bounds [0 .. 2]"},
      {[&] { empty->objectAtIndex(0); },
       "NSRangeException: -[OVArray objectAtIndex:]: index 0 beyond bounds for empty collection"},
      {[&] { a->subarrayWithRange(NSMakeRange(2, 2)); },
       "NSRangeException: -[OVArray subarrayWithRange:]: range {2, 2} beyond bounds of 3 elements"},
      {[&] { a->subarrayWithRange(NSMakeRange(1, 0xffffffffu)); },
       "NSRangeException: -[OVArray subarrayWithRange:]: range {1, 4294967295} beyond bounds of 3 elements"},
      {[&] { m->insertObject(num(4), 4); },
       "NSRangeException: -[OVMutableArray insertObject:atIndex:]: index 4 beyond bounds [0 .. 3]"},
      {[&] { m->insertObject(nil, 0); },
       "NSInvalidArgumentException: -[OVMutableArray insertObject:atIndex:]: attempt to insert nil object"},
      {[&] { m->addObject(nil); },
       "NSInvalidArgumentException: -[OVMutableArray addObject:]: attempt to insert nil object"},
      {[&] { m->replaceObjectAtIndex(3, num(0)); },
       "NSRangeException: -[OVMutableArray replaceObjectAtIndex:withObject:]: index 3 beyond bounds [0 .. 2]"},
      {[&] { m->removeObjectsInRange(NSMakeRange(3, 1)); },
       "NSRangeException: -[OVMutableArray removeObjectsInRange:]: range {3, 1} beyond bounds of 3 elements"},
      {[&] { NSMutableArray::array()->removeLastObject(); },
       "NSRangeException: -[OVMutableArray removeLastObject]: index 0 beyond bounds for empty collection"},
      {[&] { NSArray::arrayWithObjects(withNil, 2); },
       "NSInvalidArgumentException: -[OVArray initWithObjects:count:]: attempt to insert nil object from objects[1]"},
      {[&] { NSMutableArray::arrayWithObjects(withNil, 2); },
       "NSInvalidArgumentException: -[OVMutableArray initWithObjects:count:]: attempt to insert nil object from "
       "objects[1]"},
      {[&] { a->sortedArrayUsingFunction(nullptr, nullptr); },
       "NSInvalidArgumentException: -[OVArray sortedArrayUsingFunction:context:]: null comparison function"},
      {[&] { CTFixedArray::alloc()->initWithObjects(withNil, 1); },
       "NSInvalidArgumentException: -[CTFixedArray initWithObjects:count:]: a subclass of an abstract collection "
       "must override this method"},
      {[&] { NSMutableArray::alloc()->initWithObjects(withNil, 2); },
       "NSInvalidArgumentException: -[OVMutableArray initWithObjects:count:]: attempt to insert nil object from "
       "objects[1]"},
  };
  // raised() returns an empty string when nothing is thrown, so an operation that wrongly succeeds
  // also shows up as a mismatch.
  for (auto &c : cases) EXPECT_EQ(raised(c.op), c.expected);
  EXPECT_EQ(ints(m), (std::vector<int>{1, 2, 3})); // nothing changed
}

// Follows reference counts through add, replace, remove and copy with CTTracked objects, whose
// counters see only actual retain and release messages.
TEST(Arrays, ElementsAreRetainedAndReleasedByMessage) {
  CTTracked::reset();
  {
    // The pool lives in an inner block so that the references and the autoreleased array are gone
    // before the totals below are checked.
    ov::AutoreleasePool pool;
    ov::Ref<CTTracked> a = ov::adopt(CTTracked::make(1)), b = ov::adopt(CTTracked::make(2));
    NSMutableArray *m = NSMutableArray::array();
    m->addObject(a);
    m->addObject(b);
    m->addObject(a);
    // One reference belongs to the test's Ref and one to each of the two slots that hold the
    // object.
    EXPECT_EQ(a->retainCount(), 3u);
    // One retain for each addObject:. The reference an object is created with is not a message,
    // and adopting it adds none.
    EXPECT_EQ(CTTracked::retains, 3);
    m->replaceObjectAtIndex(2, a); // itself: count unchanged
    EXPECT_EQ(a->retainCount(), 3u);
    m->removeObjectAtIndex(0);
    EXPECT_EQ(a->retainCount(), 2u);
    ov::Ref<NSArray> copy = ov::adopt<NSArray>(m->copy());
    // Held by the Ref, by m and by the copy, since copying a mutable array retains the elements
    // again.
    EXPECT_EQ(b->retainCount(), 3u);
    copy.reset();
    m->removeObject(b);
    EXPECT_EQ(b->retainCount(), 1u);
  }
  // Everything retained was released: both objects are gone.
  EXPECT_EQ(CTTracked::deallocs, 2);
  // Each of the two objects starts with one reference that no retain message accounts for, so
  // there are two more releases than retains.
  EXPECT_EQ(CTTracked::retains + 2, CTTracked::releases);
}

// Copying an immutable array may hand back the same object, as its contents cannot change; copying
// a mutable one must make a separate, immutable snapshot.
TEST(Arrays, ImmutableCopiesShareAndMutableCopiesDoNot) {
  ov::AutoreleasePool pool;
  NSArray *a = NSArray::arrayWithObjects(num(1), nil);
  ov::Ref<NSArray> copy = ov::adopt<NSArray>(a->copy());
  EXPECT_EQ(copy.get(), a);
  NSMutableArray *m = NSMutableArray::arrayWithArray(a);
  ov::Ref<NSArray> frozen = ov::adopt<NSArray>(m->copy());
  // The two pointers have different static types, so both are cast to id to be compared.
  EXPECT_NE(reinterpret_cast<id>(frozen.get()), reinterpret_cast<id>(m));
  EXPECT_FALSE(frozen->isKindOfClass(NSMutableArray::classObject()));
  // Changing the source after the copy shows whether the snapshot has storage of its own.
  m->addObject(num(2));
  EXPECT_EQ(frozen->count(), 1u);
}

TEST(Arrays, SortsAreStableAndSurviveBadComparators) {
  ov::AutoreleasePool pool;
  // Twenty distinct values with tens from 0 to 3. Sorted by tens, the group 0 must come out as 5,
  // 2, 3, 0, 1, 4, exactly as those values appear here; being distinct, they also have a single
  // correct order under a full sort.
  std::vector<int> values = {31, 12, 5, 11, 33, 13, 2, 32, 14, 3, 21, 0, 22, 1, 23, 15, 4, 24, 30, 10};
  NSMutableArray *m = NSMutableArray::array();
  for (int v : values) m->addObject(num(v));
  // Equal keys (same tens) keep their order.
  EXPECT_EQ(ints(m->sortedArrayUsingFunction(&byTens, nullptr)),
            (std::vector<int>{5, 2, 3, 0, 1, 4, 12, 11, 13, 14, 15, 10, 21, 22, 23, 24, 31, 33, 32, 30}));
  std::vector<int> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(ints(m->sortedArrayUsingSelector(OV_SEL(compare:))), sorted);

  // A comparator that contradicts itself still yields a permutation.
  auto chaos = [](id, id, void *ctx) -> NSComparisonResult {
    // The context points at the caller's seed, which each call advances, so the same pair can get
    // a different answer every time.
    unsigned &seed = *static_cast<unsigned *>(ctx);
    seed = seed * 1103515245u + 12345u;
    // The remainder is 0, 1 or 2, and subtracting 1 gives one of the three comparison results.
    // From seed 7 the first step gives 3429651764, whose upper half 52332 leaves remainder 0, so
    // the first answer is -1, ascending.
    return (NSComparisonResult)((int)((seed >> 16) % 3) - 1);
  };
  unsigned seed = 7;
  std::vector<int> shuffled = ints(m->sortedArrayUsingFunction(chaos, &seed));
  // The order after a chaotic sort means nothing, so both sides are sorted and only the elements
  // compared: none lost, none doubled.
  std::sort(shuffled.begin(), shuffled.end());
  EXPECT_EQ(shuffled, sorted);

  // A comparator that raises leaves the array as it was.
  auto failing = [](id a, id, void *) -> NSComparisonResult {
    // Raises as soon as 22 arrives as the left operand, which is after the sort has begun.
    if (reinterpret_cast<NSNumber *>(a)->intValue() == 22) ov::raise(NSGenericException, "no");
    return NSOrderedAscending;
  };
  EXPECT_EQ(raised([&] { m->sortUsingFunction(failing, nullptr); }), "NSGenericException: no");
  // Compared with the original order, not just the same elements: a half-finished sort must not
  // show in the array.
  EXPECT_EQ(ints(m), values);
  m->sortUsingSelector(OV_SEL(compare:));
  EXPECT_EQ(ints(m), sorted);
}

// Pins the exact text of nested descriptions, including quoting, escapes and indentation.
TEST(Arrays, DescriptionsUseThePropertyListStyle) {
  ov::AutoreleasePool pool;
  NSArray *inner = NSArray::arrayWithObjects("a"_ns, NSArray::array(), nil);
  NSDictionary *dict = NSDictionary::dictionaryWithObjectsAndKeys(inner, "k"_ns, nil);
  // Each element stands for one rule: characters that need no quotes, a space, the empty string,
  // escapes with the control byte 1 as octal \001, a non-ASCII letter kept as it is but quoted,
  // numbers, null and nesting.
  NSArray *outer = NSArray::arrayWithObjects(
      "plain_$+/:.-9"_ns, "two words"_ns, ""_ns, "q\"b\\\n\t\x01"_ns, "caf\xC3\xA9"_ns, num(-4),
      NSNumber::numberWithDouble(2.5), NSNull::null(), dict, nil);
  // Every level indents by four more spaces: the dictionary's brace by 4, its key by 8 and the
  // inner array's elements by 12. An empty array stays on one line as ().
  EXPECT_EQ(text(outer->description()), "(\n"
                                        "    plain_$+/:.-9,\n"
                                        "    \"two words\",\n"
                                        "    \"\",\n"
                                        "    \"q\\\"b\\\\\\n\\t\\001\",\n"
                                        "    \"caf\xC3\xA9\",\n"
                                        "    -4,\n"
                                        "    2.5,\n"
                                        "    \"<null>\",\n"
                                        "    {\n"
                                        "        k = (\n"
                                        "            a,\n"
                                        "            ()\n"
                                        "        );\n"
                                        "    }\n"
                                        ")");
  EXPECT_EQ(text(NSArray::array()->description()), "()");
  // The seven characters are the parenthesis, the newline and five spaces. At level 0 the fifth
  // would already be the "p" of the first element, so this shows that the level adds indentation.
  EXPECT_EQ(text(outer->descriptionWithLocale(nullptr, 1)).substr(0, 7), "(\n     ");
}

TEST(Arrays, ACollectionHoldingItselfIsRefusedNotOverflowed) {
  ov::AutoreleasePool pool;
  NSMutableArray *m = NSMutableArray::array();
  // The array now retains itself, so draining the pool alone could not free it.
  m->addObject(m);
  // The description recurses once per level; the depth limit turns endless recursion into an
  // exception that can be caught.
  EXPECT_EQ(raised([&] { m->description(); }),
            "NSGenericException: -[NSArray description]: collections nested more than 512 deep (does one contain "
            "itself?)");
  m->removeAllObjects(); // break the cycle so the array can go
}

// Writes a small property list to a temporary file and reads it back. The trailing comment in the
// file must be skipped by the parser.
TEST(Arrays, PropertyListFilesBecomeArrays) {
  ov::AutoreleasePool pool;
  std::string path = testing::TempDir() + "collections-array.plist";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("( one, \"two words\", ( nested ) ) // a comment\n", f);
  fclose(f);
  NSArray *a = NSArray::arrayWithContentsOfFile(NSString::stringWithUTF8String(path.c_str()));
  // An assertion, not an expectation, because the next line dereferences the result.
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(text(a->description()), "(\n    one,\n    \"two words\",\n    (\n        nested\n    )\n)");
  // The file's top level is an array, so asking for a dictionary gives null instead of an object
  // of the wrong kind. A missing file gives null as well and does not raise.
  EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile(NSString::stringWithUTF8String(path.c_str())), nullptr);
  EXPECT_EQ(NSArray::arrayWithContentsOfFile("/nonexistent/file.plist"_ns), nullptr);
  remove(path.c_str());
}

// Walks the same array with a range loop and with an enumerator, then checks what an enumerator
// holds on to.
TEST(Arrays, RangeLoopsAndEnumeratorsAgree) {
  ov::AutoreleasePool pool;
  NSArray *a = NSArray::arrayWithObjects(num(1), num(2), num(3), nil);
  int sum = 0;
  for (NSNumber *n : ov::each<NSNumber>(a)) sum += n->intValue();
  EXPECT_EQ(sum, 6);
  NSEnumerator *e = a->objectEnumerator();
  EXPECT_EQ(text(e->nextObject()), "1");
  // allObjects returns only what is left after the first nextObject and uses the enumerator up, so
  // the next call gives null.
  EXPECT_EQ(text(e->allObjects()->description()), "(\n    2,\n    3\n)");
  EXPECT_EQ(e->nextObject(), nullptr);
  // An enumerator keeps its array alive.
  NSEnumerator *kept;
  {
    // Draining this pool drops the autoreleased array, so afterwards only the retained enumerator
    // can be keeping it.
    ov::AutoreleasePool inner;
    kept = reinterpret_cast<NSEnumerator *>(NSArray::arrayWithObjects(num(7), nil)->objectEnumerator()->retain());
  }
  EXPECT_EQ(text(kept->nextObject()), "7");
  // Balances the retain made inside the inner block.
  kept->release();
}

} // namespace
