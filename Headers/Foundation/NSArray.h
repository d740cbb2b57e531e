// Arrays. NSArray and NSMutableArray are abstract and hold no instance
// variables: subclasses supply the primitives and inherit everything else.
//
//   NSArray primitives:         -count, -objectAtIndex:
//   NSMutableArray primitives:  -insertObject:atIndex:, -removeObjectAtIndex:,
//                               -replaceObjectAtIndex:withObject:
//                               (-addObject: and -removeLastObject are built on them)
//
// Allocating NSArray or NSMutableArray itself gives a private concrete array.
// Every C++ face below sends its message, so subclasses, categories and the
// concrete classes' faster versions are all reached. Elements are retained
// (with -retain) while the array holds them; nil is never an element.
#pragma once

#include <Foundation/NSEnumerator.h>
#include <Foundation/NSObject.h>

#include <iterator>

struct NSString;
struct NSDictionary;

struct OV_EXPORT NSArray : NSObject {
  OV_DECLARE_CLASS(NSArray)

  /// Primitives.
  NSUInteger count() { return ov::send<NSUInteger>(this, OV_SEL(count)); }
  id objectAtIndex(NSUInteger index) { return ov::send<id>(this, OV_SEL(objectAtIndex:), index); }

  /// Creation (autoreleased).
  static NSArray *array() { return ov::send<NSArray *>(classObject(), OV_SEL(array)); }
  static NSArray *arrayWithObject(id object) {
    return ov::send<NSArray *>(classObject(), OV_SEL(arrayWithObject:), object);
  }
  static NSArray *arrayWithObjects(const id *objects, NSUInteger count) {
    return ov::send<NSArray *>(classObject(), OV_SEL(arrayWithObjects:count:), objects, count);
  }
  static NSArray *arrayWithObjects(id first, ...); ///< nil-terminated
  static NSArray *arrayWithArray(NSArray *other) {
    return ov::send<NSArray *>(classObject(), OV_SEL(arrayWithArray:), other);
  }
  /// A property-list file holding an array; nil when unreadable or not an array.
  static NSArray *arrayWithContentsOfFile(NSString *path) {
    return ov::send<NSArray *>(classObject(), OV_SEL(arrayWithContentsOfFile:), path);
  }

  /// Initialisers (-initWithObjects:count: is the one the others end in).
  NSArray *init() { return ov::send<NSArray *>(this, OV_SEL(init)); }
  NSArray *initWithObjects(const id *objects, NSUInteger count) {
    return ov::send<NSArray *>(this, OV_SEL(initWithObjects:count:), objects, count);
  }
  NSArray *initWithObjects(id first, ...); ///< nil-terminated
  NSArray *initWithArray(NSArray *other) { return ov::send<NSArray *>(this, OV_SEL(initWithArray:), other); }

  /// Queries.
  BOOL containsObject(id object) { return ov::send<BOOL>(this, OV_SEL(containsObject:), object); }
  /// By -isEqual:; NSNotFound when absent.
  NSUInteger indexOfObject(id object) { return ov::send<NSUInteger>(this, OV_SEL(indexOfObject:), object); }
  NSUInteger indexOfObject(id object, NSRange inRange) {
    return ov::send<NSUInteger>(this, OV_SEL(indexOfObject:inRange:), object, inRange);
  }
  NSUInteger indexOfObjectIdenticalTo(id object) {
    return ov::send<NSUInteger>(this, OV_SEL(indexOfObjectIdenticalTo:), object);
  }
  id firstObject() { return ov::send<id>(this, OV_SEL(firstObject)); } // nil when empty
  id lastObject() { return ov::send<id>(this, OV_SEL(lastObject)); }   // nil when empty
  id firstObjectCommonWithArray(NSArray *other) {
    return ov::send<id>(this, OV_SEL(firstObjectCommonWithArray:), other);
  }
  /// Copies the elements (not retained) to objects, which has room for them.
  void getObjects(id *objects) { ov::send<void>(this, OV_SEL(getObjects:), objects); }
  void getObjects(id *objects, NSRange range) { ov::send<void>(this, OV_SEL(getObjects:range:), objects, range); }
  BOOL isEqualToArray(NSArray *other) { return ov::send<BOOL>(this, OV_SEL(isEqualToArray:), other); }

