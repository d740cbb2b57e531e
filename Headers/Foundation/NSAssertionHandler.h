// Assertion failures raise NSInternalInconsistencyException with the
// description given, through the current thread's handler.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

struct OV_EXPORT NSAssertionHandler : NSObject {
  OV_DECLARE_CLASS(NSAssertionHandler)

  static NSAssertionHandler *currentHandler();   ///< one per thread
  /// Both are dispatched so that a replacement handler class can log instead.
  void handleFailureInFunction(NSString *functionName, NSString *file, NSInteger line, NSString *format, ...);
  void handleFailureInMethod(SEL selector, id object, NSString *file, NSInteger line, NSString *format, ...);
};

/// The handler's own entry points with a va_list, for callers that format.
OV_FOUNDATION_EXPORT void OVAssertionFailureInFunction(const char *function, const char *file, int line,
                                                       NSString *format, va_list args);
OV_FOUNDATION_EXPORT void OVAssertionFailureInMethod(SEL sel, id object, const char *file, int line,
                                                     NSString *format, va_list args);

#define NSCAssert(condition, desc, ...)                                                            \
  do {                                                                                             \
    if (!(condition))                                                                              \
      NSAssertionHandler::currentHandler()->handleFailureInFunction(                               \
          NSString::stringWithUTF8String(__func__), NSString::stringWithUTF8String(__FILE__), __LINE__, \
          desc, ##__VA_ARGS__);                                                                    \
  } while (0)
