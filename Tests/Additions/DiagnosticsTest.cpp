// Debug texts, receiver kinds and the refusals of NSObject.
#include "AdditionsSupport.h"

#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>
#include <OrvaneBase/OVDebug.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

using additions_test::raised;
using additions_test::str;

namespace {
// Checks the texts and exceptions that name a receiver and a selector, and the deprecation
// warnings. Foo is a bare subclass of NSObject, so what it answers is inherited and its name is
// what the texts show. Several checks run on both an instance and the class object, because the
// wording differs between them. Legacy, further down, carries a deprecated method for the
// once-only warnings. An ov::LogCapture collects warnings and has to exist before the calls whose
// lines are read.
struct Foo : NSObject {
  OV_DECLARE_CLASS(Foo)
};
} // namespace

// The empty body registers Foo with no methods of its own.
OV_REGISTER_CLASS(Foo, NSObject) {}

namespace {

TEST(DebugText, MethodMessageForInstanceAndClass) {
  ov::AutoreleasePool pool;
  ov::Ref<Foo> foo = ov::adopt(reinterpret_cast<Foo *>(Foo::alloc()->init()));
  // The sign comes from the receiver: '-' for an instance, '+' for a class object. File and line
  // are printed as given, even a negative line.
  EXPECT_EQ(str(OVDebugMethodMsg(ov::asId(foo.get()), sel_registerName("bar:"), "Baz", 12, "gone"_ns)),
            "File Baz: 12. In [Foo -bar:] gone");
  EXPECT_EQ(str(OVDebugMethodMsg(reinterpret_cast<id>(Foo::classObject()), sel_registerName("make"), "Baz.cpp",
                                 -3, "as class"_ns)),
            "File Baz.cpp: -3. In [Foo +make] as class");
  // The text is inserted as an object, never expanded as a format.
  EXPECT_EQ(str(OVDebugFunctionMsg("OVThing", "T.cpp", 7, "100%d %@"_ns)), "File T.cpp: 7. In OVThing 100%d %@");
}

TEST(DebugText, ReceiverKind) {
  ov::Ref<Foo> foo = ov::adopt(reinterpret_cast<Foo *>(Foo::alloc()->init()));
  EXPECT_TRUE(ov::send<BOOL>(foo.get(), OV_SEL(isInstance)));
  EXPECT_FALSE(ov::send<BOOL>(Foo::classObject(), OV_SEL(isInstance)));
  // A class object answers isInstance too, although it is an instance method, because instance
  // methods of the root class also serve class objects.
  EXPECT_FALSE(ov::send<BOOL>(NSObject::classObject(), OV_SEL(isInstance)));
  EXPECT_TRUE(isInstance(ov::asId(foo.get())));
}

TEST(Refusals, RaiseGenericExceptionWithKindAndSelector) {
  ov::AutoreleasePool pool;
  ov::Ref<Foo> foo = ov::adopt(reinterpret_cast<Foo *>(Foo::alloc()->init()));
  id obj = ov::asId(foo.get());
  id cls = reinterpret_cast<id>(Foo::classObject());
  SEL bar = sel_registerName("bar:");
  // Each row sends one refusal to the instance or the class object. The receiver decides between
  // "(instance)" and "(class)", and a null selector is printed as "(null)".
  const struct {
    id receiver;
    const char *selector;
    SEL argument;
    const char *expected;
  } cases[] = {
      {obj, "notImplemented:", bar, "NSGenericException: method bar: not implemented in Foo(instance)"},
      {obj, "notImplemented:", nullptr, "NSGenericException: method (null) not implemented in Foo(instance)"},
      {cls, "notImplemented:", bar, "NSGenericException: method bar: not implemented in Foo(class)"},
      {cls, "notImplemented:", nullptr, "NSGenericException: method (null) not implemented in Foo(class)"},
      {obj, "subclassResponsibility:", bar, "NSGenericException: subclass Foo(instance) should override bar:"},
      {cls, "subclassResponsibility:", bar, "NSGenericException: subclass Foo(class) should override bar:"},
      {obj, "shouldNotImplement:", bar, "NSGenericException: Foo(instance) should not implement bar:"},
      {cls, "shouldNotImplement:", nullptr, "NSGenericException: Foo(class) should not implement (null)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(raised([&] { ov::send<id>(c.receiver, sel_registerName(c.selector), c.argument); }), c.expected)
        << c.selector;
  }
}

TEST(Refusals, AreSeenByTheRuntime) {
  for (const char *name : {"notImplemented:", "subclassResponsibility:", "shouldNotImplement:", "compare:",
                           "isInstance"}) {
    EXPECT_TRUE(NSObject::instancesRespondToSelector(NSObject::classObject(), sel_registerName(name))) << name;
    // Foo defines none of these, so a yes here shows that they are inherited.
    EXPECT_TRUE(NSObject::instancesRespondToSelector(Foo::classObject(), sel_registerName(name))) << name;
  }
  EXPECT_TRUE(ov::send<BOOL>(Foo::classObject(), OV_SEL(respondsToSelector:), sel_registerName("notImplemented:")));
}

TEST(ErrorText, LastErrorStrIsTheCLibraryText) {
  EXPECT_STREQ(OVLastErrorStr(ENOENT), "No such file or directory");
  EXPECT_STREQ(OVLastErrorStr(EACCES), "Permission denied");
  EXPECT_STREQ(OVLastErrorStr(123456), "Unknown error 123456");
}

} // namespace

namespace {

TEST(DeprecatedCompare, WarnsOnEveryCallAndOrdersByAddress) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  ov::Ref<Foo> a = ov::adopt(reinterpret_cast<Foo *>(Foo::alloc()->init()));
  ov::Ref<Foo> b = ov::adopt(reinterpret_cast<Foo *>(Foo::alloc()->init()));
  id lo = ov::asId(a.get()), hi = ov::asId(b.get());
  // Allocation order says nothing about addresses, so the two are sorted first; the expected
  // results below depend on lo being the lower one.
  if (reinterpret_cast<uintptr_t>(lo) > reinterpret_cast<uintptr_t>(hi)) std::swap(lo, hi);
  auto cmp = [](id x, id y) { return ov::send<NSComparisonResult>(x, OV_SEL(compare:), y); };
  EXPECT_EQ(cmp(lo, lo), NSOrderedSame);
  EXPECT_EQ(cmp(lo, hi), NSOrderedAscending);
  EXPECT_EQ(cmp(hi, lo), NSOrderedDescending);
  EXPECT_EQ(raised([&] { cmp(lo, nullptr); }), "NSInvalidArgumentException: nil argument for compare:");
  const std::string warning = "WARNING: The -compare: method for NSObject is deprecated.";
  // Four calls give four lines. The call with nil is among them, so the warning is logged before
  // the argument is refused.
  EXPECT_EQ(log.lines(), std::vector<std::string>(4, warning));
}

struct Legacy : NSObject {
  OV_DECLARE_CLASS(Legacy)
  int oldWay() {
    // Warns and then carries on: the method still returns its result, so old callers keep working.
    OV_WARN_DEPRECATED_METHOD(this, OV_SEL(oldWay), "This method is deprecated, use -newWay"_ns);
    return 5;
  }
};

int legacyFunction() {
  OV_WARN_DEPRECATED_FUNCTION("deprecated ... trivial to code directly"_ns);
  return 6;
}

} // namespace

