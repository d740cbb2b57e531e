// Sorted insertion positions, copying array initialiser, ISO week numbers,
// numbers read from text (also under a locale with a decimal comma) and the
// deprecated attributed substring.
#include "AdditionsSupport.h"

#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Exercises additions to arrays, dates, numbers and attributed strings, usually through both the
// C++ function and the message send, so that the two routes must agree. Most tests walk a table of
// inputs with expected answers inside their own autorelease pool. The number readings are checked
// twice: once in this process and once in a child copy of this program that switches to a
// decimal-comma locale. The parent builds that locale, spawns the child with a marker variable
// set, and judges it by its exit status and a line it prints.
extern char **environ;

using additions_test::ns;
using additions_test::raised;
using additions_test::str;

namespace {

// The array comes from +array, so it is autoreleased and a caller needs a pool in scope. It is
// really a mutable array under an NSArray type.
NSArray *numbers(std::initializer_list<int> values) {
  id array = ov::send<id>(NSMutableArray::classObject(), OV_SEL(array));
  for (int v : values) ov::send<void>(array, OV_SEL(addObject:), NSNumber::numberWithInt(v));
  return reinterpret_cast<NSArray *>(array);
}

// The searched item comes first and the array element second, so ascending means the item belongs
// before that element. A non-null context must point to an int, which counts the calls.
NSComparisonResult numeric(id item, id element, void *context) {
  if (context) ++*static_cast<int *>(context);
  const int a = ov::send<int>(item, OV_SEL(intValue)), b = ov::send<int>(element, OV_SEL(intValue));
  return a < b ? NSOrderedAscending : a > b ? NSOrderedDescending : NSOrderedSame;
}

// The expected position is the one after the last equal element: 5 in {1, 3, 5, 5, 7} gives 4,
// past both fives, while the absent 4 gives 2, before the first of them.
TEST(InsertionPosition, AfterEveryEqualElementByFunctionAndBySelector) {
  ov::AutoreleasePool pool;
  const struct {
    std::initializer_list<int> sorted;
    int item;
    NSUInteger expected;
  } cases[] = {
      {{1, 3, 5, 5, 7}, 5, 4}, {{1, 3, 5, 5, 7}, 0, 0}, {{1, 3, 5, 5, 7}, 9, 5}, {{1, 3, 5, 5, 7}, 1, 1},
      {{1, 3, 5, 5, 7}, 4, 2}, {{1, 3, 5, 5, 7}, 7, 5}, {{1, 3, 5, 5, 7}, 6, 4}, {{}, 5, 0},
      {{5}, 5, 1},             {{5}, 4, 0},             {{2, 2, 2, 2}, 2, 4}, {{1, 2, 3, 4, 5, 6, 7, 8}, 3, 3},
  };
  for (const auto &c : cases) {
    NSArray *array = numbers(c.sorted);
    NSNumber *item = NSNumber::numberWithInt(c.item);
    // Passing this counter here and a null context in the message below runs numeric both with and
    // without a context.
    int calls = 0;
    EXPECT_EQ(insertionPosition(array, ov::asId(item), &numeric, &calls), c.expected) << c.item;
    EXPECT_EQ(ov::send<NSUInteger>(array, OV_SEL(insertionPosition:usingFunction:context:), item,
                                   NSComparator(&numeric), static_cast<void *>(nullptr)),
              c.expected)
        << c.item;
    EXPECT_EQ(ov::send<NSUInteger>(array, OV_SEL(insertionPosition:usingSelector:), item, OV_SEL(compare:)),
              c.expected)
        << c.item;
    EXPECT_EQ(insertionPosition(array, ov::asId(item), OV_SEL(compare:)), c.expected) << c.item;
  }
  // Mutable arrays and strings answer too.
  id words = ov::asId(NSMutableArray::arrayWithObjects("apple"_ns, "fig"_ns, "pear"_ns, nullptr));
  // "grape" sorts after "fig" at index 1 and before "pear" at index 2, hence position 2.
  EXPECT_EQ(ov::send<NSUInteger>(words, OV_SEL(insertionPosition:usingSelector:), "grape"_ns, OV_SEL(compare:)), 2u);
}

// Answers 0 for everything: the search stops at once, and the linear step
// then walks to the end.
NSComparisonResult alwaysSame(id, id, void *) { return NSOrderedSame; }
// An answer outside -1, 0 and 1 also ends the search where it stands.
NSComparisonResult oddAnswer(id item, id element, void *) {
  const int a = ov::send<int>(item, OV_SEL(intValue)), b = ov::send<int>(element, OV_SEL(intValue));
  // Equal and greater both answer 2, which is none of the three named results; only ascending
  // keeps its usual meaning.
  return a < b ? NSOrderedAscending : NSComparisonResult(2);
}

TEST(InsertionPosition, OtherAnswersStopTheSearchAndTheLinearStepMovesOn) {
  ov::AutoreleasePool pool;
  NSArray *array = numbers({1, 3, 5, 5, 7});
  EXPECT_EQ(insertionPosition(array, ov::asId(NSNumber::numberWithInt(0)), &alwaysSame, nullptr), 5u);
  // 2 at index 2 (the 5) is ascending: the search narrows to [0, 2), asks
  // index 1 (the 3): still ascending, then index 0 (the 1) answers 2 and the
  // linear step moves past it to index 1.
  EXPECT_EQ(insertionPosition(array, ov::asId(NSNumber::numberWithInt(2)), &oddAnswer, nullptr), 1u);
  // 6 against the 5 at index 2 answers 2, which ends the search there. The linear step passes both
  // fives and stops at the 7, the first ascending answer, at index 4.
  EXPECT_EQ(insertionPosition(array, ov::asId(NSNumber::numberWithInt(6)), &oddAnswer, nullptr), 4u);
}

TEST(InsertionPosition, RefusalsComeBeforeAnyElementIsRead) {
  ov::AutoreleasePool pool;
  NSArray *array = numbers({1, 2});
  NSNumber *item = NSNumber::numberWithInt(1);
  const std::string nilItem = "NSGenericException: Attempt to find position for nil object in array";
  const std::string nullComparator = "NSGenericException: Attempt to find position with null comparator";
  const std::string unknown = "NSGenericException: Attempt to find position with unknown method";
  EXPECT_EQ(raised([&] { insertionPosition(array, nullptr, &numeric, nullptr); }), nilItem);
  // With both arguments missing the reason names the item, which fixes the order of the checks:
  // item first, comparator second.
  EXPECT_EQ(raised([&] { insertionPosition(array, nullptr, NSComparator(nullptr), nullptr); }), nilItem);
  EXPECT_EQ(raised([&] { insertionPosition(array, ov::asId(item), NSComparator(nullptr), nullptr); }),
            nullComparator);
  EXPECT_EQ(raised([&] { insertionPosition(array, nullptr, OV_SEL(compare:)); }), nilItem);
  // A null selector is refused with the same reason as a null function pointer; a selector that is
  // registered but not implemented by the item gets its own reason.
  EXPECT_EQ(raised([&] { insertionPosition(array, ov::asId(item), SEL(nullptr)); }), nullComparator);
  EXPECT_EQ(raised([&] { insertionPosition(array, ov::asId(item), sel_registerName("noSuchComparison:")); }),
            unknown);
  EXPECT_EQ(raised([&] {
              ov::send<NSUInteger>(array, OV_SEL(insertionPosition:usingSelector:), item,
                                   sel_registerName("noSuchComparison:"));
            }),
            unknown);
  // The empty array still refuses a nil item.
  EXPECT_EQ(raised([&] { insertionPosition(numbers({}), nullptr, OV_SEL(compare:)); }), nilItem);
}

TEST(CopyingInitialiser, YesGivesDistinctEqualImmutableCopies) {
  ov::AutoreleasePool pool;
  id a = ov::send<id>(NSMutableString::classObject(), OV_SEL(stringWithString:), "alpha"_ns);
  id b = ov::send<id>(NSMutableString::classObject(), OV_SEL(stringWithString:), "beta"_ns);
  NSArray *source = NSArray::arrayWithObjects(a, b, nullptr);
  // Taken after the source array has retained the string, so a later difference could come only
  // from the copying initialiser.
  const NSUInteger before = ov::send<NSUInteger>(a, OV_SEL(retainCount));

  ov::Ref<NSArray> copied = ov::adopt(initWithArray(reinterpret_cast<NSArray *>(NSArray::alloc()), source, YES));
  ASSERT_EQ(copied->count(), 2u);
  for (NSUInteger i = 0; i < 2; ++i) {
    id original = source->objectAtIndex(i), copy = copied->objectAtIndex(i);
    EXPECT_NE(copy, original) << i;
    EXPECT_TRUE(ov::send<BOOL>(copy, OV_SEL(isEqual:), original)) << i;
    EXPECT_FALSE(ov::send<BOOL>(copy, OV_SEL(isKindOfClass:), NSMutableString::classObject())) << i;
  }
  // The originals are only read; their copies belong to the new array.
  EXPECT_EQ(ov::send<NSUInteger>(a, OV_SEL(retainCount)), before);
  // Changing the original after the copy shows that the two share no text: the copy must still
  // read "alpha".
  ov::send<void>(a, OV_SEL(appendString:), "!"_ns);
  EXPECT_EQ(str(reinterpret_cast<NSString *>(copied->objectAtIndex(0))), "alpha");

  // Only YES itself asks for copies. A flag of 2, though non-zero, must behave like NO and store
  // the same objects.
  for (BOOL flag : {BOOL(NO), BOOL(2)}) {
    ov::Ref<NSArray> same = ov::adopt(reinterpret_cast<NSArray *>(ov::send<id>(
        NSArray::alloc(), OV_SEL(initWithArray:copyItems:), source, flag)));
    ASSERT_EQ(same->count(), 2u);
    EXPECT_EQ(same->objectAtIndex(0), a) << int(flag);
    EXPECT_EQ(same->objectAtIndex(1), b) << int(flag);
  }
  ov::Ref<NSArray> empty = ov::adopt(initWithArray(reinterpret_cast<NSArray *>(NSArray::alloc()), numbers({}), YES));
  EXPECT_EQ(empty->count(), 0u);
  // A mutable receiver stays mutable.
  ov::Ref<NSArray> mutableCopy =
      ov::adopt(initWithArray(reinterpret_cast<NSArray *>(NSMutableArray::alloc()), source, YES));
  EXPECT_TRUE(ov::send<BOOL>(mutableCopy.get(), OV_SEL(isKindOfClass:), NSMutableArray::classObject()));
}

// Copies itself until the third copy, which raises.
struct CopyCounter : NSObject {
  OV_DECLARE_CLASS(CopyCounter)
  static int live;
  // Counts copies over the whole process and is not reset, so the raise falls on the third copy
  // ever made. Another test that copies these objects would shift it.
  static int copies;
  CopyCounter *initCounter() {
    // Paired with the decrement in counterDealloc, this makes live the number of objects that
    // exist now, originals and copies alike.
    ++live;
    return this;
  }
  id copyWithZone(NSZone *) {
    // Raises before allocating, so the failed third copy adds nothing to live.
    if (++copies == 3) ov::raise(NSGenericException, "no copy today");
    return ov::asId(reinterpret_cast<CopyCounter *>(ov::send<id>(classObject(), OV_SEL(alloc)))->initCounter());
  }
  // Installed as a raw method implementation, hence the explicit self and selector parameters. It
  // has to pass dealloc on to the superclass, or the object would not be freed.
  static void counterDealloc(CopyCounter *self, SEL) {
    --live;
    ov::sendSuper<void>(classObject(), self, OV_SEL(dealloc));
  }
};
int CopyCounter::live = 0;
int CopyCounter::copies = 0;

} // namespace

