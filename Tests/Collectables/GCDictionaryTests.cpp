// GCDictionary and GCMutableDictionary: pairs, replacement, errors,
// enumerators, copies, and the framework's generic dictionary operations.
#include "CollectablesSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace ct;

namespace {

// Only the static type changes here. Nothing is retained, so the reference counts that the tests
// compare stay exact.
id asId(const void *p) { return reinterpret_cast<id>(const_cast<void *>(p)); }

// The characters are copied into the std::string before the pool drains, so the result does not
// depend on an autoreleased buffer. A nil string gives "(nil)", because building a std::string
// from a null pointer is undefined.
std::string text(NSString *s) {
  ov::AutoreleasePool pool;
  return s ? s->UTF8String() : "(nil)";
}

// The values come first and the keys second, as in the selector, and objects[i] belongs to
// keys[i]. The caller owns the result and has to release it.
GCDictionary *newDictionary(const id *objects, const id *keys, NSUInteger count) {
  return reinterpret_cast<GCDictionary *>(
      ov::send<id>(GCDictionary::alloc(), OV_SEL(initWithObjects:forKeys:count:), objects, keys, count));
}

// Index 2 repeats the key "a" of index 0, so three pairs leave two entries: "a" stays with value
// one, "b" has value two, and value three is left out.
TEST(GCDictionary, EarlierPairOfARepeatedKeyWins) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  CTTracked *one = newTracked(1), *two = newTracked(2), *three = newTracked(3);
  id keys[] = {"a"_ns, "b"_ns, "a"_ns};
  id values[] = {asId(one), asId(two), asId(three)};
  GCDictionary *d = newDictionary(values, keys, 3);
  EXPECT_EQ(d->count(), 2u);
  EXPECT_EQ(d->objectForKey("a"_ns), asId(one));
  EXPECT_EQ(d->objectForKey("b"_ns), asId(two));
  EXPECT_EQ(d->objectForKey("c"_ns), nullptr);
  // Looking up a nil key simply finds nothing, whereas storing under a nil key raises.
  EXPECT_EQ(d->objectForKey(nullptr), nullptr);
  // The replaced value was released again at once.
  EXPECT_EQ(countOf(asId(three)), 1u);
  // One reference is the test's own and the other belongs to the dictionary, so releasing the
  // dictionary must bring this back to 1.
  EXPECT_EQ(countOf(asId(one)), 2u);
  release(asId(d));
  EXPECT_EQ(countOf(asId(one)), 1u);
  EXPECT_EQ(countOf(asId(two)), 1u);
  release(asId(one));
  release(asId(two));
  release(asId(three));
}

TEST(GCDictionary, NilInInitialiserReleasesTheHalfBuiltDictionary) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  // The length is taken before v exists and is expected again while v is still alive. A CTTracked
  // therefore does not add to the list, and any surplus would be a dictionary left behind by the
  // failed initialiser.
  size_t before = listLength();
  CTTracked *v = newTracked(1);
  struct Case {
    id keys[3];
    id values[3];
  };
  // The first case meets a nil key at index 1, after a complete pair at index 0. The second has a
  // nil value at index 0, before any complete pair.
  const Case cases[] = {
      {{"a"_ns, nullptr, "c"_ns}, {asId(v), asId(v), asId(v)}},
      {{"a"_ns, "b"_ns, "c"_ns}, {nullptr, asId(v), asId(v)}},
  };
  for (Class cls : {GCDictionary::classObject(), GCMutableDictionary::classObject()}) {
    for (const Case &c : cases) {
      std::string name;
      std::string reason = reasonOf(
          [&] {
            // The allocated object is kept nowhere here, so once the initialiser raises nobody but
            // the initialiser can give it up.
            ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(initWithObjects:forKeys:count:),
                         (const id *)c.values, (const id *)c.keys, 3u);
          },
          &name);
      EXPECT_EQ(reason, "Nil object added in dictionary") << cls->name;
      EXPECT_EQ(name, "NSInvalidArgumentException");
      // A count of 1 means that no pair taken in before the nil, such as the one at index 0 of the
      // first case, still holds v.
      EXPECT_EQ(countOf(asId(v)), 1u) << cls->name;
      EXPECT_EQ(listLength(), before) << cls->name;
    }
  }
  release(asId(v));
}

