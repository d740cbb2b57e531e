// NSFileHandle: blocking reads and writes on a descriptor, and background
// accept/read operations driven by the run loop.
#include <Foundation/NSArray.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSException.h>
#include <Foundation/NSFileHandle.h>
#include <Foundation/NSNotification.h>
#include <Foundation/NSRunLoop.h>
#include <Foundation/NSString.h>
#include <Foundation/NSValue.h>
#include <Foundation/OVRef.h>

#include "NSRunLoopPrivate.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

OV_EXTERN_C NSString *const NSFileHandleOperationException = OV_STR("NSFileHandleOperationException");
OV_EXTERN_C NSString *const NSFileHandleConnectionAcceptedNotification =
    OV_STR("NSFileHandleConnectionAcceptedNotification");
OV_EXTERN_C NSString *const NSFileHandleReadCompletionNotification = OV_STR("NSFileHandleReadCompletionNotification");
OV_EXTERN_C NSString *const NSFileHandleReadToEndOfFileCompletionNotification =
    OV_STR("NSFileHandleReadToEndOfFileCompletionNotification");
OV_EXTERN_C NSString *const NSFileHandleDataAvailableNotification = OV_STR("NSFileHandleDataAvailableNotification");
OV_EXTERN_C NSString *const NSFileHandleNotificationFileHandleItem = OV_STR("NSFileHandleNotificationFileHandleItem");
OV_EXTERN_C NSString *const NSFileHandleNotificationDataItem = OV_STR("NSFileHandleNotificationDataItem");
OV_EXTERN_C NSString *const NSFileHandleError = OV_STR("NSFileHandleError");

