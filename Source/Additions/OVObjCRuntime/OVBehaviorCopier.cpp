// Behaviours: one class's methods copied into another at run time.
#include "OVAssertions.h"
#include "OVMethodCopier.h"

#include <OrvaneBase/OVObjCRuntime.h>

#include <cstdio>

namespace ov::runtime_utilities {

namespace {

// Grafts the instance and class methods of one class onto another, walking the behaviour's
// superclass chain upward. addBehavior drives the walk and takes from a BehaviorStyle what differs
// between interfaces: message texts, trace switch, copying function and finishing steps. The chain
// is taken from the most derived class up, so with OVObjCAddMethods as the copier a method already
// taken from a subclass keeps out its superclass's version.
const char *nameOf(Class cls) { return cls && cls->name ? cls->name : "(null)"; }

bool isClassRecord(Class cls) { return cls && (infoOf(cls) & CLS_CLASS); }

// Strict ancestry: the walk starts at the superclass, so a class does not count as its own
// ancestor.
bool inherits(Class cls, Class ancestor) {
  for (Class c = superclassOf(cls); c; c = superclassOf(c))
    if (c == ancestor) return true;
  return false;
}

} // namespace

void addBehavior(Class receiver, Class behavior, const BehaviorStyle &style) {
  // Both records are checked before anything of them is read.
  OV_RUNTIME_ASSERT(isClassRecord(receiver), style.function, "NSInvalidArgumentException");
  OV_RUNTIME_ASSERT(isClassRecord(behavior), style.function, "NSInvalidArgumentException");
  if (!isClassRecord(receiver) || !isClassRecord(behavior)) return; // the handler returned
  for (Class b = behavior; b;) {
    Class behaviorSuper = superclassOf(b);
    if (receiver->instance_size < b->instance_size) {
      assertionFailed(style.function, __FILE__, __LINE__,
                      "Trying to add behavior (%s) with instance size larger than class (%s)", nameOf(b),
                      nameOf(receiver));
      // Reached when the failure handler returns. Raising the size, say from 16 to 24, gives
      // instances made later room for the variables the copied methods address.
      if (style.raiseInstanceSize) receiver->instance_size = b->instance_size;
    }
    bool trace = style.trace();
    if (trace) {
      fprintf(stderr, "Adding behavior to class %s\n", nameOf(receiver));
      fprintf(stderr, style.instanceLine, nameOf(b));
    }
    void *iterator = nullptr;
    while (objc_method_list *list = class_nextMethodList(b, &iterator)) style.addMethods(receiver, list);
    if (trace) fprintf(stderr, "Adding class methods from %s\n", nameOf(b->isa));
    iterator = nullptr;
    while (objc_method_list *list = class_nextMethodList(b->isa, &iterator)) style.addMethods(receiver->isa, list);
    // With receiver R : Root and behaviour B : A : Root, B and A are copied and the walk stops at
    // Root, whose methods R inherits anyway. The receiver is compared separately because
    // inherits() does not cover it.
    if (!behaviorSuper || behaviorSuper == receiver || inherits(receiver, behaviorSuper)) break;
    b = behaviorSuper;
  }
  if (style.flushCaches) _objc_flush_caches(receiver);
}

} // namespace ov::runtime_utilities

using namespace ov::runtime_utilities;

OV_EXTERN_C void OVObjCAddClassBehavior(Class receiver, Class behavior) {
  static const BehaviorStyle style = {
      "OVObjCAddClassBehavior", "  instance methods from %s\n", true, true, runtimeBehaviorDebug,
      [](Class cls, const objc_method_list *list) { OVObjCAddMethods(cls, const_cast<objc_method_list *>(list)); }};
  addBehavior(receiver, behavior, style);
}
