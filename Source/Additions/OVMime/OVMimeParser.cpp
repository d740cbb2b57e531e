// OVMimeParser, the header side: -parse:, header line unfolding and
// decoding, -parseHeader: and the header scanners.
#include "OVMimePrivate.h"

#include <OrvaneBase/OVCategories.h>

#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace ov::mime;


// ---------------------------------------------------------------------------
// The scanner

namespace ov::mime {

bool Scan::skipSpace() {
  NSUInteger start = pos;
  while (pos < n && isMimeSpace(s[pos])) pos++;
  return pos > start;
}

// Matches without regard to ASCII case, after optional white space. A failed match restores the
// position to before that space, so callers can try another form.
bool Scan::literal(const char *text, size_t len) {
  NSUInteger save = pos;
  skipSpace();
  if (n - pos < len) {
    pos = save;
    return false;
  }
  for (size_t i = 0; i < len; i++) {
    unichar c = s[pos + i];
    if (c >= 'A' && c <= 'Z') c = (unichar)(c + 32);
    unichar t = (unsigned char)text[i];
    if (t >= 'A' && t <= 'Z') t = (unichar)(t + 32);
    if (c != t) {
      pos = save;
      return false;
    }
  }
  pos += len;
  return true;
}

bool Scan::nameSpan(NSUInteger *start) {
  NSUInteger save = pos;
  skipSpace();
  *start = pos;
  while (pos < n && !isSpecial2045(s[pos])) pos++;
  if (pos == *start) {
    pos = save;
    return false;
  }
  return true;
}

NSString *Scan::name() {
  NSUInteger start;
  return nameSpan(&start) ? makeString(s + start, pos - start) : nil;
}

NSString *Scan::token() {
  skipSpace();
  if (pos < n && s[pos] == '"') {
    NSUInteger open = pos, i = pos + 1;
    while (i < n && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
    if (i >= n) {
      if (parser) logDefect(parser, parser->_state->lineOffset, OV_STR("invalid-parameter"),
                            OV_STR("Parsing header value - found unterminated quoted string"));
      else NSLog(OV_STR("Parsing header value - found unterminated quoted string"));
      pos = open + 1;
      return nil;
    }
    pos = i + 1;
    if (i == open + 1) return nil;
    std::vector<unichar> out;
    out.reserve(i - open);
    for (NSUInteger k = open + 1; k < i; k++) {
      unichar c = s[k];
      if (c == '\\' && k + 1 < i) {
        unichar next = s[k + 1];
        if (buggyQuotes && next != '\\' && next != '"') out.push_back(c);
        out.push_back(next);
        k++;
      } else {
        out.push_back(c);
      }
    }
    return makeString(out.data(), (NSUInteger)out.size());
  }
  NSUInteger start = pos;
  while (pos < n && !isSpecial(s[pos], http)) pos++;
  if (pos == start) return nil;
  return makeString(s + start, pos - start);
}

NSString *Scan::special() {
  skipSpace();
  if (pos < n && isSpecial(s[pos], http)) {
    unichar c = s[pos++];
    return makeString(&c, 1);
  }
  // Without a special character the result is a single space rather than nil, and only white space
  // has been skipped.
  return OV_STR(" ");
}

bool Scan::integer(int *out) {
  NSUInteger save = pos;
  skipSpace();
  bool neg = false;
  if (pos < n && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
  NSUInteger start = pos;
  long long v = 0;
  while (pos < n && s[pos] >= '0' && s[pos] <= '9') {
    // Once v exceeds INT_MAX + 1 further digits are consumed but not added, so v cannot overflow
    // its 64 bits. The clamp below then turns 99999999999 into INT_MAX, while -2147483648 comes
    // through exactly.
    if (v <= (long long)INT_MAX + 1) v = v * 10 + (s[pos] - '0');
    pos++;
  }
  // A sign without digits is no number, and the position goes back to before the sign and the
  // space.
  if (pos == start) {
    pos = save;
    return false;
  }
  if (neg) v = -v;
  *out = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
  return true;
}

NSString *Scan::rest() {
  skipSpace();
  NSString *r = makeString(s + pos, n - pos);
  pos = n;
  return r;
}

// Leaves c unconsumed. Reaching the end without finding c still succeeds, with everything up to
// the end as the result.
NSString *Scan::upTo(unichar c) {
  NSUInteger save = pos;
  skipSpace();
  NSUInteger start = pos;
  while (pos < n && s[pos] != c) pos++;
  if (pos == start) {
    pos = save;
    return nil;
  }
  return makeString(s + start, pos - start);
}

} // namespace ov::mime

// ---------------------------------------------------------------------------
// Header lines

namespace {

// A scan of an NSScanner's units from its location, written back when done.
struct ScannerScan {
  NSScanner *scanner;
  Scan scan;
  ScannerScan(NSScanner *sc, OVMimeParser *p)
      : scanner(sc), scan{sc->_chars, sc->_length, sc->scanLocation(), p->_flags.isHttp != 0, p->_flags.buggyQuotes != 0, p} {}
  ~ScannerScan() { scanner->setScanLocation(scan.pos); }
};

bool scanParameters(OVMimeParser *self, Scan &sc, OVMimeHeader *info) {
  sc.parser = self;
  sc.skipSpace();
  while (sc.literal(";")) {
    NSString *pn = sc.name();
    if (!pn) {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-parameter"), OV_STR("Invalid Mime %@ field (parameter name)"),
                info->name());
      deriveExtendedParameters(self, info);
      return false;
    }
    sc.skipSpace();
    if (sc.literal("=")) {
      NSString *v = sc.token();
      sc.skipSpace();
      NSString *key = commonLower(pn);
      info->setParameter(ov::asId(v ? sharedText(v) : OV_STR("")), key ? key : pn);
    } else {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-parameter"), OV_STR("Ignoring Mime %@ field parameter (%@)"),
                info->name(), pn);
    }
  }
  deriveExtendedParameters(self, info);
  return true;
}

Known knownOf(NSString *name) {
  Units u(name);
  return classifyToken(u.p, u.n);
}

bool scanHeaderBodyImpl(OVMimeParser *self, Scan &sc, OVMimeHeader *info, Known known) {
  sc.skipSpace();
  if (known == Known::Http) {
    NSUInteger valueStart = sc.pos;
    int major, minor, status;
    if (!sc.integer(&major) || major < 0) {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-header"), OV_STR("Bad value for http major version"));
      return false;
    }
    if (!sc.literal(".")) {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-header"), OV_STR("Bad format for http version"));
      return false;
    }
    if (!sc.integer(&minor) || minor < 0) {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-header"), OV_STR("Bad value for http minor version"));
      return false;
    }
    if (!sc.integer(&status) || status < 0) {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-header"), OV_STR("Bad value for http status"));
      return false;
    }
    NSString *reason = sc.rest();
    info->setObject(ov::asId(NSString::stringWithFormat(OV_STR("%d"), minor)), ov::asId(OV_STR("HttpMinorVersion")));
    info->setObject(ov::asId(NSString::stringWithFormat(OV_STR("%d.%d"), major, minor)), ov::asId(OV_STR("HttpVersion")));
    info->setObject(ov::asId(NSString::stringWithFormat(OV_STR("%d"), major)), ov::asId(NSHTTPPropertyServerHTTPVersionKey));
    info->setObject(ov::asId(NSString::stringWithFormat(OV_STR("%d"), status)), ov::asId(NSHTTPPropertyStatusCodeKey));
    info->setObject(ov::asId(reason), ov::asId(NSHTTPPropertyStatusReasonKey));
    info->setValue(makeString(sc.s + valueStart, sc.n - valueStart));
    // A new status line starts a new message: everything before it goes at once.
    self->_document->_headers->removeAllObjects();
    self->_flags.isHttp = 1;
    return true;
  }
  if (known == Known::ContentTransferEncoding || known == Known::TransferEncoding) {
    NSString *t = sc.token();
    if (!t) {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-header"), OV_STR("Bad value for content-transfer-encoding header"));
      return false;
    }
    info->setValue(lowerString(t));
    return true;
  }
  if (known == Known::ContentType) {
    NSUInteger start;
    if (!sc.nameSpan(&start)) {
      logDefect(self, self->_state->lineOffset, OV_STR("invalid-content-type"), OV_STR("Invalid Mime content-type"));
      return false;
    }
    NSString *type = lowerToken(sc.s + start, sc.pos - start);
    info->setObject(ov::asId(type), ov::asId(OV_STR("Type")));
    if (sc.literal("/")) {
      if (!sc.nameSpan(&start)) {
        logDefect(self, self->_state->lineOffset, OV_STR("invalid-content-type"), OV_STR("Invalid Mime content-type (subtype)"));
        return false;
      }
      NSString *sub = lowerToken(sc.s + start, sc.pos - start);
      info->setObject(ov::asId(sub), ov::asId(OV_STR("Subtype")));
      info->setValue(joinedType(type, sub));
    } else {
      info->setValue(type);
    }
    scanParameters(self, sc, info);
    return true;
  }
  if (known == Known::ContentDisposition) {
    NSString *v = lowerString(sc.name());
    while (sc.literal("/")) {
      NSString *more = sc.name();
      if (more && more->length()) v = NSString::stringWithFormat(OV_STR("%@/%@"), v ? v : OV_STR(""), more->lowercaseString());
    }
    info->setValue(v);
    scanParameters(self, sc, info);
    return true;
  }
  info->setValue(sharedText(sc.rest()));
  return true;
}

// "%d.%d": two decimal integers around a full stop.
bool isVersion(NSString *v) {
  Units u(v);
  Scan sc{u.p, u.n, 0, false, false};
  int a, b;
  if (!sc.integer(&a)) return false;
  if (sc.pos >= sc.n || sc.s[sc.pos] != '.') return false;
  sc.pos++;
  return sc.integer(&b);
}

// Boundary bytes: "--" and the parameter in the default C-string encoding.
// Nil when the parameter cannot be written or holds a line break.
NSData *boundaryBytes(NSString *param) {
  NSData *b = param->dataUsingEncoding(NSString::defaultCStringEncoding());
  if (!b) return nil;
  const uint8_t *p = static_cast<const uint8_t *>(b->bytes());
  NSUInteger n = b->length();
  if (memchr(p, '\r', n) || memchr(p, '\n', n)) return nil;
  // The result is not owned by the caller, which has to retain it to keep it as the parser's
  // boundary.
  NSMutableData *d = NSMutableData::dataWithCapacity(n + 2);
  d->appendBytes("--", 2);
  d->appendBytes(p, n);
  return d;
}

} // namespace

