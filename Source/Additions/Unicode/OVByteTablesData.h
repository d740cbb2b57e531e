// Forward tables of the library's own single-byte encodings, bytes 0x80-0xFF.
#pragma once

namespace ov::unicode {
extern const char16_t kLatin2[128], kCyrillic[128], kThai[128], kLatin9[128], kNextstep[128];
}
