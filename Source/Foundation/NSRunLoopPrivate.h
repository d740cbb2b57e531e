// What the framework's own sources (timers, URL loading, file handles) need
// of a run loop: its engine.
#pragma once

#include <Foundation/NSRunLoop.h>

#include "NSRunLoopEngine.h"

#include <memory>
#include <string>

namespace ov::runloop {

// The engine of a run loop (kept alive by whoever holds the pointer).
std::shared_ptr<Engine> engineOf(NSRunLoop *loop);
// A mode name as the engine spells it (nil: the default mode).
std::string modeName(NSString *mode);

} // namespace ov::runloop

struct NSTimer;

namespace ov::timers {
// Schedules the timer on the loop for mode (the loop then retains it).
void schedule(NSTimer *timer, NSRunLoop *loop, NSString *mode);
} // namespace ov::timers
