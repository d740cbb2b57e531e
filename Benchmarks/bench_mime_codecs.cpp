// Transfer codings of the MIME engine, on the workloads of the peer
// measurements: 8 MiB of random bytes, base64 in 76-character CRLF lines,
// quoted-printable text, an 8 MiB chunked body. Figures count decoded bytes
// (base64, chunked) or input bytes (quoted-printable), as the peers do.
#include <OrvaneBase/OVMimeCodecs.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ov::mime;

namespace {

// 8,388,608 bytes. The base64 and chunked figures count this many however long the coded text is.
constexpr size_t kRaw = 8u << 20;

// Fills the string eight bytes at a time from a counter passed through a mixing function. The same
// seed gives the same bytes on each run, so figures from different runs describe the same input.
std::string splitmixBytes(size_t n, uint64_t seed) {
  std::string s(n, '\0');
  uint64_t x = seed;
  for (size_t i = 0; i < n; i += 8) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The last step copies just what is left: for n = 10 the first round writes 8 bytes and the
    // second writes 2.
    memcpy(&s[i], &z, n - i < 8 ? n - i : 8);
  }
  return s;
}

// Made on first use and then shared. The base64 and chunked inputs are derived from it, so decoded
// output can be compared with it.
const std::string &raw() {
  static const std::string r = splitmixBytes(kRaw, 42);
  return r;
}

const std::string &lined() {
  static const std::string t = [] {
    const std::string &r = raw();
    // Sized by the exact-length function and not trimmed afterwards, so the encoder has to fill it
    // completely. Compare quotedText, which gets an upper bound and is then cut to size.
    std::string out(base64EncodedLinesLength(r.size()), '\0');
    base64EncodeLines(reinterpret_cast<const uint8_t *>(r.data()), r.size(), reinterpret_cast<uint8_t *>(out.data()));
    return out;
  }();
  return t;
}

// Latin-1 prose-like text, about 7% of its bytes above 127, CRLF lines.
const std::string &quotedText() {
  static const std::string t = [] {
    // The random bytes are not the text itself; each one selects a character below.
    std::string words = splitmixBytes(kRaw, 7), text;
    text.reserve(kRaw);
    size_t col = 0;
    for (unsigned char c : words) {
      char ch;
      // The remainder picks the kind of character: below 15 a space, 15 to 21 an accented letter,
      // otherwise a lowercase letter. Byte 205 gives a space, 120 gives 0xE8 and 65 gives 'n'.
      unsigned v = c % 100;
      if (v < 15) ch = ' ';
      else if (v < 22) ch = (char)(0xE0 + c % 28);
      else ch = (char)('a' + c % 26);
      text += ch;
      // Breaks at the first space past column 70, so line lengths vary and each broken line ends
      // in a space. Quoted-printable may not leave a space bare at the end of a line, so the
      // encoder meets that case often.
      if (++col > 70 && ch == ' ') {
        text += "\r\n";
        col = 0;
      }
    }
    std::string enc(quotedEncodedBound(text.size()), '\0');
    // The buffer was sized for the worst case; the count the encoder returns cuts it to the real
    // length.
    enc.resize(quotedEncode(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                            reinterpret_cast<uint8_t *>(enc.data())));
    return enc;
  }();
  return t;
}

const std::string &chunked() {
  static const std::string t = [] {
    const std::string &r = raw();
    std::string out;
    size_t at = 0, i = 0;
    while (at < r.size()) {
      // Chunk sizes range from 1024 to 65,535 bytes in a fixed, scattered order: the first is 1024
      // and the second 1024 + 7919 = 8943.
      size_t n = 1024 + (i++ * 7919) % (63 * 1024);
      // Shortens the last chunk, so the chunk bodies add up to exactly kRaw.
      if (n > r.size() - at) n = r.size() - at;
      char line[32];
      // The size line is hexadecimal without a prefix: 1024 is written as "400" and 8943 as
      // "22ef".
      snprintf(line, sizeof line, "%zx\r\n", n);
      out += line;
      out.append(r, at, n);
      out += "\r\n";
      at += n;
    }
    // The zero-size chunk ends the body. One trailer field follows, so the decoder's footer path
    // runs too, and the empty line closes the message.
    out += "0\r\nX-Trailer: yes\r\n\r\n";
    return out;
  }();
  return t;
}

