// Named-file search, thread helpers, library directories, decimals, library
// resources, the remote-object debug switch and the invocation refusals.
#include "CompatibilitySupport.h"

#include <OrvaneBase/OVCompatibility.h>
#include <OrvaneBase/OVFunctions.h>

#include <dlfcn.h>
#include <thread>

using compatibility_test::ns;
using compatibility_test::raised;
using compatibility_test::ScopedEnv;
using compatibility_test::ScratchDirectory;
using compatibility_test::str;

namespace {

// Every search goes through here, so the once-only warning can be expected
// whatever order the tests run in.
bool searchedBefore = false;
// Sets the flag before the call because a search that raises never returns here, yet the log test
// counts it as the first search too. Setting it afterwards would miss the searches with nil
// arguments.
NSString *findNamedFile(NSArray *paths, NSString *name, NSString *extension) {
  searchedBefore = true;
  return OVFindNamedFile(paths, name, extension);
}

// Builds the array through message sends and casts the result back. The array is not owned by the
// caller, so a pool must be open around it. An empty list gives an empty array rather than nil,
// which keeps the empty-paths row apart from the nil-paths failure.
NSArray *arrayOf(std::initializer_list<std::string> items) {
  id array = ov::send<id>(NSMutableArray::classObject(), OV_SEL(array));
  for (const auto &i : items) ov::send<void>(array, OV_SEL(addObject:), ns(i));
  return reinterpret_cast<NSArray *>(array);
}

TEST(FindNamedFile, FirstDirectoryHoldingTheFileWins) {
  ov::AutoreleasePool pool;
  ScratchDirectory dir;
  const std::string a = dir.path() + "/A", b = dir.path() + "/B", none = dir.path() + "/none";
  dir.file("A/f.txt");
  dir.file("B/f.txt");
  dir.file("B/g");
  const struct {
    // Aggregate initialization in place extends the life of each list's backing array to that of
    // the table. A case copied into a longer-lived object would be left pointing at dead strings,
    // hence the loop by reference.
    std::initializer_list<std::string> paths;
    const char *name;
    const char *extension;
    std::string expected;
  } cases[] = {
      {{a, b}, "f.txt", nullptr, a + "/f.txt"},
      {{b, a}, "f.txt", nullptr, b + "/f.txt"},
      {{a, b}, "f", "txt", a + "/f.txt"},
      {{none, a, b}, "g", nullptr, b + "/g"},
      {{a, b}, "f", nullptr, "<nil>"},
      {{a, b}, "missing", "txt", "<nil>"},
      {{}, "f.txt", nullptr, "<nil>"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(str(findNamedFile(arrayOf(c.paths), ns(c.name), c.extension ? ns(c.extension) : nullptr)), c.expected)
        << c.name;
}

TEST(FindNamedFile, NilArgumentsFailThroughTheAssertionHandler) {
  ov::AutoreleasePool pool;
  NSArray *paths = arrayOf({"/"});
  // The name is checked before the paths: with both nil, the second call below still reports
  // aName. The list is reported once a name is given.
  const std::string name = "NSInternalInconsistencyException: Invalid parameter not satisfying: aName != nil";
  const std::string list = "NSInternalInconsistencyException: Invalid parameter not satisfying: paths != nil";
  EXPECT_EQ(raised([&] { findNamedFile(paths, nullptr, nullptr); }), name);
  EXPECT_EQ(raised([&] { findNamedFile(nullptr, nullptr, "txt"_ns); }), name);
  EXPECT_EQ(raised([&] { findNamedFile(nullptr, "f"_ns, nullptr); }), list);
}

TEST(FindNamedFile, DeprecationIsLoggedOncePerProcess) {
  ov::AutoreleasePool pool;
  // Must be read before the first search, since findNamedFile sets the flag. If an earlier test
  // has already searched, the process has spent its one warning and both calls here must log
  // nothing.
  const bool first = !searchedBefore;
  ov::LogCapture log;
  NSArray *paths = arrayOf({"/"});
  EXPECT_EQ(str(findNamedFile(paths, "no such file here"_ns, nullptr)), "<nil>");
  EXPECT_EQ(str(findNamedFile(paths, "no such file here"_ns, nullptr)), "<nil>");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), first ? 1u : 0u);
  if (first) {
    EXPECT_TRUE(lines[0].starts_with("File OVFunctions.cpp: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(". In OVFindNamedFile deprecated ... trivial to code directly")) << lines[0];
  }
}

TEST(ThreadHelpers, AnswerTheCallingThreadAndItsDictionary) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(OVCurrentThread(), NSThread::currentThread());
  NSMutableDictionary *d = OVCurrentThreadDictionary();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, NSThread::currentThread()->threadDictionary());
  EXPECT_EQ(OVCurrentThreadDictionary(), d);
  NSThread *other = nullptr;
  NSMutableDictionary *otherDictionary = nullptr;
  // Joining at once means the two captured pointers are written before they are read, without a
  // lock. Afterwards they are only compared, not followed, because the thread's objects may be
  // gone by then.
  std::thread([&] {
    ov::AutoreleasePool inner;
    other = OVCurrentThread();
    otherDictionary = OVCurrentThreadDictionary();
  }).join();
  EXPECT_NE(other, NSThread::currentThread());
  EXPECT_NE(otherDictionary, d);
}

TEST(StandardLibraryPaths, AreTheLibraryDirectoriesOfAllDomains) {
  ov::AutoreleasePool pool;
  ScratchDirectory home;
  // HOME points at a scratch directory so that the user entry has a known value, whatever account
  // runs the test.
  ScopedEnv env("HOME", home.path());
  NSArray *paths = NSStandardLibraryPaths();
  ASSERT_NE(paths, nullptr);
  NSArray *expected = NSSearchPathForDirectoriesInDomains(101, 0xffff, YES);
  EXPECT_TRUE(ov::send<BOOL>(paths, OV_SEL(isEqualToArray:), expected));
  // Stops the test before the index count() - 1 is used: the count is unsigned, so an empty array
  // would wrap to a huge index. The user's directory comes first and the system one last.
  ASSERT_GE(paths->count(), 3u);
  EXPECT_EQ(str(reinterpret_cast<NSString *>(paths->objectAtIndex(0))), home.path() + "/.local/share/orvanebase");
  EXPECT_EQ(str(reinterpret_cast<NSString *>(paths->objectAtIndex(paths->count() - 1))),
            "/usr/share/orvanebase/Resources");
}

TEST(DecimalFromComponents, BuildsTheDecimalOfItsParts) {
  ov::AutoreleasePool pool;
  const struct {
    // The value is mantissa times ten to the exponent, so 12345 with -2 reads 123.45. The sign
    // travels separately because the mantissa is unsigned, which lets the largest 64-bit value,
    // 18446744073709551615, through whole.
    unsigned long long mantissa;
    short exponent;
    BOOL negative;
    const char *expected;
  } cases[] = {
      {12345, -2, NO, "123.45"},
      {12345, -2, YES, "-123.45"},
      {0, 0, NO, "0"},
      {7, 3, NO, "7000"},
      {18446744073709551615ull, 0, NO, "18446744073709551615"},
      // Beyond the decimal's 8-bit exponent: too large is not a number.
      {1, 300, NO, "NaN"},
  };
  for (const auto &c : cases) {
    NSDecimal d;
    // Fills the decimal with junk so that a field the function forgets to set shows up in the
    // string instead of passing as a lucky zero.
    memset(&d, 0xa5, sizeof d);
    NSDecimalFromComponents(&d, c.mantissa, c.exponent, c.negative);
    EXPECT_EQ(str(NSDecimalString(&d, nullptr)), c.expected) << c.mantissa << "e" << c.exponent;
  }
  NSDecimalFromComponents(nullptr, 1, 0, NO); // nowhere to store: nothing happens
}

TEST(DecimalFromComponents, IsExportedWithCLinkageFromTheLibrary) {
  // dlsym looks up the plain, unmangled name, so it finds the function only when it is exported
  // with C linkage. Equal addresses show that the header's declaration and the exported symbol are
  // one function.
  void *symbol = dlsym(RTLD_DEFAULT, "NSDecimalFromComponents");
  EXPECT_EQ(symbol, reinterpret_cast<void *>(&NSDecimalFromComponents));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "NSStandardLibraryPaths"), reinterpret_cast<void *>(&NSStandardLibraryPaths));
  Dl_info info;
  // dladdr returns 0 on failure, the reverse of many C calls, and info holds nothing usable in
  // that case. The file name is matched by substring, since the directory and any suffix depend on
  // the installation.
  ASSERT_NE(dladdr(symbol, &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("liborvanebase.so"), std::string::npos) << info.dli_fname;
}

