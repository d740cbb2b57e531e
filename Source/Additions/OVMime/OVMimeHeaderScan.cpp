// Header line unfolding, encoded-word splitting and the multipart boundary
// search: the byte scans under the MIME parser.
#include <OrvaneBase/OVMimeCodecs.h>

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ov::mime {
namespace {

// First CR or LF in [p, end), or null.
inline const uint8_t *findLineBreak(const uint8_t *p, const uint8_t *end) {
#if defined(__SSE2__)
  // Each pass tests 16 bytes for both break characters. Bit i of the mask stands for byte i, so
  // the count of trailing zeros gives the first hit. The loads are unaligned, so p may start
  // anywhere, and the byte loop below takes the last 15 bytes or fewer.
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    if (m) return p + __builtin_ctz((unsigned)m);
    p += 16;
  }
#endif
  for (; p < end; p++)
    if (*p == '\r' || *p == '\n') return p;
  return nullptr;
}

// The search stops one byte short of the end so that eq[1] can be read. A "=" in the last position
// is therefore never a start and stays plain text.
inline const uint8_t *findEncodedWordStart(const uint8_t *p, const uint8_t *end) {
  while (p + 1 < end) {
    const uint8_t *eq = static_cast<const uint8_t *>(memchr(p, '=', (size_t)(end - p - 1)));
    if (!eq) return nullptr;
    if (eq[1] == '?') return eq;
    p = eq + 1;
  }
  return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Unfolding

HeaderUnfolder::~HeaderUnfolder() { free(folds); }

// Offsets in scan and folds count from the start of the line. After NeedMore the caller must pass
// the same line from its first byte with more bytes behind it. After Line it must call joinLine,
// joinLineTo or reset() before it asks for the next line.
HeaderUnfolder::Result HeaderUnfolder::next(const uint8_t *line, size_t avail, size_t *rawLength,
                                            size_t *consumed) {
  size_t pos = scan;
  for (;;) {
    const uint8_t *brk = findLineBreak(line + pos, line + avail);
    if (!brk) {
      scan = avail;
      return NeedMore;
    }
    size_t b = (size_t)(brk - line);
    size_t blen = 1;
    if (line[b] == '\r') {
      if (b + 1 == avail) { // CR or CR LF: the next byte tells
        scan = b;
        return NeedMore;
      }
      if (line[b + 1] == '\n') blen = 2;
    }
    size_t after = b + blen;
    // Only a break at the line's very first byte ends the headers. A break after a fold has b
    // above 0, so a continuation line of white space alone does not.
    bool empty = b == 0;
    if (after == avail) {
      // The break is the last byte: only a blank line is known to be complete,
      // any other line may still be continued.
      if (empty) {
        *consumed = after;
        reset();
        return EndOfHeaders;
      }
      // Resuming at the break, not after it, makes the next call look at it again together with
      // the byte that decides whether the line goes on.
      scan = b;
      return NeedMore;
    }
    if (empty) {
      *consumed = after;
      reset();
      return EndOfHeaders;
    }
    // White space after the break continues the line. In "A: b\r\n c" the fold is stored as offset
    // 4, length 2. Only the break is recorded, so the space survives and the joined text is "A: b
    // c", 6 bytes out of 8.
    if (isFoldSpace(line[after])) {
      if (foldCount == foldCapacity) {
        size_t cap = foldCapacity ? foldCapacity * 2 : 8;
        Fold *grown = static_cast<Fold *>(realloc(folds, cap * sizeof(Fold)));
        if (!grown) throw std::bad_alloc();
        folds = grown;
        foldCapacity = cap;
      }
      folds[foldCount++] = Fold{(uint32_t)b, (uint32_t)blen};
      pos = after;
      continue;
    }
    *rawLength = b;
    *consumed = after;
    scan = b;
    return Line;
  }
}

// Joins in place by sliding each segment left over the breaks before it. Source and target can
// overlap, hence memmove; the first segment is already in position. Bytes past the returned length
// are leftovers.
size_t HeaderUnfolder::joinLine(uint8_t *line, size_t rawLength) {
  size_t out = 0, in = 0;
  for (size_t i = 0; i < foldCount; i++) {
    size_t seg = folds[i].offset - in;
    if (out != in) memmove(line + out, line + in, seg);
    out += seg;
    in = folds[i].offset + folds[i].length;
  }
  size_t seg = rawLength - in;
  if (out != in) memmove(line + out, line + in, seg);
  out += seg;
  reset();
  return out;
}

// Leaves the source untouched, for input the caller does not own. The output needs room for at
// most rawLength bytes, as joining only removes breaks.
size_t HeaderUnfolder::joinLineTo(const uint8_t *line, size_t rawLength, uint8_t *out) {
  size_t o = 0, in = 0;
  for (size_t i = 0; i < foldCount; i++) {
    size_t seg = folds[i].offset - in;
    memcpy(out + o, line + in, seg);
    o += seg;
    in = folds[i].offset + folds[i].length;
  }
  memcpy(out + o, line + in, rawLength - in);
  o += rawLength - in;
  reset();
  return o;
}

// ---------------------------------------------------------------------------
// Encoded words

void splitEncodedWords(const uint8_t *line, size_t n, uint8_t *scratch, const EncodedWordSink &sink) {
  const uint8_t *p = line, *end = line + n;
  auto flush = [&](const uint8_t *from, const uint8_t *to) {
    if (to > from) sink.plain(sink.ctx, from, (size_t)(to - from));
  };
  for (;;) {
    const uint8_t *w = findEncodedWordStart(p, end);
    if (!w) {
      flush(p, end);
      return;
    }
    flush(p, w);
    const uint8_t *cs = w + 2;
    if (end - cs < 2) return sink.error(sink.ctx, "Bad encoded word - character set missing");
    const uint8_t *csEnd = static_cast<const uint8_t *>(memchr(cs, '?', (size_t)(end - cs)));
    if (!csEnd) return sink.error(sink.ctx, "Bad encoded word - character set terminator missing");
    const uint8_t *kind = csEnd + 1;
    if (kind >= end) return sink.error(sink.ctx, "Bad encoded word - content type missing");
    bool base64;
    if (*kind == 'B' || *kind == 'b') {
      base64 = true;
    } else if (*kind == 'Q' || *kind == 'q') {
      base64 = false;
    } else {
      return sink.error(sink.ctx, "Bad encoded word - content type unknown");
    }
    const uint8_t *kindEnd = static_cast<const uint8_t *>(memchr(kind + 1, '?', (size_t)(end - kind - 1)));
    if (!kindEnd) return sink.error(sink.ctx, "Bad encoded word - content type terminator missing");
    const uint8_t *d = kindEnd + 1;
    if (d >= end) return sink.error(sink.ctx, "Bad encoded word - data missing");
    const uint8_t *dEnd = static_cast<const uint8_t *>(memchr(d, '?', (size_t)(end - d)));
    if (!dEnd) return sink.error(sink.ctx, "Bad encoded word - data terminator missing");
    size_t len = 0;
    if (base64) {
      Base64State st{};
      len = base64DecodeUpdate(st, d, (size_t)(dEnd - d), scratch, Base64Rules::Document);
      len += base64DecodeFlush(st, scratch + len);
    } else {
      for (const uint8_t *q = d; q < dEnd;) {
        uint8_t c = *q;
        if (c == '_') {
          scratch[len++] = ' ';
          q++;
        } else if (c == '=') {
          // An escape cut short by the end of the data, or followed by a break, ends decoding; the
          // bytes decoded so far are kept.
          if (q + 2 >= dEnd || q[1] == '\r' || q[1] == '\n') break;
          scratch[len++] = (uint8_t)(16 * quotedHexValue(q[1]) + quotedHexValue(q[2]));
          q += 3;
        } else {
          scratch[len++] = c;
          q++;
        }
      }
    }
    if (dEnd + 1 >= end || dEnd[1] != '=')
      return sink.error(sink.ctx, "Bad encoded word - encoded word terminator missing");
    // The word's raw text goes along so the sink can fall back to it. For "=?utf-8?Q?a_b?=" the
    // sink gets "utf-8", the 3 bytes "a b" and the 15 raw bytes.
    sink.word(sink.ctx, cs, (size_t)(csEnd - cs), scratch, len, w, (size_t)(dEnd + 2 - w));
    p = dEnd + 2;
  }
}

// ---------------------------------------------------------------------------
// Boundaries

bool BoundaryFinder::find(const uint8_t *buf, size_t n, const uint8_t *boundary, size_t blen, size_t *at) {
  for (;;) {
    if (atLineStart) {
      size_t avail = n - pos;
      size_t want = blen - matched;
      // Compares only what has arrived. With boundary "--ab" and a buffer ending in "\n--",
      // matched becomes 2, and the next call goes on with "ab".
      size_t cmp = avail - matched < want ? avail - matched : want;
      // Most line starts differ in their first byte: no call for those.
      bool differs = cmp && buf[pos + matched] != boundary[matched];
      if (differs || memcmp(buf + pos + matched, boundary + matched, cmp) != 0) {
        atLineStart = false;
        matched = 0;
        pos++;
        continue;
      }
      matched += cmp;
      if (matched == blen) {
        *at = pos;
        return true;
      }
      return false;
    }
    // Candidates are the boundary's first byte right after a line break:
    // memchr skips whole bodies (base64 holds no "-") at memory speed.
    for (;;) {
      if (pos >= n) {
        pos = n;
        return false;
      }
      const uint8_t *hit = static_cast<const uint8_t *>(memchr(buf + pos, boundary[0], n - pos));
      if (!hit) {
        pos = n;
        return false;
      }
      size_t i = (size_t)(hit - buf);
      // The byte before a hit is read even when an earlier call saw it, so it must stay in the
      // buffer. A hit at offset 0 counts only if atLineStart was already set on entry.
      if (i > 0 && (buf[i - 1] == '\n' || buf[i - 1] == '\r')) {
        pos = i;
        atLineStart = true;
        matched = 0;
        break;
      }
      pos = i + 1;
    }
  }
}

// Judges what follows a matched boundary, and needs after <= n because the differences are
// unsigned. The line end is set only for Delimiter and Close.
BoundaryLine examineBoundaryLine(const uint8_t *buf, size_t n, size_t after, size_t *lineEnd) {
  size_t p = after;
  bool close = false;
  if (n - p >= 2 && buf[p] == '-' && buf[p + 1] == '-') {
    close = true;
    p += 2;
  } else if (n - p < 2 && (n == p || buf[p] == '-')) {
    return BoundaryLine::NeedMore; // the "--" of a closing boundary may follow
  }
  while (p < n && (buf[p] == ' ' || buf[p] == '\t')) p++;
  if (p == n) return BoundaryLine::NeedMore;
  if (buf[p] == '\n') {
    *lineEnd = p + 1;
  } else if (buf[p] == '\r') {
    // A CR at the end of the buffer must wait, or an LF arriving next would be taken for content.
    if (p + 1 == n) return BoundaryLine::NeedMore;
    *lineEnd = buf[p + 1] == '\n' ? p + 2 : p + 1;
  } else {
    // Other text means the match was only the start of a longer line, as "--ab" is in "--abc".
    return BoundaryLine::NotBoundary;
  }
  return close ? BoundaryLine::Close : BoundaryLine::Delimiter;
}

} // namespace ov::mime
