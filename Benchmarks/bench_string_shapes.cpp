// String search and replace on the input shapes that make naive algorithms
// quadratic, beside memmem on the same bytes: a repetitive haystack with a
// needle that almost matches everywhere (forward and backward, 8- and
// 16-bit storage), finding every case-insensitive match one call after
// another, and replacing many matches with text of another length.
#include <Foundation/Foundation.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// n "a" and a needle of m "a" with one "b" in its middle: every position is
// a candidate that fails half-way.
std::string needleOf(size_t m) {
  std::string n(m, 'a');
  n[m / 2] = 'b';
  return n;
}

NSString *wideString(const std::string &ascii, bool wide) {
  if (!wide) return NSString::stringWithUTF8String(ascii.c_str());
  NSMutableString *m = NSMutableString::stringWithCapacity((NSUInteger)ascii.size());
  m->appendString(NSString::stringWithUTF8String(ascii.c_str()));
  return m; // UTF-16 storage
}

void searchDense(benchmark::State &state, bool wide, NSStringCompareOptions options) {
  ov::AutoreleasePool pool;
  const size_t n = (size_t)state.range(0);
  std::string h(n, 'a');
  NSString *hay = wideString(h, wide), *needle = NSString::stringWithUTF8String(needleOf(10000).c_str());
  for (auto _ : state) {
    NSRange r = hay->rangeOfString(needle, options);
    if (r.location != NSNotFound) state.SkipWithError("unexpected match");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void BM_DenseForward8(benchmark::State &s) { searchDense(s, false, 0); }
void BM_DenseForward16(benchmark::State &s) { searchDense(s, true, 0); }
void BM_DenseBackward8(benchmark::State &s) { searchDense(s, false, NSBackwardsSearch); }
void BM_DenseBackward16(benchmark::State &s) { searchDense(s, true, NSBackwardsSearch); }
void BM_DenseCaseInsensitive16(benchmark::State &s) { searchDense(s, true, NSCaseInsensitiveSearch); }

void BM_DenseMemmem(benchmark::State &state) {
  const size_t n = (size_t)state.range(0);
  std::string h(n, 'a'), nd = needleOf(10000);
  for (auto _ : state) benchmark::DoNotOptimize(memmem(h.data(), h.size(), nd.data(), nd.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// Text of n characters with a 100-character needle (in another case) every
// 1000 characters; every match found with one call after the previous one.
std::string sparseText(size_t n, const std::string &needle) {
  std::string block(900, 'x');
  std::string s;
  while (s.size() + 1000 <= n) s += block + needle;
  s.resize(n, 'x');
  return s;
}

void BM_FindEveryCaseInsensitive(benchmark::State &state) {
  ov::AutoreleasePool pool;
  const size_t n = (size_t)state.range(0);
  std::string needle(100, 'n');
  NSString *hay = wideString(sparseText(n, std::string(100, 'N')), true);
  NSString *nd = NSString::stringWithUTF8String(needle.c_str());
  for (auto _ : state) {
    NSUInteger at = 0, found = 0, len = hay->length();
    for (;;) {
      NSRange r = hay->rangeOfString(nd, NSCaseInsensitiveSearch, NSMakeRange(at, len - at));
      if (r.location == NSNotFound) break;
      ++found;
      at = NSMaxRange(r);
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

// n characters with a ", " every 100: the replacement is longer.
void replaceMany(benchmark::State &state, bool mutableInPlace) {
  ov::AutoreleasePool pool;
  const size_t n = (size_t)state.range(0);
  std::string text;
  while (text.size() + 100 <= n) text += std::string(98, 'w') + ", ";
  NSString *src = NSString::stringWithUTF8String(text.c_str());
  for (auto _ : state) {
    ov::AutoreleasePool inner;
    if (mutableInPlace) {
      NSMutableString *m = NSMutableString::stringWithString(src);
      benchmark::DoNotOptimize(m->replaceOccurrencesOfString(OV_STR(", "), OV_STR("; and "), 0, NSMakeRange(0, m->length())));
    } else {
      benchmark::DoNotOptimize(src->stringByReplacingOccurrencesOfString(OV_STR(", "), OV_STR("; and ")));
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
void BM_ReplaceOccurrences(benchmark::State &s) { replaceMany(s, true); }
void BM_StringByReplacing(benchmark::State &s) { replaceMany(s, false); }

// The yardstick for replacing: one pass over std::string.
void BM_ReplaceOnePassStd(benchmark::State &state) {
  const size_t n = (size_t)state.range(0);
  std::string text;
  while (text.size() + 100 <= n) text += std::string(98, 'w') + ", ";
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size() + text.size() / 25);
    size_t at = 0;
    for (size_t p; (p = text.find(", ", at)) != std::string::npos; at = p + 2) out.append(text, at, p - at).append("; and ");
    out.append(text, at);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

} // namespace

#define SIZES ->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_DenseMemmem) SIZES;
BENCHMARK(BM_DenseForward8) SIZES;
BENCHMARK(BM_DenseForward16) SIZES;
BENCHMARK(BM_DenseBackward8) SIZES;
BENCHMARK(BM_DenseBackward16) SIZES;
BENCHMARK(BM_DenseCaseInsensitive16) SIZES;
BENCHMARK(BM_FindEveryCaseInsensitive)->Arg(30000)->Arg(300000)->Arg(3000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReplaceOnePassStd) SIZES;
BENCHMARK(BM_ReplaceOccurrences) SIZES;
BENCHMARK(BM_StringByReplacing) SIZES;

BENCHMARK_MAIN();
