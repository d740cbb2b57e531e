// Dictionaries: the abstract operations through a subclass with only the
// primitives, key equality across string classes, replacement and removal
// rules, insertion order, and the hash table under churn.
#include "CollectionTestSupport.h"

#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <vector>

// A read-only dictionary over parallel arrays: -count, -objectForKey:
// (by -isEqual:) and -keyEnumerator, nothing else.
struct CTPairsDictionary : NSDictionary {
  OV_DECLARE_CLASS(CTPairsDictionary)
  NSArray *_keys;
  // Runs parallel to _keys: the value at an index belongs to the key at the same index.
  NSArray *_values;
  // Both arrays must have the same length and the keys must be distinct, since the count is taken
  // from the keys alone. The arrays are retained, not copied, and the result is autoreleased.
  static CTPairsDictionary *with(NSArray *keys, NSArray *values) {
    auto *d = reinterpret_cast<CTPairsDictionary *>(alloc()->init());
    d->_keys = reinterpret_cast<NSArray *>(keys->retain());
    d->_values = reinterpret_cast<NSArray *>(values->retain());
    return reinterpret_cast<CTPairsDictionary *>(d->autorelease());
  }
};

namespace {
NSUInteger pairsCount(CTPairsDictionary *self, SEL) { return self->_keys->count(); }
// A linear search by equality through the key array; the position found there selects the value.
// An absent key gives null, not an exception.
id pairsObjectForKey(CTPairsDictionary *self, SEL, id key) {
  NSUInteger i = self->_keys->indexOfObject(key);
  return i == NSNotFound ? nullptr : self->_values->objectAtIndex(i);
}
// Borrows the key array's enumerator, so keys come out in the order they were passed to with().
id pairsKeyEnumerator(CTPairsDictionary *self, SEL) { return self->_keys->objectEnumerator(); }
// Both arrays are released before the superclass's dealloc, which ends the life of the fields that
// point at them.
void pairsDealloc(CTPairsDictionary *self, SEL) {
  self->_keys->release();
  self->_values->release();
  ov::sendSuper<void>(CTPairsDictionary::classObject(), self, OV_SEL(dealloc));
}
} // namespace

// Only three primitives and dealloc are bound, so allValues, isEqual:, description and the other
// operations in the first test must be built on count, lookup and key enumeration.
OV_REGISTER_CLASS(CTPairsDictionary, NSDictionary) {
  cls.imp("count", &pairsCount);
  cls.imp("objectForKey:", &pairsObjectForKey);
  cls.imp("keyEnumerator", &pairsKeyEnumerator);
  cls.imp("dealloc", &pairsDealloc);
}

