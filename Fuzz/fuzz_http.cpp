// HTTP responses: a complete parse has a document, a parse fed one byte at a
// time answers the same, and writing the document out never fails.
#include "FuzzMime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  std::string input(reinterpret_cast<const char *>(data), size);
  OVMimeParser *p = ovfuzz::parsePieces(input, 0, true);
  OV_FUZZ_CHECK(!p->isComplete() || p->mimeDocument() != nil);
  std::string whole = ovfuzz::dump(p);
  std::string bytewise = ovfuzz::dump(ovfuzz::parsePieces(input, 1, true));
  OV_FUZZ_CHECK(whole == bytewise, whole + "----\n" + bytewise);
  if (OVMimeDocument *d = p->mimeDocument()) (void)ovfuzz::written(d);
  return 0;
}
