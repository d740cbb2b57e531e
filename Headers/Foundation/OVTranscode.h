// Plain C++ transcoding engines behind the framework's strings.
//
// UTF-8 <-> UTF-16 and the 8-bit forms are validating and branch-light: long
// ASCII runs are moved 16 bytes at a time. Every function works on caller
// buffers sized as documented; none allocates. The iconv bridge for every
// other byte encoding lives in OVEncodings.h.
#pragma once

#include <ObjCRuntime/Runtime.h>

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace ov::text {

inline constexpr size_t npos = static_cast<size_t>(-1);

/// A growable malloc'd array that can hand its block over to an owner that
/// frees it with free() (string and data storage adopt it without a copy).
template <class T> struct Buffer {
  T *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;

  Buffer() = default;
  Buffer(const Buffer &) = delete;
  Buffer &operator=(const Buffer &) = delete;
  ~Buffer() { free(data); }

  void reserve(size_t cap) {
    if (cap <= capacity) return;
    if (cap > static_cast<size_t>(-1) / sizeof(T) / 2) throw std::bad_alloc();
    void *p = realloc(data, cap * sizeof(T));
    if (!p) throw std::bad_alloc();
    data = static_cast<T *>(p);
    capacity = cap;
  }
  /// Room for extra more elements after length; answers where they go.
  T *grow(size_t extra) {
    if (extra > capacity - length) {
      size_t want = length + extra;
      if (want < length) throw std::bad_alloc();
      size_t cap = capacity < 16 ? 16 : capacity + capacity / 2;
      reserve(cap > want ? cap : want);
    }
    return data + length;
  }
  void append(const T *p, size_t k) {
    if (!k) return;
    memcpy(grow(k), p, k * sizeof(T));
    length += k;
  }
  void push(T v) {
    *grow(1) = v;
    ++length;
  }
  void fill(T v, size_t k) {
    T *p = grow(k);
    for (size_t i = 0; i < k; ++i) p[i] = v;
    length += k;
  }
  /// Gives the block away (shrunk to length + slack elements); the buffer is empty afterwards.
  T *release(size_t slack = 0) {
    if (capacity > length + slack && length + slack > 0) {
      if (void *p = realloc(data, (length + slack) * sizeof(T))) data = static_cast<T *>(p);
    }
    T *d = data;
    data = nullptr;
    length = capacity = 0;
    return d;
  }
};
using UnitBuffer = Buffer<char16_t>;
using ByteBuffer = Buffer<uint8_t>;

/// Length of the leading run of bytes below 0x80.
OV_EXPORT size_t asciiPrefix(const uint8_t *s, size_t n) noexcept;

/// Decodes well-formed UTF-8 (no overlongs, no surrogates, nothing above
/// U+10FFFF, no truncated sequence). dst must hold n units. Answers the number
/// of units written, or npos for ill-formed input (dst is then garbage).
/// orOfUnits, when given, receives a mask that stays below 0x80 for ASCII
/// text and below 0x100 for Latin-1-only text (the OR of the decoded units,
/// with 0xD800 standing for a surrogate pair).
OV_EXPORT size_t utf8ToUtf16(const uint8_t *s, size_t n, char16_t *dst,
                             char16_t *orOfUnits = nullptr) noexcept;

/// The same, replacing each maximal ill-formed subsequence by U+FFFD. Never fails.
OV_EXPORT size_t utf8ToUtf16Lossy(const uint8_t *s, size_t n, char16_t *dst) noexcept;

/// Decodes well-formed UTF-8 whose code points all lie below 0x100 into 8-bit
/// units. dst must hold n bytes. npos if ill-formed or wider than Latin-1.
OV_EXPORT size_t utf8ToLatin1(const uint8_t *s, size_t n, uint8_t *dst) noexcept;

/// Number of UTF-16 units of well-formed UTF-8, or npos.
OV_EXPORT size_t utf8CountUnits(const uint8_t *s, size_t n) noexcept;

/// Encodes UTF-16 as UTF-8. dst must hold 3 * n bytes, or the exact UTF-8
/// length (utf16Utf8Length) plus kUtf8Slack: the vector stores may run a few
/// bytes past the end. A unit of an unpaired surrogate makes the strict form
/// answer npos; the lossy form writes U+FFFD.
inline constexpr size_t kUtf8Slack = 16;
OV_EXPORT size_t utf16ToUtf8(const char16_t *s, size_t n, uint8_t *dst, bool lossy) noexcept;

/// Exact UTF-8 length of the UTF-16 text, counting an unpaired surrogate as
/// U+FFFD (3 bytes); *hasLoneSurrogate tells whether there was one.
OV_EXPORT size_t utf16Utf8Length(const char16_t *s, size_t n, bool *hasLoneSurrogate = nullptr) noexcept;

/// Latin-1 bytes to UTF-8; dst must hold 2 * n bytes.
OV_EXPORT size_t latin1ToUtf8(const uint8_t *s, size_t n, uint8_t *dst) noexcept;
/// Exact UTF-8 length of Latin-1 text.
OV_EXPORT size_t latin1Utf8Length(const uint8_t *s, size_t n) noexcept;
/// Widens 8-bit units to 16-bit units.
OV_EXPORT void latin1ToUtf16(const uint8_t *s, size_t n, char16_t *dst) noexcept;

/// Narrows 16-bit units to bytes. The strict form answers false (dst then
/// partly written) when a unit is above limit (0x7f for ASCII, 0xff for
/// Latin-1); with a replacement byte it writes that byte instead and answers
/// whether every unit fitted.
OV_EXPORT bool utf16ToNarrow(const char16_t *s, size_t n, uint8_t *dst, char16_t limit) noexcept;
OV_EXPORT bool utf16ToNarrowLossy(const char16_t *s, size_t n, uint8_t *dst, char16_t limit,
                                  uint8_t replacement) noexcept;

/// Bitwise OR of all units (0 for empty text): below 0x80 means ASCII, below
/// 0x100 Latin-1.
OV_EXPORT char16_t orOfUnits(const char16_t *s, size_t n) noexcept;
/// Whether every surrogate unit belongs to a well-formed pair.
OV_EXPORT bool isWellFormedUtf16(const char16_t *s, size_t n) noexcept;

/// Byte-swaps n 16-bit units (for the other byte order).
OV_EXPORT void swapUnits(const char16_t *s, size_t n, char16_t *dst) noexcept;

} // namespace ov::text