NSString *libraryResource(NSString *name, NSString *type, NSString *directory) {
  return ov::send<NSString *>(NSBundle::classObject(), OV_SEL(pathForLibraryResource:ofType:inDirectory:), name, type,
                              directory);
}

TEST(LibraryResources, UserDirectoryFirstThenTheLibrariesOwn) {
  ov::AutoreleasePool pool;
  ScratchDirectory home;
  ScopedEnv env("HOME", home.path());
  const std::string shipped = str(ov::libraryResourceDirectory()) + "/DTDs/catalog-1_0.dtd";
  // Without a user copy the libraries' own resource directory answers.
  EXPECT_EQ(str(libraryResource("catalog-1_0"_ns, "dtd"_ns, "DTDs"_ns)), shipped);
  // The extension may be part of the name: an empty type and a nil type both leave
  // "catalog-1_0.dtd" as it is, without adding a second dot.
  EXPECT_EQ(str(libraryResource("catalog-1_0.dtd"_ns, ""_ns, "DTDs"_ns)), shipped);
  EXPECT_EQ(str(libraryResource("catalog-1_0.dtd"_ns, nullptr, "DTDs"_ns)), shipped);
  // Created only now, because the three checks above need the user directory to be empty. The same
  // question then has a new answer, so an earlier result must not be remembered. The last check
  // calls the plain function and must agree with the message.
  const std::string mine = home.file(".local/share/orvanebase/DTDs/catalog-1_0.dtd", "<!ELEMENT catalog EMPTY>\n");
  EXPECT_EQ(str(libraryResource("catalog-1_0"_ns, "dtd"_ns, "DTDs"_ns)), mine);
  EXPECT_EQ(str(pathForLibraryResource(NSBundle::classObject(), "catalog-1_0"_ns, "dtd"_ns, "DTDs"_ns)), mine);
}

