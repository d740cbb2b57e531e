// Property lists: the byte reader and the string reader (given the same
// text) agree, and nil always comes with an error text.
#include "FuzzSupport.h"

#include <Foundation/OVPropertyList.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  NSString *byteError = nil, *stringError = nil;
  id fromBytes = OVPropertyListFromUTF8(reinterpret_cast<const char *>(data), size, &byteError);
  OV_FUZZ_CHECK(fromBytes || (byteError && byteError->length() > 0));
  NSString *text = ovfuzz::text(data, size);
  if (!text) {
    OV_FUZZ_CHECK(!fromBytes, "the byte reader accepted text that is no UTF-8");
    return 0;
  }
  id fromString = OVPropertyListFromString(text, &stringError);
  OV_FUZZ_CHECK(fromString || (stringError && stringError->length() > 0));
  OV_FUZZ_CHECK((fromBytes == nil) == (fromString == nil),
                "bytes: " + ovfuzz::str(byteError) + " / string: " + ovfuzz::str(stringError));
  if (fromBytes) OV_FUZZ_CHECK(ov_cast<NSObject>(fromBytes)->isEqual(fromString));
  return 0;
}
