// OVMimeDocument: headers and content of one MIME entity, the charset table,
// base64, charset choice and identifiers.
#include "OVMimePrivate.h"

#include <OrvaneBase/OVCategories.h>

#include <atomic>
#include <cstring>

using namespace ov::mime;

// ---------------------------------------------------------------------------
// Charset table

namespace {

// One row of the tables below: a charset name and the NSStringEncoding value it stands for.
struct CharsetName {
  const char *name;
  NSStringEncoding encoding;
};

// The names understood on reading; several may lead to one encoding. They are compared unit by
// unit, exactly as spelled here. A new name must have at most 64 characters, because
// encodingFromAsciiCharset gives up on longer ones before its lower-case pass, and CharsetLengths
// keeps each length in one byte.
const CharsetName kCharsets[] = {
    {"ansi_x3.4-1968", 1}, {"iso-ir-6", 1}, {"ansi_x3.4-1986", 1}, {"iso_646.irv:1991", 1}, {"iso_646.991-irv", 1},
    {"ascii", 1}, {"iso646-us", 1}, {"us-ascii", 1}, {"us", 1}, {"ibm367", 1}, {"cp367", 1}, {"csascii", 1},
    {"ia5", 1},
    {"iso-8859-1:1987", 5}, {"iso8859-1:1987", 5}, {"iso-ir-100", 5}, {"iso_8859-1", 5}, {"iso-8859-1", 5},
    {"iso8859-1", 5}, {"latin1", 5}, {"l1", 5}, {"ibm819", 5}, {"cp819", 5}, {"csisolatin1", 5},
    {"gsm0338", 65},
    {"iso-8859-2", 9}, {"iso8859-2", 9}, {"iso-8859-3", 51}, {"iso8859-3", 51}, {"iso-8859-4", 52},
    {"iso8859-4", 52}, {"iso-8859-5", 22}, {"iso8859-5", 22}, {"iso-8859-6", 53}, {"iso8859-6", 53},
    {"iso-8859-7", 54}, {"iso8859-7", 54}, {"iso-8859-8", 55}, {"iso8859-8", 55}, {"iso-8859-9", 57},
    {"iso8859-9", 57}, {"iso-8859-10", 58}, {"iso8859-10", 58}, {"iso-8859-11", 59}, {"iso8859-11", 59},
    {"iso-8859-13", 61}, {"iso8859-13", 61}, {"iso-8859-14", 62}, {"iso8859-14", 62}, {"iso-8859-15", 63},
    {"iso8859-15", 63},
    {"microsoft-symbol", 6}, {"windows-symbol", 6},
    {"microsoft-cp1250", 15}, {"windows-1250", 15}, {"microsoft-cp1251", 11}, {"windows-1251", 11},
    {"microsoft-cp1252", 12}, {"windows-1252", 12}, {"microsoft-cp1253", 13}, {"windows-1253", 13},
    {"microsoft-cp1254", 14}, {"windows-1254", 14},
    {"iso-10646-ucs-2", 10}, {"iso10646-ucs-2", 10}, {"utf-16", 10}, {"utf16", 10}, {"iso-10646-1", 10},
    {"iso10646-1", 10},
    {"big5", 66},
    {"jisx0201.1976", 8}, {"shift_JIS", 8},
    {"utf-7", 64}, {"utf7", 64},
    {"utf-8", 4}, {"utf8", 4},
    {"apple-roman", 30},
    {"koi8-r", 50},
    {"gb2312.1980", 56},
    {"ksc5601.1987", 67}, {"ksc5601.1997", 67},
};

// The names used on writing, one for each encoding listed. charsetFromEncoding takes the first row
// that fits, so a second row for the same encoding would have no effect.
const CharsetName kWritten[] = {
    {"us-ascii", 1},     {"iso-8859-1", 5},   {"gsm0338", 65},     {"iso-8859-2", 9},    {"iso-8859-3", 51},
    {"iso-8859-4", 52},  {"iso-8859-5", 22},  {"iso-8859-6", 53},  {"iso-8859-7", 54},   {"iso-8859-8", 55},
    {"iso-8859-9", 57},  {"iso-8859-10", 58}, {"iso-8859-11", 59}, {"iso-8859-13", 61},  {"iso-8859-14", 62},
    {"iso-8859-15", 63}, {"windows-1250", 15}, {"windows-1251", 11}, {"windows-1252", 12}, {"windows-1253", 13},
    {"windows-1254", 14}, {"utf-16", 10},     {"big5", 66},        {"shift_JIS", 8},     {"utf-7", 64},
    {"utf-8", 4},        {"apple-roman", 30}, {"koi8-r", 50},      {"gb2312.1980", 56},  {"ksc5601.1987", 67},
};

constexpr size_t kCharsetCount = sizeof(kCharsets) / sizeof(kCharsets[0]);

// The names' lengths, so that a lookup compares only names of the right one.
struct CharsetLengths {
  uint8_t length[kCharsetCount];
  CharsetLengths() {
    for (size_t i = 0; i < kCharsetCount; i++) length[i] = (uint8_t)strlen(kCharsets[i].name);
  }
};

// Returns 0 for an empty or unknown name; callers use 0 as "no encoding", so no row may carry that
// value.
NSStringEncoding lookupCharset(const unichar *p, NSUInteger n) {
  if (n == 0) return 0;
  // Built on the first lookup and shared by later ones; C++ makes the initialization of a local
  // static happen once even when threads race for it.
  static const CharsetLengths lengths;
  for (size_t k = 0; k < kCharsetCount; k++) {
    const CharsetName &c = kCharsets[k];
    // Length and first character rule out nearly every row cheaply. The length test also keeps the
    // loop below inside both names, and since the first character has been compared here, that
    // loop starts at 1.
    if (lengths.length[k] != n || (unsigned char)c.name[0] != p[0]) continue;
    NSUInteger i = 1;
    while (i < n && p[i] == (unsigned char)c.name[i]) i++;
    if (i == n) return c.encoding;
  }
  return 0;
}

// Shared by the whole process; makeBoundary takes a new value from it for each boundary.
std::atomic<int32_t> boundaryCounter{0};

} // namespace

