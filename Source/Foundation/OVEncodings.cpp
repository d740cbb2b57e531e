// Encoding table, our own converters, and the iconv bridge.
#include <Foundation/OVEncodings.h>
#include <Foundation/NSObjCRuntime.h>

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace ov::text {

namespace {

// Converts between encoded bytes and UTF-16 units, choosing for each encoding between the
// converters written here and iconv. decodeBytes() and encodeUnits() switch on the encoding number
// first; what is left must pass isEncodingAvailable() and then goes to iconv, or, when decoding an
// eight-bit charset, to a 256-unit table built from iconv's own answers where one fits.
// IconvStream borrows its descriptor from a per-thread cache and has to leave it in the initial
// state. Availability verdicts and byte tables are shared by all threads in arrays parallel to
// kTable, so a row's position indexes them too.
enum : uint32_t {
  kASCII = 1,
  kUTF8 = 4,
  kLatin1 = 5,
  kNonLossyASCII = 7,
  kUnicode = 10,
  kUTF16BE = 0x90000100,
  kUTF16LE = 0x94000100,
  kUTF32 = 0x8c000100,
  kUTF32BE = 0x98000100,
  kUTF32LE = 0x9c000100,
};

// Encodings without an iconv name and not in ownConverter() stay unavailable.
const EncodingInfo kTable[] = {
    {1, "NSASCIIStringEncoding", "", true, "Western (ASCII)"},
    {2, "NSNEXTSTEPStringEncoding", "NEXTSTEP", true, "Western (NextStep)"},
    {3, "NSJapaneseEUCStringEncoding", "EUC-JP", false, "Japanese (EUC)"},
    {4, "NSUTF8StringEncoding", "", false, "Unicode (UTF-8)"},
    {5, "NSISOLatin1StringEncoding", "", true, "Western (ISO Latin 1)"},
    {6, "NSSymbolStringEncoding", "", true, "Symbol"},
    {7, "NSNonLossyASCIIStringEncoding", "", false, "Non-lossy ASCII"},
    {8, "NSShiftJISStringEncoding", "SHIFT-JIS", false, "Japanese (Shift JIS)"},
    {9, "NSISOLatin2StringEncoding", "ISO-8859-2", true, "Central European (ISO Latin 2)"},
    {10, "NSUnicodeStringEncoding", "", false, "Unicode (UTF-16)"},
    {11, "NSWindowsCP1251StringEncoding", "CP1251", true, "Cyrillic (Windows)"},
    {12, "NSWindowsCP1252StringEncoding", "CP1252", true, "Western (Windows Latin 1)"},
    {13, "NSWindowsCP1253StringEncoding", "CP1253", true, "Greek (Windows)"},
    {14, "NSWindowsCP1254StringEncoding", "CP1254", true, "Turkish (Windows Latin 5)"},
    {15, "NSWindowsCP1250StringEncoding", "CP1250", true, "Central European (Windows Latin 2)"},
    {21, "NSISO2022JPStringEncoding", "ISO-2022-JP", false, "Japanese (ISO 2022-JP)"},
    {22, "NSISOCyrillicStringEncoding", "ISO-8859-5", true, "Cyrillic (ISO 8859-5)"},
    {30, "NSMacOSRomanStringEncoding", "MACINTOSH", true, "Western (Mac OS Roman)"},
    {50, "NSKOI8RStringEncoding", "KOI8-R", true, "Cyrillic (KOI8-R)"},
    {51, "NSISOLatin3StringEncoding", "ISO-8859-3", true, "Western (ISO Latin 3)"},
    {52, "NSISOLatin4StringEncoding", "ISO-8859-4", true, "Central European (ISO Latin 4)"},
    {53, "NSISOArabicStringEncoding", "ISO-8859-6", true, "Arabic (ISO 8859-6)"},
    {54, "NSISOGreekStringEncoding", "ISO-8859-7", true, "Greek (ISO 8859-7)"},
    {55, "NSISOHebrewStringEncoding", "ISO-8859-8", true, "Hebrew (ISO 8859-8)"},
    {56, "NSGB2312StringEncoding", "EUC-CN", false, "Simplified Chinese (GB 2312)"},
    {57, "NSISOLatin5StringEncoding", "ISO-8859-9", true, "Turkish (ISO Latin 5)"},
    {58, "NSISOLatin6StringEncoding", "ISO-8859-10", true, "Nordic (ISO Latin 6)"},
    {59, "NSISOThaiStringEncoding", "ISO-8859-11", true, "Thai (ISO 8859-11)"},
    {61, "NSISOLatin7StringEncoding", "ISO-8859-13", true, "Baltic (ISO Latin 7)"},
    {62, "NSISOLatin8StringEncoding", "ISO-8859-14", true, "Celtic (ISO Latin 8)"},
    {63, "NSISOLatin9StringEncoding", "ISO-8859-15", true, "Western (ISO Latin 9)"},
    {64, "NSUTF7StringEncoding", "UTF-7", false, "Unicode (UTF-7)"},
    {65, "NSGSM0338StringEncoding", "", false, "GSM 03.38"},
    {66, "NSBIG5StringEncoding", "BIG5", false, "Traditional Chinese (Big 5)"},
    {67, "NSKoreanEUCStringEncoding", "EUC-KR", false, "Korean (EUC)"},
    {kUTF32, "NSUTF32StringEncoding", "", false, "Unicode (UTF-32)"},
    {kUTF16BE, "NSUTF16BigEndianStringEncoding", "", false, "Unicode (UTF-16BE)"},
    {kUTF16LE, "NSUTF16LittleEndianStringEncoding", "", false, "Unicode (UTF-16LE)"},
    {kUTF32BE, "NSUTF32BigEndianStringEncoding", "", false, "Unicode (UTF-32BE)"},
    {kUTF32LE, "NSUTF32LittleEndianStringEncoding", "", false, "Unicode (UTF-32LE)"},
};
// Also sizes gVerdict and gByteTables, so a new row in kTable gets its slots in both without
// further change.
constexpr size_t kTableSize = sizeof(kTable) / sizeof(kTable[0]);

// Has to agree with the cases in decodeBytes() and encodeUnits(): a number listed here counts as
// available without a probe, and one without a case there would fall through to iconv.
bool ownConverter(uint32_t enc) {
  switch (enc) {
  case kASCII: case kUTF8: case kLatin1: case kNonLossyASCII: case kUnicode:
  case kUTF16BE: case kUTF16LE: case kUTF32: case kUTF32BE: case kUTF32LE:
    return true;
  default:
    return false;
  }
}

// 0 untested, 1 available, -1 not.
std::atomic<signed char> gVerdict[kTableSize];

// A few open descriptors per thread: iconv_open loads conversion modules and
// costs far more than a short conversion.
class IconvCache {
public:
  // Runs when the thread ends, as the cache is thread_local; until then the cache owns the
  // descriptors and streams merely borrow them.
  ~IconvCache() {
    for (Entry &e : entries_) iconv_close(e.cd);
  }
  iconv_t get(const char *to, const char *from) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      Entry &e = entries_[i];
      // Both names must match, so the two directions of one charset are separate entries.
      if (e.to == to && e.from == from) {
        // In its initial state: every IconvStream leaves it so.
        if (i) std::swap(entries_[i], entries_[0]);
        return entries_[0].cd;
      }
    }
    // A failed open is returned but not stored, so the next request for the same pair tries again.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return cd;
    // At eight entries the last one makes way. A hit swaps its entry to the front and a new entry
    // is inserted there, so the one dropped tends to be one not used lately.
    if (entries_.size() == kMax) {
      iconv_close(entries_.back().cd);
      entries_.pop_back();
    }
    entries_.insert(entries_.begin(), Entry{to, from, cd});
    return cd;
  }

private:
  struct Entry {
    // Copies of the names, because encodeWithIconv() passes a pointer into a local string that is
    // gone after the call.
    std::string to, from;
    iconv_t cd;
  };
  static constexpr size_t kMax = 8;
  std::vector<Entry> entries_;
};

