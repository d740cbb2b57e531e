// OVMimeHeader: one header (name, value, parameters, parsed objects), the
// MIME character classes, and the writing of one header line.
#include "OVMimePrivate.h"

#include <OrvaneBase/OVCategories.h>

#include <cstring>

using namespace ov::mime;

// ---------------------------------------------------------------------------
// Character classes

namespace ov::mime {

CharClasses classesBuilt;

namespace {

CharClasses &classes = classesBuilt;

// Token characters: the printable ASCII characters but the specials.
constexpr char kTokenSpecials[] = "()<>@,;:\\\"/[]?=";

void buildTokenTable() {
  for (unichar c = 0; c < 128; c++) classes.token[c] = c >= 0x21 && c <= 0x7E && !strchr(kTokenSpecials, c);
}

// The sets, for the public accessors only: the parser needs the table alone.
void buildTokenSets() {
  NSMutableCharacterSet *m = NSMutableCharacterSet::new_();
  m->addCharactersInRange(NSMakeRange(0x21, 94));
  m->removeCharactersInString(OV_STR("()<>@,;:\\\"/[]?="));
  classes.tokenSet = ov_cast<NSCharacterSet>(m->copy());
  m->release();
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
    bool s822 = (c && strchr(".()<>@,;:[]\"\\", c)) || space || control;
    classes.special822[c] = s822;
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
  m->formUnionWithCharacterSet(NSCharacterSet::characterSetWithCharactersInString(OV_STR("/?=")));
  m->removeCharactersInString(OV_STR("."));
  classes.rfc2045Specials = ov_cast<NSCharacterSet>(m->copy());
  m->release();
  classes.whitespace = ov_cast<NSCharacterSet>(NSCharacterSet::whitespaceAndNewlineCharacterSet()->retain());
}

} // namespace

const CharClasses &tokenClasses() {
  static const bool built = (buildTokenTable(), true);
  (void)built;
  return classes;
}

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

const CharClasses &charSets() {
  charClasses();
  static const bool built = (buildSpecialSets(), true);
  (void)built;
  return classes;
}

bool isMimeSpaceWide(unichar c) { return charSets().whitespace->characterIsMember(c); }
bool isSpecialWide(unichar c, bool http) {
  const CharClasses &k = charSets();
  return (http ? k.rfc822Specials : k.rfc2045Specials)->characterIsMember(c);
}

bool isNonToken(unichar c) { return c < 128 ? !tokenClasses().token[c] : true; }

namespace {
struct KnownEntry {
  const char *text;
  size_t length;
  Known kind;
  NSString *name;
};
#define OV_KNOWN(text, kind) {text, sizeof(text) - 1, Known::kind, OV_STR(text)}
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
} // namespace

Known classifyToken(const unichar *p, size_t n) {
  for (const KnownEntry &e : kKnown) {
    if (e.length != n) continue;
    size_t i = 0;
    while (i < n && p[i] == (unsigned char)e.text[i]) i++;
    if (i == n) return e.kind;
  }
  return Known::Other;
}

NSString *knownName(Known k) {
  for (const KnownEntry &e : kKnown)
    if (e.kind == k) return e.name;
  return nil;
}

Units::Units(NSString *s) {
  if (s && s->isa == reinterpret_cast<Class>(&_OVConstantStringClassRecord)) {
    auto *c = reinterpret_cast<NSConstantString *>(s);
    p = c->_chars;
    n = c->_length;
    return;
  }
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
  for (size_t i = 0; i < n; i++) u[i] = (unsigned char)p[i];
  return NSString::stringWithCharacters(u, (NSUInteger)n);
}

} // namespace ov::mime

NSCharacterSet *OVMimeTokenSet(void) { return tokenSets().tokenSet; }
NSCharacterSet *OVMimeNonTokenSet(void) { return tokenSets().nonToken; }
NSCharacterSet *OVMimeRFC822Specials(void) { return charSets().rfc822Specials; }
NSCharacterSet *OVMimeRFC2045Specials(void) { return charSets().rfc2045Specials; }
NSCharacterSet *OVMimeWhitespace(void) { return charSets().whitespace; }