// initCounter is absent here because it is called directly from C++; the two entries below are
// reached through messages and must be registered.
OV_REGISTER_CLASS(CopyCounter, NSObject) {
  cls.method<&CopyCounter::copyWithZone>("copyWithZone:");
  cls.imp("dealloc", &CopyCounter::counterDealloc);
}

namespace {

// Four originals give live 4, two copies raise it to 6, and the third copy raises the exception.
// The initialiser must release those two on the way out, which brings live back to 4.
TEST(CopyingInitialiser, ACopyThatRaisesReleasesTheCopiesMade) {
  ov::AutoreleasePool pool;
  id items[4];
  for (id &i : items)
    i = ov::asId(reinterpret_cast<CopyCounter *>(ov::send<id>(CopyCounter::classObject(), OV_SEL(alloc)))->initCounter());
  NSArray *source = NSArray::arrayWithObjects(static_cast<const id *>(items), 4);
  // Drops the creation references, leaving the source array to keep the four objects alive.
  for (id i : items) ov::send<void>(i, OV_SEL(release));
  ASSERT_EQ(CopyCounter::live, 4);
  // The reference is held outside the call, so the receiver is still released at the end of the
  // scope although its initialiser raised.
  ov::Ref<NSArray> receiver = ov::adopt(reinterpret_cast<NSArray *>(NSArray::alloc()));
  EXPECT_EQ(raised([&] { initWithArray(receiver.get(), source, YES); }), "NSGenericException: no copy today");
  EXPECT_EQ(CopyCounter::live, 4); // the two copies made are gone again
}

// Noon keeps the moment well away from midnight, so the tables test the day and not a zone
// boundary.
NSCalendarDate *day(int year, int month, int dayOfMonth, NSTimeZone *zone) {
  return NSCalendarDate::dateWithYear(year, month, dayOfMonth, 12, 0, 0, zone);
}

// ISO weeks start on Monday and week 1 is the one with the year's first Thursday. So 1 January
// 2010, a Friday, still lies in week 53 of 2009, and Monday 29 December 2008 already lies in week
// 1 of 2009.
TEST(WeekOfYear, IsoWeeksAcrossYearEdges) {
  ov::AutoreleasePool pool;
  NSTimeZone *gmt = NSTimeZone::timeZoneForSecondsFromGMT(0);
  const struct {
    int year, month, day;
    int week;
  } cases[] = {
      {2010, 1, 7, 1},   {2010, 1, 3, 53}, {2010, 1, 4, 1},   {2010, 1, 1, 53},  {2010, 1, 2, 53},
      {2010, 1, 10, 1},  {2010, 1, 11, 2}, {2009, 12, 31, 53}, {2009, 12, 28, 53}, {2009, 12, 27, 52},
      {2010, 12, 31, 52}, {2011, 1, 2, 52}, {2011, 1, 3, 1},   {2008, 12, 29, 1}, {2008, 12, 28, 52},
      {2012, 12, 31, 1}, {2015, 12, 31, 53}, {2016, 1, 3, 53}, {2016, 2, 29, 9},  {2020, 12, 31, 53},
  };
  for (const auto &c : cases) {
    NSCalendarDate *d = day(c.year, c.month, c.day, gmt);
    EXPECT_EQ(weekOfYear(d), c.week) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(ov::send<int>(d, OV_SEL(weekOfYear)), c.week) << c.year << "-" << c.month << "-" << c.day;
  }
  // The receiver's own zone decides the day: late on Sunday 3 January 2010 in
  // New York is already Monday in GMT.
  NSTimeZone *newYork = NSTimeZone::timeZoneWithName("America/New_York"_ns);
  // Without data for this zone the check is left out and the test does not fail.
  if (newYork) {
    // 22:00 in New York is 03:00 GMT on Monday 4 January, which would be week 1; the expected 53
    // shows that the local Sunday counts.
    NSCalendarDate *late = NSCalendarDate::dateWithYear(2010, 1, 3, 22, 0, 0, newYork);
    EXPECT_EQ(weekOfYear(late), 53);
  }
}

double valueOf(NSString *s) {
  NSNumber *n = ov::send<NSNumber *>(NSNumber::classObject(), OV_SEL(valueFromString:), s);
  EXPECT_NE(n, nullptr);
  // The number must be stored as a double even when the text looks like an integer, as in "12abc".
  EXPECT_STREQ(ov::send<const char *>(n, OV_SEL(objCType)), "d");
  return ov::send<double>(n, OV_SEL(doubleValue));
}

struct Reading {
  const char *text;
  double value;
};
// Leading white space is skipped and the longest numeric prefix counts: "3,5" stops at the comma
// and gives 3, "0X1.8P1" is 1.5 times 2, and "1e400" overflows to infinity. Text without a number
// gives 0.
const Reading readings[] = {
    {"3.5", 3.5},         {"12abc", 12.0},       {"abc", 0.0},        {"", 0.0},          {"  \t\n-2.25e2x", -225.0},
    {"+.5", 0.5},         {"1e-7", 1e-7},        {"0x1p-2", 0.25},    {"0X1.8P1", 3.0},   {"0x10", 16.0},
    {"inf", INFINITY},    {"-Infinity", -INFINITY}, {"1e400", INFINITY}, {"3,5", 3.0},   {"1 000", 1.0},
    {"0.1", 0.1},         {"-0", -0.0},
};

void expectReadings() {
  ov::AutoreleasePool pool;
  for (const auto &r : readings) {
    const double v = valueOf(ns(r.text));
    EXPECT_EQ(v, r.value) << "'" << r.text << "'";
    // -0.0 equals 0.0, so only the sign bit can tell whether "-0" kept its sign.
    EXPECT_EQ(std::signbit(v), std::signbit(r.value)) << "'" << r.text << "'";
  }
  // NaN is unequal to itself, so these readings cannot go into the table and its equality check.
  EXPECT_TRUE(std::isnan(valueOf("nan"_ns)));
  EXPECT_TRUE(std::isnan(valueOf("  NAN(123)"_ns)));
  EXPECT_EQ(valueOf(nullptr), 0.0);
  EXPECT_EQ(ov::send<double>(valueFromString(NSNumber::classObject(), nullptr), OV_SEL(doubleValue)), 0.0);
}

TEST(ValueFromString, ReadsAsStrtodInTheCLocale) { expectReadings(); }

constexpr const char *kLocaleChild = "OV_TEST_NUMBER_LOCALE_CHILD";

// Runs in the child only, with the locale built by the parent.
TEST(ValueFromStringChild, UnderADecimalCommaLocale) {
  // In an ordinary run of the whole program the variable is unset and this test skips itself.
  if (!getenv(kLocaleChild)) GTEST_SKIP() << "runs as the child of ValueFromString.IgnoresTheProcessLocale";
  // The locale changes for the whole process, which is why this happens in a child and leaves the
  // other tests alone.
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // The process locale really reads a comma ...
  ASSERT_EQ(strtod("3,5", nullptr), 3.5);
  // Here the dot ends the number, so atof yields 3, while valueFromString must still read 3.5 from
  // the same text.
  ASSERT_EQ(atof("3.5"), 3.0);
  // ... and the readings do not change.
  expectReadings();
  // A skipped test also exits with status 0, so the parent looks for this line as proof that the
  // checks were reached.
  printf("@@ child ran\n");
  fflush(stdout);
}

// Runs this program again as the child test, with LOCPATH pointing at a
// locale directory; answers the child's exit status and its output.
std::pair<int, std::string> runLocaleChild(const std::string &localePath) {
  // readlink writes no terminating null, so one byte is kept free for the one added below.
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {-1, "<no /proc/self/exe>"};
  exe[n] = '\0';
  // The filter must match the suite and test name of the child test above; with a stale name the
  // marker line would be missing.
  std::vector<std::string> args = {exe, "--gtest_filter=ValueFromStringChild.UnderADecimalCommaLocale"};
  std::vector<std::string> env;
  // Inherited locale settings are dropped so that only the directory given here counts; the "LANG"
  // prefix covers LANGUAGE too. LSAN_OPTIONS is left out because it is rebuilt below.
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "LC_", 3) != 0 && strncmp(*e, "LANG", 4) != 0 && strncmp(*e, "LOCPATH=", 8) != 0 &&
        strncmp(*e, "LSAN_OPTIONS=", 13) != 0)
      env.emplace_back(*e);
  env.push_back(std::string(kLocaleChild) + "=1");
  env.push_back("LOCPATH=" + localePath);
  // The C library keeps the search path of a loaded locale for good; the
  // leak checker of a sanitizer build is told so, and only that.
  const std::string suppressions = localePath + "/leaks.supp";
  if (FILE *f = fopen(suppressions.c_str(), "w")) {
    fputs("leak:argz_add_sep\n", f); // no anchor: matches __argz_add_sep too (gcc's runtime names that one)
    fclose(f);
  }
  // Options already set are kept and the suppression is appended after a colon, so "a=1" becomes
  // "a=1:suppressions=...".
  const char *lsan = getenv("LSAN_OPTIONS");
  env.push_back(std::string("LSAN_OPTIONS=") + (lsan && *lsan ? std::string(lsan) + ":" : std::string()) +
                "suppressions=" + suppressions);
  // These vectors point into the strings of args and env, so neither may be changed again before
  // the spawn. Both lists end with a null pointer.
  std::vector<char *> argv, envp;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return {-1, "<pipe failed>"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate onto standard output must come before both pipe ends are closed in the child.
  // Standard error is not redirected and so does not appear in the returned text.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid;
  const int rc = posix_spawn(&pid, exe, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end, or the read loop would not see end of file after
  // the child exits.
  close(fds[1]);
  // posix_spawn returns its error code directly; on failure there is no child to wait for, only
  // the read end to close.
  if (rc != 0) {
    close(fds[0]);
    return {-1, "<spawn failed>"};
  }
  std::string out;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(got));
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading to the end, because a child blocked on a full pipe would not exit.
  waitpid(pid, &status, 0);
  // A child killed by a signal answers -1, which the caller cannot mistake for success.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(ValueFromString, IgnoresTheProcessLocale) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ovlocale-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so from here on tmpl holds the real directory
  // name.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  // A destructor does the clean-up because the skip below, like a fatal assertion, returns early.
  // The error_code overload keeps a failed removal from throwing out of it.
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } remove{tmpl};
  const std::string build = "localedef -i de_DE -f UTF-8 '" + tmpl + "/de_DE.UTF-8' >/dev/null 2>&1";
  const int built = std::system(build.c_str());
  // localedef answers 1 for warnings; the locale is usable when its directory exists.
  if (built == -1 || !std::filesystem::exists(tmpl + "/de_DE.UTF-8/LC_NUMERIC"))
    GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
  const auto [status, out] = runLocaleChild(tmpl);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("@@ child ran"), std::string::npos) << out;
}