iconv_t cachedIconv(const char *to, const char *from) {
  // One cache per thread: a descriptor carries conversion state, so two threads must not convert
  // through the same one at once.
  thread_local IconvCache cache;
  return cache.get(to, from);
}

// Tests both directions, since an encoding counts as available only if it can be read and written.
// It opens and closes its own descriptors, so probing many charsets pushes nothing out of the
// cache.
bool probeIconv(const char *name) {
  iconv_t a = iconv_open(OV_ICONV_UNICHAR, name);
  if (a == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(a);
  iconv_t b = iconv_open(name, OV_ICONV_UNICHAR);
  if (b == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(b);
  return true;
}

inline bool hostIsLittleEndian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

Conversion decodeUtf16(const uint8_t *b, size_t n, bool bigEndian, UnitBuffer &out) {
  // An odd byte count leaves half a unit. Surrogates are not checked here: unpaired ones pass
  // through as they are.
  if (n % 2) return Conversion::illFormed;
  size_t units = n / 2;
  utf16FromBytes(b, units, bigEndian, out.grow(units));
  out.length += units;
  return Conversion::ok;
}

// Cannot fail, because every unit, even an unpaired surrogate, is simply written as two bytes.
void encodeUtf16(const char16_t *u, size_t n, bool bigEndian, ByteBuffer &out) {
  utf16ToBytes(u, n, bigEndian, out.grow(n * 2));
  out.length += n * 2;
}

Conversion decodeUtf32(const uint8_t *b, size_t n, bool bigEndian, UnitBuffer &out) {
  if (n % 4) return Conversion::illFormed;
  // Four bytes give at most two units (a surrogate pair), so n / 2 is enough room for the whole
  // input.
  char16_t *o = out.grow(n / 2);
  size_t k = 0;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t c = bigEndian ? (uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3])
                           : (uint32_t(b[i + 3]) << 24 | uint32_t(b[i + 2]) << 16 | uint32_t(b[i + 1]) << 8 | b[i]);
    // The unsigned subtraction wraps for values below 0xD800, so one comparison covers exactly
    // 0xD800..0xDFFF. Surrogates are not characters in UTF-32.
    if (c > 0x10FFFF || c - 0xD800u < 0x800u) return Conversion::illFormed;
    if (c >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper bits 0x3D give 0xD83D and its low ten bits 0x200
      // give 0xDE00.
      c -= 0x10000;
      o[k++] = static_cast<char16_t>(0xD800 + (c >> 10));
      o[k++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      o[k++] = static_cast<char16_t>(c);
    }
  }
  // The length moves only after the whole input has decoded, so a failure above leaves out's
  // visible contents as they were.
  out.length += k;
  return Conversion::ok;
}

Conversion encodeUtf32(const char16_t *u, size_t n, bool bigEndian, bool lossy, ByteBuffer &out) {
  // Four bytes a unit is the upper bound; a surrogate pair needs just four for its two units.
  uint8_t *o = out.grow(n * 4);
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = u[i];
    if (c - 0xD800u < 0x800u) {
      // A high surrogate followed by a low one is joined: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600. The extra ++i steps over the second unit. A low surrogate on its
      // own, or a high one without its partner, falls to the branches below.
      if (c < 0xDC00 && i + 1 < n && static_cast<uint32_t>(u[i + 1]) - 0xDC00u < 0x400u) {
        c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00u);
        ++i;
      } else if (lossy) {
        // U+FFFD, the Unicode replacement character, stands in for the unpaired surrogate.
        c = 0xFFFD;
      } else {
        return Conversion::unrepresentable;
      }
    }
    // Big-endian output shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16, 24, so the host's
    // own byte order plays no part.
    for (int j = 0; j < 4; ++j) o[k + j] = static_cast<uint8_t>(c >> (bigEndian ? 24 - 8 * j : 8 * j));
    k += 4;
  }
  out.length += k;
  return Conversion::ok;
}

