// A recursive-descent reader of the text property-list form. Nesting is
// bounded so hostile files cannot exhaust the stack.
#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/OVPropertyList.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Turns property-list text into strings, data, arrays and dictionaries. The three entry points
// reduce their input to a byte range, which one reader walks with a single cursor: the value
// method looks at the next byte and hands over to the matching parser, and containers call it
// again one level deeper. The first error is recorded in the reader and ends the parse with a null
// result, so a caller gets a whole value or a message, not a partial tree.
constexpr int kMaxDepth = 512;

struct Reader {
  // The unread text is [p, end). It need not end in a NUL, so each read through p is preceded by a
  // check against end.
  const char *p, *end;
  int line = 1;
  std::string error;

  // Keeps only the first message: callers further up may fail again while unwinding, and the
  // earliest error is the one nearest the cause. Parsers that return an object write "return
  // fail(...), nullptr".
  bool fail(const std::string &what) {
    if (error.empty()) error = "line " + std::to_string(line) + ": " + what;
    return false;
  }

  void skipSpaceAndComments() {
    while (p < end) {
      if (*p == '\n') {
        line++;
        p++;
      } else if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\f' || *p == '\v') {
        p++;
      } else if (*p == '/' && p + 1 < end && p[1] == '/') {
        // Stops on the newline rather than after it, so the newline branch above counts the line.
        const void *nl = memchr(p, '\n', (size_t)(end - p));
        p = nl ? static_cast<const char *>(nl) : end;
      } else if (*p == '/' && p + 1 < end && p[1] == '*') {
        const char *q = p + 2;
        while (q + 1 < end && !(q[0] == '*' && q[1] == '/')) {
          if (*q == '\n') line++;
          q++;
        }
        if (q + 1 >= end) {
          // With the cursor at the end, callers that go on to test p also stop; their own message
          // is dropped because this one came first.
          p = end;
          fail("unterminated comment");
          return;
        }
        p = q + 2;
      } else {
        return;
      }
    }
  }

  static bool unquotedChar(char c) {
    // The test for c comes first because strchr also finds the terminating NUL, which would make a
    // zero byte part of a word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c && strchr("_$+/:.-", c));
  }

  // Three bytes are the longest form needed: callers pass at most four hex digits or one octal
  // byte. For example, 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC.
  static void appendUtf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) out.push_back((char)cp);
    else if (cp < 0x800) {
      out.push_back((char)(0xC0 | (cp >> 6)));
      out.push_back((char)(0x80 | (cp & 0x3F)));
    } else {
      out.push_back((char)(0xE0 | (cp >> 12)));
      out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back((char)(0x80 | (cp & 0x3F)));
    }
  }

  // Error texts must stay UTF-8 whatever the input holds: a byte that is
  // not printable ASCII is written as \xFF.
  static std::string quoteByte(char c) {
    unsigned char u = (unsigned char)c;
    if (u >= 0x20 && u < 0x7f) return std::string(1, c);
    char buf[8];
    snprintf(buf, sizeof buf, "\\x%02X", u);
    return buf;
  }

  // The whole text counts: a U+0000 inside a quoted string stays in it.
  id makeString(const std::string &utf8) {
    NSString *s = ov_cast<NSString>(NSString::alloc()->initWithBytes(utf8.data(), (NSUInteger)utf8.size(),
                                                                     NSUTF8StringEncoding));
    // Strings are handed out autoreleased, so the parsers can drop them on an error path without
    // releasing anything.
    if (s) s = ov_cast<NSString>(s->autorelease());
    if (!s) fail("string is not valid UTF-8");
    return s;
  }

  id quoted() {
    p++; // opening quote
    std::string out;
    while (p < end && *p != '"') {
      char c = *p++;
      if (c == '\n') line++;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (p >= end) break;
      char e = *p++;
      switch (e) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'v': out.push_back('\v'); break;
      case 'U':
      case 'u': {
        uint32_t cp = 0;
        int n = 0;
        while (n < 4 && p < end && isxdigit((unsigned char)*p)) {
          cp = cp * 16 + (uint32_t)(isdigit((unsigned char)*p) ? *p - '0' : (tolower(*p) - 'a' + 10));
          p++;
          n++;
        }
        if (n == 0) return fail("\\u without hex digits"), nullptr;
        appendUtf8(out, cp);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          uint32_t v = (uint32_t)(e - '0');
          // Up to two more octal digits follow the first, and the result is cut to eight bits:
          // \101 is 65, "A", while \777 is 511 and becomes 255. The number is a code point, so
          // values from 128 up take two bytes.
          for (int n = 0; n < 2 && p < end && *p >= '0' && *p <= '7'; n++) v = v * 8 + (uint32_t)(*p++ - '0');
          appendUtf8(out, v & 0xff);
        } else {
          out.push_back(e);
        }
      }
    }
    if (p >= end) return fail("unterminated quoted string"), nullptr;
    p++; // closing quote
    return makeString(out);
  }

  id data() {
    p++; // '<'
    id d = ov::send<id>(NSMutableData::classObject(), OV_SEL(data));
    // Holds the first digit of a pair, or -1 between pairs. White space leaves it alone, so a pair
    // may be split: "4 1" still gives 4 * 16 + 1 = 65.
    int half = -1;
    while (p < end && *p != '>') {
      char c = *p++;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (c == '\n') line++;
        continue;
      }
      if (!isxdigit((unsigned char)c)) return fail("bad character in <data>"), nullptr;
      int v = isdigit((unsigned char)c) ? c - '0' : tolower(c) - 'a' + 10;
      if (half < 0) {
        half = v;
      } else {
        unsigned char byte = (unsigned char)(half * 16 + v);
        ov::send<void>(d, OV_SEL(appendBytes:length:), (const void *)&byte, 1u);
        half = -1;
      }
    }
    if (p >= end) return fail("unterminated <data>"), nullptr;
    if (half >= 0) return fail("odd number of hex digits in <data>"), nullptr;
    p++;
    return d;
  }

  id value(int depth) {
    // The outermost value has depth 0 and each container adds one, so a value at depth 512 is read
    // and one at 513 is refused.
    if (depth > kMaxDepth) return fail("nesting too deep"), nullptr;
    skipSpaceAndComments();
    // An unterminated comment has already moved p to the end; returning here skips the end-of-text
    // check.
    if (!error.empty()) return nullptr;
    if (p >= end) return fail("unexpected end of text"), nullptr;
    char c = *p;
    if (c == '"') return quoted();
    if (c == '<') return data();
    if (c == '{') return dictionary(depth);
    if (c == '(') return array(depth);
    if (unquotedChar(c)) {
      const char *start = p;
      while (p < end && unquotedChar(*p)) p++;
      // Unquoted words are always strings, so 42 is read as the text "42". Slashes belong to a
      // word once it has begun, so "a//b" is one word and not a word and a comment.
      return makeString(std::string(start, (size_t)(p - start)));
    }
    return fail("unexpected character '" + quoteByte(c) + "'"), nullptr;
  }

  id dictionary(int depth) {
    p++; // '{'
    id dict = ov::send<id>(NSMutableDictionary::classObject(), OV_SEL(dictionary));
    for (;;) {
      skipSpaceAndComments();
      if (!error.empty()) return nullptr;
      if (p >= end) return fail("unterminated dictionary"), nullptr;
      if (*p == '}') {
        p++;
        return dict;
      }
      id key = value(depth + 1);
      if (!key) return nullptr;
      // The key goes through the general value parser, which may also return data or a container;
      // those are read in full and then refused here.
      if (!ov::send<BOOL>(key, OV_SEL(isKindOfClass:), NSString::classObject()))
        return fail("dictionary key is not a string"), nullptr;
      skipSpaceAndComments();
      if (p >= end || *p != '=') return fail("expected '=' after a dictionary key"), nullptr;
      p++;
      id val = value(depth + 1);
      if (!val) return nullptr;
      skipSpaceAndComments();
      // The semicolon is required after the last entry too, and an entry is stored only once it
      // has been seen.
      if (p >= end || *p != ';') return fail("expected ';' after a dictionary entry"), nullptr;
      p++;
      ov::send<void>(dict, OV_SEL(setObject:forKey:), val, key);
    }
  }

  id array(int depth) {
    p++; // '('
    id arr = ov::send<id>(NSMutableArray::classObject(), OV_SEL(array));
    skipSpaceAndComments();
    // The empty array is handled before the loop, since the loop expects a value first and would
    // reject ")".
    if (p < end && *p == ')') {
      p++;
      return arr;
    }
    for (;;) {
      id val = value(depth + 1);
      if (!val) return nullptr;
      ov::send<void>(arr, OV_SEL(addObject:), val);
      skipSpaceAndComments();
      if (p >= end) return fail("unterminated array"), nullptr;
      if (*p == ',') {
        p++;
        skipSpaceAndComments();
        if (p < end && *p == ')') { // a trailing comma is allowed
          p++;
          return arr;
        }
        continue;
      }
      if (*p == ')') {
        p++;
        return arr;
      }
      return fail("expected ',' or ')' in an array"), nullptr;
    }
  }
};

} // namespace

