// NSInvocation compatibility (category OVCompatibility): argument frames do
// not exist on this platform, so both frame operations refuse.
#include <OrvaneBase/OVCompatibility.h>

// The refusal is sent, so a class that answers -notImplemented: its own way
// is heard; should that answer return, the operation gives nothing.
retval_t returnFrame(NSInvocation *self, arglist_t args) {
  (void)args;
  ov::send<id>(self, OV_SEL(notImplemented:), OV_SEL(returnFrame:));
  return nullptr;
}

id initWithArgframe(NSInvocation *self, arglist_t args, SEL selector) {
  (void)args;
  (void)selector;
  ov::send<id>(self, OV_SEL(notImplemented:), OV_SEL(initWithArgframe:selector:));
  return nullptr;
}

OV_REGISTER_CATEGORY(NSInvocation, OVCompatibility) {
  cat.function<&returnFrame>("returnFrame:");
  cat.function<&initWithArgframe>("initWithArgframe:selector:");
}