// Answers -1 for anything that is not a hex digit; the caller tests for it before adding the digit
// in.
inline int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Non-lossy ASCII: plain ASCII, "\\\\" for a backslash, "\\uXXXX" for any
// unit, and three octal digits for a unit below 0x100.
Conversion decodeNonLossy(const uint8_t *b, size_t n, UnitBuffer &out) {
  // Each unit takes at least one input byte, so n units are enough.
  char16_t *o = out.grow(n);
  size_t k = 0;
  for (size_t i = 0; i < n;) {
    uint8_t c = b[i];
    if (c >= 0x80) return Conversion::illFormed;
    if (c != '\\') {
      o[k++] = c;
      ++i;
      continue;
    }
    // Tested first so that the second backslash is consumed with the first and cannot begin an
    // escape of its own.
    if (i + 1 < n && b[i + 1] == '\\') {
      o[k++] = '\\';
      i += 2;
    } else if (i + 5 < n && b[i + 1] == 'u') {
      int v = 0;
      // Exactly four digits are read; the i + 5 < n test above guarantees that all of them lie
      // inside the input.
      for (int j = 2; j < 6; ++j) {
        int h = hexValue(b[i + j]);
        if (h < 0) return Conversion::illFormed;
        v = v * 16 + h;
      }
      o[k++] = static_cast<char16_t>(v);
      i += 6;
    } else if (i + 3 < n && b[i + 1] >= '0' && b[i + 1] <= '3' && b[i + 2] >= '0' && b[i + 2] <= '7' &&
               b[i + 3] >= '0' && b[i + 3] <= '7') {
      // A first digit of at most 3 keeps the value within a byte: \351 is 3 * 64 + 5 * 8 + 1 =
      // 233, or 0xE9, and \377 is 255.
      o[k++] = static_cast<char16_t>((b[i + 1] - '0') * 64 + (b[i + 2] - '0') * 8 + (b[i + 3] - '0'));
      i += 4;
    } else {
      // A lone backslash, a truncated escape or an unknown one rejects the whole input.
      return Conversion::illFormed;
    }
  }
  out.length += k;
  return Conversion::ok;
}

