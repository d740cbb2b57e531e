// XML parsing: OVXMLParser with the default tree handler and with a SAX
// handler of empty overrides, beside raw libxml2 in the same run: the push
// tree parse, SAX2 with empty callbacks, and the floor of building this
// framework's objects for every event (names made once per parse, a pool
// drained per 64 KiB piece). Inputs: big.xml (argument 0) and
// xmlrpc_response.xml (argument 1) of ../shared/bench/gen_corpus.py.
//
// The corpus is read from $OV_BENCH_CORPUS, or generated once into
// /tmp/ovbench-corpus.
#include <OrvaneBase/OVXML.h>
#include <OrvaneBase/OVXMLParser.h>

#include <Foundation/Foundation.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSLog.h>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <benchmark/benchmark.h>

#include "BenchCorpus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

namespace {

// Takes the bare file name; the directory comes from corpusDir. The benchmarks below read an empty
// result as a missing corpus and skip themselves.
std::string readCorpus(const char *name) { return readFile(corpusDir() + "/" + name); }

// Argument 0: big.xml (20 MiB), 1: xmlrpc_response.xml (1 MiB).
const std::string &input(const benchmark::State &state) {
  // Both files are loaded on the first call, whichever argument is asked for, and then stay in
  // memory. The benchmarks call this ahead of their loops, which keeps disk reading out of the
  // timings. An argument other than 1 selects big.xml.
  static const std::string big = readCorpus("big.xml");
  static const std::string rpc = readCorpus("xmlrpc_response.xml");
  return state.range(0) == 1 ? rpc : big;
}

// Feed size shared by the raw push parses and the floor, so that those rows differ in their
// callbacks and not in how the input is cut.
constexpr size_t kPiece = 64 * 1024;

// Pushes the text piece by piece, then makes one empty call with the terminate flag set. A text of
// 150,000 bytes goes in as 65,536, 65,536 and 18,928 bytes before that call. Without it libxml2
// would not know that the document is over and could not finish its checks.
void feedRaw(xmlParserCtxtPtr ctxt, const std::string &s) {
  for (size_t at = 0; at < s.size(); at += kPiece) xmlParseChunk(ctxt, s.data() + at, (int)std::min(kPiece, s.size() - at), 0);
  xmlParseChunk(ctxt, nullptr, 0, 1);
}

// Stands in for libxml2's default message handlers, which print to stderr; the printing would
// otherwise be timed too.
void quiet(void *, const char *, ...) {}

// ---------------------------------------------------------------------------
// Raw libxml2

void BM_RawPushTree(benchmark::State &state) {
  const std::string &s = input(state);
  // Returning before the loop matters: a benchmark that has been skipped must not go on to run
  // iterations.
  if (s.empty()) return state.SkipWithError("corpus missing");
  for (auto _ : state) {
    xmlSAXHandler t;
    memset(&t, 0, sizeof t);
    // Fills the cleared table with libxml2's own SAX2 handlers, the ones that build the tree. The
    // message handlers must be replaced after this call, because it sets them as well.
    xmlSAXVersion(&t, 2);
    t.warning = t.error = &quiet;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&t, nullptr, nullptr, 0, "big.xml");
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    feedRaw(ctxt, s);
    if (!ctxt->wellFormed) state.SkipWithError("not well-formed");
    // Freeing a parser context does not free the document it built, so the tree is released by
    // itself. This happens inside the loop, so the row includes the cost of tearing the tree down.
    xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}

void emptyStartNs(void *, const xmlChar *, const xmlChar *, const xmlChar *, int, const xmlChar **, int, int,
                  const xmlChar **) {}
void emptyEndNs(void *, const xmlChar *, const xmlChar *, const xmlChar *) {}
void emptyChars(void *, const xmlChar *, int) {}

void BM_RawSAX2Empty(benchmark::State &state) {
  const std::string &s = input(state);
  if (s.empty()) return state.SkipWithError("corpus missing");
  for (auto _ : state) {
    xmlSAXHandler t;
    memset(&t, 0, sizeof t);
    // libxml2 uses the namespace-aware element callbacks only when this mark is present. Without
    // it the parser would look for the older startElement and endElement entries, which are null
    // here, and no element event would arrive.
    t.initialized = XML_SAX2_MAGIC;
    t.startElementNs = &emptyStartNs;
    t.endElementNs = &emptyEndNs;
    t.characters = &emptyChars;
    // The CDATA callback has the same signature as the one for characters, so one function serves
    // both.
    t.cdataBlock = &emptyChars;
    t.warning = t.error = &quiet;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&t, nullptr, nullptr, 0, "big.xml");
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    feedRaw(ctxt, s);
    xmlFreeParserCtxt(ctxt);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}

// ---------------------------------------------------------------------------
// The floor: raw SAX2 that builds the objects a bridge must build and sends
// one message per event to an object with empty methods.

struct BenchSink : NSObject {
  OV_DECLARE_CLASS(BenchSink)
};
// An implementation receives the object and the selector first. The digit in each name counts the
// arguments after those two and must match the colons of the selector it is registered for:
// startElement:prefix:href:attributes: has four.
void sinkNothing3(id, SEL, id, id, id) {}
void sinkNothing4(id, SEL, id, id, id, id) {}
void sinkNothing1(id, SEL, id) {}

struct FloorState {
  BenchSink *sink;
  // Keyed by address, not by text. libxml2 interns names in the context's dictionary, so a
  // repeated name arrives with the same pointer and is found without comparing characters. The
  // keys mean nothing once that context is freed, so the map must not be carried over to another
  // parse.
  std::unordered_map<const xmlChar *, NSString *> names;
  NSString *name(const xmlChar *s) {
    // Prefix and namespace URI are null for elements that have none; they are passed on as nil.
    if (!s) return nil;
    auto it = names.find(s);
    if (it != names.end()) return it->second;
    NSString *n = ov_cast<NSString>(NSString::alloc()->initWithUTF8String(reinterpret_cast<const char *>(s)));
    names.emplace(s, n);
    return n;
  }
  // Each cached string still carries the reference from its alloc, which is given up here.
  ~FloorState() {
    for (auto &e : names) e.second->release();
  }
};

// The contexts are created with null user data, in which case libxml2 passes the context itself to
// the callbacks. The state is then reached through its _private field.
FloorState *floorOf(void *ctx) { return static_cast<FloorState *>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

void floorStart(void *ctx, const xmlChar *l, const xmlChar *p, const xmlChar *u, int, const xmlChar **, int n, int,
                const xmlChar **a) {
  FloorState *f = floorOf(ctx);
  NSMutableDictionary *d = NSMutableDictionary::dictionaryWithCapacity((NSUInteger)n);
  for (int i = 0; i < n; i++) {
    // libxml2 hands over five pointers per attribute: local name, prefix, URI, start of value and
    // end of value. For i = 1 the name is a[5] and the value runs from a[8] up to a[9]. Values are
    // not zero-terminated, so the length has to come from the difference.
    NSString *v = ov_cast<NSString>(NSString::alloc()->initWithBytes(a[5 * i + 3], (NSUInteger)(a[5 * i + 4] - a[5 * i + 3]),
                                                                     NSUTF8StringEncoding));
    d->setObject(ov::asId(v), ov::asId(f->name(a[5 * i])));
    // The dictionary keeps its own reference, so the one from alloc is dropped at once.
    v->release();
  }
  ov::send<void>(f->sink, OV_SEL(startElement:prefix:href:attributes:), f->name(l), f->name(p), f->name(u), d);
}
void floorEnd(void *ctx, const xmlChar *l, const xmlChar *p, const xmlChar *u) {
  FloorState *f = floorOf(ctx);
  ov::send<void>(f->sink, OV_SEL(endElement:prefix:href:), f->name(l), f->name(p), f->name(u));
}
void floorChars(void *ctx, const xmlChar *s, int n) {
  NSString *t = ov_cast<NSString>(NSString::alloc()->initWithBytes(s, (NSUInteger)n, NSUTF8StringEncoding));
  ov::send<void>(floorOf(ctx)->sink, OV_SEL(characters:), t);
  // Released through the pool around the current piece, like the attribute dictionaries, so text
  // does not pile up over the whole document.
  t->autorelease();
}

void BM_FloorObjectsPerEvent(benchmark::State &state) {
  const std::string &s = input(state);
  if (s.empty()) return state.SkipWithError("corpus missing");
  ov::Ref<BenchSink> sink = ov::adopt(ov_cast<BenchSink>(ov::send<id>(BenchSink::alloc(), OV_SEL(init))));
  for (auto _ : state) {
    // New for every parse, because the cached names are keyed by pointers into this iteration's
    // context. It holds the sink as a bare pointer; the Ref outside the loop keeps that object
    // alive.
    FloorState f{sink.get(), {}};
    xmlSAXHandler t;
    memset(&t, 0, sizeof t);
    t.initialized = XML_SAX2_MAGIC;
    t.startElementNs = &floorStart;
    t.endElementNs = &floorEnd;
    t.characters = &floorChars;
    t.cdataBlock = &floorChars;
    t.warning = t.error = &quiet;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&t, nullptr, nullptr, 0, "big.xml");
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
    // Must be set before the first piece is pushed, since floorOf reads it during each event.
    ctxt->_private = &f;
    for (size_t at = 0; at < s.size(); at += kPiece) {
      ov::AutoreleasePool pool;
      xmlParseChunk(ctxt, s.data() + at, (int)std::min(kPiece, s.size() - at), 0);
    }
    {
      // The closing call can still deliver events, so it needs a pool of its own.
      ov::AutoreleasePool pool;
      xmlParseChunk(ctxt, nullptr, 0, 1);
    }
    xmlFreeParserCtxt(ctxt);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}

// ---------------------------------------------------------------------------
// Ours

void BM_ParserTreeHandler(benchmark::State &state) {
  const std::string &s = input(state);
  if (s.empty()) return state.SkipWithError("corpus missing");
  ov::Ref<NSData> data = NSData::dataWithBytes(s.data(), (NSUInteger)s.size());
  for (auto _ : state) {
    // Drained at the end of each iteration, so releasing what the parse left in the pool is part
    // of the measured time, as xmlFreeDoc is in the raw row.
    ov::AutoreleasePool pool;
    OVXMLParser *p = OVXMLParser::parserWithData(data.get());
    p->saveMessages(YES);
    if (!p->parse()) state.SkipWithError("not well-formed");
    benchmark::DoNotOptimize(p->document()->root());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}

void dropLine(const char *, void *) {}

// Counts the elements below n, without n itself; the caller adds one for the root. A root with two
// children, one of which has a child, gives 2 + 1 = 3 here and 4 in the counter. The recursion
// goes as deep as the elements are nested.
int walk(OVXMLNode *n) {
  int count = 0;
  for (OVXMLNode *c = n->firstChildElement(); c; c = c->nextElement()) {
    benchmark::DoNotOptimize(c->name());
    count += 1 + walk(c);
  }
  return count;
}

void BM_ParseAndWalkEveryElement(benchmark::State &state) {
  const std::string &s = input(state);
  if (s.empty()) return state.SkipWithError("corpus missing");
  ov::Ref<NSData> data = NSData::dataWithBytes(s.data(), (NSUInteger)s.size());
  int elements = 0;
  // A navigation that finds nothing logs one line (the wrappers' rule); the
  // lines are dropped here so that the walk, not the terminal, is measured.
  void *previousContext = nullptr;
  OVLogSink previous = OVSetLogSink(&dropLine, nullptr, &previousContext);
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    OVXMLParser *p = OVXMLParser::parserWithData(data.get());
    p->parse();
    // Destroyed before the outer pool, so objects made by the walk go before those of the parse.
    ov::AutoreleasePool walkPool;
    elements = 1 + walk(p->document()->root());
  }
  // Puts back the earlier sink with its context, so that benchmarks run after this one log as
  // before.
  OVSetLogSink(previous, previousContext, nullptr);
  state.counters["elements"] = elements;
  state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}

struct BenchEmptyHandler : OVSAXHandler {
  OV_DECLARE_CLASS(BenchEmptyHandler)
};

void BM_ParserEmptySAXOverrides(benchmark::State &state) {
  const std::string &s = input(state);
  if (s.empty()) return state.SkipWithError("corpus missing");
  ov::Ref<NSData> data = NSData::dataWithBytes(s.data(), (NSUInteger)s.size());
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    OVSAXHandler *h = ov_cast<OVSAXHandler>(ov::send<id>(BenchEmptyHandler::classObject(), OV_SEL(handler)));
    OVXMLParser *p = OVXMLParser::parserWithSAXHandler(h, data.get());
    p->saveMessages(YES);
    if (!p->parse()) state.SkipWithError("not well-formed");
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * s.size()));
}

} // namespace

OV_REGISTER_CLASS(BenchSink, NSObject) {
  cls.imp("startElement:prefix:href:attributes:", &sinkNothing4);
  cls.imp("endElement:prefix:href:", &sinkNothing3);
  cls.imp("characters:", &sinkNothing1);
}

OV_REGISTER_CLASS(BenchEmptyHandler, OVSAXHandler) {
  cls.imp("startElement:prefix:href:attributes:", &sinkNothing4);
  cls.imp("endElement:prefix:href:", &sinkNothing3);
  cls.imp("characters:", &sinkNothing1);
  // Needed here but not in BenchSink: floorChars turns CDATA into characters: itself, while this
  // handler gets CDATA as a message of its own.
  cls.imp("cdataBlock:", &sinkNothing1);
}

// Registration order is run order: the three tree rows come first, then the three event rows, so
// comparable figures stand together. Each runs on both inputs for at least a second.
BENCHMARK(BM_RawPushTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParserTreeHandler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParseAndWalkEveryElement)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RawSAX2Empty)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FloorObjectsPerEvent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ParserEmptySAXOverrides)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
