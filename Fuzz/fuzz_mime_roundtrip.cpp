// MIME round trip: a message that parses completely, written out again,
// parses completely to the same tree (types, parts and contents).
#include "FuzzMime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  std::string input(reinterpret_cast<const char *>(data), size);
  OVMimeParser *p = ovfuzz::parsePieces(input, 0, false);
  if (!p->isComplete() || !p->mimeDocument()) return 0;
  std::string first = ovfuzz::dump(p, false);
  NSData *written = ovfuzz::written(p->mimeDocument());
  if (!written) return 0;
  OVMimeParser *q = ovfuzz::parsePieces(ovfuzz::bytes(written), 0, false);
  std::string second = ovfuzz::dump(q, false);
  OV_FUZZ_CHECK(ovfuzz::sameStructure(first, second), first + "----\n" + second + "----written:\n" + ovfuzz::bytes(written));
  return 0;
}
