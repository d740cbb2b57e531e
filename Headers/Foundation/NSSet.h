// Sets: unordered collections of distinct objects (by -hash and -isEqual:).
// NSSet and NSMutableSet are abstract; allocating them gives a private
// concrete hash set that retains its members and enumerates them in the order
// they were added.
//
//   NSSet primitives:         -count, -member:, -objectEnumerator
//   NSMutableSet primitives:  -addObject:, -removeObject:
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSEnumerator.h>
#include <Foundation/NSObject.h>

struct NSString;
struct NSDictionary;

struct OV_EXPORT NSSet : NSObject {
  OV_DECLARE_CLASS(NSSet)

  /// Primitives.
  NSUInteger count() { return ov::send<NSUInteger>(this, OV_SEL(count)); }
  id member(id object) { return ov::send<id>(this, OV_SEL(member:), object); } // the equal member, or nil
  NSEnumerator *objectEnumerator() { return ov::send<NSEnumerator *>(this, OV_SEL(objectEnumerator)); }

  /// Creation (autoreleased).
  static NSSet *set() { return ov::send<NSSet *>(classObject(), OV_SEL(set)); }
  static NSSet *setWithObject(id object) { return ov::send<NSSet *>(classObject(), OV_SEL(setWithObject:), object); }
  static NSSet *setWithObjects(const id *objects, NSUInteger count) {
    return ov::send<NSSet *>(classObject(), OV_SEL(setWithObjects:count:), objects, count);
  }
  static NSSet *setWithObjects(id first, ...); ///< nil-terminated
  static NSSet *setWithArray(NSArray *array) { return ov::send<NSSet *>(classObject(), OV_SEL(setWithArray:), array); }
  static NSSet *setWithSet(NSSet *other) { return ov::send<NSSet *>(classObject(), OV_SEL(setWithSet:), other); }

  NSSet *init() { return ov::send<NSSet *>(this, OV_SEL(init)); }
  NSSet *initWithObjects(const id *objects, NSUInteger count) {
    return ov::send<NSSet *>(this, OV_SEL(initWithObjects:count:), objects, count);
  }
  NSSet *initWithArray(NSArray *array) { return ov::send<NSSet *>(this, OV_SEL(initWithArray:), array); }
  NSSet *initWithSet(NSSet *other) { return ov::send<NSSet *>(this, OV_SEL(initWithSet:), other); }

  /// Queries.
  NSArray *allObjects() { return ov::send<NSArray *>(this, OV_SEL(allObjects)); } // enumeration order
  id anyObject() { return ov::send<id>(this, OV_SEL(anyObject)); }                 // nil when empty
  BOOL containsObject(id object) { return ov::send<BOOL>(this, OV_SEL(containsObject:), object); }
  BOOL isEqualToSet(NSSet *other) { return ov::send<BOOL>(this, OV_SEL(isEqualToSet:), other); }
  BOOL isSubsetOfSet(NSSet *other) { return ov::send<BOOL>(this, OV_SEL(isSubsetOfSet:), other); }
  BOOL intersectsSet(NSSet *other) { return ov::send<BOOL>(this, OV_SEL(intersectsSet:), other); }
  void makeObjectsPerformSelector(SEL sel) { ov::send<void>(this, OV_SEL(makeObjectsPerformSelector:), sel); }
  NSSet *setByAddingObject(id object) { return ov::send<NSSet *>(this, OV_SEL(setByAddingObject:), object); }

  /// Property-list style: {(\n    a,\n    b\n)} and {()} when empty.
  NSString *descriptionWithLocale(NSDictionary *locale) {
    return ov::send<NSString *>(this, OV_SEL(descriptionWithLocale:), locale);
  }
  NSString *descriptionWithLocale(NSDictionary *locale, NSUInteger indent) {
    return ov::send<NSString *>(this, OV_SEL(descriptionWithLocale:indent:), locale, indent);
  }
};

/// Class-side faces are repeated so that they reach NSMutableSet.
struct OV_EXPORT NSMutableSet : NSSet {
  OV_DECLARE_CLASS(NSMutableSet)

  /// Primitives. Adding nil raises NSInvalidArgumentException; adding an
  /// object equal to a member keeps the member.
  void addObject(id object) { ov::send<void>(this, OV_SEL(addObject:), object); }
  void removeObject(id object) { ov::send<void>(this, OV_SEL(removeObject:), object); }

  static NSMutableSet *set() { return ov::send<NSMutableSet *>(classObject(), OV_SEL(set)); }
  static NSMutableSet *setWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableSet *>(classObject(), OV_SEL(setWithCapacity:), capacity);
  }
  static NSMutableSet *setWithObject(id object) {
    return ov::send<NSMutableSet *>(classObject(), OV_SEL(setWithObject:), object);
  }
  static NSMutableSet *setWithObjects(const id *objects, NSUInteger count) {
    return ov::send<NSMutableSet *>(classObject(), OV_SEL(setWithObjects:count:), objects, count);
  }
  static NSMutableSet *setWithObjects(id first, ...);
  static NSMutableSet *setWithArray(NSArray *array) {
    return ov::send<NSMutableSet *>(classObject(), OV_SEL(setWithArray:), array);
  }
  static NSMutableSet *setWithSet(NSSet *other) {
    return ov::send<NSMutableSet *>(classObject(), OV_SEL(setWithSet:), other);
  }
  NSMutableSet *init() { return ov::send<NSMutableSet *>(this, OV_SEL(init)); }
  NSMutableSet *initWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableSet *>(this, OV_SEL(initWithCapacity:), capacity);
  }

  /// Editing built on the primitives.
  void addObjectsFromArray(NSArray *array) { ov::send<void>(this, OV_SEL(addObjectsFromArray:), array); }
  void unionSet(NSSet *other) { ov::send<void>(this, OV_SEL(unionSet:), other); }
  void minusSet(NSSet *other) { ov::send<void>(this, OV_SEL(minusSet:), other); }
  void intersectSet(NSSet *other) { ov::send<void>(this, OV_SEL(intersectSet:), other); }
  void removeAllObjects() { ov::send<void>(this, OV_SEL(removeAllObjects)); }
  void setSet(NSSet *other) { ov::send<void>(this, OV_SEL(setSet:), other); }
};

namespace ov {
template <class T = objc_object> inline EnumeratorRange<T> each(NSSet *s) {
  return EnumeratorRange<T>(s ? s->objectEnumerator() : nullptr);
}
} // namespace ov
