// NSNull: one immortal instance, made on first use.
#include <Foundation/NSNull.h>
#include <Foundation/NSString.h>

namespace {

// Hands out a single object from the shared getter and from allocation alike, and turns retain,
// release and dealloc into no-ops so that no count can end its life. It is made with
// NSAllocateObject, because alloc would lead back here through allocWithZone:.
NSNull *sharedNull() {
  static NSNull *instance = reinterpret_cast<NSNull *>(NSAllocateObject(NSNull::classObject(), 0, nullptr));
  return instance;
}

id nullShared(Class, SEL) { return sharedNull(); }
id nullAllocWithZone(Class, SEL, NSZone *) { return sharedNull(); }
id nullSelf(NSNull *self, SEL) { return self; }
id nullCopy(NSNull *self, SEL, NSZone *) { return self; }
void nullRelease(NSNull *, SEL) {}
void nullDealloc(NSNull *, SEL) {}
// The largest value is the customary count of an object that is never freed.
NSUInteger nullRetainCount(NSNull *, SEL) { return NSUIntegerMax; }
NSString *nullDescription(NSNull *, SEL) { return "<null>"_ns; }

} // namespace

OV_REGISTER_CLASS(NSNull, NSObject) {
  cls.classImp("null", &nullShared);
  cls.classImp("allocWithZone:", &nullAllocWithZone);
  cls.imp("init", &nullSelf);
  cls.imp("retain", &nullSelf);
  cls.imp("autorelease", &nullSelf);
  cls.imp("release", &nullRelease);
  cls.imp("dealloc", &nullDealloc);
  cls.imp("retainCount", &nullRetainCount);
  cls.imp("copyWithZone:", &nullCopy);
  cls.imp("description", &nullDescription);
  cls.protocol("NSCopying");
}
