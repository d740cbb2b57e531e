// The object core: counts, pools, exceptions, categories, literals, protocols.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// Counts the deallocations of OCTracked objects. The tests that read it set it to zero first, and
// it is a plain int, so a test that uses a thread joins it before reading.
int deallocs = 0;

struct OCTracked : NSObject {
  OV_DECLARE_CLASS(OCTracked)
  int _tag;
};
// Stands in for the inherited dealloc, so it has to pass the message on to NSObject, which frees
// the memory.
void trackedDealloc(OCTracked *self, SEL) {
  deallocs++;
  ov::sendSuper<void>(OCTracked::classObject(), self, OV_SEL(dealloc));
}

// A category on a class registered in another library, and one whose class
// is registered only after the category.
int categoryAnswer(NSObject *, SEL) { return 77; }
int lateCategoryAnswer(id, SEL) { return 88; }

} // namespace

OV_REGISTER_CLASS(OCTracked, NSObject) {
  cls.ivar("_tag", &OCTracked::_tag);
  cls.imp("dealloc", &trackedDealloc);
  cls.protocol("OCTestProtocol");
}

// NSObject is the root, so the method also reaches classes that derive from it, OCTracked among
// them.
OV_REGISTER_CATEGORY(NSObject, OCTestAdditions) { cat.imp("ocCategoryAnswer", &categoryAnswer); }

namespace {

// Returns an object with a count of one that the caller must release, autorelease or adopt.
OCTracked *newTracked() { return reinterpret_cast<OCTracked *>(OCTracked::alloc()->init()); }

TEST(Objects, RetainReleaseAndDealloc) {
  deallocs = 0;
  OCTracked *t = newTracked();
  EXPECT_EQ(t->retainCount(), 1u);
  t->retain();
  EXPECT_EQ(t->retainCount(), 2u);
  t->release();
  EXPECT_EQ(deallocs, 0);
  t->release();
  EXPECT_EQ(deallocs, 1);
}

TEST(Objects, AllocationIsZeroFilledAndCopiesAreBitwise) {
  OCTracked *t = newTracked();
  EXPECT_EQ(t->_tag, 0);
  t->_tag = 12;
  auto *c = reinterpret_cast<OCTracked *>(NSCopyObject(t, 0, nullptr));
  EXPECT_EQ(c->_tag, 12);
  EXPECT_EQ(c->isa, t->isa);
  // The ivars are copied but the count is not: the copy starts with one reference of its own and
  // needs its own release.
  EXPECT_EQ(c->retainCount(), 1u);
  c->release();
  t->release();
  EXPECT_EQ(NSDefaultMallocZone(), t == nullptr ? nullptr : NSDefaultMallocZone());
}

// The zone an object was made in is kept as a small slot number beside its
// count: every zone must come back as itself, in any thread, and the count
// must not bleed into it.
TEST(Objects, ZonesAreRememberedPerObject) {
  // Static, so the zone addresses stay valid for as long as the runtime may refer to them.
  static NSZone zones[3] = {{"first"}, {"second"}, {"third"}};
  id a = NSAllocateObject(OCTracked::classObject(), 0, &zones[0]);
  id b = NSAllocateObject(OCTracked::classObject(), 0, &zones[1]);
  id d = NSAllocateObject(OCTracked::classObject(), 0, nullptr);
  id again = NSAllocateObject(OCTracked::classObject(), 0, &zones[0]);
  id other = nullptr;
  // Makes the object on another thread and reads its zone on this one; the join comes before other
  // is used.
  std::thread([&] { other = NSAllocateObject(OCTracked::classObject(), 0, &zones[2]); }).join();
  EXPECT_EQ(ov::send<NSZone *>(a, OV_SEL(zone)), &zones[0]);
  EXPECT_EQ(ov::send<NSZone *>(b, OV_SEL(zone)), &zones[1]);
  EXPECT_EQ(ov::send<NSZone *>(d, OV_SEL(zone)), NSDefaultMallocZone());
  EXPECT_EQ(ov::send<NSZone *>(again, OV_SEL(zone)), &zones[0]);
  EXPECT_EQ(ov::send<NSZone *>(other, OV_SEL(zone)), &zones[2]);
  // Extra references are those beyond the first, so 1000 of them mean a retain count of 1001.
  for (int i = 0; i < 1000; i++) NSIncrementExtraRefCount(a);
  EXPECT_EQ(ov::send<NSZone *>(a, OV_SEL(zone)), &zones[0]);
  EXPECT_EQ(NSExtraRefCount(a), 1000u);
  // The answer tells whether the count was already zero before the call. The last of these takes
  // it from 1 to 0 and so still says no.
  for (int i = 0; i < 1000; i++) EXPECT_FALSE(NSDecrementExtraRefCountWasZero(a));
  EXPECT_TRUE(NSShouldRetainWithZone(a, &zones[0]));
  EXPECT_FALSE(NSShouldRetainWithZone(a, &zones[1]));
  // Asking for the default zone accepts an object from another zone, while asking for a different
  // specific zone, as above, does not.
  EXPECT_TRUE(NSShouldRetainWithZone(a, NSDefaultMallocZone()));
  EXPECT_TRUE(NSShouldRetainWithZone(d, nullptr));
  EXPECT_FALSE(NSShouldRetainWithZone(d, &zones[2]));
  id c = NSCopyObject(b, 0, &zones[2]);
  EXPECT_EQ(ov::send<NSZone *>(c, OV_SEL(zone)), &zones[2]);
  for (id o : {a, b, d, again, other, c}) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(o) % alignof(void *), 0u);
    // Frees the memory directly, without sending dealloc, so deallocs does not move.
    NSDeallocateObject(o);
  }
}

