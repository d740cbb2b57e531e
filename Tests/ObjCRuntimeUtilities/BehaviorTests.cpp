// Behaviours: methods of a class chain copied into another class.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVObjCRuntime.h>
#include <OrvaneBase/behavior.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Filled by behaviorInitialize with whichever class is being initialized, so a behaviour's
// +initialize copied into a receiver would show up here as that receiver.
std::vector<Class> initializedBy; // receivers of the behaviours' +initialize

// A three-class behaviour chain: root -> middle -> leaf.
struct BHRoot : NSObject {
  OV_DECLARE_CLASS(BHRoot)
};
struct BHMiddle : BHRoot {
  OV_DECLARE_CLASS(BHMiddle)
};
struct BHLeaf : BHMiddle {
  OV_DECLARE_CLASS(BHLeaf)
};

// The return values tell which implementation ran: 10 to 12 come from BHRoot, 20 and 21 from
// BHMiddle, 30 from BHLeaf, and 100 or 200 from the class methods. The receivers below answer 40
// and 400.
int rootFoo(id) { return 10; }
int rootBar(id) { return 11; }
int rootBaz(id) { return 12; }
int rootTag(Class) { return 100; }
int middleFoo(id) { return 20; }
int middleBar(id) { return 21; }
int middleTag(Class) { return 200; }
int leafFoo(id) { return 30; }
void behaviorInitialize(Class self, SEL) { initializedBy.push_back(self); }

} // namespace

OV_REGISTER_CLASS(BHRoot, NSObject) {
  cls.function<&rootFoo>("foo");
  cls.function<&rootBar>("bar");
  cls.function<&rootBaz>("baz");
  cls.classFunction<&rootTag>("tag");
  cls.classImp("initialize", &behaviorInitialize);
}
// BHMiddle redefines foo and bar but not baz, so a baz found after copying BHLeaf's chain must
// have come from BHRoot.
OV_REGISTER_CLASS(BHMiddle, BHRoot) {
  cls.function<&middleFoo>("foo");
  cls.function<&middleBar>("bar");
  cls.classFunction<&middleTag>("tag");
  cls.classImp("initialize", &behaviorInitialize);
}
// The leaf has one instance method and no tag. A receiver given this class gets bar, baz and tag
// from further up the chain, if at all.
OV_REGISTER_CLASS(BHLeaf, BHMiddle) {
  cls.function<&leafFoo>("foo");
  cls.classImp("initialize", &behaviorInitialize);
}

namespace {

// Receivers, one per test, since behaviours change classes for good.
int receiverInitializeCount = 0;
// The counter is not reset by the test that reads it. Its expected value of 1 rests on the runtime
// running +initialize once, before the first message to the class.
void receiverInitialize(Class, SEL) { receiverInitializeCount++; }
int receiverBar(id) { return 40; }
int receiverTag(Class) { return 400; }

struct BHChainReceiver : NSObject {
  OV_DECLARE_CLASS(BHChainReceiver)
};
// Deriving from BHRoot gives this receiver a superclass in common with BHMiddle, the point at
// which the copying has to stop.
struct BHSharedSuperReceiver : BHRoot {
  OV_DECLARE_CLASS(BHSharedSuperReceiver)
};
struct BHPlainReceiver : NSObject {
  OV_DECLARE_CLASS(BHPlainReceiver)
};
struct BHOldStyleReceiver : NSObject {
  OV_DECLARE_CLASS(BHOldStyleReceiver)
};

} // namespace

// bar collides with two behaviours in the chain, while ownTag collides with nothing and shows that
// the receiver's class methods survive the copy.
OV_REGISTER_CLASS(BHChainReceiver, NSObject) {
  cls.function<&receiverBar>("bar");
  cls.classFunction<&receiverTag>("ownTag");
  cls.classImp("initialize", &receiverInitialize);
}
OV_REGISTER_CLASS(BHSharedSuperReceiver, BHRoot) { cls.function<&receiverBar>("bar"); }
// With no methods of its own, this class cannot cause an "ignored" in the trace by itself. Such a
// line for foo, bar or tag comes from a method copied a moment earlier.
OV_REGISTER_CLASS(BHPlainReceiver, NSObject) {}
OV_REGISTER_CLASS(BHOldStyleReceiver, NSObject) { cls.function<&receiverBar>("bar"); }

