// The text of debug and deprecation messages, once-only warnings, and the C
// library's error texts.
#include <OrvaneBase/OVCompatibility.h>
#include <OrvaneBase/OVDebug.h>

#include <string.h>

NSString *OVDebugMethodMsg(id obj, SEL sel, const char *file, int line, NSString *fmt) {
  const bool instance = ov::send<BOOL>(obj, OV_SEL(isInstance));
  Class cls = instance ? ov::send<Class>(obj, OV_SEL(class)) : reinterpret_cast<Class>(obj);
  return NSString::stringWithFormat("File %s: %d. In [%@ %c%@] %@"_ns, file, line, NSStringFromClass(cls),
                                    instance ? '-' : '+', NSStringFromSelector(sel), fmt);
}

NSString *OVDebugFunctionMsg(const char *func, const char *file, int line, NSString *fmt) {
  return NSString::stringWithFormat("File %s: %d. In %s %@"_ns, file, line, func, fmt);
}

const char *OVLastErrorStr(int error_id) {
  // strerror itself may share one buffer between threads; the GNU strerror_r
  // answers either a constant text or this thread's buffer.
  static thread_local char buffer[256];
  return strerror_r(error_id, buffer, sizeof buffer);
}

namespace ov {

void warnOnce(std::atomic<bool> &flag, id obj, SEL sel, const char *file, int line, NSString *text) {
  if (firstTime(flag)) NSLog("%@"_ns, OVDebugMethodMsg(obj, sel, file, line, text));
}

void warnOnce(std::atomic<bool> &flag, const char *func, const char *file, int line, NSString *text) {
  if (firstTime(flag)) NSLog("%@"_ns, OVDebugFunctionMsg(func, file, line, text));
}

} // namespace ov
