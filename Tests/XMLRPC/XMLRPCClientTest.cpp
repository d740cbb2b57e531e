// The client: the request it sends, canned HTTP answers, time-outs, the
// response cap, the delegate, and real peers (Python's and Perl's servers,
// HTTPS with a client certificate).
#include "RPCTestServers.h"
#include "XMLRPCSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

using namespace rpctest;

// Counts completions; with `chain` set, the first one starts another call.
struct RPCTestDelegate : NSObject {
  OV_DECLARE_CLASS(RPCTestDelegate)
  int calls;
  BOOL chain;
  void completedXMLRPC(OVXMLRPC *sender) {
    ++calls;
    if (chain && calls == 1) {
      EXPECT_TRUE(sender->sendMethodCall("second"_ns, nil, 5));
    }
  }
};
OV_REGISTER_CLASS(RPCTestDelegate, NSObject) {
  cls.ivar("calls", &RPCTestDelegate::calls);
  cls.ivar("chain", &RPCTestDelegate::chain);
  cls.method<&RPCTestDelegate::completedXMLRPC>("completedXMLRPC:");
}

namespace {

class XMLRPCClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() { clearProxies(); }
};

const std::string kParams = "<?xml version=\"1.0\"?><methodResponse><params><param><value><i4>42</i4></value></param>"
                            "</params></methodResponse>";
const std::string kFault = "<?xml version=\"1.0\"?><methodResponse><fault><value><struct><member><name>faultCode</name>"
                           "<value><int>3</int></value></member><member><name>faultString</name><value>no</value>"
                           "</member></struct></value></fault></methodResponse>";

ov::Ref<OVXMLRPC> client(const std::string &url) { return ov::adopt(OVXMLRPC::alloc()->initWithURL(ns(url))); }

// The description, but a fault as "fault CODE: TEXT" (a dictionary's order is not fixed).
std::string describe(id v) {
  if (ov::send<BOOL>(v, OV_SEL(isKindOfClass:), NSDictionary::classObject())) {
    NSDictionary *d = ov_cast<NSDictionary>(v);
    return "fault " + str(ov::send<NSString *>(d->objectForKey("faultCode"_ns), OV_SEL(description))) + ": " +
           str(ov::send<NSString *>(d->objectForKey("faultString"_ns), OV_SEL(description)));
  }
  return str(ov::send<NSString *>(v, OV_SEL(description)));
}
bool isString(id v) { return ov::send<BOOL>(v, OV_SEL(isKindOfClass:), NSString::classObject()); }

TEST_F(XMLRPCClient, RequestCarriesMethodHeadersAndBody) {
  ov::AutoreleasePool pool;
  CannedServer server([](const Request &) { return httpAnswer(200, kParams); });
  auto rpc = client(server.url());
  NSArray *params = array("hi"_ns, NSNumber::numberWithInt(5));
  id outcome = rpc->makeMethodCall("echo"_ns, params, 5);
  EXPECT_EQ(describe(outcome), "(\n    42\n)");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/RPC2");
  EXPECT_EQ(seen[0].header("User-Agent"), "OVXMLRPC/1.0.0");
  EXPECT_EQ(seen[0].header("Content-Type"), "text/xml");
  EXPECT_EQ(seen[0].body, bytes(rpc->buildMethod("echo"_ns, params)));
  // The request's own idle limit lies past the call's time-out.
  EXPECT_EQ(rpc->_connection->originalRequest()->timeoutInterval(), 6.0);
  EXPECT_EQ(rpc->result(), outcome);
}

