// ovtool xmlrpc: call an XML-RPC server, encode and decode documents, and
// serve echo and fault on 127.0.0.1 for other clients.
#include "Commands.h"
#include "Digest.h"
#include "ToolIO.h"

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVXMLEscaping.h>
#include <OrvaneBase/OVXMLRPC.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace ovtool {
namespace {

const char kUsage[] =
    "usage: ovtool xmlrpc call [options] URL METHOD [ARG...]\n"
    "       ovtool xmlrpc encode [--compact] [--tz +HHMM] (--call METHOD | --response | --fault CODE TEXT) [ARG...]\n"
    "       ovtool xmlrpc decode [--tz +HHMM] [--digest] [--call | --response] FILE|-\n"
    "       ovtool xmlrpc serve --port N|0 [--lifetime S]\n"
    "  Each ARG is one JSON value: numbers, strings, true/false, arrays, objects;\n"
    "  {\"$base64\":\"...\"} is data and {\"$dateTime.iso8601\":\"20070304T05:06:07\"} a date.\n"
    "  Results are one line of JSON: data as {\"$base64\":...}, dates as\n"
    "  {\"$dateTime.iso8601\":...}, <nil/> as null, object keys sorted.\n"
    "options:\n"
    "  --timeout S  seconds to wait for the answer (default 30)\n"
    "  --compact    write the compact layout\n"
    "  --tz +HHMM   the time zone dates are written and read in (default +0000)\n"
    "  --async      make the call through the delegate\n"
    "  --raw        print the answer's bytes instead of JSON\n"
    "  --digest     print data as {\"$base64_len\":n,\"$base64_sha256\":hex}\n"
    "  --call, --response  what decode reads (default: the root element decides)\n"
    "  --port N     serve: the port on 127.0.0.1 (0: any); prints \"PORT n\" first\n"
    "  --lifetime S serve: stop after S seconds (default: until SIGTERM)\n"
    "exit status: call 0 params, 1 fault, 2 usage error, 3 no usable answer;\n"
    "  encode/decode 0 done, 1 refused input, 2 usage error; serve 0, 2 usage error\n";

// Answers 2, the usage status, so that callers can report and leave in a single return statement.
int usage(const char *what) {
  fprintf(stderr, "ovtool xmlrpc: %s\n%s", what, kUsage);
  return 2;
}

// Copies by length, so zero bytes inside the text survive. Lossy conversion is allowed, which
// means that text with no exact UTF-8 form is still converted.
std::string utf8(NSString *s) {
  if (!s) return "";
  NSData *d = s->dataUsingEncoding(NSUTF8StringEncoding, YES);
  return d ? std::string(static_cast<const char *>(d->bytes()), d->length()) : "";
}
// The string is autoreleased, so a pool must be in place; xmlrpcCommand and serveOne each open
// one. Bytes that are not valid UTF-8 give nil.
NSString *nsText(const std::string &s) {
  NSString *r = NSString::alloc()->initWithBytes(s.data(), static_cast<NSUInteger>(s.size()), NSUTF8StringEncoding);
  return r ? ov_cast<NSString>(ov::send<id>(r, OV_SEL(autorelease))) : nullptr;
}
bool isKind(id o, Class c) { return o && ov::send<BOOL>(o, OV_SEL(isKindOfClass:), c); }

// ---------------------------------------------------------------- JSON in

struct JsonError {
  // Thrown by JsonReader::fail and turned into a usage error by readArgs.
  std::string what;
};

// A recursive descent reader for one JSON value that builds Foundation objects as it goes. The
// methods share the position i_: each starts at its first character and leaves the position just
// behind what it consumed. The first error throws JsonError, so no method has to hand failures up.
// The coder is needed only for dates.
class JsonReader {
public:
  JsonReader(const std::string &text, OVXMLRPC *rpc) : s_(text), rpc_(rpc) {}
  // The value must be the whole text apart from blanks, so "1 2" is refused.
  id read() {
    id v = value(0);
    space();
    if (i_ != s_.size()) fail("text after the value");
    return v;
  }

private:
  [[noreturn]] void fail(const std::string &what) { throw JsonError{what}; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // Checks no word boundary. In "truex" the word true is taken, and the leftover x is then refused
  // by read or by the enclosing array or object.
  bool take(const char *word) {
    size_t n = strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  id value(int depth) {
    // Arrays and objects call back into this method with depth + 1, so the limit bounds the stack
    // use. The outermost value has depth 0, and a value at depth 201 is refused.
    if (depth > 200) fail("nested too deeply");
    space();
    if (i_ >= s_.size()) fail("a value is missing");
    char c = s_[i_];
    if (c == '"') return ov::asId(nsText(string()));
    if (c == '[') return array(depth);
    if (c == '{') return object(depth);
    if (take("true")) return ov::asId(NSNumber::numberWithBool(YES));
    if (take("false")) return ov::asId(NSNumber::numberWithBool(NO));
    if (take("null")) fail("null has no XML-RPC form");
    // Whatever matched nothing above is tried as a number, which is why a stray word is reported
    // by number().
    return number();
  }
  // Takes exactly four hex digits, the most significant first: 0041 gives 0x41. The length is
  // tested before the first read.
  void hex4(unsigned &u) {
    if (i_ + 4 > s_.size()) fail("bad \\u escape");
    u = 0;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_++];
      u <<= 4;
      if (h >= '0' && h <= '9') u |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') u |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') u |= static_cast<unsigned>(h - 'A' + 10);
      else fail("bad \\u escape");
    }
  }
  // Appends one code point as one to four UTF-8 bytes. U+20AC takes three: 0xE0 | 2, 0x80 | 2 and
  // 0x80 | 0x2C give E2 82 AC. The caller has already sorted out surrogates.
  static void put(std::string &out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6), out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18), out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Expects the position on the opening quote, which the callers have checked, and ends behind the
  // closing one.
  std::string string() {
    ++i_;
    std::string out;
    for (;;) {
      if (i_ >= s_.size()) fail("unterminated string");
      char c = s_[i_++];
      if (c == '"') return out;
      // The cast matters: where char is signed, bytes of UTF-8 text from 0x80 up are negative and
      // would pass for control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) fail("unterminated string");
      char e = s_[i_++];
      switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        unsigned u;
        hex4(u);
        // Characters above U+FFFF are written as two escapes. D83D and DE00 give 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. A high half without a matching low half ends in the lone
        // surrogate error below, as does a low half on its own.
        if (u >= 0xD800 && u <= 0xDBFF && s_.compare(i_, 2, "\\u") == 0) {
          size_t back = i_;
          i_ += 2;
          unsigned lo;
          hex4(lo);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            put(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
            break;
          }
          i_ = back;
        }
        if (u >= 0xD800 && u <= 0xDFFF) fail("lone surrogate in a string");
        put(out, u);
        break;
      }
      default: fail("bad escape in a string");
      }
    }
  }
  // First finds where the number ends, then lets from_chars convert exactly that range. A point or
  // an exponent marks it as a fraction, so 1.0 becomes a double although its value is whole.
  id number() {
    size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    bool digits = false, fraction = false;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_, digits = true;
    if (i_ < s_.size() && s_[i_] == '.') {
      fraction = true;
      ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      fraction = true;
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (!digits) fail("not a JSON value");
    const char *b = s_.data() + start, *e = s_.data() + i_;
    // The size picks the type: 2147483647 becomes an int and 2147483648 a long long. An integer
    // too big for 64 bits makes from_chars fail and falls through to the double below.
    if (!fraction) {
      long long v;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) {
        if (v >= INT32_MIN && v <= INT32_MAX) return ov::asId(NSNumber::numberWithInt(static_cast<int>(v)));
        return ov::asId(NSNumber::numberWithLongLong(v));
      }
    }
    double d;
    auto r = std::from_chars(b, e, d);
    // The end pointer catches what the loose scan let through: for "1e" the conversion stops
    // behind the 1 and the argument is refused. So is a value outside the range of a double.
    if (r.ec != std::errc() || r.ptr != e) fail("bad number");
    return ov::asId(NSNumber::numberWithDouble(d));
  }
  id array(int depth) {
    ++i_;
    NSMutableArray *a = NSMutableArray::array();
    space();
    // The comma expression steps over the bracket and then returns the array.
    if (i_ < s_.size() && s_[i_] == ']') return ++i_, ov::asId(a);
    for (;;) {
      // After a comma a value has to follow, so "[1,]" fails in value() at the bracket.
      a->addObject(value(depth + 1));
      space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == ']') return ++i_, ov::asId(a);
      fail("bad array");
    }
  }
  id object(int depth) {
    ++i_;
    NSMutableDictionary *d = NSMutableDictionary::dictionary();
    std::vector<std::string> keys;
    space();
    if (i_ < s_.size() && s_[i_] == '}') return ++i_, ov::asId(d);
    for (;;) {
      space();
      if (i_ >= s_.size() || s_[i_] != '"') fail("bad object key");
      std::string key = string();
      space();
      if (i_ >= s_.size() || s_[i_] != ':') fail("':' missing in an object");
      ++i_;
      space();
      // The two special forms are recognised only as the first key and only with a string value.
      // {"$base64":1} is an ordinary object, and so is one where the key comes after another
      // member.
      if (keys.empty() && (key == "$base64" || key == "$dateTime.iso8601") && i_ < s_.size() && s_[i_] == '"') {
        std::string text = string();
        space();
        if (i_ >= s_.size() || s_[i_] != '}') fail("a " + key + " object has one member");
        ++i_;
        return special(key, text);
      }
      keys.push_back(key);
      // A repeated key replaces the earlier value, so the last one counts.
      d->setObject(value(depth + 1), ov::asId(nsText(key)));
      space();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      if (i_ < s_.size() && s_[i_] == '}') return ++i_, ov::asId(d);
      fail("bad object");
    }
  }
  // Turns the two tagged objects into data or a date. The date text is wrapped in a small response
  // document and given to the coder's parser; escaping it first keeps characters such as < from
  // becoming markup.
  id special(const std::string &key, const std::string &text) {
    if (key == "$base64")
      return ov::asId(OVMimeDocument::decodeBase64(NSData::dataWithBytes(text.data(), static_cast<NSUInteger>(text.size()))));
    // Read exactly as a decoded <dateTime.iso8601>, in the coder's zone.
    std::string doc = "<methodResponse><params><param><value><dateTime.iso8601>" +
                      utf8(stringByEscapingXML(nsText(text))) + "</dateTime.iso8601></value></param></params></methodResponse>";
    NSMutableArray *out = NSMutableArray::array();
    try {
      rpc_->parseResponse(NSData::dataWithBytes(doc.data(), static_cast<NSUInteger>(doc.size())), out);
    } catch (const ov::Exception &e) {
      // Rethrown as a JsonError, so a bad date is reported as an unusable argument with its
      // number.
      fail(utf8(e.reason()));
    }
    if (out->count() != 1) fail("bad date");
    return out->objectAtIndex(0);
  }

  // Only a reference: the text must live as long as the reader.
  const std::string &s_;
  OVXMLRPC *rpc_;
  // Index of the next unread byte. It never passes the end of the text, which the compare calls
  // rely on, as they throw for a start beyond it.
  size_t i_ = 0;
};

