// The older behaviour functions, with their own trace switch.
#include "../OVObjCRuntime/OVMethodCopier.h"

#include <OrvaneBase/behavior.h>

#include <atomic>

using namespace ov::runtime_utilities;

namespace {

// The flag only switches trace output and publishes no other data, so relaxed loads and stores are
// enough.
std::atomic<int> behavior_debug{0};

bool tracing() { return behavior_debug.load(std::memory_order_relaxed) != 0; }

SEL initializeSelector() {
  static SEL initialize_sel = sel_registerName("initialize");
  return initialize_sel;
}

} // namespace

OV_EXTERN_C void behavior_set_debug(int i) { behavior_debug.store(i, std::memory_order_relaxed); }

OV_EXTERN_C void behavior_class_add_methods(Class class_, MethodList methods) {
  SEL initialize = initializeSelector();
  addMissingMethods(class_, methods, initialize, tracing());
}

// Instance methods go to the class and class methods to its isa, the metaclass, where the runtime
// looks up messages sent to the class itself. A null class or category does nothing.
OV_EXTERN_C void behavior_class_add_category(Class class_, Category category) {
  if (!class_ || !category) return;
  behavior_class_add_methods(class_, category->instance_methods);
  behavior_class_add_methods(class_->isa, category->class_methods);
}

OV_EXTERN_C void behavior_class_add_class(Class class_, Class behavior) {
  // The capture-free lambda sends each method list back through behavior_class_add_methods, so
  // this path also uses the trace switch above. The cast only drops const, because MethodList is a
  // pointer to mutable data.
  static const BehaviorStyle style = {
      "behavior_class_add_class", "Adding instance methods from %s\n", false, false, tracing,
      [](Class cls, const objc_method_list *list) { behavior_class_add_methods(cls, const_cast<MethodList>(list)); }};
  addBehavior(class_, behavior, style);
}
