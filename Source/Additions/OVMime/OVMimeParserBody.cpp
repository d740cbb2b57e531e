// OVMimeParser, the body side: simple bodies, multipart bodies with child
// parsers, the limits, +documentFromData: and +charsetForXml:.
#include "OVMimePrivate.h"

#include <OrvaneBase/OVCategories.h>

#include <cstring>

using namespace ov::mime;

// ---------------------------------------------------------------------------
// Creation and state

namespace {

// The spare state block of this thread. The guard frees it when the thread
// ends; states freed after that (pools drained late) go straight back.
thread_local void *spareState = nullptr;
thread_local bool spareStateGone = false;
struct SpareStateGuard {
  ~SpareStateGuard() {
    ::operator delete(spareState);
    spareState = nullptr;
    spareStateGone = true;
  }
};
thread_local SpareStateGuard spareStateGuard;

} // namespace

// (AddressSanitizer builds free every block, so that a use after free is caught)
#if defined(__SANITIZE_ADDRESS__)
#define OV_SPARE_STATE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OV_SPARE_STATE 0
#endif
#endif
#ifndef OV_SPARE_STATE
#define OV_SPARE_STATE 1
#endif

void *ParserState::operator new(size_t size) {
  if (!OV_SPARE_STATE) return ::operator new(size);
  if (void *p = spareState) {
    spareState = nullptr;
    return p;
  }
  return ::operator new(size);
}

void ParserState::operator delete(void *p) {
  if (!OV_SPARE_STATE || spareState || spareStateGone) {
    ::operator delete(p);
    return;
  }
  (void)&spareStateGuard; // (registers its destructor in this thread)
  spareState = p;
}

OVMimeParser *OVMimeParser::mimeParser() { return ov_cast<OVMimeParser>(OVMimeParser::alloc()->init()->autorelease()); }

// Starts with ASCII as the text encoding and leaves the child, context and boundary unset, since
// those depend on headers not read yet. The call to charClasses() must come before any scanning,
// because the inline character tests read the tables it builds without checking that they exist.
OVMimeParser *OVMimeParser::init() {
  charClasses();
  _data = NSMutableData::new_();
  _document = ov_cast<OVMimeDocument>(OVMimeDocument::alloc()->init());
  _defaultEncoding = NSASCIIStringEncoding;
  _state = new ParserState();
  return this;
}

// The child, context and boundary may never have been made, hence the tests. The child goes before
// the state because its own state holds a pointer to the part counter of the outermost parser.
void OVMimeParser::dealloc() {
  if (_data) _data->release();
  if (_child) _child->release();
  if (_context) _context->release();
  if (_boundary) _boundary->release();
  if (_document) _document->release();
  delete _state;
  ov::sendSuper<void>(OVMimeParser::classObject(), this, OV_SEL(dealloc));
}

NSString *OVMimeParser::description() {
  NSMutableString *s = NSMutableString::string();
  s->appendFormat(OV_STR("OVMimeParser <%llx> -\n"), (unsigned long long)(uintptr_t)this);
  s->appendString(_document->description());
  return s;
}

void OVMimeParser::expectNoHeaders() {
  if (!_flags.complete) _flags.inBody = 1;
}
void OVMimeParser::setIsHttp() { _flags.isHttp = 1; }
void OVMimeParser::setBuggyQuotes(BOOL flag) { _flags.buggyQuotes = flag ? 1 : 0; }
void OVMimeParser::setDefaultCharset(NSString *aName) {
  NSStringEncoding e = OVMimeDocument::encodingFromCharset(aName);
  _defaultEncoding = e ? e : NSASCIIStringEncoding;
}
BOOL OVMimeParser::isInHeaders() { return !_flags.inBody && !_flags.complete; }
BOOL OVMimeParser::isInBody() { return _flags.inBody; }
// Damaged content (a missing closing boundary, a refused part) is kept, but
// only lenient parsing calls such a message complete.
BOOL OVMimeParser::isComplete() { return _flags.complete && !_flags.hadErrors && !(_state->damaged && !_state->lenient); }
BOOL OVMimeParser::isHttp() { return _flags.isHttp; }

// For this and the next two limits, 0 restores the default; it does not mean unlimited.
void OVMimeParser::setMaximumHeaderBytes(NSUInteger n) { _state->maxHeaderBytes = n ? n : OVMimeDefaultMaximumHeaderBytes; }
void OVMimeParser::setMaximumDepth(NSUInteger n) { _state->maxDepth = n ? n : OVMimeDefaultMaximumDepth; }
void OVMimeParser::setMaximumParts(NSUInteger n) { _state->maxParts = n ? n : OVMimeDefaultMaximumParts; }
NSUInteger OVMimeParser::maximumHeaderBytes() { return _state->maxHeaderBytes; }
NSUInteger OVMimeParser::maximumDepth() { return _state->maxDepth; }
NSUInteger OVMimeParser::maximumParts() { return _state->maxParts; }

