// XML-RPC coding on the shared workloads xmlrpc_call.xml and
// xmlrpc_response.xml (1000 structs, ~1 MiB each; ../shared/bench/gen_corpus.py),
// the XML escaping beside libxml2's own, and one small call to a local
// server. Rows are named like the peers' drivers ("xmlrpc/encode call",
// "xmlrpc/parse call", "xmlrpc/parse response") so a sitting's figures can
// be put side by side.
//
// The corpus is read from $OV_BENCH_CORPUS, or generated once into
// /tmp/ovbench-corpus.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVXMLEscaping.h>
#include <OrvaneBase/OVXMLRPC.h>

#include <benchmark/benchmark.h>

#include "BenchCorpus.h"
#include <libxml/entities.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Keeps one cached copy per file. Any name other than xmlrpc_call.xml shares the response's slot,
// so a third input needs a slot of its own or it would be answered with the response's text.
const std::string &input(const char *name) {
  static std::string call, response;
  std::string &slot = std::string(name) == "xmlrpc_call.xml" ? call : response;
  if (slot.empty()) {
    slot = readFile(corpusDir() + "/" + name);
  }
  return slot;
}

NSData *bytesOf(const std::string &s) { return NSData::dataWithBytes(s.data(), (NSUInteger)s.size()); }

// Two long-lived coders, each made on first use and then reused by all rows. The compact setting
// is applied once, inside the initialiser, so no benchmark changes a coder that another one relies
// on.
OVXMLRPC *sharedCoder(bool compact) {
  static OVXMLRPC *pretty = OVXMLRPC::alloc()->init();
  static OVXMLRPC *tight = [] {
    OVXMLRPC *c = OVXMLRPC::alloc()->init();
    c->setCompact(YES);
    return c;
  }();
  return compact ? tight : pretty;
}

// The call's parameters, decoded once and kept.
NSArray *callParams() {
  static NSArray *params = [] {
    ov::AutoreleasePool pool;
    NSMutableArray *p = NSMutableArray::array();
    sharedCoder(false)->parseMethod(bytesOf(input("xmlrpc_call.xml")), p);
    // The copy carries a reference of its own and so survives the pool that ends with this block;
    // the mutable array and the input bytes do not.
    return reinterpret_cast<NSArray *>(ov::send<id>(p, OV_SEL(copy)));
  }();
  return params;
}

void encodeCall(benchmark::State &state, bool compact) {
  NSArray *params = callParams();
  size_t bytes = 0;
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    NSString *doc = sharedCoder(compact)->buildMethodCall("bench.storeItems"_ns, params);
    // Taken from NSString's length, which counts UTF-16 units. The value of the last iteration
    // stands for all of them, as the parameters do not change.
    bytes = doc->length();
    benchmark::DoNotOptimize(doc);
  }
  // A rate counter is divided by the run's time in seconds. A document of 1,000,000 units built
  // 200 times in 2 seconds gives 200 / 2 = 100 MB/s.
  state.counters["MB/s"] = benchmark::Counter(double(bytes) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
void BM_EncodeCall(benchmark::State &state) { encodeCall(state, false); }
void BM_EncodeCallCompact(benchmark::State &state) { encodeCall(state, true); }
BENCHMARK(BM_EncodeCall)->Name("xmlrpc/encode call")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeCallCompact)->Name("xmlrpc/encode call (compact)")->Unit(benchmark::kMillisecond);

// Same parameters and same coder as the plain encode row, but through buildMethod, so the two rows
// set the two forms of result side by side.
void BM_EncodeCallUTF8(benchmark::State &state) {
  NSArray *params = callParams();
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(sharedCoder(false)->buildMethod("bench.storeItems"_ns, params));
  }
}
BENCHMARK(BM_EncodeCallUTF8)->Name("xmlrpc/encode call (UTF-8 bytes)")->Unit(benchmark::kMillisecond);

