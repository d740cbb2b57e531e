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
  id _delegate; ///< not retained
  NSTimeZone *_tz;
  BOOL _compact;
  /// TLS material presented to the server (file paths and the key's password).
  ///@{
  NSString *_certificate;
  NSString *_privateKey;
  NSString *_password;
  NSString *_caFile;
  ///@}

  /// A coder without a server, for encoding and decoding only (owned).
  OVXMLRPC *init();
  /// A client of the server at `url` (owned); nil `url` gives a pure coder.
  OVXMLRPC *initWithURL(NSString *url);
  /// As -initWithURL:, presenting the client certificate `cert` (a PEM file),
  /// its private key `pKey` (a PEM file) and that key's password `pwd` to an
  /// HTTPS server. The server is always verified.
  ///@{
  OVXMLRPC *initWithURL(NSString *url, NSString *certificate, NSString *privateKey, NSString *password);
  void dealloc();
  ///@}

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
  ///@{
  BOOL compact() { return _compact; }
  void setCompact(BOOL flag) { _compact = flag; }
  ///@}
  /// The zone dates are written and read in; the zero-offset zone unless set
  /// (not owned). Setting nil returns to that default.
  ///@{
  NSTimeZone *timeZone();
  void setTimeZone(NSTimeZone *timeZone);
  ///@}

  // ---- decoding (raise NSInvalidArgumentException with the reason on bad input)
  /// Empties `params`, fills it with the call's parameters and answers the
  /// method name (autoreleased). A document with a DOCTYPE is refused.
  NSString *parseMethod(NSData *request, NSMutableArray *params);
  /// Empties `params` and fills it with the response's parameters (answering
  /// nil), or answers the fault structure (autoreleased) leaving it empty.
  NSMutableDictionary *parseResponse(NSData *response, NSMutableArray *params);
  /// As -parseResponse:params:, but a document with neither a methodResponse
  /// params element nor a fault structure (an HTML error page, say) raises
  /// "Badly formatted methodResponse" instead of answering an empty success.
  NSMutableDictionary *_parseResponse(NSData *response, NSMutableArray *params);
  /// One value of a parsed document: `node` is a "value" element or a typed
  /// element (i4, string, struct, ...). Answers the value (autoreleased), or
  /// nil for a nil node or one without a name; raises as the parse operations.
  id _parseValue(OVXMLNode *node);

  // ---- the client (one call at a time, on the calling thread's run loop)
  /// Starts posting the call; YES when handed to the connection, NO (result
  /// "unable to send") when a call is in progress, the coder has no URL or
  /// the method name is bad. The outcome goes to the delegate, except after
  /// a time-out: an asynchronous caller polls -result or keeps its own timer.
  BOOL sendMethodCall(NSString *method, NSArray *params, int seconds);
  /// Makes the call and runs the current run loop until its outcome: an
  /// NSArray of values, a fault NSDictionary or an error text (NSString;
  /// "unable to send" after `seconds`). Not owned; it lives until the next
  /// call or the coder's release.
  id makeMethodCall(NSString *method, NSArray *params, int seconds);
  /// The outcome of the last call; nil while one is in progress.
  id result() { return _timer ? nullptr : _result; }
  /// Receives -completedXMLRPC: (not retained).
  ///@{
  id delegate() { return _delegate; }
  void setDelegate(id aDelegate) { _delegate = aDelegate; }
  ///@}
  /// Accepted and without effect.
  void setDebug(BOOL) {}
  /// A PEM file of the authorities that verify the HTTPS server, instead of
  /// the system's; nil returns to the system's.
  void setCAFile(NSString *path);
  /// The time-out handler: cancels the call in progress.
  void timeout(NSTimer *t);
  /// The delegate's notification; the coder's own does nothing.
  void completedXMLRPC(OVXMLRPC *) {}
};

/// The largest response body a call accepts (after content decoding).
constexpr NSUInteger OVXMLRPCMaxResponseLength = 64u << 20;

/// Appends `self` as an XML-RPC value at indentation level `indent` to `str`,
/// in the layout and time zone of `rpc`; the text never ends with a newline.
/// Sent as a message: each value class (category OVXMLRPC) writes itself.
/// Raises NSInvalidArgumentException "XML-RPC value nested too deeply" for
/// arrays and dictionaries nested more than 256 deep (a container holding
/// itself included).
OV_EXPORT void appendToXMLRPC(id self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc);
