// The XML-RPC client: posting a call over the framework's URL loading, the
// connection's delegate messages, the time-out and the synchronous call.
//
// Nothing here logs: the URL may carry a user and password, and neither it
// nor the error's failing-URL keys ever reach a log line or a result text.
#include "OVXMLRPCPrivate.h"

namespace {

// The result from the start of each send until an outcome replaces it, so a refused or timed-out
// call leaves this text.
NSString *const kUnableToSend = OV_STR("unable to send");

// Copies before releasing the old result, so passing the current result back in is harmless. The
// coder owns the copy, which therefore survives the caller's autorelease pool.
void setResult(OVXMLRPC *self, id outcome) {
  id copy = ov::send<id>(outcome, OV_SEL(copy));
  ov::send<void>(self->_result, OV_SEL(release));
  self->_result = copy;
}

void stopTimer(OVXMLRPC *self) {
  NSTimer *t = self->_timer;
  // Cleared before invalidate, because the timer retains the coder and letting go of it may free
  // the coder. dealloc then finds no timer and does not call timeout: again.
  self->_timer = nullptr;
  if (t) {
    t->invalidate();
    ov::send<void>(t, OV_SEL(release));
  }
}

void notifyDelegate(OVXMLRPC *self) {
  id d = self->_delegate;
  // completedXMLRPC: is optional for a delegate; one that lacks it is skipped.
  if (d && ov::send<BOOL>(d, OV_SEL(respondsToSelector:), OV_SEL(completedXMLRPC:)))
    ov::send<void>(d, OV_SEL(completedXMLRPC:), self);
}

// Turns an exception into result text: the reason of an ov::Exception, or an empty string if it
// has none, and what() for other exceptions.
NSString *reasonOf(const std::exception &e) {
  if (auto *ox = dynamic_cast<const ov::Exception *>(&e)) {
    NSString *reason = ox->reason();
    return reason ? reason : ""_ns;
  }
  return NSString::stringWithUTF8String(e.what());
}

} // namespace

// Starts a call and returns at once; _timer being set is what marks a call as in progress. The
// outcome arrives through the connection messages below.
BOOL OVXMLRPC::sendMethodCall(NSString *method, NSArray *params, int seconds) {
  setResult(this, ov::asId(kUnableToSend));
  // Only one call runs at a time, and a coder made without a URL cannot send.
  if (_timer || !_connectionURL) return NO;
  // Built before the timer starts, so parameters that cannot be encoded leave no call behind to
  // cancel.
  NSData *body = ov::send<NSData *>(this, OV_SEL(buildMethod:params:), method, params);
  if (!body) return NO;
  const NSTimeInterval interval = seconds;
  NSTimer *t = NSTimer::scheduledTimerWithTimeInterval(interval, ov::asId(this), OV_SEL(timeout:), nil, NO);
  _timer = reinterpret_cast<NSTimer *>(ov::send<id>(t, OV_SEL(retain)));
  // The request's own idle limit lies past the call's, so the timer decides.
  NSMutableURLRequest *request = NSMutableURLRequest::alloc();
  // With 30 seconds the timer fires at 30 and the request's limit is 31. Zero or a negative value
  // gives the request a limit of 1.
  request = reinterpret_cast<NSMutableURLRequest *>(request->initWithURL(
      NSURL::URLWithString(_connectionURL), NSURLRequestReloadIgnoringCacheData, (interval > 0 ? interval : 0) + 1));
  request->setHTTPMethod("POST"_ns);
  request->setValue("OVXMLRPC/1.0.0"_ns, "User-Agent"_ns);
  request->setValue("text/xml"_ns, "Content-Type"_ns);
  request->setHTTPBody(body);
  // The TLS settings are attached to each request afresh, and only those present, so a CA file set
  // between calls applies from the next one.
  if (_certificate) request->_setProperty(_certificate, "OVTLSClientCertificate"_ns);
  if (_privateKey) request->_setProperty(_privateKey, "OVTLSClientKey"_ns);
  if (_password) request->_setProperty(_password, "OVTLSClientKeyPassword"_ns);
  if (_caFile) request->_setProperty(_caFile, "OVTLSCAFile"_ns);
  // didFinishLoading leaves the last reply in the buffer; without this the new reply would be
  // appended to it.
  ov::send<void>(_response, OV_SEL(setLength:), NSUInteger(0));
  ov::send<void>(_connection, OV_SEL(release));
  _connection = nullptr;
  try {
    _connection = NSURLConnection::alloc()->initWithRequest(request, ov::asId(this));
  } catch (...) {
    // The timer is stopped as well, or the coder would look busy and refuse further calls until it
    // fired.
    ov::send<void>(request, OV_SEL(release));
    stopTimer(this);
    throw;
  }
  ov::send<void>(request, OV_SEL(release));
  return YES;
}