namespace {

// Sends by selector name, since the copied methods are not C++ members of the receiver. For a
// class method the class itself is passed as obj, and the lookup then goes through its metaclass.
int answer(id obj, const char *sel) { return ov::send<int>(obj, sel_registerName(sel)); }

// Takes a function pointer so that the newer and the older interface run through the same checks.
// A call that does not throw gives "(no exception)", which then fails the text comparison.
std::string failureOf(void (*fn)(Class, Class), Class a, Class b) {
  try {
    fn(a, b);
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "(no exception)";
}

// foo exists in all three behaviours and the leaf's 30 wins because it is added first; the later
// ones find the name taken. In the same way tag is 200 from BHMiddle, not 100 from BHRoot.
TEST(Behaviors, ChainIsCopiedMostDerivedFirstAndTheReceiverKeepsItsOwn) {
  Class receiver = BHChainReceiver::classObject();
  initializedBy.clear();
  OVObjCAddClassBehavior(receiver, BHLeaf::classObject());
  EXPECT_TRUE(initializedBy.empty()); // copying sends no message to the behaviours

  // The new message returns an object the caller owns, and adopt takes over that reference without
  // another retain.
  ov::Ref<NSObject> obj = ov::adopt<NSObject>(ov::send<id>(receiver, OV_SEL(new)));
  EXPECT_EQ(receiverInitializeCount, 1); // its own +initialize ran, once
  EXPECT_TRUE(initializedBy.empty());    // and none of the behaviours'
  EXPECT_EQ(answer(obj, "foo"), 30);     // the leaf's
  EXPECT_EQ(answer(obj, "bar"), 40);     // the receiver's own
  EXPECT_EQ(answer(obj, "baz"), 12);     // from the root
  EXPECT_EQ(answer(reinterpret_cast<id>(receiver), "tag"), 200); // class methods too
  EXPECT_EQ(answer(reinterpret_cast<id>(receiver), "ownTag"), 400);
  // The methods were copied into the receiver itself; the behaviours were not put into its
  // superclass chain.
  EXPECT_EQ(class_getSuperclass(receiver), NSObject::classObject());
}

TEST(Behaviors, ASuperclassSharedWithTheReceiverIsNotCopied) {
  Class receiver = BHSharedSuperReceiver::classObject();
  // The head of the method lists is saved before the copy, so that whatever is in front of it
  // afterwards is known to be new.
  objc_method_list *own = receiver->methodLists;
  OVObjCAddClassBehavior(receiver, BHMiddle::classObject());
  ov::Ref<NSObject> obj = ov::adopt<NSObject>(ov::send<id>(receiver, OV_SEL(new)));
  EXPECT_EQ(answer(obj, "foo"), 20);
  EXPECT_EQ(answer(obj, "bar"), 40);
  // Two lists were added (instance and class methods of BHMiddle): nothing
  // came from BHRoot, which the receiver inherits anyway.
  int lists = 0;
  // New lists go in front and link to older ones through obsolete, so the walk stops at the saved
  // head. baz is the telltale name because BHRoot alone defines it.
  for (objc_method_list *l = receiver->methodLists; l != own; l = l->obsolete) {
    lists++;
    for (int i = 0; i < l->method_count; i++) EXPECT_NE(l->method_list[i].method_name, sel_registerName("baz"));
  }
  // One list and not two, because the walk covers the instance side; class methods are added to
  // the metaclass. The send of tag below covers that side, where a result of 100 would mean the
  // inherited BHRoot method still answered.
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(answer(reinterpret_cast<id>(receiver), "tag"), 200);
}

TEST(Behaviors, TraceTexts) {
  Class receiver = BHPlainReceiver::classObject();
  OVObjCBehaviorDebug(1);
  testing::internal::CaptureStderr();
  OVObjCAddClassBehavior(receiver, BHMiddle::classObject());
  std::string trace = testing::internal::GetCapturedStderr();
  OVObjCBehaviorDebug(0);
  // The text fixes the order of work: for each behaviour first the instance methods, then the
  // class methods, then its superclass. initialize is ignored although the receiver registers
  // none, so that refusal goes by the name and not by a collision.
  EXPECT_EQ(trace,
            "Adding behavior to class BHPlainReceiver\n"
            "  instance methods from BHMiddle\n"
            "   processing method [foo] ... added.\n"
            "   processing method [bar] ... added.\n"
            "Adding class methods from BHMiddle\n"
            "   processing method [tag] ... added.\n"
            "   processing method [initialize] ... ignored.\n"
            "Adding behavior to class BHPlainReceiver\n"
            "  instance methods from BHRoot\n"
            "   processing method [foo] ... ignored.\n"
            "   processing method [bar] ... ignored.\n"
            "   processing method [baz] ... added.\n"
            "Adding class methods from BHRoot\n"
            "   processing method [tag] ... ignored.\n"
            "   processing method [initialize] ... ignored.\n");
  testing::internal::CaptureStderr();
  OVObjCAddMethods(receiver, nullptr); // silent without the switch
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Behaviors, ClassChecksComeFirst) {
  Class plain = BHPlainReceiver::classObject();
  // The text is the exception's name, a colon and its reason, and the reason here happens to read
  // like another exception name.
  const std::string notAClass = "NSInternalInconsistencyException: NSInvalidArgumentException";
  EXPECT_EQ(failureOf(OVObjCAddClassBehavior, nullptr, plain), notAClass);
  EXPECT_EQ(failureOf(OVObjCAddClassBehavior, plain, nullptr), notAClass);
  // The isa of a class is its metaclass, which is refused as a behaviour here and as a receiver in
  // the next line.
  EXPECT_EQ(failureOf(OVObjCAddClassBehavior, plain, BHLeaf::classObject()->isa), notAClass);
  EXPECT_EQ(failureOf(behavior_class_add_class, plain->isa, BHLeaf::classObject()), notAClass);
  EXPECT_EQ(failureOf(behavior_class_add_class, plain, nullptr), notAClass);
}

// payload makes instances 8 bytes larger than those of BHSmall. A method written for BHBig could
// reach past the end of a BHSmall object, which is why size matters when copying.
struct BHBig : NSObject {
  OV_DECLARE_CLASS(BHBig)
  int64_t payload;
};
struct BHSmall : NSObject {
  OV_DECLARE_CLASS(BHSmall)
};
int bigOnly(id) { return 7; }

} // namespace

OV_REGISTER_CLASS(BHBig, NSObject) {
  cls.ivar("payload", &BHBig::payload);
  cls.function<&bigOnly>("bigOnly");
}
OV_REGISTER_CLASS(BHSmall, NSObject) {}

namespace {

TEST(Behaviors, ALargerBehaviorIsRefusedBeforeAnythingIsCopied) {
  Class small = BHSmall::classObject();
  // Added lists become the new head, so comparing this pointer afterwards is enough to show that
  // no list was added.
  objc_method_list *before = small->methodLists;
  long size = small->instance_size;
  EXPECT_EQ(failureOf(OVObjCAddClassBehavior, small, BHBig::classObject()),
            "NSInternalInconsistencyException: Trying to add behavior (BHBig) with instance size larger than "
            "class (BHSmall)");
  EXPECT_EQ(failureOf(behavior_class_add_class, small, BHBig::classObject()),
            "NSInternalInconsistencyException: Trying to add behavior (BHBig) with instance size larger than "
            "class (BHSmall)");
  EXPECT_EQ(small->methodLists, before);
  EXPECT_EQ(small->instance_size, size);
}

// Category records and method lists for the older interface.
int categoryPing(id) { return 50; }
int categoryClassPing(Class) { return 51; }

TEST(Behaviors, OlderInterfaceWithItsOwnSwitchAndTexts) {
  Class receiver = BHOldStyleReceiver::classObject();
  behavior_set_debug(1);
  // The newer switch is turned off explicitly, so the captured text can be due to
  // behavior_set_debug alone.
  OVObjCBehaviorDebug(0);
  testing::internal::CaptureStderr();
  behavior_class_add_class(receiver, BHLeaf::classObject());
  std::string trace = testing::internal::GetCapturedStderr();
  behavior_set_debug(0);
  // rfind with position 0 can match at the start only, so this tests a prefix and leaves the rest
  // of the trace unchecked. On failure the whole trace is printed.
  EXPECT_EQ(trace.rfind("Adding behavior to class BHOldStyleReceiver\n"
                        "Adding instance methods from BHLeaf\n"
                        "   processing method [foo] ... added.\n"
                        "Adding class methods from BHLeaf\n"
                        "   processing method [initialize] ... ignored.\n"
                        "Adding behavior to class BHOldStyleReceiver\n"
                        "Adding instance methods from BHMiddle\n",
                        0),
            0u)
      << trace;
  ov::Ref<NSObject> obj = ov::adopt<NSObject>(ov::send<id>(receiver, OV_SEL(new)));
  EXPECT_EQ(answer(obj, "foo"), 30);
  EXPECT_EQ(answer(obj, "bar"), 40);
  EXPECT_EQ(answer(obj, "baz"), 12);

  // The entry is written straight into the list, so method_count has to be set by hand afterwards.
  // In the type strings "@" marks an object receiver and "#" a class.
  MethodList instance = OVAllocMethodList(1);
  instance->method_list[0] = {sel_registerName("categoryPing"), "i8@0:4", reinterpret_cast<IMP>(categoryPing)};
  instance->method_count = 1;
  MethodList classSide = OVAllocMethodList(1);
  classSide->method_list[0] = {sel_registerName("categoryClassPing"), "i8#0:4",
                               reinterpret_cast<IMP>(categoryClassPing)};
  classSide->method_count = 1;
  objc_category category = {"Extra", "BHOldStyleReceiver", instance, classSide, nullptr};
  behavior_class_add_category(receiver, &category);
  // obj was created before the category was added and still answers, since methods are looked up
  // through the class at the time of the send.
  EXPECT_EQ(answer(obj, "categoryPing"), 50);
  EXPECT_EQ(answer(reinterpret_cast<id>(receiver), "categoryClassPing"), 51);
  // Both method lists are null in this record, so the class must keep the same list head after the
  // call.
  objc_category instanceOnly = {"Less", "BHOldStyleReceiver", nullptr, nullptr, nullptr};
  objc_method_list *lists = receiver->methodLists;
  behavior_class_add_category(receiver, &instanceOnly); // absent lists add nothing
  behavior_class_add_category(receiver, nullptr);
  behavior_class_add_methods(receiver, nullptr);
  EXPECT_EQ(receiver->methodLists, lists);
  // The test allocated both lists and frees them here, after the last send that uses their
  // methods.
  objc_free(instance);
  objc_free(classSide);
}

} // namespace
