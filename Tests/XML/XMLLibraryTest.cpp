// libxml2 and libxslt are opened on first use: a program that does no XML
// never loads them, and one whose libxml2 cannot be used gets the loader's
// sentence as an exception at the first XML operation, never a crash.
#include "XMLTestSupport.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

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

} // namespace