TEST(GCDictionary, SettingAPresentKeyReplacesAndReleasesTheOldValueOnce) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableDictionary *d = newMutableDictionary();
  CTTracked *old = newTracked(1);
  // This one is a CTNode, which is itself collectable, because it serves further down as a key as
  // well as a value.
  CTNode *fresh2 = newNode(2);
  d->setObject(asId(old), "k"_ns);
  EXPECT_EQ(countOf(asId(old)), 2u);
  d->setObject(asId(fresh2), "k"_ns);
  EXPECT_EQ(d->count(), 1u);
  EXPECT_EQ(d->objectForKey("k"_ns), asId(fresh2));
  EXPECT_EQ(countOf(asId(old)), 1u);
  EXPECT_EQ(countOf(asId(fresh2)), 2u);
  // The same pair again keeps both alive.
  d->setObject(asId(fresh2), "k"_ns);
  // Storing the value that is already there has to balance its retain and release: one reference
  // is ours and one is the dictionary's.
  EXPECT_EQ(countOf(asId(fresh2)), 2u);

  struct Case {
    id object, key;
  };
  // A nil object, a nil key and both together must give the same reason. The checks after the loop
  // make sure that the refused calls changed nothing.
  for (Case c : {Case{nullptr, "k"_ns}, Case{asId(old), nullptr}, Case{nullptr, nullptr}}) {
    std::string name;
    EXPECT_EQ(reasonOf([&] { d->setObject(c.object, c.key); }, &name),
              "[GCMutableDictionary-setObject:forKey:]: nil argument");
    EXPECT_EQ(name, "NSInvalidArgumentException");
  }
  EXPECT_EQ(d->count(), 1u);
  // The case with a nil key passed this object in, so a count of 1 shows that the refused call
  // kept no reference to it.
  EXPECT_EQ(countOf(asId(old)), 1u);

  // Removing an absent or a nil key is accepted quietly and leaves the entry for "k" in place.
  d->removeObjectForKey("absent"_ns);
  d->removeObjectForKey(nullptr);
  EXPECT_EQ(d->count(), 1u);
  d->removeObjectForKey("k"_ns);
  EXPECT_EQ(d->count(), 0u);
  EXPECT_EQ(countOf(asId(fresh2)), 1u);
  d->setObject(asId(old), asId(fresh2)); // a collectable key
  d->setObject(asId(fresh2), "x"_ns);
  // The node is now the key of one pair and the value of another: 1 of ours + 1 as key + 1 as
  // value = 3. Removing everything must drop both of the dictionary's references.
  EXPECT_EQ(countOf(asId(fresh2)), 3u);
  d->removeAllObjects();
  EXPECT_EQ(d->count(), 0u);
  EXPECT_EQ(countOf(asId(fresh2)), 1u);
  EXPECT_EQ(countOf(asId(old)), 1u);
  release(asId(d));
  release(asId(old));
  release(asId(fresh2));
  EXPECT_EQ(freedTags(), std::vector<int>({1, 2}));
}

TEST(GCDictionary, EnumeratorsKeepTheDictionaryAlive) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableDictionary *empty = newMutableDictionary();
  // With no entries, the very first request already answers nil.
  EXPECT_EQ(empty->objectEnumerator()->nextObject(), nullptr);
  EXPECT_EQ(empty->keyEnumerator()->nextObject(), nullptr);
  release(asId(empty));

  GCMutableDictionary *d = newMutableDictionary();
  CTTracked *v1 = newTracked(1), *v2 = newTracked(2);
  d->setObject(asId(v1), "one"_ns);
  d->setObject(asId(v2), "two"_ns);
  // After these releases the dictionary holds the last references to both values, so their tags
  // turn up in freedTags() only when the dictionary itself goes.
  release(asId(v1));
  release(asId(v2));
  ov::Ref<NSEnumerator> keys, values;
  {
    ov::AutoreleasePool inner; // afterwards only our references hold the enumerators
    keys = d->keyEnumerator();
    values = d->objectEnumerator();
    EXPECT_TRUE(reinterpret_cast<NSObject *>(keys.get())->isKindOfClass(NSEnumerator::classObject()));
    // Copying an enumerator gives the same object with one more reference, which the next line
    // releases again.
    EXPECT_EQ(reinterpret_cast<NSObject *>(keys.get())->copy(), asId(keys.get()));
    release(asId(keys.get()));
  }
  // One reference is ours and each of the two enumerators holds one.
  EXPECT_EQ(countOf(asId(d)), 3u);
  release(asId(d)); // the enumerators still hold it
  EXPECT_TRUE(freedTags().empty());
  // The names are gathered in a set because the order of enumeration is not promised.
  std::set<std::string> keyNames;
  while (id k = keys->nextObject()) keyNames.insert(text(reinterpret_cast<NSString *>(k)));
  EXPECT_EQ(keyNames, std::set<std::string>({"one", "two"}));
  std::set<int> tags;
  while (id v = values->nextObject()) tags.insert(reinterpret_cast<CTTracked *>(v)->_tag);
  EXPECT_EQ(tags, std::set<int>({1, 2}));
  // An exhausted enumerator keeps answering nil when asked again.
  EXPECT_EQ(keys->nextObject(), nullptr);
  // Dropping one enumerator must not free anything, since the other still holds the dictionary and
  // through it the values.
  keys.reset();
  EXPECT_TRUE(freedTags().empty());
  values.reset();
  EXPECT_EQ(freedTags().size(), 2u); // the last enumerator took the dictionary with it
}

