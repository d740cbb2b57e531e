// Errors, assertions, the process, files, bundles, defaults and property lists.
#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string utf8(NSString *s) { return s ? std::string(s->UTF8String()) : std::string("(nil)"); }
template <class T> id objectAt(T *array, NSUInteger i) { return ov::send<id>(array, OV_SEL(objectAtIndex:), i); }
template <class T> NSUInteger countOf(T *collection) { return ov::send<NSUInteger>(collection, OV_SEL(count)); }
template <class T> id valueFor(T *dict, NSString *key) { return ov::send<id>(dict, OV_SEL(objectForKey:), key); }

TEST(Errors, DomainCodeAndDescriptions) {
  ov::AutoreleasePool pool;
  id info = ov::send<id>(objc_lookUpClass("NSMutableDictionary"), OV_SEL(dictionary));
  ov::send<void>(info, OV_SEL(setObject:forKey:), "No such file or directory"_ns, NSLocalizedDescriptionKey);
  NSError *e = NSError::errorWithDomain(NSPOSIXErrorDomain, 2, reinterpret_cast<NSDictionary *>(info));
  EXPECT_EQ(e->code(), 2);
  EXPECT_EQ(utf8(e->domain()), "NSPOSIXErrorDomain");
  EXPECT_EQ(utf8(e->localizedDescription()), "No such file or directory");
  EXPECT_EQ(utf8(e->description()), "Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"");
  NSError *bare = NSError::errorWithDomain("OVTestDomain"_ns, -3, nullptr);
  EXPECT_EQ(utf8(bare->localizedDescription()), "The operation could not be completed. (OVTestDomain error -3.)");
  EXPECT_FALSE(e->isEqual(bare));
  EXPECT_TRUE(e->isEqual(NSError::errorWithDomain(NSPOSIXErrorDomain, 2, reinterpret_cast<NSDictionary *>(info))));
  EXPECT_THROW(NSError::errorWithDomain(nullptr, 1, nullptr), ov::Exception);
}

TEST(Assertions, FailuresRaiseInternalInconsistencyWithTheDescription) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  try {
    NSAssertionHandler::currentHandler()->handleFailureInFunction("parse"_ns, "Parser.cpp"_ns, 12,
                                                                  "bad count %d"_ns, 7);
    FAIL();
  } catch (const ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSInternalInconsistencyException: bad count 7");
  }
  EXPECT_TRUE(log.contains("*** Assertion failure in parse, Parser.cpp:12"));
  try {
    NSObject *obj = reinterpret_cast<NSObject *>(NSObject::alloc()->init());
    ov::Ref<NSObject> keep = ov::adopt(obj);
    NSAssertionHandler::currentHandler()->handleFailureInMethod(OV_SEL(doThis:), obj, "X.cpp"_ns, 3, "%@"_ns,
                                                                "why"_ns);
    FAIL();
  } catch (const ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSInternalInconsistencyException: why");
  }
  EXPECT_TRUE(log.contains("*** Assertion failure in -[NSObject doThis:], X.cpp:3"));
  EXPECT_THROW(NSCAssert(1 == 2, "never %s"_ns, "true"), ov::Exception);
  NSCAssert(1 == 1, "not raised"_ns);
}

TEST(Process, ArgumentsEnvironmentAndUniqueStrings) {
  ov::AutoreleasePool pool;
  NSProcessInfo *p = NSProcessInfo::processInfo();
  EXPECT_EQ(p, NSProcessInfo::processInfo());
  auto *args = p->arguments();
  ASSERT_GE(countOf(args), 1u);
  std::string first = utf8(reinterpret_cast<NSString *>(objectAt(args, 0)));
  EXPECT_NE(first.find("test_FoundationSystem"), std::string::npos) << first;
  EXPECT_EQ(utf8(p->processName()), "test_FoundationSystem");
  EXPECT_EQ(p->processIdentifier(), (int)getpid());
  const char *path = getenv("PATH");
  if (path) {
    EXPECT_EQ(utf8(reinterpret_cast<NSString *>(valueFor(p->environment(), "PATH"_ns))), path);
  }
  NSString *a = p->globallyUniqueString(), *b = p->globallyUniqueString();
  EXPECT_FALSE(a->isEqualToString(b));
  EXPECT_GT(a->length(), 20u);
}

