// Permanent storage for the runtime's records: names, type strings, class,
// method and instance-variable lists made at registration. Nothing here is
// ever freed (classes live until the process ends), so a bump allocator over
// large zeroed blocks replaces one malloc per record.
#include "RuntimeInternal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ov::rt {

namespace {

constexpr size_t kBlockSize = 32 * 1024;

// A block hands out its bytes by one atomic add: registration makes
// thousands of records while the libraries load, and a lock round each
// would cost more than the records themselves. The counter heads the
// block; the records follow it.
struct BlockHead {
  std::atomic<size_t> used{0}; // may run past the end once the block is full
};
constexpr size_t kHead = 16;
constexpr size_t kBlockRoom = kBlockSize - kHead;

inline char *room(BlockHead *b) { return reinterpret_cast<char *>(b) + kHead; }

struct Arena {
  std::mutex lock; // for a new block or a large record
  std::atomic<BlockHead *> current{nullptr};
  std::vector<void *> blocks; // keeps every block reachable
};

Arena &arena() {
  static Arena *a = new Arena; // never destroyed: records outlive static destructors
  return *a;
}

// A zeroed block of its own, kept reachable; under the arena's lock.
void *zeroedLocked(Arena &a, size_t bytes) {
  a.blocks.reserve(a.blocks.size() + 1);
  void *p = calloc(1, bytes);
  if (!p) throw std::bad_alloc();
  a.blocks.push_back(p);
  return p;
}

} // namespace

void *permanentAlloc(size_t bytes) {
  bytes = (bytes + 15) & ~size_t(15);
  Arena &a = arena();
  if (bytes > kBlockSize / 4) {
    // Large records get a block of their own; the current block stays open.
    std::lock_guard<std::mutex> g(a.lock);
    return zeroedLocked(a, bytes);
  }
  for (;;) {
    BlockHead *b = a.current.load(std::memory_order_acquire);
    if (b) {
      size_t at = b->used.fetch_add(bytes, std::memory_order_relaxed);
      if (at + bytes <= kBlockRoom) return room(b) + at;
    }
    std::lock_guard<std::mutex> g(a.lock);
    if (a.current.load(std::memory_order_relaxed) == b) // no other thread opened one meanwhile
      a.current.store(new (zeroedLocked(a, kBlockSize)) BlockHead, std::memory_order_release);
  }
}

const char *permanentString(const char *s, size_t length) {
  auto *copy = static_cast<char *>(permanentAlloc(length + 1));
  memcpy(copy, s, length); // the block is zeroed: the terminator is there
  return copy;
}

const char *permanentString(const char *s) { return s ? permanentString(s, strlen(s)) : nullptr; }

} // namespace ov::rt
