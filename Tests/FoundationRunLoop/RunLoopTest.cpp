// Run loops and timers: order of firing, modes, limits, wake-ups from other
// threads, and what the loop retains.
#include "RunLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using ov::Ref;
using Clock = std::chrono::steady_clock;

// Drives the run loop of the testing thread with short timers and checks what fired, in which
// order, and what runMode answers. Recorders append their tag to a shared list when a timer calls
// them. One pass may handle only some of the timers, so tests repeat runMode a bounded number of
// times, and a failure ends in a mismatch rather than a hang. The loop belongs to the thread and
// outlives each fixture, so long timers must be fired or invalidated before a test ends.
NSDate *inSeconds(double s) { return NSDate::dateWithTimeIntervalSinceNow(s); }

struct RunLoopFixture : ::testing::Test {
  ov::AutoreleasePool pool;
  // Fetched on the thread that runs the test, since another thread would get a different loop.
  NSRunLoop *loop = NSRunLoop::currentRunLoop();
  std::vector<std::string> fired;
  // The block writes into the fixture, so a timer using it must not fire after the test is over.
  Ref<RLBlockTarget> recorder(const std::string &tag) {
    return ov::adopt(RLBlockTarget::make([this, tag](id) { fired.push_back(tag); }));
  }
};

using RunLoop = RunLoopFixture;

TEST_F(RunLoop, TimersFireInFireDateOrderAndEqualDatesInScheduleOrder) {
  auto a = recorder("a"), b = recorder("b"), c = recorder("c"), d = recorder("d"), e = recorder("e");
  NSTimer::scheduledTimerWithTimeInterval(0.03, a.get(), rltest::invokeSel(), nullptr, NO);
  NSTimer::scheduledTimerWithTimeInterval(0.01, b.get(), rltest::invokeSel(), nullptr, NO);
  NSTimer::scheduledTimerWithTimeInterval(0.02, c.get(), rltest::invokeSel(), nullptr, NO);
  // One shared date object makes the two fire dates exactly equal; two calls to inSeconds would
  // differ slightly and test nothing about ties.
  NSDate *same = inSeconds(0.005);
  // The interval of one second does not matter here, because setFireDate replaces the date derived
  // from it.
  NSTimer *t1 = NSTimer::timerWithTimeInterval(1, d.get(), rltest::invokeSel(), nullptr, NO);
  NSTimer *t2 = NSTimer::timerWithTimeInterval(1, e.get(), rltest::invokeSel(), nullptr, NO);
  t1->setFireDate(same);
  t2->setFireDate(same);
  loop->addTimer(t1, NSDefaultRunLoopMode);
  loop->addTimer(t2, NSDefaultRunLoopMode);
  EXPECT_EQ(t1->fireDate()->timeIntervalSinceReferenceDate(), same->timeIntervalSinceReferenceDate());
  // Due times are 5 ms for d and e, then 10 for b, 20 for c and 30 for a, which is not the order
  // of creation. The limit of 100 passes keeps a lost timer from looping forever.
  for (int i = 0; i < 100 && fired.size() < 5; i++) loop->runMode(NSDefaultRunLoopMode, inSeconds(1));
  EXPECT_EQ(fired, (std::vector<std::string>{"d", "e", "b", "c", "a"}));
  EXPECT_FALSE(t1->isValid());
  // Nothing is left to wait for: the loop answers NO without waiting.
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, inSeconds(10)), NO);
}