void encodeNonLossy(const char16_t *u, size_t n, ByteBuffer &out) {
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    char16_t c = u[i];
    if (c == '\\') {
      out.push('\\');
      out.push('\\');
    } else if (c < 0x80) {
      out.push(static_cast<uint8_t>(c));
    } else {
      uint8_t e[6] = {'\\', 'u', static_cast<uint8_t>(hex[c >> 12]), static_cast<uint8_t>(hex[(c >> 8) & 15]),
                      static_cast<uint8_t>(hex[(c >> 4) & 15]), static_cast<uint8_t>(hex[c & 15])};
      out.append(e, 6);
    }
  }
}

// Steps over a byte order mark at the start of b, if it is there.
bool skipMark(const uint8_t *&b, size_t &n, const char *mark, size_t len) {
  // The length is passed in and memcmp used because the UTF-32 marks contain zero bytes. Without a
  // match b and n stay untouched, so callers can try one mark after another.
  if (n < len || memcmp(b, mark, len) != 0) return false;
  b += len;
  n -= len;
  return true;
}

} // namespace

// The result points into kTable itself, and callers subtract kTable from it to find the row's
// index. It is nullptr for an unknown number.
const EncodingInfo *encodingInfo(uint32_t number) noexcept {
  for (const EncodingInfo &e : kTable)
    if (e.number == number) return &e;
  return nullptr;
}

bool isEncodingAvailable(uint32_t number) noexcept {
  const EncodingInfo *e = encodingInfo(number);
  if (!e) return false;
  if (ownConverter(number)) return true;
  if (!*e->iconvName) return false;
  std::atomic<signed char> &v = gVerdict[e - kTable];
  signed char known = v.load(std::memory_order_relaxed);
  // Two threads may both find 0 and probe; they store their verdicts independently. Relaxed order
  // is enough as no other data is published through the flag.
  if (known == 0) {
    known = probeIconv(e->iconvName) ? 1 : -1;
    v.store(known, std::memory_order_relaxed);
  }
  return known > 0;
}

// Probes every iconv charset on the first call, then keeps the list for the life of the process;
// callers get a pointer to it and must not free it.
const uint32_t *availableEncodings() noexcept {
  static const std::vector<uint32_t> list = [] {
    std::vector<uint32_t> v;
    for (const EncodingInfo &e : kTable)
      if (isEncodingAvailable(e.number)) v.push_back(e.number);
    std::sort(v.begin(), v.end());
    // The terminating 0 goes in after the sort, which would otherwise move it to the front.
    v.push_back(0);
    return v;
  }();
  return list.data();
}

void utf16FromBytes(const uint8_t *b, size_t units, bool bigEndian, char16_t *dst) noexcept {
  if (!units) return; // dst may be null for an empty result
  memcpy(dst, b, units * 2);
  // The two flags are equal exactly when the wanted order differs from the host's (big-endian data
  // on a little-endian host, or the reverse), and then the copied units are swapped in place.
  if (bigEndian == hostIsLittleEndian()) swapUnits(dst, units, dst);
}

void utf16ToBytes(const char16_t *u, size_t n, bool bigEndian, uint8_t *dst) noexcept {
  if (!n) return;
  if (bigEndian == hostIsLittleEndian()) {
    for (size_t i = 0; i < n; ++i) {
      char16_t c = static_cast<char16_t>(__builtin_bswap16(u[i]));
      // Copied through memcpy because dst is a byte pointer and may not be aligned for char16_t.
      memcpy(dst + 2 * i, &c, 2);
    }
  } else {
    memcpy(dst, u, n * 2);
  }
}

IconvStream::IconvStream(const char *to, const char *from) noexcept
    : cd_(reinterpret_cast<void *>(-1)) {
  try {
    // The constructor is noexcept, so a failure shows as a closed stream; callers have to ask
    // isOpen() before converting.
    cd_ = cachedIconv(to, from);
  } catch (...) { // no memory for the cache entry
    cd_ = reinterpret_cast<void *>(-1);
  }
}

