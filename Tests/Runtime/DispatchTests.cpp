// Dispatch, method lists, caches, +initialize and isa changes.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Three-level chain the dispatch tests send to: RTBase answers who with 1, RTMiddle overrides it
// with 2, and RTLeaf adds an ivar and a method that calls super. The C++ members are not reachable
// by selector until the OV_REGISTER_CLASS blocks below name them. The tests share these class
// objects, so a test that adds a method list to one of them must take it off again.
struct RTBase : NSObject {
  OV_DECLARE_CLASS(RTBase)
  int _value;
  int value() { return _value; }
  void setValue(int v) { _value = v; }
  static int classAnswer() { return 7; }
  int who() { return 1; }
};
struct RTMiddle : RTBase {
  OV_DECLARE_CLASS(RTMiddle)
  int who() { return 2; }
};
struct RTLeaf : RTMiddle {
  OV_DECLARE_CLASS(RTLeaf)
  double _weight;
};

// Names RTLeaf outright instead of asking self for its class: for an instance of a subclass, the
// receiver's own class would lead the super search back to this function. The search starts at
// RTMiddle, whose who gives 2, hence 102.
int leafWhoCallingSuper(RTLeaf *self, SEL) { return 100 + ov::sendSuper<int>(RTLeaf::classObject(), self, OV_SEL(who)); }

} // namespace

// The strings must match the selectors the tests send, colon included. classMethod puts
// classAnswer where the class object itself answers it, not its instances.
OV_REGISTER_CLASS(RTBase, NSObject) {
  cls.ivar("_value", &RTBase::_value);
  cls.method<&RTBase::value>("value");
  cls.method<&RTBase::setValue>("setValue:");
  cls.method<&RTBase::who>("who");
  cls.classMethod<&RTBase::classAnswer>("classAnswer");
}
OV_REGISTER_CLASS(RTMiddle, RTBase) { cls.method<&RTMiddle::who>("who"); }
// RTLeaf registers no who, so that selector falls through to RTMiddle. leafWho is a free function
// taking self and the selector, so it goes in through imp.
OV_REGISTER_CLASS(RTLeaf, RTMiddle) {
  cls.ivar("_weight", &RTLeaf::_weight);
  cls.imp("leafWho", &leafWhoCallingSuper);
}

