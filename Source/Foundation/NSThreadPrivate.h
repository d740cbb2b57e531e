// The process's single-/multi-threaded state, shared by the framework's
// thread, lock, notification and run-loop code.
#pragma once

#include <atomic>
#include <sys/single_threaded.h>

struct NSRunLoop;

namespace ov::threading {

// 0: one thread; 1: the announcement is being posted; 2: announced.
extern std::atomic<int> announceState;

// Posts NSWillBecomeMultiThreadedNotification unless that happened already;
// safe to call from any thread and re-entrantly from the posting thread.
// Other threads wait until the posting thread has finished.
void announceMultiThreaded();

// The check every framework operation that depends on the threading state
// makes: a thread started outside NSThread cleared the C library's flag, so
// the announcement is due now.
inline void noticeThreads() {
  if (__builtin_expect(!__libc_single_threaded, 0) && announceState.load(std::memory_order_acquire) != 2)
    announceMultiThreaded();
}

inline bool isMultiThreaded() {
  noticeThreads();
  return announceState.load(std::memory_order_acquire) != 0 || !__libc_single_threaded;
}

// The calling thread's run loop object, made on first use.
NSRunLoop *currentRunLoop();

} // namespace ov::threading
