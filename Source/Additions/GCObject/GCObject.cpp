// GCObject: counted, listed collectable objects, and the cycle collector.
#include "GCObject/GCObjectPrivate.h"

#include <Foundation/NSNotification.h>
#include <Foundation/NSThread.h>

#include <exception>
#include <vector>

using ov::gc::infoOf;

namespace {

id allObjects = nullptr; // the list head, made once by +[GCObject initialize]
BOOL isCollecting = NO;

Class gcObjectClass() { return GCObject::classObject(); }

inline uint32_t countOf(id object) { return infoOf(object).flags & GCRefCountMask; }
inline void setCount(id object, uint32_t count) {
  gcInfo &info = infoOf(object);
  info.flags = (info.flags & GCVisitedFlag) | (count & GCRefCountMask);
}

id listHead() {
  if (__builtin_expect(allObjects == nullptr, 0)) (void)ov::send<Class>(gcObjectClass(), OV_SEL(class));
  return allObjects;
}

// Links object in just before the head (the newest end of the list).
void linkAtEnd(id object) {
  id head = listHead();
  gcInfo &info = infoOf(object);
  id last = infoOf(head).previous;
  info.next = head;
  info.previous = last;
  infoOf(last).next = object;
  infoOf(head).previous = object;
}

// Takes object out of the list. Its own links then point to itself, so a
// second unlink (the -dealloc that follows -release, a subclass's chained
// -dealloc) changes nothing, even after its old neighbours are gone.
void unlink(id object) {
  gcInfo &info = infoOf(object);
  id next = info.next, previous = info.previous;
  if (next && next != object) infoOf(next).previous = previous;
  if (previous && previous != object) infoOf(previous).next = next;
  info.next = object;
  info.previous = object;
}

// ---------------------------------------------------------------- class side

void gcInitialize(Class self, SEL) {
  // Subclasses inherit this method; the list is made for GCObject alone.
  if (self != gcObjectClass() || allObjects) return;
  id head = NSAllocateObject(_GCObjectList::classObject(), 0, NSDefaultMallocZone());
  infoOf(head).next = head;
  infoOf(head).previous = head;
  allObjects = head;
  if (ov::send<BOOL>(NSThread::classObject(), OV_SEL(isMultiThreaded))) {
    ov::send<void>(self, OV_SEL(_becomeMultiThreaded:), (id) nullptr);
  } else {
    NSNotificationCenter::defaultCenter()->addObserver(reinterpret_cast<id>(self), OV_SEL(_becomeMultiThreaded:),
                                                       NSWillBecomeMultiThreadedNotification, nullptr);
  }
}

// The collector takes no lock, threaded or not.
void gcBecomeMultiThreaded(Class, SEL, id) {}

id gcAllocWithZone(Class self, SEL, NSZone *zone) {
  id object = ov::sendSuper<id>(GCObject::classObject(), self, OV_SEL(allocWithZone:), zone);
  if (!object) return nullptr;
  linkAtEnd(object);
  setCount(object, 1);
  return object;
}

BOOL gcIsCollectingImp(Class, SEL) { return isCollecting; }

void gcObjectWillBeDeallocated(Class, SEL, id object) {
  if (!object) return;
  id next = ov::send<id>(object, OV_SEL(gcNextObject));
  id previous = ov::send<id>(object, OV_SEL(gcPreviousObject));
  if (previous && previous != object) ov::send<id>(previous, OV_SEL(gcSetNextObject:), next);
  if (next && next != object) ov::send<id>(next, OV_SEL(gcSetPreviousObject:), previous);
  infoOf(object).next = object;
  infoOf(object).previous = object;
}

// A collection. Counts first lose every reference held by a collectable
// container (step 2), then get back those of containers reachable from an
// object with outside references (step 3); what is left at 0 is garbage.
void gcCollect(Class, SEL) {
  if (isCollecting) return;
  id head = listHead();
  isCollecting = YES;
  struct Finish {
    ~Finish() { isCollecting = NO; }
  } finish;

  for (id o = infoOf(head).next; o != head; o = infoOf(o).next) {
    ov::send<void>(o, OV_SEL(gcDecrementRefCountOfContainedObjects));
    ov::send<id>(o, OV_SEL(gcSetVisited:), NO);
  }
  for (id o = infoOf(head).next; o != head; o = infoOf(o).next) {
    if (ov::send<NSUInteger>(o, OV_SEL(retainCount)) != 0)
      ov::send<BOOL>(o, OV_SEL(gcIncrementRefCountOfContainedObjects));
  }

  // Garbage leaves the list before any of it is freed: a -dealloc may free
  // survivors (by releasing what is not collectable), so no list pointer is
  // held across one. The doomed objects are chained through their own next
  // link and hold a count of 1 meanwhile, so that a retain and release pair
  // on one of them in another's -dealloc cannot free it early.
  id survivor = head, doomedFirst = nullptr, doomedLast = nullptr;
  for (id o = infoOf(head).next; o != head;) {
    id next = infoOf(o).next;
    if (ov::send<NSUInteger>(o, OV_SEL(retainCount)) == 0) {
      ov::send<id>(next, OV_SEL(gcSetPreviousObject:), survivor);
      ov::send<id>(survivor, OV_SEL(gcSetNextObject:), next);
      infoOf(o).next = nullptr;
      infoOf(o).previous = o;
      setCount(o, 1);
      if (doomedLast) infoOf(doomedLast).next = o;
      else doomedFirst = o;
      doomedLast = o;
    } else {
      survivor = o;
    }
    o = next;
  }

  std::exception_ptr failure;
  for (id o = doomedFirst; o;) {
    id next = infoOf(o).next;
    infoOf(o).next = o;
    infoOf(o).previous = o;
    setCount(o, 0);
    try {
      ov::send<void>(o, OV_SEL(dealloc));
    } catch (...) {
      if (!failure) failure = std::current_exception(); // the others are still freed
    }
    o = next;
  }
  if (failure) std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- instances

id gcRetain(GCObject *self, SEL cmd) {
  id me = reinterpret_cast<id>(self);
  uint32_t count = countOf(me);
  // Wrapping to 0 would make a live object collectable.
  if (__builtin_expect(count == GCRefCountMask, 0))
    ov::raise(NSInternalInconsistencyException, "[%@-%@]: retain count overflow", NSStringFromClass(me->isa),
              NSStringFromSelector(cmd));
  setCount(me, count + 1);
  return me;
}

void gcRelease(GCObject *self, SEL) {
  id me = reinterpret_cast<id>(self);
  uint32_t count = countOf(me);
  if (count == 0) return;
  setCount(me, count - 1);
  if (count == 1) {
    ov::send<void>(gcObjectClass(), OV_SEL(gcObjectWillBeDeallocated:), me);
    ov::send<void>(me, OV_SEL(dealloc));
  }
}

NSUInteger gcRetainCount(GCObject *self, SEL) { return countOf(reinterpret_cast<id>(self)); }

id gcCopyWithZone(GCObject *self, SEL, NSZone *zone) {
  id copy = NSCopyObject(reinterpret_cast<id>(self), 0, zone);
  if (!copy) return nullptr;
  linkAtEnd(copy);
  setCount(copy, 1); // the visited bit comes from the original
  return copy;
}

void gcDealloc(GCObject *self, SEL) {
  unlink(reinterpret_cast<id>(self));
  ov::sendSuper<void>(GCObject::classObject(), self, OV_SEL(dealloc));
}

void gcIncrementRefCount(GCObject *self, SEL) {
  id me = reinterpret_cast<id>(self);
  setCount(me, countOf(me) + 1);
}
void gcDecrementRefCount(GCObject *self, SEL) {
  id me = reinterpret_cast<id>(self);
  setCount(me, countOf(me) - 1);
}

BOOL gcIncrementContained(GCObject *self, SEL) {
  gcInfo &info = self->gc;
  if (info.flags & GCVisitedFlag) return NO;
  info.flags |= GCVisitedFlag;
  return YES;
}
void gcDecrementContained(GCObject *self, SEL) { self->gc.flags &= ~GCVisitedFlag; }

// ---------------------------------------------------------------- category Extra

id gcNextObject(GCObject *self, SEL) { return self->gc.next; }
id gcPreviousObject(GCObject *self, SEL) { return self->gc.previous; }
id gcSetNextObject(GCObject *self, SEL, id object) {
  self->gc.next = object;
  return reinterpret_cast<id>(self);
}
id gcSetPreviousObject(GCObject *self, SEL, id object) {
  self->gc.previous = object;
  return reinterpret_cast<id>(self);
}
BOOL gcAlreadyVisited(GCObject *self, SEL) { return (self->gc.flags & GCVisitedFlag) ? YES : NO; }
id gcSetVisited(GCObject *self, SEL, BOOL flag) {
  if (flag == YES) self->gc.flags |= GCVisitedFlag;
  else self->gc.flags &= ~GCVisitedFlag;
  return reinterpret_cast<id>(self);
}

// The head is never freed.
void listDealloc(_GCObjectList *, SEL) {}

// ---------------------------------------------------------------- nested restores

// Containers nested deeper than this have their contents walked later, from
// a queue, instead of by recursion.
constexpr unsigned kMaxRestoreDepth = 256;
unsigned restoreDepth = 0;

std::vector<id> &pendingRestores() {
  static std::vector<id> *pending = new std::vector<id>; // lives for the process
  return *pending;
}

void walkContents(id element) {
  restoreDepth++;
  struct Leave {
    ~Leave() {
      if (--restoreDepth == 0 && std::uncaught_exceptions()) pendingRestores().clear();
    }
  } leave;
  ov::send<BOOL>(element, OV_SEL(gcIncrementRefCountOfContainedObjects));
}

} // namespace

OV_EXTERN_C id GCObjectListHead(void) { return listHead(); }

OV_EXTERN_C void GCRestoreContainedObject(id element) {
  if (!element) return;
  ov::send<void>(element, OV_SEL(gcIncrementRefCount));
  if (restoreDepth >= kMaxRestoreDepth) {
    pendingRestores().push_back(element);
    return;
  }
  walkContents(element);
  if (restoreDepth != 0) return;
  // The outermost call drains what the deep ones queued (and what walking
  // those queues in turn).
  std::vector<id> &pending = pendingRestores();
  while (!pending.empty()) {
    id next = pending.back();
    pending.pop_back();
    walkContents(next);
  }
}

namespace ov::gc {
bool isCollecting() { return ::isCollecting != NO; }
void outOfMemory(id receiver, SEL cmd, unsigned long long bytes) {
  ov::raise(NSMallocException, "[%@-%@]: unable to allocate %llu bytes", NSStringFromClass(receiver->isa),
            NSStringFromSelector(cmd), bytes);
}
} // namespace ov::gc

OV_REGISTER_CLASS(GCObject, NSObject) {
  cls.ivar("gc", &GCObject::gc, "{gcInfo=@@I}");
  cls.classImp("initialize", &gcInitialize);
  cls.classImp("allocWithZone:", &gcAllocWithZone);
  cls.classImp("gcCollectGarbage", &gcCollect);
  cls.classImp("gcIsCollecting", &gcIsCollectingImp);
  cls.classImp("gcObjectWillBeDeallocated:", &gcObjectWillBeDeallocated);
  cls.classImp("_becomeMultiThreaded:", &gcBecomeMultiThreaded);

  cls.imp("retain", &gcRetain);
  cls.imp("release", &gcRelease, "Vv8@0:4");
  cls.imp("retainCount", &gcRetainCount);
  cls.imp("copyWithZone:", &gcCopyWithZone);
  cls.imp("dealloc", &gcDealloc);
  cls.imp("gcIncrementRefCount", &gcIncrementRefCount);
  cls.imp("gcDecrementRefCount", &gcDecrementRefCount);
  cls.imp("gcIncrementRefCountOfContainedObjects", &gcIncrementContained);
  cls.imp("gcDecrementRefCountOfContainedObjects", &gcDecrementContained);
}

OV_REGISTER_CATEGORY(GCObject, Extra) {
  cat.imp("gcNextObject", &gcNextObject);
  cat.imp("gcPreviousObject", &gcPreviousObject);
  cat.imp("gcSetNextObject:", &gcSetNextObject);
  cat.imp("gcSetPreviousObject:", &gcSetPreviousObject);
  cat.imp("gcAlreadyVisited", &gcAlreadyVisited);
  cat.imp("gcSetVisited:", &gcSetVisited);
}

OV_REGISTER_CLASS(_GCObjectList, GCObject) { cls.imp("dealloc", &listDealloc); }
