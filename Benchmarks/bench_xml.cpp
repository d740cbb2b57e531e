// The XML tree wrappers and XPath on the shared workloads (big.xml and
// xmlrpc_response.xml of ../shared/bench/gen_corpus.py), each beside raw
// libxml2 doing the same work in the same run:
//   - XPath: -evaluateExpression: (compile, evaluate, wrap the result)
//     against xmlXPathCompiledEval of an expression compiled once (goal: at
//     most 1.05x);
//   - tree walking: -firstChildElement / -nextElement / -name over every
//     element against the raw push tree parse of the same document (goal:
//     walking costs at most +25% of the parse) and a raw pointer walk;
//   - -root and -document on the 20 MiB tree and on a tiny one (O(1)).
// Wrappers are made on demand and released with their pool: nothing is kept
// per node beyond libxml2's own tree.
//
// The corpus is read from $OV_BENCH_CORPUS, or generated once into
// /tmp/ovbench-corpus.
#include <Foundation/Foundation.h>
#include <Foundation/NSLog.h>
#include <OrvaneBase/OVXML.h>

#include <benchmark/benchmark.h>

#include "BenchCorpus.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string &input(const std::string &name) {
  static std::string big, rpc;
  std::string &slot = name == "big.xml" ? big : rpc;
  if (slot.empty()) {
    slot = readFile(corpusDir() + "/" + name);
  }
  return slot;
}

const char *kFiles[] = {"big.xml", "xmlrpc_response.xml"};

// The raw push tree parse (SAX2 default table, 64 KiB pieces), parse + free.
xmlDocPtr rawPushParse(const std::string &s) {
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, "bench.xml");
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  const size_t piece = 65536;
  for (size_t at = 0; at < s.size(); at += piece)
    xmlParseChunk(ctxt, s.data() + at, (int)std::min(piece, s.size() - at), 0);
  xmlParseChunk(ctxt, nullptr, 0, 1);
  xmlDocPtr doc = ctxt->myDoc;
  ctxt->myDoc = nullptr;
  xmlFreeParserCtxt(ctxt);
  return doc;
}

// One owning wrapper per workload, parsed once and kept for the process.
OVXMLDocument *document(int which) {
  static OVXMLDocument *docs[2] = {nullptr, nullptr};
  if (!docs[which]) {
    xmlDocPtr d = rawPushParse(input(kFiles[which]));
    docs[which] = OVXMLDocument::alloc()->_initFrom(d, nil, YES);
  }
  return docs[which];
}

void BM_RawPushTreeParse(benchmark::State &state) {
  const std::string &s = input(kFiles[state.range(0)]);
  for (auto _ : state) {
    xmlDocPtr d = rawPushParse(s);
    benchmark::DoNotOptimize(d);
    xmlFreeDoc(d);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)s.size());
  state.SetLabel(kFiles[state.range(0)]);
}

size_t rawWalk(xmlNodePtr n) {
  size_t count = 0, bytes = 0;
  xmlNodePtr cur = n;
  while (cur) {
    if (cur->type == XML_ELEMENT_NODE) {
      count++;
      bytes += cur->name[0];
      if (cur->children) {
        cur = cur->children;
        continue;
      }
    }
    while (cur && !cur->next) {
      cur = cur->parent;
      if (cur == n || (cur && cur->type != XML_ELEMENT_NODE)) return count + (bytes & 1);
    }
    if (cur) cur = cur->next;
  }
  return count + (bytes & 1);
}

void BM_RawWalkElements(benchmark::State &state) {
  xmlDocPtr d = static_cast<xmlDocPtr>(document((int)state.range(0))->lib());
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = rawWalk(xmlDocGetRootElement(d)));
  state.counters["elements"] = (double)n;
  state.SetLabel(kFiles[state.range(0)]);
}

