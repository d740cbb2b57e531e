// ovtool xmlrpc: encode and decode byte for byte, the JSON mapping, call
// and its exit statuses against our own server, Python's client against it.
#include "RPCTestServers.h"
#include "XMLRPCSupport.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

using namespace rpctest;

namespace {

// Runs the ovtool binary through the shell and compares exit status, standard output and standard
// error with expected text. Each test hands tool() an argument list; tool() quotes it, optionally
// pipes a document in, and returns the three results together. The expectations tell four statuses
// apart: 0 for success, 1 for a failure or a fault, 2 for a usage error and 3 for a call that got
// no usable answer. The call tests talk to a server started by the test itself.
struct ToolRun {
  int status;
  std::string out, err;
};

// Single quotes keep the shell from expanding anything inside them. A single quote in the text
// closes the quoting, adds an escaped quote and reopens it, so a'b becomes 'a'\''b'.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ToolRun tool(const std::vector<std::string> &args, const std::string &stdinText = "") {
  // mkstemp writes the final name over the X characters, so this must be a writable array. Its
  // descriptor is closed at once because the shell opens the file again by name.
  char errName[] = "/tmp/ovxmlrpc-tool-XXXXXX";
  int fd = mkstemp(errName);
  close(fd);
  std::string cmd = std::string(OV_OVTOOL_PATH) + " xmlrpc";
  for (auto &a : args) cmd += " " + quote(a);
  cmd += " 2>" + std::string(errName);
  // The pipe goes in front after the 2> redirection was added, so the redirection still belongs to
  // ovtool, and the pipeline's status is ovtool's as its last command. The '%s' format keeps
  // percent signs and backslashes of the document literal. With empty text there is no pipe and
  // the tool inherits the test's own standard input.
  if (!stdinText.empty()) cmd = "printf '%s' " + quote(stdinText) + " | " + cmd;
  // The status stays -1 if popen fails, and is set to -1 again if the shell did not exit normally,
  // so it cannot be mistaken for an exit status.
  ToolRun r{-1, "", ""};
  if (FILE *f = popen(cmd.c_str(), "r")) {
    std::array<char, 65536> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Read only after pclose has waited for the command, when its error output is complete.
  std::ifstream e(errName);
  r.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  unlink(errName);
  return r;
}

class XMLRPCTool : public ::testing::Test {
protected:
  static void SetUpTestSuite() { clearProxies(); }
};

TEST_F(XMLRPCTool, EncodeByteForByte) {
  // The inner quotes are part of the argument, which makes it a JSON string; it is expected as
  // bare text in the value, without a type element.
  EXPECT_EQ(tool({"encode", "--compact", "--call", "x", "\"hi\""}).out,
            "<?xml version=\"1.0\"?>\n<methodCall><methodName>x</methodName><params><param><value>hi</value>"
            "</param></params></methodCall>");
  // Without --compact the document is indented and ends in a newline, and a call without
  // parameters has no params element.
  EXPECT_EQ(tool({"encode", "--call", "system.listMethods"}).out,
            "<?xml version=\"1.0\"?>\n<methodCall>\n    <methodName>system.listMethods</methodName>\n</methodCall>\n");
  // An empty JSON array is still one parameter, not an empty parameter list.
  EXPECT_EQ(tool({"encode", "--response", "--compact", "[]"}).out,
            "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value><array><data></data></array></value>"
            "</param></params></methodResponse>");
  ToolRun fault = tool({"encode", "--compact", "--fault", "4", "no"});
  EXPECT_EQ(fault.status, 0);
  EXPECT_NE(fault.out.find("<name>faultCode</name><value><i4>4</i4></value>"), std::string::npos);
  // The name is rejected with status 1 here, while the call subcommand answers 2 for a name with a
  // space.
  ToolRun bad = tool({"encode", "--call", "x y"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "ovtool xmlrpc: bad method name 'x y'\n");
}

TEST_F(XMLRPCTool, JsonToValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"1", "<i4>1</i4>"},
      {"-2147483648", "<i4>-2147483648</i4>"},
      {"3000000000", "<double>3000000000.000000</double>"},
      {"2.5", "<double>2.500000</double>"},
      {"1e-7", "<double>0.0000001</double>"},
      {"true", "<boolean>1</boolean>"},
      {"\"a\\u00e9\\ud83d\\ude00<\"", "a&#233;&#128512;&lt;"},
      {"{\"$base64\":\"QUJD\"}", "<base64>QUJD</base64>"},
      {"{\"$dateTime.iso8601\":\"20070304T05:06:07\"}", "<dateTime.iso8601>20070304T05:06:07</dateTime.iso8601>"},
      {"{\"k\":[1]}", "<struct><member><name>k</name><value><array><data><value><i4>1</i4></value></data></array>"
                      "</value></member></struct>"},
  };
  for (auto &[json, value] : cases) {
    ToolRun r = tool({"encode", "--compact", "--response", json});
    EXPECT_EQ(r.status, 0) << json << r.err;
    EXPECT_EQ(r.out, "<?xml version=\"1.0\"?>\n<methodResponse><params><param><value>" + value +
                         "</value></param></params></methodResponse>")
        << json;
  }
  // The zone moves the wall clock of a zoned date; null and junk are usage errors.
  EXPECT_NE(tool({"encode", "--compact", "--tz", "+0100", "--response", "{\"$dateTime.iso8601\":\"20070304T05:06:07Z\"}"})
                .out.find("20070304T06:06:07"),
            std::string::npos);
  // Null is refused at the top level and inside an object alike, although decode prints nil as
  // null.
  for (const char *bad : {"null", "[1,", "{\"a\":null}", "01x"})
    EXPECT_EQ(tool({"encode", "--response", bad}).status, 2) << bad;
  EXPECT_EQ(tool({"encode", "--response", "{\"$dateTime.iso8601\":\"2007-03-04\"}"}).status, 2);
  EXPECT_EQ(tool({"encode"}).status, 2);
  EXPECT_EQ(tool({"encode", "--tz", "0100", "--response"}).status, 2);
  EXPECT_EQ(tool({"bogus"}).status, 2);
  EXPECT_EQ(tool({"--help"}).status, 0);
}

