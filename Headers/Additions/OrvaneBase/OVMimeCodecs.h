// Byte-level engines of the MIME classes: transfer codings, header line
// unfolding, encoded-word splitting, boundary search and the transfer class
// scan. Plain C++ over byte ranges, no objects; every function is linear in
// its input and resumable where input arrives in pieces.
#pragma once

#include <cstddef>
#include <cstdint>

/// Exports an engine function from the library.
#define OV_MIME_API __attribute__((visibility("default")))

namespace ov::mime {

// ---------------------------------------------------------------------------
// Base64 (RFC 2045 alphabet and padding)

inline constexpr size_t base64EncodedLength(size_t n) { return (n + 2) / 3 * 4; }
/// Encodes n bytes without line breaks; returns the characters written.
OV_MIME_API size_t base64Encode(const uint8_t *src, size_t n, uint8_t *dst);
/// Length of base64EncodeLines' output: every line of lineLength characters
/// (a multiple of 4), the last shorter one too, ends in CR LF; empty input
/// gives nothing.
///@{
OV_MIME_API size_t base64EncodedLinesLength(size_t n, size_t lineLength = 76);
OV_MIME_API size_t base64EncodeLines(const uint8_t *src, size_t n, uint8_t *dst, size_t lineLength = 76);
///@}

/// Incremental decoder. Values of an incomplete quad wait in buf/pos.
struct Base64State {
  uint8_t buf[4];   ///< the values of the incomplete quad
  uint32_t pos;     ///< values held, 0..3 between calls
  bool atEnd;       ///< "=" or "-" seen (context rules), or the data stopped
  bool stopped;     ///< document rules: "-" or NUL ended the data for good
  bool padded;      ///< padded rules: the call stopped at an "="
  size_t paddingAt; ///< ... at this offset of its input
};

enum class Base64Rules : uint8_t {
  /// One-shot decoding of a whole text: "=" is skipped, "-" and NUL end the
  /// data, every other byte outside the alphabet is skipped.
  Document,
  /// A transfer-decoding context: "=" marks the end and decoding goes on,
  /// "-" marks the end and stops this call, everything else is skipped.
  Context,
  /// As Context, but "=" also stops this call (padded is set): the data ends
  /// at its padding.
  Padded,
};

/// Room needed in dst for decoding n more bytes (includes the scratch tail
/// that the vector path writes past the last byte).
inline constexpr size_t base64DecodeBound(size_t n) { return n / 4 * 3 + 3 + 32; }
/// Decodes src into dst; returns the bytes written. Never flushes a partial
/// quad (see base64DecodeFlush).
OV_MIME_API size_t base64DecodeUpdate(Base64State &st, const uint8_t *src, size_t n, uint8_t *dst,
                                      Base64Rules rules);
/// Writes the bytes of a partial quad (two values give one byte, three give
/// two, one gives none) and empties it; returns the bytes written (0..2).
OV_MIME_API size_t base64DecodeFlush(Base64State &st, uint8_t *dst);

// ---------------------------------------------------------------------------
// Quoted-printable

/// Incremental quoted-printable decoder state; starts zeroed.
struct QuotedState {
  uint8_t buf[4]; ///< the escape being collected: "=" and up to two characters
  uint32_t pos;   ///< 0 outside an escape, 1 "=", 2 "=" and a digit, 3 "=" and white space
  bool softCR;    ///< a soft line break ended in CR: an LF that comes next is dropped too
  uint8_t ws[32]; ///< white space after "=" (a soft break may follow)
  uint32_t wsLen; ///< bytes held in ws
  bool bad;       ///< set when an "=" was not an escape (it is kept literally)
  size_t badAt;   ///< where in this call's input the first such "=" was decided
};
/// RFC 2045 6.7: "=" and two hexadecimal digits (either case) is a byte; "="
/// before a line break (after optional white space) is a soft line break;
/// any other "=" stays literally with what follows. dst must hold n + 64
/// bytes (held bytes of a literal "=" come out with the input; the copy loop
/// writes whole 16-byte blocks).
OV_MIME_API size_t quotedDecodeUpdate(QuotedState &st, const uint8_t *src, size_t n, uint8_t *dst);
/// The end of the data: an escape cut short stays literally; a lone "=" is a
/// soft break. dst must hold 4 bytes.
OV_MIME_API size_t quotedDecodeFinish(QuotedState &st, uint8_t *dst);

/// RFC 2045 section 6.7 encoder: CR LF pairs are hard line breaks, every other
/// CR or LF is written =0D / =0A, lines stay within 76 characters by soft
/// breaks, white space before a line break or the end is escaped.
///@{
OV_MIME_API size_t quotedEncodedBound(size_t n);
OV_MIME_API size_t quotedEncode(const uint8_t *src, size_t n, uint8_t *dst);
///@}

/// Value of a quoted-printable hex character: digits, letters of either case;
/// any other character gives its code minus 55, as the escapes always did.
inline constexpr unsigned quotedHexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return (unsigned)(c - 55);
}

