// Allocation hooks, the error report and mutexes.
#include <OrvaneBase/OVObjCRuntime.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks how the runtime's allocation wrappers, error report and mutexes behave when things go
// wrong. Tests swap the global allocation hooks for failing ones and install a handler that stores
// each report in a shared record, then compare that record with what was expected. The handler's
// answer decides whether the failing call returns or the process aborts. Hooks and handler are
// global, so each test puts them back or changes them only inside a death test's child process.
struct Report {
  int calls = 0;
  int code = 0;
  std::string text;
};
Report report;
// Nonzero makes the runtime carry on after a report; 0 makes it abort.
int handlerAnswer = 1;

int recordingHandler(id, int code, const char *fmt, va_list ap) {
  char buf[256];
  // Formats at once, since the argument list is only valid during the call. Text over 255
  // characters is cut.
  vsnprintf(buf, sizeof buf, fmt, ap);
  report.calls++;
  report.code = code;
  report.text = buf;
  return handlerAnswer;
}

void *failingMalloc(size_t) { return nullptr; }
void *failingRealloc(void *, size_t) { return nullptr; }
void *failingCalloc(size_t, size_t) { return nullptr; }

// Installs failing hooks and the recording handler for one test.
class ExhaustedMemory : public ::testing::Test {
protected:
  void SetUp() override {
    // Filled by position, so the order here must match the members of Hooks, or TearDown would
    // restore the wrong allocators.
    saved_ = {_objc_malloc, _objc_atomic_malloc, _objc_valloc, _objc_realloc, _objc_calloc};
    // Only the handler is installed here; each test chooses which hooks fail.
    previous_ = objc_set_error_handler(recordingHandler);
    report = Report();
    handlerAnswer = 1;
  }
  // Runs even after a failed assertion, so later tests get working allocators back.
  void TearDown() override {
    _objc_malloc = saved_.malloc;
    _objc_atomic_malloc = saved_.atomic;
    _objc_valloc = saved_.valloc;
    _objc_realloc = saved_.realloc;
    _objc_calloc = saved_.calloc;
    objc_set_error_handler(previous_);
  }
  struct Hooks {
    void *(*malloc)(size_t);
    void *(*atomic)(size_t);
    void *(*valloc)(size_t);
    void *(*realloc)(void *, size_t);
    void *(*calloc)(size_t, size_t);
  } saved_{};
  objc_error_handler previous_ = nullptr;
};

TEST_F(ExhaustedMemory, EveryWrapperReportsAndAnswersNullWhenTheHandlerCarriesOn) {
  _objc_malloc = _objc_atomic_malloc = _objc_valloc = failingMalloc;
  _objc_realloc = failingRealloc;
  _objc_calloc = failingCalloc;
  EXPECT_EQ(objc_malloc(16), nullptr);
  EXPECT_EQ(objc_atomic_malloc(16), nullptr);
  EXPECT_EQ(objc_valloc(16), nullptr);
  EXPECT_EQ(objc_realloc(nullptr, 16), nullptr);
  EXPECT_EQ(objc_calloc(2, 8), nullptr);
  // Creating a mutex needs memory too, which makes it the sixth report after the five wrappers.
  EXPECT_EQ(objc_mutex_allocate(), nullptr);
  EXPECT_EQ(report.calls, 6);
  EXPECT_EQ(report.code, 10);
  EXPECT_EQ(report.text, "Virtual memory exhausted\n");
}

// A null result for zero bytes is a legitimate answer, so the wrappers must look at the requested
// size before reporting. For calloc, 0 elements of 8 bytes is also an empty request.
TEST_F(ExhaustedMemory, EmptyRequestsAreNotExhaustion) {
  _objc_realloc = failingRealloc;
  EXPECT_EQ(objc_realloc(nullptr, 0), nullptr); // what realloc(p, 0) answers
  _objc_calloc = failingCalloc;
  EXPECT_EQ(objc_calloc(0, 8), nullptr);
  EXPECT_EQ(report.calls, 0);
}

TEST(RuntimeErrors, HandlerReplacementAnswersThePreviousOne) {
  objc_error_handler first = objc_set_error_handler(recordingHandler);
  // Expects no handler at the start, so it depends on every earlier test having restored the
  // previous one.
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(objc_set_error_handler(nullptr), recordingHandler);
  EXPECT_EQ(objc_set_error_handler(first), nullptr);
}

TEST(RuntimeErrors, ReportIsFormattedForTheHandler) {
  objc_error_handler previous = objc_set_error_handler(recordingHandler);
  report = Report();
  handlerAnswer = 1;
  objc_error(nullptr, 3, "bad %s %d\n", "thing", 7);
  objc_set_error_handler(previous);
  EXPECT_EQ(report.calls, 1);
  EXPECT_EQ(report.code, 3);
  EXPECT_EQ(report.text, "bad thing 7\n");
}

