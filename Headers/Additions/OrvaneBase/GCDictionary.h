// Collectable dictionaries: NSDictionary and NSMutableDictionary subclasses
// that take part in the cycle collector (GCObject.h).
//
// Keys and values may both be collectable. Each pair is kept in a map table
// as two small records (the object and whether it was collectable when it
// was stored). Like the arrays they are counted and listed as GCObjects
// (through a behaviour) and answer YES to -isKindOfClass: [GCObject class].
// Every NSDictionary / NSMutableDictionary operation works on them through
// their primitives. Keys are retained, not copied.
//
// When a key occurs more than once in -initWithObjects:forKeys:count:, the
// pair nearest the start of the arrays is kept. Storing under a key already
// present replaces the key and the value (each old one released once).
// The key and object enumerators keep the dictionary alive; the dictionary
// must not change while one of them is in use.
//
// Errors: NSInvalidArgumentException "Nil object added in dictionary" (the
// initialisers; the half-built dictionary is released first) and
// "[%@-%@]: nil argument" (-setObject:forKey: with a nil key or object).
//
// During a collection a freed dictionary releases only the keys and values
// that are not collectable. As with the arrays, a dictionary that survives a
// collection but is freed while it runs (by the release of a non-collectable
// holder that the collection frees) leaks its collectable keys and values.
#pragma once

#include <OrvaneBase/GCObject.h>

#include <Foundation/NSDictionary.h>
#include <Foundation/NSMapTable.h>

/// An immutable dictionary that takes part in cycle collection; keys and values are retained.
struct OV_EXPORT GCDictionary : NSDictionary {
  OV_DECLARE_CLASS(GCDictionary)
  gcInfo gc;        ///< as in GCObject
  NSMapTable *_map; ///< key records -> value records
};

/// The mutable collectable dictionary.
struct OV_EXPORT GCMutableDictionary : NSMutableDictionary {
  OV_DECLARE_CLASS(GCMutableDictionary)
  gcInfo gc;        ///< as in GCObject
  NSMapTable *_map; ///< key records -> value records
};

/// The enumerators answered by -keyEnumerator and -objectEnumerator.
struct OV_EXPORT _GCDictionaryKeyEnumerator : NSEnumerator {
  OV_DECLARE_CLASS(_GCDictionaryKeyEnumerator)
  id dict;                   ///< retained
  NSMapEnumerator enumerator; ///< the position in the dictionary's map
};

struct OV_EXPORT _GCDictionaryObjectEnumerator : _GCDictionaryKeyEnumerator {
  OV_DECLARE_CLASS(_GCDictionaryObjectEnumerator)
};
