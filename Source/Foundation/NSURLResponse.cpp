// NSURLResponse, NSHTTPURLResponse and NSCachedURLResponse.
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>
#include <Foundation/NSString.h>
#include <Foundation/NSURL.h>
#include <Foundation/NSURLResponse.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <strings.h>

namespace {

std::string utf8Of(NSString *s) {
  const char *u = s ? s->UTF8String() : nullptr;
  return u ? u : "";
}

// Strips spaces and tabs from both ends, but not line breaks; a string of blanks alone ends with a
// == b and comes back empty.
std::string trimmed(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) b--;
  return s.substr(a, b - a);
}

std::string lowered(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// "text/xml; charset=\"UTF-8\"" -> "text/xml" and "utf-8".
void splitContentType(const std::string &value, std::string &mime, std::string &charset) {
  // With no semicolon semi is npos, so substr takes the whole value as the type and the loop is
  // skipped. For the sample above semi is 8: the type is the first eight characters and the one
  // parameter runs from position 9 to the end.
  size_t semi = value.find(';');
  mime = lowered(trimmed(value.substr(0, semi)));
  charset.clear();
  while (semi != std::string::npos) {
    size_t next = value.find(';', semi + 1);
    std::string param = trimmed(value.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
    size_t eq = param.find('=');
    // Parameter names match in any case, and parameters without '=' are passed over. A later
    // charset replaces an earlier one because the loop keeps going.
    if (eq != std::string::npos && strcasecmp(trimmed(param.substr(0, eq)).c_str(), "charset") == 0) {
      std::string v = trimmed(param.substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      charset = lowered(v);
    }
    semi = next;
  }
}

// Finds a header without regard to case by walking the keys, as the dictionary's own lookup tells
// "content-type" from "Content-Type". Keys that aren't strings are skipped. If two keys differ
// only in case, the one enumerated first wins.
NSString *fieldIn(NSDictionary *fields, const char *name) {
  for (id key : ov::keys(fields))
    if (ov::send<BOOL>(key, OV_SEL(isKindOfClass:), NSString::classObject()) &&
        strcasecmp(utf8Of(reinterpret_cast<NSString *>(key)).c_str(), name) == 0)
      return reinterpret_cast<NSString *>(fields->objectForKey(key));
  return nullptr;
}

// Makes an absent MIME type or charset show up as nil, not as an empty string.
NSString *stringOrNil(const std::string &s) { return s.empty() ? nullptr : NSString::stringWithUTF8String(s.c_str()); }

// Also called directly by httpInit with a null selector, which works because the SEL parameter is
// unused. The URL and both strings are copied, so later changes to a mutable argument don't reach
// the response; responseDealloc releases the copies.
id responseInit(NSURLResponse *self, SEL, NSURL *url, NSString *mime, NSInteger length, NSString *encoding) {
  self = reinterpret_cast<NSURLResponse *>(ov::sendSuper<id>(NSURLResponse::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  self->_URL = reinterpret_cast<NSURL *>(ov::send<id>(url, OV_SEL(copy)));
  self->_MIMEType = reinterpret_cast<NSString *>(ov::send<id>(mime, OV_SEL(copy)));
  // Any negative length is stored as NSURLResponseUnknownLength; 0 stays a real length, that of an
  // empty body.
  self->_expectedContentLength = length < 0 ? NSURLResponseUnknownLength : (long long)length;
  self->_textEncodingName = reinterpret_cast<NSString *>(ov::send<id>(encoding, OV_SEL(copy)));
  return reinterpret_cast<id>(self);
}

// The fields go first and the superclass dealloc last, since that call ends the object's life and
// self must not be touched after it.
void responseDealloc(NSURLResponse *self, SEL) {
  ov::send<void>(self->_URL, OV_SEL(release));
  ov::send<void>(self->_MIMEType, OV_SEL(release));
  ov::send<void>(self->_textEncodingName, OV_SEL(release));
  ov::sendSuper<void>(NSURLResponse::classObject(), self, OV_SEL(dealloc));
}

// Hands back the same object with one more reference, which the caller must release like that of a
// real copy.
id responseCopy(NSURLResponse *self, SEL, NSZone *) { return self->retain(); }

// Derives the MIME type, charset and length from the headers, then lets responseInit set the
// shared fields. The HTTP version argument is ignored.
id httpInit(NSHTTPURLResponse *self, SEL, NSURL *url, NSInteger status, NSString *, NSDictionary *fields) {
  std::string mime, charset;
  if (NSString *type = fieldIn(fields, "Content-Type")) splitContentType(utf8Of(type), mime, charset);
  long long length = NSURLResponseUnknownLength;
  if (NSString *len = fieldIn(fields, "Content-Length")) {
    std::string v = trimmed(utf8Of(len));
    char *end = nullptr;
    long long n = strtoll(v.c_str(), &end, 10);
    // Accepts the number only if the whole text was used: "120" gives 120, while "120 bytes" and
    // "-1" leave the length unknown. The empty test is needed since strtoll returns 0 for "" with
    // end at the terminator, which would pass as a length of 0.
    if (!v.empty() && end && *end == 0 && n >= 0) length = n;
  }
  self = reinterpret_cast<NSHTTPURLResponse *>(
      responseInit(self, nullptr, url, stringOrNil(mime), 0, stringOrNil(charset)));
  if (!self) return nullptr;
  // Overwrites the 0 given to responseInit; set here, the long long doesn't have to pass through
  // an NSInteger parameter.
  self->_expectedContentLength = length;
  self->_statusCode = status;
  // Without headers an empty dictionary is stored, so the field is set in both cases. dictionary()
  // returns an object the caller doesn't own, hence the retain that balances the release in
  // httpDealloc.
  self->_headerFields = reinterpret_cast<NSDictionary *>(
      fields ? ov::send<id>(fields, OV_SEL(copy)) : ov::send<id>(NSDictionary::dictionary(), OV_SEL(retain)));
  return reinterpret_cast<id>(self);
}

// Releases only what this class added; the superclass dealloc then runs responseDealloc for the
// URL, MIME type and encoding.
void httpDealloc(NSHTTPURLResponse *self, SEL) {
  ov::send<void>(self->_headerFields, OV_SEL(release));
  ov::sendSuper<void>(NSHTTPURLResponse::classObject(), self, OV_SEL(dealloc));
}

NSString *httpDescription(NSHTTPURLResponse *self, SEL) {
  return NSString::stringWithFormat("<NSHTTPURLResponse: %p> { URL: %@ } { status code: %d }"_ns, (void *)self,
                                    self->_URL, self->_statusCode);
}

NSString *classStatusText(NSInteger code) { return NSHTTPURLResponse::localizedStringForStatusCode(code); }

id cachedInit(NSCachedURLResponse *self, SEL, NSURLResponse *response, NSData *data) {
  self = reinterpret_cast<NSCachedURLResponse *>(
      ov::sendSuper<id>(NSCachedURLResponse::classObject(), self, OV_SEL(init)));
  if (!self) return nullptr;
  // The response is shared by reference, while the data is copied so that later edits to a mutable
  // buffer don't alter the cached body.
  self->_response = reinterpret_cast<NSURLResponse *>(ov::send<id>(response, OV_SEL(retain)));
  self->_data = reinterpret_cast<NSData *>(ov::send<id>(data, OV_SEL(copy)));
  return reinterpret_cast<id>(self);
}

void cachedDealloc(NSCachedURLResponse *self, SEL) {
  ov::send<void>(self->_response, OV_SEL(release));
  ov::send<void>(self->_data, OV_SEL(release));
  ov::sendSuper<void>(NSCachedURLResponse::classObject(), self, OV_SEL(dealloc));
}

} // namespace

NSString *NSURLResponse::suggestedFilename() {
  // Falls back to "Unknown" without a URL or a usable last path component; "/" stands for the root
  // path and is no file name.
  NSString *last = _URL ? _URL->lastPathComponent() : nullptr;
  if (!last || last->length() == 0 || last->isEqualToString("/"_ns)) return "Unknown"_ns;
  return last;
}

NSString *NSHTTPURLResponse::valueForHTTPHeaderField(NSString *field) {
  const char *name = field ? field->UTF8String() : nullptr;
  return name ? fieldIn(_headerFields, name) : nullptr;
}

NSString *NSHTTPURLResponse::localizedStringForStatusCode(NSInteger code) {
  static const struct {
    int code;
    const char *text;
  } table[] = {
      {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"}, {202, "accepted"},
      {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"},
      {206, "partial content"}, {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"},
      {303, "see other"}, {304, "not modified"}, {305, "needs proxy"}, {307, "temporarily redirected"},
      {308, "permanently redirected"}, {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"},
      {403, "forbidden"}, {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"},
      {407, "proxy authentication required"}, {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"},
      {411, "length required"}, {412, "precondition failed"}, {413, "request too large"},
      {414, "requested URL too long"}, {415, "unsupported media type"}, {416, "requested range not satisfiable"},
      {417, "expectation failed"}, {429, "too many requests"}, {500, "internal server error"},
      {501, "unimplemented"}, {502, "bad gateway"}, {503, "service unavailable"}, {504, "gateway timed out"},
      {505, "unsupported version"},
  };
  // Exact codes come first, then the hundreds range: 404 gives "not found", 418 isn't in the table
  // and gives "client error", and 99 or 600 gives "unknown".
  for (auto &e : table)
    if (e.code == code) return NSString::stringWithUTF8String(e.text);
  if (code >= 100 && code < 200) return "informational"_ns;
  if (code >= 200 && code < 300) return "success"_ns;
  if (code >= 300 && code < 400) return "redirected"_ns;
  if (code >= 400 && code < 500) return "client error"_ns;
  if (code >= 500 && code < 600) return "server error"_ns;
  return "unknown"_ns;
}

OV_REGISTER_CLASS(NSURLResponse, NSObject) {
  cls.ivar("_URL", &NSURLResponse::_URL);
  cls.ivar("_MIMEType", &NSURLResponse::_MIMEType);
  cls.ivar("_expectedContentLength", &NSURLResponse::_expectedContentLength);
  cls.ivar("_textEncodingName", &NSURLResponse::_textEncodingName);
  cls.imp("initWithURL:MIMEType:expectedContentLength:textEncodingName:", &responseInit);
  cls.imp("dealloc", &responseDealloc);
  cls.imp("copyWithZone:", &responseCopy);
  cls.method<&NSURLResponse::URL>("URL");
  cls.method<&NSURLResponse::MIMEType>("MIMEType");
  cls.method<&NSURLResponse::expectedContentLength>("expectedContentLength");
  cls.method<&NSURLResponse::textEncodingName>("textEncodingName");
  cls.method<&NSURLResponse::suggestedFilename>("suggestedFilename");
  cls.protocol("NSCopying");
}

// The dealloc registered here takes the place of the inherited one, so httpDealloc must go on
// calling the superclass.
OV_REGISTER_CLASS(NSHTTPURLResponse, NSURLResponse) {
  cls.ivar("_statusCode", &NSHTTPURLResponse::_statusCode);
  cls.ivar("_headerFields", &NSHTTPURLResponse::_headerFields);
  cls.classMethod<&classStatusText>("localizedStringForStatusCode:");
  cls.imp("initWithURL:statusCode:HTTPVersion:headerFields:", &httpInit);
  cls.imp("dealloc", &httpDealloc);
  cls.imp("description", &httpDescription);
  cls.method<&NSHTTPURLResponse::statusCode>("statusCode");
  cls.method<&NSHTTPURLResponse::allHeaderFields>("allHeaderFields");
  cls.method<&NSHTTPURLResponse::valueForHTTPHeaderField>("valueForHTTPHeaderField:");
}

OV_REGISTER_CLASS(NSCachedURLResponse, NSObject) {
  cls.ivar("_response", &NSCachedURLResponse::_response);
  cls.ivar("_data", &NSCachedURLResponse::_data);
  cls.imp("initWithResponse:data:", &cachedInit);
  cls.imp("dealloc", &cachedDealloc);
  cls.method<&NSCachedURLResponse::response>("response");
  cls.method<&NSCachedURLResponse::data>("data");
}
