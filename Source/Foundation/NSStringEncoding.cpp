// NSString and bytes: initialisers from bytes in an encoding, C strings,
// data in an encoding, and the questions about encodings.
//
// ASCII, Latin-1 and UTF-8 take direct paths between bytes and the string's
// own storage (8-bit text is copied as it is); every other encoding goes
// through the engines of OVEncodings.h.
#include "NSStringInternal.h"

#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSData.h>
#include <Foundation/OVEncodings.h>

#include <cstdlib>
#include <cstring>

using ov::text::ByteBuffer;
using ov::text::Conversion;
using ov::text::UnitBuffer;

namespace ov::str {
namespace {

// Bytes to a string: the receiver becomes the string, or is released and
// nil answered when the bytes are not valid in the encoding.
NSString *decodeInto(NSString *self, const uint8_t *b, size_t n, NSStringEncoding enc, bool skipBOM) {
  // Lengths are 32-bit. The receiver is released before raising because an initialiser consumes
  // it, and the caller gets nothing back to release.
  if (n > 0xffffffffu) {
    self->release();
    raiseTooLong(n);
  }
  switch (enc) {
  case NSASCIIStringEncoding:
    // A single byte above 0x7F makes the whole input invalid as ASCII.
    if (ov::text::asciiPrefix(b, n) != n) return failInit(self);
    return finishInitLatin1(self, b, n);
  case NSISOLatin1StringEncoding:
    // Each byte is a valid Latin-1 character, so there is nothing to check.
    return finishInitLatin1(self, b, n);
  case NSUTF8StringEncoding: {
    // The mark is dropped for the initialisers that take bytes or data, while those that take C
    // strings pass false and leave it in the input.
    if (skipBOM && n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
      b += 3;
      n -= 3;
    }
    size_t ascii = ov::text::asciiPrefix(b, n);
    // Pure ASCII needs no conversion and goes to 8-bit storage.
    if (ascii == n) return finishInitLatin1(self, b, n);
    UnitBuffer buf;
    // UTF-8 does not decode to more units than it has bytes: sequences of one to three bytes give
    // one unit and those of four give two. So n units are enough.
    guarded([&] { buf.reserve(n + 1); });
    size_t k = ov::text::utf8ToUtf16(b, n, buf.data);
    if (k == ov::text::npos) return failInit(self);
    // The decoder wrote straight into the buffer's memory, so the length has to be recorded by
    // hand.
    buf.length = k;
    return finishInit(self, buf);
  }
  default: {
    UnitBuffer buf;
    Conversion c = guarded([&] { return ov::text::decodeBytes(enc, b, n, buf); });
    // Any result other than a full conversion fails the initialiser; no partly decoded string is
    // returned.
    if (c != Conversion::ok) return failInit(self);
    return finishInit(self, buf);
  }
  }
}

NSString *initWithBytes(NSString *self, SEL cmd, const void *bytes, NSUInteger n, NSStringEncoding enc) {
  // A null pointer is accepted with a length of zero and then decodes as no bytes. With any other
  // length the receiver is released before the exception, as in decodeInto.
  if (!bytes && n) {
    self->release();
    raiseNil(self, cmd);
  }
  return decodeInto(self, static_cast<const uint8_t *>(bytes), bytes ? n : 0, enc, true);
}

NSString *initWithBytesNoCopy(NSString *self, SEL cmd, void *bytes, NSUInteger n, NSStringEncoding enc,
                              BOOL freeWhenDone) {
  // The text is converted into the string's own storage either way.
  struct Free {
    void *p;
    bool on;
    // Runs on leaving the initialiser, after the decoder has read the bytes. With freeWhenDone
    // set, the block must come from malloc and is gone when the call returns, even if decoding
    // failed and the answer is nil.
    ~Free() {
      if (on) free(p);
    }
  } release{bytes, freeWhenDone != NO};
  return initWithBytes(self, cmd, bytes, n, enc);
}

NSString *initWithData(NSString *self, SEL, NSData *data, NSStringEncoding enc) {
  // A nil data object is treated like one without bytes.
  if (!data) return decodeInto(self, nullptr, 0, enc, true);
  return decodeInto(self, static_cast<const uint8_t *>(data->bytes()), data->length(), enc, true);
}

NSString *initWithUTF8String(NSString *self, SEL, const char *bytes) {
  // Unlike the forms that take a length, a null C string raises nothing: the receiver is released
  // and the answer is nil.
  if (!bytes) return failInit(self);
  return decodeInto(self, reinterpret_cast<const uint8_t *>(bytes), strlen(bytes), NSUTF8StringEncoding, false);
}

// A C string in an encoding: NUL-terminated in its code units (two or four
// zero bytes for the UTF-16 and UTF-32 forms).
size_t cStringLengthIn(const char *bytes, NSStringEncoding enc) {
  size_t unit = 1;
  switch (enc) {
  case NSUnicodeStringEncoding: case NSUTF16BigEndianStringEncoding: case NSUTF16LittleEndianStringEncoding:
    unit = 2;
    break;
  case NSUTF32StringEncoding: case NSUTF32BigEndianStringEncoding: case NSUTF32LittleEndianStringEncoding:
    unit = 4;
    break;
  // In the other encodings one zero byte ends the string.
  default: return strlen(bytes);
  }
  size_t n = 0;
  // Moves by whole code units, so zero bytes belonging to two neighbouring units are not taken for
  // the end. Little-endian "A" is 41 00 00 00 with its terminator: the unit at 0 is not zero, the
  // one at 2 is, and the length is 2.
  for (;; n += unit) {
    bool zero = true;
    // Reads single bytes, so the pointer need not be aligned, and stops reading a unit at its
    // first non-zero byte.
    for (size_t k = 0; k < unit; ++k) zero = zero && bytes[n + k] == 0;
    if (zero) return n;
  }
}

NSString *initWithCStringEncoding(NSString *self, SEL, const char *bytes, NSStringEncoding enc) {
  if (!bytes) return failInit(self);
  return decodeInto(self, reinterpret_cast<const uint8_t *>(bytes), cStringLengthIn(bytes, enc), enc, false);
}
NSString *initWithCString(NSString *self, SEL, const char *bytes) {
  if (!bytes) return failInit(self);
  // Without an encoding the bytes are read as UTF-8, the same one that defaultCStringEncoding
  // reports.
  return decodeInto(self, reinterpret_cast<const uint8_t *>(bytes), strlen(bytes), NSUTF8StringEncoding, false);
}
NSString *initWithCStringLength(NSString *self, SEL cmd, const char *bytes, NSUInteger n) {
  if (!bytes && n) {
    self->release();
    raiseNil(self, cmd);
  }
  // The length rules here, not a terminator, so zero bytes among the n are part of the text.
  return decodeInto(self, reinterpret_cast<const uint8_t *>(bytes), bytes ? n : 0, NSUTF8StringEncoding, false);
}

// An initialiser may answer nil, which is passed on without sending autorelease.
id pooledResult(id obj) { return obj ? ov::send<id>(obj, OV_SEL(autorelease)) : nullptr; }
// Sends alloc to the class that received the message, so a subclass gets an instance of its own
// kind.
id allocOf(Class cls) { return ov::send<id>(cls, OV_SEL(alloc)); }

id classStringWithUTF8String(Class self, SEL, const char *bytes) {
  // Nothing is allocated for a null C string; the answer is simply nil.
  if (!bytes) return nullptr;
  return pooledResult(ov::send<id>(allocOf(self), OV_SEL(initWithUTF8String:), bytes));
}
id classStringWithCStringEncoding(Class self, SEL, const char *bytes, NSStringEncoding enc) {
  if (!bytes) return nullptr;
  return pooledResult(ov::send<id>(allocOf(self), OV_SEL(initWithCString:encoding:), bytes, enc));
}
id classStringWithCString(Class self, SEL, const char *bytes) {
  if (!bytes) return nullptr;
  return pooledResult(ov::send<id>(allocOf(self), OV_SEL(initWithCString:), bytes));
}
id classStringWithCStringLength(Class self, SEL, const char *bytes, NSUInteger n) {
  // Null is not tested here because the initialiser does it: it accepts null with length zero and
  // raises for any other length.
  return pooledResult(ov::send<id>(allocOf(self), OV_SEL(initWithCString:length:), bytes, n));
}

NSStringEncoding classDefaultCStringEncoding(Class, SEL) { return NSUTF8StringEncoding; }
const NSStringEncoding *classAvailableEncodings(Class, SEL) { return ov::text::availableEncodings(); }
NSString *classLocalizedName(Class, SEL, NSStringEncoding enc) {
  const ov::text::EncodingInfo *info = ov::text::encodingInfo(enc);
  // An encoding without an entry in the table has no name, and the answer is nil.
  return info ? NSString::stringWithUTF8String(info->displayName) : nullptr;
}

// ---- to bytes

// The text in the encoding, appended to out.
Conversion encodeView(View &v, NSStringEncoding enc, bool lossy, ByteBuffer &out) {
  return guarded([&]() -> Conversion {
    if (v.narrow) {
      switch (enc) {
      case NSISOLatin1StringEncoding:
        // 8-bit storage already is Latin-1, so the bytes are copied unchanged.
        out.append(v.narrow, v.length);
        return Conversion::ok;
      case NSASCIIStringEncoding:
        if (ov::text::asciiPrefix(v.narrow, v.length) == v.length) {
          out.append(v.narrow, v.length);
          return Conversion::ok;
        }
        break; // lossy or refused below, on the wide form
      case NSUTF8StringEncoding: {
        // A Latin-1 character takes at most two bytes in UTF-8, E9 for example becoming C3 A9, so
        // twice the length is enough. Only the bytes really written are then added to out.length.
        uint8_t *o = out.grow(v.length * 2);
        out.length += ov::text::latin1ToUtf8(v.narrow, v.length, o);
        return Conversion::ok;
      }
      default: break;
      }
    }
    // Text that no direct path handled is converted from its UTF-16 form, where lossy decides what
    // happens to characters the encoding lacks.
    const unichar *w = wideUnits(v);
    return ov::text::encodeUnits(enc, c16(w), v.length, lossy, out);
  });
}

// Block of the C string (with its terminator) freed when the pool drains.
const char *autoreleasedCString(ByteBuffer &bytes, size_t terminator) {
  char *out = static_cast<char *>(ov::autoreleasedMalloc(bytes.length + terminator));
  // Empty text may have no block behind it, so the copy is skipped and just the terminator is
  // written.
  if (bytes.length) memcpy(out, bytes.data, bytes.length);
  memset(out + bytes.length, 0, terminator);
  return out;
}

// The widths match the units cStringLengthIn looks for, so a C string written in one of these
// encodings can be read back with the same one.
size_t terminatorOf(NSStringEncoding enc) {
  switch (enc) {
  case NSUnicodeStringEncoding: case NSUTF16BigEndianStringEncoding: case NSUTF16LittleEndianStringEncoding: return 2;
  case NSUTF32StringEncoding: case NSUTF32BigEndianStringEncoding: case NSUTF32LittleEndianStringEncoding: return 4;
  default: return 1;
  }
}

// The result belongs to the autorelease pool on each path, so callers must not free it and must
// copy it to keep it longer than the pool.
const char *utf8String(NSString *self, SEL) {
  View v;
  load(self, v);
  if (v.narrow) {
    // The flag matters as well as the class: Latin-1 storage with bytes above 0x7F is not valid
    // UTF-8 and is converted below.
    if (self->isa == latin1Class() && (reinterpret_cast<OVLatin1String *>(self)->_flags & kASCII)) {
      // ASCII text is its own UTF-8 and ends in a NUL: hand out the storage,
      // kept alive until the pool drains.
      self->retain();
      self->autorelease();
      return reinterpret_cast<const char *>(v.narrow);
    }
    // The exact size is measured first, since characters from 0x80 up take two bytes and the
    // others one.
    size_t len = ov::text::latin1Utf8Length(v.narrow, v.length);
    char *out = static_cast<char *>(ov::autoreleasedMalloc(len + 1));
    ov::text::latin1ToUtf8(v.narrow, v.length, reinterpret_cast<uint8_t *>(out));
    out[len] = 0;
    return out;
  }
  if (v.length >= 4096) {
    // Long text: measured first so the block has its final size (a block
    // shrunk after the fact defeats malloc's reuse of large blocks), and
    // handed to the pool inside a data object.
    size_t len = ov::text::utf16Utf8Length(c16(v.wide), v.length);
    // The data object below takes a 32-bit length that includes the terminator, so the sum is
    // checked before allocating.
    if (len + 1 > 0xffffffffu) raiseTooLong(len);
    auto *big = static_cast<uint8_t *>(malloc(len + ov::text::kUtf8Slack));
    if (!big) ov::raise(NSMallocException, "unable to allocate %llu bytes", (unsigned long long)len + 1);
    size_t k = ov::text::utf16ToUtf8(c16(v.wide), v.length, big, true);
    // The terminator goes into the slack allocated beyond the measured length.
    big[k] = 0;
    // The result is not used, but the call matters: the autoreleased data object takes over the
    // block and frees it when the pool drains.
    NSData::dataWithBytesNoCopy(big, static_cast<NSUInteger>(len + 1), YES);
    return reinterpret_cast<const char *>(big);
  }
  size_t len = ov::text::utf16Utf8Length(c16(v.wide), v.length);
  char *out = static_cast<char *>(ov::autoreleasedMalloc(len + ov::text::kUtf8Slack));
  size_t k = ov::text::utf16ToUtf8(c16(v.wide), v.length, reinterpret_cast<uint8_t *>(out), true);
  out[k] = 0;
  return out;
}

const char *cStringUsingEncoding(NSString *self, SEL, NSStringEncoding enc) {
  if (enc == NSUTF8StringEncoding) {
    View v;
    load(self, v);
    // UTF8String produces bytes even for unpaired surrogates. This method promises an exact
    // conversion, so it checks for them first and answers null.
    if (v.wide && !ov::text::isWellFormedUtf16(c16(v.wide), v.length)) return nullptr;
    return self->UTF8String();
  }
  View v;
  load(self, v);
  ByteBuffer bytes;
  // Not lossy: one character that the encoding cannot hold makes the whole answer null.
  if (encodeView(v, enc, false, bytes) != Conversion::ok) return nullptr;
  return autoreleasedCString(bytes, terminatorOf(enc));
}

const char *cString(NSString *self, SEL) { return self->UTF8String(); }
// Counts UTF-8 bytes rather than characters, and stops at a zero character inside the text.
NSUInteger cStringLength(NSString *self, SEL) { return static_cast<NSUInteger>(strlen(self->UTF8String())); }

// Copies whole UTF-8 characters while they fit into max bytes.
size_t fittingPrefix(const char *utf8, size_t max) {
  size_t n = strlen(utf8);
  if (n <= max) return n;
  // If the first byte left out is a continuation byte (10xxxxxx), the cut lies inside a character
  // and moves back to its lead byte. For 61 C3 A9 and a maximum of 2, the byte at 2 is A9, so the
  // cut moves to 1 and only "a" is kept.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void getCStringAll(NSString *self, SEL, char *buffer) {
  const char *s = self->UTF8String();
  size_t n = strlen(s);
  // The extra byte copies the terminator too.
  memcpy(buffer, s, n + 1);
}
// max does not count the terminator, so the buffer needs room for max + 1 bytes. Text that is too
// long is shortened at a character boundary.
void getCStringMax(NSString *self, SEL, char *buffer, NSUInteger max) {
  const char *s = self->UTF8String();
  size_t n = fittingPrefix(s, max);
  memcpy(buffer, s, n);
  buffer[n] = 0;
}
BOOL getCStringEncoding(NSString *self, SEL, char *buffer, NSUInteger max, NSStringEncoding enc) {
  View v;
  load(self, v);
  ByteBuffer bytes;
  if (encodeView(v, enc, false, bytes) != Conversion::ok) return NO;
  size_t term = terminatorOf(enc);
  // Here max includes the terminator, unlike in getCString:maxLength:. "hello" in UTF-8 needs max
  // to be at least 6. Text that does not fit is refused before the buffer is touched, not
  // shortened.
  if (bytes.length + term > max) return NO;
  if (bytes.length) memcpy(buffer, bytes.data, bytes.length);
  memset(buffer + bytes.length, 0, term);
  return YES;
}

NSData *dataWithEncoding(NSString *self, NSStringEncoding enc, bool lossy) {
  View v;
  load(self, v);
  ByteBuffer bytes;
  // Wide text to UTF-8 is measured and converted here directly; all other combinations go through
  // encodeView.
  if (v.wide && enc == NSUTF8StringEncoding) {
    bool lone = false;
    size_t len = ov::text::utf16Utf8Length(c16(v.wide), v.length, &lone);
    // An unpaired surrogate has no UTF-8 form, so it is refused unless loss is allowed.
    if (lone && !lossy) return nullptr;
    // Reading UTF-8 bytes drops one leading byte-order mark, so a text that
    // begins with U+FEFF is written with a mark in front: it reads back whole.
    size_t mark = v.length && v.wide[0] == 0xFEFF ? 3 : 0;
    guarded([&] { bytes.reserve(mark + len + ov::text::kUtf8Slack); });
    if (mark) memcpy(bytes.data, "\xEF\xBB\xBF", 3);
    // The mark counts towards the length, and the converter reports how much it wrote after it.
    bytes.length = mark + ov::text::utf16ToUtf8(c16(v.wide), v.length, bytes.data + mark, true);
  } else if (encodeView(v, enc, lossy, bytes) != Conversion::ok) {
    return nullptr;
  }
  if (bytes.length > 0xffffffffu) raiseTooLong(bytes.length);
  // Read before release() is called, since the buffer gives up its block there. The data object
  // then owns the memory and frees it.
  NSUInteger n = static_cast<NSUInteger>(bytes.length);
  return NSData::dataWithBytesNoCopy(bytes.release(), n, YES);
}

NSData *dataUsingEncoding(NSString *self, SEL, NSStringEncoding enc) { return dataWithEncoding(self, enc, false); }
NSData *dataUsingEncodingLossy(NSString *self, SEL, NSStringEncoding enc, BOOL lossy) {
  return dataWithEncoding(self, enc, lossy != NO);
}

BOOL canBeConverted(NSString *self, SEL, NSStringEncoding enc) {
  View v;
  load(self, v);
  switch (enc) {
  case NSUTF8StringEncoding: case NSUTF32StringEncoding: case NSUTF32BigEndianStringEncoding:
  case NSUTF32LittleEndianStringEncoding:
    // 8-bit text has no surrogates and so converts in each case. Wide text converts if all its
    // surrogates are paired.
    return v.narrow || ov::text::isWellFormedUtf16(c16(v.wide), v.length) ? YES : NO;
  case NSUnicodeStringEncoding: case NSUTF16BigEndianStringEncoding: case NSUTF16LittleEndianStringEncoding:
  case NSNonLossyASCIIStringEncoding:
    // UTF-16 holds any unit as it stands, and the non-lossy ASCII form can escape what is not
    // ASCII, so the text need not be looked at.
    return YES;
  case NSISOLatin1StringEncoding:
    // The OR of all units is below 0x100 exactly when each unit is, so one comparison settles the
    // whole text.
    return v.narrow || ov::text::orOfUnits(c16(v.wide), v.length) < 0x100 ? YES : NO;
  case NSASCIIStringEncoding:
    return (v.narrow ? ov::text::asciiPrefix(v.narrow, v.length) == v.length
                     : ov::text::orOfUnits(c16(v.wide), v.length) < 0x80)
               ? YES
               : NO;
  default: {
    ByteBuffer bytes;
    // For the remaining encodings the only way to know is to convert; the bytes are then thrown
    // away.
    return encodeView(v, enc, false, bytes) == Conversion::ok ? YES : NO;
  }
  }
}

NSUInteger lengthOfBytes(NSString *self, SEL, NSStringEncoding enc) {
  View v;
  load(self, v);
  size_t n;
  if (enc == NSUTF8StringEncoding) {
    bool lone = false;
    n = v.narrow ? ov::text::latin1Utf8Length(v.narrow, v.length) : ov::text::utf16Utf8Length(c16(v.wide), v.length, &lone);
    // Zero is also what empty text gives, so callers can't tell failure from it by this value
    // alone.
    if (lone) return 0;
    if (v.wide && v.length && v.wide[0] == 0xFEFF) n += 3; // the mark -dataUsingEncoding: writes
  } else {
    ByteBuffer bytes;
    if (encodeView(v, enc, false, bytes) != Conversion::ok) return 0;
    n = bytes.length;
  }
  // A count too large for 32 bits is reported as the largest value instead of wrapping to a small
  // one.
  return n > 0xffffffffu ? 0xffffffffu : static_cast<NSUInteger>(n);
}

NSUInteger maximumLengthOfBytes(NSString *self, SEL, NSStringEncoding enc) {
  // Widened to 64 bits so that even 8 * n + 16 cannot overflow for a 32-bit length.
  uint64_t n = self->length();
  uint64_t r;
  switch (enc) {
  case NSASCIIStringEncoding: case NSISOLatin1StringEncoding: r = n; break;
  case NSUTF8StringEncoding: r = 3 * n; break;
  // Two bytes per unit, and two more that leave room for a byte-order mark. The forms with a fixed
  // byte order below add none.
  case NSUnicodeStringEncoding: r = 2 * n + 2; break;
  case NSUTF16BigEndianStringEncoding: case NSUTF16LittleEndianStringEncoding: r = 2 * n; break;
  case NSUTF32StringEncoding: r = 4 * n + 4; break;
  case NSUTF32BigEndianStringEncoding: case NSUTF32LittleEndianStringEncoding: r = 4 * n; break;
  case NSNonLossyASCIIStringEncoding: r = 6 * n; break;
  default: {
    const ov::text::EncodingInfo *info = ov::text::encodingInfo(enc);
    // An 8-bit encoding needs one byte per unit. Others, including those without an entry, get a
    // generous estimate.
    r = info && info->eightBit ? n : 8 * n + 16; // stateful encodings add shift sequences
  }
  }
  return r > 0xffffffffu ? 0xffffffffu : static_cast<NSUInteger>(r);
}

NSStringEncoding fastestEncoding(NSString *self, SEL) {
  View v;
  // Latin-1 is reported only when the 8-bit storage can be viewed directly; text that would have
  // to be copied out first is reported as Unicode.
  return directView(self, v) && v.narrow ? NSISOLatin1StringEncoding : NSUnicodeStringEncoding;
}
NSStringEncoding smallestEncoding(NSString *self, SEL) {
  View v;
  load(self, v);
  // Narrow text with any non-ASCII byte is given 0x80, a value that fails the ASCII test below and
  // passes the Latin-1 one.
  unichar mask = v.narrow ? (ov::text::asciiPrefix(v.narrow, v.length) == v.length ? 0 : 0x80)
                          : ov::text::orOfUnits(c16(v.wide), v.length);
  if (mask < 0x80) return NSASCIIStringEncoding;
  if (mask < 0x100) return NSISOLatin1StringEncoding;
  return NSUTF8StringEncoding;
}

} // namespace

// Connects class and instance selectors to the functions above. Parameter types must agree with
// the send calls in the wrappers at the end, which pass arguments with no other check.
void registerConversions(ov::ClassBuilder<NSString> &cls) {
  cls.classImp("stringWithUTF8String:", &classStringWithUTF8String);
  cls.classImp("stringWithCString:encoding:", &classStringWithCStringEncoding);
  cls.classImp("stringWithCString:", &classStringWithCString);
  cls.classImp("stringWithCString:length:", &classStringWithCStringLength);
  cls.classImp("defaultCStringEncoding", &classDefaultCStringEncoding);
  cls.classImp("availableStringEncodings", &classAvailableEncodings);
  cls.classImp("localizedNameOfStringEncoding:", &classLocalizedName);
  cls.imp("initWithBytes:length:encoding:", &initWithBytes);
  cls.imp("initWithBytesNoCopy:length:encoding:freeWhenDone:", &initWithBytesNoCopy);
  cls.imp("initWithData:encoding:", &initWithData);
  cls.imp("initWithUTF8String:", &initWithUTF8String);
  cls.imp("initWithCString:encoding:", &initWithCStringEncoding);
  cls.imp("initWithCString:", &initWithCString);
  cls.imp("initWithCString:length:", &initWithCStringLength);
  cls.imp("UTF8String", &utf8String);
  cls.imp("cStringUsingEncoding:", &cStringUsingEncoding);
  cls.imp("cString", &cString);
  // Shares the function of cString, since converting to UTF-8 there does not refuse any text.
  cls.imp("lossyCString", &cString);
  cls.imp("cStringLength", &cStringLength);
  cls.imp("getCString:", &getCStringAll);
  cls.imp("getCString:maxLength:", &getCStringMax);
  cls.imp("getCString:maxLength:encoding:", &getCStringEncoding);
  cls.imp("dataUsingEncoding:", &dataUsingEncoding);
  cls.imp("dataUsingEncoding:allowLossyConversion:", &dataUsingEncodingLossy);
  cls.imp("canBeConvertedToEncoding:", &canBeConverted);
  cls.imp("lengthOfBytesUsingEncoding:", &lengthOfBytes);
  cls.imp("maximumLengthOfBytesUsingEncoding:", &maximumLengthOfBytes);
  cls.imp("fastestEncoding", &fastestEncoding);
  cls.imp("smallestEncoding", &smallestEncoding);
}

} // namespace ov::str