namespace {

// The caller owns the one reference that alloc gives; the tests hand it to ov::adopt, which
// releases it without retaining first.
template <class T> T *make() { return reinterpret_cast<T *>(T::alloc()->init()); }

TEST(Dispatch, SuperclassChainAndSuperSends) {
  ov::Ref<RTLeaf> leaf = ov::adopt(make<RTLeaf>());
  // Neither RTLeaf nor RTMiddle registers setValue: or value, so both sends climb two levels to
  // RTBase and work on the _value inherited from it.
  ov::send<void>(leaf.get(), OV_SEL(setValue:), 41);
  EXPECT_EQ(ov::send<int>(leaf.get(), OV_SEL(value)), 41);
  EXPECT_EQ(ov::send<int>(leaf.get(), OV_SEL(who)), 2);
  // The super send is bound to RTLeaf's superclass, whatever the receiver.
  EXPECT_EQ(ov::send<int>(leaf.get(), OV_SEL(leafWho)), 102);
  // Class methods are inherited too: the lookup climbs from RTLeaf's metaclass to RTBase's.
  EXPECT_EQ(ov::send<int>(RTLeaf::classObject(), OV_SEL(classAnswer)), 7);
  EXPECT_TRUE(leaf->isKindOfClass(RTBase::classObject()));
  EXPECT_FALSE(leaf->isMemberOfClass(RTBase::classObject()));
  EXPECT_EQ(leaf->class_(), RTLeaf::classObject());
  EXPECT_EQ(leaf->superclass(), RTMiddle::classObject());
}

TEST(Dispatch, ClassObjectsAnswerRootInstanceMethods) {
  Class leaf = RTLeaf::classObject();
  // The isa of a class is its metaclass, which holds the class methods.
  Class meta = leaf->isa;
  EXPECT_TRUE(class_isMetaClass(meta));
  // The root metaclass inherits from the root class.
  Class rootMeta = NSObject::classObject()->isa;
  EXPECT_EQ(class_getSuperclass(rootMeta), NSObject::classObject());
  EXPECT_EQ(meta->isa, rootMeta);
  EXPECT_TRUE(ov::send<BOOL>(leaf, OV_SEL(respondsToSelector:), OV_SEL(classAnswer)));
  // Sent to a class object, respondsToSelector: asks about class methods, and who is registered
  // for instances only.
  EXPECT_FALSE(ov::send<BOOL>(leaf, OV_SEL(respondsToSelector:), OV_SEL(who)));
  IMP imp = ov::send<IMP>(leaf, OV_SEL(methodForSelector:), OV_SEL(classAnswer));
  ASSERT_NE(imp, nullptr);
  // An IMP has to be cast to the method's real signature before the call, with the receiver and
  // the selector as its first two arguments.
  EXPECT_EQ(reinterpret_cast<int (*)(id, SEL)>(imp)(reinterpret_cast<id>(leaf), OV_SEL(classAnswer)), 7);
  EXPECT_EQ(NSObject::instanceMethodForSelector(leaf, OV_SEL(who)),
            NSObject::instanceMethodForSelector(RTMiddle::classObject(), OV_SEL(who)));
  // Class objects are not counted: retain and release leave them alone.
  EXPECT_EQ(ov::send<id>(leaf, OV_SEL(retain)), reinterpret_cast<id>(leaf));
  ov::send<void>(leaf, OV_SEL(release));
}

int overrideWho(id, SEL) { return 9; }
int newMiddleMethod(id, SEL) { return 55; }

// The struct has room for one entry, so its plain size is enough, and calloc leaves the remaining
// fields zero. The selector is registered so that it is the same pointer OV_SEL yields. The caller
// owns the list and may free it only once no class holds it.
objc_method_list *oneMethodList(const char *sel, IMP imp, const char *types) {
  auto *list = static_cast<objc_method_list *>(calloc(1, sizeof(objc_method_list)));
  list->method_count = 1;
  list->method_list[0] = {sel_registerName(sel), types, imp};
  return list;
}

TEST(Dispatch, LaterMethodListOverridesAndRemovalRestores) {
  ov::Ref<RTMiddle> m = ov::adopt(make<RTMiddle>());
  EXPECT_EQ(ov::send<int>(m.get(), OV_SEL(who)), 2); // now cached
  // The type string reads: returns int, 8 bytes of arguments, the receiver at offset 0 and the
  // selector at offset 4.
  objc_method_list *list = oneMethodList("who", reinterpret_cast<IMP>(&overrideWho), "i8@0:4");
  class_addMethods(RTMiddle::classObject(), list);
  // RTMiddle still has its own who; the newer list is searched first, and the cached answer of 2
  // has to be dropped for 9 to appear.
  EXPECT_EQ(ov::send<int>(m.get(), OV_SEL(who)), 9);
  void *it = nullptr;
  // Starting from a null iterator gives the newest list, and it is the very pointer that was
  // added, not a copy. That is why it is freed only after its removal.
  EXPECT_EQ(class_nextMethodList(RTMiddle::classObject(), &it), list);
  class_removeMethods(RTMiddle::classObject(), list);
  EXPECT_EQ(ov::send<int>(m.get(), OV_SEL(who)), 2);
  free(list);
}

TEST(Dispatch, AddingToSuperclassFlushesSubclassCaches) {
  ov::Ref<RTLeaf> leaf = ov::adopt(make<RTLeaf>());
  // Asking before the method exists means that a remembered miss would have to be forgotten as
  // well.
  EXPECT_FALSE(leaf->respondsToSelector(OV_SEL(lateAddition)));
  EXPECT_EQ(ov::send<int>(leaf.get(), OV_SEL(who)), 2); // RTLeaf caches RTMiddle's -who
  objc_method_list *add = oneMethodList("lateAddition", reinterpret_cast<IMP>(&newMiddleMethod), "i8@0:4");
  objc_method_list *over = oneMethodList("who", reinterpret_cast<IMP>(&overrideWho), "i8@0:4");
  // The lists go on RTMiddle while the messages go to RTLeaf, so flushing only the changed class
  // would leave RTLeaf answering 2.
  class_addMethods(RTMiddle::classObject(), add);
  class_addMethods(RTMiddle::classObject(), over);
  EXPECT_EQ(ov::send<int>(leaf.get(), OV_SEL(lateAddition)), 55);
  EXPECT_EQ(ov::send<int>(leaf.get(), OV_SEL(who)), 9);
  class_removeMethods(RTMiddle::classObject(), over);
  class_removeMethods(RTMiddle::classObject(), add);
  EXPECT_EQ(ov::send<int>(leaf.get(), OV_SEL(who)), 2);
  free(add);
  free(over);
}

// Three doubles take 24 bytes, more than x86-64 System V returns in registers, so there the nil
// answer has to be written into the caller's result buffer.
struct NilStruct {
  double a, b, c;
};

// With a nil receiver no method is looked up; the result type alone decides which zero comes back,
// so each kind of return is tried.
TEST(Dispatch, NilReceiverAnswersZero) {
  NSObject *none = nullptr;
  EXPECT_EQ(ov::send<id>(none, OV_SEL(anything)), nullptr);
  EXPECT_EQ(ov::send<int>(none, OV_SEL(anything)), 0);
  EXPECT_EQ(ov::send<long long>(none, OV_SEL(anything)), 0);
  EXPECT_EQ(ov::send<double>(none, OV_SEL(anything)), 0.0);
  NilStruct s = ov::send<NilStruct>(none, OV_SEL(anything));
  EXPECT_EQ(s.a + s.b + s.c, 0.0);
  NSRange r = ov::send<NSRange>(none, OV_SEL(rangeOfString:), nullptr);
  EXPECT_EQ(r.location, 0u);
  EXPECT_EQ(r.length, 0u);
}

TEST(Dispatch, UnrecognizedSelectorRaisesInvalidArgument) {
  ov::AutoreleasePool pool;
  ov::Ref<RTBase> b = ov::adopt(make<RTBase>());
  try {
    ov::send<void>(b.get(), OV_SEL(noSuchMethod:), 3);
    FAIL() << "no exception";
  } catch (const ov::Exception &e) {
    EXPECT_TRUE(e.name()->isEqualToString(NSInvalidArgumentException));
    // Only part of the text is compared. The minus sign marks an instance as receiver; the class
    // send below expects a plus.
    EXPECT_NE(std::string(e.what()).find("-[RTBase noSuchMethod:]: unrecognized selector sent to instance"),
              std::string::npos)
        << e.what();
  }
  try {
    ov::send<void>(RTBase::classObject(), OV_SEL(noSuchClassMethod));
    FAIL() << "no exception";
  } catch (const ov::Exception &e) {
    EXPECT_NE(std::string(e.what()).find("+[RTBase noSuchClassMethod]"), std::string::npos) << e.what();
  }
}

TEST(Dispatch, IsaChangeRedirectsEveryLaterMessage) {
  ov::Ref<RTMiddle> obj = ov::adopt(make<RTMiddle>());
  EXPECT_EQ(ov::send<int>(obj.get(), OV_SEL(who)), 2);
  // RTMiddle adds no ivars to RTBase, so the object's memory fits either class and only the isa
  // has to change.
  object_setClass(obj.get(), RTBase::classObject());
  EXPECT_EQ(ov::send<int>(obj.get(), OV_SEL(who)), 1);
  EXPECT_EQ(obj->class_(), RTBase::classObject());
  object_setClass(obj.get(), RTMiddle::classObject());
  EXPECT_EQ(ov::send<int>(obj.get(), OV_SEL(who)), 2);
}

TEST(Dispatch, MethodSignatures) {
  ov::AutoreleasePool pool;
  ov::Ref<RTLeaf> leaf = ov::adopt(make<RTLeaf>());
  // The argument count includes the receiver and the selector, so setValue: has 2 + 1 = 3. The
  // last field is the type at index 2, or null where there is no such argument.
  struct Case {
    SEL sel;
    NSUInteger args;
    const char *ret;
    const char *third;
  } cases[] = {
      {OV_SEL(value), 2, "i", nullptr},
      {OV_SEL(setValue:), 3, "v", "i"},
      {OV_SEL(isEqual:), 3, "c", "@"},
      {OV_SEL(performSelector:withObject:), 4, "@", ":"},
  };
  for (const Case &c : cases) {
    NSMethodSignature *sig = leaf->methodSignatureForSelector(c.sel);
    ASSERT_NE(sig, nullptr) << sel_getName(c.sel);
    EXPECT_EQ(sig->numberOfArguments(), c.args) << sel_getName(c.sel);
    EXPECT_STREQ(sig->methodReturnType(), c.ret);
    EXPECT_STREQ(sig->getArgumentTypeAtIndex(0), "@");
    EXPECT_STREQ(sig->getArgumentTypeAtIndex(1), ":");
    if (c.third) {
      EXPECT_STREQ(sig->getArgumentTypeAtIndex(2), c.third);
    }
    // Indexes run from 0 to args - 1, so the count itself is the first one refused.
    EXPECT_THROW(sig->getArgumentTypeAtIndex(c.args), ov::Exception);
  }
  EXPECT_EQ(leaf->methodSignatureForSelector(OV_SEL(notThere)), nullptr);
  EXPECT_EQ(NSMethodSignature::signatureWithObjCTypes("{broken"), nullptr);
  // An offset no 32-bit frame can have is refused, not overflowed.
  FILE *f = fopen(OV_TEST_DATA_DIR "/methodsig-offset-overflow.txt", "rb");
  ASSERT_NE(f, nullptr);
  // One byte less than the buffer is read, so the text stays terminated whatever the file holds.
  char huge[64] = {0};
  size_t n = fread(huge, 1, sizeof huge - 1, f);
  fclose(f);
  // Without this check a short or empty read could yield nil for the wrong reason and still pass.
  ASSERT_EQ(n, 21u);
  EXPECT_EQ(NSMethodSignature::signatureWithObjCTypes(huge), nullptr);
  // 2147483648 is 2^31, one more than a signed 32-bit integer can hold; the next line shows that
  // 2147483647 is still accepted.
  EXPECT_EQ(NSMethodSignature::signatureWithObjCTypes("v2147483648@0:4"), nullptr);
  EXPECT_NE(NSMethodSignature::signatureWithObjCTypes("v2147483647@0:4"), nullptr);
}

// ---------------------------------------------------------------- +initialize

std::mutex initLogLock;
// Class names in the order their initialisation ran, guarded by initLogLock because any of the
// racing threads may do the work.
std::vector<std::string> initLog;
std::atomic<int> initCalls{0};

struct RTInitA : NSObject {
  OV_DECLARE_CLASS(RTInitA)
};
struct RTInitB : RTInitA {
  OV_DECLARE_CLASS(RTInitB)
};
struct RTInitC : RTInitB { // no +initialize of its own: runs the inherited one
  OV_DECLARE_CLASS(RTInitC)
};

// Runs once for each class that has or inherits it, with self being the class under
// initialisation, so the logged names tell the runs apart.
void initializeA(Class self, SEL) {
  initCalls++;
  std::this_thread::sleep_for(std::chrono::milliseconds(20)); // widen the race
  // Re-entrant use on the initialising thread must not deadlock.
  ov::send<Class>(self, OV_SEL(class));
  std::lock_guard<std::mutex> g(initLogLock);
  initLog.push_back(self->name);
}
int answer(id, SEL) { return 5; }

} // namespace