// ---------------------------------------------------------------- JSON out

void jsonString(std::string &out, NSString *s) {
  NSUInteger n = s ? s->length() : 0;
  std::vector<unichar> u(n);
  if (n) s->getCharacters(u.data(), NSMakeRange(0, n));
  out += '"';
  char buf[16];
  for (NSUInteger i = 0; i < n; ++i) {
    unsigned c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
      continue;
    }
    switch (c) {
    // Inside this switch continue goes on with the next character of the loop, which skips the
    // UTF-8 branch below.
    case '"': out += "\\\""; continue;
    case '\\': out += "\\\\"; continue;
    case '\b': out += "\\b"; continue;
    case '\f': out += "\\f"; continue;
    case '\n': out += "\\n"; continue;
    case '\r': out += "\\r"; continue;
    case '\t': out += "\\t"; continue;
    default: break;
    }
    if (c < 0x20) {
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6), out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12), out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18), out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  out += '"';
}

// The sort key for object members. UTF-16 order differs from UTF-8 order beyond U+FFFF: U+1F600
// starts with the unit D83D and so sorts before U+FF5E.
std::u16string unitsOf(NSString *s) {
  std::u16string u(s ? s->length() : 0, u'\0');
  if (!u.empty()) s->getCharacters(reinterpret_cast<unichar *>(u.data()), NSMakeRange(0, s->length()));
  return u;
}

