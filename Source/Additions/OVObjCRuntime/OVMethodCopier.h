// The method copier shared by OVObjCAddMethods and the older behaviour
// functions: both copy the entries that a class does not define itself.
#pragma once

#include <ObjCRuntime/Runtime.h>

namespace ov::runtime_utilities {

// The entry of cls's own method lists (superclasses not searched) whose
// selector is op; NULL when there is none or op is not a registered selector.
Method searchOwnLists(Class cls, SEL op);

// Adds to cls, as one new method list, the entries of methods (examined from
// the last to the first) that cls's own lists do not name, skipping the
// selector initializeSel and entries without a selector. Nothing is handed
// to the runtime when no entry remains. With trace, each entry is reported
// on standard error ("   processing method [%s] ... " then "added.\n" or
// "ignored.\n").
void addMissingMethods(Class cls, const objc_method_list *methods, SEL initializeSel, bool trace);

// The superclass of a class record, or NULL for a root class and for a
// record whose super_class still holds a name (not registered yet).
Class superclassOf(Class cls);

// The info word, read the way the runtime writes it.
unsigned long infoOf(Class cls);

// The trace switch of OVObjCAddMethods and OVObjCAddClassBehavior.
bool runtimeBehaviorDebug();

} // namespace ov::runtime_utilities

namespace ov::runtime_utilities {

// How one of the two behaviour interfaces reports and finishes.
struct BehaviorStyle {
  const char *function;        // named in assertion failures
  const char *instanceLine;    // second trace line, "%s" = behaviour name
  bool raiseInstanceSize;      // after a returned size failure
  bool flushCaches;            // at the end
  bool (*trace)();             // the interface's trace switch
  void (*addMethods)(Class, const objc_method_list *);
};

// Copies the instance and class methods of behavior, then of its
// superclasses up to the first one the receiver already inherits from, into
// receiver, keeping everything receiver defines itself.
void addBehavior(Class receiver, Class behavior, const BehaviorStyle &style);

} // namespace ov::runtime_utilities
