/*
 * Makes a test object count the reference messages it gets: each override bumps a static counter,
 * then passes the message to the superclass, so real reference counting still happens. The
 * counters are shared by all instances, so a test resets them before creating its objects.
 */
#include "CollectionTestSupport.h"

int CTTracked::retains = 0;
int CTTracked::releases = 0;
int CTTracked::deallocs = 0;

namespace {
id trackedRetain(CTTracked *self, SEL) {
  CTTracked::retains++;
  return ov::sendSuper<id>(CTTracked::classObject(), self, OV_SEL(retain));
}
void trackedRelease(CTTracked *self, SEL) {
  CTTracked::releases++;
  ov::sendSuper<void>(CTTracked::classObject(), self, OV_SEL(release));
}
void trackedDealloc(CTTracked *self, SEL) {
  CTTracked::deallocs++;
  ov::sendSuper<void>(CTTracked::classObject(), self, OV_SEL(dealloc));
}
NSString *trackedDescription(CTTracked *self, SEL) { return NSString::stringWithFormat("t%d"_ns, self->_tag); }
} // namespace

CTTracked *CTTracked::make(int tag) {
  auto *t = reinterpret_cast<CTTracked *>(alloc()->init());
  t->_tag = tag;
  return t;
}

OV_REGISTER_CLASS(CTTracked, NSObject) {
  cls.ivar("_tag", &CTTracked::_tag);
  cls.imp("retain", &trackedRetain);
  cls.imp("release", &trackedRelease);
  cls.imp("dealloc", &trackedDealloc);
  cls.imp("description", &trackedDescription);
}
