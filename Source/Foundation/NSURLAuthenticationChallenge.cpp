// Credentials, protection spaces and authentication challenges.
#include <Foundation/NSError.h>
#include <Foundation/NSString.h>
#include <Foundation/NSURLAuthenticationChallenge.h>
#include <Foundation/NSURLResponse.h>

// Holds the value objects that pass between a connection and its delegate when a server asks for a
// login. A protection space says where and how to authenticate, a credential carries the answer,
// and a challenge ties both to the failure count, the response and the sender that takes the
// reply. Strings are copied and other objects retained at initialization, and the matching dealloc
// gives those references back. In this program NSURLConnection builds the space and the challenge
// and names itself as the sender. The constants here name the authentication methods.
OV_EXTERN_C NSString *const NSURLAuthenticationMethodDefault = OV_STR("NSURLAuthenticationMethodDefault");
OV_EXTERN_C NSString *const NSURLAuthenticationMethodHTTPBasic = OV_STR("NSURLAuthenticationMethodHTTPBasic");
OV_EXTERN_C NSString *const NSURLAuthenticationMethodHTTPDigest = OV_STR("NSURLAuthenticationMethodHTTPDigest");

namespace {

// Returns a reference the caller owns; the initializers store it directly in a field, and dealloc
// balances it with released.
id copied(id object) { return ov::send<id>(object, OV_SEL(copy)); }
id retained(id object) { return ov::send<id>(object, OV_SEL(retain)); }
void released(id object) { ov::send<void>(object, OV_SEL(release)); }

// Both strings are copied, so a mutable string that the caller later edits or wipes does not
// change what the credential sends. The persistence value is stored as given and is not acted on
// here.
id credentialInit(NSURLCredential *self, SEL, NSString *user, NSString *password, NSURLCredentialPersistence p) {
  self = reinterpret_cast<NSURLCredential *>(ov::sendSuper<id>(NSURLCredential::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  self->_user = reinterpret_cast<NSString *>(copied(reinterpret_cast<id>(user)));
  self->_password = reinterpret_cast<NSString *>(copied(reinterpret_cast<id>(password)));
  self->_persistence = p;
  return reinterpret_cast<id>(self);
}
// Gives back the two copies made by credentialInit, before the superclass frees the object that
// holds the pointers.
void credentialDealloc(NSURLCredential *self, SEL) {
  released(reinterpret_cast<id>(self->_user));
  released(reinterpret_cast<id>(self->_password));
  ov::sendSuper<void>(NSURLCredential::classObject(), self, OV_SEL(dealloc));
}
// Plain function for classMethod to bind; it forwards to the C++ static method, so Objective-C and
// C++ callers get their credential in the same way.
NSURLCredential *classCredential(NSString *user, NSString *password, NSURLCredentialPersistence p) {
  return NSURLCredential::credentialWithUser(user, password, p);
}

// Describes one place to log in. There is no parameter for _isProxy: protectionSpaceFor in
// NSURLConnection.cpp sets that field after this initializer returns, from whether the status was
// 407.
id spaceInit(NSURLProtectionSpace *self, SEL, NSString *host, NSInteger port, NSString *protocol, NSString *realm,
             NSString *method) {
  self = reinterpret_cast<NSURLProtectionSpace *>(
      ov::sendSuper<id>(NSURLProtectionSpace::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  self->_host = reinterpret_cast<NSString *>(copied(reinterpret_cast<id>(host)));
  // Stored unchecked; filling in a scheme's usual port, such as 443 for https, is left to the
  // caller.
  self->_port = port;
  self->_protocol = reinterpret_cast<NSString *>(copied(reinterpret_cast<id>(protocol)));
  self->_realm = reinterpret_cast<NSString *>(copied(reinterpret_cast<id>(realm)));
  // A null method becomes the default constant, so readers of authenticationMethod need not treat
  // a missing method as a separate case.
  self->_authenticationMethod = reinterpret_cast<NSString *>(
      copied(reinterpret_cast<id>(method ? method : NSURLAuthenticationMethodDefault)));
  return reinterpret_cast<id>(self);
}
// Releases four strings, one for each copy made by spaceInit. A further string field needs a line
// in both places, or it leaks.
void spaceDealloc(NSURLProtectionSpace *self, SEL) {
  released(reinterpret_cast<id>(self->_host));
  released(reinterpret_cast<id>(self->_protocol));
  released(reinterpret_cast<id>(self->_realm));
  released(reinterpret_cast<id>(self->_authenticationMethod));
  ov::sendSuper<void>(NSURLProtectionSpace::classObject(), self, OV_SEL(dealloc));
}

// Collects what a delegate needs to decide on an answer. The space, credential, response and error
// are retained, because the delegate may keep the challenge and reply after the callback has
// returned.
id challengeInit(NSURLAuthenticationChallenge *self, SEL, NSURLProtectionSpace *space, NSURLCredential *credential,
                 NSInteger failures, NSURLResponse *response, NSError *error, id sender) {
  self = reinterpret_cast<NSURLAuthenticationChallenge *>(
      ov::sendSuper<id>(NSURLAuthenticationChallenge::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  self->_protectionSpace = reinterpret_cast<NSURLProtectionSpace *>(retained(reinterpret_cast<id>(space)));
  self->_proposedCredential = reinterpret_cast<NSURLCredential *>(retained(reinterpret_cast<id>(credential)));
  // Counts the answers already tried: NSURLConnection passes 0 with its first challenge and 1
  // after one credential has been used.
  self->_previousFailureCount = failures;
  self->_failureResponse = reinterpret_cast<NSURLResponse *>(retained(reinterpret_cast<id>(response)));
  self->_error = reinterpret_cast<NSError *>(retained(reinterpret_cast<id>(error)));
  self->_sender = sender; // not retained: the sender outlives its challenge
  return reinterpret_cast<id>(self);
}
// _sender is left out because it was not retained, and releasing it would take a reference that
// belongs to someone else. With a connection as sender, a retain would also form a cycle, since
// the connection holds its outstanding challenge.
void challengeDealloc(NSURLAuthenticationChallenge *self, SEL) {
  released(reinterpret_cast<id>(self->_protectionSpace));
  released(reinterpret_cast<id>(self->_proposedCredential));
  released(reinterpret_cast<id>(self->_failureResponse));
  released(reinterpret_cast<id>(self->_error));
  ov::sendSuper<void>(NSURLAuthenticationChallenge::classObject(), self, OV_SEL(dealloc));
}

} // namespace

// The reference from alloc is handed to the autorelease pool, so a caller that keeps the
// credential beyond the pool must retain it.
NSURLCredential *NSURLCredential::credentialWithUser(NSString *user, NSString *password,
                                                     NSURLCredentialPersistence persistence) {
  auto *c = reinterpret_cast<NSURLCredential *>(alloc())->initWithUser(user, password, persistence);
  return reinterpret_cast<NSURLCredential *>(c->autorelease());
}

OV_REGISTER_CLASS(NSURLCredential, NSObject) {
  cls.ivar("_user", &NSURLCredential::_user);
  cls.ivar("_password", &NSURLCredential::_password);
  cls.ivar("_persistence", &NSURLCredential::_persistence);
  cls.classMethod<&classCredential>("credentialWithUser:password:persistence:");
  // The three arguments in the selector must match, in order and type, the parameters of
  // credentialInit after self and SEL.
  cls.imp("initWithUser:password:persistence:", &credentialInit);
  cls.imp("dealloc", &credentialDealloc);
  cls.method<&NSURLCredential::user>("user");
  cls.method<&NSURLCredential::password>("password");
  cls.method<&NSURLCredential::hasPassword>("hasPassword");
  cls.method<&NSURLCredential::persistence>("persistence");
}

OV_REGISTER_CLASS(NSURLProtectionSpace, NSObject) {
  cls.ivar("_host", &NSURLProtectionSpace::_host);
  cls.ivar("_port", &NSURLProtectionSpace::_port);
  cls.ivar("_protocol", &NSURLProtectionSpace::_protocol);
  cls.ivar("_realm", &NSURLProtectionSpace::_realm);
  cls.ivar("_authenticationMethod", &NSURLProtectionSpace::_authenticationMethod);
  cls.ivar("_isProxy", &NSURLProtectionSpace::_isProxy);
  cls.imp("initWithHost:port:protocol:realm:authenticationMethod:", &spaceInit);
  cls.imp("dealloc", &spaceDealloc);
  cls.method<&NSURLProtectionSpace::host>("host");
  cls.method<&NSURLProtectionSpace::port>("port");
  cls.method<&NSURLProtectionSpace::protocol>("protocol");
  cls.method<&NSURLProtectionSpace::realm>("realm");
  cls.method<&NSURLProtectionSpace::authenticationMethod>("authenticationMethod");
  cls.method<&NSURLProtectionSpace::isProxy>("isProxy");
}

OV_REGISTER_CLASS(NSURLAuthenticationChallenge, NSObject) {
  cls.ivar("_protectionSpace", &NSURLAuthenticationChallenge::_protectionSpace);
  cls.ivar("_proposedCredential", &NSURLAuthenticationChallenge::_proposedCredential);
  cls.ivar("_previousFailureCount", &NSURLAuthenticationChallenge::_previousFailureCount);
  cls.ivar("_failureResponse", &NSURLAuthenticationChallenge::_failureResponse);
  cls.ivar("_error", &NSURLAuthenticationChallenge::_error);
  cls.ivar("_sender", &NSURLAuthenticationChallenge::_sender);
  // Six arguments, in the order challengeInit takes them; the sender comes last.
  cls.imp("initWithProtectionSpace:proposedCredential:previousFailureCount:failureResponse:error:sender:",
          &challengeInit);
  cls.imp("dealloc", &challengeDealloc);
  cls.method<&NSURLAuthenticationChallenge::protectionSpace>("protectionSpace");
  cls.method<&NSURLAuthenticationChallenge::proposedCredential>("proposedCredential");
  cls.method<&NSURLAuthenticationChallenge::previousFailureCount>("previousFailureCount");
  cls.method<&NSURLAuthenticationChallenge::failureResponse>("failureResponse");
  cls.method<&NSURLAuthenticationChallenge::error>("error");
  cls.method<&NSURLAuthenticationChallenge::sender>("sender");
}