IconvStream::~IconvStream() {
  // A conversion given up half way, for instance on invalid input, leaves shift state in the
  // cached descriptor. Calling iconv without buffers resets it, so the next stream that gets it
  // starts afresh.
  if (isOpen() && !clean_) iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, nullptr, nullptr);
}

IconvStream::Status IconvStream::convert(const char *&in, size_t &inLeft, char *&out, size_t &outLeft) noexcept {
  // Cleared before the call, since even a failing conversion may change the descriptor's state.
  clean_ = false;
  char *i = const_cast<char *>(in);
  size_t r = iconv(static_cast<iconv_t>(cd_), &i, &inLeft, &out, &outLeft);
  in = i;
  // Apart from a full output buffer, errors count as invalid: a bad sequence and one cut off at
  // the end are not told apart. in, out and the counts have moved past what was converted, so the
  // caller can go on from there.
  if (r == static_cast<size_t>(-1)) return errno == E2BIG ? Status::outputFull : Status::invalid;
  // A positive count: characters converted irreversibly (the target could
  // not represent them exactly).
  return r > 0 ? Status::irreversible : Status::done;
}

// Writes whatever closing sequence a stateful encoding needs. After outputFull it must be called
// again with more room; the descriptor counts as clean only once a flush succeeds.
IconvStream::Status IconvStream::flush(char *&out, size_t &outLeft) noexcept {
  size_t r = iconv(static_cast<iconv_t>(cd_), nullptr, nullptr, &out, &outLeft);
  if (r == static_cast<size_t>(-1)) return errno == E2BIG ? Status::outputFull : Status::invalid;
  clean_ = true; // the flush leaves the initial state behind
  return Status::done;
}

Conversion decodeWithIconv(const char *charset, const uint8_t *bytes, size_t n, UnitBuffer &out) {
  IconvStream cv(OV_ICONV_UNICHAR, charset);
  if (!cv.isOpen()) return Conversion::unsupported;
  size_t start = out.length;
  const char *in = reinterpret_cast<const char *>(bytes);
  size_t inLeft = n;
  bool flushing = false; // input used up: emit what a stateful encoding still holds
  out.grow(n + 8);
  for (;;) {
    char *o = reinterpret_cast<char *>(out.data + out.length);
    // iconv counts bytes while the buffer counts units, hence the factor of two here and the
    // division below.
    size_t outLeft = (out.capacity - out.length) * 2;
    size_t before = outLeft;
    IconvStream::Status st = flushing ? cv.flush(o, outLeft) : cv.convert(in, inLeft, o, outLeft);
    // Output is counted before the status is looked at, because a call that stops on a full buffer
    // may already have produced some.
    out.length += (before - outLeft) / 2;
    if (st == IconvStream::Status::done || st == IconvStream::Status::irreversible) {
      if (flushing) return Conversion::ok;
      flushing = true;
      continue;
    }
    if (st == IconvStream::Status::outputFull) {
      out.grow(out.capacity - out.length + inLeft + 16); // always more room than now
      continue;
    }
    // Drops the units already appended by this call, so the caller sees out as it was before.
    out.length = start;
    return Conversion::illFormed; // an invalid sequence, or one cut off at the end
  }
}

