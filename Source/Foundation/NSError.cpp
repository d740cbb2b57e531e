/*
 * Implements error values made of a domain, a code and a user info dictionary, plus the constant
 * domain and key strings that go with them. The factory goes through initWithDomain, which takes
 * copies of the domain and dictionary, and dealloc releases both. Description, equality and hash
 * are all computed from these three fields, and nothing here alters them after initialization.
 */
#include <Foundation/NSError.h>
#include <Foundation/NSException.h>

OV_EXTERN_C NSString *const NSPOSIXErrorDomain = OV_STR("NSPOSIXErrorDomain");
OV_EXTERN_C NSString *const NSOSStatusErrorDomain = OV_STR("NSOSStatusErrorDomain");
OV_EXTERN_C NSString *const NSURLErrorDomain = OV_STR("NSURLErrorDomain");
OV_EXTERN_C NSString *const NSLocalizedDescriptionKey = OV_STR("NSLocalizedDescription");
OV_EXTERN_C NSString *const NSLocalizedFailureReasonErrorKey = OV_STR("NSLocalizedFailureReason");
OV_EXTERN_C NSString *const NSUnderlyingErrorKey = OV_STR("NSUnderlyingError");
OV_EXTERN_C NSString *const NSFilePathErrorKey = OV_STR("NSFilePath");

NSError *NSError::errorWithDomain(NSString *domain, NSInteger code, NSDictionary *userInfo) {
  auto *e = reinterpret_cast<NSError *>(alloc())->initWithDomain(domain, code, userInfo);
  return reinterpret_cast<NSError *>(e->autorelease());
}

// A domain is mandatory, which lets equality and hash call methods on _domain without a null
// check.
NSError *NSError::initWithDomain(NSString *domain, NSInteger code, NSDictionary *userInfo) {
  if (!domain) {
    // The raise below leaves by throwing, so the freshly allocated object has to be released first
    // or it would leak.
    release();
    ov::raise(NSInvalidArgumentException, "-[NSError initWithDomain:code:userInfo:]: nil domain");
  }
  _domain = reinterpret_cast<NSString *>(ov::send<id>(domain, OV_SEL(copy)));
  _code = code;
  _userInfo = reinterpret_cast<NSDictionary *>(ov::send<id>(userInfo, OV_SEL(copy)));
  return this;
}

// Text stored by the creator under NSLocalizedDescriptionKey wins; otherwise a generic sentence is
// built from the domain and code.
NSString *NSError::localizedDescription() {
  id text = ov::send<id>(_userInfo, OV_SEL(objectForKey:), NSLocalizedDescriptionKey);
  if (text) return reinterpret_cast<NSString *>(text);
  return NSString::stringWithFormat("The operation could not be completed. (%@ error %d.)"_ns, _domain, _code);
}

namespace {
void errorDealloc(NSError *self, SEL) {
  ov::send<void>(self->_domain, OV_SEL(release));
  ov::send<void>(self->_userInfo, OV_SEL(release));
  ov::sendSuper<void>(NSError::classObject(), self, OV_SEL(dealloc));
}
NSString *errorDescription(NSError *self, SEL) {
  return NSString::stringWithFormat("Error Domain=%@ Code=%d \"%@\""_ns, self->_domain, self->_code,
                                    self->localizedDescription());
}
// A copy is the same object with one more retain, which is enough because the fields stay fixed
// after initialization.
id errorCopy(NSError *self, SEL, NSZone *) { return self->retain(); }
// Compares the cheap code first, then the domain text, then the dictionaries. The pointer test
// lets two errors that both lack a user info dictionary match.
BOOL errorIsEqual(NSError *self, SEL, id other) {
  if ((id)self == other) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSError::classObject())) return NO;
  auto *o = reinterpret_cast<NSError *>(other);
  return (o->_code == self->_code && self->_domain->isEqualToString(o->_domain) &&
          (self->_userInfo == o->_userInfo || ov::send<BOOL>(self->_userInfo, OV_SEL(isEqual:), o->_userInfo)))
             ? YES
             : NO;
}
// Leaves _userInfo out. Equal errors still hash alike, while errors differing only there share a
// hash and are told apart by isEqual:.
NSUInteger errorHash(NSError *self, SEL) { return self->_domain->hash() ^ (NSUInteger)self->_code; }
} // namespace

OV_REGISTER_CLASS(NSError, NSObject) {
  cls.ivar("_domain", &NSError::_domain);
  cls.ivar("_code", &NSError::_code);
  cls.ivar("_userInfo", &NSError::_userInfo);
  cls.classMethod<&NSError::errorWithDomain>("errorWithDomain:code:userInfo:");
  cls.method<&NSError::initWithDomain>("initWithDomain:code:userInfo:");
  cls.method<&NSError::domain>("domain");
  cls.method<&NSError::code>("code");
  cls.method<&NSError::userInfo>("userInfo");
  cls.method<&NSError::localizedDescription>("localizedDescription");
  cls.imp("description", &errorDescription);
  cls.imp("dealloc", &errorDealloc);
  cls.imp("copyWithZone:", &errorCopy);
  cls.imp("isEqual:", &errorIsEqual);
  cls.imp("hash", &errorHash);
  cls.protocol("NSCopying");
}
