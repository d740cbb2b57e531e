// NSObject: allocation with a hidden reference count, and the NSObject
// protocol's default implementations.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/NSMethodSignature.h>
#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/single_threaded.h>

// ---------------------------------------------------------------- zones

namespace {
// Only the address matters: zones are told apart by pointer, and a null zone counts as this one.
NSZone defaultZone = {"default"};

// The word pair in front of every object made by NSAllocateObject: the
// count, and which zone the object was made in (0: the default zone, else one
// more than its place in the zone table). Eight bytes, not a zone pointer:
// a small object then often fits one malloc size class lower. Objects are
// 8-byte aligned; no framework class needs more (see registerClass), and
// the buffers kept in an object's extra bytes align themselves.
struct ObjectHeader {
  // Zero means one owner, so the zeroed memory from calloc already describes a newly allocated
  // object with a retain count of 1.
  uint32_t extraRefs; // references beyond the first
  uint32_t zoneSlot;
};
// The object starts directly behind the header, so the header's size decides the object's
// alignment.
static_assert(sizeof(ObjectHeader) == 8);

// Zones other than the default one, in the order first seen. The table is
// append-only, so a slot once read stays valid without a lock.
constexpr uint32_t kMaxZones = 4096;
// Writers hold zoneTableLock; readers go without it and look only at entries below zoneCount.
std::atomic<NSZone *> zoneTable[kMaxZones];
std::atomic<uint32_t> zoneCount{0};
std::mutex zoneTableLock;

// Finds the zone's slot, or adds the zone on first sight. The first zone other than the default
// one is stored at index 0 and gets slot 1, because 0 is taken by the default zone. The usual
// case, a zone already seen, needs no lock.
uint32_t slotOfZone(NSZone *zone) {
  if (!zone || zone == &defaultZone) return 0;
  uint32_t n = zoneCount.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; i++)
    if (zoneTable[i].load(std::memory_order_relaxed) == zone) return i + 1;
  std::lock_guard<std::mutex> hold(zoneTableLock);
  // Searched again under the lock, because another thread may have added the same zone since the
  // first scan; without this a zone could get two slots.
  n = zoneCount.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < n; i++)
    if (zoneTable[i].load(std::memory_order_relaxed) == zone) return i + 1;
  if (n == kMaxZones)
    ov::raise(NSInternalInconsistencyException, "more than %u zones were used to allocate objects", kMaxZones);
  zoneTable[n].store(zone, std::memory_order_relaxed);
  // Published after the entry is written. The release pairs with the acquire load at the top, so a
  // thread that sees the new count also sees the zone behind it.
  zoneCount.store(n + 1, std::memory_order_release);
  return n + 1;
}

// slot must come from slotOfZone: 0 is the default zone, 3 reads entry 2. There is no range check.
NSZone *zoneOfSlot(uint32_t slot) {
  return slot ? zoneTable[slot - 1].load(std::memory_order_relaxed) : &defaultZone;
}

// Valid only for objects made by NSAllocateObject. Class objects have no such header, so code that
// may receive one must test for it first.
inline ObjectHeader *headerOf(id obj) { return reinterpret_cast<ObjectHeader *>(obj) - 1; }

[[noreturn]] void outOfMemory(size_t bytes) {
  ov::raise(NSMallocException, "unable to allocate %llu bytes", (unsigned long long)bytes);
}
} // namespace

OV_EXTERN_C NSZone *NSDefaultMallocZone(void) { return &defaultZone; }
// Gives the default zone for any pointer. The zone an object was allocated with comes from its
// header, through objectZone.
OV_EXTERN_C NSZone *NSZoneFromPointer(void *) { return &defaultZone; }
// The zone is ignored in these functions and the memory comes from malloc. A size of 0 becomes 1
// because malloc(0) may return NULL, which a caller would take for failure.
OV_EXTERN_C void *NSZoneMalloc(NSZone *, size_t size) { return malloc(size ? size : 1); }
OV_EXTERN_C void *NSZoneCalloc(NSZone *, size_t count, size_t size) {
  return calloc(count ? count : 1, size ? size : 1);
}
// realloc with size 0 may free the block and return NULL, so at least one byte is asked for.
OV_EXTERN_C void *NSZoneRealloc(NSZone *, void *ptr, size_t size) { return realloc(ptr, size ? size : 1); }
OV_EXTERN_C void NSZoneFree(NSZone *, void *ptr) { free(ptr); }

