// Reading XML-RPC: -parseMethod:params:, -parseResponse:params: and the
// value conversion.
//
// The document is parsed by the XML layer's parser into a libxml2 tree with
// network access off, no DTD loaded and any DOCTYPE refused, so an answer can never make the process
// read a file or fetch a URL; predefined entities and character references
// still work. The message parts are found in one pre-order walk that matches
// what the paths //methodCall/methodName, //methodCall/params/param/value,
// //methodResponse/params/param/value and //methodResponse/fault/value/struct
// select, in document order; values are converted straight from the tree.
#include "OVXMLPrivate.h"
#include "OVXMLRPCPrivate.h"

#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVXML.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ov::xmlrpc {
namespace {

// ---------------------------------------------------------------- parsing

[[noreturn]] void parseFailed(NSString *messages) {
  ov::raise(NSInvalidArgumentException, "Bad Request: parse failed (%@)", messages);
}

// Bytes that are not valid UTF-8 make initWithBytes return nil, and the caller then gets ""
// instead. A nil from content therefore means "no text here" and not "bad text". n counts bytes,
// not characters.
NSString *utf8String(const char *p, size_t n) {
  NSString *s = NSString::alloc()->initWithBytes(p, static_cast<NSUInteger>(n), NSUTF8StringEncoding);
  return s ? reinterpret_cast<NSString *>(ov::send<id>(s, OV_SEL(autorelease))) : ""_ns;
}

} // namespace
} // namespace ov::xmlrpc

// libxml2 builds the tree; the handler takes only the DOCTYPE event, which
// comes before any declaration of an internal subset is read, and stops the
// parse there.
struct OVXMLRPCTreeHandler : OVTreeSAXHandler {
  OV_DECLARE_CLASS(OVXMLRPCTreeHandler)
  BOOL _doctype;
};

namespace {
// libxml2 reports a DOCTYPE through this callback while parse() is running. The message goes in
// first and is guarded by the flag, so a repeated event does not add it twice.
BOOL refuseDoctype(OVXMLRPCTreeHandler *self, SEL, NSString *, NSString *, NSString *) {
  OVXMLParser *parser = self->parser();
  if (!self->_doctype && parser) {
    if (NSMutableString *messages = parser->messages())
      messages->appendFormat(OV_STR("at line: %d column: %d ... a DOCTYPE is not allowed in an XML-RPC document\n"),
                             parser->lineNumber(), parser->columnNumber());
  }
  // The flag is set even when there is no parser to abort, because parseDocument tests it
  // separately and refuses the tree on its own account.
  self->_doctype = YES;
  if (parser) parser->abortParsing();
  return NO;
}
} // namespace

// The handler is found by selector: the three colons stand for the three NSString arguments of
// refuseDoctype, and a misspelt name would leave the inherited behaviour in place, letting a
// DOCTYPE through.
OV_REGISTER_CLASS(OVXMLRPCTreeHandler, OVTreeSAXHandler) {
  cls.ivar("_doctype", &OVXMLRPCTreeHandler::_doctype);
  cls.imp("internalSubset:externalID:systemID:", &refuseDoctype);
}

