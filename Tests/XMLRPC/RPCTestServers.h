// Servers for the client tests, all on 127.0.0.1 at run-time ports: an
// in-process HTTP server answering with canned bytes, and peer processes
// (Python's and Perl's XML-RPC servers) ended by their process id.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace rpctest {

struct Request {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string &name) const;
};

// One thread per connection; the handler answers the whole raw HTTP
// response, or "" to hold the connection open until the client goes away.
class CannedServer {
public:
  using Handler = std::function<std::string(const Request &)>;
  explicit CannedServer(Handler handler);
  ~CannedServer();
  std::string url(const std::string &path = "/RPC2") const;
  std::vector<Request> requests() const;

private:
  void serve(int fd);
  Handler handler_;
  int listenFd_ = -1, port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_;
  mutable std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<Request> seen_;
};

// "HTTP/1.1 <status>" with a body and Connection: close.
std::string httpAnswer(int status, const std::string &body, const std::string &extraHeaders = "");

// A child process that prints "PORT n" first; SIGTERM and reaped on destruction.
class PeerProcess {
public:
  explicit PeerProcess(const std::vector<std::string> &argv);
  ~PeerProcess();
  int port() const { return port_; }
  std::string url(const std::string &scheme = "http", const std::string &path = "/RPC2") const;

private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  int port_ = 0;
};

// Clears the proxy variables so that loopback traffic stays direct.
void clearProxies();

// A port on 127.0.0.1 where nothing listens.
int unusedPort();

} // namespace rpctest
