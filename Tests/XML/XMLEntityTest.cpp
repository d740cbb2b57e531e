// External DTDs and entities: nothing is read unless the caller validates,
// nothing is fetched from the network without the opt-in (a loopback
// server counts the requests), bombs are refused, and the loader finds the
// library's DTDs and DTDs beside the document.
#include "XMLParseSupport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace xmlparse;

namespace {

// Python's http.server on 127.0.0.1 at a port the kernel picks; every
// request path is appended to a log file the test reads.
class LoopbackServer {
public:
  // Fills a scratch directory, starts the server on it and waits until it reports its port. If any
  // step of the start fails, port_ stays 0, so each test must check port() first: with no server
  // running, an empty request log would prove nothing.
  LoopbackServer() {
    char dirTemplate[] = "/tmp/ovxml-entities-XXXXXX";
    dir_ = mkdtemp(dirTemplate);
    writeFile("served.dtd", "<!ELEMENT r (#PCDATA)>\n<!ENTITY fetched \"NETWORK-TEXT\">\n");
    writeFile("pe.txt", "<!ENTITY fetched \"NETWORK-TEXT\">");
    writeFile("ge.txt", "NETWORK-TEXT");
    writeFile("secret.txt", "SECRET-FILE-TEXT");
    writeFile("local.ent", "<!ENTITY leak \"LOCAL-PE-TEXT\">");
    // The log is line buffered and written before the reply, so a path is in the file by the time
    // its client has an answer. The port is flushed at once because output to a pipe would
    // otherwise sit in Python's buffer while the constructor waits for it.
    writeFile("server.py",
              "import http.server, sys\n"
              "log = open(sys.argv[2], 'a', buffering=1)\n"
              "class H(http.server.SimpleHTTPRequestHandler):\n"
              "    def log_message(self, *a): pass\n"
              "    def do_GET(self):\n"
              "        log.write(self.path + '\\n')\n"
              "        super().do_GET()\n"
              "s = http.server.ThreadingHTTPServer(('127.0.0.1', 0), lambda *a: H(*a, directory=sys.argv[1]))\n"
              "print(s.server_address[1], flush=True)\n"
              "s.serve_forever()\n");
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string script = dir_ + "/server.py", log = dir_ + "/requests.log";
      execlp("python3", "python3", script.c_str(), dir_.c_str(), log.c_str(), (char *)nullptr);
      // Reached only when python3 cannot be started. The pipe then closes without a number and the
      // parent's fscanf fails instead of waiting.
      _exit(127);
    }
    // Without this the parent would hold a write end itself and wait forever on a child that died
    // early.
    close(out[1]);
    FILE *f = fdopen(out[0], "r");
    // Blocks until the number arrives. The server socket is already listening when the script
    // prints it, so a test can connect straight away.
    if (f && fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) fclose(f);
  }
  ~LoopbackServer() {
    // pid_ is still -1 when pipe or fork failed, and kill(-1) would signal every process the user
    // may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  int port() const { return port_; }
  // url() and path() name the same file in two ways, over HTTP and on disk, so a test can tell a
  // network fetch from a local read.
  std::string url(const std::string &name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // One path per line in the order of arrival, or an empty string when no request came in.
  std::string requests() const { return fixtureAt(dir_ + "/requests.log"); }
  void writeFile(const std::string &name, const std::string &text) const {
    FILE *f = fopen((dir_ + "/" + name).c_str(), "w");
    if (!f) return;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

private:
  static std::string fixtureAt(const std::string &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Document and messages are kept in one string so that a single search finds leaked text in
// either.
struct Outcome {
  bool wellFormed;
  std::string text; // the document written out, messages after it
};

// All options are set before the document is fed. The result is copied into a std::string because
// the parser and its strings belong to the pool, which is drained on return.
Outcome parseWith(const std::string &doc, bool substitute, bool validate, bool network = false) {
  ov::AutoreleasePool pool;
  OVXMLParser *p = OVXMLParser::parser();
  p->saveMessages(YES);
  p->substituteEntities(substitute);
  p->doValidityChecking(validate);
  p->allowNetworkEntities(network);
  Outcome o;
  o.wellFormed = feedPieces(p, doc, 0);
  o.text = describe(p) + "\n--\n" + str(p->messages());
  return o;
}

} // namespace

TEST(XMLEntities, NothingExternalIsReadOrFetchedByDefault) {
  LoopbackServer server;
  ASSERT_GT(server.port(), 0);
  ov::LogCapture log;
  const std::string secret = "file://" + server.path("secret.txt");
  // The same attempts by different routes: a general entity, a parameter entity and an external
  // DTD, addressed by file URL, plain path, http and ftp. Each target file holds a marker text, so
  // finding the marker in the outcome shows that the file was read.
  const std::string docs[] = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + server.path("secret.txt") + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + server.url("ge.txt") + "\">]><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + server.url("pe.txt") + "\"> %p;]><r>&fetched;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + server.path("local.ent") + "\"> %p;]><r>&leak;</r>",
      "<!DOCTYPE r SYSTEM \"" + server.url("served.dtd") + "\"><r>&fetched;</r>",
      "<!DOCTYPE r PUBLIC \"-//X//Y\" \"" + server.url("served.dtd") + "\"><r/>",
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"ftp://127.0.0.1:" + std::to_string(server.port()) + "/ge.txt\">]><r>&x;</r>",
  };
  for (const auto &doc : docs) {
    // Without substitution a reference can stay in the tree as a node, with it the replacement
    // text is put in; neither may bring in outside text.
    for (bool substitute : {false, true}) {
      Outcome o = parseWith(doc, substitute, false);
      EXPECT_EQ(o.text.find("SECRET-FILE-TEXT"), std::string::npos) << doc << substitute;
      EXPECT_EQ(o.text.find("NETWORK-TEXT"), std::string::npos) << doc << substitute;
      EXPECT_EQ(o.text.find("LOCAL-PE-TEXT"), std::string::npos) << doc << substitute;
    }
    // Validation reads local files but never the network without the opt-in.
    Outcome v = parseWith(doc, true, true);
    // Only the network marker is looked for here, since a validating parse is allowed to read the
    // two local files.
    EXPECT_EQ(v.text.find("NETWORK-TEXT"), std::string::npos) << doc;
  }
  // Catches a fetch whose text never reached the document. The PUBLIC row, for example, uses no
  // entity, so the searches above could not notice that its DTD was downloaded.
  EXPECT_EQ(server.requests(), "");
}

TEST(XMLEntities, TheNetworkOptInFetchesThroughTheLoader) {
  LoopbackServer server;
  ASSERT_GT(server.port(), 0);
  ov::LogCapture log;
  std::string doc = "<!DOCTYPE r SYSTEM \"" + server.url("served.dtd") + "\"><r>&fetched;</r>";
  // The download goes to a private file of the temporary directory, which
  // is gone once libxml2 has opened it.
  char tmpTemplate[] = "/tmp/ovxml-tmpdir-XXXXXX";
  std::string tmp = mkdtemp(tmpTemplate);
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const char *oldTmp = getenv("TMPDIR");
  std::string saved = oldTmp ? oldTmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  Outcome o = parseWith(doc, true, true, true);
  // Restored before any check, so that a failure cannot leave later tests with the scratch
  // directory as TMPDIR.
  if (oldTmp) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_TRUE(o.wellFormed) << o.text;
  EXPECT_NE(o.text.find("<r>NETWORK-TEXT</r>"), std::string::npos) << o.text;
  // Exact comparison: a DTD loaded twice would show as a second line.
  EXPECT_EQ(server.requests(), "/served.dtd\n");
  // rmdir succeeds only on an empty directory, so this both checks that the download was removed
  // and cleans up.
  EXPECT_EQ(rmdir(tmp.c_str()), 0) << "the temporary directory is not empty";
}

TEST(XMLEntities, BombsAreRefusedWhenSubstituting) {
  ov::LogCapture log;
  // Ten levels, b to k, each made of ten references to the one before. b stands for 10 copies of
  // a, c for 100, and &k; for 10 to the power of 10.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; c++) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    for (int i = 0; i < 10; i++) laughs += std::string("&") + prev + ";";
    laughs += "\">";
    prev = c;
  }
  laughs += "]><r>&k;</r>";
  Outcome o = parseWith(laughs, true, false);
  EXPECT_FALSE(o.wellFormed);
  // No entity here refers back to itself; libxml2 uses this message for excessive expansion as
  // well.
  EXPECT_NE(o.text.find("Detected an entity reference loop"), std::string::npos) << o.text.substr(0, 400);

  // The flat variant, with no nesting to notice: 20000 references to a text of 50000 characters
  // would give 1,000,000,000 characters from a document of about 110 kB.
  std::string quadratic = "<!DOCTYPE r [<!ENTITY a \"" + std::string(50000, 'x') + "\">]><r>";
  for (int i = 0; i < 20000; i++) quadratic += "&a;";
  quadratic += "</r>";
  Outcome q = parseWith(quadratic, true, false);
  EXPECT_FALSE(q.wellFormed);
  // The limit leaves 100,000 bytes above 10,000,000 for the markup and messages around the text.
  EXPECT_LT(q.text.size(), 10100000u); // libxml2's cap on one text node
}

TEST(XMLEntities, ValidationFindsDTDsBesideTheDocumentAndInTheLibrary) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVXMLParser *p = OVXMLParser::parserWithContentsOfFile(ns(dataPath("parse-valid.xml")));
  p->saveMessages(YES);
  p->doValidityChecking(YES);
  p->substituteEntities(YES);
  EXPECT_TRUE(p->parse());
  EXPECT_EQ(str(p->messages()), "");
  EXPECT_EQ(str(p->document()->root()->firstChildElement()->content()), "from the DTD beside me");

  // The system identifier leads nowhere, so the DTD can only be found through the public one. The
  // expected text comes from its greeting entity, which proves that it was really loaded.
  OVXMLParser *q = OVXMLParser::parserWithData(nsdata("<!DOCTYPE example PUBLIC \"-//Orvane//DTD example 1.0//EN\" "
                                                      "\"nowhere/example.dtd\">\n"
                                                      "<example><item id=\"a\">&greeting;</item></example>"));
  q->saveMessages(YES);
  q->doValidityChecking(YES);
  q->substituteEntities(YES);
  EXPECT_TRUE(q->parse());
  EXPECT_EQ(str(q->messages()), "");
  EXPECT_EQ(str(q->document()->root()->firstChildElement()->content()), "hello from the example DTD");
  // Has to stand before the third parser, which is meant to log.
  EXPECT_TRUE(log.lines().empty());

  // An identifier of the library's own that it does not have: the log line,
  // the other searches, then the loader gives up with its own line.
  OVXMLParser *r = OVXMLParser::parserWithData(nsdata("<!DOCTYPE x PUBLIC \"-//Orvane//DTD missing thing 2.0//EN\" "
                                                      "\"missing-dir/none.dtd\"><x/>"));
  r->saveMessages(YES);
  r->doValidityChecking(YES);
  // The result is left aside; what counts here is the line in the log.
  r->parse();
  // The name searched for is taken from the public identifier: in "missing thing 2.0" the spaces
  // become "-" and the dot "_", which gives "missing-thing-2_0".
  EXPECT_TRUE(log.contains("unable to find Orvane DTD - 'missing-thing-2_0' for '-//Orvane//DTD missing thing 2.0//EN'"));
}

TEST(XMLEntities, UnresolvableIdentifiersAreReported) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVXMLParser *p = OVXMLParser::parserWithData(nsdata("<!DOCTYPE x SYSTEM \"gopher://example.invalid/x.dtd\"><x/>"));
  p->saveMessages(YES);
  p->doValidityChecking(YES);
  p->parse();
  // The document gives no public identifier, so the message prints "(null)" in its place.
  EXPECT_TRUE(log.contains("don't know how to load entity 'gopher://example.invalid/x.dtd' id '(null)'"));
}
