// URL loading against a server on 127.0.0.1: bodies, chunked bodies, HTTP
// errors, redirects, failures of every kind, cancellation, authentication.
#include "RunLoopTestSupport.h"
#include "TestHTTPServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using ov::Ref;

// What a connection told its delegate, and how the delegate answers.
struct LoadLog {
  std::vector<std::string> events;
  std::string body;
  int status = 0;
  std::string contentType, encoding, testHeader;
  long long expectedLength = -2;
  bool done = false;
  int errorCode = 0;
  std::string errorText;
  std::function<void(NSURLConnection *)> onData;
  std::function<NSURLRequest *(NSURLRequest *, NSURLResponse *)> onRedirect;
  std::function<void(NSURLConnection *, NSURLAuthenticationChallenge *)> onChallenge;
};

struct RLURLDelegate : NSObject {
  OV_DECLARE_CLASS(RLURLDelegate)
  LoadLog *_log;
};
struct RLRedirectDelegate : RLURLDelegate {
  OV_DECLARE_CLASS(RLRedirectDelegate)
};
struct RLAuthDelegate : RLURLDelegate {
  OV_DECLARE_CLASS(RLAuthDelegate)
};

void delegateResponse(RLURLDelegate *self, SEL, NSURLConnection *, NSURLResponse *response) {
  LoadLog &log = *self->_log;
  log.events.push_back("response");
  log.expectedLength = response->expectedContentLength();
  log.contentType = rltest::utf8(response->MIMEType());
  log.encoding = rltest::utf8(response->textEncodingName());
  if (ov::send<BOOL>(response, OV_SEL(isKindOfClass:), NSHTTPURLResponse::classObject())) {
    auto *http = reinterpret_cast<NSHTTPURLResponse *>(response);
    log.status = http->statusCode();
    log.testHeader = rltest::utf8(http->valueForHTTPHeaderField("x-test"_ns));
  }
}
void delegateData(RLURLDelegate *self, SEL, NSURLConnection *c, NSData *data) {
  self->_log->events.push_back("data");
  self->_log->body.append(static_cast<const char *>(data->bytes()), data->length());
  if (self->_log->onData) self->_log->onData(c);
}
void delegateFinished(RLURLDelegate *self, SEL, NSURLConnection *) {
  self->_log->events.push_back("finished");
  self->_log->done = true;
}
void delegateFailed(RLURLDelegate *self, SEL, NSURLConnection *, NSError *error) {
  self->_log->events.push_back("failed");
  self->_log->errorCode = error->code();
  self->_log->errorText = rltest::utf8(error->localizedDescription());
  self->_log->done = true;
}
NSCachedURLResponse *delegateWillCache(RLURLDelegate *self, SEL, NSURLConnection *, NSCachedURLResponse *) {
  self->_log->events.push_back("willCache");
  return nullptr;
}
NSURLRequest *delegateRedirect(RLURLDelegate *self, SEL, NSURLConnection *, NSURLRequest *request,
                               NSURLResponse *response) {
  self->_log->events.push_back("redirect");
  return self->_log->onRedirect ? self->_log->onRedirect(request, response) : nullptr;
}
void delegateChallenge(RLURLDelegate *self, SEL, NSURLConnection *c, NSURLAuthenticationChallenge *challenge) {
  self->_log->events.push_back("challenge");
  if (self->_log->onChallenge) self->_log->onChallenge(c, challenge);
}

template <class D> Ref<RLURLDelegate> delegateFor(LoadLog &log) {
  auto *d = reinterpret_cast<RLURLDelegate *>(ov::send<id>(ov::send<id>(D::classObject(), OV_SEL(alloc)), OV_SEL(init)));
  d->_log = &log;
  return ov::adopt(d);
}

struct URLLoading : ::testing::Test {
  ov::AutoreleasePool pool;
  rltest::TestHTTPServer server;

  NSURL *url(const std::string &path) { return NSURL::URLWithString(NSString::stringWithUTF8String(server.url(path).c_str())); }
  static NSURL *urlOf(const std::string &text) { return NSURL::URLWithString(NSString::stringWithUTF8String(text.c_str())); }

