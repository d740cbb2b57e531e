// Throughput of the NSData additions: MD5 of 64 MiB beside OpenSSL's MD5 in
// the same run, and hexadecimal text of 8 MiB both ways. Rates are printed as
// bytes per second of input; MD5_TimeRatio reports our time over OpenSSL's.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVCategories.h>

#include "../Source/Additions/OVCategories/OVByteCodecs.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

// 67,108,864 bytes. This is also the size of the shared workload buffer, so no benchmark can ask
// for more.
constexpr size_t kMD5Bytes = size_t(64) << 20;
constexpr size_t kHexBytes = size_t(8) << 20;

// The argument is a bounds check and does not set the size: the whole 64 MiB buffer comes back,
// and callers use its first n bytes. Asking for more than it holds throws.
const std::vector<uint8_t> &workload(size_t n) {
  // Filled once, on the first call. The benchmarks reach it before their loops, so generating the
  // bytes is not timed.
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v(kMD5Bytes);
    // The seed must not be zero, since xorshift would then produce zeros for ever.
    uint32_t x = 2463534242u;  // xorshift: incompressible, reproducible
    for (auto &b : v) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = uint8_t(x);
    }
    return v;
  }();
  if (n > bytes.size()) throw std::logic_error("workload too small");
  return bytes;
}

// dataWithBytes copies the bytes and answers an autoreleased object, so callers need a pool in
// place.
NSData *dataOf(size_t n) {
  const auto &w = workload(n);
  return NSData::dataWithBytes(w.data(), NSUInteger(n));
}

void opensslMD5(const uint8_t *p, size_t n, uint8_t out[16]) {
  unsigned int len = 0;
  // One-shot digest: the null engine picks the default implementation, and a zero result means
  // failure. out must have room for the 16 bytes of an MD5 digest.
  if (!EVP_Digest(p, n, out, &len, EVP_md5(), nullptr)) throw std::runtime_error("EVP_Digest failed");
}

void BM_MD5_OpenSSL(benchmark::State &state) {
  const auto &w = workload(kMD5Bytes);
  uint8_t d[16];
  for (auto _ : state) {
    opensslMD5(w.data(), kMD5Bytes, d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMD5Bytes));
}

// Calls the codec directly, without data objects or pools. The gap between this figure and the
// NSData one is the cost of the object layer.
void BM_MD5_Engine(benchmark::State &state) {
  const auto &w = workload(kMD5Bytes);
  uint8_t d[16];
  for (auto _ : state) {
    ov::codec::md5(w.data(), kMD5Bytes, d);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMD5Bytes));
}

void BM_MD5_NSData(benchmark::State &state) {
  // Declared before data, so it is destroyed after it. This pool takes the autoreleased objects
  // made during setup.
  ov::AutoreleasePool outer;
  ov::Ref<NSData> data(dataOf(kMD5Bytes));
  for (auto _ : state) {
    // Drained at the end of each iteration, inside the timed part. Without it the autoreleased
    // digests would pile up until the benchmark ended.
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(md5Digest(data));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kMD5Bytes));
}

// Both digests timed back to back in every iteration, so machine noise hits
// both sides alike.
void BM_MD5_TimeRatio(benchmark::State &state) {
  const auto &w = workload(kMD5Bytes);
  uint8_t a[16], b[16];
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // t1 closes the first span and opens the second, so nothing is timed between the two digests.
    auto t0 = std::chrono::steady_clock::now();
    ov::codec::md5(w.data(), kMD5Bytes, a);
    auto t1 = std::chrono::steady_clock::now();
    opensslMD5(w.data(), kMD5Bytes, b);
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
    // Runs after t2 was taken, so the comparison counts in neither sum.
    if (memcmp(a, b, 16) != 0) state.SkipWithError("digests differ");
  }
  // Below 1 means our digest was faster: 0.100 s against 0.125 s gives 0.8.
  state.counters["ours_over_openssl"] = ours / theirs;
  // Decimal megabytes, from the summed spans and not the benchmark's own clock: 64 MiB in 0.1 s
  // shows as about 671.
  state.counters["ours_MBps"] = double(kMD5Bytes) * double(state.iterations()) / ours / 1e6;
  state.counters["openssl_MBps"] = double(kMD5Bytes) * double(state.iterations()) / theirs / 1e6;
}

void BM_HexEncode_NSData(benchmark::State &state) {
  ov::AutoreleasePool outer;
  ov::Ref<NSData> data(dataOf(kHexBytes));
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(hexadecimalRepresentation(data));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHexBytes));
}

void BM_HexDecode_NSData(benchmark::State &state) {
  ov::AutoreleasePool outer;
  // The text is made once, ahead of the loop, so decoding alone is timed.
  ov::Ref<NSString> text(hexadecimalRepresentation(dataOf(kHexBytes)));
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    // The object comes from alloc, so it is owned here and released by hand. The inner pool is for
    // whatever the decoding autoreleases.
    NSData *d = initWithHexadecimalRepresentation(NSData::alloc(), text);
    benchmark::DoNotOptimize(d);
    d->release();
  }
  // Counts the 8 MiB of decoded bytes, not the characters of the text, which has two digits for
  // each byte.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kHexBytes));
}

} // namespace

BENCHMARK(BM_MD5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_NSData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5_TimeRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexEncode_NSData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexDecode_NSData)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
