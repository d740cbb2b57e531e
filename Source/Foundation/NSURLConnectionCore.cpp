// libcurl's multi interface driven by a run-loop engine.
#include "NSURLConnectionCore.h"

#include "OVCurl.h"

#include <algorithm>
#include <cstring>
#include <poll.h>

namespace ov::urlload {

namespace {

// One mutex for each kind of shared data, indexed by the curl_lock_data value libcurl passes, so a
// DNS lookup need not wait for work on TLS sessions.
std::mutex shareLocks[CURL_LOCK_DATA_LAST];

void shareLock(CURL *, curl_lock_data data, curl_lock_access, void *) { shareLocks[data].lock(); }
void shareUnlock(CURL *, curl_lock_data data, void *) { shareLocks[data].unlock(); }

// DNS answers and TLS sessions are shared by every transfer of the process.
CURLSH *sharedState() {
  // The static initializer runs once even when several threads make their first Core together. The
  // share is kept for the life of the process, and a failed curl_share_init leaves it null.
  static CURLSH *share = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURLSH *sh = curl_share_init();
    if (sh) {
      // The lock callbacks are set before anything is shared, because transfers on different
      // threads may use the share at once.
      curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &shareLock);
      curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &shareUnlock);
      curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return sh;
  }();
  return share;
}

// Strips spaces, tabs and line ends from the tail, then spaces and tabs from the front: " a b
// \r\n" gives "a b". The test of n before p[n - 1] keeps empty or all-blank input in bounds, and
// both give an empty string.
std::string trimmed(const char *p, size_t n) {
  while (n && (p[n - 1] == '\r' || p[n - 1] == '\n' || p[n - 1] == ' ' || p[n - 1] == '\t')) n--;
  size_t a = 0;
  while (a < n && (p[a] == ' ' || p[a] == '\t')) a++;
  return std::string(p + a, n - a);
}

} // namespace

// Holds the Core weakly, since the Core owns its watches and a strong pointer back would form a
// cycle that keeps both alive.
struct Core::SocketWatch : runloop::Watch {
  std::weak_ptr<Core> core;
};

struct Core::CoreTimer : runloop::Timer {
  std::weak_ptr<Core> core;
  TimerKind kind;
};

// Static functions with the signatures libcurl and the run loop expect. The curl ones get the Core
// as a raw pointer, while the run-loop ones lock a weak pointer first, so an entry that fires
// after the Core is gone does nothing.
struct CurlCallbacks {
  static int socket(CURL *, curl_socket_t s, int what, void *userp, void *) {
    static_cast<Core *>(userp)->socketChanged((int)s, what);
    return 0;
  }
  static int timer(CURLM *, long timeoutMs, void *userp) {
    static_cast<Core *>(userp)->setCurlTimer(timeoutMs);
    return 0;
  }
  static size_t header(char *buffer, size_t size, size_t count, void *userp) {
    static_cast<Core *>(userp)->headerLine(buffer, size * count);
    // libcurl takes any other count than the one it passed as a failure and ends the transfer, so
    // the full size is returned here and in write.
    return size * count;
  }
  static size_t write(char *buffer, size_t size, size_t count, void *userp) {
    static_cast<Core *>(userp)->bodyBytes(buffer, size * count);
    return size * count;
  }
  static int progress(void *userp, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto *core = static_cast<Core *>(userp);
    // libcurl also calls this while nothing moves, so lastActivity advances only when a byte count
    // in either direction has changed.
    if (dlNow != core->progressDown_ || ulNow != core->progressUp_) {
      core->progressDown_ = dlNow;
      core->progressUp_ = ulNow;
      core->lastActivity = runloop::now();
    }
    (void)dlTotal;
    (void)ulTotal;
    // A nonzero result would abort the transfer.
    return 0;
  }
  static void watchReady(void *context, int fd, short revents) {
    auto *w = static_cast<Core::SocketWatch *>(context);
    // The locked pointer also keeps the Core alive until the call returns, even if a hook drops
    // the last other reference.
    if (std::shared_ptr<Core> core = w->core.lock()) core->watchReady(fd, revents);
  }
  static void timerFired(void *context) {
    auto *t = static_cast<Core::CoreTimer *>(context);
    if (std::shared_ptr<Core> core = t->core.lock()) core->timerFired(t->kind);
  }
};

