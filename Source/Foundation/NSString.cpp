// NSString: the abstract class, its concrete UTF-16 subclass and literals.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>

#include "OVStringFormat.h"

#include <cstdlib>
#include <cstring>
#include <string>

// ---------------------------------------------------------------- concrete storage

namespace {

// An immutable string that owns its UTF-16 units.
struct OVString : NSString {
  OV_DECLARE_CLASS(OVString)
  unichar *_chars;
  NSUInteger _length;
};

bool decodeUtf8(const char *bytes, size_t n, std::u16string &out) {
  out.clear();
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned char c = (unsigned char)bytes[i];
    if (c < 0x80) {
      out.push_back(c);
      i++;
      continue;
    }
    uint32_t cp;
    size_t len;
    if (c >= 0xC2 && c <= 0xDF) { cp = c & 0x1F; len = 2; }
    else if (c >= 0xE0 && c <= 0xEF) { cp = c & 0x0F; len = 3; }
    else if (c >= 0xF0 && c <= 0xF4) { cp = c & 0x07; len = 4; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; k++) {
      unsigned char cc = (unsigned char)bytes[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back((char16_t)(0xD800 + (cp >> 10)));
      out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back((char16_t)cp);
    }
    i += len;
  }
  return true;
}

// Lone surrogates become U+FFFD: UTF-8 cannot carry them.
std::string encodeUtf8(const unichar *u, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; i++) {
    uint32_t cp = u[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) out.push_back((char)cp);
    else if (cp < 0x800) { out.push_back((char)(0xC0 | (cp >> 6))); out.push_back((char)(0x80 | (cp & 0x3F))); }
    else if (cp < 0x10000) {
      out.push_back((char)(0xE0 | (cp >> 12)));
      out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (cp & 0x3F)));
    } else {
      out.push_back((char)(0xF0 | (cp >> 18)));
      out.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

OVString *makeString(const unichar *chars, size_t n) {
  if (n > 0x7ffffffe) ov::raise(NSInvalidArgumentException, "string of %llu units is too long", (unsigned long long)n);
  auto *s = reinterpret_cast<OVString *>(NSAllocateObject(OVString::classObject(), 0, nullptr));
  s->_chars = static_cast<unichar *>(malloc((n ? n : 1) * sizeof(unichar)));
  if (n) memcpy(s->_chars, chars, n * sizeof(unichar));
  s->_length = (NSUInteger)n;
  return s;
}

void checkIndex(NSString *self, SEL cmd, NSUInteger index, NSUInteger length) {
  if (index >= length)
    ov::raise(NSRangeException, "-[%s %s]: index %u beyond length %u", self->isa->name, sel_getName(cmd), index, length);
}
void checkRange(NSString *self, SEL cmd, NSRange r, NSUInteger length) {
  if (r.location > length || r.length > length - r.location)
    ov::raise(NSRangeException, "-[%s %s]: range {%u, %u} beyond length %u", self->isa->name, sel_getName(cmd),
              r.location, r.length, length);
}

NSUInteger stringLength(OVString *self, SEL) { return self->_length; }
unichar stringCharacterAt(OVString *self, SEL cmd, NSUInteger i) {
  checkIndex(self, cmd, i, self->_length);
  return self->_chars[i];
}
void stringGetCharacters(OVString *self, SEL cmd, unichar *buffer, NSRange r) {
  checkRange(self, cmd, r, self->_length);
  if (r.length) memcpy(buffer, self->_chars + r.location, r.length * sizeof(unichar));
}
void stringDealloc(OVString *self, SEL) {
  free(self->_chars);
  NSDeallocateObject(self);
}

NSUInteger constLength(NSConstantString *self, SEL) { return self->_length; }
unichar constCharacterAt(NSConstantString *self, SEL cmd, NSUInteger i) {
  checkIndex(self, cmd, i, self->_length);
  return self->_chars[i];
}
void constGetCharacters(NSConstantString *self, SEL cmd, unichar *buffer, NSRange r) {
  checkRange(self, cmd, r, self->_length);
  if (r.length) memcpy(buffer, self->_chars + r.location, r.length * sizeof(unichar));
}
id constRetain(id self, SEL) { return self; }
void constRelease(id, SEL) {}
NSUInteger constRetainCount(id, SEL) { return NSUIntegerMax; }
void constDealloc(id, SEL) {}

// ---------------------------------------------------------------- NSString (abstract)

// The cluster: allocating NSString itself gives a placeholder the
// initialisers replace with a concrete string.
id stringAllocWithZone(Class self, SEL, NSZone *zone) {
  if (self == NSString::classObject()) return NSAllocateObject(OVString::classObject(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}

// Initialisers of the concrete class fill the receiver in place.
OVString *fillString(OVString *self, const unichar *chars, size_t n) {
  if (n > 0x7ffffffe) {
    self->release();
    ov::raise(NSInvalidArgumentException, "string of %llu units is too long", (unsigned long long)n);
  }
  free(self->_chars);
  self->_chars = static_cast<unichar *>(malloc((n ? n : 1) * sizeof(unichar)));
  if (n) memcpy(self->_chars, chars, n * sizeof(unichar));
  self->_length = (NSUInteger)n;
  return self;
}

id stringInit(OVString *self, SEL) { return fillString(self, nullptr, 0); }
id stringInitWithUTF8(OVString *self, SEL, const char *bytes) {
  std::u16string units;
  if (!bytes || !decodeUtf8(bytes, strlen(bytes), units)) {
    self->release();
    return nullptr;
  }
  return fillString(self, reinterpret_cast<const unichar *>(units.data()), units.size());
}
id stringInitWithCharacters(OVString *self, SEL, const unichar *chars, NSUInteger n) {
  return fillString(self, chars, chars ? n : 0);
}
id stringInitWithFormatArguments(OVString *self, SEL, NSString *format, va_list args) {
  if (!format) {
    self->release();
    ov::raise(NSInvalidArgumentException, "-[NSString initWithFormat:arguments:]: nil format");
  }
  std::u16string out;
  va_list copy;
  va_copy(copy, args);
  ov::formatString(out, format, copy);
  va_end(copy);
  return fillString(self, reinterpret_cast<const unichar *>(out.data()), out.size());
}

NSString *abstractDescription(NSString *self, SEL) { return self; }
id abstractCopyWithZone(NSString *self, SEL, NSZone *) {
  if (self->isa == OVString::classObject()) return self->retain();
  NSUInteger n = self->length();
  std::u16string buf(n, u'\0');
  if (n) self->getCharacters(reinterpret_cast<unichar *>(buf.data()), NSMakeRange(0, n));
  return makeString(reinterpret_cast<const unichar *>(buf.data()), n);
}
BOOL abstractIsEqual(NSString *self, SEL, id other) {
  if ((id)self == other) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSString::classObject())) return NO;
  return self->isEqualToString(reinterpret_cast<NSString *>(other));
}
NSUInteger abstractHash(NSString *self, SEL) { return self->hash(); }

NSString *classStringWithFormat(Class self, SEL, NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  auto *s = reinterpret_cast<NSString *>(ov::send<id>(self, OV_SEL(alloc)));
  s = s->initWithFormatArguments(format, ap);
  va_end(ap);
  return reinterpret_cast<NSString *>(s->autorelease());
}

} // namespace

