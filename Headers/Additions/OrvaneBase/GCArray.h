// Collectable arrays: NSArray and NSMutableArray subclasses that take part
// in the cycle collector (GCObject.h).
//
// They are counted and listed like GCObjects (they receive GCObject's
// methods as a behaviour on first use) and answer YES to
// -isKindOfClass: [GCObject class]. Each array keeps its elements in one
// block: the element references, directly followed by one flag byte per
// slot that says whether the element was collectable when it was stored.
// Every NSArray / NSMutableArray operation works on them through their
// primitives (-description, -isEqual:, -objectEnumerator, sorting ...).
//
// Errors (the array is left unchanged):
//   NSInvalidArgumentException  "Nil object to be added in array" (the
//       initialisers; the half-built array is released first),
//       "[%@-%@]: nil argument" (insert, replace)
//   NSRangeException  "[%@-%@]: index: %u" (-objectAtIndex:),
//       "[%@-%@]: bad index %u" (insert, replace), "[%@-%@]: bad range %@"
//       (-removeObjectsInRange:, and so -removeObjectAtIndex: and
//       -removeAllObjects)
//   NSMallocException  storage that cannot be had
//
// Removal takes the elements out first and then releases them in ascending
// order, so an element's -dealloc may look at (or edit) the array.
//
// During a collection a freed array releases only its elements that are not
// collectable. One rare case follows from that rule: an array that survives
// the collection but is freed while it runs, because the non-collectable
// object that held it is freed by the collection, leaves its collectable
// elements with one count too many (they leak).
#pragma once

#include <OrvaneBase/GCObject.h>

/// An immutable array that takes part in cycle collection; its elements are retained.
struct OV_EXPORT GCArray : NSArray {
  OV_DECLARE_CLASS(GCArray)
  gcInfo gc;          ///< as in GCObject
  id *_contents;      ///< the elements (retained), at the start of the block
  BOOL *_isGCObject;  ///< one flag per slot, right after the references
  NSUInteger _count;  ///< elements
};

/// The mutable collectable array (same layout, plus the block size).
struct OV_EXPORT GCMutableArray : NSMutableArray {
  OV_DECLARE_CLASS(GCMutableArray)
  gcInfo gc;          ///< as in GCObject
  id *_contents;      ///< the elements (retained)
  BOOL *_isGCObject;  ///< one flag per slot
  NSUInteger _count;  ///< elements
  NSUInteger _maxCount; ///< slots in the block; grows 1, 2, 3, 4, 6, 9, 13 ...
};