namespace ov::mime {

// Tries the name as written first, which spares the lower-case copy for names already spelled as
// in the table. "UTF-8" fails that pass, becomes "utf-8" and then gives 4. The caller has to make
// sure that the name is ASCII, as only A to Z are lowered here.
NSStringEncoding encodingFromAsciiCharset(const unichar *p, NSUInteger n) {
  if (NSStringEncoding e = lookupCharset(p, n)) return e;
  // (no name in the table is longer)
  unichar lower[64];
  // Also guards the fixed buffer: a longer name would be written past the end of `lower`.
  if (n > 64) return 0;
  for (NSUInteger i = 0; i < n; i++) lower[i] = p[i] >= 'A' && p[i] <= 'Z' ? (unichar)(p[i] + 32) : p[i];
  return lookupCharset(lower, n);
}

} // namespace ov::mime

// A missing charset means ASCII, the MIME default, while a name that isn't known gives 0. Callers
// must keep the two apart: 0 makes stringFromBytes and bytesFromString return nil.
NSStringEncoding OVMimeDocument::encodingFromCharset(NSString *charset) {
  if (!charset) return NSASCIIStringEncoding;
  Units u(charset);
  bool ascii = true;
  for (NSUInteger i = 0; i < u.n && ascii; i++) ascii = u.p[i] < 128;
  if (ascii) return encodingFromAsciiCharset(u.p, u.n);
  if (NSStringEncoding e = lookupCharset(u.p, u.n)) return e;
  // A name with non-ASCII characters needs the full Unicode lowering, which can still end in a
  // table name: the Kelvin sign U+212A lowers to a plain "k", so a koi8-r spelled with it is
  // found.
  Units l(charset->lowercaseString());
  return lookupCharset(l.p, l.n);
}

// The reverse of encodingFromCharset, but not symmetrical: 0 is written as us-ascii, and an
// encoding without a row in kWritten gives nil, which the caller has to expect.
NSString *OVMimeDocument::charsetFromEncoding(NSStringEncoding enc) {
  if (enc == 0) return OV_STR("us-ascii");
  for (const CharsetName &c : kWritten) {
    if (c.encoding != enc) continue;
    size_t n = strlen(c.name);
    // (the common ones are shared strings)
    if (NSString *common = commonText(reinterpret_cast<const uint8_t *>(c.name), n)) return common;
    return makeAsciiString(c.name, n);
  }
  return nil;
}

// ---------------------------------------------------------------------------
// Text in MIME charsets

namespace ov::mime {

// Appends all of the text or nothing. On failure out.length is as it was, so text collected
// earlier in the buffer stays valid, although units beyond that length may have been overwritten.
bool appendDecoded(const uint8_t *p, size_t n, NSStringEncoding enc, ov::text::UnitBuffer &out) {
  if (enc == NSASCIIStringEncoding) {
    // Strict: a single byte of 128 or more fails the whole run instead of being read as Latin-1.
    if (ov::text::asciiPrefix(p, n) != n) return false;
    ov::text::latin1ToUtf16(p, n, out.grow(n));
    out.length += n;
    return true;
  }
  if (enc == NSUnicodeStringEncoding) {
    // A byte-order mark decides; without one the units are big-endian.
    bool little = false;
    // The mark is skipped and doesn't become part of the text. FF FE 41 00 is read as
    // little-endian "A"; 00 41 without a mark is big-endian "A".
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
      little = p[0] == 0xFF;
      p += 2;
      n -= 2;
    }
    // Tested after the mark is taken off; an odd byte left over means that the last unit is cut
    // short.
    if (n % 2) return false;
    size_t units = n / 2;
    char16_t *dst = out.grow(units);
    ov::text::utf16FromBytes(p, units, !little, dst);
    // The units are already in the buffer, but its length has not been advanced, so rejecting
    // unpaired surrogates here needs no clean-up.
    if (!ov::text::isWellFormedUtf16(dst, units)) return false;
    out.length += units;
    return true;
  }
  size_t before = out.length;
  // The decoder may have appended some units before it met the bad byte; setting the length back
  // removes them.
  if (ov::text::decodeBytes(enc, p, n, out) != ov::text::Conversion::ok) {
    out.length = before;
    return false;
  }
  return true;
}

// Returns nil when the encoding is 0 or when any of the bytes can't be decoded; there is no
// partial or lossy result.
NSString *stringFromBytes(const uint8_t *p, size_t n, NSStringEncoding enc) {
  if (enc == 0) return nil;
  // ASCII reads the same in these charsets, one character a byte: the string
  // takes the bytes without UTF-16 units on the way.
  if ((enc == NSASCIIStringEncoding || enc == NSISOLatin1StringEncoding || enc == NSUTF8StringEncoding) &&
      ov::text::asciiPrefix(p, n) == n)
    return ov_cast<NSString>(NSString::alloc()->initWithBytes(p, (NSUInteger)n, NSISOLatin1StringEncoding)->autorelease());
  ov::text::UnitBuffer u;
  if (!appendDecoded(p, n, enc, u)) return nil;
  // Below 256 units the text goes through makeString, and the buffer `u` frees its own storage as
  // usual.
  if (u.length < 256) return makeString(reinterpret_cast<const unichar *>(u.data), (NSUInteger)u.length);
  // Long text keeps the units' block (or narrows from it): no second copy of the units.
  NSUInteger length = (NSUInteger)u.length;
  // Ownership of the block passes from the buffer to the string, which frees it when it goes away
  // (the YES below). Nothing here may free or use it afterwards, and the length had to be read
  // before the release.
  unichar *units = reinterpret_cast<unichar *>(u.release());
  return ov_cast<NSString>(NSString::alloc()->initWithCharactersNoCopy(units, length, YES)->autorelease());
}

// Returns nil for a nil string, for encoding 0 and, outside UTF-16, for text with characters that
// the encoding can't express. convertToData relies on that nil to choose another charset.
NSData *bytesFromString(NSString *s, NSStringEncoding enc) {
  if (enc == 0 || !s) return nil;
  if (enc == NSUnicodeStringEncoding) {
    Units u(s);
    // Two bytes for each unit and two for the mark: "A" goes out as FE FF 00 41.
    NSMutableData *d = NSMutableData::dataWithCapacity(2 * u.n + 2);
    uint8_t bom[2] = {0xFE, 0xFF};
    d->appendBytes(bom, 2);
    // A wire format: big-endian after the mark, whatever the host's order.
    std::vector<uint8_t> be(2 * u.n);
    ov::text::utf16ToBytes(reinterpret_cast<const char16_t *>(u.p), u.n, true, be.data());
    d->appendBytes(be.data(), (NSUInteger)be.size());
    return d;
  }
  return s->dataUsingEncoding(enc);
}

