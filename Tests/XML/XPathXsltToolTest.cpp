// ovtool xpath and ovtool xslt: output forms and exit statuses.
#include "XMLTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

using namespace xmltest;

namespace {

// Status is the tool's exit code, or -1 when it could not be started or did not exit normally, for
// instance when a signal ended it.
struct ToolRun {
  int status;
  std::string out;
};

// Makes one shell word. Inside single quotes only the quote itself needs care: it closes the
// string, adds an escaped quote and opens the string again, so it's becomes 'it'\''s'.
std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The arguments go to the shell as they are, which lets a test add a redirection such as "< file".
// Anything with spaces or special characters must therefore pass through quote() first. Standard
// error is discarded, so only standard output and the status can be compared.
ToolRun run(const std::string &cmd, const std::string &args) {
  std::string line = std::string(OV_OVTOOL_PATH) + " " + cmd + " " + args + " 2>/dev/null";
  FILE *f = popen(line.c_str(), "r");
  ToolRun r{-1, ""};
  if (!f) return r;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  // The output is read to its end before this call, which waits for the tool. Waiting first could
  // hang, with the tool blocked on a full pipe that nobody empties.
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The path is already quoted for the shell, so it must not be quoted a second time.
std::string data(const char *name) { return quote(fixturePath(name)); }

TEST(XPathTool, JsonForEveryResultKind) {
  // The first expression is a union because //node() selects neither attributes nor namespace
  // nodes. Its 15 nodes come in document order, with attributes right after their element, and
  // kinds without a name get null. NaN and the infinities are quoted strings because JSON has no
  // number for them.
  struct Case {
    const char *expr;
    const char *json;
  } cases[] = {
      {"/ | //node() | //@* | namespace::*",
       "{\"type\":\"nodeset\",\"count\":15,\"nodes\":[[\"document\",null,\"onetwo<3>\\\"q\\\"\\n\"],"
       "[\"element\",\"r\",\"onetwo<3>\\\"q\\\"\\n\"],[\"attribute\",\"id\",\"7\"],[\"element\",\"a\",\"one\"],"
       "[\"text\",null,\"one\"],[\"element\",\"p:b\",\"two<3>\"],[\"attribute\",\"p:k\",\"v\"],"
       "[\"text\",null,\"two\"],[\"cdata\",null,\"<3>\"],[\"comment\",null,\"note\"],[\"pi\",\"go\",\"now\"],"
       "[\"element\",\"c\",\"\\\"q\\\"\\n\"],[\"text\",null,\"\\\"q\\\"\\n\"],"
       "[\"namespace\",\"xml\",\"http://www.w3.org/XML/1998/namespace\"],[\"namespace\",\"p\",\"urn:p\"]]}\n"},
      {"//zz", "{\"type\":\"nodeset\",\"count\":0,\"nodes\":[]}\n"},
      {"count(//*)", "{\"type\":\"number\",\"value\":4}\n"},
      {"0.5", "{\"type\":\"number\",\"value\":0.5}\n"},
      {"0 div 0", "{\"type\":\"number\",\"value\":\"NaN\"}\n"},
      {"1 div 0", "{\"type\":\"number\",\"value\":\"Infinity\"}\n"},
      {"-1 div 0", "{\"type\":\"number\",\"value\":\"-Infinity\"}\n"},
      {"string(c)", "{\"type\":\"string\",\"value\":\"\\\"q\\\"\\n\"}\n"},
      {"@id = 7", "{\"type\":\"boolean\",\"value\":true}\n"},
  };
  for (const Case &c : cases) {
    ToolRun r = run("xpath", "--json " + data("tool.xml") + " " + quote(c.expr));
    EXPECT_EQ(r.status, 0) << c.expr;
    EXPECT_EQ(r.out, c.json) << c.expr;
  }
}

TEST(XPathTool, TextFormHtmlStandardInputAndExitStatuses) {
  // In the text form a header gives kind and count, then each node has a line with kind, name and
  // quoted value parted by tabs. The comment has no name, so two tabs stand side by side.
  ToolRun r = run("xpath", data("tool.xml") + " 'a | //@*[local-name()=\"k\"] | //comment()'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "nodeset 3\nelement\ta\t\"one\"\nattribute\tp:k\t\"v\"\ncomment\t\t\"note\"\n");
  // The file has one a below its root, so this is 1 + 2.
  r = run("xpath", data("tool.xml") + " 'count(a) + 2'");
  EXPECT_EQ(r.out, "number 3\n");
  r = run("xpath", data("tool.xml") + " '1 div 0'");
  EXPECT_EQ(r.out, "number Infinity\n");
  // A dash in place of the file name reads the document from standard input, which the shell
  // redirects here.
  r = run("xpath", "- 'string(a)' < " + data("tool.xml"));
  EXPECT_EQ(r.out, "string \"one\"\n");
  r = run("xpath", "--html --json " + data("page.html") + " '//p/@class | //section'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"type\":\"nodeset\",\"count\":2,\"nodes\":[[\"attribute\",\"class\",\"x\"],"
                   "[\"element\",\"section\",\"new\"]]}\n");
  // The rows separate two failures: 1 when the document or the expression is bad, 2 when the
  // command line itself is, as with a missing expression, an unknown option or one argument too
  // many. Asking for help is a success.
  struct Exit {
    std::string args;
    int status;
  } exits[] = {
      {data("tool.xml") + " '//a['", 1},
      {data("tool.xml") + " 'nosuch()'", 1},
      {data("broken.xml") + " '1'", 1},
      {quote(fixturePath("missing.xml")) + " '1'", 1},
      {data("tool.xml"), 2},
      {"--frob " + data("tool.xml") + " 1", 2},
      {data("tool.xml") + " 1 2", 2},
      {"--help", 0},
  };
  for (const Exit &e : exits) EXPECT_EQ(run("xpath", e.args).status, e.status) << e.args;
}

TEST(XsltTool, ParametersOutputFilesAndExitStatuses) {
  // The string parameter holds both kinds of quote, which no single XPath 1.0 literal can, so it
  // has to arrive as a plain value. The other parameter is an expression: 1+1 prints as 2 ahead of
  // the 4 that both runs print.
  ToolRun r = run("xslt", data("tool.xml") + " " + data("text.xsl") + " --stringparam who " +
                              quote("it's \"x\"") + " 'n=1+1'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "hello it's \"x\"24");
  r = run("xslt", data("tool.xml") + " " + data("text.xsl") + " --stringparam who plain");
  EXPECT_EQ(r.out, "hello plain4");
  // The process id in the name keeps test runs at the same time from sharing a file.
  std::string out = ::testing::TempDir() + "ovxslt_tool_" + std::to_string(getpid()) + ".html";
  r = run("xslt", "-o " + quote(out) + " " + data("tool.xml") + " " + data("html-out.xsl"));
  EXPECT_EQ(r.status, 0);
  // With -o the result goes to the file alone and standard output stays empty.
  EXPECT_EQ(r.out, "");
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "<html><body>\n<p>r</p>\n<br>\n</body></html>\n");
  std::remove(out.c_str());
  // The paragraph changes from r to html with the source document, while the stylesheet stays the
  // same.
  r = run("xslt", "--html " + data("page.html") + " " + data("html-out.xsl"));
  EXPECT_EQ(r.out, "<html><body>\n<p>html</p>\n<br>\n</body></html>\n");
  // A bad parameter expression, a file that is no stylesheet, a source that does not parse and a
  // missing stylesheet give 1. Missing or stray arguments give 2, including an option at the end
  // of the line without its value.
  struct Exit {
    std::string args;
    int status;
  } exits[] = {
      {data("tool.xml") + " " + data("text.xsl") + " 'n=Count='", 1},
      {data("tool.xml") + " " + data("tool.xml"), 1},
      {data("broken.xml") + " " + data("text.xsl"), 1},
      {data("tool.xml") + " " + quote(fixturePath("missing.xsl")), 1},
      {data("tool.xml"), 2},
      {data("tool.xml") + " " + data("text.xsl") + " junk", 2},
      {"--stringparam n", 2},
      {"-o", 2},
      {"--help", 0},
  };
  for (const Exit &e : exits) EXPECT_EQ(run("xslt", e.args).status, e.status) << e.args;
}

TEST(XsltTool, WritingAFileNeedsTheOptIn) {
  std::string target = ::testing::TempDir() + "ovxslt_written_" + std::to_string(getpid()) + ".txt";
  // Two layers of quoting: the inner quotes make the path an XPath string literal, since the
  // parameter is an expression, and quote() then protects those quotes from the shell.
  std::string args = data("tool.xml") + " " + data("write.xsl") + " " + quote("target='" + target + "'");
  ToolRun r = run("xslt", args);
  EXPECT_EQ(r.status, 1);
  struct stat st;
  // A status of 1 is not enough, as the refused run must also leave no file behind.
  EXPECT_NE(stat(target.c_str(), &st), 0);
  r = run("xslt", "--allow-write " + args);
  EXPECT_EQ(r.status, 0);
  // The same arguments now succeed, and the main result still goes to standard output beside the
  // file that was written.
  EXPECT_EQ(r.out, "<?xml version=\"1.0\"?>\n<done/>\n");
  std::ifstream in(target);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "written");
  std::remove(target.c_str());
}

} // namespace
