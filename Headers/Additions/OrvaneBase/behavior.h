// The older behaviour interface: one class's methods copied into another at
// run time. Same algorithm as OVObjCAddClassBehavior, with its own trace
// switch and texts.
#pragma once

#include <ObjCRuntime/Runtime.h>

OV_BEGIN_C

/** Copies the instance and class methods of behavior (and of its
   superclasses up to the first one that class_ already inherits from) into
   class_, keeping every method class_ defines itself and never copying
   +initialize. Both must be classes (checked through the assertion handler
   before anything is read). A behaviour with a larger instance size is
   reported; if the handler returns, the size is left as it was. */
OV_EXPORT void behavior_class_add_class(Class class_, Class behavior);
/** The category's instance methods go to class_, its class methods to
   class_'s metaclass; absent lists add nothing. */
OV_EXPORT void behavior_class_add_category(Class class_, Category category);
/** Adds the entries of methods that class_'s own lists do not name (and not
   "initialize") as one new method list; an empty or absent list adds
   nothing. */
OV_EXPORT void behavior_class_add_methods(Class class_, MethodList methods);
/** Non-zero traces the three functions above on standard error. */
OV_EXPORT void behavior_set_debug(int i);

OV_END_C