namespace ov::mime {

// -parseHeader: on the characters of one decoded line; `line` is made only
// when a message needs it.
bool parseHeaderChars(OVMimeParser *self, const unichar *s, NSUInteger n, NSString *line) {
  auto text = [&]() { return line ? line : (line = makeString(s, n)); };
  Scan sc{s, n, 0, self->_flags.isHttp != 0, self->_flags.buggyQuotes != 0, self};
  NSString *name;
  Known known = Known::Other;
  if (sc.literal("HTTP") && sc.literal("/")) {
    name = knownName(Known::Http);
    known = Known::Http;
  } else {
    sc.pos = 0;
    sc.skipSpace();
    NSUInteger start = sc.pos;
    while (sc.pos < n && s[sc.pos] != ':') sc.pos++;
    ParserState &st = *self->_state;
    if (sc.pos == start) {
      st.notHeader = true;
      logDefect(self, st.lineOffset, OV_STR("invalid-header"), OV_STR("Not a valid header (%@)"), text());
      return false;
    }
    NSUInteger end = sc.pos;
    if (!sc.literal(":")) {
      st.notHeader = true;
      logDefect(self, st.lineOffset, OV_STR("no-colon-in-header"), OV_STR("No colon terminating name in header (%@)"), text());
      return false;
    }
    // The name as a token: lower case, token characters only. ASCII names
    // are done here; others take the full case mapping of +makeToken:.
    unichar tok[64];
    size_t len = 0;
    bool simple = end - start <= 64;
    for (NSUInteger i = start; i < end && simple; i++) {
      unichar c = s[i];
      if (c >= 128) simple = false;
      else if (classesBuilt.token[c]) tok[len++] = (c >= 'A' && c <= 'Z') ? (unichar)(c + 32) : c;
    }
    if (simple) {
      known = classifyToken(tok, len);
      name = known != Known::Other ? knownName(known) : makeString(tok, (NSUInteger)len);
    } else {
      name = OVMimeHeader::makeToken(makeString(s + start, end - start));
      known = knownOf(name);
    }
  }
  if (self->_state->inFooters && (known == Known::ContentType || known == Known::ContentLength ||
                                  known == Known::ContentTransferEncoding || known == Known::TransferEncoding)) {
    // A footer never changes how the body it follows is framed or typed.
    logDefect(self, self->_state->lineOffset, OV_STR("footer-ignored"), OV_STR("Footer ignored (%@)"), text());
    return true;
  }
  ParserState &st = *self->_state;
  ov::Ref<OVMimeHeader> info = ov::adopt(ov_cast<OVMimeHeader>(OVMimeHeader::alloc()->initWithName(name, nil, nil)));
  if (!scanHeaderBodyImpl(self, sc, info, known)) {
    // Lenient: an unreadable content type is left out, so the defaults apply.
    return st.lenient && known == Known::ContentType;
  }
  OVMimeDocument *doc = self->_document;
  if (known == Known::MimeVersion) {
    NSString *v = info->value();
    if (v->length() == 0) {
      logDefect(self, st.lineOffset, OV_STR("invalid-header"), OV_STR("Missing value for mime-version header"));
      return false;
    }
    if (!isVersion(v)) {
      logDefect(self, st.lineOffset, OV_STR("invalid-header"), OV_STR("Bad value for mime-version header (%@)"), v);
      return false;
    }
    deleteHeadersNamed(doc, OV_STR("mime-version"));
  } else if (known == Known::ContentType) {
    NSString *type = ov_cast<NSString>(info->objectForKey(ov::asId(OV_STR("Type"))));
    NSData *bytes = nil;
    bool refuse = false;
    if (!type || type->length() == 0) {
      logDefect(self, st.lineOffset, OV_STR("invalid-content-type"), OV_STR("Missing Mime content-type"));
      refuse = true;
    } else if (type->isEqualToString(OV_STR("multipart"))) {
      NSString *b = ov_cast<NSString>(info->parameterForKey(OV_STR("boundary")));
      if (b) bytes = boundaryBytes(b);
      if (!bytes) {
        logDefect(self, st.lineOffset, OV_STR("invalid-content-type"), OV_STR("multipart message without boundary"));
        refuse = true;
      }
    }
    if (refuse && st.lenient) return true;
    if (self->_boundary) {
      self->_boundary->release();
      self->_boundary = nil;
    }
    if (refuse) return false;
    if (bytes) self->_boundary = ov_cast<NSData>(bytes->retain());
    deleteHeadersNamed(doc, OV_STR("content-type"));
  }
  try {
    ov::send<void>(doc, OV_SEL(addHeader:), info.get());
  } catch (const ov::Exception &) {
    addDefect(self, st.lineOffset, OV_STR("invalid-header"), OV_STR(""));
    return false;
  }
  st.lastHeader = info.get();
  return true;
}

namespace {

struct DecodeContext {
  OVMimeParser *parser;
  ov::text::UnitBuffer *out;
};

// Sink for text outside encoded words. Pure ASCII is widened directly; other bytes are tried in
// the default encoding and then in UTF-8.
void appendPlain(void *c, const uint8_t *p, size_t n) {
  auto *dc = static_cast<DecodeContext *>(c);
  ov::text::UnitBuffer &out = *dc->out;
  if (ov::text::asciiPrefix(p, n) == n) {
    // grow() makes the room but the length is advanced by hand, so both steps are needed.
    ov::text::latin1ToUtf16(p, n, out.grow(n));
    out.length += n;
    return;
  }
  NSStringEncoding def = dc->parser->_defaultEncoding;
  // An ASCII default is skipped because the bytes are known to hold something outside ASCII. The
  // next test likewise avoids a second try at UTF-8.
  if (def != NSASCIIStringEncoding && appendDecoded(p, n, def, out)) return;
  if (def != NSUTF8StringEncoding && appendDecoded(p, n, NSUTF8StringEncoding, out)) return;
  // Bytes that fit no encoding tried are kept as ISO-8859-1: none is lost.
  ov::text::latin1ToUtf16(p, n, out.grow(n));
  out.length += n;
}

void appendWord(void *c, const uint8_t *cs, size_t cl, const uint8_t *p, size_t n, const uint8_t *raw, size_t rl) {
  auto *dc = static_cast<DecodeContext *>(c);
  unichar name[64];
  NSStringEncoding enc = 0;
  ParserState &st = *dc->parser->_state;
  if (cl && cl == st.wordCharsetLength && memcmp(cs, st.wordCharset, cl) == 0) {
    enc = st.wordEncoding;
  } else if (cl < 64 && ov::text::asciiPrefix(cs, cl) == cl) {
    for (size_t i = 0; i < cl; i++) name[i] = cs[i];
    enc = encodingFromAsciiCharset(name, (NSUInteger)cl);
    if (cl) {
      memcpy(st.wordCharset, cs, cl);
      st.wordCharsetLength = cl;
      st.wordEncoding = enc;
    }
  } else {
    NSString *s = stringFromBytes(cs, cl, NSUTF8StringEncoding);
    enc = s ? OVMimeDocument::encodingFromCharset(s) : 0;
  }
  // Unknown charsets and bytes that do not convert keep the word as written.
  if (enc == 0) addDefect(dc->parser, dc->parser->_state->lineOffset, OV_STR("unknown-charset"), OV_STR(""));
  if (enc == 0 || !appendDecoded(p, n, enc, *dc->out)) appendPlain(c, raw, rl);
}

void wordError(void *c, const char *message) {
  OVMimeParser *parser = static_cast<DecodeContext *>(c)->parser;
  logDefect(parser, parser->_state->lineOffset, OV_STR("bad-encoded-word"), OV_STR("%s"), message);
}

} // namespace

// The decoded text of header bytes (white space at both ends dropped).
void decodeHeaderBytes(OVMimeParser *self, const uint8_t *p, size_t n, ov::text::UnitBuffer &out) {
  while (n && isByteSpace(p[0])) p++, n--;
  while (n && isByteSpace(p[n - 1])) n--;
  // The buffer is emptied first, so a caller never sees text from an earlier line, even when this
  // one is blank.
  out.length = 0;
  if (!n) return;
  ParserState &st = *self->_state;
  // The scratch buffer only grows and is shared by all lines. Decoding does not lengthen a word,
  // so the line's own length plus some slack is enough.
  if (st.scratch.size() < n + 64) st.scratch.resize(n + 64);
  DecodeContext dc{self, &out};
  EncodedWordSink sink{&appendPlain, &appendWord, &wordError, &dc};
  splitEncodedWords(p, n, st.scratch.data(), sink);
}

namespace {

// Whether the bytes are all ASCII and hold no "=?" (where an encoded word
// may start): one pass.
bool plainAscii(const uint8_t *p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i eq = _mm_set1_epi8('=');
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
    if (_mm_movemask_epi8(v)) return false;
    for (unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq)); m; m &= m - 1) {
      size_t k = i + (size_t)__builtin_ctz(m);
      if (k + 1 < n && p[k + 1] == '?') return false;
    }
  }