// Synchronous form: sends, then runs the current run loop until one of the callbacks clears
// _timer. The returned object belongs to the coder and is replaced by the next call, so retain it
// to keep it longer.
id OVXMLRPC::makeMethodCall(NSString *method, NSArray *params, int seconds) {
  try {
    if (ov::send<BOOL>(this, OV_SEL(sendMethodCall:params:timeout:), method, params, seconds)) {
      // The fire date bounds each run of the loop, so the wait does not go on past the time-out.
      NSDate *fire = _timer->fireDate();
      NSRunLoop *loop = NSRunLoop::currentRunLoop();
      while (_timer) loop->runMode(NSDefaultRunLoopMode, fire);
    }
  } catch (const std::exception &e) {
    // The call must not stay live behind the caller's back.
    if (_timer) ov::send<void>(this, OV_SEL(timeout:), _timer);
    setResult(this, ov::asId(reasonOf(e)));
  }
  return _result;
}

// Ends the call without storing a result or telling the delegate, so the text set by
// sendMethodCall remains. The timer goes first, so anything the connection still delivers is
// ignored.
void OVXMLRPC::timeout(NSTimer *) {
  stopTimer(this);
  ov::send<void>(_connection, OV_SEL(cancel));
}

void OVXMLRPC::setCAFile(NSString *path) {
  // The new path is copied before the old one is released, so passing the stored string itself
  // works.
  NSString *copy = reinterpret_cast<NSString *>(ov::send<id>(path, OV_SEL(copy)));
  ov::send<void>(_caFile, OV_SEL(release));
  _caFile = copy;
}

