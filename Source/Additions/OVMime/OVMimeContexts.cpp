// Transfer-decoding contexts and the parser operations that choose and feed
// them (-contextFor:, -decodeData:fromRange:intoData:withContext:).
#include "OVMimePrivate.h"

#include <OrvaneBase/OVCategories.h>

#include <cstring>

using namespace ov::mime;

namespace ov::mime {
// Runs once the chunk decoder has reached its end, on the footer bytes gathered across all pieces,
// including the blank line that closes them.
bool parseFooterBlock(OVMimeParser *parser, const uint8_t *p, size_t n);
}

// ---------------------------------------------------------------------------
// The plain context: bytes pass unchanged.

BOOL OVMimeCodingContext::decodeData(const void *sData, NSUInteger length, NSMutableData *dData) {
  // A nil source reaches this as a null pointer with length 0, so an empty piece must not touch
  // the pointer.
  if (length) dData->appendBytes(sData, length);
  return YES;
}

// The "copy" is the same object retained, so decoding through either reference advances the state
// of both. The subclasses inherit this.
id OVMimeCodingContext::copyWithZone(NSZone *) { return retain(); }

OV_REGISTER_CLASS(OVMimeCodingContext, NSObject) {
  cls.ivar("atEnd", &OVMimeCodingContext::_atEnd);
  cls.protocol("NSCopying");
  cls.method<&OVMimeCodingContext::atEnd>("atEnd");
  cls.method<&OVMimeCodingContext::setAtEnd>("setAtEnd:");
  cls.method<&OVMimeCodingContext::decodeData>("decodeData:length:intoData:");
  cls.method<&OVMimeCodingContext::copyWithZone>("copyWithZone:");
}

// ---------------------------------------------------------------------------
// Room for up to `room` decoded bytes at the end of dData; the caller trims
// dData to what it wrote. NSData lengths are 32-bit, so a larger total raises.

static uint8_t *growForDecoding(Class cls, NSMutableData *dData, uint64_t room) {
  // Subtracting on the right keeps the test from wrapping: with old = 0xfffffff0 only 15 more
  // bytes fit, so room = 16 raises.
  NSUInteger old = dData->length();
  if (room > 0xffffffffull - old) ov::raise(NSInvalidArgumentException, "[%@ -%s] decoded data too large",
                                            NSStringFromClass(cls), "decodeData:length:intoData:");
  dData->setLength(old + (NSUInteger)room);
  // The pointer is taken after setLength, since growing may move the bytes; it goes stale at the
  // next length change.
  return static_cast<uint8_t *>(dData->mutableBytes()) + old;
}

// ---------------------------------------------------------------------------
// Base64

BOOL OVMimeBase64DecoderContext::decodeData(const void *sData, NSUInteger length, NSMutableData *dData) {
  // The decoder works on a local Base64State filled from the ivars and written back below, so a
  // quad split between two calls is completed by the second.
  Base64State st{};
  memcpy(st.buf, _buf, 4);
  st.pos = _pos;
  st.atEnd = _atEnd;
  NSUInteger old = dData->length();
  uint8_t *dst = growForDecoding(isa, dData, base64DecodeBound(length));
  size_t n = base64DecodeUpdate(st, static_cast<const uint8_t *>(sData), length, dst, Base64Rules::Context);
  // At the end of the data a partly filled quad has nothing more to wait for, so what it holds is
  // written out behind the n bytes already decoded.
  if (st.atEnd && st.pos) n += base64DecodeFlush(st, dst + n);
  dData->setLength(old + (NSUInteger)n);
  memcpy(_buf, st.buf, 4);
  _pos = st.pos;
  _atEnd = st.atEnd;
  return YES;
}

OV_REGISTER_CLASS(OVMimeBase64DecoderContext, OVMimeCodingContext) {
  cls.ivar("buf", &OVMimeBase64DecoderContext::_buf, "[4C]");
  cls.ivar("pos", &OVMimeBase64DecoderContext::_pos);
  cls.method<&OVMimeBase64DecoderContext::decodeData>("decodeData:length:intoData:");
}

