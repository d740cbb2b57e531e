// NSLock and NSRecursiveLock: exclusion, time limits and misuse reports.
#include "RunLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Exercises two lock classes from one thread and from several, with misuse observed as exception
// text. Except for the last test, which stops after alloc, the locks come from newLock, which
// sends alloc and init and hands the single reference to a Ref. Where a second owner is needed it
// runs in a std::thread that is joined before its results are read, so plain strings and counters
// can be checked afterwards without more synchronisation.
template <class L> ov::Ref<L> newLock() {
  return ov::adopt(reinterpret_cast<L *>(ov::send<id>(ov::send<id>(L::classObject(), OV_SEL(alloc)), OV_SEL(init))));
}

// Catches ov::Exception alone; anything else escapes to the test framework. The fixed fallback
// text makes a missing exception show up as a readable mismatch.
std::string reasonOf(const std::function<void()> &f) {
  try {
    f();
  } catch (ov::Exception &e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(Locks, NSLockExcludesOtherThreadsAndReportsMisuse) {
  ov::AutoreleasePool pool;
  auto lock = newLock<NSLock>();
  EXPECT_EQ(reasonOf([&] { lock->unlock(); }), "NSGenericException: unlock: when already unlocked");
  lock->lock();
  EXPECT_EQ(lock->tryLock(), NO);
  EXPECT_EQ(reasonOf([&] { lock->lock(); }), "NSGenericException: lock: when already locked");
  // The date is practically endless, so the holder has to be refused before any waiting starts, or
  // the test would hang here.
  EXPECT_EQ(reasonOf([&] { lock->lockBeforeDate(NSDate::distantFuture()); }),
            "NSGenericException: lock: when already locked");
  std::string fromOther;
  // Both start as true, so the false checks below also prove that the thread stored its answers.
  std::atomic<bool> otherTry{true}, otherTimed{true};
  std::thread([&] {
    ov::AutoreleasePool inner;
    otherTry = lock->tryLock() == YES;
    // The main thread holds the lock until after the join, so this wait can only end by running
    // out its 10 ms.
    otherTimed = lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(0.01)) == YES;
    fromOther = reasonOf([&] { lock->unlock(); });
  }).join();
  EXPECT_FALSE(otherTry.load());
  EXPECT_FALSE(otherTimed.load());
  EXPECT_EQ(fromOther, "NSGenericException: unlock: lock held by another thread");
  // Succeeds only if the refused unlock from the other thread left the ownership alone.
  lock->unlock();
  EXPECT_EQ(lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(-1)), YES); // a free lock is taken at once
  lock->unlock();
  EXPECT_EQ(lock->tryLock(), YES);
  lock->unlock();
}

TEST(Locks, LockBeforeDateGetsALockReleasedInTime) {
  ov::AutoreleasePool pool;
  auto lock = newLock<NSLock>();
  lock->lock();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    ov::AutoreleasePool inner;
    got = lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(30)) == YES;
    // The thread that got the lock must give it back, since an unlock from another thread raises.
    if (got) lock->unlock();
  });
  // Gives the waiter time to block first. The lock is free again after about 20 ms, far inside the
  // 30 second limit; a waiter that starts late just finds it free.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lock->unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(Locks, CountersAreExactUnderContention) {
  ov::AutoreleasePool pool;
  auto lock = newLock<NSLock>();
  auto recursive = newLock<NSRecursiveLock>();
  // A plain long on purpose: it ends at 4 * 2000 = 8000 only if no two threads are inside the
  // guarded block together.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        ov::LockGuard<NSLock> g(lock.get());
        ov::LockGuard<NSRecursiveLock> r1(recursive.get());
        ov::LockGuard<NSRecursiveLock> r2(recursive.get());
        counter++;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(Locks, RecursiveLockCountsItsHoldsPerThread) {
  ov::AutoreleasePool pool;
  auto lock = newLock<NSRecursiveLock>();
  lock->lock();
  lock->lock();
  EXPECT_EQ(lock->tryLock(), YES);
  // A date in the past is no obstacle to the holder, which need not wait. This is the fourth hold:
  // two from lock, one from tryLock, one from here.
  EXPECT_EQ(lock->lockBeforeDate(NSDate::dateWithTimeIntervalSinceNow(-1)), YES);
  std::atomic<bool> otherGot{true};
  std::string fromOther;
  std::thread([&] {
    ov::AutoreleasePool inner;
    otherGot = lock->tryLock() == YES;
    fromOther = reasonOf([&] { lock->unlock(); });
  }).join();
  EXPECT_FALSE(otherGot.load());
  EXPECT_EQ(fromOther, "NSGenericException: unlock: failed to unlock mutex");
  // One unlock for each of the four holds; the fifth, below, raises the same text as an unlock
  // from a foreign thread.
  for (int i = 0; i < 4; i++) lock->unlock();
  EXPECT_EQ(reasonOf([&] { lock->unlock(); }), "NSGenericException: unlock: failed to unlock mutex");
  // Only another thread can show that the lock is really free, because the holder could take it
  // again in any case.
  std::thread([&] {
    otherGot = lock->tryLock() == YES;
    if (otherGot) lock->unlock();
  }).join();
  EXPECT_TRUE(otherGot.load());
}

TEST(Locks, NamesAndDescriptions) {
  ov::AutoreleasePool pool;
  auto lock = newLock<NSLock>();
  EXPECT_EQ(lock->name(), nullptr);
  lock->setName("registry"_ns);
  EXPECT_EQ(rltest::utf8(lock->name()), "registry");
  std::string d = rltest::utf8(lock->description());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(d.rfind("<NSLock: 0x", 0), 0u) << d;
  EXPECT_NE(d.find("'registry'"), std::string::npos) << d;
  auto recursive = newLock<NSRecursiveLock>();
  recursive->setName("r"_ns);
  EXPECT_EQ(rltest::utf8(recursive->name()), "r");
  EXPECT_TRUE(ov::send<BOOL>(lock.get(), OV_SEL(conformsToProtocol:), ov::protocolNamed("NSLocking")));
}

TEST(Locks, AllocWithoutInitIsReportedNotUsed) {
  ov::AutoreleasePool pool;
  auto *raw = reinterpret_cast<NSLock *>(NSLock::alloc());
  EXPECT_EQ(reasonOf([&] { raw->lock(); }),
            "NSInternalInconsistencyException: -[NSLock lock]: the lock was never initialised");
  // No Ref owns this object, so the reference from alloc is given back by hand.
  raw->release();
}

} // namespace
