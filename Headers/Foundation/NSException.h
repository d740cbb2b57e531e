// Exceptions. Raising throws ov::Exception, a C++ exception that holds the
// retained NSException; guarded blocks are try/catch.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <exception>
#include <string>

struct NSDictionary;

struct OV_EXPORT NSException : NSObject {
  OV_DECLARE_CLASS(NSException)
  NSString *_name;
  NSString *_reason;
  NSDictionary *_userInfo;

  static NSException *exceptionWithName(NSString *name, NSString *reason, NSDictionary *userInfo);
  /// +raise:format: (variadic; never returns).
  [[noreturn]] static void raise(NSString *name, NSString *format, ...);
  [[noreturn]] static void raiseFormatArguments(NSString *name, NSString *format, va_list args);
  NSException *initWithName(NSString *name, NSString *reason, NSDictionary *userInfo);
  NSString *name() { return _name; }
  NSString *reason() { return _reason; }
  NSDictionary *userInfo() { return _userInfo; }
  /// -raise: throws; dispatched so subclasses can add to it.
  [[noreturn]] void raise();
};

OV_FOUNDATION_EXPORT NSString *const NSGenericException;
OV_FOUNDATION_EXPORT NSString *const NSInvalidArgumentException;
OV_FOUNDATION_EXPORT NSString *const NSRangeException;
OV_FOUNDATION_EXPORT NSString *const NSInternalInconsistencyException;
OV_FOUNDATION_EXPORT NSString *const NSMallocException;
OV_FOUNDATION_EXPORT NSString *const NSUndefinedKeyException;

namespace ov {

class OV_EXPORT Exception : public std::exception {
public:
  explicit Exception(NSException *ex);
  Exception(const Exception &other);
  Exception &operator=(const Exception &other);
  ~Exception() override;
  const char *what() const noexcept override { return what_.c_str(); }
  NSException *exception() const { return ex_; }
  NSString *name() const;
  NSString *reason() const;

private:
  NSException *ex_;
  std::string what_;
};

/// ov::raise(NSInvalidArgumentException, "[%@-%@]: nil argument", ...)
[[noreturn]] OV_EXPORT void raise(NSString *name, const char *format, ...);

} // namespace ov

// Catches any exception raised in nested calls, assertion failures included.
#define OV_DURING try {
#define OV_HANDLER } catch (ov::Exception & ovLocalException) { NSException *localException = ovLocalException.exception(); (void)localException;
#define OV_ENDHANDLER }