namespace ov {

// Passes the text as UTF-8 to the callback, in one or more calls and in order. There is no call
// for nil or empty text, and the bytes have no terminator, so the callback must use the size it is
// given.
void withUtf8Bytes(NSString *s, void (*use)(void *, const char *, size_t), void *context) {
  if (!s) return;
  str::View v;
  str::load(s, v);
  if (!v.length) return;
  if (v.narrow && s->isa == str::latin1Class() &&
      (reinterpret_cast<OVLatin1String *>(s)->_flags & str::kASCII)) {
    // Hands out the string's own storage without copying.
    use(context, reinterpret_cast<const char *>(v.narrow), v.length); // ASCII is its own UTF-8
    return;
  }
  // Other text in pieces through a buffer on the stack; a piece never ends
  // between the halves of a surrogate pair.
  constexpr size_t kPiece = 320;
  // A unit needs at most three UTF-8 bytes, so 320 units fill at most 960. The callback must copy
  // what it keeps, because the next piece reuses the buffer.
  uint8_t buffer[3 * kPiece + ov::text::kUtf8Slack];
  for (size_t at = 0; at < v.length;) {
    size_t n = v.length - at < kPiece ? v.length - at : kPiece;
    size_t k;
    if (v.narrow) {
      k = ov::text::latin1ToUtf8(v.narrow + at, n, buffer);
    } else {
      // A high half at the end of a piece is left for the next one if more text follows. With a
      // high half at index 319, the first piece has 319 units and the next starts at 319. A piece
      // shortened this way still holds units, so the loop moves on.
      if (at + n < v.length && v.wide[at + n - 1] - 0xD800u < 0x400u) n--;
      k = ov::text::utf16ToUtf8(reinterpret_cast<const char16_t *>(v.wide + at), n, buffer, true);
    }
    use(context, reinterpret_cast<const char *>(buffer), k);
    at += n;
  }
}

} // namespace ov

