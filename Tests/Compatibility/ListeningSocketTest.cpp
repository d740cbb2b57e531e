// Listening file handles: addresses, services, a real loopback connection
// accepted through the file handle's background accept, and the logged
// refusals that leave no descriptor open.
#include "CompatibilitySupport.h"

#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using compatibility_test::ns;
using compatibility_test::openDescriptorCount;
using compatibility_test::str;

namespace {

// Receives notifications for a test through a callback it does not own.
struct CSNotificationTarget : NSObject {
  OV_DECLARE_CLASS(CSNotificationTarget)
  std::function<void(NSNotification *)> *_callback;
  // The function object belongs to the test's stack frame, so the observer has to be removed
  // before that frame ends. With no callback set, a notification is ignored.
  void received(NSNotification *note) {
    if (_callback) (*_callback)(note);
  }
};

} // namespace

// Ties the selector to the C++ method. The notification center delivers by selector, so this
// string must match the one passed to addObserver.
OV_REGISTER_CLASS(CSNotificationTarget, NSObject) { cls.method<&CSNotificationTarget::received>("received:"); }

namespace {

// Sends the message under test. Nil stands for any address, a port picked by the system and the
// default protocol. A refusal comes back as nil with a logged line. The handle lives until the
// surrounding pool drains unless the caller keeps it in a Ref.
NSFileHandle *server(NSString *address, NSString *service, NSString *protocol) {
  return ov::send<NSFileHandle *>(NSFileHandle::classObject(), OV_SEL(fileHandleAsServerAtAddress:service:protocol:),
                                  address, service, protocol);
}

// Asks the kernel which address the socket really has, the one way to learn a port it picked
// itself. If the call fails, the zeroed structure gives family 0 and port 0. The port is in
// network byte order, so callers apply ntohs.
sockaddr_in localName(int fd) {
  sockaddr_in sin{};
  socklen_t len = sizeof sin;
  getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
  return sin;
}

int optionOf(int fd, int option) {
  // Starts at -1 so that a failed getsockopt cannot pass for an option that is off.
  int value = -1;
  socklen_t len = sizeof value;
  getsockopt(fd, SOL_SOCKET, option, &value, &len);
  return value;
}

// A port no one listens on right now (the system picked it, then let go).
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is still 0 here, which asks the kernel to choose a free one; localName then
  // reads the choice back.
  bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin);
  const int port = ntohs(localName(fd).sin_port);
  close(fd);
  return port;
}

// A services-database entry for the protocol whose port needs no privilege
// and is free on 127.0.0.1 now, with that port; an empty name when none is.
std::pair<std::string, int> unprivilegedService(const char *protocol) {
  std::pair<std::string, int> found{"", 0};
  setservent(0);
  while (struct servent *e = getservent()) {
    // s_port is an int holding a port in network byte order, so it is cut to 16 bits before the
    // swap.
    const int port = ntohs(uint16_t(e->s_port));
    if (strcmp(e->s_proto, protocol) != 0 || port <= 1024) continue;
    // The probe is a TCP socket even when the entry is for udp, because the server under test
    // opens a stream socket whatever the protocol name says.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(uint16_t(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0;
    close(fd);
    // The name must lead back to this entry (a name may be listed twice).
    struct servent *again = free ? getservbyname(e->s_name, protocol) : nullptr;
    if (again && ntohs(uint16_t(again->s_port)) == port) {
      found = {e->s_name, port};
      break;
    }
  }
  endservent();
  return found;
}

TEST(ListeningSocket, AllNilListensOnAnyAddressAndAChosenPort) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  NSFileHandle *h = server(nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  const int fd = h->fileDescriptor();
  EXPECT_EQ(str(ov::send<NSString *>(h, OV_SEL(socketAddress))), "0.0.0.0");
  EXPECT_EQ(str(socketAddress(h)), "0.0.0.0");
  const sockaddr_in sin = localName(fd);
  EXPECT_EQ(sin.sin_family, AF_INET);
  EXPECT_NE(ntohs(sin.sin_port), 0);
  EXPECT_EQ(optionOf(fd, SO_TYPE), SOCK_STREAM);
  // SO_ACCEPTCONN is 1 only after listen() has succeeded, so the handle arrives ready to accept
  // and not merely bound.
  EXPECT_EQ(optionOf(fd, SO_ACCEPTCONN), 1);
  EXPECT_EQ(optionOf(fd, SO_REUSEADDR), 1);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(log.lines().empty());
}

