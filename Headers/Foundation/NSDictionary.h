// Dictionaries. NSDictionary and NSMutableDictionary are abstract and hold no
// instance variables: subclasses supply the primitives and inherit the rest.
//
//   NSDictionary primitives:         -count, -objectForKey:, -keyEnumerator
//   NSMutableDictionary primitives:  -setObject:forKey:, -removeObjectForKey:
//
// Allocating NSDictionary or NSMutableDictionary itself gives a private
// concrete dictionary: a hash table on the keys' -hash and -isEqual: that
// copies each new key (-copyWithZone:), retains values, and enumerates in
// insertion order (stable while the dictionary is unchanged). Storing under
// an equal key replaces the value and keeps the first key. Every C++ face
// sends its message.
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSEnumerator.h>
#include <Foundation/NSObject.h>

struct NSString;

struct OV_EXPORT NSDictionary : NSObject {
  OV_DECLARE_CLASS(NSDictionary)

  /// Primitives.
  NSUInteger count() { return ov::send<NSUInteger>(this, OV_SEL(count)); }
  id objectForKey(id key) { return ov::send<id>(this, OV_SEL(objectForKey:), key); } // nil when absent
  NSEnumerator *keyEnumerator() { return ov::send<NSEnumerator *>(this, OV_SEL(keyEnumerator)); }

  /// Creation (autoreleased).
  static NSDictionary *dictionary() { return ov::send<NSDictionary *>(classObject(), OV_SEL(dictionary)); }
  static NSDictionary *dictionaryWithObject(id object, id forKey) {
    return ov::send<NSDictionary *>(classObject(), OV_SEL(dictionaryWithObject:forKey:), object, forKey);
  }
  static NSDictionary *dictionaryWithObjects(const id *objects, const id *forKeys, NSUInteger count) {
    return ov::send<NSDictionary *>(classObject(), OV_SEL(dictionaryWithObjects:forKeys:count:), objects, forKeys,
                                    count);
  }
  static NSDictionary *dictionaryWithObjects(NSArray *objects, NSArray *forKeys) {
    return ov::send<NSDictionary *>(classObject(), OV_SEL(dictionaryWithObjects:forKeys:), objects, forKeys);
  }
  static NSDictionary *dictionaryWithObjectsAndKeys(id firstObject, ...); ///< value, key, ..., nil
  static NSDictionary *dictionaryWithDictionary(NSDictionary *other) {
    return ov::send<NSDictionary *>(classObject(), OV_SEL(dictionaryWithDictionary:), other);
  }
  /// A property-list file holding a dictionary; nil when unreadable or not one.
  static NSDictionary *dictionaryWithContentsOfFile(NSString *path) {
    return ov::send<NSDictionary *>(classObject(), OV_SEL(dictionaryWithContentsOfFile:), path);
  }

  /// Initialisers (-initWithObjects:forKeys:count: is the one the others end in).
  NSDictionary *init() { return ov::send<NSDictionary *>(this, OV_SEL(init)); }
  NSDictionary *initWithObjects(const id *objects, const id *forKeys, NSUInteger count) {
    return ov::send<NSDictionary *>(this, OV_SEL(initWithObjects:forKeys:count:), objects, forKeys, count);
  }
  NSDictionary *initWithObjects(NSArray *objects, NSArray *forKeys) {
    return ov::send<NSDictionary *>(this, OV_SEL(initWithObjects:forKeys:), objects, forKeys);
  }
  NSDictionary *initWithObjectsAndKeys(id firstObject, ...);
  NSDictionary *initWithDictionary(NSDictionary *other) {
    return ov::send<NSDictionary *>(this, OV_SEL(initWithDictionary:), other);
  }

  /// Queries and derived collections (autoreleased).
  NSEnumerator *objectEnumerator() { return ov::send<NSEnumerator *>(this, OV_SEL(objectEnumerator)); }
  NSArray *allKeys() { return ov::send<NSArray *>(this, OV_SEL(allKeys)); }       // enumeration order
  NSArray *allValues() { return ov::send<NSArray *>(this, OV_SEL(allValues)); }   // in key order
  NSArray *allKeysForObject(id object) { return ov::send<NSArray *>(this, OV_SEL(allKeysForObject:), object); }
  /// The values for keys, marker where a key is absent.
  NSArray *objectsForKeys(NSArray *keys, id notFoundMarker) {
    return ov::send<NSArray *>(this, OV_SEL(objectsForKeys:notFoundMarker:), keys, notFoundMarker);
  }
  NSArray *keysSortedByValueUsingSelector(SEL comparator) {
    return ov::send<NSArray *>(this, OV_SEL(keysSortedByValueUsingSelector:), comparator);
  }
  BOOL isEqualToDictionary(NSDictionary *other) {
    return ov::send<BOOL>(this, OV_SEL(isEqualToDictionary:), other);
  }