// ---------------------------------------------------------------------------
// Class-level operations

NSString *OVMimeHeader::makeToken(NSString *t) {
  if (!t) return nil;
  const CharClasses &k = tokenClasses();
  Units u(t);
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
  if (!ascii && !removed) return lower;
  return makeString(out.data(), (NSUInteger)out.size());
}

NSString *OVMimeHeader::makeQuoted(NSString *v, BOOL always) {
  if (!v) return nil;
  Units u(v);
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
  return ov::send<OVMimeHeader *>(this, OV_SEL(initWithName:value:parameters:), OV_STR("unknown"), OV_STR("none"),
                                  (NSDictionary *)nil);
}

OVMimeHeader *OVMimeHeader::initWithName(NSString *n, NSString *v) {
  return ov::send<OVMimeHeader *>(this, OV_SEL(initWithName:value:parameters:), n, v, (NSDictionary *)nil);
}

OVMimeHeader *OVMimeHeader::initWithName(NSString *n, NSString *v, NSDictionary *p) {
  // The dictionaries are made when the first entry arrives (most headers
  // never get one); every operation reads a missing one as empty.
  setName(n);
  setValue(v);
  setParameters(p);
  return this;
}

void OVMimeHeader::setName(NSString *s) {
  if (s && s == _name) return;
  NSString *tok = makeToken(s);
  if (!tok || tok->length() == 0) tok = OV_STR("unknown");
  NSString *stored = ov_cast<NSString>(tok->copy());
  if (_name) {
    headerRenames.fetch_add(1, std::memory_order_relaxed); // documents re-index
    _name->release();
  }
  _name = stored;
}

void OVMimeHeader::setValue(NSString *s) {
  if (!s) s = OV_STR("");
  if (s == _value) return;
  s->retain();
  if (_value) _value->release();
  _value = s;
}

namespace {

// Which field a key names (nullptr: the dictionary's).
id OVMimeHeader::Objects::*splitField(id k) {
  static NSString *const type = OV_STR("Type"), *const subtype = OV_STR("Subtype");
  if (k == ov::asId(type)) return &OVMimeHeader::Objects::type;
  if (k == ov::asId(subtype)) return &OVMimeHeader::Objects::subtype;
  if (!k || !ov_cast<NSObject>(k)->isKindOfClass(NSString::classObject())) return nullptr;
  NSString *s = ov_cast<NSString>(k);
  NSUInteger n = s->length();
  if (n == 4 && s->isEqualToString(type)) return &OVMimeHeader::Objects::type;
  if (n == 7 && s->isEqualToString(subtype)) return &OVMimeHeader::Objects::subtype;
  return nullptr;
}

} // namespace

id OVMimeHeader::objectForKey(id k) {
  if (!k || !_objects) return nil;
  if (id Objects::*field = splitField(k)) return _objects->*field;
  return _objects->rest ? _objects->rest->objectForKey(k) : nil;
}

void OVMimeHeader::setObject(id o, id forKey) {
  if (!forKey) return;
  if (!_objects) {
    if (!o) return;
    _objects = new Objects;
  }
  if (id Objects::*field = splitField(forKey)) {
    if (o) ov_cast<NSObject>(o)->retain();
    if (_objects->*field) ov_cast<NSObject>(_objects->*field)->release();
    _objects->*field = o;
    return;
  }
  if (o) {
    if (!_objects->rest) _objects->rest = NSMutableDictionary::new_();
    _objects->rest->setObject(o, forKey);
  } else if (_objects->rest) {
    _objects->rest->removeObjectForKey(forKey);
  }
}

static NSDictionary *immutableCopy(NSMutableDictionary *d) {
  if (!d) return NSDictionary::dictionary();
  return ov_cast<NSDictionary>(ov_cast<NSObject>(d->copy())->autorelease());
}

