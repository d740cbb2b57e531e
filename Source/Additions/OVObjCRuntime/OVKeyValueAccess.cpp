// Instance variables by key: the typed core of key-value access. Values are
// read and written through an accessor (called through its implementation
// pointer, cast to the exact signature of the type letter) or directly in
// the instance, always with memcpy, since variables of classes made at run
// time need not be aligned.
#include "../OVNextRuntime/OVHostLayout.h"
#include "OVMethodCopier.h"

#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNull.h>
#include <Foundation/NSValue.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <cstdint>
#include <cstring>

using namespace ov::runtime_utilities;

namespace {

// Reads and writes one value of an object under a type letter, boxing scalars as NSNumber on the
// way out and unboxing them on the way in. OVObjCGetVal and OVObjCSetVal settle the type first:
// with a selector it comes from the method signature, otherwise from the caller. They then switch
// on the letter, and fetch or store either calls the accessor or touches the variable through
// slot, which checks the bounds. OVObjCFindVariable supplies the type and offset for direct
// access, and OVObjCGetVariable and OVObjCSetVariable copy raw bytes past the type handling.
id nullObject() {
  static id null = ov::send<id>(NSNull::classObject(), OV_SEL(new));
  return null;
}

NSString *keyString(const char *key) { return key ? NSString::stringWithUTF8String(key) : nil; }

// The type letter, qualifiers skipped; 0 for no type.
char letterOf(const char *type) {
  const char *t = type ? objc_skip_type_qualifiers(type) : nullptr;
  return t ? *t : '\0';
}

// The text goes in as an argument to "%s", so a percent sign in it is not taken as a format. Being
// noreturn, it can end a switch branch that returns no value.
[[noreturn]] void refuse(const char *text) { ov::raise(NSInvalidArgumentException, "%s", text); }

// The bytes [offset, offset + width) must lie inside the instance.
unsigned char *slot(id self, int offset, size_t width) {
  // Without an isa the size counts as 0, so a request for one byte or more is refused.
  long size = self->isa ? self->isa->instance_size : 0;
  // The sum is made in 64 bits so that a large offset cannot wrap round. In a 16-byte instance,
  // offset 12 with width 4 ends at 16 and passes; with width 8 it ends at 20 and raises.
  if (offset < 0 || (int64_t)offset + (int64_t)width > (int64_t)size)
    ov::raise(NSInvalidArgumentException, "key-value access at offset %d is outside the instance", offset);
  return reinterpret_cast<unsigned char *>(self) + offset;
}

template <class T> T readAt(id self, int offset) {
  T value;
  memcpy(&value, slot(self, offset, sizeof(T)), sizeof(T));
  return value;
}

template <class T> void writeAt(id self, int offset, T value) { memcpy(slot(self, offset, sizeof(T)), &value, sizeof(T)); }

// The raw value of the getter (through imp) or of the variable.
template <class T> T fetch(id self, SEL sel, IMP imp, int offset) {
  // T must match the method's real return type, since integers and floating-point values may come
  // back in different registers. The offset is ignored on this path.
  if (imp) return reinterpret_cast<T (*)(id, SEL)>(imp)(self, sel);
  return readAt<T>(self, offset);
}

template <class T> void store(id self, SEL sel, IMP imp, int offset, T value) {
  if (imp) reinterpret_cast<void (*)(id, SEL, T)>(imp)(self, sel, value);
  else writeAt<T>(self, offset, value);
}

// Asked through a message, so the object's own answer is used, including one from a class that
// overrides methodSignatureForSelector:.
NSMethodSignature *signatureOf(id self, SEL sel) {
  return ov::send<NSMethodSignature *>(self, OV_SEL(methodSignatureForSelector:), sel);
}

IMP implementationOf(id self, SEL sel) { return ov::send<IMP>(self, OV_SEL(methodForSelector:), sel); }

} // namespace

