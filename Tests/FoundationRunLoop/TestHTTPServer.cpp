/*
 * A small HTTP server on the loopback address that gives fixed answers for a handful of paths and
 * remembers the requests it parsed. One thread accepts connections and starts a worker for each,
 * which reads a single request, records it, replies according to the path and closes. Waits are
 * cut into slices of 50 ms so that the stop flag is noticed soon. A mutex guards the worker list
 * and the recorded requests, which are handed out as a copy.
 */
#include "TestHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <strings.h>

namespace rltest {

namespace {

// A send may take only part of the data, so it repeats from the offset reached. MSG_NOSIGNAL turns
// a client that has gone away into a false result instead of a SIGPIPE that would end the test
// process.
bool sendAll(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += (size_t)n;
  }
  return true;
}

// Waits until the peer closes or the server stops (at most ten seconds).
void holdOpen(int fd, const std::atomic<bool> &stopping) {
  for (int i = 0; i < 200 && !stopping.load(); i++) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char b[256];
      // Bytes that arrive are thrown away; only a closed connection or an error ends the wait
      // early.
      if (recv(fd, b, sizeof b, 0) <= 0) return;
    }
  }
}

// The length is counted from the body, so "Hello, world" gives 12. Extra headers are pasted in as
// they are, so each must bring its own line ending.
std::string response(int status, const char *reason, const std::string &extraHeaders, const std::string &body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// Ignores case and answers the first match. An absent header and an empty one both give "", which
// is why has exists.
std::string SeenRequest::header(const std::string &name) const {
  for (auto &[n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return "";
}

bool SeenRequest::has(const std::string &name) const {
  for (auto &[n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return true;
  return false;
}

TestHTTPServer::TestHTTPServer() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname reads it back for url.
  addr.sin_port = 0;
  bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TestHTTPServer::~TestHTTPServer() { stop(); }

void TestHTTPServer::stop() {
  // The exchange lets one caller through, so the destructor does nothing after an explicit stop.
  if (stopping_.exchange(true)) return;
  // Joined before the workers are collected, so that no worker can be added after the list has
  // been taken.
  acceptThread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The list is moved out under the lock but joined without it, because a worker may still need
    // the lock to record its request.
    workers.swap(workers_);
  }
  for (auto &t : workers) t.join();
  close(listenFd_);
}

std::string TestHTTPServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> TestHTTPServer::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return seen_;
}

void TestHTTPServer::acceptLoop() {
  while (!stopping_.load()) {
    pollfd p{listenFd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> g(lock_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      close(fd);
    });
  }
}

void TestHTTPServer::serve(int fd) {
  std::string in;
  size_t headerEnd = std::string::npos;
  auto start = std::chrono::steady_clock::now();
  // Appends one chunk to the buffer. It answers false when the peer closes, the server stops, or
  // ten seconds have passed since the connection began, counted over all reads together.
  auto readMore = [&]() -> bool {
    while (!stopping_.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      pollfd p{fd, POLLIN, 0};
      int r = poll(&p, 1, 50);
      if (r == 0) continue;
      char b[4096];
      ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0) return false;
      in.append(b, (size_t)n);
      return true;
    }
    return false;
  };
  // The whole buffer is searched after each read, so a blank line split over two reads is still
  // found.
  while ((headerEnd = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > 65536 || !readMore()) return;
    // Such a client may never send a blank line, so it is answered now instead of at the time
    // limit.
    if (!in.empty() && (unsigned char)in[0] < 0x20) { // not HTTP (a TLS hello, say)
      sendAll(fd, response(400, "Bad Request", "", "not http"));
      return;
    }
  }
  SeenRequest req;
  std::string head = in.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // Splits at the first and last space. In "GET /hello HTTP/1.1" these are at 3 and 10, which
  // leaves six characters from position 4 as the path. With a single space both positions are
  // equal and the line is refused.
  size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) {
    sendAll(fd, response(400, "Bad Request", "", "bad request line"));
    return;
  }
  req.method = requestLine.substr(0, s1);
  req.path = requestLine.substr(s1 + 1, s2 - s1 - 1);
  req.version = requestLine.substr(s2 + 1);
  // The head was cut before the blank line, so a request without headers has no line end here and
  // the loop below is skipped.
  size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value[0] == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  // A missing header gives "", which atol turns into 0, so no body is waited for.
  size_t length = (size_t)atol(req.header("Content-Length").c_str());
  std::string body = in.substr(headerEnd + 4);
  while (body.size() < length) {
    // readMore appends to the input buffer, so whatever lies past the old size is the new part of
    // the body.
    size_t before = in.size();
    if (!readMore()) break;
    body += in.substr(before);
  }
  req.body = body.substr(0, length);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Recorded before the reply is sent, so a client that has its answer can already find the
    // request in requests.
    seen_.push_back(req);
  }
  const std::string &path = req.path;
  if (path == "/hello") {
    sendAll(fd, response(200, "OK", "Content-Type: text/plain; charset=utf-8\r\nX-Test: one\r\nX-Test: two\r\n",
                         "Hello, world"));
  } else if (path == "/chunked") {
    // Each chunk is led by its size in hexadecimal: 6, 7 and 5 bytes join to "first,second,third",
    // and the zero chunk ends the body.
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                "6\r\nfirst,\r\n7\r\nsecond,\r\n5\r\nthird\r\n0\r\n\r\n");
  } else if (path == "/missing") {
    sendAll(fd, response(404, "Not Found", "Content-Type: text/plain\r\n", "no such page"));
  } else if (path == "/redirect") {
    sendAll(fd, response(302, "Found", "Location: /hello\r\n", "moved"));
  } else if (path == "/echo") {
    sendAll(fd, response(200, "OK", "Content-Type: text/plain\r\n", req.method + ":" + req.body));
  } else if (path == "/stall") {
    // Promises a million bytes, sends five and keeps the connection open, which leaves the client
    // with a response that has begun but does not finish.
    if (sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\npart1")) holdOpen(fd, stopping_);
  } else if (path == "/hang") {
    // Sends nothing at all, not even a status line, so the client is left waiting for a response
    // to begin.
    holdOpen(fd, stopping_);
  } else if (path == "/auth") {
    if (req.header("Authorization") == "Basic dXNlcjpwYXNz")
      sendAll(fd, response(200, "OK", "", "welcome"));
    else
      sendAll(fd, response(401, "Unauthorized", "WWW-Authenticate: Basic realm=\"test\"\r\n", "who are you"));
  } else {
    sendAll(fd, response(404, "Not Found", "", "unknown path"));
  }
}

// Lets the system pick a port, reads its number and closes the socket without ever listening, so
// nothing started here answers on it.
int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

} // namespace rltest