namespace {

// Bytes may begin with one byte-order mark, the signature of UTF-8, which is
// no part of the text. A string has no signature: what reaches it is text,
// so a U+FEFF there is a character like any other (that keeps the two
// readers agreeing, as reading bytes into a string drops one mark).
id readPropertyList(const char *bytes, size_t length, bool skipMark, NSString **error) {
  if (error) *error = nullptr;
  if (!bytes) {
    if (error) *error = OV_STR("no text");
    return nullptr;
  }
  Reader r{bytes, bytes + length};
  if (skipMark && length >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0) r.p += 3;
  id result = r.value(0);
  // Only white space and comments may follow the value. An error found here discards the finished
  // result, which is why the error text is tested below even when result is set.
  if (result) {
    r.skipSpaceAndComments();
    if (r.error.empty() && r.p < r.end) r.fail("unexpected text after the value");
  }
  if (!r.error.empty()) {
    if (error) *error = NSString::stringWithUTF8String(r.error.c_str());
    return nullptr;
  }
  return result;
}

} // namespace

OV_EXTERN_C id OVPropertyListFromUTF8(const char *bytes, size_t length, NSString **error) {
  return readPropertyList(bytes, length, true, error);
}

OV_EXTERN_C id OVPropertyListFromString(NSString *text, NSString **error) {
  if (!text) {
    if (error) *error = OV_STR("no text");
    return nullptr;
  }
  // All of the text, U+0000 and what follows it included.
  NSData *utf8 = text->dataUsingEncoding(NSUTF8StringEncoding);
  if (!utf8) {
    if (error) *error = OV_STR("line 1: string is not valid UTF-8");
    return nullptr;
  }
  // The mark is kept, so a U+FEFF outside quotes is refused as an unexpected character.
  return readPropertyList(static_cast<const char *>(utf8->bytes()), utf8->length(), false, error);
}

OV_EXTERN_C id OVPropertyListFromFile(NSString *path, NSString **error) {
  if (error) *error = nullptr;
  FILE *f = path ? fopen(path->UTF8String(), "rb") : nullptr;
  if (!f) {
    if (error) *error = NSString::stringWithFormat("cannot read %@"_ns, path);
    return nullptr;
  }
  std::string all;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  return OVPropertyListFromUTF8(all.data(), all.size(), error);
}
