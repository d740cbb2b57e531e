// NSFileHandle compatibility (category OVCompatibility): handles that listen
// for TCP connections on a local IPv4 address and service, and the local
// address of a socket handle.
#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 5;
constexpr unsigned kOvPort = 538;

NSError *lastError() { return _last(NSError::classObject()); }

// The dotted form of an IPv4 address (thread-safe, unlike inet_ntoa).
std::string dotted(const in_addr &address) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// A dotted address is taken as it is, so it costs no resolver call; any
// other text is a host name, which must resolve to an IPv4 address.
bool resolveAddress(NSString *address, in_addr *out) {
  const char *text = ov::send<const char *>(address, OV_SEL(lossyCString));
  if (text && inet_aton(text, out)) return true;
  id host = ov::send<id>(NSHost::classObject(), OV_SEL(hostWithName:), address);
  if (!host) return false;
  NSString *numeric = ov::send<NSString *>(host, OV_SEL(address));
  const char *numericText = ov::send<const char *>(numeric, OV_SEL(lossyCString));
  return numericText && inet_aton(numericText, out);
}

// The port in network order: the services database first, then a decimal
// number up to 65535, then the one built-in name (after any leading digits).
bool resolvePort(NSString *service, const char *protocol, in_port_t *out) {
  const char *text = ov::send<const char *>(service, OV_SEL(lossyCString));
  if (!text) return false;
  struct servent entry, *found = nullptr;
  char buffer[4096];
  if (getservbyname_r(text, protocol, &entry, buffer, sizeof buffer, &found) == 0 && found) {
    *out = in_port_t(found->s_port); // already in network order
    return true;
  }
  size_t digits = 0;
  unsigned long value = 0;
  for (; text[digits] >= '0' && text[digits] <= '9'; ++digits)
    if (value <= 65535) value = value * 10 + unsigned(text[digits] - '0'); // stops growing once too large
  if (digits > 0 && text[digits] == '\0' && value <= 65535) {
    *out = htons(in_port_t(value));
    return true;
  }
  if (strcmp(text + digits, "ovport") == 0) {
    *out = htons(in_port_t(kOvPort));
    return true;
  }
  return false;
}

NSFileHandle *refuse(NSFileHandle *self) {
  ov::send<void>(self, OV_SEL(release));
  NSLog("bad address-service-protocol combination"_ns);
  return nullptr;
}

NSFileHandle *fail(NSFileHandle *self, int socketDescriptor) {
  if (socketDescriptor >= 0) close(socketDescriptor);
  ov::send<void>(self, OV_SEL(release));
  return nullptr;
}

} // namespace

NSFileHandle *fileHandleAsServerAtAddress(Class self, NSString *address, NSString *service, NSString *protocol) {
  id handle = ov::send<id>(self, OV_SEL(allocWithZone:), NSDefaultMallocZone());
  handle = ov::send<id>(handle, OV_SEL(initAsServerAtAddress:service:protocol:), address, service, protocol);
  return ov::send<NSFileHandle *>(handle, OV_SEL(autorelease));
}

NSFileHandle *initAsServerAtAddress(NSFileHandle *self, NSString *a, NSString *s, NSString *p) {
  if (!self) return nullptr;
  const char *protocol = p ? ov::send<const char *>(p, OV_SEL(lossyCString)) : "tcp";
  if (!protocol) protocol = "tcp";

  struct sockaddr_in sin;
  memset(&sin, 0, sizeof sin);
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_ANY);
  sin.sin_port = 0;
  if (a && !resolveAddress(a, &sin.sin_addr)) return refuse(self);
  if (s && !resolvePort(s, protocol, &sin.sin_port)) return refuse(self);

  // Close-on-exec: a child process must not keep the port bound.
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    NSLog("unable to create socket - %@"_ns, lastError());
    return fail(self, -1);
  }
  const int reuse = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (bind(sock, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin) != 0) {
    NSError *error = lastError();
    NSLog("unable to bind to port %s:%d - %@"_ns, dotted(sin.sin_addr).c_str(), int(ntohs(sin.sin_port)), error);
    return fail(self, sock);
  }
  if (listen(sock, kBacklog) != 0) {
    NSLog("unable to listen on port - %@"_ns, lastError());
    return fail(self, sock);
  }
  socklen_t length = sizeof sin;
  if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&sin), &length) != 0) {
    NSLog("unable to get socket name - %@"_ns, lastError());
    return fail(self, sock);
  }
  NSFileHandle *handle =
      ov::send<NSFileHandle *>(self, OV_SEL(initWithFileDescriptor:closeOnDealloc:), sock, BOOL(YES));
  if (!handle) close(sock); // nobody else owns it then
  return handle;
}

NSString *socketAddress(NSFileHandle *self) {
  const int fd = ov::send<int>(self, OV_SEL(fileDescriptor));
  struct sockaddr_storage name;
  memset(&name, 0, sizeof name);
  socklen_t length = sizeof name;
  if (!self || getsockname(fd, reinterpret_cast<struct sockaddr *>(&name), &length) != 0) {
    if (!self) errno = EBADF;
    NSLog("unable to get socket name - %@"_ns, lastError());
    return nullptr;
  }
  if (name.ss_family != AF_INET) {
    // Only IPv4 names have a dotted form.
    NSLog("unable to get socket name - %@"_ns, _systemError(NSError::classObject(), EAFNOSUPPORT));
    return nullptr;
  }
  return NSString::stringWithUTF8String(dotted(reinterpret_cast<struct sockaddr_in *>(&name)->sin_addr).c_str());
}

OV_REGISTER_CATEGORY(NSFileHandle, OVCompatibility) {
  cat.classFunction<&fileHandleAsServerAtAddress>("fileHandleAsServerAtAddress:service:protocol:");
  cat.function<&initAsServerAtAddress>("initAsServerAtAddress:service:protocol:");
  cat.function<&socketAddress>("socketAddress");
}
