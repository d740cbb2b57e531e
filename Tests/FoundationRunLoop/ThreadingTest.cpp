// Threads and the once-only multi-threading announcement. The scenarios that
// need a process that never had a second thread run in a child process.
#include "RunLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using rltest::runChildScenario;

// Both checks are needed: a scenario that skips itself, or a filter that matches no test, also
// exits with status 0, but gtest then reports 0 passed tests. The child's output is attached to
// either failure, since its own messages appear nowhere else in the parent's results.
void expectChildPassed(const char *scenario) {
  rltest::ChildResult r = runChildScenario(scenario);
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}

// Waits (bounded) until flag is set.
bool waitFor(const std::atomic<bool> &flag) {
  // Polls at most 1000 times, 5 ms apart, so a thread that never reports fails the test after
  // about five seconds instead of hanging it. The flag is read once more at the end and that value
  // is the answer.
  for (int i = 0; i < 1000 && !flag.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag.load();
}

TEST(Threading, DetachAnnouncesOnceOnTheStartingThreadBeforeTheNewThreadRuns) {
  expectChildPassed("ThreadingChild.DetachAnnounces");
}

TEST(Threading, ForeignThreadFlipsIsMultiThreadedAndIsAnnouncedLater) {
  expectChildPassed("ThreadingChild.ForeignThreadNoticed");
}

TEST(Threading, LockSubclassTurnedIntoPlainLockKeepsWorking) {
  expectChildPassed("ThreadingChild.LockIsaSwap");
}

// --- child scenarios (run only through the tests above)

struct Event {
  // Thread and state are captured when the event is recorded, because asking later from the test
  // body would always describe the main thread.
  std::string what;
  bool onMainThread;
  bool multiThreaded;
};

TEST(ThreadingChild, DetachAnnounces) {
  // Skipped in an ordinary run, where other tests may already have started threads and used up the
  // single announcement.
  if (!rltest::inChildProcess()) GTEST_SKIP() << "runs in a child process of its own";
  ov::AutoreleasePool pool;
  ASSERT_FALSE(NSThread::isMultiThreaded());
  std::vector<Event> events;
  std::mutex eventsLock;
  // Called from the main thread by the observer and from the detached threads by the body, hence
  // the mutex around the vector.
  auto record = [&](const char *what) {
    std::lock_guard<std::mutex> g(eventsLock);
    events.push_back({what, NSThread::isMainThread() == YES, NSThread::isMultiThreaded() == YES});
  };
  ov::Ref<RLBlockTarget> observer = ov::adopt(RLBlockTarget::make([&](id note) {
    EXPECT_TRUE(reinterpret_cast<NSNotification *>(note)->name()->isEqualToString(NSWillBecomeMultiThreadedNotification));
    record("announced");
  }));
  NSNotificationCenter::defaultCenter()->addObserver(observer.get(), rltest::invokeSel(),
                                                     NSWillBecomeMultiThreadedNotification, nullptr);
  std::atomic<bool> done{false};
  ov::Ref<RLBlockTarget> body = ov::adopt(RLBlockTarget::make([&](id argument) {
    record("body");
    EXPECT_EQ(rltest::utf8(reinterpret_cast<NSString *>(argument)), "payload");
    EXPECT_FALSE(NSThread::isMainThread());
    EXPECT_NE(NSThread::currentThread(), NSThread::mainThread());
    // Set last, so once waitFor() sees it the body's event is already in the vector.
    done = true;
  }));
  NSThread::detachNewThreadSelector(rltest::invokeSel(), body.get(), "payload"_ns);
  ASSERT_TRUE(waitFor(done));
  // Reset before the second detach; otherwise the next waitFor() would return at once on the first
  // thread's result.
  done = false;
  NSThread::detachNewThreadSelector(rltest::invokeSel(), body.get(), "payload"_ns);
  ASSERT_TRUE(waitFor(done));

  std::lock_guard<std::mutex> g(eventsLock);
  // Two detaches give exactly three events: announced, body, body. A second announcement would
  // make four, and one posted after the new thread had started could land behind its body event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, "announced");
  EXPECT_TRUE(events[0].onMainThread);
  EXPECT_TRUE(events[0].multiThreaded); // the observer already hears YES
  EXPECT_EQ(events[1].what, "body");
  EXPECT_FALSE(events[1].onMainThread);
  EXPECT_EQ(events[2].what, "body");
  EXPECT_TRUE(NSThread::isMultiThreaded());
  NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
}

TEST(ThreadingChild, ForeignThreadNoticed) {
  if (!rltest::inChildProcess()) GTEST_SKIP() << "runs in a child process of its own";
  ov::AutoreleasePool pool;
  std::atomic<int> announcements{0};
  ov::Ref<RLBlockTarget> observer = ov::adopt(RLBlockTarget::make([&](id) { announcements++; }));
  NSNotificationCenter::defaultCenter()->addObserver(observer.get(), rltest::invokeSel(),
                                                     NSWillBecomeMultiThreadedNotification, nullptr);
  ASSERT_FALSE(NSThread::isMultiThreaded());
  // A plain std::thread, started and joined without calling the framework, so nothing has had a
  // chance to post the notification yet.
  std::thread([] {}).join();
  EXPECT_EQ(announcements.load(), 0); // nothing of the framework ran yet
  // This query is what notices the foreign thread, and it posts the announcement before returning:
  // the count is 0 on the line above and 1 on the line below. Moving either count check across
  // this call breaks the test.
  EXPECT_TRUE(NSThread::isMultiThreaded());
  EXPECT_EQ(announcements.load(), 1);
  EXPECT_TRUE(NSThread::isMultiThreaded());
  // The block captures nothing, so the test need not wait for this thread, which may outlive its
  // locals.
  NSThread::detachNewThreadSelector(rltest::invokeSel(), RLBlockTarget::make([](id) {})->autorelease(), nullptr);
  EXPECT_EQ(announcements.load(), 1);
  NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
}

// A subclass of NSLock that appends a variable; when the process becomes
// multi-threaded its instances turn into plain NSLocks by changing isa.
struct RLSwappingLock : NSLock {
  // The subclass only adds storage behind that of NSLock, so an instance stays a valid NSLock when
  // its class pointer changes.
  OV_DECLARE_CLASS(RLSwappingLock)
  int _extra;
};
// Unregisters first, because after the swap the object's class no longer implements this selector
// and a further delivery could not be answered. object_setClass changes only the class pointer;
// address and contents stay, which is why the test still finds 41 in _extra.
void swapToPlainLock(RLSwappingLock *self, SEL, id) {
  NSNotificationCenter::defaultCenter()->removeObserver(reinterpret_cast<id>(self));
  object_setClass(reinterpret_cast<id>(self), NSLock::classObject());
}

TEST(ThreadingChild, LockIsaSwap) {
  if (!rltest::inChildProcess()) GTEST_SKIP() << "runs in a child process of its own";
  ov::AutoreleasePool pool;
  auto *lock = reinterpret_cast<RLSwappingLock *>(RLSwappingLock::alloc()->init());
  lock->_extra = 41;
  NSNotificationCenter::defaultCenter()->addObserver(reinterpret_cast<id>(lock), OV_SEL(swapToPlainLock:),
                                                     NSWillBecomeMultiThreadedNotification, nullptr);
  std::atomic<bool> done{false};
  // Starts as true so that the later EXPECT_FALSE can only pass if the other thread really tried
  // the lock and was refused.
  std::atomic<bool> otherGotIt{true};
  NSThread::detachNewThreadSelector(rltest::invokeSel(), RLBlockTarget::make([&](id) { done = true; })->autorelease(),
                                    nullptr);
  ASSERT_TRUE(waitFor(done));
  EXPECT_EQ(object_getClass(reinterpret_cast<id>(lock)), NSLock::classObject());
  EXPECT_EQ(lock->_extra, 41);
  lock->lock();
  // The attempt comes from a second thread while this one holds the lock, showing that the swapped
  // object still excludes others.
  std::thread([&] { otherGotIt = lock->tryLock() == YES; }).join();
  EXPECT_FALSE(otherGotIt.load());
  lock->unlock();
  std::thread([&] {
    otherGotIt = lock->tryLock() == YES;
    // Unlocked by the thread that took it, as NSLock requires.
    if (otherGotIt) lock->unlock();
  }).join();
  EXPECT_TRUE(otherGotIt.load());
  lock->release();
}

TEST(Threading, CurrentThreadDictionaryAndName) {
  ov::AutoreleasePool pool;
  NSThread *t = NSThread::currentThread();
  EXPECT_EQ(t, NSThread::currentThread());
  NSMutableDictionary *d = t->threadDictionary();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d, t->threadDictionary());
  d->setObject("value"_ns, "key"_ns);
  EXPECT_EQ(rltest::utf8(reinterpret_cast<NSString *>(t->threadDictionary()->objectForKey("key"_ns))), "value");
  // The thread outlives this test, and so would the entry in its dictionary.
  d->removeObjectForKey("key"_ns);

  NSThread *other = nullptr;
  NSMutableDictionary *otherDictionary = nullptr;
  // A thread the framework did not start still gets its own NSThread and dictionary on first use;
  // it has to bring its own autorelease pool.
  std::thread([&] {
    ov::AutoreleasePool inner;
    other = NSThread::currentThread();
    otherDictionary = other->threadDictionary();
    other->setName("worker"_ns);
    EXPECT_EQ(rltest::utf8(other->name()), "worker");
  }).join();
  EXPECT_NE(other, t);
  EXPECT_NE(otherDictionary, d);
}

