// OVMimeHeader: one header (name, value, parameters, parsed objects), the
// MIME character classes, and the writing of one header line.
#include "OVMimePrivate.h"

#include <OrvaneBase/OVCategories.h>

#include <atomic>
#include <cstring>

using namespace ov::mime;

// ---------------------------------------------------------------------------
// Character classes

namespace ov::mime {

// One record for the whole process, filled in stages by the four accessors below. Read a table or
// set only after the accessor that builds it has returned.
CharClasses classesBuilt;

namespace {

CharClasses &classes = classesBuilt;

// Token characters: the printable ASCII characters but the specials.
constexpr char kTokenSpecials[] = "()<>@,;:\\\"/[]?=";

void buildTokenTable() {
  // The range test stands before strchr because strchr also finds the terminating NUL, so c == 0
  // has to be turned away first. Upper-case letters count as token characters here; makeToken
  // folds them separately.
  for (unichar c = 0; c < 128; c++) classes.token[c] = c >= 0x21 && c <= 0x7E && !strchr(kTokenSpecials, c);
}

// The sets, for the public accessors only: the parser needs the table alone.
void buildTokenSets() {
  NSMutableCharacterSet *m = NSMutableCharacterSet::new_();
  // 94 characters from 0x21 end at 0x7E, the same range as in the table.
  m->addCharactersInRange(NSMakeRange(0x21, 94));
  m->removeCharactersInString(OV_STR("()<>@,;:\\\"/[]?="));
  // The copy is an immutable set that the record owns for the life of the process, so the working
  // set can go.
  classes.tokenSet = ov_cast<NSCharacterSet>(m->copy());
  m->release();
  // invertedSet is not ours to keep without a retain. The inverse also holds the characters beyond
  // ASCII, which agrees with isNonToken.
  classes.nonToken = ov_cast<NSCharacterSet>(classes.tokenSet->invertedSet()->retain());
}

// The ASCII tables hold the Unicode properties behind the framework's
// predefined sets (white space and newlines: Z, U+0009-U+000D; control: Cc,
// Cf; illegal: Cn), so that a parser does not have to build those sets, the
// unassigned code points of every plane among them, before its first byte.
// Within ASCII these are fixed by Unicode and need no lookup: U+0020 is the
// only Z, U+0000-U+001F and U+007F are Cc, and nothing is Cf or Cn.
void buildSpecialTables() {
  for (unichar c = 0; c < 128; c++) {
    bool space = c == ' ' || (c >= 0x09 && c <= 0x0D);
    bool control = c < 0x20 || c == 0x7F;
    // NUL must not reach strchr, which would match the end of the list; it still becomes special
    // through `control`.
    bool s822 = (c && strchr(".()<>@,;:[]\"\\", c)) || space || control;
    classes.special822[c] = s822;
    // The two lists differ in four characters: '.' is special for RFC 822 alone, while '/', '?'
    // and '=' are special for RFC 2045 alone.
    classes.special2045[c] = (s822 || (c && strchr("/?=", c))) && c != '.';
    classes.space[c] = space;
  }
}

// The sets themselves, for characters beyond ASCII and the public accessors.
void buildSpecialSets() {
  NSMutableCharacterSet *m = NSMutableCharacterSet::new_();
  m->formUnionWithCharacterSet(NSCharacterSet::characterSetWithCharactersInString(OV_STR(".()<>@,;:[]\"\\")));
  m->formUnionWithCharacterSet(NSCharacterSet::whitespaceAndNewlineCharacterSet());
  m->formUnionWithCharacterSet(NSCharacterSet::controlCharacterSet());
  m->formUnionWithCharacterSet(NSCharacterSet::illegalCharacterSet());
  classes.rfc822Specials = ov_cast<NSCharacterSet>(m->copy());
  // The first set has been copied by now, so the same working set can be altered into the second
  // one. It must match the table: add "/?=", drop the dot.
  m->formUnionWithCharacterSet(NSCharacterSet::characterSetWithCharactersInString(OV_STR("/?=")));
  m->removeCharactersInString(OV_STR("."));
  classes.rfc2045Specials = ov_cast<NSCharacterSet>(m->copy());
  m->release();
  classes.whitespace = ov_cast<NSCharacterSet>(NSCharacterSet::whitespaceAndNewlineCharacterSet()->retain());
}

} // namespace

// The initialiser of a local static runs once, and threads arriving meanwhile wait for it, so the
// table is complete when a caller gets the reference. The other three accessors use the same
// pattern.
const CharClasses &tokenClasses() {
  static const bool built = (buildTokenTable(), true);
  (void)built;
  return classes;
}

// Runs the table stage first, so the returned record has both the token table and the token sets.
const CharClasses &tokenSets() {
  tokenClasses();
  static const bool built = (buildTokenSets(), true);
  (void)built;
  return classes;
}

const CharClasses &charClasses() {
  tokenClasses();
  static const bool built = (buildSpecialTables(), true);
  (void)built;
  return classes;
}

// Pulls in the earlier stages, token table and then special tables, but not the token sets; those
// need tokenSets().
const CharClasses &charSets() {
  charClasses();
  static const bool built = (buildSpecialSets(), true);
  (void)built;
  return classes;
}

// Meant for characters beyond ASCII: the first call builds the framework's large sets, which the
// `space` table avoids.
bool isMimeSpaceWide(unichar c) { return charSets().whitespace->characterIsMember(c); }
bool isSpecialWide(unichar c, bool http) {
  const CharClasses &k = charSets();
  return (http ? k.rfc822Specials : k.rfc2045Specials)->characterIsMember(c);
}

// Characters from 128 up are answered without a lookup, which also keeps the index inside the 128
// entries.
bool isNonToken(unichar c) { return c < 128 ? !tokenClasses().token[c] : true; }

namespace {
struct KnownEntry {
  const char *text;
  size_t length;
  Known kind;
  NSString *name;
};
// Makes the C text and the string object from one spelling, so they cannot drift apart. sizeof
// counts the closing NUL, hence the - 1: "http" gives 4.
#define OV_KNOWN(text, kind) {text, sizeof(text) - 1, Known::kind, OV_STR(text)}
// The spellings must be lower case, since classifyToken compares exactly. A kind listed here is
// also what knownName can turn back into a name.
const KnownEntry kKnown[] = {
    OV_KNOWN("http", Http),
    OV_KNOWN("mime-version", MimeVersion),
    OV_KNOWN("content-type", ContentType),
    OV_KNOWN("content-disposition", ContentDisposition),
    OV_KNOWN("content-transfer-encoding", ContentTransferEncoding),
    OV_KNOWN("transfer-encoding", TransferEncoding),
    OV_KNOWN("content-length", ContentLength),
    OV_KNOWN("subject", Subject),
};
#undef OV_KNOWN

// The literal behind `s` (laid out at compile time, its text readable in
// place), or nullptr for any other string.
const NSConstantString *literalOf(NSString *s) {
  // Literals are recognised by their class record, not by their text, so a run-time string with
  // the same characters gives nullptr.
  return s && s->isa == &_OVConstantStringClassRecord ? reinterpret_cast<const NSConstantString *>(s) : nullptr;
}

// An ASCII literal's bytes (its UTF-8 is its text); NO for other strings.
bool asciiLiteral(NSString *s, const char *&p, size_t &n) {
  const NSConstantString *c = literalOf(s);
  // A character beyond ASCII takes more UTF-8 bytes than UTF-16 units, so equal lengths prove the
  // text is ASCII: "é" has 1 unit but 2 bytes. On false, p and n are left untouched.
  if (!c || c->_length != c->_utf8Length) return false;
  p = c->_utf8;
  n = c->_length;
  return true;
}
} // namespace

// Expects a token already in lower case: "content-type" is found, "Content-Type" gives Other, and
// so does an empty token.
Known classifyToken(const unichar *p, size_t n) {
  for (const KnownEntry &e : kKnown) {
    if (e.length != n) continue;
    size_t i = 0;
    while (i < n && p[i] == (unsigned char)e.text[i]) i++;
    if (i == n) return e.kind;
  }
  return Known::Other;
}

// Returns the shared literal, which needs no release. Kinds without a table entry, such as Other,
// give nil.
NSString *knownName(Known k) {
  for (const KnownEntry &e : kKnown)
    if (e.kind == k) return e.name;
  return nil;
}

Units::Units(NSString *s) {
  // A literal's characters are borrowed in place, with no copy. For other strings p points at
  // storage inside this object, so p must not be used after the Units is gone.
  if (const NSConstantString *c = literalOf(s)) {
    p = c->_chars;
    n = c->_length;
    return;
  }
  // nil reads as an empty string. Up to 256 characters go where p already points; from 257 on the
  // heap vector takes them.
  n = s ? s->length() : 0;
  if (n > 256) {
    heap.resize(n);
    p = heap.data();
  }
  if (n) s->getCharacters(const_cast<unichar *>(p), NSMakeRange(0, n));
}

NSString *makeString(const unichar *p, NSUInteger n) { return NSString::stringWithCharacters(p, n); }

NSString *makeAsciiString(const char *p, size_t n) {
  unichar buf[256];
  std::vector<unichar> big;
  unichar *u = buf;
  if (n > 256) {
    big.resize(n);
    u = big.data();
  }
  // The cast to unsigned char prevents sign extension: byte 0xE9 becomes U+00E9, not U+FFE9.
  for (size_t i = 0; i < n; i++) u[i] = (unsigned char)p[i];
  return NSString::stringWithCharacters(u, (NSUInteger)n);
}

} // namespace ov::mime

