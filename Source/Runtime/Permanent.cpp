// Permanent storage for the runtime's records: names, type strings, class,
// method and instance-variable lists made at registration. Nothing here is
// ever freed (classes live until the process ends), so a bump allocator over
// large zeroed blocks replaces one malloc per record.
#include "RuntimeInternal.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ov::rt {

namespace {

constexpr size_t kBlockSize = 32 * 1024;

struct Arena {
  std::mutex lock;
  char *next = nullptr;
  size_t left = 0;
  std::vector<void *> blocks; // keeps every block reachable
};

Arena &arena() {
  static Arena *a = new Arena; // never destroyed: records outlive static destructors
  return *a;
}

} // namespace

void *permanentAlloc(size_t bytes) {
  bytes = (bytes + 15) & ~size_t(15);
  Arena &a = arena();
  std::lock_guard<std::mutex> g(a.lock);
  if (bytes > kBlockSize / 4) {
    // Large records get a block of their own; the current block stays open.
    void *own = calloc(1, bytes);
    if (!own) throw std::bad_alloc();
    a.blocks.push_back(own);
    return own;
  }
  if (bytes > a.left) {
    void *block = calloc(1, kBlockSize);
    if (!block) throw std::bad_alloc();
    a.blocks.push_back(block);
    a.next = static_cast<char *>(block);
    a.left = kBlockSize;
  }
  void *p = a.next;
  a.next += bytes;
  a.left -= bytes;
  return p;
}

const char *permanentString(const char *s, size_t length) {
  auto *copy = static_cast<char *>(permanentAlloc(length + 1));
  memcpy(copy, s, length); // the block is zeroed: the terminator is there
  return copy;
}

const char *permanentString(const char *s) { return s ? permanentString(s, strlen(s)) : nullptr; }

} // namespace ov::rt