TEST(LibraryResources, NilWhenNoLibraryDirectoryHasIt) {
  ov::AutoreleasePool pool;
  ScratchDirectory home;
  // An empty home keeps a copy in the real user's directory from answering these questions.
  ScopedEnv env("HOME", home.path());
  EXPECT_EQ(libraryResource("no-such-resource"_ns, "dtd"_ns, "DTDs"_ns), nullptr);
  EXPECT_EQ(libraryResource("catalog-1_0"_ns, "dtd"_ns, "NoSuchDirectory"_ns), nullptr);
  EXPECT_EQ(libraryResource(nullptr, "dtd"_ns, "DTDs"_ns), nullptr);
  EXPECT_EQ(libraryResource(nullptr, nullptr, nullptr), nullptr);
}

TEST(DistantObjectDebug, NonZeroSwitchesLoggingOn) {
  // The rows run in order on one process-wide switch, and -1 shows that the test is for non-zero,
  // not for positive. The last row leaves logging off, which the check after the loop relies on:
  // level 5 sent to NSObject must not turn it on.
  const struct {
    int level;
    BOOL logging;
  } cases[] = {{5, YES}, {0, NO}, {1, YES}, {-1, YES}, {0, NO}};
  for (const auto &c : cases) {
    ov::send<void>(NSDistantObject::classObject(), OV_SEL(setDebug:), c.level);
    EXPECT_EQ(NSDistantObject::loggingEnabled(), c.logging) << c.level;
  }
  // A class without +_enableLogging: is left alone.
  setDebug(NSObject::classObject(), 5);
  EXPECT_FALSE(NSDistantObject::loggingEnabled());
}

TEST(InvocationFrames, BothOperationsRefuse) {
  ov::AutoreleasePool pool;
  NSMethodSignature *signature = NSMethodSignature::signatureWithObjCTypes("v@:");
  NSInvocation *invocation = NSInvocation::invocationWithMethodSignature(signature);
  EXPECT_EQ(raised([&] { ov::send<retval_t>(invocation, OV_SEL(returnFrame:), arglist_t(nullptr)); }),
            "NSGenericException: method returnFrame: not implemented in NSInvocation(instance)");
  // The refusing initialiser leaves the receiver to its owner.
  ov::Ref<NSInvocation> fresh = ov::adopt(reinterpret_cast<NSInvocation *>(NSInvocation::alloc()));
  EXPECT_EQ(raised([&] {
              ov::send<id>(fresh.get(), OV_SEL(initWithArgframe:selector:), arglist_t(nullptr), OV_SEL(description));
            }),
            "NSGenericException: method initWithArgframe:selector: not implemented in NSInvocation(instance)");
}

} // namespace