NSDictionary *OVMimeHeader::objects() {
  if (!_objects) return immutableCopy(nullptr);
  if (!_objects->type && !_objects->subtype) return immutableCopy(_objects->rest);
  NSMutableDictionary *all = NSMutableDictionary::dictionary();
  if (_objects->type) all->setObject(_objects->type, ov::asId(OV_STR("Type")));
  if (_objects->subtype) all->setObject(_objects->subtype, ov::asId(OV_STR("Subtype")));
  if (NSMutableDictionary *rest = _objects->rest)
    for (id key : ov::each(rest->keyEnumerator())) all->setObject(rest->objectForKey(key), key);
  return immutableCopy(all);
}

id OVMimeHeader::parameterForKey(NSString *k) {
  if (!k || !_params) return nil;
  id v = _params->objectForKey(k);
  if (v) return v;
  NSString *t = makeToken(k);
  return t == k ? nil : _params->objectForKey(t);
}

void OVMimeHeader::setParameter(id v, NSString *forKey) {
  NSString *k = makeToken(forKey);
  if (!k) return;
  if (v) {
    if (!_params) _params = NSMutableDictionary::new_();
    _params->setObject(v, k);
  } else if (_params) {
    _params->removeObjectForKey(k);
  }
}

void OVMimeHeader::setParameters(NSDictionary *d) {
  NSMutableDictionary *m = nullptr;
  if (d && d->count()) {
    m = NSMutableDictionary::new_();
    NSEnumerator *e = d->keyEnumerator();
    while (id key = e->nextObject()) {
      NSString *k = makeToken(ov_cast<NSString>(key));
      if (k) m->setObject(d->objectForKey(key), k);
    }
  }
  if (_params) _params->release();
  _params = m;
}

NSDictionary *OVMimeHeader::parameters() { return immutableCopy(_params); }

NSString *OVMimeHeader::description() {
  NSMutableString *s = NSMutableString::string();
  s->appendFormat(OV_STR("OVMimeHeader <%llx> -\n"), (unsigned long long)(uintptr_t)this);
  s->appendFormat(OV_STR("  name: %@\n"), _name);
  s->appendFormat(OV_STR("  value: %@\n"), _value);
  s->appendFormat(OV_STR("  params: %@\n"), _params ? ov::asId(_params) : ov::asId(NSDictionary::dictionary()));
  return s;
}

id OVMimeHeader::copyWithZone(NSZone *z) {
  OVMimeHeader *c = OVMimeHeader::allocWithZone(z);
  c = ov::send<OVMimeHeader *>(c, OV_SEL(initWithName:value:parameters:), _name, _value, (NSDictionary *)_params);
  if (_objects) {
    if (_objects->type) c->setObject(_objects->type, ov::asId(OV_STR("Type")));
    if (_objects->subtype) c->setObject(_objects->subtype, ov::asId(OV_STR("Subtype")));
    if (NSMutableDictionary *rest = _objects->rest)
      for (id key : ov::each(rest->keyEnumerator())) c->setObject(rest->objectForKey(key), key);
  }
  return ov::asId(c);
}

void OVMimeHeader::dealloc() {
  if (_name) _name->release();
  if (_value) _value->release();
  if (_objects) {
    if (_objects->type) ov_cast<NSObject>(_objects->type)->release();
    if (_objects->subtype) ov_cast<NSObject>(_objects->subtype)->release();
    if (_objects->rest) _objects->rest->release();
    delete _objects;
    _objects = nullptr;
  }
  if (_params) _params->release();
  ov::sendSuper<void>(OVMimeHeader::classObject(), this, OV_SEL(dealloc));
}

// ---------------------------------------------------------------------------
// Writing

