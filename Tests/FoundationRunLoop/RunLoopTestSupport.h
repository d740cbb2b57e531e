// Helpers shared by the run-loop, thread and URL-loading tests.
#pragma once

#include <Foundation/Foundation.h>

#include <functional>
#include <string>

// A target whose -invoke: (and every other one-argument selector routed to
// it) runs a C++ function: timers, notifications and threads call back into
// the test this way.
struct RLBlockTarget : NSObject {
  OV_DECLARE_CLASS(RLBlockTarget)
  std::function<void(id)> *_block;

  // Owned by the caller (one reference).
  static RLBlockTarget *make(std::function<void(id)> block);
};

namespace rltest {

inline SEL invokeSel() { return OV_SEL(invoke:); }

// Runs this test executable again with only `filter` and answers its exit
// status and output: scenarios that need a process that has never had a
// second thread run there, and only there (inChildProcess()).
struct ChildResult {
  int status = -1;
  std::string output;
};
ChildResult runChildScenario(const std::string &filter);
#define kChildVariable "OV_RUNLOOP_CHILD_SCENARIO"
bool inChildProcess();

// UTF-8 of an NSString ("" for nil).
std::string utf8(NSString *s);

} // namespace rltest
