// Character encodings: OVToUnicode / OVFromUnicode on 8 MiB texts for every
// kind of path (UTF-8, ASCII, Latin 1, the own 8-bit tables, GSM 03.38,
// iconv-routed encodings), short strings, OVUnicode and the property
// look-ups, beside raw glibc iconv and ICU on the same input in the same run.
// Throughput counts the bytes of the 8-bit side.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVUnicode.h>

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Target size of each text. The generators below may overshoot it by a byte, when the last
// character takes two.
constexpr size_t kBytes = 8u << 20;
using Units = std::vector<unichar>;
using Bytes = std::vector<unsigned char>;

// Returns the text made by function fn of gen_corpus.py, going through a cache file. When that
// function returns a tuple, its first item is the text.
std::string generated(const char *fn, int seedOffset) {
  // The name holds fn but not seedOffset, so a changed offset or generator shows only once the
  // cached file is deleted.
  std::string cache = std::string("/tmp/ov_bench_") + fn + "_8m.txt";
  struct stat st;
  // A file under half the target, 4 MiB, counts as unusable. That covers the empty file which the
  // shell's redirection leaves behind when the script fails.
  if (stat(cache.c_str(), &st) != 0 || st.st_size < (off_t)kBytes / 2) {
    std::string cmd = std::string("python3 -c \"import sys; sys.path.insert(0, '") + OV_SHARED_BENCH_DIR +
                      "'); import gen_corpus as g; r = g." + fn + "(g.Gen(g.SEED + " + std::to_string(seedOffset) + "), " +
                      std::to_string(kBytes) + "); sys.stdout.buffer.write(r[0] if isinstance(r, tuple) else r)\" > " +
                      cache;
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "cannot generate %s with %s/gen_corpus.py\n", fn, OV_SHARED_BENCH_DIR);
      std::exit(1);
    }
  }
  std::ifstream in(cache, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Converts a whole buffer in one call. Four output bytes per input byte is ample for the
// conversions made here: one 8-bit character becomes 2 bytes of UTF-16, and a 2-byte unit at most
// 3 bytes of UTF-8.
Bytes iconvBytes(const char *to, const char *from, const void *p, size_t n) {
  iconv_t cd = iconv_open(to, from);
  Bytes out(n * 4 + 16);
  char *ip = (char *)p, *op = (char *)out.data();
  size_t il = n, ol = out.size();
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // iconv counts ol down as it writes, so the difference is the number of bytes produced.
  out.resize(out.size() - ol);
  return out;
}

// The texts, by name: UTF-8 bytes and the UTF-16 units of each.
struct Text {
  Bytes bytes;  // in the encoding
  Units units;  // the same text as unichars
  // Null where there is no peer to compare with (nextstep and gsm); registerAll then leaves out
  // both the iconv and the ICU rows.
  const char *iconvName;
  const char *icuName;
  // Passed to the library's converters; the ICU benchmarks also test it to pick their UTF-8
  // routines.
  NSStringEncoding enc;
};

Units unitsOf(const Bytes &b, const char *iconvName) {
  // Naming the byte order keeps iconv from writing a byte order mark, which would become an extra
  // first unit. The memcpy below relies on the host being little-endian too.
  Bytes u = iconvBytes("UTF-16LE", iconvName, b.data(), b.size());
  Units v(u.size() / 2);
  memcpy(v.data(), u.data(), v.size() * 2);
  return v;
}

// 8-bit text: 85% ASCII words, the rest drawn from the given high bytes.
Bytes eightBit(const std::vector<unsigned char> &high, unsigned seed) {
  // A fixed seed gives the same text on every run, so figures from different runs can be compared.
  // high must not be empty, as its size is used as a divisor.
  std::mt19937 rng(seed);
  Bytes b;
  b.reserve(kBytes);
  while (b.size() < kBytes) {
    unsigned r = rng() % 100;
    // Of 100 draws, 0 to 13 give a space, 14 to 84 a letter and 85 to 99 a high byte.
    if (r < 14) b.push_back(' ');
    else if (r < 85) b.push_back((unsigned char)('a' + rng() % 26));
    else b.push_back(high[rng() % high.size()]);
  }
  return b;
}

// Tries each byte from 0xA0 to 0xFF alone and keeps those the library maps to a real character.
// Unassigned codes, such as 0xDB to 0xDE in ISO-8859-11, would otherwise get into the texts and
// make conversions fail.
std::vector<unsigned char> highBytesDecodable(const char *iconvName, NSStringEncoding enc) {
  std::vector<unsigned char> v;
  for (int c = 0xA0; c < 0x100; c++) {
    unsigned char b = (unsigned char)c;
    unichar u[2];
    unichar *p = u;
    // On entry the room in u, in units; p already points at u, so the result lands there and no
    // zone is needed.
    unsigned int n = 2;
    if (OVToUnicode(&p, &n, &b, 1, enc, nullptr, 0) && u[0] != 0xFFFD) v.push_back(b);
    (void)iconvName;
  }
  return v;
}

const std::map<std::string, Text> &texts() {
  // Built once and constant from then on, so references handed out by text() stay valid for the
  // whole run.
  static const std::map<std::string, Text> t = [] {
    std::map<std::string, Text> m;
    std::string mixed = generated("utf8_mixed", 9);
    // Cuts just after the last newline at or before kBytes. A newline byte is never part of a
    // multi-byte UTF-8 sequence, so no character is split. Without any newline, npos + 1 wraps to
    // 0 and the text is empty.
    mixed.resize(mixed.rfind('\n', kBytes) + 1);
    Bytes u8(mixed.begin(), mixed.end());
    m["utf8"] = {u8, unitsOf(u8, "UTF-8"), "UTF-8", "UTF-8", NSUTF8StringEncoding};
    std::string latin = generated("latin1_text", 10);
    // One byte is one character here, so any cut will do. A shorter file is padded with NUL bytes.
    latin.resize(kBytes);
    Bytes l1(latin.begin(), latin.end());
    m["latin1"] = {l1, unitsOf(l1, "ISO-8859-1"), "ISO-8859-1", "ISO-8859-1", NSISOLatin1StringEncoding};
    Bytes ascii(l1);
    // Dropping the top bit keeps the length and mostly the look of the text: 0xE9 becomes 0x69,
    // 'i'. Bytes 0x80 to 0x9F turn into control codes, which the next line replaces by spaces,
    // sparing only newlines.
    for (auto &c : ascii) c &= 0x7F;
    for (auto &c : ascii) if (c < 0x20 && c != '\n') c = ' ';
    m["ascii"] = {ascii, unitsOf(ascii, "ASCII"), "ASCII", "US-ASCII", NSASCIIStringEncoding};
    const struct {
      const char *key, *iconvName, *icuName;
      NSStringEncoding enc;
    } eight[] = {{"latin2", "ISO-8859-2", "ISO-8859-2", NSISOLatin2StringEncoding},
                 {"latin9", "ISO-8859-15", "ISO-8859-15", NSISOLatin9StringEncoding},
                 {"cyrillic", "ISO-8859-5", "ISO-8859-5", NSISOCyrillicStringEncoding},
                 {"thai", "ISO-8859-11", "ISO-8859-11", NSISOThaiStringEncoding},
                 {"koi8r", "KOI8-R", "KOI8-R", NSKOI8RStringEncoding},
                 {"cp1251", "CP1251", "windows-1251", NSWindowsCP1251StringEncoding}};
    // Counts up per row, so each encoding gets its own text. Moving a row changes the seed, and
    // with it the text, of the rows around it.
    unsigned seed = 1;
    for (auto &e : eight) {
      Bytes b = eightBit(highBytesDecodable(e.iconvName, e.enc), seed++);
      m[e.key] = {b, unitsOf(b, e.iconvName), e.iconvName, e.icuName, e.enc};
    }
    {
      // With no iconv name to go by, the units of this text come from the library's own decoder.
      Bytes b = eightBit(highBytesDecodable("", NSNEXTSTEPStringEncoding), 40);
      // A null pointer together with a zone makes the call allocate the result. Units copies it,
      // after which the block goes back to the same zone.
      unichar *p = nullptr;
      unsigned int n = 0;
      OVToUnicode(&p, &n, b.data(), (unsigned)b.size(), NSNEXTSTEPStringEncoding, NSDefaultMallocZone(), 0);
      m["nextstep"] = {b, Units(p, p + n), nullptr, nullptr, NSNEXTSTEPStringEncoding};
      NSZoneFree(NSDefaultMallocZone(), p);
    }
    {
      // GSM: the default alphabet with a few escaped characters.
      std::mt19937 rng(41);
      Bytes b;
      while (b.size() < kBytes) {
        unsigned r = rng() % 100;
        if (r < 2) {
          // The escape and its follower are pushed as a pair, so the text never ends on a lone
          // escape. 0x1B 0x65 is the euro sign: two bytes but one unit, so there are fewer units
          // than bytes.
          b.push_back(0x1B);
          b.push_back(0x65);
        } else if (r < 12) {
          // Yields 0x00 to 0x1A, stopping short of the escape 0x1B, which would change the meaning
          // of whatever byte came next.
          b.push_back((unsigned char)(rng() % 0x1B));
        } else {
          b.push_back((unsigned char)(0x20 + rng() % 0x60));
        }
      }
      unichar *p = nullptr;
      unsigned int n = 0;
      OVToUnicode(&p, &n, b.data(), (unsigned)b.size(), NSGSM0338StringEncoding, NSDefaultMallocZone(), 0);
      m["gsm"] = {b, Units(p, p + n), nullptr, nullptr, NSGSM0338StringEncoding};
      NSZoneFree(NSDefaultMallocZone(), p);
    }
    {
      // CJK: JIS X 0208 level-1 kanji with ASCII between, as EUC-JP and Shift-JIS.
      std::mt19937 rng(42);
      Bytes b;
      while (b.size() < kBytes) {
        if (rng() % 5 == 0) {
          b.push_back((unsigned char)('a' + rng() % 26));
        } else {
          // Lead bytes run from 0xB0 to 0xCE and trail bytes from 0xA1 to 0xFE. The next row,
          // 0xCF, is only partly assigned, so stopping before it keeps every pair convertible.
          b.push_back((unsigned char)(0xB0 + rng() % 31));
          b.push_back((unsigned char)(0xA1 + rng() % 94));
        }
      }
      Units u = unitsOf(b, "EUC-JP");
      m["eucjp"] = {b, u, "EUC-JP", "EUC-JP", NSJapaneseEUCStringEncoding};
      // The Shift-JIS and UTF-8 forms are made from the same units, so all three entries hold
      // identical characters. Their byte counts differ, as a kanji takes 2 bytes in EUC-JP and
      // Shift-JIS but 3 in UTF-8, which matters when comparing bytes per second.
      Bytes sj = iconvBytes("SHIFT-JIS", "UTF-16LE", u.data(), u.size() * 2);
      m["sjis"] = {sj, u, "SHIFT-JIS", "Shift_JIS", NSShiftJISStringEncoding};
      Bytes cjk8 = iconvBytes("UTF-8", "UTF-16LE", u.data(), u.size() * 2);
      m["utf8cjk"] = {cjk8, u, "UTF-8", "UTF-8", NSUTF8StringEncoding};
    }
    return m;
  }();
  return t;
}

// at() throws for an unknown name, where operator[] could not be used on a const map.
const Text &text(const std::string &k) { return texts().at(k); }

// ---------------------------------------------------------------------------
// The library

void BM_Decode(benchmark::State &state, std::string key) {
  const Text &t = text(key);
  NSZone *z = NSDefaultMallocZone();
  for (auto _ : state) {
    // Starting from null makes every pass allocate its result, and the free is timed too. The
    // peers allocate and free their output inside the loop for the same reason.
    unichar *p = nullptr;
    unsigned int n = 0;
    if (!OVToUnicode(&p, &n, t.bytes.data(), (unsigned)t.bytes.size(), t.enc, z, 0)) state.SkipWithError("failed");
    benchmark::DoNotOptimize(p);
    NSZoneFree(z, p);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.bytes.size());
}

void BM_Encode(benchmark::State &state, std::string key, unsigned int options) {
  const Text &t = text(key);
  NSZone *z = NSDefaultMallocZone();
  for (auto _ : state) {
    unsigned char *p = nullptr;
    unsigned int n = 0;
    if (!OVFromUnicode(&p, &n, t.units.data(), (unsigned)t.units.size(), t.enc, z, options))
      state.SkipWithError("failed");
    benchmark::DoNotOptimize(p);
    NSZoneFree(z, p);
  }
  // Counts encoded bytes, not the UTF-16 input, so encode and decode rates for one text share a
  // scale.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.bytes.size());
}

// ---------------------------------------------------------------------------
// Peers: raw iconv (one descriptor, output buffer made per call) and ICU

void BM_IconvDecode(benchmark::State &state, std::string key) {
  const Text &t = text(key);
  iconv_t cd = iconv_open("UTF-16LE", t.iconvName);
  for (auto _ : state) {
    // Puts the reused descriptor back in its initial state, so nothing carries over from the
    // previous pass.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // One unit per input byte suffices: even a 4-byte UTF-8 sequence gives only two units. This
    // form of new leaves the array uninitialised, so no time goes into filling it.
    std::unique_ptr<unichar[]> out(new unichar[t.bytes.size() + 8]);
    char *ip = (char *)t.bytes.data(), *op = (char *)out.get();
    size_t il = t.bytes.size(), ol = (t.bytes.size() + 8) * 2;
    // iconv returns this for invalid or incomplete input and for lack of room, any of which would
    // leave the text partly converted.
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.get());
  }
  iconv_close(cd);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.bytes.size());
}

