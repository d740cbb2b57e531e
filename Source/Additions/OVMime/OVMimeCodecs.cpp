// Quoted-printable and chunked transfer codings, the transfer class scan and
// small readers used by the MIME parser and writer.
#include <OrvaneBase/OVMimeCodecs.h>

#include <cstring>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ov::mime {

// ---------------------------------------------------------------------------
// Quoted-printable

namespace {

struct QuotedTables {
  bool literal[256]; // bytes written as themselves inside a line
  uint8_t hex[256];  // quotedHexValue of every byte
  bool isHex[256];   // hexadecimal digits of either case
  QuotedTables() {
    for (int c = 0; c < 256; c++) {
      literal[c] = (c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t';
      hex[c] = (uint8_t)quotedHexValue((uint8_t)c);
      isHex[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
  }
};
const QuotedTables &quotedTables() {
  static const QuotedTables t;
  return t;
}

// An "=" that is no escape: it and what was held after it come out as they are.
inline void quotedLiteral(QuotedState &st, uint8_t *&out, size_t at) {
  *out++ = '=';
  if (st.pos == 2) *out++ = st.buf[1];
  for (uint32_t i = 0; i < st.wsLen; i++) *out++ = st.ws[i];
  st.pos = 0;
  st.wsLen = 0;
  if (!st.bad) {
    st.bad = true;
    st.badAt = at;
  }
}

} // namespace

size_t quotedDecodeUpdate(QuotedState &st, const uint8_t *src, size_t n, uint8_t *dst) {
  const QuotedTables &t = quotedTables();
  const uint8_t *p = src, *end = src + n;
  uint8_t *out = dst;
  if (st.softCR && p < end) {
    st.softCR = false;
    if (*p == '\n') p++;
  }
  while (p < end) {
    if (st.pos) {
      // Inside an escape; a byte that does not continue it is looked at again.
      uint8_t c = *p;
      if (st.pos != 2 && (c == '\r' || c == '\n')) {
        p++;
        st.pos = 0;
        st.wsLen = 0;
        if (c == '\r') {
          if (p < end) {
            if (*p == '\n') p++;
          } else {
            st.softCR = true;
          }
        }
      } else if (st.pos != 2 && (c == ' ' || c == '\t') && st.wsLen < sizeof st.ws) {
        st.ws[st.wsLen++] = c;
        st.pos = 3;
        p++;
      } else if (st.pos == 1 && t.isHex[c]) {
        st.buf[1] = c;
        st.pos = 2;
        p++;
      } else if (st.pos == 2 && t.isHex[c]) {
        *out++ = (uint8_t)(16 * t.hex[st.buf[1]] + t.hex[c]);
        st.pos = 0;
        p++;
      } else {
        quotedLiteral(st, out, (size_t)(p - src));
      }
      continue;
    }
    // Copy up to the next "="; sixteen bytes at a time where the input allows
    // (dst has slack for the last block).
    for (;;) {
#if defined(__SSE2__)
      if (end - p >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), v);
        if (!m) {
          p += 16;
          out += 16;
          continue;
        }
        unsigned k = (unsigned)__builtin_ctz(m);
        p += k;
        out += k;
        break;
      }
#endif
      while (p < end && *p != '=') *out++ = *p++;
      break;
    }
    if (p == end) break;
    // A complete escape or soft break in reach is handled here directly.
    if (end - p >= 3) {
      uint8_t a = p[1], b = p[2];
      if (t.isHex[a] & t.isHex[b]) {
        *out++ = (uint8_t)(16 * t.hex[a] + t.hex[b]);
        p += 3;
        // Escapes come in runs (every byte of a non-ASCII character): take
        // the ones that follow here.
        while (end - p >= 3 && p[0] == '=' && (t.isHex[p[1]] & t.isHex[p[2]])) {
          *out++ = (uint8_t)(16 * t.hex[p[1]] + t.hex[p[2]]);
          p += 3;
        }
        continue;
      }
      if (a == '\r' && b == '\n') {
        p += 3;
        continue;
      }
    }
    st.buf[0] = '=';
    st.pos = 1;
    p++;
  }
  return (size_t)(out - dst);
}

size_t quotedDecodeFinish(QuotedState &st, uint8_t *dst) {
  uint8_t *out = dst;
  if (st.pos == 2) quotedLiteral(st, out, 0);
  st.pos = 0;
  st.wsLen = 0;
  st.softCR = false;
  return (size_t)(out - dst);
}

size_t quotedEncodedBound(size_t n) {
  // Every byte may become three characters; a soft break "=\r\n" at most
  // every 73 characters of output.
  size_t chars = 3 * n;
  return chars + chars / 24 + 8;
}

size_t quotedEncode(const uint8_t *src, size_t n, uint8_t *dst) {
  static const char hex[] = "0123456789ABCDEF";
  const QuotedTables &t = quotedTables();
  uint8_t *out = dst;
  if (n == 0) return 0;
  size_t i = 0;
  while (i <= n) {
    // One line: up to the next CR LF (a hard break), or the end.
    size_t lineEnd = i;
    for (;;) {
      const uint8_t *cr = static_cast<const uint8_t *>(memchr(src + lineEnd, '\r', n - lineEnd));
      if (!cr) {
        lineEnd = n;
        break;
      }
      lineEnd = (size_t)(cr - src);
      if (lineEnd + 1 < n && src[lineEnd + 1] == '\n') break;
      lineEnd++;
    }
    size_t col = 0;
    for (; i < lineEnd; i++) {
      uint8_t c = src[i];
      bool last = i + 1 == lineEnd;
      bool literal = t.literal[c] && !(last && (c == ' ' || c == '\t'));
      size_t width = literal ? 1 : 3;
      // Room for the character and, unless the line ends here, a soft break.
      if (col + width > (last ? 76u : 75u)) {
        out[0] = '=';
        out[1] = '\r';
        out[2] = '\n';
        out += 3;
        col = 0;
      }
      if (literal) {
        *out++ = c;
      } else {
        out[0] = '=';
        out[1] = (uint8_t)hex[c >> 4];
        out[2] = (uint8_t)hex[c & 15];
        out += 3;
      }
      col += width;
    }
    if (lineEnd == n) break;
    out[0] = '\r';
    out[1] = '\n';
    out += 2;
    i = lineEnd + 2;
  }
  return (size_t)(out - dst);
}

// ---------------------------------------------------------------------------
// Chunked transfer coding

namespace {
inline int hexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Moves p past the next LF; without one the whole input is used up and the
// line goes on in the next call.
inline bool skipPastLineEnd(const uint8_t *&p, const uint8_t *end) {
  const uint8_t *lf = static_cast<const uint8_t *>(memchr(p, '\n', (size_t)(end - p)));
  p = lf ? lf + 1 : end;
  return lf != nullptr;
}
} // namespace

size_t chunkedDecode(ChunkedState &st, const uint8_t *src, size_t n, const ChunkedSink &sink, uint64_t limit) {
  const uint8_t *p = src, *end = src + n;
  const uint8_t *footerStart = (st.state == ChunkFoot || st.state == ChunkFootA) ? p : nullptr;

  // Leaving the size line: the size is known, the data (or the footers) begin.
  auto sizeDone = [&](int32_t next) -> bool {
    st.state = next;
    st.remaining = st.value;
    st.value = 0;
    st.digits = 0;
    if (st.remaining > limit || st.total + st.remaining > limit) {
      st.error = true;
      return false;
    }
    st.total += st.remaining;
    return true;
  };

  while (p < end && !st.atEnd && !st.error) {
    switch (st.state) {
    case ChunkSize: {
      uint8_t c = *p;
      int d = hexDigit(c);
      if (d >= 0) {
        p++;
        if (st.digits == 0 && d == 0) break; // leading zeros do not count
        if (++st.digits > 8) {
          st.error = true;
          break;
        }
        st.value = st.value * 16 + (uint64_t)d;
      } else if (c == ';') {
        p++;
        sizeDone(ChunkExt);
      } else if (c == '\r') {
        p++;
        sizeDone(ChunkEol1);
      } else if (c == '\n') {
        p++;
        if (sizeDone(ChunkData) && st.remaining == 0) {
          st.state = ChunkFoot;
          footerStart = p;
        }
      } else {
        p++;
      }
      break;
    }
    case ChunkExt:
    case ChunkEol1: {
      // Extensions are ignored; so is anything between CR and LF.
      const uint8_t *lf = static_cast<const uint8_t *>(memchr(p, '\n', (size_t)(end - p)));
      if (st.state == ChunkExt) {
        const uint8_t *cr = static_cast<const uint8_t *>(memchr(p, '\r', (size_t)((lf ? lf : end) - p)));
        if (cr) {
          p = cr + 1;
          st.state = ChunkEol1;
          break;
        }
      }
      if (!lf) {
        p = end;
        break;
      }
      p = lf + 1;
      st.state = ChunkData;
      if (st.remaining == 0) {
        st.state = ChunkFoot;
        footerStart = p;
      }
      break;
    }
    case ChunkData: {
      size_t take = (size_t)(end - p);
      if (take > st.remaining) take = (size_t)st.remaining;
      if (take) sink.data(sink.ctx, p, take);
      p += take;
      st.remaining -= take;
      if (st.remaining == 0) st.state = ChunkEol2;
      break;
    }
    case ChunkEol2: {
      if (skipPastLineEnd(p, end)) st.state = ChunkSize;
      break;
    }
    case ChunkFoot: {
      uint8_t c = *p;
      if (c == '\r') {
        p++;
      } else if (c == '\n') {
        p++; // the blank line that ends the footers
        st.atEnd = true;
      } else {
        st.state = ChunkFootA;
      }
      break;
    }
    case ChunkFootA: {
      if (skipPastLineEnd(p, end)) st.state = ChunkFoot;
      break;
    }
    default:
      st.error = true;
      break;
    }
  }
  if (footerStart && p > footerStart && sink.footer) sink.footer(sink.ctx, footerStart, (size_t)(p - footerStart));
  return (size_t)(p - src);
}

// ---------------------------------------------------------------------------
// Transfer class scan

TransferClass scanTransferClass(const uint8_t *p, size_t n) {
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto hasZero = [](uint64_t w) { return (w - ones) & ~w & highs; };
  bool eight = false;
  size_t lineStart = 0;
  size_t i = 0;
  while (i < n) {
    // Eight plain bytes at a time: none of NUL, CR, LF; high bits noted.
    if (i + 8 <= n) {
      uint64_t w;
      memcpy(&w, p + i, 8);
      if (!(hasZero(w) | hasZero(w ^ (ones * '\r')) | hasZero(w ^ (ones * '\n')))) {
        if (w & highs) eight = true;
        i += 8;
        if (i - lineStart > 998) return TransferClass::Binary;
        continue;
      }
    }
    uint8_t c = p[i];
    if (c == 0) return TransferClass::Binary;
    if (c == '\r') {
      if (i + 1 >= n || p[i + 1] != '\n') return TransferClass::Binary;
      if (i - lineStart > 998) return TransferClass::Binary;
      i += 2;
      lineStart = i;
      continue;
    }
    if (c == '\n') return TransferClass::Binary; // not after CR
    if (c & 0x80) eight = true;
    i++;
    if (i - lineStart > 998) return TransferClass::Binary;
  }
  return eight ? TransferClass::EightBit : TransferClass::SevenBit;
}

// ---------------------------------------------------------------------------
// Small readers

bool parseDecimal32(const uint8_t *p, size_t n, uint32_t *value, bool *overflow) {
  size_t i = 0;
  while (i < n && isByteSpace(p[i])) i++;
  if (i < n && p[i] == '+') i++;
  uint64_t v = 0;
  bool any = false, over = false;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
    any = true;
    if (!over) {
      v = v * 10 + (uint64_t)(p[i] - '0');
      if (v > 0xffffffffull) over = true;
    }
  }
  *overflow = over;
  *value = over ? 0xffffffffu : (uint32_t)v;
  return any;
}