TEST_F(RunLoop, RepeatingTimerFiresUntilInvalidatedInItsCallback) {
  int count = 0;
  NSTimer *timer = nullptr;
  Ref<RLBlockTarget> target = ov::adopt(RLBlockTarget::make([&](id t) {
    // The timer variable is captured by reference and assigned after the target is made; that
    // works because the callback runs only inside runMode.
    EXPECT_EQ(t, reinterpret_cast<id>(timer));
    if (++count == 3) timer->invalidate();
  }));
  timer = NSTimer::scheduledTimerWithTimeInterval(0.002, target.get(), rltest::invokeSel(), "info"_ns, YES);
  EXPECT_EQ(timer->timeInterval(), 0.002);
  EXPECT_EQ(rltest::utf8(reinterpret_cast<NSString *>(timer->userInfo())), "info");
  // Ends when runMode answers NO, which happens once the third callback has invalidated the only
  // timer.
  for (int i = 0; i < 100 && loop->runMode(NSDefaultRunLoopMode, inSeconds(1)); i++) {
  }
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoop, RunUntilDateReturnsAtItsLimit) {
  auto far = recorder("far");
  // Keeps something pending in the mode, because a loop with nothing to wait for answers NO
  // without waiting.
  NSTimer *timer = NSTimer::scheduledTimerWithTimeInterval(60, far.get(), rltest::invokeSel(), nullptr, NO);
  auto start = Clock::now();
  loop->runUntilDate(inSeconds(0.05));
  auto elapsed = Clock::now() - start;
  // The 5 ms of slack below the 50 ms limit allows for small differences between the two clocks;
  // the upper bound catches a wait that ran on towards the 60 second timer.
  EXPECT_GE(elapsed, std::chrono::milliseconds(45));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  start = Clock::now();
  // YES although nothing fired: the answer says that the mode had something to wait for, not that
  // a timer was called.
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, inSeconds(0.03)), YES);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_TRUE(fired.empty());
  // Otherwise the timer would stay in the thread's loop and be seen by later tests.
  timer->invalidate();
  EXPECT_EQ(loop->currentMode(), nullptr);
}

TEST_F(RunLoop, ModesSelectWhichTimersFire) {
  auto custom = recorder("custom"), common = recorder("common");
  NSString *mode = "RLTestMode"_ns;
  NSTimer *inCustom = NSTimer::timerWithTimeInterval(0.001, custom.get(), rltest::invokeSel(), nullptr, NO);
  NSTimer *inCommon = NSTimer::timerWithTimeInterval(0.001, common.get(), rltest::invokeSel(), nullptr, NO);
  loop->addTimer(inCustom, mode);
  loop->addTimer(inCommon, NSRunLoopCommonModes);
  // Both timers are due after 1 ms, but the default mode is one of the common modes and does not
  // include the custom one.
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, inSeconds(0.5)), YES);
  EXPECT_EQ(fired, (std::vector<std::string>{"common"}));
  // The common timer fired once and is gone, and the timer still waiting in the custom mode does
  // not count for this one.
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, inSeconds(0.01)), NO);
  std::string modeSeen;
  // The mode is read inside the callback because currentMode is null outside a run.
  Ref<RLBlockTarget> probe = ov::adopt(RLBlockTarget::make([&](id) { modeSeen = rltest::utf8(loop->currentMode()); }));
  loop->addTimer(NSTimer::timerWithTimeInterval(0.001, probe.get(), rltest::invokeSel(), nullptr, NO), mode);
  EXPECT_EQ(loop->runMode(mode, inSeconds(0.5)), YES);
  // The overdue custom timer can end the first pass before the probe is due, so more passes are
  // allowed.
  for (int i = 0; i < 10 && modeSeen.empty(); i++) loop->runMode(mode, inSeconds(0.5));
  EXPECT_EQ(fired, (std::vector<std::string>{"common", "custom"}));
  EXPECT_EQ(modeSeen, "RLTestMode");
}

TEST_F(RunLoop, InvalidatedTimerNeverFiresAndLetsGoOfItsTarget) {
  auto target = recorder("never");
  NSUInteger before = target->retainCount();
  // The Ref keeps the timer usable after the run loop has let it go.
  Ref<NSTimer> timer(NSTimer::scheduledTimerWithTimeInterval(0.001, target.get(), rltest::invokeSel(), nullptr, NO));
  // The one extra reference on the target is the timer's, and it must last until invalidate.
  EXPECT_EQ(target->retainCount(), before + 1);
  NSUInteger scheduledCount = timer->retainCount();
  timer->invalidate();
  EXPECT_EQ(timer->retainCount(), scheduledCount - 1); // the run loop let go
  EXPECT_EQ(target->retainCount(), before);
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, inSeconds(0.01)), NO);
  EXPECT_TRUE(fired.empty());
  timer->fire(); // invalid: nothing happens
  EXPECT_TRUE(fired.empty());
}