  /// Enumeration.
  NSEnumerator *objectEnumerator() { return ov::send<NSEnumerator *>(this, OV_SEL(objectEnumerator)); }
  NSEnumerator *reverseObjectEnumerator() {
    return ov::send<NSEnumerator *>(this, OV_SEL(reverseObjectEnumerator));
  }
  void makeObjectsPerformSelector(SEL sel) { ov::send<void>(this, OV_SEL(makeObjectsPerformSelector:), sel); }
  void makeObjectsPerformSelector(SEL sel, id withObject) {
    ov::send<void>(this, OV_SEL(makeObjectsPerformSelector:withObject:), sel, withObject);
  }

  /// Derived arrays (autoreleased, immutable).
  NSArray *subarrayWithRange(NSRange range) {
    return ov::send<NSArray *>(this, OV_SEL(subarrayWithRange:), range);
  }
  NSArray *arrayByAddingObject(id object) {
    return ov::send<NSArray *>(this, OV_SEL(arrayByAddingObject:), object);
  }
  NSArray *arrayByAddingObjectsFromArray(NSArray *other) {
    return ov::send<NSArray *>(this, OV_SEL(arrayByAddingObjectsFromArray:), other);
  }
  /// Stable sorts. The function answers how its first argument compares with
  /// the second; the selector is sent to one element with the other.
  NSArray *sortedArrayUsingFunction(NSComparator comparator, void *context) {
    return ov::send<NSArray *>(this, OV_SEL(sortedArrayUsingFunction:context:), comparator, context);
  }
  NSArray *sortedArrayUsingSelector(SEL comparator) {
    return ov::send<NSArray *>(this, OV_SEL(sortedArrayUsingSelector:), comparator);
  }

  /// Text. Descriptions are in the property-list style:
  ///   (\n    a,\n    "b c"\n)   and () when empty.
  NSString *componentsJoinedByString(NSString *separator) {
    return ov::send<NSString *>(this, OV_SEL(componentsJoinedByString:), separator);
  }
  NSString *descriptionWithLocale(NSDictionary *locale) {
    return ov::send<NSString *>(this, OV_SEL(descriptionWithLocale:), locale);
  }
  NSString *descriptionWithLocale(NSDictionary *locale, NSUInteger indent) {
    return ov::send<NSString *>(this, OV_SEL(descriptionWithLocale:indent:), locale, indent);
  }
};

/// Class-side faces are repeated here so that they reach NSMutableArray (a
/// C++ static of the base would message NSArray).
struct OV_EXPORT NSMutableArray : NSArray {
  OV_DECLARE_CLASS(NSMutableArray)

  /// Primitives.
  void insertObject(id object, NSUInteger atIndex) {
    ov::send<void>(this, OV_SEL(insertObject:atIndex:), object, atIndex);
  }
  void removeObjectAtIndex(NSUInteger index) { ov::send<void>(this, OV_SEL(removeObjectAtIndex:), index); }
  void replaceObjectAtIndex(NSUInteger index, id withObject) {
    ov::send<void>(this, OV_SEL(replaceObjectAtIndex:withObject:), index, withObject);
  }
  void addObject(id object) { ov::send<void>(this, OV_SEL(addObject:), object); }
  void removeLastObject() { ov::send<void>(this, OV_SEL(removeLastObject)); }

