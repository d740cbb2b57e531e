// This host's sizes of runtime types, for laying out and touching real
// memory (instance variables of classes made at run time, values by key).
#pragma once

#include <cstdint>

namespace ov::runtime_utilities {

// Size and alignment of the type at the start of type, as this host's C
// compiler lays it out: pointer-sized letters ('@' '#' ':' '*' '%' '^') take
// 8 bytes, 'q'/'Q' 8, 'l'/'L' 4, 'c'..'d' as on the target. False (nothing
// written) for NULL, 'v', letters outside the grammar, unterminated or too
// deeply nested strings and sizes above INT_MAX.
bool hostLayoutOfType(const char *type, int64_t *size, int64_t *align);

} // namespace ov::runtime_utilities