#endif
  for (; i < n; i++) {
    if (p[i] >= 0x80) return false;
    if (p[i] == '=' && i + 1 < n && p[i + 1] == '?') return false;
  }
  return true;
}

// A header name (normalised, at most 64 bytes) seen again among the last
// few names: their headers share one string, made at the second sighting
// (Received, DKIM-Signature... repeat; most names come once and stay bytes).
// Nil (the header keeps the bytes) otherwise. The answer belongs to the caller.
NSString *sharedName(ParserState &st, const uint8_t *p, size_t n) {
  for (ParserState::RecentName &r : st.recentNames)
    if (r.seen && r.length == n && memcmp(r.bytes, p, n) == 0) {
      if (!r.name)
        r.name = ov_cast<NSString>(NSString::alloc()->initWithBytes(p, (NSUInteger)n, NSISOLatin1StringEncoding));
      return ov_cast<NSString>(r.name->retain());
    }
  ParserState::RecentName &r = st.recentNames[st.nextRecentName++ % ParserState::kRecentNames];
  if (r.name) r.name->release();
  r.name = nullptr;
  r.seen = true;
  r.length = n;
  memcpy(r.bytes, p, n);
  return nil;
}

// The common line, "Name: value" in ASCII without encoded words under a name
// the engine gives no meaning: read from its bytes, with what -parseHeader:
// would make of it, without the round trip through UTF-16 text. 1 or 0 for
// -parseHeader:'s answer; -1 when the line needs the full path.
int parsePlainHeader(OVMimeParser *self, const uint8_t *p, size_t n) {
  while (n && isByteSpace(p[0])) p++, n--;
  while (n && isByteSpace(p[n - 1])) n--;
  if (!n || !plainAscii(p, n)) return -1;
  const CharClasses &k = classesBuilt;
  size_t pos = 0;
  while (pos < n && k.space[p[pos]]) pos++;
  // (status lines, "HTTP/...", have their own reading)
  if (n - pos >= 4 && (p[pos] | 0x20) == 'h' && (p[pos + 1] | 0x20) == 't' && (p[pos + 2] | 0x20) == 't' &&
      (p[pos + 3] | 0x20) == 'p')
    return -1;
  const uint8_t *colon = static_cast<const uint8_t *>(memchr(p + pos, ':', n - pos));
  if (!colon || (size_t)(colon - p) == pos || (size_t)(colon - p) - pos > 64) return -1;
  uint8_t tok[64];
  unichar wide[64];
  size_t len = 0;
  for (const uint8_t *q = p + pos; q < colon; q++) {
    uint8_t c = *q;
    if (!k.token[c]) continue;
    if (c >= 'A' && c <= 'Z') c = (uint8_t)(c + 32);
    wide[len] = c;
    tok[len++] = c;
  }
  if (len == 0) return -1;
  // Subject, and Content-Length outside footers, are read as any other name.
  Known known = classifyToken(wide, len);
  if (known != Known::Other && known != Known::Subject && !(known == Known::ContentLength && !self->_state->inFooters))
    return -1;
  size_t v = (size_t)(colon - p) + 1;
  while (v < n && k.space[p[v]]) v++;
  // The name and value stay bytes in the header until asked for.
  NSString *name = known != Known::Other ? ov_cast<NSString>(knownName(known)->retain()) : sharedName(*self->_state, tok, len);
  ov::Ref<NSString> nameRef = ov::adopt(name);
  OVMimeHeader *h = newHeaderFromBytes(name, tok, len, p + v, n - v);
  ov::Ref<OVMimeHeader> info = ov::adopt(h);
  try {
    ov::send<void>(self->_document, OV_SEL(addHeader:), h);
  } catch (const ov::Exception &) {
    addDefect(self, self->_state->lineOffset, OV_STR("invalid-header"), OV_STR(""));
    return 0;
  }
  self->_state->lastHeader = h;
  return 1;
}

} // namespace

