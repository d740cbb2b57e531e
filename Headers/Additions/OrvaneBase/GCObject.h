// Collectable objects and the cycle collector.
//
// Every collectable object carries its own reference count in `gc`, the
// first instance variable after isa, and sits in one process-wide circular
// list (oldest first). Ordinary counting frees an object when its count
// reaches zero; +gcCollectGarbage also frees groups of collectable objects
// that only keep each other alive through collectable containers.
//
// The collectable arrays and dictionaries (GCArray.h, GCDictionary.h) are
// not subclasses of GCObject: they receive its methods as a behaviour and
// lay `gc` out at the same offset.
//
// A container takes part by implementing the container protocol:
//   -gcDecrementRefCountOfContainedObjects  clear the visited flag, then send
//        -gcDecrementRefCount to every collectable object held, once per
//        holding reference;
//   -gcIncrementRefCountOfContainedObjects  NO when already visited; else set
//        the flag and, for every collectable object held, send
//        -gcIncrementRefCount then -gcIncrementRefCountOfContainedObjects
//        (use GCRestoreContainedObject below, which keeps the stack flat for
//        deeply nested containers); YES;
//   -dealloc while +gcIsCollecting  release only what is not collectable.
//
// Nothing here is locked: collectable objects, their counts and collections
// belong to one thread at a time; callers serialise any other use.
#pragma once

#include <Foundation/Foundation.h>

#include <stdint.h>

/// The bookkeeping word: the visited bit and a 31-bit reference count.
enum : uint32_t {
  GCVisitedFlag = 0x80000000u,  ///< set while a collection has visited the object
  GCRefCountMask = 0x7FFFFFFFu, ///< the reference count
};

/// What every collectable object carries right after isa.
typedef struct gcInfo {
  id next;        ///< the next object in the list of all collectable objects (not retained)
  id previous;    ///< the previous one (not retained)
  uint32_t flags; ///< GCVisitedFlag | reference count
} gcInfo;

/// The root of collectable objects: reference counted like any object, and
/// freed by +gcCollectGarbage when only cycles of collectables keep it alive.
struct OV_EXPORT GCObject : NSObject {
  OV_DECLARE_CLASS(GCObject)
  gcInfo gc; ///< the list links and the count (used instead of the framework's count)

  /// Class side (dispatched to the GCObject class).
  /// One collection; a call made while a collection runs returns at once.
  static void gcCollectGarbage() { ov::send<void>(classObject(), OV_SEL(gcCollectGarbage)); }
  /// YES while a collection runs (containers' -dealloc asks it).
  static BOOL gcIsCollecting() { return ov::send<BOOL>(classObject(), OV_SEL(gcIsCollecting)); }
  /// Takes anObject out of the list (its own links then point to itself).
  static void gcObjectWillBeDeallocated(id anObject) {
    ov::send<void>(classObject(), OV_SEL(gcObjectWillBeDeallocated:), anObject);
  }

  /// The container protocol and the count operations (dispatched); see the
  /// module introduction for what a container does in each.
  ///@{
  void gcDecrementRefCountOfContainedObjects() {
    ov::send<void>(this, OV_SEL(gcDecrementRefCountOfContainedObjects));
  }
  BOOL gcIncrementRefCountOfContainedObjects() {
    return ov::send<BOOL>(this, OV_SEL(gcIncrementRefCountOfContainedObjects));
  }
  void gcIncrementRefCount() { ov::send<void>(this, OV_SEL(gcIncrementRefCount)); }
  void gcDecrementRefCount() { ov::send<void>(this, OV_SEL(gcDecrementRefCount)); }
  ///@}

  /// Category Extra: the list links and the visited flag (links are not retained).
  ///@{
  id gcNextObject() { return ov::send<id>(this, OV_SEL(gcNextObject)); }
  id gcPreviousObject() { return ov::send<id>(this, OV_SEL(gcPreviousObject)); }
  id gcSetNextObject(id anObject) { return ov::send<id>(this, OV_SEL(gcSetNextObject:), anObject); }
  id gcSetPreviousObject(id anObject) { return ov::send<id>(this, OV_SEL(gcSetPreviousObject:), anObject); }
  BOOL gcAlreadyVisited() { return ov::send<BOOL>(this, OV_SEL(gcAlreadyVisited)); }
  ///@}
  /// Sets the flag for exactly YES, clears it for any other value.
  id gcSetVisited(BOOL flag) { return ov::send<id>(this, OV_SEL(gcSetVisited:), flag); }
};

/// The list head (sentinel); its -dealloc does nothing.
struct OV_EXPORT _GCObjectList : GCObject {
  OV_DECLARE_CLASS(_GCObjectList)
};

/// The list head: following -gcNextObject from it visits every collectable
/// object, oldest first, and comes back to it.
OV_EXTERN_C OV_EXPORT id GCObjectListHead(void);

/// For containers' -gcIncrementRefCountOfContainedObjects: sends the element
/// -gcIncrementRefCount and then -gcIncrementRefCountOfContainedObjects.
/// Beyond a fixed nesting depth the second message is queued and sent once
/// the outermost call returns, so chains of any length do not exhaust the
/// stack (the counts come out the same).
OV_EXTERN_C OV_EXPORT void GCRestoreContainedObject(id element);
