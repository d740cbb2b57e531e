// File handles (a listening socket accepting a loopback connection, reads in
// the background, writes to a closed pipe) and hosts.
#include "RunLoopTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using ov::Ref;

// Null data prints as "(nil)" and empty data as "", so a test can tell the two apart. The explicit
// length keeps zero bytes inside the data.
std::string bytesOf(NSData *d) { return d ? std::string(static_cast<const char *>(d->bytes()), d->length()) : "(nil)"; }

// Runs the current loop until done (at most five seconds).
void runUntil(const bool &done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Each pass runs the loop for at most 0.1 seconds, so the flag and the deadline are looked at
  // again even when no event arrives. The flag is a reference to a plain bool, so it has to be set
  // on this thread, from a callback the loop runs. A timeout returns silently; callers check the
  // outcome themselves.
  while (!done && std::chrono::steady_clock::now() < until)
    NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.1));
}

// Returns a loopback socket that is already listening and stores its port in the reference
// parameter. The caller owns the descriptor.
int listeningSocket(int &port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still zero from the initialiser, so the system picks a free port and parallel runs
  // don't collide. getsockname then reads back the chosen port, in network byte order.
  bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
  listen(fd, 4);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

TEST(FileHandles, ListeningHandleAcceptsALoopbackConnection) {
  ov::AutoreleasePool pool;
  int port = 0;
  int fd = listeningSocket(port);
  // YES makes the handle close the descriptor when it is deallocated, so the test never closes fd
  // itself.
  Ref<NSFileHandle> listener = ov::adopt(NSFileHandle::alloc()->initWithFileDescriptor(fd, YES));
  EXPECT_EQ(listener->fileDescriptor(), fd);
  bool accepted = false;
  Ref<NSFileHandle> connection;
  // The lambda captures locals by reference, so the observer is removed before the test ends.
  Ref<RLBlockTarget> observer = ov::adopt(RLBlockTarget::make([&](id note) {
    auto *n = reinterpret_cast<NSNotification *>(note);
    EXPECT_EQ(n->object(), reinterpret_cast<id>(listener.get()));
    connection = reinterpret_cast<NSFileHandle *>(n->userInfo()->objectForKey(NSFileHandleNotificationFileHandleItem));
    accepted = true;
  }));
  NSNotificationCenter::defaultCenter()->addObserver(reinterpret_cast<id>(observer.get()), rltest::invokeSel(),
                                                     NSFileHandleConnectionAcceptedNotification,
                                                     reinterpret_cast<id>(listener.get()));
  // The observer is registered before accepting starts, so the notification can't be posted
  // unseen.
  listener->acceptConnectionInBackgroundAndNotify();
  EXPECT_THROW(listener->acceptConnectionInBackgroundAndNotify(), ov::Exception); // one at a time
  std::string reply;
  // The client needs its own thread because connect and recv block while this thread is busy
  // running the loop.
  std::thread client([&] {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    if (connect(c, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
      send(c, "ping", 4, MSG_NOSIGNAL);
      char b[16];
      // MSG_WAITALL with a 16-byte buffer waits for 16 bytes or the end of the stream. "pong" has
      // only 4, so recv returns once the other side closes.
      ssize_t n = recv(c, b, sizeof b, MSG_WAITALL);
      if (n > 0) reply.assign(b, (size_t)n);
    }
    close(c);
  });
  runUntil(accepted);
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(connection);
  EXPECT_EQ(bytesOf(connection->readDataOfLength(4)), "ping");
  connection->writeData(NSData::dataWithBytes("pong", 4));
  // Must come before the join: closing ends the stream that the client's recv is waiting on, and
  // without it the join would hang.
  connection->closeFile();
  // The client thread writes reply, so it may be read only after the join.
  client.join();
  EXPECT_EQ(reply, "pong");
  EXPECT_THROW(connection->writeData(NSData::dataWithBytes("x", 1)), ov::Exception);
  NSNotificationCenter::defaultCenter()->removeObserver(reinterpret_cast<id>(observer.get()));
}

TEST(FileHandles, BackgroundReadsOfAPipe) {
  ov::AutoreleasePool pool;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Ref<NSFileHandle> reader = ov::adopt(NSFileHandle::alloc()->initWithFileDescriptor(fds[0], YES));
  Ref<NSFileHandle> writer = ov::adopt(NSFileHandle::alloc()->initWithFileDescriptor(fds[1], YES));
  std::vector<std::string> got;
  bool done = false;
  Ref<RLBlockTarget> observer = ov::adopt(RLBlockTarget::make([&](id note) {
    auto *n = reinterpret_cast<NSNotification *>(note);
    got.push_back(rltest::utf8(n->name()) + ":" +
                  bytesOf(reinterpret_cast<NSData *>(n->userInfo()->objectForKey(NSFileHandleNotificationDataItem))));
    done = true;
  }));
  auto *center = NSNotificationCenter::defaultCenter();
  // A null name matches any notification the reader posts, which is why the observer records the
  // name with the data.
  center->addObserver(reinterpret_cast<id>(observer.get()), rltest::invokeSel(), nullptr, reinterpret_cast<id>(reader.get()));
  writer->writeData(NSData::dataWithBytes("abc", 3));
  reader->readInBackgroundAndNotify();
  runUntil(done);
  // Reset before the next request, otherwise runUntil would return at once on the flag left by the
  // first read.
  done = false;
  reader->readToEndOfFileInBackgroundAndNotify();
  writer->writeData(NSData::dataWithBytes("def", 3));
  writer->writeData(NSData::dataWithBytes("ghi", 3));
  // End of file arrives only when the write end is closed. Until then the read keeps collecting,
  // so the two writes come back as one "defghi".
  writer->closeFile();
  runUntil(done);
  EXPECT_EQ(got, (std::vector<std::string>{"NSFileHandleReadCompletionNotification:abc",
                                           "NSFileHandleReadToEndOfFileCompletionNotification:defghi"}));
  center->removeObserver(reinterpret_cast<id>(observer.get()));
}

TEST(FileHandles, WritingToAPipeWithoutReaderRaisesInsteadOfKillingTheProcess) {
  ov::AutoreleasePool pool;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // With the only read end gone, a write fails with EPIPE. It also raises SIGPIPE, whose default
  // action ends the process, so the handle has to keep that signal from taking effect.
  close(fds[0]);
  Ref<NSFileHandle> writer = ov::adopt(NSFileHandle::alloc()->initWithFileDescriptor(fds[1], YES));
  try {
    writer->writeData(NSData::dataWithBytes("x", 1));
    FAIL() << "no exception";
  } catch (ov::Exception &e) {
    // The text joins the exception name, the class and method, and the system's message for the
    // error.
    EXPECT_STREQ(e.what(), "NSFileHandleOperationException: [NSFileHandle writeData:]: Broken pipe");
  }
}

TEST(FileHandles, FilesStandardHandlesAndSeeking) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(NSFileHandle::fileHandleWithStandardInput()->fileDescriptor(), 0);
  EXPECT_EQ(NSFileHandle::fileHandleWithStandardOutput()->fileDescriptor(), 1);
  EXPECT_EQ(NSFileHandle::fileHandleWithStandardError()->fileDescriptor(), 2);
  // Compares pointers: both calls must return the same object.
  EXPECT_EQ(NSFileHandle::fileHandleWithStandardError(), NSFileHandle::fileHandleWithStandardError());
  EXPECT_EQ(NSFileHandle::fileHandleForReadingAtPath("/nonexistent/file"_ns), nullptr);
  // mkstemp replaces the X characters in place, so this has to be a writable array. Its descriptor
  // is closed straight away because the handles below open the file by path.
  char path[] = "/tmp/rlfhXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  NSString *p = NSString::stringWithUTF8String(path);
  NSFileHandle *out = NSFileHandle::fileHandleForUpdatingAtPath(p);
  ASSERT_NE(out, nullptr);
  out->writeData(NSData::dataWithBytes("hello world", 11));
  EXPECT_EQ(out->offsetInFile(), 11u);
  // Offset 6 skips "hello " and leaves "world" to read.
  out->seekToFileOffset(6);
  EXPECT_EQ(bytesOf(out->readDataToEndOfFile()), "world");
  // Cuts the file to "hello", so the end is at 5, and the second handle later reads "hel" and then
  // "lo".
  out->truncateFileAtOffset(5);
  EXPECT_EQ(out->seekToEndOfFile(), 5u);
  out->synchronizeFile();
  out->closeFile();
  EXPECT_THROW(out->readDataToEndOfFile(), ov::Exception);
  NSFileHandle *in = NSFileHandle::fileHandleForReadingAtPath(p);
  EXPECT_EQ(bytesOf(in->readDataOfLength(3)), "hel");
  EXPECT_EQ(bytesOf(in->availableData()), "lo");
  // At the end of the file a read gives empty data; null would have printed as "(nil)".
  EXPECT_EQ(bytesOf(in->readDataOfLength(10)), "");
  unlink(path);
}

TEST(Hosts, NamesResolveThroughTheSystemResolver) {
  ov::AutoreleasePool pool;
  NSHost *local = NSHost::hostWithName("localhost"_ns);
  ASSERT_NE(local, nullptr);
  // Needs a machine where localhost resolves to the IPv4 loopback address.
  EXPECT_EQ(rltest::utf8(local->address()), "127.0.0.1");
  EXPECT_EQ(rltest::utf8(local->name()), "localhost");
  EXPECT_TRUE(local->addresses()->containsObject(reinterpret_cast<id>("127.0.0.1"_ns)));
  NSHost *numeric = NSHost::hostWithAddress("127.0.0.1"_ns);
  ASSERT_NE(numeric, nullptr);
  // One host was looked up by address and the other by name, yet they are equal because they share
  // an address.
  EXPECT_TRUE(numeric->isEqualToHost(local));
  // A dotted address is also accepted where a name is expected.
  EXPECT_EQ(NSHost::hostWithName("127.0.0.1"_ns)->address()->isEqualToString("127.0.0.1"_ns), YES);
  // A label longer than 63 bytes is refused by the resolver itself.
  EXPECT_EQ(NSHost::hostWithName(NSString::stringWithUTF8String((std::string(70, 'b') + ".invalid").c_str())), nullptr);
  EXPECT_EQ(NSHost::hostWithAddress("not an address"_ns), nullptr);
  // A null name gives a null host, the same result as a failed lookup, and raises nothing.
  EXPECT_EQ(NSHost::hostWithName(nullptr), nullptr);
}

} // namespace