// Picks the narrowest of three charsets that holds the whole text, and hands back both its name
// and the bytes, which belong together. "abc" gives us-ascii, "é" gives iso-8859-1 with the byte
// E9, and "€", which Latin-1 lacks, gives utf-8 with E2 82 AC. Nil or empty text gives empty data,
// not nil.
NSString *selectCharacterSet(NSString *s, NSData **bytes) {
  if (!s || s->length() == 0) {
    *bytes = NSData::data();
    return OV_STR("us-ascii");
  }
  // The assignment inside the condition is meant: the conversion is strict and yields nil as soon
  // as one character doesn't fit, which moves on to the next charset.
  if ((*bytes = s->dataUsingEncoding(NSASCIIStringEncoding))) return OV_STR("us-ascii");
  if ((*bytes = s->dataUsingEncoding(NSISOLatin1StringEncoding))) return OV_STR("iso-8859-1");
  *bytes = s->dataUsingEncoding(NSUTF8StringEncoding);
  if (!*bytes) {
    // Lone surrogates have no UTF-8 form; they go out as U+FFFD.
    *bytes = s->dataUsingEncoding(NSUTF8StringEncoding, YES);
  }
  return OV_STR("utf-8");
}

void logLine(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSLogv(format, ap);
  va_end(ap);
}

} // namespace ov::mime

// ---------------------------------------------------------------------------
// Creation and copying

OVMimeDocument *OVMimeDocument::documentWithContent(id newContent, NSString *type, NSString *name) {
  // Autoreleased before the content is set, so the document isn't leaked if setContent raises on a
  // bad type or bad content.
  OVMimeDocument *d = ov_cast<OVMimeDocument>(OVMimeDocument::alloc()->init()->autorelease());
  d->setContent(newContent, type, name);
  return d;
}

// The header list exists from here on, which lets the other methods use _headers without a null
// check. The content stays nil until it is set or a first part is added.
OVMimeDocument *OVMimeDocument::init() {
  _headers = ov_cast<NSMutableArray>(OVMimeHeaderList::alloc()->init());
  _content = nil;
  return this;
}

// A deep copy: headers, parts and, through the parts' own copyWithZone:, everything nested are
// duplicated, so changing the copy leaves this document alone. The header index is not copied.
id OVMimeDocument::copyWithZone(NSZone *z) {
  OVMimeDocument *c = ov_cast<OVMimeDocument>(OVMimeDocument::allocWithZone(z)->init());
  NSUInteger n = _headers->count();
  for (NSUInteger i = 0; i < n; i++) {
    id h = ov_cast<NSObject>(_headers->objectAtIndex(i))->copyWithZone(z);
    // Added to the list directly, not through addHeader:, so the copy keeps the exact order and
    // any repeated headers.
    c->_headers->addObject(h);
    // The copy came with a reference of its own and the list has taken another; without this
    // release each header would leak. The same holds for the parts below.
    ov_cast<NSObject>(h)->release();
  }
  if (_content && ov_cast<NSObject>(_content)->isKindOfClass(NSArray::classObject())) {
    NSArray *parts = ov_cast<NSArray>(_content);
    NSMutableArray *copy = NSMutableArray::new_();
    NSUInteger k = parts->count();
    for (NSUInteger i = 0; i < k; i++) {
      id p = ov_cast<NSObject>(parts->objectAtIndex(i))->copyWithZone(z);
      copy->addObject(p);
      ov_cast<NSObject>(p)->release();
    }
    c->_content = ov::asId(copy);
  } else if (_content) {
    // The copy's reference passes to the new document, whose dealloc releases it.
    c->_content = ov_cast<NSObject>(_content)->copyWithZone(z);
  }
  return ov::asId(c);
}

void OVMimeDocument::dealloc() {
  freeHeaderIndex(this);
  if (_headers) _headers->release();
  if (_content) ov_cast<NSObject>(_content)->release();
  // Must come last, since the superclass frees the object itself.
  ov::sendSuper<void>(OVMimeDocument::classObject(), this, OV_SEL(dealloc));
}

// ---------------------------------------------------------------------------
// Headers

namespace {

// What -addHeader: makes of a name (its bytes, so that a name the parser
// left as bytes stays so): only the names of its length are compared.
// `single` is the constant name for the ones kept once.
enum class AddAs { Plain, Invalid, Single, MimeVersion };
// The comparison is exact, so the name has to be in lower case already. A new name must go under
// the case for its own length, such as 19 for content-disposition, or it is never matched.
// `single` is written only for Single and MimeVersion.
AddAs addAsFor(std::string_view n, NSString **single) {
  switch (n.size()) {
  case 7:
    if (n == "unknown") return AddAs::Invalid;
    if (n == "subject") return *single = OV_STR("subject"), AddAs::Single;
    break;
  case 12:
    if (n == "mime-version") return *single = OV_STR("mime-version"), AddAs::MimeVersion;
    if (n == "content-type") return *single = OV_STR("content-type"), AddAs::Single;
    break;
  case 19:
    if (n == "content-disposition") return *single = OV_STR("content-disposition"), AddAs::Single;
    break;
  case 25:
    if (n == "content-transfer-encoding") return *single = OV_STR("content-transfer-encoding"), AddAs::Single;
    break;
  default:
    break;
  }
  return AddAs::Plain;
}

[[noreturn]] void raiseBadName(OVMimeDocument *self, const char *op) {
  ov::raise(NSInvalidArgumentException, "[%@ -%s] header with invalid name", NSStringFromClass(self->isa), op);
}

} // namespace

// Raises for a nil header, a header without a name and the name "unknown". A header of the kind
// kept once takes the place of the existing one, at the same position; other names are appended,
// so they may occur several times.
void OVMimeDocument::addHeader(OVMimeHeader *info) {
  NameKey key;
  if (info) headerKey(info, key);
  NSString *name = nil;
  AddAs as = key.present ? addAsFor(key.view(), &name) : AddAs::Invalid;
  if (as == AddAs::Invalid) raiseBadName(this, "addHeader:");
  if (as != AddAs::Plain) {
    // `name` is set here, because addAsFor fills it in for the two results that get this far.
    NSUInteger at = _indexOfHeaderNamed(name);
    if (at != NSNotFound) {
      replaceHeader(this, at, info);
      return;
    }
  }
  if (as == AddAs::MimeVersion) {
    // Puts mime-version ahead of the earliest of the three content headers. In the order from,
    // content-type, content-disposition it goes to index 1, between from and content-type. If
    // there are none of them, `at` stays at the count and the header goes to the end.
    NSUInteger at = _headers->count();
    for (NSString *n : {OV_STR("content-disposition"), OV_STR("content-transfer-encoding"), OV_STR("content-type")}) {
      NSUInteger i = _indexOfHeaderNamed(n);
      if (i != NSNotFound && i < at) at = i;
    }
    insertHeader(this, info, at);
    return;
  }
  appendHeader(this, info);
}

