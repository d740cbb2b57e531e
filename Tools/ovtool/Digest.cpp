/*
 * Computes a SHA-256 digest by calling two libcrypto functions that are looked up at run time. The
 * first call loads the library and resolves both names, and that outcome, good or bad, is kept in
 * a function-local static for the life of the process. A failed load is stored as text and thrown
 * by the caller of the loader, so later calls report the same message again.
 */
#include "Digest.h"

#include <dlfcn.h>

#include <stdexcept>

namespace ovtool {

namespace {

// The few entry points used, bound by name (the types stay opaque).
struct Crypto {
  const void *(*sha256)() = nullptr;
  int (*digest)(const void *data, size_t count, unsigned char *md, unsigned int *size, const void *type,
                void *engine) = nullptr;
  std::string failure;
};

const char *const kNames[] = {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"};

Crypto open() {
  Crypto c;
  void *lib = nullptr;
  std::string first;
  for (const char *name : kNames) {
    if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    // Reading dlerror also clears it, so it is read once per attempt. The first message is kept
    // because it concerns the preferred name.
    const char *e = dlerror();
    if (first.empty() && e) first = e;
  }
  if (!lib) {
    c.failure = "libcrypto could not be loaded (" + (first.empty() ? std::string("libcrypto.so.3 not found") : first) +
                "); install libcrypto to compute digests";
    return c;
  }
  c.sha256 = reinterpret_cast<decltype(c.sha256)>(dlsym(lib, "EVP_sha256"));
  c.digest = reinterpret_cast<decltype(c.digest)>(dlsym(lib, "EVP_Digest"));
  std::string missing;
  if (!c.sha256) missing = "EVP_sha256";
  if (!c.digest) missing += missing.empty() ? "EVP_Digest" : ", EVP_Digest";
  if (!missing.empty()) c.failure = "the libcrypto found lacks " + missing + "; install libcrypto to compute digests";
  return c; // the handle stays open: other code of the process may share it
}

} // namespace

std::string sha256Hex(const void *p, size_t n) {
  static const Crypto crypto = open(); // once, and thread-safe
  if (!crypto.failure.empty()) throw std::runtime_error(crypto.failure);
  unsigned char md[64]; // EVP_MAX_MD_SIZE
  unsigned int len = 0;
  if (!crypto.digest(p, n, md, &len, crypto.sha256(), nullptr) || len > sizeof md)
    throw std::runtime_error("SHA-256 digest failed");
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * len);
  // High nibble first: byte 0xaf adds 'a' and then 'f', so 32 digest bytes become 64 characters.
  for (unsigned k = 0; k < len; ++k) hex += digits[md[k] >> 4], hex += digits[md[k] & 15];
  return hex;
}

} // namespace ovtool
