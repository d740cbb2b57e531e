// Authentication challenges of URL loading: what the server asked for, and
// the credential a delegate may answer with.
#pragma once

#include <Foundation/NSObject.h>

// Three plain records carry an authentication exchange between a loading connection and its
// delegate. A challenge bundles the protection space, a proposed credential, the outcome of
// earlier tries and the sender; the delegate reads these and replies to the sender, passing the
// challenge back along with any credential. Initialisers go through dynamic dispatch, so a
// subclass can override them, while the C++ accessors read the fields directly and bypass any
// overriding method. Use the pointer an initialiser returns, since it need not be the receiver.
struct NSString;
struct NSError;
struct NSURLResponse;

typedef NSUInteger NSURLCredentialPersistence;
// The fixed underlying type matches the typedef, so these constants convert without a cast;
// equally, the compiler accepts any other NSUInteger as a persistence.
enum : NSUInteger {
  NSURLCredentialPersistenceNone = 0,
  NSURLCredentialPersistenceForSession = 1,
  NSURLCredentialPersistencePermanent = 2,
};

struct OV_EXPORT NSURLCredential : NSObject {
  OV_DECLARE_CLASS(NSURLCredential)
  NSString *_user;
  NSString *_password;
  NSURLCredentialPersistence _persistence;

  static NSURLCredential *credentialWithUser(NSString *user, NSString *password,
                                             NSURLCredentialPersistence persistence);
  NSURLCredential *initWithUser(NSString *user, NSString *password, NSURLCredentialPersistence persistence) {
    return ov::send<NSURLCredential *>(this, OV_SEL(initWithUser:password:persistence:), user, password, persistence);
  }
  NSString *user() { return _user; }
  NSString *password() { return _password; }
  // Tests only for a null pointer: an empty but non-null password string still answers YES.
  BOOL hasPassword() { return _password ? YES : NO; }
  NSURLCredentialPersistence persistence() { return _persistence; }
};

// The constants are string objects, so compare a method with them by content; an equal string
// built elsewhere may have a different address.
OV_FOUNDATION_EXPORT NSString *const NSURLAuthenticationMethodDefault;
OV_FOUNDATION_EXPORT NSString *const NSURLAuthenticationMethodHTTPBasic;
OV_FOUNDATION_EXPORT NSString *const NSURLAuthenticationMethodHTTPDigest;

struct OV_EXPORT NSURLProtectionSpace : NSObject {
  OV_DECLARE_CLASS(NSURLProtectionSpace)
  NSString *_host;
  NSInteger _port;
  NSString *_protocol;
  NSString *_realm;
  NSString *_authenticationMethod;
  // Not among the initialiser's arguments, so passing a host and port says nothing about whether
  // they belong to a proxy.
  BOOL _isProxy;

  NSURLProtectionSpace *initWithHost(NSString *host, NSInteger port, NSString *protocol, NSString *realm,
                                     NSString *authenticationMethod) {
    return ov::send<NSURLProtectionSpace *>(this, OV_SEL(initWithHost:port:protocol:realm:authenticationMethod:),
                                            host, port, protocol, realm, authenticationMethod);
  }
  NSString *host() { return _host; }
  NSInteger port() { return _port; }
  NSString *protocol() { return _protocol; }
  NSString *realm() { return _realm; }
  NSString *authenticationMethod() { return _authenticationMethod; }
  BOOL isProxy() { return _isProxy; }
};

/// The sender (the connection) answers -useCredential:forAuthenticationChallenge:,
/// -continueWithoutCredentialForAuthenticationChallenge: and
/// -cancelAuthenticationChallenge: (protocol NSURLAuthenticationChallengeSender).
struct OV_EXPORT NSURLAuthenticationChallenge : NSObject {
  OV_DECLARE_CLASS(NSURLAuthenticationChallenge)
  NSURLProtectionSpace *_protectionSpace;
  NSURLCredential *_proposedCredential;
  // Lets a delegate tell a first request (0) from a repeat after a refusal, and so avoid offering
  // the same rejected credential endlessly.
  NSInteger _previousFailureCount;
  NSURLResponse *_failureResponse;
  NSError *_error;
  // Typed id, so any object that implements the three sender messages will do; NSURLConnection
  // declares all of them.
  id _sender;

  NSURLAuthenticationChallenge *initWithProtectionSpace(NSURLProtectionSpace *space, NSURLCredential *credential,
                                                        NSInteger previousFailureCount, NSURLResponse *response,
                                                        NSError *error, id sender) {
    return ov::send<NSURLAuthenticationChallenge *>(
        this, OV_SEL(initWithProtectionSpace:proposedCredential:previousFailureCount:failureResponse:error:sender:),
        space, credential, previousFailureCount, response, error, sender);
  }
  NSURLProtectionSpace *protectionSpace() { return _protectionSpace; }
  NSURLCredential *proposedCredential() { return _proposedCredential; }
  NSInteger previousFailureCount() { return _previousFailureCount; }
  NSURLResponse *failureResponse() { return _failureResponse; }
  NSError *error() { return _error; }
  id sender() { return _sender; }
};