TEST(Files, DirectoriesFilesAndRemoval) {
  ov::AutoreleasePool pool;
  NSFileManager *fm = NSFileManager::defaultManager();
  char tmpl[] = "/tmp/ovsysXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  NSString *deep = NSString::stringWithUTF8String((root + "/a/b/c").c_str());
  NSError *error = nullptr;
  ASSERT_TRUE(fm->createDirectoryAtPath(deep, YES, nullptr, &error));
  BOOL isDir = NO;
  EXPECT_TRUE(fm->fileExistsAtPath(deep, &isDir));
  EXPECT_TRUE(isDir);
  EXPECT_FALSE(fm->createDirectoryAtPath(deep, NO, nullptr, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), EEXIST);
  std::ofstream(root + "/a/file.txt") << "hello";
  NSString *file = NSString::stringWithUTF8String((root + "/a/file.txt").c_str());
  EXPECT_TRUE(fm->isReadableFileAtPath(file));
  auto *listing = fm->contentsOfDirectoryAtPath(NSString::stringWithUTF8String((root + "/a").c_str()), nullptr);
  ASSERT_EQ(countOf(listing), 2u);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(objectAt(listing, 0))), "b");
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(objectAt(listing, 1))), "file.txt");
  EXPECT_TRUE(fm->removeItemAtPath(NSString::stringWithUTF8String(root.c_str()), &error));
  EXPECT_FALSE(fm->fileExistsAtPath(NSString::stringWithUTF8String(root.c_str())));
  EXPECT_FALSE(fm->removeItemAtPath(NSString::stringWithUTF8String(root.c_str()), &error));
  EXPECT_EQ(error->code(), ENOENT);
}

TEST(Paths, LibraryDirectoriesByDomain) {
  ov::AutoreleasePool pool;
  auto *user = NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSUserDomainMask, NO);
  ASSERT_EQ(countOf(user), 1u);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(objectAt(user, 0))), "~/.local/share/orvanebase");
  auto *all = NSSearchPathForDirectoriesInDomains(NSAllLibrariesDirectory, NSAllDomainsMask, YES);
  ASSERT_GE(countOf(all), 3u);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(objectAt(all, 0))), utf8(NSHomeDirectory()) + "/.local/share/orvanebase");
  // Run from the build tree, the tree's resources come first among the local ones.
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(objectAt(all, 1))), std::string(OV_SOURCE_DIR) + "/Resources");
  EXPECT_EQ(countOf(NSSearchPathForDirectoriesInDomains(NSDeveloperDirectory, NSAllDomainsMask, YES)), 0u);
}

TEST(Bundles, LibraryResourcesAreFoundThroughTheirClasses) {
  ov::AutoreleasePool pool;
  NSBundle *lib = NSBundle::bundleForClass(NSObject::classObject());
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(utf8(lib->resourcePath()), std::string(OV_SOURCE_DIR) + "/Resources");
  NSString *loc = lib->pathForResource("Locale"_ns, "encodings"_ns, "Languages"_ns);
  EXPECT_EQ(utf8(loc), std::string(OV_SOURCE_DIR) + "/Resources/Languages/Locale.encodings");
  EXPECT_EQ(lib->pathForResource("Locale.encodings"_ns, ""_ns, "Languages"_ns)->length(), loc->length());
  EXPECT_EQ(lib->pathForResource("Missing"_ns, "dtd"_ns, "DTDs"_ns), nullptr);
  EXPECT_EQ(NSBundle::bundleWithPath("/no/such/dir"_ns), nullptr);
  NSBundle *main = NSBundle::mainBundle();
  ASSERT_NE(main, nullptr);
  EXPECT_NE(utf8(main->bundlePath()).find("/Tests"), std::string::npos);
  // A class of this program is not one of the libraries'.
  EXPECT_EQ(NSBundle::bundleForClass(nullptr), main);
}

TEST(PropertyLists, TextFormFixture) {
  ov::AutoreleasePool pool;
  NSString *error = nullptr;
  id plist = OVPropertyListFromFile(NSString::stringWithUTF8String(OV_TEST_DATA_DIR "/sample.plist"), &error);
  ASSERT_NE(plist, nullptr) << utf8(error);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(valueFor(plist, "name"_ns))), "Orvane \"base\"");
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(valueFor(plist, "version"_ns))), "0.1");
  id flags = valueFor(plist, "flags"_ns);
  ASSERT_EQ(countOf(flags), 3u);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(objectAt(flags, 1))), "beta gamma");
  id nested = valueFor(plist, "nested"_ns);
  EXPECT_EQ(countOf(valueFor(nested, "empty"_ns)), 0u);
  id blob = valueFor(nested, "blob"_ns);
  ASSERT_EQ(ov::send<NSUInteger>(blob, OV_SEL(length)), 3u);
  const auto *bytes = static_cast<const unsigned char *>(ov::send<const void *>(blob, OV_SEL(bytes)));
  EXPECT_EQ(bytes[0], 0x0a);
  EXPECT_EQ(bytes[2], 0xff);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(valueFor(nested, "tab"_ns))), "a\tb\xC3\xA9" "A");
  // The shipped locale table reads as a dictionary.
  id table = OVPropertyListFromFile(NSString::stringWithUTF8String(OV_SOURCE_DIR "/Resources/Languages/Locale.encodings"),
                                    &error);
  ASSERT_NE(table, nullptr) << utf8(error);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(valueFor(table, "de_DE"_ns))), "NSISOLatin1StringEncoding");
}