OV_REGISTER_CLASS(RTInitA, NSObject) {
  // The only registration of initialize in this chain; RTInitB and RTInitC inherit it, which is
  // why one function is expected to run three times.
  cls.classImp("initialize", &initializeA);
  cls.imp("answer", &answer);
}
OV_REGISTER_CLASS(RTInitB, RTInitA) {}
OV_REGISTER_CLASS(RTInitC, RTInitB) {}

namespace {

TEST(Initialize, OncePerClassSuperclassFirstUnderRacingThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  std::atomic<int> answers{0};
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      ready++;
      // Holds every thread until all eight have started, so that their first messages to RTInitC
      // collide.
      while (ready.load() < 8) {
      }
      ov::Ref<RTInitC> c = ov::adopt(reinterpret_cast<RTInitC *>(RTInitC::alloc()->init()));
      answers += ov::send<int>(c.get(), OV_SEL(answer));
    });
  for (auto &t : threads) t.join();
  // Eight threads each add 5. A thread that got past the initialisation too early would still add
  // its 5, so the log below is what checks the order.
  EXPECT_EQ(answers.load(), 40);
  std::lock_guard<std::mutex> g(initLogLock);
  EXPECT_EQ(initLog, (std::vector<std::string>{"RTInitA", "RTInitB", "RTInitC"}));
  EXPECT_EQ(initCalls.load(), 3);
}