TEST(Objects, AutoreleasePoolsDrainInnermostFirst) {
  deallocs = 0;
  {
    ov::AutoreleasePool outer;
    newTracked()->autorelease();
    {
      ov::AutoreleasePool inner;
      newTracked()->autorelease();
      newTracked()->autorelease();
      // Counts across the thread's open pools: one object in the outer and two in the inner.
      EXPECT_EQ(NSAutoreleasePool::autoreleasedObjectCount(), 3u);
    }
    EXPECT_EQ(deallocs, 2);
  }
  EXPECT_EQ(deallocs, 3);
  // Releasing an outer pool releases inner pools left open.
  deallocs = 0;
  auto *outer = reinterpret_cast<NSAutoreleasePool *>(NSAutoreleasePool::alloc()->init());
  newTracked()->autorelease();
  // The new pool is not kept, as nobody releases it by hand: it sits above outer and goes when
  // outer is released, together with the object in it.
  NSAutoreleasePool::alloc()->init();
  newTracked()->autorelease();
  outer->release();
  EXPECT_EQ(deallocs, 2);
  EXPECT_EQ(NSAutoreleasePool::currentPool(), nullptr);
}

TEST(Objects, ExceptionsCrossPoolsWithoutLeaks) {
  // The exception travels out of the inner pool, so a second pool has to be open to take what is
  // autoreleased in the handler.
  ov::AutoreleasePool outer;
  deallocs = 0;
  try {
    ov::AutoreleasePool inner;
    newTracked()->autorelease();
    NSString *reason = NSString::stringWithFormat("value %d of %@"_ns, 3, "ten"_ns);
    // The reason string is autoreleased into the inner pool, which is gone by the time the handler
    // reads it, so the exception must hold it by itself.
    ov::raise(NSRangeException, "%@", reason);
  } catch (const ov::Exception &e) {
    EXPECT_EQ(deallocs, 1); // the inner pool drained during unwinding
    EXPECT_STREQ(e.what(), "NSRangeException: value 3 of ten");
    EXPECT_TRUE(e.reason()->isEqualToString("value 3 of ten"_ns));
    // A caught exception can be raised again.
    EXPECT_THROW(e.exception()->raise(), ov::Exception);
  }
}

TEST(Objects, ExceptionObjectsAndGuardMacros) {
  ov::AutoreleasePool pool;
  NSException *ex = NSException::exceptionWithName(NSGenericException, "why"_ns, nullptr);
  EXPECT_TRUE(ex->name()->isEqualToString("NSGenericException"_ns));
  bool handled = false;
  // The handler block runs only if the block before it raises, and there localException is the
  // exception caught. The flag proves that it ran, since its checks would otherwise be skipped
  // unnoticed.
  OV_DURING
  NSException::raise(NSInternalInconsistencyException, "count %u"_ns, 4u);
  OV_HANDLER
  handled = true;
  EXPECT_TRUE(localException->reason()->isEqualToString("count 4"_ns));
  OV_ENDHANDLER
  EXPECT_TRUE(handled);
}

