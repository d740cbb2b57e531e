// The MIME parser and writer on the shared workloads: an 8 MiB attachment
// mail, a 2000-header mail, 2000 small mails and an 8 MiB chunked HTTP
// response (../shared/bench/gen_corpus.py). Our parse decodes every body and
// every header value while it parses, so each parse figure is a
// parse+decode figure in the peers' terms.
//
// The corpus is read from $OV_BENCH_CORPUS, or generated once into
// /tmp/ovbench-corpus.
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVMime.h>

#include <benchmark/benchmark.h>

#include "BenchCorpus.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads a corpus file once and keeps it for later calls. The library calls a benchmark function
// several times while it settles on an iteration count, so without the cache each of those calls
// would read the file again. The result refers into the vector: adding a new name can move the
// elements, so don't hold it across a call with another name.
const std::string &input(const char *name) {
  static std::vector<std::pair<std::string, std::string>> cache;
  for (auto &e : cache)
    if (e.first == name) return e.second;
  cache.emplace_back(name, readFile(corpusDir() + "/" + name));
  return cache.back().second;
}

// Loads every mail on first use and keeps them for the life of the process. If the directory can't
// be opened the list is empty, which manyBench reports as an error.
const std::vector<std::string> &manyMails() {
  static const std::vector<std::string> mails = [] {
    std::vector<std::string> names, out;
    std::string dir = corpusDir() + "/mail_many";
    if (DIR *d = opendir(dir.c_str())) {
      while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      closedir(d);
    }
    // readdir gives names in no set order; sorting makes each run parse the mails in the same
    // sequence.
    std::sort(names.begin(), names.end());
    for (auto &n : names) out.push_back(readFile(dir + "/" + n));
    return out;
  }();
  return mails;
}

// Parses one message in pieces of `piece` bytes (0: at once); YES when complete.
bool parseOnce(const std::string &s, size_t piece, bool http, bool lenient = false) {
  // Frees the parser, its document and the data wrappers on return, so the cost of tearing them
  // down is part of each timed parse.
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  if (http) p->setIsHttp();
  if (lenient) p->setLenient(YES);
  if (piece == 0) piece = s.size();
  bool more = true;
  for (size_t at = 0; at < s.size() && more; at += piece) {
    // The last piece may be short: 10000 bytes in pieces of 4096 go in as 4096, 4096 and 1808.
    size_t n = std::min(piece, s.size() - at);
    // Wraps the string's own bytes without a copy, and NO keeps the data object from freeing them.
    // The string must therefore outlive the pool above.
    more = p->parse(NSData::dataWithBytesNoCopy(const_cast<char *>(s.data() + at), (NSUInteger)n, NO));
  }
  // nil marks the end of input. It is sent only while the parser still asks for more; one that has
  // already stopped gets no further call.
  if (more) p->parse(nil);
  return p->isComplete();
}