namespace ov::xmlrpc {
namespace {

// The parsed document; the parser owns it.
struct Document {
  ov::Ref<OVXMLParser> parser;
  // Borrowed from the parser's context. The node pointers gathered by parseCall and parseReply
  // point into this tree, so they must be converted while the Document is still in scope.
  xmlDocPtr doc = nullptr;
};

// Either fills out with a usable tree or raises; there is no partial result. Nil data is parsed as
// an empty document, which is not well-formed XML and so ends as a parse failure.
void parseDocument(NSData *data, Document &out) {
  const NSUInteger length = ov::send<NSUInteger>(data, OV_SEL(length));
  // libxml2 counts input sizes in int, so a longer request has to be turned away before its length
  // is narrowed.
  if (length > static_cast<NSUInteger>(INT_MAX)) parseFailed("document too large\n"_ns);
  // Before the try: libraries that cannot be opened raise that, not a parse failure.
  ov::xml::setup();
  bool ok = false;
  NSString *messages = nullptr; // stays nil when the parser cannot be made or raises
  try {
    ov::Ref<OVXMLRPCTreeHandler> handler = ov::adopt(ov::send<OVXMLRPCTreeHandler *>(
        ov::send<id>(OVXMLRPCTreeHandler::classObject(), OV_SEL(alloc)), OV_SEL(init)));
    // Network access off, no external DTD or entity, the bytes pushed in
    // pieces (so libxml2 holds every text node to its 10,000,000-byte limit).
    if (handler)
      out.parser = ov::adopt(OVXMLParser::alloc()->initWithSAXHandler(handler.get(), data ? data : NSData::data()));
    if (OVXMLParser *parser = out.parser.get()) {
      parser->substituteEntities(YES);
      parser->saveMessages(YES);
      const BOOL wellFormed = parser->parse();
      // The context belongs to the parser and is read after parse() because the return value alone
      // is not enough: a tree must exist, the SAX side must not have been stopped, and no DOCTYPE
      // may have been seen.
      auto *ctxt = static_cast<xmlParserCtxtPtr>(parser->lib());
      // A stop without a well-formedness error (the text-node limit) fails too.
      ok = wellFormed && ctxt && ctxt->myDoc && !ctxt->disableSAX && !handler->_doctype;
      // On failure the messages are copied and autoreleased, since the parser that owns the
      // original goes away when the exception unwinds the caller's Document.
      if (ok) out.doc = ctxt->myDoc;
      else messages = reinterpret_cast<NSString *>(
               ov::send<id>(ov::send<id>(parser->messages(), OV_SEL(copy)), OV_SEL(autorelease)));
    }
  } catch (...) {
    // Whatever was thrown while making or running the parser is dropped here and becomes the same
    // "Bad Request" failure, without messages.
    ok = false;
    messages = nullptr;
  }
  // Raised outside the try block, otherwise the catch (...) above would swallow this exception
  // too.
  if (!ok) parseFailed(messages);
}

// ---------------------------------------------------------------- tree helpers

inline bool isElement(xmlNodePtr n) { return n && n->type == XML_ELEMENT_NODE; }
// Matches elements without a namespace. The element test comes first, so a null pointer or the
// document node, both of which parentChain can reach, gives false before ns or name is read.
inline bool named(xmlNodePtr n, const char *name) {
  return isElement(n) && !n->ns && strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}
// Ignores the namespace, so inside a value a prefixed <x:value> with a declared prefix counts as
// value. It checks neither null nor node type; callers pass elements.
inline bool localNamed(xmlNodePtr n, const char *name) {
  return strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}
// Together with nextElement this steps over whitespace text and comments, so an indented document
// converts like a compact one.
xmlNodePtr firstElement(xmlNodePtr n) {
  for (xmlNodePtr c = n->children; c; c = c->next)
    if (isElement(c)) return c;
  return nullptr;
}
xmlNodePtr nextElement(xmlNodePtr n) {
  for (xmlNodePtr c = n->next; c; c = c->next)
    if (isElement(c)) return c;
  return nullptr;
}

// The element's text (text and CDATA of every descendant joined); nil for an
// element without children or whose only child is an element.
NSString *content(xmlNodePtr n) {
  xmlNodePtr c = n->children;
  // Example: <name><b>x</b></name> gives nil, while <name>a<b>x</b></name> has two children and
  // gives "ax".
  if (!c || (!c->next && c->type == XML_ELEMENT_NODE)) return nullptr;
  // The common case of a single text node is read in place, which saves the allocation made by
  // xmlNodeGetContent.
  if (!c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)) {
    const char *t = reinterpret_cast<const char *>(c->content);
    return utf8String(t ? t : "", t ? strlen(t) : 0);
  }
  xmlChar *all = xmlNodeGetContent(n);
  if (!all) return ""_ns;
  NSString *s = utf8String(reinterpret_cast<const char *>(all), strlen(reinterpret_cast<const char *>(all)));
  // xmlNodeGetContent hands over ownership of its buffer. The NSString has already taken its own
  // copy of the bytes, so the buffer can go now.
  xmlFree(all);
  return s;
}

// The raw UTF-8 text of the element, for numbers and dates.
bool rawContent(xmlNodePtr n, std::string &out) {
  // Returns false in exactly the cases where content returns nil. Most scalar types turn that into
  // a "missing" error, so <int/> raises, while <int> </int> has text and reads as 0.
  xmlNodePtr c = n->children;
  if (!c || (!c->next && c->type == XML_ELEMENT_NODE)) return false;
  if (!c->next && (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)) {
    out = c->content ? reinterpret_cast<const char *>(c->content) : "";
    return true;
  }
  xmlChar *all = xmlNodeGetContent(n);
  out = all ? reinterpret_cast<const char *>(all) : "";
  if (all) xmlFree(all);
  return true;
}

// ---------------------------------------------------------------- scalars

inline bool isSpace(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

NSString *nameOf(xmlNodePtr n) { return utf8String(reinterpret_cast<const char *>(n->name), strlen(reinterpret_cast<const char *>(n->name))); }

[[noreturn]] void missing(xmlNodePtr n) { ov::raise(NSInvalidArgumentException, "missing %@ value", nameOf(n)); }

// -intValue's leniency (space, sign, leading digits, 0 without any), read
// in 64 bits: ints stay ints, beyond them long longs, beyond those an error.
id integerValue(xmlNodePtr n, const std::string &text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  bool negative = false;
  // The index moves past either sign, but only '-' sets the flag. A lone sign leaves no digits and
  // gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned long long v = 0;
  bool over = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    // This tests v * 10 + d against the 64-bit maximum without computing it. The flag stays set
    // once raised, because v no longer stands for the text after a digit has been dropped.
    if (v > (ULLONG_MAX - d) / 10) over = true;
    else v = v * 10 + d;
  }
  // The negative side reaches one further than the positive one: -9223372036854775808 is accepted,
  // +9223372036854775808 is not.
  const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  if (over || v > limit)
    ov::raise(NSInvalidArgumentException, "bad %@ value '%@'", nameOf(n), utf8String(text.data(), text.size()));
  // Negating in unsigned arithmetic keeps the lowest value working, since its magnitude 2^63 does
  // not fit a long long.
  long long s = negative ? static_cast<long long>(0ull - v) : static_cast<long long>(v);
  // The size of the number decides the type, not the tag: 2147483647 becomes an int and 2147483648
  // a long long, whether the element was i4, int or i8.
  if (s >= INT_MIN && s <= INT_MAX) return ov::asId(NSNumber::numberWithInt(static_cast<int>(s)));
  return ov::asId(NSNumber::numberWithLongLong(s));
}

id booleanValue(const std::string &text) {
  size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  std::string word = text.substr(b, e - b);
  // Lowers ASCII letters by hand, so "TRUE" and "False" match whatever the process locale is.
  for (char &c : word) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (word == "true") return ov::asId(NSNumber::numberWithBool(YES));
  if (word == "false") return ov::asId(NSNumber::numberWithBool(NO));
  // -intValue, saturating, then its low eight bits.
  size_t i = b;
  bool negative = false;
  if (i < e && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  // Digits stop being added once v exceeds INT_MAX. The largest value reached is 2147483647 * 10 +
  // 9, which fits a long long, so long digit runs cannot overflow.
  for (; i < e && text[i] >= '0' && text[i] <= '9'; ++i)
    if (v <= INT_MAX) v = v * 10 + (text[i] - '0');
  // Example: "2" gives YES and "256" gives NO, as its low eight bits are zero. Text without
  // leading digits, such as "yes", leaves v at 0 and gives NO.
  int iv = negative ? (v > INT_MAX ? INT_MIN : static_cast<int>(-v)) : (v > INT_MAX ? INT_MAX : static_cast<int>(v));
  return ov::asId(NSNumber::numberWithBool((iv & 0xFF) != 0 ? YES : NO));
}

// Decimal or exponent text, and the "nan" and "inf" the writer produces; the
// longest readable prefix counts, none reads as 0.
id doubleValue(const std::string &text) {
  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  // std::from_chars accepts neither leading space nor a '+', so both are skipped by hand; a '-' is
  // left for it to read.
  if (i < text.size() && text[i] == '+') ++i;
  double v = 0;
  // The result code is not looked at: when nothing matches, v keeps its initial 0. from_chars
  // ignores the locale, so the decimal separator is a point.
  std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
  return ov::asId(NSNumber::numberWithDouble(v));
}

// Reads exactly count digits at position at, or returns -1 if the text is too short or has another
// character there. The bounds test comes first, so dateValue may probe fields before it has
// checked the length.
int digitsAt(const std::string &t, size_t at, size_t count) {
  if (at + count > t.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < count; ++k) {
    char c = t[at + k];
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// YYYYMMDDThh:mm:ss, an optional fraction, then nothing, "Z", or an offset
// ±hh:mm, ±hhmm or ±hh. Fields must be in range; no carrying over.
id dateValue(OVXMLRPC *rpc, const std::string &raw) {
  // Quotes the text as received, before trimming. ov::raise does not return; the id return type
  // merely lets callers write return bad().
  auto bad = [&]() -> id {
    ov::raise(NSInvalidArgumentException, "bad date/time format '%@'", utf8String(raw.data(), raw.size()));
  };
  size_t b = 0, e = raw.size();
  while (b < e && isSpace(raw[b])) ++b;
  while (e > b && isSpace(raw[e - 1])) --e;
  const std::string t = raw.substr(b, e - b);
  int year = digitsAt(t, 0, 4), month = digitsAt(t, 4, 2), day = digitsAt(t, 6, 2);
  // The size test stands before the separator tests in this chain, which keeps t[8], t[11] and
  // t[14] inside the string.
  if (year < 0 || month < 0 || day < 0 || t.size() < 17 || t[8] != 'T' || t[11] != ':' || t[14] != ':') return bad();
  int hour = digitsAt(t, 9, 2), minute = digitsAt(t, 12, 2), second = digitsAt(t, 15, 2);
  if (hour < 0 || minute < 0 || second < 0) return bad();
  // February is listed with 29 days here; the leap test below takes the 29th away in ordinary
  // years. Example: 2000 and 2024 are leap years, 1900 is not.
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month range must be tested before the table is indexed, since month 0 would read in front
  // of it. Second 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 60)
    return bad();
  // 17 is the length of YYYYMMDDThh:mm:ss, so i now stands on the first character after the
  // seconds.
  size_t i = 17;
  if (i < t.size() && (t[i] == '.' || t[i] == ',')) {
    ++i;
    // The fraction's digits are checked and skipped; their value does not reach the date. A point
    // or comma with no digit after it is refused.
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start) return bad();
  }
  // Kept apart from offset because a missing zone and "+00:00" mean different things: the first is
  // read in the coder's time zone, the second as GMT.
  bool zoned = false;
  int offset = 0;
  if (i < t.size()) {
    if (t[i] == 'Z' && i + 1 == t.size()) {
      zoned = true;
    } else if (t[i] == '+' || t[i] == '-') {
      const int sign = t[i] == '-' ? -1 : 1;
      // The number of characters after the sign picks the form: 5 with a colon for hh:mm, 4 for
      // hhmm, 2 for hh. Other lengths are refused.
      const size_t rest = t.size() - i - 1;
      int hh = digitsAt(t, i + 1, 2), mm = 0;
      if (rest == 5 && t[i + 3] == ':') mm = digitsAt(t, i + 4, 2);
      else if (rest == 4) mm = digitsAt(t, i + 3, 2);
      else if (rest != 2) return bad();
      if (hh < 0 || mm < 0 || hh > 23 || mm > 59) return bad();
      zoned = true;
      // Example: "-05:30" gives -1 * (5 * 3600 + 30 * 60) = -19800 seconds.
      offset = sign * (hh * 3600 + mm * 60);
    } else {
      return bad();
    }
  }
  NSTimeZone *zone = ov::send<NSTimeZone *>(rpc, OV_SEL(timeZone));
  if (!zone) zone = NSTimeZone::timeZoneForSecondsFromGMT(0);
  if (!zoned)
    return ov::asId(NSCalendarDate::dateWithYear(year, static_cast<NSUInteger>(month), static_cast<NSUInteger>(day),
                                                 static_cast<NSUInteger>(hour), static_cast<NSUInteger>(minute),
                                                 static_cast<NSUInteger>(second), zone));
  // The fields are wall time in the sender's offset, so the instant is fixed there first.
  // Switching the zone afterwards changes how the date is shown, not the moment: 12:00:00+02:00
  // stays 10:00 GMT.
  NSCalendarDate *d = NSCalendarDate::dateWithYear(year, static_cast<NSUInteger>(month), static_cast<NSUInteger>(day),
                                                   static_cast<NSUInteger>(hour), static_cast<NSUInteger>(minute),
                                                   static_cast<NSUInteger>(second),
                                                   NSTimeZone::timeZoneForSecondsFromGMT(offset));
  d->setTimeZone(zone);
  return ov::asId(d);
}

id base64Value(xmlNodePtr n) {
  std::string text;
  // Unlike the other scalars, an empty <base64/> is a legitimate value: empty data. Text that
  // decodes to nil gives empty data as well.
  if (!rawContent(n, text)) return ov::asId(NSData::data());
  NSData *decoded = OVMimeDocument::decodeBase64(NSData::dataWithBytes(text.data(), static_cast<NSUInteger>(text.size())));
  return ov::asId(decoded ? decoded : NSData::data());
}

} // namespace

// ---------------------------------------------------------------- values

id parseValue(OVXMLRPC *rpc, xmlNodePtr node) {
  // Accepts either a <value> wrapper or the typed element itself, which is how parseReply passes a
  // fault's struct. Arrays and structs recurse through their inner <value> elements.
  const char *name = reinterpret_cast<const char *>(node->name);
  bool bare = false;
  if (localNamed(node, "value")) {
    // The first child element decides the type, and text around it is ignored. A <value> with no
    // child element is a plain string.
    if (xmlNodePtr typed = firstElement(node)) {
      node = typed;
      name = reinterpret_cast<const char *>(node->name);
    } else {
      bare = true;
    }
  }
  if (!name || !*name) return nullptr;
  if (bare || !strcmp(name, "string")) {
    // <string/> and an empty <value/> have nil content and become "", because nil is kept for "no
    // value" in this function's result.
    NSString *s = content(node);
    return ov::asId(s ? s : ""_ns);
  }
  std::string text;
  if (!strcmp(name, "i4") || !strcmp(name, "int") || !strcmp(name, "i8")) {
    if (!rawContent(node, text)) missing(node);
    return integerValue(node, text);
  }
  if (!strcmp(name, "boolean")) {
    if (!rawContent(node, text)) missing(node);
    return booleanValue(text);
  }
  if (!strcmp(name, "double")) {
    if (!rawContent(node, text)) missing(node);
    return doubleValue(text);
  }
  if (!strcmp(name, "dateTime.iso8601")) {
    if (!rawContent(node, text)) missing(node);
    return dateValue(rpc, text);
  }
  if (!strcmp(name, "base64")) return base64Value(node);
  if (!strcmp(name, "array")) {
    NSMutableArray *out = NSMutableArray::array();
    // Searches the children for the first <data>; an array without one converts to an empty array.
    xmlNodePtr data = firstElement(node);
    while (data && !localNamed(data, "data")) data = nextElement(data);
    if (!data) return ov::asId(out);
    for (xmlNodePtr v = firstElement(data); v; v = nextElement(v)) {
      // Elements other than <value> inside <data> are skipped without an error.
      if (!localNamed(v, "value")) continue;
      id item = parseValue(rpc, v);
      if (!item) missing(v);
      out->addObject(item);
    }
    return ov::asId(out);
  }
  if (!strcmp(name, "struct")) {
    NSMutableDictionary *out = NSMutableDictionary::dictionary();
    for (xmlNodePtr m = firstElement(node); m; m = nextElement(m)) {
      if (!localNamed(m, "member")) continue;
      NSString *key = nullptr;
      id value = nullptr;
      // Name and value may come in either order; the pair is stored as soon as both are known and
      // the rest of the member is ignored. A member lacking one of them adds nothing, and a later
      // member with the same name replaces the earlier one.
      for (xmlNodePtr c = firstElement(m); c; c = nextElement(c)) {
        if (localNamed(c, "name")) {
          key = content(c);
          if (!key) key = ""_ns;
        } else if (localNamed(c, "value")) {
          value = parseValue(rpc, c);
          if (!value) missing(c);
        }
        if (key && value) {
          out->setObject(value, key);
          break;
        }
      }
    }
    return ov::asId(out);
  }
  // A nil becomes the NSNull object, so it can be stored in arrays and dictionaries. With a
  // declared prefix libxml2 keeps just "nil" as the name; "ex:nil" matches when the prefix stayed
  // in it.
  if (!strcmp(name, "nil") || !strcmp(name, "ex:nil")) return ov::asId(NSNull::null());
  ov::raise(NSInvalidArgumentException, "Unknown value type: %@", nameOf(node));
}

namespace {

// Calls f on every element of the document in document order.
template <class F> void eachElement(xmlDocPtr doc, F &&f) {
  // Walks with the tree's own links instead of recursion, so depth costs no stack. Only elements
  // are entered. f must leave the tree unchanged, because the next step is read from n after the
  // call.
  xmlNodePtr n = doc->children;
  while (n) {
    if (n->type == XML_ELEMENT_NODE) f(n);
    if (n->children && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    // At the end of a sibling list, climb until an ancestor has a next sibling. Reaching the
    // document node ends the walk.
    while (n && !n->next) {
      n = n->parent;
      if (n && n->type == XML_DOCUMENT_NODE) n = nullptr;
    }
    if (n) n = n->next;
  }
}

// Names run from the nearest parent outwards, one step per name. The outermost one need not be the
// document's root, which is what the leading // of the paths means. A mismatch stops the climb
// before a null parent is followed.
bool parentChain(xmlNodePtr n, std::initializer_list<const char *> names) {
  for (const char *name : names) {
    n = n->parent;
    if (!named(n, name)) return false;
  }
  return true;
}

// Makes the conversion all or nothing for the caller: if one value raises, the parameters already
// added are removed and the same exception goes on.
template <class F> void convertInto(NSMutableArray *params, F &&body) {
  try {
    body();
  } catch (...) {
    params->removeAllObjects();
    throw;
  }
}

} // namespace

NSString *parseCall(OVXMLRPC *rpc, NSData *request, NSMutableArray *params) {
  // Cleared before parsing, so a request that fails to parse does not leave a previous call's
  // parameters behind.
  params->removeAllObjects();
  Document d;
  parseDocument(request, d);
  xmlNodePtr methodName = nullptr;
  int names = 0;
  // Nodes are collected first and converted after the walk, so a call without a proper method name
  // is refused before its values are touched.
  std::vector<xmlNodePtr> values;
  eachElement(d.doc, [&](xmlNodePtr n) {
    const char *name = reinterpret_cast<const char *>(n->name);
    if (n->ns) return;
    if (name[0] == 'v' && !strcmp(name, "value")) {
      // Values nested in arrays or structs have data or member as parent and fail this test; they
      // are reached through parseValue's recursion instead.
      if (parentChain(n, {"param", "params", "methodCall"})) values.push_back(n);
    } else if (name[0] == 'm' && !strcmp(name, "methodName")) {
      // names counts the matches while methodName keeps the first, so the check after the walk can
      // refuse both none and several.
      if (parentChain(n, {"methodCall"}) && !names++) methodName = n;
    }
  });
  if (names != 1) ov::raise(NSInvalidArgumentException, "Badly formatted methodCall");
  NSString *method = content(methodName);
  convertInto(params, [&] {
    for (xmlNodePtr n : values)
      if (id v = parseValue(rpc, n)) params->addObject(v);
  });
  return method;
}

// Returns the fault dictionary, or nil for a normal answer whose values are then in params.
// wellFormedReply may be null; it is set to false first and stays so if parsing or conversion
// raises.
NSMutableDictionary *parseReply(OVXMLRPC *rpc, NSData *response, NSMutableArray *params, bool *wellFormedReply) {
  params->removeAllObjects();
  if (wellFormedReply) *wellFormedReply = false;
  Document d;
  parseDocument(response, d);
  // Tracked apart from values, so that an empty <params/> still counts as an answer.
  bool sawParams = false;
  std::vector<xmlNodePtr> values;
  xmlNodePtr fault = nullptr;
  eachElement(d.doc, [&](xmlNodePtr n) {
    const char *name = reinterpret_cast<const char *>(n->name);
    if (n->ns) return;
    if (name[0] == 'v' && !strcmp(name, "value")) {
      if (parentChain(n, {"param", "params", "methodResponse"})) values.push_back(n);
    } else if (name[0] == 'p' && !strcmp(name, "params")) {
      if (parentChain(n, {"methodResponse"})) sawParams = true;
    } else if (!fault && name[0] == 's' && !strcmp(name, "struct")) {
      if (parentChain(n, {"value", "fault", "methodResponse"})) fault = n;
    }
  });
  NSMutableDictionary *result = nullptr;
  convertInto(params, [&] {
    // Parameters win over a fault when a document holds both. parseValue returns a mutable
    // dictionary for a struct, which makes the cast in the fault branch valid.
    if (!values.empty()) {
      for (xmlNodePtr n : values)
        if (id v = parseValue(rpc, n)) params->addObject(v);
    } else if (fault) {
      result = reinterpret_cast<NSMutableDictionary *>(parseValue(rpc, fault));
    }
  });
  if (wellFormedReply) *wellFormedReply = sawParams || fault;
  return result;
}

} // namespace ov::xmlrpc

NSString *OVXMLRPC::parseMethod(NSData *request, NSMutableArray *params) {
  return ov::xmlrpc::parseCall(this, request, params);
}

// With no flag to fill, a document holding neither params nor a fault gives nil and an empty
// params here; _parseResponse raises for it.
NSMutableDictionary *OVXMLRPC::parseResponse(NSData *response, NSMutableArray *params) {
  return ov::xmlrpc::parseReply(this, response, params, nullptr);
}

// Converts one node of a tree the caller already has. A nil node gives nil; an element goes
// through the same conversion as parsed messages.
id OVXMLRPC::_parseValue(OVXMLNode *node) {
  if (!node) return nullptr;
  auto *n = static_cast<xmlNodePtr>(node->lib());
  if (n && n->type == XML_ELEMENT_NODE) return ov::xmlrpc::parseValue(this, n);
  // Text, comments, attributes and the like are never values: their name is
  // either empty or not a value type.
  NSString *name = ov::send<NSString *>(node, OV_SEL(name));
  if (!name || ov::send<NSUInteger>(name, OV_SEL(length)) == 0) return nullptr;
  ov::raise(NSInvalidArgumentException, "Unknown value type: %@", name);
}

NSMutableDictionary *OVXMLRPC::_parseResponse(NSData *response, NSMutableArray *params) {
  bool reply = false;
  NSMutableDictionary *fault = ov::xmlrpc::parseReply(this, response, params, &reply);
  if (!reply) ov::raise(NSInvalidArgumentException, "Badly formatted methodResponse");
  return fault;
}
