// OVFromUnicode: unichars to bytes in a registry encoding, strict or lossy.
#include "OVConversionBuffer.h"
#include "OVUnicodeScan.h"

#include <Foundation/OVEncodings.h>

#include <cstdlib>
#include <memory>

namespace ov::unicode {
namespace {

using Bytes = ConversionBuffer<unsigned char>;
using S = ov::text::IconvStream::Status;

enum class Step { done, fault };

struct Source {
  const char16_t *s;
  size_t n;
  size_t i = 0; // the next unit
};

// Own strict code for ASCII / Latin 1: units below limit are their byte.
Step encodeNarrow(Source &src, char16_t limit, Bytes &out) {
  while (src.i < src.n) {
    if (!out.room() && !out.grow()) return Step::fault;
    size_t k = src.n - src.i < out.room() ? src.n - src.i : out.room();
    size_t a = firstAtLeast(src.s + src.i, k, limit);
    ov::text::utf16ToNarrow(src.s + src.i, a, out.cursor(), limit);
    out.advance(a);
    src.i += a;
    if (a < k) return Step::fault;
  }
  return Step::done;
}

Step encodeTable(Source &src, const ByteTable &t, Bytes &out) {
  const uint8_t *const *pages = t.reverse;
  while (src.i < src.n) {
    if (!out.room() && !out.grow()) return Step::fault;
    size_t k = src.n - src.i < out.room() ? src.n - src.i : out.room();
    const char16_t *p = src.s + src.i;
    unsigned char *o = out.cursor();
    size_t j = 0;
    for (; j < k; j++) {
      char16_t u = p[j];
      uint8_t b = pages[u >> 8][u & 0xFF];
      if (!b && u) break;
      o[j] = b;
    }
    out.advance(j);
    src.i += j;
    if (j < k) return Step::fault;
  }
  return Step::done;
}

// "?" for each unit the own code cannot write (the rest of a lossy conversion
// where iconv has no transliterating converter for the encoding).
bool encodeQuestionMarks(Source &src, NSStringEncoding enc, Bytes &out) {
  const ByteTable *t = byteTable(enc);
  char16_t limit = enc == NSISOLatin1StringEncoding ? 0x100 : 0x80;
  for (; src.i < src.n; src.i++) {
    char16_t u = src.s[src.i];
    uint8_t b;
    if (t) {
      b = t->reverse[u >> 8][u & 0xFF];
      if (!b && u) b = '?';
    } else {
      b = u < limit ? static_cast<uint8_t>(u) : '?';
    }
    if (!out.put(b)) return false;
  }
  return true;
}

// NSUnicodeStringEncoding: the mark U+FEFF, then the units in host order.
bool encodeUtf16(Source &src, Bytes &out) {
  const bool big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  const char16_t mark = 0xFEFF;
  Source m{&mark, 1};
  Source *parts[2] = {&m, &src};
  for (Source *p : parts) {
    while (p->i < p->n) {
      if (out.room() < 2 && !out.grow()) return false;
      if (out.room() < 2) continue;
      size_t k = p->n - p->i;
      if (k > out.room() / 2) k = out.room() / 2;
      ov::text::utf16ToBytes(p->s + p->i, k, big, out.cursor());
      out.advance(2 * k);
      p->i += k;
    }
  }
  return true;
}

size_t utf8Length(char16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

bool encodeUtf8(Source &src, bool strict, Bytes &out) {
  while (src.i < src.n) {
    if (!out.room() && !out.grow()) return false;
    size_t room = out.room();
    size_t k = src.n - src.i;
    if (k > room / 3) k = room / 3;
    const char16_t *p = src.s + src.i;
    // Keep a surrogate pair together.
    if (src.i + k < src.n && k && p[k - 1] - 0xD800u < 0x400u) k--;
    if (k == 0) {
      // Too little room for the fast path: one character, if it fits.
      size_t v = validPrefix(p, src.n - src.i < 2 ? src.n - src.i : 2);
      if (v == 0) {
        if (strict) return false;
        src.i++;
        continue;
      }
      bool pair = p[0] - 0xD800u < 0x400u;
      size_t need = pair ? 4 : utf8Length(p[0]);
      if (need > room) {
        if (!out.grow()) return false;
        continue;
      }
      size_t w = ov::text::utf16ToUtf8(p, pair ? 2 : 1, out.cursor(), false);
      out.advance(w);
      src.i += pair ? 2 : 1;
      continue;
    }
    size_t v = validPrefix(p, k);
    if (v) {
      size_t w = ov::text::utf16ToUtf8(p, v, out.cursor(), false);
      out.advance(w);
      src.i += v;
    }
    if (v < k) {
      if (strict) return false;
      src.i++; // lossy: the invalid unit is dropped
    }
  }
  return true;
}

bool encodeGsm(Source &src, bool strict, Bytes &out) {
  for (; src.i < src.n; src.i++) {
    uint16_t code = gsmEncode(src.s[src.i]);
    if (code & kGsmByte) {
      if (!out.put(static_cast<unsigned char>(code))) return false;
    } else if (code & kGsmEscape) {
      if (out.room() < 2 && !out.grow()) return false;
      if (out.room() < 2 && !out.grow()) return false;
      unsigned char *o = out.cursor();
      o[0] = 0x1B;
      o[1] = static_cast<unsigned char>(code);
      out.advance(2);
    } else if ((code & kGsmLossy) && !strict) {
      if (!out.put(static_cast<unsigned char>(code))) return false;
    } else if (!strict) {
      if (!out.put('?')) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool noIconv(NSStringEncoding enc) {
  NSLog(OV_STR("No iconv for encoding x%02x"), enc);
  return false;
}

// The rest of the source through iconv under name. Lossy conversions write
// "?" through the same descriptor for what even transliteration cannot map,
// so stateful targets stay in a correct shift state.
bool encodeIconv(Source &src, NSStringEncoding enc, const char *name, bool strict, Bytes &out) {
  if (src.i == src.n) return true;
  ov::text::IconvStream cv(name, unicodeIconvName());
  if (!cv.isOpen()) {
    NSLog(OV_STR("No iconv for encoding %@ tried to use %s"), OVPrivateEncodingName(enc), name);
    return false;
  }
  const char *in = reinterpret_cast<const char *>(src.s + src.i);
  size_t inLeft = (src.n - src.i) * 2;
  bool flushing = false;
  for (;;) {
    if (!out.room() && !out.grow()) return false;
    char *o = reinterpret_cast<char *>(out.cursor());
    size_t outLeft = out.room(), before = outLeft;
    S st = flushing ? cv.flush(o, outLeft) : cv.convert(in, inLeft, o, outLeft);
    out.advance(before - outLeft);
    if (st == S::irreversible && strict) return false;
    if (st == S::done || st == S::irreversible) {
      if (flushing) return true;
      flushing = true;
    } else if (st == S::outputFull) {
      if (!out.grow()) return false;
    } else {
      if (strict) return false;
      size_t skip = inLeft < 2 ? inLeft : 2;
      in += skip;
      inLeft -= skip;
      const char16_t q = '?';
      for (;;) {
        const char *qin = reinterpret_cast<const char *>(&q);
        size_t qLeft = 2;
        char *qo = reinterpret_cast<char *>(out.cursor());
        size_t qOut = out.room(), qBefore = qOut;
        S qs = cv.convert(qin, qLeft, qo, qOut);
        out.advance(qBefore - qOut);
        if (qs != S::outputFull) break;
        if (!out.grow()) return false;
      }
    }
  }
}

bool encode(Source &src, NSStringEncoding enc, bool strict, Bytes &out) {
  switch (enc) {
  case NSUTF8StringEncoding: return encodeUtf8(src, strict, out);
  case NSGSM0338StringEncoding: return encodeGsm(src, strict, out);
  case NSUnicodeStringEncoding: return encodeUtf16(src, out);
  case NSASCIIStringEncoding:
  case NSNonLossyASCIIStringEncoding:
  case NSISOLatin1StringEncoding:
  case NSNEXTSTEPStringEncoding:
  case NSISOLatin2StringEncoding:
  case NSISOCyrillicStringEncoding:
  case NSISOThaiStringEncoding:
  case NSISOLatin9StringEncoding: {
    // Own code first; a lossy conversion goes on through iconv's
    // transliteration from the first character the own code cannot write
    // (these encodings keep no state, so the two parts join cleanly).
    Step st;
    if (const ByteTable *t = byteTable(enc))
      st = encodeTable(src, *t, out);
    else
      st = encodeNarrow(src, enc == NSISOLatin1StringEncoding ? 0x100 : 0x80, out);
    if (st == Step::done) return true;
    if (strict || src.i == src.n) return false; // out of room, or a real fault
    const _strenc_ *row = encodingRow(enc == NSNonLossyASCIIStringEncoding ? NSASCIIStringEncoding : enc);
    if (row && row->lossy) return encodeIconv(src, enc, row->lossy, false, out);
    return encodeQuestionMarks(src, enc, out);
  }
  default: break;
  }
  if (!OVPrivateIsEncodingSupported(enc)) return noIconv(enc);
  const _strenc_ *row = encodingRow(enc);
  const char *name = !strict && row->lossy ? row->lossy : row->libiconv;
  if (!name || !*name) return noIconv(enc);
  return encodeIconv(src, enc, name, strict, out);
}

} // namespace
} // namespace ov::unicode

OV_EXTERN_C BOOL OVFromUnicode(unsigned char **dst, unsigned int *size, const unichar *src, unsigned int slen,
                               NSStringEncoding enc, NSZone *zone, unsigned int options) {
  using namespace ov::unicode;
  unsigned int ignored = 0;
  if (!size) size = &ignored;
  if (!src) slen = 0;
  Bytes out(dst, size, zone, options, slen);
  Source s{reinterpret_cast<const char16_t *>(src), slen};
  std::unique_ptr<char16_t, decltype(&free)> swapped(nullptr, &free);
  if (options & OVConvertByteOrderMark) {
    if (slen == 0 || (s.s[0] != 0xFEFF && s.s[0] != 0xFFFE)) return out.finish(false, "OVFromUnicode");
    if (s.s[0] == 0xFFFE && slen > 1) {
      // The rest is in the other byte order; the caller's array stays as it is.
      swapped.reset(static_cast<char16_t *>(malloc((slen - 1) * sizeof(char16_t))));
      if (!swapped) return out.finish(false, "OVFromUnicode");
      ov::text::swapUnits(s.s + 1, slen - 1, swapped.get());
      s = Source{swapped.get(), slen - 1u};
    } else {
      s = Source{s.s + 1, slen - 1u};
    }
  }
  bool ok = encode(s, enc, (options & OVConvertStrict) != 0, out);
  return out.finish(ok, "OVFromUnicode");
}