  // Runs the current run loop until the load ends (at most ten seconds).
  static void runUntilDone(LoadLog &log) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!log.done && std::chrono::steady_clock::now() < until)
      NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.1));
  }
  template <class D = RLURLDelegate> Ref<NSURLConnection> load(NSURLRequest *request, LoadLog &log) {
    Ref<RLURLDelegate> d = delegateFor<D>(log);
    Ref<NSURLConnection> c = ov::adopt(
        reinterpret_cast<NSURLConnection *>(NSURLConnection::alloc())->initWithRequest(request, reinterpret_cast<id>(d.get())));
    runUntilDone(log);
    return c;
  }
};

using Events = std::vector<std::string>;

TEST_F(URLLoading, OkResponseWithBodyAndHeaders) {
  LoadLog log;
  load(NSURLRequest::requestWithURL(url("/hello")), log);
  EXPECT_EQ(log.events, (Events{"response", "data", "willCache", "finished"}));
  EXPECT_EQ(log.status, 200);
  EXPECT_EQ(log.body, "Hello, world");
  EXPECT_EQ(log.expectedLength, 12);
  EXPECT_EQ(log.contentType, "text/plain");
  EXPECT_EQ(log.encoding, "utf-8");
  EXPECT_EQ(log.testHeader, "one, two");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_FALSE(server.requests()[0].has("Expect"));
}

TEST_F(URLLoading, ChunkedBodyArrivesDecoded) {
  LoadLog log;
  load(NSURLRequest::requestWithURL(url("/chunked")), log);
  EXPECT_EQ(log.status, 200);
  EXPECT_EQ(log.body, "first,second,third");
  EXPECT_EQ(log.expectedLength, -1);
  EXPECT_EQ(log.contentType, "text/xml");
  EXPECT_EQ(log.events.back(), "finished");
}

TEST_F(URLLoading, NotFoundIsAResponseNotAFailure) {
  LoadLog log;
  load(NSURLRequest::requestWithURL(url("/missing")), log);
  EXPECT_EQ(log.status, 404);
  EXPECT_EQ(log.body, "no such page");
  EXPECT_EQ(log.events.back(), "finished");
}

TEST_F(URLLoading, RedirectRefusedByNilAnswerDeliversTheRedirectItself) {
  LoadLog log;
  std::string target;
  int redirectStatus = 0;
  log.onRedirect = [&](NSURLRequest *request, NSURLResponse *response) -> NSURLRequest * {
    target = rltest::utf8(request->URL()->absoluteString());
    redirectStatus = reinterpret_cast<NSHTTPURLResponse *>(response)->statusCode();
    return nullptr;
  };
  load<RLRedirectDelegate>(NSURLRequest::requestWithURL(url("/redirect")), log);
  EXPECT_EQ(log.events, (Events{"redirect", "response", "data", "willCache", "finished"}));
  EXPECT_EQ(target, server.url("/hello"));
  EXPECT_EQ(redirectStatus, 302);
  EXPECT_EQ(log.status, 302);
  EXPECT_EQ(log.body, "moved");
  EXPECT_EQ(server.requests().size(), 1u); // /hello was never asked for
}

TEST_F(URLLoading, RedirectFollowedWhenTheDelegateAnswersTheRequest) {
  LoadLog log;
  log.onRedirect = [](NSURLRequest *request, NSURLResponse *) { return request; };
  load<RLRedirectDelegate>(NSURLRequest::requestWithURL(url("/redirect")), log);
  EXPECT_EQ(log.events, (Events{"redirect", "response", "data", "willCache", "finished"}));
  EXPECT_EQ(log.body, "Hello, world");
  EXPECT_EQ(log.status, 200);
  // The first request is never offered to the delegate.
  LoadLog plain;
  load<RLRedirectDelegate>(NSURLRequest::requestWithURL(url("/hello")), plain);
  EXPECT_EQ(plain.events.front(), "response");
}

