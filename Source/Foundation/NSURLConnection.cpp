// NSURLConnection: delegate messages from the transfer's queued events.
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSError.h>
#include <Foundation/NSException.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
#include <Foundation/NSURLAuthenticationChallenge.h>
#include <Foundation/NSURLConnection.h>
#include <Foundation/NSURLError.h>
#include <Foundation/NSURLRequest.h>
#include <Foundation/NSURLResponse.h>
#include <Foundation/OVRef.h>

#include "NSRunLoopPrivate.h"
#include "NSURLConnectionCore.h"
#include "NSURLRequestPrivate.h"

#include "OVCurl.h"

#include <cstring>
#include <strings.h>
#include <utility>

// Turns the events of a libcurl transfer into delegate messages, and builds the blocking load on
// top of that. beginTransfer describes the request to the core under a new generation number; the
// core's hooks then call deliver, which works through the event queue. A redirect or a supplied
// credential leads back to beginTransfer, and a challenge pauses the queue until it is answered. A
// load ends through failWith, the Done event or cancel, and releaseLoadState then drops what it
// held. Start, cancel and the challenge answers take the core's recursive mutex, which the hooks
// already hold.
OV_EXTERN_C NSString *const NSURLErrorFailingURLErrorKey = OV_STR("NSErrorFailingURLKey");
OV_EXTERN_C NSString *const NSURLErrorFailingURLStringErrorKey = OV_STR("NSErrorFailingURLStringKey");

