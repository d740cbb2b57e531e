// NSURL over the RFC 3986 parser.
#include <Foundation/NSData.h>
#include <Foundation/NSError.h>
#include <Foundation/NSException.h>
#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
#include <Foundation/NSURLConnection.h>
#include <Foundation/NSURLRequest.h>
#include <Foundation/NSURLResponse.h>
#include <Foundation/NSValue.h>
#include <Foundation/OVRef.h>

#include "NSURLParser.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Parses a URL string once, at initialization, and answers the accessors from the stored pieces.
// urlInit keeps the parts as written, the parts resolved against a base and the resolved text; the
// class constructors and the file-path initializer build a string and end there too. Most
// accessors read the resolved parts, while relativePath reads those as written. Equality and hash
// both use the resolved text, so they have to change together. Nothing changes the stored data
// after init, which is why a copy is just another reference. The registration at the end binds the
// functions to Objective-C selectors.
struct URLData {
  ov::url::Parts relative;
  ov::url::Parts absolute;
  std::string absoluteText;
};

// The accessors use the result unchecked, so they need a URL whose init succeeded. urlInit does
// check the base's _parts before it comes here.
URLData *dataOf(NSURL *u) { return static_cast<URLData *>(u->_parts); }

NSString *stringFrom(const std::string &s) { return NSString::stringWithUTF8String(s.c_str()); }

// A percent-decoded component; nil when the escapes do not decode to UTF-8.
NSString *decoded(const std::string &raw) {
  std::string out;
  if (!ov::url::percentDecode(raw, out)) return nullptr;
  return NSString::stringWithUTF8String(out.c_str());
}

// Drops one trailing slash but leaves the root alone: "/a/b/" gives "/a/b", and "/" stays "/".
std::string withoutTrailingSlash(const std::string &path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

// Gives nil, with self released, for a nil or empty string, for one holding U+0000 and for one the
// parser refuses. An empty string is refused even when there is a base.
id urlInit(NSURL *self, SEL, NSString *string, NSURL *base) {
  self = reinterpret_cast<NSURL *>(ov::sendSuper<id>(NSURL::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  // All of the text: a U+0000 in it makes it no URL rather than ending it.
  NSData *utf8 = string ? string->dataUsingEncoding(NSUTF8StringEncoding) : nullptr;
  std::string_view text = utf8 ? std::string_view(static_cast<const char *>(utf8->bytes()), utf8->length())
                               : std::string_view();
  auto *data = new URLData;
  if (text.empty() || text.find('\0') != std::string_view::npos || !ov::url::parse(text, data->relative)) {
    delete data;
    // The caller gets nil, so the reference from alloc is given up here. _parts has not been set
    // yet, so dealloc does not delete the same URLData again.
    self->release();
    return nullptr;
  }
  if (base && !data->relative.hasScheme && base->_parts) {
    data->absolute = ov::url::resolve(dataOf(base)->absolute, data->relative);
    self->_baseURL = reinterpret_cast<NSURL *>(base->retain());
  } else {
    data->absolute = data->relative;
  }
  data->absoluteText = data->absolute.recompose();
  // Copied, so that a later change to a mutable string cannot make _string differ from the parts
  // parsed from it.
  self->_string = reinterpret_cast<NSString *>(ov::send<id>(string, OV_SEL(copy)));
  self->_parts = data;
  return reinterpret_cast<id>(self);
}

id urlInitFile(NSURL *self, SEL, NSString *path) {
  const char *p = path ? path->UTF8String() : nullptr;
  if (!p || !*p) {
    // Raising leaves this function, so the receiver is released first; otherwise it would leak.
    self->release();
    ov::raise(NSInvalidArgumentException, "-[NSURL initFileURLWithPath:]: nil or empty path");
  }
  std::string full = p;
  if (full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
  }
  struct stat st;
  // The slash matters when this URL serves as a base: "x" resolves to "/tmp/x" against "/tmp/" but
  // to "/x" against "/tmp". A path that does not exist is left as given.
  if (full.back() != '/' && stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) full += '/';
  std::string text = "file://" + ov::url::percentEncodePath(full);
  return urlInit(self, nullptr, NSString::stringWithUTF8String(text.c_str()), nullptr);
}

void urlDealloc(NSURL *self, SEL) {
  delete dataOf(self);
  self->_parts = nullptr;
  ov::send<void>(self->_string, OV_SEL(release));
  ov::send<void>(self->_baseURL, OV_SEL(release));
  ov::sendSuper<void>(NSURL::classObject(), self, OV_SEL(dealloc));
}

NSString *urlDescription(NSURL *self, SEL) {
  if (self->_baseURL) return NSString::stringWithFormat("%@ -- %@"_ns, self->_string, self->_baseURL->absoluteString());
  return self->absoluteString();
}

// Compares resolved text byte by byte, so a relative URL equals an absolute one that leads to the
// same text. The class check comes first because other may be an object without URLData.
BOOL urlIsEqual(NSURL *self, SEL, id other) {
  if (reinterpret_cast<id>(self) == other) return YES;
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSURL::classObject())) return NO;
  auto *o = reinterpret_cast<NSURL *>(other);
  return dataOf(self)->absoluteText == dataOf(o)->absoluteText ? YES : NO;
}

// Hashes the same text that isEqual: compares, so equal URLs have equal hashes, as hashed
// collections require.
NSUInteger urlHash(NSURL *self, SEL) {
  return (NSUInteger)std::hash<std::string>{}(dataOf(self)->absoluteText);
}

id urlCopy(NSURL *self, SEL, NSZone *) { return self->retain(); }

// The schemes urlResourceData hands to NSURLConnection, compared without regard to case. ftp
// passes as well, despite the name.
bool isHTTPScheme(const std::string &scheme) {
  return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0 ||
         strcasecmp(scheme.c_str(), "ftp") == 0;
}

// Blocks until the whole resource is read. The BOOL argument is ignored: a network load asks for
// fresh data each time. Other schemes, failed loads and URLs whose path does not decode give nil.
NSData *urlResourceData(NSURL *self, SEL, BOOL) {
  URLData *d = dataOf(self);
  if (self->isFileURL()) {
    NSString *path = self->path();
    return path ? NSData::dataWithContentsOfFile(path) : nullptr;
  }
  if (!d->absolute.hasScheme || !isHTTPScheme(d->absolute.scheme)) return nullptr;
  NSURLRequest *request = NSURLRequest::requestWithURL(self, NSURLRequestReloadIgnoringCacheData, 60.0);
  NSURLResponse *response = nullptr;
  NSError *error = nullptr;
  NSData *body = NSURLConnection::sendSynchronousRequest(request, &response, &error);
  if (!body || error) return nullptr;
  // Responses without an HTTP status, such as those for ftp, skip this check. For HTTP, a 404 page
  // gives nil rather than the page's body.
  if (ov::send<BOOL>(response, OV_SEL(isKindOfClass:), NSHTTPURLResponse::classObject())) {
    NSInteger status = reinterpret_cast<NSHTTPURLResponse *>(response)->statusCode();
    if (status < 200 || status > 299) return nullptr;
  }
  return body;
}

// These wrappers each settle on one overload of a C++ factory, so that the registration below can
// name it as a template argument.
NSURL *classURL(NSString *s) { return NSURL::URLWithString(s); }
NSURL *classURLRelative(NSString *s, NSURL *base) { return NSURL::URLWithString(s, base); }
NSURL *classFileURL(NSString *p) { return NSURL::fileURLWithPath(p); }
NSURL *classFileURLDir(NSString *p, BOOL dir) { return NSURL::fileURLWithPath(p, dir); }

} // namespace