// Returns the new header without passing on a reference: `keep` gives up the one from alloc at the
// end, and from then on the document's list keeps the header alive.
OVMimeHeader *OVMimeDocument::addHeader(NSString *name, NSString *value, NSDictionary *parameters) {
  OVMimeHeader *h = ov_cast<OVMimeHeader>(OVMimeHeader::alloc()->initWithName(name, value, parameters));
  ov::Ref<OVMimeHeader> keep(h, ov::adoptRef);
  // Sent as a message instead of called directly, so that a subclass's own addHeader: takes
  // effect. The other sends in this class work the same way.
  ov::send<void>(this, OV_SEL(addHeader:), h);
  return h;
}

void OVMimeDocument::setHeader(OVMimeHeader *info) {
  // The header may be one this document holds: keep it alive through the removal.
  ov::Ref<OVMimeHeader> keep(info);
  NSString *name = info ? info->name() : nil;
  // With the old headers gone, addHeader: finds nothing to replace, so the new header goes to the
  // end of the list, or before the content headers for mime-version. A nil header removes nothing
  // and then raises in addHeader:.
  if (name) removeHeadersNamed(this, name);
  ov::send<void>(this, OV_SEL(addHeader:), info);
}

OVMimeHeader *OVMimeDocument::setHeader(NSString *name, NSString *value, NSDictionary *parameters) {
  OVMimeHeader *h = ov_cast<OVMimeHeader>(OVMimeHeader::alloc()->initWithName(name, value, parameters));
  ov::Ref<OVMimeHeader> keep(h, ov::adoptRef);
  ov::send<void>(this, OV_SEL(setHeader:), h);
  return h;
}

OVMimeHeader *OVMimeDocument::makeHeader(NSString *name, NSString *value, NSDictionary *parameters) {
  return setHeader(name, value, parameters);
}

// Returns the matching headers in document order, and an empty array, not nil, if the name isn't a
// valid token or nothing matches.
NSArray *OVMimeDocument::headersNamed(NSString *name) {
  NSMutableArray *out = NSMutableArray::array();
  NSString *t = OVMimeHeader::makeToken(name);
  if (!t) return out;
  NameKey key;
  // The key is made once, before the loop, and reused for each header.
  stringKey(t, key);
  NSUInteger n = _headers->count();
  for (NSUInteger i = 0; i < n; i++) {
    OVMimeHeader *h = ov_cast<OVMimeHeader>(_headers->objectAtIndex(i));
    if (headerNameMatches(h, t, key.view())) out->addObject(ov::asId(h));
  }
  return out;
}

// Finds the first header of that name. The name is turned into a token first, so callers may pass
// it in the form they received it.
OVMimeHeader *OVMimeDocument::headerNamed(NSString *name) {
  NSString *t = OVMimeHeader::makeToken(name);
  if (!t) return nil;
  NSUInteger i = _indexOfHeaderNamed(t);
  return i == NSNotFound ? nil : ov_cast<OVMimeHeader>(_headers->objectAtIndex(i));
}

namespace ov::mime {
// Like headerNamed:, but without makeToken: the name is used as given, so callers pass a
// lower-case token such as "content-type".
OVMimeHeader *headerOf(OVMimeDocument *doc, NSString *name) {
  NSUInteger i = firstHeaderNamed(doc, name);
  return i == NSNotFound ? nil : ov_cast<OVMimeHeader>(doc->_headers->objectAtIndex(i));
}
} // namespace ov::mime

// The array is a separate one, so changing the list later doesn't affect it, but the headers in it
// are the document's own objects.
NSArray *OVMimeDocument::allHeaders() { return NSArray::arrayWithArray(_headers); }

void OVMimeDocument::deleteHeader(OVMimeHeader *aHeader) {
  // Removes by identity, not by name or equality. Going backwards keeps the indexes still to be
  // visited valid after a removal, and testing before the decrement ends the loop at 0 without the
  // unsigned index wrapping into use.
  for (NSUInteger i = _headers->count(); i-- > 0;)
    if (_headers->objectAtIndex(i) == ov::asId(aHeader)) removeHeaderAt(this, i);
}

void OVMimeDocument::deleteHeaderNamed(NSString *name) {
  if (!name) return;
  // Header names are compared in lower case, so the caller's spelling is lowered here;
  // deleteHeadersNamed below expects that to be done already.
  removeHeadersNamed(this, name->lowercaseString());
}

namespace ov::mime {
void deleteHeadersNamed(OVMimeDocument *doc, NSString *name) { removeHeadersNamed(doc, name); }
} // namespace ov::mime

NSUInteger OVMimeDocument::_indexOfHeaderNamed(NSString *name) { return name ? firstHeaderNamed(this, name) : NSNotFound; }

// ---------------------------------------------------------------------------
// Content

namespace {

bool isKind(id o, Class c) { return o && ov_cast<NSObject>(o)->isKindOfClass(c); }

// Whether `doc` is `self` or holds it somewhere among its parts.
bool contains(id doc, OVMimeDocument *self) {
  // Compares by identity, then walks the parts depth first. Something that is no document, or a
  // document with text or data, holds no parts and ends the walk.
  if (doc == ov::asId(self)) return true;
  if (!isKind(doc, OVMimeDocument::classObject())) return false;
  id c = ov_cast<OVMimeDocument>(doc)->_content;
  if (!isKind(c, NSArray::classObject())) return false;
  NSArray *parts = ov_cast<NSArray>(c);
  NSUInteger n = parts->count();
  for (NSUInteger i = 0; i < n; i++)
    if (contains(parts->objectAtIndex(i), self)) return true;
  return false;
}

// A multipart document hands the conversion to each of its parts.
bool sentToEveryPart(id content, SEL sel) {
  // False means that the content isn't a list of parts and the caller has to convert this document
  // itself. An empty list counts as handled.
  if (!isKind(content, NSArray::classObject())) return false;
  NSArray *parts = ov_cast<NSArray>(content);
  for (NSUInteger i = 0; i < parts->count(); i++) ov::send<void>(parts->objectAtIndex(i), sel);
  return true;
}

} // namespace