// Gives a zeroed object with isa set and one reference; init is not sent. An instance size of 12
// with 4 extra bytes takes 24 bytes including the header. A null class gives null, while running
// out of memory raises.
OV_EXTERN_C id NSAllocateObject(Class cls, NSUInteger extraBytes, NSZone *zone) {
  if (!cls) return nullptr;
  size_t size = (size_t)cls->instance_size + extraBytes;
  // Looked up before the allocation, because it can raise and the block would then leak.
  uint32_t slot = slotOfZone(zone);
  auto *h = static_cast<ObjectHeader *>(calloc(1, sizeof(ObjectHeader) + size));
  if (!h) outOfMemory(size);
  h->zoneSlot = slot;
  id obj = reinterpret_cast<id>(h + 1);
  obj->isa = cls;
  return obj;
}

// Frees from the header, which is where the malloc block begins. It sends no dealloc and releases
// no fields; the object's own dealloc must have done that already.
OV_EXTERN_C void NSDeallocateObject(id object) {
  if (!object) return;
  free(headerOf(object));
}

// A bitwise copy that begins at the object, not at its header, so the copy keeps its own count of
// one and its own zone. Object pointers in the fields are duplicated without a retain, which is
// left to the caller. The original must have been allocated with at least extraBytes extra bytes,
// since that many are read from it.
OV_EXTERN_C id NSCopyObject(id object, NSUInteger extraBytes, NSZone *zone) {
  if (!object) return nullptr;
  id copy = NSAllocateObject(object->isa, extraBytes, zone);
  memcpy(copy, object, (size_t)object->isa->instance_size + extraBytes);
  return copy;
}

// A null or default zone gives YES whatever zone the object is in; any other zone must match the
// one recorded in the header.
OV_EXTERN_C BOOL NSShouldRetainWithZone(id object, NSZone *zone) {
  if (!zone || zone == NSDefaultMallocZone()) return YES;
  return (object && zoneOfSlot(headerOf(object)->zoneSlot) == zone) ? YES : NO;
}

// While the process has one thread, plain arithmetic is enough; glibc clears
// the flag before a second thread can run.
namespace {
[[noreturn]] __attribute__((noinline)) void retainOverflow(id object) {
  ov::raise(NSInternalInconsistencyException, "retain count overflow for %p", object);
}
// Raises instead of wrapping: a count that wrapped to 0 would let the next release destroy an
// object still in use. With several threads, a compare-exchange loop makes the check and the
// increment one step, and a failed exchange reloads old. Relaxed order is enough because the
// caller already holds a reference.
inline void incrementRefs(id object) {
  uint32_t &word = headerOf(object)->extraRefs;
  if (__libc_single_threaded) {
    if (__builtin_expect(word == UINT32_MAX, 0)) retainOverflow(object);
    word++;
    return;
  }
  std::atomic_ref<uint32_t> count(word);
  uint32_t old = count.load(std::memory_order_relaxed);
  do {
    if (__builtin_expect(old == UINT32_MAX, 0)) retainOverflow(object);
  } while (!count.compare_exchange_weak(old, old + 1, std::memory_order_relaxed));
}
// Returns true when the caller held the last reference, and then leaves the count at 0. With a
// retain count of 3, extraRefs is 2: two releases take it to 1 and 0, and the third gets true. The
// release order on each decrement, with the acquire load on the last one, makes writes by other
// owners visible before the object is torn down.
inline bool decrementRefsWasZero(id object) {
  uint32_t &word = headerOf(object)->extraRefs;
  if (__libc_single_threaded) {
    if (word == 0) return true;
    word--;
    return false;
  }
  std::atomic_ref<uint32_t> count(word);
  uint32_t old = count.load(std::memory_order_relaxed);
  do {
    if (old == 0) {
      (void)count.load(std::memory_order_acquire); // pairs with the releasing decrements
      return true;
    }
  } while (!count.compare_exchange_weak(old, old - 1, std::memory_order_release, std::memory_order_relaxed));
  return false;
}
} // namespace

OV_EXTERN_C void NSIncrementExtraRefCount(id object) { incrementRefs(object); }
OV_EXTERN_C BOOL NSDecrementExtraRefCountWasZero(id object) { return decrementRefsWasZero(object) ? YES : NO; }