Core::Core() {
  // The first transfer of the process opens libcurl.
  if (!ov::curl::load()) return;
  sharedState();
  multi_ = curl_multi_init();
  if (multi_) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlCallbacks::socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlCallbacks::timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  }
}

Core::~Core() {
  // stop detaches the easy handle first, since a multi handle should be cleaned up only after its
  // transfers have been removed.
  stop();
  if (multi_) curl_multi_cleanup(multi_);
}

// Ties the Core to one engine and adds a mode to it. A different engine is refused with false;
// repeating a known mode returns true and registers nothing twice.
bool Core::schedule(const std::shared_ptr<runloop::Engine> &engine, const std::string &mode) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (engine_ && engine_ != engine) return false;
  engine_ = engine;
  if (std::find(modes_.begin(), modes_.end(), mode) != modes_.end()) return true;
  modes_.push_back(mode);
  // Entries already registered join the new mode too.
  for (auto &[fd, w] : watches_)
    if (w->live) engine_->addWatch(w, mode);
  for (auto *t : {&curlTimer_, &idleTimer_, &kickTimer_})
    if (*t && (*t)->scheduled) engine_->addTimer(*t, mode);
  return true;
}

std::shared_ptr<Core::CoreTimer> Core::makeTimer(TimerKind kind) {
  auto t = std::make_shared<CoreTimer>();
  // weak_from_this is empty during construction, which is why timers are made on first use and not
  // in the constructor.
  t->core = weak_from_this();
  t->kind = kind;
  t->fire = &CurlCallbacks::timerFired;
  // The context is the timer's own address, so timerFired can get back both the Core and the kind.
  t->context = t.get();
  return t;
}

// Moves a timer that is already scheduled, or else adds it to every mode known so far. Without an
// engine it does nothing.
void Core::scheduleTimer(const std::shared_ptr<CoreTimer> &timer, double at) {
  if (!engine_) return;
  if (timer->scheduled) {
    engine_->setFireTime(timer, at);
    return;
  }
  timer->fireTime = at;
  for (auto &mode : modes_) engine_->addTimer(timer, mode);
}

void Core::armIdleTimer(double at) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!idleTimer_) idleTimer_ = makeTimer(TimerKind::Idle);
  scheduleTimer(idleTimer_, at);
}

// Makes the kicked hook run from the run loop instead of on the caller's stack, by setting a timer
// that is due at once.
void Core::kick() {
  std::lock_guard<std::recursive_mutex> g(mutex);
  if (!kickTimer_) kickTimer_ = makeTimer(TimerKind::Kick);
  scheduleTimer(kickTimer_, runloop::now());
}

// libcurl keeps a single timeout and replaces it with each call. A negative value cancels it;
// otherwise milliseconds become an absolute time in seconds, so 250 means now plus 0.25. Zero
// means due at once, and the work still happens from timerFired.
void Core::setCurlTimer(long timeoutMs) {
  if (!curlTimer_) curlTimer_ = makeTimer(TimerKind::Curl);
  if (timeoutMs < 0) {
    if (engine_) engine_->removeTimer(curlTimer_);
    return;
  }
  scheduleTimer(curlTimer_, runloop::now() + (double)timeoutMs / 1000.0);
}

// Mirrors libcurl's interest in a socket as a run-loop watch. It is called from inside curl calls
// such as curl_multi_socket_action, which watchReady and timerFired make with the mutex held.
void Core::socketChanged(int fd, int what) {
  auto it = std::find_if(watches_.begin(), watches_.end(), [fd](auto &p) { return p.first == fd; });
  if (what == CURL_POLL_REMOVE) {
    if (it != watches_.end()) {
      // The engine lets go of the watch before the list drops its own reference. The descriptor
      // number may be reused later, so a stale entry must not stay behind.
      if (engine_) engine_->removeWatch(it->second);
      watches_.erase(it);
    }
    return;
  }
  // CURL_POLL_INOUT has both bits set and so becomes POLLIN | POLLOUT.
  short events = (short)(((what & CURL_POLL_IN) ? POLLIN : 0) | ((what & CURL_POLL_OUT) ? POLLOUT : 0));
  if (it != watches_.end()) {
    if (engine_) engine_->setEvents(it->second, events);
    return;
  }
  auto w = std::make_shared<SocketWatch>();
  w->core = weak_from_this();
  w->fd = fd;
  w->events = events;
  w->ready = &CurlCallbacks::watchReady;
  w->context = w.get();
  watches_.emplace_back(fd, w);
  if (engine_)
    for (auto &mode : modes_) engine_->addWatch(w, mode);
}

