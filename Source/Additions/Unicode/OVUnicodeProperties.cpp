// Character-property look-ups over the generated tables.
#include "OVUnicodePrivate.h"

#include <algorithm>

// Answers questions about a single unichar from static tables. The case maps are pages indexed by
// high byte, then low byte, where 0 means no mapping; the other look-ups binary-search arrays that
// must stay sorted by code.
OV_EXTERN_C unichar uni_tolower(unichar ch) {
  unichar m = ov_tolower_map[ch >> 8][ch & 0xFF];
  return m ? m : ch;
}

OV_EXTERN_C unichar uni_toupper(unichar ch) {
  unichar m = ov_toupper_map[ch >> 8][ch & 0xFF];
  return m ? m : ch;
}

OV_EXTERN_C unsigned char OVPrivateUniCop(unichar u) {
  if (u < uni_cop_table[0].code) return 0;
  const _ucc_ *end = uni_cop_table + uni_cop_table_size;
  const _ucc_ *e = std::lower_bound(uni_cop_table, end, u, [](const _ucc_ &x, unichar c) { return x.code < c; });
  // On a miss, e is the next higher entry or end, so both tests are needed before cop is read.
  return e != end && e->code == u ? e->cop : 0;
}

OV_EXTERN_C unsigned char uni_cop(unichar u) { return OVPrivateUniCop(u); }

OV_EXTERN_C BOOL uni_isnonsp(unichar u) {
  if (u >= 0xDC00 && u <= 0xDFFF) return YES;
  return OVPrivateUniCop(u) ? YES : NO;
}

OV_EXTERN_C const unichar *uni_is_decomp(unichar u) {
  if (u < uni_dec_table[0].code) return nullptr;
  const _dec_ *end = uni_dec_table + uni_dec_table_size;
  const _dec_ *e = std::lower_bound(uni_dec_table, end, u, [](const _dec_ &x, unichar c) { return x.code < c; });
  return e != end && e->code == u ? e->decomp : nullptr;
}
