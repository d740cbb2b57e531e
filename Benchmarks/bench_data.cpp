// NSMutableData appends beside std::vector<uint8_t> and a realloc-doubling
// buffer in the same run: many
// small pieces (a parser collecting bytes) and fewer large ones (a body
// arriving from the network), into a buffer that starts empty each time.
#include <Foundation/Foundation.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kTotal = 8u << 20; // bytes appended per iteration

// A repeating byte pattern, cut to 8 bits: index 0 gives 7, 1 gives 38, 8 gives 255 and 9 wraps to
// 30.
std::vector<uint8_t> piece(size_t n) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; i++) p[i] = (uint8_t)(i * 31 + 7);
  return p;
}

void BM_NSMutableDataAppend(benchmark::State &state) {
  const size_t size = (size_t)state.range(0);
  const std::vector<uint8_t> p = piece(size);
  // The registered sizes divide kTotal exactly, from 8,388,608 appends of 1 byte down to 128 of
  // 65536, so each run appends the full total.
  const size_t count = kTotal / size;
  for (auto _ : state) {
    auto *d = reinterpret_cast<NSMutableData *>(NSMutableData::alloc()->init());
    for (size_t i = 0; i < count; i++) d->appendBytes(p.data(), (NSUInteger)size);
    benchmark::DoNotOptimize(d->bytes());
    // Release stays inside the timing, as do the vector's destructor and the free in the realloc
    // version.
    d->release();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * count * size));
  state.SetItemsProcessed((int64_t)(state.iterations() * count));
}

void BM_VectorAppend(benchmark::State &state) {
  const size_t size = (size_t)state.range(0);
  const std::vector<uint8_t> p = piece(size);
  const size_t count = kTotal / size;
  for (auto _ : state) {
    std::vector<uint8_t> v;
    // The range's length is known up front, so a piece causes at most one reallocation.
    for (size_t i = 0; i < count; i++) v.insert(v.end(), p.begin(), p.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * count * size));
  state.SetItemsProcessed((int64_t)(state.iterations() * count));
}

// The strongest plain yardstick: a malloc'd buffer that doubles with realloc
// (what NSMutableData has to beat; std::vector pays value-initialisation).
void BM_ReallocDoublingAppend(benchmark::State &state) {
  const size_t size = (size_t)state.range(0);
  const std::vector<uint8_t> p = piece(size);
  const size_t count = kTotal / size;
  for (auto _ : state) {
    uint8_t *buf = nullptr;
    size_t len = 0, cap = 0;
    for (size_t i = 0; i < count; i++) {
      // len never passes cap, so the subtraction can't wrap. A first piece of 65536 bytes starts
      // at want = 64 and doubles ten times to fit exactly; later growth starts from twice the old
      // capacity.
      if (cap - len < size) {
        size_t want = cap ? cap * 2 : 64;
        while (want - len < size) want *= 2;
        // Kept apart from buf because a failed realloc leaves the old block allocated, and the
        // free after the loop still needs its address.
        auto *grown = static_cast<uint8_t *>(realloc(buf, want));
        if (!grown) {
          state.SkipWithError("out of memory");
          break;
        }
        buf = grown;
        cap = want;
      }
      memcpy(buf + len, p.data(), size);
      len += size;
    }
    benchmark::DoNotOptimize(buf);
    free(buf);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * count * size));
  state.SetItemsProcessed((int64_t)(state.iterations() * count));
}

// The parser's pattern: append, consume from the front, refresh the pointer.
void BM_NSMutableDataAppendAndConsume(benchmark::State &state) {
  const std::vector<uint8_t> p = piece(1460);
  for (auto _ : state) {
    auto *d = reinterpret_cast<NSMutableData *>(NSMutableData::alloc()->init());
    // The division rounds down: 5745 appends of 1460 bytes make 8,387,700, and the byte count
    // reported below uses that product, not kTotal.
    for (size_t i = 0; i < kTotal / p.size(); i++) {
      d->appendBytes(p.data(), (NSUInteger)p.size());
      // A zero-length replacement deletes the range. The length runs 1460, 2920, 4380, drops to
      // 380, then 1840, 3300, 4760, drops to 760, and so on, so a tail is left to keep after each
      // cut.
      if (d->length() > 4096) d->replaceBytesInRange(NSMakeRange(0, 4000), nullptr, 0);
      // Fetched again on every round, since an append may have moved the storage.
      benchmark::DoNotOptimize(d->mutableBytes());
    }
    d->release();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * (kTotal / p.size()) * p.size()));
}

void BM_VectorAppendAndConsume(benchmark::State &state) {
  const std::vector<uint8_t> p = piece(1460);
  for (auto _ : state) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i < kTotal / p.size(); i++) {
      v.insert(v.end(), p.begin(), p.end());
      // Moves the tail to the front and keeps the capacity, so growth soon stops and the copying
      // dominates.
      if (v.size() > 4096) v.erase(v.begin(), v.begin() + 4000);
      benchmark::DoNotOptimize(v.data());
    }
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * (kTotal / p.size()) * p.size()));
}

} // namespace

// The three append benchmarks take the same sizes so that their rows can be compared one to one.
BENCHMARK(BM_NSMutableDataAppend)->Arg(1)->Arg(8)->Arg(64)->Arg(65536);
BENCHMARK(BM_VectorAppend)->Arg(1)->Arg(8)->Arg(64)->Arg(65536);
BENCHMARK(BM_ReallocDoublingAppend)->Arg(1)->Arg(8)->Arg(64)->Arg(65536);
BENCHMARK(BM_NSMutableDataAppendAndConsume);
BENCHMARK(BM_VectorAppendAndConsume);

BENCHMARK_MAIN();
