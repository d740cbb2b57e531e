/*
 * Turns a failed assertion into a log line that says where it happened and an
 * NSInternalInconsistencyException that carries the formatted description. The C functions and the
 * C++ member functions look up the methods ending in "arguments:" at run time, so a subclass or
 * replaced method can take over the handling. The variadic Objective-C methods do the same work
 * directly. All the built-in handlers end in fail(), which does not return. Each thread has its
 * own handler, created on first use and released when the thread ends.
 */
#include <Foundation/NSAssertionHandler.h>
#include <Foundation/NSException.h>
#include <Foundation/NSLog.h>

#include <cstring>

namespace {

// The description is formatted first, then the log line and the exception
// carry the same text.
[[noreturn]] void fail(NSString *where, NSString *format, va_list args) {
  // A nil format is treated as an empty one, so the exception is still raised, with an empty
  // description.
  auto *desc = reinterpret_cast<NSString *>(
      NSString::alloc()->initWithFormatArguments(format ? format : OV_STR(""), args));
  // Must come before the raise, since control never comes back here to release the string.
  ov::send<id>(desc, OV_SEL(autorelease));
  // Both texts are passed as arguments to "%@" and not as formats, so a percent sign in a file
  // name or in the description is printed as it stands.
  NSLog("%@"_ns, where);
  NSException::raise(NSInternalInconsistencyException, "%@"_ns, desc);
}

void handleFunction(NSAssertionHandler *, SEL, NSString *function, NSString *file, NSInteger line, NSString *format,
                    ...) {
  va_list ap;
  va_start(ap, format);
  fail(NSString::stringWithFormat("*** Assertion failure in %@, %@:%d"_ns, function, file, line), format, ap);
}

void handleMethod(NSAssertionHandler *, SEL, SEL sel, id object, NSString *file, NSInteger line, NSString *format,
                  ...) {
  va_list ap;
  va_start(ap, format);
  // An object whose isa is a metaclass is itself a class, so the method is shown with '+',
  // otherwise with '-'. A failure in a class method reads like "+[Name selector], file:12"; a nil
  // object gives "-[nil selector]".
  bool isClass = object && class_isMetaClass(object->isa);
  fail(NSString::stringWithFormat("*** Assertion failure in %c[%s %s], %@:%d"_ns, isClass ? '+' : '-',
                                  object ? object->isa->name : "nil", sel ? sel_getName(sel) : "(null)", file, line),
       format, ap);
}

// Frees the instance directly, without going on to NSObject's -dealloc.
void handlerDealloc(NSAssertionHandler *self, SEL) { NSDeallocateObject(self); }

// Owns one thread's handler. The destructor runs when the thread exits and gives up the reference
// taken by alloc.
struct HandlerSlot {
  NSAssertionHandler *handler = nullptr;
  ~HandlerSlot() {
    if (handler) ov::send<void>(handler, OV_SEL(release));
  }
};

} // namespace

// The slot keeps ownership, so callers must not release the result, and one who needs it beyond
// the life of the thread must retain it. No lock is needed, as no other thread sees this slot.
NSAssertionHandler *NSAssertionHandler::currentHandler() {
  thread_local HandlerSlot slot;
  if (!slot.handler) slot.handler = reinterpret_cast<NSAssertionHandler *>(alloc()->init());
  return slot.handler;
}

// The C++ faces go through the registered variadic IMPs' logic with a va_list.
void NSAssertionHandler::handleFailureInFunction(NSString *functionName, NSString *file, NSInteger line,
                                                 NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  // Looking the method up from isa finds an override in a subclass first. The IMP is cast to its
  // exact signature, because the arguments must be passed just as the method declares them.
  IMP imp = class_lookupMethod(isa, OV_SEL(handleFailureInFunction:file:lineNumber:description:arguments:));
  if (imp)
    reinterpret_cast<void (*)(id, SEL, NSString *, NSString *, NSInteger, NSString *, va_list)>(imp)(
        this, OV_SEL(handleFailureInFunction:file:lineNumber:description:arguments:), functionName, file, line, format,
        ap);
  va_end(ap); // a replacement handler may log and return
}

