// ovtool xml: the JSON line, the events, the tree, standard input, chunked
// input and the exit statuses.
#include "XMLParseSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

using namespace xmlparse;

namespace {

// Runs the xml command of ovtool through the shell and compares its standard output and exit
// status with exact expected values. The helper can put text in a temporary file as the program's
// standard input; it reads the output to its end before it collects the status. Standard error is
// dropped, so the tests see a failure through the status or the JSON fields. The tree output is
// also held against a parse done inside the test process.
struct ToolRun {
  int status;
  std::string out;
};

// Runs ovtool xml; `input`, when given, is its standard input.
ToolRun run(const std::string &args, const std::string *input = nullptr) {
  std::string redirect;
  if (input) {
    // A writable array, because mkstemp replaces the X characters in place with the name it chose.
    char name[] = "/tmp/ovxml-tool-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) {
      if (write(fd, input->data(), input->size()) != (ssize_t)input->size()) {
      }
      close(fd);
      redirect = std::string(" < ") + name;
    }
  }
  std::string cmd = std::string(OV_OVTOOL_PATH) + " xml " + args + redirect + " 2>/dev/null";
  FILE *f = popen(cmd.c_str(), "r");
  // The status stays -1 if the program cannot be started, which no expected status equals.
  ToolRun r{-1, ""};
  if (!f) return r;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  int st = pclose(f);
  // The file can go only after pclose, when the program is done reading. Adding 3 skips the " < "
  // before the name.
  if (!redirect.empty()) unlink(redirect.c_str() + 3);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

} // namespace

TEST(XMLParseTool, JsonLines) {
  std::string good = dataPath("parse-simple.xml"), bad = dataPath("parse-broken.xml");
  ToolRun r = run("--json " + good + " " + bad);
  // One broken file makes the whole run answer 1, yet both files get their line.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"file\":\"" + good + "\",\"wellFormed\":true,\"errNo\":0,\"root\":\"doc\",\"messages\":\"\"}\n"
                   "{\"file\":\"" + bad + "\",\"wellFormed\":false,\"errNo\":76,\"root\":\"a\",\"messages\":"
                   "\"at line: 3 column: 5 ... Opening and ending tag mismatch: b line 2 and a\\n\"}\n");
  // The size of the chunks must not show in the result.
  for (const char *chunk : {"--chunk 1 ", "--chunk 5 "}) {
    ToolRun c = run(std::string(chunk) + "--json " + good);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "{\"file\":\"" + good + "\",\"wellFormed\":true,\"errNo\":0,\"root\":\"doc\",\"messages\":\"\"}\n");
  }
  // The redirection is part of the arguments, which works because the shell reads the whole
  // command line. The file name reported is then "-".
  ToolRun in = run("--json - < " + good);
  EXPECT_EQ(in.out, "{\"file\":\"-\",\"wellFormed\":true,\"errNo\":0,\"root\":\"doc\",\"messages\":\"\"}\n");
}

TEST(XMLParseTool, TreeCheckAndEvents) {
  std::string good = dataPath("parse-simple.xml");
  ToolRun tree = run(good);
  EXPECT_EQ(tree.status, 0);
  {
    ov::AutoreleasePool pool;
    OVXMLParser *p = OVXMLParser::parserWithContentsOfFile(ns(good));
    p->parse();
    // Without options the tool prints the same text as the document's own description.
    EXPECT_EQ(tree.out, describe(p));
  }
  ToolRun check = run("--check " + good);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");
  ToolRun ev = run("--events " + good);
  EXPECT_EQ(ev.status, 0);
  // The &amp; arrives as a text event of its own, so "one & two" makes three events. An element
  // without a prefix has null there but still carries the default namespace urn:x.
  EXPECT_EQ(ev.out, "[\"startDocument\"]\n"
                    "[\"start\",\"doc\",null,\"urn:x\",{}]\n"
                    "[\"text\",\"\\n  \"]\n"
                    "[\"start\",\"item\",\"p\",\"urn:p\",{\"id\":\"1\"}]\n"
                    "[\"text\",\"one \"]\n"
                    "[\"text\",\"&\"]\n"
                    "[\"text\",\" two\"]\n"
                    "[\"end\",\"item\",\"p\",\"urn:p\"]\n"
                    "[\"text\",\"\\n  \"]\n"
                    "[\"comment\",\" note \"]\n"
                    "[\"text\",\"\\n  \"]\n"
                    "[\"start\",\"item\",null,\"urn:x\",{\"id\":\"2\"}]\n"
                    "[\"cdata\",\"PHJhdz4=\"]\n"
                    "[\"end\",\"item\",null,\"urn:x\"]\n"
                    "[\"text\",\"\\n  \"]\n"
                    "[\"pi\",\"pi\",\"data\"]\n"
                    "[\"text\",\"\\n\"]\n"
                    "[\"end\",\"doc\",null,\"urn:x\"]\n"
                    "[\"endDocument\"]\n");
  // The input has only a p start tag: the parser supplies html and body, and closes all three
  // elements at the end.
  const std::string page = "<p a=1>x\n";
  ToolRun html = run("--html --events -", &page);
  EXPECT_EQ(html.status, 0);
  EXPECT_EQ(html.out, "[\"startDocument\"]\n[\"start\",\"html\",null,null,{}]\n[\"start\",\"body\",null,null,{}]\n"
                      "[\"start\",\"p\",null,null,{\"a\":\"1\"}]\n[\"text\",\"x\\n\"]\n[\"end\",\"p\",null,null]\n"
                      "[\"end\",\"body\",null,null]\n[\"end\",\"html\",null,null]\n[\"endDocument\"]\n");
}

TEST(XMLParseTool, ExitStatuses) {
  std::string good = dataPath("parse-simple.xml");
  EXPECT_EQ(run("--check " + dataPath("parse-broken.xml")).status, 1);
  // A file that cannot be read gives the same status as one that is not well-formed.
  EXPECT_EQ(run("--check /nonexistent/file.xml").status, 1);
  const std::string modern = "<section>modern</section>";
  EXPECT_EQ(run("--html --check -", &modern).status, 0); // a document was built
  EXPECT_EQ(run("--validate --check " + dataPath("parse-valid.xml")).status, 0);
  EXPECT_EQ(run("--validate --substitute-entities --no-blanks --allow-network --check " + good).status, 0);
  // Status 2 marks a wrong command line: no file, a chunk size of 0, two output forms at once, or
  // an unknown option.
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("--chunk 0 " + good).status, 2);
  EXPECT_EQ(run("--json --events " + good).status, 2);
  EXPECT_EQ(run("--bogus " + good).status, 2);
  EXPECT_EQ(run("--help").status, 0);
}
