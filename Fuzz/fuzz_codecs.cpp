// Hexadecimal text, uuencoding and base64: any bytes encode and decode back
// to themselves, and decoding the raw input as each form fails cleanly.
#include "FuzzSupport.h"

#include <Foundation/NSException.h>
#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVMime.h>

#include <exception>

// Puts the same input through three codecs in turn, encoding it, decoding the result and comparing
// that with raw, a byte copy of the input. Each decoder is also handed the input itself, where a
// refusal is accepted and the result is dropped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  NSData *input = ovfuzz::nsdata(data, size);
  std::string raw(reinterpret_cast<const char *>(data), size);

  NSString *hex = hexadecimalRepresentation(input);
  // Two digits per byte, so 3 bytes must give 6 characters and empty input an empty string.
  OV_FUZZ_CHECK(hex && hex->length() == 2 * size);
  if (size > 0) {
    NSData *back = ov_cast<NSData>(initWithHexadecimalRepresentation(NSData::alloc(), hex)->autorelease());
    OV_FUZZ_CHECK(ovfuzz::bytes(back) == raw, "hex " + ovfuzz::str(hex));
  }
  // Latin-1 gives every byte value a character, so the decoder also meets text that is not
  // hexadecimal.
  if (NSString *asText = ovfuzz::text(data, size, NSISOLatin1StringEncoding)) {
    try {
      NSData *d = initWithHexadecimalRepresentation(NSData::alloc(), asText);
      ov_cast<NSObject>(d)->release();
    } catch (const std::exception &) {
    }
  }

  NSMutableData *uu = NSMutableData::data();
  OV_FUZZ_CHECK(uuencodeInto(input, uu, OV_STR("f.bin"), 0644));
  NSMutableData *decoded = NSMutableData::data();
  NSString *name = nil;
  int mode = 0;
  OV_FUZZ_CHECK(uudecodeInto(uu, decoded, &name, &mode));
  // The file name and mode travel in the uuencoded header, so they must survive along with the
  // bytes.
  OV_FUZZ_CHECK(ovfuzz::bytes(decoded) == raw && ovfuzz::str(name) == "f.bin" && mode == 0644,
                ovfuzz::bytes(uu));
  (void)uudecodeInto(input, NSMutableData::data(), &name, &mode);

  NSData *b64 = OVMimeDocument::encodeBase64(input);
  OV_FUZZ_CHECK(b64 != nil);
  OV_FUZZ_CHECK(ovfuzz::bytes(OVMimeDocument::decodeBase64(b64)) == raw, ovfuzz::bytes(b64));
  (void)OVMimeDocument::decodeBase64(input);
  return 0;
}