Conversion encodeWithIconv(const char *charset, const char16_t *units, size_t n, bool lossy, ByteBuffer &out) {
  std::string target = charset;
  // The suffix asks iconv to approximate characters the target lacks. It is part of the cache key
  // as well, so strict and lossy conversions to one charset use different descriptors.
  if (lossy) target += "//TRANSLIT";
  IconvStream cv(target.c_str(), OV_ICONV_UNICHAR);
  if (!cv.isOpen()) return Conversion::unsupported;
  size_t start = out.length;
  const char *in = reinterpret_cast<const char *>(units);
  size_t inLeft = n * 2;
  out.grow(n + 16);
  bool flushing = false;
  for (;;) {
    char *o = reinterpret_cast<char *>(out.data + out.length);
    size_t outLeft = out.capacity - out.length;
    size_t before = outLeft;
    IconvStream::Status st = flushing ? cv.flush(o, outLeft) : cv.convert(in, inLeft, o, outLeft);
    out.length += before - outLeft;
    // iconv reports inexact conversions as a count rather than an error, so strict mode has to
    // reject them itself and take back the output.
    if (st == IconvStream::Status::irreversible && !lossy) {
      out.length = start;
      return Conversion::unrepresentable;
    }
    if (st == IconvStream::Status::done || st == IconvStream::Status::irreversible) {
      if (flushing) return Conversion::ok;
      flushing = true;
      continue;
    }
    if (st == IconvStream::Status::outputFull) {
      out.grow(out.capacity - out.length + inLeft + 16); // always more room than now
      continue;
    }
    if (!lossy) {
      out.length = start;
      return Conversion::unrepresentable;
    }
    // Replace what even transliteration cannot map with '?', converted by the
    // same descriptor so stateful targets keep a correct shift state.
    const char16_t *at = reinterpret_cast<const char16_t *>(in);
    size_t skip = 2;
    // A surrogate pair is one character, so both its units are skipped and a single '?' replaces
    // them.
    if (inLeft >= 4 && at[0] - 0xD800u < 0x400u && at[1] - 0xDC00u < 0x400u) skip = 4;
    if (inLeft < 2) skip = inLeft; // a dangling half unit cannot happen; be safe
    in += skip;
    inLeft -= skip;
    char16_t q = '?';
    const char *qin = reinterpret_cast<const char *>(&q);
    size_t qLeft = 2;
    for (;;) {
      char *qo = reinterpret_cast<char *>(out.data + out.length);
      size_t qOutLeft = out.capacity - out.length;
      size_t qBefore = qOutLeft;
      // A full buffer repeats the call with more room; any other result ends the replacement, and
      // the outer loop resumes after the skipped character.
      IconvStream::Status qs = cv.convert(qin, qLeft, qo, qOutLeft);
      out.length += qBefore - qOutLeft;
      if (qs == IconvStream::Status::outputFull) {
        out.grow(out.capacity - out.length + 16);
        continue;
      }
      break;
    }
  }
}