// ---------------------------------------------------------------------------
// Quoted-printable

namespace ov::mime {
// Value-initialising first clears bad and badAt, which the context does not keep. Each call thus
// reports only a bad escape met in its own piece, with an offset into that piece.
void loadQuoted(OVMimeQuotedDecoderContext *q, QuotedState &st) {
  st = QuotedState{};
  memcpy(st.buf, q->_buf, 4);
  st.pos = (uint32_t)q->_pos;
  st.softCR = q->_softCR;
  st.wsLen = (uint32_t)q->_wsLen;
  memcpy(st.ws, q->_ws, sizeof st.ws);
}
void storeQuoted(OVMimeQuotedDecoderContext *q, const QuotedState &st) {
  memcpy(q->_buf, st.buf, 4);
  q->_pos = st.pos;
  q->_softCR = st.softCR;
  q->_wsLen = st.wsLen;
  memcpy(q->_ws, st.ws, sizeof st.ws);
}
} // namespace ov::mime

BOOL OVMimeQuotedDecoderContext::decodeData(const void *sData, NSUInteger length, NSMutableData *dData) {
  QuotedState st;
  loadQuoted(this, st);
  NSUInteger old = dData->length();
  // Output can outgrow the input by what an earlier piece left held: with "=4" pending, the single
  // byte "x" yields the three bytes "=4x". The extra 64 bytes leave room for that.
  uint8_t *dst = growForDecoding(isa, dData, (uint64_t)length + 64);
  size_t n = quotedDecodeUpdate(st, static_cast<const uint8_t *>(sData), length, dst);
  // Needs atEnd set before the last piece is passed. Until then a trailing "=4" stays held for the
  // next call; at the end it comes out as written, while a lone trailing "=" is dropped.
  if (_atEnd) n += quotedDecodeFinish(st, dst + n);
  dData->setLength(old + (NSUInteger)n);
  storeQuoted(this, st);
  return YES;
}

OV_REGISTER_CLASS(OVMimeQuotedDecoderContext, OVMimeCodingContext) {
  cls.ivar("buf", &OVMimeQuotedDecoderContext::_buf, "[4C]");
  cls.ivar("pos", &OVMimeQuotedDecoderContext::_pos);
  cls.ivar("softCR", &OVMimeQuotedDecoderContext::_softCR);
  cls.method<&OVMimeQuotedDecoderContext::decodeData>("decodeData:length:intoData:");
}

// ---------------------------------------------------------------------------
// Chunked (decoded by the parser, which also parses the footers)

OVMimeChunkedDecoderContext *OVMimeChunkedDecoderContext::init() {
  // Collects footer bytes only; decoded body bytes go straight to the sink's destination. Owned
  // here and released in dealloc.
  _data = NSMutableData::new_();
  return this;
}

void OVMimeChunkedDecoderContext::dealloc() {
  if (_data) _data->release();
  ov::sendSuper<void>(OVMimeChunkedDecoderContext::classObject(), this, OV_SEL(dealloc));
}

// No decodeData is registered here, so the message sent directly would reach the inherited
// pass-through. The parser therefore recognises this class by isa and runs chunkedDecode itself.
OV_REGISTER_CLASS(OVMimeChunkedDecoderContext, OVMimeCodingContext) {
  cls.ivar("state", &OVMimeChunkedDecoderContext::_chunk, "{ChunkedState=iIQQQcc}");
  cls.ivar("data", &OVMimeChunkedDecoderContext::_data);
  cls.method<&OVMimeChunkedDecoderContext::init>("init");
  cls.method<&OVMimeChunkedDecoderContext::dealloc>("dealloc");
}

// ---------------------------------------------------------------------------
// Uuencode: collected raw, decoded as a whole at the end.

BOOL OVMimeUUCodingContext::decodeData(const void *sData, NSUInteger length, NSMutableData *dData) {
  // dData doubles as the store for raw input until the end, so every call must pass the same
  // object, and it should start empty: whatever it held beforehand is run through the decoder too.
  if (length) dData->appendBytes(sData, length);
  if (_atEnd) {
    NSMutableData *decoded = NSMutableData::dataWithCapacity(dData->length());
    uudecodeInto(dData, decoded, nullptr, nullptr);
    // Decoding reads from dData, so the result is built in a separate buffer and then copied back
    // into the object the caller holds.
    dData->setLength(0);
    dData->appendData(decoded);
  }
  return YES;
}

