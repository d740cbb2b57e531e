// Method lists: copying into a class, lookup, editing, adding and removing,
// class lists and scratch buffers.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Checks the method-list, class-list, instance-variable and scratch-buffer functions against small
// classes registered with the runtime. Nearly every sample method returns its own number, so
// sending a selector and reading the result shows which implementation the runtime picked. The
// classes live for the whole process, so what one test adds stays visible to later ones unless it
// is removed: the override added to MLChild remains, while the lists added to MLLists are taken
// out again. List memory belongs to the test, and a list that was linked into a class has to be
// unlinked before it is freed.
struct MLBase : NSObject {
  OV_DECLARE_CLASS(MLBase)
};
struct MLChild : MLBase {
  OV_DECLARE_CLASS(MLChild)
};

int baseOnly(MLBase *) { return 1; }
int baseShared(MLBase *) { return 2; }
int childShared(MLChild *) { return 3; }
int childOwn(MLChild *) { return 4; }
int classTag(Class) { return 5; }

} // namespace

OV_REGISTER_CLASS(MLBase, NSObject) {
  cls.function<&baseOnly>("baseOnly");
  cls.function<&baseShared>("shared");
  cls.classFunction<&classTag>("classTag");
}
OV_REGISTER_CLASS(MLChild, MLBase) {
  // The same selector exists in MLBase with another function, so a lookup that starts at MLChild
  // has to stop here before reaching the superclass.
  cls.function<&childShared>("shared");
  cls.function<&childOwn>("childOwn");
}

namespace {

// Looks the selector up by name and sends it for real, so the result reflects what dispatch finds
// at that moment, including lists added or removed after registration.
int answer(id obj, const char *sel) { return ov::send<int>(obj, sel_registerName(sel)); }

int added(MLChild *) { return 10; }
int addedClassMethod(Class) { return 11; }

TEST(MethodLists, AddMethodsKeepsWhatTheClassDefinesAndNeverCopiesInitialize) {
  Class cls = MLChild::classObject();
  // New methods arrive as a new list at the head of the chain, so comparing the head pointer
  // before and after tells whether anything was added.
  objc_method_list *before = cls->methodLists;
  MethodList list = OVAllocMethodList(3);
  // The three entries cover the three outcomes: childOwn is already defined by MLChild and is
  // skipped, baseOnly is defined only by the superclass and is copied, and initialize is skipped
  // although MLChild has none. One of three survives, hence the count of 1 below.
  OVAppendMethodToList(list, sel_registerName("childOwn"), "i8@0:4", reinterpret_cast<IMP>(added), NO);
  OVAppendMethodToList(list, sel_registerName("baseOnly"), "i8@0:4", reinterpret_cast<IMP>(added), NO);
  OVAppendMethodToList(list, sel_registerName("initialize"), "v8@0:4", reinterpret_cast<IMP>(added), NO);
  OVObjCAddMethods(cls, list);
  ASSERT_NE(cls->methodLists, before);
  EXPECT_EQ(cls->methodLists->method_count, 1);
  EXPECT_EQ(cls->methodLists->method_list[0].method_name, sel_registerName("baseOnly"));
  // Compares pointers, not text: the class's entry refers to the same string as the source entry,
  // so that string has to outlive the list and is not freed at the end.
  EXPECT_EQ(cls->methodLists->method_list[0].method_types, list->method_list[1].method_types);

  ov::Ref<MLChild> child = ov::adopt<MLChild>(MLChild::alloc()->init());
  EXPECT_EQ(answer(child, "baseOnly"), 10); // overrides the superclass's
  EXPECT_EQ(answer(child, "childOwn"), 4);  // the class's own stays
  ov::Ref<MLBase> base = ov::adopt<MLBase>(MLBase::alloc()->init());
  EXPECT_EQ(answer(base, "baseOnly"), 1);

  objc_method_list *now = cls->methodLists;
  // The first call put baseOnly into MLChild itself, so now it is skipped like childOwn, and no
  // empty list is linked in its place.
  OVObjCAddMethods(cls, list); // everything is defined now: nothing to add
  OVObjCAddMethods(cls, nullptr);
  MethodList empty = OVAllocMethodList(0);
  OVObjCAddMethods(cls, empty);
  EXPECT_EQ(cls->methodLists, now);
  // The class now shares the copied entry's type string; free the others.
  free(const_cast<char *>(list->method_list[0].method_types));
  free(const_cast<char *>(list->method_list[2].method_types));
  // The class holds its own copy of the entry, so the source list can go while the method stays in
  // use.
  objc_free(list);
  objc_free(empty);
}

TEST(MethodLists, GetMethodSearchesOwnListsOrTheWholeChain) {
  Class child = MLChild::classObject();
  SEL baseOnly = sel_registerName("baseOnly");
  SEL shared = sel_registerName("shared");
  SEL tag = sel_registerName("classTag");
  // The third argument chooses instance methods (YES) or class methods (NO); the fourth decides
  // whether superclasses are searched too.
  Method own = OVGetMethod(child, shared, YES, NO);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->method_imp, class_lookupMethod(child, shared));
  // classTag is registered on MLBase, so a search limited to MLChild's own class methods misses
  // it; the next line finds it by following the chain.
  EXPECT_EQ(OVGetMethod(MLChild::classObject(), sel_registerName("classTag"), NO, NO), nullptr);
  EXPECT_NE(OVGetMethod(child, tag, NO, YES), nullptr);
  EXPECT_NE(OVGetMethod(MLBase::classObject(), tag, NO, NO), nullptr);
  EXPECT_EQ(OVGetMethod(MLBase::classObject(), shared, YES, YES)->method_imp,
            class_lookupMethod(MLBase::classObject(), shared));
  // Holds whether or not an override of baseOnly has been added to MLChild, since the chain search
  // covers both classes.
  EXPECT_NE(OVGetMethod(child, baseOnly, YES, YES), nullptr);
  EXPECT_EQ(OVGetMethod(nullptr, shared, YES, YES), nullptr);
  EXPECT_EQ(OVGetMethod(child, nullptr, YES, YES), nullptr);
}