void parseBench(benchmark::State &state, const char *file, size_t piece, bool http, bool lenient = false) {
  const std::string &s = input(file);
  if (s.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  // One untimed parse checks the result first. After SkipWithError the timed loop below makes no
  // passes, so an incomplete parse gives an error and not a figure.
  if (!parseOnce(s, piece, http, lenient)) state.SkipWithError("parse not complete");
  for (auto _ : state) benchmark::DoNotOptimize(parseOnce(s, piece, http, lenient));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
  // kIsRate divides the count by the measured time. One iteration is one message here.
  state.counters["msgs/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ParseAttach(benchmark::State &s) { parseBench(s, "mail_attach.eml", 0, false); }
void BM_ParseAttach4K(benchmark::State &s) { parseBench(s, "mail_attach.eml", 4096, false); }
void BM_ParseHeaders(benchmark::State &s) { parseBench(s, "mail_headers.eml", 0, false); }
void BM_ParseHeaders4K(benchmark::State &s) { parseBench(s, "mail_headers.eml", 4096, false); }
void BM_ParseChunkedHttp(benchmark::State &s) { parseBench(s, "http_chunked.bin", 0, true); }
void BM_ParseChunkedHttp4K(benchmark::State &s) { parseBench(s, "http_chunked.bin", 4096, true); }
// Lenient parsing of the same well-formed workloads (its cost against the above).
void BM_ParseAttachLenient(benchmark::State &s) { parseBench(s, "mail_attach.eml", 0, false, true); }
void BM_ParseHeadersLenient(benchmark::State &s) { parseBench(s, "mail_headers.eml", 0, false, true); }
void BM_ParseChunkedHttpLenient(benchmark::State &s) { parseBench(s, "http_chunked.bin", 0, true, true); }

// The counterpart of parseBench for the small mails: one iteration parses the whole set, so both
// rates multiply the iterations by the set's totals. With 2000 mails, 10 iterations count as 20000
// messages.
void manyBench(benchmark::State &state, size_t piece, bool lenient = false) {
  const auto &mails = manyMails();
  if (mails.empty()) {
    state.SkipWithError("corpus missing");
    return;
  }
  size_t bytes = 0, failed = 0;
  for (auto &m : mails) {
    bytes += m.size();
    // Adds 1 for each mail that does not complete, so one bad mail is enough to stop the run
    // before timing.
    failed += !parseOnce(m, piece, false, lenient);
  }
  if (failed) state.SkipWithError("a message did not parse completely");
  for (auto _ : state)
    for (auto &m : mails) benchmark::DoNotOptimize(parseOnce(m, piece, false, lenient));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
  state.counters["msgs/s"] =
      benchmark::Counter((double)state.iterations() * (double)mails.size(), benchmark::Counter::kIsRate);
}

// BM_ParseMany leaves a message/rfc822 part's content as it is, where
// GMime's default parse also parses the embedded message: this one parses
// every embedded message as well, the like-for-like figure for GMime's.
size_t parseEmbedded(OVMimeDocument *doc, int depth) {
  // Depth grows by one for each multipart level and for each embedded message, so the limit of 64
  // bounds the two together.
  if (!doc || depth > 64) return 0;
  id content = doc->content();
  // A multipart's content is an array of child documents. It counts nothing for itself and returns
  // the sum over its children: a text part beside an rfc822 part holding plain text gives 0 + 1 =
  // 1.
  if (content && ov_cast<NSObject>(content)->isKindOfClass(NSArray::classObject())) {
    NSArray *parts = ov_cast<NSArray>(content);
    size_t n = 0;
    for (NSUInteger i = 0; i < parts->count(); i++) n += parseEmbedded(ov_cast<OVMimeDocument>(parts->objectAtIndex(i)), depth + 1);
    return n;
  }
  NSString *type = doc->contentType(), *sub = doc->contentSubtype();
  if (type && sub && type->isEqualToString(OV_STR("message")) && sub->isEqualToString(OV_STR("rfc822")))
    return 1 + parseEmbedded(OVMimeParser::documentFromData(doc->convertToData()), depth + 1);
  return 0;
}

void BM_ParseManyEmbedded(benchmark::State &state) {
  const auto &mails = manyMails();
  size_t bytes = 0, embedded = 0;
  for (auto &m : mails) bytes += m.size();
  for (auto _ : state) {
    // Starts again on each iteration, so the counter shows the embedded messages of one pass and
    // not a sum that depends on the iteration count.
    embedded = 0;
    for (auto &m : mails) {
      // One pool per mail, so the documents of one mail, embedded ones included, are gone before
      // the next is parsed.
      ov::AutoreleasePool pool;
      OVMimeParser *p = OVMimeParser::mimeParser();
      p->parse(NSData::dataWithBytesNoCopy(const_cast<char *>(m.data()), (NSUInteger)m.size(), NO));
      p->parse(nil);
      embedded += parseEmbedded(p->mimeDocument(), 0);
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
  state.counters["embedded"] = (double)embedded;
  state.counters["msgs/s"] =
      benchmark::Counter((double)state.iterations() * (double)mails.size(), benchmark::Counter::kIsRate);
}

void BM_ParseMany(benchmark::State &s) { manyBench(s, 0); }
void BM_ParseMany4K(benchmark::State &s) { manyBench(s, 4096); }
void BM_ParseManyLenient(benchmark::State &s) { manyBench(s, 0, true); }

void BM_DocumentFromData(benchmark::State &state) {
  const std::string &s = input("mail_attach.eml");
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    NSData *d = NSData::dataWithBytesNoCopy(const_cast<char *>(s.data()), (NSUInteger)s.size(), NO);
    benchmark::DoNotOptimize(OVMimeParser::documentFromData(d));
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
}

void BM_WriteParsedAttach(benchmark::State &state) {
  const std::string &s = input("mail_attach.eml");
  // Holds the parsed document for the whole run. Parsing happens once, outside the timing, and
  // only rawMimeData is measured.
  ov::AutoreleasePool pool;
  NSData *d = NSData::dataWithBytes(s.data(), (NSUInteger)s.size());
  OVMimeDocument *doc = OVMimeParser::documentFromData(d);
  if (!doc) {
    state.SkipWithError("parse failed");
    return;
  }
  size_t outBytes = 0;
  for (auto _ : state) {
    // Drains each written message within its iteration; in the outer pool the outputs would pile
    // up until the benchmark ended.
    ov::AutoreleasePool inner;
    NSData *raw = doc->rawMimeData();
    outBytes = raw->length();
    benchmark::DoNotOptimize(raw);
  }
  // The rate is in bytes written, which need not equal the size of the mail that was parsed.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)outBytes);
  state.counters["out_bytes"] = (double)outBytes;
}

void BM_WriteParsedMany(benchmark::State &state) {
  ov::AutoreleasePool pool;
  // Plain pointers that own nothing: the outer pool keeps the documents alive, so it must outlast
  // this vector's use.
  std::vector<OVMimeDocument *> docs;
  for (auto &m : manyMails()) {
    OVMimeDocument *doc = OVMimeParser::documentFromData(NSData::dataWithBytes(m.data(), (NSUInteger)m.size()));
    // A mail that gives no document is left out, and the message rate below counts only those
    // kept.
    if (doc) docs.push_back(doc);
  }
  size_t outBytes = 0;
  for (auto _ : state) {
    outBytes = 0;
    for (OVMimeDocument *doc : docs) {
      ov::AutoreleasePool inner;
      outBytes += doc->rawMimeData()->length();
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)outBytes);
  state.counters["msgs/s"] =
      benchmark::Counter((double)state.iterations() * (double)docs.size(), benchmark::Counter::kIsRate);
}

// Transfer decoding through the parser's contexts (the objects callers use).
void contextBench(benchmark::State &state, Class cls, const std::string &encoded, size_t decodedBytes) {
  ov::AutoreleasePool pool;
  OVMimeParser *p = OVMimeParser::mimeParser();
  NSData *src = NSData::dataWithBytesNoCopy(const_cast<char *>(encoded.data()), (NSUInteger)encoded.size(), NO);
  for (auto _ : state) {
    ov::AutoreleasePool inner;
    // The class arrives as a value, so alloc and init go through dynamic sends and one loop serves
    // all three decoders. A new context per iteration means no decoding state carries over, and
    // its creation is timed too.
    id ctx = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(init));
    NSMutableData *out = NSMutableData::data();
    p->decodeData(src, NSMakeRange(0, (NSUInteger)encoded.size()), out, ov_cast<OVMimeCodingContext>(ctx));
    benchmark::DoNotOptimize(out->length());
    // Balances the alloc above; the pool does not own the context.
    ov_cast<NSObject>(ctx)->release();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)decodedBytes);
}

// A xorshift generator with a fixed seed, so each run gets the same bytes. The seed must not be
// zero, since zero would stay zero. From 1 the steps give 8193, 8257 and 1082269761, whose low
// byte makes the first character 0x41.
std::string randomBytes(size_t n) {
  std::string s(n, '\0');
  uint64_t x = 1;
  for (auto &c : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = (char)x;
  }
  return s;
}

void BM_ContextBase64(benchmark::State &state) {
  static const std::string raw = randomBytes(8u << 20);
  static const std::string text = [] {
    // The text is returned at this length with no later resize, so the length has to be exact and
    // not just an upper bound.
    std::string out(ov::mime::base64EncodedLinesLength(raw.size()), '\0');
    ov::mime::base64EncodeLines(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(),
                                reinterpret_cast<uint8_t *>(out.data()));
    return out;
  }();
  contextBench(state, OVMimeBase64DecoderContext::classObject(), text, raw.size());
}

void BM_ContextQuoted(benchmark::State &state) {
  // Filled in by the initialiser of text, so it holds its value only once that has run, as it has
  // by the call at the end.
  static size_t decoded = 0; // bytes reported: the decoded text, as for the other contexts
  static const std::string text = [] {
    std::string t;
    std::string r = randomBytes(8u << 20);
    for (size_t i = 0; i < r.size(); i++) {
      unsigned char c = (unsigned char)r[i];
      // Maps each byte to a space, a byte from 0xE0 to 0xFB that is not ASCII, or a lower-case
      // letter. 65 gives 'n' (65 % 26 = 13), and 115 gives 0xE3 (115 % 100 = 15, 115 % 28 = 3).
      t += c % 100 < 15 ? ' ' : c % 100 < 22 ? (char)(0xE0 + c % 28) : (char)('a' + c % 26);
      // Adds a line break after every 72 characters: 8388608 characters get 116508 breaks, so the
      // decoded size is 8621624 bytes.
      if (i % 72 == 71) t += "\r\n";
    }
    decoded = t.size();
    // Sized for the bound first, then cut to the length the encoder returns.
    std::string out(ov::mime::quotedEncodedBound(t.size()), '\0');
    out.resize(ov::mime::quotedEncode(reinterpret_cast<const uint8_t *>(t.data()), t.size(),
                                      reinterpret_cast<uint8_t *>(out.data())));
    return out;
  }();
  contextBench(state, OVMimeQuotedDecoderContext::classObject(), text, decoded);
}

void BM_ContextChunked(benchmark::State &state) {
  const std::string &s = input("http_chunked.bin");
  // The blank line ends the HTTP headers. The context is given the chunked body alone, so the
  // headers and the 4 bytes of the separator are dropped. A file that could not be read as a
  // response has no separator and ends here.
  size_t body = s.find("\r\n\r\n");
  if (body == std::string::npos) {
    state.SkipWithError("corpus missing");
    return;
  }
  std::string chunked = s.substr(body + 4);
  // The decoded size is a constant, not counted from the output, so it must be changed along with
  // the corpus body.
  contextBench(state, OVMimeChunkedDecoderContext::classObject(), chunked, 8u << 20);
}

} // namespace

BENCHMARK(BM_ParseAttach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAttach4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHeaders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseHeaders4K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseMany)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMany4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManyEmbedded)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChunkedHttp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChunkedHttp4K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAttachLenient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseHeadersLenient)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseManyLenient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseChunkedHttpLenient)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentFromData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteParsedAttach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteParsedMany)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContextBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContextQuoted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContextChunked)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
