// Debug switches read from a real command line, formatted output, and system
// error objects.
//
// The debug set is built once per process, so its test starts this very test
// binary again as a child with "--ZEM-Debug=" arguments and reads what the
// child reports on standard output.
#include "AdditionsSupport.h"

#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>
#include <OrvaneBase/OVDebug.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSSet.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the debug switches in a separate process, then checks formatted output and system error
// objects in this one. The parent builds an argument list and environment, starts its own
// executable with a filter for the reporting test, and collects standard output through a pipe.
// The report travels as marked lines, which are stripped of their mark and compared as one list,
// order included. The Printf tests share a fixture with a temporary file, writing through OVPrintf
// and reading back from the start.
extern char **environ;

using additions_test::ns;
using additions_test::str;

namespace {

constexpr const char *kChildVariable = "OV_ADDITIONS_DEBUG_CHILD";
// Sets the report apart from what the test framework prints on the same stream; lines without it
// are dropped.
constexpr const char *kMark = "@@ ";

// Runs in the child only: reports the set and a few lookups.
TEST(DebugSetChild, Report) {
  // In an ordinary run the variable is unset and the test skips, since the command line would not
  // hold the expected switches.
  if (!getenv(kChildVariable)) GTEST_SKIP() << "runs as the child of DebugSet.FromTheRealCommandLine";
  ov::AutoreleasePool pool;
  // First calls racing from several threads all see the one set.
  std::atomic<int> yes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      ov::AutoreleasePool threadPool;
      if (OVDebugSet("with space"_ns)) ++yes;
    });
  for (auto &t : threads) t.join();
  printf("%sthreads=%d\n", kMark, yes.load());
  // OVDebugSet before -debugSet: it builds the set on its own.
  for (const char *level : {"Foo", "foo", "", "Bar", "Baz", "with space", "Foo=1"})
    printf("%sOVDebugSet(%s)=%s\n", kMark, level, OVDebugSet(ns(level)) ? "YES" : "NO");
  NSProcessInfo *info = NSProcessInfo::processInfo();
  NSMutableSet *set = debugSet(info);
  // Compares pointers: the direct call and the message must give the same set object, not merely
  // equal ones.
  printf("%ssame=%s\n", kMark, set == ov::send<NSMutableSet *>(info, OV_SEL(debugSet)) ? "YES" : "NO");
  std::vector<std::string> members;
  NSArray *all = ov::send<NSArray *>(set, OV_SEL(allObjects));
  for (NSUInteger i = 0; i < all->count(); ++i) members.push_back(str(ov_cast<NSString>(all->objectAtIndex(i))));
  // A set has no defined order, so the names are sorted to make the report comparable. The empty
  // name comes first, and "Foo" comes before "Foo=1".
  std::sort(members.begin(), members.end());
  for (const auto &m : members) printf("%smember=[%s]\n", kMark, m.c_str());
  fflush(stdout);
}