TEST_F(XMLRPCClient, CannedAnswers) {
  ov::AutoreleasePool pool;
  struct Case {
    std::string path, answer, outcome;
  } cases[] = {
      {"/params", httpAnswer(200, kParams), "(\n    42\n)"},
      {"/fault", httpAnswer(200, kFault), "fault 3: no"},
      {"/fault500", httpAnswer(500, kFault), "fault 3: no"},
      {"/empty", httpAnswer(200, "<methodResponse><params></params></methodResponse>"), "()"},
      {"/html", httpAnswer(404, "<html><body>Not here</body></html>"), "Badly formatted methodResponse"},
      {"/bare", httpAnswer(200, "<methodResponse/>"), "Badly formatted methodResponse"},
      {"/text", httpAnswer(200, "plain words"),
       "Bad Request: parse failed (at line: 1 column: 1 ... Document is empty\n)"},
      {"/401", httpAnswer(401, "who are you", "WWW-Authenticate: Basic realm=\"x\"\r\n"),
       "Bad Request: parse failed (at line: 1 column: 1 ... Document is empty\n)"},
      {"/302", httpAnswer(302, kParams, "Location: /elsewhere\r\n"), "(\n    42\n)"},
      {"/chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n10\r\n<methodResponse>\r\n"
       "27\r\n<params><param><value>x</value></param>\r\n1A\r\n</params></methodResponse>\r\n0\r\n\r\n",
       "(\n    x\n)"},
  };
  CannedServer server([&](const Request &r) {
    for (auto &c : cases)
      if (r.path == c.path) return c.answer;
    return httpAnswer(404, "?");
  });
  for (auto &c : cases) {
    auto rpc = client(server.url(c.path));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(describe(rpc->makeMethodCall("m"_ns, nil, 10)), c.outcome) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.path;
  }
}

TEST_F(XMLRPCClient, RefusedStartsAndErrors) {
  ov::AutoreleasePool pool;
  CannedServer server([](const Request &) { return httpAnswer(200, kParams); });
  auto rpc = client(server.url());
  EXPECT_FALSE(rpc->sendMethodCall("bad name"_ns, nil, 5));
  EXPECT_EQ(str(rpc->result()), "unable to send");
  EXPECT_EQ(str(rpc->makeMethodCall("bad name"_ns, nil, 5)), "unable to send");
  EXPECT_TRUE(server.requests().empty());

  auto pure = coder();
  EXPECT_FALSE(pure->sendMethodCall("m"_ns, nil, 5));
  EXPECT_EQ(str(pure->result()), "unable to send");

  // Busy: a second call is refused and -result is nil until the first ends.
  EXPECT_TRUE(rpc->sendMethodCall("m"_ns, nil, 5));
  EXPECT_EQ(rpc->result(), nullptr);
  EXPECT_FALSE(rpc->sendMethodCall("m"_ns, nil, 5));
  while (!rpc->result()) NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(1));
  EXPECT_EQ(describe(rpc->result()), "(\n    42\n)");

  // Nothing listening; a password in the URL never shows in the outcome.
  auto refused = client("http://user:s3cr3t@127.0.0.1:" + std::to_string(unusedPort()) + "/RPC2");
  std::string text = str(refused->makeMethodCall("m"_ns, nil, 5));
  EXPECT_EQ(text, "Could not connect to the server.");
}

TEST_F(XMLRPCClient, TimeOutGivesUnableToSendAndNoDelegateCall) {
  ov::AutoreleasePool pool;
  CannedServer server([](const Request &) { return std::string(); });
  auto rpc = client(server.url());
  auto delegate = ov::adopt<RPCTestDelegate>(RPCTestDelegate::alloc()->init());
  rpc->setDelegate(ov::asId(delegate.get()));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(str(rpc->makeMethodCall("m"_ns, nil, 1)), "unable to send");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(delegate->calls, 0);
  EXPECT_EQ(str(rpc->makeMethodCall("m"_ns, nil, 0)), "unable to send");
}

