/*
 * Turns an Objective-C type encoding string into a method signature object. signatureAlloc walks
 * the string twice with skipType and skipOffset: the first pass checks and counts the entries, the
 * second cuts out one string for each, so nothing is allocated for a malformed encoding. Entry 0
 * is the return type and the arguments follow it, so the array holds _count + 1 strings. The
 * accessors read that array, and signatureDealloc frees it.
 */
#include <Foundation/NSException.h>
#include <Foundation/NSMethodSignature.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The *t test is needed because strchr also finds the terminating NUL of its set; without it the
// loop would run off the end of the string.
const char *skipQualifiers(const char *t) {
  while (*t && strchr("rnNoORV", *t)) t++;
  return t;
}

// Past one complete type (no qualifiers, no offset); NULL when malformed.
const char *skipType(const char *t, int depth = 0) {
  // Bounds the recursion: 64 '^' before a base type still parse, 65 do not.
  if (depth > 64) return nullptr;
  t = skipQualifiers(t);
  switch (*t) {
  case '\0':
    return nullptr;
  case '@':
    // A quoted class name, as in @"NSString", belongs to the type.
    t++;
    if (*t == '"') {
      const char *end = strchr(t + 1, '"');
      return end ? end + 1 : nullptr;
    }
    return t;
  case '^':
    return skipType(t + 1, depth + 1);
  case '[': {
    t++;
    while (*t >= '0' && *t <= '9') t++;
    t = skipType(t, depth + 1);
    return t && *t == ']' ? t + 1 : nullptr;
  }
  case '{':
  case '(': {
    char close = *t == '{' ? '}' : ')';
    t++;
    while (*t && *t != '=' && *t != close) t++;
    // The member list is optional: {P} and {P=ff} both parse. A quoted field name may stand before
    // a member's type.
    if (*t == '=') {
      t++;
      while (*t && *t != close) {
        if (*t == '"') {
          const char *end = strchr(t + 1, '"');
          if (!end) return nullptr;
          t = end + 1;
        }
        t = skipType(t, depth + 1);
        if (!t) return nullptr;
      }
    }
    return *t == close ? t + 1 : nullptr;
  }
  case 'b':
    t++;
    while (*t >= '0' && *t <= '9') t++;
    return t;
  default:
    if (strchr("cCsSiIlLqQfdBv*#:?%", *t)) return t + 1;
    return nullptr;
  }
}

// Past an offset ('+' or '-', then digits); NULL when its digits pass
// INT_MAX, which no frame on the 32-bit target can reach.
const char *skipOffset(const char *t, long *value) {
  long v = 0;
  bool any = false;
  if (*t == '-' || *t == '+') t++;
  while (*t >= '0' && *t <= '9') {
    v = v * 10 + (*t - '0');
    if (v > INT_MAX) return nullptr;
    t++;
    any = true;
  }
  // Without digits *value keeps what the caller put there.
  if (value && any) *value = v;
  return t;
}

// For "v8@0:4" the entries are "v", "@" and ":", so n is 3, _count is 2 and _frameLength is 8. The
// caller owns the result.
NSMethodSignature *signatureAlloc(const char *types) {
  // Count the entries first.
  NSUInteger n = 0;
  for (const char *t = types; *t;) {
    const char *end = skipType(t);
    if (!end) return nullptr;
    t = skipOffset(end, nullptr);
    if (!t) return nullptr;
    n++;
  }
  if (n == 0) return nullptr;
  auto *sig = reinterpret_cast<NSMethodSignature *>(NSMethodSignature::alloc());
  sig->_types = strdup(types);
  sig->_argTypes = static_cast<char **>(calloc(n, sizeof(char *)));
  sig->_count = n - 1;
  NSUInteger i = 0;
  for (const char *t = types; *t; i++) {
    const char *end = skipType(t);
    // The copy starts before any qualifiers, so "Vv8" is stored as "Vv" and isOneway can find the
    // 'V'.
    sig->_argTypes[i] = strndup(t, (size_t)(end - t));
    long frame = 0;
    t = skipOffset(end, &frame);
    if (i == 0) sig->_frameLength = (NSUInteger)frame;
  }
  return sig;
}

void signatureDealloc(NSMethodSignature *self, SEL) {
  if (self->_argTypes)
    for (NSUInteger i = 0; i <= self->_count; i++) free(self->_argTypes[i]);
  free(self->_argTypes);
  free(self->_types);
  // Must come last: NSObject's dealloc frees the memory that holds the fields read above.
  ov::sendSuper<void>(NSMethodSignature::classObject(), self, OV_SEL(dealloc));
}

} // namespace

NSMethodSignature *NSMethodSignature::signatureWithObjCTypes(const char *types) {
  if (!types) return nullptr;
  NSMethodSignature *sig = signatureAlloc(types);
  return sig ? reinterpret_cast<NSMethodSignature *>(sig->autorelease()) : nullptr;
}

const char *NSMethodSignature::getArgumentTypeAtIndex(NSUInteger index) {
  // _count leaves out the return type, so index 0 reads entry 1, the receiver in a method's
  // encoding.
  if (index >= _count)
    ov::raise(NSInvalidArgumentException, "-[NSMethodSignature getArgumentTypeAtIndex:]: index %u out of range (%u)",
              index, _count);
  return _argTypes[index + 1];
}

BOOL NSMethodSignature::isOneway() { return strchr(_argTypes[0], 'V') ? YES : NO; }

OV_REGISTER_CLASS(NSMethodSignature, NSObject) {
  cls.ivar("_types", &NSMethodSignature::_types);
  cls.ivar("_argTypes", &NSMethodSignature::_argTypes);
  cls.ivar("_count", &NSMethodSignature::_count);
  cls.ivar("_frameLength", &NSMethodSignature::_frameLength);
  cls.classMethod<&NSMethodSignature::signatureWithObjCTypes>("signatureWithObjCTypes:");
  cls.method<&NSMethodSignature::numberOfArguments>("numberOfArguments");
  cls.method<&NSMethodSignature::methodReturnType>("methodReturnType");
  cls.method<&NSMethodSignature::getArgumentTypeAtIndex>("getArgumentTypeAtIndex:");
  cls.method<&NSMethodSignature::frameLength>("frameLength");
  cls.method<&NSMethodSignature::isOneway>("isOneway");
  cls.imp("dealloc", &signatureDealloc);
}
