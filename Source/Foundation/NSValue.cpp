// NSValue: the abstract class and its concrete form holding a copy of the
// bytes of one C value together with its type string.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/NSRange.h>
#include <Foundation/NSValue.h>

#include "OVCollectionSupport.h"
#include "OVNumberStorage.h"

#include <cstdlib>
#include <cstring>

using namespace ov::detail;

// Owns two malloc blocks, replaced in fillValue and freed in concreteDealloc. A new object starts
// zeroed, so _type and _bytes are null until the first fill.
struct OVConcreteValue : NSValue {
  OV_DECLARE_CLASS(OVConcreteValue)
  char *_type;
  void *_bytes;
  NSUInteger _size;
};

namespace {

// Two unsigned fields that sizeOne counts as 4 bytes each, 8 in all. Ranges are recognised by
// comparing this exact text, so another struct name or spelling doesn't count as a range.
constexpr char kRangeType[] = "{_NSRange=II}";

// ---------------------------------------------------------------- host sizes of type strings

struct TypeSize {
  size_t size;
  size_t align;
};

// The loop's *t test is needed: strchr also finds the terminating null, so without it the loop
// would run past the end of the string.
const char *skipQualifiers(const char *t) {
  while (*t && strchr("rnNoORV", *t)) t++;
  return t;
}
const char *skipDigits(const char *t) {
  while (*t >= '0' && *t <= '9') t++;
  return t;
}

// Sizes one type at *t on this host and advances past it; false when the
// type cannot be sized (unknown letters, bit fields, runaway nesting).
bool sizeOne(const char *&t, TypeSize &out, int depth) {
  // Bounds the recursion, so a long run of '^' or '[' can't exhaust the stack.
  if (depth > 32) return false;
  t = skipQualifiers(t);
  // At the end of the string this reads the terminator and moves t beyond it; the default case
  // then returns false, and callers must stop using t.
  char c = *t++;
  switch (c) {
  case 'v': out = {0, 1}; break;
  case 'c': case 'C': case 'B': out = {1, 1}; break;
  case 's': case 'S': out = {2, 2}; break;
  case 'i': case 'I': case 'f': case 'l': case 'L': out = {4, 4}; break;
  case 'q': case 'Q': case 'd': out = {8, 8}; break;
  case 'D': out = {sizeof(long double), alignof(long double)}; break;
  case '@': case '#': case ':': case '*': out = {sizeof(void *), alignof(void *)}; break;
  case '^': {
    // The pointee is parsed just to move t past it; its size is dropped. "^?" needs its own branch
    // since '?' alone can't be sized.
    TypeSize pointee;
    if (*t == '?') t++;
    else if (!sizeOne(t, pointee, depth + 1)) return false;
    out = {sizeof(void *), alignof(void *)};
    break;
  }
  case '[': {
    char *end;
    // "[4i]" reads n = 4 and an element of 4 bytes, giving 16 bytes aligned to 4.
    unsigned long n = strtoul(t, &end, 10);
    t = end;
    TypeSize elem;
    if (!sizeOne(t, elem, depth + 1) || *t != ']' || n > (1u << 20)) return false;
    t++;
    out = {elem.size * n, elem.align};
    break;
  }
  case '{': case '(': {
    char close = c == '{' ? '}' : ')';
    while (*t && *t != '=' && *t != close) t++;
    if (*t == '=') t++;
    size_t size = 0, align = 1;
    // Lays fields out like a C compiler. For "{P=cic}" the first c ends at 1, i is moved up to 4
    // and ends at 8, the last c ends at 9, and the total is rounded up to 12 for alignment 4. A
    // union takes the size of its largest field.
    while (*t && *t != close) {
      TypeSize field;
      if (!sizeOne(t, field, depth + 1)) return false;
      t = skipDigits(t); // offsets some encoders add
      if (field.align > align) align = field.align;
      if (c == '{') size = (size + field.align - 1) / field.align * field.align + field.size;
      else if (field.size > size) size = field.size;
    }
    if (*t != close) return false;
    t++;
    out = {(size + align - 1) / align * align, align};
    break;
  }
  default: return false;
  }
  t = skipDigits(t);
  return out.size <= (1u << 24);
}

// Parses through a copy of the pointer and writes size only on success, so a null, empty or
// unreadable type leaves it as the caller set it.
bool hostSizeOfType(const char *type, size_t &size) {
  if (!type || !*type) return false;
  const char *t = type;
  TypeSize ts;
  if (!sizeOne(t, ts, 0)) return false;
  size = ts.size;
  return true;
}

OVConcreteValue *fillValue(OVConcreteValue *self, SEL cmd, const void *bytes, const char *type) {
  size_t size = 0;
  // A zero-sized type such as "v" may come with null bytes; a larger one needs a source to copy
  // from.
  if (!type || !hostSizeOfType(type, size) || (size && !bytes)) {
    // The class is read first, as the release may free self and the message still needs its name.
    Class cls = self->isa;
    self->release();
    ov::raise(NSInvalidArgumentException, "-[%s %s]: cannot hold a value of type %s", cls->name, sel_getName(cmd),
              type ? type : "(null)");
  }
  size_t tlen = strlen(type) + 1;
  char *t = static_cast<char *>(malloc(tlen));
  // malloc(0) may return null, which the check below would take for lack of memory.
  void *b = malloc(size ? size : 1);
  if (!t || !b) {
    free(t);
    free(b);
    ov::raise(NSMallocException, "-[NSValue %s]: out of memory", sel_getName(cmd));
  }
  // The new blocks are filled before the old ones are freed, since type or bytes may point into
  // this object's own storage when it is initialised again.
  memcpy(t, type, tlen);
  if (size) memcpy(b, bytes, size);
  free(self->_type);
  free(self->_bytes);
  self->_type = t;
  self->_bytes = b;
  self->_size = (NSUInteger)size;
  return self;
}

NSValue *makeValue(const void *bytes, const char *type, SEL cmd) {
  size_t size = 0;
  // Checked here ahead of fillValue so that no object is allocated for a bad type and the message
  // names the class method.
  if (!type || !hostSizeOfType(type, size) || (size && !bytes))
    ov::raise(NSInvalidArgumentException, "+[NSValue %s]: cannot hold a value of type %s", sel_getName(cmd),
              type ? type : "(null)");
  auto *v = reinterpret_cast<OVConcreteValue *>(NSAllocateObject(OVConcreteValue::classObject(), 0, nullptr));
  fillValue(v, cmd, bytes, type);
  return reinterpret_cast<NSValue *>(v->autorelease());
}

// ---------------------------------------------------------------- NSValue

id valueAllocWithZone(Class self, SEL, NSZone *zone) {
  // Asking NSValue or NSNumber for an instance yields its concrete class; any other class,
  // OVConcreteValue included, gets an instance of itself.
  if (self == NSValue::classObject()) return NSAllocateObject(OVConcreteValue::classObject(), 0, zone);
  if (self == NSNumber::classObject()) return NSAllocateObject(OVNumber::classObject(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}
id classValueWithBytes(Class self, SEL cmd, const void *bytes, const char *type) {
  if (self == NSValue::classObject()) return makeValue(bytes, type, cmd);
  id v = ov::send<id>(self, OV_SEL(alloc));
  return ov::send<id>(ov::send<id>(v, OV_SEL(initWithBytes:objCType:), bytes, type), OV_SEL(autorelease));
}
// Passes the address of p, so the pointer itself is stored and not what it points to.
id classValueWithPointer(Class, SEL cmd, const void *p) { return makeValue(&p, "^v", cmd); }
// Stores the bare pointer without retaining, so the caller must keep the object alive while the
// value is used.
id classValueWithNonretained(Class, SEL cmd, id object) { return makeValue(&object, "@", cmd); }
id classValueWithRange(Class, SEL cmd, NSRange r) { return makeValue(&r, kRangeType, cmd); }

// Has no return statement, so it depends on raiseAbstract not returning.
const char *abstractObjCType(NSValue *self, SEL cmd) { raiseAbstract(self, cmd); }
void abstractGetValue(NSValue *self, SEL cmd, void *) { raiseAbstract(self, cmd); }
id abstractInitWithBytes(NSValue *self, SEL cmd, const void *, const char *) {
  Class cls = self->isa;
  self->release();
  ov::raise(NSInvalidArgumentException, "-[%s %s]: a subclass of an abstract value must override this method",
            cls->name, sel_getName(cmd));
}

size_t checkedSize(NSValue *self, SEL cmd) {
  const char *type = self->objCType();
  size_t size;
  if (!hostSizeOfType(type, size))
    ov::raise(NSInvalidArgumentException, "-[%s %s]: unknown value type %s", self->isa->name, sel_getName(cmd),
              type ? type : "(null)");
  return size;
}
// The bytes when the value's type is one of the given kind.
void readAs(NSValue *self, SEL cmd, void *out, size_t size, bool ok, const char *what) {
  const char *type = self->objCType();
  // The size must equal the caller's buffer exactly, because getValue gets no length that could
  // limit what it writes to out.
  if (!ok || checkedSize(self, cmd) != size)
    ov::raise(NSInvalidArgumentException, "-[%s %s]: the value holds %s, not %s", self->isa->name, sel_getName(cmd),
              type ? type : "(null)", what);
  self->getValue(out);
}
bool isPointerType(const char *t) {
  t = t ? skipQualifiers(t) : "";
  return *t == '^' || *t == '*' || *t == '@' || *t == '#' || *t == ':';
}
void *valuePointer(NSValue *self, SEL cmd) {
  void *p = nullptr;
  readAs(self, cmd, &p, sizeof p, isPointerType(self->objCType()), "a pointer");
  return p;
}
// Stricter than pointerValue, which also takes the '^', '*', '#' and ':' types.
id valueNonretainedObject(NSValue *self, SEL cmd) {
  id o = nullptr;
  const char *t = self->objCType();
  readAs(self, cmd, &o, sizeof o, t && *skipQualifiers(t) == '@', "an object");
  return o;
}
NSRange valueRange(NSValue *self, SEL cmd) {
  NSRange r = {0, 0};
  const char *t = self->objCType();
  readAs(self, cmd, &r, sizeof r, t && strcmp(t, kRangeType) == 0, "a range");
  return r;
}

std::vector<unsigned char> bytesOf(NSValue *v, SEL cmd) {
  std::vector<unsigned char> b(checkedSize(v, cmd));
  if (!b.empty()) v->getValue(b.data());
  return b;
}
BOOL valueIsEqualToValue(NSValue *self, SEL cmd, NSValue *other) {
  if (other == self) return YES;
  if (!other) return NO;
  const char *a = self->objCType(), *b = other->objCType();
  // Types are compared as text, so an "i" and an "l" of equal bytes differ. The bytes are compared
  // whole, struct padding included.
  if (!a || !b || strcmp(a, b) != 0) return NO;
  return bytesOf(self, cmd) == bytesOf(other, cmd) ? YES : NO;
}
BOOL valueIsEqual(NSValue *self, SEL, id other) {
  if (other == reinterpret_cast<id>(self)) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSValue::classObject())) return NO;
  return self->isEqualToValue(reinterpret_cast<NSValue *>(other));
}
NSUInteger valueHash(NSValue *self, SEL cmd) {
  // 32-bit FNV-1a over the bytes. Values that isEqualToValue: finds equal have equal bytes and so
  // equal hashes; the type is left out, so values of different types may share one.
  uint32_t h = 2166136261u;
  for (unsigned char c : bytesOf(self, cmd)) h = (h ^ c) * 16777619u;
  return h;
}
NSString *valueDescription(NSValue *self, SEL cmd) {
  const char *type = self->objCType();
  if (type && strcmp(type, kRangeType) == 0) {
    NSRange r = self->rangeValue();
    return NSString::stringWithFormat("NSRange: {%u, %u}"_ns, r.location, r.length);
  }
  if (isPointerType(type) && checkedSize(self, cmd) == sizeof(void *)) {
    void *p = nullptr;
    self->getValue(&p);
    return NSString::stringWithFormat("<%p>"_ns, p);
  }
  Units out(u"<");
  static const char hex[] = "0123456789abcdef";
  std::vector<unsigned char> b = bytesOf(self, cmd);
  for (size_t i = 0; i < b.size(); i++) {
    // Puts a space between groups of four bytes: 01 to 08 in memory order print as <01020304
    // 05060708>.
    if (i && i % 4 == 0) out.push_back(u' ');
    out.push_back((char16_t)hex[b[i] >> 4]);
    out.push_back((char16_t)hex[b[i] & 15]);
  }
  out.push_back(u'>');
  return stringFromUnits(out);
}
id valueCopyWithZone(NSValue *self, SEL, NSZone *) { return self->retain(); }

// ---------------------------------------------------------------- OVConcreteValue

const char *concreteObjCType(OVConcreteValue *self, SEL) { return self->_type; }
void concreteGetValue(OVConcreteValue *self, SEL, void *out) {
  // The caller's buffer must hold _size bytes; with a null buffer or a zero-sized value nothing is
  // copied.
  if (self->_size && out) memcpy(out, self->_bytes, self->_size);
}
id concreteInitWithBytes(OVConcreteValue *self, SEL cmd, const void *bytes, const char *type) {
  return fillValue(self, cmd, bytes, type);
}
void concreteDealloc(OVConcreteValue *self, SEL) {
  free(self->_type);
  free(self->_bytes);
  ov::sendSuper<void>(OVConcreteValue::classObject(), self, OV_SEL(dealloc));
}

} // namespace

