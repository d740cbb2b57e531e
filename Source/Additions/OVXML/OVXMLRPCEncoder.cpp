// Writing XML-RPC: the value classes' -appendToXMLRPC:indent:for: (category
// OVXMLRPC) and the coder's document builders.
//
// Values stage their constant text in a small buffer of units and hand it to
// the document string in one -appendCharacters:length:, so a value costs one
// or two appends and no format call; numbers and dates are formatted by hand.
#include "OVXMLRPCPrivate.h"

#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVXMLEscaping.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ov::xmlrpc {

// Levels 0..15; deeper levels use the last entry.
static const char *const indentations[16] = {
    "",         "    ",       "      ",       "\t",         "\t  ",         "\t    ",
    "\t      ", "\t\t",       "\t\t  ",       "\t\t    ",    "\t\t      ",   "\t\t\t",
    "\t\t\t  ", "\t\t\t    ", "\t\t\t      ", "\t\t\t\t",
};

// Widens each byte to one UTF-16 unit without decoding, so the text must be ASCII. A run longer
// than the free space is split: fill the buffer, flush, carry on with the rest.
void Writer::ascii(const char *p, size_t len) {
  while (len) {
    if (n_ == kCapacity) flush();
    size_t take = kCapacity - n_ < len ? kCapacity - n_ : len;
    for (size_t i = 0; i < take; ++i) buf_[n_ + i] = static_cast<unsigned char>(p[i]);
    n_ += take, p += take, len -= take;
  }
}

void Writer::indent(unsigned level) {
  if (!pretty_) return;
  const char *t = indentations[level < 15 ? level : 15];
  ascii(t, strlen(t));
}

// Staged text has to go out first, or it would land behind s in the document. A nil s appends
// nothing but still flushes.
void Writer::string(NSString *s) {
  flush();
  if (s) str_->appendString(s);
}

// Code that appends to the same string by another route must call this before, because staged
// units are not in the string yet. With an empty buffer it does nothing.
void Writer::flush() {
  if (!n_) return;
  str_->appendCharacters(buf_, static_cast<NSUInteger>(n_));
  n_ = 0;
}

// Writes the digits without a terminator and returns their count. They come out lowest first and
// are then reversed: -45 is collected as "54" and written as "-45".
size_t formatInt(char *out, long long v) {
  char digits[24];
  // The magnitude is taken in unsigned arithmetic, as the lowest long long has no positive
  // counterpart.
  unsigned long long m = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  size_t k = 0;
  // do/while, so that 0 still yields one digit.
  do digits[k++] = static_cast<char>('0' + m % 10), m /= 10;
  while (m);
  size_t n = 0;
  if (v < 0) out[n++] = '-';
  while (k) out[n++] = digits[--k];
  return n;
}

// Returns the length and writes no terminator. The text has no exponent; "nan" and "inf" are
// spelled so that the decoder's from_chars reads them back.
size_t formatDouble(char *out, size_t capacity, double v) {
  auto copy = [&](const char *s) {
    size_t n = strlen(s);
    memcpy(out, s, n);
    return n;
  };
  if (std::isnan(v)) return copy(std::signbit(v) ? "-nan" : "nan");
  if (std::isinf(v)) return copy(v < 0 ? "-inf" : "inf");
  // "%f" whenever its six decimals carry the value exactly back.
  auto r = std::to_chars(out, out + capacity, v, std::chars_format::fixed, 6);
  double back = 0;
  std::from_chars(out, r.ptr, back);
  // Example: 0.5 is written "0.500000" and reads back equal, so it is kept. 0.0000001 would be
  // written "0.000000", reads back as 0, and takes the longer form below.
  if (back == v) return static_cast<size_t>(r.ptr - out);
  // Otherwise the shortest fixed digits that do, at least six decimals.
  r = std::to_chars(out, out + capacity, v, std::chars_format::fixed);
  char *end = r.ptr;
  char *dot = static_cast<char *>(memchr(out, '.', static_cast<size_t>(end - out)));
  if (!dot) *(dot = end++) = '.';
  while (end - dot - 1 < 6) *end++ = '0';
  return static_cast<size_t>(end - out);
}