TEST_F(XMLRPCClient, DelegateAndSuccessiveCalls) {
  ov::AutoreleasePool pool;
  int n = 0;
  std::mutex m;
  CannedServer server([&](const Request &) {
    std::lock_guard<std::mutex> g(m);
    return httpAnswer(200, "<methodResponse><params><param><value><i4>" + std::to_string(++n) +
                               "</i4></value></param></params></methodResponse>");
  });
  auto rpc = client(server.url());
  auto delegate = ov::adopt<RPCTestDelegate>(RPCTestDelegate::alloc()->init());
  delegate->chain = YES;
  rpc->setDelegate(ov::asId(delegate.get()));
  EXPECT_TRUE(rpc->sendMethodCall("first"_ns, nil, 5));
  for (int i = 0; i < 100 && delegate->calls < 2; ++i)
    NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.1));
  EXPECT_EQ(delegate->calls, 2);
  EXPECT_EQ(describe(rpc->result()), "(\n    2\n)"); // the second call parsed only its own bytes
  EXPECT_EQ(describe(rpc->makeMethodCall("third"_ns, nil, 5)), "(\n    3\n)");
}

TEST_F(XMLRPCClient, ResponseCap) {
  ov::AutoreleasePool pool;
  const size_t cap = OVXMLRPCMaxResponseLength;
  CannedServer server([&](const Request &r) {
    return httpAnswer(200, std::string(r.path == "/at" ? cap : cap + 1, 'x'));
  });
  auto rpc = client(server.url("/at"));
  EXPECT_EQ(str(rpc->makeMethodCall("m"_ns, nil, 30)).rfind("Bad Request: parse failed (", 0), 0u);
  auto past = client(server.url("/past"));
  EXPECT_EQ(str(past->makeMethodCall("m"_ns, nil, 30)), "response too large");
}

// ---------------------------------------------------------------- real peers

std::string peerScript(const char *name) { return std::string(OV_SOURCE_DIR) + "/Tests/XMLRPC/" + name; }

