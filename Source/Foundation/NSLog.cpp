/*
 * Formats a log message and hands it to one process-wide sink, which by default writes a stamped
 * line to standard error. NSLog forwards to NSLogv, which reads the installed sink and its context
 * under the state's lock and calls the sink after letting the lock go. LogCapture installs itself
 * as the sink while it lives and puts the former one back at destruction, so nested captures must
 * end in reverse order.
 */
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSLog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace {

struct LogState {
  std::mutex lock;
  OVLogSink sink = nullptr;
  void *context = nullptr;
};
LogState &logState() {
  // Never deleted, so code that logs during static destruction still finds a live mutex.
  static LogState *s = new LogState;
  return *s;
}

std::string processName() {
  char buf[256] = {0};
  FILE *f = fopen("/proc/self/comm", "r");
  if (f) {
    if (fgets(buf, sizeof buf, f)) buf[strcspn(buf, "\n")] = 0;
    fclose(f);
  }
  return buf[0] ? buf : "process";
}

void defaultSink(const char *message, void *) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  static const std::string name = processName();
  // Adding 1000 and dropping the first digit pads the milliseconds: 7 gives 1007, then "007".
  std::string line = std::string(stamp) + "." + std::to_string(tv.tv_usec / 1000 + 1000).substr(1) + " " + name + "[" +
                     std::to_string(getpid()) + "] " + message + "\n";
  // One write keeps lines from different threads whole.
  size_t off = 0;
  // write may take part of the line, so the rest is sent from off; an error drops what is left.
  while (off < line.size()) {
    ssize_t n = write(STDERR_FILENO, line.data() + off, line.size() - off);
    if (n <= 0) break;
    off += (size_t)n;
  }
}

} // namespace

OV_EXTERN_C void NSLogv(NSString *format, va_list args) {
  ov::AutoreleasePool pool;
  va_list copy;
  va_copy(copy, args);
  auto *text = reinterpret_cast<NSString *>(NSString::alloc()->initWithFormatArguments(format ? format : OV_STR("(null)"), copy));
  va_end(copy);
  const char *utf8 = text ? text->UTF8String() : "";
  LogState &st = logState();
  OVLogSink sink;
  void *context;
  {
    // Sink and context are copied as a pair. Calling the sink outside the lock lets it call
    // OVSetLogSink without deadlock.
    std::lock_guard<std::mutex> g(st.lock);
    sink = st.sink;
    context = st.context;
  }
  (sink ? sink : defaultSink)(utf8, context);
  // utf8 may point into text, so the release waits until the sink has returned.
  ov::send<void>(text, OV_SEL(release));
}

OV_EXTERN_C void NSLog(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSLogv(format, ap);
  va_end(ap);
}

OV_EXTERN_C OVLogSink OVSetLogSink(OVLogSink sink, void *context, void **previousContext) {
  LogState &st = logState();
  std::lock_guard<std::mutex> g(st.lock);
  OVLogSink old = st.sink;
  if (previousContext) *previousContext = st.context;
  // A null sink brings defaultSink back.
  st.sink = sink;
  st.context = context;
  return old;
}

namespace ov {
LogCapture::LogCapture() { previous_ = OVSetLogSink(&LogCapture::sink, this, &previousContext_); }
LogCapture::~LogCapture() { OVSetLogSink(previous_, previousContext_, nullptr); }
void LogCapture::sink(const char *message, void *context) {
  auto *self = static_cast<LogCapture *>(context);
  std::lock_guard<std::mutex> g(self->lock_);
  self->lines_.emplace_back(message);
}
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> g(lock_);
  return lines_;
}
void LogCapture::clear() {
  std::lock_guard<std::mutex> g(lock_);
  lines_.clear();
}
bool LogCapture::contains(const std::string &text) const {
  std::lock_guard<std::mutex> g(lock_);
  // Matches a whole message, not a part of one.
  return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
}
} // namespace ov
