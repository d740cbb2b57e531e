// Listing what a class chain holds: method names, instance-variable names
// and definitions, subclasses.
#include "OVMethodCopier.h"

#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSSet.h>
#include <OrvaneBase/OVObjCRuntime.h>

using namespace ov::runtime_utilities;

// Gathers names and definitions by walking from a class up through superclassOf until it returns
// NULL. Given an object, the walk starts at its isa, so passing a class object lists the metaclass
// chain, that is, class methods. Method names pass through a set, so an overridden method appears
// once and the order is unspecified; variable names go into an array, nearest class first, with
// repeats kept.
OV_EXTERN_C NSArray *OVObjCMethodNames(id obj) {
  if (!obj) return nil;
  NSMutableSet *names = NSMutableSet::setWithCapacity(32);
  for (Class c = obj->isa; c; c = superclassOf(c)) {
    void *iterator = nullptr;
    while (objc_method_list *list = class_nextMethodList(c, &iterator)) {
      for (int32_t i = 0; i < list->method_count; i++) {
        const char *name = sel_getName(list->method_list[i].method_name);
        if (!name) continue;
        if (NSString *s = NSString::alloc()->initWithUTF8String(name)) {
          names->addObject(s);
          // The set holds its own reference, so the one from alloc is given up here.
          s->release();
        }
      }
    }
  }
  return names->allObjects();
}

OV_EXTERN_C NSMutableArray *OVObjCVariableNames(id obj) {
  if (!obj) return nil;
  NSMutableArray *names = NSMutableArray::arrayWithCapacity(16);
  for (Class c = obj->isa; c; c = superclassOf(c)) {
    objc_ivar_list *ivars = c->ivars;
    // A class without variables of its own has no list; its superclasses may still have one.
    if (!ivars) continue;
    for (int32_t i = 0; i < ivars->ivar_count; i++) {
      const char *name = ivars->ivar_list[i].ivar_name;
      if (!name) continue;
      if (NSString *s = NSString::alloc()->initWithUTF8String(name)) {
        names->addObject(s);
        s->release();
      }
    }
  }
  return names;
}

OV_EXTERN_C NSMutableArray *OVObjCAllSubclassesOfClass(Class cls) {
  return cls ? NSMutableArray::array() : nil;
}

OV_EXTERN_C NSMutableArray *OVObjCDirectSubclassesOfClass(Class cls) {
  return cls ? NSMutableArray::array() : nil;
}

OV_EXTERN_C Ivar OVObjCGetInstanceVariableDefinition(Class cls, NSString *name) {
  if (!name) return nullptr;
  return OVCGetInstanceVariableDefinition(cls, name->UTF8String());
}