void BM_IconvEncode(benchmark::State &state, std::string key) {
  const Text &t = text(key);
  iconv_t cd = iconv_open(t.iconvName, "UTF-16LE");
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // At most 3 bytes per unit are needed for UTF-8 and 2 for the other encodings, so 4 leaves
    // slack.
    std::unique_ptr<char[]> out(new char[t.units.size() * 4 + 16]);
    char *ip = (char *)t.units.data(), *op = out.get();
    size_t il = t.units.size() * 2, ol = t.units.size() * 4 + 16;
    if (iconv(cd, &ip, &il, &op, &ol) == (size_t)-1) state.SkipWithError("iconv failed");
    benchmark::DoNotOptimize(out.get());
  }
  iconv_close(cd);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.bytes.size());
}

void BM_IcuDecode(benchmark::State &state, std::string key) {
  const Text &t = text(key);
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UChar[]> out(new UChar[t.bytes.size() + 8]);
    int32_t n;
    // UTF-8 has a direct routine in ICU. Other encodings go through ucnv_convert, which looks up
    // its converters by name on each call, so that cost is in their figures. Here n counts units
    // in the first case and bytes in the second, hence the doubled capacity there.
    if (t.enc == NSUTF8StringEncoding)
      u_strFromUTF8(out.get(), (int32_t)t.bytes.size() + 8, &n, (const char *)t.bytes.data(),
                    (int32_t)t.bytes.size(), &err);
    else
      n = ucnv_convert("UTF-16LE", t.icuName, (char *)out.get(), (int32_t)(t.bytes.size() + 8) * 2,
                       (const char *)t.bytes.data(), (int32_t)t.bytes.size(), &err);
    // U_FAILURE ignores warnings, such as the one for output without a terminating NUL.
    if (U_FAILURE(err)) state.SkipWithError("icu failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.bytes.size());
}

void BM_IcuEncode(benchmark::State &state, std::string key) {
  const Text &t = text(key);
  for (auto _ : state) {
    UErrorCode err = U_ZERO_ERROR;
    size_t cap = t.units.size() * 4 + 16;
    std::unique_ptr<char[]> out(new char[cap]);
    int32_t n;
    if (t.enc == NSUTF8StringEncoding)
      u_strToUTF8(out.get(), (int32_t)cap, &n, (const UChar *)t.units.data(), (int32_t)t.units.size(), &err);
    else
      n = ucnv_convert(t.icuName, "UTF-16LE", out.get(), (int32_t)cap, (const char *)t.units.data(),
                       (int32_t)t.units.size() * 2, &err);
    if (U_FAILURE(err)) state.SkipWithError("icu failed");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.bytes.size());
}

// ---------------------------------------------------------------------------
// Short strings (33 bytes) through iconv: per call

const unsigned char kShort[] = "Gr\xFC\xDF" "e aus K\xF6ln, 12 \x80 f\xFCr Caf\xE9s!";

void BM_ShortDecodeCP1252(benchmark::State &state) {
  unichar buf[64];
  for (auto _ : state) {
    // Both are in-out arguments, so they are set again before each call. Passing a buffer leaves
    // allocation out of this figure, unlike in BM_Decode.
    unichar *p = buf;
    unsigned int n = 64;
    OVToUnicode(&p, &n, kShort, 33, NSWindowsCP1252StringEncoding, nullptr, 0);
    benchmark::DoNotOptimize(buf[0]);
  }
}

void BM_ShortIconvOpenEach(benchmark::State &state) {
  unichar buf[64];
  for (auto _ : state) {
    // Opening and closing inside the loop shows what a caller pays who keeps no descriptor;
    // BM_ShortIconvCached is the same conversion without that cost.
    iconv_t cd = iconv_open("UTF-16LE", "CP1252");
    char *ip = (char *)kShort, *op = (char *)buf;
    size_t il = 33, ol = sizeof buf;
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    benchmark::DoNotOptimize(buf[0]);
  }
}

void BM_ShortIconvCached(benchmark::State &state) {
  unichar buf[64];
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  for (auto _ : state) {
    // The reset is the only upkeep a kept descriptor needs between strings.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = (char *)kShort, *op = (char *)buf;
    size_t il = 33, ol = sizeof buf;
    iconv(cd, &ip, &il, &op, &ol);
    benchmark::DoNotOptimize(buf[0]);
  }
  iconv_close(cd);
}

// ---------------------------------------------------------------------------
// OVUnicode and the property look-ups

void BM_OVUnicode(benchmark::State &state) {
  const Text &t = text("utf8");
  for (auto _ : state) {
    BOOL a, l;
    benchmark::DoNotOptimize(OVUnicode(t.units.data(), (unsigned)t.units.size(), &a, &l));
  }
  // The rate is per UTF-16 unit, as no encoded bytes are produced here.
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)t.units.size());
}