// Every element through the wrappers, names read, a pool per 4096 elements.
size_t wrapperWalk(OVXMLNode *root) {
  size_t count = 0;
  std::vector<OVXMLNode *> stack; // retained ancestors
  OVXMLNode *cur = ov_cast<OVXMLNode>(root->retain());
  NSUInteger len = 0;
  while (cur) {
    ov::AutoreleasePool inner;
    for (int i = 0; i < 4096 && cur; i++) {
      count++;
      NSString *name = cur->name();
      len += name ? name->length() : 0;
      OVXMLNode *child = cur->firstChildElement();
      if (child) {
        stack.push_back(cur);
        cur = ov_cast<OVXMLNode>(child->retain());
        continue;
      }
      for (;;) {
        OVXMLNode *sib = cur->nextElement();
        cur->release();
        if (sib) {
          cur = ov_cast<OVXMLNode>(sib->retain());
          break;
        }
        if (stack.empty()) {
          cur = nullptr;
          break;
        }
        cur = stack.back();
        stack.pop_back();
      }
    }
  }
  return count + (len & 1);
}

void discardLog(const char *, void *) {}

// range(1) 1: the log lines of nil steps (every leaf's -firstChildElement,
// every last sibling's -nextElement) go to a sink that drops them.
void BM_WrapperWalkElements(benchmark::State &state) {
  OVXMLDocument *doc = document((int)state.range(0));
  size_t n = 0;
  void *previousContext = nullptr;
  OVLogSink previous = state.range(1) ? OVSetLogSink(&discardLog, nullptr, &previousContext) : nullptr;
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(n = wrapperWalk(doc->root()));
  }
  if (state.range(1)) OVSetLogSink(previous, previousContext, nullptr);
  state.counters["elements"] = (double)n;
  state.SetLabel(kFiles[state.range(0)]);
}

void BM_RootAndDocument(benchmark::State &state) {
  OVXMLDocument *doc = state.range(0) == 2 ? nullptr : document((int)state.range(0));
  ov::Ref<OVXMLDocument> tiny;
  if (!doc) {
    tiny = OVXMLDocument::documentWithVersion(OV_STR("1.0"));
    tiny->setRoot(tiny->makeNodeWithNamespace(nil, OV_STR("r"), nil));
    doc = tiny.get();
  }
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(doc->root()->document());
  }
  state.SetLabel(state.range(0) == 2 ? "tiny" : kFiles[state.range(0)]);
}

const char *kExpressions[] = {"count(//*)", "//*[@id]"};

void BM_RawXPathCompiledEval(benchmark::State &state) {
  xmlDocPtr d = static_cast<xmlDocPtr>(document((int)state.range(0))->lib());
  xmlXPathContextPtr ctx = xmlXPathNewContext(d);
  ctx->node = xmlDocGetRootElement(d);
  xmlXPathCompExprPtr comp = xmlXPathCompile(BAD_CAST kExpressions[state.range(1)]);
  for (auto _ : state) {
    xmlXPathObjectPtr o = xmlXPathCompiledEval(comp, ctx);
    benchmark::DoNotOptimize(o);
    xmlXPathFreeObject(o);
  }
  xmlXPathFreeCompExpr(comp);
  xmlXPathFreeContext(ctx);
  state.SetLabel(std::string(kFiles[state.range(0)]) + " " + kExpressions[state.range(1)]);
}

void BM_EvaluateExpression(benchmark::State &state) {
  OVXMLDocument *doc = document((int)state.range(0));
  ov::Ref<OVXPathContext> x = ov::adopt(OVXPathContext::alloc()->initWithDocument(doc));
  NSString *expr = NSString::stringWithUTF8String(kExpressions[state.range(1)]);
  ov::Ref<NSString> keep(expr);
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    benchmark::DoNotOptimize(x->evaluateExpression(expr));
  }
  state.SetLabel(std::string(kFiles[state.range(0)]) + " " + kExpressions[state.range(1)]);
}

BENCHMARK(BM_RawPushTreeParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWalkElements)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapperWalkElements)->Args({0, 1})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootAndDocument)->Arg(0)->Arg(2);
BENCHMARK(BM_RawXPathCompiledEval)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateExpression)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  ov::AutoreleasePool pool;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
