// ovtool convert and ovtool encodings: round trips, messages, exit statuses.
#include "UnicodeTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

namespace {

// Runs the real ovtool binary through the shell and compares its output bytes, messages and exit
// status. tool() does the work for all tests: it puts the input in a temporary file, collects
// standard output through a pipe and standard error through a second file, and returns the three
// results together. The tests then cover conversions there and back, the failures with their exact
// texts, and the encoding list in its plain and JSON forms.
struct ToolRun {
  int status;
  std::string out, err;
};

const std::string kErrorLine = "ERROR ... illegal NSStringEncoding value in str_encoding_table. Ignored\n";

// Only standard output goes through a pipe; with files for the other two streams the tool and the
// test cannot block each other. The arguments go into a shell command line as they are, so shell
// quoting applies. A status of -1 means that the tool could not be run or did not exit normally.
ToolRun tool(const std::string &args, const std::string &input, bool raw = false) {
  char in[] = "/tmp/ovconvinXXXXXX", err[] = "/tmp/ovconverrXXXXXX";
  int fi = mkstemp(in), fe = mkstemp(err);
  close(fe);
  if (write(fi, input.data(), input.size()) != (ssize_t)input.size()) return {-1, "", ""};
  close(fi);
  std::string cmd = std::string(OV_OVTOOL_PATH) + " " + args + " < " + in + " 2> " + err;
  ToolRun r{-1, "", ""};
  FILE *f = popen(cmd.c_str(), "r");
  if (f) {
    std::array<char, 65536> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // Read only after pclose has waited for the command, so the file is complete.
  std::ifstream e(err, std::ios::binary);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  // The registry reports its ignored row once per process.
  if (!raw && r.err.compare(0, kErrorLine.size(), kErrorLine) == 0) r.err.erase(0, kErrorLine.size());
  unlink(in);
  unlink(err);
  return r;
}

TEST(UnicodeTool, RoundTrips) {
  ov::AutoreleasePool pool;
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and the "e" would become part of it. The text holds characters of one, two, three and four
  // UTF-8 bytes.
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e, \xE2\x82\xAC 5, \xE6\x97\xA5\xE6\x9C\xAC, \xF0\x9F\x98\x80\n";
  // Mixes the three ways to name an encoding: a charset name, an NSStringEncoding constant and a
  // number. The way back names UTF-8 as 4.
  for (const char *via : {"utf-16", "NSUnicodeStringEncoding", "10", "utf-7", "NSUTF8StringEncoding"}) {
    ToolRun a = tool(std::string("convert -f utf-8 -t ") + via, text);
    // Stops the test on failure because the second run takes this output as its input.
    ASSERT_EQ(a.status, 0) << via << a.err;
    ToolRun b = tool(std::string("convert -f ") + via + " -t 4", a.out);
    EXPECT_EQ(b.status, 0) << via << b.err;
    EXPECT_EQ(b.out, text) << via;
  }
  const std::string latin = "caf\xC3\xA9 \xC5\xA1\xC4\x8D";
  ToolRun l2 = tool("convert -f utf-8 -t iso-8859-2", latin);
  EXPECT_EQ(l2.status, 0);
  EXPECT_EQ(l2.out, "caf\xE9 \xB9\xE8");
  ToolRun back = tool("convert -f iso-8859-2 -t utf-8", l2.out);
  EXPECT_EQ(back.out, latin);
  ToolRun sj = tool("convert -f utf-8 -t shift_jis", "\xE6\x97\xA5");
  EXPECT_EQ(sj.out, "\x93\xFA");
  ToolRun bom = tool("convert -f utf-8 -t utf-8 --bom", "a");
  EXPECT_EQ(bom.out, "\xEF\xBB\xBF" "a");
  ToolRun gsm = tool("convert -f utf-8 -t NSGSM0338StringEncoding --bom --lossy", "\xE2\x82\xAC");
  EXPECT_EQ(gsm.status, 0);
  // The byte order mark has no place in this encoding, so --lossy turns it into "?". The euro sign
  // does have one, as the two-byte escape sequence 1B 65.
  EXPECT_EQ(gsm.out, "?\x1B\x65");
}

TEST(UnicodeTool, ExitStatuses) {
  ov::AutoreleasePool pool;
  // Status 1 means the data could not be converted, 2 that the command line was wrong. Positions
  // count characters from 0: in "ab" followed by U+00E9 the failing one is character 2. U+1F600 is
  // reported as one character, not as two surrogates.
  const struct {
    const char *args;
    const char *input;
    int status;
    const char *err; // standard error exactly, or the start of it with a usage text
    bool prefix;
  } rows[] = {
      {"convert -f utf-8 -t ascii", "ab\xC3\xA9", 1,
       "ovtool convert: character U+00E9 (character 2) cannot be encoded in NSASCIIStringEncoding\n", false},
      {"convert -f utf-8 -t iso-8859-1", "ab\xF0\x9F\x98\x80", 1,
       "ovtool convert: character U+1F600 (character 2) cannot be encoded in NSISOLatin1StringEncoding\n", false},
      {"convert -f ascii -t utf-8", "ab\xE9", 1, "ovtool convert: input is not valid NSASCIIStringEncoding after 2 characters\n", false},
      {"convert -f utf-8 -t utf-16", "abc\xC0\x80", 1,
       "ovtool convert: input is not valid NSUTF8StringEncoding after 3 characters\n", false},
      {"convert -f nosuch -t utf-8", "", 2, "ovtool convert: unknown encoding 'nosuch'\n", false},
      {"convert -f 6 -t utf-8", "", 2, "ovtool convert: encoding NSSymbolStringEncoding is not supported\n", false},
      {"convert -f 99 -t utf-8", "", 2, "ovtool convert: unknown encoding '99'\n", false},
      {"convert -f utf-8", "", 2, "ovtool convert: both -f and -t are needed\n", true},
      {"convert -f utf-8 -t utf-8 --nope", "", 2, "ovtool convert: unknown option '--nope'\n", true},
      {"convert -f utf-8 -t ascii --lossy", "ab", 0, "", false},
  };
  for (auto &r : rows) {
    ToolRun x = tool(r.args, r.input);
    EXPECT_EQ(x.status, r.status) << r.args;
    if (r.prefix) {
      EXPECT_EQ(x.err.substr(0, strlen(r.err)), r.err) << r.args;
    } else {
      EXPECT_EQ(x.err, r.err) << r.args;
    }
    // A failed run must leave standard output empty, even where the input began with convertible
    // text such as "ab".
    if (r.status) {
      EXPECT_EQ(x.out, "") << r.args;
    }
  }
}

TEST(UnicodeTool, Encodings) {
  ov::AutoreleasePool pool;
  // Raw, because the line about the ignored row is itself checked here.
  ToolRun t = tool("encodings", "", true);
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.err, kErrorLine);
  EXPECT_EQ(t.out.substr(0, 48), "1  NSASCIIStringEncoding  ASCII  supported  byte");
  // Columns are two spaces apart, so an empty iconv name leaves four spaces in a row.
  EXPECT_NE(t.out.find("\n6  NSSymbolStringEncoding    unsupported  multi\n"), std::string::npos);
  EXPECT_NE(t.out.find("\n22  NSISOCyrillicStringEncoding  ISO-8859-5  supported  multi\n"), std::string::npos);
  EXPECT_NE(t.out.find("\n65536  NSProprietaryStringEncoding    unsupported  multi\n"), std::string::npos);
  // Unsupported rows such as 6 and 65536 are printed too, so this is more than the 34 entries of
  // the available list.
  EXPECT_EQ(std::count(t.out.begin(), t.out.end(), '\n'), 37);
  ToolRun j = tool("encodings --json", "");
  EXPECT_EQ(j.status, 0);
  const std::string first =
      "[{\"number\":1,\"name\":\"NSASCIIStringEncoding\",\"iconv\":\"ASCII\",\"supported\":true,\"eightBit\":true},";
  EXPECT_EQ(j.out.substr(0, first.size()), first);
  EXPECT_NE(j.out.find("{\"number\":65,\"name\":\"NSGSM0338StringEncoding\",\"iconv\":\"\",\"supported\":true,"
                       "\"eightBit\":false}"),
            std::string::npos);
  EXPECT_EQ(j.out.back(), '\n');
  EXPECT_EQ(tool("encodings --bad", "").status, 2);
}

} // namespace
