// The engine under NSRunLoop: timers and file-descriptor watches, each
// registered for a set of modes, and one wait (ppoll) whose time-out is the
// next timer in the running mode or the caller's limit, whichever is first.
//
// Entries are shared_ptrs so that a handler may remove or add entries while
// the engine is dispatching; removed entries are skipped. The engine's lists
// are guarded by its mutex and may be changed from any thread (the waiting
// thread is woken); handlers run on the thread that runs the loop, without
// the mutex held.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ov::runloop {

// Seconds since the framework's reference date, wall clock (NSDate's scale).
double now();

inline const char *const kDefaultMode = "NSDefaultRunLoopMode";
inline const char *const kCommonModes = "NSRunLoopCommonModes"; // an entry in it takes part in every mode

struct Modes {
  std::vector<std::string> names;
  bool common = false;
  bool contains(const std::string &mode) const;
  bool add(const std::string &mode); // false when it was there already
};

struct Timer {
  double fireTime = 0;
  double interval = 0; // > 0: repeats
  uint64_t seq = 0;    // FIFO among equal fire times
  void (*fire)(void *context) = nullptr;
  // Called once when the engine lets go of the entry (fired one-shot,
  // removed, or engine shut down); never with the engine's mutex held.
  void (*dropped)(void *context) = nullptr;
  void *context = nullptr;
  Modes modes;
  bool scheduled = false;
};

struct Watch {
  int fd = -1;
  short events = 0; // POLLIN / POLLOUT
  void (*ready)(void *context, int fd, short revents) = nullptr;
  void *context = nullptr;
  Modes modes;
  bool live = false;
};

class Engine : public std::enable_shared_from_this<Engine> {
public:
  Engine();
  ~Engine();
  Engine(const Engine &) = delete;
  Engine &operator=(const Engine &) = delete;

  // Timers. Adding a scheduled timer for another mode only adds the mode;
  // answers whether the timer was newly scheduled.
  bool addTimer(const std::shared_ptr<Timer> &timer, const std::string &mode);
  void removeTimer(const std::shared_ptr<Timer> &timer);
  void setFireTime(const std::shared_ptr<Timer> &timer, double fireTime);
  // The earliest fire time of a timer in mode (INFINITY when none).
  double nextFireTime(const std::string &mode);

  // File-descriptor watches.
  void addWatch(const std::shared_ptr<Watch> &watch, const std::string &mode);
  void setEvents(const std::shared_ptr<Watch> &watch, short events);
  void removeWatch(const std::shared_ptr<Watch> &watch);

  // One pass in mode: fires the timers that are due; if none was, waits for
  // input or a timer until limit (seconds on the now() scale) and handles
  // what arrived. Answers false without waiting when the mode has neither
  // timers nor watches; true otherwise.
  bool runOnce(const std::string &mode, double limit);
  // Fires the due timers of mode; answers whether any fired.
  bool fireDueTimers(const std::string &mode);
  bool hasSources(const std::string &mode);

  // Wakes the thread waiting in runOnce (from any thread).
  void wake();
  // Drops every entry (their dropped hooks run); the engine stays usable.
  void shutdown();

  const std::string *currentMode() const { return modeStack_.empty() ? nullptr : &modeStack_.back(); }

private:
  struct TimerOrder {
    bool operator()(const std::shared_ptr<Timer> &a, const std::shared_ptr<Timer> &b) const {
      if (a->fireTime != b->fireTime) return a->fireTime < b->fireTime;
      return a->seq < b->seq;
    }
  };
  bool hasSourcesLocked(const std::string &mode) const;
  void wakeIfOtherThread();

  std::mutex lock_;
  std::set<std::shared_ptr<Timer>, TimerOrder> timers_;
  std::vector<std::shared_ptr<Watch>> watches_;
  uint64_t nextSeq_ = 1;
  int wakeFd_ = -1;
  std::atomic<std::thread::id> owner_; // the thread that runs the loop
  std::vector<std::string> modeStack_; // modes of the runs in progress, innermost last
};

} // namespace ov::runloop
