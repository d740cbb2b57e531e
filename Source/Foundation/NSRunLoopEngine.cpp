// The run-loop engine: timers ordered by fire time, file-descriptor watches,
// and a ppoll wait bounded by the next timer and the caller's limit.
#include "NSRunLoopEngine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace ov::runloop {

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Moves the Unix epoch to the reference date, so a clock reading of 978307201.5 seconds gives
  // 1.5.
  return (double)ts.tv_sec - 978307200.0 + (double)ts.tv_nsec * 1e-9;
}

bool Modes::contains(const std::string &mode) const {
  // A common entry matches any mode asked for, whatever its own list holds.
  if (common) return true;
  return std::find(names.begin(), names.end(), mode) != names.end();
}

bool Modes::add(const std::string &mode) {
  // The common mode is kept as a flag and not among the names, so the duplicate search below never
  // meets it.
  if (mode == kCommonModes) {
    bool had = common;
    common = true;
    return !had;
  }
  if (std::find(names.begin(), names.end(), mode) != names.end()) return false;
  names.push_back(mode);
  return true;
}

Engine::Engine() : owner_(std::this_thread::get_id()) {
  // The descriptor must not block: runOnce drains it by reading until a read fails, and a blocking
  // read would hang there once the counter is zero.
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The engine carries on without the descriptor: wake() then returns at once and runOnce leaves
  // it out of the poll list.
  if (wakeFd_ < 0) perror("run loop: eventfd");
}

Engine::~Engine() {
  // Entries go first, so a dropped hook that calls wake() still finds the descriptor open.
  shutdown();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void Engine::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t rc;
  // An interrupted write is repeated. If the counter is full the write fails, but the descriptor
  // is readable by then and the waiter wakes anyway.
  do rc = write(wakeFd_, &one, sizeof one);
  while (rc < 0 && errno == EINTR);
}

void Engine::wakeIfOtherThread() {
  // The owner cannot be inside ppoll while it is running this call, so it needs no wake. Until the
  // first runOnce the owner is the thread that built the engine.
  if (std::this_thread::get_id() != owner_.load(std::memory_order_relaxed)) wake();
}

bool Engine::addTimer(const std::shared_ptr<Timer> &timer, const std::string &mode) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (timer->scheduled) {
      timer->modes.add(mode);
      return false;
    } else {
      timer->modes = Modes{};
      timer->modes.add(mode);
      // The number breaks ties between equal fire times and also tells fireDueTimers whether the
      // timer was there when its pass began. It is part of the set's sort key, so it is given
      // before the insert.
      timer->seq = nextSeq_++;
      timer->scheduled = true;
      timers_.insert(timer);
    }
  }
  wakeIfOtherThread();
  return true;
}

void Engine::removeTimer(const std::shared_ptr<Timer> &timer) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!timer->scheduled) return;
    timers_.erase(timer);
    timer->scheduled = false;
  }
  // Runs after the mutex is released, so the hook may call back into the engine.
  if (timer->dropped) timer->dropped(timer->context);
}

void Engine::setFireTime(const std::shared_ptr<Timer> &timer, double fireTime) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (timer->scheduled) {
      // The set is sorted by fireTime and seq. Changing either while the timer is inside would
      // break the order and make later lookups miss it, hence erase, change, insert.
      timers_.erase(timer);
      timer->fireTime = fireTime;
      // The fresh number puts the timer behind others with the same time and keeps a handler that
      // moves it to a past time from firing it again in the same pass.
      timer->seq = nextSeq_++;
      timers_.insert(timer);
    } else {
      timer->fireTime = fireTime;
    }
  }
  wakeIfOtherThread();
}

double Engine::nextFireTime(const std::string &mode) {
  std::lock_guard<std::mutex> g(lock_);
  // The set runs from early to late, so the first timer that takes part in the mode is the answer.
  for (auto &t : timers_)
    if (t->modes.contains(mode)) return t->fireTime;
  return INFINITY;
}