TEST(MethodLists, EditingAList) {
  MethodList list = OVAllocMethodList(3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->method_count, 0);
  SEL a = sel_registerName("mlA"), b = sel_registerName("mlB"), c = sel_registerName("mlC");
  char types[] = "v8@0:4";
  OVAppendMethodToList(list, a, types, reinterpret_cast<IMP>(added), YES);
  OVAppendMethodToList(list, b, types, reinterpret_cast<IMP>(added), YES);
  // An entry without types or implementation still takes a slot and counts. With no type string
  // given there is nothing to free for it later.
  OVAppendMethodToList(list, c, nullptr, nullptr, YES);
  EXPECT_EQ(list->method_count, 3);
  EXPECT_NE(list->method_list[0].method_types, types); // a private copy
  EXPECT_STREQ(list->method_list[0].method_types, "v8@0:4");
  EXPECT_EQ(OVMethodFromList(list, b, NO), &list->method_list[1]);
  EXPECT_EQ(OVMethodFromList(list, sel_registerName("mlNone"), NO), nullptr);
  EXPECT_EQ(OVMethodFromList(nullptr, b, NO), nullptr);

  EXPECT_EQ(OVRemoveMethodFromList(list, sel_registerName("mlNone"), NO), NO);
  EXPECT_EQ(list->method_count, 3);
  // Removal does not free type strings: they are the caller's.
  const char *typesA = list->method_list[0].method_types;
  // Both pointers are read before the first removal, because moving entries down overwrites slot 0
  // and the list would then no longer hold the first string.
  const char *typesB = list->method_list[1].method_types;
  // From a, b, c the list becomes b, c: slot 1 moves to 0, slot 2 moves to 1, and the vacated slot
  // 2 is cleared so that no stale duplicate of c remains past the count.
  EXPECT_EQ(OVRemoveMethodFromList(list, a, NO), YES); // later entries move down
  EXPECT_EQ(list->method_count, 2);
  EXPECT_EQ(list->method_list[0].method_name, b);
  EXPECT_EQ(list->method_list[1].method_name, c);
  EXPECT_EQ(list->method_list[2].method_name, nullptr);
  EXPECT_EQ(OVRemoveMethodFromList(list, c, NO), YES); // the last entry is zeroed
  EXPECT_EQ(list->method_count, 1);
  EXPECT_EQ(list->method_list[1].method_name, nullptr);
  EXPECT_EQ(list->method_list[1].method_types, nullptr);
  EXPECT_EQ(list->method_list[1].method_imp, nullptr);
  EXPECT_EQ(OVRemoveMethodFromList(list, b, NO), YES);
  EXPECT_EQ(OVRemoveMethodFromList(list, b, NO), NO); // empty
  EXPECT_EQ(OVRemoveMethodFromList(nullptr, b, NO), NO);
  free(const_cast<char *>(typesA));
  free(const_cast<char *>(typesB));
  objc_free(list);
}

