// The coder OVXMLRPC: its state, the layout and time-zone settings and the
// class registration. Encoding, decoding and the client live beside it.
#include "OVXMLRPCPrivate.h"

using namespace ov::xmlrpc;

// Goes to the full initialiser by message, so a subclass need override only that one. With a nil
// URL the coder can build and parse text but not send.
OVXMLRPC *OVXMLRPC::init() {
  return ov::send<OVXMLRPC *>(this, OV_SEL(initWithURL:certificate:privateKey:password:), (NSString *)nil,
                              (NSString *)nil, (NSString *)nil, (NSString *)nil);
}

OVXMLRPC *OVXMLRPC::initWithURL(NSString *url) {
  return ov::send<OVXMLRPC *>(this, OV_SEL(initWithURL:certificate:privateKey:password:), url, (NSString *)nil,
                              (NSString *)nil, (NSString *)nil);
}

// Without a URL it returns before making the response buffer or keeping the TLS settings;
// sendMethodCall later answers NO because _connectionURL is nil.
OVXMLRPC *OVXMLRPC::initWithURL(NSString *url, NSString *certificate, NSString *privateKey, NSString *password) {
  OVXMLRPC *self = ov::sendSuper<OVXMLRPC *>(OVXMLRPC::classObject(), this, OV_SEL(init));
  if (!self || !url) return self;
  try {
    // Copies are kept so that a mutable string changed by the caller afterwards does not alter the
    // coder.
    self->_connectionURL = reinterpret_cast<NSString *>(ov::send<id>(url, OV_SEL(copy)));
    self->_response = reinterpret_cast<NSMutableData *>(ov::send<id>(NSMutableData::classObject(), OV_SEL(new)));
    self->_certificate = reinterpret_cast<NSString *>(ov::send<id>(certificate, OV_SEL(copy)));
    self->_privateKey = reinterpret_cast<NSString *>(ov::send<id>(privateKey, OV_SEL(copy)));
    self->_password = reinterpret_cast<NSString *>(ov::send<id>(password, OV_SEL(copy)));
  } catch (const std::exception &) {
    // A failure part way releases the half-filled coder, and dealloc lets go of whatever was
    // already stored. The caller gets nil, not an exception.
    ov::send<void>(self, OV_SEL(release));
    return nullptr;
  }
  return self;
}

// _delegate is not released here, so the coder must not hold a retain on it.
void OVXMLRPC::dealloc() {
  ov::send<void>(_tz, OV_SEL(release));
  // The timer retains the coder, so a call in progress keeps it alive; the
  // branch stays for a coder freed some other way.
  if (_timer) ov::send<void>(this, OV_SEL(timeout:), _timer);
  // Has to follow the timeout: call above, which still sends cancel to this connection.
  ov::send<void>(_connection, OV_SEL(release));
  ov::send<void>(_result, OV_SEL(release));
  ov::send<void>(_response, OV_SEL(release));
  ov::send<void>(_connectionURL, OV_SEL(release));
  ov::send<void>(_certificate, OV_SEL(release));
  ov::send<void>(_privateKey, OV_SEL(release));
  ov::send<void>(_password, OV_SEL(release));
  ov::send<void>(_caFile, OV_SEL(release));
  ov::sendSuper<void>(OVXMLRPC::classObject(), this, OV_SEL(dealloc));
}

NSTimeZone *OVXMLRPC::timeZone() {
  // GMT is made on first use and kept, with a retain because the factory method's result is not
  // owned. Later calls return the same object until setTimeZone changes it.
  if (!_tz) _tz = reinterpret_cast<NSTimeZone *>(ov::send<id>(NSTimeZone::timeZoneForSecondsFromGMT(0), OV_SEL(retain)));
  return _tz;
}

