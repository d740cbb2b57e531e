// NSError: a domain, a code and a user-info dictionary.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

struct NSDictionary;

struct OV_EXPORT NSError : NSObject {
  OV_DECLARE_CLASS(NSError)
  NSString *_domain;
  NSInteger _code;
  NSDictionary *_userInfo;

  static NSError *errorWithDomain(NSString *domain, NSInteger code, NSDictionary *userInfo);
  NSError *initWithDomain(NSString *domain, NSInteger code, NSDictionary *userInfo);
  NSString *domain() { return _domain; }
  NSInteger code() { return _code; }
  NSDictionary *userInfo() { return _userInfo; }
  /// The user info's NSLocalizedDescriptionKey entry, else a sentence built from
  /// the domain and code.
  NSString *localizedDescription();
};

OV_FOUNDATION_EXPORT NSString *const NSPOSIXErrorDomain;
OV_FOUNDATION_EXPORT NSString *const NSOSStatusErrorDomain;
OV_FOUNDATION_EXPORT NSString *const NSURLErrorDomain;
OV_FOUNDATION_EXPORT NSString *const NSLocalizedDescriptionKey;
OV_FOUNDATION_EXPORT NSString *const NSLocalizedFailureReasonErrorKey;
OV_FOUNDATION_EXPORT NSString *const NSUnderlyingErrorKey;
OV_FOUNDATION_EXPORT NSString *const NSFilePathErrorKey;
