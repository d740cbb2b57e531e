// Writing documents as MIME text: completes the headers in place (version,
// content type, transfer encoding, boundary), then writes headers and body in
// one output buffer, nested parts included.
#include "OVMimePrivate.h"

#include <OrvaneBase/OVCategories.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace ov::mime;

namespace ov::mime {
void appendHeaderLine(OVMimeHeader *h, ov::text::ByteBuffer &out);
}

namespace {

// None means the header is absent, Other that it holds a value transferOf does not list.
// emitSingleBody writes the body unchanged for both.
enum class Transfer { None, SevenBit, EightBit, Binary, Base64, Quoted, UUEncode, Other };

// The comparison is exact, case included, so only the lower-case spellings are recognised.
Transfer transferOf(NSString *v) {
  if (!v) return Transfer::None;
  if (v->isEqualToString(OV_STR("7bit"))) return Transfer::SevenBit;
  if (v->isEqualToString(OV_STR("8bit"))) return Transfer::EightBit;
  if (v->isEqualToString(OV_STR("binary"))) return Transfer::Binary;
  if (v->isEqualToString(OV_STR("base64"))) return Transfer::Base64;
  if (v->isEqualToString(OV_STR("quoted-printable"))) return Transfer::Quoted;
  if (v->isEqualToString(OV_STR("x-uuencode"))) return Transfer::UUEncode;
  return Transfer::Other;
}

// Gives nil for None, Quoted, UUEncode and Other. Both callers pass a name on only when they raise
// or replace an encoding, and then the target is 7bit, 8bit or binary.
NSString *transferName(Transfer t) {
  switch (t) {
  case Transfer::SevenBit: return OV_STR("7bit");
  case Transfer::EightBit: return OV_STR("8bit");
  case Transfer::Binary: return OV_STR("binary");
  case Transfer::Base64: return OV_STR("base64");
  default: return nil;
  }
}

bool isKind(id o, Class c) { return o && ov_cast<NSObject>(o)->isKindOfClass(c); }

OVMimeHeader *header(OVMimeDocument *d, NSString *name) { return d->headerNamed(name); }

// An existing header is changed in place, so it keeps its position in the list; `add` matters only
// when there is none.
void setTransfer(OVMimeDocument *d, NSString *value, bool add) {
  OVMimeHeader *h = header(d, OV_STR("content-transfer-encoding"));
  if (h) h->setValue(value);
  else if (add) d->addHeader(OV_STR("content-transfer-encoding"), value, nil);
  else d->setHeader(OV_STR("content-transfer-encoding"), value, nil);
}

// A document made ready for writing: headers completed, body bytes chosen.
struct Prepared {
  // The pointers here are not retained. They are used only inside the autorelease pool of
  // -rawMimeData:, which outlives the whole tree of Prepared.
  OVMimeDocument *doc = nullptr;
  // emit() tells a single part from a multipart by this being set, so it must stay nil for a
  // multipart.
  NSData *body = nil;                   // single part: the bytes to encode
  // When set, emit() copies these bytes as the complete entity, headers included, and looks at no
  // other field.
  NSData *written = nil;                // a part written by an overriding -rawMimeData:
  Transfer transfer = Transfer::None;   // single part: how the body goes out
  NSString *uuName = nil;
  std::vector<std::unique_ptr<Prepared>> parts;
  // Must stay the bytes of the content type's "boundary" parameter; freshBoundary() replaces both
  // together.
  NSData *boundary = nil;
};

// The base implementation, looked up once. A part whose own lookup gives another IMP has a class
// that overrides the method.
IMP ourRawMimeData() {
  static IMP imp = class_lookupMethod(OVMimeDocument::classObject(), OV_SEL(rawMimeData:));
  return imp;
}

std::unique_ptr<Prepared> prepare(OVMimeDocument *d, bool isOuter);

// What a written part asks of its container: 7bit, 8bit or binary.
Transfer partClass(OVMimeDocument *part) {
  OVMimeHeader *h = header(part, OV_STR("content-transfer-encoding"));
  Transfer t = h ? transferOf(h->value()) : Transfer::None;
  // Other encodings, base64 and quoted-printable among them, count as 7bit, as does a part without
  // the header.
  if (t == Transfer::Binary || t == Transfer::EightBit) return t;
  return Transfer::SevenBit;
}

// Parts come first, because preparing one may raise its transfer encoding, and the container's own
// encoding is then chosen from those final headers.
void prepareMultipart(OVMimeDocument *d, Prepared &p, NSArray *parts) {
  Transfer need = Transfer::SevenBit;
  NSUInteger n = parts->count();
  for (NSUInteger i = 0; i < n; i++) {
    OVMimeDocument *part = ov_cast<OVMimeDocument>(parts->objectAtIndex(i));
    std::unique_ptr<Prepared> pp;
    if (objc_msg_lookup(ov::asId(part), OV_SEL(rawMimeData:)) == ourRawMimeData()) {
      pp = prepare(part, false);
    } else {
      pp = std::make_unique<Prepared>();
      pp->doc = part;
      // The override runs now rather than in emit(), so that partClass() below sees any header it
      // sets.
      pp->written = ov::send<NSMutableData *>(part, OV_SEL(rawMimeData:), (BOOL)NO);
    }
    // Every part counts: binary wins over 8bit.
    Transfer c = partClass(part);
    // With parts of 7bit, binary and 8bit, `need` goes 7bit, binary, binary: the later 8bit does
    // not lower it.
    if (c == Transfer::Binary || (c == Transfer::EightBit && need == Transfer::SevenBit)) need = c;
    p.parts.push_back(std::move(pp));
  }
  OVMimeHeader *cte = header(d, OV_STR("content-transfer-encoding"));
  Transfer have = cte ? transferOf(cte->value()) : Transfer::None;
  Transfer want = have;
  // The container's encoding is only ever raised: binary stays even when every part is 7bit, and
  // 8bit gives way only to binary.
  if (have == Transfer::Binary) {
    want = have;
  } else if (have == Transfer::EightBit) {
    if (need == Transfer::Binary) want = need;
  } else if (have == Transfer::None || have == Transfer::SevenBit) {
    if (need != Transfer::SevenBit) want = need;
  } else {
    // A container marked base64, quoted-printable or anything unknown takes the class of its
    // parts, since emitParts() writes them without a further encoding around them.
    want = need;
  }
  // A container without the header whose parts are all 7bit stays without it, as `want` is still
  // None.
  if (want != have) setTransfer(d, transferName(want), false);

  OVMimeHeader *ct = header(d, OV_STR("content-type"));
  // The content type header exists by now: prepare() sets one when it was missing. A boundary
  // already present is kept, and changed later only if a part turns out to contain it.
  NSString *b = ov_cast<NSString>(ct->parameterForKey(OV_STR("boundary")));
  if (!b) {
    b = d->makeBoundary();
    ct->setParameter(ov::asId(b), OV_STR("boundary"));
  }
  p.boundary = b->dataUsingEncoding(NSASCIIStringEncoding);
  if (!p.boundary) p.boundary = b->dataUsingEncoding(NSUTF8StringEncoding);

  NSString *sub = d->contentSubtype();
  if (sub && sub->isEqualToString(OV_STR("related")) && n > 0) {
    NSString *start = ov_cast<NSString>(ct->parameterForKey(OV_STR("start")));
    // The root is the part named by "start", else the first. When "start" names no part that is
    // found, the type is neither filled in nor checked.
    OVMimeDocument *startPart = start ? d->contentByID(start) : ov_cast<OVMimeDocument>(parts->objectAtIndex(0));
    OVMimeHeader *sct = startPart ? header(startPart, OV_STR("content-type")) : nil;
    if (sct) {
      NSString *type = ov_cast<NSString>(ct->parameterForKey(OV_STR("type")));
      if (!type) {
        ct->setParameter(ov::asId(sct->value()), OV_STR("type"));
      } else if (type->caseInsensitiveCompare(sct->value()) != NSOrderedSame) {
        // Raising here abandons the whole write, but headers completed up to this point stay
        // changed in the document.
        ov::raise(NSInvalidArgumentException, "multipart/related 'type' (%@) does not match that of the 'start' part (%@)",
                  type, sct->value());
      }
    }
  }
}

void prepareSingle(OVMimeDocument *d, Prepared &p) {
  NSData *body = d->convertToData();
  // Empty data rather than nil, since emit() would take a nil body for a multipart.
  if (!body) body = NSData::data();
  p.body = body;
  OVMimeHeader *ct = header(d, OV_STR("content-type"));
  NSString *type = d->contentType();
  OVMimeHeader *cte = header(d, OV_STR("content-transfer-encoding"));
  Transfer start;
  bool scan;
  if (!cte) {
    if (type && type->isEqualToString(OV_STR("text"))) {
      NSString *charset = ct ? ov_cast<NSString>(ct->parameterForKey(OV_STR("charset"))) : nil;
      NSStringEncoding enc = OVMimeDocument::encodingFromCharset(charset);
      if (enc == NSASCIIStringEncoding || enc == NSUTF7StringEncoding) {
        // No header is added yet: the scan below adds one only if the bytes turn out to be 8bit or
        // binary.
        start = Transfer::None;
      } else {
        // Announced as 8bit from the charset alone; the header stays even if the scan finds only
        // ASCII.
        d->addHeader(OV_STR("content-transfer-encoding"), OV_STR("8bit"), nil);
        start = Transfer::EightBit;
      }
      scan = true;
    } else {
      // Bytes of any other type go out base64 whatever they hold.
      d->addHeader(OV_STR("content-transfer-encoding"), OV_STR("base64"), nil);
      start = Transfer::Base64;
      scan = false;
    }
  } else {
    start = transferOf(cte->value());
    // Only 7bit and 8bit are promises about the raw bytes that need checking. Binary allows
    // anything, and the encoded forms transform the body.
    scan = start == Transfer::SevenBit || start == Transfer::EightBit;
  }
  Transfer t = start;
  if (scan) {
    TransferClass k = scanTransferClass(static_cast<const uint8_t *>(body->bytes()), body->length());
    // The verdict can raise the announced encoding but not lower it. A "7bit" body with 8-bit
    // bytes becomes EightBit and its header is rewritten to "8bit"; an "8bit" body of plain ASCII
    // stays EightBit.
    Transfer verdict = k == TransferClass::Binary ? Transfer::Binary
                       : k == TransferClass::EightBit ? (start == Transfer::Binary ? start : Transfer::EightBit)
                                                      : start;
    if (verdict != Transfer::None && verdict != start) {
      setTransfer(d, transferName(verdict), true);
    }
    t = verdict;
  }
  p.transfer = t;
  if (t == Transfer::UUEncode) {
    NSString *name = ct ? ov_cast<NSString>(ct->parameterForKey(OV_STR("name"))) : nil;
    p.uuName = name ? name : OV_STR("untitled");
  }
}

// Changes the document itself, so the completed headers remain after writing. Recurses through
// prepareMultipart() for nested parts.
std::unique_ptr<Prepared> prepare(OVMimeDocument *d, bool isOuter) {
  auto p = std::make_unique<Prepared>();
  p->doc = d;
  if (isOuter) {
    if (!header(d, OV_STR("mime-version"))) d->addHeader(OV_STR("mime-version"), OV_STR("1.0"), nil);
  } else {
    // Only the outermost entity carries the version, so a document that was once written on its
    // own loses it when written as a part.
    d->deleteHeaderNamed(OV_STR("mime-version"));
  }
  id content = d->content();
  // The class of the content decides the path, not the content type: a document labelled multipart
  // whose content is no array is written as a single part.
  bool multipart = isKind(content, NSArray::classObject());
  if (!header(d, OV_STR("content-type"))) {
    if (multipart) {
      d->setContent(content, OV_STR("multipart/mixed"), nil);
    } else if (isKind(content, NSString::classObject())) {
      d->setContent(content, OV_STR("text/plain"), nil);
    } else if (isKind(content, NSData::classObject())) {
      d->setContent(content, OV_STR("application/octet-stream"), nil);
    } else if (!content) {
      d->setContent(ov::asId(OV_STR("")), OV_STR("text/plain"), nil);
    } else {
      // Reached only without a content type. With one, content of another class is left to
      // -convertToData.
      ov::raise(NSInternalInconsistencyException, "[%@ -%s] with bad content", NSStringFromClass(d->isa),
                "rawMimeData:");
    }
  }
  if (multipart) prepareMultipart(d, *p, ov_cast<NSArray>(d->content()));
  else prepareSingle(d, *p);
  return p;
}

void put(ov::text::ByteBuffer &out, const char *s) { out.append(reinterpret_cast<const uint8_t *>(s), strlen(s)); }

void emit(Prepared &p, ov::text::ByteBuffer &out);

// Whether written bytes hold the boundary at a line start (the start of the
// bytes counts as one): a reader would split there.
bool holdsBoundaryLine(const uint8_t *p, size_t n, const uint8_t *b, size_t bl) {
  // The shortest match is two hyphens and the boundary, bl + 2 bytes. This test also keeps the
  // unsigned subtraction in the memchr() length from wrapping.
  if (n < bl + 2) return false;
  for (size_t i = 0; i + bl + 2 <= n;) {
    // Searches only where a whole match still fits. With n = 10, bl = 3 and i = 0 it looks at 6
    // bytes, and a hit at index 5 covers bytes 5 to 9.
    const uint8_t *hit = static_cast<const uint8_t *>(memchr(p + i, '-', n - i - bl - 1));
    if (!hit) return false;
    size_t at = (size_t)(hit - p);
    // A prefix is enough: with boundary "ab" a line "--abc" counts too. A lone CR is taken as a
    // line end as well.
    if ((at == 0 || p[at - 1] == '\n' || p[at - 1] == '\r') && p[at + 1] == '-' && memcmp(p + at + 2, b, bl) == 0) return true;
    i = at + 1;
  }
  return false;
}

// The parts of a multipart body, after the blank line. NO when a part's
// encoded lines hold this boundary at a line start (then nothing is
// finished: the caller writes the entity again under a fresh boundary).
bool emitParts(Prepared &p, ov::text::ByteBuffer &out, bool check) {
  const uint8_t *b = static_cast<const uint8_t *>(p.boundary->bytes());
  size_t bl = p.boundary->length();
  for (auto &part : p.parts) {
    // The CR LF belongs to the delimiter, not to the part before it. For the first part it is also
    // the blank line that ends the container's headers.
    put(out, "\r\n--");
    out.append(b, bl);
    put(out, "\r\n");
    // Taken after the delimiter, so that the check does not find the one just written.
    size_t partStart = out.length;
    emit(*part, out);
    // The bytes written so far stay in `out`; the caller must cut them off before trying again.
    if (check && holdsBoundaryLine(out.data + partStart, out.length - partStart, b, bl)) return false;
  }
  put(out, "\r\n--");
  out.append(b, bl);
  put(out, "--\r\n");
  return true;
}

// The header changes too, so any header lines already written with the old boundary must be
// written again.
void freshBoundary(Prepared &p) {
  OVMimeHeader *ct = p.doc->headerNamed(OV_STR("content-type"));
  NSString *fresh = p.doc->makeBoundary();
  ct->setParameter(ov::asId(fresh), OV_STR("boundary"));
  p.boundary = fresh->dataUsingEncoding(NSASCIIStringEncoding);
}

// The blank line and the body of a single part.
void emitSingleBody(Prepared &p, ov::text::ByteBuffer &out) {
  put(out, "\r\n");
  const uint8_t *src = static_cast<const uint8_t *>(p.body->bytes());
  size_t len = p.body->length();
  switch (p.transfer) {
  case Transfer::Base64: {
    size_t need = base64EncodedLinesLength(len);
    // grow() reserves room for the bound, and the length then advances by what the encoder really
    // wrote.
    out.length += base64EncodeLines(src, len, out.grow(need));
    break;
  }
  case Transfer::Quoted: {
    size_t need = quotedEncodedBound(len);
    out.length += quotedEncode(src, len, out.grow(need));
    break;
  }
  case Transfer::UUEncode: {
    NSMutableData *u = NSMutableData::data();
    uuencodeInto(p.body, u, p.uuName, 0644);
    out.append(static_cast<const uint8_t *>(u->bytes()), u->length());
    break;
  }
  // 7bit, 8bit, binary, an absent header and unknown encodings all go out byte for byte.
  default:
    out.append(src, len);
    break;
  }
}

void emitHeaders(Prepared &p, ov::text::ByteBuffer &out) {
  NSArray *headers = p.doc->_headers;
  NSUInteger n = headers->count();
  for (NSUInteger i = 0; i < n; i++) appendHeaderLine(ov_cast<OVMimeHeader>(headers->objectAtIndex(i)), out);
}

void emit(Prepared &p, ov::text::ByteBuffer &out) {
  if (p.written) {
    out.append(static_cast<const uint8_t *>(p.written->bytes()), p.written->length());
    return;
  }
  OVMimeHeader *length = p.doc->headerNamed(OV_STR("content-length"));
  if (length) {
    // A Content-Length says what is written, not what was read: the body
    // goes first into a buffer of its own.
    ov::text::ByteBuffer body;
    if (p.body) {
      emitSingleBody(p, body);
    } else {
      // Attempts 0 to 7 check for the boundary; attempt 8 does not, so emitParts() returns true
      // and the loop ends after at most nine writes. Headers are not written yet, so only the body
      // is discarded.
      for (int attempt = 0; !emitParts(p, body, attempt < 8); attempt++) {
        body.length = 0;
        freshBoundary(p);
      }
    }
    // (the first CR LF of the body is the blank line)
    length->setValue(NSString::stringWithFormat(OV_STR("%llu"), (unsigned long long)(body.length - 2)));
    emitHeaders(p, out);
    out.append(body.data, body.length);
    return;
  }
  size_t start = out.length;
  emitHeaders(p, out);
  if (p.body) {
    emitSingleBody(p, out);
    return;
  }
  for (int attempt = 0; !emitParts(p, out, attempt < 8); attempt++) {
    // Goes back to before the headers, because they name the old boundary. Earlier output of an
    // enclosing entity is kept.
    out.length = start;
    freshBoundary(p);
    emitHeaders(p, out);
  }
}

} // namespace

// Sent as a message, so that a subclass overriding -rawMimeData: is used here too.
NSMutableData *OVMimeDocument::rawMimeData() { return ov::send<NSMutableData *>(this, OV_SEL(rawMimeData:), (BOOL)YES); }

NSMutableData *OVMimeDocument::rawMimeData(BOOL isOuter) {
  // Declared outside the pool's block, so the output survives when the temporaries of preparing
  // and writing are released.
  ov::text::ByteBuffer out;
  {
    ov::AutoreleasePool pool;
    std::unique_ptr<Prepared> p = prepare(this, isOuter);
    emit(*p, out);
  }
  size_t n = out.length;
  // 4294967295 bytes still pass, one more raises. The test comes before release(), while the
  // buffer still owns its block.
  if (n > 0xffffffffu) ov::raise(NSInvalidArgumentException, "[%@ -%s] document too large", NSStringFromClass(isa), "rawMimeData:");
  // The output block is handed over as it is, without a copy.
  id d = NSMutableData::alloc()->initWithBytesNoCopy(out.release(), (NSUInteger)n, YES);
  return ov_cast<NSMutableData>(ov_cast<NSObject>(d)->autorelease());
}
