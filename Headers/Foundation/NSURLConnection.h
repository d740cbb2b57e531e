// Asynchronous URL loading. A connection loads one request and tells its
// delegate what happens, always from the run loop (and modes) it is
// scheduled in, by default the run loop of the thread that made it:
//
//   -connection:willSendRequest:redirectResponse:  only for real redirects;
//        answer the request to follow (possibly changed), or nil to take the
//        redirect response itself as the answer.
//   -connection:didReceiveResponse:     once per answer, before its data
//   -connection:didReceiveData:         the body, piece by piece
//   -connection:willCacheResponse:      before the end; nothing is cached
//   -connectionDidFinishLoading:        the end, or
//   -connection:didFailWithError:       (NSURLErrorDomain, a readable description)
//   -connection:didReceiveAuthenticationChallenge: for a 401/407 answer when
//        the delegate implements it; the connection waits for the answer
//        (-useCredential:forAuthenticationChallenge:,
//        -continueWithoutCredentialForAuthenticationChallenge:,
//        -cancelAuthenticationChallenge:), and sends
//        -connection:didCancelAuthenticationChallenge: if it times out first.
//
// The connection retains the delegate, and itself, while it loads. After
// -cancel no delegate message follows. HTTP and HTTPS go through libcurl's
// multi interface driven by the run loop; no thread is started for a load.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSData;
struct NSError;
struct NSURLRequest;
struct NSURLResponse;
struct NSRunLoop;
struct NSURLCredential;
struct NSURLAuthenticationChallenge;

struct OV_EXPORT NSURLConnection : NSObject {
  OV_DECLARE_CLASS(NSURLConnection)
  NSURLRequest *_originalRequest;
  NSURLRequest *_currentRequest;
  id _delegate;  ///< retained while loading
  void *_state;  ///< the transfer (private)

  static NSURLConnection *connectionWithRequest(NSURLRequest *request, id delegate);
  /// Loads on the current thread's run loop, in a mode of its own, until the
  /// end. Answers the body (also for an HTTP error status) or nil with *error.
  static NSData *sendSynchronousRequest(NSURLRequest *request, NSURLResponse **returningResponse, NSError **error);
  static BOOL canHandleRequest(NSURLRequest *request);

  /// Starts at once, scheduled on the current run loop in the default mode.
  NSURLConnection *initWithRequest(NSURLRequest *request, id delegate) {
    return ov::send<NSURLConnection *>(this, OV_SEL(initWithRequest:delegate:), request, delegate);
  }
  NSURLConnection *initWithRequest(NSURLRequest *request, id delegate, BOOL startImmediately) {
    return ov::send<NSURLConnection *>(this, OV_SEL(initWithRequest:delegate:startImmediately:), request, delegate,
                                       startImmediately);
  }
  void scheduleInRunLoop(NSRunLoop *runLoop, NSString *forMode) {
    ov::send<void>(this, OV_SEL(scheduleInRunLoop:forMode:), runLoop, forMode);
  }
  void start() { ov::send<void>(this, OV_SEL(start)); }
  void cancel() { ov::send<void>(this, OV_SEL(cancel)); }
  NSURLRequest *originalRequest() { return _originalRequest; }
  NSURLRequest *currentRequest() { return _currentRequest; }

  /// The challenge sender's side.
  void useCredential(NSURLCredential *credential, NSURLAuthenticationChallenge *forAuthenticationChallenge) {
    ov::send<void>(this, OV_SEL(useCredential:forAuthenticationChallenge:), credential, forAuthenticationChallenge);
  }
  void continueWithoutCredentialForAuthenticationChallenge(NSURLAuthenticationChallenge *challenge) {
    ov::send<void>(this, OV_SEL(continueWithoutCredentialForAuthenticationChallenge:), challenge);
  }
  void cancelAuthenticationChallenge(NSURLAuthenticationChallenge *challenge) {
    ov::send<void>(this, OV_SEL(cancelAuthenticationChallenge:), challenge);
  }
};