  /// Creation (autoreleased).
  static NSMutableArray *array() { return ov::send<NSMutableArray *>(classObject(), OV_SEL(array)); }
  static NSMutableArray *arrayWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableArray *>(classObject(), OV_SEL(arrayWithCapacity:), capacity);
  }
  static NSMutableArray *arrayWithObject(id object) {
    return ov::send<NSMutableArray *>(classObject(), OV_SEL(arrayWithObject:), object);
  }
  static NSMutableArray *arrayWithObjects(const id *objects, NSUInteger count) {
    return ov::send<NSMutableArray *>(classObject(), OV_SEL(arrayWithObjects:count:), objects, count);
  }
  static NSMutableArray *arrayWithObjects(id first, ...); ///< nil-terminated
  static NSMutableArray *arrayWithArray(NSArray *other) {
    return ov::send<NSMutableArray *>(classObject(), OV_SEL(arrayWithArray:), other);
  }
  static NSMutableArray *arrayWithContentsOfFile(NSString *path) {
    return ov::send<NSMutableArray *>(classObject(), OV_SEL(arrayWithContentsOfFile:), path);
  }
  NSMutableArray *init() { return ov::send<NSMutableArray *>(this, OV_SEL(init)); }
  NSMutableArray *initWithCapacity(NSUInteger capacity) {
    return ov::send<NSMutableArray *>(this, OV_SEL(initWithCapacity:), capacity);
  }

  /// Editing built on the primitives.
  void addObjectsFromArray(NSArray *other) { ov::send<void>(this, OV_SEL(addObjectsFromArray:), other); }
  void removeAllObjects() { ov::send<void>(this, OV_SEL(removeAllObjects)); }
  void removeObjectsInRange(NSRange range) { ov::send<void>(this, OV_SEL(removeObjectsInRange:), range); }
  void removeObject(id object) { ov::send<void>(this, OV_SEL(removeObject:), object); } // every equal one
  void removeObjectIdenticalTo(id object) { ov::send<void>(this, OV_SEL(removeObjectIdenticalTo:), object); }
  void removeObjectsInArray(NSArray *other) { ov::send<void>(this, OV_SEL(removeObjectsInArray:), other); }
  void exchangeObjectAtIndex(NSUInteger index, NSUInteger withObjectAtIndex) {
    ov::send<void>(this, OV_SEL(exchangeObjectAtIndex:withObjectAtIndex:), index, withObjectAtIndex);
  }
  void setArray(NSArray *other) { ov::send<void>(this, OV_SEL(setArray:), other); }
  void sortUsingFunction(NSComparator comparator, void *context) {
    ov::send<void>(this, OV_SEL(sortUsingFunction:context:), comparator, context);
  }
  void sortUsingSelector(SEL comparator) { ov::send<void>(this, OV_SEL(sortUsingSelector:), comparator); }
};

namespace ov {

/// for (id x : ov::each(array)) reads the count once; the array must not
/// shrink during the loop (a vanished index raises NSRangeException).
template <class T = objc_object> class ArrayRange {
public:
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T *;
    using difference_type = std::ptrdiff_t;
    using pointer = T **;
    using reference = T *;
    iterator() = default;
    iterator(NSArray *a, NSUInteger i) : a_(a), i_(i) {}
    T *operator*() const { return reinterpret_cast<T *>(a_->objectAtIndex(i_)); }
    iterator &operator++() {
      ++i_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const iterator &o) const { return i_ == o.i_; }
    bool operator!=(const iterator &o) const { return i_ != o.i_; }

  private:
    NSArray *a_ = nullptr;
    NSUInteger i_ = 0;
  };
  explicit ArrayRange(NSArray *a) : a_(a), n_(a ? a->count() : 0) {}
  iterator begin() const { return iterator(a_, 0); }
  iterator end() const { return iterator(a_, n_); }
  NSUInteger size() const { return n_; }

private:
  NSArray *a_;
  NSUInteger n_;
};

template <class T = objc_object> inline ArrayRange<T> each(NSArray *a) { return ArrayRange<T>(a); }

} // namespace ov
