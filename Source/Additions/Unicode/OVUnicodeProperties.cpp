// Character-property look-ups over the generated tables. The sorted tables
// are the data; a two-level page index built from them once answers each
// look-up with two loads instead of a binary search (same answers).
#include "OVUnicodePrivate.h"

#include <cstdlib>
#include <cstring>

namespace {

struct PropertyIndex {
  const uint8_t *cop[256];   // combining class by high byte, then low byte
  const uint16_t *dec[256];  // 1 + position in uni_dec_table, 0 for none
  uint8_t copPages[32][256];
  uint16_t decPages[32][256];

  PropertyIndex() {
    static const uint8_t noCop[256] = {0};
    static const uint16_t noDec[256] = {0};
    for (auto &p : cop) p = noCop;
    for (auto &p : dec) p = noDec;
    memset(copPages, 0, sizeof copPages);
    memset(decPages, 0, sizeof decPages);
    unsigned used = 0;
    for (unsigned i = 0; i < uni_cop_table_size; i++) {
      unichar c = uni_cop_table[i].code;
      if (cop[c >> 8] == noCop) cop[c >> 8] = used < 32 ? copPages[used++] : nullptr;
      if (!cop[c >> 8]) abort(); // more pages than the generated tables have
      const_cast<uint8_t *>(cop[c >> 8])[c & 0xFF] = uni_cop_table[i].cop;
    }
    used = 0;
    for (unsigned i = 0; i < uni_dec_table_size; i++) {
      unichar c = uni_dec_table[i].code;
      if (dec[c >> 8] == noDec) dec[c >> 8] = used < 32 ? decPages[used++] : nullptr;
      if (!dec[c >> 8]) abort();
      const_cast<uint16_t *>(dec[c >> 8])[c & 0xFF] = static_cast<uint16_t>(i + 1);
    }
  }
};

const PropertyIndex &index() {
  static const PropertyIndex *i = new PropertyIndex; // lives for the process
  return *i;
}

} // namespace

OV_EXTERN_C unichar uni_tolower(unichar ch) {
  unichar m = ov_tolower_map[ch >> 8][ch & 0xFF];
  return m ? m : ch;
}

OV_EXTERN_C unichar uni_toupper(unichar ch) {
  unichar m = ov_toupper_map[ch >> 8][ch & 0xFF];
  return m ? m : ch;
}

OV_EXTERN_C unsigned char OVPrivateUniCop(unichar u) { return index().cop[u >> 8][u & 0xFF]; }

OV_EXTERN_C unsigned char uni_cop(unichar u) { return OVPrivateUniCop(u); }

OV_EXTERN_C BOOL uni_isnonsp(unichar u) {
  if (u >= 0xDC00 && u <= 0xDFFF) return YES;
  return OVPrivateUniCop(u) ? YES : NO;
}

OV_EXTERN_C const unichar *uni_is_decomp(unichar u) {
  uint16_t k = index().dec[u >> 8][u & 0xFF];
  return k ? uni_dec_table[k - 1].decomp : nullptr;
}