TEST(RuntimeErrorsDeathTest, WithoutHandlerTheTextGoesToStandardErrorAndTheProcessAborts) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child process, so the handler and hook changed there need no
  // restoring here.
  EXPECT_DEATH(
      {
        objc_set_error_handler(nullptr);
        _objc_malloc = failingMalloc;
        objc_malloc(1);
      },
      "Virtual memory exhausted");
  // A handler that answers 0 does not prevent the abort. The empty pattern matches any output, so
  // what counts is that the process dies: if objc_error returned, the statement would finish and
  // the assertion would fail.
  EXPECT_DEATH(
      {
        handlerAnswer = 0;
        objc_set_error_handler(recordingHandler);
        objc_error(nullptr, 10, "stop\n");
        fputs("still running\n", stderr);
      },
      "");
}

TEST(RuntimeMutex, LockTryLockAndDeallocation) {
  objc_mutex_t m = objc_mutex_allocate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(objc_mutex_lock(m), 0);
  EXPECT_EQ(objc_mutex_trylock(m), EBUSY); // not recursive
  int fromOtherThread = -1;
  // Joined at once, so the result is written before it is read below.
  std::thread([&] { fromOtherThread = objc_mutex_trylock(m); }).join();
  EXPECT_EQ(fromOtherThread, EBUSY);
  // The refusal leaves the mutex intact, which the successful unlock and trylock that follow
  // depend on.
  EXPECT_EQ(objc_mutex_deallocate(m), EBUSY); // held: kept
  EXPECT_EQ(objc_mutex_unlock(m), 0);
  EXPECT_EQ(objc_mutex_trylock(m), 0);
  EXPECT_EQ(objc_mutex_unlock(m), 0);
  EXPECT_EQ(objc_mutex_deallocate(m), 0);
  EXPECT_EQ(objc_mutex_lock(nullptr), EINVAL);
  EXPECT_EQ(objc_mutex_unlock(nullptr), EINVAL);
  EXPECT_EQ(objc_mutex_trylock(nullptr), EINVAL);
  EXPECT_EQ(objc_mutex_deallocate(nullptr), EINVAL);
}

TEST(RuntimeMutex, AllocateMutexAtFillsAnEmptySlotOnce) {
  objc_mutex_t existing = objc_mutex_allocate();
  objc_mutex_t slot = existing;
  // The slot is already filled, so the call must neither replace nor leak the existing mutex.
  OVAllocateMutexAt(&slot);
  EXPECT_EQ(slot, existing);
  EXPECT_EQ(objc_mutex_deallocate(existing), 0);

  objc_mutex_t shared = nullptr;
  std::vector<objc_mutex_t> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] {
      // Eight threads race for one empty slot. Each notes what it sees after its own call, and all
      // must see the same mutex: a second allocation overwriting the first would leave threads
      // locking different ones.
      OVAllocateMutexAt(&shared);
      seen[i] = shared;
    });
  for (auto &t : threads) t.join();
  ASSERT_NE(shared, nullptr);
  for (objc_mutex_t m : seen) EXPECT_EQ(m, shared);
  EXPECT_EQ(objc_mutex_lock(shared), 0);
  EXPECT_EQ(objc_mutex_unlock(shared), 0);
  EXPECT_EQ(objc_mutex_deallocate(shared), 0);
}

TEST(RuntimeMutexDeathTest, AllocateMutexAtNullEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is a regular expression, so the parentheses and the full stop are escaped.
  EXPECT_DEATH(OVAllocateMutexAt(nullptr), "Error: OVAllocateMutexAt\\(\\) called with NULL pointer\\.");
}

TEST(RuntimeInitializer, IsARootClassWhoseClassMethodAnswersItself) {
  Class cls = objc_getClass("_OVObjCRuntimeInitializer");
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(class_getSuperclass(cls), nullptr);
  // Instances consist of the isa pointer alone, which this root class has to declare itself
  // because it inherits nothing.
  EXPECT_EQ(cls->instance_size, (long)sizeof(Class));
  ASSERT_NE(cls->ivars, nullptr);
  EXPECT_EQ(cls->ivars->ivar_count, 1);
  EXPECT_STREQ(cls->ivars->ivar_list[0].ivar_name, "isa");
  SEL classSel = sel_registerName("class");
  id receiver = reinterpret_cast<id>(cls);
  // Finds the implementation and calls it in two steps, with the class object as receiver, so the
  // lookup goes through the metaclass.
  id answer = reinterpret_cast<id (*)(id, SEL)>(objc_msg_lookup(receiver, classSel))(receiver, classSel);
  EXPECT_EQ(answer, receiver);
  // Has to follow the call, because a class is initialized at the latest when it receives its
  // first message.
  EXPECT_EQ(class_isInitialized(cls), YES);
}

} // namespace