TEST(GCDictionary, CopiesAndMutableCopies) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  // The node is the key of the first pair and the value of the second, so every dictionary with
  // these pairs holds it twice.
  CTNode *key = newNode(1);
  CTTracked *value = newTracked(2);
  id keys[] = {asId(key), "s"_ns};
  id values[] = {asId(value), asId(key)};
  GCDictionary *d = newDictionary(values, keys, 2);
  // Copying an immutable dictionary only adds a reference to the same object, which is why its
  // count becomes 2.
  id same = reinterpret_cast<NSObject *>(d)->copy();
  EXPECT_EQ(same, asId(d));
  EXPECT_EQ(countOf(asId(d)), 2u);
  release(same);

  id m = reinterpret_cast<NSObject *>(d)->mutableCopy();
  EXPECT_EQ(m->isa, GCMutableDictionary::classObject());
  EXPECT_EQ(reinterpret_cast<NSDictionary *>(m)->objectForKey(asId(key)), asId(value));
  EXPECT_EQ(countOf(asId(key)), 5u); // ours, and key and value in each dictionary

  id c = reinterpret_cast<NSObject *>(m)->copy();
  EXPECT_EQ(c->isa, GCDictionary::classObject());
  EXPECT_NE(c, m);
  EXPECT_EQ(reinterpret_cast<NSDictionary *>(c)->objectForKey("s"_ns), asId(key)); // shared, not copied
  // The immutable copy of the mutable dictionary is a third dictionary holding the node twice
  // more: 5 + 2 = 7. Releasing all three takes away six references and leaves ours.
  EXPECT_EQ(countOf(asId(key)), 7u);
  {
    ov::AutoreleasePool inner; // the comparison may autorelease what it looks at
    EXPECT_TRUE(reinterpret_cast<NSObject *>(c)->isEqual(asId(d)));
  }
  release(c);
  release(m);
  release(asId(d));
  EXPECT_EQ(countOf(asId(key)), 1u);
  EXPECT_EQ(countOf(asId(value)), 1u);
  release(asId(key));
  release(asId(value));
}

TEST(GCDictionary, GenericDictionaryOperationsWorkThroughThePrimitives) {
  ov::AutoreleasePool pool;
  Fresh fresh;
  GCMutableDictionary *d = newMutableDictionary();
  d->setObject("1"_ns, "one"_ns);
  d->setObject("2"_ns, "two"_ns);
  // The plain dictionary gets the same pairs in the opposite order, so equality cannot rest on the
  // order of insertion. It is asked from both sides, since each receiver answers with its own
  // method.
  NSMutableDictionary *plain = NSMutableDictionary::dictionary();
  plain->setObject("2"_ns, "two"_ns);
  plain->setObject("1"_ns, "one"_ns);
  EXPECT_TRUE(reinterpret_cast<NSObject *>(d)->isEqual(asId(plain)));
  EXPECT_TRUE(reinterpret_cast<NSObject *>(plain)->isEqual(asId(d)));
  std::string description = text(reinterpret_cast<NSObject *>(d)->description());
  EXPECT_TRUE(description == "{\n    one = 1;\n    two = 2;\n}" || description == "{\n    two = 2;\n    one = 1;\n}")
      << description;
  // The keys are sorted before joining, because allKeys may return them in either order.
  NSArray *keys = d->allKeys()->sortedArrayUsingSelector(OV_SEL(compare:));
  EXPECT_EQ(text(keys->componentsJoinedByString(","_ns)), "one,two");
  d->addEntriesFromDictionary(reinterpret_cast<NSDictionary *>(NSDictionary::dictionaryWithObject("3"_ns, "three"_ns)));
  EXPECT_EQ(d->count(), 3u);
  EXPECT_EQ(d->objectForKey("three"_ns), asId("3"_ns));
  // The closing nullptr ends the argument list and is not a key.
  d->removeObjectsForKeys(NSArray::arrayWithObjects("one"_ns, "three"_ns, nullptr));
  EXPECT_EQ(text(d->descriptionWithLocale(nullptr)), "{\n    two = 2;\n}");
  GCDictionary *empty = reinterpret_cast<GCDictionary *>(ov::send<id>(GCDictionary::alloc(), OV_SEL(init)));
  EXPECT_EQ(text(reinterpret_cast<NSObject *>(empty)->description()), "{}");
  release(asId(empty));
  release(asId(d));
}

} // namespace
