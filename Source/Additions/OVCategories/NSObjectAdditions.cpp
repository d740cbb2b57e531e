// NSObject additions (category OVCategories): the refusals by which a class
// marks operations it does not support, and the deprecated -compare:.
#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>
#include <OrvaneBase/OVDebug.h>

namespace {

const char *selectorName(SEL sel) { return sel ? sel_getName(sel) : "(null)"; }

// The name field of the receiver's class record: for a class receiver that
// record is its metaclass, which carries the class's name.
const char *recordName(id self) { return self->isa->name; }

const char *kindOf(id self) { return isInstance(self) ? "instance" : "class"; }

} // namespace

id notImplemented(id self, SEL aSel) {
  ov::raise(NSGenericException, "method %s not implemented in %s(%s)", selectorName(aSel), recordName(self),
            kindOf(self));
}

id subclassResponsibility(id self, SEL aSel) {
  ov::raise(NSGenericException, "subclass %s(%s) should override %s", recordName(self), kindOf(self),
            selectorName(aSel));
}

id shouldNotImplement(id self, SEL aSel) {
  ov::raise(NSGenericException, "%s(%s) should not implement %s", recordName(self), kindOf(self),
            selectorName(aSel));
}

NSComparisonResult compare(id self, id anObject) {
  NSLog("WARNING: The -compare: method for NSObject is deprecated."_ns);
  if (anObject == self) return NSOrderedSame;
  if (!anObject) ov::raise(NSInvalidArgumentException, "nil argument for compare:");
  if (ov::send<BOOL>(self, OV_SEL(isEqual:), anObject)) return NSOrderedSame;
  // The full address, compared unsigned.
  return reinterpret_cast<uintptr_t>(anObject) < reinterpret_cast<uintptr_t>(self) ? NSOrderedDescending
                                                                                   : NSOrderedAscending;
}

OV_REGISTER_CATEGORY(NSObject, OVCategories) {
  cat.function<static_cast<id (*)(id, SEL)>(&notImplemented)>("notImplemented:");
  cat.function<&subclassResponsibility>("subclassResponsibility:");
  cat.function<&shouldNotImplement>("shouldNotImplement:");
  cat.function<&compare>("compare:");
}