OV_REGISTER_CLASS(OVMimeUUCodingContext, OVMimeCodingContext) {
  cls.method<&OVMimeUUCodingContext::decodeData>("decodeData:length:intoData:");
}

// ---------------------------------------------------------------------------
// Parser operations

OVMimeCodingContext *OVMimeParser::contextFor(OVMimeHeader *info) {
  // The plain context is the answer for a nil header, an unknown header name, an empty value or an
  // unknown encoding; the branches below only replace it on a match.
  Class cls = OVMimeCodingContext::classObject();
  if (info) {
    NSString *name = info->name();
    if (!name->isEqualToString(OV_STR("content-transfer-encoding")) && !name->isEqualToString(OV_STR("transfer-encoding"))) {
      NSLog(OV_STR("contextFor: - unknown header (%@) ... assumed binary encoding"), name);
    } else {
      NSString *v = info->value()->lowercaseString();
      // This test must come before the characterAtIndex(0) calls further down, which raise on an
      // empty string.
      if (v->length() == 0) {
        NSLog(OV_STR("Bad value for %@ header - assume binary encoding"), name);
      } else if (v->isEqualToString(OV_STR("base64"))) {
        cls = OVMimeBase64DecoderContext::classObject();
      } else if (v->isEqualToString(OV_STR("quoted-printable"))) {
        cls = OVMimeQuotedDecoderContext::classObject();
      } else if (v->isEqualToString(OV_STR("binary")) || v->characterAtIndex(0) == '7' || v->characterAtIndex(0) == '8') {
      } else if (v->isEqualToString(OV_STR("chunked"))) {
        cls = OVMimeChunkedDecoderContext::classObject();
      } else if (v->isEqualToString(OV_STR("x-uuencode"))) {
        cls = OVMimeUUCodingContext::classObject();
      } else {
        NSLog(OV_STR("contextFor: - unknown header (%@) ... assumed binary encoding"), name);
      }
    }
  }
  // Going through alloc and init messages lets the chosen class run its own init, which the
  // chunked context needs for its footer buffer. The result is autoreleased, so a caller keeping
  // it must retain it.
  id ctx = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(init));
  return ov_cast<OVMimeCodingContext>(ov_cast<NSObject>(ctx)->autorelease());
}

namespace {

// Passed to chunkedDecode as the untyped ctx pointer. It borrows both data objects and has to
// outlive only that one call.
struct ChunkSinks {
  NSMutableData *dest;
  NSMutableData *footer;
  static void data(void *c, const uint8_t *p, size_t n) { static_cast<ChunkSinks *>(c)->dest->appendBytes(p, (NSUInteger)n); }
  static void foot(void *c, const uint8_t *p, size_t n) { static_cast<ChunkSinks *>(c)->footer->appendBytes(p, (NSUInteger)n); }
};

} // namespace