// Each out pointer may be NULL. When the variable exists but its type cannot be sized, size
// receives -1 and the result is still YES, so callers must check for that value.
OV_EXTERN_C BOOL OVObjCFindVariable(id obj, const char *name, const char **type, int *size, int *offset) {
  if (!obj || !obj->isa || !name) return NO;
  Ivar v = OVCGetInstanceVariableDefinition(obj->isa, name);
  if (!v) return NO;
  if (type) *type = v->ivar_type;
  if (size) {
    int64_t s = -1;
    *size = hostLayoutOfType(v->ivar_type, &s, nullptr) ? (int)s : -1;
  }
  if (offset) *offset = v->ivar_offset;
  return YES;
}

OV_EXTERN_C id OVObjCGetVal(id self, const char *key, SEL sel, const char *type, unsigned size, int offset) {
  (void)size;
  if (!self) return nil;
  IMP imp = nullptr;
  if (sel) {
    NSMethodSignature *sig = signatureOf(self, sel);
    // The two arguments are the hidden self and _cmd; a getter takes nothing more.
    if (!sig || sig->numberOfArguments() != 2) refuse("key-value get method has wrong number of args");
    // The signature's type replaces the caller's, so the type argument matters just when sel is
    // NULL.
    type = sig->methodReturnType();
    imp = implementationOf(self, sel);
    if (!imp) refuse("key-value get method has wrong number of args");
  }
  // Neither an accessor nor a variable was found, so the object itself decides what an undefined
  // key means.
  if (!type) return ov::send<id>(self, OV_SEL(valueForUndefinedKey:), keyString(key));
  switch (letterOf(type)) {
  case '@': return fetch<id>(self, sel, imp, offset);
  case '#': return reinterpret_cast<id>(fetch<Class>(self, sel, imp, offset));
  case 'c': return NSNumber::numberWithChar(fetch<char>(self, sel, imp, offset));
  case 'C': return NSNumber::numberWithUnsignedChar(fetch<unsigned char>(self, sel, imp, offset));
  case 's': return NSNumber::numberWithShort(fetch<short>(self, sel, imp, offset));
  case 'S': return NSNumber::numberWithUnsignedShort(fetch<unsigned short>(self, sel, imp, offset));
  case 'i': return NSNumber::numberWithInt(fetch<int>(self, sel, imp, offset));
  case 'I': return NSNumber::numberWithUnsignedInt(fetch<unsigned>(self, sel, imp, offset));
  // The letters l and L stand for 32-bit values in type encodings, even where the host's long has
  // 64 bits. Reading a long here would take in four bytes of the neighbouring variable.
  case 'l': return NSNumber::numberWithLong(fetch<int32_t>(self, sel, imp, offset));
  case 'L': return NSNumber::numberWithUnsignedLong(fetch<uint32_t>(self, sel, imp, offset));
  case 'q': return NSNumber::numberWithLongLong(fetch<int64_t>(self, sel, imp, offset));
  case 'Q': return NSNumber::numberWithUnsignedLongLong(fetch<uint64_t>(self, sel, imp, offset));
  case 'f': return NSNumber::numberWithFloat(fetch<float>(self, sel, imp, offset));
  case 'd': return NSNumber::numberWithDouble(fetch<double>(self, sel, imp, offset));
  // A void getter is still called for its effect, and the answer is nil. Without an accessor there
  // is nothing to read.
  case 'v':
    if (imp) reinterpret_cast<void (*)(id, SEL)>(imp)(self, sel);
    return nil;
  default:
    refuse("key-value get method has unsupported type");
  }
}

OV_EXTERN_C id OVObjCGetValue(id self, NSString *key, SEL sel, const char *type, unsigned size, int offset) {
  return OVObjCGetVal(self, key ? key->UTF8String() : nullptr, sel, type, size, offset);
}