// Accepts a string, data or an array of documents, and raises for anything else, including nil.
// All checks and the copy come before the old content is touched, so a raise leaves the document
// as it was.
void OVMimeDocument::setContent(id newContent) {
  if (newContent && newContent == _content) return;
  id stored;
  if (isKind(newContent, NSString::classObject()) || isKind(newContent, NSData::classObject())) {
    // A copy, so that a mutable string or mutable data changed later by the caller doesn't alter
    // the document.
    stored = ov_cast<NSObject>(newContent)->copy();
  } else if (isKind(newContent, NSArray::classObject())) {
    NSArray *a = ov_cast<NSArray>(newContent);
    for (NSUInteger i = a->count(); i-- > 0;) {
      id part = a->objectAtIndex(i);
      if (!isKind(part, OVMimeDocument::classObject()))
        ov::raise(NSInvalidArgumentException, "Content contains non-OVMimeDocument");
      // A document inside itself would make walks such as search, copyWithZone: and contains
      // recurse without end.
      if (contains(part, this))
        ov::raise(NSInvalidArgumentException, "[%@ -%s] content contains the document itself",
                  NSStringFromClass(isa), "setContent:");
    }
    // Stored as a mutable array whatever was passed, because addContent: and deleteContent: change
    // it in place. Only the array is new; the parts are shared with the caller.
    stored = ov_cast<NSObject>(newContent)->mutableCopy();
  } else {
    ov::raise(NSInvalidArgumentException, "[%@ -%s] passed bad content: %@", NSStringFromClass(isa), "setContent:",
              newContent);
  }
  // Released only now, when the replacement is ready: the new content might be an object that only
  // the old content keeps alive.
  if (_content) ov_cast<NSObject>(_content)->release();
  _content = stored;
}

void OVMimeDocument::setContent(id newContent, NSString *type) { setContent(newContent, type, nil); }

namespace {
// A content-type header read from text by the parser's scanner.
OVMimeHeader *contentTypeFromText(NSString *text);
} // namespace

// A bare "text", "multipart" or "application" gets a default subtype, so "text" becomes
// text/plain; any other type, such as "text/html; charset=utf-8", is parsed as a content-type
// header. A nil type counts as "text".
void OVMimeDocument::setContent(id newContent, NSString *type, NSString *name) {
  ov::AutoreleasePool pool;
  if (!type) type = OV_STR("text");
  OVMimeHeader *hdr;
  NSString *major;
  NSString *sub = nil;
  if (type->isEqualToString(OV_STR("text"))) sub = OV_STR("plain");
  else if (type->isEqualToString(OV_STR("multipart"))) sub = OV_STR("mixed");
  else if (type->isEqualToString(OV_STR("application"))) sub = OV_STR("octet-stream");
  // Keeps the header alive to the end on both paths: below it adopts the reference from alloc, or
  // adds one to the autoreleased header from the parser.
  ov::Ref<OVMimeHeader> keep;
  if (sub) {
    major = type;
    hdr = ov_cast<OVMimeHeader>(OVMimeHeader::alloc()->initWithName(
        OV_STR("content-type"), NSString::stringWithFormat(OV_STR("%@/%@"), type, sub), nil));
    keep = ov::adopt(hdr);
    // This path bypasses the parser, so the Type and Subtype entries that contentType() and
    // contentSubtype() look up are set by hand.
    hdr->setObject(ov::asId(type), ov::asId(OV_STR("Type")));
    hdr->setObject(ov::asId(sub), ov::asId(OV_STR("Subtype")));
  } else {
    hdr = contentTypeFromText(type);
    keep = hdr;
    major = ov_cast<NSString>(hdr->objectForKey(ov::asId(OV_STR("Type"))));
  }
  if (name) hdr->setParameter(ov::asId(name), OV_STR("name"));
  // A list of parts is accepted only under multipart or application; an array given with type
  // "text" raises.
  bool partsType = major && (major->isEqualToString(OV_STR("multipart")) || major->isEqualToString(OV_STR("application")));
  if (!partsType && isKind(newContent, NSArray::classObject()))
    ov::raise(NSInvalidArgumentException, "[%@ -%s] content doesn't match content-type", NSStringFromClass(isa),
              "setContent:type:name:");
  // The content goes first: if setContent: raises, the existing content-type header is still in
  // place and still describes the old content.
  ov::send<void>(this, OV_SEL(setContent:), newContent);
  ov::send<void>(this, OV_SEL(setHeader:), hdr);
}

// Replaces only the header; the content is neither converted nor checked against the new type.
// Text that can't be parsed raises before the old header is touched.
void OVMimeDocument::setContentType(NSString *newType) {
  ov::AutoreleasePool pool;
  OVMimeHeader *hdr = contentTypeFromText(newType);
  ov::send<void>(this, OV_SEL(setHeader:), hdr);
}

namespace {
// Starts with an empty content-type header and lets a temporary parser fill it from the text. It
// raises instead of returning nil, so callers use the result unchecked. The header is
// autoreleased; a caller that needs it longer must retain it.
OVMimeHeader *contentTypeFromText(NSString *text) {
  OVMimeHeader *hdr = ov_cast<OVMimeHeader>(
      OVMimeHeader::alloc()->initWithName(OV_STR("content-type"), OV_STR(""), nil)->autorelease());
  OVMimeParser *p = ov_cast<OVMimeParser>(OVMimeParser::new_()->autorelease());
  NSScanner *sc = NSScanner::scannerWithString(text ? text : OV_STR(""));
  if (!p->scanHeaderBody(sc, hdr)) ov::raise(NSInvalidArgumentException, "Unable to parse type information");
  return hdr;
}
} // namespace

// Appends a part, and turns a document without content into one with a list of parts. Text or data
// already set is not replaced: that raises. The content-type header is left as it is.
void OVMimeDocument::addContent(id newContent) {
  if (!isKind(newContent, OVMimeDocument::classObject()))
    ov::raise(NSInvalidArgumentException, "Content to add is not a OVMimeDocument");
  // The same rule as in setContent: the tree of parts must never lead back to this document.
  if (contains(newContent, this))
    ov::raise(NSInvalidArgumentException, "[%@ -%s] content contains the document itself", NSStringFromClass(isa),
              "addContent:");
  if (!_content) {
    _content = ov::asId(NSMutableArray::new_());
  } else if (!isKind(_content, NSMutableArray::classObject())) {
    ov::raise(NSInvalidArgumentException, "[%@ -%s] passed bad content", NSStringFromClass(isa), "addContent:");
  }
  ov_cast<NSMutableArray>(_content)->addObject(newContent);
}