  /// Property-list style: {\n    key = value;\n} and {} when empty.
  NSString *descriptionWithLocale(NSDictionary *locale) {
    return ov::send<NSString *>(this, OV_SEL(descriptionWithLocale:), locale);
  }
  NSString *descriptionWithLocale(NSDictionary *locale, NSUInteger indent) {
    return ov::send<NSString *>(this, OV_SEL(descriptionWithLocale:indent:), locale, indent);
  }
};

/// Class-side faces are repeated here so that they reach NSMutableDictionary
/// (a C++ static of the base would message NSDictionary).
struct OV_EXPORT NSMutableDictionary : NSDictionary {
  OV_DECLARE_CLASS(NSMutableDictionary)

  /// Primitives. A nil key or object raises NSInvalidArgumentException;
  /// removing an absent key does nothing.
  void setObject(id object, id forKey) { ov::send<void>(this, OV_SEL(setObject:forKey:), object, forKey); }
  void removeObjectForKey(id key) { ov::send<void>(this, OV_SEL(removeObjectForKey:), key); }

  /// Creation (autoreleased).
  static NSMutableDictionary *dictionary() {
    return ov::send<NSMutableDictionary *>(classObject(), OV_SEL(dictionary));
  }
  static NSMutableDictionary *dictionaryWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableDictionary *>(classObject(), OV_SEL(dictionaryWithCapacity:), capacity);
  }
  static NSMutableDictionary *dictionaryWithObject(id object, id forKey) {
    return ov::send<NSMutableDictionary *>(classObject(), OV_SEL(dictionaryWithObject:forKey:), object, forKey);
  }
  static NSMutableDictionary *dictionaryWithObjects(const id *objects, const id *forKeys, NSUInteger count) {
    return ov::send<NSMutableDictionary *>(classObject(), OV_SEL(dictionaryWithObjects:forKeys:count:), objects,
                                           forKeys, count);
  }
  static NSMutableDictionary *dictionaryWithObjects(NSArray *objects, NSArray *forKeys) {
    return ov::send<NSMutableDictionary *>(classObject(), OV_SEL(dictionaryWithObjects:forKeys:), objects, forKeys);
  }
  static NSMutableDictionary *dictionaryWithObjectsAndKeys(id firstObject, ...);
  static NSMutableDictionary *dictionaryWithDictionary(NSDictionary *other) {
    return ov::send<NSMutableDictionary *>(classObject(), OV_SEL(dictionaryWithDictionary:), other);
  }
  static NSMutableDictionary *dictionaryWithContentsOfFile(NSString *path) {
    return ov::send<NSMutableDictionary *>(classObject(), OV_SEL(dictionaryWithContentsOfFile:), path);
  }
  NSMutableDictionary *init() { return ov::send<NSMutableDictionary *>(this, OV_SEL(init)); }
  NSMutableDictionary *initWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableDictionary *>(this, OV_SEL(initWithCapacity:), capacity);
  }

  /// Editing built on the primitives.
  void addEntriesFromDictionary(NSDictionary *other) {
    ov::send<void>(this, OV_SEL(addEntriesFromDictionary:), other);
  }
  void removeAllObjects() { ov::send<void>(this, OV_SEL(removeAllObjects)); }
  void removeObjectsForKeys(NSArray *keys) { ov::send<void>(this, OV_SEL(removeObjectsForKeys:), keys); }
  void setDictionary(NSDictionary *other) { ov::send<void>(this, OV_SEL(setDictionary:), other); }
};

namespace ov {
/// for (id key : ov::keys(dictionary)) ...
template <class T = objc_object> inline EnumeratorRange<T> keys(NSDictionary *d) {
  return EnumeratorRange<T>(d ? d->keyEnumerator() : nullptr);
}
} // namespace ov
