// URL references (RFC 3986): splitting, checking, recomposing, resolving
// against a base, and percent escapes. Plain byte strings; the NSURL class
// wraps them.
#pragma once

#include <string>
#include <string_view>

namespace ov::url {

struct Parts {
  bool hasScheme = false;
  std::string scheme;
  bool hasAuthority = false;
  std::string userinfo; // raw, without "@"; hasUserinfo tells an empty one from none
  bool hasUserinfo = false;
  std::string host;     // raw, with the brackets of an IP literal
  std::string port;     // raw digits, may be empty
  std::string path;     // raw
  bool hasQuery = false;
  std::string query;
  bool hasFragment = false;
  std::string fragment;

  std::string recompose() const;
  int portNumber() const; // -1 when there is none
};

// Splits a URL reference; false when the text is not one.
bool parse(std::string_view text, Parts &out);
// The target of a reference relative to an absolute base (section 5.2).
Parts resolve(const Parts &base, const Parts &reference);
std::string removeDotSegments(std::string_view path);
// Decodes %XX escapes; false on a malformed escape.
bool percentDecode(std::string_view in, std::string &out);
// Escapes every byte of a file-system path that may not stand in a URL path.
std::string percentEncodePath(std::string_view path);

} // namespace ov::url
