// -stringByEscapingXML and -stringByUnescapingXML (category OVXML on NSString).
//
// Both work on a flat copy of the receiver's UTF-16 units. Escaping measures
// first and writes 7-bit output into one buffer of exactly that size;
// unescaping writes forward into a buffer no longer than the input, so a
// text full of references costs one pass, never an edit per reference.
#include <OrvaneBase/OVXMLEscaping.h>

#include "../../Foundation/OVIcu.h" // u_isUWhiteSpace, opened on first use

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Output length of an ASCII unit: 1 unchanged, 0 dropped, else its reference.
// Any unit whose cost is not 1 changes the text.
struct AsciiCosts {
  uint8_t cost[128];
  constexpr AsciiCosts() : cost() {
    for (int c = 0; c < 128; ++c) cost[c] = 1;
    for (int c = 0; c < 32; ++c) cost[c] = 0;
    cost[9] = cost[10] = cost[13] = 1; // tab, line feed, carriage return
    cost[34] = 6;                      // " -> &quot;
    cost[38] = 5;                      // & -> &amp;
    cost[39] = 6;                      // ' -> &apos;
    cost[60] = 4;                      // < -> &lt;
    cost[62] = 4;                      // > -> &gt;
  }
};
constexpr AsciiCosts kAscii;

inline bool isHigh(unichar u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(unichar u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isSurrogate(unichar u) { return u >= 0xD800 && u <= 0xDFFF; }

inline unsigned decimalDigits(uint32_t v) {
  unsigned n = 1;
  while (v >= 10) v /= 10, ++n;
  return n;
}

// The receiver's units in a malloc'd block the caller frees.
struct Units {
  unichar *p = nullptr;
  NSUInteger n = 0;
  explicit Units(NSString *s) : n(s->length()) {
    if (!n) return;
    p = static_cast<unichar *>(malloc(sizeof(unichar) * n));
    if (!p) ov::raise(NSMallocException, "out of memory for %u characters", static_cast<unsigned>(n));
    s->getCharacters(p, NSMakeRange(0, n));
  }
  ~Units() { free(p); }
  Units(const Units &) = delete;
  Units &operator=(const Units &) = delete;
};

NSString *immutableCopy(NSString *s) {
  return reinterpret_cast<NSString *>(ov::send<id>(ov::send<id>(s, OV_SEL(copy)), OV_SEL(autorelease)));
}

char *writeReference(char *out, uint32_t code) {
  char digits[10];
  unsigned k = 0;
  do digits[k++] = static_cast<char>('0' + code % 10), code /= 10;
  while (code);
  *out++ = '&';
  *out++ = '#';
  while (k) *out++ = digits[--k];
  *out++ = ';';
  return out;
}

} // namespace

NSString *stringByEscapingXML(NSString *self) {
  Units in(self);
  const unichar *u = in.p;
  const NSUInteger n = in.n;

  // Most text needs nothing: find the first unit that does.
  NSUInteger first = 0;
  while (first < n && u[first] < 128 && kAscii.cost[u[first]] == 1) ++first;
  if (first == n) return immutableCopy(self);

  uint64_t total = first;
  for (NSUInteger i = first; i < n; ++i) {
    unichar c = u[i];
    if (c < 128) {
      total += kAscii.cost[c];
    } else if (isSurrogate(c)) {
      if (isHigh(c) && i + 1 < n && isLow(u[i + 1])) {
        uint32_t cp = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(u[i + 1]) - 0xDC00);
        total += 3 + decimalDigits(cp);
        ++i;
      }
    } else if (c < 0xFFFE) {
      total += 3 + decimalDigits(c);
    }
  }
  if (total > UINT32_MAX)
    ov::raise(NSInvalidArgumentException, "-stringByEscapingXML: the escaped text would exceed %u characters",
              static_cast<unsigned>(UINT32_MAX));

  char *buffer = static_cast<char *>(malloc(total ? total : 1));
  if (!buffer) ov::raise(NSMallocException, "out of memory for %llu characters", static_cast<unsigned long long>(total));
  char *out = buffer;
  for (NSUInteger i = 0; i < first; ++i) *out++ = static_cast<char>(u[i]);
  for (NSUInteger i = first; i < n; ++i) {
    unichar c = u[i];
    if (c < 128) {
      switch (kAscii.cost[c]) {
      case 1: *out++ = static_cast<char>(c); break;
      case 0: break;
      default:
        switch (c) {
        case '"': memcpy(out, "&quot;", 6), out += 6; break;
        case '&': memcpy(out, "&amp;", 5), out += 5; break;
        case '\'': memcpy(out, "&apos;", 6), out += 6; break;
        case '<': memcpy(out, "&lt;", 4), out += 4; break;
        default: memcpy(out, "&gt;", 4), out += 4; break;
        }
      }
    } else if (isSurrogate(c)) {
      if (isHigh(c) && i + 1 < n && isLow(u[i + 1])) {
        out = writeReference(out, 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(u[i + 1]) - 0xDC00));
        ++i;
      }
    } else if (c < 0xFFFE) {
      out = writeReference(out, c);
    }
  }
  NSString *result = nullptr;
  try {
    result = NSString::alloc()->initWithBytes(buffer, static_cast<NSUInteger>(out - buffer), NSASCIIStringEncoding);
  } catch (...) {
    free(buffer);
    throw;
  }
  free(buffer);
  return reinterpret_cast<NSString *>(ov::send<id>(result, OV_SEL(autorelease)));
}

