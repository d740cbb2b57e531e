// NSData additions (category OVCategories): hexadecimal text, MD5 digests,
// uuencode and uudecode. The byte work is done by the engines in
// OVByteCodecs.h; this file sizes buffers once and moves bytes in and out of
// the objects.
#include <OrvaneBase/OVCategories.h>

#include "OVByteCodecs.h"

#include <iterator>
#include <memory>
#include <stdio.h>
#include <string.h>

namespace {

constexpr NSStringEncoding kASCII = 1;  // NSASCIIStringEncoding

const uint8_t *bytesOf(NSData *d) { return static_cast<const uint8_t *>(ov::send<const void *>(d, OV_SEL(bytes))); }
NSUInteger lengthOf(NSData *d) { return ov::send<NSUInteger>(d, OV_SEL(length)); }

// Interface lengths are 32-bit: a result that would not fit is refused
// outright rather than cut short.
NSUInteger checkedLength(size_t n, const char *operation) {
  if (n > NSUIntegerMax) ov::raise(NSInvalidArgumentException, "%s: result of %zu bytes is too large", operation, n);
  return NSUInteger(n);
}

// Grows `data` by n bytes and answers where they start.
uint8_t *extend(NSMutableData *data, size_t n, const char *operation) {
  const NSUInteger old = lengthOf(data);
  checkedLength(size_t(old) + n, operation);
  ov::send<void>(data, OV_SEL(increaseLengthBy:), NSUInteger(n));
  return static_cast<uint8_t *>(ov::send<void *>(data, OV_SEL(mutableBytes))) + old;
}

NSString *asciiString(const void *bytes, size_t n) {
  id s = ov::send<id>(NSString::classObject(), OV_SEL(alloc));
  s = ov::send<id>(s, OV_SEL(initWithBytes:length:encoding:), bytes, NSUInteger(n), kASCII);
  return reinterpret_cast<NSString *>(ov::send<id>(s, OV_SEL(autorelease)));
}

// The uuencode header's name: trimmed, "untitled" when nothing is left, and
// one ASCII byte per character, so the header stays one line of text.
std::string headerName(NSString *name) {
  NSString *trimmed = name ? stringByTrimmingSpaces(name) : nullptr;
  const NSUInteger n = ov::send<NSUInteger>(trimmed, OV_SEL(length));
  if (n == 0) return "untitled";
  std::unique_ptr<unichar[]> units(new unichar[n]);
  ov::send<void>(trimmed, OV_SEL(getCharacters:range:), units.get(), NSMakeRange(0, n));
  std::string out(n, '?');
  for (NSUInteger i = 0; i < n; ++i) {
    const unichar c = units[i];
    if (c < 0x80 && c != '\n' && c != '\r') out[i] = char(c);
  }
  return out;
}

} // namespace

NSString *hexadecimalRepresentation(NSData *self) {
  const NSUInteger n = lengthOf(self);
  if (n == 0) return asciiString("", 0);
  const NSUInteger chars = checkedLength(size_t(n) * 2, "hexadecimalRepresentation");
  std::unique_ptr<char[]> text(new char[chars]);
  ov::codec::hexEncode(bytesOf(self), n, text.get());
  return asciiString(text.get(), chars);
}

NSData *initWithHexadecimalRepresentation(NSData *self, NSString *string) {
  const NSUInteger n = ov::send<NSUInteger>(string, OV_SEL(length));
  // The units are read in slices straight into the decoder: characters from
  // 0x80 up never count as digits (as if converted to ASCII with every other
  // character as '?'), and no copy of the whole text is made.
  std::unique_ptr<uint8_t[]> out(new uint8_t[n / 2 + 1]);
  ov::codec::HexDecoder decoder;
  uint8_t *at = out.get();
  unichar slice[4096];
  for (NSUInteger from = 0; from < n;) {
    const NSUInteger take = n - from < NSUInteger(std::size(slice)) ? n - from : NSUInteger(std::size(slice));
    ov::send<void>(string, OV_SEL(getCharacters:range:), slice, NSMakeRange(from, take));
    const ptrdiff_t got = decoder.feed(slice, take, at);
    if (got < 0) break;
    at += got;
    from += take;
  }
  if (!decoder.finish()) {
    ov::send<void>(self, OV_SEL(release));
    // "%@:" after the operation's name, which ends in a colon of its own.
    ov::raise(NSInvalidArgumentException, "%@: invalid hexadeciaml string data",
              "initWithHexadecimalRepresentation:"_ns);
  }
  return ov::send<NSData *>(self, OV_SEL(initWithBytes:length:), static_cast<const void *>(out.get()),
                            NSUInteger(at - out.get()));
}