TEST(DeprecatedAttributedSubstring, WarnsOnceAndAnswersTheSubstring) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  ov::Ref<NSAttributedString> text = ov::adopt(
      reinterpret_cast<NSAttributedString *>(NSAttributedString::alloc())->initWithString("hello world"_ns));
  for (int i = 0; i < 3; ++i) {
    // Offset 6 with length 5 covers exactly "world" in the 11 characters of "hello world".
    NSAttributedString *sub = attributedSubstringWithRange(text.get(), NSMakeRange(6, 5));
    EXPECT_EQ(str(sub->string()), "world");
  }
  NSAttributedString *sent = ov::send<NSAttributedString *>(text.get(), OV_SEL(attributedSubstringWithRange:),
                                                            NSMakeRange(0, 5));
  EXPECT_EQ(str(sent->string()), "hello");
  // The first 17 characters are the exception name and its colon; the rest of the reason is left
  // open.
  EXPECT_EQ(raised([&] { attributedSubstringWithRange(text.get(), NSMakeRange(6, 50)); }).substr(0, 17),
            "NSRangeException:");
  // Read after all the calls, by function and by message, so a second warning from either route
  // would show up in the count.
  const auto lines = log.lines();
  ASSERT_LE(lines.size(), 1u); // at most once per process; this may not be the first call
  if (!lines.empty()) {
    EXPECT_TRUE(lines[0].starts_with("File NSAttributedStringAdditions.cpp: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(
        ". In [NSAttributedString -attributedSubstringWithRange:] This method is deprecated, use "
        "-attributedSubstringFromRange:"))
        << lines[0];
  }
}

} // namespace
