// The library's own single-byte tables: ISO Latin 2, ISO Cyrillic, ISO Thai,
// ISO Latin 9, NEXTSTEP and GSM 03.38, each with a direct reverse index so
// that encoding costs two loads per unit instead of a search.
#include "OVByteTablesData.h"
#include "OVUnicodePrivate.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace ov::unicode {
namespace {

// 256 forward units and the reverse pages of one encoding; pages without a
// mapped unit share one page of zeros.
struct BuiltTable {
  char16_t forward[256];
  const uint8_t *pages[256];
  uint8_t data[8][256]; // enough for every table here (checked when built)
  ByteTable table;
};

const uint8_t kEmptyPage[256] = {0};

void build(BuiltTable &t, const char16_t *high) {
  for (unsigned b = 0; b < 0x80; b++) t.forward[b] = static_cast<char16_t>(b);
  for (unsigned b = 0; b < 0x80; b++) t.forward[0x80 + b] = high[b];
  for (auto &p : t.pages) p = kEmptyPage;
  memset(t.data, 0, sizeof t.data);
  unsigned used = 0;
  int pageOf[256];
  for (int &p : pageOf) p = -1;
  bool gaps = false;
  for (unsigned b = 0; b < 256; b++) {
    char16_t u = t.forward[b];
    if (u == kNoChar) {
      gaps = true;
      continue;
    }
    if (u == 0xFFFD) continue; // an undefined byte: decodes, never encodes back
    unsigned hi = u >> 8;
    if (pageOf[hi] < 0) {
      if (used == 8) throw std::logic_error("byte table spans too many pages");
      pageOf[hi] = static_cast<int>(used++);
      t.pages[hi] = t.data[pageOf[hi]];
    }
    t.data[pageOf[hi]][u & 0xFF] = static_cast<uint8_t>(b);
  }
  t.table = ByteTable{t.forward, t.pages, gaps};
}

struct AllTables {
  BuiltTable latin2, cyrillic, thai, latin9, nextstep;
  AllTables() {
    build(latin2, kLatin2);
    build(cyrillic, kCyrillic);
    build(thai, kThai);
    build(latin9, kLatin9);
    build(nextstep, kNextstep);
  }
};

const AllTables &tables() {
  static const AllTables *t = new AllTables; // lives for the process
  return *t;
}

// GSM 03.38 default alphabet: the bytes that are not their own code point.
const char16_t kGsmForward[128] = {
    0x0040, 0x00A3, 0x0024, 0x00A5, 0x00E8, 0x00E9, 0x00F9, 0x00EC, 0x00F2, 0x00E7, 0x000A, 0x00D8, 0x00F8, 0x000D,
    0x00C5, 0x00E5, 0x0394, 0x005F, 0x03A6, 0x0393, 0x039B, 0x03A9, 0x03A0, 0x03A8, 0x03A3, 0x0398, 0x039E, 0x00A0,
    0x00C6, 0x00E6, 0x00DF, 0x00C9, 0x0020, 0x0021, 0x0022, 0x0023, 0x00A4, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x00A1, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x00C4, 0x00D6, 0x00D1, 0x00DC, 0x00A7, 0x00BF, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x00E4, 0x00F6, 0x00F1,
    0x00FC, 0x00E0,
};

struct Pair {
  char16_t unit;
  uint8_t byte;
};
const Pair kGsmEscapePairs[10] = {{0x000C, 0x0A}, {0x005B, 0x3C}, {0x005C, 0x2F}, {0x005D, 0x3E}, {0x005E, 0x14},
                             {0x007B, 0x28}, {0x007C, 0x40}, {0x007D, 0x29}, {0x007E, 0x3D}, {0x20AC, 0x65}};
const Pair kGsmLossyPairs[29] = {
    {0x005B, 0x3C}, {0x005C, 0x2F}, {0x005D, 0x3E}, {0x005E, 0x14}, {0x0060, 0x27}, {0x007B, 0x28},
    {0x007C, 0x40}, {0x007D, 0x29}, {0x007E, 0x3D}, {0x00C7, 0x09}, {0x0391, 0x41}, {0x0392, 0x42},
    {0x0395, 0x45}, {0x0396, 0x5A}, {0x0397, 0x48}, {0x0399, 0x49}, {0x039A, 0x4B}, {0x039C, 0x4D},
    {0x039D, 0x4E}, {0x039F, 0x4F}, {0x03A1, 0x50}, {0x03A4, 0x54}, {0x03A5, 0x55}, {0x03A7, 0x58},
    {0x2014, 0x2D}, {0x2018, 0x27}, {0x2019, 0x27}, {0x201C, 0x22}, {0x201D, 0x22}};

// Unit -> encoding, for the pages GSM uses (0x00, 0x03, 0x20).
struct GsmTables {
  char16_t escapeForward[256];
  uint16_t page00[256], page03[256], page20[256];
  GsmTables() {
    memset(escapeForward, 0, sizeof escapeForward);
    memset(page00, 0, sizeof page00);
    memset(page03, 0, sizeof page03);
    memset(page20, 0, sizeof page20);
    // Lossy first, so the escape and plain entries overwrite it where both exist.
    for (const Pair &p : kGsmLossyPairs) slot(p.unit) = kGsmLossy | p.byte;
    for (const Pair &p : kGsmEscapePairs) {
      slot(p.unit) = kGsmEscape | p.byte;
      escapeForward[p.byte] = p.unit;
    }
    for (unsigned b = 0; b < 128; b++)
      if (b != 0x1B) slot(kGsmForward[b]) = static_cast<uint16_t>(kGsmByte | b);
    slot(0x00A0) = kGsmByte | 0x20; // the escape byte is never produced from U+00A0
  }
  uint16_t &slot(char16_t u) {
    switch (u >> 8) {
    case 0x00: return page00[u & 0xFF];
    case 0x03: return page03[u & 0xFF];
    default: return page20[u & 0xFF];
    }
  }
};

const GsmTables &gsm() {
  static const GsmTables *t = new GsmTables;
  return *t;
}

} // namespace

const ByteTable *byteTable(NSStringEncoding enc) {
  switch (enc) {
  case NSNEXTSTEPStringEncoding: return &tables().nextstep.table;
  case NSISOLatin2StringEncoding: return &tables().latin2.table;
  case NSISOCyrillicStringEncoding: return &tables().cyrillic.table;
  case NSISOThaiStringEncoding: return &tables().thai.table;
  case NSISOLatin9StringEncoding: return &tables().latin9.table;
  default: return nullptr;
  }
}

const char16_t *gsmForward() { return kGsmForward; }
const char16_t *gsmEscapeForward() { return gsm().escapeForward; }

uint16_t gsmEncode(char16_t u) {
  const GsmTables &t = gsm();
  switch (u >> 8) {
  case 0x00: return t.page00[u & 0xFF];
  case 0x03: return t.page03[u & 0xFF];
  case 0x20: return t.page20[u & 0xFF];
  default: return 0;
  }
}

} // namespace ov::unicode