namespace ov::mime {

// Compares exact classes, because decodeOwnBody bypasses decodeData:length:intoData: and would
// skip a subclass's override. The uuencode context is left out as well: decodeOwnBody has no
// branch for it and would append its bytes undecoded.
bool isOwnContext(OVMimeCodingContext *con) {
  Class c = con->isa;
  return c == OVMimeCodingContext::classObject() || c == OVMimeBase64DecoderContext::classObject() ||
         c == OVMimeQuotedDecoderContext::classObject() || c == OVMimeChunkedDecoderContext::classObject();
}

namespace {
struct OwnSinks {
  ov::text::ByteBuffer *body;
  NSMutableData *footer;
  static void data(void *c, const uint8_t *p, size_t n) { static_cast<OwnSinks *>(c)->body->append(p, n); }
  static void foot(void *c, const uint8_t *p, size_t n) { static_cast<OwnSinks *>(c)->footer->appendBytes(p, (NSUInteger)n); }
};
} // namespace

// Appends straight to the parser's body buffer instead of an NSMutableData. Expects a context
// accepted by isOwnContext. Defect and excess positions are offsets in this piece plus
// pieceOffset.
void decodeOwnBody(OVMimeParser *parser, OVMimeCodingContext *con, const uint8_t *p, size_t n) {
  ov::text::ByteBuffer &body = parser->_state->body;
  Class c = con->isa;
  if (c == OVMimeBase64DecoderContext::classObject()) {
    auto *b = ov_cast<OVMimeBase64DecoderContext>(con);
    ParserState &ps = *parser->_state;
    Base64State st{};
    memcpy(st.buf, b->_buf, 4);
    st.pos = (uint32_t)b->_pos;
    st.atEnd = b->_atEnd;
    uint8_t *dst = body.grow(base64DecodeBound(n));
    size_t k = 0;
    // Padding ends the data. Strict parsing stops there (what follows is
    // looked at as excess); lenient parsing ends the quad and goes on.
    const uint8_t *q = p, *end = p + n;
    // If the previous piece ended in "QQ==" and this one starts with "\r\nQg==", the scan stops at
    // index 2 and the defect is placed at pieceOffset + 2.
    if (ps.paddingSeen && !ps.reportedBase64) {
      // lenient, the padding ended an earlier piece: is data following it?
      const uint8_t *data = p;
      while (data < end && (*data == '=' || isByteSpace(*data))) data++;
      if (data < end && *data != '-') {
        ps.reportedBase64 = true;
        addDefect(parser, ps.pieceOffset + (size_t)(data - p), OV_STR("bad-base64"), OV_STR(""));
      }
    }
    // Each turn decodes up to the next padding. Lenient example: "QUI=QUI=" gives "AB" from the
    // first quad, reports data after padding at offset 4, then decodes the second quad for "ABAB".
    while (q < end) {
      const uint8_t *from = q;
      st.padded = false;
      k += base64DecodeUpdate(st, q, (size_t)(end - q), dst + k, Base64Rules::Padded);
      if (!st.padded) break;
      // (no "=" stopped the decoding before this one)
      q = static_cast<const uint8_t *>(memchr(from, '=', (size_t)(end - from)));
      if (!ps.lenient) break;
      // Padding has ended the data as far as the decoder knows; without clearing the flag the next
      // turn would not go on. The flush then empties the padded quad so that the next one starts
      // fresh.
      st.atEnd = false;
      k += base64DecodeFlush(st, dst + k);
      ps.paddingSeen = true;
      while (q < end && *q == '=') q++;
      const uint8_t *data = q;
      while (data < end && isByteSpace(*data)) data++;
      if (data < end && *data != '-' && !ps.reportedBase64) {
        // lenient: data after padding is decoded, and reported once
        ps.reportedBase64 = true;
        addDefect(parser, ps.pieceOffset + (size_t)(data - p), OV_STR("bad-base64"), OV_STR(""));
      }
    }
    if (st.atEnd && st.pos) k += base64DecodeFlush(st, dst + k);
    // Only now do the k bytes written into the grown space count as part of the body.
    body.length += k;
    memcpy(b->_buf, st.buf, 4);
    b->_pos = st.pos;
    b->_atEnd = st.atEnd;
    // q still points at the "=" itself, so the excess includes the padding: for "QUI=xyz" it is
    // "=xyz" at offset 3 of the piece.
    if (!ps.lenient && st.padded) {
      ps.paddingEnded = true;
      keepExcess(parser, q, (size_t)(end - q), ps.pieceOffset + (size_t)(q - p));
    }
  } else if (c == OVMimeQuotedDecoderContext::classObject()) {
    auto *q = ov_cast<OVMimeQuotedDecoderContext>(con);
    QuotedState st;
    loadQuoted(q, st);
    uint8_t *dst = body.grow(n + 64);
    size_t k = quotedDecodeUpdate(st, p, n, dst);
    if (q->_atEnd) k += quotedDecodeFinish(st, dst + k);
    body.length += k;
    storeQuoted(q, st);
    ParserState &ps = *parser->_state;
    // reportedQuoted lives in the parser state, so later pieces add no second defect of this kind.
    if (st.bad && !ps.reportedQuoted) {
      ps.reportedQuoted = true;
      addDefect(parser, ps.pieceOffset + (st.badAt < n ? st.badAt : n), OV_STR("bad-qp-escape"), OV_STR(""));
    }
  } else if (c == OVMimeChunkedDecoderContext::classObject()) {
    auto *cc = ov_cast<OVMimeChunkedDecoderContext>(con);
    if (cc->_atEnd || !n) return;
    OwnSinks sinks{&body, cc->_data};
    ChunkedSink sink{&OwnSinks::data, &OwnSinks::foot, &sinks};
    // The limit holds the sum of all chunk sizes within 32 bits. For "0\r\n\r\nHTTP" used is 5,
    // and the four bytes after it become excess.
    size_t used = chunkedDecode(cc->_chunk, p, n, sink, 0xffffffffull);
    // Footers add up over several pieces, hence the check on the total. The error flag stays in
    // the context and makes later chunkedDecode calls consume nothing.
    if (cc->_data->length() > parser->_state->maxHeaderBytes) cc->_chunk.error = true;
    if (cc->_chunk.atEnd) {
      cc->_atEnd = YES;
      parseFooterBlock(parser, static_cast<const uint8_t *>(cc->_data->bytes()), cc->_data->length());
      // What follows the last chunk's blank line is the next message's.
      keepExcess(parser, p + used, n - used, parser->_state->pieceOffset + used);
    }
  } else {
    body.append(p, n);
  }
}

} // namespace ov::mime