// Removes the part by identity at every depth, each time it occurs. It does not look inside the
// removed part itself, and runs backwards so that a removal doesn't shift the indexes still to
// come.
void OVMimeDocument::deleteContent(OVMimeDocument *aPart) {
  if (!aPart || !isKind(_content, NSArray::classObject())) return;
  NSMutableArray *parts = ov_cast<NSMutableArray>(_content);
  for (NSUInteger i = parts->count(); i-- > 0;) {
    OVMimeDocument *p = ov_cast<OVMimeDocument>(parts->objectAtIndex(i));
    if (p == aPart) parts->removeObjectAtIndex(i);
    else ov::send<void>(p, OV_SEL(deleteContent:), aPart);
  }
}

// Returns the text without storing it, so the content keeps its form. Data is decoded by the
// charset parameter; without one it is taken as ASCII, and a byte of 128 or more then gives nil.
// Content that is neither text nor data gives nil too.
NSString *OVMimeDocument::convertToText() {
  if (isKind(_content, NSString::classObject())) return ov_cast<NSString>(_content);
  if (!isKind(_content, NSData::classObject())) return nil;
  NSData *d = ov_cast<NSData>(_content);
  OVMimeHeader *hdr = headerOf(this, OV_STR("content-type"));
  NSString *charset = hdr ? ov_cast<NSString>(hdr->parameterForKey(OV_STR("charset"))) : nil;
  if (!charset && hdr) {
    NSString *sub = ov_cast<NSString>(hdr->objectForKey(ov::asId(OV_STR("Subtype"))));
    // XML names its own encoding, so for an xml subtype without a charset parameter the data is
    // asked first; UTF-8, the default for XML, comes next instead of ASCII.
    if (sub && sub->isEqualToString(OV_STR("xml"))) {
      charset = OVMimeParser::charsetForXml(d);
      if (!charset) charset = OV_STR("utf-8");
    }
  }
  NSStringEncoding enc = encodingFromCharset(charset);
  return stringFromBytes(static_cast<const uint8_t *>(d->bytes()), d->length(), enc);
}

// Tries the declared charset first, which is ASCII if there is none. Data is returned as it is,
// and a list of parts gives nil.
NSData *OVMimeDocument::convertToData() {
  if (isKind(_content, NSData::classObject())) return ov_cast<NSData>(_content);
  if (!isKind(_content, NSString::classObject())) return nil;
  NSString *s = ov_cast<NSString>(_content);
  OVMimeHeader *hdr = headerOf(this, OV_STR("content-type"));
  NSString *charset = hdr ? ov_cast<NSString>(hdr->parameterForKey(OV_STR("charset"))) : nil;
  NSData *d = bytesFromString(s, encodingFromCharset(charset));
  if (d) return d;
  NSString *chosen = selectCharacterSet(s, &d);
  // The bytes are no longer in the declared charset, so the header is changed to match. With
  // us-ascii declared, "é" becomes the byte E9 and the parameter becomes iso-8859-1; without this,
  // a reader would decode the bytes wrongly. Getting the data can therefore change the document.
  if (hdr) hdr->setParameter(ov::asId(chosen), OV_STR("charset"));
  return d;
}

// Changes the declared transfer encoding only; the content itself is untouched. Just "binary" and
// "8bit", compared exactly, become base64, so a document with another value or without the header
// stays as it is.
void OVMimeDocument::convertToBase64() {
  if (sentToEveryPart(_content, OV_SEL(convertToBase64))) return;
  OVMimeHeader *h = headerOf(this, OV_STR("content-transfer-encoding"));
  if (h && (h->value()->isEqualToString(OV_STR("binary")) || h->value()->isEqualToString(OV_STR("8bit"))))
    h->setValue(OV_STR("base64"));
}

// Not an exact inverse of convertToBase64: a document that began as "8bit" comes back as "binary".
void OVMimeDocument::convertToBinary() {
  if (sentToEveryPart(_content, OV_SEL(convertToBinary))) return;
  OVMimeHeader *h = headerOf(this, OV_STR("content-transfer-encoding"));
  if (h && h->value()->isEqualToString(OV_STR("base64"))) h->setValue(OV_STR("binary"));
}

// ---------------------------------------------------------------------------
// Identity of the content

NSString *OVMimeDocument::contentType() {
  // Uses the Type entry if the header has one. Otherwise it takes the part of the value before the
  // slash, "text" from "text/plain", and stores it in the header, so the next call finds it ready.
  OVMimeHeader *h = headerOf(this, OV_STR("content-type"));
  if (!h) return nil;
  NSString *t = ov_cast<NSString>(h->objectForKey(ov::asId(OV_STR("Type"))));
  if (t) return t;
  NSString *v = h->value();
  NSRange r = v->rangeOfString(OV_STR("/"));
  t = r.location == NSNotFound ? v : stringByTrimmingSpaces(v->substringToIndex(r.location));
  h->setObject(ov::asId(t), ov::asId(OV_STR("Type")));
  return t;
}

// Works like contentType(), with the text between the first slash and a second one: "a/b/c" gives
// "b". A value without a slash gives nil, and nothing is stored.
NSString *OVMimeDocument::contentSubtype() {
  OVMimeHeader *h = headerOf(this, OV_STR("content-type"));
  if (!h) return nil;
  NSString *t = ov_cast<NSString>(h->objectForKey(ov::asId(OV_STR("Subtype"))));
  if (t) return t;
  NSString *v = h->value();
  NSRange r = v->rangeOfString(OV_STR("/"));
  if (r.location == NSNotFound) return nil;
  NSString *rest = v->substringFromIndex(r.location + 1);
  NSRange r2 = rest->rangeOfString(OV_STR("/"));
  if (r2.location != NSNotFound) rest = rest->substringToIndex(r2.location);
  t = stringByTrimmingSpaces(rest);
  h->setObject(ov::asId(t), ov::asId(OV_STR("Subtype")));
  return t;
}

NSString *OVMimeDocument::contentID() {
  OVMimeHeader *h = headerOf(this, OV_STR("content-id"));
  return h ? h->value() : nil;
}

NSString *OVMimeDocument::contentLocation() {
  OVMimeHeader *h = headerOf(this, OV_STR("content-location"));
  return h ? h->value() : nil;
}