void OVMimeParser::_makeChild() {
  if (_child) _child->release();
  _child = OVMimeParser::new_();
  if (_flags.buggyQuotes) _child->setBuggyQuotes(YES);
  _child->_defaultEncoding = _defaultEncoding;
  ParserState &c = *_child->_state;
  c.maxHeaderBytes = _state->maxHeaderBytes;
  c.maxDepth = _state->maxDepth;
  c.maxParts = _state->maxParts;
  c.depth = _state->depth + 1;
  c.parts = _state->parts;
  c.defects = _state->defects;
  c.lenient = _state->lenient;
  if (c.lenient) {
    NSString *sub = _document->contentSubtype();
    c.digestPart = sub && sub->isEqualToString(OV_STR("digest"));
  }
}

// ---------------------------------------------------------------------------
// Bodies

namespace {

NSString *const kType = OV_STR("Type");

// Ends the parse as failed: logged already, -isComplete answers NO.
BOOL fail(OVMimeParser *self) {
  self->_flags.hadErrors = 1;
  self->_flags.inBody = 0;
  self->_flags.complete = 1;
  return NO;
}

// Saturates instead of wrapping: 0x100000005 gives 0xffffffff, where a plain cast to a 32-bit
// NSUInteger would give 5.
NSUInteger clamp32(uint64_t v) { return v > 0xffffffffull ? 0xffffffffu : (NSUInteger)v; }

// Compares the exact class, so a subclass of the chunked context does not count. A null context
// answers false.
bool isChunked(OVMimeCodingContext *c) { return c && c->isa == OVMimeChunkedDecoderContext::classObject(); }

// Log texts show at most this many bytes of the data they mention.
constexpr NSUInteger kShownBytes = 1000;

// Stores the decoded body as text (in its charset) or as bytes.
void storeBody(OVMimeParser *self) {
  ParserState &st = *self->_state;
  self->_flags.inBody = 0;
  self->_flags.complete = 1;
  OVMimeDocument *doc = self->_document;
  OVMimeHeader *ct = headerOf(doc, OV_STR("content-type"));
  NSString *type = ct ? ov_cast<NSString>(ct->objectForKey(ov::asId(kType))) : nil;
  NSString *sub = ct ? ov_cast<NSString>(ct->objectForKey(ov::asId(OV_STR("Subtype")))) : nil;
  if (!type && self->_state->digestPart) {
    // RFC 2046 5.1.5: the parts of a digest are messages by default.
    ct = ov_cast<OVMimeHeader>(OVMimeHeader::alloc()->initWithName(OV_STR("content-type"), OV_STR("message/rfc822"), nil));
    ov::Ref<OVMimeHeader> keep = ov::adopt(ct);
    ct->setObject(ov::asId(OV_STR("message")), ov::asId(kType));
    ct->setObject(ov::asId(OV_STR("rfc822")), ov::asId(OV_STR("Subtype")));
    ov::send<void>(doc, OV_SEL(setHeader:), ct);
    type = OV_STR("message");
    sub = OV_STR("rfc822");
  }
  if (!type) {
    if (doc->contentFile()) {
      type = OV_STR("application");
      sub = OV_STR("octet-stream");
    } else {
      type = OV_STR("text");
      sub = OV_STR("plain");
    }
  }
  const uint8_t *bytes = st.ownBody ? st.body.data : static_cast<const uint8_t *>(self->_data->bytes());
  size_t length = st.ownBody ? st.body.length : self->_data->length();
  if (length > 0xffffffffu) {
    logDefect(self, st.bodyStart, OV_STR("limit-exceeded"), OV_STR("Message body larger than %u bytes"), 0xffffffffu);
    fail(self);
    return;
  }
  if (type->isEqualToString(OV_STR("text")) && !(sub && sub->isEqualToString(OV_STR("xml")))) {
    NSStringEncoding enc = self->_defaultEncoding;
    if (!ct) {
      ct = ov_cast<OVMimeHeader>(OVMimeHeader::alloc()->initWithName(OV_STR("content-type"), OV_STR("text/plain"), nil));
      ov::Ref<OVMimeHeader> keep = ov::adopt(ct);
      ct->setObject(ov::asId(type), ov::asId(kType));
      if (sub) ct->setObject(ov::asId(sub), ov::asId(OV_STR("Subtype")));
      ov::send<void>(doc, OV_SEL(setHeader:), ct);
    } else if (NSString *charset = ov_cast<NSString>(ct->parameterForKey(OV_STR("charset")))) {
      enc = OVMimeDocument::encodingFromCharset(charset);
      if (!enc) addDefect(self, st.bodyStart, OV_STR("unknown-charset"), OV_STR(""));
    }
    NSString *text = stringFromBytes(bytes ? bytes : reinterpret_cast<const uint8_t *>(""), length, enc);
    if (text) {
      // The label follows the text only when the conversion succeeded.
      if (enc != NSASCIIStringEncoding) ct->setParameter(ov::asId(OVMimeDocument::charsetFromEncoding(enc)), OV_STR("charset"));
      ov::send<void>(doc, OV_SEL(setContent:), text);
      st.body.length = 0;
      self->_data->setLength(0);
      return;
    }
  }
  if (st.ownBody) {
    // The decoded bytes become the content as they are: no copy.
    NSData *content = length ? ov_cast<NSData>(NSData::alloc()->initWithBytesNoCopy(st.body.release(), (NSUInteger)length, YES))
                             : ov_cast<NSData>(NSData::data()->retain());
    ov::send<void>(doc, OV_SEL(setContent:), content);
    content->release();
    return;
  }
  ov::send<void>(doc, OV_SEL(setContent:), self->_data);
  // The content holds its own copy; the working buffer is not needed any more.
  self->_data->release();
  self->_data = NSMutableData::new_();
}

// The bytes of `d` from `used` on lie beyond the announced length.
void ignoreExcess(OVMimeParser *self, NSData *d, NSUInteger used) {
  ParserState &st = *self->_state;
  NSUInteger excess = d->length() - used;
  NSUInteger shown = excess > kShownBytes ? kShownBytes : excess;
  st.reportedExcess = true;
  logDefect(self, st.pieceOffset + used, OV_STR("excess-data"), OV_STR("Excess data ignored: %@"),
            d->subdataWithRange(NSMakeRange(used, shown)));
  keepExcess(self, static_cast<const uint8_t *>(d->bytes()) + used, excess, st.pieceOffset + used);
}

BOOL simpleBody(OVMimeParser *self, NSData *d) {
  ParserState &st = *self->_state;
  OVMimeDocument *doc = self->_document;
  OVMimeHeader *ct = headerOf(doc, OV_STR("content-type"));
  NSString *type = ct ? ov_cast<NSString>(ct->objectForKey(ov::asId(kType))) : nil;
  if (type && type->isEqualToString(OV_STR("multipart"))) {
    logDefect(self, st.pieceOffset, OV_STR("invalid-content-type"), OV_STR("multipart decode attempt without boundary"));
    self->_flags.inBody = 0;
    self->_flags.complete = 1;
    return NO;
  }
  NSUInteger len = d ? d->length() : 0;
  NSUInteger used = len;
  if (st.expect && st.rawBody > st.expect) {
    used = len - (NSUInteger)(st.rawBody - st.expect);
    st.rawBody = st.expect;
    self->_rawBodyLength = clamp32(st.rawBody);
  }
  OVMimeCodingContext *con = self->_context;
  bool end = d == nil;
  if (end) {
    // The input ended: a body announced longer, or a chunked body without
    // its last chunk, is kept as far as it came but the parse failed.
    if (st.expect && st.rawBody < st.expect) {
      logDefect(self, st.bodyStart + st.rawBody, OV_STR("truncated-body"), OV_STR("Body ended after %llu of %llu announced bytes"),
                (unsigned long long)st.rawBody, (unsigned long long)st.expect);
      self->_flags.hadErrors = 1;
    } else if (isChunked(con) && !con->_atEnd) {
      logDefect(self, st.bodyStart + st.rawBody, OV_STR("truncated-body"), OV_STR("Chunked body ended before its last chunk"));
      self->_flags.hadErrors = 1;
    }
    // The context flushes what it holds (a last quad, a uuencoded body).
    con->setAtEnd(YES);
  }
  if (st.ownBody) decodeOwnBody(self, con, d ? static_cast<const uint8_t *>(d->bytes()) : nullptr, used);
  else ov::send<BOOL>(self, OV_SEL(decodeData:fromRange:intoData:withContext:), d, NSMakeRange(0, used), self->_data, con);
  bool chunkError = isChunked(con) && ov_cast<OVMimeChunkedDecoderContext>(con)->_chunk.error;
  if (chunkError) {
    logDefect(self, st.pieceOffset, OV_STR("bad-chunk"), OV_STR("Bad chunk size or chunked body too large"));
    self->_flags.hadErrors = 1;
  }
  if (!con->atEnd() && !chunkError) {
    if (st.expect == 0 || st.expect > st.rawBody) return YES;
    con->setAtEnd(YES);
    if (st.ownBody) decodeOwnBody(self, con, nullptr, 0);
    else ov::send<BOOL>(self, OV_SEL(decodeData:fromRange:intoData:withContext:), NSData::data(), NSMakeRange(0, 0),
                        self->_data, con);
  }
  storeBody(self);
  // (reported after the body, as a later piece would be)
  if (used < len) ignoreExcess(self, d, used);
  return NO;
}

// Bytes of a part to the child parser, without a copy; the child's answer.
bool feedChild(OVMimeParser *child, const uint8_t *p, size_t n) {
  ov::AutoreleasePool pool;
  ov::Ref<NSData> view =
      ov::adopt(ov_cast<NSData>(NSData::alloc()->initWithBytesNoCopy(const_cast<uint8_t *>(p), (NSUInteger)n, NO)));
  return child->parse(view);
}

// A part's bytes (the rest of them when the part was streamed) to the child
// parser; its document becomes a part. `offset` is the own offset of the
// part's first byte.
bool handPart(OVMimeParser *self, const uint8_t *p, size_t n, uint64_t offset) {
  ParserState &st = *self->_state;
  bool streamed = st.partOpen;
  if (!streamed && ++*st.parts > st.maxParts) {
    logDefect(self, offset, OV_STR("limit-exceeded"), OV_STR("Multipart message with more than %u parts"), st.maxParts);
    fail(self);
    return false;
  }
  OVMimeParser *child = self->_child;
  if (streamed) offset = st.partStart;
  else child->_state->base = st.base + offset;
  {
    ov::AutoreleasePool pool;
    // (an empty piece is the end of the input)
    bool more = streamed && n == 0 ? true : feedChild(child, p, n);
    if (more) child->parse(nil);
    if (streamed) {
      child->_state->holdInto = nullptr;
      flushHeldDefects(self);
      st.partOpen = st.partHeld = st.partMidLine = st.partBody = false;
    }
    // Damage inside the part (kept content) is damage of the whole.
    if (child->_state->damaged) st.damaged = true;
    bool parsed = child->_flags.complete && !child->_flags.hadErrors;
    bool added = false;
    if (parsed || st.lenient) {
      try {
        ov::send<void>(self->_document, OV_SEL(addContent:), child->_document);
        added = true;
      } catch (const ov::Exception &) {
      }
    }
    if (!parsed || !added) {
      if (!added) logDefect(self, offset, OV_STR("part-refused"), OV_STR("Failed to decode section of multipart"));
      else addDefect(self, offset, OV_STR("part-refused"), OV_STR(""));
      st.damaged = true;
    }
  }
  self->_makeChild();
  return true;
}

// Own offset of the multipart buffer's first byte.
uint64_t bufferOffset(ParserState &st) { return st.dataBase; }

// A part in progress goes to its child as it arrives once this much of it
// has waited; shorter parts are handed whole when their delimiter comes.
constexpr size_t kStreamFrom = 64 * 1024;

// The end of the bytes of the part in progress that no delimiter line can
// take back: before the first place a boundary may still start, less the
// line break in front of it (which would belong to the delimiter).
size_t settledEnd(ParserState &st, const uint8_t *buf, size_t n) {
  size_t c = st.finder.atLineStart ? st.finder.pos : n;
  if (c > n) c = n;
  if (c > st.sectionStart && buf[c - 1] == '\n') {
    c--;
    if (c > st.sectionStart && buf[c - 1] == '\r') c--;
  } else if (c > st.sectionStart && buf[c - 1] == '\r') {
    c--;
  }
  return c;
}

// Whether the child, its headers read, decodes the rest of its part the same
// in pieces as whole: no announced length or chunked coding could end its
// body early, and its transfer encoding is one taken without a log line.
bool streamsBody(OVMimeParser *child) {
  OVMimeDocument *doc = child->_document;
  if (!child->_flags.inBody || child->_context) return false;
  if (headerOf(doc, OV_STR("content-length")) || headerOf(doc, OV_STR("transfer-encoding"))) return false;
  OVMimeHeader *cte = headerOf(doc, OV_STR("content-transfer-encoding"));
  if (!cte) return true;
  NSString *v = cte->value()->lowercaseString();
  if (v->length() == 0) return false;
  unichar c = v->characterAtIndex(0);
  return c == '7' || c == '8' || v->isEqualToString(OV_STR("base64")) || v->isEqualToString(OV_STR("quoted-printable")) ||
         v->isEqualToString(OV_STR("binary"));
}

// Hands the settled bytes of a long part in progress to the child. Its header
// lines go one at a time, so that no piece carries both the end of the
// child's headers and bytes of its body: once they are read, the rest streams
// when the child decodes it the same in pieces, else it waits for the part's
// end as a shorter part would.
void streamPart(OVMimeParser *self, const uint8_t *buf, size_t n) {
  ParserState &st = *self->_state;
  size_t end = settledEnd(st, buf, n);
  if (end <= st.sectionStart) return;
  OVMimeParser *child = self->_child;
  if (!st.partOpen) {
    // (a part beyond the limit is refused at its end, as it would be whole)
    if (end - st.sectionStart < kStreamFrom || *st.parts >= st.maxParts) return;
    ++*st.parts;
    st.partStart = bufferOffset(st) + st.sectionStart;
    child->_state->base = st.base + st.partStart;
    child->_state->holdInto = &st.held;
    st.partOpen = true;
  }
  size_t at = st.sectionStart;
  while (at < end && child->isInHeaders()) {
    const uint8_t *p = buf + at;
    const uint8_t *brk = p;
    while (brk < buf + end && *brk != '\r' && *brk != '\n') brk++;
    if (brk == buf + end) {
      feedChild(child, p, (size_t)(end - at));
      st.partMidLine = true;
      at = end;
      break;
    }
    size_t lineEnd = (size_t)(brk - buf) + 1;
    if (*brk == '\r') {
      if (lineEnd == end) break; // CR or CR LF: the next byte tells
      if (buf[lineEnd] == '\n') {
        lineEnd++;
      } else if (brk == p && !st.partMidLine) {
        // A blank line of a lone CR ends the headers only with the byte after
        // it, a body byte: the rest goes when the part ends.
        st.partHeld = true;
        break;
      }
    }
    feedChild(child, p, lineEnd - at);
    st.partMidLine = false;
    at = lineEnd;
  }
  if (!st.partHeld && at < end && !child->isInHeaders()) {
    if (st.partBody || streamsBody(child)) {
      st.partBody = true;
      feedChild(child, buf + at, end - at);
      at = end;
    } else {
      st.partHeld = true;
    }
  }
  st.sectionStart = at;
}

// How a scan of the buffer ended: more input is needed, the body is over (also after a failure),
// or a boundary at the announced end lacks only its line break.
enum class Scanned { NeedMore, Complete, NeedEndOfLine };

Scanned scanParts(OVMimeParser *self, const uint8_t *buf, size_t n) {
  ParserState &st = *self->_state;
  if (!self->_boundary) {
    // Nothing to split at any more (a caller replaced the content type).
    self->_flags.inBody = 0;
    self->_flags.complete = 1;
    return Scanned::Complete;
  }
  const uint8_t *b = static_cast<const uint8_t *>(self->_boundary->bytes());
  size_t blen = self->_boundary->length();
  // Set again below while a boundary candidate waits for its line break; a
  // candidate that turned out to be none must not leave it set.
  self->_flags.wantEndOfLine = 0;
  for (;;) {
    size_t at;
    if (!st.finder.find(buf, n, b, blen, &at)) break;
    size_t lineEnd = 0;
    BoundaryLine bl = examineBoundaryLine(buf, n, at + blen, &lineEnd);
    if (bl == BoundaryLine::NeedMore) {
      self->_flags.wantEndOfLine = 1; // looked at again when more bytes arrive
      break;
    }
    if (bl == BoundaryLine::NotBoundary) {
      st.finder.skip(at);
      continue;
    }
    self->_flags.wantEndOfLine = 0;
    bool closing = bl == BoundaryLine::Close;
    if (!st.haveBoundaryLine) {
      if (closing) {
        // The close delimiter before any delimiter: no parts, and what
        // follows is the epilogue.
        addDefect(self, bufferOffset(st) + at, OV_STR("no-boundary-line"), OV_STR(""));
        self->_document->setContent(ov::asId(NSMutableArray::array()));
        self->_flags.inBody = 0;
        self->_flags.complete = 1;
        st.epilogue = true;
        return Scanned::Complete;
      }
      // The first boundary: what came before was the preamble.
      st.haveBoundaryLine = true;
      st.sectionStart = lineEnd;
      st.finder.reset(lineEnd);
      OVMimeHeader *ct = headerOf(self->_document, OV_STR("content-type"));
      if (NSString *cs = ct ? ov_cast<NSString>(ct->parameterForKey(OV_STR("charset"))) : nil) self->setDefaultCharset(cs);
      self->_makeChild();
      continue;
    }
    // Two delimiter lines in a row have no part between them (unless the
    // part went to its child already).
    if (at > st.sectionStart || st.partOpen) {
      size_t partEnd = at > st.sectionStart ? at : st.sectionStart;
      if (partEnd == st.sectionStart) {
      } else if (buf[partEnd - 1] == '\n') {
        partEnd--;
        if (partEnd > st.sectionStart && buf[partEnd - 1] == '\r') partEnd--;
      } else if (buf[partEnd - 1] == '\r') {
        partEnd--;
      }
      if (!handPart(self, buf + st.sectionStart, partEnd - st.sectionStart, bufferOffset(st) + st.sectionStart))
        return Scanned::Complete;
    }
    st.sectionStart = lineEnd;
    st.finder.reset(lineEnd);
    if (closing) {
      self->_flags.inBody = 0;
      self->_flags.complete = 1;
      st.epilogue = true;
      return Scanned::Complete; // the epilogue is dropped
    }
  }
  return Scanned::NeedMore;
}

// The body ended (input, announced length or chunked end) before the close
// delimiter: the part in progress goes to its child as any part would, and
// a body without any delimiter line is kept as data.
void endMultipart(OVMimeParser *self, const uint8_t *buf, size_t n) {
  ParserState &st = *self->_state;
  logDefect(self, bufferOffset(st) + n, st.haveBoundaryLine ? OV_STR("missing-closing-boundary") : OV_STR("no-boundary-line"),
            OV_STR("Multipart ended without its closing boundary"));
  st.damaged = true;
  if (!st.haveBoundaryLine) {
    ov::send<void>(self->_document, OV_SEL(setContent:), NSData::dataWithBytes(buf, (NSUInteger)n));
  } else if (n > st.sectionStart || st.partOpen) {
    size_t from = st.sectionStart < n ? st.sectionStart : n;
    handPart(self, buf + from, n - from, bufferOffset(st) + from);
  }
  self->_flags.inBody = 0;
  self->_flags.complete = 1;
}

BOOL multipartBody(OVMimeParser *self, NSData *d) {
  ParserState &st = *self->_state;
  if (st.depth >= st.maxDepth) {
    logDefect(self, st.pieceOffset, OV_STR("limit-exceeded"), OV_STR("Multipart nesting deeper than %u levels"), st.maxDepth);
    return fail(self);
  }
  NSData *src = d;
  ov::Ref<NSData> bounded;
  NSUInteger used = d ? d->length() : 0;
  if (d && st.expect && st.rawBody > st.expect) {
    // The announced length bounds a multipart body as it bounds any body.
    used = d->length() - (NSUInteger)(st.rawBody - st.expect);
    st.rawBody = st.expect;
    self->_rawBodyLength = clamp32(st.rawBody);
    bounded = ov::adopt(ov_cast<NSData>(
        NSData::alloc()->initWithBytesNoCopy(const_cast<void *>(d->bytes()), used, NO)));
    src = bounded.get();
  }
  ov::Ref<NSMutableData> dechunked;
  OVMimeCodingContext *con = self->_context;
  if (st.chunkedMultipart && d) {
    // HTTP chunked coding comes off first; the boundaries are in what it gives.
    dechunked = ov::adopt(NSMutableData::new_());
    ov::send<BOOL>(self, OV_SEL(decodeData:fromRange:intoData:withContext:), d, NSMakeRange(0, d->length()),
                   dechunked.get(), con);
    if (ov_cast<OVMimeChunkedDecoderContext>(con)->_chunk.error) {
      logDefect(self, st.pieceOffset, OV_STR("bad-chunk"), OV_STR("Bad chunk size or chunked body too large"));
      return fail(self);
    }
    src = dechunked.get();
  }
  NSUInteger len = src ? src->length() : 0;
  bool direct = self->_data->length() == 0;
  const uint8_t *buf;
  size_t n;
  if (direct) {
    buf = src ? static_cast<const uint8_t *>(src->bytes()) : nullptr;
    n = len;
    // (offsets inside a chunked body count its decoded bytes)
    st.dataBase = st.pieceOffset;
  } else {
    if (len) self->_data->appendBytes(src->bytes(), len);
    buf = static_cast<const uint8_t *>(self->_data->bytes());
    n = self->_data->length();
  }
  static const uint8_t empty[1] = {0};
  if (!buf) buf = empty;
  Scanned r = scanParts(self, buf, n);
  bool ended = d == nil || (st.expect && st.expect <= st.rawBody) || (st.chunkedMultipart && con->_atEnd);
  if (r != Scanned::Complete && ended) {
    if (self->_flags.wantEndOfLine) {
      // A boundary line still waiting for its line break is read as if the
      // break had come.
      if (direct) self->_data->appendBytes(buf, (NSUInteger)n);
      self->_data->appendBytes("\r\n", 2);
      buf = static_cast<const uint8_t *>(self->_data->bytes());
      n = self->_data->length() - 2;
      direct = false;
      r = scanParts(self, buf, n + 2);
      self->_flags.wantEndOfLine = 0;
    }
    if (r != Scanned::Complete) endMultipart(self, buf, n);
    r = Scanned::Complete;
  }
  if (r == Scanned::Complete) {
    self->_data->setLength(0);
    if (d && used < d->length()) ignoreExcess(self, d, used);
    return NO;
  }
  // A long part in progress goes on to its child rather than waiting here.
  if (st.haveBoundaryLine && !st.partHeld) streamPart(self, buf, n);
  // Keep only what a later call needs: the part in progress, or the place
  // where the boundary search goes on; before the first delimiter line all
  // of it (it becomes the content when no delimiter line ever comes).
  // (The byte before the search position stays: it tells a line start.)
  size_t searchFrom = st.finder.pos > 0 ? st.finder.pos - 1 : 0;
  size_t keep = !st.haveBoundaryLine ? 0 : st.sectionStart < searchFrom ? st.sectionStart : searchFrom;
  // A streamed part that went on to its child up to the last byte, no line
  // break in it, needs nothing kept: the next piece is read in place, not
  // copied here (the byte before it is known to start no line).
  if (st.partOpen && st.sectionStart == n && n && !st.finder.atLineStart && st.finder.pos == n && buf[n - 1] != '\n' &&
      buf[n - 1] != '\r')
    keep = n;
  if (direct) {
    self->_data->appendBytes(buf + keep, (NSUInteger)(n - keep));
  } else if (keep) {
    self->_data->replaceBytesInRange(NSMakeRange(0, (NSUInteger)keep), nullptr, 0);
  }
  st.dataBase += keep;
  st.sectionStart -= st.haveBoundaryLine ? keep : 0;
  st.finder.pos -= keep;
  self->_bytes = static_cast<unsigned char *>(self->_data->mutableBytes());
  self->_dataEnd = self->_data->length();
  self->_sectionStart = (NSUInteger)st.sectionStart;
  self->_lineStart = (NSUInteger)st.finder.pos;
  return YES;
}

} // namespace

