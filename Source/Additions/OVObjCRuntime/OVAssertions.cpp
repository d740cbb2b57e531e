// The assertion path of the runtime utilities: the current thread's
// assertion handler. The message is sent, not called, so a program's own
// handler class may log and return, and the caller then carries on.
#include "OVAssertions.h"

#include <cstdarg>

namespace ov::runtime_utilities {

void assertionFailed(const char *function, const char *file, int line, const char *description, ...) {
  va_list ap;
  va_start(ap, description);
  struct End {
    va_list &ap;
    ~End() { va_end(ap); }
  } end{ap};
  NSAssertionHandler *handler = NSAssertionHandler::currentHandler();
  SEL sel = OV_SEL(handleFailureInFunction:file:lineNumber:description:arguments:);
  using Handler = void (*)(id, SEL, NSString *, NSString *, NSInteger, NSString *, va_list);
  reinterpret_cast<Handler>(objc_msg_lookup(handler, sel))(
      handler, sel, NSString::stringWithUTF8String(function), NSString::stringWithUTF8String(file), line,
      NSString::stringWithUTF8String(description), ap);
}

} // namespace ov::runtime_utilities