namespace {

// A container hands its elements indent + 3, and a parameter starts at level 3. The 256th nested
// container therefore sits at 768 and passes, the 257th at 771 raises.
constexpr unsigned kMaxContainerLevel = 3 * 256; // 256 nested containers from a parameter's level

// The level is passed on in compact mode too, so the limit holds there as well. It also ends the
// recursion for a container that holds itself.
void checkDepth(unsigned indent) {
  if (indent > kMaxContainerLevel) ov::raise(NSInvalidArgumentException, "XML-RPC value nested too deeply");
}

bool isCompact(OVXMLRPC *rpc) { return ov::send<BOOL>(rpc, OV_SEL(compact)) != NO; }

// GMT is the same fallback the decoder's dateValue uses, so a date written without a zone is read
// back as the same moment when neither side has one set.
NSTimeZone *zoneOf(OVXMLRPC *rpc) {
  NSTimeZone *tz = ov::send<NSTimeZone *>(rpc, OV_SEL(timeZone));
  return tz ? tz : NSTimeZone::timeZoneForSecondsFromGMT(0);
}

// Goes through the Objective-C selector, so the value's own class picks the form.
void send(id value, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  ov::send<void>(value, OV_SEL(appendToXMLRPC:indent:for:), str, indent, rpc);
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(long long z, long long &y, unsigned &m, unsigned &d) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day falls at the end of the
  // year, which keeps the month formula regular.
  z += 719468;
  // An era is 400 years, or 146097 days. The correction for negative z makes the division round
  // down, so the day within the era stays in 0..146096.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March = 0. Example: day 11323 gives z = 730791, era 5, doe 306, yoe 0,
  // doy 306, mp 10, and so day 1 of month 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they need one year more: the
  // example's 2000 becomes 2001-01-01.
  y += m <= 2;
}

// v must be in 0..99; a larger value would give a character beyond '9'.
void put2(char *p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

// "%Y%m%dT%H:%M:%S" of the date in zone; false outside years 0..9999, which
// the calendar formatter writes instead.
bool formatDate(char out[17], NSDate *date, NSTimeZone *zone) {
  double t = ov::send<double>(date, OV_SEL(timeIntervalSinceReferenceDate));
  // Drops infinities and NaN and keeps the cast to long long in range. 4e11 seconds is more than
  // 12,000 years, so dates within years 0..9999 get past this test.
  if (!std::isfinite(t) || std::fabs(t) > 4e11) return false;
  // floor puts a time before the reference date into the second it falls in: -0.5 becomes -1, not
  // 0. Adding the zone's offset for that date turns it into local wall time.
  long long secs = static_cast<long long>(std::floor(t)) + zone->secondsFromGMTForDate(date);
  // Rounds down for negative values so that rem stays in 0..86399. Example: secs = -1 gives days =
  // -1 and rem = 86399, which is 23:59:59 of the day before.
  long long days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  long long rem = secs - days * 86400;
  long long y;
  unsigned m, d;
  civilFromDays(days + 11323, y, m, d); // 2001-01-01 is day 11323 of 1970
  if (y < 0 || y > 9999) return false;
  unsigned hh = static_cast<unsigned>(rem / 3600), mm = static_cast<unsigned>(rem / 60 % 60),
           ss = static_cast<unsigned>(rem % 60);
  put2(out, static_cast<unsigned>(y / 100));
  put2(out + 2, static_cast<unsigned>(y % 100));
  put2(out + 4, m);
  put2(out + 6, d);
  out[8] = 'T';
  put2(out + 9, hh);
  out[11] = ':';
  put2(out + 12, mm);
  out[14] = ':';
  put2(out + 15, ss);
  return true;
}

void writeString(NSString *text, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  NSString *escaped = text ? ov::send<NSString *>(text, OV_SEL(stringByEscapingXML)) : nullptr;
  // Compact output leaves the <string> tag away, since a <value> without a type element is read as
  // a string; the decoder does the same.
  if (isCompact(rpc)) {
    if (escaped) str->appendString(escaped);
    return;
  }
  Writer w(str, true);
  w.indent(indent);
  w.lit("<string>");
  w.string(escaped);
  w.lit("</string>");
  w.flush();
}

// ---------------------------------------------------------------- the value classes

void objectAppend(id self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  // The fallback for classes without a form of their own: their description is sent as a string.
  writeString(ov::send<NSString *>(self, OV_SEL(description)), str, indent, rpc);
}

void stringAppend(NSString *self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  writeString(self, str, indent, rpc);
}

void numberAppend(NSNumber *self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  const char *type = self->objCType();
  // The type code chosen when the number was made decides the form. Without one the number is
  // treated as a double.
  const char t = type ? type[0] : 'd';
  Writer w(str, !isCompact(rpc));
  w.indent(indent);
  // Holds the longest fixed form: the largest double has 309 digits before the point, and the
  // smallest ones need around 324 after it.
  char text[400];
  // The test of t itself matters because strchr also finds the terminating zero. Codes outside the
  // list, such as q for long long, take the <double> branch.
  bool integer = t && strchr("cCsSiIlL", t) != nullptr;
  // Unsigned 32-bit values past the int range would arrive negative: they
  // take the exact double form.
  if ((t == 'I' || t == 'L') && self->unsignedIntValue() > 0x7fffffffu) integer = false;
  if (integer) {
    int v = self->longValue();
    // numberWithBool stores its value as a char, so a char of 0 or 1 is written as a boolean. A
    // char of 5 is still an <i4>.
    if ((t == 'c' || t == 'C') && (v == 0 || v == 1)) {
      w.lit(v ? "<boolean>1</boolean>" : "<boolean>0</boolean>");
    } else {
      w.lit("<i4>");
      w.ascii(text, formatInt(text, v));
      w.lit("</i4>");
    }
  } else {
    w.lit("<double>");
    w.ascii(text, formatDouble(text, sizeof text, self->doubleValue()));
    w.lit("</double>");
  }
  w.flush();
}

// Ignores the level and builds its Writer without pretty printing, so the element looks the same
// in both modes. Empty data gives an empty <base64> element, which the decoder turns back into
// empty data.
void dataAppend(NSData *self, NSMutableString *str, unsigned, OVXMLRPC *) {
  NSData *b64 = OVMimeDocument::encodeBase64(self);
  Writer w(str, false);
  w.lit("<base64>");
  if (b64 && b64->length()) w.ascii(static_cast<const char *>(b64->bytes()), b64->length());
  w.lit("</base64>");
  w.flush();
}

// The text carries no zone, so the reader has to assume the same one; the decoder reads such dates
// in its coder's timeZone. Fractions of a second are dropped.
void dateAppend(NSDate *self, NSMutableString *str, unsigned, OVXMLRPC *rpc) {
  NSTimeZone *zone = zoneOf(rpc);
  char text[17];
  if (formatDate(text, self, zone)) {
    Writer w(str, false);
    w.lit("<dateTime.iso8601>");
    w.ascii(text, sizeof text);
    w.lit("</dateTime.iso8601>");
    w.flush();
    return;
  }
  NSString *s = self->descriptionWithCalendarFormat("%Y%m%dT%H:%M:%S"_ns, zone, nil);
  Writer w(str, false);
  w.lit("<dateTime.iso8601>");
  w.string(s);
  w.lit("</dateTime.iso8601>");
  w.flush();
}

void arrayAppend(NSArray *self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  // Checked before anything is written for this container. Text already written by the outer
  // containers stays in the string when this raises.
  checkDepth(indent);
  Writer w(str, !isCompact(rpc));
  w.indent(indent);
  w.lit("<array>");
  w.newline();
  w.indent(indent + 1);
  w.lit("<data>");
  w.newline();
  const NSUInteger n = self->count();
  for (NSUInteger i = 0; i < n; ++i) {
    w.indent(indent + 2);
    w.lit("<value>");
    w.newline();
    // The element appends through its own Writer to the same string, so the staged opening tags
    // have to be there first. The same flush comes before each nested send in this file.
    w.flush();
    send(self->objectAtIndex(i), str, indent + 3, rpc);
    w.newline();
    w.indent(indent + 2);
    w.lit("</value>");
    w.newline();
  }
  w.indent(indent + 1);
  w.lit("</data>");
  w.newline();
  w.indent(indent);
  w.lit("</array>");
  w.flush();
}

void dictionaryAppend(NSDictionary *self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  checkDepth(indent);
  Writer w(str, !isCompact(rpc));
  w.indent(indent);
  w.lit("<struct>");
  w.newline();
  for (id key : ov::keys(self)) {
    w.indent(indent + 1);
    w.lit("<member>");
    w.newline();
    w.indent(indent + 2);
    w.lit("<name>");
    // Member names are text, so the key's description stands in for it: an NSNumber key 1 is
    // written as "1". Values are still looked up by the original key.
    NSString *name = ov::send<NSString *>(key, OV_SEL(description));
    w.string(name ? ov::send<NSString *>(name, OV_SEL(stringByEscapingXML)) : nullptr);
    w.lit("</name>");
    w.newline();
    w.indent(indent + 2);
    w.lit("<value>");
    w.newline();
    w.flush();
    send(self->objectForKey(key), str, indent + 3, rpc);
    w.newline();
    w.indent(indent + 2);
    w.lit("</value>");
    w.newline();
    w.indent(indent + 1);
    w.lit("</member>");
    w.newline();
  }
  w.indent(indent);
  w.lit("</struct>");
  w.flush();
}

// ---------------------------------------------------------------- documents

// OV_STR rather than a _ns literal: clang 14 crashes on a string-literal
// operator used inside a lambda that initialises a static.
NSCharacterSet *illegalCharacters() {
  static NSCharacterSet *const illegal = [] {
    NSCharacterSet *legal = NSCharacterSet::characterSetWithCharactersInString(
        OV_STR("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.:/"));
    // Built once on first use and kept for the life of the process. The retain is needed because
    // invertedSet returns an autoreleased object.
    return reinterpret_cast<NSCharacterSet *>(ov::send<id>(legal->invertedSet(), OV_SEL(retain)));
  }();
  return illegal;
}

// The <params> block of a call or response: each parameter at level 3.
void writeParams(Writer &w, NSMutableString *str, NSArray *params, OVXMLRPC *rpc) {
  w.indent(1);
  w.lit("<params>");
  w.newline();
  const NSUInteger n = ov::send<NSUInteger>(params, OV_SEL(count));
  for (NSUInteger i = 0; i < n; ++i) {
    w.indent(2);
    w.lit("<param>");
    w.newline();
    w.indent(3);
    w.lit("<value>");
    w.newline();
    w.flush();
    send(ov::send<id>(params, OV_SEL(objectAtIndex:), i), str, 3, rpc);
    w.newline();
    w.indent(3);
    w.lit("</value>");
    w.newline();
    w.indent(2);
    w.lit("</param>");
    w.newline();
  }
  w.indent(1);
  w.lit("</params>");
  w.newline();
}

} // namespace

NSMutableString *buildCall(OVXMLRPC *rpc, NSString *method, NSArray *params) {
  // An empty name, or one with a character outside the legal set, gives nil instead of a document,
  // so callers have to check the result.
  if (ov::send<NSUInteger>(method, OV_SEL(length)) == 0) return nullptr;
  if (method->rangeOfCharacterFromSet(illegalCharacters()).location != NSNotFound) return nullptr;
  NSMutableString *str = NSMutableString::stringWithCapacity(1024);
  Writer w(str, !isCompact(rpc));
  // The line break after the XML declaration is part of the literal and so appears in compact
  // output too.
  w.lit("<?xml version=\"1.0\"?>\n<methodCall>");
  w.newline();
  w.indent(1);
  w.lit("<methodName>");
  w.string(ov::send<NSString *>(method, OV_SEL(stringByEscapingXML)));
  w.lit("</methodName>");
  w.newline();
  // A call without parameters leaves the <params> block out; the decoder accepts such a call and
  // returns no parameters.
  if (ov::send<NSUInteger>(params, OV_SEL(count))) writeParams(w, str, params, rpc);
  w.lit("</methodCall>");
  w.newline();
  w.flush();
  return str;
}

NSMutableString *buildResponse(OVXMLRPC *rpc, NSArray *params) {
  NSMutableString *str = NSMutableString::stringWithCapacity(1024);
  Writer w(str, !isCompact(rpc));
  w.lit("<?xml version=\"1.0\"?>\n<methodResponse>");
  w.newline();
  // Unlike in a call, the block is written even when empty, because parseReply takes the presence
  // of <params> as the mark of a proper answer.
  writeParams(w, str, params, rpc);
  w.lit("</methodResponse>");
  w.newline();
  w.flush();
  return str;
}

NSMutableString *buildFault(OVXMLRPC *rpc, int code, NSString *text) {
  // The fault is an ordinary dictionary sent through the struct writer, so code and text get the
  // same typing and escaping as other values.
  NSMutableDictionary *fault = NSMutableDictionary::dictionaryWithCapacity(2);
  fault->setObject(NSNumber::numberWithInt(code), "faultCode"_ns);
  // Peers refuse a fault without its string: nil is written as "".
  fault->setObject(text ? reinterpret_cast<id>(text) : reinterpret_cast<id>(""_ns), "faultString"_ns);
  NSMutableString *str = NSMutableString::stringWithCapacity(1024);
  Writer w(str, !isCompact(rpc));
  w.lit("<?xml version=\"1.0\"?>\n<methodResponse>");
  w.newline();
  w.indent(1);
  w.lit("<fault>");
  w.newline();
  w.indent(2);
  w.lit("<value>");
  w.newline();
  w.flush();
  // Level 3 is where writeParams starts its values too. The struct lands in
  // methodResponse/fault/value, the path parseReply looks for.
  send(reinterpret_cast<id>(fault), str, 3, rpc);
  w.newline();
  w.indent(2);
  w.lit("</value>");
  w.newline();
  w.indent(1);
  w.lit("</fault>");
  w.newline();
  w.lit("</methodResponse>");
  w.newline();
  w.flush();
  return str;
}

} // namespace ov::xmlrpc