void Core::watchReady(int fd, short revents) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  // An event can still be delivered after its transfer was released, and then there is nothing to
  // drive.
  if (!multi_ || !easy_) return;
  // Errors and hang-ups are passed on along with readiness: POLLIN | POLLHUP becomes
  // CURL_CSELECT_IN | CURL_CSELECT_ERR, so curl can read what is left and also notice the close.
  int flags = ((revents & POLLIN) ? CURL_CSELECT_IN : 0) | ((revents & POLLOUT) ? CURL_CSELECT_OUT : 0) |
              ((revents & (POLLERR | POLLHUP | POLLNVAL)) ? CURL_CSELECT_ERR : 0);
  int running = 0;
  curl_multi_socket_action(multi_, (curl_socket_t)fd, flags, &running);
  afterCurl();
}

void Core::timerFired(TimerKind kind) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  switch (kind) {
  case TimerKind::Curl:
    if (multi_ && easy_) {
      int running = 0;
      // CURL_SOCKET_TIMEOUT tells curl that time has passed rather than that a socket is ready.
      // This is also how a newly added transfer gets going, through the timeout curl requests for
      // it.
      curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
      afterCurl();
    }
    break;
  case TimerKind::Idle:
    if (owner && hooks.idleTimerFired) hooks.idleTimerFired(owner);
    break;
  case TimerKind::Kick:
    if (owner && hooks.kicked) hooks.kicked(owner);
    break;
  }
}

void Core::afterCurl() {
  collectDone();
  // The hook runs with the mutex held. As the mutex is recursive, the hook may call back into the
  // Core on the same thread.
  if (!events.empty() && owner && hooks.eventsQueued) hooks.eventsQueued(owner);
}

// Turns curl's completion message into a Done event, placed after all headers and data of the
// transfer, and then frees the handle.
void Core::collectDone() {
  CURLMsg *msg;
  int left = 0;
  while (multi_ && (msg = curl_multi_info_read(multi_, &left))) {
    if (msg->msg != CURLMSG_DONE || msg->easy_handle != easy_) continue;
    Event done{EventKind::Done};
    done.generation = generation_;
    done.curlCode = (int)msg->data.result;
    // The error buffer holds the more specific text when curl filled it; otherwise the general
    // text for the code is used.
    done.errorText = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(msg->data.result);
    // The details must be read before releaseTransfer, because curl_easy_getinfo needs the live
    // handle.
    describeTransfer(done);
    if (holding_) { // curl did not retry the 401 after all: it is the answer
      // The held header block goes first and its body second, so the receiver sees the usual order
      // of headers, data, done.
      events.push_back(heldBlock_);
      if (!heldBody_.empty()) {
        Event data{EventKind::Data};
        data.generation = generation_;
        data.bytes = std::move(heldBody_);
        events.push_back(std::move(data));
      }
      holding_ = false;
      heldBody_.clear();
    }
    events.push_back(std::move(done));
    releaseTransfer();
    if (engine_ && curlTimer_) engine_->removeTimer(curlTimer_);
  }
}

void Core::describeTransfer(Event &e) {
  if (!easy_) return;
  char *type = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) e.contentType = type;
  // The length stays -1 when the server did not announce one.
  curl_off_t length = -1;
  if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) e.contentLength = length;
  char *url = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) e.effectiveURL = url;
}