TEST_F(URLLoading, FailuresHaveDistinctDescriptions) {
  struct Case {
    std::string url;
    int code;
    const char *text;
    double timeout;
  };
  std::string longLabel(70, 'a'); // refused by the resolver itself: nothing leaves the machine
  std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(rltest::unusedPort()) + "/", NSURLErrorCannotConnectToHost,
       "Could not connect to the server.", 10},
      {"http://" + longLabel + ".invalid/", NSURLErrorCannotFindHost,
       "A server with the specified hostname could not be found.", 10},
      {"https://127.0.0.1:" + std::to_string(server.port()) + "/hello", NSURLErrorSecureConnectionFailed,
       "An SSL error has occurred and a secure connection to the server cannot be made.", 10},
      {server.url("/hang"), NSURLErrorTimedOut, "The request timed out.", 0.3},
      {"gopher://127.0.0.1/", NSURLErrorUnsupportedURL, "unsupported URL", 10},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.url);
    LoadLog log;
    load(NSURLRequest::requestWithURL(urlOf(c.url), NSURLRequestReloadIgnoringCacheData, c.timeout), log);
    EXPECT_EQ(log.events, (Events{"failed"}));
    EXPECT_EQ(log.errorCode, c.code);
    EXPECT_EQ(log.errorText, c.text);
  }
}

TEST_F(URLLoading, CancelInTheMiddleSendsNothingMore) {
  LoadLog log;
  log.onData = [&](NSURLConnection *c) {
    c->cancel();
    log.done = true;
  };
  Ref<NSURLConnection> c = load(NSURLRequest::requestWithURL(url("/stall")), log);
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.2));
  EXPECT_EQ(log.events, (Events{"response", "data"}));
  EXPECT_EQ(log.body, "part1");
  c->cancel(); // again: harmless
  // Cancelled before it ran at all: nothing is ever delivered either.
  LoadLog early;
  Ref<RLURLDelegate> d = delegateFor<RLURLDelegate>(early);
  Ref<NSURLConnection> quiet = ov::adopt(reinterpret_cast<NSURLConnection *>(NSURLConnection::alloc())
                                             ->initWithRequest(NSURLRequest::requestWithURL(url("/hello")),
                                                               reinterpret_cast<id>(d.get())));
  quiet->cancel();
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.2));
  EXPECT_TRUE(early.events.empty());
}

TEST_F(URLLoading, PostSendsMethodHeadersAndBodyExactly) {
  NSMutableURLRequest *request =
      NSMutableURLRequest::requestWithURL(url("/echo"), NSURLRequestReloadIgnoringCacheData, 30);
  request->setHTTPMethod("POST"_ns);
  request->setValue("OVXMLRPC/1.0.0"_ns, "User-Agent"_ns);
  request->setValue("text/xml"_ns, "Content-Type"_ns);
  request->setValue("evil\r\nX-Injected: 1"_ns, "X-Bad"_ns);
  const char xml[] = "<?xml version=\"1.0\"?><methodCall><methodName>x</methodName></methodCall>";
  request->setHTTPBody(NSData::dataWithBytes(xml, sizeof xml - 1));
  EXPECT_EQ(rltest::utf8(request->valueForHTTPHeaderField("content-type"_ns)), "text/xml");
  LoadLog log;
  ov::LogCapture logs;
  load(request, log);
  EXPECT_EQ(log.body, std::string("POST:") + xml);
  ASSERT_EQ(server.requests().size(), 1u);
  const rltest::SeenRequest seen = server.requests()[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("User-Agent"), "OVXMLRPC/1.0.0");
  EXPECT_EQ(seen.header("Content-Type"), "text/xml");
  EXPECT_EQ(seen.body, xml);
  EXPECT_FALSE(seen.has("X-Injected"));
  EXPECT_FALSE(seen.has("X-Bad"));
  EXPECT_TRUE(logs.contains("NSURLConnection: header field 'X-Bad' dropped: it is not a valid HTTP field"));
}

TEST_F(URLLoading, SynchronousRequests) {
  NSURLResponse *response = nullptr;
  NSError *error = nullptr;
  NSData *data = NSURLConnection::sendSynchronousRequest(NSURLRequest::requestWithURL(url("/redirect")), &response, &error);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(data->bytes()), data->length()), "Hello, world");
  EXPECT_EQ(reinterpret_cast<NSHTTPURLResponse *>(response)->statusCode(), 200);
  EXPECT_EQ(error, nullptr);

  data = NSURLConnection::sendSynchronousRequest(NSURLRequest::requestWithURL(url("/missing")), &response, &error);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(reinterpret_cast<NSHTTPURLResponse *>(response)->statusCode(), 404);

  std::string refused = "http://127.0.0.1:" + std::to_string(rltest::unusedPort()) + "/";
  data = NSURLConnection::sendSynchronousRequest(NSURLRequest::requestWithURL(urlOf(refused)), &response, &error);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(response, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), NSURLErrorCannotConnectToHost);
  EXPECT_EQ(rltest::utf8(error->domain()), "NSURLErrorDomain");
}

