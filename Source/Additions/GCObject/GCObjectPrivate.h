// What the collectable containers share with the collector.
#pragma once

#include <OrvaneBase/GCObject.h>

#include <cstddef>

namespace ov::gc {

// Every collectable class keeps its bookkeeping right after isa, where
// GCObject does, so that GCObject's methods work on it as a behaviour.
inline constexpr std::size_t infoOffset = offsetof(GCObject, gc);
static_assert(infoOffset == sizeof(void *), "gc follows isa");

inline gcInfo &infoOf(id object) {
  return *reinterpret_cast<gcInfo *>(reinterpret_cast<unsigned char *>(object) + infoOffset);
}

// YES while +gcCollectGarbage runs (what +gcIsCollecting answers).
bool isCollecting();

// Raises NSMallocException for a block that could not be had.
[[noreturn]] void outOfMemory(id receiver, SEL cmd, unsigned long long bytes);

} // namespace ov::gc