// ---------------------------------------------------------------- faces

NSString *NSString::initWithFormat(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSString *s = initWithFormatArguments(format, ap);
  va_end(ap);
  return s;
}

NSString *NSString::string() { return reinterpret_cast<NSString *>(makeString(nullptr, 0)->autorelease()); }

NSString *NSString::stringWithUTF8String(const char *bytes) {
  if (!bytes) return nullptr;
  std::u16string units;
  if (!decodeUtf8(bytes, strlen(bytes), units)) return nullptr;
  return reinterpret_cast<NSString *>(
      makeString(reinterpret_cast<const unichar *>(units.data()), units.size())->autorelease());
}

NSString *NSString::stringWithCharacters(const unichar *chars, NSUInteger length) {
  return reinterpret_cast<NSString *>(makeString(chars, chars ? length : 0)->autorelease());
}

NSString *NSString::stringWithFormat(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSString *s = reinterpret_cast<NSString *>(alloc()->initWithFormatArguments(format, ap));
  va_end(ap);
  return reinterpret_cast<NSString *>(s->autorelease());
}

NSString *NSString::stringWithString(NSString *other) {
  return reinterpret_cast<NSString *>(ov::send<id>(ov::send<id>(other, OV_SEL(copy)), OV_SEL(autorelease)));
}