namespace {

// -intValue's reading: white space (as the framework's string scanner sees
// it), a sign, decimal digits, saturating at the int limits.
int readDecimal(const unichar *p, const unichar *end) {
  auto space = [](unichar c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x80 && !isSurrogate(c) && u_isUWhiteSpace(c));
  };
  while (p < end && space(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long v = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p)
    if (v <= INT_MAX) v = v * 10 + (*p - '0');
  if (negative) return v > INT_MAX ? INT_MIN : static_cast<int>(-v);
  return v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// The C library's "%x" reading: ASCII white space, a sign, an optional 0x,
// hexadecimal digits. The magnitude saturates at 32 bits instead of
// overflowing; a minus sign negates it modulo 2^32. No digits read as 0.
uint32_t readHex(const unichar *p, const unichar *end) {
  auto hexValue = [](unichar c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (p < end && (*p == ' ' || (*p >= 0x09 && *p <= 0x0D))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexValue(p[2]) >= 0) p += 2;
  uint64_t v = 0;
  for (int d; p < end && (d = hexValue(*p)) >= 0; ++p) {
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > UINT32_MAX) v = UINT32_MAX + uint64_t(1);
  }
  uint32_t m = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
  return negative ? 0u - m : m;
}

bool nameIs(const unichar *p, size_t n, const char *name) {
  size_t k = strlen(name);
  if (n != k) return false;
  for (size_t i = 0; i < k; ++i)
    if (p[i] != static_cast<unsigned char>(name[i])) return false;
  return true;
}

const unichar *findAmpersand(const unichar *p, const unichar *end) {
  for (; p < end; ++p)
    if (*p == '&') return p;
  return nullptr;
}

} // namespace

NSString *stringByUnescapingXML(NSString *self) {
  Units in(self);
  const unichar *u = in.p;
  const NSUInteger n = in.n;
  const unichar *end = u + n;
  const unichar *amp = findAmpersand(u, end);
  if (!amp) return immutableCopy(self);

  // Every replacement is no longer than its reference.
  unichar *buffer = static_cast<unichar *>(malloc(sizeof(unichar) * n));
  if (!buffer) ov::raise(NSMallocException, "out of memory for %u characters", static_cast<unsigned>(n));
  unichar *out = buffer;
  const unichar *from = u; // start of the text not yet copied
  while (amp) {
    const unichar *semi = amp + 1;
    while (semi < end && *semi != ';') ++semi;
    if (semi == end) break; // no ";": the rest stays as it is
    memcpy(out, from, sizeof(unichar) * static_cast<size_t>(amp - from));
    out += amp - from;
    const unichar *name = amp + 1;
    const size_t nameLength = static_cast<size_t>(semi - name);
    if (nameLength >= 1 && name[0] == '#') {
      uint32_t value;
      if (nameLength >= 2 && (name[1] == 'x' || name[1] == 'X'))
        value = readHex(name + 2, semi);
      else if (nameLength >= 3 && name[1] == '0' && (name[2] == 'x' || name[2] == 'X'))
        value = readHex(name + 3, semi);
      else
        value = static_cast<uint32_t>(readDecimal(name + 1, semi));
      if (value >= 0x10000 && value <= 0x10FFFF) {
        value -= 0x10000;
        *out++ = static_cast<unichar>(0xD800 + (value >> 10));
        *out++ = static_cast<unichar>(0xDC00 + (value & 0x3FF));
      } else {
        unichar c = static_cast<unichar>(value & 0xFFFF);
        *out++ = c ? c : 0x20;
      }
    } else if (nameIs(name, nameLength, "amp")) {
      *out++ = '&';
    } else if (nameIs(name, nameLength, "apos")) {
      *out++ = '\'';
    } else if (nameIs(name, nameLength, "quot")) {
      *out++ = '"';
    } else if (nameIs(name, nameLength, "lt")) {
      *out++ = '<';
    } else if (nameIs(name, nameLength, "gt")) {
      *out++ = '>';
    } else {
      memcpy(out, amp, sizeof(unichar) * (nameLength + 2));
      out += nameLength + 2;
    }
    from = semi + 1;
    amp = findAmpersand(from, end);
  }
  memcpy(out, from, sizeof(unichar) * static_cast<size_t>(end - from));
  out += end - from;
  NSMutableString *result = nullptr;
  try {
    result = NSMutableString::stringWithCharacters(buffer, static_cast<NSUInteger>(out - buffer));
  } catch (...) {
    free(buffer);
    throw;
  }
  free(buffer);
  return result;
}

OV_REGISTER_CATEGORY(NSString, OVXML) {
  cat.function<&stringByEscapingXML>("stringByEscapingXML");
  cat.function<&stringByUnescapingXML>("stringByUnescapingXML");
}