// ---------------------------------------------------------------------------
// HTTP/1.1 chunked transfer coding

enum ChunkState : int32_t {
  ChunkSize = 0,  ///< reading the hexadecimal chunk size
  ChunkExt = 1,   ///< skipping a chunk extension after ";"
  ChunkEol1 = 2,  ///< after CR of the size line, waiting for LF
  ChunkData = 3,  ///< copying chunk data
  ChunkEol2 = 4,  ///< after the data, waiting for LF
  ChunkFoot = 5,  ///< at the start of a footer line
  ChunkFootA = 6, ///< inside a footer line
};

/// Incremental chunked-body decoder state; starts zeroed (ChunkSize).
struct ChunkedState {
  int32_t state;       ///< ChunkState
  uint32_t digits;     ///< significant digits of the size read so far
  uint64_t value;      ///< the size being read
  uint64_t remaining;  ///< chunk bytes still to copy
  uint64_t total;      ///< chunk bytes announced so far (all chunks)
  bool atEnd;          ///< the blank line after the last chunk was seen
  bool error;          ///< a size beyond 32 bits or a body beyond `limit`
};

/// Where chunkedDecode delivers what it decodes (the caller's callbacks).
struct ChunkedSink {
  void (*data)(void *ctx, const uint8_t *p, size_t n);   ///< chunk bytes, as they arrive
  void (*footer)(void *ctx, const uint8_t *p, size_t n); ///< raw footer bytes
  void *ctx; ///< passed to both callbacks
};

/// Decodes until the input is used up, the body ends or an error is found;
/// returns the bytes consumed. Bytes after the end are not consumed. A chunk
/// size with more than 8 significant digits, or chunks adding up to more than
/// `limit` bytes, set `error` (and stop). Nothing is ever allocated ahead of
/// the bytes that actually arrive.
OV_MIME_API size_t chunkedDecode(ChunkedState &st, const uint8_t *src, size_t n, const ChunkedSink &sink,
                                 uint64_t limit = 0xffffffffu);

// ---------------------------------------------------------------------------
// Header lines