const char *NSString::UTF8String() {
  NSUInteger n = length();
  std::u16string buf(n, u'\0');
  if (n) getCharacters(reinterpret_cast<unichar *>(buf.data()), NSMakeRange(0, n));
  std::string utf8 = encodeUtf8(reinterpret_cast<const unichar *>(buf.data()), n);
  char *out = static_cast<char *>(ov::autoreleasedMalloc(utf8.size() + 1));
  memcpy(out, utf8.c_str(), utf8.size() + 1);
  return out;
}

BOOL NSString::isEqualToString(NSString *other) {
  if (other == this) return YES;
  if (!other) return NO;
  NSUInteger n = length();
  if (other->length() != n) return NO;
  std::u16string a(n, u'\0'), b(n, u'\0');
  if (n) {
    getCharacters(reinterpret_cast<unichar *>(a.data()), NSMakeRange(0, n));
    other->getCharacters(reinterpret_cast<unichar *>(b.data()), NSMakeRange(0, n));
  }
  return a == b ? YES : NO;
}

// FNV-1a over the UTF-16 units: equal texts hash equally whatever the class.
NSUInteger NSString::hash() {
  NSUInteger n = length();
  std::u16string a(n, u'\0');
  if (n) getCharacters(reinterpret_cast<unichar *>(a.data()), NSMakeRange(0, n));
  uint32_t h = 2166136261u;
  for (char16_t c : a) {
    h ^= (uint32_t)c;
    h *= 16777619u;
  }
  return h;
}

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSString, NSObject) {
  cls.classImp("allocWithZone:", &stringAllocWithZone);
  cls.classMethod<&NSString::string>("string");
  cls.classMethod<&NSString::stringWithUTF8String>("stringWithUTF8String:");
  cls.classMethod<&NSString::stringWithCharacters>("stringWithCharacters:length:");
  cls.classMethod<&NSString::stringWithString>("stringWithString:");
  cls.rawClassImp("stringWithFormat:", reinterpret_cast<IMP>(&classStringWithFormat), "@12#0:4@8");
  cls.method<&NSString::UTF8String>("UTF8String");
  cls.method<&NSString::isEqualToString>("isEqualToString:");
  cls.imp("isEqual:", &abstractIsEqual);
  cls.imp("hash", &abstractHash);
  cls.imp("description", &abstractDescription);
  cls.imp("copyWithZone:", &abstractCopyWithZone);
  cls.protocol("NSCopying");
}

OV_REGISTER_CLASS(OVString, NSString) {
  cls.ivar("_chars", &OVString::_chars);
  cls.ivar("_length", &OVString::_length);
  cls.imp("length", &stringLength);
  cls.imp("characterAtIndex:", &stringCharacterAt);
  cls.imp("getCharacters:range:", &stringGetCharacters);
  cls.imp("init", &stringInit);
  cls.imp("initWithUTF8String:", &stringInitWithUTF8);
  cls.imp("initWithCharacters:length:", &stringInitWithCharacters);
  cls.imp("initWithFormat:arguments:", &stringInitWithFormatArguments, "@16@0:4@8^v12");
  cls.imp("dealloc", &stringDealloc);
}

objc_class _OVConstantStringClassRecord;

OV_REGISTER_CLASS(NSConstantString, NSString) {
  cls.useRecord(&_OVConstantStringClassRecord);
  cls.ivar("_chars", &NSConstantString::_chars);
  cls.ivar("_utf8", &NSConstantString::_utf8);
  cls.ivar("_length", &NSConstantString::_length);
  cls.ivar("_utf8Length", &NSConstantString::_utf8Length);
  cls.imp("length", &constLength);
  cls.imp("characterAtIndex:", &constCharacterAt);
  cls.imp("getCharacters:range:", &constGetCharacters);
  cls.imp("retain", &constRetain);
  cls.imp("release", &constRelease);
  cls.imp("autorelease", &constRetain);
  cls.imp("retainCount", &constRetainCount);
  cls.imp("dealloc", &constDealloc);
}

// ---------------------------------------------------------------- names

OV_EXTERN_C NSString *NSStringFromClass(Class cls) {
  return cls ? NSString::stringWithUTF8String(cls->name) : nullptr;
}
OV_EXTERN_C NSString *NSStringFromSelector(SEL sel) {
  return sel ? NSString::stringWithUTF8String(sel_getName(sel)) : nullptr;
}
OV_EXTERN_C Class NSClassFromString(NSString *name) { return name ? objc_lookUpClass(name->UTF8String()) : nullptr; }
OV_EXTERN_C SEL NSSelectorFromString(NSString *name) { return name ? sel_registerName(name->UTF8String()) : nullptr; }