TEST(ListeningSocket, AcceptsALoopbackConnectionInTheBackground) {
  ov::AutoreleasePool pool;
  // Service "0" leaves the choice of port to the kernel, so the number has to be read back from
  // the socket before the client can connect.
  ov::Ref<NSFileHandle> listener = server("127.0.0.1"_ns, "0"_ns, nullptr);
  ASSERT_TRUE(listener);
  EXPECT_EQ(str(socketAddress(listener.get())), "127.0.0.1");
  const int port = ntohs(localName(listener->fileDescriptor()).sin_port);
  ASSERT_NE(port, 0);

  ov::Ref<NSFileHandle> connection;
  bool accepted = false;
  // Runs inside runMode on the test's own thread, so the plain bool needs no atomic. The Ref
  // assignment retains the accepted handle, which otherwise might not outlive the notification.
  std::function<void(NSNotification *)> onAccept = [&](NSNotification *note) {
    EXPECT_EQ(note->object(), ov::asId(listener.get()));
    connection = reinterpret_cast<NSFileHandle *>(note->userInfo()->objectForKey(NSFileHandleNotificationFileHandleItem));
    accepted = true;
  };
  ov::Ref<CSNotificationTarget> target =
      ov::adopt(reinterpret_cast<CSNotificationTarget *>(ov::send<id>(CSNotificationTarget::alloc(), OV_SEL(init))));
  target->_callback = &onAccept;
  NSNotificationCenter *center = NSNotificationCenter::defaultCenter();
  center->addObserver(ov::asId(target.get()), OV_SEL(received:), NSFileHandleConnectionAcceptedNotification,
                      ov::asId(listener.get()));
  // Comes after addObserver so that no accepted connection can be announced before someone is
  // registered to hear it.
  listener->acceptConnectionInBackgroundAndNotify();

  std::string reply;
  // The client needs its own thread because connect and recv block, while this thread has to keep
  // the run loop turning for the accept to be noticed.
  std::thread client([&] {
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval patience{10, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    if (connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
      send(c, "ping", 4, MSG_NOSIGNAL);
      char b[16];
      // MSG_WAITALL waits for all 16 bytes or the end of the stream. The answer has 4, so this
      // receive normally ends when the server side closes its handle, not when "pong" arrives.
      const ssize_t n = recv(c, b, sizeof b, MSG_WAITALL);
      if (n > 0) reply.assign(b, size_t(n));
    }
    close(c);
  });
  // A failing ASSERT returns early, and destroying a std::thread that is still joinable terminates
  // the process. Declared after the variables the client uses, this guard is destroyed first and
  // joins while they are still alive.
  struct Join {
    std::thread &t;
    ~Join() {
      if (t.joinable()) t.join(); // the client's receive times out if nobody answers
    }
  } join{client};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each pass runs the loop for at most about 0.1 s, so the 10 s limit is looked at regularly even
  // when nothing happens.
  while (!accepted && std::chrono::steady_clock::now() < until)
    NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.1));
  // Done before the assertions, so that an early return cannot leave the center holding a target
  // whose callback is gone.
  center->removeObserver(ov::asId(target.get()));
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(connection);
  EXPECT_EQ(str(socketAddress(connection.get())), "127.0.0.1");
  NSData *got = connection->readDataOfLength(4);
  EXPECT_EQ(std::string(static_cast<const char *>(got->bytes()), got->length()), "ping");
  connection->writeData(NSData::dataWithBytes("pong", 4));
  connection->closeFile();
  // The join orders the client's write to reply before the comparison below. The guard then finds
  // nothing left to join.
  client.join();
  EXPECT_EQ(reply, "pong");
}