struct MLLists : NSObject {
  OV_DECLARE_CLASS(MLLists)
};
int listsOne(MLLists *) { return 1; }

} // namespace

OV_REGISTER_CLASS(MLLists, NSObject) { cls.function<&listsOne>("listed"); }

namespace {

// Builds a one-entry list by filling the slot directly. The type string is a literal, so unlike
// appended entries it must not be freed; the caller releases only the list, after removing it from
// any class.
MethodList singleMethodList(const char *sel, IMP imp) {
  MethodList list = OVAllocMethodList(1);
  list->method_list[0] = {sel_registerName(sel), "i8@0:4", imp};
  list->method_count = 1;
  return list;
}

int listsTwo(MLLists *) { return 2; }
int listsThree(MLLists *) { return 3; }

TEST(MethodLists, AddingRemovingAndIteratingLists) {
  Class cls = MLLists::classObject();
  SEL listed = sel_registerName("listed");
  MethodList second = singleMethodList("listed", reinterpret_cast<IMP>(listsTwo));
  MethodList other = singleMethodList("notListed", reinterpret_cast<IMP>(listsTwo));
  MethodList third = singleMethodList("listed", reinterpret_cast<IMP>(listsThree));
  OVAddMethodList(cls, second, YES);
  OVAddMethodList(cls, other, YES);
  // Each list goes to the head, so the chain is now third, other, second, then the registered
  // list. The two calls below, with a null list and a null class, leave it unchanged.
  OVAddMethodList(cls, third, YES);
  OVAddMethodList(cls, nullptr, YES);
  OVAddMethodList(nullptr, third, YES);
  ov::Ref<MLLists> obj = ov::adopt<MLLists>(MLLists::alloc()->init());
  EXPECT_EQ(answer(obj, "listed"), 3); // the latest list wins

  // Starts null and carries the position between calls, so each call resumes after the previous
  // match. The list holding only notListed is passed over.
  void *iterator = nullptr;
  EXPECT_EQ(OVMethodListForSelector(cls, listed, &iterator, YES), third);
  EXPECT_EQ(OVMethodListForSelector(cls, listed, &iterator, YES), second);
  MethodList original = OVMethodListForSelector(cls, listed, &iterator, YES);
  ASSERT_NE(original, nullptr);
  IMP first = OVMethodFromList(original, listed, NO)->method_imp;
  // Calls the function pointer directly, because a normal send would reach the newest list and
  // answer 3.
  EXPECT_EQ(reinterpret_cast<int (*)(id, SEL)>(first)(obj, listed), 1); // the class's registered list
  EXPECT_EQ(OVMethodListForSelector(cls, listed, &iterator, YES), nullptr);
  EXPECT_EQ(OVMethodListForSelector(cls, listed, nullptr, YES), third); // a local iterator
  EXPECT_EQ(OVMethodListForSelector(cls, listed, nullptr, NO), nullptr); // not a class method
  EXPECT_EQ(OVMethodListForSelector(nullptr, listed, nullptr, YES), nullptr);
  EXPECT_EQ(OVMethodListForSelector(cls, nullptr, nullptr, YES), nullptr);
  // The address of a local has never been registered as a selector, so the lookup has to answer
  // null for it.
  int fake = 0; // not a selector the runtime knows
  EXPECT_EQ(OVMethodListForSelector(cls, reinterpret_cast<SEL>(&fake), nullptr, YES), nullptr);

  // Unlinking uncovers the next older definition: the answer goes from 3 to 2 here, and to 1 once
  // second is gone as well.
  OVRemoveMethodList(cls, third, YES);
  EXPECT_EQ(answer(obj, "listed"), 2); // the runtime flushed its caches
  OVRemoveMethodList(cls, second, YES);
  OVRemoveMethodList(cls, other, YES);
  EXPECT_EQ(answer(obj, "listed"), 1);
  // The lists are freed only after all three are unlinked, since the class refers to them
  // directly, as the iteration above showed by returning the same pointers.
  objc_free(second);
  objc_free(other);
  objc_free(third);
}

TEST(MethodLists, ClassMethodListsGoToTheMetaclass) {
  Class cls = MLLists::classObject();
  MethodList list = singleMethodList("mlClassAnswer", reinterpret_cast<IMP>(addedClassMethod));
  // NO directs the list to the metaclass, where messages sent to the class object itself are
  // looked up.
  OVAddMethodList(cls, list, NO);
  EXPECT_EQ(ov::send<int>(cls, sel_registerName("mlClassAnswer")), 11);
  EXPECT_EQ(OVMethodListForSelector(cls, sel_registerName("mlClassAnswer"), nullptr, NO), list);
  OVRemoveMethodList(cls, list, NO);
  EXPECT_EQ(OVMethodListForSelector(cls, sel_registerName("mlClassAnswer"), nullptr, NO), nullptr);
  objc_free(list);
}

TEST(ClassList, CountsAndFillsWithATerminatingNull) {
  // With no buffer the call only counts, which gives the size to allocate.
  NSUInteger n = OVClassList(nullptr, 0, NO);
  EXPECT_EQ(n, (NSUInteger)objc_getClassList(nullptr, 0));
  // The short-buffer case below asks for 2 entries, so there must be clearly more classes than
  // that for the list to be cut off.
  ASSERT_GT(n, 3u);
  // One extra slot takes the terminator. Filling with a non-null marker makes the final null check
  // meaningful, since an untouched slot would still hold 1.
  std::vector<Class> buffer(n + 1, reinterpret_cast<Class>(1));
  EXPECT_EQ(OVClassList(buffer.data(), n, YES), n);
  for (NSUInteger i = 0; i < n; i++) EXPECT_NE(buffer[i], nullptr);
  EXPECT_EQ(buffer[n], nullptr);
  std::vector<Class> small(3, reinterpret_cast<Class>(1));
  // The limit of 2 excludes the terminator: slots 0 and 1 receive classes and slot 2 the null, so
  // a buffer needs one slot more than the limit passed.
  EXPECT_EQ(OVClassList(small.data(), 2, NO), n); // the total, not what fitted
  EXPECT_NE(small[1], nullptr);
  EXPECT_EQ(small[2], nullptr);
}

TEST(InstanceVariableDefinitions, FoundInTheClassOrASuperclass) {
  // isa is declared by the root class, so finding it from MLChild requires walking up the
  // superclasses.
  Ivar isa = OVCGetInstanceVariableDefinition(MLChild::classObject(), "isa");
  ASSERT_NE(isa, nullptr);
  EXPECT_EQ(isa->ivar_offset, 0);
  EXPECT_STREQ(isa->ivar_type, "#");
  EXPECT_EQ(OVObjCGetInstanceVariableDefinition(MLChild::classObject(), "isa"_ns), isa);
  EXPECT_EQ(OVCGetInstanceVariableDefinition(MLChild::classObject(), "missing"), nullptr);
  EXPECT_EQ(OVCGetInstanceVariableDefinition(nullptr, "isa"), nullptr);
  EXPECT_EQ(OVCGetInstanceVariableDefinition(MLChild::classObject(), nullptr), nullptr);
  EXPECT_EQ(OVObjCGetInstanceVariableDefinition(MLChild::classObject(), nullptr), nullptr);
}

TEST(AutoreleasedBuffer, AlignedWritableAndOwnedByThePool) {
  NSUInteger before = NSAutoreleasePool::autoreleasedObjectCount();
  {
    ov::AutoreleasePool pool;
    // Six sizes around the 16-byte boundary, including 0, which must still give a usable non-null
    // pointer.
    for (NSUInteger size : {0u, 1u, 15u, 16u, 100u, 4096u}) {
      auto *p = static_cast<unsigned char *>(OVAutoreleasedBuffer(size));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      for (NSUInteger i = 0; i < size; i++) p[i] = (unsigned char)i;
    }
    // Each buffer is one autoreleased object, so six calls add six; leaving the block drains the
    // pool and brings the count back.
    EXPECT_EQ(NSAutoreleasePool::autoreleasedObjectCount(), before + 6);
  }
  EXPECT_EQ(NSAutoreleasePool::autoreleasedObjectCount(), before);
  try {
    // This is 11 less than 2^32, so 11 or more bytes of overhead would wrap a 32-bit sum to a tiny
    // size. The request has to throw instead.
    OVAutoreleasedBuffer(0xfffffff5u);
    ADD_FAILURE() << "no exception";
  } catch (const ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSMallocException: OVAutoreleasedBuffer: 4294967285 bytes do not fit in one buffer");
  }
}

} // namespace