// Answers the child's marked lines without their mark. Failures come back as a line in angle
// brackets, so they appear in the comparison with the expected list.
std::vector<std::string> runChild(const std::vector<std::string> &extraArguments) {
  char exe[4096];
  // readlink adds no terminating zero, so one byte is kept free for the one set below.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {"<no /proc/self/exe>"};
  exe[n] = '\0';

  std::vector<std::string> args = {exe, "--gtest_filter=DebugSetChild.Report"};
  args.insert(args.end(), extraArguments.begin(), extraArguments.end());
  std::vector<char *> argv;
  // The pointers refer into the strings of args, so they are taken after the last insertion; a
  // later one could move the strings.
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char **e = environ; *e; ++e) envStore.emplace_back(*e);
  envStore.push_back(std::string(kChildVariable) + "=1");
  std::vector<char *> envp;
  for (auto &e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {"<pipe failed>"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid;
  // posix_spawn answers the error number itself and does not report through errno, so rc is
  // compared with 0.
  const int rc = posix_spawn(&pid, exe, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the read loop below would never see the end of the
  // stream.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return {"<spawn failed>"};
  }
  std::string output;
  char buf[4096];
  ssize_t got;
  // Reads to the end before waiting for the child. Waiting first could hang both, with the child
  // blocked on a full pipe. A read interrupted by a signal is tried again.
  while ((got = read(fds[0], buf, sizeof buf)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) output.append(buf, size_t(got));
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  std::vector<std::string> marked;
  size_t at = 0;
  while (at < output.size()) {
    size_t nl = output.find('\n', at);
    if (nl == std::string::npos) nl = output.size();
    const std::string line = output.substr(at, nl - at);
    if (line.rfind(kMark, 0) == 0) marked.push_back(line.substr(strlen(kMark)));
    at = nl + 1;
  }
  // A child that crashed or failed adds a line that no expected list contains, even if its report
  // was complete.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) marked.push_back("<child failed>");
  return marked;
}

TEST(DebugSet, FromTheRealCommandLine) {
  // The prefix counts at the start of an argument and in exact case, so the x--, --zem-debug and
  // --ZEM-DEBUG forms are ignored. The rest is the name: it may be empty or hold another '=', as
  // in Foo=1. Repeating Foo adds no second member.
  const auto report = runChild({"--ZEM-Debug=Foo", "--ZEM-Debug=", "--ZEM-Debug=Foo", "--zem-debug=Bar",
                                "x--ZEM-Debug=Baz", "--ZEM-Debug=with space", "--ZEM-Debug=Foo=1",
                                "--ZEM-DEBUG=Qux"});
  const std::vector<std::string> expected = {
      "threads=8",
      "OVDebugSet(Foo)=YES",   "OVDebugSet(foo)=NO",         "OVDebugSet()=YES",   "OVDebugSet(Bar)=NO",
      "OVDebugSet(Baz)=NO",    "OVDebugSet(with space)=YES", "OVDebugSet(Foo=1)=YES", "same=YES",
      "member=[]",             "member=[Foo]",               "member=[Foo=1]",       "member=[with space]",
  };
  EXPECT_EQ(report, expected);
}

TEST(DebugSet, NoSwitchesGiveAnEmptySet) {
  // Two near misses: the first has no '=' after Debug, the second lacks the leading dashes. The
  // report then has no member lines.
  const auto report = runChild({"--ZEM-Debugging", "ZEM-Debug=Foo"});
  const std::vector<std::string> expected = {
      "threads=0",
      "OVDebugSet(Foo)=NO", "OVDebugSet(foo)=NO",        "OVDebugSet()=NO",    "OVDebugSet(Bar)=NO",
      "OVDebugSet(Baz)=NO", "OVDebugSet(with space)=NO", "OVDebugSet(Foo=1)=NO", "same=YES",
  };
  EXPECT_EQ(report, expected);
}

// ---------------------------------------------------------------- OVPrintf

// Each test writes into its own temporary file and reads the bytes back.
class Printf : public ::testing::Test {
protected:
  // A fatal failure here skips the test body, but TearDown still runs, which is why it checks the
  // file again.
  void SetUp() override { ASSERT_NE(file, nullptr); }
  void TearDown() override {
    if (file) fclose(file);
  }
  std::string written() {
    // On a stream open for both, C requires a flush or a reposition between writing and reading.
    fflush(file);
    rewind(file);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
    return out;
  }

  ov::AutoreleasePool pool;
  FILE *file = tmpfile();
};

TEST_F(Printf, WritesFormattedBytes) {
  // %5.2f rounds to 3.14 and pads it to five characters, hence the space after the bar.
  EXPECT_TRUE(OVPrintf(file, "%@ %d %s|%5.2f\n"_ns, "obj"_ns, -12, "c", 3.14159));
  EXPECT_EQ(written(), "obj -12 c| 3.14\n");
}

TEST_F(Printf, EmptyTextWritesNothingAndSucceeds) {
  EXPECT_TRUE(OVPrintf(file, ""_ns));
  EXPECT_TRUE(OVPrintf(file, "%@"_ns, ""_ns));
  EXPECT_EQ(written(), "");
}

TEST_F(Printf, TextOutsideTheCStringEncodingIsWrittenAsUTF8) {
  const unichar units[] = {'x', 0x4E2D, 0x20AC};
  EXPECT_TRUE(OVPrintf(file, "%@"_ns, NSString::stringWithCharacters(units, 3)));
  EXPECT_EQ(written(), "x\xE4\xB8\xAD\xE2\x82\xAC");
}

TEST_F(Printf, ShortWriteAnswersNo) {
  FILE *full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Writes to /dev/full fail for lack of space. Without a buffer the failure shows inside the
  // call; with one it could wait until fclose.
  setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(OVPrintf(full, "%@"_ns, "lost"_ns));
  fclose(full);
  EXPECT_FALSE(OVPrintf(nullptr, "x"_ns));
  const NSUInteger objects = NSAutoreleasePool::autoreleasedObjectCount();
  OVPrintf(stderr, ""_ns);
  EXPECT_EQ(NSAutoreleasePool::autoreleasedObjectCount(), objects);  // nothing left behind
}

// ---------------------------------------------------------------- NSError

TEST(SystemError, DomainCodeAndDescription) {
  ov::AutoreleasePool pool;
  NSError *e = _systemError(NSError::classObject(), ENOENT);
  EXPECT_EQ(str(e->domain()), str(NSPOSIXErrorDomain));
  EXPECT_EQ(e->code(), ENOENT);
  NSDictionary *info = e->userInfo();
  EXPECT_EQ(info->count(), 1u);
  EXPECT_EQ(str(ov_cast<NSString>(info->objectForKey(NSLocalizedDescriptionKey))), "No such file or directory");

  // _last takes its code from errno, so nothing that may change errno can come between this line
  // and the message.
  errno = EACCES;
  NSError *last = ov::send<NSError *>(NSError::classObject(), OV_SEL(_last));
  EXPECT_EQ(last->code(), EACCES);
  EXPECT_EQ(str(ov_cast<NSString>(last->userInfo()->objectForKey(NSLocalizedDescriptionKey))), "Permission denied");

  NSError *unknown = ov::send<NSError *>(NSError::classObject(), OV_SEL(_systemError:), 99999);
  EXPECT_EQ(str(ov_cast<NSString>(unknown->userInfo()->objectForKey(NSLocalizedDescriptionKey))),
            "Unknown error 99999");
}

} // namespace