TEST_F(XMLRPCTool, Decode) {
  // The first case gives the members as b, a and expects them sorted as a, b; its double 5 keeps a
  // decimal point, and its i8 value, too big for 32 bits, stays an integer. A date ending in Z
  // prints its own wall clock by default, whereas --tz -0500 moves 05:06:07 to 00:06:07. Decoding
  // a fault succeeds with status 0, unlike receiving one from call.
  struct Case {
    std::vector<std::string> args;
    std::string doc, out, err;
    int status;
  } cases[] = {
      {{}, "<methodResponse><params><param><value><struct><member><name>b</name><value><nil/></value></member>"
           "<member><name>a</name><value><double>5</double></value></member></struct></value></param>"
           "<param><value><boolean>1</boolean></value></param><param><value><double>nan</double></value></param>"
           "<param><value><base64>QUJD</base64></value></param><param><value><dateTime.iso8601>20070304T05:06:07Z"
           "</dateTime.iso8601></value></param><param><value><i8>4294967296</i8></value></param></params>"
           "</methodResponse>",
       "{\"params\":[{\"a\":5.0,\"b\":null},true,NaN,{\"$base64\":\"QUJD\"},"
       "{\"$dateTime.iso8601\":\"20070304T05:06:07\"},4294967296]}\n",
       "", 0},
      {{"--digest"}, "<methodResponse><params><param><value><base64>QUJD</base64></value></param></params>"
                     "</methodResponse>",
       "{\"params\":[{\"$base64_len\":3,\"$base64_sha256\":"
       "\"b5d4045c3f466fa91fe2cc6abe79232a1a57cdf104f7a26e716e0a1e2789df78\"}]}\n",
       "", 0},
      {{"--tz", "-0500"}, "<methodResponse><params><param><value><dateTime.iso8601>20070304T05:06:07Z</dateTime.iso8601>"
                          "</value></param></params></methodResponse>",
       "{\"params\":[{\"$dateTime.iso8601\":\"20070304T00:06:07\"}]}\n", "", 0},
      {{}, "<?xml version=\"1.0\"?>\n<methodCall><methodName>a.b</methodName><params><param><value>x\ty"
           "</value></param></params></methodCall>",
       "{\"method\":\"a.b\",\"params\":[\"x\\ty\"]}\n", "", 0},
      {{}, "<methodResponse><fault><value><struct><member><name>faultCode</name><value><int>4</int></value>"
           "</member><member><name>faultString</name><value>no</value></member></struct></value></fault>"
           "</methodResponse>",
       "{\"fault\":{\"faultCode\":4,\"faultString\":\"no\"}}\n", "", 0},
      {{"--response"}, "<html><body/></html>", "", "ovtool xmlrpc: Badly formatted methodResponse\n", 1},
      {{"--call"}, "<methodResponse/>", "", "ovtool xmlrpc: Badly formatted methodCall\n", 1},
      {{}, "<methodResponse><params>", "",
       "ovtool xmlrpc: Bad Request: parse failed (at line: 1 column: 25 ... Extra content at the end of the "
       "document\n)\n",
       1},
  };
  for (auto &c : cases) {
    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The final "-" selects standard input, which tool() fills from c.doc.
    args.push_back("-");
    ToolRun r = tool(args, c.doc);
    EXPECT_EQ(r.status, c.status) << c.doc;
    EXPECT_EQ(r.out, c.out) << c.doc;
    EXPECT_EQ(r.err, c.err) << c.doc;
  }
  // A file that cannot be read is a failure, a missing file argument a usage error.
  EXPECT_EQ(tool({"decode", "/nonexistent/file"}).status, 1);
  EXPECT_EQ(tool({"decode"}).status, 2);
}

