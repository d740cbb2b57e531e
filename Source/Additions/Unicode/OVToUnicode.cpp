// OVToUnicode: bytes in a registry encoding to unichars.
#include "OVConversionBuffer.h"
#include "OVUnicodeScan.h"

#include <Foundation/OVEncodings.h>

namespace ov::unicode {

// Decodes a byte run with one routine per encoding, all appending to a shared output buffer.
// OVToUnicode builds the buffer over the caller's destination, puts in a byte order mark on
// request and lets decode pick the routine: a dedicated one first, then a byte table, then iconv.
// Each routine bounds its writes by the room left, writes at the cursor and calls advance only for
// units it accepts, so the units before a fault stay counted. A false answer means a fault or no
// further room, and finish receives it last.
[[noreturn]] void internalBufferHandedOut(const char *function) {
  NSAssertionHandler::currentHandler()->handleFailureInFunction(
      NSString::stringWithUTF8String(function), OV_STR("Unicode"), __LINE__,
      OV_STR("attempted to pass out pointer to internal buffer"));
  abort(); // the handler raises
}

namespace {

using Units = ConversionBuffer<unichar>;

// Every chunk is bounded by the room left, so a caller's buffer without a
// zone fills exactly up to the fault.

bool decodeAscii(const uint8_t *s, size_t n, Units &out) {
  size_t i = 0;
  while (i < n) {
    if (!out.room() && !out.grow()) return false;
    size_t k = n - i < out.room() ? n - i : out.room();
    size_t a = ov::text::asciiPrefix(s + i, k);
    ov::text::latin1ToUtf16(s + i, a, reinterpret_cast<char16_t *>(out.cursor()));
    out.advance(a);
    // asciiPrefix stopped short of k, so the byte at i + a is 0x80 or above. The a units before it
    // have already been advanced over.
    if (a < k) return false;
    i += k;
  }
  return true;
}

// Every byte value has a character here, so a refused grow is the one way to fail.
bool decodeLatin1(const uint8_t *s, size_t n, Units &out) {
  size_t i = 0;
  while (i < n) {
    if (!out.room() && !out.grow()) return false;
    size_t k = n - i < out.room() ? n - i : out.room();
    ov::text::latin1ToUtf16(s + i, k, reinterpret_cast<char16_t *>(out.cursor()));
    out.advance(k);
    i += k;
  }
  return true;
}

bool decodeTable(const ByteTable &t, const uint8_t *s, size_t n, Units &out) {
  const char16_t *f = t.forward;
  size_t i = 0;
  while (i < n) {
    if (!out.room() && !out.grow()) return false;
    // One byte gives one unit, so a chunk of k bytes needs exactly k units and can't overrun the
    // room.
    size_t k = n - i < out.room() ? n - i : out.room();
    unichar *o = out.cursor();
    const uint8_t *p = s + i;
    size_t j = 0;
    for (; j + 4 <= k; j += 4) {
      o[j] = f[p[j]];
      o[j + 1] = f[p[j + 1]];
      o[j + 2] = f[p[j + 2]];
      o[j + 3] = f[p[j + 3]];
    }
    for (; j < k; j++) o[j] = f[p[j]];
    if (t.hasGaps) {
      // The loops above look up without testing, so gaps are searched for afterwards. Units from
      // bad onwards are already written but not advanced over, so they don't count as output.
      size_t bad = firstAtLeast(reinterpret_cast<const char16_t *>(o), k, kNoChar);
      if (bad < k) {
        out.advance(bad);
        return false;
      }
    }
    out.advance(k);
    i += k;
  }
  return true;
}

// NSUnicodeStringEncoding: a leading FE FF or FF FE decides the byte order
// and is dropped; without one the units are big-endian. An odd length fails
// after the whole units.
bool decodeUtf16(const uint8_t *s, size_t n, Units &out) {
  // Example: FF FE 41 00 clears big, leaves two bytes and gives U+0041. Without the mark, 00 41
  // gives the same unit. Empty input succeeds with no units.
  bool big = true;
  if (n >= 2 && ((s[0] == 0xFE && s[1] == 0xFF) || (s[0] == 0xFF && s[1] == 0xFE))) {
    big = s[0] == 0xFE;
    s += 2;
    n -= 2;
  }
  size_t units = n / 2, i = 0;
  while (i < units) {
    if (!out.room() && !out.grow()) return false;
    size_t k = units - i < out.room() ? units - i : out.room();
    ov::text::utf16FromBytes(s + 2 * i, k, big, reinterpret_cast<char16_t *>(out.cursor()));
    out.advance(k);
    i += k;
  }
  return n % 2 == 0;
}

bool decodeGsm(const uint8_t *s, size_t n, Units &out) {
  const char16_t *f = gsmForward();
  const char16_t *esc = gsmEscapeForward();
  size_t i = 0;
  while (i < n) {
    if (!out.room() && !out.grow()) return false;
    unichar *o = out.cursor();
    size_t room = out.room(), j = 0;
    // An escape pair and a plain byte both produce one unit, so checking j against the room once
    // per turn is enough.
    while (j < room && i < n) {
      uint8_t b = s[i];
      // gsmForward has only 128 entries, so this test must come before f[b] is read. The escape
      // table has 256, so any following byte can index it.
      if (b >= 0x80) {
        out.advance(j);
        return false;
      }
      // A 0x1B at the very end, or before a byte without an escape entry, falls through to the
      // plain table and consumes one byte only.
      if (b == 0x1B && i + 1 < n && esc[s[i + 1]]) {
        o[j++] = esc[s[i + 1]];
        i += 2;
      } else {
        o[j++] = f[b];
        i++;
      }
    }
    out.advance(j);
  }
  return true;
}

// One UTF-8 character at s (n > 0 bytes left): its length and its code
// point, or 0 when it is ill-formed (over-long forms, surrogates, values
// above U+10FFFF and truncated sequences) or a BMP noncharacter.
size_t utf8One(const uint8_t *s, size_t n, uint32_t &cp) {
  // Example: E2 82 AC starts with cp = 2, becomes 0x82 after the second byte and 0x20AC after the
  // third. When the answer is 0, cp may be unset or half built and must not be used.
  uint32_t b0 = s[0];
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t len;
  uint32_t lo = 0x80, hi = 0xBF;
  // 80 to BF can't start a character, and C0 and C1 could only start over-long forms.
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    len = 3;
    cp = b0 & 0x0F;
    // Only the second byte needs narrower bounds: E0 below A0 and F0 below 90 would be over-long,
    // ED above 9F would be a surrogate, and F4 above 8F would pass U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 < 0xF5) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len) return 0;
  if (s[1] < lo || s[1] > hi) return 0;
  cp = (cp << 6) | (s[1] & 0x3F);
  for (size_t k = 2; k < len; k++) {
    if ((s[k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (s[k] & 0x3F);
  }
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
  return len;
}

// Scalar decoding of s[0, n) into o (room for n units); answers the units
// written and sets consumed; stops at the first fault.
size_t utf8Scalar(const uint8_t *s, size_t n, unichar *o, size_t room, size_t &consumed) {
  size_t i = 0, j = 0;
  while (i < n) {
    uint32_t cp;
    size_t len = utf8One(s + i, n - i, cp);
    if (!len) break;
    size_t need = cp >= 0x10000 ? 2 : 1;
    // A surrogate pair is never split: with one unit of room left, the scan stops before the
    // character and consumed excludes it. The caller has to tell this stop from a fault.
    if (j + need > room) break;
    if (need == 2) {
      cp -= 0x10000;
      // Example: U+1F600 leaves 0xF600, whose top bits give D83D and low ten bits DE00.
      o[j++] = static_cast<unichar>(0xD800 + (cp >> 10));
      o[j++] = static_cast<unichar>(0xDC00 + (cp & 0x3FF));
    } else {
      o[j++] = static_cast<unichar>(cp);
    }
    i += len;
  }
  consumed = i;
  return j;
}

bool decodeUtf8(const uint8_t *s, size_t n, Units &out) {
  size_t i = 0;
  while (i < n) {
    if (!out.room() && !out.grow()) return false;
    size_t room = out.room();
    // UTF-8 never needs more UTF-16 units than it has bytes (four bytes give two units), so k
    // bytes always fit in k units of room.
    size_t k = n - i < room ? n - i : room;
    // Never cut a sequence: end the chunk before a continuation byte.
    if (i + k < n)
      for (int back = 0; back < 3 && k && (s[i + k] & 0xC0) == 0x80; back++) k--;
    unichar *o = out.cursor();
    // The second test catches a continuation byte that is still there after three steps back. No
    // valid sequence is that long, so the scalar path is used to find the exact fault.
    if (k < 16 || (i + k < n && (s[i + k] & 0xC0) == 0x80)) {
      // A short stretch: one character at a time, as far as the room goes.
      size_t used;
      size_t w = utf8Scalar(s + i, n - i, o, room, used);
      out.advance(w);
      i += used;
      if (i == n) break;
      uint32_t cp;
      // The scalar pass stops for a fault or for lack of room. Decoding the next character again
      // tells which: 0 is a fault, otherwise the buffer must grow, even with one unit free,
      // because a pair needs two.
      if (!utf8One(s + i, n - i, cp)) return false;
      if (!out.grow()) return false; // the next character did not fit
      continue;
    }
    size_t w = ov::text::utf8ToUtf16(s + i, k, reinterpret_cast<char16_t *>(o));
    if (w == ov::text::npos) {
      size_t used;
      // The bulk call gives no position for the fault, so the chunk is decoded again to keep the
      // characters before it.
      out.advance(utf8Scalar(s + i, k, o, room, used));
      return false;
    }
    // The bulk result is searched for the BMP noncharacters that utf8One refuses, so both paths
    // stop at the same characters.
    size_t bad = firstNonCharacter(reinterpret_cast<const char16_t *>(o), w);
    if (bad < w) {
      out.advance(bad);
      return false;
    }
    out.advance(w);
    i += k;
  }
  return true;
}

bool decodeIconv(NSStringEncoding enc, const uint8_t *s, size_t n, Units &out) {
  const _strenc_ *row = OVPrivateIsEncodingSupported(enc) ? encodingRow(enc) : nullptr;
  if (!row || !row->libiconv || !*row->libiconv) {
    NSLog(OV_STR("No iconv for encoding x%02x"), enc);
    return false;
  }
  ov::text::IconvStream cv(unicodeIconvName(), row->libiconv);
  if (!cv.isOpen()) {
    NSLog(OV_STR("No iconv for encoding %@ tried to use %s"), OVPrivateEncodingName(enc), row->libiconv);
    return false;
  }
  const char *in = reinterpret_cast<const char *>(s);
  size_t inLeft = n;
  bool flushing = false;
  for (;;) {
    // Two units of room are needed so that a surrogate pair can be written whole.
    if (out.room() < 2 && !out.grow()) return false;
    char *o = reinterpret_cast<char *>(out.cursor());
    size_t outLeft = out.room() * 2, before = outLeft;
    auto st = flushing ? cv.flush(o, outLeft) : cv.convert(in, inLeft, o, outLeft);
    out.advance((before - outLeft) / 2);
    using S = ov::text::IconvStream::Status;
    // The first completed call ends the input and switches to flushing, which lets a stateful
    // encoding emit what it still holds. The second one ends the loop. A full buffer repeats the
    // same phase after growing.
    if (st == S::done || st == S::irreversible) {
      if (flushing) return true;
      flushing = true;
    } else if (st == S::outputFull) {
      if (!out.grow()) return false;
    } else {
      return false;
    }
  }
}

bool decode(NSStringEncoding enc, const uint8_t *s, size_t n, Units &out) {
  switch (enc) {
  case NSASCIIStringEncoding:
  case NSNonLossyASCIIStringEncoding: return decodeAscii(s, n, out);
  case NSISOLatin1StringEncoding: return decodeLatin1(s, n, out);
  case NSUnicodeStringEncoding: return decodeUtf16(s, n, out);
  case NSUTF8StringEncoding: return decodeUtf8(s, n, out);
  case NSGSM0338StringEncoding: return decodeGsm(s, n, out);
  default: break;
  }
  if (const ByteTable *t = byteTable(enc)) return decodeTable(*t, s, n, out);
  return decodeIconv(enc, s, n, out);
}

} // namespace
} // namespace ov::unicode

OV_EXTERN_C BOOL OVToUnicode(unichar **dst, unsigned int *size, const unsigned char *src, unsigned int slen,
                             NSStringEncoding enc, NSZone *zone, unsigned int options) {
  using namespace ov::unicode;
  unsigned int ignored = 0;
  // Gives the buffer a valid count to write to when the caller wants none. It is declared before
  // out, so it outlives it.
  if (!size) size = &ignored;
  if (!src) slen = 0;
  Units out(dst, size, zone, options, slen);
  bool ok = true;
  if (options & OVConvertByteOrderMark) ok = out.put(0xFEFF);
  if (ok) ok = decode(enc, src, slen, out);
  return out.finish(ok, "OVToUnicode");
}
