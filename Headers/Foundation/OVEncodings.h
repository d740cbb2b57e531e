// The framework's string encodings: numbers, names and conversions.
//
// ASCII, Latin-1, UTF-8, the UTF-16 and UTF-32 forms and non-lossy ASCII are
// converted by our own code; every other encoding goes through iconv, with
// 16-bit units handed over as OV_ICONV_UNICHAR (host order). Conversions are
// strict: ill-formed bytes or characters the target cannot hold fail, unless
// lossy conversion is asked for, which never fails.
#pragma once

#include <Foundation/OVTranscode.h>

namespace ov::text {

struct EncodingInfo {
  uint32_t number;
  const char *constantName; ///< "NSUTF8StringEncoding"
  const char *iconvName;    ///< "" where our own code converts it
  bool eightBit;            ///< every character is one byte
  const char *displayName;  ///< "Unicode (UTF-8)"
};

/// The row of a known encoding number, or null.
OV_EXPORT const EncodingInfo *encodingInfo(uint32_t number) noexcept;
/// Known and convertible both ways in this process (iconv probed once).
OV_EXPORT bool isEncodingAvailable(uint32_t number) noexcept;
/// Every available encoding in increasing order, ended by 0; lives forever.
OV_EXPORT const uint32_t *availableEncodings() noexcept;

enum class Conversion {
  ok,
  illFormed,       ///< the bytes are not valid in the encoding
  unrepresentable, ///< a character has no form in the encoding
  unsupported,     ///< the encoding cannot be converted here
};

/// Bytes in the encoding to UTF-16 units appended to out.
OV_EXPORT Conversion decodeBytes(uint32_t encoding, const uint8_t *bytes, size_t n, UnitBuffer &out);
/// UTF-16 units to bytes in the encoding appended to out. Lossy conversion
/// transliterates where iconv can and writes '?' for the rest.
OV_EXPORT Conversion encodeUnits(uint32_t encoding, const char16_t *units, size_t n, bool lossy,
                                 ByteBuffer &out);

/// 16-bit units from bytes in the given byte order and back: the one UTF-16
/// engine behind every UTF-16 form (NSUnicodeStringEncoding, the explicit
/// big- and little-endian forms, and the library's conversions). units may be 0.
OV_EXPORT void utf16FromBytes(const uint8_t *bytes, size_t units, bool bigEndian, char16_t *dst) noexcept;
OV_EXPORT void utf16ToBytes(const char16_t *units, size_t n, bool bigEndian, uint8_t *dst) noexcept;

/// One conversion through iconv on this thread's cached descriptor for
/// (to, from), driven in steps so that callers with their own output buffers
/// share the engine of decodeWithIconv / encodeWithIconv. The descriptor
/// starts in its initial state; a stream that ends without a successful flush
/// puts it back there.
class OV_EXPORT IconvStream {
public:
  enum class Status {
    done,         ///< the input is used up (or, for flush, the state is written)
    outputFull,   ///< out has no room for the next character
    invalid,      ///< an invalid or (at the end) incomplete sequence at in
    irreversible, ///< characters were converted irreversibly (transliterated)
  };
  IconvStream(const char *to, const char *from) noexcept;
  ~IconvStream();
  IconvStream(const IconvStream &) = delete;
  IconvStream &operator=(const IconvStream &) = delete;
  bool isOpen() const noexcept { return cd_ != reinterpret_cast<void *>(-1); }
  /// Converts from in into out, advancing both.
  Status convert(const char *&in, size_t &inLeft, char *&out, size_t &outLeft) noexcept;
  /// Writes what a stateful encoding still holds (a shift back to its initial state).
  Status flush(char *&out, size_t &outLeft) noexcept;
  /// For callers that know both encodings keep no shift state: the input was
  /// converted to its end, so no flush is needed and the descriptor is as new.
  void endStateless() noexcept { clean_ = true; }

private:
  void *cd_;
  bool clean_ = true; ///< in the initial state
};

/// The iconv bridge itself, for any charset name iconv knows.
OV_EXPORT Conversion decodeWithIconv(const char *charset, const uint8_t *bytes, size_t n, UnitBuffer &out);
OV_EXPORT Conversion encodeWithIconv(const char *charset, const char16_t *units, size_t n, bool lossy,
                                     ByteBuffer &out);

} // namespace ov::text