OV_REGISTER_CLASS(NSValue, NSObject) {
  cls.classImp("allocWithZone:", &valueAllocWithZone);
  cls.classImp("valueWithBytes:objCType:", &classValueWithBytes);
  // Shares its function with the selector above; cmd tells the two apart in error messages.
  cls.classImp("value:withObjCType:", &classValueWithBytes);
  cls.classImp("valueWithPointer:", &classValueWithPointer);
  cls.classImp("valueWithNonretainedObject:", &classValueWithNonretained);
  cls.classImp("valueWithRange:", &classValueWithRange);
  cls.imp("objCType", &abstractObjCType);
  cls.imp("getValue:", &abstractGetValue);
  cls.imp("initWithBytes:objCType:", &abstractInitWithBytes);
  cls.imp("pointerValue", &valuePointer);
  cls.imp("nonretainedObjectValue", &valueNonretainedObject);
  cls.imp("rangeValue", &valueRange);
  cls.imp("isEqualToValue:", &valueIsEqualToValue);
  cls.imp("isEqual:", &valueIsEqual);
  cls.imp("hash", &valueHash);
  cls.imp("description", &valueDescription);
  cls.imp("copyWithZone:", &valueCopyWithZone);
  cls.protocol("NSCopying");
}

// Overrides what NSValue leaves abstract; equality, hash, description and the typed getters are
// inherited and reach the bytes through objCType and getValue:.
OV_REGISTER_CLASS(OVConcreteValue, NSValue) {
  cls.ivar("_type", &OVConcreteValue::_type);
  cls.ivar("_bytes", &OVConcreteValue::_bytes);
  cls.ivar("_size", &OVConcreteValue::_size);
  cls.imp("objCType", &concreteObjCType);
  cls.imp("getValue:", &concreteGetValue);
  cls.imp("initWithBytes:objCType:", &concreteInitWithBytes);
  cls.imp("dealloc", &concreteDealloc);
}