bool charsetForXml(const uint8_t *p, size_t n, char out[32]) {
  if (n < 4) return false;
  auto answer = [&](const char *s) {
    strcpy(out, s);
    return true;
  };
  if ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE)) return answer("utf-16");
  if (p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) return answer("utf-8");
  if (p[0] == 0 && p[1] == 0 && ((p[2] == 0xFE && p[3] == 0xFF) || (p[2] == 0xFF && p[3] == 0xFE)))
    return answer("ucs-4");
  size_t width = 1, offset = 0;
  if (p[0] == 0 && p[1] == 0 && p[2] == 0) {
    width = 4, offset = 3;
  } else if (p[0] == 0 && p[1] == 0 && p[3] == 0) {
    width = 4, offset = 2;
  } else if (p[0] == 0 && p[1] != 0 && p[2] == 0 && p[3] == 0) {
    width = 4, offset = 1;
  } else if (p[0] != 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) {
    width = 4, offset = 0;
  } else if (p[0] == 0) {
    width = 2, offset = 1;
  } else if (p[1] == 0) {
    width = 2, offset = 0;
  }
  const char *fallback = width == 1 ? "utf-8" : width == 2 ? "utf-16" : "ucs-4";
  size_t units = n / width; // whole units only
  auto unit = [&](size_t i) { return p[i * width + offset]; };
  size_t u = 0;
  while (u < units && isByteSpace(unit(u))) u++;
  if (!(units - u > 20 && unit(u) == '<' && unit(u + 1) == '?')) return answer(fallback);
  u += 5; // "<?xml": the letters are not compared
  char word[31];
  size_t wlen = 0;
  bool sawEncoding = false;
  uint8_t quote = 0;
  for (; u < units; u++) {
    uint8_t c = unit(u);
    if (quote) {
      if (c == quote) {
        if (sawEncoding) {
          for (size_t k = 0; k < wlen; k++) {
            char ch = word[k];
            out[k] = (ch >= 'A' && ch <= 'Z') ? (char)(ch + 32) : ch;
          }
          out[wlen] = 0;
          return true;
        }
        quote = 0;
        wlen = 0;
        continue;
      }
    } else {
      if (c == '?' && u + 1 < units && unit(u + 1) == '>') break; // end of the declaration
      if (c == '"' || c == '\'') {
        quote = c;
        wlen = 0;
        continue;
      }
      if (isByteSpace(c) || c == '=') {
        if (wlen == 8 && strncasecmp(word, "encoding", 8) == 0) sawEncoding = true;
        wlen = 0;
        continue;
      }
    }
    if (wlen == 30) wlen = 0;
    word[wlen++] = (char)c;
  }
  return answer("utf-8");
}

} // namespace ov::mime