OV_EXTERN_C void OVObjCSetVal(id self, const char *key, id val, SEL sel, const char *type, unsigned size,
                              int offset) {
  (void)size;
  id null = nullObject();
  if (!self) return;
  IMP imp = nullptr;
  if (sel) {
    NSMethodSignature *sig = signatureOf(self, sel);
    // self, _cmd and the new value, which is why the value's type is taken from index 2.
    if (!sig || sig->numberOfArguments() != 3) refuse("key-value set method has wrong number of args");
    type = sig->getArgumentTypeAtIndex(2);
    imp = implementationOf(self, sel);
    if (!imp) refuse("key-value set method has wrong number of args");
  }
  if (!type) {
    ov::send<void>(self, OV_SEL(setValue:forUndefinedKey:), val, keyString(key));
    return;
  }
  char letter = letterOf(type);
  bool objectType = letter == '@' || letter == '#';
  // A scalar cannot hold nil or NSNull, so the object is told through setNilValueForKey:. Object
  // and class variables skip this branch: nil is stored as nil and NSNull as the object it is.
  if ((!val || val == null) && !objectType) {
    ov::send<void>(self, OV_SEL(setNilValueForKey:), keyString(key));
    return;
  }
  switch (letter) {
  case '@':
  case '#':
    // A setter looks after ownership itself; the retain and release below belong to the direct
    // write.
    if (imp) {
      if (letter == '@') store<id>(self, sel, imp, offset, val);
      else store<Class>(self, sel, imp, offset, reinterpret_cast<Class>(val));
    } else {
      id old = readAt<id>(self, offset);
      // Storing the value already held changes nothing, so the retain and release are skipped.
      if (old == val) return;
      // The order matters: the new value is retained first because the old one may hold its last
      // reference, and the old one is released last so that code run by its deallocation finds the
      // new value in place.
      if (val) ov::send<id>(val, OV_SEL(retain));
      writeAt<id>(self, offset, val);
      if (old) ov::send<void>(old, OV_SEL(release));
    }
    return;
  // The scalar cases unbox by message, so val may be another kind of object than NSNumber if it
  // answers the conversion method.
  case 'c': store<char>(self, sel, imp, offset, ov::send<char>(val, OV_SEL(charValue))); return;
  case 'C': store<unsigned char>(self, sel, imp, offset, ov::send<unsigned char>(val, OV_SEL(unsignedCharValue))); return;
  case 's': store<short>(self, sel, imp, offset, ov::send<short>(val, OV_SEL(shortValue))); return;
  case 'S': store<unsigned short>(self, sel, imp, offset, ov::send<unsigned short>(val, OV_SEL(unsignedShortValue))); return;
  case 'i': store<int>(self, sel, imp, offset, ov::send<int>(val, OV_SEL(intValue))); return;
  case 'I': store<unsigned>(self, sel, imp, offset, ov::send<unsigned>(val, OV_SEL(unsignedIntValue))); return;
  case 'l': store<int32_t>(self, sel, imp, offset, ov::send<int32_t>(val, OV_SEL(longValue))); return;
  case 'L': store<uint32_t>(self, sel, imp, offset, ov::send<uint32_t>(val, OV_SEL(unsignedLongValue))); return;
  case 'q': store<int64_t>(self, sel, imp, offset, ov::send<int64_t>(val, OV_SEL(longLongValue))); return;
  case 'Q': store<uint64_t>(self, sel, imp, offset, ov::send<uint64_t>(val, OV_SEL(unsignedLongLongValue))); return;
  case 'f': store<float>(self, sel, imp, offset, ov::send<float>(val, OV_SEL(floatValue))); return;
  case 'd': store<double>(self, sel, imp, offset, ov::send<double>(val, OV_SEL(doubleValue))); return;
  default:
    refuse("key-value set method has unsupported type");
  }
}

OV_EXTERN_C void OVObjCSetValue(id self, NSString *key, id val, SEL sel, const char *type, unsigned size,
                                int offset) {
  OVObjCSetVal(self, key ? key->UTF8String() : nullptr, val, sel, type, size, offset);
}

OV_EXTERN_C void OVObjCGetVariable(id obj, int offset, unsigned size, void *data) {
  if (!obj || !data || !size) return;
  // slot raises before a byte is copied when the range leaves the instance. A size of 0 has
  // already returned, with the offset unchecked.
  memcpy(data, slot(obj, offset, size), size);
}

OV_EXTERN_C void OVObjCSetVariable(id obj, int offset, unsigned size, const void *data) {
  if (!obj || !data || !size) return;
  // Plain bytes are copied: an object pointer written this way is not retained, and the one it
  // replaces is not released.
  memcpy(slot(obj, offset, size), data, size);
}