// Setting the zone already in use changes nothing. Setting nil drops the stored zone, so the next
// timeZone call makes the GMT default again.
void OVXMLRPC::setTimeZone(NSTimeZone *timeZone) {
  if (ov::asId(timeZone) == ov::asId(_tz)) return;
  // The new zone is retained before the old one is released, so the new one cannot vanish if the
  // old one held its last reference.
  ov::send<id>(timeZone, OV_SEL(retain));
  ov::send<void>(_tz, OV_SEL(release));
  _tz = timeZone;
}

NSString *OVXMLRPC::buildMethodCall(NSString *method, NSArray *params) { return buildCall(this, method, params); }

// Gets the text by message, so an overridden buildMethodCall:params: also shapes what is posted. A
// nil text gives nil data, which sendMethodCall turns into NO.
NSData *OVXMLRPC::buildMethod(NSString *method, NSArray *params) {
  NSString *text = ov::send<NSString *>(this, OV_SEL(buildMethodCall:params:), method, params);
  return text ? text->dataUsingEncoding(NSUTF8StringEncoding) : nullptr;
}

NSString *OVXMLRPC::buildResponseWithParams(NSArray *params) { return buildResponse(this, params); }

NSString *OVXMLRPC::buildResponseWithFaultCode(int code, NSString *andString) { return buildFault(this, code, andString); }

OV_REGISTER_CLASS(OVXMLRPC, NSObject) {
  cls.ivar("connectionURL", &OVXMLRPC::_connectionURL);
  cls.ivar("connection", &OVXMLRPC::_connection);
  cls.ivar("response", &OVXMLRPC::_response);
  cls.ivar("timer", &OVXMLRPC::_timer);
  cls.ivar("result", &OVXMLRPC::_result);
  cls.ivar("delegate", &OVXMLRPC::_delegate);
  cls.ivar("tz", &OVXMLRPC::_tz);
  cls.ivar("compact", &OVXMLRPC::_compact);
  cls.ivar("_certificate", &OVXMLRPC::_certificate);
  cls.ivar("_privateKey", &OVXMLRPC::_privateKey);
  cls.ivar("_password", &OVXMLRPC::_password);
  cls.ivar("_caFile", &OVXMLRPC::_caFile);
  cls.protocol("NSURLHandleClient");
  cls.method<static_cast<OVXMLRPC *(OVXMLRPC::*)()>(&OVXMLRPC::init)>("init");
  // initWithURL has two overloads, so the casts state which one belongs to each selector.
  cls.method<static_cast<OVXMLRPC *(OVXMLRPC::*)(NSString *)>(&OVXMLRPC::initWithURL)>("initWithURL:");
  cls.method<static_cast<OVXMLRPC *(OVXMLRPC::*)(NSString *, NSString *, NSString *, NSString *)>(
      &OVXMLRPC::initWithURL)>("initWithURL:certificate:privateKey:password:");
  cls.method<&OVXMLRPC::dealloc>("dealloc");
  cls.method<&OVXMLRPC::buildMethodCall>("buildMethodCall:params:");
  cls.method<&OVXMLRPC::buildMethod>("buildMethod:params:");
  cls.method<&OVXMLRPC::buildResponseWithParams>("buildResponseWithParams:");
  cls.method<&OVXMLRPC::buildResponseWithFaultCode>("buildResponseWithFaultCode:andString:");
  cls.method<&OVXMLRPC::compact>("compact");
  cls.method<&OVXMLRPC::setCompact>("setCompact:");
  cls.method<&OVXMLRPC::timeZone>("timeZone");
  cls.method<&OVXMLRPC::setTimeZone>("setTimeZone:");
  // parseMethod and the other parse operations are registered here although they are defined
  // beside this file, so the class is complete after this one block. The sending half is added by
  // registerClientMethods at its end.
  cls.method<&OVXMLRPC::parseMethod>("parseMethod:params:");
  cls.method<&OVXMLRPC::parseResponse>("parseResponse:params:");
  cls.method<&OVXMLRPC::_parseResponse>("_parseResponse:params:");
  cls.method<&OVXMLRPC::_parseValue>("_parseValue:");
  registerClientMethods(cls);
}