void Engine::addWatch(const std::shared_ptr<Watch> &watch, const std::string &mode) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (watch->live) {
      watch->modes.add(mode);
    } else {
      watch->modes = Modes{};
      watch->modes.add(mode);
      watch->live = true;
      watches_.push_back(watch);
    }
  }
  wakeIfOtherThread();
}

void Engine::setEvents(const std::shared_ptr<Watch> &watch, short events) {
  {
    std::lock_guard<std::mutex> g(lock_);
    watch->events = events;
  }
  wakeIfOtherThread();
}

void Engine::removeWatch(const std::shared_ptr<Watch> &watch) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!watch->live) return;
    // runOnce may already hold this watch with its poll result; the cleared flag makes it skip the
    // handler.
    watch->live = false;
    watches_.erase(std::remove(watches_.begin(), watches_.end(), watch), watches_.end());
  }
  wakeIfOtherThread();
}

bool Engine::hasSourcesLocked(const std::string &mode) const {
  for (auto &t : timers_)
    if (t->modes.contains(mode)) return true;
  for (auto &w : watches_)
    if (w->modes.contains(mode)) return true;
  return false;
}

bool Engine::hasSources(const std::string &mode) {
  std::lock_guard<std::mutex> g(lock_);
  return hasSourcesLocked(mode);
}

void Engine::shutdown() {
  std::vector<std::shared_ptr<Timer>> dropped;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto &t : timers_) {
      // With the flag cleared, a removeTimer from a hook returns early and does not run the hook a
      // second time.
      t->scheduled = false;
      dropped.push_back(t);
    }
    timers_.clear();
    for (auto &w : watches_) w->live = false;
    watches_.clear();
  }
  for (auto &t : dropped)
    if (t->dropped) t->dropped(t->context);
}

bool Engine::fireDueTimers(const std::string &mode) {
  // The time is read once, so timers that fall due while handlers run are left for a later pass.
  double t = now();
  uint64_t passSeq;
  {
    std::lock_guard<std::mutex> g(lock_);
    passSeq = nextSeq_; // timers scheduled by the handlers wait for the next pass
  }
  bool fired = false;
  for (;;) {
    std::shared_ptr<Timer> timer;
    bool oneShot = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      // The search starts over for each firing because handlers run without the mutex and may have
      // changed the set, which would leave an old iterator invalid.
      auto it = timers_.begin();
      for (; it != timers_.end() && (*it)->fireTime <= t; ++it)
        if ((*it)->seq < passSeq && (*it)->modes.contains(mode)) break;
      // The scan ends either on a match or at the first timer not yet due; this tells the two
      // apart.
      if (it == timers_.end() || (*it)->fireTime > t) break;
      timer = *it;
      timers_.erase(it);
      if (timer->interval > 0) {
        // The next multiple of the interval after now: missed firings are
        // skipped, not delivered in a burst.
        double next = timer->fireTime + timer->interval;
        // For a fire time of 10, an interval of 3 and a present time of 17, 13 has passed, floor(7
        // / 3) + 1 is 3, and the next firing is at 19.
        if (next <= t) next = timer->fireTime + (std::floor((t - timer->fireTime) / timer->interval) + 1) * timer->interval;
        // Rounding can leave the result at or before t when the interval is tiny beside the times.
        if (next <= t) next = t + timer->interval;
        timer->fireTime = next;
        timer->seq = nextSeq_++;
        timers_.insert(timer);
      } else {
        // Cleared before the handler runs, so a removeTimer from inside it returns early and
        // leaves the dropped hook to DropAfter.
        timer->scheduled = false;
        oneShot = true;
      }
    }
    fired = true;
    // A one-shot timer is let go of even when its handler raises.
    struct DropAfter {
      Timer *timer;
      bool active;
      ~DropAfter() {
        if (active && timer->dropped) timer->dropped(timer->context);
      }
    } dropAfter{timer.get(), oneShot};
    if (timer->fire) timer->fire(timer->context);
  }
  return fired;
}