namespace {

void didReceiveResponse(OVXMLRPC *, SEL, NSURLConnection *, NSURLResponse *) {}

void didReceiveData(OVXMLRPC *self, SEL, NSURLConnection *connection, NSData *data) {
  // Without a timer the call has finished or timed out, so late data is dropped. The finish and
  // failure messages begin with the same test.
  if (!self->_timer) return;
  const NSUInteger have = ov::send<NSUInteger>(self->_response, OV_SEL(length));
  const NSUInteger more = ov::send<NSUInteger>(data, OV_SEL(length));
  // Compared by subtraction so that a huge `more` cannot overflow a sum. `have` never passes the
  // maximum, as data is appended only after this test. With 100 bytes of room left, 100 are
  // accepted and 101 refused.
  if (more > OVXMLRPCMaxResponseLength - have) {
    ov::send<void>(connection, OV_SEL(cancel));
    setResult(self, ov::asId("response too large"_ns));
    stopTimer(self);
    ov::send<void>(self->_response, OV_SEL(setLength:), NSUInteger(0));
    notifyDelegate(self);
    return;
  }
  ov::send<void>(self->_response, OV_SEL(appendData:), data);
}

void didFinishLoading(OVXMLRPC *self, SEL, NSURLConnection *) {
  if (!self->_timer) return;
  // Parsing may make many temporary objects; they go with this pool. setResult keeps its own copy
  // of the outcome.
  ov::AutoreleasePool pool;
  id outcome;
  try {
    NSMutableArray *params = NSMutableArray::array();
    // Three kinds of result are possible: the fault dictionary, the array of returned parameters,
    // or the reason text when parsing raises.
    NSMutableDictionary *fault = self->_parseResponse(reinterpret_cast<NSData *>(self->_response), params);
    outcome = fault ? ov::asId(fault) : ov::asId(params);
  } catch (const std::exception &e) {
    outcome = ov::asId(reasonOf(e));
  }
  // The result is stored before the timer is cleared, because makeMethodCall returns _result once
  // _timer is null. The delegate is told last, when both are settled.
  setResult(self, outcome);
  stopTimer(self);
  notifyDelegate(self);
}

void didFail(OVXMLRPC *self, SEL, NSURLConnection *, NSError *error) {
  if (!self->_timer) return;
  NSString *text = error ? error->localizedDescription() : nullptr;
  // A missing error or description still gives text, so a failure can be told from the "unable to
  // send" start value.
  setResult(self, ov::asId(text ? text : "unknown error"_ns));
  stopTimer(self);
  notifyDelegate(self);
}

// Returning nil tells the connection not to store the reply in the URL cache.
id willCacheResponse(OVXMLRPC *, SEL, NSURLConnection *, id) { return nullptr; }
id willSendRequest(OVXMLRPC *, SEL, NSURLConnection *, NSURLRequest *, NSURLResponse *) { return nullptr; }

// A challenge is never answered with a credential: going on without one
// delivers the 401 itself at once instead of waiting out the time-out.
void didReceiveChallenge(OVXMLRPC *, SEL, NSURLConnection *connection, NSURLAuthenticationChallenge *challenge) {
  // The reply goes to the challenge's sender, or to the connection itself when there is no
  // challenge or it names no sender.
  id sender = challenge ? challenge->sender() : ov::asId(connection);
  ov::send<void>(sender ? sender : ov::asId(connection), OV_SEL(continueWithoutCredentialForAuthenticationChallenge:),
                 challenge);
}
void didCancelChallenge(OVXMLRPC *, SEL, NSURLConnection *, NSURLAuthenticationChallenge *) {}

} // namespace

// Called from the class registration in the coder's own file, since the connection callbacks are
// local to this one and cannot be named there.
void registerClientMethods(ov::ClassBuilder<OVXMLRPC> &cls) {
  cls.method<&OVXMLRPC::sendMethodCall>("sendMethodCall:params:timeout:");
  cls.method<&OVXMLRPC::makeMethodCall>("makeMethodCall:params:timeout:");
  cls.method<&OVXMLRPC::result>("result");
  cls.method<&OVXMLRPC::delegate>("delegate");
  cls.method<&OVXMLRPC::setDelegate>("setDelegate:");
  cls.method<&OVXMLRPC::setDebug>("setDebug:");
  cls.method<&OVXMLRPC::setCAFile>("setCAFile:");
  cls.method<&OVXMLRPC::timeout>("timeout:");
  cls.imp("connection:didReceiveResponse:", &didReceiveResponse);
  cls.imp("connection:didReceiveData:", &didReceiveData);
  cls.imp("connectionDidFinishLoading:", &didFinishLoading);
  cls.imp("connection:didFailWithError:", &didFail);
  cls.imp("connection:willCacheResponse:", &willCacheResponse);
  cls.imp("connection:willSendRequest:redirectResponse:", &willSendRequest);
  cls.imp("connection:didReceiveAuthenticationChallenge:", &didReceiveChallenge);
  cls.imp("connection:didCancelAuthenticationChallenge:", &didCancelChallenge);
}

// Gives the coder class its own completedXMLRPC:, so notifyDelegate's test also succeeds when a
// coder is set as the delegate.
OV_REGISTER_CATEGORY(OVXMLRPC, Delegate) {
  cat.method<&OVXMLRPC::completedXMLRPC>("completedXMLRPC:");
}