NSString *OVMimeDocument::contentName() {
  OVMimeHeader *h = headerOf(this, OV_STR("content-type"));
  return h ? ov_cast<NSString>(h->parameterForKey(OV_STR("name"))) : nil;
}

// Reads the filename from content-disposition, whereas contentName() reads the name parameter of
// content-type; neither falls back on the other.
NSString *OVMimeDocument::contentFile() {
  OVMimeHeader *h = headerOf(this, OV_STR("content-disposition"));
  return h ? ov_cast<NSString>(h->parameterForKey(OV_STR("filename"))) : nil;
}

namespace {

enum class Match { ID, Location, Name };

bool matches(OVMimeDocument *d, Match how, NSString *key) {
  NSString *v = nil;
  switch (how) {
  case Match::ID: v = d->contentID(); break;
  case Match::Location: v = d->contentLocation(); break;
  // A name may stand in either of two headers. The content-type one is tried first, and the
  // content-disposition one counts even if the first exists but differs.
  case Match::Name: {
    v = d->contentName();
    if (v && ov_cast<NSObject>(v)->isEqual(ov::asId(key))) return true;
    OVMimeHeader *h = headerOf(d, OV_STR("content-disposition"));
    v = h ? ov_cast<NSString>(h->parameterForKey(OV_STR("name"))) : nil;
    break;
  }
  }
  return v && ov_cast<NSObject>(v)->isEqual(ov::asId(key));
}

// Depth first, each part before its own parts: with A holding A1, followed by B, the order is A,
// A1, B. The first match wins, and the document the search starts from is not itself tested.
OVMimeDocument *search(OVMimeDocument *self, Match how, NSString *key) {
  if (!isKind(self->_content, NSArray::classObject())) return nil;
  NSArray *parts = ov_cast<NSArray>(self->_content);
  NSUInteger n = parts->count();
  for (NSUInteger i = 0; i < n; i++) {
    OVMimeDocument *p = ov_cast<OVMimeDocument>(parts->objectAtIndex(i));
    if (matches(p, how, key)) return p;
    if (OVMimeDocument *deeper = search(p, how, key)) return deeper;
  }
  return nil;
}

} // namespace

OVMimeDocument *OVMimeDocument::contentByID(NSString *key) {
  if (!key) return nil;
  // Identifiers are compared with their angle brackets, the form makeContentID writes, so "abc" is
  // looked up as "<abc>". A key that starts with "<" is used unchanged.
  if (!key->hasPrefix(OV_STR("<"))) key = NSString::stringWithFormat(OV_STR("<%@>"), key);
  return search(this, Match::ID, key);
}

OVMimeDocument *OVMimeDocument::contentByLocation(NSString *key) { return key ? search(this, Match::Location, key) : nil; }
OVMimeDocument *OVMimeDocument::contentByName(NSString *key) { return key ? search(this, Match::Name, key) : nil; }

