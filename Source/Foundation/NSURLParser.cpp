// URL references after RFC 3986: the generic syntax of appendix B, the
// character rules of section 2, resolution after section 5.2.
#include "NSURLParser.h"

#include <cstring>

namespace ov::url {

namespace {

// Splits a URL reference into raw parts, checks the characters of each, and puts parts back
// together or resolves them against a base. parse cuts from the outside in: fragment, query,
// scheme, authority, and what is left is the path. Escapes stay undecoded in Parts, so recompose
// and resolve work on the original spelling; percentDecode and percentEncodePath are separate
// steps for callers. Setting bit 0x20 folds upper case onto lower case, which the character tests
// here rely on.
bool isAlpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned char c) { return isDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Expects a character that isHex accepts: 'B' folds to 'b' and gives 11.
int hexValue(unsigned char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool isUnreserved(unsigned char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
// The test for zero is needed because strchr also finds the terminating zero of its string.
bool isSubDelim(unsigned char c) { return c && strchr("!$&'()*+,;=", c) != nullptr; }

// Every byte is an allowed character or part of a %XX escape.
bool validText(std::string_view s, const char *extra) {
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" fails, while "%41" at the very end passes.
      if (i + 2 >= s.size() || !isHex((unsigned char)s[i + 1]) || !isHex((unsigned char)s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c) || (c && strchr(extra, c))) continue;
    return false;
  }
  return true;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha((unsigned char)s[0])) return false;
  for (unsigned char c : s)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool validHost(std::string_view h) {
  // An address in brackets is checked by its characters only, not for being a well-formed address.
  // "[]" is too short and fails.
  if (!h.empty() && h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    for (unsigned char c : h.substr(1, h.size() - 2))
      if (!isHex(c) && c != ':' && c != '.' && c != 'v' && c != 'V' && !isUnreserved(c) && !isSubDelim(c))
        return false;
    return true;
  }
  return validText(h, "");
}

bool parseAuthority(std::string_view a, Parts &out) {
  // Cutting at the last '@' leaves an earlier one in the userinfo, where it is not allowed, so
  // "a@b@c" is rejected.
  size_t at = a.rfind('@');
  if (at != std::string_view::npos) {
    out.hasUserinfo = true;
    out.userinfo = std::string(a.substr(0, at));
    if (!validText(out.userinfo, ":")) return false;
    a = a.substr(at + 1);
  }
  // The port follows the last ':' that is not inside an IP literal.
  size_t close = a.rfind(']');
  size_t colon = a.rfind(':');
  // In "[::1]:8080" the last colon follows the bracket and starts the port. In "[::1]" it lies
  // inside, so there is no port.
  if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
    std::string_view port = a.substr(colon + 1);
    for (unsigned char c : port)
      if (!isDigit(c)) return false;
    // The length is tested first, which keeps std::stol within range. 65535 passes and 65536 does
    // not; an empty port, as in "host:", is accepted.
    if (port.size() > 5 || (!port.empty() && std::stol(std::string(port)) > 65535)) return false;
    out.port = std::string(port);
    a = a.substr(0, colon);
  }
  out.host = std::string(a);
  return validHost(out.host);
}

void appendPath(std::string &out, std::string_view segment) { out.append(segment.data(), segment.size()); }

} // namespace

int Parts::portNumber() const {
  if (port.empty()) return -1;
  return (int)std::stol(port);
}

// On false, out may hold the parts found before the error, so it should not be used.
bool parse(std::string_view text, Parts &out) {
  out = Parts{};
  std::string_view rest = text;
  // Fragment first: everything after the first '#'.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    out.hasFragment = true;
    out.fragment = std::string(rest.substr(hash + 1));
    if (!validText(out.fragment, ":@/?")) return false;
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    out.hasQuery = true;
    out.query = std::string(rest.substr(question + 1));
    if (!validText(out.query, ":@/?")) return false;
    rest = rest.substr(0, question);
  }
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  // A colon after the first slash belongs to the path, as in "a/b:c".
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (!validScheme(scheme)) return false; // also a relative path whose first segment has a ':'
    out.hasScheme = true;
    out.scheme = std::string(scheme);
    rest = rest.substr(colon + 1);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    out.hasAuthority = true;
    if (!parseAuthority(authority, out)) return false;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  out.path = std::string(rest);
  return validText(out.path, ":@/");
}