// Ties the selector to the C++ method; without this, ov::send could not reach oldWay.
OV_REGISTER_CLASS(Legacy, NSObject) { cls.method<&Legacy::oldWay>("oldWay"); }

namespace {

TEST(OnceOnlyWarnings, LoggedOnFirstCallOnly) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  ov::Ref<Legacy> obj = ov::adopt(reinterpret_cast<Legacy *>(Legacy::alloc()->init()));
  // The first of the three calls warns and the others stay silent. A call made before the capture
  // began would use up the warning.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ov::send<int>(obj.get(), OV_SEL(oldWay)), 5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(legacyFunction(), 6);
  const auto lines = log.lines();
  // Stops the test here if the count is wrong, since the lines below index both entries.
  ASSERT_EQ(lines.size(), 2u);
  // Only the start and end are compared, leaving out the source line number between them. The file
  // appears by its bare name, without directories.
  EXPECT_TRUE(lines[0].starts_with("File DiagnosticsTest.cpp: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(". In [Legacy -oldWay] This method is deprecated, use -newWay")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("File DiagnosticsTest.cpp: ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(". In legacyFunction deprecated ... trivial to code directly")) << lines[1];
}

TEST(OnceOnlyWarnings, RacingFirstCallsLogOnce) {
  ov::LogCapture log;
  std::atomic<bool> flag{false};
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      // Eight threads make 8000 calls on one flag, and a single call may get true.
      for (int i = 0; i < 1000; ++i)
        if (ov::firstTime(flag)) ++winners;
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

} // namespace