bool decodeAndParse(OVMimeParser *self, const uint8_t *p, size_t n) {
  int plain = parsePlainHeader(self, p, n);
  if (plain >= 0) return plain != 0;
  ov::text::UnitBuffer &text = self->_state->text;
  decodeHeaderBytes(self, p, n, text);
  return parseHeaderChars(self, reinterpret_cast<const unichar *>(text.data), (NSUInteger)text.length, nil);
}

// The integer value of content-length (a non-number reads as 0); NO when the
// document has no such header. *overflow when it does not fit in 32 bits.
bool contentLengthValue(OVMimeDocument *doc, uint64_t *value, bool *overflow) {
  OVMimeHeader *h = headerOf(doc, OV_STR("content-length"));
  *value = 0;
  *overflow = false;
  if (!h) return false;
  Units u(h->value());
  std::vector<uint8_t> ascii(u.n);
  for (NSUInteger i = 0; i < u.n; i++) ascii[i] = u.p[i] < 128 ? (uint8_t)u.p[i] : (uint8_t)'?';
  uint32_t v = 0;
  parseDecimal32(ascii.data(), ascii.size(), &v, overflow);
  *value = v;
  return true;
}

// Header lines of a chunked body's footers, parsed into the same document.
bool parseFooterBlock(OVMimeParser *parser, const uint8_t *p, size_t n) {
  struct InFooters {
    bool &flag;
    explicit InFooters(bool &f) : flag(f) { flag = true; }
    ~InFooters() { flag = false; }
  } inFooters(parser->_state->inFooters);
  HeaderUnfolder unfolder;
  std::vector<uint8_t> joined;
  size_t pos = 0;
  for (;;) {
    size_t raw = 0, consumed = 0;
    HeaderUnfolder::Result r = unfolder.next(p + pos, n - pos, &raw, &consumed);
    if (r != HeaderUnfolder::Line) return true;
    const uint8_t *line = p + pos;
    size_t len = raw;
    if (unfolder.foldCount) {
      joined.resize(raw);
      len = unfolder.joinLineTo(line, raw, joined.data());
      line = joined.data();
    } else {
      unfolder.reset();
    }
    pos += consumed;
    // (footers are reported at the body piece that completed them)
    parser->_state->lineOffset = parser->_state->pieceOffset;
    if (!decodeAndParse(parser, line, len)) {
      parser->_flags.hadErrors = 1;
      return false;
    }
  }
}

} // namespace ov::mime