BOOL OVMimeParser::_decodeBody(NSData *d) {
  ParserState &st = *_state;
  NSUInteger len = d ? d->length() : 0;
  st.pieceOffset = st.bodyStart + st.rawBody;
  st.rawBody += len;
  _rawBodyLength = clamp32(st.rawBody);
  if (st.rawBody > 0xffffffffull) {
    logDefect(this, st.pieceOffset, OV_STR("limit-exceeded"), OV_STR("Message body larger than %u bytes"), 0xffffffffu);
    return fail(this);
  }
  if (!_context) {
    uint64_t length;
    bool overflow;
    if (contentLengthValue(_document, &length, &overflow) && overflow) {
      logDefect(this, st.bodyStart, OV_STR("invalid-header"), OV_STR("Bad value for content-length header (%@)"),
                headerOf(_document, OV_STR("content-length"))->value());
      return fail(this);
    }
    // Content-Length is no MIME field: lenient mail parsing does not trust it.
    st.expect = st.lenient && !_flags.isHttp ? 0 : length;
    OVMimeHeader *te = headerOf(_document, OV_STR("transfer-encoding"));
    bool chunked = false;
    if (te) {
      if (te->value()->lowercaseString()->isEqualToString(OV_STR("chunked"))) {
        st.expect = 0;
        chunked = true;
      }
    } else {
      te = headerOf(_document, OV_STR("content-transfer-encoding"));
    }
    _expect = clamp32(st.expect);
    _context = ov_cast<OVMimeCodingContext>(ov::send<id>(this, OV_SEL(contextFor:), te));
    _context->retain();
    if (te && _context->isa == OVMimeCodingContext::classObject()) {
      // -contextFor: logged a value it does not know (7bit, 8bit and binary are known)
      NSString *v = te->value()->lowercaseString();
      unichar c = v->length() ? v->characterAtIndex(0) : 0;
      if (c == 0) addDefect(this, st.bodyStart, OV_STR("unknown-transfer-encoding"),
                            NSString::stringWithFormat(OV_STR("Bad value for %@ header - assume binary encoding"), te->name()));
      else if (c != '7' && c != '8' && !v->isEqualToString(OV_STR("binary")))
        addDefect(this, st.bodyStart, OV_STR("unknown-transfer-encoding"),
                  NSString::stringWithFormat(OV_STR("contextFor: - unknown header (%@) ... assumed binary encoding"), te->name()));
    }
    st.chunkedMultipart = chunked && _boundary && isChunked(_context);
    st.multipart = _boundary != nil;
    st.ownBody = !st.multipart && isOwnContext(_context);
  }
  if (_context->atEnd()) {
    _flags.inBody = 0;
    _flags.complete = 1;
    if (len) {
      int shown = (int)(len > kShownBytes ? kShownBytes : len);
      st.reportedExcess = true;
      logDefect(this, st.pieceOffset, OV_STR("excess-data"), OV_STR("Additional data (%*.*s) ignored after parse complete"), shown,
                shown, d->bytes());
      keepExcess(this, static_cast<const uint8_t *>(d->bytes()), len, st.pieceOffset);
    }
    return NO;
  }
  return st.multipart ? multipartBody(this, d) : simpleBody(this, d);
}