namespace ov::mime {

// A value may hold CR, LF or NUL only as a fold (CR LF followed by space or
// tab); anything else would end or split the header line.
static bool needsEncodedWord(const Units &u) {
  for (NSUInteger i = 0; i < u.n; i++) {
    unichar c = u.p[i];
    if (c == 0) return true;
    if (c == '\r') {
      if (i + 2 >= u.n || u.p[i + 1] != '\n' || (u.p[i + 2] != ' ' && u.p[i + 2] != '\t')) return true;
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
  bool force = needsEncodedWord(u);
  if (ascii && !force) {
    uint8_t *dst = out.grow(u.n);
    for (NSUInteger i = 0; i < u.n; i++) dst[i] = (uint8_t)u.p[i];
    out.length += u.n;
    return;
  }
  NSData *bytes = nil;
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

void appendHeaderLine(OVMimeHeader *h, ov::text::ByteBuffer &out) {
  size_t start = out.length;
  NSString *name = h->_name;
  Units nu(name);
  if (nameIs(name, OV_STR("mime-version"))) {
    out.append(reinterpret_cast<const uint8_t *>("MIME-Version"), 12);
  } else {
    bool up = true;
    for (NSUInteger i = 0; i < nu.n; i++) {
      unichar c = nu.p[i];
      if (up && c >= 'a' && c <= 'z') c = (unichar)(c - 32);
      out.push(c < 128 ? (uint8_t)c : (uint8_t)'?');
      up = c == '-';
    }
  }
  size_t nameLength = out.length - start;
  ov::text::ByteBuffer value;
  appendWordData(h->_value, value);
  size_t running;
  if (nameLength + value.length + 2 > 120) {
    out.append(reinterpret_cast<const uint8_t *>(":\r\n\t"), 4);
    out.append(value.data, value.length);
    running = out.length - start + 8;
  } else {
    out.append(reinterpret_cast<const uint8_t *>(": "), 2);
    out.append(value.data, value.length);
    running = out.length - start;
  }
  NSEnumerator *e = h->_params ? h->_params->keyEnumerator() : nullptr;
  while (id key = e ? e->nextObject() : nil) {
    id v = h->_params->objectForKey(key);
    NSString *text = ov_cast<NSObject>(v)->isKindOfClass(NSString::classObject())
                         ? ov_cast<NSString>(v)
                         : ov_cast<NSObject>(v)->description();
    if (isDerivedParameter(h, ov_cast<NSString>(key), v)) continue; // its starred entries are written
    if (needsExtendedForm(text)) {
      // Beyond ASCII: RFC 2231 percent escapes in UTF-8, continued when long.
      for (const std::string &piece : extendedParameterPieces(ov_cast<NSString>(key), text, 120 - 9)) {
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
    ov::text::ByteBuffer k, q;
    appendWordData(ov_cast<NSString>(key), k);
    appendWordData(OVMimeHeader::makeQuoted(text, NO), q);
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
  d->appendBytes(out.data, (NSUInteger)out.length);
  return d;
}

NSString *OVMimeHeader::text() {
  NSData *d = rawMimeData();
  NSString *s = ov_cast<NSString>(NSString::alloc()->initWithData(d, NSASCIIStringEncoding));
  return s ? ov_cast<NSString>(s->autorelease()) : nil;
}

// ---------------------------------------------------------------------------

static void headerInitialize(Class cls, SEL) {
  (void)cls;
  tokenClasses();
}

OV_REGISTER_CLASS(OVMimeHeader, NSObject) {
  cls.ivar("name", &OVMimeHeader::_name);
  cls.ivar("value", &OVMimeHeader::_value);
  cls.ivar("objects", &OVMimeHeader::_objects);
  cls.ivar("params", &OVMimeHeader::_params);
  cls.protocol("NSCopying");
  cls.classImp("initialize", &headerInitialize);
  cls.classMethod<&OVMimeHeader::makeToken>("makeToken:");
  cls.classMethod<&OVMimeHeader::makeQuoted>("makeQuoted:always:");
  cls.method<static_cast<OVMimeHeader *(OVMimeHeader::*)()>(&OVMimeHeader::init)>("init");
  cls.method<static_cast<OVMimeHeader *(OVMimeHeader::*)(NSString *, NSString *)>(&OVMimeHeader::initWithName)>(
      "initWithName:value:");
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
  cls.method<&OVMimeHeader::description>("description");
  cls.method<&OVMimeHeader::copyWithZone>("copyWithZone:");
  cls.method<&OVMimeHeader::dealloc>("dealloc");
  cls.method<&OVMimeHeader::rawMimeData>("rawMimeData");
  cls.method<&OVMimeHeader::text>("text");
}