NSURL *NSURL::URLWithString(NSString *string) { return URLWithString(string, nullptr); }

NSURL *NSURL::URLWithString(NSString *string, NSURL *relativeToURL) {
  NSURL *u = reinterpret_cast<NSURL *>(ov::send<id>(classObject(), OV_SEL(alloc)))->initWithString(string, relativeToURL);
  return reinterpret_cast<NSURL *>(ov::send<id>(u, OV_SEL(autorelease)));
}

NSURL *NSURL::fileURLWithPath(NSString *path) {
  NSURL *u = reinterpret_cast<NSURL *>(ov::send<id>(classObject(), OV_SEL(alloc)))->initFileURLWithPath(path);
  return reinterpret_cast<NSURL *>(ov::send<id>(u, OV_SEL(autorelease)));
}

// Takes the caller's word that the path is a directory instead of looking at the disk, so it also
// suits paths that do not exist yet. NO does not remove a slash that is already there.
NSURL *NSURL::fileURLWithPath(NSString *path, BOOL isDirectory) {
  const char *p = path ? path->UTF8String() : nullptr;
  if (!p || !*p) ov::raise(NSInvalidArgumentException, "+[NSURL fileURLWithPath:isDirectory:]: nil or empty path");
  std::string full = p;
  if (full[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + full;
  }
  if (isDirectory && full.back() != '/') full += '/';
  std::string text = "file://" + ov::url::percentEncodePath(full);
  return URLWithString(NSString::stringWithUTF8String(text.c_str()));
}

NSString *NSURL::absoluteString() { return stringFrom(dataOf(this)->absoluteText); }

// Without a base the URL is already absolute and is returned itself; otherwise the resolved text
// is parsed into a new URL that has no base.
NSURL *NSURL::absoluteURL() {
  if (!_baseURL) return this;
  return URLWithString(absoluteString());
}

NSString *NSURL::scheme() {
  URLData *d = dataOf(this);
  return d->absolute.hasScheme ? stringFrom(d->absolute.scheme) : nullptr;
}

NSString *NSURL::resourceSpecifier() {
  ov::url::Parts p = dataOf(this)->absolute;
  p.hasScheme = false;
  return stringFrom(p.recompose());
}

NSString *NSURL::host() {
  URLData *d = dataOf(this);
  if (!d->absolute.hasAuthority || d->absolute.host.empty()) return nullptr;
  std::string h = d->absolute.host;
  // An IP literal loses its brackets, "[::1]" becoming "::1", and is not percent-decoded.
  if (h.size() >= 2 && h.front() == '[') return stringFrom(h.substr(1, h.size() - 2));
  return decoded(h);
}

NSNumber *NSURL::port() {
  int p = dataOf(this)->absolute.portNumber();
  // A negative number stands for no port and becomes nil.
  return p < 0 ? nullptr : NSNumber::numberWithInt(p);
}

NSString *NSURL::user() {
  URLData *d = dataOf(this);
  if (!d->absolute.hasUserinfo) return nullptr;
  const std::string &u = d->absolute.userinfo;
  // Without a colon, find gives npos and the whole userinfo is the user. Splitting before decoding
  // keeps an escaped colon (%3A) inside the name.
  return decoded(u.substr(0, u.find(':')));
}

// Splits at the first colon: "me:a:b" gives "a:b", "me:" gives an empty string and "me" gives nil.
NSString *NSURL::password() {
  URLData *d = dataOf(this);
  if (!d->absolute.hasUserinfo) return nullptr;
  const std::string &u = d->absolute.userinfo;
  size_t colon = u.find(':');
  return colon == std::string::npos ? nullptr : decoded(u.substr(colon + 1));
}

// The slash is dropped before decoding, so an escaped one at the end survives: "/a%2F" gives
// "/a/".
NSString *NSURL::path() { return decoded(withoutTrailingSlash(dataOf(this)->absolute.path)); }

NSString *NSURL::relativePath() { return decoded(withoutTrailingSlash(dataOf(this)->relative.path)); }

// Returned still percent-encoded, unlike the path. A bare "?" gives an empty string, and nil means
// there was no "?" at all.
NSString *NSURL::query() {
  URLData *d = dataOf(this);
  return d->absolute.hasQuery ? stringFrom(d->absolute.query) : nullptr;
}

NSString *NSURL::fragment() {
  URLData *d = dataOf(this);
  return d->absolute.hasFragment ? stringFrom(d->absolute.fragment) : nullptr;
}

NSString *NSURL::lastPathComponent() {
  std::string p = withoutTrailingSlash(dataOf(this)->absolute.path);
  // The root is its own last component; the split below would give an empty string for it.
  if (p == "/") return decoded(p);
  size_t slash = p.rfind('/');
  return decoded(slash == std::string::npos ? p : p.substr(slash + 1));
}

NSString *NSURL::pathExtension() {
  std::string p = withoutTrailingSlash(dataOf(this)->absolute.path);
  size_t slash = p.rfind('/');
  std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
  size_t dot = last.rfind('.');
  // A dot at the start marks a hidden file rather than an extension: ".profile" gives an empty
  // string, "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return decoded("");
  return decoded(last.substr(dot + 1));
}

BOOL NSURL::isFileURL() {
  URLData *d = dataOf(this);
  return d->absolute.hasScheme && strcasecmp(d->absolute.scheme.c_str(), "file") == 0 ? YES : NO;
}

OV_REGISTER_CLASS(NSURL, NSObject) {
  cls.ivar("_string", &NSURL::_string);
  cls.ivar("_baseURL", &NSURL::_baseURL);
  // The C++ data is an opaque pointer to the runtime, hence the explicit "^v" encoding.
  cls.ivar("_parts", &NSURL::_parts, "^v");
  cls.classMethod<&classURL>("URLWithString:");
  cls.classMethod<&classURLRelative>("URLWithString:relativeToURL:");
  cls.classMethod<&classFileURL>("fileURLWithPath:");
  cls.classMethod<&classFileURLDir>("fileURLWithPath:isDirectory:");
  cls.imp("initWithString:relativeToURL:", &urlInit);
  cls.imp("initWithString:", +[](NSURL *self, SEL, NSString *s) { return urlInit(self, nullptr, s, nullptr); });
  cls.imp("initFileURLWithPath:", &urlInitFile);
  cls.imp("dealloc", &urlDealloc);
  cls.imp("description", &urlDescription);
  cls.imp("isEqual:", &urlIsEqual);
  cls.imp("hash", &urlHash);
  cls.imp("copyWithZone:", &urlCopy);
  cls.imp("resourceDataUsingCache:", &urlResourceData);
  cls.method<&NSURL::absoluteString>("absoluteString");
  cls.method<&NSURL::relativeString>("relativeString");
  cls.method<&NSURL::baseURL>("baseURL");
  cls.method<&NSURL::absoluteURL>("absoluteURL");
  cls.method<&NSURL::scheme>("scheme");
  cls.method<&NSURL::resourceSpecifier>("resourceSpecifier");
  cls.method<&NSURL::host>("host");
  cls.method<&NSURL::port>("port");
  cls.method<&NSURL::user>("user");
  cls.method<&NSURL::password>("password");
  cls.method<&NSURL::path>("path");
  cls.method<&NSURL::relativePath>("relativePath");
  cls.method<&NSURL::query>("query");
  cls.method<&NSURL::fragment>("fragment");
  cls.method<&NSURL::lastPathComponent>("lastPathComponent");
  cls.method<&NSURL::pathExtension>("pathExtension");
  cls.method<&NSURL::isFileURL>("isFileURL");
  cls.protocol("NSCopying");
}