// ---------------------------------------------------------------------------
// The header phase of -parse:

namespace {

enum class Head { NeedMore, Body, Failed, Done };

void headerLimitExceeded(OVMimeParser *self, uint64_t offset) {
  logDefect(self, offset, OV_STR("limit-exceeded"), OV_STR("Header block larger than %u bytes"), self->_state->maxHeaderBytes);
  self->_flags.hadErrors = 1;
}

// The status code of the last status line, or 0.
int lastStatus(OVMimeParser *self) {
  // Only a status line makes an "http" header with a status code.
  if (!self->_flags.isHttp) return 0;
  NSMutableArray *headers = self->_document->_headers;
  OVMimeHeader *h = nullptr;
  for (NSUInteger i = headers->count(); i-- > 0 && !h;) {
    OVMimeHeader *c = ov_cast<OVMimeHeader>(headers->objectAtIndex(i));
    if (headerNameIs(c, "http")) h = c;
  }
  if (!h) return 0;
  NSString *code = ov_cast<NSString>(h->objectForKey(ov::asId(NSHTTPPropertyStatusCodeKey)));
  return code ? code->intValue() : 0;
}

// Lenient: a colon-less line right after a header whose value ends in ";"
// is the rest of that header's parameters (a fold that lost its indent).
bool continueBrokenFold(OVMimeParser *self, const uint8_t *line, size_t len) {
  ParserState &st = *self->_state;
  OVMimeHeader *last = st.lastHeader;
  if (!last || st.prevLine.empty() || st.prevLine.back() != ';') return false;
  std::vector<uint8_t> joined(st.prevLine);
  joined.push_back(' ');
  joined.insert(joined.end(), line, line + len);
  self->_document->deleteHeader(last);
  st.lastHeader = nullptr;
  addDefect(self, st.lineOffset, OV_STR("broken-fold"), OV_STR(""));
  st.notHeader = false;
  if (!decodeAndParse(self, joined.data(), joined.size())) return false;
  st.prevLine.swap(joined);
  return true;
}

Head headerLoop(OVMimeParser *self, const uint8_t *src, size_t n, size_t &pos) {
  ParserState &st = *self->_state;
  for (;;) {
    bool interimAllowed = true;
    size_t raw = 0, consumed = 0;
    HeaderUnfolder::Result r = st.unfolder.next(src + pos, n - pos, &raw, &consumed);
    if (r == HeaderUnfolder::NeedMore) {
      if (st.headerBytes + (n - pos) > st.maxHeaderBytes) {
        headerLimitExceeded(self, st.bufBase + pos);
        return Head::Failed;
      }
      return Head::NeedMore;
    }
    st.headerBytes += consumed;
    if (st.headerBytes > st.maxHeaderBytes) {
      headerLimitExceeded(self, st.bufBase + pos);
      return Head::Failed;
    }
    if (r == HeaderUnfolder::Line) {
      const uint8_t *line = src + pos;
      size_t len = raw;
      if (st.unfolder.foldCount) {
        if (st.line.size() < raw) st.line.resize(raw);
        len = st.unfolder.joinLineTo(line, raw, st.line.data());
        line = st.line.data();
      } else {
        st.unfolder.reset();
      }
      st.lineOffset = st.bufBase + pos;
      st.notHeader = false;
      if (!decodeAndParse(self, line, len)) {
        bool recovered = false;
        if (st.lenient && st.notHeader) {
          recovered = continueBrokenFold(self, line, len);
          if (!recovered && st.notHeader) {
            // Not a header line: the header block ended before it, and the
            // line as received starts the body.
            addDefect(self, st.lineOffset, OV_STR("header-block-not-ended"), OV_STR(""));
            st.headerBytes = 0;
            interimAllowed = false;
            st.prevLine.clear();
            goto endOfBlock;
          }
        }
        if (!recovered) {
          self->_flags.hadErrors = 1;
          return Head::Failed;
        }
      } else if (st.lenient) {
        // A line ending in ";" is kept for a fold that lost its indent (see
        // continueBrokenFold); no other line is needed.
        size_t end = len;
        while (end && isByteSpace(line[end - 1])) end--;
        if (end && line[end - 1] == ';') st.prevLine.assign(line, line + end);
        else st.prevLine.clear();
      }
      pos += consumed;
      continue;
    }
    // The blank line: the headers of this block are complete.
    pos += consumed;
    st.headerBytes = 0;
  endOfBlock:
    int status = lastStatus(self);
    if (status >= 100 && status <= 199 && interimAllowed) continue; // an interim response: another block of headers follows
    st.bodyStart = st.bufBase + pos;
    // 204 and 304 responses, and answers to HEAD requests, have no body.
    if (status == 204 || status == 304 || st.noBody) {
      self->_flags.complete = 1;
      return Head::Done;
    }
    // Content-Length 0 (or no number at all) means an empty body.
    OVMimeHeader *cl = (st.lenient && !self->_flags.isHttp) ? nil : headerOf(self->_document, OV_STR("content-length"));
    if (cl && cl->value()->intValue() == 0) {
      self->_document->setContent(ov::asId(OV_STR("")));
      self->_flags.complete = 1;
      return Head::Done;
    }
    self->_flags.inBody = 1;
    return Head::Body;
  }
}

// The object refers to the bytes without copying or freeing them, so they must outlive it, as
// string literals do.
NSData *staticData(const char *bytes, size_t n) {
  return ov_cast<NSData>(NSData::alloc()->initWithBytesNoCopy(const_cast<char *>(bytes), (NSUInteger)n, NO)->autorelease());
}

// Bytes the parser makes up itself (an end of line, an end of headers) do
// not count as received.
void parseMadeUp(OVMimeParser *self, const char *bytes, size_t n) {
  uint64_t received = self->_state->received;
  self->parse(staticData(bytes, n));
  self->_state->received = received;
}

} // namespace