TEST_F(URLLoading, ResourceDataUsingCacheReadsHTTPAndFiles) {
  NSData *data = url("/hello")->resourceDataUsingCache(YES);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(data->bytes()), data->length()), "Hello, world");
  EXPECT_EQ(url("/missing")->resourceDataUsingCache(NO), nullptr);

  char path[] = "/tmp/rlurlXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "<doc/>", 6), 6);
  close(fd);
  NSURL *file = NSURL::fileURLWithPath(NSString::stringWithUTF8String(path));
  EXPECT_TRUE(file->isFileURL());
  data = file->resourceDataUsingCache(NO);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(data->bytes()), data->length()), "<doc/>");
  // The same file through a connection: a plain (non-HTTP) response.
  LoadLog log;
  load(NSURLRequest::requestWithURL(file), log);
  EXPECT_EQ(log.events, (Events{"response", "data", "willCache", "finished"}));
  EXPECT_EQ(log.body, "<doc/>");
  EXPECT_EQ(log.expectedLength, 6);
  EXPECT_EQ(log.contentType, "application/octet-stream"); // a name without a known extension
  unlink(path);
  EXPECT_EQ(file->resourceDataUsingCache(NO), nullptr);
}

TEST_F(URLLoading, AuthenticationChallengeAnsweredWithACredential) {
  LoadLog log;
  int failures = -1;
  std::string realm;
  log.onChallenge = [&](NSURLConnection *c, NSURLAuthenticationChallenge *challenge) {
    failures = challenge->previousFailureCount();
    realm = rltest::utf8(challenge->protectionSpace()->realm());
    EXPECT_EQ(challenge->sender(), reinterpret_cast<id>(c));
    c->useCredential(NSURLCredential::credentialWithUser("user"_ns, "pass"_ns, NSURLCredentialPersistenceNone),
                     challenge);
  };
  load<RLAuthDelegate>(NSURLRequest::requestWithURL(url("/auth")), log);
  EXPECT_EQ(log.events, (Events{"challenge", "response", "data", "willCache", "finished"}));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(realm, "test");
  EXPECT_EQ(log.status, 200);
  EXPECT_EQ(log.body, "welcome");

  LoadLog without;
  without.onChallenge = [](NSURLConnection *c, NSURLAuthenticationChallenge *challenge) {
    c->continueWithoutCredentialForAuthenticationChallenge(challenge);
  };
  load<RLAuthDelegate>(NSURLRequest::requestWithURL(url("/auth")), without);
  EXPECT_EQ(without.status, 401);
  EXPECT_EQ(without.body, "who are you");
}

TEST_F(URLLoading, UnansweredChallengeEndsByTheTimeOut) {
  LoadLog log;
  load<RLAuthDelegate>(NSURLRequest::requestWithURL(url("/auth"), NSURLRequestUseProtocolCachePolicy, 0.3), log);
  EXPECT_EQ(log.events, (Events{"challenge", "failed"}));
  EXPECT_EQ(log.errorCode, NSURLErrorTimedOut);
}

} // namespace

OV_REGISTER_CLASS(RLURLDelegate, NSObject) {
  cls.ivar("_log", &RLURLDelegate::_log, "^v");
  cls.imp("connection:didReceiveResponse:", &delegateResponse);
  cls.imp("connection:didReceiveData:", &delegateData);
  cls.imp("connectionDidFinishLoading:", &delegateFinished);
  cls.imp("connection:didFailWithError:", &delegateFailed);
  cls.imp("connection:willCacheResponse:", &delegateWillCache);
}
OV_REGISTER_CLASS(RLRedirectDelegate, RLURLDelegate) {
  cls.imp("connection:willSendRequest:redirectResponse:", &delegateRedirect);
}
OV_REGISTER_CLASS(RLAuthDelegate, RLURLDelegate) {
  cls.imp("connection:didReceiveAuthenticationChallenge:", &delegateChallenge);
}