void parse(benchmark::State &state, const char *name, bool call) {
  // Made before the loop, outside the pools of the iterations, because every pass parses the same
  // bytes.
  NSData *doc = bytesOf(input(name));
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    // A fresh array for each pass; a reused one would go on collecting the values of earlier
    // passes. The decoded values are released with the pool, inside the measured time.
    NSMutableArray *params = NSMutableArray::array();
    if (call) sharedCoder(false)->parseMethod(doc, params);
    else sharedCoder(false)->parseResponse(doc, params);
    benchmark::DoNotOptimize(params);
  }
  state.counters["MB/s"] =
      benchmark::Counter(double(doc->length()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
void BM_ParseCall(benchmark::State &state) { parse(state, "xmlrpc_call.xml", true); }
void BM_ParseResponse(benchmark::State &state) { parse(state, "xmlrpc_response.xml", false); }
BENCHMARK(BM_ParseCall)->Name("xmlrpc/parse call")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseResponse)->Name("xmlrpc/parse response")->Unit(benchmark::kMillisecond);

long peakKiB() {
  // On Linux ru_maxrss is in KiB and is a high-water mark for the whole process: it rises and does
  // not fall when memory is freed.
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The peak memory one decode of the response adds (tree and values), in a
// process that has not decoded before: run it alone
// (--benchmark_filter='memory') for a figure that means anything.
void BM_ResponseMemory(benchmark::State &state) {
  NSData *doc = bytesOf(input("xmlrpc_response.xml"));
  long added = 0;
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    // Read after the input has been loaded, so the file's own bytes are not counted. Only growth
    // beyond the earlier peak shows: 50,000 KiB before and 58,192 after give 8,192 KiB, reported
    // as 8 MB.
    long before = peakKiB();
    NSMutableArray *params = NSMutableArray::array();
    sharedCoder(false)->parseResponse(doc, params);
    added = std::max(added, peakKiB() - before);
    benchmark::DoNotOptimize(params);
  }
  state.counters["peak added MB"] = double(added) / 1024.0;
}
// One pass only, since a second would reuse memory the first had freed and hardly move the peak.
BENCHMARK(BM_ResponseMemory)->Name("xmlrpc/parse response, peak memory added")->Iterations(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- escaping

const std::string &escapeText() {
  static const std::string text = [] {
    std::string t;
    const std::string &r = input("xmlrpc_response.xml");
    // The response's text with its markup characters kept: about one in
    // twenty characters needs a reference.
    while (t.size() < (1u << 20)) t += r;
    // Cuts the repeated text to exactly 1,048,576 bytes. The cut may fall inside a tag, which does
    // not matter because the escapers treat the input as plain text.
    t.resize(1u << 20);
    // Replaces each non-ASCII byte by one letter. The size stays the same, a character split by
    // the cut cannot leave invalid UTF-8, and bytes and characters become equal in number.
    for (char &c : t)
      if (static_cast<unsigned char>(c) >= 0x80) c = 'e';
    return t;
  }();
  return text;
}

void BM_Escape(benchmark::State &state) {
  ov::AutoreleasePool outer;
  // Converted once and held by the outer pool; the pools in the loop release only the escaped
  // results.
  NSString *s = NSString::stringWithUTF8String(escapeText().c_str());
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(stringByEscapingXML(s));
  }
  state.counters["MB/s"] = benchmark::Counter(double(escapeText().size()) * state.iterations() / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Escape)->Name("xml/escape 1 MiB (-stringByEscapingXML)")->Unit(benchmark::kMillisecond);

void BM_EscapeLibxml2(benchmark::State &state) {
  const std::string &t = escapeText();
  for (auto _ : state) {
    // Takes zero-terminated text and returns a new buffer that the caller must free with xmlFree,
    // so allocation and release are both timed.
    xmlChar *out = xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar *>(t.c_str()));
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  state.counters["MB/s"] = benchmark::Counter(double(t.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EscapeLibxml2)->Name("xml/escape 1 MiB (libxml2 xmlEncodeSpecialChars)")->Unit(benchmark::kMillisecond);

void BM_Unescape(benchmark::State &state) {
  ov::AutoreleasePool outer;
  std::string t;
  while (t.size() < (1u << 20)) t += "&amp;";
  // Each reference is five bytes, so the loop above stops at 209,716 copies, or 1,048,580 bytes.
  // The result is one ampersand for every five characters read, the densest case for this
  // reference.
  NSString *s = NSString::stringWithUTF8String(t.c_str());
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(stringByUnescapingXML(s));
  }
  state.counters["MB/s"] = benchmark::Counter(double(t.size()) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Unescape)->Name("xml/unescape 1 MiB of &amp;")->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- a small call

// Answers every request with one fixed response, a connection per request.
class LocalServer {
public:
  // Binds to port 0 on the loopback address, which lets the kernel choose a free port, and asks
  // for the number afterwards. The socket is already listening when the constructor returns, so a
  // client may connect at once and wait in the queue. The thread starts last because its loop
  // needs the finished descriptor.
  LocalServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(fd_, 64);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The order matters: the loop must have ended before the descriptor is closed, or it could poll
  // a closed or reused number. An idle loop notices the flag within about 50 ms.
  ~LocalServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/RPC2"; }

private:
  void loop() {
    const std::string body = "<?xml version=\"1.0\"?><methodResponse><params><param><value><i4>5</i4></value>"
                             "</param></params></methodResponse>";
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The timeout exists only to look at stop_ again; without it an idle server would block and
      // the destructor's join would hang.
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string in;
      char b[4096];
      for (;;) {
        ssize_t n = recv(c, b, sizeof b, 0);
        if (n <= 0) break;
        in.append(b, (size_t)n);
        size_t e = in.find("\r\n\r\n");
        if (e == std::string::npos) continue;
        size_t cl = in.find("Content-Length: ");
        // The 16 skips the length of "Content-Length: ". With the blank line at offset 150 and a
        // length of 200, reading goes on until 150 + 4 + 200 = 354 bytes are in. No such header
        // counts as an empty body. Reading the whole request first matters, as closing a socket
        // with unread data can reset the connection and lose the answer.
        size_t len = cl == std::string::npos ? 0 : strtoul(in.c_str() + cl + 16, nullptr, 10);
        if (in.size() >= e + 4 + len) break;
      }
      // MSG_NOSIGNAL turns a client that has already gone into a failed send instead of a SIGPIPE
      // that would end the process.
      send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  int fd_ = -1, port_ = 0;
  // Atomic because the destructor's thread sets it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_SmallCall(benchmark::State &state) {
  // Clears the variables by which HTTP clients commonly pick a proxy, so that the call goes
  // straight to the loopback server. This changes the environment of the whole process, not only
  // of this row.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("all_proxy");
  unsetenv("ALL_PROXY");
  LocalServer server;
  ov::AutoreleasePool outer;
  OVXMLRPC *rpc = OVXMLRPC::alloc()->initWithURL(NSString::stringWithUTF8String(server.url().c_str()));
  NSArray *params = NSArray::arrayWithObject(ov::asId(NSNumber::numberWithInt(2)));
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    id r = rpc->makeMethodCall("add"_ns, params, 5);
    // The server ignores the request and answers with the same integer each time, so the check is
    // on the kind of result: an array counts as success and anything else fails the row.
    if (!ov::send<BOOL>(r, OV_SEL(isKindOfClass:), NSArray::classObject())) state.SkipWithError("the call failed");
  }
  // Balances the alloc above; no pool owns the client.
  ov::send<void>(rpc, OV_SEL(release));
}
BENCHMARK(BM_SmallCall)->Name("xmlrpc/small call to a local server")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
