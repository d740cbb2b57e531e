// The transfer under NSURLConnection: one libcurl easy handle in a multi
// handle of its own, driven by a run-loop engine (curl's sockets become
// engine watches, curl's time-out an engine timer). libcurl callbacks only
// queue events; the connection delivers them to its delegate after curl has
// returned, so no delegate code and no exception ever runs inside libcurl.
//
// Everything is guarded by the core's recursive mutex: engine callbacks,
// the connection's own calls and a -cancel from another thread.
#pragma once

#include "NSRunLoopEngine.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef void CURLM;
typedef void CURL;

namespace ov::urlload {

struct Spec {
  std::string url;
  std::string method = "GET";
  std::vector<std::string> headerLines; // "Name: value"
  std::string body;
  bool hasBody = false;
  bool acceptEncodingGiven = false;
  bool hasCredential = false;
  std::string user, password;
  // TLS client certificate, its key and the key's password, trusted CAs
  // (PEM files); empty when not given.
  std::string tlsCertificate, tlsKey, tlsKeyPassword, tlsCAFile;
};

enum class EventKind { Headers, Data, Done };

struct Event {
  EventKind kind;
  uint64_t generation = 0;
  // Headers
  int status = 0;
  std::string httpVersion;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string effectiveURL;
  // Data
  std::string bytes;
  // Done
  int curlCode = 0;
  std::string errorText;
  std::string contentType; // Headers with status 0 and Done: for transfers without HTTP headers (file:)
  long long contentLength = -1;
};

class Core : public std::enable_shared_from_this<Core> {
public:
  // Hooks into the owning connection, called with the mutex held.
  struct Hooks {
    void (*eventsQueued)(void *owner) = nullptr; // new events are waiting
    void (*idleTimerFired)(void *owner) = nullptr;
    void (*kicked)(void *owner) = nullptr;
  };

  Core();
  ~Core();
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;

  std::recursive_mutex mutex;
  void *owner = nullptr; // the connection (cleared when it stops)
  Hooks hooks;

  // Where the transfer runs; one engine, any number of modes.
  bool schedule(const std::shared_ptr<runloop::Engine> &engine, const std::string &mode);
  bool isScheduled() const { return engine_ != nullptr; }

  // Starts the transfer for spec, replacing a running one (its events are
  // dropped). False, with a message, when libcurl refuses the request.
  bool start(const Spec &spec, uint64_t generation, std::string &error);
  // Stops the transfer and every timer and watch.
  void stop();
  bool transferRunning() const { return easy_ != nullptr; }

  std::deque<Event> events;
  double lastActivity = 0;

  void armIdleTimer(double at);
  // Runs the kicked hook from the run loop, soon.
  void kick();

private:
  friend struct CurlCallbacks;
  struct SocketWatch;
  struct CoreTimer;
  enum class TimerKind { Curl, Idle, Kick };

  // Frees the easy handle (off the multi handle first) and its header list.
  void releaseTransfer();
  void setCurlTimer(long timeoutMs);
  void socketChanged(int fd, int what);
  void afterCurl();
  void collectDone();
  void headerLine(const char *line, size_t length);
  void bodyBytes(const char *bytes, size_t length);
  void describeTransfer(Event &e); // content type, length and URL as curl knows them
  void timerFired(TimerKind kind);
  void watchReady(int fd, short revents);
  std::shared_ptr<CoreTimer> makeTimer(TimerKind kind);
  void scheduleTimer(const std::shared_ptr<CoreTimer> &timer, double at);

  std::shared_ptr<runloop::Engine> engine_;
  std::vector<std::string> modes_;
  CURLM *multi_ = nullptr;
  CURL *easy_ = nullptr;
  void *headerList_ = nullptr; // curl_slist
  Spec spec_;
  uint64_t generation_ = 0;
  char errorBuffer_[256] = {0};
  std::vector<std::pair<int, std::shared_ptr<SocketWatch>>> watches_;
  std::shared_ptr<CoreTimer> curlTimer_, idleTimer_, kickTimer_;
  // The header block being read.
  int blockStatus_ = 0;
  std::string blockVersion_;
  std::vector<std::pair<std::string, std::string>> blockFields_;
  bool sawHeaders_ = false; // a final header block was queued for this transfer
  bool skippingBlock_ = false; // a 401 that curl answers itself with the credential
  Event heldBlock_;
  std::string heldBody_;
  bool holding_ = false;
  int authBlocks_ = 0;
  long long progressDown_ = -1, progressUp_ = -1;
};

} // namespace ov::urlload
