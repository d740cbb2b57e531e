// Lazy locks and +newLockAt:.
//
// The single-threaded behaviour is tested in this process, which never
// starts a thread itself; every scenario that makes a process multi-threaded
// runs in a fresh child process (a "threadsafe" death test re-executes the
// test program), so the two never meet.
#include "CollectablesSupport.h"

#include <OrvaneBase/OVLock.h>

#include <Foundation/NSDate.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/single_threaded.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ct;

namespace {

// Atomic because several threads may create locks at the same time.
std::atomic<int> countingInits{0};

// An NSLock that counts how many of it are made.
struct CTCountingLock : NSLock {
  OV_DECLARE_CLASS(CTCountingLock)
};
// The count goes up before the superclass initialises the lock, so a lock that was made and then
// thrown away after losing a race would be counted too.
id countingInit(CTCountingLock *self, SEL) {
  countingInits.fetch_add(1);
  std::this_thread::yield(); // widen the window for a second creator
  return ov::sendSuper<id>(CTCountingLock::classObject(), self, OV_SEL(init));
}

// The body of a real NSThread: takes the lock it is given.
std::atomic<int> threadStage{0};
// The value -1 means that the thread has not tried yet, which neither YES nor NO could express.
std::atomic<int> threadTryAnswer{-1};
struct CTLockTaker : NSObject {
  OV_DECLARE_CLASS(CTLockTaker)
};
// The stage tells the main thread how far this one has come: 1 after the try, 2 while holding the
// lock, 3 after letting go. The answer is stored before stage 1 is set, so whoever sees stage 1
// also sees the answer.
void takerRun(CTLockTaker *, SEL, id lock) {
  threadTryAnswer = ov::send<BOOL>(lock, OV_SEL(tryLock));
  threadStage = 1;
  ov::send<void>(lock, OV_SEL(lock)); // waits until the main thread lets go
  threadStage = 2;
  ov::send<void>(lock, OV_SEL(unlock));
  threadStage = 3;
}

} // namespace

// Only init is replaced, so locking and unlocking are those of NSLock.
OV_REGISTER_CLASS(CTCountingLock, NSLock) { cls.imp("init", &countingInit); }
OV_REGISTER_CLASS(CTLockTaker, NSObject) { cls.imp("run:", &takerRun); }

