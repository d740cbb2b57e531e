// NSLog: one line to standard error per call, through a replaceable sink so
// that tests can capture log lines and assert on their text.
#pragma once

#include <Foundation/NSString.h>

#include <mutex>
#include <string>
#include <vector>

OV_FOUNDATION_EXPORT void NSLog(NSString *format, ...);
OV_FOUNDATION_EXPORT void NSLogv(NSString *format, va_list args);

/// The sink receives the message as UTF-8, without prefix or newline. The
/// default sink writes "<date> <process>[<pid>] <message>\n" to standard error.
typedef void (*OVLogSink)(const char *message, void *context);
/// Installs a sink (NULL restores the default) and answers the previous one.
OV_FOUNDATION_EXPORT OVLogSink OVSetLogSink(OVLogSink sink, void *context, void **previousContext);

namespace ov {
/// Captures NSLog lines for the life of the object (then restores the sink).
class OV_EXPORT LogCapture {
public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;
  std::vector<std::string> lines() const;
  void clear();
  bool contains(const std::string &text) const; ///< a line equal to text

private:
  static void sink(const char *message, void *context);
  mutable std::mutex lock_; ///< lines may arrive from any thread
  std::vector<std::string> lines_;
  OVLogSink previous_;
  void *previousContext_;
};
} // namespace ov
