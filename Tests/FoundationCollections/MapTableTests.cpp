// Map tables with each predefined callback set and with custom callbacks
// over small records (the collectable dictionaries' kind).
#include "CollectionTestSupport.h"

#include <cstdlib>
#include <set>
#include <vector>

namespace {

// The integer is stored in the pointer value itself and must not be dereferenced. Going through
// intptr_t keeps the sign, so -7 comes back as -7 from intOf.
const void *intKey(int v) { return reinterpret_cast<const void *>((intptr_t)v); }
int intOf(const void *p) { return (int)(intptr_t)p; }

// Covers insertion, replacement, walking and removal with integers as keys.
TEST(MapTables, IntegerKeysWithNonRetainedObjectValues) {
  ov::AutoreleasePool pool;
  // The table does not retain these values, so whoever inserts them must keep them alive; here
  // they are string literals.
  NSMapTable *t = NSCreateMapTable(NSIntMapKeyCallBacks, NSNonRetainedObjectMapValueCallBacks, 0);
  NSString *names[] = {"zero"_ns, "element"_ns, "attribute"_ns, "text"_ns};
  for (int i = 0; i < 4; i++) NSMapInsert(t, intKey(i), names[i]);
  NSMapInsert(t, intKey(-7), "negative"_ns);
  EXPECT_EQ(NSCountMapTable(t), 5u);
  EXPECT_EQ(NSMapGet(t, intKey(0)), (void *)names[0]); // 0 is a key like any other
  EXPECT_EQ(text(reinterpret_cast<id>(NSMapGet(t, intKey(-7)))), "negative");
  EXPECT_EQ(NSMapGet(t, intKey(99)), nullptr);
  // The key 2 is already present, so its value is replaced and the count stays at 5.
  NSMapInsert(t, intKey(2), "attr"_ns);
  EXPECT_EQ(text(reinterpret_cast<id>(NSMapGet(t, intKey(2)))), "attr");
  EXPECT_EQ(NSCountMapTable(t), 5u);

  // A walk over all pairs, as a reverse lookup does.
  int found = -1;
  NSMapEnumerator e = NSEnumerateMapTable(t);
  void *k, *v;
  int pairs = 0;
  // The enumerator is passed by address because each call advances it; the loop ends when no pair
  // is left.
  while (NSNextMapEnumeratorPair(&e, &k, &v)) {
    pairs++;
    if (reinterpret_cast<NSString *>(v)->isEqual("text"_ns)) found = intOf(k);
  }
  NSEndMapTableEnumeration(&e);
  EXPECT_EQ(pairs, 5);
  EXPECT_EQ(found, 3);
  // The pairs appear in insertion order, and key 2 keeps its place although its value was
  // replaced.
  EXPECT_EQ(text(NSStringFromMapTable(t)), "0 = zero;\n1 = element;\n2 = attr;\n3 = text;\n-7 = negative;\n");

  NSMapRemove(t, intKey(1));
  // Removing an absent key is harmless, so only one pair has gone.
  NSMapRemove(t, intKey(1000));
  EXPECT_EQ(NSCountMapTable(t), 4u);
  // The integer callbacks reserve one value to mean "no key", and it is refused as a key.
  EXPECT_EQ(raised([&] { NSMapInsert(t, NSNotAnIntMapKey, "x"_ns); }),
            "NSInvalidArgumentException: NSMapInsert(): attempt to insert the table's not-a-key marker");
  NSFreeMapTable(t);
}

// Follows the ownership of object keys through replacement, copying, resetting and freeing of
// tables.
TEST(MapTables, ObjectKeysAreRetainedAndReplacedKeysReleased) {
  CTTracked::reset();
  {
    ov::AutoreleasePool pool;
    NSMapTable *t = NSCreateMapTable(NSObjectMapKeyCallBacks, NSIntMapValueCallBacks, 16);
    ov::Ref<NSString> charset = ov::adopt(NSString::alloc()->initWithUTF8String("utf-8"));
    NSMapInsert(t, charset.get(), intKey(4));
    // One reference is held by the test and one by the table.
    EXPECT_EQ(charset->retainCount(), 2u);
    // An equal key from another class finds and replaces the pair.
    NSMapInsert(t, "utf-8"_ns, intKey(5));
    // The table let go of the first key and now stores the literal instead.
    EXPECT_EQ(charset->retainCount(), 1u);
    EXPECT_EQ(intOf(NSMapGet(t, charset.get())), 5);
    void *original = nullptr, *value = nullptr;
    EXPECT_TRUE(NSMapMember(t, charset.get(), &original, &value));
    // NSMapMember hands out the key stored in the table, not the equal one used for the lookup.
    EXPECT_EQ(original, (void *)"utf-8"_ns);
    // An equal key is present, so it is returned and the value stays 5.
    EXPECT_EQ(NSMapInsertIfAbsent(t, charset.get(), intKey(9)), (void *)"utf-8"_ns);
    EXPECT_EQ(intOf(NSMapGet(t, "utf-8"_ns)), 5);
    EXPECT_EQ(raised([&] { NSMapInsertKnownAbsent(t, charset.get(), intKey(1)); }),
              "NSInvalidArgumentException: NSMapInsertKnownAbsent(): key utf-8 is already in the table");
    EXPECT_EQ(raised([&] { NSMapInsert(t, nil, intKey(1)); }),
              "NSInvalidArgumentException: NSMapInsert(): attempt to insert the table's not-a-key marker");

    CTTracked *a = CTTracked::make(1);
    NSMapInsert(t, a, intKey(1));
    a->release(); // the table holds the only reference now
    EXPECT_EQ(CTTracked::deallocs, 0);
    NSMapTable *copy = NSCopyMapTableWithZone(t, nullptr);
    EXPECT_EQ(NSCountMapTable(copy), 2u);
    // Emptying t drops only its own reference to the tracked key; the copy retained the key
    // separately, so the object lives until the copy is freed.
    NSResetMapTable(t);
    EXPECT_EQ(NSCountMapTable(t), 0u);
    EXPECT_EQ(CTTracked::deallocs, 0);
    NSFreeMapTable(copy);
    EXPECT_EQ(CTTracked::deallocs, 1);
    NSFreeMapTable(t);
  }
  // The one tracked object was created with a reference no retain message counted, so there is one
  // more release than retains.
  EXPECT_EQ(CTTracked::retains, CTTracked::releases - 1);
}

// Follows two tracked values with integer keys; at the end only the table keeps them alive.
TEST(MapTables, ObjectValuesAreRetainedAndReleasedOnReplaceRemoveAndFree) {
  CTTracked::reset();
  NSMapTable *t = NSCreateMapTable(NSIntMapKeyCallBacks, NSObjectMapValueCallBacks, 0);
  CTTracked *a = CTTracked::make(1), *b = CTTracked::make(2);
  NSMapInsert(t, intKey(1), a);
  NSMapInsert(t, intKey(1), a); // the same pair again stays alive
  // One reference is the test's own and one the table's; inserting the same pair twice must not
  // add another.
  EXPECT_EQ(a->retainCount(), 2u);
  NSMapInsert(t, intKey(1), b);
  EXPECT_EQ(a->retainCount(), 1u);
  NSMapInsert(t, intKey(2), a);
  // From here on, a lives only through key 2 and b only through key 1.
  a->release();
  b->release();
  EXPECT_EQ(CTTracked::deallocs, 0);
  NSMapRemove(t, intKey(2));
  EXPECT_EQ(CTTracked::deallocs, 1);
  {
    // The array of values and its description are autoreleased, so the pool must drain before the
    // count of deallocations is checked again.
    ov::AutoreleasePool pool;
    EXPECT_EQ(text(NSAllMapTableValues(t)->description()), "(\n    t2\n)");
  }
  NSFreeMapTable(t);
  EXPECT_EQ(CTTracked::deallocs, 2);
}

// Records of 8 bytes holding an object, freed by the release callback.
struct Record {
  id object;
  int flag;
};
int recordsFreed = 0;
// Hashes the object inside the record, in step with recordEqual, so two separate records with
// equal objects count as the same key.
NSUInteger recordHash(NSMapTable *, const void *r) {
  return ov::send<NSUInteger>(static_cast<const Record *>(r)->object, OV_SEL(hash));
}
BOOL recordEqual(NSMapTable *, const void *a, const void *b) {
  return ov::send<BOOL>(static_cast<const Record *>(a)->object, OV_SEL(isEqual:), static_cast<const Record *>(b)->object);
}
void recordRetain(NSMapTable *, const void *r) { ov::send<id>(static_cast<const Record *>(r)->object, OV_SEL(retain)); }
// Releases the object and then frees the record itself, so a record given to a table must come
// from malloc and belongs to the table from then on.
void recordRelease(NSMapTable *, void *r) {
  auto *rec = static_cast<Record *>(r);
  id o = rec->object;
  rec->object = nil;
  ov::send<void>(o, OV_SEL(release));
  free(rec);
  recordsFreed++;
}
NSString *recordDescribe(NSMapTable *, const void *r) {
  return ov::send<NSString *>(static_cast<const Record *>(r)->object, OV_SEL(description));
}
// Keys and values share the same retain, release and describe functions. The last entry makes a
// null pointer the not-a-key marker.
const NSMapTableKeyCallBacks recordKeys = {&recordHash, &recordEqual, &recordRetain, &recordRelease, &recordDescribe,
                                           nullptr};
const NSMapTableValueCallBacks recordValues = {&recordRetain, &recordRelease, &recordDescribe};
// The object is not retained here; that happens in recordRetain when the record is inserted.
Record *record(id o) {
  auto *r = static_cast<Record *>(malloc(sizeof(Record)));
  r->object = o;
  r->flag = 0;
  return r;
}

// Counts freed records: six are made, and all six must be freed by the end.
TEST(MapTables, CustomCallbacksOverRecordsNeverLeakARecord) {
  ov::AutoreleasePool pool;
  recordsFreed = 0;
  NSMapTable *t = NSCreateMapTable(recordKeys, recordValues, 3);
  NSMapInsert(t, record("a"_ns), record(num(1)));
  NSMapInsert(t, record("b"_ns), record(num(2)));
  NSMapInsert(t, record(NSString::stringWithUTF8String("a")), record(num(3))); // replaces both records
  EXPECT_EQ(recordsFreed, 2);
  // A record on the stack is fine for lookups, because the release callback runs only on records
  // the table stores.
  Record probe = {"a"_ns, 0};
  EXPECT_EQ(text(static_cast<Record *>(NSMapGet(t, &probe))->object), "3");
  EXPECT_EQ(text(NSStringFromMapTable(t)), "a = 3;\nb = 2;\n");
  NSMapRemove(t, &probe);
  // The stored key and value for "a" were freed, two more than before; the pair for "b" is still
  // in the table.
  EXPECT_EQ(recordsFreed, 4);
  NSFreeMapTable(t);
  EXPECT_EQ(recordsFreed, 6);
}

// Grows a table to 5000 pairs, removes a third and checks what remains.
TEST(MapTables, PointerKeysAndGrowth) {
  NSMapTable *t = NSCreateMapTable(NSNonOwnedPointerMapKeyCallBacks, NSOwnedPointerMapValueCallBacks, 0);
  // The elements' addresses serve as keys, so the vector must not be resized while the table is in
  // use.
  std::vector<int> anchors(5000);
  for (size_t i = 0; i < anchors.size(); i++) NSMapInsert(t, &anchors[i], malloc(16));
  for (size_t i = 0; i < anchors.size(); i += 3) NSMapRemove(t, &anchors[i]);
  // The loop removed indexes 0, 3, up to 4998, which is 1667 of the 5000.
  EXPECT_EQ(NSCountMapTable(t), 3333u);
  // A set drops repeats, so a size of 3333 shows that the walk reached every remaining key.
  std::set<const void *> seen;
  NSMapEnumerator e = NSEnumerateMapTable(t);
  void *k;
  while (NSNextMapEnumeratorPair(&e, &k, nullptr)) seen.insert(k);
  EXPECT_EQ(seen.size(), 3333u);
  EXPECT_EQ(NSMapGet(t, &anchors[0]), nullptr);
  EXPECT_NE(NSMapGet(t, &anchors[1]), nullptr);
  NSFreeMapTable(t); // frees every value block
  // A null table is accepted: freeing it does nothing, its count is 0 and lookups find nothing.
  NSFreeMapTable(nullptr);
  EXPECT_EQ(NSCountMapTable(nullptr), 0u);
  EXPECT_EQ(NSMapGet(nullptr, &anchors[1]), nullptr);
}

} // namespace
