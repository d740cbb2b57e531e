// NSURLRequest and NSMutableURLRequest.
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
#include <Foundation/NSURLRequest.h>
#include <Foundation/OVRef.h>

#include "NSURLRequestPrivate.h"

#include <cmath>
#include <strings.h>

namespace {

using ov::urlrequest::Fields;

// Implements an immutable URL request and its mutable subclass on top of one set of instance
// variables. Each initialiser ends in requestInitFull, which also creates the C++ header list kept
// behind the untyped _headerFields pointer; requestDealloc deletes it. Copies go through copyInto
// and share no header list with their source. The setters keep header names unique regardless of
// case, and the lookups depend on that. The two registration blocks at the end connect these
// functions to their selectors.
constexpr double kDefaultTimeout = 60.0;

Fields *fieldsOf(NSURLRequest *r) { return static_cast<Fields *>(r->_headerFields); }
Fields *propertiesOf(NSURLRequest *r) { return static_cast<Fields *>(r->_properties); }

// A missing string, or one without a UTF-8 form, becomes empty text, so callers can build a
// std::string without a check.
std::string utf8Of(NSString *s) {
  const char *u = s ? s->UTF8String() : nullptr;
  return u ? u : "";
}

// Zero, negative values and NaN become 60 seconds, so -5 gives 60 while 0.5 stays. Both the
// initialiser and the setter use it, so a stored timeout is greater than zero.
double sanitizedTimeout(double t) { return t > 0 && !std::isnan(t) ? t : kDefaultTimeout; }

id requestInitFull(NSURLRequest *self, SEL, NSURL *url, NSURLRequestCachePolicy policy, NSTimeInterval timeout) {
  self = reinterpret_cast<NSURLRequest *>(ov::sendSuper<id>(NSURLRequest::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  self->_URL = reinterpret_cast<NSURL *>(ov::send<id>(url, OV_SEL(copy)));
  self->_cachePolicy = policy;
  self->_timeoutInterval = sanitizedTimeout(timeout);
  self->_headerFields = new Fields;
  self->_properties = new Fields;
  return reinterpret_cast<id>(self);
}

id requestInitURL(NSURLRequest *self, SEL, NSURL *url) {
  return requestInitFull(self, nullptr, url, NSURLRequestUseProtocolCachePolicy, kDefaultTimeout);
}

id requestInit(NSURLRequest *self, SEL) { return requestInitURL(self, nullptr, nullptr); }

void requestDealloc(NSURLRequest *self, SEL) {
  ov::send<void>(self->_URL, OV_SEL(release));
  ov::send<void>(self->_HTTPMethod, OV_SEL(release));
  ov::send<void>(self->_HTTPBody, OV_SEL(release));
  delete fieldsOf(self);
  self->_headerFields = nullptr;
  delete propertiesOf(self);
  self->_properties = nullptr;
  ov::sendSuper<void>(NSURLRequest::classObject(), self, OV_SEL(dealloc));
}

NSURLRequest *copyInto(NSURLRequest *self, Class cls) {
  auto *copy = reinterpret_cast<NSURLRequest *>(ov::send<id>(cls, OV_SEL(alloc)))
                   ->initWithURL(self->_URL, self->_cachePolicy, self->_timeoutInterval);
  copy->_HTTPMethod = reinterpret_cast<NSString *>(ov::send<id>(self->_HTTPMethod, OV_SEL(copy)));
  copy->_HTTPBody = reinterpret_cast<NSData *>(ov::send<id>(self->_HTTPBody, OV_SEL(copy)));
  *fieldsOf(copy) = *fieldsOf(self);
  *propertiesOf(copy) = *propertiesOf(self);
  return copy;
}

id requestCopy(NSURLRequest *self, SEL, NSZone *) {
  // A request that is exactly NSURLRequest has no setters, so another reference serves as a copy.
  // The test is for the exact class: a mutable request, or another subclass, gets a separate
  // immutable snapshot that later changes do not reach.
  if (self->isa == NSURLRequest::classObject()) return self->retain();
  return reinterpret_cast<id>(copyInto(self, NSURLRequest::classObject()));
}

id requestMutableCopy(NSURLRequest *self, SEL, NSZone *) {
  return reinterpret_cast<id>(copyInto(self, NSMutableURLRequest::classObject()));
}

NSString *requestDescription(NSURLRequest *self, SEL) {
  return NSString::stringWithFormat("<%s: %p> { URL: %@ }"_ns, self->isa->name, (void *)self, self->_URL);
}

// Header names are equal regardless of case: "content-type" finds "Content-Type".
BOOL sameField(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The factory methods are overloaded, so these plain functions give each variant an address of its
// own for registration.
NSURLRequest *classRequest(NSURL *url) { return NSURLRequest::requestWithURL(url); }
NSURLRequest *classRequestFull(NSURL *url, NSURLRequestCachePolicy p, NSTimeInterval t) {
  return NSURLRequest::requestWithURL(url, p, t);
}
NSMutableURLRequest *classMutableRequest(NSURL *url) { return NSMutableURLRequest::requestWithURL(url); }
NSMutableURLRequest *classMutableRequestFull(NSURL *url, NSURLRequestCachePolicy p, NSTimeInterval t) {
  return NSMutableURLRequest::requestWithURL(url, p, t);
}

// cls decides which class is really created; R only sets the type of the returned pointer, so the
// two must agree. The result is autoreleased, and a caller that wants to keep it must retain it.
template <class R> R *makeRequest(Class cls, NSURL *url, NSURLRequestCachePolicy policy, NSTimeInterval timeout) {
  auto *r = reinterpret_cast<NSURLRequest *>(ov::send<id>(cls, OV_SEL(alloc)))->initWithURL(url, policy, timeout);
  return reinterpret_cast<R *>(ov::send<id>(r, OV_SEL(autorelease)));
}

} // namespace

// Returns the live list, not a copy. The reference ends with the request, and setters on a mutable
// request change what it shows.
const Fields &ov::urlrequest::headerFields(NSURLRequest *request) { return *fieldsOf(request); }

std::string ov::urlrequest::property(NSURLRequest *request, const char *key) {
  for (auto &[k, v] : *propertiesOf(request))
    if (k == key) return v;
  return "";
}

NSURLRequest *NSURLRequest::requestWithURL(NSURL *url) {
  return makeRequest<NSURLRequest>(classObject(), url, NSURLRequestUseProtocolCachePolicy, kDefaultTimeout);
}
NSURLRequest *NSURLRequest::requestWithURL(NSURL *url, NSURLRequestCachePolicy policy, NSTimeInterval timeout) {
  return makeRequest<NSURLRequest>(classObject(), url, policy, timeout);
}
NSMutableURLRequest *NSMutableURLRequest::requestWithURL(NSURL *url) {
  return makeRequest<NSMutableURLRequest>(classObject(), url, NSURLRequestUseProtocolCachePolicy, kDefaultTimeout);
}
NSMutableURLRequest *NSMutableURLRequest::requestWithURL(NSURL *url, NSURLRequestCachePolicy policy,
                                                         NSTimeInterval timeout) {
  return makeRequest<NSMutableURLRequest>(classObject(), url, policy, timeout);
}

// The default is supplied on reading, so _HTTPMethod stays null until a method is set and copies
// carry that null along.
NSString *NSURLRequest::HTTPMethod() { return _HTTPMethod ? _HTTPMethod : "GET"_ns; }

// Builds a new dictionary on every call, so later header changes do not show in it. A request
// without headers gives null and not an empty dictionary.
NSDictionary *NSURLRequest::allHTTPHeaderFields() {
  Fields *f = fieldsOf(this);
  if (f->empty()) return nullptr;
  NSMutableDictionary *d = NSMutableDictionary::dictionaryWithCapacity((NSUInteger)f->size());
  for (auto &[name, value] : *f)
    d->setObject(NSString::stringWithUTF8String(value.c_str()), NSString::stringWithUTF8String(name.c_str()));
  return d;
}

// The first match is enough because the setters keep one entry per name. An unknown field gives
// null.
NSString *NSURLRequest::valueForHTTPHeaderField(NSString *field) {
  std::string name = utf8Of(field);
  for (auto &[n, v] : *fieldsOf(this))
    if (sameField(n, name)) return NSString::stringWithUTF8String(v.c_str());
  return nullptr;
}

NSString *NSURLRequest::_propertyForKey(NSString *key) {
  std::string k = utf8Of(key);
  for (auto &[name, value] : *propertiesOf(this))
    if (name == k) return NSString::stringWithUTF8String(value.c_str());
  return nullptr;
}

void NSMutableURLRequest::_setProperty(NSString *value, NSString *forKey) {
  if (!forKey) return;
  std::string k = utf8Of(forKey);
  Fields *p = propertiesOf(this);
  std::erase_if(*p, [&](auto &e) { return e.first == k; });
  if (value) p->emplace_back(k, utf8Of(value));
}

void NSMutableURLRequest::setURL(NSURL *url) {
  NSURL *old = _URL;
  // The new value is copied before the old one is released. In the other order, passing in the
  // current URL could free it before it is copied. The method and body setters follow the same
  // order.
  _URL = reinterpret_cast<NSURL *>(ov::send<id>(url, OV_SEL(copy)));
  ov::send<void>(old, OV_SEL(release));
}

void NSMutableURLRequest::setTimeoutInterval(NSTimeInterval seconds) { _timeoutInterval = sanitizedTimeout(seconds); }

void NSMutableURLRequest::setHTTPMethod(NSString *method) {
  NSString *old = _HTTPMethod;
  _HTTPMethod = reinterpret_cast<NSString *>(ov::send<id>(method, OV_SEL(copy)));
  ov::send<void>(old, OV_SEL(release));
}

void NSMutableURLRequest::setHTTPBody(NSData *body) {
  NSData *old = _HTTPBody;
  _HTTPBody = reinterpret_cast<NSData *>(ov::send<id>(body, OV_SEL(copy)));
  ov::send<void>(old, OV_SEL(release));
}

// Replaces a field, or removes it when value is null. The new entry goes to the end of the list
// and takes the spelling of the name given here.
void NSMutableURLRequest::setValue(NSString *value, NSString *forHTTPHeaderField) {
  if (!forHTTPHeaderField) return;
  std::string name = utf8Of(forHTTPHeaderField);
  Fields *f = fieldsOf(this);
  std::erase_if(*f, [&](auto &p) { return sameField(p.first, name); });
  if (value) f->emplace_back(name, utf8Of(value));
}

// Appends to an existing field instead of replacing it: adding "b" to "a" gives "a, b", under the
// name as first spelled. An absent field is created.
void NSMutableURLRequest::addValue(NSString *value, NSString *forHTTPHeaderField) {
  if (!forHTTPHeaderField || !value) return;
  std::string name = utf8Of(forHTTPHeaderField);
  for (auto &[n, v] : *fieldsOf(this))
    if (sameField(n, name)) {
      v += ", ";
      v += utf8Of(value);
      return;
    }
  fieldsOf(this)->emplace_back(name, utf8Of(value));
}

void NSMutableURLRequest::setAllHTTPHeaderFields(NSDictionary *fields) {
  // The old headers go first, so fields missing from the dictionary do not survive.
  fieldsOf(this)->clear();
  for (id key : ov::keys(fields)) {
    id value = fields->objectForKey(key);
    // Pairs in which the key or the value is not a string are skipped. The rest pass through
    // setValue, so keys that differ only in case end up as one field holding the value visited
    // last.
    if (ov::send<BOOL>(key, OV_SEL(isKindOfClass:), NSString::classObject()) &&
        ov::send<BOOL>(value, OV_SEL(isKindOfClass:), NSString::classObject()))
      setValue(reinterpret_cast<NSString *>(value), reinterpret_cast<NSString *>(key));
  }
}

OV_REGISTER_CLASS(NSURLRequest, NSObject) {
  cls.ivar("_URL", &NSURLRequest::_URL);
  cls.ivar("_cachePolicy", &NSURLRequest::_cachePolicy);
  cls.ivar("_timeoutInterval", &NSURLRequest::_timeoutInterval);
  cls.ivar("_HTTPMethod", &NSURLRequest::_HTTPMethod);
  cls.ivar("_HTTPBody", &NSURLRequest::_HTTPBody);
  cls.ivar("_headerFields", &NSURLRequest::_headerFields, "^v");
  cls.ivar("_properties", &NSURLRequest::_properties, "^v");
  cls.classMethod<&classRequest>("requestWithURL:");
  cls.classMethod<&classRequestFull>("requestWithURL:cachePolicy:timeoutInterval:");
  cls.imp("init", &requestInit);
  cls.imp("initWithURL:", &requestInitURL);
  cls.imp("initWithURL:cachePolicy:timeoutInterval:", &requestInitFull);
  cls.imp("dealloc", &requestDealloc);
  cls.imp("copyWithZone:", &requestCopy);
  cls.imp("mutableCopyWithZone:", &requestMutableCopy);
  cls.imp("description", &requestDescription);
  cls.method<&NSURLRequest::URL>("URL");
  cls.method<&NSURLRequest::cachePolicy>("cachePolicy");
  cls.method<&NSURLRequest::timeoutInterval>("timeoutInterval");
  cls.method<&NSURLRequest::HTTPMethod>("HTTPMethod");
  cls.method<&NSURLRequest::HTTPBody>("HTTPBody");
  cls.method<&NSURLRequest::allHTTPHeaderFields>("allHTTPHeaderFields");
  cls.method<&NSURLRequest::valueForHTTPHeaderField>("valueForHTTPHeaderField:");
  cls.method<&NSURLRequest::_propertyForKey>("_propertyForKey:");
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
}

OV_REGISTER_CLASS(NSMutableURLRequest, NSURLRequest) {
  cls.classMethod<&classMutableRequest>("requestWithURL:");
  cls.classMethod<&classMutableRequestFull>("requestWithURL:cachePolicy:timeoutInterval:");
  cls.method<&NSMutableURLRequest::setURL>("setURL:");
  cls.method<&NSMutableURLRequest::setCachePolicy>("setCachePolicy:");
  cls.method<&NSMutableURLRequest::setTimeoutInterval>("setTimeoutInterval:");
  cls.method<&NSMutableURLRequest::setHTTPMethod>("setHTTPMethod:");
  cls.method<&NSMutableURLRequest::setHTTPBody>("setHTTPBody:");
  cls.method<&NSMutableURLRequest::setValue>("setValue:forHTTPHeaderField:");
  cls.method<&NSMutableURLRequest::addValue>("addValue:forHTTPHeaderField:");
  cls.method<&NSMutableURLRequest::setAllHTTPHeaderFields>("setAllHTTPHeaderFields:");
  cls.method<&NSMutableURLRequest::_setProperty>("_setProperty:forKey:");
}
