// The private concrete classes behind the abstract collections, and the
// enumerators they hand out. Only the framework's own sources see these.
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSSet.h>

#include "OVHashCore.h"

// Immutable array: the elements, retained, in one block.
struct OVArray : NSArray {
  OV_DECLARE_CLASS(OVArray)
  id *_contents;
  NSUInteger _count;
};

struct OVMutableArray : NSMutableArray {
  OV_DECLARE_CLASS(OVMutableArray)
  id *_contents;
  NSUInteger _count;
  NSUInteger _capacity;
};

// Dictionaries: keys (copied) and values (retained) in a HashCore.
struct OVDictionary : NSDictionary {
  OV_DECLARE_CLASS(OVDictionary)
  ov::detail::HashCore _table;
};

struct OVMutableDictionary : NSMutableDictionary {
  OV_DECLARE_CLASS(OVMutableDictionary)
  ov::detail::HashCore _table;
};

// Sets: members (retained) as the keys of a HashCore.
struct OVSet : NSSet {
  OV_DECLARE_CLASS(OVSet)
  ov::detail::HashCore _table;
};

struct OVMutableSet : NSMutableSet {
  OV_DECLARE_CLASS(OVMutableSet)
  ov::detail::HashCore _table;
};

namespace ov::detail {

// The storage of a concrete array (either class), or false for any other array.
inline bool concreteArrayStorage(NSArray *a, id **contents, NSUInteger *count) {
  if (a->isa == OVArray::classObject()) {
    *contents = static_cast<OVArray *>(a)->_contents;
    *count = static_cast<OVArray *>(a)->_count;
    return true;
  }
  if (a->isa == OVMutableArray::classObject()) {
    *contents = static_cast<OVMutableArray *>(a)->_contents;
    *count = static_cast<OVMutableArray *>(a)->_count;
    return true;
  }
  return false;
}

// The table of a concrete dictionary or set (either class), or nullptr.
HashCore *concreteDictionaryTable(NSDictionary *d);
HashCore *concreteSetTable(NSSet *s);

// Autoreleased enumerators. The array enumerator walks by index through
// -objectAtIndex: (directly for concrete arrays); the others retain their
// collection and walk its table in insertion order.
NSEnumerator *arrayEnumerator(NSArray *array, bool reverse);
enum class TablePart { keys, values };
NSEnumerator *tableEnumerator(id collection, HashCore *table, TablePart part);
// Values of any dictionary, one -objectForKey: per key of -keyEnumerator.
NSEnumerator *dictionaryValueEnumerator(NSDictionary *dictionary);

// -hash and -isEqual: of objects used as keys.
inline uint32_t objectHash(id key) { return ov::send<NSUInteger>(key, OV_SEL(hash)); }
inline bool objectsEqual(id stored, id probe) {
  return stored == probe || ov::send<BOOL>(probe, OV_SEL(isEqual:), stored);
}

} // namespace ov::detail