BOOL OVMimeParser::decodeData(NSData *sData, NSRange aRange, NSMutableData *dData, OVMimeCodingContext *con) {
  if (!dData || !con || !ov_cast<NSObject>(con)->isKindOfClass(OVMimeCodingContext::classObject()))
    ov::raise(NSInvalidArgumentException, "[%@ -%s] bad destination data for decode", NSStringFromClass(isa),
              "decodeData:fromRange:intoData:withContext:");
  NSUInteger len = sData ? sData->length() : 0;
  // Location is checked first so that len - location cannot wrap. Adding instead would: location 4
  // plus length 0xffffffff is 3 in 32 bits and would pass.
  if (aRange.location > len || aRange.length > len - aRange.location)
    ov::raise(NSRangeException, "in %s, range { %u, %u } extends beyond size (%u)",
              "decodeData:fromRange:intoData:withContext:", aRange.location, aRange.length, len);
  const uint8_t *src = sData ? static_cast<const uint8_t *>(sData->bytes()) + aRange.location : nullptr;
  if (con->isa == OVMimeChunkedDecoderContext::classObject()) {
    OVMimeChunkedDecoderContext *cc = ov_cast<OVMimeChunkedDecoderContext>(con);
    if (!cc->_atEnd && aRange.length) {
      // Here the decoded bytes go to the caller's dData, and input after the closing blank line is
      // not kept, unlike in decodeOwnBody.
      ChunkSinks sinks{dData, cc->_data};
      ChunkedSink sink{&ChunkSinks::data, &ChunkSinks::foot, &sinks};
      // The body starts empty; all of it must stay within 32-bit lengths.
      chunkedDecode(cc->_chunk, src, aRange.length, sink, 0xffffffffull);
      if (cc->_data->length() > _state->maxHeaderBytes) cc->_chunk.error = true;
      if (cc->_chunk.atEnd) {
        cc->_atEnd = YES;
        parseFooterBlock(this, static_cast<const uint8_t *>(cc->_data->bytes()), cc->_data->length());
      }
    }
    // Chunk errors show in the context's _chunk.error, not in this return value.
    return YES;
  }
  // Sent as a message so that a subclass's own decodeData:length:intoData: is used.
  BOOL r = ov::send<BOOL>(con, OV_SEL(decodeData:length:intoData:), (const void *)src, aRange.length, dData);
  // A nil source also marks the context ended, but only after the send, so the call above ran with
  // the earlier flag.
  if (!sData) con->setAtEnd(YES);
  return r;
}