TEST(ListeningSocket, ServicesByNameNumberAndTheBuiltInName) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  // A decimal service listens on that port.
  const int port = freePort();
  NSFileHandle *byNumber = server("127.0.0.1"_ns, ns(std::to_string(port)), nullptr);
  ASSERT_NE(byNumber, nullptr) << port;
  EXPECT_EQ(ntohs(localName(byNumber->fileDescriptor()).sin_port), port);

  // A name from the services database, with its protocol; another protocol
  // name changes only the lookup (the socket is still a stream).
  for (const char *protocol : {"tcp", "udp"}) {
    const auto [name, known] = unprivilegedService(protocol);
    if (name.empty()) continue; // no such entry on this machine
    NSFileHandle *named = server("127.0.0.1"_ns, ns(name), ns(protocol));
    ASSERT_NE(named, nullptr) << name << "/" << protocol;
    EXPECT_EQ(ntohs(localName(named->fileDescriptor()).sin_port), known) << name << "/" << protocol;
    EXPECT_EQ(optionOf(named->fileDescriptor(), SO_TYPE), SOCK_STREAM) << protocol;
    // Frees the port for the next round: the tcp and udp entries of a service often share one
    // number, and both sockets here are TCP.
    ov::send<void>(named, OV_SEL(closeFile));
  }

  // "ovport" (unknown to the services database) is port 538, which only a
  // privileged process may bind.
  if (geteuid() != 0 || getservbyname("ovport", "tcp")) GTEST_SKIP() << "port 538 needs root";
  // Digits in front of the name change nothing: "12ovport" gives port 538, not 12. Each handle is
  // closed in the loop because both names bind the same port.
  for (const char *name : {"ovport", "12ovport"}) {
    NSFileHandle *builtIn = server("127.0.0.1"_ns, ns(name), nullptr);
    ASSERT_NE(builtIn, nullptr) << name;
    EXPECT_EQ(ntohs(localName(builtIn->fileDescriptor()).sin_port), 538) << name;
    ov::send<void>(builtIn, OV_SEL(closeFile));
  }
}

