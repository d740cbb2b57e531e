// ovtool mime: the JSON of a few fixtures against expected files, the
// outline, the round trip and the exit statuses.
#include "MimeTestSupport.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

using namespace mimetest;

namespace {

// The status is the tool's exit code, or -1 when it could not be started or did not exit normally.
struct ToolRun {
  int status;
  std::string out;
};

// The standard output of a shell command line, and its exit status.
ToolRun capture(const std::string &cmd) {
  FILE *f = popen(cmd.c_str(), "r");
  ToolRun r{-1, ""};
  if (!f) return r;
  std::array<char, 65536> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

ToolRun run(const std::string &args) { return capture(std::string(OV_OVTOOL_PATH) + " mime " + args + " 2>/dev/null"); }

std::string path(const char *name) { return std::string(OV_TEST_DATA_DIR) + "/" + name; }

} // namespace

// ICU is opened on first use; mail in ASCII never needs it (its texts are
// compared, case-mapped and classified without it), whatever the case of
// its header values.
TEST(MimeTool, AsciiMailNeverOpensIcu) {
  for (const char *flags : {"", "--json ", "--raw "}) {
    ToolRun r = capture("LD_DEBUG=files " + std::string(OV_OVTOOL_PATH) + " mime " + flags + path("ascii-mail.eml") +
                        " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0) << flags;
    EXPECT_NE(r.out.find("liborvanebase.so"), std::string::npos) << "the loader's trace is missing";
    EXPECT_EQ(r.out.find("libicu"), std::string::npos) << flags;
  }
}

TEST(MimeTool, JsonMatchesTheExpectedFiles) {
  const std::pair<const char *, const char *> cases[] = {
      {"sample.eml", ""}, {"nested.eml", ""}, {"encoded-words.eml", ""}, {"http-chunked.http", "--http "},
      {"http-interim.http", "--http "},
  };
  for (auto &[name, flags] : cases) {
    std::string expect = fixture(std::string(name) + ".json");
    // A missing expected file reads as empty and would match a tool that prints nothing.
    ASSERT_FALSE(expect.empty()) << name;
    // One expected file serves all three settings: the result must not depend on how the input is
    // cut.
    for (const char *chunk : {"", "--chunk 1 ", "--chunk 7 "}) {
      ToolRun r = run(std::string(flags) + chunk + "--json " + path(name));
      EXPECT_EQ(r.status, 0) << name;
      EXPECT_EQ(r.out, expect) << name << " " << chunk;
    }
  }
}

TEST(MimeTool, FailedParseStillPrintsJson) {
  std::string in = path("broken.eml");
  ToolRun r = run("--json " + in);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, fixture("broken.eml.json"));
}

TEST(MimeTool, OutlineRawAndUsage) {
  // The shell feeds the file to stdin, and "-" then stands where the file name would be in the
  // outline.
  ToolRun r = run("- < " + path("simple.eml"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fixture("simple.eml.outline")); // starts "-: complete"
  ToolRun raw = run("--raw " + path("sample.eml"));
  EXPECT_EQ(raw.status, 0);
  ov::AutoreleasePool pool;
  OVMimeParser *a = parsePieces(fixture("sample.eml"), 0);
  // Called for its effect on the document: writing completes the headers, as it did in the tool's
  // raw output. Without it the two dumps could differ in the added headers.
  a->mimeDocument()->rawMimeData();
  OVMimeParser *b = parsePieces(raw.out, 0);
  EXPECT_EQ(dump(b), dump(a));
  EXPECT_EQ(run("--quiet --repeat 3 " + path("nested.eml") + " " + path("simple.eml")).out, "");
  EXPECT_EQ(run("--quiet " + path("nested.eml")).status, 0);
  // Usage errors exit with 2, an unreadable file with 1, and a request for help with 0.
  EXPECT_EQ(run("").status, 2);
  EXPECT_EQ(run("--chunk 0 x").status, 2);
  EXPECT_EQ(run("--bogus x").status, 2);
  EXPECT_EQ(run("/nonexistent/file").status, 1);
  EXPECT_EQ(run("--help").status, 0);
}

TEST(MimeTool, LenientHeadAllAndDamagedRaw) {
  // an unfinished multipart: strict exits 1 but still writes what it kept; lenient calls it complete
  std::string damaged = path("pieces-multipart-content-length.eml");
  ToolRun strict = run("--json " + damaged);
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.out.find(",\"defects\":[{\"offset\":"), std::string::npos) << strict.out;
  EXPECT_NE(strict.out.find("\"code\":\"missing-closing-boundary\"},{\"offset\":"), std::string::npos) << strict.out;
  ToolRun raw = run("--raw " + damaged);
  EXPECT_EQ(raw.status, 1);
  EXPECT_NE(raw.out.find("hello w"), std::string::npos) << raw.out;
  EXPECT_EQ(run("--lenient --quiet " + damaged).status, 0);
  ToolRun outline = run("--lenient " + damaged);
  EXPECT_NE(outline.out.find("  | content-type: multipart/mixed; boundary=\"b\"\n"), std::string::npos) << outline.out;
  // HEAD answers and pipelined responses
  ToolRun all = run("--http --all --chunk 5 --json " + path("pipelined.http"));
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 3) << all.out;
  EXPECT_NE(all.out.find("[\"http\",\"1.1 304 Not Modified\"]"), std::string::npos) << all.out;
  ToolRun head = run("--http --head --json " + path("pipelined.http"));
  EXPECT_NE(head.out.find("\"content\":{\"kind\":\"none\"}"), std::string::npos) << head.out;
  EXPECT_EQ(run("--all x").status, 2);
  EXPECT_EQ(run("--head x").status, 2);
}

// Large files are mapped and small ones read in one go, standard input in
// pieces: the output is the same whichever way the bytes came in.
TEST(MimeTool, LargeFilesAndPipesGiveTheSameOutput) {
  std::string body;
  for (int line = 0; line < 6000; line++) // about 460 kB of base64 lines
    body += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3\r\n";
  std::string mail = "From: a@example.org\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                     "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                     body + "--b--\r\n";
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string dir = testing::TempDir();
  struct Case {
    std::string name, bytes, flags;
  } cases[] = {
      {"large.eml", mail, ""},
      {"large.eml", mail, "--json "},
      {"large.eml", mail, "--chunk 4099 --json "},
      {"small.eml", mail.substr(0, 200) + "\r\n--b--\r\n", "--json "},
      {"pipelined.http", reply + reply + reply, "--http --all --json "},
  };
  for (const Case &c : cases) {
    std::string file = dir + "/ovtool-" + c.name;
    FILE *f = fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    ToolRun direct = run(c.flags + file), piped = run(c.flags + "- < " + file);
    EXPECT_EQ(direct.status, 0) << c.name << " " << c.flags;
    EXPECT_EQ(direct.status, piped.status) << c.name << " " << c.flags;
    // (the outline names its input on its first line)
    std::string name = file + ": ";
    if (direct.out.compare(0, name.size(), name) == 0) direct.out.replace(0, name.size(), "-: ");
    EXPECT_EQ(direct.out, piped.out) << c.name << " " << c.flags;
    EXPECT_NE(direct.out.find(c.flags.empty() ? "data, 360000 bytes" : "\"length\":"), std::string::npos) << direct.out;
    remove(file.c_str());
  }
  EXPECT_EQ(run(dir).status, 1); // a directory
}
