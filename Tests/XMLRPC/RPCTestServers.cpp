/*
 * Gives tests servers on the loopback address: one inside the process that answers from a handler,
 * and one run as a child process that reports its own port. The in-process server has one thread
 * that accepts connections and one worker per connection, which reads a single request, records
 * it, asks the handler and sends the answer. The workers and the recorded requests are shared
 * under one mutex. The waiting loops use short polls and watch a stop flag, which is what lets the
 * destructor join the threads.
 */
#include "RPCTestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace rpctest {

namespace {

// send() may take only part of the data, so it is repeated from the offset reached. MSG_NOSIGNAL
// turns a client that has hung up into a false return, where SIGPIPE would end the test program.
bool sendAll(int fd, const std::string &s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += (size_t)n;
  }
  return true;
}

} // namespace

// Names compare without regard to case, as HTTP asks, and the first match wins. A missing header
// and an empty one both give "".
std::string Request::header(const std::string &name) const {
  for (auto &[n, v] : headers)
    if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
  return "";
}

// Each extra header must end in its own line break, because Content-Length follows directly. The
// length is the body's size in bytes.
std::string httpAnswer(int status, const std::string &body, const std::string &extraHeaders) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extraHeaders +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

CannedServer::CannedServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one and getsockname() reads it back. Listening
  // starts before the thread does, so a client can connect as soon as the constructor returns.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  listen(listenFd_, 16);
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  accept_ = std::thread([this] {
    while (!stopping_.load()) {
      pollfd p{listenFd_, POLLIN, 0};
      // The wait ends after 50 ms at most, which bounds how long the destructor waits for this
      // thread.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      workers_.emplace_back([this, fd] {
        serve(fd);
        close(fd);
      });
    }
  });
}

// The order matters. Once the accepting thread has ended no worker can be added, so the swapped
// list is complete. The joins happen outside the lock because a worker needs it to record its
// request and would otherwise deadlock. The listening socket closes last, when nobody polls it.
CannedServer::~CannedServer() {
  stopping_ = true;
  accept_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(lock_);
    workers.swap(workers_);
  }
  for (auto &t : workers) t.join();
  close(listenFd_);
}

std::string CannedServer::url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<Request> CannedServer::requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return seen_;
}

void CannedServer::serve(int fd) {
  std::string in;
  auto start = std::chrono::steady_clock::now();
  // False means the server is stopping, the client closed, reading failed or 20 seconds have
  // passed. The time counts from the start of the connection, not from the last read.
  auto readMore = [&] {
    while (!stopping_.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) == 0) continue;
      char b[65536];
      ssize_t n = recv(fd, b, sizeof b, 0);
      if (n <= 0) return false;
      in.append(b, (size_t)n);
      return true;
    }
    return false;
  };
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos)
    if (!readMore()) return;
  Request r;
  std::string head = in.substr(0, end);
  size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  // In "POST /RPC2 HTTP/1.1" the spaces are at 4 and 10, so the path is the 5 characters from
  // index 5.
  size_t s1 = line.find(' '), s2 = line.rfind(' ');
  r.method = line.substr(0, s1);
  r.path = s1 == std::string::npos ? "" : line.substr(s1 + 1, s2 - s1 - 1);
  for (size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2; pos < head.size();) {
    size_t e = head.find("\r\n", pos);
    // The last header has no line break, as the search for the blank line cut it off. It runs to
    // the end of the text, and the step of two then ends the loop.
    if (e == std::string::npos) e = head.size();
    std::string h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string v = h.substr(colon + 1);
      while (!v.empty() && v[0] == ' ') v.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), v);
    }
    pos = e + 2;
  }
  // Without the header this is 0 and the body is empty. If the client stops early, the part that
  // arrived is still recorded.
  size_t length = (size_t)atol(r.header("Content-Length").c_str());
  while (in.size() - end - 4 < length)
    if (!readMore()) break;
  r.body = in.substr(end + 4, length);
  {
    // Recorded before the handler runs, so a client that has its answer will find its request in
    // requests(). The handler is called without the lock and on worker threads, possibly several
    // at once.
    std::lock_guard<std::mutex> g(lock_);
    seen_.push_back(r);
  }
  std::string answer = handler_(r);
  if (!answer.empty()) {
    sendAll(fd, answer);
    return;
  }
  // An empty answer means no answer: the connection stays open, and what arrives is dropped, until
  // the client closes or the server stops.
  while (!stopping_.load()) { // hold the connection open
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char b[256];
      if (recv(fd, b, sizeof b, 0) <= 0) return;
    }
  }
}

PeerProcess::PeerProcess(const std::vector<std::string> &argv) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) || pipe2(fromChild, O_CLOEXEC)) return;
  pid_ = fork();
  if (pid_ == 0) {
    // The copies made by dup2 survive the exec, while the original pipe ends are marked
    // close-on-exec and vanish.
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Leaves without running the parent's exit handlers or flushing its copied buffers.
    _exit(127);
  }
  // The parent drops the child's ends, so reading reports the end of the stream if the child dies
  // before it announces a port.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  std::string line;
  auto start = std::chrono::steady_clock::now();
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char b[256];
    ssize_t n = read(out_, b, sizeof b);
    if (n <= 0) break;
    line.append(b, (size_t)n);
  }
  // "PORT 8080" gives 8080, read after the five characters of the prefix. With any other first
  // line port_ is left as it was.
  if (line.rfind("PORT ", 0) == 0) port_ = atoi(line.c_str() + 5);
}

PeerProcess::~PeerProcess() {
  // The test matters because kill() with 0 or -1 would signal whole groups of processes. The wait
  // then collects the child so that no zombie stays.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st;
    waitpid(pid_, &st, 0);
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
}

std::string PeerProcess::url(const std::string &scheme, const std::string &path) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Proxy settings from the environment would send loopback requests elsewhere. Both spellings are
// handled because clients differ in which they read, and child processes started later inherit the
// result.
void clearProxies() {
  for (const char *v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
    unsetenv(v);
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  setenv("no_proxy", "127.0.0.1,localhost", 1);
}

// Binds to a port the system chooses, notes it and closes the socket, so nothing listens there on
// return. The number is not reserved afterwards.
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

} // namespace rpctest