BOOL OVMimeParser::parse(NSData *d) {
  ParserState &st = *_state;
  NSUInteger len = d ? d->length() : 0;
  if (_flags.complete || _flags.hadErrors) {
    if (len && _flags.complete) {
      // A multipart's epilogue runs to the announced length (or the end).
      uint64_t skip = 0;
      if (st.epilogue) {
        uint64_t end = st.expect ? st.bodyStart + st.expect : UINT64_MAX;
        skip = end > st.received ? end - st.received : 0;
      }
      if (skip < len)
        keepExcess(this, static_cast<const uint8_t *>(d->bytes()) + skip, (size_t)(len - skip), st.received + skip);
    }
    st.received += len;
    return NO;
  }
  if (len == 0) {
    // The end of the input: an empty data object means the same as nil.
    bool endedInHeaders = !_flags.inBody;
    if (_flags.wantEndOfLine) {
      parseMadeUp(this, "\r\n", 2);
    } else if (endedInHeaders) {
      if (st.received) addDefect(this, st.received, OV_STR("header-block-not-ended"), OV_STR(""));
      parseMadeUp(this, "\r\n\r\n", 4);
    }
    // A body still open ends here; one announced by headers that never
    // ended is truncated, and a multipart whose headers never ended has no
    // delimiter line at all (it ends the way any unclosed multipart does).
    uint64_t announced = 0;
    bool overflow = false;
    if (!_flags.complete && _flags.inBody &&
        (!endedInHeaders || _boundary ||
         (contentLengthValue(_document, &announced, &overflow) && announced > 0 && !(st.lenient && !_flags.isHttp))))
      _decodeBody(nil);
    _flags.inBody = 0;
    _flags.wantEndOfLine = 0;
    _flags.complete = 1;
    return NO;
  }
  if (_flags.inBody) {
    st.received += len;
    return _decodeBody(d);
  }

  // Bytes of an unfinished line wait in the working buffer; otherwise the
  // headers are read straight from the caller's data.
  bool direct = _data->length() == 0;
  const uint8_t *src;
  size_t n;
  if (direct) {
    src = static_cast<const uint8_t *>(d->bytes());
    n = len;
    st.bufBase = st.received;
  } else {
    st.bufBase = st.received - _data->length();
    _data->appendData(d);
    src = static_cast<const uint8_t *>(_data->bytes());
    n = _data->length();
  }
  st.received += len;
  size_t pos = 0;
  Head r = headerLoop(this, src, n, pos);
  switch (r) {
  case Head::NeedMore:
    if (direct) {
      _data->appendBytes(src + pos, (NSUInteger)(n - pos));
    } else if (pos) {
      _data->replaceBytesInRange(NSMakeRange(0, (NSUInteger)pos), nullptr, 0);
    }
    _bytes = static_cast<unsigned char *>(_data->mutableBytes());
    _dataEnd = _data->length();
    return YES;
  case Head::Failed:
    return NO;
  case Head::Done:
    keepExcess(this, src + pos, n - pos, st.bufBase + pos);
    _data->setLength(0);
    return NO;
  case Head::Body:
    break;
  }
  size_t rest = n - pos;
  if (rest == 0) {
    _data->setLength(0);
    return YES;
  }
  // The first body bytes go on without a copy: a view of the caller's data,
  // or of the old working buffer while a new one collects the body.
  ov::Ref<NSMutableData> old;
  if (!direct) {
    old = ov::adopt(_data);
    _data = NSMutableData::new_();
  }
  ov::Ref<NSData> view = ov::adopt(ov_cast<NSData>(
      NSData::alloc()->initWithBytesNoCopy(const_cast<uint8_t *>(src + pos), (NSUInteger)rest, NO)));
  return _decodeBody(view);
}