NSData *md5Digest(NSData *self) {
  uint8_t digest[ov::codec::kMD5DigestLength];
  ov::codec::md5(bytesOf(self), lengthOf(self), digest);
  return ov::send<NSData *>(NSData::classObject(), OV_SEL(dataWithBytes:length:),
                            static_cast<const void *>(digest), NSUInteger(sizeof digest));
}

BOOL uuencodeInto(NSData *self, NSMutableData *encoded, NSString *name, int mode) {
  if (!encoded) return YES;  // nowhere to append: nothing to do
  const std::string file = headerName(name);
  char modeText[16];
  const int modeLength = snprintf(modeText, sizeof modeText, "%03o", unsigned(mode));
  static constexpr char kTrailer[] = "`\nend\n";
  const NSUInteger n = lengthOf(self);

  const size_t header = 6 + size_t(modeLength) + 1 + file.size() + 1;
  const size_t body = ov::codec::uuencodedBodyLength(n);
  const size_t total = header + body + (sizeof kTrailer - 1);
  uint8_t *out = extend(encoded, total, "uuencodeInto:name:mode:");
  const uint8_t *in = bytesOf(self);  // after the extension: `encoded` may be the receiver

  memcpy(out, "begin ", 6);
  out += 6;
  memcpy(out, modeText, size_t(modeLength));
  out += modeLength;
  *out++ = ' ';
  memcpy(out, file.data(), file.size());
  out += file.size();
  *out++ = '\n';
  out += ov::codec::uuencodeBody(in, n, reinterpret_cast<char *>(out));
  memcpy(out, kTrailer, sizeof kTrailer - 1);
  return YES;
}

BOOL uudecodeInto(NSData *self, NSMutableData *decoded, NSString **namePtr, int *modePtr) {
  if (namePtr) *namePtr = nullptr;
  if (modePtr) *modePtr = 0;
  const NSUInteger n = lengthOf(self);
  if (n == 0) return NO;
  const uint8_t *text = bytesOf(self);
  const ov::codec::UUDecodeScan scan = ov::codec::uudecodeScan(text, n);
  if (!scan.headerFound) return NO;
  if (modePtr) *modePtr = int(scan.mode);
  if (namePtr) *namePtr = asciiString(text + scan.nameOffset, scan.nameLength);
  if (scan.decodedLength && decoded) {
    if (ov::asId(decoded) == ov::asId(self)) {
      // Decoding into the text itself: work from a copy of the text.
      std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
      memcpy(copy.get(), text, n);
      uint8_t *out = extend(decoded, scan.decodedLength, "uudecodeInto:name:mode:");
      ov::codec::uudecodeBody(copy.get(), n, scan, out);
    } else {
      uint8_t *out = extend(decoded, scan.decodedLength, "uudecodeInto:name:mode:");
      ov::codec::uudecodeBody(text, n, scan, out);
    }
  }
  return YES;
}

OV_REGISTER_CATEGORY(NSData, OVCategories) {
  cat.function<&hexadecimalRepresentation>("hexadecimalRepresentation");
  cat.function<&initWithHexadecimalRepresentation>("initWithHexadecimalRepresentation:");
  cat.function<&md5Digest>("md5Digest");
  cat.function<&uuencodeInto>("uuencodeInto:name:mode:");
  cat.function<&uudecodeInto>("uudecodeInto:name:mode:");
}
