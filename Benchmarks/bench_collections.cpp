// NSDictionary with 1M string keys beside std::unordered_map<std::u16string>
// in the same run: filling a dictionary, and looking every key up with
// equal but distinct key objects (so hashing and -isEqual: both run).
#include <Foundation/Foundation.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// 2^20 = 1,048,576 keys. The look-up benchmarks compare their hit count with this number, so every
// index below it has to give a key of its own.
constexpr int kKeys = 1 << 20;

// The decimal index alone makes each text unique. The product is taken in unsigned arithmetic, so
// it wraps modulo 2^32 instead of overflowing: 0 gives "header-0-0" and 1 gives
// "header-1-9e3779b1". The longest text is 23 characters, well inside the buffer.
std::string keyText(int i) {
  char buf[48];
  snprintf(buf, sizeof buf, "header-%d-%x", i, (unsigned)(i * 2654435761u));
  return buf;
}

// Two independent sets of equal keys, made once for the whole run.
struct Keys {
  // Equal indexes hold equal text in separate objects, so a probe can't match by pointer alone.
  // The strings keep their reference from alloc for the whole run.
  std::vector<NSString *> stored, probes;
  std::vector<std::u16string> stored16, probes16;
  Keys() {
    for (int i = 0; i < kKeys; i++) {
      std::string t = keyText(i);
      stored.push_back(reinterpret_cast<NSString *>(NSString::alloc()->initWithUTF8String(t.c_str())));
      probes.push_back(reinterpret_cast<NSString *>(NSString::alloc()->initWithUTF8String(t.c_str())));
      // Widens char by char to char16_t, which is a correct conversion only because keyText yields
      // plain ASCII.
      stored16.emplace_back(t.begin(), t.end());
      probes16.emplace_back(t.begin(), t.end());
    }
  }
};
Keys &keys() {
  // Built on the first call. Callers fetch it ahead of their timing loop, so making the keys is
  // not measured.
  static Keys k;
  return k;
}

void BM_NSDictionarySet(benchmark::State &state) {
  Keys &k = keys();
  // One number serves as the value of every entry, which keeps value creation out of the figures.
  id value = ov::send<id>(NSNumber::alloc(), OV_SEL(initWithInt:), 1);
  for (auto _ : state) {
    auto *d = reinterpret_cast<NSMutableDictionary *>(NSMutableDictionary::alloc()->init());
    for (NSString *key : k.stored) d->setObject(value, key);
    benchmark::DoNotOptimize(d->count());
    // Tearing down a million entries is left out of the timing; the map version pauses around its
    // delete in the same way.
    state.PauseTiming();
    d->release();
    state.ResumeTiming();
  }
  ov::send<void>(value, OV_SEL(release));
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_UnorderedMapSet(benchmark::State &state) {
  Keys &k = keys();
  for (auto _ : state) {
    auto *m = new std::unordered_map<std::u16string, int>();
    // The dictionary and the map both start empty with no size hint, so growing and rehashing are
    // part of the figure.
    for (const std::u16string &key : k.stored16) (*m)[key] = 1;
    benchmark::DoNotOptimize(m->size());
    state.PauseTiming();
    delete m;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_NSDictionaryGet(benchmark::State &state) {
  Keys &k = keys();
  auto *d = reinterpret_cast<NSMutableDictionary *>(NSMutableDictionary::alloc()->init());
  // Each key doubles as its own value, so no further objects are needed.
  for (int i = 0; i < kKeys; i++) d->setObject(k.stored[(size_t)i], k.stored[(size_t)i]);
  for (auto _ : state) {
    size_t found = 0;
    for (NSString *probe : k.probes) found += d->objectForKey(probe) != nullptr;
    // A miss would make the look-ups cheaper and the figure meaningless, so the run is reported as
    // an error.
    if (found != (size_t)kKeys) state.SkipWithError("missing keys");
    benchmark::DoNotOptimize(found);
  }
  d->release();
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The same with key objects made afresh for every pass (outside the timing),
// so no probe has its hash cached from an earlier lookup: what a parser
// looking up names it has just read pays.
void BM_NSDictionaryGetFreshKeys(benchmark::State &state) {
  Keys &k = keys();
  auto *d = reinterpret_cast<NSMutableDictionary *>(NSMutableDictionary::alloc()->init());
  for (int i = 0; i < kKeys; i++) d->setObject(k.stored[(size_t)i], k.stored[(size_t)i]);
  std::vector<NSString *> fresh((size_t)kKeys);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kKeys; i++)
      fresh[(size_t)i] = reinterpret_cast<NSString *>(NSString::alloc()->initWithUTF8String(keyText(i).c_str()));
    state.ResumeTiming();
    size_t found = 0;
    for (NSString *probe : fresh) found += d->objectForKey(probe) != nullptr;
    if (found != (size_t)kKeys) state.SkipWithError("missing keys");
    benchmark::DoNotOptimize(found);
    state.PauseTiming();
    // The next pass overwrites these slots, so the references must be given up here.
    for (NSString *probe : fresh) probe->release();
    state.ResumeTiming();
  }
  d->release();
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_UnorderedMapGet(benchmark::State &state) {
  Keys &k = keys();
  std::unordered_map<std::u16string, const std::u16string *> m;
  // The values point into stored16, which is not changed after construction, so they stay valid.
  for (const std::u16string &key : k.stored16) m[key] = &key;
  for (auto _ : state) {
    size_t found = 0;
    // Uses find, because operator[] would insert a missing key and hide the miss.
    for (const std::u16string &probe : k.probes16) found += m.find(probe) != m.end();
    if (found != (size_t)kKeys) state.SkipWithError("missing keys");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_NSDictionarySet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSDictionaryGet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSDictionaryGetFreshKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapGet)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
