// URL requests: the URL, cache policy and time-out, and for HTTP the method,
// header fields and body. NSURLRequest is immutable; NSMutableURLRequest adds
// the setters. Header field names compare without regard to case.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSURL;
struct NSData;
struct NSDictionary;

typedef NSUInteger NSURLRequestCachePolicy;
enum : NSUInteger {
  NSURLRequestUseProtocolCachePolicy = 0,
  NSURLRequestReloadIgnoringLocalCacheData = 1,
  NSURLRequestReloadIgnoringCacheData = NSURLRequestReloadIgnoringLocalCacheData,
  NSURLRequestReturnCacheDataElseLoad = 2,
  NSURLRequestReturnCacheDataDontLoad = 3,
  NSURLRequestReloadIgnoringLocalAndRemoteCacheData = 4,
  NSURLRequestReloadRevalidatingCacheData = 5,
};

struct OV_EXPORT NSURLRequest : NSObject {
  OV_DECLARE_CLASS(NSURLRequest)
  NSURL *_URL;
  NSURLRequestCachePolicy _cachePolicy;
  NSTimeInterval _timeoutInterval; ///< seconds without progress before the load fails
  NSString *_HTTPMethod;
  NSData *_HTTPBody;
  void *_headerFields; ///< the header fields in order (private)
  void *_properties;   ///< private properties for the loading code (private)

  static NSURLRequest *requestWithURL(NSURL *url);
  static NSURLRequest *requestWithURL(NSURL *url, NSURLRequestCachePolicy cachePolicy, NSTimeInterval timeoutInterval);
  NSURLRequest *initWithURL(NSURL *url) {
    return ov::send<NSURLRequest *>(this, OV_SEL(initWithURL:), url);
  }
  NSURLRequest *initWithURL(NSURL *url, NSURLRequestCachePolicy cachePolicy, NSTimeInterval timeoutInterval) {
    return ov::send<NSURLRequest *>(this, OV_SEL(initWithURL:cachePolicy:timeoutInterval:), url, cachePolicy,
                                    timeoutInterval);
  }

  NSURL *URL() { return _URL; }
  NSURLRequestCachePolicy cachePolicy() { return _cachePolicy; }
  NSTimeInterval timeoutInterval() { return _timeoutInterval; }
  NSString *HTTPMethod(); ///< "GET" unless set
  NSData *HTTPBody() { return _HTTPBody; }
  NSDictionary *allHTTPHeaderFields(); ///< nil when there are none
  NSString *valueForHTTPHeaderField(NSString *field);
  /// Private: settings for the loading code that HTTP itself does not carry
  /// (nil when unset). The TLS keys: "OVTLSClientCertificate" (a PEM file),
  /// "OVTLSClientKey" (a PEM file), "OVTLSClientKeyPassword",
  /// "OVTLSCAFile" (a PEM file of the authorities trusted instead of the
  /// system's). The server is verified in every case.
  NSString *_propertyForKey(NSString *key);
};

struct OV_EXPORT NSMutableURLRequest : NSURLRequest {
  OV_DECLARE_CLASS(NSMutableURLRequest)

  static NSMutableURLRequest *requestWithURL(NSURL *url);
  static NSMutableURLRequest *requestWithURL(NSURL *url, NSURLRequestCachePolicy cachePolicy,
                                             NSTimeInterval timeoutInterval);

  void setURL(NSURL *url);
  void setCachePolicy(NSURLRequestCachePolicy policy) { _cachePolicy = policy; }
  void setTimeoutInterval(NSTimeInterval seconds);
  void setHTTPMethod(NSString *method);
  void setHTTPBody(NSData *body);
  /// Replaces the field (nil removes it).
  void setValue(NSString *value, NSString *forHTTPHeaderField);
  /// Appends to the field, joined with ", ".
  void addValue(NSString *value, NSString *forHTTPHeaderField);
  void setAllHTTPHeaderFields(NSDictionary *fields);
  /// Private: sets (nil removes) a property read by the loading code.
  void _setProperty(NSString *value, NSString *forKey);
};