// Bytes no error text can hold as they are are quoted; the text after a
// U+0000 counts; and the byte and string readers answer alike.
TEST(PropertyLists, AwkwardBytesGetTheSameAnswerFromBothReaders) {
  ov::AutoreleasePool pool;
  std::ifstream in(OV_TEST_DATA_DIR "/plist-error-text-high-byte.txt", std::ios::binary);
  std::string highByte((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(highByte, "\xFF");
  struct Case {
    std::string text;
    const char *error; // nullptr: read
  } cases[] = {
      {highByte, "line 1: unexpected character '\\xFF'"},
      {std::string("\0", 1), "line 1: unexpected character '\\x00'"},
      {std::string("{ a = b; }\0junk", 15), "line 1: unexpected text after the value"},
      {std::string("\xEF\xBB\xBF\xEF\xBB\xBF{ a = b; }"), "line 1: unexpected character '\\xEF'"},
      {std::string("\xEF\xBB\xBF{ a = b; }"), nullptr},
      {std::string("\"a\0b\"", 5), nullptr},
  };
  for (const Case &c : cases) {
    NSString *byteError = nullptr, *stringError = nullptr;
    id fromBytes = OVPropertyListFromUTF8(c.text.data(), c.text.size(), &byteError);
    NSString *text = reinterpret_cast<NSString *>(ov::send<id>(
        NSString::alloc()->initWithBytes(c.text.data(), (NSUInteger)c.text.size(), NSUTF8StringEncoding),
        OV_SEL(autorelease)));
    if (!c.error) {
      ASSERT_NE(fromBytes, nullptr) << utf8(byteError);
      ASSERT_NE(text, nullptr);
      id fromString = OVPropertyListFromString(text, &stringError);
      ASSERT_NE(fromString, nullptr) << utf8(stringError);
      EXPECT_TRUE(ov::send<BOOL>(fromBytes, OV_SEL(isEqual:), fromString));
      continue;
    }
    EXPECT_EQ(fromBytes, nullptr);
    EXPECT_EQ(utf8(byteError), c.error);
    if (!text) continue; // no UTF-8: only the byte reader sees it
    EXPECT_EQ(OVPropertyListFromString(text, &stringError), nullptr);
    EXPECT_EQ(utf8(stringError), c.error);
  }
  NSString *error = nullptr;
  id quotedNul = OVPropertyListFromUTF8("\"a\0b\"", 5, &error);
  EXPECT_EQ(ov::send<NSUInteger>(quotedNul, OV_SEL(length)), 3u);
}

TEST(PropertyLists, MalformedTextIsRefusedWithAPlace) {
  ov::AutoreleasePool pool;
  struct Case {
    const char *text;
    const char *error;
  } cases[] = {
      {"{ a = b }", "line 1: expected ';' after a dictionary entry"},
      {"{ a = b;\n c d; }", "line 2: expected '=' after a dictionary key"},
      {"( a, b", "line 1: unterminated array"},
      {"\"open", "line 1: unterminated quoted string"},
      {"<0a0>", "line 1: odd number of hex digits in <data>"},
      {"a b", "line 1: unexpected text after the value"},
      {"", "line 1: unexpected end of text"},
      {"/* never closed", "line 1: unterminated comment"},
  };
  for (const Case &c : cases) {
    NSString *error = nullptr;
    EXPECT_EQ(OVPropertyListFromUTF8(c.text, strlen(c.text), &error), nullptr) << c.text;
    EXPECT_EQ(utf8(error), c.error) << c.text;
  }
  std::string deep(100000, '(');
  NSString *error = nullptr;
  EXPECT_EQ(OVPropertyListFromUTF8(deep.data(), deep.size(), &error), nullptr);
  EXPECT_EQ(utf8(error).find("nesting too deep") != std::string::npos, true);
}

TEST(Defaults, DomainsAndLocaleDictionary) {
  ov::AutoreleasePool pool;
  NSUserDefaults *d = NSUserDefaults::standardUserDefaults();
  id reg = ov::send<id>(objc_lookUpClass("NSMutableDictionary"), OV_SEL(dictionary));
  ov::send<void>(reg, OV_SEL(setObject:forKey:), "registered"_ns, "OVTestKey"_ns);
  ov::send<void>(reg, OV_SEL(setObject:forKey:), "YES"_ns, "OVTestFlag"_ns);
  d->registerDefaults(reinterpret_cast<NSDictionary *>(reg));
  EXPECT_EQ(utf8(d->stringForKey("OVTestKey"_ns)), "registered");
  d->setObject("set"_ns, "OVTestKey"_ns);
  EXPECT_EQ(utf8(d->stringForKey("OVTestKey"_ns)), "set");
  d->removeObjectForKey("OVTestKey"_ns);
  EXPECT_EQ(utf8(d->stringForKey("OVTestKey"_ns)), "registered");
  EXPECT_TRUE(d->boolForKey("OVTestFlag"_ns));
  EXPECT_FALSE(d->boolForKey("OVNoSuchKey"_ns));
  auto *all = d->dictionaryRepresentation();
  EXPECT_NE(valueFor(all, "NSDecimalSeparator"_ns), nullptr);
  EXPECT_NE(valueFor(all, "NSLanguages"_ns), nullptr);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(valueFor(all, "OVTestKey"_ns))), "registered");
}

} // namespace
