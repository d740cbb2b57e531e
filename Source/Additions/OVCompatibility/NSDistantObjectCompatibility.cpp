// NSDistantObject compatibility (category OVCompatibility): the debug level
// switches the class's message logging where the class offers it.
#include <OrvaneBase/OVCompatibility.h>

void setDebug(Class self, int val) {
  SEL enable = OV_SEL(_enableLogging:);
  if (ov::send<BOOL>(self, OV_SEL(respondsToSelector:), enable)) ov::send<void>(self, enable, BOOL(val != 0));
}

OV_REGISTER_CATEGORY(NSDistantObject, OVCompatibility) { cat.classFunction<&setDebug>("setDebug:"); }
