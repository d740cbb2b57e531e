// MIME mail parsed at once: a complete parse has a document, the one-call
// reader answers the same tree, and writing the tree out never fails.
#include "FuzzMime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  std::string input(reinterpret_cast<const char *>(data), size);
  OVMimeParser *p = ovfuzz::parsePieces(input, 0, false);
  OV_FUZZ_CHECK(!p->isComplete() || p->mimeDocument() != nil);
  if (OVMimeDocument *d = p->mimeDocument()) {
    if (p->isComplete()) {
      OVMimeDocument *again = OVMimeParser::documentFromData(ovfuzz::nsdata(input));
      OV_FUZZ_CHECK(again != nil);
      std::string a = ovfuzz::dump(p), b = "complete\n";
      ovfuzz::dumpInto(b, again, 0, true);
      OV_FUZZ_CHECK(a == b, a + "----\n" + b);
    }
    (void)ovfuzz::written(d);
  }
  return 0;
}