// Writes a value as JSON by its class and calls itself for the members of arrays and dictionaries.
// Nil and NSNull become null, and so does anything nested deeper than 300, which ends the
// recursion.
void json(std::string &out, id v, OVXMLRPC *rpc, bool digest, int depth = 0) {
  if (!v || isKind(v, NSNull::classObject()) || depth > 300) {
    out += "null";
  } else if (isKind(v, NSString::classObject())) {
    jsonString(out, ov_cast<NSString>(v));
  } else if (isKind(v, NSNumber::classObject())) {
    NSNumber *n = ov_cast<NSNumber>(v);
    const char *type = n->objCType();
    char t = type ? type[0] : 'd';
    char buf[64];
    // A number stored as a char is taken for a boolean, since numberWithBool yields that type
    // letter.
    if (t == 'c') {
      out += n->boolValue() ? "true" : "false";
    } else if (t == 'Q') {
      // Handled apart from the other integers because values above 9223372036854775807 do not fit
      // the signed type used there.
      out += std::to_string(n->unsignedLongLongValue());
    } else if (strchr("CsSiIlLq", t)) {
      out += std::to_string(t == 'I' || t == 'L' ? (long long)n->unsignedIntValue() : n->longLongValue());
    } else {
      double d = n->doubleValue();
      if (std::isnan(d)) {
        out += "NaN";
      } else if (std::isinf(d)) {
        out += d < 0 ? "-Infinity" : "Infinity";
      } else {
        // to_chars gives the shortest digits that read back as the same double. When they look
        // like an integer, .0 is added: 3 becomes 3.0, which JsonReader reads as a double again,
        // while 1e+30 stays as it is.
        auto r = std::to_chars(buf, buf + sizeof buf, d);
        std::string s(buf, r.ptr);
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        out += s;
      }
    }
  } else if (isKind(v, NSData::classObject())) {
    NSData *d = ov_cast<NSData>(v);
    // The digest form gives only length and hash, so large data can be compared without printing
    // it.
    if (digest) {
      out += "{\"$base64_len\":" + std::to_string(d->length()) + ",\"$base64_sha256\":\"" +
             sha256Hex(d->bytes(), d->length()) + "\"}";
    } else {
      NSData *b = OVMimeDocument::encodeBase64(d);
      out += "{\"$base64\":\"";
      out.append(static_cast<const char *>(b->bytes()), b->length());
      out += "\"}";
    }
  } else if (isKind(v, NSDate::classObject())) {
    // The coder writes the date itself, so its time zone applies, and the tags are then cut off.
    // For 20070304T05:06:07 the element has 54 characters; less 18 and 19 for the tags, 17 remain.
    // This needs the element to be written with exactly these tags and nothing around them.
    NSMutableString *s = NSMutableString::string();
    appendToXMLRPC(v, s, 0, rpc);
    std::string x = utf8(s);
    const std::string open = "<dateTime.iso8601>", close = "</dateTime.iso8601>";
    out += "{\"$dateTime.iso8601\":";
    jsonString(out, nsText(x.substr(open.size(), x.size() - open.size() - close.size())));
    out += '}';
  } else if (isKind(v, NSArray::classObject())) {
    NSArray *a = ov_cast<NSArray>(v);
    out += '[';
    for (NSUInteger i = 0; i < a->count(); ++i) {
      if (i) out += ',';
      json(out, a->objectAtIndex(i), rpc, digest, depth + 1);
    }
    out += ']';
  } else if (isKind(v, NSDictionary::classObject())) {
    NSDictionary *d = ov_cast<NSDictionary>(v);
    std::vector<std::pair<std::u16string, id>> keys;
    // Keys are sorted and printed by their description, but the original key object is kept
    // because the lookup below needs it.
    for (id k : ov::keys(d)) keys.emplace_back(unitsOf(ov::send<NSString *>(k, OV_SEL(description))), k);
    std::sort(keys.begin(), keys.end(), [](auto &a, auto &b) { return a.first < b.first; });
    out += '{';
    bool first = true;
    for (auto &[units, k] : keys) {
      if (!first) out += ',';
      first = false;
      jsonString(out, ov::send<NSString *>(k, OV_SEL(description)));
      out += ':';
      json(out, d->objectForKey(k), rpc, digest, depth + 1);
    }
    out += '}';
  } else {
    jsonString(out, ov::send<NSString *>(v, OV_SEL(description)));
  }
}