void appendToXMLRPC(id self, NSMutableString *str, unsigned indent, OVXMLRPC *rpc) {
  ov::xmlrpc::send(self, str, indent, rpc);
}

// The base case: classes below register the same selector and so override it for themselves and
// their subclasses.
OV_REGISTER_CATEGORY(NSObject, OVXMLRPC) {
  cat.function<&ov::xmlrpc::objectAppend>("appendToXMLRPC:indent:for:");
}
OV_REGISTER_CATEGORY(NSString, OVXMLRPC) {
  cat.function<&ov::xmlrpc::stringAppend>("appendToXMLRPC:indent:for:");
}
OV_REGISTER_CATEGORY(NSNumber, OVXMLRPC) {
  cat.function<&ov::xmlrpc::numberAppend>("appendToXMLRPC:indent:for:");
}
OV_REGISTER_CATEGORY(NSData, OVXMLRPC) {
  cat.function<&ov::xmlrpc::dataAppend>("appendToXMLRPC:indent:for:");
}
OV_REGISTER_CATEGORY(NSDate, OVXMLRPC) {
  cat.function<&ov::xmlrpc::dateAppend>("appendToXMLRPC:indent:for:");
}
OV_REGISTER_CATEGORY(NSArray, OVXMLRPC) {
  cat.function<&ov::xmlrpc::arrayAppend>("appendToXMLRPC:indent:for:");
}
OV_REGISTER_CATEGORY(NSDictionary, OVXMLRPC) {
  cat.function<&ov::xmlrpc::dictionaryAppend>("appendToXMLRPC:indent:for:");
}