// These accessors build what they need on first use and hand out the record's own sets, so callers
// must not release them.
NSCharacterSet *OVMimeTokenSet(void) { return tokenSets().tokenSet; }
NSCharacterSet *OVMimeNonTokenSet(void) { return tokenSets().nonToken; }
NSCharacterSet *OVMimeRFC822Specials(void) { return charSets().rfc822Specials; }
NSCharacterSet *OVMimeRFC2045Specials(void) { return charSets().rfc2045Specials; }
NSCharacterSet *OVMimeWhitespace(void) { return charSets().whitespace; }

// ---------------------------------------------------------------------------
// Class-level operations

NSString *OVMimeHeader::makeToken(NSString *t) {
  // Reduces a string to a MIME token: lower case, with other characters dropped, so "Content
  // Type:" becomes "contenttype". A string that is a token already comes back as the same object,
  // not a copy; callers use that both to save work and to detect "unchanged".
  if (!t) return nil;
  const CharClasses &k = tokenClasses();
  // The engine's lookups pass the same few literals that are tokens already.
  // Literals live as long as the process, so one found to be a token is
  // remembered by its address (a slot holds only literals checked here).
  if (literalOf(t)) {
    static std::atomic<NSString *> knownTokens[64];
    // The slot comes from address bits 4 to 9. Addresses 0x1040 and 0x1440 both give slot 4; such
    // literals displace one another, which costs a repeated check but never a wrong answer,
    // because the whole address is compared.
    std::atomic<NSString *> &slot = knownTokens[(reinterpret_cast<uintptr_t>(t) >> 4) & 63];
    // Relaxed order is enough: the slot holds nothing but an address to compare with, and the
    // literal behind it never changes.
    if (slot.load(std::memory_order_relaxed) == t) return t;
    const char *text;
    size_t n;
    if (asciiLiteral(t, text, n)) {
      const unsigned char *b = reinterpret_cast<const unsigned char *>(text);
      // asciiLiteral has shown that the bytes are below 128, so they can index the table. Capitals
      // need their own test because the table accepts them.
      size_t i = 0;
      while (i < n && !(b[i] >= 'A' && b[i] <= 'Z') && k.token[b[i]]) i++;
      if (i == n) {
        slot.store(t, std::memory_order_relaxed);
        return t;
      }
    }
  }
  Units u(t);
  // `change` is meaningful only when the loop ran to the end with `ascii` still true; the first
  // character beyond ASCII stops the scan.
  bool ascii = true, change = false;
  for (NSUInteger i = 0; i < u.n; i++) {
    unichar c = u.p[i];
    if (c >= 128) {
      ascii = false;
      break;
    }
    if ((c >= 'A' && c <= 'Z') || !k.token[c]) change = true;
  }
  if (ascii && !change) return t;
  NSString *lower = t;
  Units *src = &u;
  // ASCII text is folded in the loop below, so nothing is converted here and `lowered` stays
  // empty. Other text is lowered by the framework first, and its length may then differ, which is
  // why the loop runs over `src`.
  Units lowered(ascii ? nil : (lower = t->lowercaseString()));
  if (!ascii) src = &lowered;
  std::vector<unichar> out;
  out.reserve(src->n);
  bool removed = false;
  for (NSUInteger i = 0; i < src->n; i++) {
    unichar c = src->p[i];
    if (ascii && c >= 'A' && c <= 'Z') c = (unichar)(c + 32);
    if (c < 128 && k.token[c]) out.push_back(c);
    else removed = true;
  }
  // If lowering left token characters only, the lowered string is already the result.
  if (!ascii && !removed) return lower;
  // Text without a single token character gives an empty string here, not nil; setName checks for
  // that.
  return makeString(out.data(), (NSUInteger)out.size());
}