Units lookupInput() {
  std::mt19937 rng(7);
  Units u(4096);
  for (auto &c : u) {
    unsigned r = rng() % 4;
    // A quarter each of ASCII, combining marks (0x300 to 0x36F), letters from 0xC0 to 0x2BF, and
    // arbitrary 16-bit values cut from rng(), surrogates included. The mix keeps a look-up from
    // profiting from one range alone.
    c = (unichar)(r == 0 ? rng() % 0x80 : r == 1 ? 0x300 + rng() % 0x70 : r == 2 ? 0xC0 + rng() % 0x200 : rng());
  }
  return u;
}

template <class F> void lookups(benchmark::State &state, F f) {
  // Each instantiation has its own copy, but the fixed seed in lookupInput makes them all equal.
  static const Units u = lookupInput();
  // Adding up the results keeps the compiler from dropping the look-ups.
  unsigned sum = 0;
  for (auto _ : state) {
    for (unichar c : u) sum += f(c);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)u.size());
}

void BM_ToLower(benchmark::State &s) { lookups(s, [](unichar c) { return (unsigned)uni_tolower(c); }); }
void BM_ToUpper(benchmark::State &s) { lookups(s, [](unichar c) { return (unsigned)uni_toupper(c); }); }
void BM_UniCop(benchmark::State &s) { lookups(s, [](unichar c) { return (unsigned)uni_cop(c); }); }
void BM_IsNonSp(benchmark::State &s) { lookups(s, [](unichar c) { return (unsigned)uni_isnonsp(c); }); }
void BM_IsDecomp(benchmark::State &s) {
  // The look-up answers a pointer, so it is reduced to 0 or 1 for the sum.
  lookups(s, [](unichar c) { return (unsigned)(uni_is_decomp(c) != nullptr); });
}

