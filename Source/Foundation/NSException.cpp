/*
 * Implements exception objects and the C++ type that carries them when thrown. Each raising route
 * ends in the raise method, whose implementation throws an ov::Exception wrapping the object. The
 * formatted variants first meet in raiseFormatArgs, which builds the reason text and an
 * autoreleased exception. The C++ wrapper holds its own retain, so the object outlives any pool
 * drained while the stack unwinds.
 */
#include <Foundation/NSException.h>

#include <cstdio>

#define OV_CONSTANT_STRING(var, text)                                                              \
  OV_EXTERN_C NSString *const var = OV_STR(text);

OV_CONSTANT_STRING(NSGenericException, "NSGenericException")
OV_CONSTANT_STRING(NSInvalidArgumentException, "NSInvalidArgumentException")
OV_CONSTANT_STRING(NSRangeException, "NSRangeException")
OV_CONSTANT_STRING(NSInternalInconsistencyException, "NSInternalInconsistencyException")
OV_CONSTANT_STRING(NSMallocException, "NSMallocException")
OV_CONSTANT_STRING(NSUndefinedKeyException, "NSUnknownKeyException")

NSException *NSException::exceptionWithName(NSString *name, NSString *reason, NSDictionary *userInfo) {
  auto *ex = reinterpret_cast<NSException *>(alloc())->initWithName(name, reason, userInfo);
  return reinterpret_cast<NSException *>(ex->autorelease());
}

// Name and reason are copied, so later changes to a mutable string do not reach the exception; the
// dictionary is only retained and stays shared with the caller.
NSException *NSException::initWithName(NSString *name, NSString *reason, NSDictionary *userInfo) {
  _name = reinterpret_cast<NSString *>(ov::send<id>(name, OV_SEL(copy)));
  _reason = reinterpret_cast<NSString *>(ov::send<id>(reason, OV_SEL(copy)));
  _userInfo = reinterpret_cast<NSDictionary *>(ov::send<id>(userInfo, OV_SEL(retain)));
  return this;
}

// Goes through message dispatch so that a subclass's raise is honoured. Such an override must not
// return, because the compiler is told that nothing follows the call.
void NSException::raise() {
  ov::send<void>(this, OV_SEL(raise));
  __builtin_unreachable();
}

namespace {

void exceptionDealloc(NSException *self, SEL) {
  ov::send<void>(self->_name, OV_SEL(release));
  ov::send<void>(self->_reason, OV_SEL(release));
  ov::send<void>(self->_userInfo, OV_SEL(release));
  ov::sendSuper<void>(NSException::classObject(), self, OV_SEL(dealloc));
}

void exceptionRaise(NSException *self, SEL) { throw ov::Exception(self); }

// Falls back to the name when no reason was given.
NSString *exceptionDescription(NSException *self, SEL) { return self->_reason ? self->_reason : self->_name; }

[[noreturn]] void raiseFormatArgs(NSString *name, NSString *format, va_list args) {
  auto *reason = reinterpret_cast<NSString *>(NSString::alloc()->initWithFormatArguments(format, args));
  NSException *ex = NSException::exceptionWithName(name, reason, nullptr);
  // Balances the alloc above; the exception holds its own copy of the reason by now.
  reason->release();
  ex->raise();
}

// Takes the class and selector explicitly because the runtime calls it directly, with the variable
// arguments following the format.
void classRaiseFormat(Class, SEL, NSString *name, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  raiseFormatArgs(name, format, ap); // never returns; the va_list dies with the frame
}

void classRaiseFormatArguments(Class, SEL, NSString *name, NSString *format, va_list args) {
  raiseFormatArgs(name, format, args);
}

} // namespace

void NSException::raise(NSString *name, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  raiseFormatArgs(name, format, ap);
}

void NSException::raiseFormatArguments(NSString *name, NSString *format, va_list args) {
  raiseFormatArgs(name, format, args);
}

OV_REGISTER_CLASS(NSException, NSObject) {
  cls.ivar("_name", &NSException::_name);
  cls.ivar("_reason", &NSException::_reason);
  cls.ivar("_userInfo", &NSException::_userInfo);
  cls.classMethod<&NSException::exceptionWithName>("exceptionWithName:reason:userInfo:");
  // The variadic function is registered as a raw IMP with a handwritten type string, which covers
  // only the fixed arguments.
  cls.rawClassImp("raise:format:", reinterpret_cast<IMP>(&classRaiseFormat), "v16#0:4@8@12");
  cls.classImp("raise:format:arguments:", &classRaiseFormatArguments, "v20#0:4@8@12^v16");
  cls.method<&NSException::initWithName>("initWithName:reason:userInfo:");
  cls.method<&NSException::name>("name");
  cls.method<&NSException::reason>("reason");
  cls.method<&NSException::userInfo>("userInfo");
  cls.imp("raise", &exceptionRaise);
  cls.imp("description", &exceptionDescription);
  cls.imp("dealloc", &exceptionDealloc);
}

// ---------------------------------------------------------------- ov::Exception

namespace ov {

// Builds "name: reason", for example "NSRangeException: index 5". A missing exception, a missing
// string and a null UTF8String result each become "(null)", since std::string must not be built
// from a null pointer.
static std::string describe(NSException *ex) {
  const char *name = ex && ex->_name ? ex->_name->UTF8String() : "(null)";
  const char *reason = ex && ex->_reason ? ex->_reason->UTF8String() : "(null)";
  return std::string(name ? name : "(null)") + ": " + (reason ? reason : "(null)");
}

Exception::Exception(NSException *ex) : ex_(ex) {
  ov::send<id>(ex_, OV_SEL(retain));
  // The text is stored at construction, so it does not depend on later calls into the exception
  // object.
  what_ = describe(ex_);
}
Exception::Exception(const Exception &other) : ex_(other.ex_), what_(other.what_) {
  ov::send<id>(ex_, OV_SEL(retain));
}
Exception &Exception::operator=(const Exception &other) {
  if (this != &other) {
    // Retaining the new object before releasing the old one keeps it alive when both wrappers hold
    // the same exception.
    ov::send<id>(other.ex_, OV_SEL(retain));
    ov::send<void>(ex_, OV_SEL(release));
    ex_ = other.ex_;
    what_ = other.what_;
  }
  return *this;
}
Exception::~Exception() { ov::send<void>(ex_, OV_SEL(release)); }
// Returns a borrowed pointer; a caller that needs it after this wrapper is destroyed must retain
// it.
NSString *Exception::name() const { return ex_ ? ex_->_name : nullptr; }
NSString *Exception::reason() const { return ex_ ? ex_->_reason : nullptr; }

// The C format is turned into an NSString, so the arguments are interpreted by NSString's
// formatting, not by printf.
void raise(NSString *name, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSString *fmt = NSString::stringWithUTF8String(format);
  raiseFormatArgs(name, fmt, ap);
}

} // namespace ov
