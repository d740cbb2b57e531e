// SHA-256 through the system's libcrypto, opened with dlopen the first time
// a digest is asked for: commands that never need one (ovtool mime above
// all) do not pay for loading and relocating it at start-up.
#pragma once

#include <cstddef>
#include <string>

namespace ovtool {

// The SHA-256 of the `n` bytes at `p` in lower-case hex. Throws
// std::runtime_error naming what is missing when libcrypto cannot be loaded.
std::string sha256Hex(const void *p, size_t n);

} // namespace ovtool