namespace {

// L only sets the type of the returned pointer. The class decides what is made, and in a
// multi-threaded process a lazy class can hand back a platform lock, so the tests check isa
// afterwards. The caller owns the result.
template <class L> L *make(Class cls) { return reinterpret_cast<L *>(ov::send<id>(cls, OV_SEL(new))); }

// Checks name and reason in one comparison. If the exception has another name, that name is put in
// front of the reason, so the comparison fails and shows both. An empty reason is returned as it
// is.
std::string reasonNamed(const std::function<void()> &fn, const char *expectedName) {
  std::string name;
  std::string reason = reasonOf(fn, &name);
  if (!reason.empty() && name != expectedName) return name + ": " + reason;
  return reason;
}

// ---------------------------------------------------------------- single-threaded

TEST(LazyLock, CountsWhileSingleThreadedAndReportsMisuse) {
  // The C library keeps this flag true while the process has one thread. The test stops here
  // otherwise, because the lazy behaviour checked below would not apply.
  ASSERT_TRUE(__libc_single_threaded) << "these tests need a process with one thread";
  ov::AutoreleasePool pool;
  OVLazyLock *l = make<OVLazyLock>(OVLazyLock::classObject());
  ASSERT_EQ(l->isa, OVLazyLock::classObject());
  EXPECT_EQ(l->locked, 0);
  l->lock();
  EXPECT_EQ(l->locked, 1);
  l->unlock();
  EXPECT_EQ(l->locked, 0);

  EXPECT_EQ(reasonNamed([&] { l->unlock(); }, "NSGenericException"), "unlock: when already unlocked");
  // The refused unlock must leave 0. Going down to -1 would be confused with the value that marks
  // a lock as handed over to the platform lock.
  EXPECT_EQ(l->locked, 0);
  EXPECT_EQ(l->tryLock(), YES);
  // Trying a held lock answers NO, while lock raises: in a process with one thread nobody else
  // could ever release it.
  EXPECT_EQ(l->tryLock(), NO);
  EXPECT_EQ(l->locked, 1);
  EXPECT_EQ(reasonNamed([&] { l->lock(); }, "NSGenericException"), "lock: when already locked");
  // Even with a date far in the future this raises at once instead of waiting.
  EXPECT_EQ(reasonNamed([&] { l->lockBeforeDate(NSDate::distantFuture()); }, "NSGenericException"),
            "lock: when already locked");
  EXPECT_EQ(l->locked, 1);
  l->unlock();
  EXPECT_EQ(l->lockBeforeDate(NSDate::distantFuture()), YES);
  EXPECT_EQ(l->locked, 1);
  l->unlock();
  EXPECT_EQ(l->locked, 0);
  EXPECT_EQ(l->isa, OVLazyLock::classObject());
  release(reinterpret_cast<id>(l));
}

TEST(LazyLock, RecursiveCountsUpAndDown) {
  ASSERT_TRUE(__libc_single_threaded);
  ov::AutoreleasePool pool;
  OVLazyRecursiveLock *r = make<OVLazyRecursiveLock>(OVLazyRecursiveLock::classObject());
  ASSERT_EQ(r->isa, OVLazyRecursiveLock::classObject());
  r->lock();
  EXPECT_EQ(r->tryLock(), YES);
  // A nil date is no obstacle, since the lock can be had without waiting.
  EXPECT_EQ(r->lockBeforeDate(nullptr), YES);
  // The three ways of taking the lock count alike, so three unlocks are needed to bring the
  // counter back to 0.
  EXPECT_EQ(r->counter, 3);
  for (int i = 0; i < 3; i++) r->unlock();
  EXPECT_EQ(r->counter, 0);
  EXPECT_EQ(reasonNamed([&] { r->unlock(); }, "NSGenericException"), "unlock: failed to unlock mutex");
  EXPECT_EQ(r->counter, 0);

  // The counter is set directly to its largest value, because getting there by locking would take
  // over two thousand million calls. Each operation must refuse before adding one, as signed
  // overflow is undefined.
  r->counter = INT32_MAX;
  for (auto op : std::vector<std::function<void()>>{[&] { r->lock(); }, [&] { r->tryLock(); },
                                                    [&] { r->lockBeforeDate(nullptr); }}) {
    EXPECT_EQ(reasonNamed(op, "NSGenericException"), "lock: recursion count overflow");
    EXPECT_EQ(r->counter, INT32_MAX);
  }
  // The lock was never really taken that often, so the counter is put back to the unheld state
  // before the lock is released.
  r->counter = 0;
  release(reinterpret_cast<id>(r));
}

TEST(LazyLock, NewLockAtFillsTheLocationOnce) {
  ASSERT_TRUE(__libc_single_threaded);
  ov::AutoreleasePool pool;
  EXPECT_EQ(reasonNamed([] { newLockAt(NSLock::classObject(), nullptr); }, "NSInvalidArgumentException"),
            "'newLockAt:' called with nil location");
  EXPECT_EQ(reasonNamed([] { newLockAt(OVLazyRecursiveLock::classObject(), nullptr); }, "NSInvalidArgumentException"),
            "'newLockAt:' called with nil location");

  // Receiver and result are listed separately although they are equal here. They agree for the
  // lazy classes only because this process has one thread.
  struct Case {
    Class receiver;
    Class made;
  };
  for (Case c : {Case{NSLock::classObject(), NSLock::classObject()},
                 Case{NSRecursiveLock::classObject(), NSRecursiveLock::classObject()},
                 Case{OVLazyLock::classObject(), OVLazyLock::classObject()},
                 Case{OVLazyRecursiveLock::classObject(), OVLazyRecursiveLock::classObject()}}) {
    id location = nullptr;
    id made = newLockAt(c.receiver, &location);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(location, made);
    EXPECT_EQ(made->isa, c.made);
    // The second call finds the location filled and returns what is there, without another
    // reference.
    EXPECT_EQ(newLockAt(c.receiver, &location), made);
    EXPECT_EQ(countOf(made), 1u); // the location's one reference
    release(location);
  }
  // The counter is shared by the whole process, so the test compares it with its earlier value
  // rather than with 0.
  int before = countingInits.load();
  id preset = ov::send<id>(NSLock::classObject(), OV_SEL(new));
  id location = preset;
  // The location already holds a plain NSLock, which is returned although another class was asked.
  // The unchanged counter shows that no lock was even made and discarded.
  EXPECT_EQ(newLockAt(CTCountingLock::classObject(), &location), preset);
  EXPECT_EQ(location, preset);
  EXPECT_EQ(countingInits.load(), before);
  release(preset);
}

TEST(LazyLock, PlatformLocksEndTheFinalizeChain) {
  // A subclass that passes gcFinalize on to its superclass needs an implementation there, so the
  // platform locks have to respond to it as well as the lazy ones.
  for (Class cls : {NSLock::classObject(), NSRecursiveLock::classObject(), OVLazyLock::classObject(),
                    OVLazyRecursiveLock::classObject()})
    EXPECT_TRUE(NSObject::instancesRespondToSelector(cls, OV_SEL(gcFinalize))) << cls->name;
}

// ---------------------------------------------------------------- in child processes

[[noreturn]] void childFailed(const char *what, int line) {
  // _exit ends the process without running exit handlers or static destructors, which matters when
  // other threads may still be running. It does not flush stdio either, hence the explicit flush.
  fprintf(stderr, "child check failed at line %d: %s\n", line, what);
  fflush(stderr);
  _exit(1);
}
// A failed check ends the child with status 1, which is how the parent learns of it. The do-while
// makes the macro a single statement that is safe to use after an if without braces.
#define CHILD_CHECK(cond)                                                                                    \
  do {                                                                                                       \
    if (!(cond)) childFailed(#cond, __LINE__);                                                               \
  } while (0)

// A scenario that returns goes on to exit(0), the status the parent expects. One with a failed
// check has already left with status 1.
void runInFreshProcess(void (*scenario)()) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        scenario();
        fflush(stderr);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Polls about once a millisecond and gives up after some 20 seconds, so a stuck thread fails the
// child instead of hanging it. A later stage is good enough: waiting for 1 returns at once when
// the stage is already 3.
void waitFor(const std::atomic<int> &stage, int value) {
  for (int i = 0; stage.load() < value; i++) {
    if (i > 20000) childFailed("the other thread did not get there", __LINE__);
    usleep(1000);
  }
}

// The notification, posted by hand while the process still has one
// thread: a held lazy lock turns into a held platform lock; one whose
// -gcFinalize ran no longer hears it.
void handOverOnTheNotification() {
  ov::AutoreleasePool pool;
  CHILD_CHECK(__libc_single_threaded);
  OVLazyLock *held = make<OVLazyLock>(OVLazyLock::classObject());
  OVLazyLock *finalized = make<OVLazyLock>(OVLazyLock::classObject());
  OVLazyRecursiveLock *twice = make<OVLazyRecursiveLock>(OVLazyRecursiveLock::classObject());
  held->lock();
  twice->lock();
  twice->lock();
  gcFinalize(reinterpret_cast<id>(finalized));
  // Posting is synchronous, so every observer has run when this call returns and the checks can
  // follow directly.
  NSNotificationCenter::defaultCenter()->postNotificationName(NSWillBecomeMultiThreadedNotification, nullptr);
  CHILD_CHECK(held->isa == NSLock::classObject());
  // The value -1 marks a lock whose lazy count is no longer in use.
  CHILD_CHECK(held->locked == -1);
  CHILD_CHECK(held->tryLock() == NO); // the real lock is held, by this thread
  held->unlock();
  CHILD_CHECK(held->tryLock() == YES);
  held->unlock();
  // The platform lock reports misuse with the same words as the lazy one, so callers see no
  // difference after the handover.
  CHILD_CHECK(reasonOf([&] { held->unlock(); }) == "unlock: when already unlocked");
  // This lock stopped observing when it was finalized, so the notification passed it by and it
  // kept its lazy class.
  CHILD_CHECK(finalized->isa == OVLazyLock::classObject());
  CHILD_CHECK(twice->isa == NSRecursiveLock::classObject());
  CHILD_CHECK(twice->counter == -1);
  // Both lazily counted holds must have become real ones: two unlocks succeed and the third
  // raises.
  twice->unlock();
  twice->unlock();
  CHILD_CHECK(reasonOf([&] { twice->unlock(); }) == "unlock: failed to unlock mutex");
  release(reinterpret_cast<id>(held));
  release(reinterpret_cast<id>(finalized));
  release(reinterpret_cast<id>(twice));
}

TEST(LazyLock, HandsOverOnTheNotification) { runInFreshProcess(&handOverOnTheNotification); }

// A recursive lazy lock held twice when a real NSThread starts: the thread
// cannot take it, and after two unlocks it can.
void recursiveHeldTwiceAcrossNSThread() {
  ov::AutoreleasePool pool;
  CHILD_CHECK(__libc_single_threaded);
  (void)ov::send<Class>(GCObject::classObject(), OV_SEL(class)); // the collector observes the notification too
  OVLazyRecursiveLock *r = make<OVLazyRecursiveLock>(OVLazyRecursiveLock::classObject());
  // Two holds are taken while there is one thread. They exist only as a counter of 2 until the
  // process becomes multi-threaded.
  r->lock();
  r->lock();
  CHILD_CHECK(r->isa == OVLazyRecursiveLock::classObject());
  CHILD_CHECK(r->counter == 2);
  id taker = ov::send<id>(CTLockTaker::classObject(), OV_SEL(new));
  auto *thread = reinterpret_cast<NSThread *>(NSThread::alloc());
  thread = thread->initWithTarget(taker, OV_SEL(run:), reinterpret_cast<id>(r));
  // Starting the thread is what triggers the handover. The main thread has to own the platform
  // lock twice before the new thread gets to try it.
  thread->start();
  waitFor(threadStage, 1);
  CHILD_CHECK(threadTryAnswer.load() == NO);
  CHILD_CHECK(r->isa == NSRecursiveLock::classObject());
  CHILD_CHECK(r->counter == -1);
  CHILD_CHECK(threadStage.load() == 1); // still waiting for the lock
  r->unlock();
  // One of the two holds is left, so the other thread must still be waiting.
  CHILD_CHECK(threadStage.load() == 1);
  r->unlock();
  // The main thread now holds nothing, so a third unlock must fail whether or not the other thread
  // has already taken the lock.
  CHILD_CHECK(reasonOf([&] { r->unlock(); }) == "unlock: failed to unlock mutex");
  waitFor(threadStage, 3);
  for (int i = 0; !thread->isFinished(); i++) {
    if (i > 20000) childFailed("the thread did not finish", __LINE__);
    usleep(1000);
  }
  usleep(20000); // let the finished thread leave its start routine
  CHILD_CHECK(NSThread::isMultiThreaded());
  // Once the process is multi-threaded, asking a lazy class for a new lock must give the platform
  // lock straight away.
  id lateLazy = ov::send<id>(OVLazyLock::classObject(), OV_SEL(new));
  id lateRecursive = ov::send<id>(OVLazyRecursiveLock::classObject(), OV_SEL(new));
  CHILD_CHECK(ov::send<Class>(lateLazy, OV_SEL(class)) == NSLock::classObject());
  CHILD_CHECK(ov::send<Class>(lateRecursive, OV_SEL(class)) == NSRecursiveLock::classObject());
  release(lateLazy);
  release(lateRecursive);
  release(reinterpret_cast<id>(thread));
  release(taker);
  release(reinterpret_cast<id>(r));
}

TEST(LazyLock, RecursiveLockHeldTwiceAcrossTheStartOfAnNSThread) {
  runInFreshProcess(&recursiveHeldTwiceAcrossNSThread);
}

// A second thread the framework was not told about: a lazy lock held by the
// first thread is never used lazily by both.
void handOverForAStdThread() {
  ov::AutoreleasePool pool;
  CHILD_CHECK(__libc_single_threaded);
  OVLazyLock *held = make<OVLazyLock>(OVLazyLock::classObject());
  OVLazyRecursiveLock *twice = make<OVLazyRecursiveLock>(OVLazyRecursiveLock::classObject());
  OVLazyLock *unused = make<OVLazyLock>(OVLazyLock::classObject());
  held->lock();
  twice->lock();
  twice->lock();
  // The answers below are plain variables. The thread writes them before it sets the stage, and
  // the main thread reads them after seeing the stage or after join, so they need no lock of their
  // own.
  std::atomic<int> stage{0};
  // Each variable starts with the opposite of the expected answer, so a step that never ran would
  // be noticed.
  BOOL tryHeld = YES, tryTwice = YES, beforeDate = YES, lateTry = NO;
  std::string unlockTwice;
  std::thread other([&] {
    ov::AutoreleasePool threadPool;
    // The lock is held only by its lazy count at this point. This thread has to respect that count
    // and answer NO without converting the lock, since it belongs to the other thread.
    tryHeld = held->tryLock();
    tryTwice = twice->tryLock();
    beforeDate = held->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(0.01)); // gives up waiting
    // This thread does not own the lock, so the unlock must raise and leave the owner's count of 2
    // untouched.
    unlockTwice = reasonOf([&] { twice->unlock(); });
    unused->lock(); // free: this thread may hand it over itself
    unused->unlock();
    stage = 1;
    held->lock(); // waits for the first thread to hand over and let go
    twice->lock();
    // This thread already owns the recursive lock, so a second hold succeeds, and two unlocks have
    // to follow.
    lateTry = twice->tryLock();
    twice->unlock();
    twice->unlock();
    held->unlock();
    stage = 2;
  });
  waitFor(stage, 1);
  CHILD_CHECK(tryHeld == NO);
  CHILD_CHECK(tryTwice == NO);
  CHILD_CHECK(beforeDate == NO);
  CHILD_CHECK(unlockTwice == "unlock: failed to unlock mutex");
  CHILD_CHECK(unused->isa == NSLock::classObject());
  CHILD_CHECK(held->isa == OVLazyLock::classObject()); // the holder has not touched it yet
  CHILD_CHECK(held->locked == 1);
  CHILD_CHECK(twice->counter == 2);
  held->unlock(); // hands over (taking the real lock), then lets go
  CHILD_CHECK(held->isa == NSLock::classObject());
  // The first unlock hands over both holds and gives up one. The lock is still held afterwards,
  // and only the second unlock lets the waiting thread in.
  twice->unlock();
  CHILD_CHECK(twice->isa == NSRecursiveLock::classObject());
  twice->unlock();
  // The locks and the captured variables are used by the thread until it ends, so it must be
  // joined before they are read or released.
  other.join();
  CHILD_CHECK(stage.load() == 2);
  CHILD_CHECK(lateTry == YES);
  CHILD_CHECK(held->tryLock() == YES);
  held->unlock();
  release(reinterpret_cast<id>(held));
  release(reinterpret_cast<id>(twice));
  release(reinterpret_cast<id>(unused));
}

TEST(LazyLock, HandsOverForAThreadStartedOutsideNSThread) { runInFreshProcess(&handOverForAStdThread); }

// Sixteen threads asking for the same shared lock at once make one.
id sharedCounting = nullptr;
// Both shared locations start out nil, which is what tells newLockAt that a lock still has to be
// made.
id sharedLazy = nullptr;
void sixteenThreadsRacingNewLockAt() {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  // Each thread writes only its own slot, and the vectors keep their size, so the results need no
  // lock.
  std::vector<id> counting(kThreads), lazy(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    // The index is captured by value because the loop goes on changing it, while everything else
    // is shared by reference.
    threads.emplace_back([&, i] {
      ready++;
      while (!go.load()) std::this_thread::yield();
      counting[i] = newLockAt(CTCountingLock::classObject(), &sharedCounting);
      lazy[i] = newLockAt(OVLazyLock::classObject(), &sharedLazy);
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  // All threads are running and spinning by now, so they reach newLockAt as close together as
  // possible.
  go = true;
  for (auto &t : threads) t.join();
  // The absolute number can be used because this process is fresh and its counter started at 0. A
  // thread that made a second lock and dropped it would raise the count to 2.
  CHILD_CHECK(countingInits.load() == 1);
  CHILD_CHECK(sharedCounting != nullptr && sharedCounting->isa == CTCountingLock::classObject());
  CHILD_CHECK(sharedLazy != nullptr && sharedLazy->isa == NSLock::classObject()); // made once threaded
  for (int i = 0; i < kThreads; i++) {
    CHILD_CHECK(counting[i] == sharedCounting);
    CHILD_CHECK(lazy[i] == sharedLazy);
  }
  // Sixteen calls returned this lock, yet the only reference is that of the shared location, so
  // one release is enough.
  CHILD_CHECK(countOf(sharedCounting) == 1u);
  release(sharedCounting);
  release(sharedLazy);
}

TEST(LazyLock, NewLockAtRacingFromSixteenThreadsMakesOneLock) {
  runInFreshProcess(&sixteenThreadsRacingNewLockAt);
}

} // namespace