inline constexpr bool isFoldSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
inline constexpr bool isByteSpace(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/// One line break inside a folded header line.
struct Fold {
  uint32_t offset; ///< offset of the line break from the line start
  uint32_t length; ///< 1 (CR or LF) or 2 (CR LF)
};

/// Finds complete header lines, joining continuation lines, without rescanning
/// what it has seen: the scan position and the line breaks to drop are kept
/// between calls. Offsets are relative to the start of the current line.
struct HeaderUnfolder {
  size_t scan = 0;      ///< bytes of the current line already examined
  Fold *folds = nullptr;   ///< the line breaks of the current line (owned)
  size_t foldCount = 0;    ///< entries used in folds
  size_t foldCapacity = 0; ///< entries allocated

  /// What next() found: more input needed, a complete line, the blank line.
  enum Result { NeedMore, Line, EndOfHeaders };

  HeaderUnfolder() = default;
  HeaderUnfolder(const HeaderUnfolder &) = delete;
  HeaderUnfolder &operator=(const HeaderUnfolder &) = delete;
  OV_MIME_API ~HeaderUnfolder();

  /// `line` points at the start of the current line, `avail` bytes follow.
  /// Line: *rawLength is the line up to its last line break (folds included)
  /// and *consumed the bytes through that break. EndOfHeaders: *consumed the
  /// bytes through the blank line. NeedMore: nothing is consumed; call again
  /// with the same start and more bytes.
  OV_MIME_API Result next(const uint8_t *line, size_t avail, size_t *rawLength, size_t *consumed);
  /// Removes the folds' line breaks from a complete line in place (the
  /// continuation's white space stays); returns the unfolded length and
  /// resets the unfolder for the next line.
  OV_MIME_API size_t joinLine(uint8_t *line, size_t rawLength);
  /// The same into `out` (rawLength bytes), leaving the line as it is.
  ///@{
  OV_MIME_API size_t joinLineTo(const uint8_t *line, size_t rawLength, uint8_t *out);
  void reset() { scan = 0; foldCount = 0; }
  ///@}
};

/// RFC 2047 encoded words of one header line, split into pieces.
struct EncodedWordSink {
  /// a run of plain bytes
  void (*plain)(void *ctx, const uint8_t *p, size_t n);
  /// a complete word: its charset, its decoded bytes and its whole text
  void (*word)(void *ctx, const uint8_t *charset, size_t charsetLength, const uint8_t *bytes, size_t n,
               const uint8_t *raw, size_t rawLength);
  /// a malformed word: the message to log; the rest of the line is dropped
  ///@{
  void (*error)(void *ctx, const char *message);
  void *ctx;
  ///@}
};
/// Splits line[0, n) (already trimmed). Decoded word bytes are written to
/// `scratch`, which must hold n + 64 bytes.
OV_MIME_API void splitEncodedWords(const uint8_t *line, size_t n, uint8_t *scratch, const EncodedWordSink &sink);

// ---------------------------------------------------------------------------
// Multipart boundaries

/// Looks for boundary bytes at line starts only (the start of the searched
/// region, or after CR or LF), resuming where it stopped: every byte is looked
/// at a bounded number of times however the input is cut. A caller that drops
/// consumed bytes keeps the one before `pos` (it tells whether `pos` starts a
/// line).
struct BoundaryFinder {
  size_t pos = 0;        ///< a line start being matched, or where the scan for a line break resumes
  size_t matched = 0;    ///< boundary bytes matched at `pos`
  bool atLineStart = true; ///< whether `pos` starts a line

  /// Starts over at `start` (a line start unless lineStart is false).
  void reset(size_t start, bool lineStart = true) {
    pos = start;
    matched = 0;
    atLineStart = lineStart;
  }
  /// Searches buf[pos, n). YES: *at is the offset of the boundary bytes.
  /// NO: more bytes are needed (the state says where to go on).
  OV_MIME_API bool find(const uint8_t *buf, size_t n, const uint8_t *boundary, size_t blen, size_t *at);
  /// The candidate at `at` was not a boundary line: go on after it.
  void skip(size_t at) {
    pos = at + 1;
    matched = 0;
    atLineStart = false;
  }
};

enum class BoundaryLine { NeedMore, Delimiter, Close, NotBoundary };
/// Examines what follows boundary bytes ending at `after`: an optional "--",
/// spaces and tabs, then LF, CR LF or a lone CR. *lineEnd receives the offset
/// after the line break.
OV_MIME_API BoundaryLine examineBoundaryLine(const uint8_t *buf, size_t n, size_t after, size_t *lineEnd);

// ---------------------------------------------------------------------------
// Transfer class of body bytes

enum class TransferClass { SevenBit, EightBit, Binary };
/// Binary: a bare LF, a CR not followed by LF, a NUL, or a line of more than
/// 998 bytes. EightBit: otherwise a byte above 127. SevenBit: neither.
OV_MIME_API TransferClass scanTransferClass(const uint8_t *p, size_t n);

// ---------------------------------------------------------------------------
// Small readers

/// Decimal unsigned number after optional white space and "+": *overflow is
/// set when it does not fit in 32 bits; no digits gives 0 (and NO).
OV_MIME_API bool parseDecimal32(const uint8_t *p, size_t n, uint32_t *value, bool *overflow);

/// The charset an XML document announces (declaration or byte-order mark), in
/// lower case, written into out (at most 31 bytes plus NUL); NO for fewer than
/// 4 bytes.
OV_MIME_API bool charsetForXml(const uint8_t *p, size_t n, char out[32]);

} // namespace ov::mime