// ---------------------------------------------------------------------------
// The registered header operations (the parse itself uses the same engines)

BOOL OVMimeParser::_unfoldHeader() {
  _bytes = static_cast<unsigned char *>(_data->mutableBytes());
  _dataEnd = _data->length();
  if (_input > _dataEnd) _input = _dataEnd;
  size_t raw = 0, consumed = 0;
  HeaderUnfolder::Result r = _state->unfolder.next(_bytes + _input, _dataEnd - _input, &raw, &consumed);
  if (r == HeaderUnfolder::NeedMore) return NO;
  if (r == HeaderUnfolder::EndOfHeaders) {
    // The headers are cut off, so the body begins at offset 0 and all positions restart there.
    _data->replaceBytesInRange(NSMakeRange(0, _input + (NSUInteger)consumed), nullptr, 0);
    _bytes = static_cast<unsigned char *>(_data->mutableBytes());
    _dataEnd = _data->length();
    _sectionStart = _input = _lineStart = _lineEnd = 0;
    _flags.inBody = 1;
    return YES;
  }
  size_t len = _state->unfolder.joinLine(_bytes + _input, raw);
  _lineStart = _input;
  _lineEnd = _input + (NSUInteger)len;
  // Advances by the raw size, not the joined one, to skip the leftover bytes that joining in place
  // leaves behind the line.
  _input += (NSUInteger)consumed;
  return YES;
}