bool Engine::runOnce(const std::string &mode, double limit) {
  if (!hasSources(mode)) return false;
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  modeStack_.push_back(mode);
  // Takes the mode off again on each way out, including an exception from a handler, so
  // currentMode() is right for an enclosing run.
  struct PopMode {
    std::vector<std::string> &stack;
    ~PopMode() { stack.pop_back(); }
  } popMode{modeStack_};

  if (fireDueTimers(mode)) return true;
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Watch>> polled;
  for (;;) {
    // Both lists are rebuilt on each turn, since a wake means that entries, modes or events may
    // have changed.
    fds.clear();
    polled.clear();
    double deadline;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (!hasSourcesLocked(mode)) return true; // the last source went away
      deadline = limit;
      for (auto &t : timers_)
        if (t->modes.contains(mode)) {
          deadline = std::min(deadline, t->fireTime);
          break;
        }
      if (wakeFd_ >= 0) fds.push_back({wakeFd_, POLLIN, 0});
      // A watch with no events set is not polled, though it still counts as a source and keeps the
      // mode from being empty.
      for (auto &w : watches_)
        if (w->events && w->modes.contains(mode)) {
          fds.push_back({w->fd, w->events, 0});
          polled.push_back(w);
        }
    }
    double wait = deadline - now();
    struct timespec ts, *tsp = &ts;
    // Written as a negation so that a NaN also becomes zero.
    if (!(wait > 0)) wait = 0;
    if (std::isinf(wait)) {
      tsp = nullptr;
    } else {
      // Keeps the cast to time_t in range. If the capped wait runs out with nothing due, the loop
      // simply waits again.
      if (wait > 1e8) wait = 1e8;
      ts.tv_sec = (time_t)wait;
      // A wait of 2.25 becomes 2 seconds and 250000000 nanoseconds.
      ts.tv_nsec = (long)((wait - (double)ts.tv_sec) * 1e9);
      if (ts.tv_nsec > 999999999L) ts.tv_nsec = 999999999L;
    }
    int n = ppoll(fds.data(), (nfds_t)fds.size(), tsp, nullptr);
    // A signal is no failure: the code goes on to the timers and the limit, then waits again.
    if (n < 0 && errno != EINTR) {
      perror("run loop: ppoll");
      return true;
    }
    bool handled = false;
    if (n > 0) {
      size_t first = 0;
      if (wakeFd_ >= 0) {
        first = 1;
        // Draining resets the counter, or the next ppoll would return at once. A wake alone does
        // not count as handled, so the loop goes round and reads the lists again.
        if (fds[0].revents) {
          uint64_t count;
          while (read(wakeFd_, &count, sizeof count) > 0) {
          }
        }
      }
      for (size_t i = first; i < fds.size(); i++) {
        short revents = fds[i].revents;
        if (!revents) continue;
        auto &w = polled[i - first];
        {
          std::lock_guard<std::mutex> g(lock_);
          // A handler earlier in this loop, or another thread, may have removed the watch or
          // changed its modes since the poll.
          if (!w->live || !w->modes.contains(mode)) continue;
          if (revents & POLLNVAL) { // a closed descriptor would wake every pass
            w->live = false;
            watches_.erase(std::remove(watches_.begin(), watches_.end(), w), watches_.end());
          }
        }
        handled = true;
        // Also called for a descriptor found closed, so its owner learns of it through POLLNVAL;
        // polled keeps the watch alive although the engine has let it go.
        if (w->ready) w->ready(w->context, fds[i].fd, revents);
      }
    }
    if (handled) return true;
    if (fireDueTimers(mode)) return true;
    // Checked last, so a limit already past still gets one poll without waiting.
    if (now() >= limit) return true;
  }
}

} // namespace ov::runloop
