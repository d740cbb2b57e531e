// Zones: the framework's allocation arenas. There is one real zone, the
// default malloc zone; the calls exist so that code can say where memory goes.
#pragma once

#include <Foundation/NSObjCRuntime.h>

#include <stddef.h>

struct NSZone {
  const char *name;
};

OV_FOUNDATION_EXPORT NSZone *NSDefaultMallocZone(void);
OV_FOUNDATION_EXPORT NSZone *NSZoneFromPointer(void *ptr);
OV_FOUNDATION_EXPORT void *NSZoneMalloc(NSZone *zone, size_t size);
OV_FOUNDATION_EXPORT void *NSZoneCalloc(NSZone *zone, size_t count, size_t size);
OV_FOUNDATION_EXPORT void *NSZoneRealloc(NSZone *zone, void *ptr, size_t size);
OV_FOUNDATION_EXPORT void NSZoneFree(NSZone *zone, void *ptr);

/// Instances: zero-filled instance_size + extraBytes, isa set, retain count 1.
OV_FOUNDATION_EXPORT id NSAllocateObject(Class cls, NSUInteger extraBytes, NSZone *zone);
OV_FOUNDATION_EXPORT void NSDeallocateObject(id object);
/// A bitwise copy of the whole instance (isa included) with a fresh count.
OV_FOUNDATION_EXPORT id NSCopyObject(id object, NSUInteger extraBytes, NSZone *zone);
OV_FOUNDATION_EXPORT BOOL NSShouldRetainWithZone(id object, NSZone *zone);
/// The hidden reference count word of objects made by NSAllocateObject.
OV_FOUNDATION_EXPORT void NSIncrementExtraRefCount(id object);
OV_FOUNDATION_EXPORT BOOL NSDecrementExtraRefCountWasZero(id object);
OV_FOUNDATION_EXPORT NSUInteger NSExtraRefCount(id object);