// Receives one header line per call and builds up a block: a status line opens it, fields fill it
// and an empty line closes it. A single transfer can bring several blocks, for example an interim
// 100, a 401 and then a 200.
void Core::headerLine(const char *line, size_t length) {
  lastActivity = runloop::now();
  if (length >= 5 && memcmp(line, "HTTP/", 5) == 0) {
    std::string status = trimmed(line, length);
    size_t space = status.find(' ');
    // "HTTP/1.1 404 Not Found" gives version "HTTP/1.1" and status 404. With no space, the whole
    // text is the version and the status is 0.
    blockVersion_ = status.substr(0, space);
    blockStatus_ = space == std::string::npos ? 0 : atoi(status.c_str() + space + 1);
    blockFields_.clear();
    if (holding_) { // curl answered the challenge itself: the 401 is history
      holding_ = false;
      heldBody_.clear();
    }
    skippingBlock_ = false;
    return;
  }
  std::string text = trimmed(line, length);
  if (text.empty()) {
    if (blockStatus_ == 0) return; // not HTTP
    // Interim responses such as 100 are dropped, as the final response follows in a block of its
    // own.
    if (blockStatus_ >= 100 && blockStatus_ < 200) {
      blockStatus_ = 0;
      blockFields_.clear();
      return;
    }
    Event headers{EventKind::Headers};
    headers.generation = generation_;
    headers.status = blockStatus_;
    headers.httpVersion = blockVersion_;
    headers.fields = std::move(blockFields_);
    char *url = nullptr;
    // The address is only borrowed from the easy handle, so it is copied into the event here.
    if (easy_ && curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) headers.effectiveURL = url;
    blockFields_.clear();
    bool challenge = blockStatus_ == 401 || blockStatus_ == 407;
    blockStatus_ = 0;
    // The counter goes up only for a challenge met with a credential. A second 401 therefore finds
    // it at 1 and is queued as an ordinary response, which is how a rejected credential becomes
    // visible.
    if (challenge && spec_.hasCredential && authBlocks_++ == 0) {
      // With a credential curl answers the first challenge itself; the 401
      // only counts if no second answer follows.
      heldBlock_ = std::move(headers);
      holding_ = true;
      skippingBlock_ = true;
      return;
    }
    sawHeaders_ = true;
    events.push_back(std::move(headers));
    return;
  }
  // A line that starts with a blank continues the previous field, so its text is joined to that
  // value with one space.
  if ((line[0] == ' ' || line[0] == '\t') && !blockFields_.empty()) { // folded continuation
    blockFields_.back().second += " " + text;
    return;
  }
  size_t colon = text.find(':');
  // Lines with no colon or with an empty name are ignored. Later colons stay in the value, so
  // "Host: a:80" gives "Host" and "a:80".
  if (colon == std::string::npos || colon == 0) return;
  blockFields_.emplace_back(trimmed(text.data(), colon), trimmed(text.data() + colon + 1, text.size() - colon - 1));
}

void Core::bodyBytes(const char *bytes, size_t length) {
  lastActivity = runloop::now();
  if (!length) return;
  if (skippingBlock_) {
    // The body of a held challenge is kept aside, because it is delivered only if that challenge
    // turns out to be the final answer.
    heldBody_.append(bytes, length);
    return;
  }
  if (!sawHeaders_ && blockStatus_ == 0) {
    // No HTTP header block (file:, ftp:): what curl knows stands in for one,
    // so the response still comes before the data.
    Event headers{EventKind::Headers};
    headers.generation = generation_;
    describeTransfer(headers);
    sawHeaders_ = true;
    events.push_back(std::move(headers));
  }
  // Adjacent chunks of one transfer are merged: 1000 bytes followed by 24 leave one Data event of
  // 1024 bytes if the queue was not drained in between. The generation check keeps transfers
  // apart.
  if (!events.empty() && events.back().kind == EventKind::Data && events.back().generation == generation_) {
    events.back().bytes.append(bytes, length);
    return;
  }
  Event data{EventKind::Data};
  data.generation = generation_;
  data.bytes.assign(bytes, length);
  events.push_back(std::move(data));
}

