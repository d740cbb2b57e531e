// NSHost: names and addresses from getaddrinfo.
#include <Foundation/NSArray.h>
#include <Foundation/NSString.h>
#include <Foundation/NSHost.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

NSString *stringOf(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }

// The addresses of a name, IPv4 first, each once; false when it has none.
bool resolve(const char *name, int flags, std::vector<std::string> &v4, std::vector<std::string> &v6,
             std::string &canonical) {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type stops getaddrinfo from listing an address again for every type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags | AI_CANONNAME;
  struct addrinfo *list = nullptr;
  // A failed lookup returns before there is a list to free, with the output vectors untouched.
  if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return false;
  for (struct addrinfo *ai = list; ai; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (ai->ai_family == AF_INET) {
      // The binary address is turned into its standard text, so the duplicate check can compare
      // strings.
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr, text, sizeof text);
      if (std::find(v4.begin(), v4.end(), text) == v4.end()) v4.push_back(text);
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(ai->ai_addr)->sin6_addr, text, sizeof text);
      if (std::find(v6.begin(), v6.end(), text) == v6.end()) v6.push_back(text);
    }
    // getaddrinfo puts the canonical name on the first entry only; the string is copied here
    // because freeaddrinfo releases the original.
    if (ai->ai_canonname && canonical.empty()) canonical = ai->ai_canonname;
  }
  freeaddrinfo(list);
  return !v4.empty() || !v6.empty();
}

// Builds the autoreleased host for all the factory methods. Names keep their order with repeats
// dropped, and IPv4 addresses go ahead of IPv6 ones.
NSHost *makeHost(const std::vector<std::string> &names, const std::vector<std::string> &v4,
                 const std::vector<std::string> &v6) {
  NSMutableArray *n = NSMutableArray::array();
  for (auto &s : names)
    if (NSString *t = stringOf(s)) {
      // A lookup whose canonical name equals the name asked for thus lists it once.
      if (!n->containsObject(reinterpret_cast<id>(t))) n->addObject(reinterpret_cast<id>(t));
    }
  NSMutableArray *a = NSMutableArray::array();
  for (auto &s : v4) a->addObject(reinterpret_cast<id>(stringOf(s)));
  for (auto &s : v6) a->addObject(reinterpret_cast<id>(stringOf(s)));
  auto *h = reinterpret_cast<NSHost *>(ov::send<id>(NSHost::alloc(), OV_SEL(init)));
  // The host owns these two copies, and hostDealloc gives them back. Later changes to the mutable
  // arrays cannot reach it.
  h->_names = reinterpret_cast<NSArray *>(ov::send<id>(n, OV_SEL(copy)));
  h->_addresses = reinterpret_cast<NSArray *>(ov::send<id>(a, OV_SEL(copy)));
  return reinterpret_cast<NSHost *>(h->autorelease());
}

// Releases the arrays before calling the superclass, because the object may not be used after
// that.
void hostDealloc(NSHost *self, SEL) {
  ov::send<void>(self->_names, OV_SEL(release));
  ov::send<void>(self->_addresses, OV_SEL(release));
  ov::sendSuper<void>(NSHost::classObject(), self, OV_SEL(dealloc));
}

NSString *hostDescription(NSHost *self, SEL) {
  return NSString::stringWithFormat("<NSHost: %p> names %@ addresses %@"_ns, (void *)self, self->_names,
                                    self->_addresses);
}

// Screens out nil and objects of other classes before the cast, then leaves the decision to the
// address comparison.
BOOL hostIsEqual(NSHost *self, SEL, id other) {
  if (reinterpret_cast<id>(self) == other) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSHost::classObject())) return NO;
  return self->isEqualToHost(reinterpret_cast<NSHost *>(other));
}

NSHost *classCurrent() { return NSHost::currentHost(); }
NSHost *classNamed(NSString *n) { return NSHost::hostWithName(n); }
NSHost *classAddress(NSString *a) { return NSHost::hostWithAddress(a); }

} // namespace