namespace {

// Upper limit for one read call, and the size of the stack buffers below.
constexpr size_t kChunk = 65536;

enum class BackgroundKind { Accept, Read, ReadToEnd, WaitForData };

struct HandleWatch : ov::runloop::Watch {
  NSFileHandle *handle = nullptr; // not retained: the handle removes the watch before it goes
};

// State of the one background operation a handle may have. It exists from startBackground to
// stopBackground and is owned by the handle through the untyped _background field.
struct Background {
  BackgroundKind kind;
  // Kept so that the watch is removed from the run loop it was added to, even if another one is
  // current when the operation stops.
  std::shared_ptr<ov::runloop::Engine> engine;
  std::shared_ptr<HandleWatch> watch;
  std::string collected; // read to the end so far
};

Background *backgroundOf(NSFileHandle *h) { return static_cast<Background *>(h->_background); }

// Takes the error number as an argument, so the caller reads errno before any other call here can
// change it.
[[noreturn]] void operationFailed(const char *op, int error) {
  ov::raise(NSFileHandleOperationException, "[NSFileHandle %s]: %s", op, strerror(error));
}

// Run at the start of each descriptor operation. The flag is needed because closeFile leaves the
// old number in _fd, and the system may already have given that number to another file.
void checkOpen(NSFileHandle *h, const char *op) {
  if (h->_closed || h->_fd < 0) ov::raise(NSFileHandleOperationException, "[NSFileHandle %s]: file handle closed", op);
}

// Ends the operation, if there is one, and may be called repeatedly. The field is cleared first,
// so a nested call finds nothing to do. Afterwards any Background pointer the caller still holds
// is dangling.
void stopBackground(NSFileHandle *h) {
  Background *bg = backgroundOf(h);
  if (!bg) return;
  h->_background = nullptr;
  if (bg->engine && bg->watch) bg->engine->removeWatch(bg->watch);
  delete bg;
}

// If fstat fails the descriptor is treated as a non-socket, and the following write reports the
// real error.
bool isSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Retries when a signal interrupts the read. It returns 0 at end of file and -1 with errno set on
// failure, and may deliver fewer bytes than asked.
ssize_t readSome(int fd, char *buffer, size_t size) {
  ssize_t n;
  do n = read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// One write without SIGPIPE: sockets say so per call, pipes get the signal
// blocked for the call and any pending one taken away again.
ssize_t writeSome(int fd, const char *bytes, size_t size, bool socket) {
  if (socket) {
    ssize_t n;
    do n = send(fd, bytes, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }
  sigset_t pipeOnly, previous;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  // Records whether a SIGPIPE was already waiting before this write, because that one belongs to
  // someone else and must not be swallowed.
  bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
  ssize_t n;
  do n = write(fd, bytes, size);
  while (n < 0 && errno == EINTR);
  int saved = errno;
  // EPIPE means that the write raised SIGPIPE, which is now pending because it is blocked. The
  // zero timeout takes it away without waiting; left pending, it would be delivered as soon as the
  // old mask returns.
  if (n < 0 && errno == EPIPE && !wasPending) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // The signal calls above may overwrite errno, and writeData reports the value left by the write.
  errno = saved;
  return n;
}

NSData *dataOf(const std::string &bytes) { return NSData::dataWithBytes(bytes.data(), (NSUInteger)bytes.size()); }

// Returns an owned reference; callers adopt it, autorelease it or keep it for good.
NSFileHandle *newHandle(int fd, bool closeOnDealloc) {
  return reinterpret_cast<NSFileHandle *>(NSFileHandle::alloc())->initWithFileDescriptor(fd, closeOnDealloc);
}

void post(NSFileHandle *h, NSString *name, NSDictionary *info) {
  NSNotificationCenter::defaultCenter()->postNotificationName(name, reinterpret_cast<id>(h), info);
}

NSDictionary *errorInfo(int error) {
  return NSDictionary::dictionaryWithObject(reinterpret_cast<id>(NSNumber::numberWithInt(error)), NSFileHandleError);
}

// Called by the run loop when the watched descriptor is ready. Each finished operation is stopped
// before its notification is posted, so that an observer can start the next one from its handler;
// startBackground would otherwise raise because one is still in progress. Plain returns without a
// stop leave the watch in place for the next readiness.
void backgroundReady(void *context, int fd, short revents) {
  NSFileHandle *h = static_cast<HandleWatch *>(context)->handle;
  Background *bg = backgroundOf(h);
  // Ignores a late call for an operation that has been stopped, or for a descriptor that is not
  // the handle's own.
  if (!bg || h->_fd != fd) return;
  ov::Ref<NSFileHandle> keep(h); // observers may let go of it
  ov::AutoreleasePool pool;
  switch (bg->kind) {
  case BackgroundKind::Accept: {
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    // The client vanished or the call was interrupted, so there is nothing to report and the
    // handle goes on listening.
    if (client < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) return;
    // Saved at once, because removing the watch may change errno.
    int error = errno;
    stopBackground(h);
    if (client < 0) {
      post(h, NSFileHandleConnectionAcceptedNotification, errorInfo(error));
      return;
    }
    // The new handle closes the client socket when it is deallocated. An observer that wants the
    // connection must retain the handle, as the reference here ends with this block.
    ov::Ref<NSFileHandle> accepted = ov::adopt(newHandle(client, true));
    post(h, NSFileHandleConnectionAcceptedNotification,
         NSDictionary::dictionaryWithObject(reinterpret_cast<id>(accepted.get()), NSFileHandleNotificationFileHandleItem));
    return;
  }
  case BackgroundKind::WaitForData:
    // Nothing is read here; the observer fetches the waiting data itself.
    stopBackground(h);
    post(h, NSFileHandleDataAvailableNotification, nullptr);
    return;
  case BackgroundKind::Read:
  case BackgroundKind::ReadToEnd: {
    char buffer[kChunk];
    ssize_t n = readSome(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Taken from bg now, since stopBackground frees it.
    bool toEnd = bg->kind == BackgroundKind::ReadToEnd;
    NSString *name = toEnd ? NSFileHandleReadToEndOfFileCompletionNotification : NSFileHandleReadCompletionNotification;
    if (n < 0) {
      int error = errno;
      // The bytes gathered before the failure are moved out before bg is freed, and they are
      // posted along with the error. For a plain Read they are empty.
      std::string got = std::move(bg->collected);
      stopBackground(h);
      NSMutableDictionary *info = NSMutableDictionary::dictionary();
      info->setObject(reinterpret_cast<id>(NSNumber::numberWithInt(error)), NSFileHandleError);
      info->setObject(reinterpret_cast<id>(dataOf(got)), NSFileHandleNotificationDataItem);
      post(h, name, info);
      return;
    }
    // One chunk is taken per readiness, so other run loop sources get their turn. For 100000 bytes
    // the reads may give 65536, then 34464, then 0, and only the 0 completes the operation.
    if (toEnd && n > 0) {
      bg->collected.append(buffer, (size_t)n);
      return;
    }
    // Reached by a finished ReadToEnd or by any successful Read. A Read that meets end of file has
    // n equal to 0 and posts empty data.
    std::string got = toEnd ? std::move(bg->collected) : std::string(buffer, (size_t)n);
    stopBackground(h);
    post(h, name, NSDictionary::dictionaryWithObject(reinterpret_cast<id>(dataOf(got)), NSFileHandleNotificationDataItem));
    return;
  }
  }
  (void)revents;
}

// Registers a watch with the current thread's run loop, which therefore has to run in one of the
// given modes for the notification to arrive. The handle is not retained, so the caller must keep
// it alive until then; deallocating it cancels the operation.
void startBackground(NSFileHandle *h, BackgroundKind kind, NSArray *modes, const char *op) {
  checkOpen(h, op);
  if (h->_background)
    ov::raise(NSFileHandleOperationException, "[NSFileHandle %s]: a background operation is already in progress", op);
  if (kind == BackgroundKind::Accept) {
    // A connection may be gone again between readiness and accept.
    int flags = fcntl(h->_fd, F_GETFL);
    // Without this flag, accept4 would block the whole run loop when the pending connection has
    // disappeared. The flag is not cleared afterwards.
    if (flags >= 0) fcntl(h->_fd, F_SETFL, flags | O_NONBLOCK);
  }
  auto *bg = new Background{kind, ov::runloop::engineOf(NSRunLoop::currentRunLoop()), std::make_shared<HandleWatch>(), {}};
  bg->watch->handle = h;
  bg->watch->fd = h->_fd;
  bg->watch->events = POLLIN;
  bg->watch->ready = &backgroundReady;
  // A raw pointer back to the watch itself, valid as long as a shared pointer to the watch exists.
  bg->watch->context = bg->watch.get();
  h->_background = bg;
  NSUInteger n = modes ? modes->count() : 0;
  // A null array and an empty one both mean the default mode.
  if (n == 0) {
    bg->engine->addWatch(bg->watch, ov::runloop::kDefaultMode);
    return;
  }
  // The same watch is added once for each mode; stopBackground makes a single removeWatch call for
  // it.
  for (NSUInteger i = 0; i < n; i++)
    bg->engine->addWatch(bg->watch, ov::runloop::modeName(reinterpret_cast<NSString *>(modes->objectAtIndex(i))));
}

id handleInitClose(NSFileHandle *self, SEL, int fd, BOOL closeOnDealloc) {
  self = reinterpret_cast<NSFileHandle *>(ov::sendSuper<id>(NSFileHandle::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  self->_fd = fd;
  self->_closeOnDealloc = closeOnDealloc ? YES : NO;
  // A negative descriptor gives a handle that counts as closed from the start, so its operations
  // raise instead of reaching the system.
  self->_closed = fd < 0 ? YES : NO;
  return reinterpret_cast<id>(self);
}

// The descriptor stays the caller's to close, as closeOnDealloc is NO. The selector can be null
// because handleInitClose ignores it.
id handleInit(NSFileHandle *self, SEL, int fd) { return handleInitClose(self, nullptr, fd, NO); }

void handleDealloc(NSFileHandle *self, SEL) {
  // Comes first because the watch points to this handle without retaining it, and because the
  // descriptor must not be closed while it is still watched.
  stopBackground(self);
  if (self->_closeOnDealloc && !self->_closed && self->_fd >= 0) close(self->_fd);
  ov::sendSuper<void>(NSFileHandle::classObject(), self, OV_SEL(dealloc));
}

NSString *handleDescription(NSFileHandle *self, SEL) {
  return NSString::stringWithFormat("<NSFileHandle: %p> fd %d%s"_ns, (void *)self, self->_fd,
                                    self->_closed ? " (closed)" : "");
}

// Creates each standard handle on first use, once even with several threads, and keeps it for the
// life of the process. The argument must be 0, 1 or 2, as it indexes both arrays.
NSFileHandle *standardHandle(int fd) {
  static NSFileHandle *handles[3] = {nullptr, nullptr, nullptr};
  static std::once_flag once[3];
  std::call_once(once[fd], [fd] { handles[fd] = newHandle(fd, false); });
  return handles[fd];
}

// Answers null for a missing path or a failed open instead of raising. No caller passes O_CREAT or
// O_TRUNC, so a missing file is not created and opening for writing keeps the existing contents.
NSFileHandle *openedAt(NSString *path, int flags) {
  const char *p = path ? path->UTF8String() : nullptr;
  if (!p) return nullptr;
  int fd;
  do fd = open(p, flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return reinterpret_cast<NSFileHandle *>(newHandle(fd, true)->autorelease());
}

NSFileHandle *classStdin() { return NSFileHandle::fileHandleWithStandardInput(); }
NSFileHandle *classStdout() { return NSFileHandle::fileHandleWithStandardOutput(); }
NSFileHandle *classStderr() { return NSFileHandle::fileHandleWithStandardError(); }
NSFileHandle *classNull() { return NSFileHandle::fileHandleWithNullDevice(); }
NSFileHandle *classReading(NSString *p) { return NSFileHandle::fileHandleForReadingAtPath(p); }
NSFileHandle *classWriting(NSString *p) { return NSFileHandle::fileHandleForWritingAtPath(p); }
NSFileHandle *classUpdating(NSString *p) { return NSFileHandle::fileHandleForUpdatingAtPath(p); }

} // namespace

NSFileHandle *NSFileHandle::fileHandleWithStandardInput() { return standardHandle(0); }
NSFileHandle *NSFileHandle::fileHandleWithStandardOutput() { return standardHandle(1); }
NSFileHandle *NSFileHandle::fileHandleWithStandardError() { return standardHandle(2); }
NSFileHandle *NSFileHandle::fileHandleWithNullDevice() { return openedAt("/dev/null"_ns, O_RDWR); }
NSFileHandle *NSFileHandle::fileHandleForReadingAtPath(NSString *path) { return openedAt(path, O_RDONLY); }
NSFileHandle *NSFileHandle::fileHandleForWritingAtPath(NSString *path) { return openedAt(path, O_WRONLY); }
NSFileHandle *NSFileHandle::fileHandleForUpdatingAtPath(NSString *path) { return openedAt(path, O_RDWR); }

// A regular file is read from the current offset to its end. Anything else gets a single read,
// which may block until data arrives and returns at most 65536 bytes; empty data then means end of
// file.
NSData *NSFileHandle::availableData() {
  checkOpen(this, "availableData");
  struct stat st;
  if (fstat(_fd, &st) == 0 && S_ISREG(st.st_mode)) return readDataToEndOfFile();
  char buffer[kChunk];
  ssize_t n = readSome(_fd, buffer, sizeof buffer);
  if (n < 0) operationFailed("availableData", errno);
  return NSData::dataWithBytes(buffer, (NSUInteger)n);
}

NSData *NSFileHandle::readDataToEndOfFile() {
  checkOpen(this, "readDataToEndOfFile");
  std::string all;
  char buffer[kChunk];
  for (;;) {
    ssize_t n = readSome(_fd, buffer, sizeof buffer);
    if (n < 0) operationFailed("readDataToEndOfFile", errno);
    if (n == 0) break;
    all.append(buffer, (size_t)n);
    // dataOf casts the size to NSUInteger, so the total is held to what 32 bits can express,
    // 4294967295 bytes.
    if (all.size() > 0xffffffffull) ov::raise(NSFileHandleOperationException, "[NSFileHandle readDataToEndOfFile]: more than 4 GB");
  }
  return dataOf(all);
}

// Loops because a pipe or socket may deliver less than asked. The result is shorter than length
// only when end of file comes first.
NSData *NSFileHandle::readDataOfLength(NSUInteger length) {
  checkOpen(this, "readDataOfLength:");
  std::string all;
  char buffer[kChunk];
  while (all.size() < length) {
    // Never asks for more than is still missing, so no byte beyond length is consumed. For a
    // length of 100000, after a full first read of 65536 the second asks for 34464.
    size_t want = std::min(sizeof buffer, (size_t)length - all.size());
    ssize_t n = readSome(_fd, buffer, want);
    if (n < 0) operationFailed("readDataOfLength:", errno);
    if (n == 0) break;
    all.append(buffer, (size_t)n);
  }
  return dataOf(all);
}

void NSFileHandle::writeData(NSData *data) {
  checkOpen(this, "writeData:");
  if (!data) ov::raise(NSInvalidArgumentException, "[NSFileHandle writeData:]: nil data");
  const char *bytes = static_cast<const char *>(data->bytes());
  size_t left = data->length();
  // Determined once for the whole loop, as the type of an open descriptor does not change.
  bool socket = isSocket(_fd);
  // A write may accept only part of the data, so the rest is offered again until nothing is left.
  // If a later write fails, the earlier parts have already gone out.
  while (left) {
    ssize_t n = writeSome(_fd, bytes, left, socket);
    if (n < 0) operationFailed("writeData:", errno);
    bytes += n;
    left -= (size_t)n;
  }
}

// Raises on descriptors that cannot seek, such as pipes and sockets, because lseek fails there.
unsigned long long NSFileHandle::offsetInFile() {
  checkOpen(this, "offsetInFile");
  off_t at = lseek(_fd, 0, SEEK_CUR);
  if (at < 0) operationFailed("offsetInFile", errno);
  return (unsigned long long)at;
}

unsigned long long NSFileHandle::seekToEndOfFile() {
  checkOpen(this, "seekToEndOfFile");
  off_t at = lseek(_fd, 0, SEEK_END);
  if (at < 0) operationFailed("seekToEndOfFile", errno);
  return (unsigned long long)at;
}

void NSFileHandle::seekToFileOffset(unsigned long long offset) {
  checkOpen(this, "seekToFileOffset:");
  // A larger offset would turn negative in the cast to off_t. In that case lseek is not called and
  // errno means nothing, so EINVAL is reported instead.
  if (offset > (unsigned long long)INT64_MAX || lseek(_fd, (off_t)offset, SEEK_SET) < 0)
    operationFailed("seekToFileOffset:", offset > (unsigned long long)INT64_MAX ? EINVAL : errno);
}

void NSFileHandle::truncateFileAtOffset(unsigned long long offset) {
  checkOpen(this, "truncateFileAtOffset:");
  if (offset > (unsigned long long)INT64_MAX) operationFailed("truncateFileAtOffset:", EINVAL);
  if (ftruncate(_fd, (off_t)offset) < 0) operationFailed("truncateFileAtOffset:", errno);
  // ftruncate leaves the file position alone, so it is moved to the new end; otherwise the next
  // write could start beyond it and leave a gap.
  if (lseek(_fd, (off_t)offset, SEEK_SET) < 0) operationFailed("truncateFileAtOffset:", errno);
}

void NSFileHandle::synchronizeFile() {
  checkOpen(this, "synchronizeFile");
  // EINVAL and EROFS mean that the descriptor does not support syncing, as with a pipe or socket,
  // and are not treated as failures.
  if (fsync(_fd) < 0 && errno != EINVAL && errno != EROFS) operationFailed("synchronizeFile", errno);
}

// A second call does nothing. The descriptor is closed even if the handle was made with
// closeOnDealloc NO, and setting _closed keeps dealloc from closing it again.
void NSFileHandle::closeFile() {
  if (_closed) return;
  // The watch has to go before the close, since the system may reuse the number at once and the
  // run loop would then watch a different file.
  stopBackground(this);
  if (_fd >= 0) close(_fd);
  _closed = YES;
}

// The variants without modes pass null, which startBackground takes as the default mode.
void NSFileHandle::acceptConnectionInBackgroundAndNotify() { acceptConnectionInBackgroundAndNotifyForModes(nullptr); }
void NSFileHandle::acceptConnectionInBackgroundAndNotifyForModes(NSArray *modes) {
  startBackground(this, BackgroundKind::Accept, modes, "acceptConnectionInBackgroundAndNotify");
}
void NSFileHandle::readInBackgroundAndNotify() { readInBackgroundAndNotifyForModes(nullptr); }
void NSFileHandle::readInBackgroundAndNotifyForModes(NSArray *modes) {
  startBackground(this, BackgroundKind::Read, modes, "readInBackgroundAndNotify");
}
void NSFileHandle::readToEndOfFileInBackgroundAndNotify() { readToEndOfFileInBackgroundAndNotifyForModes(nullptr); }
void NSFileHandle::readToEndOfFileInBackgroundAndNotifyForModes(NSArray *modes) {
  startBackground(this, BackgroundKind::ReadToEnd, modes, "readToEndOfFileInBackgroundAndNotify");
}
void NSFileHandle::waitForDataInBackgroundAndNotify() { waitForDataInBackgroundAndNotifyForModes(nullptr); }
void NSFileHandle::waitForDataInBackgroundAndNotifyForModes(NSArray *modes) {
  startBackground(this, BackgroundKind::WaitForData, modes, "waitForDataInBackgroundAndNotify");
}

OV_REGISTER_CLASS(NSFileHandle, NSObject) {
  cls.ivar("_fd", &NSFileHandle::_fd);
  cls.ivar("_closeOnDealloc", &NSFileHandle::_closeOnDealloc);
  cls.ivar("_closed", &NSFileHandle::_closed);
  // The type string is given explicitly: to the runtime the field is a plain void pointer, while
  // only backgroundOf knows its real type.
  cls.ivar("_background", &NSFileHandle::_background, "^v");
  cls.classMethod<&classStdin>("fileHandleWithStandardInput");
  cls.classMethod<&classStdout>("fileHandleWithStandardOutput");
  cls.classMethod<&classStderr>("fileHandleWithStandardError");
  cls.classMethod<&classNull>("fileHandleWithNullDevice");
  cls.classMethod<&classReading>("fileHandleForReadingAtPath:");
  cls.classMethod<&classWriting>("fileHandleForWritingAtPath:");
  cls.classMethod<&classUpdating>("fileHandleForUpdatingAtPath:");
  cls.imp("initWithFileDescriptor:", &handleInit);
  cls.imp("initWithFileDescriptor:closeOnDealloc:", &handleInitClose);
  cls.imp("dealloc", &handleDealloc);
  cls.imp("description", &handleDescription);
  cls.method<&NSFileHandle::fileDescriptor>("fileDescriptor");
  cls.method<&NSFileHandle::availableData>("availableData");
  cls.method<&NSFileHandle::readDataToEndOfFile>("readDataToEndOfFile");
  cls.method<&NSFileHandle::readDataOfLength>("readDataOfLength:");
  cls.method<&NSFileHandle::writeData>("writeData:");
  cls.method<&NSFileHandle::offsetInFile>("offsetInFile");
  cls.method<&NSFileHandle::seekToEndOfFile>("seekToEndOfFile");
  cls.method<&NSFileHandle::seekToFileOffset>("seekToFileOffset:");
  cls.method<&NSFileHandle::truncateFileAtOffset>("truncateFileAtOffset:");
  cls.method<&NSFileHandle::synchronizeFile>("synchronizeFile");
  cls.method<&NSFileHandle::closeFile>("closeFile");
  cls.method<&NSFileHandle::acceptConnectionInBackgroundAndNotify>("acceptConnectionInBackgroundAndNotify");
  cls.method<&NSFileHandle::acceptConnectionInBackgroundAndNotifyForModes>(
      "acceptConnectionInBackgroundAndNotifyForModes:");
  cls.method<&NSFileHandle::readInBackgroundAndNotify>("readInBackgroundAndNotify");
  cls.method<&NSFileHandle::readInBackgroundAndNotifyForModes>("readInBackgroundAndNotifyForModes:");
  cls.method<&NSFileHandle::readToEndOfFileInBackgroundAndNotify>("readToEndOfFileInBackgroundAndNotify");
  cls.method<&NSFileHandle::readToEndOfFileInBackgroundAndNotifyForModes>(
      "readToEndOfFileInBackgroundAndNotifyForModes:");
  cls.method<&NSFileHandle::waitForDataInBackgroundAndNotify>("waitForDataInBackgroundAndNotify");
  cls.method<&NSFileHandle::waitForDataInBackgroundAndNotifyForModes>("waitForDataInBackgroundAndNotifyForModes:");
}