// ---------------------------------------------------------------- options

struct Options {
  int timeout = 30;
  bool compact = false, async = false, raw = false, digest = false;
  bool haveZone = false;
  int zoneSeconds = 0;
  std::vector<std::string> rest;
  // encode / decode
  std::string callMethod;
  bool call = false, response = false, fault = false;
  std::string faultCode, faultText;
  long port = -1;
  int lifetime = -1;
};

// Takes exactly a sign and four digits, with hours up to 23 and minutes up to 59: -0330 gives -(3
// * 3600 + 30 * 60) = -12600. The seconds are left alone on failure.
bool parseZone(const char *s, int &seconds) {
  if (strlen(s) != 5 || (s[0] != '+' && s[0] != '-')) return false;
  for (int k = 1; k < 5; ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  int hh = (s[1] - '0') * 10 + (s[2] - '0'), mm = (s[3] - '0') * 10 + (s[4] - '0');
  if (hh > 23 || mm > 59) return false;
  seconds = (s[0] == '-' ? -1 : 1) * (hh * 3600 + mm * 60);
  return true;
}

// Both limits are included. Empty text, trailing characters and overflow are refused, and out is
// written only on success.
bool parseInt(const char *s, long lo, long hi, long &out) {
  char *end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (!*s || *end || errno || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Answers 0 when the options parsed, else the usage status.
int parseOptions(int argc, char **argv, int from, Options &o, const char *allowed) {
  auto allows = [&](const char *opt) { return strstr(allowed, opt) != nullptr; };
  for (int i = from; i < argc; ++i) {
    const char *a = argv[i];
    auto needs = [&](int n) { return i + n < argc; };
    if (!strcmp(a, "--")) {
      // After the double dash all words go to rest, so a value that itself begins with two dashes
      // can be passed.
      for (++i; i < argc; ++i) o.rest.push_back(argv[i]);
      break;
    }
    // Only words with two dashes are options. A single dash starts a value, which lets -5 be an
    // argument and - stand for standard input.
    if (a[0] != '-' || a[1] != '-' || !allows(a)) {
      if (a[0] == '-' && a[1] == '-') return usage((std::string("unknown option '") + a + "'").c_str());
      o.rest.push_back(a);
      continue;
    }
    long v;
    if (!strcmp(a, "--timeout")) {
      if (!needs(1) || !parseInt(argv[++i], 0, 86400, v)) return usage("--timeout takes seconds");
      o.timeout = static_cast<int>(v);
    } else if (!strcmp(a, "--compact")) {
      o.compact = true;
    } else if (!strcmp(a, "--async")) {
      o.async = true;
    } else if (!strcmp(a, "--raw")) {
      o.raw = true;
    } else if (!strcmp(a, "--digest")) {
      o.digest = true;
    } else if (!strcmp(a, "--tz")) {
      if (!needs(1) || !parseZone(argv[++i], o.zoneSeconds)) return usage("--tz takes +HHMM or -HHMM");
      o.haveZone = true;
    } else if (!strcmp(a, "--call")) {
      o.call = true;
      // The same option has two forms. The list given by encode contains "--call METHOD", so a
      // name is taken from the next word; decode lists it without METHOD, and there it is a bare
      // flag.
      if (allows("--call METHOD")) {
        if (!needs(1)) return usage("--call takes a method name");
        o.callMethod = argv[++i];
      }
    } else if (!strcmp(a, "--response")) {
      o.response = true;
    } else if (!strcmp(a, "--fault")) {
      if (!needs(2)) return usage("--fault takes CODE and TEXT");
      o.fault = true;
      o.faultCode = argv[++i];
      o.faultText = argv[++i];
    } else if (!strcmp(a, "--port")) {
      if (!needs(1) || !parseInt(argv[++i], 0, 65535, v)) return usage("--port takes 0 to 65535");
      o.port = v;
    } else if (!strcmp(a, "--lifetime")) {
      if (!needs(1) || !parseInt(argv[++i], 0, 86400 * 365, v)) return usage("--lifetime takes seconds");
      o.lifetime = static_cast<int>(v);
    }
  }
  return 0;
}

// encode, decode and serve pass no URL, as they use the coder only to build and parse documents.
// The returned reference owns the coder.
ov::Ref<OVXMLRPC> makeCoder(const Options &o, NSString *url) {
  ov::Ref<OVXMLRPC> rpc = ov::adopt(OVXMLRPC::alloc()->initWithURL(url));
  rpc->setCompact(o.compact ? YES : NO);
  if (o.haveZone) rpc->setTimeZone(NSTimeZone::timeZoneForSecondsFromGMT(o.zoneSeconds));
  return rpc;
}

// Answers 0 with the values read from the JSON arguments, else the status.
int readArgs(const std::vector<std::string> &args, size_t from, OVXMLRPC *rpc, NSMutableArray *out) {
  // Stops at the first bad argument. Its number is counted from the first value: with from at 2,
  // rest[2] is reported as argument 1.
  for (size_t k = from; k < args.size(); ++k) {
    try {
      out->addObject(JsonReader(args[k], rpc).read());
    } catch (const JsonError &e) {
      return usage(("argument " + std::to_string(k - from + 1) + " is not a usable JSON value: " + e.what).c_str());
    }
  }
  return 0;
}

NSData *dataOf(const std::string &s) { return NSData::dataWithBytes(s.data(), static_cast<NSUInteger>(s.size())); }

void line(const std::string &s) { writeLine(s); }

// ---------------------------------------------------------------- call

} // namespace
} // namespace ovtool

// Notices the end of an asynchronous call.
struct OVToolRPCWaiter : NSObject {
  // Serves as the delegate of a call made with --async.
  OV_DECLARE_CLASS(OVToolRPCWaiter)
  BOOL done;
  // callCommand tests this flag between turns of the run loop.
  void completedXMLRPC(OVXMLRPC *) { done = YES; }
};
OV_REGISTER_CLASS(OVToolRPCWaiter, NSObject) {
  // Registers the field and the method with the runtime, so that the delegate message finds
  // completedXMLRPC by its selector.
  cls.ivar("done", &OVToolRPCWaiter::done);
  cls.method<&OVToolRPCWaiter::completedXMLRPC>("completedXMLRPC:");
}

namespace ovtool {
namespace {

// Reads the arguments, makes the call directly or through a delegate, and sorts the outcome by
// class: an array holds the returned values (status 0), a dictionary is a fault (1), anything else
// means no usable answer (3).
int callCommand(int argc, char **argv) {
  Options o;
  if (int st = parseOptions(argc, argv, 2, o, "--timeout --compact --tz --async --raw --digest")) return st;
  if (o.rest.size() < 2) return usage("call needs URL and METHOD");
  ov::Ref<OVXMLRPC> rpc = makeCoder(o, nsText(o.rest[0]));
  if (!rpc) {
    fprintf(stderr, "ovtool xmlrpc: unusable URL\n");
    return 2;
  }
  NSMutableArray *params = NSMutableArray::array();
  if (int st = readArgs(o.rest, 2, rpc.get(), params)) return st;
  NSString *method = nsText(o.rest[1]);
  // Built only to test the method name before anything is sent; the document is dropped, and the
  // send below gets the method and the parameters again.
  if (!rpc->buildMethodCall(method, params)) {
    fprintf(stderr, "ovtool xmlrpc: bad method name '%s'\n", o.rest[1].c_str());
    return 2;
  }
  id outcome = nullptr;
  try {
    if (o.async) {
      ov::Ref<OVToolRPCWaiter> waiter = ov::adopt<OVToolRPCWaiter>(OVToolRPCWaiter::alloc()->init());
      rpc->setDelegate(ov::asId(waiter.get()));
      // Waits only if the call was started. Each turn of the run loop lasts at most a quarter of a
      // second, after which the flag and the result are looked at again.
      if (rpc->sendMethodCall(method, params, o.timeout))
        while (!waiter->done && !rpc->result())
          NSRunLoop::currentRunLoop()->runMode(NSDefaultRunLoopMode, NSDate::dateWithTimeIntervalSinceNow(0.25));
      // Cleared before the waiter goes out of scope, so the coder is not left pointing to a
      // released object.
      rpc->setDelegate(nullptr);
      outcome = rpc->result();
    } else {
      outcome = rpc->makeMethodCall(method, params, o.timeout);
    }
  } catch (const std::exception &e) {
    fprintf(stderr, "ovtool xmlrpc: %s\n", e.what());
    return 3;
  }
  if (o.raw) {
    // Comes before the outcome is judged, so the received bytes are printed for faults and
    // unusable answers too, and the exit status still tells them apart.
    NSData *bytes = reinterpret_cast<NSData *>(rpc->_response);
    if (bytes && bytes->length()) fwrite(bytes->bytes(), 1, bytes->length(), stdout);
  }
  if (isKind(outcome, NSArray::classObject())) {
    if (!o.raw) {
      std::string out;
      json(out, outcome, rpc.get(), o.digest);
      line(out);
    }
    return 0;
  }
  if (isKind(outcome, NSDictionary::classObject())) {
    NSDictionary *f = ov_cast<NSDictionary>(outcome);
    if (!o.raw) {
      std::string out;
      json(out, outcome, rpc.get(), o.digest);
      line(out);
    }
    // The fault goes to standard error as readable text in addition to the output above, even with
    // --raw.
    id code = f->objectForKey("faultCode"_ns), text = f->objectForKey("faultString"_ns);
    fprintf(stderr, "ovtool xmlrpc: fault %s: %s\n", utf8(ov::send<NSString *>(code, OV_SEL(description))).c_str(),
            utf8(ov::send<NSString *>(text, OV_SEL(description))).c_str());
    return 1;
  }
  // A null outcome has no description to show, so a fixed text takes its place.
  fprintf(stderr, "ovtool xmlrpc: %s\n",
          utf8(outcome ? ov::send<NSString *>(outcome, OV_SEL(description)) : "unable to send"_ns).c_str());
  return 3;
}

// ---------------------------------------------------------------- encode / decode

int encodeCommand(int argc, char **argv) {
  Options o;
  if (int st = parseOptions(argc, argv, 2, o, "--compact --tz --call METHOD --response --fault")) return st;
  if ((o.call ? 1 : 0) + (o.response ? 1 : 0) + (o.fault ? 1 : 0) != 1)
    return usage("encode needs one of --call METHOD, --response, --fault CODE TEXT");
  ov::Ref<OVXMLRPC> rpc = makeCoder(o, nullptr);
  NSMutableArray *params = NSMutableArray::array();
  if (int st = readArgs(o.rest, 0, rpc.get(), params)) return st;
  NSString *doc = nullptr;
  try {
    if (o.call) {
      doc = rpc->buildMethodCall(nsText(o.callMethod), params);
      if (!doc) {
        // Status 1 for refused input, whereas callCommand answers 2 for a bad name because 1 means
        // a fault there.
        fprintf(stderr, "ovtool xmlrpc: bad method name '%s'\n", o.callMethod.c_str());
        return 1;
      }
    } else if (o.response) {
      doc = rpc->buildResponseWithParams(params);
    } else {
      long code;
      // Checked here because parseOptions stores the code as plain text.
      if (!parseInt(o.faultCode.c_str(), INT32_MIN, INT32_MAX, code)) return usage("--fault CODE is a 32-bit integer");
      if (params->count()) return usage("--fault takes no arguments");
      doc = rpc->buildResponseWithFaultCode(static_cast<int>(code), nsText(o.faultText));
    }
  } catch (const ov::Exception &e) {
    fprintf(stderr, "ovtool xmlrpc: %s\n", utf8(e.reason()).c_str());
    return 1;
  }
  std::string out = utf8(doc);
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// The name of the document's root element, "" when none is found.
std::string rootName(const std::string &doc) {
  // A light scan, not a parse: it skips tags that begin with <? or <! and takes the name up to a
  // blank, slash or bracket. <?xml version="1.0"?><methodCall> gives methodCall.
  size_t i = 0;
  while ((i = doc.find('<', i)) != std::string::npos) {
    if (doc.compare(i, 2, "<?") == 0 || doc.compare(i, 2, "<!") == 0) {
      ++i;
      continue;
    }
    size_t e = doc.find_first_of(" \t\r\n/>", i + 1);
    return doc.substr(i + 1, e == std::string::npos ? std::string::npos : e - i - 1);
  }
  return "";
}

// Parses one document as a call or a response and prints it as a single JSON line. The line is
// written only after everything succeeded, so refused input leaves standard output empty.
int decodeCommand(int argc, char **argv) {
  Options o;
  if (int st = parseOptions(argc, argv, 2, o, "--tz --digest --call --response")) return st;
  if (o.rest.size() != 1) return usage("decode reads one FILE or -");
  if (o.call && o.response) return usage("--call and --response exclude each other");
  std::string doc;
  if (!readInput(o.rest[0], doc)) {
    fprintf(stderr, "ovtool xmlrpc: cannot read '%s'\n", o.rest[0].c_str());
    return 1;
  }
  ov::Ref<OVXMLRPC> rpc = makeCoder(o, nullptr);
  // An explicit option wins. Otherwise only the root methodCall makes it a call; any other root
  // goes to the response parser, which then reports what is wrong.
  bool call = o.call || (!o.response && rootName(doc) == "methodCall");
  NSMutableArray *params = NSMutableArray::array();
  std::string out;
  try {
    if (call) {
      NSString *method = rpc->parseMethod(dataOf(doc), params);
      out = "{\"method\":";
      jsonString(out, method);
      out += ",\"params\":";
      json(out, ov::asId(params), rpc.get(), o.digest);
      out += '}';
    } else {
      // Answers the fault, or nil when the document carried values, which are then in params.
      NSDictionary *fault = rpc->_parseResponse(dataOf(doc), params);
      out = fault ? "{\"fault\":" : "{\"params\":";
      json(out, fault ? ov::asId(fault) : ov::asId(params), rpc.get(), o.digest);
      out += '}';
    }
  } catch (const ov::Exception &e) {
    fprintf(stderr, "ovtool xmlrpc: %s\n", utf8(e.reason()).c_str());
    return 1;
  }
  line(out);
  return 0;
}

// ---------------------------------------------------------------- serve

volatile sig_atomic_t stopServing = 0;
void onTerm(int) { stopServing = 1; }

// The length counts the bytes of the body. The connection is announced as closing because
// serveCommand closes it after one reply.
std::string httpReply(int status, const char *reason, const std::string &body) {
  return "HTTP/1.0 " + std::to_string(status) + " " + reason + "\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// One request from fd (bounded in size and time), answered and closed.
void serveOne(int fd, OVXMLRPC *rpc) {
  // Drained after each request, so a long run does not collect objects. The descriptor itself is
  // closed by serveCommand once this function returns.
  ov::AutoreleasePool pool;
  std::string in;
  size_t headerEnd = std::string::npos, length = 0;
  time_t start = time(nullptr);
  // Reads until the request is complete or about ten seconds have passed. The short poll lets a
  // stop signal be noticed while a client stays silent.
  while (time(nullptr) - start < 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) {
      if (stopServing) return;
      continue;
    }
    char b[65536];
    ssize_t n = recv(fd, b, sizeof b, 0);
    // The client closed the connection or the read failed, so no reply is sent.
    if (n <= 0) return;
    in.append(b, static_cast<size_t>(n));
    // Runs until the blank line is found, then never again. The whole buffer is searched because
    // the four bytes may arrive in separate pieces.
    if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string head = in.substr(0, headerEnd);
      // Header names are case-insensitive, so the search works on a lower-case copy.
      for (char &c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      // The leading newline ties the match to the start of a header line. It is one of the 16
      // characters skipped to reach the number; a missing header counts as length 0.
      size_t cl = head.find("\ncontent-length:");
      length = cl == std::string::npos ? 0 : strtoul(head.c_str() + cl + 16, nullptr, 10);
    }
    if (in.size() > (64u << 20) || length > (64u << 20)) break;
    // The 4 is the blank line between headers and body. With the headers ending at 100 and a
    // length of 20, reading stops at 124 bytes.
    if (headerEnd != std::string::npos && in.size() - headerEnd - 4 >= length) break;
  }
  std::string reply;
  if (headerEnd == std::string::npos || in.compare(0, 5, "POST ") != 0) {
    reply = httpReply(400, "Bad Request", "");
  } else {
    NSMutableArray *params = NSMutableArray::array();
    NSString *doc;
    try {
      // Takes at most the announced length, so bytes behind the body are not parsed.
      NSString *method = rpc->parseMethod(dataOf(in.substr(headerEnd + 4, length)), params);
      if (method->isEqualToString("echo"_ns)) {
        doc = rpc->buildResponseWithParams(params);
      } else if (method->isEqualToString("fault"_ns)) {
        // Both arguments are optional: the code defaults to 0 and the text to nil.
        int code = params->count() ? ov::send<int>(params->objectAtIndex(0), OV_SEL(intValue)) : 0;
        NSString *text = params->count() > 1 ? ov::send<NSString *>(params->objectAtIndex(1), OV_SEL(description)) : nil;
        doc = rpc->buildResponseWithFaultCode(code, text);
      } else {
        doc = rpc->buildResponseWithFaultCode(-32601, NSString::stringWithFormat("unknown method %@"_ns, method));
      }
    } catch (const ov::Exception &e) {
      // A body the parser refuses is answered as a fault with HTTP status 200, like an unknown
      // method. Status 400 is left for requests that are not a complete POST header.
      doc = rpc->buildResponseWithFaultCode(-32700, e.reason());
    }
    reply = httpReply(200, "OK", utf8(doc));
  }
  size_t off = 0;
  while (off < reply.size()) {
    // send may take only part of the reply, so the loop goes on from the offset. Without
    // MSG_NOSIGNAL, a client that has gone away would end the whole server with SIGPIPE.
    ssize_t n = send(fd, reply.data() + off, reply.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

// Listens on the loopback address only and handles one connection at a time until a signal or the
// end of the lifetime.
int serveCommand(int argc, char **argv) {
  Options o;
  if (int st = parseOptions(argc, argv, 2, o, "--port --lifetime --compact --tz")) return st;
  if (o.port < 0) return usage("serve needs --port N (0 for any)");
  if (!o.rest.empty()) return usage("serve takes no arguments");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a new server take the port while old connections to it are still in their closing wait.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(o.port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) || listen(fd, 16)) {
    fprintf(stderr, "ovtool xmlrpc: cannot listen on 127.0.0.1:%ld: %s\n", o.port, strerror(errno));
    if (fd >= 0) close(fd);
    return 1;
  }
  socklen_t len = sizeof addr;
  // With port 0 the system chooses the port, so the real number has to be asked for before it is
  // printed.
  getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
  printf("PORT %d\n", ntohs(addr.sin_port));
  // Output to a pipe is buffered, and a client waiting for the port line would otherwise not see
  // it.
  fflush(stdout);
  struct sigaction sa{};
  sa.sa_handler = onTerm;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  ov::Ref<OVXMLRPC> rpc = makeCoder(o, nullptr);
  // 0 stands for no limit. A lifetime of 0 seconds gives the current time instead, and the loop
  // ends before its first turn.
  time_t until = o.lifetime >= 0 ? time(nullptr) + o.lifetime : 0;
  while (!stopServing && (!until || time(nullptr) < until)) {
    pollfd p{fd, POLLIN, 0};
    // Returns at least every 100 ms, and also when a signal interrupts it, so that the loop
    // condition is tested again.
    if (poll(&p, 1, 100) <= 0) continue;
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    serveOne(c, rpc.get());
    close(c);
  }
  close(fd);
  return 0;
}

} // namespace

// Picks the subcommand from the first word. The subcommands read their options from index 2
// onwards.
int xmlrpcCommand(int argc, char **argv) {
  if (argc < 2) return usage("a subcommand is missing");
  const char *sub = argv[1];
  if (!strcmp(sub, "--help") || !strcmp(sub, "-h")) {
    fputs(kUsage, stdout);
    return 0;
  }
  // Looks at all words before anything runs, so --help wins even among the arguments of a call.
  for (int i = 2; i < argc; ++i)
    if (!strcmp(argv[i], "--help")) {
      fputs(kUsage, stdout);
      return 0;
    }
  // Holds the autoreleased objects of the whole command; it is drained when the chosen subcommand
  // has returned.
  ov::AutoreleasePool pool;
  if (!strcmp(sub, "call")) return callCommand(argc, argv);
  if (!strcmp(sub, "encode")) return encodeCommand(argc, argv);
  if (!strcmp(sub, "decode")) return decodeCommand(argc, argv);
  if (!strcmp(sub, "serve")) return serveCommand(argc, argv);
  return usage((std::string("unknown subcommand '") + sub + "'").c_str());
}

} // namespace ovtool