std::string Parts::recompose() const {
  std::string s;
  if (hasScheme) {
    s += scheme;
    s += ':';
  }
  if (hasAuthority) {
    s += "//";
    if (hasUserinfo) {
      s += userinfo;
      s += '@';
    }
    s += host;
    if (!port.empty()) {
      s += ':';
      s += port;
    }
  }
  s += path;
  if (hasQuery) {
    s += '?';
    s += query;
  }
  if (hasFragment) {
    s += '#';
    s += fragment;
  }
  return s;
}

// Moves segments from in to out, and each pass shortens in. For "/x/y/../z", out grows to "/x/y",
// the "/../" cuts it back to "/x" and leaves "/z", and the result is "/x/z".
std::string removeDotSegments(std::string_view input) {
  std::string out;
  std::string_view in = input;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      if (in.empty()) in = "/";
      size_t last = out.rfind('/');
      // With nothing left to remove out stays empty, so "/../a" gives "/a".
      out.resize(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = std::string_view();
    } else {
      // A leading slash is taken along with its segment, so the search for the next one starts
      // behind it.
      size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      std::string_view segment = in.substr(0, next);
      appendPath(out, segment);
      in.remove_prefix(segment.size());
    }
  }
  return out;
}

Parts resolve(const Parts &base, const Parts &r) {
  Parts t;
  if (r.hasScheme) {
    t = r;
    t.path = removeDotSegments(r.path);
    return t;
  }
  t.hasScheme = base.hasScheme;
  t.scheme = base.scheme;
  if (r.hasAuthority) {
    t.hasAuthority = true;
    t.hasUserinfo = r.hasUserinfo;
    t.userinfo = r.userinfo;
    t.host = r.host;
    t.port = r.port;
    t.path = removeDotSegments(r.path);
    t.hasQuery = r.hasQuery;
    t.query = r.query;
  } else {
    t.hasAuthority = base.hasAuthority;
    t.hasUserinfo = base.hasUserinfo;
    t.userinfo = base.userinfo;
    t.host = base.host;
    t.port = base.port;
    if (r.path.empty()) {
      t.path = base.path;
      t.hasQuery = r.hasQuery || base.hasQuery;
      t.query = r.hasQuery ? r.query : base.query;
    } else {
      if (r.path[0] == '/') {
        t.path = removeDotSegments(r.path);
      } else {
        std::string merged;
        if (base.hasAuthority && base.path.empty()) {
          merged = "/" + r.path;
        } else {
          size_t last = base.path.rfind('/');
          merged = (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) + r.path;
        }
        t.path = removeDotSegments(merged);
      }
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    }
  }
  t.hasFragment = r.hasFragment;
  t.fragment = r.fragment;
  // A path that resolution left in a shape that would read back as something
  // else keeps its meaning with a "." segment in front (RFC 3986 5.2.4, 4.2):
  // "//" first without an authority would become one, and a colon in the
  // first segment without a scheme would become a scheme.
  if (!t.hasAuthority && t.path.size() >= 2 && t.path[0] == '/' && t.path[1] == '/') {
    t.path.insert(0, "/.");
  } else if (!t.hasScheme && !t.hasAuthority) {
    size_t colon = t.path.find(':');
    if (colon != std::string::npos && colon < t.path.find('/')) t.path.insert(0, "./");
  }
  return t;
}

// Decode after splitting: "%2F" gives 2 * 16 + 15 = 47, a '/' that can no longer be told from a
// separator. On false, out holds only the text before the bad escape.
bool percentDecode(std::string_view in, std::string &out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); i++) {
    unsigned char c = (unsigned char)in[i];
    if (c != '%') {
      out += (char)c;
      continue;
    }
    if (i + 2 >= in.size() || !isHex((unsigned char)in[i + 1]) || !isHex((unsigned char)in[i + 2])) return false;
    out += (char)(hexValue((unsigned char)in[i + 1]) * 16 + hexValue((unsigned char)in[i + 2]));
    i += 2;
  }
  return true;
}

std::string percentEncodePath(std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    // ';' is escaped although it is a sub-delimiter. '%' is escaped too, so "a%b" becomes "a%25b"
    // and text that is already escaped would be escaped twice.
    if (isUnreserved(c) || (c != ';' && isSubDelim(c)) || c == '/' || c == ':' || c == '@') {
      out += (char)c;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

} // namespace ov::url