// Registers at run time because the names are put together from text keys and the peer rows depend
// on what texts() holds.
void registerAll() {
  auto add = [](const std::string &name, auto fn) {
    // The minimum time is per benchmark; it keeps the long list of 8 MiB conversions to a bearable
    // total.
    benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->MinTime(0.3);
  };
  // UTF-8, ASCII, Latin 1
  for (const char *k : {"utf8", "utf8cjk", "ascii", "latin1"}) {
    // The lambdas run long after this loop has ended, so they capture the key by value; a
    // reference would dangle.
    std::string key = k;
    add("decode/" + key + "/ours", [key](benchmark::State &s) { BM_Decode(s, key); });
    add("decode/" + key + "/iconv", [key](benchmark::State &s) { BM_IconvDecode(s, key); });
    add("decode/" + key + "/icu", [key](benchmark::State &s) { BM_IcuDecode(s, key); });
    add("encode/" + key + "/ours", [key](benchmark::State &s) { BM_Encode(s, key, OVConvertStrict); });
    add("encode/" + key + "/iconv", [key](benchmark::State &s) { BM_IconvEncode(s, key); });
    add("encode/" + key + "/icu", [key](benchmark::State &s) { BM_IcuEncode(s, key); });
  }
  // Options 0 in place of OVConvertStrict, on the same text, shows what strictness costs.
  add("encode/ascii/ours-lossy", [](benchmark::State &s) { BM_Encode(s, "ascii", 0); });
  // Own tables, GSM, and iconv-routed encodings
  for (const char *k : {"latin2", "latin9", "cyrillic", "thai", "nextstep", "gsm", "koi8r", "cp1251", "eucjp",
                        "sjis"}) {
    std::string key = k;
    bool peers = text(key).iconvName != nullptr;
    add("decode/" + key + "/ours", [key](benchmark::State &s) { BM_Decode(s, key); });
    if (peers) add("decode/" + key + "/iconv", [key](benchmark::State &s) { BM_IconvDecode(s, key); });
    if (peers) add("decode/" + key + "/icu", [key](benchmark::State &s) { BM_IcuDecode(s, key); });
    add("encode/" + key + "/ours", [key](benchmark::State &s) { BM_Encode(s, key, OVConvertStrict); });
    if (peers) add("encode/" + key + "/iconv", [key](benchmark::State &s) { BM_IconvEncode(s, key); });
    if (peers) add("encode/" + key + "/icu", [key](benchmark::State &s) { BM_IcuEncode(s, key); });
  }
  // Registered without add, so the short strings and the look-ups keep the default unit of
  // nanoseconds, which suits their size.
  benchmark::RegisterBenchmark("short33/cp1252/ours", BM_ShortDecodeCP1252);
  benchmark::RegisterBenchmark("short33/cp1252/iconv-open-each", BM_ShortIconvOpenEach);
  benchmark::RegisterBenchmark("short33/cp1252/iconv-cached", BM_ShortIconvCached);
  benchmark::RegisterBenchmark("OVUnicode/utf8-mixed", BM_OVUnicode)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("lookup/uni_tolower", BM_ToLower);
  benchmark::RegisterBenchmark("lookup/uni_toupper", BM_ToUpper);
  benchmark::RegisterBenchmark("lookup/uni_cop", BM_UniCop);
  benchmark::RegisterBenchmark("lookup/uni_isnonsp", BM_IsNonSp);
  benchmark::RegisterBenchmark("lookup/uni_is_decomp", BM_IsDecomp);
}

} // namespace

int main(int argc, char **argv) {
  // Declared first so that it outlives the texts' construction and every benchmark, and is there
  // for any object autoreleased on the way.
  ov::AutoreleasePool pool;
  benchmark::Initialize(&argc, argv);
  // Builds every text up front, whichever benchmarks the command line selects, so that generation
  // never falls into a measured run.
  texts();
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
