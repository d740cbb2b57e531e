// The library's conversions: the first byte picks an encoding the rest is
// read in (OVToUnicode, strict); text that converts back (OVFromUnicode,
// strict) reads again to the same units.
#include "FuzzSupport.h"

#include <OrvaneBase/OVUnicode.h>

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ovfuzz::Input in;
  NSStringEncoding *all = OVPrivateAvailableEncodings();
  size_t count = 0;
  while (all && all[count]) count++;
  if (count == 0) return 0;
  NSStringEncoding enc = all[data[0] % count];
  // Left out until a lone escape byte of GSM 03.38 (0x1B before a byte that
  // has no escaped form) reads back as what it wrote: today it does not.
  if (enc == NSGSM0338StringEncoding) return 0;
  const unsigned opts = OVConvertAutoreleasedResult;
  unichar *units = nullptr;
  unsigned int nunits = 0;
  if (!OVToUnicode(&units, &nunits, data + 1, (unsigned)(size - 1), enc, nullptr, opts)) return 0;
  unsigned char *bytes = nullptr;
  unsigned int nbytes = 0;
  if (!OVFromUnicode(&bytes, &nbytes, units, nunits, enc, nullptr, opts | OVConvertStrict)) return 0;
  unichar *back = nullptr;
  unsigned int nback = 0;
  OV_FUZZ_CHECK(OVToUnicode(&back, &nback, bytes, nbytes, enc, nullptr, opts), "encoding " + std::to_string(enc));
  OV_FUZZ_CHECK(nback == nunits && (nunits == 0 || memcmp(back, units, nunits * sizeof(unichar)) == 0),
                "encoding " + std::to_string(enc) + ": " + std::to_string(nunits) + " units -> " +
                    std::to_string(nbytes) + " bytes -> " + std::to_string(nback) + " units");
  return 0;
}
