// Convert text between character encodings.
//
//   convert_encodings   the same text in several encodings, strict and
//                       lossy conversion, and what invalid input looks like
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const unsigned char *p, unsigned n) {
  std::string out;
  char b[4];
  for (unsigned i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
    out += b;
  }
  return out;
}

std::string hex(NSData *d) {
  return d ? hex(static_cast<const unsigned char *>(d->bytes()), (unsigned)d->length()) : "(nil)";
}

} // namespace

int main() {
  ov::AutoreleasePool pool;
  const char utf8[] = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\x93 \xE2\x82\xAC" "5"; // "Grüße – €5"
  const unsigned n = sizeof utf8 - 1;

  // 1. The framework's way: an NSString from bytes, bytes from an NSString.
  NSData *bytes = NSData::dataWithBytes(utf8, n);
  ov::Ref<NSString> text = ov::adopt(NSString::alloc()->initWithData(bytes, NSUTF8StringEncoding));
  std::printf("%lu characters: %s\n", (unsigned long)text->length(), text->UTF8String());
  std::printf("UTF-16BE:  %s\n", hex(text->dataUsingEncoding(NSUTF16BigEndianStringEncoding)).c_str());
  std::printf("CP-1252:   %s\n", hex(text->dataUsingEncoding(NSWindowsCP1252StringEncoding)).c_str());
  // Latin-1 has neither the dash nor the euro sign: strict conversion answers
  // nil, lossy conversion replaces what it cannot write.
  std::printf("Latin-1 strict: %s\n", hex(text->dataUsingEncoding(NSISOLatin1StringEncoding)).c_str());
  std::printf("Latin-1 lossy:  %s\n", hex(text->dataUsingEncoding(NSISOLatin1StringEncoding, YES)).c_str());

  // 2. The library's converters work on raw buffers, with a byte-exact
  //    report of where a conversion stopped. Results here are autoreleased.
  unichar *units = nullptr;
  unsigned nUnits = 0;
  BOOL ok = OVToUnicode(&units, &nUnits, reinterpret_cast<const unsigned char *>(utf8), n, NSUTF8StringEncoding,
                        NSDefaultMallocZone(), OVConvertAutoreleasedResult);
  std::printf("OVToUnicode: %s, %u units\n", ok ? "YES" : "NO", nUnits);
  unsigned char *out = nullptr;
  unsigned nOut = 0;
  ok = OVFromUnicode(&out, &nOut, units, nUnits, NSISOLatin9StringEncoding, NSDefaultMallocZone(),
                     OVConvertStrict | OVConvertAutoreleasedResult | OVConvertKeepPartialResult);
  std::printf("to ISO-8859-15, strict: %s after %u bytes: %s\n", ok ? "YES" : "NO", nOut, hex(out, nOut).c_str());

  // 3. Invalid input: the conversion fails and says how far it got.
  const unsigned char bad[] = {'a', 'b', 0xC3, 0x28, 'c'};
  nUnits = 0;
  ok = OVToUnicode(&units, &nUnits, bad, sizeof bad, NSUTF8StringEncoding, NSDefaultMallocZone(),
                   OVConvertAutoreleasedResult | OVConvertKeepPartialResult);
  std::printf("invalid UTF-8: %s, %u units before the fault\n", ok ? "YES" : "NO", nUnits);
  ov::Ref<NSString> none = ov::adopt(NSString::alloc()->initWithData(NSData::dataWithBytes(bad, sizeof bad),
                                                                     NSUTF8StringEncoding));
  std::printf("as an NSString: %s\n", none ? "made" : "nil");

  // 4. Names: MIME charsets and the library's table.
  NSStringEncoding latin9 = OVMimeDocument::encodingFromCharset("iso-8859-15"_ns);
  std::printf("charset iso-8859-15 is %s, written back as %s\n", OVPrivateEncodingName(latin9)->UTF8String(),
              OVMimeDocument::charsetFromEncoding(latin9)->UTF8String());
  return 0;
}