// ---------------------------------------------------------------------------
// One-call conveniences

OVMimeDocument *OVMimeParser::documentFromData(NSData *mimeData) {
  OVMimeParser *p = mimeParser();
  if (p->parse(mimeData)) p->parse(nil);
  if (!p->isComplete()) return nil;
  // The document is owned by the parser, which may be freed first; retaining and autoreleasing
  // lets the result outlive it.
  return ov_cast<OVMimeDocument>(ov_cast<NSObject>(p->_document->retain())->autorelease());
}

// Returns nil for missing data or when no charset is found. The name is built in a fixed buffer of
// 32 bytes, its terminator included, and copied into a string.
NSString *OVMimeParser::charsetForXml(NSData *xml) {
  char out[32];
  if (!xml || !ov::mime::charsetForXml(static_cast<const uint8_t *>(xml->bytes()), xml->length(), out)) return nil;
  return makeAsciiString(out, strlen(out));
}

// ---------------------------------------------------------------------------

OV_REGISTER_CLASS(OVMimeParser, NSObject) {
  using P = OVMimeParser;
  cls.ivar("data", &P::_data);
  cls.ivar("bytes", &P::_bytes);
  cls.ivar("dataEnd", &P::_dataEnd);
  cls.ivar("sectionStart", &P::_sectionStart);
  cls.ivar("lineStart", &P::_lineStart);
  cls.ivar("lineEnd", &P::_lineEnd);
  cls.ivar("input", &P::_input);
  cls.ivar("expect", &P::_expect);
  cls.ivar("rawBodyLength", &P::_rawBodyLength);
  cls.ivar("flags", &P::_flags, "{?=b1b1b1b1b1b1}");
  cls.ivar("boundary", &P::_boundary);
  cls.ivar("document", &P::_document);
  cls.ivar("child", &P::_child);
  cls.ivar("context", &P::_context);
  cls.ivar("_defaultEncoding", &P::_defaultEncoding);
  cls.classMethod<&P::mimeParser>("mimeParser");
  cls.classMethod<&P::documentFromData>("documentFromData:");
  cls.classMethod<&P::charsetForXml>("charsetForXml:");
  cls.method<&P::init>("init");
  cls.method<&P::dealloc>("dealloc");
  cls.method<&P::mimeDocument>("mimeDocument");
  cls.method<&P::document>("document");
  cls.method<&P::data>("data");
  cls.method<&P::description>("description");
  cls.method<&P::parse>("parse:");
  cls.method<&P::expectNoHeaders>("expectNoHeaders");
  cls.method<&P::expectNoBody>("expectNoBody");
  cls.method<&P::setLenient>("setLenient:");
  cls.method<&P::isLenient>("isLenient");
  cls.method<&P::defects>("defects");
  cls.method<&P::excessData>("excessData");
  cls.method<&P::setIsHttp>("setIsHttp");
  cls.method<&P::setBuggyQuotes>("setBuggyQuotes:");
  cls.method<&P::setDefaultCharset>("setDefaultCharset:");
  cls.method<&P::isInHeaders>("isInHeaders");
  cls.method<&P::isInBody>("isInBody");
  cls.method<&P::isComplete>("isComplete");
  cls.method<&P::isHttp>("isHttp");
  cls.method<&P::setMaximumHeaderBytes>("setMaximumHeaderBytes:");
  cls.method<&P::setMaximumDepth>("setMaximumDepth:");
  cls.method<&P::setMaximumParts>("setMaximumParts:");
  cls.method<&P::maximumHeaderBytes>("maximumHeaderBytes");
  cls.method<&P::maximumDepth>("maximumDepth");
  cls.method<&P::maximumParts>("maximumParts");
  cls.method<&P::parseHeader>("parseHeader:");
  cls.method<&P::scanHeaderBody>("scanHeaderBody:into:");
  cls.method<&P::scanName>("scanName:");
  cls.method<&P::scanPastSpace>("scanPastSpace:");
  cls.method<&P::scanSpecial>("scanSpecial:");
  cls.method<&P::scanToken>("scanToken:");
  cls.method<&P::_scanHeaderParameters>("_scanHeaderParameters:into:");
  cls.method<&P::_unfoldHeader>("_unfoldHeader");
  cls.method<&P::_decodeHeader>("_decodeHeader");
  cls.method<&P::contextFor>("contextFor:");
  cls.method<&P::decodeData>("decodeData:fromRange:intoData:withContext:");
  cls.method<&P::_decodeBody>("_decodeBody:");
  cls.method<&P::_makeChild>("_child");
}