namespace {

// Turns each element into its description so that arrays of strings, numbers or nulls can be
// compared with literal lists, in order.
std::vector<std::string> texts(NSArray *a) {
  std::vector<std::string> out;
  for (id o : ov::each(a)) out.push_back(text(o));
  return out;
}

// Sends the dictionary operations to CTPairsDictionary. Its keys are deliberately not in
// alphabetical order, so results in the order b, a, c show that enumeration order is kept.
TEST(Dictionaries, SubclassWithOnlyPrimitivesGetsEveryOperation) {
  ov::AutoreleasePool pool;
  NSDictionary *d = CTPairsDictionary::with(NSArray::arrayWithObjects("b"_ns, "a"_ns, "c"_ns, nil),
                                            NSArray::arrayWithObjects(num(2), num(1), num(2), nil));
  EXPECT_EQ(texts(d->allKeys()), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(texts(d->allValues()), (std::vector<std::string>{"2", "1", "2"}));
  EXPECT_EQ(texts(d->objectEnumerator()->allObjects()), (std::vector<std::string>{"2", "1", "2"}));
  EXPECT_EQ(texts(d->allKeysForObject(num(2))), (std::vector<std::string>{"b", "c"}));
  // The missing key "zz" is filled in with the marker object, so the result still has one entry
  // for each key asked for.
  EXPECT_EQ(texts(d->objectsForKeys(NSArray::arrayWithObjects("c"_ns, "zz"_ns, nil), NSNull::null())),
            (std::vector<std::string>{"2", "<null>"}));
  // The key a has the value 1 and comes first; b and c tie at 2 and keep their key order.
  EXPECT_EQ(texts(d->keysSortedByValueUsingSelector(OV_SEL(compare:))), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(text(d->description()), "{\n    b = 2;\n    a = 1;\n    c = 2;\n}");

  // The arguments run value, then key. The pairs are given in another order than in d, so equality
  // and hash must not depend on order.
  NSDictionary *same = NSDictionary::dictionaryWithObjectsAndKeys(num(1), "a"_ns, num(2), "b"_ns, num(2), "c"_ns, nil);
  EXPECT_TRUE(d->isEqual(same));
  EXPECT_TRUE(same->isEqual(d));
  EXPECT_EQ(d->hash(), same->hash());
  EXPECT_FALSE(d->isEqual(NSDictionary::dictionaryWithObject(num(1), "a"_ns)));

  ov::Ref<NSDictionary> copy = ov::adopt<NSDictionary>(d->copy());
  ov::Ref<NSMutableDictionary> mutableCopy = ov::adopt<NSMutableDictionary>(d->mutableCopy());
  EXPECT_TRUE(copy->isEqual(d));
  mutableCopy->removeObjectForKey("a"_ns);
  EXPECT_EQ(mutableCopy->count(), 2u);
  EXPECT_EQ(d->count(), 3u);
  int keys = 0;
  // Each key is one character long, so the lengths add up to the number of keys visited.
  for (NSString *k : ov::keys<NSString>(d)) keys += (int)k->length();
  EXPECT_EQ(keys, 3);
}

// Stores and looks up one text through a literal, a concrete string and a mutable string, then
// does the same with one number in several types.
TEST(Dictionaries, EqualStringsOfEveryClassAreOneKey) {
  ov::AutoreleasePool pool;
  NSString *constant = "cl\xC3\xA9"_ns;
  NSString *concrete = NSString::stringWithUTF8String("cl\xC3\xA9");
  NSMutableString *mutableKey = NSMutableString::stringWithString("cl"_ns);
  mutableKey->appendString("\xC3\xA9"_ns);
  // Lookup depends on equal strings having equal hashes, so there is no point in going on if these
  // differ.
  ASSERT_EQ(constant->hash(), concrete->hash());
  ASSERT_EQ(constant->hash(), mutableKey->hash());

  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  d->setObject(num(1), mutableKey);
  mutableKey->appendString("!"_ns); // the dictionary copied the key
  EXPECT_EQ(text(d->objectForKey(constant)), "1");
  EXPECT_EQ(text(d->objectForKey(concrete)), "1");
  // The mutable string now ends in "!", so it no longer equals the key stored under its earlier
  // text.
  EXPECT_EQ(d->objectForKey(mutableKey), nullptr);
  // Both strings equal the stored key, so each call replaces the value and the count stays at 1.
  d->setObject(num(2), concrete);
  d->setObject(num(3), constant);
  EXPECT_EQ(d->count(), 1u);
  EXPECT_EQ(text(d->objectForKey("cl\xC3\xA9"_ns)), "3");

  // Numbers of different types with equal values are one key too.
  d->setObject("int"_ns, num(1));
  d->setObject("double"_ns, NSNumber::numberWithDouble(1.0));
  d->setObject("uchar"_ns, NSNumber::numberWithUnsignedChar(1));
  // One string key and one number key; the three number types replaced each other's value.
  EXPECT_EQ(d->count(), 2u);
  // A fourth number type still finds the pair, with the value stored last.
  EXPECT_EQ(text(d->objectForKey(NSNumber::numberWithLongLong(1))), "uchar");
}

// Checks the values' reference counts after each edit, then the message totals once the dictionary
// is gone.
TEST(Dictionaries, ReplacingAndRemovingReleaseExactlyOnce) {
  CTTracked::reset();
  {
    ov::AutoreleasePool pool;
    ov::Ref<CTTracked> v1 = ov::adopt(CTTracked::make(1)), v2 = ov::adopt(CTTracked::make(2));
    NSMutableDictionary *d = NSMutableDictionary::dictionaryWithCapacity(4);
    d->setObject(v1, "k"_ns);
    // One reference is the test's own and one the dictionary's.
    EXPECT_EQ(v1->retainCount(), 2u);
    d->setObject(v2, "k"_ns);
    EXPECT_EQ(v1->retainCount(), 1u);
    EXPECT_EQ(v2->retainCount(), 2u);
    // Storing the value that is already there must leave the count as it was, however the retain
    // and release are ordered inside.
    d->setObject(v2, "k"_ns); // the same value again
    EXPECT_EQ(v2->retainCount(), 2u);
    // Removing an absent key does nothing and must not disturb the pair stored under "k".
    d->removeObjectForKey("absent"_ns);
    d->removeObjectForKey("k"_ns);
    EXPECT_EQ(v2->retainCount(), 1u);
    EXPECT_EQ(d->count(), 0u);
    d->setObject(v1, "a"_ns);
    d->setObject(v2, "b"_ns);
    d->removeAllObjects();
    EXPECT_EQ(v1->retainCount(), 1u);
    EXPECT_EQ(v2->retainCount(), 1u);
    // Left in place on purpose: this reference can only be dropped by the dictionary's own dealloc
    // when the pool drains.
    d->setObject(v1, "kept by the dictionary"_ns);
  }
  EXPECT_EQ(CTTracked::deallocs, 2);
  // The two extra releases match the references the two objects were created with, which no retain
  // message counted.
  EXPECT_EQ(CTTracked::retains + 2, CTTracked::releases);
}

// Table of misuses and their messages. The last case uses a plain NSObject as key: the dictionary
// copies its keys, and NSObject does not answer copyWithZone:.
TEST(Dictionaries, MisuseRaisesWithClearMessages) {
  ov::AutoreleasePool pool;
  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  id objects[] = {num(1), num(2)};
  // The nil at index 1 is what the message calls keys[1].
  id keys[] = {"a"_ns, nil};
  struct Case {
    std::function<void()> op;
    std::string expected;
  } cases[] = {
      {[&] { d->setObject(num(1), nil); },
       "NSInvalidArgumentException: -[OVMutableDictionary setObject:forKey:]: attempt to insert nil key"},
      {[&] { d->setObject(nil, "k"_ns); },
       "NSInvalidArgumentException: -[OVMutableDictionary setObject:forKey:]: attempt to insert nil object for key "
       "k"},
      {[&] { NSDictionary::dictionaryWithObjects(objects, keys, 2); },
       "NSInvalidArgumentException: -[OVDictionary initWithObjects:forKeys:count:]: attempt to insert nil key from "
       "keys[1]"},
      {[&] { NSDictionary::dictionaryWithObjectsAndKeys(num(1), "a"_ns, num(2), nil); },
       "NSInvalidArgumentException: -[NSDictionary dictionaryWithObjectsAndKeys:]: a value without a key (the "
       "arguments are value, key, ..., nil)"},
      {[&] { NSDictionary::dictionaryWithObjects(NSArray::arrayWithObject(num(1)), NSArray::array()); },
       "NSInvalidArgumentException: -[OVDictionary initWithObjects:forKeys:]: 1 objects for 0 keys"},
      {[&] { d->setObject(num(1), NSObject::new_()->autorelease()); },
       "NSInvalidArgumentException: -[NSObject copyWithZone:]: unrecognized selector sent to instance"},
  };
  for (auto &c : cases) {
    std::string got = raised(c.op);
    // Only the start is compared, so a message may carry further text after the expected part. A
    // call that raises nothing gives an empty string and fails.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
  }
  // None of the failed calls may leave a pair behind.
  EXPECT_EQ(d->count(), 0u);
  // Looking up nil is allowed and finds nothing, while inserting a nil key raises.
  EXPECT_EQ(d->objectForKey(nil), nullptr);
}

// Enumeration must follow insertion order even after half of the pairs have been removed and the
// table has grown many times over.
TEST(Dictionaries, EnumerationFollowsInsertionAndSurvivesChurn) {
  ov::AutoreleasePool pool;
  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  for (int i = 0; i < 1000; i++) d->setObject(num(i * i), num(i));
  // Takes out the 500 even keys, leaving gaps all through the insertion order.
  for (int i = 0; i < 1000; i += 2) d->removeObjectForKey(num(i));
  d->setObject(num(-1), num(0)); // back in, now last
  std::vector<int> order;
  for (NSNumber *k : ov::keys<NSNumber>(d)) order.push_back(k->intValue());
  // The 500 odd keys and the 0 that was put back.
  ASSERT_EQ(order.size(), 501u);
  // The odd keys keep their relative order: position 0 holds 1 and position 499 holds 999.
  for (size_t i = 0; i < 500; i++) EXPECT_EQ(order[i], (int)(2 * i + 1));
  EXPECT_EQ(order.back(), 0);
  // An unchanged dictionary enumerates the same way every time.
  EXPECT_TRUE(d->allKeys()->isEqual(d->allKeys()));
  EXPECT_EQ(text(d->objectForKey(num(999))), "998001");
}

// Applies the same random edits to the dictionary and to a std::map, then compares the two.
TEST(Dictionaries, AgreesWithAReferenceMapUnderRandomEdits) {
  ov::AutoreleasePool pool;
  // The seed is fixed and the generator is defined by the standard, so a failure repeats with the
  // same edits.
  std::mt19937 rng(42);
  std::map<int, int> reference;
  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  for (int step = 0; step < 40000; step++) {
    // Only 3000 keys over 40000 steps means each key is hit about 13 times, which gives many
    // replacements and re-insertions. Two of the three actions insert, so the table stays well
    // filled.
    int key = (int)(rng() % 3000), action = (int)(rng() % 3);
    if (action < 2) {
      reference[key] = step;
      // The key string is built anew at each step, so pairs must be found by equality and not by
      // pointer.
      d->setObject(num(step), NSString::stringWithFormat("%d"_ns, key));
    } else {
      reference.erase(key);
      d->removeObjectForKey(NSString::stringWithFormat("%d"_ns, key));
    }
  }
  // With equal counts, finding every reference pair below also proves that the dictionary holds no
  // extra ones.
  ASSERT_EQ(d->count(), reference.size());
  for (auto [k, v] : reference) EXPECT_EQ(reinterpret_cast<NSNumber *>(d->objectForKey(NSString::stringWithFormat("%d"_ns, k)))->intValue(), v);
  ov::Ref<NSDictionary> copy = ov::adopt<NSDictionary>(d->copy());
  EXPECT_TRUE(copy->isEqual(d));
}

// Removes and adds pairs while an enumerator is walking the same dictionary.
TEST(Dictionaries, EditingDuringEnumerationIsSafe) {
  ov::AutoreleasePool pool;
  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  for (int i = 0; i < 64; i++) d->setObject(num(i), num(i));
  int visited = 0;
  NSEnumerator *e = d->keyEnumerator();
  while (NSNumber *k = reinterpret_cast<NSNumber *>(e->nextObject())) {
    d->removeObjectForKey(k);
    // Only keys below 1000 add a successor, so the 64 starting keys can lead to at most 64 more,
    // 1000 to 1063, and the walk has an end.
    if (k->intValue() < 1000) d->setObject(num(0), num(k->intValue() + 1000));
    if (++visited > 1000) break; // the walk must end by itself
  }
  // A runaway walk breaks off at 1001 and fails here instead of hanging the test.
  EXPECT_LE(visited, 1000);
  EXPECT_EQ(d->objectForKey(num(3)), nullptr);
}

// Reads a dictionary from a property list file with a leading comment, a bare key, a quoted key
// and a nested array.
TEST(Dictionaries, PropertyListFilesBecomeDictionaries) {
  ov::AutoreleasePool pool;
  std::string path = testing::TempDir() + "collections-dict.plist";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("/* locales */ { en_US = ISOLatin1; \"pt BR\" = ( UTF8 ); }\n", f);
  fclose(f);
  NSString *p = NSString::stringWithUTF8String(path.c_str());
  NSDictionary *d = NSDictionary::dictionaryWithContentsOfFile(p);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text(d->objectForKey("en_US"_ns)), "ISOLatin1");
  EXPECT_EQ(text(d->description()), "{\n    en_US = ISOLatin1;\n    \"pt BR\" = (\n        UTF8\n    );\n}");
  // The same call on the mutable class must give a dictionary that can be edited.
  NSMutableDictionary *m = NSMutableDictionary::dictionaryWithContentsOfFile(p);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->isKindOfClass(NSMutableDictionary::classObject()));
  // The file holds a dictionary, so reading it as an array gives null; so do a missing file and a
  // nil path, without raising.
  EXPECT_EQ(NSArray::arrayWithContentsOfFile(p), nullptr);
  EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile("/nonexistent/locale.plist"_ns), nullptr);
  EXPECT_EQ(NSDictionary::dictionaryWithContentsOfFile(nil), nullptr);
  remove(path.c_str());
}

// The key "a" comes twice. The later value 3 replaces 1, but the key keeps its first position, so
// the description still lists a before b.
TEST(Dictionaries, LaterDuplicatesWinInInitialisers) {
  ov::AutoreleasePool pool;
  id objects[] = {num(1), num(2), num(3)};
  id keys[] = {"a"_ns, "b"_ns, "a"_ns};
  NSDictionary *d = NSDictionary::dictionaryWithObjects(objects, keys, 3);
  EXPECT_EQ(d->count(), 2u);
  EXPECT_EQ(text(d->objectForKey("a"_ns)), "3");
  EXPECT_EQ(text(d->description()), "{\n    a = 3;\n    b = 2;\n}");
  EXPECT_EQ(text(NSDictionary::dictionary()->description()), "{}");
}

} // namespace