void BM_Base64Encode(benchmark::State &state) {
  const std::string &r = raw();
  // Allocated once and overwritten in each iteration, so allocation is not timed.
  std::vector<uint8_t> out(base64EncodedLength(r.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64Encode(reinterpret_cast<const uint8_t *>(r.data()), r.size(), out.data()));
    // Forces the writes to out to count as observable; otherwise the compiler could treat the
    // encoded bytes as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)r.size());
}

void BM_Base64EncodeLines(benchmark::State &state) {
  const std::string &r = raw();
  std::vector<uint8_t> out(base64EncodedLinesLength(r.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(base64EncodeLines(reinterpret_cast<const uint8_t *>(r.data()), r.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)r.size());
}

void BM_Base64DecodeLines(benchmark::State &state) {
  const std::string &t = lined();
  std::vector<uint8_t> out(base64DecodeBound(t.size()));
  // Declared outside the loop because the check after it needs the length of the last pass.
  size_t n = 0;
  for (auto _ : state) {
    // The state carries what is left over between update calls, so each pass over the text needs a
    // fresh one.
    Base64State st{};
    n = base64DecodeUpdate(st, reinterpret_cast<const uint8_t *>(t.data()), t.size(), out.data(), Base64Rules::Context);
    if (st.atEnd) n += base64DecodeFlush(st, out.data() + n);
    benchmark::ClobberMemory();
  }
  // Compares the last pass with the source bytes, once and after the timing, so a wrong decode
  // shows up as an error and not as a fast figure.
  if (n != kRaw || memcmp(out.data(), raw().data(), kRaw) != 0) state.SkipWithError("base64 mismatch");
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRaw);
}

void BM_Base64DecodeLines4K(benchmark::State &state) {
  const std::string &t = lined();
  std::vector<uint8_t> out(base64DecodeBound(t.size()) + 64);
  for (auto _ : state) {
    Base64State st{};
    size_t n = 0;
    // 4096 is not a multiple of the 78 bytes of a full line, so pieces end at shifting places. The
    // second cut, at 8192, falls two characters into a line, inside a group of four, and st has to
    // carry the half group over.
    for (size_t i = 0; i < t.size(); i += 4096) {
      size_t len = t.size() - i < 4096 ? t.size() - i : 4096;
      n += base64DecodeUpdate(st, reinterpret_cast<const uint8_t *>(t.data()) + i, len, out.data() + n,
                              Base64Rules::Context);
    }
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRaw);
}

void BM_QuotedDecode(benchmark::State &state) {
  const std::string &t = quotedText();
  std::vector<uint8_t> out(t.size() + 16);
  for (auto _ : state) {
    QuotedState st{};
    benchmark::DoNotOptimize(quotedDecodeUpdate(st, reinterpret_cast<const uint8_t *>(t.data()), t.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)t.size());
}

void BM_QuotedEncode(benchmark::State &state) {
  const std::string &t = quotedText();
  // Decodes the shared text back to its plain form, untimed, to get the encoder's input. The rate
  // below counts these n plain bytes.
  std::vector<uint8_t> text(t.size() + 16);
  QuotedState st{};
  size_t n = quotedDecodeUpdate(st, reinterpret_cast<const uint8_t *>(t.data()), t.size(), text.data());
  std::vector<uint8_t> out(quotedEncodedBound(n));
  for (auto _ : state) {
    benchmark::DoNotOptimize(quotedEncode(text.data(), n, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}

void BM_ChunkedDecode(benchmark::State &state) {
  const std::string &t = chunked();
  // Exactly kRaw bytes: the chunk bodies add up to that, and neither size lines nor trailer are
  // written here.
  std::vector<uint8_t> out(kRaw);
  // Receives the decoder's output. The static functions serve as plain callbacks, and the context
  // pointer leads back to the Sink, whose at moves forward so that successive pieces land one
  // after the other.
  struct Sink {
    uint8_t *at;
    static void data(void *c, const uint8_t *p, size_t n) {
      auto *s = static_cast<Sink *>(c);
      memcpy(s->at, p, n);
      s->at += n;
    }
    // The trailer is dropped; a callback is still supplied for it.
    static void footer(void *, const uint8_t *, size_t) {}
  };
  for (auto _ : state) {
    // Rebuilt in each iteration to bring at back to the start of the buffer. Reusing one would
    // make the second pass write beyond the end of out.
    Sink s{out.data()};
    ChunkedState st{};
    ChunkedSink sink{&Sink::data, &Sink::footer, &s};
    benchmark::DoNotOptimize(chunkedDecode(st, reinterpret_cast<const uint8_t *>(t.data()), t.size(), sink));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kRaw);
}

void BM_TransferClassScan(benchmark::State &state) {
  // This is the quoted-printable form of the text, so the scan runs over ASCII and not over the
  // accented source.
  std::string text = quotedText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(scanTransferClass(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}

} // namespace

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64EncodeLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Base64DecodeLines4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuotedDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuotedEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkedDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferClassScan)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