TEST(Objects, CategoriesReachTheClassAndItsSubclasses) {
  ov::Ref<OCTracked> t = ov::adopt(newTracked());
  EXPECT_TRUE(t->respondsToSelector(OV_SEL(ocCategoryAnswer)));
  EXPECT_EQ(ov::send<int>(t.get(), OV_SEL(ocCategoryAnswer)), 77);
  // A category whose class is not registered yet waits for it.
  auto *list = static_cast<objc_method_list *>(calloc(1, sizeof(objc_method_list)));
  list->method_count = 1;
  list->method_list[0] = {sel_registerName("lateAnswer"), "i8@0:4", reinterpret_cast<IMP>(&lateCategoryAnswer)};
  // Static, because the runtime has to hold on to the category until its class turns up.
  static objc_category cat = {"Late", "OCNotYetThere", list, nullptr, nullptr};
  objc_addCategory(&cat);
  auto *cls = static_cast<objc_class *>(calloc(1, sizeof(objc_class)));
  auto *meta = static_cast<objc_class *>(calloc(1, sizeof(objc_class)));
  *cls = {};
  cls->isa = meta;
  cls->super_class = reinterpret_cast<Class>(const_cast<char *>("NSObject"));
  cls->name = "OCNotYetThere";
  cls->info = CLS_CLASS;
  // Room for the isa pointer alone, the same size as NSObject.
  cls->instance_size = 8;
  meta->super_class = cls->super_class;
  meta->name = cls->name;
  meta->info = CLS_META;
  // Registering the class is what attaches the waiting category; the method is never added to the
  // class by hand.
  objc_addClass(cls);
  id obj = ov::send<id>(cls, OV_SEL(new));
  EXPECT_EQ(ov::send<int>(obj, OV_SEL(lateAnswer)), 88);
  ov::send<void>(obj, OV_SEL(release));
}

TEST(Objects, ProtocolsAndPerformSelector) {
  ov::AutoreleasePool pool;
  ov::Ref<OCTracked> t = ov::adopt(newTracked());
  EXPECT_TRUE(t->conformsToProtocol(ov::protocolNamed("OCTestProtocol")));
  // This conformance is inherited: OCTracked itself declares only OCTestProtocol.
  EXPECT_TRUE(t->conformsToProtocol(ov::protocolNamed("NSObject")));
  EXPECT_FALSE(t->conformsToProtocol(ov::protocolNamed("OCOther")));
  EXPECT_EQ(t->performSelector(OV_SEL(self)), reinterpret_cast<id>(t.get()));
  // The selector to perform is itself an argument here, and the null object is passed on to a
  // method that takes none.
  EXPECT_EQ(ov::send<id>(t.get(), OV_SEL(performSelector:withObject:), OV_SEL(self), nullptr),
            reinterpret_cast<id>(t.get()));
  EXPECT_THROW(t->performSelector(nullptr), ov::Exception);
}

TEST(Objects, HashFoldsTheWholeAddressAndEqualityIsIdentity) {
  ov::Ref<OCTracked> a = ov::adopt(newTracked()), b = ov::adopt(newTracked());
  EXPECT_TRUE(a->isEqual(a.get()));
  EXPECT_FALSE(a->isEqual(b.get()));
  // Drops the low four bits, then folds the upper half into the lower. For address 0x500000000120,
  // p is 0x50000000012 and p >> 32 is 0x500, so the low 32 bits of the hash are 0x512.
  uint64_t p = (uint64_t)(uintptr_t)a.get() >> 4;
  EXPECT_EQ(a->hash(), (NSUInteger)(p ^ (p >> 32)));
}

TEST(Objects, KeyValueHooksRaise) {
  ov::AutoreleasePool pool;
  ov::Ref<OCTracked> t = ov::adopt(newTracked());
  try {
    t->valueForUndefinedKey("missing"_ns);
    FAIL();
  } catch (const ov::Exception &e) {
    EXPECT_TRUE(e.name()->isEqualToString(NSUndefinedKeyException));
    EXPECT_NE(std::string(e.what()).find("for the key missing."), std::string::npos);
  }
  EXPECT_THROW(t->setValueForUndefinedKey(nullptr, "k"_ns), ov::Exception);
  EXPECT_THROW(t->setNilValueForKey("k"_ns), ov::Exception);
}