// Uses a text buffer of its own, so the one shared by the parse keeps its content. The line's
// bounds are clamped to the data, and an empty line gives an empty string.
NSMutableString *OVMimeParser::_decodeHeader() {
  ov::text::UnitBuffer text;
  NSUInteger end = _lineEnd <= _dataEnd ? _lineEnd : _dataEnd;
  NSUInteger start = _lineStart <= end ? _lineStart : end;
  decodeHeaderBytes(this, _bytes + start, end - start, text);
  NSMutableString *s = NSMutableString::string();
  if (text.length) s->appendString(makeString(reinterpret_cast<const unichar *>(text.data), (NSUInteger)text.length));
  return s;
}

BOOL OVMimeParser::parseHeader(NSString *aHeader) {
  Units u(aHeader);
  return parseHeaderChars(this, u.p, u.n, aHeader);
}

// The header's name selects the grammar, so it must be set before the call. For a status line the
// scanner has to stand after "HTTP/" already.
BOOL OVMimeParser::scanHeaderBody(NSScanner *scanner, OVMimeHeader *into) {
  ScannerScan s(scanner, this);
  return scanHeaderBodyImpl(this, s.scan, into, knownOf(into->name()));
}

NSString *OVMimeParser::scanName(NSScanner *scanner) {
  ScannerScan s(scanner, this);
  return s.scan.name();
}

BOOL OVMimeParser::scanPastSpace(NSScanner *scanner) {
  ScannerScan s(scanner, this);
  return s.scan.skipSpace();
}

NSString *OVMimeParser::scanSpecial(NSScanner *scanner) {
  ScannerScan s(scanner, this);
  return s.scan.special();
}

// Nil can mean an empty quoted string as well as no token; the scanner's location tells them
// apart.
NSString *OVMimeParser::scanToken(NSScanner *scanner) {
  ScannerScan s(scanner, this);
  return s.scan.token();
}

// Unlike scanHeaderBody, this reports a missing parameter name to the caller.
BOOL OVMimeParser::_scanHeaderParameters(NSScanner *scanner, OVMimeHeader *into) {
  ScannerScan s(scanner, this);
  return scanParameters(this, s.scan, into);
}
