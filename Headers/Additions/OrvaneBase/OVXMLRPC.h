// XML-RPC: the coder OVXMLRPC writes method calls, responses and faults
// (pretty or compact layout), reads calls and responses back into values,
// and posts calls to a server over HTTP(S).
//
//   OVXMLRPC *rpc = ov::adopt(OVXMLRPC::alloc()->initWithURL("http://127.0.0.1:8080/RPC2"_ns));
//   id outcome = rpc->makeMethodCall("add"_ns, params, 5);  // NSArray, fault NSDictionary or NSString
//
// Values: NSString, NSNumber (booleans from char-typed 0/1, i4 up to 32 bits,
// double otherwise), NSData (base64), NSDate (dateTime.iso8601 in the coder's
// time zone), NSArray, NSDictionary; any other object is written as the string
// of its -description. Read back: <nil/> gives NSNull.
#pragma once

#include <Foundation/Foundation.h>

struct NSURLConnection;
struct NSMutableData;
struct NSTimer;
struct NSTimeZone;
struct NSMutableString;
struct NSMutableArray;
struct NSMutableDictionary;
struct OVXMLNode;

/// The XML-RPC coder and client. One coder handles one call at a time and
/// is used by one thread at a time.
struct OV_EXPORT OVXMLRPC : NSObject {
  OV_DECLARE_CLASS(OVXMLRPC)
  NSString *_connectionURL;
  NSURLConnection *_connection;
  NSMutableData *_response;
  NSTimer *_timer;
  id _result;
  id _delegate; // not retained
  NSTimeZone *_tz;
  BOOL _compact;
  // TLS material presented to the server (file paths and the key's password).
  NSString *_certificate;
  NSString *_privateKey;
  NSString *_password;
  NSString *_caFile;

  /// A coder without a server, for encoding and decoding only (owned).
  OVXMLRPC *init();
  /// A client of the server at `url` (owned); nil `url` gives a pure coder.
  OVXMLRPC *initWithURL(NSString *url);
  /// As -initWithURL:, presenting the client certificate `cert` (a PEM file),
  /// its private key `pKey` (a PEM file) and that key's password `pwd` to an
  /// HTTPS server. The server is always verified.
  OVXMLRPC *initWithURL(NSString *url, NSString *certificate, NSString *privateKey, NSString *password);
  void dealloc();

  // ---- encoding
  /// The method-call document (autoreleased mutable string), or nil when the
  /// method name is empty or holds a character outside [0-9A-Za-z_.:/].
  NSString *buildMethodCall(NSString *method, NSArray *params);
  /// -buildMethodCall:params: as UTF-8 bytes (autoreleased), or nil.
  NSData *buildMethod(NSString *method, NSArray *params);
  /// The response document holding `params` (autoreleased).
  NSString *buildResponseWithParams(NSArray *params);
  /// The fault document with faultCode `code` and faultString `s` (an empty
  /// faultString for nil), autoreleased.
  NSString *buildResponseWithFaultCode(int code, NSString *andString);
  /// The layout: NO (initially) pretty, one element per line; YES compact.
  BOOL compact() { return _compact; }
  void setCompact(BOOL flag) { _compact = flag; }
  /// The zone dates are written and read in; the zero-offset zone unless set
  /// (not owned). Setting nil returns to that default.
  NSTimeZone *timeZone();
  void setTimeZone(NSTimeZone *timeZone);
};

/// Appends `self` as an XML-RPC value at indentation level `indent` to `str`,
/// in the layout and time zone of `rpc`; the text never ends with a newline.
/// Sent as a message: each value class (category OVXMLRPC) writes itself.
/// Raises NSInvalidArgumentException "XML-RPC value nested too deeply" for
/// arrays and dictionaries nested more than 256 deep (a container holding
/// itself included).
OV_EXPORT void appendToXMLRPC(id self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc);