namespace {

using ov::urlload::Event;
using ov::urlload::EventKind;

// Counted over the whole connection, not per transfer: sixteen redirects are followed and the
// seventeenth fails the load.
constexpr int kMaxRedirects = 16;

// The C++ side of a connection, owned through _state and deleted in dealloc. started, finished and
// cancelled are set once and not cleared, so a connection loads at most once; paused and
// delivering come and go during the load.
struct ConnState {
  std::shared_ptr<ov::urlload::Core> core = std::make_shared<ov::urlload::Core>();
  bool started = false, finished = false, cancelled = false, paused = false, delivering = false;
  // Number of the current transfer. deliver drops events that carry another number, so leftovers
  // of a redirected or retried request are not taken for the new answer.
  uint64_t generation = 0;
  int redirects = 0;
  // Credentials supplied so far, handed to the next challenge: the first challenge carries 0, the
  // one after a supplied credential 1.
  NSInteger failureCount = 0;
  NSURLAuthenticationChallenge *challenge = nullptr; // retained while outstanding
  // The 401 or 407 header event set aside while its challenge is open; continuing without a
  // credential puts it back in the queue.
  Event heldResponse{EventKind::Headers};
  NSURLCredential *credential = nullptr; // retained
  NSError *pendingError = nullptr;       // retained; delivered from the run loop
  // Tells the Done event whether the delegate already has a response for this transfer, or whether
  // one must be made up first.
  bool responseSent = false;
  NSURLResponse *response = nullptr; // retained: the one the delegate was given
  bool challengeAnswered = false; // the held 401 goes to the delegate as it is
};

ConnState *stateOf(NSURLConnection *c) { return static_cast<ConnState *>(c->_state); }

// nil becomes an empty string, so the callers can compare or store the result without a check.
std::string utf8Of(NSString *s) {
  const char *u = s ? s->UTF8String() : nullptr;
  return u ? u : "";
}

// Where the text comes from the network it need not be UTF-8, so such callers check the result for
// nil.
NSString *stringOf(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }

// False without a delegate. releaseLoadState clears _delegate, so checks made after a load has
// ended inside a callback find nobody to message.
bool delegateResponds(NSURLConnection *c, SEL sel) {
  return c->_delegate && ov::send<BOOL>(c->_delegate, OV_SEL(respondsToSelector:), sel);
}

// Builds an autoreleased error in NSURLErrorDomain. description is the general text; detail,
// usually the transfer's own message, becomes the failure reason and is left out when it is empty
// or does not convert to a string.
NSError *urlError(NSInteger code, const char *description, NSURL *url, const std::string &detail) {
  NSMutableDictionary *info = NSMutableDictionary::dictionary();
  info->setObject(NSString::stringWithUTF8String(description), NSLocalizedDescriptionKey);
  if (url) {
    info->setObject(reinterpret_cast<id>(url), NSURLErrorFailingURLErrorKey);
    info->setObject(url->absoluteString(), NSURLErrorFailingURLStringErrorKey);
  }
  if (!detail.empty())
    if (NSString *reason = stringOf(detail)) info->setObject(reason, NSLocalizedFailureReasonErrorKey);
  return NSError::errorWithDomain(NSURLErrorDomain, code, info);
}

// Folds libcurl's result codes into the smaller set of NSURLError codes. Several causes share one
// code, such as an unknown host and an unknown proxy, so the detail text is passed along to tell
// them apart.
NSError *errorForCurl(int code, NSURL *url, const std::string &detail) {
  switch ((CURLcode)code) {
  case CURLE_COULDNT_RESOLVE_HOST:
    return urlError(NSURLErrorCannotFindHost, "A server with the specified hostname could not be found.", url, detail);
  case CURLE_COULDNT_RESOLVE_PROXY:
    return urlError(NSURLErrorCannotFindHost, "The proxy server could not be found.", url, detail);
  case CURLE_COULDNT_CONNECT:
    return urlError(NSURLErrorCannotConnectToHost, "Could not connect to the server.", url, detail);
  case CURLE_OPERATION_TIMEDOUT:
    return urlError(NSURLErrorTimedOut, "The request timed out.", url, detail);
  // Kept apart from the other TLS failures: here the server's certificate was refused, while the
  // group below covers handshake, setup and local certificate problems.
  case CURLE_PEER_FAILED_VERIFICATION:
    return urlError(NSURLErrorServerCertificateUntrusted, "The certificate for this server is invalid.", url, detail);
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_SSL_ENGINE_NOTFOUND:
  case CURLE_SSL_ENGINE_SETFAILED:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_USE_SSL_FAILED:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_SHUTDOWN_FAILED:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
    return urlError(NSURLErrorSecureConnectionFailed,
                    "An SSL error has occurred and a secure connection to the server cannot be made.", url, detail);
  case CURLE_UNSUPPORTED_PROTOCOL:
    return urlError(NSURLErrorUnsupportedURL, "unsupported URL", url, detail);
  case CURLE_URL_MALFORMAT:
    return urlError(NSURLErrorBadURL, "bad URL", url, detail);
  case CURLE_GOT_NOTHING:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_PARTIAL_FILE:
    return urlError(NSURLErrorNetworkConnectionLost, "The network connection was lost.", url, detail);
  case CURLE_FILE_COULDNT_READ_FILE:
  case CURLE_REMOTE_FILE_NOT_FOUND:
    return urlError(NSURLErrorFileDoesNotExist, "The requested URL was not found on this server.", url, detail);
  case CURLE_TOO_MANY_REDIRECTS:
    return urlError(NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects", url, detail);
  case CURLE_WEIRD_SERVER_REPLY:
    return urlError(NSURLErrorBadServerResponse, "bad server response", url, detail);
  case CURLE_BAD_CONTENT_ENCODING:
    return urlError(NSURLErrorCannotDecodeContentData, "cannot decode raw data", url, detail);
  // A code without a mapping still produces an error, so a failed transfer cannot end without one.
  default:
    return urlError(NSURLErrorUnknown, "unknown error", url, detail);
  }
}

// Accepts what HTTP allows in a method or field name: at least one visible ASCII character and no
// separators. "X-Id" passes; "X Id", "X:Id" and an empty string do not. The c <= 32 test must come
// first, because strchr would find a zero byte in the set's terminator.
bool isToken(const std::string &s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 32 || c >= 127 || strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

// Rejects CR, LF and zero, which would end the header line early. An empty value is allowed, and
// so are bytes above 127.
bool isFieldValue(const std::string &s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

// A nil URL or one without a scheme matches nothing; case is ignored, so "HTTP" matches "http".
bool schemeIs(NSURL *url, const char *scheme) {
  NSString *s = url ? url->scheme() : nullptr;
  return s && strcasecmp(utf8Of(s).c_str(), scheme) == 0;
}

bool loadableScheme(NSURL *url) {
  return schemeIs(url, "http") || schemeIs(url, "https") || schemeIs(url, "ftp") || schemeIs(url, "file");
}

// The transfer's description of request, or the error that stops it.
NSError *buildSpec(NSURLRequest *request, ConnState *st, ov::urlload::Spec &spec) {
  NSURL *url = request ? request->URL() : nullptr;
  if (!url) return urlError(NSURLErrorBadURL, "bad URL", nullptr, "");
  // Checked before anything is started, so other schemes fail here with a clear error instead of
  // reaching libcurl.
  if (!loadableScheme(url)) return urlError(NSURLErrorUnsupportedURL, "unsupported URL", url, "");
  // Since no responses are stored, a request that insists on cached data cannot be met.
  if (request->cachePolicy() == NSURLRequestReturnCacheDataDontLoad)
    return urlError(NSURLErrorResourceUnavailable, "resource unavailable", url, "nothing is cached");
  spec = ov::urlload::Spec{};
  spec.url = utf8Of(url->absoluteString());
  spec.method = utf8Of(request->HTTPMethod());
  if (!isToken(spec.method)) return urlError(NSURLErrorBadURL, "bad URL", url, "malformed HTTP method");
  if (NSData *body = request->HTTPBody()) {
    spec.hasBody = true;
    // Copied with its length, so zero bytes in the body survive. A body object that is empty still
    // counts as a body.
    spec.body.assign(static_cast<const char *>(body->bytes()), body->length());
  }
  // Remember which fields the caller set, so that the defaults added after the loop do not compete
  // with them.
  bool sawExpect = false, sawAgent = false;
  for (auto &[name, value] : ov::urlrequest::headerFields(request)) {
    // A name or value that would split the request is never sent.
    if (!isToken(name) || !isFieldValue(value)) {
      NSLog("NSURLConnection: header field '%s' dropped: it is not a valid HTTP field"_ns, name.c_str());
      continue;
    }
    if (strcasecmp(name.c_str(), "Expect") == 0) sawExpect = true;
    if (strcasecmp(name.c_str(), "User-Agent") == 0) sawAgent = true;
    if (strcasecmp(name.c_str(), "Accept-Encoding") == 0) spec.acceptEncodingGiven = true;
    // libcurl takes "Name:" as an order to leave the header out and "Name;" as a header with an
    // empty value, so an empty value needs the semicolon form.
    spec.headerLines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // Here the "Name:" form is used on purpose: it stops libcurl from adding its own Expect header
  // to larger uploads.
  if (!sawExpect) spec.headerLines.push_back("Expect:"); // no 100-continue round trip
  if (!sawAgent) spec.headerLines.push_back("User-Agent: libovfoundation/0.1");
  // These two lines ask caches along the way for a fresh answer; the other policies add nothing to
  // the request.
  if (request->cachePolicy() == NSURLRequestReloadIgnoringLocalAndRemoteCacheData) {
    spec.headerLines.push_back("Cache-Control: no-cache");
    spec.headerLines.push_back("Pragma: no-cache");
  }
  spec.tlsCertificate = ov::urlrequest::property(request, "OVTLSClientCertificate");
  spec.tlsKey = ov::urlrequest::property(request, "OVTLSClientKey");
  spec.tlsKeyPassword = ov::urlrequest::property(request, "OVTLSClientKeyPassword");
  spec.tlsCAFile = ov::urlrequest::property(request, "OVTLSCAFile");
  // Set once a challenge has been answered with a credential. It stays in the state, so later
  // transfers of this connection carry it as well.
  if (st->credential) {
    spec.hasCredential = true;
    spec.user = utf8Of(st->credential->user());
    spec.password = utf8Of(st->credential->password());
  }
  return nullptr;
}

// Ends a started load: stops the transfer and drops the challenge, the pending error, the delegate
// and the load's own reference. It must run once per load, after the last delegate message, and
// the caller must hold another reference because the final release may be the last one.
void releaseLoadState(NSURLConnection *self) {
  ConnState *st = stateOf(self);
  st->core->stop();
  {
    std::lock_guard<std::recursive_mutex> g(st->core->mutex);
    // The core holds a plain pointer to the connection, so it is cleared before the connection can
    // go away.
    st->core->owner = nullptr;
  }
  ov::send<void>(st->challenge, OV_SEL(release));
  st->challenge = nullptr;
  ov::send<void>(st->pendingError, OV_SEL(release));
  st->pendingError = nullptr;
  id delegate = self->_delegate;
  // Cleared before the release, so code that runs while the delegate is being deallocated does not
  // find it through the connection.
  self->_delegate = nullptr;
  ov::send<void>(delegate, OV_SEL(release));
  self->release(); // the reference the load held
}

// Reports an error as the load's end. It does nothing if the load has already finished or been
// cancelled, so the delegate does not hear of two endings.
void failWith(NSURLConnection *self, NSError *error) {
  ConnState *st = stateOf(self);
  if (st->finished || st->cancelled) return;
  // Set before the delegate is called, so that a cancel from inside the callback returns at once
  // instead of releasing the load's state a second time.
  st->finished = true;
  // The three references keep the connection, the delegate and the error alive through the
  // callback and the release of the load state.
  ov::Ref<NSURLConnection> keep(self);
  ov::Ref<NSObject> delegate(reinterpret_cast<NSObject *>(self->_delegate));
  ov::Ref<NSError> err(error);
  st->core->stop();
  if (delegateResponds(self, OV_SEL(connection:didFailWithError:)))
    ov::send<void>(delegate.get(), OV_SEL(connection:didFailWithError:), self, err.get());
  releaseLoadState(self);
}

void beginTransfer(NSURLConnection *self, NSURLRequest *request);

// Builds the HTTP response from a header event. The URL is the one the transfer reports, or the
// current request's when that is empty or does not parse.
NSURLResponse *responseFor(NSURLConnection *self, const Event &e) {
  NSURL *url = e.effectiveURL.empty() ? nullptr : NSURL::URLWithString(stringOf(e.effectiveURL));
  if (!url) url = self->_currentRequest->URL();
  NSMutableDictionary *fields = NSMutableDictionary::dictionary();
  for (auto &[name, value] : e.fields) {
    NSString *n = stringOf(name), *v = stringOf(value);
    // A field whose name or value does not convert to a string is skipped, since a dictionary
    // cannot hold nil.
    if (!n || !v) continue;
    // Repeated fields are joined, the first spelling of the name kept.
    NSString *existingKey = nullptr;
    for (id key : ov::keys(fields))
      if (strcasecmp(utf8Of(reinterpret_cast<NSString *>(key)).c_str(), name.c_str()) == 0)
        existingKey = reinterpret_cast<NSString *>(key);
    // Names match without regard to case: "Vary: a" followed by "vary: b" is stored as "Vary" with
    // the value "a, b".
    if (existingKey) {
      NSString *joined = NSString::stringWithFormat("%@, %@"_ns, fields->objectForKey(reinterpret_cast<id>(existingKey)), v);
      fields->setObject(reinterpret_cast<id>(joined), reinterpret_cast<id>(existingKey));
    } else {
      fields->setObject(reinterpret_cast<id>(v), reinterpret_cast<id>(n));
    }
  }
  auto *r = reinterpret_cast<NSHTTPURLResponse *>(NSHTTPURLResponse::alloc())
                ->initWithURL(url, e.status, stringOf(e.httpVersion), fields);
  return reinterpret_cast<NSURLResponse *>(r->autorelease());
}

// The response of a transfer that had no HTTP header block (file:, ftp:).
NSURLResponse *plainResponseFor(NSURLConnection *self, const Event &done) {
  NSURL *url = self->_currentRequest->URL();
  std::string mime = done.contentType;
  // With no type from the transfer, the path extension decides. The comparison is exact, so "HTML"
  // in capitals gets the general binary type.
  if (mime.empty()) {
    NSString *ext = url->pathExtension();
    std::string e = utf8Of(ext);
    mime = e == "xml" ? "text/xml" : e == "html" || e == "htm" ? "text/html" : e == "txt" ? "text/plain"
                                                                                        : "application/octet-stream";
  }
  // Any negative length is passed on as -1, the mark for an unknown length.
  auto *r = reinterpret_cast<NSURLResponse *>(NSURLResponse::alloc())
                ->initWithURL(url, stringOf(mime), done.contentLength < 0 ? -1 : (NSInteger)done.contentLength,
                              nullptr);
  return reinterpret_cast<NSURLResponse *>(r->autorelease());
}

// The request a redirect leads to, or nil when it is not one to follow.
NSURLRequest *redirectRequestFor(NSURLConnection *self, const Event &e, NSURLResponse *response) {
  // Other 3xx codes, such as 304, are ordinary answers and go to the delegate.
  if (e.status != 301 && e.status != 302 && e.status != 303 && e.status != 307 && e.status != 308) return nullptr;
  NSString *location = reinterpret_cast<NSHTTPURLResponse *>(response)->valueForHTTPHeaderField("Location"_ns);
  if (!location) return nullptr;
  NSURL *target = NSURL::URLWithString(location, response->URL());
  // A redirect to another scheme, such as file:, is not followed; the delegate gets the redirect
  // response itself.
  if (!target || !(schemeIs(target, "http") || schemeIs(target, "https"))) return nullptr;
  auto *next = reinterpret_cast<NSMutableURLRequest *>(ov::send<id>(self->_currentRequest, OV_SEL(mutableCopy)));
  ov::Ref<NSMutableURLRequest> req = ov::adopt(next);
  // The absolute form is stored so that the new request does not depend on the old URL as its
  // base.
  req->setURL(target->absoluteURL());
  std::string method = utf8Of(self->_currentRequest->HTTPMethod());
  // A 303 turns any method but HEAD into GET, while 301 and 302 do so just for POST. A PUT
  // answered with 302 stays a PUT, and 307 and 308 keep both method and body.
  bool toGet = (e.status == 303 && method != "HEAD") || ((e.status == 301 || e.status == 302) && method == "POST");
  if (toGet) {
    req->setHTTPMethod("GET"_ns);
    // A GET has no body here, so the fields describing the old body go with it.
    req->setHTTPBody(nullptr);
    req->setValue(nullptr, "Content-Type"_ns);
    req->setValue(nullptr, "Content-Length"_ns);
  }
  NSString *oldHost = self->_currentRequest->URL()->host(), *newHost = target->host();
  if (!oldHost || !newHost || !oldHost->isEqualToString(newHost)) { // credentials stay with their host
    req->setValue(nullptr, "Authorization"_ns);
    req->setValue(nullptr, "Cookie"_ns);
  }
  return reinterpret_cast<NSURLRequest *>(req.leak()->autorelease());
}

void sendResponse(NSURLConnection *self, NSURLResponse *response) {
  ConnState *st = stateOf(self);
  st->responseSent = true;
  // Retained before the old one is released, in case both are the same object. It is kept because
  // the later cache offer needs the response again.
  ov::send<id>(response, OV_SEL(retain));
  ov::send<void>(st->response, OV_SEL(release));
  st->response = response;
  if (delegateResponds(self, OV_SEL(connection:didReceiveResponse:)))
    ov::send<void>(self->_delegate, OV_SEL(connection:didReceiveResponse:), self, response);
}

// Describes who asks for credentials, based on the 401 or 407 header event: host, port, scheme,
// realm and authentication method. A method other than Digest or Basic is reported as the default
// one.
NSURLProtectionSpace *protectionSpaceFor(NSURLConnection *self, const Event &e) {
  NSURL *url = self->_currentRequest->URL();
  std::string challenge;
  for (auto &[n, v] : e.fields)
    if (strcasecmp(n.c_str(), e.status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate") == 0) challenge = v;
  NSString *method = strncasecmp(challenge.c_str(), "Digest", 6) == 0 ? NSURLAuthenticationMethodHTTPDigest
                     : strncasecmp(challenge.c_str(), "Basic", 5) == 0 ? NSURLAuthenticationMethodHTTPBasic
                                                                       : NSURLAuthenticationMethodDefault;
  std::string realm;
  size_t r = challenge.find("realm=");
  // For 'Basic realm="a"' the search finds 6, so start is 12, the opening quote; the closing one
  // is at 14, and substr(13, 1) gives "a". Without a closing quote the rest of the field is taken,
  // and an unquoted realm ends at the next comma.
  if (r != std::string::npos) {
    size_t start = r + 6;
    if (start < challenge.size() && challenge[start] == '"') {
      size_t end = challenge.find('"', start + 1);
      realm = challenge.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    } else {
      realm = challenge.substr(start, challenge.find(',', start) - start);
    }
  }
  NSNumber *port = url->port();
  // A URL without a port gets its scheme's default: 443 for https, otherwise 80.
  NSInteger portNumber = port ? ov::send<int>(port, OV_SEL(intValue)) : (schemeIs(url, "https") ? 443 : 80);
  auto *space = reinterpret_cast<NSURLProtectionSpace *>(NSURLProtectionSpace::alloc())
                    ->initWithHost(url->host(), portNumber, url->scheme(), realm.empty() ? nullptr : stringOf(realm),
                                   method);
  space->_isProxy = e.status == 407 ? YES : NO;
  return reinterpret_cast<NSURLProtectionSpace *>(space->autorelease());
}

// Delivers the queued events in order until the queue is empty or the
// connection ends, is cancelled or waits for a challenge's answer.
void deliver(NSURLConnection *self) {
  ConnState *st = stateOf(self);
  // A callback may run the run loop or answer a challenge and so lead back here. Returning keeps
  // events in order, because the outer loop checks the state and the queue again before each
  // event.
  if (st->delivering) return; // the outer delivery goes on with the rest
  // Declared before done, so it is destroyed after it: the flag is reset while the state still
  // exists, even if this is the last reference.
  ov::Ref<NSURLConnection> keep(self);
  st->delivering = true;
  struct Done {
    ConnState *st;
    ~Done() { st->delivering = false; }
  } done{st};
  ov::urlload::Core &core = *st->core;
  while (!st->finished && !st->cancelled && !st->paused && !core.events.empty()) {
    // One pool per event, so a long download does not pile up autoreleased data. A delegate that
    // wants to keep an object must retain it.
    ov::AutoreleasePool pool;
    Event e = std::move(core.events.front());
    core.events.pop_front();
    // Left over from a transfer that a redirect or a retry has replaced.
    if (e.generation != st->generation) continue;
    switch (e.kind) {
    case EventKind::Headers: {
      // Status 0 marks such a transfer, for example file: or ftp:, so neither redirects nor
      // challenges apply.
      if (e.status == 0) { // a transfer without HTTP headers
        sendResponse(self, plainResponseFor(self, e));
        break;
      }
      NSURLResponse *response = responseFor(self, e);
      if (NSURLRequest *next = redirectRequestFor(self, e, response)) {
        // Without a delegate method the proposed request is followed unchanged. A delegate may
        // return another request, or nil to stay with the redirect response.
        NSURLRequest *answer = next;
        if (delegateResponds(self, OV_SEL(connection:willSendRequest:redirectResponse:)))
          answer = ov::send<NSURLRequest *>(self->_delegate, OV_SEL(connection:willSendRequest:redirectResponse:), self,
                                            next, response);
        // The delegate may have cancelled inside the callback; starting a new transfer now would
        // revive a load that has been released.
        if (st->finished || st->cancelled) return;
        if (answer) {
          if (++st->redirects > kMaxRedirects) {
            failWith(self, urlError(NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects", response->URL(), ""));
            return;
          }
          // Raises the generation, so the redirect response's remaining events, such as its body,
          // are dropped by the check above.
          beginTransfer(self, answer);
          continue;
        }
        // nil: the redirect response is the answer.
      }
      // Read and cleared in one step, so the mark covers just the one response that was put back
      // in the queue.
      bool answered = std::exchange(st->challengeAnswered, false);
      // Without a delegate method for challenges, the 401 or 407 is delivered as an ordinary
      // response together with its body.
      if ((e.status == 401 || e.status == 407) && !answered &&
          delegateResponds(self, OV_SEL(connection:didReceiveAuthenticationChallenge:))) {
        // The event is moved away here, so the code below must read heldResponse and not e. Both
        // this and paused are set before the delegate is called, because it may answer from inside
        // the callback.
        st->heldResponse = std::move(e);
        st->paused = true;
        auto *challenge = reinterpret_cast<NSURLAuthenticationChallenge *>(NSURLAuthenticationChallenge::alloc())
                              ->initWithProtectionSpace(protectionSpaceFor(self, st->heldResponse), st->credential,
                                                        st->failureCount, response, nullptr, reinterpret_cast<id>(self));
        // Takes over the reference from alloc; the answer, the timeout or the end of the load
        // releases it.
        st->challenge = challenge;
        ov::send<void>(self->_delegate, OV_SEL(connection:didReceiveAuthenticationChallenge:), self, challenge);
        // If the delegate has answered already, paused is false again and the loop goes on;
        // otherwise the loop ends here.
        continue;
      }
      sendResponse(self, response);
      break;
    }
    case EventKind::Data:
      // Each block is handed over as it was queued, so a body may arrive in several messages.
      if (delegateResponds(self, OV_SEL(connection:didReceiveData:)))
        ov::send<void>(self->_delegate, OV_SEL(connection:didReceiveData:), self,
                       NSData::dataWithBytes(e.bytes.data(), (NSUInteger)e.bytes.size()));
      break;
    case EventKind::Done: {
      // A failed transfer ends here even if a response and some data have already been delivered.
      if (e.curlCode != CURLE_OK) {
        failWith(self, errorForCurl(e.curlCode, self->_currentRequest->URL(), e.errorText));
        return;
      }
      // A transfer that reported no headers still owes the delegate a response before the end.
      if (!st->responseSent) sendResponse(self, plainResponseFor(self, e));
      // The response message may have led to a cancel, which has already released the load.
      if (st->finished || st->cancelled) return;
      if (delegateResponds(self, OV_SEL(connection:willCacheResponse:))) {
        // Nothing is cached: the offer is made, the answer is not kept.
        auto *cached = reinterpret_cast<NSCachedURLResponse *>(NSCachedURLResponse::alloc())
                           ->initWithResponse(st->response, NSData::data());
        ov::Ref<NSCachedURLResponse> offer = ov::adopt(cached);
        (void)ov::send<id>(self->_delegate, OV_SEL(connection:willCacheResponse:), self, offer.get());
        if (st->finished || st->cancelled) return;
      }
      // Set before the last message for the same reason as in failWith: a cancel from the callback
      // must find the load over.
      st->finished = true;
      // Holds the delegate through its final message, since the callback may drop other references
      // to it.
      ov::Ref<NSObject> delegate(reinterpret_cast<NSObject *>(self->_delegate));
      st->core->stop();
      if (delegateResponds(self, OV_SEL(connectionDidFinishLoading:)))
        ov::send<void>(delegate.get(), OV_SEL(connectionDidFinishLoading:), self);
      releaseLoadState(self);
      return;
    }
    }
  }
}

// Starts a transfer for the first request, a redirect or a retry with credentials. The caller must
// hold the core's mutex and a reference to the connection.
void beginTransfer(NSURLConnection *self, NSURLRequest *request) {
  ConnState *st = stateOf(self);
  // A first start and a retry pass the current request itself, which needs no new copy. A
  // redirect's request is copied, so later changes by the delegate do not reach it.
  if (request != self->_currentRequest) {
    NSURLRequest *old = self->_currentRequest;
    self->_currentRequest = reinterpret_cast<NSURLRequest *>(ov::send<id>(request, OV_SEL(copy)));
    ov::send<void>(old, OV_SEL(release));
  }
  // Raised before the start, and also when the start fails, so events of the previous transfer are
  // out of date either way.
  st->generation++;
  st->responseSent = false;
  ov::urlload::Spec spec;
  NSError *problem = buildSpec(self->_currentRequest, st, spec);
  std::string curlError;
  if (!problem && !st->core->start(spec, st->generation, curlError))
    problem = urlError(NSURLErrorUnknown, "unknown error", self->_currentRequest->URL(), curlError);
  if (problem) { // reported from the run loop, like every other outcome
    ov::send<void>(st->pendingError, OV_SEL(release));
    // Kept in the state because the delegate must not be called from inside start or an answer to
    // a challenge; kicked picks it up later.
    st->pendingError = reinterpret_cast<NSError *>(problem->retain());
    st->core->kick();
    return;
  }
  // The deadline counts from the last activity, not from the start, so timeoutInterval limits
  // silence rather than the total time.
  st->core->armIdleTimer(st->core->lastActivity + self->_currentRequest->timeoutInterval());
}

// Hooks called by the transfer (mutex held, on the run loop's thread).
void eventsQueued(void *owner) { deliver(static_cast<NSURLConnection *>(owner)); }

void kicked(void *owner) {
  auto *self = static_cast<NSURLConnection *>(owner);
  ConnState *st = stateOf(self);
  // An error from beginTransfer comes before queued events, which belong to an earlier generation
  // anyway.
  if (st->pendingError) {
    ov::AutoreleasePool pool;
    NSError *error = st->pendingError;
    // Cleared first, because err now owns the reference and releaseLoadState would otherwise
    // release it too.
    st->pendingError = nullptr;
    ov::Ref<NSError> err = ov::adopt(error);
    failWith(self, err.get());
    return;
  }
  deliver(self);
}

void idleTimerFired(void *owner) {
  auto *self = static_cast<NSURLConnection *>(owner);
  ConnState *st = stateOf(self);
  if (st->finished || st->cancelled) return;
  double timeout = self->_currentRequest->timeoutInterval();
  double idleUntil = st->core->lastActivity + timeout;
  // The timer is not moved as data arrives; it is checked when it fires. With a timeout of 60,
  // last activity at 100 and a timer set for 160, data at 130 makes the limit 190, so the timer is
  // armed again for 190.
  if (ov::runloop::now() < idleUntil) {
    st->core->armIdleTimer(idleUntil);
    return;
  }
  // A finished transfer whose events wait for a challenge's answer is idle
  // too; one that is not waiting has its end queued.
  if (!st->core->transferRunning() && !st->paused) return;
  ov::AutoreleasePool pool;
  ov::Ref<NSURLConnection> keep(self);
  // An open challenge is withdrawn before the load fails. Clearing paused and challenge first
  // makes a late answer from the callback fail isCurrentChallenge.
  if (st->paused && st->challenge) {
    st->paused = false;
    ov::Ref<NSURLAuthenticationChallenge> challenge = ov::adopt(st->challenge);
    st->challenge = nullptr;
    if (delegateResponds(self, OV_SEL(connection:didCancelAuthenticationChallenge:)))
      ov::send<void>(self->_delegate, OV_SEL(connection:didCancelAuthenticationChallenge:), self, challenge.get());
  }
  failWith(self, urlError(NSURLErrorTimedOut, "The request timed out.", self->_currentRequest->URL(), ""));
}

// ---------------------------------------------------------------- the class

id connectionInitStart(NSURLConnection *self, SEL, NSURLRequest *request, id delegate, BOOL startImmediately) {
  self = reinterpret_cast<NSURLConnection *>(ov::sendSuper<id>(NSURLConnection::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  // Copied, so changes the caller makes to a mutable request do not affect the load. The current
  // request is the same object until a redirect replaces it.
  self->_originalRequest = reinterpret_cast<NSURLRequest *>(ov::send<id>(request, OV_SEL(copy)));
  self->_currentRequest = reinterpret_cast<NSURLRequest *>(ov::send<id>(self->_originalRequest, OV_SEL(retain)));
  // The delegate is retained until the load ends, or until dealloc when the connection never
  // starts.
  self->_delegate = ov::send<id>(delegate, OV_SEL(retain));
  auto *st = new ConnState;
  // A plain pointer, not a reference: the core must not keep the connection alive, and both
  // release paths clear it.
  st->core->owner = self;
  st->core->hooks.eventsQueued = &eventsQueued;
  st->core->hooks.kicked = &kicked;
  st->core->hooks.idleTimerFired = &idleTimerFired;
  self->_state = st;
  // Comes last because start needs the state and the hooks to be in place.
  if (startImmediately) self->start();
  return reinterpret_cast<id>(self);
}

id connectionInit(NSURLConnection *self, SEL, NSURLRequest *request, id delegate) {
  return connectionInitStart(self, nullptr, request, delegate, YES);
}

// A running load holds a reference to the connection, so this normally runs after the load has
// ended or when none was started. The pointers releaseLoadState has cleared are nil by now, so
// nothing is released twice.
void connectionDealloc(NSURLConnection *self, SEL) {
  if (ConnState *st = stateOf(self)) {
    st->core->stop();
    {
      std::lock_guard<std::recursive_mutex> g(st->core->mutex);
      st->core->owner = nullptr;
    }
    ov::send<void>(st->challenge, OV_SEL(release));
    ov::send<void>(st->credential, OV_SEL(release));
    ov::send<void>(st->pendingError, OV_SEL(release));
    ov::send<void>(st->response, OV_SEL(release));
    delete st;
    self->_state = nullptr;
  }
  ov::send<void>(self->_delegate, OV_SEL(release));
  ov::send<void>(self->_originalRequest, OV_SEL(release));
  ov::send<void>(self->_currentRequest, OV_SEL(release));
  ov::sendSuper<void>(NSURLConnection::classObject(), self, OV_SEL(dealloc));
}

void connectionSchedule(NSURLConnection *self, SEL, NSRunLoop *loop, NSString *mode) {
  ConnState *st = stateOf(self);
  if (!loop) ov::raise(NSInvalidArgumentException, "-[NSURLConnection scheduleInRunLoop:forMode:]: nil run loop");
  // More modes may be added on the same run loop; the core answers false for a different one, and
  // that becomes an exception.
  if (!st->core->schedule(ov::runloop::engineOf(loop), ov::runloop::modeName(mode)))
    ov::raise(NSInvalidArgumentException,
              "-[NSURLConnection scheduleInRunLoop:forMode:]: the connection is scheduled on another run loop");
}

// Has an effect once: a second start, or a start after cancel, returns at once.
void connectionStart(NSURLConnection *self, SEL) {
  ConnState *st = stateOf(self);
  std::lock_guard<std::recursive_mutex> g(st->core->mutex);
  if (st->started || st->cancelled) return;
  st->started = true;
  // A connection scheduled beforehand keeps its modes. The synchronous load relies on this to stay
  // out of the default mode.
  if (!st->core->isScheduled()) self->scheduleInRunLoop(NSRunLoop::currentRunLoop(), NSDefaultRunLoopMode);
  // Balanced by the release at the end of releaseLoadState.
  self->retain(); // held while loading
  beginTransfer(self, self->_currentRequest);
}

// Ends the load without a further message to the delegate. After the load has finished it does
// nothing.
void connectionCancel(NSURLConnection *self, SEL) {
  ConnState *st = stateOf(self);
  std::lock_guard<std::recursive_mutex> g(st->core->mutex);
  if (st->cancelled || st->finished) return;
  st->cancelled = true;
  // Before the start there is no load reference to give back; the flag alone makes a later start
  // return.
  if (!st->started) return;
  ov::Ref<NSURLConnection> keep(self);
  releaseLoadState(self);
}

// Tells whether an answer is for the challenge now open. A second answer or one for an older
// challenge fails here and is ignored. Call it with the mutex held.
bool isCurrentChallenge(NSURLConnection *self, NSURLAuthenticationChallenge *challenge) {
  ConnState *st = stateOf(self);
  return challenge && st->paused && st->challenge == challenge && !st->finished && !st->cancelled;
}

// Answers a challenge by sending the current request again with the credential. The rest of the
// refused response is dropped, because the new transfer has a new generation.
void connectionUseCredential(NSURLConnection *self, SEL, NSURLCredential *credential,
                             NSURLAuthenticationChallenge *challenge) {
  ConnState *st = stateOf(self);
  std::lock_guard<std::recursive_mutex> g(st->core->mutex);
  if (!isCurrentChallenge(self, challenge)) return;
  ov::Ref<NSURLConnection> keep(self);
  // Takes over the state's reference, so the challenge object lasts until this method returns.
  ov::Ref<NSURLAuthenticationChallenge> done = ov::adopt(st->challenge);
  st->challenge = nullptr;
  st->paused = false;
  NSURLCredential *old = st->credential;
  // The new credential is retained before the old one is released, as the delegate may pass the
  // same object again.
  st->credential = reinterpret_cast<NSURLCredential *>(ov::send<id>(credential, OV_SEL(retain)));
  ov::send<void>(old, OV_SEL(release));
  st->failureCount++;
  beginTransfer(self, self->_currentRequest);
}

void connectionContinueWithout(NSURLConnection *self, SEL, NSURLAuthenticationChallenge *challenge) {
  ConnState *st = stateOf(self);
  std::lock_guard<std::recursive_mutex> g(st->core->mutex);
  if (!isCurrentChallenge(self, challenge)) return;
  ov::Ref<NSURLConnection> keep(self);
  ov::Ref<NSURLAuthenticationChallenge> done = ov::adopt(st->challenge);
  st->challenge = nullptr;
  st->paused = false;
  // The 401 answer itself goes to the delegate, then whatever followed it.
  Event held = std::move(st->heldResponse);
  held.generation = st->generation;
  // Goes in front, because the body of the refused response may already be waiting in the queue
  // behind it.
  st->core->events.push_front(std::move(held));
  // Without this mark deliver would see the same 401 again and open a new challenge for it.
  st->challengeAnswered = true;
  // Delivery resumes from the run loop, not from inside the delegate's call.
  st->core->kick();
}

// Answers a challenge by failing the load with a cancelled-authentication error, which the
// delegate receives before this method returns. The challenge itself is released with the load
// state.
void connectionCancelChallenge(NSURLConnection *self, SEL, NSURLAuthenticationChallenge *challenge) {
  ConnState *st = stateOf(self);
  std::lock_guard<std::recursive_mutex> g(st->core->mutex);
  if (!isCurrentChallenge(self, challenge)) return;
  ov::AutoreleasePool pool;
  st->paused = false;
  failWith(self, urlError(NSURLErrorUserCancelledAuthentication, "The user cancelled authentication.",
                          self->_currentRequest->URL(), ""));
}

NSURLConnection *classConnection(NSURLRequest *request, id delegate) {
  return NSURLConnection::connectionWithRequest(request, delegate);
}
NSData *classSendSync(NSURLRequest *request, NSURLResponse **response, NSError **error) {
  return NSURLConnection::sendSynchronousRequest(request, response, error);
}
BOOL classCanHandle(NSURLRequest *request) { return NSURLConnection::canHandleRequest(request); }

} // namespace

// ---------------------------------------------------------------- synchronous loads

// The delegate of a synchronous load: collects the answer.
struct _OVSynchronousURLLoader : NSObject {
  OV_DECLARE_CLASS(_OVSynchronousURLLoader)
  NSMutableData *_data;
  NSURLResponse *_response;
  NSError *_error;
  // Set by both endings; the waiting loop in sendSynchronousRequest watches it.
  BOOL _done;
};

namespace {
void loaderDealloc(_OVSynchronousURLLoader *self, SEL) {
  ov::send<void>(self->_data, OV_SEL(release));
  ov::send<void>(self->_response, OV_SEL(release));
  ov::send<void>(self->_error, OV_SEL(release));
  ov::sendSuper<void>(_OVSynchronousURLLoader::classObject(), self, OV_SEL(dealloc));
}
void loaderResponse(_OVSynchronousURLLoader *self, SEL, NSURLConnection *, NSURLResponse *response) {
  ov::send<void>(self->_response, OV_SEL(release));
  self->_response = reinterpret_cast<NSURLResponse *>(ov::send<id>(response, OV_SEL(retain)));
  // A new response starts the body over, so data gathered before it is not mixed in.
  self->_data->setLength(0);
}
void loaderData(_OVSynchronousURLLoader *self, SEL, NSURLConnection *, NSData *data) {
  ov::send<void>(self->_data, OV_SEL(appendData:), data);
}
void loaderFinished(_OVSynchronousURLLoader *self, SEL, NSURLConnection *) { self->_done = YES; }
void loaderFailed(_OVSynchronousURLLoader *self, SEL, NSURLConnection *, NSError *error) {
  ov::send<void>(self->_error, OV_SEL(release));
  // Retained, because the error would otherwise go away with the autorelease pool of the delivery.
  self->_error = reinterpret_cast<NSError *>(ov::send<id>(error, OV_SEL(retain)));
  self->_done = YES;
}
} // namespace

OV_REGISTER_CLASS(_OVSynchronousURLLoader, NSObject) {
  cls.ivar("_data", &_OVSynchronousURLLoader::_data);
  cls.ivar("_response", &_OVSynchronousURLLoader::_response);
  cls.ivar("_error", &_OVSynchronousURLLoader::_error);
  cls.ivar("_done", &_OVSynchronousURLLoader::_done);
  cls.imp("dealloc", &loaderDealloc);
  // No challenge or redirect methods are registered, so a synchronous load follows redirects
  // unasked and returns a 401 with its body as an ordinary answer.
  cls.imp("connection:didReceiveResponse:", &loaderResponse);
  cls.imp("connection:didReceiveData:", &loaderData);
  cls.imp("connectionDidFinishLoading:", &loaderFinished);
  cls.imp("connection:didFailWithError:", &loaderFailed);
}

// Runs an ordinary connection with a collecting delegate and turns the calling thread's run loop
// until that delegate is done. An HTTP error status is not a failure here: the body is returned
// and the caller has to look at the response.
NSData *NSURLConnection::sendSynchronousRequest(NSURLRequest *request, NSURLResponse **returningResponse,
                                                NSError **error) {
  // A mode of its own, so the caller's timers and sources in the default mode do not fire while
  // the call blocks.
  static NSString *const mode = OV_STR("OVSynchronousURLLoadingMode");
  if (returningResponse) *returningResponse = nullptr;
  if (error) *error = nullptr;
  auto *loader = reinterpret_cast<_OVSynchronousURLLoader *>(_OVSynchronousURLLoader::alloc()->init());
  ov::Ref<_OVSynchronousURLLoader> keepLoader = ov::adopt(loader);
  loader->_data = reinterpret_cast<NSMutableData *>(ov::send<id>(NSMutableData::alloc(), OV_SEL(init)));
  // Created without starting; an immediate start would schedule it in the default mode, which the
  // loop below does not run.
  auto *c = reinterpret_cast<NSURLConnection *>(alloc())->initWithRequest(request, reinterpret_cast<id>(loader), NO);
  ov::Ref<NSURLConnection> connection = ov::adopt(c);
  NSRunLoop *loop = NSRunLoop::currentRunLoop();
  connection->scheduleInRunLoop(loop, mode);
  connection->start();
  ov::Ref<NSDate> forever(NSDate::distantFuture());
  // runMode may return after handling a single source, so it is called until the loader is done.
  // The wait has no limit of its own; the connection's idle timer ends a silent load.
  while (!loader->_done)
    if (!loop->runMode(mode, forever.get())) break; // nothing left to wait for
  if (!loader->_done) {
    // The load still holds a reference to the connection and its delegate; cancelling gives both
    // back.
    connection->cancel();
    if (error) *error = urlError(NSURLErrorUnknown, "unknown error", request ? request->URL() : nullptr, "");
    return nullptr;
  }
  // Set even when the load failed after its headers had arrived. The extra retain and autorelease
  // let the response outlive the loader, which goes away on return.
  if (returningResponse && loader->_response)
    *returningResponse = reinterpret_cast<NSURLResponse *>(ov::send<id>(loader->_response->retain(), OV_SEL(autorelease)));
  if (loader->_error) {
    if (error) *error = reinterpret_cast<NSError *>(ov::send<id>(loader->_error->retain(), OV_SEL(autorelease)));
    return nullptr;
  }
  // A separate object, so the caller does not hold the loader's mutable buffer. A load without a
  // body gives empty data, while nil means failure.
  return NSData::dataWithData(loader->_data);
}

NSURLConnection *NSURLConnection::connectionWithRequest(NSURLRequest *request, id delegate) {
  auto *c = reinterpret_cast<NSURLConnection *>(alloc())->initWithRequest(request, delegate);
  return reinterpret_cast<NSURLConnection *>(c->autorelease());
}

// Looks at the scheme alone; a YES does not promise that the load will succeed.
BOOL NSURLConnection::canHandleRequest(NSURLRequest *request) {
  return request && loadableScheme(request->URL()) ? YES : NO;
}

OV_REGISTER_CLASS(NSURLConnection, NSObject) {
  cls.ivar("_originalRequest", &NSURLConnection::_originalRequest);
  cls.ivar("_currentRequest", &NSURLConnection::_currentRequest);
  cls.ivar("_delegate", &NSURLConnection::_delegate);
  // Opaque to the runtime, hence the explicit encoding; the reference counts inside it are handled
  // by hand in dealloc.
  cls.ivar("_state", &NSURLConnection::_state, "^v");
  cls.classMethod<&classConnection>("connectionWithRequest:delegate:");
  cls.classMethod<&classSendSync>("sendSynchronousRequest:returningResponse:error:");
  cls.classMethod<&classCanHandle>("canHandleRequest:");
  cls.imp("initWithRequest:delegate:", &connectionInit);
  cls.imp("initWithRequest:delegate:startImmediately:", &connectionInitStart);
  cls.imp("dealloc", &connectionDealloc);
  cls.imp("scheduleInRunLoop:forMode:", &connectionSchedule);
  cls.imp("start", &connectionStart);
  cls.imp("cancel", &connectionCancel);
  cls.imp("useCredential:forAuthenticationChallenge:", &connectionUseCredential);
  cls.imp("continueWithoutCredentialForAuthenticationChallenge:", &connectionContinueWithout);
  cls.imp("cancelAuthenticationChallenge:", &connectionCancelChallenge);
  cls.method<&NSURLConnection::originalRequest>("originalRequest");
  cls.method<&NSURLConnection::currentRequest>("currentRequest");
  // Lets the connection act as the sender given to each challenge, which is how the delegate's
  // answers come back to the three methods above.
  cls.protocol("NSURLAuthenticationChallengeSender");
}
