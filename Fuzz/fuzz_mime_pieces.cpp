// MIME (mail or HTTP) fed in pieces: the first byte gives the piece size,
// the second the mode; the document must equal the one parsed at once.
#include "FuzzMime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  ovfuzz::Input in;
  size_t piece = 1 + data[0] % 64;
  bool http = data[1] & 1;
  std::string input(reinterpret_cast<const char *>(data + 2), size - 2);
  std::string whole = ovfuzz::dump(ovfuzz::parsePieces(input, 0, http));
  std::string pieces = ovfuzz::dump(ovfuzz::parsePieces(input, piece, http));
  OV_FUZZ_CHECK(whole == pieces, "pieces of " + std::to_string(piece) + ":\n" + whole + "----\n" + pieces);
  return 0;
}
