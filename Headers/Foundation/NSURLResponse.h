// URL responses: what a load learnt about the resource before its bytes.
#pragma once

#include <Foundation/NSObject.h>

// Models a load's response as runtime objects with C++ faces. The init faces only send a message,
// so the implementation registered for the receiver's class fills the fields. The inline getters
// read those fields directly, without dispatch, so they must not be called on nil and do not see
// runtime overrides.
struct NSString;
struct NSURL;
struct NSData;
struct NSDictionary;

// Negative, so it cannot be mistaken for a real length, and 0 stays free for an empty body.
#define NSURLResponseUnknownLength ((long long)-1)

struct OV_EXPORT NSURLResponse : NSObject {
  OV_DECLARE_CLASS(NSURLResponse)
  NSURL *_URL;
  NSString *_MIMEType;
  long long _expectedContentLength; ///< NSURLResponseUnknownLength when not announced
  NSString *_textEncodingName;

  NSURLResponse *initWithURL(NSURL *url, NSString *MIMEType, NSInteger expectedContentLength,
                             NSString *textEncodingName) {
    // Keep the returned pointer rather than the receiver: an init method may answer a different
    // object.
    return ov::send<NSURLResponse *>(this, OV_SEL(initWithURL:MIMEType:expectedContentLength:textEncodingName:), url,
                                     MIMEType, expectedContentLength, textEncodingName);
  }
  NSURL *URL() { return _URL; }
  NSString *MIMEType() { return _MIMEType; }
  long long expectedContentLength() { return _expectedContentLength; }
  NSString *textEncodingName() { return _textEncodingName; }
  NSString *suggestedFilename();
};

struct OV_EXPORT NSHTTPURLResponse : NSURLResponse {
  OV_DECLARE_CLASS(NSHTTPURLResponse)
  NSInteger _statusCode;
  NSDictionary *_headerFields;

  /// MIME type, length and encoding are taken from the header fields.
  NSHTTPURLResponse *initWithURL(NSURL *url, NSInteger statusCode, NSString *HTTPVersion, NSDictionary *headerFields) {
    // In C++ this overload hides the inherited four-argument initWithURL, but the selectors
    // differ, so the runtime keeps the two apart.
    return ov::send<NSHTTPURLResponse *>(this, OV_SEL(initWithURL:statusCode:HTTPVersion:headerFields:), url,
                                         statusCode, HTTPVersion, headerFields);
  }
  NSInteger statusCode() { return _statusCode; }
  NSDictionary *allHeaderFields() { return _headerFields; }
  NSString *valueForHTTPHeaderField(NSString *field); ///< any case
  static NSString *localizedStringForStatusCode(NSInteger statusCode);
};

/// What a delegate may be offered for caching (nothing is cached).
struct OV_EXPORT NSCachedURLResponse : NSObject {
  OV_DECLARE_CLASS(NSCachedURLResponse)
  NSURLResponse *_response;
  NSData *_data;

  NSCachedURLResponse *initWithResponse(NSURLResponse *response, NSData *data) {
    // Argument order must follow the selector's parts: response first, then data.
    return ov::send<NSCachedURLResponse *>(this, OV_SEL(initWithResponse:data:), response, data);
  }
  NSURLResponse *response() { return _response; }
  NSData *data() { return _data; }
};