namespace {

// Single-byte charsets: where every byte decodes on its own to one unit, a
// table of 256 units, built once per charset from iconv and kept for the
// process, replaces an iconv call per string.
constexpr char16_t kNoUnit = 0xFFFF; // a byte the charset leaves undefined

struct ByteTable {
  // Indexed by the byte; kNoUnit marks bytes that make decodeWithTable() report ill-formed input.
  char16_t unit[256];
  bool asciiSame; ///< bytes below 0x80 are their own units
};

// Recognised by its address, its contents being unused. A slot thus has three states: null for not
// built yet, &gNoTable for use iconv, otherwise a real table.
ByteTable gNoTable; // the charset does not suit a table: iconv decodes it
std::atomic<const ByteTable *> gByteTables[kTableSize];

bool decodesTo(const char *name, const uint8_t *b, size_t n, UnitBuffer &u) {
  // Empties the scratch buffer first, so that afterwards u.length is the number of units this
  // input gave.
  u.length = 0;
  return decodeWithIconv(name, b, n, u) == Conversion::ok;
}

// The table iconv gives for the charset, or &gNoTable where some byte is not
// one unit by itself (a lead byte, a byte that combines with its neighbours,
// a character outside the first plane).
const ByteTable *buildByteTable(const char *name) {
  auto t = std::make_unique<ByteTable>();
  UnitBuffer u;
  uint8_t all[256];
  for (int c = 0; c < 256; ++c) all[c] = static_cast<uint8_t>(c);
  // Decodes all 128 low bytes in one call, then compares each unit with its byte. One difference
  // clears the flag, and the low bytes are then examined singly like the rest.
  t->asciiSame = decodesTo(name, all, 128, u) && u.length == 128;
  for (int c = 0; c < 128 && t->asciiSame; ++c) t->asciiSame = u.data[c] == c;
  size_t defined = 0;
  for (int c = 0; c < 256; ++c) {
    uint8_t b = static_cast<uint8_t>(c);
    if (c < 128 && t->asciiSame) {
      t->unit[c] = static_cast<char16_t>(c);
    } else if (decodesTo(name, &b, 1, u)) {
      // More or fewer than one unit cannot be held in a table, and a real 0xFFFF would be mistaken
      // for the undefined mark.
      if (u.length != 1 || u.data[0] == kNoUnit) return &gNoTable;
      t->unit[c] = u.data[0];
    } else {
      // Undefined alone, and not the start of a longer sequence either.
      const uint8_t pairs[2][2] = {{b, 'A'}, {b, 0xA1}};
      // If the byte fails alone but decodes with a second byte, it may be a lead byte, which a
      // lookup by single bytes cannot express.
      for (const uint8_t *p : pairs)
        if (decodesTo(name, p, 2, u)) return &gNoTable;
      t->unit[c] = kNoUnit;
      continue;
    }
    // Reuses all as the list of defined bytes. defined never exceeds c, so the write stays within
    // the entries already visited.
    all[defined++] = b;
  }
  // Every defined byte in one run decodes as it does alone: none depends on
  // its neighbours.
  if (!decodesTo(name, all, defined, u) || u.length != defined) return &gNoTable;
  for (size_t i = 0; i < defined; ++i)
    if (u.data[i] != t->unit[all[i]]) return &gNoTable;
  // Ownership passes to the caller; the early returns of &gNoTable let unique_ptr free the
  // unfinished table.
  return t.release();
}

// The charset's table once built; null where iconv must decode it.
const ByteTable *byteTable(const EncodingInfo &e) {
  // e must be the row inside kTable, not a copy, or the subtraction gives no valid index.
  std::atomic<const ByteTable *> &slot = gByteTables[&e - kTable];
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the filled table.
  const ByteTable *t = slot.load(std::memory_order_acquire);
  if (!t) {
    try {
      t = buildByteTable(e.iconvName);
    } catch (...) { // no memory: iconv this time, the table another
      return nullptr;
    }
    const ByteTable *expected = nullptr;
    // Only the first thread to finish installs its table. On failure expected receives the
    // winner's pointer, which is used instead, and the loser deletes its own unless that is the
    // static gNoTable.
    if (!slot.compare_exchange_strong(expected, t, std::memory_order_acq_rel)) {
      if (t != &gNoTable) delete t; // another thread built it first
      t = expected;
    }
  }
  return t == &gNoTable ? nullptr : t;
}

Conversion decodeWithTable(const ByteTable &t, const uint8_t *b, size_t n, UnitBuffer &out) {
  if (!n) return Conversion::ok;
  char16_t *o = out.grow(n);
  size_t i = 0;
  // Eight bytes a step; a stretch of ASCII at least that long goes to the
  // vector loops.
  while (n - i >= 8) {
    uint64_t w;
    memcpy(&w, b + i, 8);
    // The mask tests the top bit of eight bytes at once. With 12 ASCII bytes followed by 8 others,
    // the first step copies 12 units and the next one looks up the remaining 8. Charsets whose low
    // bytes differ from ASCII must not take this shortcut.
    if (t.asciiSame && !(w & 0x8080808080808080ull)) {
      size_t run = asciiPrefix(b + i, n - i);
      latin1ToUtf16(b + i, run, o + i);
      i += run;
      continue;
    }
    bool undefined = false;
    for (size_t k = 0; k < 8; ++k) {
      char16_t c = t.unit[b[i + k]];
      // Collected over the eight bytes and tested once after the loop; the units already written
      // do not count, as out.length has not moved.
      undefined |= c == kNoUnit;
      o[i + k] = c;
    }
    if (undefined) return Conversion::illFormed;
    i += 8;
  }
  for (; i < n; ++i) {
    char16_t c = t.unit[b[i]];
    if (c == kNoUnit) return Conversion::illFormed;
    o[i] = c;
  }
  out.length += n;
  return Conversion::ok;
}

} // namespace

Conversion decodeBytes(uint32_t enc, const uint8_t *b, size_t n, UnitBuffer &out) {
  switch (enc) {
  case kASCII:
  case kLatin1: {
    // Latin 1 maps each byte to the unit of the same value; ASCII shares that path but rejects any
    // byte of 0x80 or above first.
    if (enc == kASCII && asciiPrefix(b, n) != n) return Conversion::illFormed;
    latin1ToUtf16(b, n, out.grow(n));
    out.length += n;
    return Conversion::ok;
  }
  case kUTF8: {
    // A leading byte order mark is not part of the text.
    skipMark(b, n, "\xEF\xBB\xBF", 3);
    // n units suffice: a UTF-8 sequence has at least as many bytes as it gives units, four bytes
    // making one surrogate pair.
    size_t k = utf8ToUtf16(b, n, out.grow(n));
    if (k == npos) return Conversion::illFormed;
    out.length += k;
    return Conversion::ok;
  }
  case kNonLossyASCII: return decodeNonLossy(b, n, out);
  case kUnicode: {
    // Big-endian unless the mark says otherwise.
    bool big = skipMark(b, n, "\xFE\xFF", 2) || !skipMark(b, n, "\xFF\xFE", 2);
    return decodeUtf16(b, n, big, out);
  }
  case kUTF16BE: return decodeUtf16(b, n, true, out);
  case kUTF16LE: return decodeUtf16(b, n, false, out);
  case kUTF32: {
    bool big = skipMark(b, n, "\0\0\xFE\xFF", 4) || !skipMark(b, n, "\xFF\xFE\0\0", 4);
    return decodeUtf32(b, n, big, out);
  }
  case kUTF32BE: return decodeUtf32(b, n, true, out);
  case kUTF32LE: return decodeUtf32(b, n, false, out);
  default: break;
  }
  if (!isEncodingAvailable(enc)) return Conversion::unsupported;
  const EncodingInfo &e = *encodingInfo(enc);
  // The flag only suggests a table; buildByteTable() checks the charset and byteTable() answers
  // null where iconv has to do the work.
  if (e.eightBit)
    if (const ByteTable *t = byteTable(e)) return decodeWithTable(*t, b, n, out);
  return decodeWithIconv(e.iconvName, b, n, out);
}