TEST(Threading, SleepForTimeIntervalWaitsAtLeastThatLong) {
  auto start = std::chrono::steady_clock::now();
  NSThread::sleepForTimeInterval(0.02);
  NSThread::sleepForTimeInterval(-1);
  // 0.0 / 0.0 is NaN. This call and the negative one only have to return; the 20 ms lower bound
  // comes from the first sleep alone.
  NSThread::sleepForTimeInterval(0.0 / 0.0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(Threading, NewThreadRunsSubclassMainWithItsOwnPoolAndExitNotification) {
  ov::AutoreleasePool pool;
  std::atomic<bool> exited{false};
  std::atomic<bool> ranBody{false};
  ov::Ref<RLBlockTarget> exitObserver = ov::adopt(RLBlockTarget::make([&](id) { exited = true; }));
  ov::Ref<RLBlockTarget> body = ov::adopt(RLBlockTarget::make([&](id) {
    // Autoreleased objects need the pool the thread body runs in.
    NSString::stringWithFormat("%d"_ns, 42);
    ranBody = true;
  }));
  auto *t = reinterpret_cast<NSThread *>(NSThread::alloc())->initWithTarget(body.get(), rltest::invokeSel(), nullptr);
  // Passing t as the object limits the observer to this thread's exit. It is registered before
  // start(), so the notification cannot be missed.
  NSNotificationCenter::defaultCenter()->addObserver(exitObserver.get(), rltest::invokeSel(),
                                                     NSThreadWillExitNotification, reinterpret_cast<id>(t));
  EXPECT_FALSE(t->isExecuting());
  t->start();
  // A thread object can be started only once, whether or not its body has already ended.
  EXPECT_THROW(t->start(), ov::Exception);
  ASSERT_TRUE(waitFor(exited));
  EXPECT_TRUE(ranBody.load());
  // The exit notification may arrive before the finished state is visible, so this polls for it,
  // up to 1000 times at 1 ms.
  for (int i = 0; i < 1000 && !t->isFinished(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(t->isFinished());
  NSNotificationCenter::defaultCenter()->removeObserver(exitObserver.get());
  t->release();
}

} // namespace

// The method name given here must match the selector passed to addObserver in LockIsaSwap, since
// the notification finds swapToPlainLock through it.
OV_REGISTER_CLASS(RLSwappingLock, NSLock) {
  cls.ivar("_extra", &RLSwappingLock::_extra);
  cls.imp("swapToPlainLock:", &swapToPlainLock);
}