// Nil, an empty name and a name without addresses all give nil. The lookup may block while a name
// service answers.
NSHost *NSHost::hostWithName(NSString *name) {
  const char *n = name ? name->UTF8String() : nullptr;
  if (!n || !*n) return nullptr;
  std::vector<std::string> v4, v6;
  std::string canonical;
  if (!resolve(n, 0, v4, v6, canonical)) return nullptr;
  // The name as asked comes first, so name() returns it rather than the canonical one.
  std::vector<std::string> names = {n};
  if (!canonical.empty()) names.push_back(canonical);
  return makeHost(names, v4, v6);
}

NSHost *NSHost::hostWithAddress(NSString *address) {
  const char *a = address ? address->UTF8String() : nullptr;
  if (!a || !*a) return nullptr;
  std::vector<std::string> v4, v6;
  std::string canonical;
  // Numeric only: no name service is asked, so nothing leaves the machine.
  if (!resolve(a, AI_NUMERICHOST, v4, v6, canonical)) return nullptr;
  // The name is the normalised text, not the input: "0:0:0:0:0:0:0:1" becomes "::1". One of the
  // vectors has an entry because resolve succeeded, so front() is valid.
  return makeHost({v4.empty() ? v6.front() : v4.front()}, v4, v6);
}

NSHost *NSHost::currentHost() {
  char name[256] = {0};
  // The length passed is one short of the buffer, which keeps the last zero byte as a terminator
  // even if a long name is cut.
  if (gethostname(name, sizeof name - 1) == 0 && name[0])
    if (NSHost *h = hostWithName(NSString::stringWithUTF8String(name))) return h;
  // When the machine's own name does not resolve, the host still gets the loopback address, under
  // that name or "localhost" if there is none.
  return makeHost({name[0] ? name : "localhost"}, {"127.0.0.1"}, {});
}

NSString *NSHost::name() { return _names->count() ? reinterpret_cast<NSString *>(_names->objectAtIndex(0)) : nullptr; }
NSArray *NSHost::names() { return _names; }
NSArray *NSHost::addresses() { return _addresses; }

// Prefers an IPv4 address and falls back to the first of the list, or nil when the list is empty.
NSString *NSHost::address() {
  for (NSUInteger i = 0, n = _addresses->count(); i < n; i++) {
    auto *s = reinterpret_cast<NSString *>(_addresses->objectAtIndex(i));
    const char *u = s->UTF8String();
    // IPv6 text contains a colon and dotted IPv4 text does not, so this tells them apart without
    // parsing.
    if (u && !strchr(u, ':')) return s;
  }
  return _addresses->count() ? reinterpret_cast<NSString *>(_addresses->objectAtIndex(0)) : nullptr;
}

BOOL NSHost::isEqualToHost(NSHost *other) {
  if (!other) return NO;
  for (NSUInteger i = 0, n = _addresses->count(); i < n; i++)
    if (other->_addresses->containsObject(_addresses->objectAtIndex(i))) return YES;
  return NO;
}

OV_REGISTER_CLASS(NSHost, NSObject) {
  cls.ivar("_names", &NSHost::_names);
  cls.ivar("_addresses", &NSHost::_addresses);
  cls.classMethod<&classCurrent>("currentHost");
  cls.classMethod<&classNamed>("hostWithName:");
  cls.classMethod<&classAddress>("hostWithAddress:");
  // These three replace inherited behaviour, so they are installed as plain functions taking self
  // and the selector.
  cls.imp("dealloc", &hostDealloc);
  cls.imp("description", &hostDescription);
  cls.imp("isEqual:", &hostIsEqual);
  cls.method<&NSHost::name>("name");
  cls.method<&NSHost::names>("names");
  cls.method<&NSHost::address>("address");
  cls.method<&NSHost::addresses>("addresses");
  cls.method<&NSHost::isEqualToHost>("isEqualToHost:");
}