// A snapshot: other threads may change the count before the caller uses it.
OV_EXTERN_C NSUInteger NSExtraRefCount(id object) {
  return std::atomic_ref<uint32_t>(headerOf(object)->extraRefs).load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------- NSObject

namespace {

// A class's isa is its metaclass, an instance's is an ordinary class. The test is needed because
// the runtime falls back to the root class's instance methods for messages to class objects, so
// self may be a class in the functions below.
bool isClassObject(id self) { return class_isMetaClass(self->isa); }

// Sends allocWithZone: instead of calling NSAllocateObject, so a subclass that overrides it also
// controls alloc and new.
id objectAlloc(Class self, SEL) {
  return ov::send<id>(self, OV_SEL(allocWithZone:), NSDefaultMallocZone());
}
id objectAllocWithZone(Class self, SEL, NSZone *zone) { return NSAllocateObject(self, 0, zone); }
id objectNew(Class self, SEL) {
  id obj = ov::send<id>(self, OV_SEL(alloc));
  return ov::send<id>(obj, OV_SEL(init));
}
Class classSelf(Class self, SEL) { return self; }
Class classSuperclass(Class self, SEL) { return class_getSuperclass(self); }
// The runtime sends +initialize before a class is first used; this empty version is found by
// classes that have none of their own.
void classInitialize(Class, SEL) {}
IMP classInstanceMethodForSelector(Class self, SEL, SEL sel) { return class_lookupMethod(self, sel); }
BOOL classInstancesRespond(Class self, SEL, SEL sel) { return class_respondsToSelector(self, sel); }
// The walk starts at self, so a class counts as a subclass of itself.
BOOL classIsSubclassOfClass(Class self, SEL, Class other) {
  for (Class c = self; c; c = class_getSuperclass(c))
    if (c == other) return YES;
  return NO;
}
NSString *classDescription(Class self, SEL) { return NSStringFromClass(self); }
// Class objects are not counted.
id classRetain(Class self, SEL) { return reinterpret_cast<id>(self); }
void classRelease(Class, SEL) {}
id classAutorelease(Class self, SEL) { return reinterpret_cast<id>(self); }
// The largest value stands for an object that is never freed.
NSUInteger classRetainCount(Class, SEL) { return NSUIntegerMax; }
id classCopy(Class self, SEL, NSZone *) { return reinterpret_cast<id>(self); }

id objectInit(id self, SEL) { return self; }
void objectDealloc(id self, SEL) { NSDeallocateObject(self); }
id objectRetain(id self, SEL) {
  incrementRefs(self);
  return self;
}
// dealloc is sent as a message, so the most derived version runs first. The object may be gone
// when this returns, and self must not be used after it.
void objectRelease(id self, SEL) {
  if (decrementRefsWasZero(self)) ov::send<void>(self, OV_SEL(dealloc));
}
// The count is not changed here: the caller's reference passes to the pool, which releases it
// later.
id objectAutorelease(id self, SEL) {
  NSAutoreleasePool::addObject(self);
  return self;
}
NSUInteger objectRetainCount(id self, SEL) { return NSExtraRefCount(self) + 1; }
// NSObject registers copyWithZone: for class objects only, and mutableCopyWithZone: not at all, so
// a class whose instances can be copied must implement them.
id objectCopy(id self, SEL) { return ov::send<id>(self, OV_SEL(copyWithZone:), NSDefaultMallocZone()); }
id objectMutableCopy(id self, SEL) {
  return ov::send<id>(self, OV_SEL(mutableCopyWithZone:), NSDefaultMallocZone());
}
BOOL objectIsEqual(id self, SEL, id other) { return self == other ? YES : NO; }
NSUInteger objectHash(id self, SEL) {
  uint64_t p = (uint64_t)(uintptr_t)self >> 4; // the low four bits are always zero
  return (NSUInteger)(p ^ (p >> 32));
}
NSString *objectDescription(id self, SEL) {
  return NSString::stringWithFormat("<%s: %p>"_ns, self->isa->name, (void *)self);
}
Class objectClass(id self, SEL) { return self->isa; }
Class objectSuperclass(id self, SEL) { return class_getSuperclass(self->isa); }
BOOL objectIsKindOfClass(id self, SEL, Class cls) {
  for (Class c = self->isa; c; c = class_getSuperclass(c))
    if (c == cls) return YES;
  return NO;
}
BOOL objectIsMemberOfClass(id self, SEL, Class cls) { return self->isa == cls ? YES : NO; }
BOOL objectRespondsToSelector(id self, SEL, SEL sel) { return class_respondsToSelector(self->isa, sel); }

bool protocolListHas(objc_protocol_list *list, Protocol *p, int depth);
// Compares names as well as pointers, because separately compiled modules may each carry their own
// Protocol object for one protocol. The depth limit ends the search should protocols adopt each
// other in a circle.
bool protocolIs(Protocol *candidate, Protocol *p, int depth) {
  if (!candidate || depth > 64) return false;
  if (candidate == p) return true;
  if (candidate->protocol_name && p->protocol_name && strcmp(candidate->protocol_name, p->protocol_name) == 0)
    return true;
  return protocolListHas(candidate->protocol_list, p, depth + 1);
}
// Searches each list in the chain and, through protocolIs, the protocols that its members adopt.
// depth grows in protocolIs, not along the chain.
bool protocolListHas(objc_protocol_list *list, Protocol *p, int depth) {
  for (; list; list = list->next)
    for (long i = 0; i < list->count; i++)
      if (protocolIs(list->list[i], p, depth)) return true;
  return false;
}
BOOL objectConformsToProtocol(id self, SEL, Protocol *p) {
  if (!p) return NO;
  // For a class object the search starts at the class itself and not at its metaclass, so a class
  // and its instances give the same answer.
  Class start = isClassObject(self) ? reinterpret_cast<Class>(self) : self->isa;
  for (Class c = start; c; c = class_getSuperclass(c))
    if (protocolListHas(c->protocols, p, 0)) return YES;
  return NO;
}
IMP objectMethodForSelector(id self, SEL, SEL sel) { return class_lookupMethod(self->isa, sel); }
// Looks in isa, so a class object finds its class methods. The result is null when the method is
// unknown, has no type string, or has one that does not parse.
NSMethodSignature *objectMethodSignature(id self, SEL, SEL sel) {
  Method m = class_getInstanceMethod(self->isa, sel);
  if (!m || !m->method_types) return nullptr;
  return NSMethodSignature::signatureWithObjCTypes(m->method_types);
}
// The method found is cast to its real parameter list before the call, because the calling
// convention depends on it; the two variants below differ only in that list. The selector must
// name a method taking just these arguments, and the result means something only if that method
// returns an object.
id objectPerform(id self, SEL, SEL sel) {
  if (!sel) ov::raise(NSInvalidArgumentException, "-[%s performSelector:]: null selector", self->isa->name);
  return reinterpret_cast<id (*)(id, SEL)>(objc_msg_lookup(self, sel))(self, sel);
}
id objectPerformWith(id self, SEL, SEL sel, id a) {
  if (!sel) ov::raise(NSInvalidArgumentException, "-[%s performSelector:]: null selector", self->isa->name);
  return reinterpret_cast<id (*)(id, SEL, id)>(objc_msg_lookup(self, sel))(self, sel, a);
}
id objectPerformWithWith(id self, SEL, SEL sel, id a, id b) {
  if (!sel) ov::raise(NSInvalidArgumentException, "-[%s performSelector:]: null selector", self->isa->name);
  return reinterpret_cast<id (*)(id, SEL, id, id)>(objc_msg_lookup(self, sel))(self, sel, a, b);
}
NSZone *objectZone(id self, SEL) {
  // Class objects are tested first because they have no header to read a slot from.
  return isClassObject(self) ? NSDefaultMallocZone() : zoneOfSlot(headerOf(self)->zoneSlot);
}
id objectSelf(id self, SEL) { return self; }
BOOL objectIsProxy(id, SEL) { return NO; }
// Raises with text such as "-[Foo bar]: unrecognized selector sent to instance" and the address; a
// class object gets '+' and "class" instead.
void objectDoesNotRecognize(id self, SEL, SEL sel) {
  bool meta = isClassObject(self);
  ov::raise(NSInvalidArgumentException, "%c[%s %s]: unrecognized selector sent to %s %p", meta ? '+' : '-',
            self->isa->name, sel ? sel_getName(sel) : "(null)", meta ? "class" : "instance", (void *)self);
}
// The default for keys that key-value coding cannot resolve is to raise. A subclass can override
// this, or the setter below, to handle such keys itself.
id objectValueForUndefinedKey(id self, SEL, NSString *key) {
  ov::raise(NSUndefinedKeyException,
            "[<%s %p> valueForUndefinedKey:]: this class is not key value coding-compliant for the key %@.",
            self->isa->name, (void *)self, key);
}
void objectSetValueForUndefinedKey(id self, SEL, id, NSString *key) {
  ov::raise(NSUndefinedKeyException,
            "[<%s %p> setValue:forUndefinedKey:]: this class is not key value coding-compliant for the key %@.",
            self->isa->name, (void *)self, key);
}
// Meant for a nil that is to be stored in a scalar property; a subclass may override it to
// substitute a value such as 0.
void objectSetNilValueForKey(id self, SEL, NSString *key) {
  ov::raise(NSInvalidArgumentException, "[<%s %p> setNilValueForKey]: could not set nil as the value for the key %@.",
            self->isa->name, (void *)self, key);
}

} // namespace

OV_REGISTER_ROOT_CLASS(NSObject) {
  cls.ivar("isa", &NSObject::isa, "#");
  cls.classImp("alloc", &objectAlloc);
  cls.classImp("allocWithZone:", &objectAllocWithZone);
  cls.classImp("new", &objectNew);
  cls.classImp("class", &classSelf);
  cls.classImp("superclass", &classSuperclass);
  cls.classImp("initialize", &classInitialize);
  cls.classImp("instanceMethodForSelector:", &classInstanceMethodForSelector);
  cls.classImp("instancesRespondToSelector:", &classInstancesRespond);
  cls.classImp("isSubclassOfClass:", &classIsSubclassOfClass);
  cls.classImp("description", &classDescription);
  // Class objects need their own versions of the counting methods: the instance versions would
  // read and write the memory in front of the class as if it were an ObjectHeader.
  cls.classImp("retain", &classRetain);
  cls.classImp("release", &classRelease);
  cls.classImp("autorelease", &classAutorelease);
  cls.classImp("retainCount", &classRetainCount);
  cls.classImp("copyWithZone:", &classCopy);

  cls.imp("init", &objectInit);
  cls.imp("dealloc", &objectDealloc);
  cls.imp("retain", &objectRetain);
  // The encoding is given by hand for its leading 'V', which marks the method as oneway and which
  // NSMethodSignature's isOneway looks for. The rest reads: void result, frame of 8 bytes, self at
  // offset 0, selector at offset 4.
  cls.imp("release", &objectRelease, "Vv8@0:4");
  cls.imp("autorelease", &objectAutorelease);
  cls.imp("retainCount", &objectRetainCount);
  cls.imp("copy", &objectCopy);
  cls.imp("mutableCopy", &objectMutableCopy);
  cls.imp("isEqual:", &objectIsEqual);
  cls.imp("hash", &objectHash);
  cls.imp("description", &objectDescription);
  cls.imp("class", &objectClass);
  cls.imp("superclass", &objectSuperclass);
  cls.imp("isKindOfClass:", &objectIsKindOfClass);
  cls.imp("isMemberOfClass:", &objectIsMemberOfClass);
  cls.imp("respondsToSelector:", &objectRespondsToSelector);
  cls.imp("conformsToProtocol:", &objectConformsToProtocol);
  cls.imp("methodForSelector:", &objectMethodForSelector);
  cls.imp("methodSignatureForSelector:", &objectMethodSignature);
  cls.imp("performSelector:", &objectPerform);
  cls.imp("performSelector:withObject:", &objectPerformWith);
  cls.imp("performSelector:withObject:withObject:", &objectPerformWithWith);
  cls.imp("zone", &objectZone);
  cls.imp("self", &objectSelf);
  cls.imp("isProxy", &objectIsProxy);
  cls.imp("doesNotRecognizeSelector:", &objectDoesNotRecognize);
  cls.imp("valueForUndefinedKey:", &objectValueForUndefinedKey);
  cls.imp("setValue:forUndefinedKey:", &objectSetValueForUndefinedKey);
  cls.imp("setNilValueForKey:", &objectSetNilValueForKey);
  cls.protocol("NSObject");
}