// Perl echoes base64 back as a string of raw bytes and labels UTF-8 text
// "us-ascii", so it gets only what it can carry back.
void checkPeerValues(OVXMLRPC *rpc, bool perl) {
  NSMutableDictionary *dict = NSMutableDictionary::dictionary();
  dict->setObject(NSNumber::numberWithInt(-7), "n"_ns);
  dict->setObject(array("a"_ns, NSNumber::numberWithDouble(2.5)), "list"_ns);
  const unsigned char raw[] = {1, 2, 0, 255};
  NSArray *values = perl ? array(ns("text <&> \"'  "), NSNumber::numberWithInt(INT32_MIN), NSNumber::numberWithBool(YES),
                                 NSNumber::numberWithDouble(0.123456789), gmtDate(2007, 3, 4, 5, 6, 7), dict,
                                 NSArray::array())
                         : array(ns("t\xc3\xa9xt <&> \xf0\x9f\x98\x80  "), NSNumber::numberWithInt(INT32_MIN),
                                 NSNumber::numberWithBool(YES), NSNumber::numberWithDouble(0.123456789),
                                 NSData::dataWithBytes(raw, 4), gmtDate(2007, 3, 4, 5, 6, 7), dict, NSArray::array());
  id back = rpc->makeMethodCall("echo"_ns, values, 10);
  ASSERT_FALSE(isString(back)) << describe(back);
  EXPECT_TRUE(ov::send<BOOL>(ov_cast<NSArray>(back)->objectAtIndex(0), OV_SEL(isEqual:), values)) << describe(back);
  EXPECT_EQ(describe(rpc->makeMethodCall("add"_ns, array(NSNumber::numberWithInt(2), NSNumber::numberWithInt(3)), 10)),
            "(\n    5\n)");
  id fault = rpc->makeMethodCall("fault"_ns, array(NSNumber::numberWithInt(4), "too <bad>"_ns), 10);
  EXPECT_EQ(describe(fault), "fault 4: too <bad>");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(str(rpc->makeMethodCall("sleep"_ns, array(NSNumber::numberWithInt(3)), 1)), "unable to send");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST_F(XMLRPCClient, PythonPeer) {
  ov::AutoreleasePool pool;
  PeerProcess peer({"python3", peerScript("peer.py")});
  ASSERT_NE(peer.port(), 0);
  auto rpc = client(peer.url());
  checkPeerValues(rpc.get(), false);
  // Large answers come gzip-compressed (HTTP/1.0, closed after each answer).
  id big = rpc->makeMethodCall("big"_ns, array(NSNumber::numberWithInt(200000)), 10);
  ASSERT_FALSE(isString(big)) << describe(big);
  EXPECT_EQ(ov_cast<NSString>(ov_cast<NSArray>(big)->objectAtIndex(0))->length(), 200000u);
  // A fault with an empty string, as the coder writes a nil one, reads in Python.
  EXPECT_EQ(describe(rpc->makeMethodCall("fault"_ns, array(NSNumber::numberWithInt(9), ""_ns), 10)),
            "fault 9: ");
}

TEST_F(XMLRPCClient, PerlPeer) {
  ov::AutoreleasePool pool;
  PeerProcess peer({"perl", peerScript("peer.pl")});
  ASSERT_NE(peer.port(), 0);
  auto rpc = client(peer.url());
  checkPeerValues(rpc.get(), true);
  // What Perl writes: empty base64, i8, a "Z" date, int, a boolean.
  id typed = rpc->makeMethodCall("typed"_ns, nil, 10);
  ASSERT_FALSE(isString(typed)) << describe(typed);
  NSArray *list = ov_cast<NSArray>(ov_cast<NSArray>(typed)->objectAtIndex(0));
  ASSERT_EQ(list->count(), 5u);
  EXPECT_EQ(ov_cast<NSData>(list->objectAtIndex(0))->length(), 0u);
  EXPECT_EQ(ov_cast<NSNumber>(list->objectAtIndex(1))->longLongValue(), 4294967296ll);
  EXPECT_TRUE(ov::send<BOOL>(list->objectAtIndex(2), OV_SEL(isEqual:), gmtDate(2007, 3, 4, 5, 6, 7)));
  EXPECT_EQ(ov_cast<NSNumber>(list->objectAtIndex(3))->intValue(), -5);
  EXPECT_EQ(ov_cast<NSNumber>(list->objectAtIndex(4))->boolValue(), YES);
}

// HTTPS with a certificate authority, a server and a client certificate made
// here; the server requires the client's.
TEST_F(XMLRPCClient, TLSWithClientCertificate) {
  ov::AutoreleasePool pool;
  char dirTemplate[] = "/tmp/ovxmlrpc-tls-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string script =
      "cd " + dir + " && exec >/dev/null 2>&1 && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile san.ext && "
      "openssl req -newkey rsa:2048 -passout pass:kpass -keyout client.key -out client.csr -subj /CN=client && "
      "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out client.pem -days 2";
  ASSERT_EQ(system(script.c_str()), 0);
  {
    PeerProcess peer({"python3", peerScript("peer.py"), dir + "/server.pem", dir + "/server.key", dir + "/ca.pem"});
    ASSERT_NE(peer.port(), 0);
    NSString *url = ns(peer.url("https"));
    auto rpc = ov::adopt(OVXMLRPC::alloc()->initWithURL(url, ns(dir + "/client.pem"), ns(dir + "/client.key"), "kpass"_ns));
    rpc->setCAFile(ns(dir + "/ca.pem"));
    EXPECT_EQ(describe(rpc->makeMethodCall("add"_ns, array(NSNumber::numberWithInt(1), NSNumber::numberWithInt(2)), 10)),
              "(\n    3\n)");
    // Without the authority the server is not trusted; without the client
    // certificate the server refuses.
    auto untrusted = ov::adopt(OVXMLRPC::alloc()->initWithURL(url, ns(dir + "/client.pem"), ns(dir + "/client.key"),
                                                              "kpass"_ns));
    EXPECT_EQ(str(untrusted->makeMethodCall("add"_ns, nil, 10)), "The certificate for this server is invalid.");
    auto anonymous = client(str(url));
    anonymous->setCAFile(ns(dir + "/ca.pem"));
    std::string refused = str(anonymous->makeMethodCall("add"_ns, nil, 10));
    EXPECT_TRUE(refused == "The network connection was lost." ||
                refused == "An SSL error has occurred and a secure connection to the server cannot be made.")
        << refused;
  }
  ASSERT_EQ(system(("rm -rf " + dir).c_str()), 0);
}

} // namespace
