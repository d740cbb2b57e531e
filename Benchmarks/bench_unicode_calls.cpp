// The operations that reach the Unicode library one call at a time: full
// case folding in comparisons, canonical comparison, case mapping, Unicode
// white space in number reading, and the offsets of a named time zone when a
// date is written (a run of nearby dates and dates far apart) or a wall time
// is read back.
#include "../Source/Foundation/OVCalendar.h"

#include <Foundation/Foundation.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

NSString *repeated(const char *utf8, int times) {
  std::string s;
  for (int i = 0; i < times; i++) s += utf8;
  return NSString::stringWithUTF8String(s.c_str());
}

void BM_CaseInsensitiveCompareNonAscii(benchmark::State &state) {
  ov::AutoreleasePool pool;
  NSString *a = repeated("Stra\xC3\x9F" "e \xC3\x84rger \xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 ", 20);
  NSString *b = repeated("STRASSE \xC3\xA4RGER \xCF\x89\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1 ", 20);
  for (auto _ : state) benchmark::DoNotOptimize(a->caseInsensitiveCompare(b));
}

void BM_CompareCanonical(benchmark::State &state) {
  ov::AutoreleasePool pool;
  NSString *a = repeated("Cafe\xCC\x81 na\xC3\xAFve ", 20), *b = repeated("Caf\xC3\xA9 nai\xCC\x88ve ", 20);
  for (auto _ : state) benchmark::DoNotOptimize(a->compare(b));
}

void BM_LowercaseNonAscii(benchmark::State &state) {
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    NSString *s = repeated("\xC3\x84RGER \xCE\xA9\xCE\x9C\xCE\x95\xCE\x93\xCE\x91 ", 20);
    benchmark::DoNotOptimize(s->lowercaseString());
  }
}

void BM_IntValueAfterUnicodeSpaces(benchmark::State &state) {
  ov::AutoreleasePool pool;
  std::string t;
  for (int i = 0; i < 64; i++) t += "\xE3\x80\x80"; // U+3000
  t += "12345";
  NSString *s = NSString::stringWithUTF8String(t.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s->intValue());
}

void BM_FormatDateNamedZone(benchmark::State &state) {
  const ov::cal::Zone *z = ov::cal::Zone::named("Europe/Berlin");
  const double step = state.range(0) ? 86400.0 * 397 + 3600.5 : 3600.5; // far apart, or a run
  double t = -3.0e9;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ov::cal::formatDate(u"%Y-%m-%d %H:%M:%S %Z", t, *z, ov::cal::englishNames()));
    t += step;
    if (t > 3.0e9) t = -3.0e9;
  }
}

void BM_WallTimeNamedZone(benchmark::State &state) {
  const ov::cal::Zone *z = ov::cal::Zone::named("Europe/Berlin");
  double t = 7.0e8;
  for (auto _ : state) {
    benchmark::DoNotOptimize(z->utcFromLocal(t));
    t += 3600.5;
  }
}

} // namespace

BENCHMARK(BM_CaseInsensitiveCompareNonAscii);
BENCHMARK(BM_CompareCanonical);
BENCHMARK(BM_LowercaseNonAscii);
BENCHMARK(BM_IntValueAfterUnicodeSpaces);
BENCHMARK(BM_FormatDateNamedZone)->Arg(0)->Arg(1);
BENCHMARK(BM_WallTimeNamedZone);

BENCHMARK_MAIN();