// ---------------------------------------------------------------- C++ faces

NSString *NSString::stringWithUTF8String(const char *bytes) {
  // The C++ methods send the message rather than call the function above, so they run whatever is
  // registered for the selector at the time.
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithUTF8String:), bytes);
}
NSString *NSString::stringWithCString(const char *bytes, NSStringEncoding encoding) {
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithCString:encoding:), bytes, encoding);
}
NSString *NSString::stringWithCString(const char *bytes) {
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithCString:), bytes);
}
NSString *NSString::stringWithCStringLength(const char *bytes, NSUInteger length) {
  // Has its own name in C++, but reaches the same selector as Objective-C callers, with the same
  // handling of null.
  return ov::send<NSString *>(classObject(), OV_SEL(stringWithCString:length:), bytes, length);
}
NSStringEncoding NSString::defaultCStringEncoding() {
  return ov::send<NSStringEncoding>(classObject(), OV_SEL(defaultCStringEncoding));
}
const NSStringEncoding *NSString::availableStringEncodings() {
  return ov::send<const NSStringEncoding *>(classObject(), OV_SEL(availableStringEncodings));
}
NSString *NSString::localizedNameOfStringEncoding(NSStringEncoding encoding) {
  return ov::send<NSString *>(classObject(), OV_SEL(localizedNameOfStringEncoding:), encoding);
}