// The handle leaves the multi before it is destroyed, and the header list is freed last because
// curl does not copy it. Calling this with nothing active is harmless.
void Core::releaseTransfer() {
  if (easy_) {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  curl_slist_free_all(static_cast<curl_slist *>(headerList_));
  headerList_ = nullptr;
}

// Sets up a transfer and hands it to the multi handle; the run loop then drives it. On failure it
// returns false with the reason in error.
bool Core::start(const Spec &spec, uint64_t generation, std::string &error) {
  std::lock_guard<std::recursive_mutex> g(mutex);
  // The old transfer must go before spec_ is overwritten, since its handle may still point into
  // the old body.
  releaseTransfer();
  events.clear();
  spec_ = spec;
  generation_ = generation;
  errorBuffer_[0] = 0;
  blockStatus_ = 0;
  blockFields_.clear();
  sawHeaders_ = skippingBlock_ = holding_ = false;
  heldBody_.clear();
  authBlocks_ = 0;
  // Starting from -1 makes even a first report of 0 bytes count as a change.
  progressDown_ = progressUp_ = -1;
  lastActivity = runloop::now();
  if (!multi_) {
    if (!ov::curl::load(&error)) return false;
    error = "unable to make a transfer";
    return false;
  }
  CURL *e = curl_easy_init();
  if (!e) {
    error = "unable to make a transfer";
    return false;
  }
  curl_easy_setopt(e, CURLOPT_SHARE, sharedState());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
  // Keeps libcurl from using signals, which do not mix with transfers on several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are not followed, so a 3xx response arrives as an ordinary Headers event.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps a proxy's reply to CONNECT out of headerLine, where it would look like a response of its
  // own.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlCallbacks::header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlCallbacks::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlCallbacks::progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
  // The progress callback is called only while NOPROGRESS is off.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  // This result is checked, so a libcurl that rejects the protocol list makes start fail instead
  // of running without the limit.
  CURLcode rc = curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp,file");
  if (rc == CURLE_OK) rc = curl_easy_setopt(e, CURLOPT_URL, spec_.url.c_str());
  if (rc != CURLE_OK) {
    error = curl_easy_strerror(rc);
    curl_easy_cleanup(e);
    return false;
  }
  if (!spec_.acceptEncodingGiven) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  const std::string &m = spec_.method;
  if (m == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (m == "POST" || (spec_.hasBody && m != "GET")) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so the body has to stay untouched in spec_ while
    // the transfer lives. The explicit size lets it contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, spec_.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)spec_.body.size());
    // A PUT with a body is set up as a POST and then renamed. A body given with GET or HEAD is not
    // sent.
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else if (m != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }
  curl_slist *list = nullptr;
  for (auto &line : spec_.headerLines) list = curl_slist_append(list, line.c_str());
  headerList_ = list;
  if (list) curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
  // TLS material from the request; peer and host verification stay on.
  if (!spec_.tlsCertificate.empty()) curl_easy_setopt(e, CURLOPT_SSLCERT, spec_.tlsCertificate.c_str());
  if (!spec_.tlsKey.empty()) curl_easy_setopt(e, CURLOPT_SSLKEY, spec_.tlsKey.c_str());
  if (!spec_.tlsKeyPassword.empty()) curl_easy_setopt(e, CURLOPT_KEYPASSWD, spec_.tlsKeyPassword.c_str());
  if (!spec_.tlsCAFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, spec_.tlsCAFile.c_str());
  if (spec_.hasCredential) {
    curl_easy_setopt(e, CURLOPT_USERNAME, spec_.user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, spec_.password.c_str());
    // With any scheme allowed, curl waits for the server's challenge before choosing one, which is
    // why headerLine expects a first 401 or 407 and holds it back.
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, (long)CURLAUTH_ANY);
  }
  // Set before the handle is added, so that callbacks already find the active transfer; the
  // failure branch clears it again.
  easy_ = e;
  if (curl_multi_add_handle(multi_, e) != CURLM_OK) {
    easy_ = nullptr;
    curl_easy_cleanup(e);
    error = "unable to start the transfer";
    return false;
  }
  return true;
}

// Drops the transfer, its run-loop entries and all events not yet taken. The engine, the modes and
// the multi handle remain, so start can be called again.
void Core::stop() {
  std::lock_guard<std::recursive_mutex> g(mutex);
  releaseTransfer();
  if (engine_) {
    for (auto &[fd, w] : watches_) engine_->removeWatch(w);
    for (auto *t : {&curlTimer_, &idleTimer_, &kickTimer_})
      if (*t) engine_->removeTimer(*t);
  }
  watches_.clear();
  events.clear();
  holding_ = skippingBlock_ = false;
  heldBody_.clear();
}

} // namespace ov::urlload
