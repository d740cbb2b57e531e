// The root class. Its C++ faces for the NSObject protocol send messages, so
// subclasses, categories and isa changes can redirect every one of them.
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSZone.h>
#include <Foundation/OVClassBuilder.h>
#include <Foundation/OVSend.h>

struct NSString;
struct NSMethodSignature;

// The faces are plain non-virtual functions: redeclaring one in a C++ subclass only hides it for
// callers using that static type. To change behaviour, a method must be registered for the
// selector.
struct OV_EXPORT NSObject : objc_object {
  OV_DECLARE_CLASS(NSObject)

  /// Dispatched faces (the implementations are registered in NSObject.cpp).
  id init() { return ov::send<id>(this, OV_SEL(init)); }
  // By Objective-C convention this is sent when the last reference is released; callers balance
  // their own references with release() instead.
  void dealloc() { ov::send<void>(this, OV_SEL(dealloc)); }
  id retain() { return ov::send<id>(this, OV_SEL(retain)); }
  void release() { ov::send<void>(this, OV_SEL(release)); }
  id autorelease() { return ov::send<id>(this, OV_SEL(autorelease)); }
  NSUInteger retainCount() { return ov::send<NSUInteger>(this, OV_SEL(retainCount)); }
  // By convention the caller owns the result of copy() and mutableCopy() and must release it.
  id copy() { return ov::send<id>(this, OV_SEL(copy)); }
  id mutableCopy() { return ov::send<id>(this, OV_SEL(mutableCopy)); }
  id copyWithZone(NSZone *zone) { return ov::send<id>(this, OV_SEL(copyWithZone:), zone); }
  id mutableCopyWithZone(NSZone *zone) { return ov::send<id>(this, OV_SEL(mutableCopyWithZone:), zone); }
  // Override together with hash: equal objects must answer equal hashes, or NSSet can miss a
  // member it holds.
  BOOL isEqual(id other) { return ov::send<BOOL>(this, OV_SEL(isEqual:), other); }
  NSUInteger hash() { return ov::send<NSUInteger>(this, OV_SEL(hash)); }
  NSString *description() { return ov::send<NSString *>(this, OV_SEL(description)); }
  // The underscore is there because class is a C++ keyword; the selector sent is still plain
  // "class".
  Class class_() { return ov::send<Class>(this, OV_SEL(class)); }
  Class superclass() { return ov::send<Class>(this, OV_SEL(superclass)); }
  BOOL isKindOfClass(Class cls) { return ov::send<BOOL>(this, OV_SEL(isKindOfClass:), cls); }
  BOOL isMemberOfClass(Class cls) { return ov::send<BOOL>(this, OV_SEL(isMemberOfClass:), cls); }
  BOOL respondsToSelector(SEL sel) { return ov::send<BOOL>(this, OV_SEL(respondsToSelector:), sel); }
  BOOL conformsToProtocol(Protocol *p) { return ov::send<BOOL>(this, OV_SEL(conformsToProtocol:), p); }
  IMP methodForSelector(SEL sel) { return ov::send<IMP>(this, OV_SEL(methodForSelector:), sel); }
  NSMethodSignature *methodSignatureForSelector(SEL sel) {
    return ov::send<NSMethodSignature *>(this, OV_SEL(methodSignatureForSelector:), sel);
  }
  // The argument count picks the selector: performSelector(s, a, b) sends
  // performSelector:withObject:withObject:. The result is read as an id, so it means something
  // only for methods that return an object.
  id performSelector(SEL sel) { return ov::send<id>(this, OV_SEL(performSelector:), sel); }
  id performSelector(SEL sel, id withObject) {
    return ov::send<id>(this, OV_SEL(performSelector:withObject:), sel, withObject);
  }
  id performSelector(SEL sel, id withObject, id withObject2) {
    return ov::send<id>(this, OV_SEL(performSelector:withObject:withObject:), sel, withObject, withObject2);
  }
  NSZone *zone() { return ov::send<NSZone *>(this, OV_SEL(zone)); }
  void doesNotRecognizeSelector(SEL sel) { ov::send<void>(this, OV_SEL(doesNotRecognizeSelector:), sel); }
  id valueForUndefinedKey(NSString *key) { return ov::send<id>(this, OV_SEL(valueForUndefinedKey:), key); }
  // Arguments follow the order of the selector's parts, value before key.
  void setValueForUndefinedKey(id value, NSString *key) {
    ov::send<void>(this, OV_SEL(setValue:forUndefinedKey:), value, key);
  }
  void setNilValueForKey(NSString *key) { ov::send<void>(this, OV_SEL(setNilValueForKey:), key); }

  /// Class-side faces.
  static Class class_(Class cls) { return ov::send<Class>(cls, OV_SEL(class)); }
  // Here the class object itself is the receiver, so a class method answers, not an instance
  // method.
  static Class superclass(Class cls) { return ov::send<Class>(cls, OV_SEL(superclass)); }
  static IMP instanceMethodForSelector(Class cls, SEL sel) {
    return ov::send<IMP>(cls, OV_SEL(instanceMethodForSelector:), sel);
  }
  static BOOL instancesRespondToSelector(Class cls, SEL sel) {
    return ov::send<BOOL>(cls, OV_SEL(instancesRespondToSelector:), sel);
  }
  // The receiver is the candidate subclass: NSMutableString against NSString answers YES, the
  // reverse NO.
  static BOOL isSubclassOfClass(Class cls, Class other) {
    return ov::send<BOOL>(cls, OV_SEL(isSubclassOfClass:), other);
  }
};

/// Casts between the object types without ceremony.
template <class T> inline T *ov_cast(id obj) { return reinterpret_cast<T *>(obj); }