TEST_F(RunLoop, FireSendsAtOnceAndLimitDateReportsTheNextTimer) {
  auto t = recorder("t");
  NSTimer *timer = NSTimer::scheduledTimerWithTimeInterval(30, t.get(), rltest::invokeSel(), nullptr, NO);
  NSDate *limit = loop->limitDateForMode(NSDefaultRunLoopMode);
  // Fatal on failure, since the next check reads through the pointer.
  ASSERT_NE(limit, nullptr);
  EXPECT_DOUBLE_EQ(limit->timeIntervalSinceReferenceDate(), timer->fireDate()->timeIntervalSinceReferenceDate());
  // Calls the target directly, some 30 seconds early, and uses up the one-shot timer, so no limit
  // date is left afterwards.
  timer->fire();
  EXPECT_EQ(fired, (std::vector<std::string>{"t"}));
  EXPECT_FALSE(timer->isValid());
  EXPECT_EQ(loop->limitDateForMode(NSDefaultRunLoopMode), nullptr);
}

TEST_F(RunLoop, TimerAddedFromAnotherThreadWakesTheWait) {
  auto far = recorder("far"), near = recorder("near");
  // Gives the main thread a reason to wait; with an empty mode each pass would return at once,
  // before the other thread adds its timer.
  NSTimer *farTimer = NSTimer::scheduledTimerWithTimeInterval(60, far.get(), rltest::invokeSel(), nullptr, NO);
  // Its date is 1 ms after creation, so it is already overdue when it is added about 30 ms later
  // and should fire at once.
  Ref<NSTimer> nearTimer(NSTimer::timerWithTimeInterval(0.001, near.get(), rltest::invokeSel(), nullptr, NO));
  NSRunLoop *mine = loop;
  std::thread adder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    mine->addTimer(nearTimer.get(), NSDefaultRunLoopMode);
  });
  auto start = Clock::now();
  for (int i = 0; i < 20 && fired.empty(); i++) loop->runMode(NSDefaultRunLoopMode, inSeconds(10));
  adder.join();
  // Each pass may wait for 10 seconds, so finishing within 5 shows that adding the timer cut the
  // wait short.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(fired, (std::vector<std::string>{"near"}));
  farTimer->invalidate();
}

TEST_F(RunLoop, ExceptionFromATimerLeavesTheOthersScheduled) {
  Ref<RLBlockTarget> bad = ov::adopt(RLBlockTarget::make([](id) { ov::raise(NSGenericException, "timer failed"); }));
  auto good = recorder("good");
  NSTimer::scheduledTimerWithTimeInterval(0.001, bad.get(), rltest::invokeSel(), nullptr, NO);
  NSTimer::scheduledTimerWithTimeInterval(0.002, good.get(), rltest::invokeSel(), nullptr, NO);
  // Makes both timers due before the loop runs, so the exception from the earlier one is raised
  // while the other is already waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_THROW(loop->runMode(NSDefaultRunLoopMode, inSeconds(1)), ov::Exception);
  for (int i = 0; i < 10 && fired.empty(); i++) loop->runMode(NSDefaultRunLoopMode, inSeconds(1));
  EXPECT_EQ(fired, (std::vector<std::string>{"good"}));
  // NO shows that the timer which raised was removed as well, not kept for another try.
  EXPECT_EQ(loop->runMode(NSDefaultRunLoopMode, inSeconds(0.01)), NO);
}

TEST_F(RunLoop, EachThreadHasItsOwnLoop) {
  NSRunLoop *other = nullptr;
  // The thread has ended by the time of the comparison, so this pointer is compared but not
  // followed.
  std::thread([&] { other = NSRunLoop::currentRunLoop(); }).join();
  EXPECT_NE(other, loop);
  EXPECT_EQ(loop, NSRunLoop::currentRunLoop());
  EXPECT_EQ(ov::send<id>(NSRunLoop::classObject(), OV_SEL(currentRunLoop)), reinterpret_cast<id>(loop));
}

} // namespace