void NSAssertionHandler::handleFailureInMethod(SEL selector, id object, NSString *file, NSInteger line,
                                               NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  // Uses the same lookup for the method form, with the selector and object passed on unchanged; a
  // nil object or null selector is dealt with when the message is built.
  IMP imp = class_lookupMethod(isa, OV_SEL(handleFailureInMethod:object:file:lineNumber:description:arguments:));
  if (imp)
    reinterpret_cast<void (*)(id, SEL, SEL, id, NSString *, NSInteger, NSString *, va_list)>(imp)(
        this, OV_SEL(handleFailureInMethod:object:file:lineNumber:description:arguments:), selector, object, file,
        line, format, ap);
  va_end(ap);
}

namespace {
// The va_list twin of handleFunction. It exists because a variadic call cannot be forwarded, while
// a va_list can.
void handleFunctionArgs(NSAssertionHandler *, SEL, NSString *function, NSString *file, NSInteger line,
                        NSString *format, va_list args) {
  fail(NSString::stringWithFormat("*** Assertion failure in %@, %@:%d"_ns, function, file, line), format, args);
}
void handleMethodArgs(NSAssertionHandler *, SEL, SEL sel, id object, NSString *file, NSInteger line,
                      NSString *format, va_list args) {
  bool isClass = object && class_isMetaClass(object->isa);
  fail(NSString::stringWithFormat("*** Assertion failure in %c[%s %s], %@:%d"_ns, isClass ? '+' : '-',
                                  object ? object->isa->name : "nil", sel ? sel_getName(sel) : "(null)", file, line),
       format, args);
}
} // namespace

// Entry point for C callers: the names become NSStrings, with "(unknown)" for a null pointer. The
// va_list stays the caller's, who must end it if a replaced handler returns.
OV_EXTERN_C void OVAssertionFailureInFunction(const char *function, const char *file, int line, NSString *format,
                                              va_list args) {
  NSAssertionHandler *h = NSAssertionHandler::currentHandler();
  SEL sel = OV_SEL(handleFailureInFunction:file:lineNumber:description:arguments:);
  reinterpret_cast<void (*)(id, SEL, NSString *, NSString *, NSInteger, NSString *, va_list)>(objc_msg_lookup(h, sel))(
      h, sel, NSString::stringWithUTF8String(function ? function : "(unknown)"),
      NSString::stringWithUTF8String(file ? file : "(unknown)"), line, format, args);
}

OV_EXTERN_C void OVAssertionFailureInMethod(SEL selector, id object, const char *file, int line, NSString *format,
                                            va_list args) {
  NSAssertionHandler *h = NSAssertionHandler::currentHandler();
  // The selector used for the lookup must also be the one passed as the second argument, since the
  // method receives it as its _cmd.
  SEL sel = OV_SEL(handleFailureInMethod:object:file:lineNumber:description:arguments:);
  reinterpret_cast<void (*)(id, SEL, SEL, id, NSString *, NSInteger, NSString *, va_list)>(objc_msg_lookup(h, sel))(
      h, sel, selector, object, NSString::stringWithUTF8String(file ? file : "(unknown)"), line, format, args);
}

OV_REGISTER_CLASS(NSAssertionHandler, NSObject) {
  cls.classMethod<&NSAssertionHandler::currentHandler>("currentHandler");
  // The variadic forms are registered raw, and their type strings list the fixed arguments only.
  // The forms with "arguments:" describe their va_list as a plain pointer, ^v.
  cls.rawImp("handleFailureInFunction:file:lineNumber:description:", reinterpret_cast<IMP>(&handleFunction),
             "v24@0:4@8@12i16@20");
  cls.rawImp("handleFailureInMethod:object:file:lineNumber:description:", reinterpret_cast<IMP>(&handleMethod),
             "v28@0:4:8@12@16i20@24");
  cls.imp("handleFailureInFunction:file:lineNumber:description:arguments:", &handleFunctionArgs,
          "v28@0:4@8@12i16@20^v24");
  cls.imp("handleFailureInMethod:object:file:lineNumber:description:arguments:", &handleMethodArgs,
          "v32@0:4:8@12@16i20@24^v28");
  cls.imp("dealloc", &handlerDealloc);
}
