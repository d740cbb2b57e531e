// Diagnostics: the text of debug and deprecation messages, debug switches
// from the command line ("--ZEM-Debug=<level>"), formatted output to a C
// stream and the C library's error texts.
#pragma once

#include <Foundation/Foundation.h>

#include <atomic>
#include <stdio.h>

/// "File %s: %d. In [%@ %c%@] %@": the class of obj (or obj itself when it is
/// a class, with '+' instead of '-'), the selector's name and the text. Only
/// builds the (autoreleased) text; hand it to NSLog.
OV_EXTERN_C OV_EXPORT NSString *OVDebugMethodMsg(id obj, SEL sel, const char *file, int line, NSString *fmt);
/// "File %s: %d. In %s %@".
OV_EXTERN_C OV_EXPORT NSString *OVDebugFunctionMsg(const char *func, const char *file, int line, NSString *fmt);

/// YES when "--ZEM-Debug=<level>" was one of the process's arguments.
/// Arguments are read once, on the first call; later calls cost one cached
/// membership call.
OV_EXTERN_C OV_EXPORT BOOL OVDebugSet(NSString *level);

/// Writes the formatted text (%@ included) to fptr in the default C-string
/// encoding, or in UTF-8 when that cannot hold it. YES when everything was
/// written (or there was nothing to write).
OV_EXTERN_C OV_EXPORT BOOL OVPrintf(FILE *fptr, NSString *format, ...);

/// The C library's message for an errno value (thread-safe; valid until the
/// calling thread's next call; never freed by the caller).
OV_EXTERN_C OV_EXPORT const char *OVLastErrorStr(int error_id);

// ---------------------------------------------------------------------------
// Once-only warnings. A deprecated method or function warns on its first call
// in the process and then does its work on every call:
//
//   OV_WARN_DEPRECATED_METHOD(self, _cmd, "This method is deprecated, use -x:"_ns);
//   OV_WARN_DEPRECATED_FUNCTION("This function is deprecated"_ns);
//
// Each use site owns one flag. The flag is set before the text is logged, and
// an exchange decides the winner, so even racing first calls log once.

namespace ov {

/// YES exactly once per flag: a relaxed load keeps later calls cheap.
inline bool firstTime(std::atomic<bool> &flag) {
  return !flag.load(std::memory_order_relaxed) && !flag.exchange(true, std::memory_order_acq_rel);
}

/// NSLog of OVDebugMethodMsg / OVDebugFunctionMsg when the flag is still clear.
OV_EXPORT void warnOnce(std::atomic<bool> &flag, id obj, SEL sel, const char *file, int line, NSString *text);
OV_EXPORT void warnOnce(std::atomic<bool> &flag, const char *func, const char *file, int line, NSString *text);

} // namespace ov

/// The name of the source file, without its directories where the compiler can tell.
#if defined(__FILE_NAME__)
#define OV_SOURCE_FILE_NAME __FILE_NAME__
#else
#define OV_SOURCE_FILE_NAME __FILE__
#endif

/// Logs, once per call site and process, that method `sel` of `obj` is deprecated.
#define OV_WARN_DEPRECATED_METHOD(obj, sel, text)                                                   \
  do {                                                                                              \
    static std::atomic<bool> warned_{false};                                                        \
    ov::warnOnce(warned_, ov::asId(obj), (sel), OV_SOURCE_FILE_NAME, __LINE__, (text));             \
  } while (0)

/// Logs, once per call site and process, that the calling function is deprecated.
#define OV_WARN_DEPRECATED_FUNCTION(text)                                                           \
  do {                                                                                              \
    static std::atomic<bool> warned_{false};                                                        \
    ov::warnOnce(warned_, __func__, OV_SOURCE_FILE_NAME, __LINE__, (text));                         \
  } while (0)