Conversion encodeUnits(uint32_t enc, const char16_t *u, size_t n, bool lossy, ByteBuffer &out) {
  switch (enc) {
  case kASCII:
  case kLatin1: {
    char16_t limit = enc == kASCII ? 0x7F : 0xFF;
    uint8_t *o = out.grow(n);
    // Fails when some unit exceeds the limit. The length has not moved then, so the lossy paths
    // below write over whatever is in the buffer.
    if (utf16ToNarrow(u, n, o, limit)) {
      out.length += n;
      return Conversion::ok;
    }
    if (!lossy) return Conversion::unrepresentable;
    // Transliterate where iconv can ("é" -> "e" in ASCII); '?' elsewhere.
    Conversion c = encodeWithIconv(enc == kASCII ? "ASCII" : "ISO-8859-1", u, n, true, out);
    if (c == Conversion::ok) return c;
    // With lossy set, encodeWithIconv() fails only when no descriptor could be opened, before it
    // has appended anything, so this starts from the same position.
    utf16ToNarrowLossy(u, n, out.grow(n), limit, '?');
    out.length += n;
    return Conversion::ok;
  }
  case kUTF8: {
    // One unit takes at most three bytes; a surrogate pair takes four for its two units.
    uint8_t *o = out.grow(n * 3);
    size_t k = utf16ToUtf8(u, n, o, lossy);
    if (k == npos) return Conversion::unrepresentable;
    out.length += k;
    return Conversion::ok;
  }
  case kNonLossyASCII: encodeNonLossy(u, n, out); return Conversion::ok;
  case kUnicode: {
    // Byte order mark first, then units in host order.
    const char16_t bom = 0xFEFF;
    // Passing the host's own order means no swap. On a little-endian host the mark comes out as FF
    // FE, which decodeBytes() recognises.
    encodeUtf16(&bom, 1, !hostIsLittleEndian(), out);
    encodeUtf16(u, n, !hostIsLittleEndian(), out);
    return Conversion::ok;
  }
  case kUTF16BE: encodeUtf16(u, n, true, out); return Conversion::ok;
  case kUTF16LE: encodeUtf16(u, n, false, out); return Conversion::ok;
  case kUTF32: {
    const char16_t bom = 0xFEFF;
    // The result can be ignored, since the mark is not a surrogate and so cannot be refused.
    encodeUtf32(&bom, 1, !hostIsLittleEndian(), false, out);
    return encodeUtf32(u, n, !hostIsLittleEndian(), lossy, out);
  }
  case kUTF32BE: return encodeUtf32(u, n, true, lossy, out);
  case kUTF32LE: return encodeUtf32(u, n, false, lossy, out);
  default: break;
  }
  if (!isEncodingAvailable(enc)) return Conversion::unsupported;
  size_t start = out.length;
  Conversion c = encodeWithIconv(encodingInfo(enc)->iconvName, u, n, lossy, out);
  if (c != Conversion::ok || lossy) return c;
  // Some iconv tables write a character as bytes that read back as another
  // without counting the conversion irreversible (EUC-JP writes U+00A5 as
  // 0x5C, a backslash): a strict conversion proves itself by reading back.
  UnitBuffer back;
  if (decodeWithIconv(encodingInfo(enc)->iconvName, out.data + start, out.length - start, back) != Conversion::ok ||
      back.length != n || (n && memcmp(back.data, u, n * sizeof(char16_t)) != 0)) {
    // Cuts off just what this call appended; bytes that were in out before start remain.
    out.length = start;
    return Conversion::unrepresentable;
  }
  return c;
}

} // namespace ov::text