TEST(Strings, LiteralsAreImmortalAndShared) {
  NSString *a = "héllo 𝄞"_ns;
  // The same literal written twice gives one object, so the pointers themselves are equal.
  EXPECT_EQ(a, "héllo 𝄞"_ns);
  // Lengths are in UTF-16 units: six for the letters and the space, plus two for the clef.
  EXPECT_EQ(a->length(), 8u); // the clef takes two units
  EXPECT_EQ(a->characterAtIndex(1), 0xE9);
  a->release();
  a->release();
  // The two releases had no retain to match. A literal ignores them and reports the largest count
  // instead of a real one.
  EXPECT_EQ(a->retainCount(), NSUIntegerMax);
  ov::AutoreleasePool pool;
  EXPECT_STREQ(a->UTF8String(), "héllo 𝄞");
  NSString *b = NSString::stringWithUTF8String("héllo 𝄞");
  EXPECT_TRUE(a->isEqual(b));
  // Equal strings must hash alike however they were made, or a lookup in a hashed collection would
  // miss.
  EXPECT_EQ(a->hash(), b->hash());
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, so the result is nil and not
  // a repaired string.
  EXPECT_EQ(NSString::stringWithUTF8String("\xC3\x28"), nullptr);
  EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nullptr);
  EXPECT_TRUE(NSStringFromClass(NSObject::classObject())->isEqualToString("NSObject"_ns));
  EXPECT_EQ(NSClassFromString("NSString"_ns), NSString::classObject());
  EXPECT_EQ(NSClassFromString("NoSuchClass"_ns), nullptr);
}

TEST(Strings, FormatDirectives) {
  ov::AutoreleasePool pool;
  // The results are autoreleased and are all built before the loop compares them, so the pool
  // above has to stay open until the end.
  struct Case {
    NSString *result;
    const char *expected;
  } cases[] = {
      {NSString::stringWithFormat("%d|%5d|%-3d|%u"_ns, -4, 42, 7, 3000000000u), "-4|   42|7  |3000000000"},
      {NSString::stringWithFormat("%0x|%02x|%03o|%X"_ns, 255, 5, 8, 0xabc), "ff|05|010|ABC"},
      {NSString::stringWithFormat("%f|%.2f|%e"_ns, 3.0, 2.345, 1500.0), "3.000000|2.35|1.500000e+03"},
      {NSString::stringWithFormat("%s|%s|%c"_ns, "abc", (const char *)nullptr, 'x'), "abc|(null)|x"},
      {NSString::stringWithFormat("(%*.*s)"_ns, 3, 3, "abcdef"), "(abc)"},
      {NSString::stringWithFormat("%@ and %@"_ns, "obj"_ns, nullptr), "obj and (null)"},
      {NSString::stringWithFormat("%lld|%llu|%ld|%hd|%zu"_ns, -5000000000LL, 18000000000ULL, -7L, (int)(short)-2,
                                  (size_t)9), "-5000000000|18000000000|-7|-2|9"},
      {NSString::stringWithFormat("100%% %C"_ns, (int)0x263A), "100% ☺"},
  };
  for (const Case &c : cases) EXPECT_STREQ(c.result->UTF8String(), c.expected);
}

TEST(Threads, PoolsOfAThreadDrainWhenItEnds) {
  deallocs = 0;
  // The object is autoreleased into a pool that nobody releases, so only the end of the thread can
  // drain it. The join guarantees that this has happened before the count is read.
  std::thread([] {
    NSAutoreleasePool::alloc()->init(); // left open on purpose
    newTracked()->autorelease();
  }).join();
  EXPECT_EQ(deallocs, 1);
}

} // namespace

namespace {
TEST(Log, SinkCapturesFormattedLines) {
  ov::LogCapture capture;
  NSLog("Not a valid header (%@)"_ns, "x: y"_ns);
  NSLog("%d parts"_ns, 3);
  // The whole list is compared, so the captured lines carry no prefix, and nothing else may log
  // while the capture is in place.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Not a valid header (x: y)", "3 parts"}));
  EXPECT_TRUE(capture.contains("3 parts"));
}
} // namespace