// Unlike contentByName, this looks at the direct parts only. It returns nil, not an empty array,
// when nothing matches.
NSArray *OVMimeDocument::contentsByName(NSString *key) {
  if (!key || !isKind(_content, NSArray::classObject())) return nil;
  NSArray *parts = ov_cast<NSArray>(_content);
  NSMutableArray *out = nil;
  for (NSUInteger i = 0; i < parts->count(); i++) {
    OVMimeDocument *p = ov_cast<OVMimeDocument>(parts->objectAtIndex(i));
    if (!matches(p, Match::Name, key)) continue;
    if (!out) out = NSMutableArray::array();
    out->addObject(ov::asId(p));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Identifiers

NSString *OVMimeDocument::makeBoundary() {
  // fetch_add returns the old value, so the first boundary gets 1. The addition is done unsigned,
  // where wrapping is well defined. Relaxed order is enough, because the values only have to
  // differ between calls and don't guard other data.
  uint32_t count = (uint32_t)boundaryCounter.fetch_add(1, std::memory_order_relaxed) + 1u;
  NSString *unique = NSProcessInfo::processInfo()->globallyUniqueString();
  NSData *digest = md5Digest(unique->dataUsingEncoding(NSUTF8StringEncoding));
  uint8_t raw[20];
  // The 16 bytes of the digest are followed by the counter in 4, highest byte first, so a count of
  // 258 ends in 00 00 01 02. The counter makes boundaries differ even if the digest were to
  // repeat.
  memcpy(raw, digest->bytes(), 16);
  raw[16] = (uint8_t)(count >> 24);
  raw[17] = (uint8_t)(count >> 16);
  raw[18] = (uint8_t)(count >> 8);
  raw[19] = (uint8_t)count;
  // 20 bytes make 7 groups of up to three, each written as 4 characters: 28. There is no room for
  // a terminating zero, which is why the length is passed along below.
  char text[28];
  base64Encode(raw, 20, reinterpret_cast<uint8_t *>(text));
  return makeAsciiString(text, 28);
}

// Each call makes a new identifier and replaces the previous content-id header, so references to
// the old one no longer match. makeMessageID does the same for message-id.
OVMimeHeader *OVMimeDocument::makeContentID() {
  NSString *v = NSString::stringWithFormat(OV_STR("<%@>"), NSProcessInfo::processInfo()->globallyUniqueString());
  return setHeader(OV_STR("content-id"), v, nil);
}

OVMimeHeader *OVMimeDocument::makeMessageID() {
  NSString *v = NSString::stringWithFormat(OV_STR("<%@>"), NSProcessInfo::processInfo()->globallyUniqueString());
  return setHeader(OV_STR("message-id"), v, nil);
}

// ---------------------------------------------------------------------------
// Base64

NSData *OVMimeDocument::encodeBase64(NSData *source) {
  if (!source) return nil;
  NSUInteger n = source->length();
  // Allocated at its final length, since the encoder writes through a raw pointer and doesn't grow
  // the data.
  NSMutableData *out = NSMutableData::dataWithLength((NSUInteger)base64EncodedLength(n));
  base64Encode(static_cast<const uint8_t *>(source->bytes()), n, static_cast<uint8_t *>(out->mutableBytes()));
  return out;
}

NSData *OVMimeDocument::decodeBase64(NSData *source) {
  if (!source) return nil;
  NSUInteger n = source->length();
  // An upper bound, as white space and padding in the source yield no bytes; setLength below cuts
  // the data to what was written.
  NSMutableData *out = NSMutableData::dataWithLength((NSUInteger)base64DecodeBound(n));
  uint8_t *dst = static_cast<uint8_t *>(out->mutableBytes());
  Base64State st{};
  size_t len = base64DecodeUpdate(st, static_cast<const uint8_t *>(source->bytes()), n, dst, Base64Rules::Document);
  // Bits of an unfinished last group remain in the state after the update; the flush writes them
  // right behind the bytes already decoded.
  len += base64DecodeFlush(st, dst + len);
  out->setLength((NSUInteger)len);
  return out;
}

// Takes ASCII text only; other characters give nil, as does a nil source.
NSString *OVMimeDocument::encodeBase64String(NSString *source) {
  NSData *d = source ? source->dataUsingEncoding(NSASCIIStringEncoding) : nil;
  if (!d) return nil;
  NSData *e = encodeBase64(d);
  return stringFromBytes(static_cast<const uint8_t *>(e->bytes()), e->length(), NSASCIIStringEncoding);
}

NSString *OVMimeDocument::decodeBase64String(NSString *source) {
  NSData *d = source ? source->dataUsingEncoding(NSASCIIStringEncoding) : nil;
  if (!d) return nil;
  NSData *e = decodeBase64(d);
  // The decoded bytes must be ASCII as well: "w6k=" decodes to C3 A9 and so gives nil here, while
  // decodeBase64 returns those two bytes.
  return stringFromBytes(static_cast<const uint8_t *>(e->bytes()), e->length(), NSASCIIStringEncoding);
}

// ---------------------------------------------------------------------------

NSString *OVMimeDocument::description() {
  NSMutableString *s = NSMutableString::string();
  s->appendFormat(OV_STR("OVMimeDocument <%llx> -\n"), (unsigned long long)(uintptr_t)this);
  NSDictionary *locale = NSUserDefaults::standardUserDefaults()->dictionaryRepresentation();
  s->appendString(_headers->descriptionWithLocale(locale));
  s->appendFormat(OV_STR("\nDocument content -\n%@"), _content);
  return s;
}

static void documentInitialize(Class cls, SEL) {
  // The runtime also runs an inherited +initialize for subclasses that have none of their own; the
  // test keeps those runs from repeating the call. It happens before the class handles its first
  // message.
  if (cls == OVMimeDocument::classObject()) charClasses();
}

// Ties selectors to the C++ methods. A method sent by selector in this file, such as addHeader:,
// setContent: or deleteContent:, is found through its entry here, so a renamed selector has to
// change in both places.
OV_REGISTER_CLASS(OVMimeDocument, NSObject) {
  using D = OVMimeDocument;
  cls.ivar("headers", &D::_headers);
  cls.ivar("content", &D::_content);
  // The type encoding is given explicitly as a plain pointer ("^v"): the index isn't an object,
  // and dealloc frees it through freeHeaderIndex.
  cls.ivar("headerIndex", &D::_headerIndex, "^v");
  cls.protocol("NSCopying");
  cls.classImp("initialize", &documentInitialize);
  cls.classMethod<&D::documentWithContent>("documentWithContent:type:name:");
  cls.classMethod<&D::encodingFromCharset>("encodingFromCharset:");
  cls.classMethod<&D::charsetFromEncoding>("charsetFromEncoding:");
  cls.classMethod<&D::encodeBase64>("encodeBase64:");
  cls.classMethod<&D::decodeBase64>("decodeBase64:");
  cls.classMethod<&D::encodeBase64String>("encodeBase64String:");
  cls.classMethod<&D::decodeBase64String>("decodeBase64String:");
  cls.method<&D::init>("init");
  cls.method<&D::copyWithZone>("copyWithZone:");
  cls.method<&D::dealloc>("dealloc");
  // Overloaded C++ methods need the cast to say which one belongs to the selector; the bare name
  // would be ambiguous.
  cls.method<static_cast<void (D::*)(OVMimeHeader *)>(&D::addHeader)>("addHeader:");
  cls.method<static_cast<OVMimeHeader *(D::*)(NSString *, NSString *, NSDictionary *)>(&D::addHeader)>(
      "addHeader:value:parameters:");
  cls.method<static_cast<void (D::*)(OVMimeHeader *)>(&D::setHeader)>("setHeader:");
  cls.method<static_cast<OVMimeHeader *(D::*)(NSString *, NSString *, NSDictionary *)>(&D::setHeader)>(
      "setHeader:value:parameters:");
  cls.method<&D::makeHeader>("makeHeader:value:parameters:");
  cls.method<&D::headersNamed>("headersNamed:");
  cls.method<&D::headerNamed>("headerNamed:");
  cls.method<&D::allHeaders>("allHeaders");
  cls.method<&D::deleteHeader>("deleteHeader:");
  cls.method<&D::deleteHeaderNamed>("deleteHeaderNamed:");
  cls.method<&D::_indexOfHeaderNamed>("_indexOfHeaderNamed:");
  cls.method<&D::content>("content");
  cls.method<static_cast<void (D::*)(id)>(&D::setContent)>("setContent:");
  cls.method<static_cast<void (D::*)(id, NSString *)>(&D::setContent)>("setContent:type:");
  cls.method<static_cast<void (D::*)(id, NSString *, NSString *)>(&D::setContent)>("setContent:type:name:");
  cls.method<&D::setContentType>("setContentType:");
  cls.method<&D::addContent>("addContent:");
  cls.method<&D::deleteContent>("deleteContent:");
  cls.method<&D::convertToText>("convertToText");
  cls.method<&D::convertToData>("convertToData");
  cls.method<&D::convertToBase64>("convertToBase64");
  cls.method<&D::convertToBinary>("convertToBinary");
  cls.method<&D::contentType>("contentType");
  cls.method<&D::contentSubtype>("contentSubtype");
  cls.method<&D::contentID>("contentID");
  cls.method<&D::contentLocation>("contentLocation");
  cls.method<&D::contentName>("contentName");
  cls.method<&D::contentFile>("contentFile");
  cls.method<&D::contentByID>("contentByID:");
  cls.method<&D::contentByLocation>("contentByLocation:");
  cls.method<&D::contentByName>("contentByName:");
  cls.method<&D::contentsByName>("contentsByName:");
  cls.method<&D::makeBoundary>("makeBoundary");
  cls.method<&D::makeContentID>("makeContentID");
  cls.method<&D::makeMessageID>("makeMessageID");
  cls.method<&D::description>("description");
  cls.method<static_cast<NSMutableData *(D::*)()>(&D::rawMimeData)>("rawMimeData");
  cls.method<static_cast<NSMutableData *(D::*)(BOOL)>(&D::rawMimeData)>("rawMimeData:");
}
