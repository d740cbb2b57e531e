// libxml2 and libxslt are opened on first use: a program that does no XML
// never loads them, one whose libxml2 cannot be used gets the loader's
// sentence as an exception at the first XML operation (never a crash), and
// threads whose first XML operations race all find them set up.
#include "XMLTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace xmltest;

namespace {

struct ToolRun {
  int status; // exit status; -1 when the program did not exit normally
  std::string err;
};

// ovtool with `env` before it, standard error kept, standard output dropped.
ToolRun ovtool(const std::string &env, const std::string &args) {
  std::string line = env + " " + OV_OVTOOL_PATH + " " + args + " 2>&1 >/dev/null";
  ToolRun r{-1, ""};
  FILE *f = popen(line.c_str(), "r");
  if (!f) return r;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.err.append(buf.data(), n);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string quoted(const std::string &path) { return "'" + path + "'"; }

TEST(XMLLibrary, ProgramsThatDoNoXMLNeverLoadIt) {
  ToolRun r = ovtool("LD_DEBUG=files", "mime " + quoted(fixturePath("library.eml")));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("liborvanebase.so"), std::string::npos) << "the loader's trace is missing";
  for (const char *lib : {"libxml2.so", "libxslt.so"}) EXPECT_EQ(r.err.find(lib), std::string::npos) << lib;
}

TEST(XMLLibrary, AnUnusableLibxml2IsReportedAtTheFirstXMLOperation) {
  // The stand-in libxml2.so.2 is found first and lacks every function.
  const std::string env = std::string("LD_LIBRARY_PATH=") + OV_STANDIN_LIBXML2_DIR;
  const std::string sentence = "the libxml2 found lacks htmlCreatePushParserCtxt, htmlCtxtUseOptions, ";
  const std::string ending = ", xmlXPathNewContext; install a newer libxml2 to read and write XML\n";
  const std::string doc = quoted(fixturePath("tool.xml"));
  struct Case {
    std::string args;
    const char *prefix;
  } cases[] = {
      {"xml " + doc, "ovtool xml: NSInternalInconsistencyException: "},
      {"xpath " + doc + " //a", "ovtool xpath: NSInternalInconsistencyException: "},
      {"xslt " + doc + " " + doc, "ovtool xslt: NSInternalInconsistencyException: "},
      {"xmlrpc decode " + doc, "ovtool xmlrpc: "},
  };
  for (const Case &c : cases) {
    ToolRun r = ovtool(env, c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_EQ(r.err.substr(0, std::string(c.prefix).size() + sentence.size()), c.prefix + sentence) << c.args;
    ASSERT_GE(r.err.size(), ending.size()) << c.args;
    EXPECT_EQ(r.err.substr(r.err.size() - ending.size()), ending) << c.args;
  }
  // Work without XML is untouched.
  ToolRun mime = ovtool(env, "mime " + quoted(fixturePath("library.eml")));
  EXPECT_EQ(mime.status, 0);
  EXPECT_EQ(mime.err, "");
}

// Several threads whose first XML operation comes at the same moment, in a
// process where nothing has opened the libraries yet: each gets the whole
// set-up before its first libxml2 call, and the set-up runs once.
TEST(XMLLibrary, FirstUseOnSeveralThreadsAtOnce) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string line = std::string("OV_XML_FIRST_USE_CHILD=1 '") + self +
                     "' --gtest_filter=XMLLibraryChild.FirstUseOnSeveralThreads 2>&1";
  ToolRun r{-1, ""};
  FILE *f = popen(line.c_str(), "r");
  ASSERT_TRUE(f);
  std::array<char, 65536> buf;
  size_t got;
  while ((got = fread(buf.data(), 1, buf.size(), f)) > 0) r.err.append(buf.data(), got);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[  PASSED  ] 1 test"), std::string::npos) << r.err;
}

TEST(XMLLibraryChild, FirstUseOnSeveralThreads) {
  if (!getenv("OV_XML_FIRST_USE_CHILD")) GTEST_SKIP() << "runs in a child process of its own";
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      ov::AutoreleasePool pool;
      waiting--;
      while (waiting.load() > 0) std::this_thread::yield();
      switch (t % 3) {
      case 0: { // a parse
        OVXMLParser *p = OVXMLParser::parserWithData(nsdata("<r><a>1</a></r>"));
        OVXMLDocument *d = p && p->parse() ? p->document() : nil;
        OVXMLNode *root = d ? d->root() : nil;
        if (root && str(root->name()) == "r") good++;
        break;
      }
      case 1: { // a transformation
        OVXMLDocument *out = OVXMLDocument::xsltTransformXml(
            nsdata("<r><a>1</a><a>2</a></r>"),
            nsdata("<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                   "<xsl:template match=\"/\"><n><xsl:value-of select=\"sum(//a)\"/></n></xsl:template>"
                   "</xsl:stylesheet>"));
        OVXMLNode *root = out ? out->root() : nil;
        if (root && str(root->content()) == "3") good++;
        break;
      }
      default: { // a document built from nothing
        OVXMLDocument *d = OVXMLDocument::documentWithVersion("1.0"_ns);
        OVXMLNode *root = d ? d->makeNodeWithNamespace(nil, "r"_ns, "x"_ns) : nil;
        if (root) d->setRoot(root);
        if (d && str(d->description()) == "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r>x</r>\n") good++;
        break;
      }
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(good.load(), kThreads);
}

} // namespace