NSString *OVMimeHeader::makeQuoted(NSString *v, BOOL always) {
  if (!v) return nil;
  Units u(v);
  // Finds the leading run of token characters. If it covers the whole string and quotes are not
  // demanded, v itself is returned; otherwise the run is copied in one go and the character tests
  // resume after it.
  NSUInteger first = 0;
  while (first < u.n && !isNonToken(u.p[first])) first++;
  if (!always && first == u.n) return v;
  std::vector<unichar> out;
  out.reserve(u.n + 8);
  out.push_back('"');
  out.insert(out.end(), u.p, u.p + first);
  for (NSUInteger i = first; i < u.n; i++) {
    unichar c = u.p[i];
    if (!isNonToken(c)) {
      out.push_back(c);
    } else if (c > 127) {
      NSLog(OV_STR("NON ASCII characters not yet implemented"));
    } else if (c == '\\' || c == '"') {
      // Backslash and quote are escaped so that they do not end or alter the quoted string: a"b
      // becomes "a\"b". Specials such as a space or ';' need the surrounding quotes but no
      // backslash.
      out.push_back('\\');
      out.push_back(c);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return makeString(out.data(), (NSUInteger)out.size());
}

// ---------------------------------------------------------------------------
// Instances

OVMimeHeader *OVMimeHeader::init() {
  // Sent as a message rather than called directly, so that a subclass overriding the
  // three-argument initialiser is still reached. The two-argument form does the same.
  return ov::send<OVMimeHeader *>(this, OV_SEL(initWithName:value:parameters:), OV_STR("unknown"), OV_STR("none"),
                                  (NSDictionary *)nil);
}

OVMimeHeader *OVMimeHeader::initWithName(NSString *n, NSString *v) {
  return ov::send<OVMimeHeader *>(this, OV_SEL(initWithName:value:parameters:), n, v, (NSDictionary *)nil);
}

// The setters supply the defaults: a nil name becomes "unknown", a nil value the empty string.
OVMimeHeader *OVMimeHeader::initWithName(NSString *n, NSString *v, NSDictionary *p) {
  // The dictionaries are made when the first entry arrives (most headers
  // never get one); every operation reads a missing one as empty.
  setName(n);
  setValue(v);
  setParameters(p);
  return this;
}

using namespace ov::mime::headertext;

namespace {

// A new string of ASCII bytes, owned by the caller.
NSString *ownedAscii(const char *p, size_t n) {
  // Empty text needs no allocation; the literal stands in, and the caller treats it like an owned
  // string.
  if (!n) return OV_STR("");
  // Latin-1 maps each byte to the character of the same number, so no byte value is invalid.
  return ov_cast<NSString>(NSString::alloc()->initWithBytes(p, (NSUInteger)n, NSISOLatin1StringEncoding));
}

// Stores `made` (owned) in an empty slot, unless another thread stored one
// first: the string in the slot afterwards, which the header owns.
NSString *publish(NSString **slot, NSString *made) {
  // If the exchange fails, `expected` receives the string already in the slot. The loser drops its
  // own and returns that one, so racing readers all get the same object and nothing leaks.
  NSString *expected = nullptr;
  if (__atomic_compare_exchange_n(slot, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return made;
  made->release();
  return expected;
}

// The header's name and value strings, or strings made from its bytes that
// it does not keep (owned by `keep`): a copy or a description leaves the
// original as compact as it was.
NSString *nameOrMade(OVMimeHeader *h, ov::Ref<NSString> &keep) {
  // The slot is looked at first, because a string may have been published while the bytes are
  // still flagged as valid. The result is borrowed from the header or from `keep`, so `keep` must
  // outlive its use.
  NSString *s = __atomic_load_n(&h->_name, __ATOMIC_ACQUIRE);
  if (s || !(h->_text & kNameBytes)) return s;
  keep = ov::adopt(ownedAscii(h->_bytes, nameLength(h->_text)));
  return keep.get();
}

NSString *valueOrMade(OVMimeHeader *h, ov::Ref<NSString> &keep) {
  NSString *s = __atomic_load_n(&h->_value, __ATOMIC_ACQUIRE);
  if (s || !(h->_text & kValueBytes)) return s;
  const char *b = h->_bytes;
  // The value's bytes start right after the name's. The name length stays in _text even after a
  // rename, so this offset remains correct.
  keep = ov::adopt(ownedAscii(b + nameLength(h->_text), valueLength(h->_text)));
  return keep.get();
}

// kHasRest records which type _extra really points to; without it the cast would reach past a
// plain Extra.
ExtraWithRest *restRecord(OVMimeHeader *h) {
  return (h->_text & kHasRest) ? static_cast<ExtraWithRest *>(h->_extra) : nullptr;
}

OVMimeHeader::Extra *extraFor(OVMimeHeader *h) {
  if (!h->_extra) h->_extra = new OVMimeHeader::Extra;
  return h->_extra;
}

// Returns the larger record, replacing a plain one if needed. Pointers to the old record obtained
// earlier, for instance from extraFor, are invalid afterwards.
ExtraWithRest *restRecordFor(OVMimeHeader *h) {
  if (ExtraWithRest *r = restRecord(h)) return r;
  auto *r = new ExtraWithRest;
  if (h->_extra) {
    // The fields move over with their ownership, so there is no retain, and deleting the old
    // record releases none of the objects.
    static_cast<OVMimeHeader::Extra &>(*r) = *h->_extra;
    delete h->_extra;
  }
  // Pointer and flag must change together: dealloc chooses the type to delete by the flag.
  h->_extra = r;
  h->_text |= kHasRest;
  return r;
}

} // namespace

namespace ov::mime {

// Makes a header in one allocation, with short texts stored behind its fields as bytes. A given
// `name` takes precedence over nameBytes. The setters are bypassed, so no makeToken runs: the name
// must arrive as a lower-case token. The caller owns the result.
OVMimeHeader *newHeaderFromBytes(NSString *name, const uint8_t *nameBytes, size_t nameLength, const uint8_t *value,
                                 size_t valueLength) {
  // (+initialize of the class before its first instance)
  static const Class cls = [] {
    // NSAllocateObject sends no message to the class, so one is sent here to have +initialize run.
    ov::send<id>(OVMimeHeader::classObject(), OV_SEL(self));
    return OVMimeHeader::classObject();
  }();
  // (bytes go after the fields: not where instance variables added to the
  // class at run time would be)
  bool room = (size_t)cls->instance_size == sizeof(OVMimeHeader);
  bool nameInline = room && !name && nameLength <= kMaxNameBytes;
  bool valueInline = room && valueLength <= kLazyValueBytes;
  size_t text = (nameInline ? nameLength : 0) + (valueInline ? valueLength : 0);
  // Only what the declared array cannot hold is requested on top of the instance size. Were the
  // array 16 bytes long, 40 bytes of text would ask for 24 more.
  size_t extra = text > sizeof(OVMimeHeader::_bytes) ? text - sizeof(OVMimeHeader::_bytes) : 0;
  auto *h = reinterpret_cast<OVMimeHeader *>(NSAllocateObject(cls, (NSUInteger)extra, nullptr));
  char *b = h->_bytes;
  uint32_t t = 0;
  // An inline name's length goes into the low bits of _text. Otherwise those bits stay 0, and the
  // value's bytes begin at the start of the array, just as the readers compute it.
  if (nameInline) {
    memcpy(b, nameBytes, nameLength);
    t |= (uint32_t)nameLength | kNameBytes;
    b += nameLength;
  } else {
    h->_name = name ? ov_cast<NSString>(name->retain()) : ownedAscii(reinterpret_cast<const char *>(nameBytes), nameLength);
  }
  if (valueInline) {
    // An empty value may come with a null pointer, which memcpy must not be given.
    if (valueLength) memcpy(b, value, valueLength);
    // The shift binds tighter than the |. kMaxNameBytes and kLazyValueBytes must stay small enough
    // for both lengths to fit their bits without touching the flags.
    t |= kValueBytes | (uint32_t)valueLength << kValueShift;
  } else {
    h->_value = ownedAscii(reinterpret_cast<const char *>(value), valueLength);
  }
  h->_text = t;
  return h;
}

// Gives the header's live dictionary, not a copy, or nullptr while there are no parameters.
NSMutableDictionary *paramsOf(OVMimeHeader *h) { return h->_extra ? h->_extra->params : nullptr; }

NSMutableDictionary *restOf(OVMimeHeader *h) {
  ExtraWithRest *r = restRecord(h);
  return r ? r->rest : nullptr;
}

// Turns a name into bytes that can be compared with memcmp. out.p may point into a literal, or
// into out.small or out.big, so a filled NameKey must not simply be copied or moved.
void stringKey(NSString *s, NameKey &out) {
  // Keeps nil apart from an empty string, since both give a length of 0.
  out.present = s != nullptr;
  out.big.clear();
  // The engine's own lookups name headers with literals: an ASCII literal is
  // its own key.
  if (asciiLiteral(s, out.p, out.n)) return;
  Units u(s);
  bool ascii = u.n <= sizeof out.small;
  for (NSUInteger i = 0; i < u.n && ascii; i++) ascii = u.p[i] < 128;
  if (ascii) {
    for (NSUInteger i = 0; i < u.n; i++) out.small[i] = (char)u.p[i];
    out.p = out.small;
    out.n = u.n;
    return;
  }
  // Not UTF-8: a unit from 128 up always takes three bytes, surrogates singly, so that different
  // strings never share a key. U+00E9 becomes E0 83 A9. Long ASCII text also comes this way and
  // keeps its plain bytes.
  out.big.reserve(u.n);
  for (NSUInteger i = 0; i < u.n; i++) {
    unichar c = u.p[i];
    if (c < 128) {
      out.big += (char)c;
    } else {
      out.big += (char)(0xE0 | c >> 12);
      out.big += (char)(0x80 | ((c >> 6) & 0x3F));
      out.big += (char)(0x80 | (c & 0x3F));
    }
  }
  // Taken after the last append, since growing the string may move its buffer.
  out.p = out.big.data();
  out.n = out.big.size();
}

void headerKey(OVMimeHeader *h, NameKey &out) {
  uint32_t t = h->_text;
  // The key points straight into the header, without making a string; it is valid only while the
  // header lives.
  if (t & kNameBytes) {
    out.present = true;
    out.p = h->_bytes;
    out.n = nameLength(t);
    return;
  }
  stringKey(__atomic_load_n(&h->_name, __ATOMIC_ACQUIRE), out);
}

// `key` must be the key made from `name`. The byte form uses the key, the string form the name
// itself. A nil name matches only a header whose name slot is nil too.
bool headerNameMatches(OVMimeHeader *h, NSString *name, std::string_view key) {
  uint32_t t = h->_text;
  if (t & kNameBytes) return name && nameLength(t) == key.size() && memcmp(h->_bytes, key.data(), key.size()) == 0;
  NSString *s = __atomic_load_n(&h->_name, __ATOMIC_ACQUIRE);
  if (s == name) return true;
  return s && name && sameText(s, name);
}

bool headerNameIs(OVMimeHeader *h, const char *text, size_t length) {
  uint32_t t = h->_text;
  if (t & kNameBytes) return nameLength(t) == length && memcmp(h->_bytes, text, length) == 0;
  NSString *s = __atomic_load_n(&h->_name, __ATOMIC_ACQUIRE);
  // Equal lengths are required before the loop, which would otherwise read past the shorter text.
  if (!s || s->length() != length) return false;
  Units u(s);
  for (size_t i = 0; i < length; i++)
    if (u.p[i] != (unsigned char)text[i]) return false;
  return true;
}

} // namespace ov::mime

// Makes the name string on demand and keeps it in the slot. The flag stays set, so the bytes
// remain valid and the byte comparisons still work; the string is an addition, not a replacement.
NSString *OVMimeHeader::_nameFromBytes() {
  uint32_t t = _text;
  if (!(t & kNameBytes)) return __atomic_load_n(&_name, __ATOMIC_ACQUIRE);
  return publish(&_name, ownedAscii(_bytes, nameLength(t)));
}

NSString *OVMimeHeader::_valueFromBytes() {
  uint32_t t = _text;
  if (!(t & kValueBytes)) return __atomic_load_n(&_value, __ATOMIC_ACQUIRE);
  const char *b = _bytes;
  return publish(&_value, ownedAscii(b + nameLength(t), valueLength(t)));
}

// The bytes a header keeps are ASCII (only plain ASCII lines are kept so),
// so they are their own UTF-8.
BOOL OVMimeHeader::withNameUtf8(void (*use)(void *, const char *, size_t), void *context) {
  // Calls `use` once and returns YES, or returns NO without calling it when there is no name. In
  // the byte form no NUL follows the text, so the callback has to go by the length.
  uint32_t t = _text;
  if (t & kNameBytes) {
    use(context, _bytes, nameLength(t));
    return YES;
  }
  NSString *s = __atomic_load_n(&_name, __ATOMIC_ACQUIRE);
  if (!s) return NO;
  ov::withUtf8Bytes(s, use, context);
  return YES;
}

BOOL OVMimeHeader::withValueUtf8(void (*use)(void *, const char *, size_t), void *context) {
  uint32_t t = _text;
  if (t & kValueBytes) {
    const char *b = _bytes; // (the bytes run on past the declared array)
    use(context, b + nameLength(t), valueLength(t));
    return YES;
  }
  NSString *s = __atomic_load_n(&_value, __ATOMIC_ACQUIRE);
  if (!s) return NO;
  ov::withUtf8Bytes(s, use, context);
  return YES;
}

void OVMimeHeader::setName(NSString *s) {
  if (s && s == _name) return;
  NSString *tok = makeToken(s);
  if (!tok || tok->length() == 0) tok = OV_STR("unknown");
  // makeToken may have returned the caller's own string, which could be mutable; the copy fixes
  // the name. It is also taken before the old name is released, in case the new one depends on it.
  NSString *stored = ov_cast<NSString>(tok->copy());
  // The first naming of a fresh header is not a rename and is not counted.
  if (_name || (_text & kNameBytes)) headerRenames.fetch_add(1, std::memory_order_relaxed); // documents re-index
  // (the bytes stay where they are: the value's follow them)
  _text &= ~kNameBytes;
  if (_name) _name->release();
  // The release store pairs with the acquire loads of the readers, so whoever sees the pointer
  // also sees the finished string.
  __atomic_store_n(&_name, stored, __ATOMIC_RELEASE);
}

void OVMimeHeader::setValue(NSString *s) {
  if (!s) s = OV_STR("");
  // When the string made from the bytes is passed back in, nothing changes and the bytes stay in
  // use.
  if (s == _value) return;
  // Retained before the old value is released. Unlike a name, the value is kept as the object
  // passed in, not as a copy.
  s->retain();
  _text &= ~kValueBytes;
  if (_value) _value->release();
  __atomic_store_n(&_value, s, __ATOMIC_RELEASE);
}

namespace {

// Which field a key names (nullptr: the dictionary's).
id OVMimeHeader::Extra::*splitField(id k) {
  // The address comparisons answer lookups that use these same literals; equal strings at other
  // addresses fall through to the text comparison. Case matters: "type" belongs to the dictionary.
  static NSString *const type = OV_STR("Type"), *const subtype = OV_STR("Subtype");
  if (k == ov::asId(type)) return &OVMimeHeader::Extra::type;
  if (k == ov::asId(subtype)) return &OVMimeHeader::Extra::subtype;
  if (!k || !ov_cast<NSObject>(k)->isKindOfClass(NSString::classObject())) return nullptr;
  NSString *s = ov_cast<NSString>(k);
  // The length rules out most other keys before the text is compared.
  NSUInteger n = s->length();
  if (n == 4 && s->isEqualToString(type)) return &OVMimeHeader::Extra::type;
  if (n == 7 && s->isEqualToString(subtype)) return &OVMimeHeader::Extra::subtype;
  return nullptr;
}

} // namespace

// Keys are used as given, without the token folding that parameters get. The result is borrowed
// from the header.
id OVMimeHeader::objectForKey(id k) {
  if (!k || !_extra) return nil;
  if (id Extra::*field = splitField(k)) return _extra->*field;
  NSMutableDictionary *rest = restOf(this);
  return rest ? rest->objectForKey(k) : nil;
}

void OVMimeHeader::setObject(id o, id forKey) {
  if (!forKey) return;
  if (id Extra::*field = splitField(forKey)) {
    // Removing from a header that has no record needs no record. In the other cases nil simply
    // clears the field.
    if (!_extra && !o) return;
    Extra *x = extraFor(this);
    // Retain comes before release because the new object may be the one already stored.
    if (o) ov_cast<NSObject>(o)->retain();
    if (x->*field) ov_cast<NSObject>(x->*field)->release();
    x->*field = o;
    return;
  }
  if (o) {
    // This may replace _extra by the larger record, so no pointer to the old one may be held
    // across it.
    ExtraWithRest *r = restRecordFor(this);
    if (!r->rest) r->rest = NSMutableDictionary::new_();
    r->rest->setObject(o, forKey);
  } else if (NSMutableDictionary *rest = restOf(this)) {
    rest->removeObjectForKey(forKey);
  }
}

static NSDictionary *immutableCopy(NSMutableDictionary *d) {
  if (!d) return NSDictionary::dictionary();
  // A snapshot: later changes to the header do not show in it.
  return ov_cast<NSDictionary>(ov_cast<NSObject>(d->copy())->autorelease());
}

NSDictionary *OVMimeHeader::objects() {
  if (!_extra) return immutableCopy(nullptr);
  NSMutableDictionary *rest = restOf(this);
  if (!_extra->type && !_extra->subtype) return immutableCopy(rest);
  // Both fields are merged with the dictionary. setObject never puts these two keys into `rest`,
  // so the loop overwrites neither.
  NSMutableDictionary *all = NSMutableDictionary::dictionary();
  if (_extra->type) all->setObject(_extra->type, ov::asId(OV_STR("Type")));
  if (_extra->subtype) all->setObject(_extra->subtype, ov::asId(OV_STR("Subtype")));
  if (rest)
    for (id key : ov::each(rest->keyEnumerator())) all->setObject(rest->objectForKey(key), key);
  return immutableCopy(all);
}

id OVMimeHeader::parameterForKey(NSString *k) {
  NSMutableDictionary *params = paramsOf(this);
  if (!k || !params) return nil;
  // Stored keys are tokens, so a key that is one already is found without folding. "Charset"
  // misses here and is found as "charset" below; if folding returns the same object, a second look
  // would tell nothing new.
  id v = params->objectForKey(k);
  if (v) return v;
  NSString *t = makeToken(k);
  return t == k ? nil : params->objectForKey(t);
}

void OVMimeHeader::setParameter(id v, NSString *forKey) {
  NSString *k = makeToken(forKey);
  if (!k) return;
  // A nil value removes the parameter, and does not create a record just for that.
  if (v) {
    Extra *x = extraFor(this);
    if (!x->params) x->params = NSMutableDictionary::new_();
    x->params->setObject(v, k);
  } else if (NSMutableDictionary *params = paramsOf(this)) {
    params->removeObjectForKey(k);
  }
}

void OVMimeHeader::setParameters(NSDictionary *d) {
  NSMutableDictionary *m = nullptr;
  if (d && d->count()) {
    // The new dictionary is complete before the old one is released, because `d` may be the
    // header's own, as parameterDictionary returns it. Keys that fold to the same token, such as
    // "Charset" and "charset", leave one entry, the last one enumerated.
    m = NSMutableDictionary::new_();
    NSEnumerator *e = d->keyEnumerator();
    while (id key = e->nextObject()) {
      NSString *k = makeToken(ov_cast<NSString>(key));
      if (k) m->setObject(d->objectForKey(key), k);
    }
  }
  if (NSMutableDictionary *old = paramsOf(this)) old->release();
  if (m) extraFor(this)->params = m;
  else if (_extra) _extra->params = nullptr;
}

NSDictionary *OVMimeHeader::parameters() { return immutableCopy(paramsOf(this)); }

// Unlike parameters(), this returns the header's own dictionary, or nil if there is none. It
// follows later changes, and setParameters releases it.
NSDictionary *OVMimeHeader::parameterDictionary() { return paramsOf(this); }

NSString *OVMimeHeader::description() {
  ov::Ref<NSString> madeName, madeValue;
  NSMutableDictionary *params = paramsOf(this);
  NSMutableString *s = NSMutableString::string();
  s->appendFormat(OV_STR("OVMimeHeader <%llx> -\n"), (unsigned long long)(uintptr_t)this);
  s->appendFormat(OV_STR("  name: %@\n"), nameOrMade(this, madeName));
  s->appendFormat(OV_STR("  value: %@\n"), valueOrMade(this, madeValue));
  // An empty dictionary is printed when none exists, so the output does not show a null.
  s->appendFormat(OV_STR("  params: %@\n"), params ? ov::asId(params) : ov::asId(NSDictionary::dictionary()));
  return s;
}

id OVMimeHeader::copyWithZone(NSZone *z) {
  ov::Ref<NSString> madeName, madeValue;
  NSString *n = nameOrMade(this, madeName), *v = valueOrMade(this, madeValue);
  OVMimeHeader *c = OVMimeHeader::allocWithZone(z);
  // The initialiser builds a new parameter dictionary, so the two headers can change separately,
  // though they share the values in it. The copy holds its texts as strings, even if the original
  // has bytes.
  c = ov::send<OVMimeHeader *>(c, OV_SEL(initWithName:value:parameters:), n, v, (NSDictionary *)paramsOf(this));
  if (_extra) {
    if (_extra->type) c->setObject(_extra->type, ov::asId(OV_STR("Type")));
    if (_extra->subtype) c->setObject(_extra->subtype, ov::asId(OV_STR("Subtype")));
    if (NSMutableDictionary *rest = restOf(this))
      for (id key : ov::each(rest->keyEnumerator())) c->setObject(rest->objectForKey(key), key);
  }
  return ov::asId(c);
}

void OVMimeHeader::dealloc() {
  if (_name) _name->release();
  if (_value) _value->release();
  if (Extra *x = _extra) {
    // The records do not release what they point to, so it is done by hand before they are
    // deleted.
    if (x->type) ov_cast<NSObject>(x->type)->release();
    if (x->subtype) ov_cast<NSObject>(x->subtype)->release();
    if (x->params) x->params->release();
    if (ExtraWithRest *r = restRecord(this)) {
      if (r->rest) r->rest->release();
      // Deleted through its real type, which kHasRest tells; a plain record takes the other
      // branch.
      delete r;
    } else {
      delete x;
    }
    _extra = nullptr;
  }
  // Must come last, as the superclass frees the instance itself.
  ov::sendSuper<void>(OVMimeHeader::classObject(), this, OV_SEL(dealloc));
}

// ---------------------------------------------------------------------------
// Writing

namespace ov::mime {

// A value may hold CR, LF or NUL only as a fold (CR LF followed by space or
// tab); anything else would end or split the header line.
template <class C> static bool needsEncodedWord(const C *p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    C c = p[i];
    if (c == 0) return true;
    if (c == '\r') {
      // A fold needs two more characters after the CR. "a\r\n b" passes; "a\r\nb" and a text
      // ending in "\r\n" do not. The i++ then steps over the LF, which would otherwise be taken
      // for a bare one.
      if (i + 2 >= n || p[i + 1] != '\n' || (p[i + 2] != ' ' && p[i + 2] != '\t')) return true;
      i++;
    } else if (c == '\n') {
      return true;
    }
  }
  return false;
}

// The bytes of a header text: ASCII as it is, anything else (and line breaks
// that are not folds) as one encoded word.
void appendWordData(NSString *s, ov::text::ByteBuffer &out) {
  if (!s) return;
  Units u(s);
  bool ascii = true;
  for (NSUInteger i = 0; i < u.n && ascii; i++) ascii = u.p[i] < 128;
  bool force = needsEncodedWord(u.p, u.n);
  if (ascii && !force) {
    // grow only makes room; the length has to be advanced by hand once the bytes are written.
    uint8_t *dst = out.grow(u.n);
    for (NSUInteger i = 0; i < u.n; i++) dst[i] = (uint8_t)u.p[i];
    out.length += u.n;
    return;
  }
  NSData *bytes = nil;
  // Gives the name of a character set and the text's bytes in it. If that is UTF-8, "é" is the
  // bytes C3 A9 and its encoded text is w6k=, between "?b?" and "?=".
  NSString *charset = selectCharacterSet(s, &bytes);
  static const char head[] = "=?";
  out.append(reinterpret_cast<const uint8_t *>(head), 2);
  Units cs(charset);
  for (NSUInteger i = 0; i < cs.n; i++) out.push((uint8_t)cs.p[i]);
  out.append(reinterpret_cast<const uint8_t *>("?b?"), 3);
  size_t n = bytes ? bytes->length() : 0;
  uint8_t *dst = out.grow(base64EncodedLength(n));
  out.length += base64Encode(static_cast<const uint8_t *>(bytes ? bytes->bytes() : nullptr), n, dst);
  out.append(reinterpret_cast<const uint8_t *>("?="), 2);
}

// A name as written: a capital after each '-', '?' for anything beyond ASCII.
template <class C> static void appendCapitalised(const C *p, size_t n, ov::text::ByteBuffer &out) {
  // Starts true so that the first letter is raised too: "content-type" is written "Content-Type".
  // Letters already in upper case stay as they are.
  bool up = true;
  for (size_t i = 0; i < n; i++) {
    unichar c = (unichar)p[i];
    if (up && c >= 'a' && c <= 'z') c = (unichar)(c - 32);
    out.push(c < 128 ? (uint8_t)c : (uint8_t)'?');
    up = c == '-';
  }
}

void appendHeaderLine(OVMimeHeader *h, ov::text::ByteBuffer &out) {
  // The buffer may already hold other lines, so lengths are measured from here.
  size_t start = out.length;
  uint32_t t = h->_text;
  // The general rule would write "Mime-Version", so this name is spelled out.
  if (headerNameIs(h, "mime-version")) {
    out.append(reinterpret_cast<const uint8_t *>("MIME-Version"), 12);
  } else if (t & kNameBytes) {
    appendCapitalised(reinterpret_cast<const uint8_t *>(h->_bytes), nameLength(t), out);
  } else {
    Units nu(__atomic_load_n(&h->_name, __ATOMIC_ACQUIRE));
    appendCapitalised(nu.p, nu.n, out);
  }
  // From here on the local variable hides the function of the same name, hence the qualified call
  // below.
  size_t nameLength = out.length - start;
  ov::text::ByteBuffer value;
  // Bytes of a value read from a plain line are ASCII: as they are, unless
  // they hold a line break that is no fold.
  const uint8_t *vb = reinterpret_cast<const uint8_t *>(h->_bytes) + headertext::nameLength(t);
  size_t vn = valueLength(t);
  // vb and vn mean something only while kValueBytes is set, so the flag is tested first.
  if ((t & kValueBytes) && !needsEncodedWord(vb, vn)) value.append(vb, vn);
  else appendWordData(h->value(), value);
  size_t running;
  // The 2 stands for ": ". A 12-character name with a 106-character value makes 120 and stays on
  // one line; one character more moves the value to a folded line.
  if (nameLength + value.length + 2 > 120) {
    out.append(reinterpret_cast<const uint8_t *>(":\r\n\t"), 4);
    out.append(value.data, value.length);
    // This is more than 120 in any case, so a first parameter after a folded value starts a new
    // line as well.
    running = out.length - start + 8;
  } else {
    out.append(reinterpret_cast<const uint8_t *>(": "), 2);
    out.append(value.data, value.length);
    running = out.length - start;
  }
  NSMutableDictionary *params = paramsOf(h);
  // Parameters are written in the dictionary's enumeration order, which is not the order they were
  // set in.
  NSEnumerator *e = params ? params->keyEnumerator() : nullptr;
  while (id key = e ? e->nextObject() : nil) {
    id v = params->objectForKey(key);
    NSString *text = ov_cast<NSObject>(v)->isKindOfClass(NSString::classObject())
                         ? ov_cast<NSString>(v)
                         : ov_cast<NSObject>(v)->description();
    if (isDerivedParameter(h, ov_cast<NSString>(key), v)) continue; // its starred entries are written
    if (needsExtendedForm(text)) {
      // Beyond ASCII: RFC 2231 percent escapes in UTF-8, continued when long.
      for (const std::string &piece : extendedParameterPieces(ov_cast<NSString>(key), text, 120 - 9)) {
        // A piece is never split here: it goes on the current line if it fits with its "; ",
        // otherwise on a new one.
        if (running + piece.size() + 2 > 120) {
          out.append(reinterpret_cast<const uint8_t *>(";\r\n\t"), 4);
          running = piece.size() + 10;
        } else {
          out.append(reinterpret_cast<const uint8_t *>("; "), 2);
          running += piece.size() + 2;
        }
        out.append(reinterpret_cast<const uint8_t *>(piece.data()), piece.size());
      }
      continue;
    }
    // Both parts are built first, because their lengths decide which separator comes before them.
    ov::text::ByteBuffer k, q;
    appendWordData(ov_cast<NSString>(key), k);
    appendWordData(OVMimeHeader::makeQuoted(text, NO), q);
    // The 3 covers "; " and '='. At column 90, an 8-character key with a 19-character value makes
    // exactly 120 and stays; 20 characters would fold.
    if (running + k.length + q.length + 3 > 120) {
      out.append(reinterpret_cast<const uint8_t *>(";\r\n\t"), 4);
      running = k.length + q.length + 9;
    } else {
      out.append(reinterpret_cast<const uint8_t *>("; "), 2);
      running += k.length + q.length + 3;
    }
    out.append(k.data, k.length);
    out.push('=');
    out.append(q.data, q.length);
  }
  out.append(reinterpret_cast<const uint8_t *>("\r\n"), 2);
}

} // namespace ov::mime

NSMutableData *OVMimeHeader::rawMimeData() {
  ov::text::ByteBuffer out;
  appendHeaderLine(this, out);
  NSMutableData *d = NSMutableData::dataWithCapacity((NSUInteger)out.length);
  // The bytes are copied into the data object, since the buffer ends with this call.
  d->appendBytes(out.data, (NSUInteger)out.length);
  return d;
}

NSString *OVMimeHeader::text() {
  NSData *d = rawMimeData();
  // The text includes the closing CR LF. If the bytes cannot be read as ASCII, the result is nil.
  NSString *s = ov_cast<NSString>(NSString::alloc()->initWithData(d, NSASCIIStringEncoding));
  return s ? ov_cast<NSString>(s->autorelease()) : nil;
}

// ---------------------------------------------------------------------------

static void headerInitialize(Class cls, SEL) {
  (void)cls;
  // Runs before the class handles its first message. It may run again for a subclass, which does
  // no harm because the table is built once.
  tokenClasses();
}

OV_REGISTER_CLASS(OVMimeHeader, NSObject) {
  // The three pointer fields are made known to the runtime; _text, which says how to read them and
  // the bytes, is not.
  cls.ivar("name", &OVMimeHeader::_name);
  cls.ivar("value", &OVMimeHeader::_value);
  cls.ivar("extra", &OVMimeHeader::_extra);
  cls.protocol("NSCopying");
  cls.classImp("initialize", &headerInitialize);
  cls.classMethod<&OVMimeHeader::makeToken>("makeToken:");
  cls.classMethod<&OVMimeHeader::makeQuoted>("makeQuoted:always:");
  // init and initWithName are overloaded or cast to an exact type, so that the right function is
  // bound to its selector.
  cls.method<static_cast<OVMimeHeader *(OVMimeHeader::*)()>(&OVMimeHeader::init)>("init");
  cls.method<static_cast<OVMimeHeader *(OVMimeHeader::*)(NSString *, NSString *)>(&OVMimeHeader::initWithName)>(
      "initWithName:value:");
  // init, the two-argument form and copyWithZone send this selector by name, so its spelling must
  // stay the same in all of them.
  cls.method<static_cast<OVMimeHeader *(OVMimeHeader::*)(NSString *, NSString *, NSDictionary *)>(
      &OVMimeHeader::initWithName)>("initWithName:value:parameters:");
  cls.method<&OVMimeHeader::name>("name");
  cls.method<&OVMimeHeader::value>("value");
  cls.method<&OVMimeHeader::setName>("setName:");
  cls.method<&OVMimeHeader::setValue>("setValue:");
  cls.method<&OVMimeHeader::objectForKey>("objectForKey:");
  cls.method<&OVMimeHeader::setObject>("setObject:forKey:");
  cls.method<&OVMimeHeader::objects>("objects");
  cls.method<&OVMimeHeader::parameterForKey>("parameterForKey:");
  cls.method<&OVMimeHeader::setParameter>("setParameter:forKey:");
  cls.method<&OVMimeHeader::setParameters>("setParameters:");
  cls.method<&OVMimeHeader::parameters>("parameters");
  cls.method<&OVMimeHeader::parameterDictionary>("parameterDictionary");
  cls.method<&OVMimeHeader::description>("description");
  cls.method<&OVMimeHeader::copyWithZone>("copyWithZone:");
  cls.method<&OVMimeHeader::dealloc>("dealloc");
  cls.method<&OVMimeHeader::rawMimeData>("rawMimeData");
  cls.method<&OVMimeHeader::text>("text");
}