TEST_F(XMLRPCTool, CallAgainstOurServer) {
  PeerProcess serve({OV_OVTOOL_PATH, "xmlrpc", "serve", "--port", "0", "--lifetime", "60"});
  // Without a port the calls below have nothing to reach, so the test stops here.
  ASSERT_NE(serve.port(), 0);
  const std::string url = serve.url();
  // Each argument after the method name is parsed as JSON by itself and becomes one parameter. The
  // echo answer prints as a list of parameters, so even a single one stands in brackets, as in the
  // next call.
  ToolRun echo = tool({"call", url, "echo", "1", "\"two\"", "[3.5,true]", "{\"$base64\":\"QUJD\"}"});
  EXPECT_EQ(echo.status, 0) << echo.err;
  EXPECT_EQ(echo.out, "[1,\"two\",[3.5,true],{\"$base64\":\"QUJD\"}]\n");
  ToolRun async = tool({"call", "--async", "--compact", url, "echo", "{\"b\":1,\"a\":2}"});
  EXPECT_EQ(async.status, 0) << async.err;
  EXPECT_EQ(async.out, "[{\"a\":2,\"b\":1}]\n");
  ToolRun raw = tool({"call", "--raw", url, "echo", "7"});
  EXPECT_EQ(raw.status, 0);
  EXPECT_NE(raw.out.find("<i4>7</i4>"), std::string::npos);
  // A fault appears twice: as JSON on standard output and as a readable line on standard error.
  // The angle brackets must survive the trip through XML.
  ToolRun fault = tool({"call", url, "fault", "4", "\"bad <x>\""});
  EXPECT_EQ(fault.status, 1);
  EXPECT_EQ(fault.out, "{\"faultCode\":4,\"faultString\":\"bad <x>\"}\n");
  EXPECT_EQ(fault.err, "ovtool xmlrpc: fault 4: bad <x>\n");
  ToolRun unknown = tool({"call", url, "nothing"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "ovtool xmlrpc: fault -32601: unknown method nothing\n");
  EXPECT_EQ(tool({"call", url, "bad name"}).status, 2);
  EXPECT_EQ(tool({"call", url, "echo", "null"}).status, 2);
  EXPECT_EQ(tool({"call", url}).status, 2);

  // Python's client against our server.
  FILE *f = popen(("python3 " + std::string(OV_SOURCE_DIR) + "/Tests/XMLRPC/peer.py --client " + url).c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string py;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) py.append(buf, n);
  // The output is read to its end first, so the client cannot block on a full pipe while pclose
  // waits for it.
  EXPECT_EQ(pclose(f), 0);
  // Several parameters come back as several: Python shows them as a tuple.
  EXPECT_EQ(py, "(1, 'two', [3.5, True], {'k': 'v'})\nfault 7 seven\n");
}

TEST_F(XMLRPCTool, CallWithoutAUsableAnswer) {
  // The /html path answers with well-formed XML that is not a methodResponse, so it fails on
  // format and not on parsing. The other path needs the --timeout below to end.
  CannedServer server([](const Request &r) {
    if (r.path == "/html") return httpAnswer(200, "<html/>");
    return std::string(); // never answers
  });
  ToolRun timedOut = tool({"call", "--timeout", "1", server.url(), "m"});
  EXPECT_EQ(timedOut.status, 3);
  EXPECT_EQ(timedOut.out, "");
  EXPECT_EQ(timedOut.err, "ovtool xmlrpc: unable to send\n");
  ToolRun html = tool({"call", server.url("/html"), "m"});
  EXPECT_EQ(html.status, 3);
  EXPECT_EQ(html.err, "ovtool xmlrpc: Badly formatted methodResponse\n");
  // The exact comparison also shows that the user and password in the URL stay out of the message.
  ToolRun refused = tool({"call", "http://u:pw@127.0.0.1:" + std::to_string(unusedPort()) + "/", "m"});
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.err, "ovtool xmlrpc: Could not connect to the server.\n");
}

} // namespace