int errnoProbe(id, SEL) { return 1; }
struct RTErrno : NSObject {
  OV_DECLARE_CLASS(RTErrno)
};
// Spoils errno on purpose, with a value other than the one the test sets.
void initializeErrno(Class, SEL) { errno = EACCES; }

} // namespace

OV_REGISTER_CLASS(RTErrno, NSObject) {
  cls.classImp("initialize", &initializeErrno);
  cls.classImp("probe", &errnoProbe);
}

namespace {

TEST(Initialize, MissesAndInitializePreserveErrno) {
  // The first send to RTErrno both misses the cache and runs its initialize, and neither may show
  // in the caller's errno.
  errno = ENOENT;
  EXPECT_EQ(ov::send<int>(RTErrno::classObject(), OV_SEL(probe)), 1);
  EXPECT_EQ(errno, ENOENT);
}

// ---------------------------------------------------------------- runtime-built records

TEST(Registration, NamedSuperclassResolvesWhenRegistered) {
  // A class whose superclass name is registered after it.
  auto makeRecord = [](const char *name, const char *superName) {
    auto *cls = static_cast<objc_class *>(calloc(1, sizeof(objc_class)));
    auto *meta = static_cast<objc_class *>(calloc(1, sizeof(objc_class)));
    cls->isa = meta;
    // Before registration super_class holds the superclass's name, cast to Class; objc_addClass
    // replaces it with the real class once that is known.
    cls->super_class = reinterpret_cast<Class>(const_cast<char *>(superName));
    cls->name = name;
    cls->info = CLS_CLASS;
    meta->super_class = reinterpret_cast<Class>(const_cast<char *>(superName));
    meta->name = name;
    meta->info = CLS_META;
    meta->isa = NSObject::classObject()->isa;
    return cls;
  };
  Class child = makeRecord("RTLateChild", "RTLateParent");
  // The record adds no ivars but inherits _value, so its instances need as much room as RTBase's.
  child->instance_size = RTBase::classObject()->instance_size;
  objc_addClass(child);
  EXPECT_EQ(objc_lookUpClass("RTLateChild"), nullptr); // not usable yet
  Class parent = makeRecord("RTLateParent", "RTBase");
  parent->instance_size = RTBase::classObject()->instance_size;
  // RTBase is already known, so this resolves the parent and, with it, the child that was waiting
  // for it.
  objc_addClass(parent);
  ASSERT_EQ(objc_lookUpClass("RTLateChild"), child);
  EXPECT_EQ(class_getSuperclass(child), parent);
  // The metaclasses have to be linked in parallel, or classAnswer would not be found on the child
  // below.
  EXPECT_EQ(class_getSuperclass(child->isa), parent->isa);
  id obj = ov::send<id>(child, OV_SEL(new));
  ov::send<void>(obj, OV_SEL(setValue:), 3);
  EXPECT_EQ(ov::send<int>(obj, OV_SEL(value)), 3);
  EXPECT_EQ(ov::send<int>(child, OV_SEL(classAnswer)), 7);
  ov::send<void>(obj, OV_SEL(release));
  int total = objc_getClassList(nullptr, 0);
  // One slot more than the count, all null, so that an entry written past the limit of 3 would
  // show.
  std::vector<Class> all((size_t)total + 1, nullptr);
  EXPECT_EQ(objc_getClassList(all.data(), 3), total);
  EXPECT_EQ(all[3], nullptr); // at most max entries are written
  EXPECT_TRUE(sel_isMapped(OV_SEL(value)));
  EXPECT_EQ(sel_registerName("value"), OV_SEL(value));
  EXPECT_STREQ(sel_getName(OV_SEL(setValue:)), "setValue:");
}

TEST(Registration, IvarListsCarryTypesAndOffsets) {
  Class leaf = RTLeaf::classObject();
  ASSERT_NE(leaf->ivars, nullptr);
  EXPECT_STREQ(leaf->ivars->ivar_list[0].ivar_name, "_weight");
  EXPECT_STREQ(leaf->ivars->ivar_list[0].ivar_type, "d");
  // The list describes only RTLeaf's own ivar, but its offset counts from the start of the object,
  // inherited part included.
  EXPECT_EQ(leaf->ivars->ivar_list[0].ivar_offset, (int)offsetof(RTLeaf, _weight));
  EXPECT_EQ(leaf->instance_size, (long)sizeof(RTLeaf));
  Class root = NSObject::classObject();
  EXPECT_STREQ(root->ivars->ivar_list[0].ivar_name, "isa");
  // A root instance is just its isa pointer, 8 bytes.
  EXPECT_EQ(root->instance_size, 8);
  EXPECT_TRUE(root->info & CLS_CLASS);
  EXPECT_TRUE(root->isa->info & CLS_META);
  // A class and its metaclass share one name; the info flags tell them apart.
  EXPECT_STREQ(root->isa->name, "NSObject");
}

} // namespace
