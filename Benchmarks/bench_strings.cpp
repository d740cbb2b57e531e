// Strings: UTF-8 -> NSString -> UTF-8 and -rangeOfString: over 8 MiB of the
// shared mixed text (70% ASCII, Latin-1, CJK, emoji), beside ICU's
// u_strFromUTF8/u_strToUTF8 and std::string / std::u16string in the same run.
//
// Every conversion allocates its result, as a caller would: ICU gets a
// fresh buffer of the worst-case size per call.
#include <Foundation/Foundation.h>

#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

// 8u << 20 is 8,388,608 bytes. The value is the size asked of the generator and the cap on the
// text once read, and half of it, 4,194,304, is the least size at which a cached file is accepted.
constexpr size_t kCorpusBytes = 8u << 20;

// The utf8_mixed text of the shared generator, cut to 8 MiB (made once and
// kept in /tmp).
const std::string &corpus() {
  // The lambda runs once, on the first call. Every benchmark here reaches corpus() before its
  // timing loop, so generating and reading the text is never timed.
  static const std::string text = [] {
    std::string cache = "/tmp/ov_bench_utf8_mixed_8m.txt";
    struct stat st;
    // Only existence and size are tested, not content, so a changed generator takes effect only
    // after the cache file is deleted.
    if (stat(cache.c_str(), &st) != 0 || st.st_size < (off_t)kCorpusBytes / 2) {
      // OV_SHARED_BENCH_DIR is joined to its neighbours by literal concatenation, so it has to be
      // a string literal macro.
      std::string cmd = "python3 -c \"import sys; sys.path.insert(0, '" OV_SHARED_BENCH_DIR
                        "'); import gen_corpus as g; "
                        "sys.stdout.buffer.write(g.utf8_mixed(g.Gen(g.SEED + 9), " +
                        std::to_string(kCorpusBytes) + ")[0])\" > " + cache;
      // The shell creates the output file before python3 runs, so a failed run can leave an empty
      // one; the size test above rejects it next time and generates again.
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "cannot generate the corpus with %s/gen_corpus.py\n", OV_SHARED_BENCH_DIR);
        std::exit(1);
      }
    }
    std::ifstream in(cache, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    // Cut at a line end at or below 8 MiB so the text stays valid UTF-8.
    if (s.size() > kCorpusBytes) s.resize(s.rfind('\n', kCorpusBytes) + 1);
    return s;
  }();
  return text;
}

// 13 bytes in UTF-8 but 10 units in UTF-16, since the two-byte and the three-byte sequence each
// become one unit. Lengths must therefore be taken in the storage being searched.
const char *const kNeedle = "needle \xCE\xA9 \xE7\xBB\x88";

// The corpus with the needle at its very end: every search scans it all.
const std::string &haystack() {
  // A separate copy, so the conversion benchmarks keep working on the corpus without the needle.
  static const std::string h = corpus() + kNeedle;
  return h;
}