TEST(ListeningSocket, HostNamesResolveToTheirIPv4Address) {
  ov::AutoreleasePool pool;
  // localhost comes from the hosts file: no query leaves the machine.
  NSFileHandle *h = server("localhost"_ns, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // A hosts file may list ::1 for localhost as well; the IPv4 socket must end up with the IPv4
  // entry.
  EXPECT_EQ(str(socketAddress(h)), "127.0.0.1");
}

const std::string kBad = "bad address-service-protocol combination";

TEST(ListeningSocket, BadAddressesAndServicesAreRefusedWithoutASocket) {
  ov::AutoreleasePool pool;
  // 64 characters are one more than a DNS label may hold: the resolver
  // refuses such a name itself and sends no query. A shorter unknown name
  // (or a dotted text that does not parse, such as 999.1.2.3) would be asked
  // of the name server, so none appears here.
  const std::string unknownHost = std::string(64, 'a') + ".example";
  const std::string badDotted = std::string(64, '9') + ".1.2.3";
  // 65536 is one more than 16 bits hold; cut down, it would become 0 and quietly mean any port.
  // The long run of nines overflows a 64-bit integer. An empty service is refused although a nil
  // one is accepted, and "80x" shows that trailing text is not dropped.
  const struct {
    const char *address;
    const char *service;
  } cases[] = {
      {unknownHost.c_str(), nullptr},
      {badDotted.c_str(), nullptr},
      {"::1", nullptr},  // IPv6: this socket is IPv4 only
      {"", nullptr},
      {"127.0.0.1", "65536"},
      {"127.0.0.1", "99999999999999999999999999"},
      {"127.0.0.1", ""},
      {"127.0.0.1", "no-such-service-here"},
      {"127.0.0.1", "-1"},
      {"127.0.0.1", "80x"},
      {"127.0.0.1", "ovport2"},
  };
  const int before = openDescriptorCount();
  for (const auto &c : cases) {
    // A fresh capture for each row ties exactly one line to one refusal. Descriptors are compared
    // once after the loop, where a leak in any row would show.
    ov::LogCapture log;
    NSFileHandle *h = server(ns(c.address), c.service ? ns(c.service) : nullptr, nullptr);
    EXPECT_EQ(h, nullptr) << c.address << " " << (c.service ? c.service : "nil");
    EXPECT_EQ(log.lines(), std::vector<std::string>{kBad}) << c.address << " " << (c.service ? c.service : "nil");
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(ListeningSocket, APortInUseFailsAndLeavesNoDescriptorOpen) {
  ov::AutoreleasePool pool;
  ov::Ref<NSFileHandle> first = server("127.0.0.1"_ns, nullptr, nullptr);
  ASSERT_TRUE(first);
  const int port = ntohs(localName(first->fileDescriptor()).sin_port);
  const int before = openDescriptorCount();
  ov::LogCapture log;
  // The listening sockets set SO_REUSEADDR, but on Linux that does not let a second socket bind a
  // port on which another is listening. The first handle is held in a Ref, so the port stays
  // taken. The baseline above already includes its descriptor.
  NSFileHandle *second = server("127.0.0.1"_ns, ns(std::to_string(port)), nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(openDescriptorCount(), before);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "unable to bind to port 127.0.0.1:" + std::to_string(port) + " - " +
                          str(ov::send<NSString *>(_systemError(NSError::classObject(), EADDRINUSE),
                                                   OV_SEL(description))))
      << lines[0];
  EXPECT_TRUE(lines[0].starts_with("unable to bind to port 127.0.0.1:" + std::to_string(port) + " - "));
}

TEST(ListeningSocket, NoDescriptorLeftForTheSocketIsLogged) {
  ov::AutoreleasePool pool;
  // Fetched while descriptors are still available, so that building the expected text cannot
  // itself suffer from the shortage.
  NSString *reason = ov::send<NSString *>(_systemError(NSError::classObject(), EMFILE), OV_SEL(description));
  const int before = openDescriptorCount();
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Fill every descriptor below a lowered limit, so that socket() fails.
  rlimit lowered = saved;
  // The limit bounds descriptor numbers, not how many are open. With 10 open, for instance, it
  // becomes 18, and the loop below takes each free number under 18 until fcntl fails.
  lowered.rlim_cur = rlim_t(openDescriptorCount() + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> filler;
  for (int fd; (fd = fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
  std::vector<std::string> lines;
  NSFileHandle *h = nullptr;
  {
    // The scope ends the capture while the table is still full and keeps only the copied lines.
    // Assertions wait until the fillers are closed and the limit is restored, so that reporting a
    // failure has descriptors to work with.
    ov::LogCapture log;
    h = server("127.0.0.1"_ns, nullptr, nullptr);
    lines = log.lines();
  }
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(filler.empty());
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(lines, std::vector<std::string>{"unable to create socket - " + str(reason)});
}

TEST(ListeningSocket, TheHandleClosesItsSocketWhenFreed) {
  const int before = openDescriptorCount();
  int fd = -1;
  {
    // The pool owns the handle, so its end frees the handle and closes the socket. The failing
    // F_GETFD afterwards shows that this very number was closed, not just that the totals agree.
    ov::AutoreleasePool pool;
    NSFileHandle *h = server(nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    fd = h->fileDescriptor();
    EXPECT_EQ(openDescriptorCount(), before + 1);
  }
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST(ListeningSocket, SocketAddressOfAHandleWithoutASocketName) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // YES hands the read end to the handle, so the test closes only the write end. A pipe is not a
  // socket, and getsockname fails on it. The nil handle takes the same path, hence two logged
  // lines.
  ov::Ref<NSFileHandle> pipeEnd = ov::adopt(NSFileHandle::alloc()->initWithFileDescriptor(fds[0], YES));
  close(fds[1]);
  EXPECT_EQ(socketAddress(pipeEnd.get()), nullptr);
  EXPECT_EQ(socketAddress(nullptr), nullptr);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("unable to get socket name - ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("unable to get socket name - ")) << lines[1];
}

TEST(ListeningSocket, ANilReceiverMakesNoSocket) {
  const int before = openDescriptorCount();
  // Calls the function directly, because a message to nil would return nil without reaching this
  // code. A descriptor opened before the receiver is checked would show in the count.
  EXPECT_EQ(initAsServerAtAddress(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(openDescriptorCount(), before);
}

} // namespace
