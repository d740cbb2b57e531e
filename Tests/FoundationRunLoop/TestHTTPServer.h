// A small HTTP/1.1 server on 127.0.0.1 with a port chosen at run time, for
// the URL-loading tests. One thread per connection; every wait is bounded and
// stop() ends them all.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rltest {

struct SeenRequest {
  std::string method, path, version, body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string &name) const; // "" when absent (any case)
  bool has(const std::string &name) const;
};

class TestHTTPServer {
public:
  TestHTTPServer();
  ~TestHTTPServer();
  int port() const { return port_; }
  std::string url(const std::string &path) const;
  std::vector<SeenRequest> requests() const;
  void stop();

private:
  void acceptLoop();
  void serve(int fd);
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex lock_;
  std::vector<std::thread> workers_;
  std::vector<SeenRequest> seen_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int unusedPort();

} // namespace rltest