void BM_Utf8ToNSStringToUtf8(benchmark::State &state) {
  const std::string &text = corpus();
  for (auto _ : state) {
    // Drained on every iteration, so whatever the conversions autorelease cannot pile up over the
    // run and its cleanup is part of the measured time.
    ov::AutoreleasePool pool;
    NSString *s = NSString::alloc()->initWithBytes(text.data(), (NSUInteger)text.size(), NSUTF8StringEncoding);
    const char *back = s->UTF8String();
    benchmark::DoNotOptimize(back);
    s->release();
  }
  // The text is counted once although it is converted twice; the ICU round trip counts the same
  // way, which keeps the two rates comparable.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_Utf8ToNSString(benchmark::State &state) {
  const std::string &text = corpus();
  for (auto _ : state) {
    NSString *s = NSString::alloc()->initWithBytes(text.data(), (NSUInteger)text.size(), NSUTF8StringEncoding);
    benchmark::DoNotOptimize(s);
    s->release();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_NSStringToUtf8(benchmark::State &state) {
  const std::string &text = corpus();
  ov::AutoreleasePool outer;
  // Built once outside the loop, so only the way back to UTF-8 is timed. The outer pool serves
  // this setup, the inner one the result of each iteration.
  NSString *s = NSString::alloc()->initWithBytes(text.data(), (NSUInteger)text.size(), NSUTF8StringEncoding);
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(s->UTF8String());
  }
  s->release();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_NSStringToUtf8Data(benchmark::State &state) {
  const std::string &text = corpus();
  ov::AutoreleasePool outer;
  NSString *s = NSString::alloc()->initWithBytes(text.data(), (NSUInteger)text.size(), NSUTF8StringEncoding);
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(s->dataUsingEncoding(NSUTF8StringEncoding));
  }
  s->release();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_IcuUtf8ToUtf16ToUtf8(benchmark::State &state) {
  const std::string &text = corpus();
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    // One UTF-16 unit per input byte is the worst case: sequences of one, two or three bytes give
    // one unit, and four bytes give two.
    auto *u = static_cast<UChar *>(malloc(text.size() * sizeof(UChar)));
    int32_t n = 0;
    u_strFromUTF8(u, (int32_t)text.size(), &n, text.data(), (int32_t)text.size(), &err);
    // A unit needs at most three bytes, and a surrogate pair takes four for its two units; the
    // extra byte leaves room for the terminator.
    auto *back = static_cast<char *>(malloc((size_t)n * 3 + 1));
    int32_t m = 0;
    // ICU functions return at once when err already holds a failure, so the single check after
    // both calls covers the first one too.
    u_strToUTF8(back, n * 3 + 1, &m, u, n, &err);
    benchmark::DoNotOptimize(back);
    free(back);
    free(u);
    if (U_FAILURE(err)) state.SkipWithError("ICU failed");
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_IcuUtf8ToUtf16(benchmark::State &state) {
  const std::string &text = corpus();
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    auto *u = static_cast<UChar *>(malloc(text.size() * sizeof(UChar)));
    int32_t n = 0;
    u_strFromUTF8(u, (int32_t)text.size(), &n, text.data(), (int32_t)text.size(), &err);
    benchmark::DoNotOptimize(u);
    free(u);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_IcuUtf16ToUtf8(benchmark::State &state) {
  const std::string &text = corpus();
  UErrorCode err = U_ZERO_ERROR;
  // Keeps its full worst-case size; n holds the converted length, so the loop must pass n and not
  // u.size().
  std::u16string u(text.size(), u'\0');
  int32_t n = 0;
  u_strFromUTF8(u.data(), (int32_t)u.size(), &n, text.data(), (int32_t)text.size(), &err);
  for (auto _ : state) {
    auto *back = static_cast<char *>(malloc((size_t)n * 3 + 1));
    int32_t m = 0;
    u_strToUTF8(back, n * 3 + 1, &m, u.data(), n, &err);
    benchmark::DoNotOptimize(back);
    free(back);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

// Two allocations and two plain copies with no decoding, one for each direction of the round trip.
void BM_StdStringCopyBothWays(benchmark::State &state) {
  const std::string &text = corpus();
  for (auto _ : state) {
    std::string a(text);
    std::string b(a);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

void BM_RangeOfString(benchmark::State &state) {
  const std::string &h = haystack();
  ov::AutoreleasePool outer;
  NSString *s = NSString::alloc()->initWithBytes(h.data(), (NSUInteger)h.size(), NSUTF8StringEncoding);
  NSString *needle = NSString::stringWithUTF8String(kNeedle);
  // Counted in UTF-16 units. Because the search returns the first match, finding it here also
  // shows that the needle occurs nowhere earlier and that the whole text was scanned.
  NSUInteger expect = s->length() - needle->length();
  for (auto _ : state) {
    NSRange r = s->rangeOfString(needle);
    if (r.location != expect) state.SkipWithError("wrong match");
    benchmark::DoNotOptimize(r);
  }
  s->release();
  // Uses the corpus size, leaving out the 13 needle bytes. The UTF-16 searches also report UTF-8
  // bytes, so all search rates share one scale.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)corpus().size());
}

void BM_RangeOfStringCaseInsensitive(benchmark::State &state) {
  const std::string &h = haystack();
  ov::AutoreleasePool outer;
  NSString *s = NSString::alloc()->initWithBytes(h.data(), (NSUInteger)h.size(), NSUTF8StringEncoding);
  // Both the ASCII letters and the two-byte letter have the opposite case to kNeedle, so an exact
  // comparison would not find it.
  NSString *needle = NSString::stringWithUTF8String("NEEDLE \xCF\x89 \xE7\xBB\x88");
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    NSRange r = s->rangeOfString(needle, NSCaseInsensitiveSearch);
    if (r.location == NSNotFound) state.SkipWithError("no match");
    benchmark::DoNotOptimize(r);
  }
  s->release();
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)corpus().size());
}

void BM_StdStringFind(benchmark::State &state) {
  const std::string &h = haystack();
  for (auto _ : state) benchmark::DoNotOptimize(h.find(kNeedle));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)corpus().size());
}

void BM_StdU16StringFind(benchmark::State &state) {
  const std::string &h = haystack();
  std::u16string u(h.size(), u'\0'), n(64, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0, nlen = 0;
  u_strFromUTF8(u.data(), (int32_t)u.size(), &len, h.data(), (int32_t)h.size(), &err);
  u.resize((size_t)len);
  // A source length of -1 tells ICU that the needle ends at its NUL.
  u_strFromUTF8(n.data(), (int32_t)n.size(), &nlen, kNeedle, -1, &err);
  // Without this cut the needle would be its 10 units followed by 54 zero units, and find would
  // look for those as well.
  n.resize((size_t)nlen);
  for (auto _ : state) benchmark::DoNotOptimize(u.find(n));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)corpus().size());
}

// The strongest yardsticks for the same search: glibc's memmem over the
// UTF-16 bytes (a byte match may straddle units, which only helps it) and
// std::boyer_moore_searcher over the units.
const std::u16string &wideHaystack() {
  // Converted once and shared by the memmem and Boyer-Moore benchmarks.
  static const std::u16string u = [] {
    const std::string &h = haystack();
    std::u16string w(h.size(), u'\0');
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(w.data(), (int32_t)w.size(), &len, h.data(), (int32_t)h.size(), &err);
    w.resize((size_t)len);
    return w;
  }();
  return u;
}
std::u16string wideNeedle() {
  std::u16string n(64, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t nlen = 0;
  u_strFromUTF8(n.data(), (int32_t)n.size(), &nlen, kNeedle, -1, &err);
  n.resize((size_t)nlen);
  return n;
}

void BM_MemmemUtf16(benchmark::State &state) {
  const std::u16string &u = wideHaystack();
  std::u16string n = wideNeedle();
  // memmem takes bytes, hence the doubling: the needle's 10 units are 20 bytes.
  for (auto _ : state) benchmark::DoNotOptimize(memmem(u.data(), u.size() * 2, n.data(), n.size() * 2));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)corpus().size());
}

void BM_BoyerMooreUtf16(benchmark::State &state) {
  const std::u16string &u = wideHaystack();
  std::u16string n = wideNeedle();
  // The skip tables are built here, outside the timing. The searcher keeps iterators into n, so n
  // must outlive it and stay unmodified.
  std::boyer_moore_searcher<std::u16string::const_iterator> bm(n.begin(), n.end());
  for (auto _ : state) benchmark::DoNotOptimize(std::search(u.begin(), u.end(), bm));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)corpus().size());
}

} // namespace

// The unit changes only how times are printed. Benchmarks run in the order registered, which puts
// each conversion next to its yardstick in the output.
BENCHMARK(BM_MemmemUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoyerMooreUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToNSStringToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuUtf8ToUtf16ToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStringCopyBothWays)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8ToNSString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuUtf8ToUtf16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSStringToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NSStringToUtf8Data)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcuUtf16ToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeOfString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeOfStringCaseInsensitive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdStringFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdU16StringFind)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
