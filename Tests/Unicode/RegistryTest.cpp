// The registry: verdicts, names, the list, X11 and locale names; the default
// and native encodings in child processes with their own environment and
// locales built into a scratch directory.
#include "UnicodeTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <thread>

using namespace unitest;

namespace {

// Checks which encodings the registry knows, what it calls them and how it maps X11 and locale
// names to them, then how a process picks its default and native encodings. The lookups run
// directly in the test process. The picks are settled once per process, so choose() forks a child
// for each case, sets up its environment and locale, and gets the two values and the standard
// error text back through pipes. scratchLocales() has to have built the locales before such a
// child can use them.
TEST(UnicodeRegistry, Verdicts) {
  ov::AutoreleasePool pool;
  const struct {
    NSStringEncoding enc;
    bool supported, byte;
    const char *name;
  } rows[] = {
      {0, false, false, "Unknown encoding"},      {65536, false, false, "Unknown encoding"},
      {68, false, false, "Unknown encoding"},     {200, false, false, "Unknown encoding"},
      {6, false, false, "Unknown encoding"},      {4, true, false, "NSUTF8StringEncoding"},
      {22, true, false, "NSISOCyrillicStringEncoding"}, {59, true, true, "NSISOThaiStringEncoding"},
      {2, true, true, "NSNEXTSTEPStringEncoding"}, {65, true, false, "NSGSM0338StringEncoding"},
      {7, true, true, "NSNonLossyASCIIStringEncoding"}, {12, true, false, "NSWindowsCP1252StringEncoding"},
  };
  for (auto &r : rows) {
    EXPECT_EQ(OVPrivateIsEncodingSupported(r.enc) == YES, r.supported) << r.enc;
    EXPECT_EQ(OVPrivateIsByteEncoding(r.enc) == YES, r.byte) << r.enc;
    EXPECT_STREQ(OVPrivateEncodingName(r.enc)->UTF8String(), r.name) << r.enc;
  }
  // Encoding 6 does have a row, marked -1, yet the lookups above treat it like a number that has
  // none: not supported, and "Unknown encoding" as its name.
  EXPECT_EQ(str_encoding_table[5].enc, 6u);
  EXPECT_EQ(str_encoding_table[5].supported, -1);
  // Transliterating names exist where iconv has the encoding; none for NEXTSTEP here.
  EXPECT_STREQ(str_encoding_table[0].lossy, "ASCII//TRANSLIT");
  EXPECT_EQ(str_encoding_table[1].lossy, nullptr);
}

TEST(UnicodeRegistry, AvailableList) {
  ov::AutoreleasePool pool;
  NSStringEncoding *list = OVPrivateAvailableEncodings();
  // Two calls give the same pointer, so the list is shared and a caller must neither free nor
  // change it.
  EXPECT_EQ(list, OVPrivateAvailableEncodings());
  std::vector<NSStringEncoding> v;
  // Zero ends the list, which is why 0 can never be an entry in it.
  for (NSStringEncoding *e = list; *e; e++) v.push_back(*e);
  EXPECT_EQ(v.size(), 34u);
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  for (NSStringEncoding bad : {0u, 6u, 65536u}) EXPECT_EQ(std::count(v.begin(), v.end(), bad), 0);
  EXPECT_EQ(v.front(), 1u);
  EXPECT_EQ(v.back(), 67u);
}

TEST(UnicodeRegistry, X11AndLocaleNames) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(OVEncodingForRegistry(OV_STR("iso8859"), OV_STR("1")), 5u);
  EXPECT_EQ(OVEncodingForRegistry(OV_STR("ISO8859"), OV_STR("2")), 9u);
  EXPECT_EQ(OVEncodingForRegistry(OV_STR("utf-8"), OV_STR("0")), 4u);
  EXPECT_EQ(OVEncodingForRegistry(OV_STR("koi8-r"), OV_STR("")), 50u);
  // For koi8-r an empty and a nil second part give the same answer. A nil first part gives 0, just
  // like an unknown name.
  EXPECT_EQ(OVEncodingForRegistry(OV_STR("koi8-r"), nil), 50u);
  EXPECT_EQ(OVEncodingForRegistry(nil, OV_STR("1")), 0u);
  EXPECT_EQ(OVEncodingForRegistry(OV_STR("bogus"), OV_STR("1")), 0u);
  // A codeset in the name wins over the language: "de_DE" alone gives 5, but "de_DE.ISO-8859-15"
  // gives 63, with or without the "@euro" modifier. Null, "C", "POSIX", an unknown codeset and a
  // bare locale with no known default, such as "uk_UA", all give 0.
  const struct {
    const char *locale;
    NSStringEncoding enc;
  } rows[] = {
      {nullptr, 0}, {"C", 0}, {"POSIX", 0}, {"en_US.UTF-8", 4}, {"en_US.utf8", 4},
      {"de_DE.ISO8859-1", 5}, {"de_DE.ISO-8859-15", 63}, {"en_US.ISO-8859-15", 63},
      {"de_DE.ISO-8859-1", 5}, {"de_DE.ISO-8859-15@euro", 63}, {"ja_JP.EUC-JP", 3}, {"ru_RU.CP1251", 11},
      {"ru_RU.KOI8-R", 50}, {"xx_XX.NOSUCH", 0}, {"de_DE", 5}, {"ja_JP", 3}, {"cs_CZ", 9}, {"et_EE", 5},
      {"uk_UA", 0}, {"xx_YY", 0},
  };
  for (auto &r : rows) EXPECT_EQ(OVEncodingFromLocale(r.locale), r.enc) << (r.locale ? r.locale : "null");
}

// ---------------------------------------------------------------------------
// The default and native choice, once per process: each case in a child.

std::string scratchLocales() {
  // Built on the first call and kept for the whole process. An empty string means that mkdtemp's
  // directory could not be filled, and that result is kept as well.
  static std::string dir = [] {
    char tmpl[] = "/tmp/ovlocalesXXXXXX";
    std::string d = mkdtemp(tmpl);
    for (const char *spec : {"de_DE ISO-8859-15", "uk_UA KOI8-U", "ru_RU KOI8-R"}) {
      std::string s = spec;
      // Splits at the space: "de_DE ISO-8859-15" becomes "de_DE" and "ISO-8859-15", and the locale
      // is written to a directory named "de_DE.ISO-8859-15", the very name the rows pass to
      // setlocale.
      std::string loc = s.substr(0, s.find(' ')), cs = s.substr(s.find(' ') + 1);
      std::string cmd = "localedef -i " + loc + " -f " + cs + " " + d + "/" + loc + "." + cs + " >/dev/null 2>&1";
      if (system(cmd.c_str()) != 0) return std::string();
    }
    // Static because a lambda handed to atexit cannot capture. It is constructed before the
    // handler is registered, so it is destroyed only after the handler has run.
    static std::string removeAtExit = d;
    atexit([] { (void)!system(("rm -rf " + removeAtExit).c_str()); });
    return d;
  }();
  return dir;
}

// Zeros stay in place when the child delivered no result. No row expects 0, so that shows up as a
// mismatch.
struct Choice {
  NSStringEncoding def = 0, nat = 0;
  std::string err;
};

// variable: null leaves ORVANE_STRING_ENCODING unset.
Choice choose(const char *variable, const char *locale, bool threads = false) {
  // C.UTF-8 is not among the locales built here, so it is looked up in the system's usual place
  // and LOCPATH is left alone.
  bool scratch = locale && strcmp(locale, "C.UTF-8") != 0;
  std::string locpath = scratch ? scratchLocales() : std::string();
  int out[2], err[2];
  if (pipe(out) || pipe(err)) return {};
  // The child inherits whatever the parent has already settled. The parent must therefore not ask
  // for the default or native encoding itself before this, or the child would report the parent's
  // choice.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (variable) {
      setenv("ORVANE_STRING_ENCODING", variable, 1);
    } else {
      unsetenv("ORVANE_STRING_ENCODING");
    }
    // Must come before setlocale, which reads LOCPATH when it searches for the locale. With a null
    // locale neither call is made and the child stays in the "C" locale.
    if (scratch) setenv("LOCPATH", locpath.c_str(), 1);
    if (locale) setlocale(LC_CTYPE, locale);
    NSStringEncoding r[2];
    if (threads) {
      NSStringEncoding seen[8][2];
      std::vector<std::thread> ts;
      for (int i = 0; i < 8; i++)
        ts.emplace_back([&seen, i] {
          // Odd threads ask for the native encoding first and even ones for the default, so the
          // first-time setup is entered from both sides at once.
          if (i % 2) {
            seen[i][1] = OVPrivateNativeCStringEncoding();
            seen[i][0] = OVPrivateDefaultCStringEncoding();
          } else {
            seen[i][0] = OVPrivateDefaultCStringEncoding();
            seen[i][1] = OVPrivateNativeCStringEncoding();
          }
        });
      for (auto &t : ts) t.join();
      r[0] = seen[0][0];
      r[1] = seen[0][1];
      // One thread that saw something else turns both results into 0, which the caller's
      // comparison with 50 and 4 then catches.
      for (auto &s : seen)
        if (s[0] != r[0] || s[1] != r[1]) r[0] = r[1] = 0;
    } else {
      r[0] = OVPrivateDefaultCStringEncoding();
      r[1] = OVPrivateNativeCStringEncoding();
    }
    ssize_t w = write(out[1], r, sizeof r);
    // _exit skips the atexit handlers. A normal exit would run the inherited one and delete the
    // scratch locales while the parent still needs them.
    _exit(w == sizeof r ? 0 : 1);
  }
  // The parent must drop its write ends, or the loop reading standard error would never see end of
  // file after the child is gone.
  close(out[1]);
  close(err[1]);
  Choice c;
  NSStringEncoding r[2] = {0, 0};
  if (read(out[0], r, sizeof r) == sizeof r) {
    c.def = r[0];
    c.nat = r[1];
  }
  char buf[512];
  ssize_t n;
  while ((n = read(err[0], buf, sizeof buf)) > 0) c.err.append(buf, (size_t)n);
  close(out[0]);
  close(err[0]);
  int st;
  waitpid(pid, &st, 0);
  return c;
}

TEST(UnicodeDefaultEncoding, ChosenFromEnvironmentAndLocale) {
  ov::AutoreleasePool pool;
  ASSERT_FALSE(scratchLocales().empty()) << "localedef failed";
  // The variable decides the default only; the native encoding follows the locale: KOI8-R under
  // C.UTF-8 gives 50 and 4. A rejected variable falls back to 5 with a warning, not to the locale,
  // so an empty one under C.UTF-8 gives 5 and 4.
  const struct {
    const char *variable, *locale;
    NSStringEncoding def, nat;
    const char *err;
  } rows[] = {
      {nullptr, nullptr, 5, 5, ""},
      {nullptr, "C.UTF-8", 4, 4, ""},
      {nullptr, "de_DE.ISO-8859-15", 63, 63, ""},
      {nullptr, "ru_RU.KOI8-R", 50, 50, ""},
      {nullptr, "uk_UA.KOI8-U", 5, 5, ""},
      {"KOI8-R", "C.UTF-8", 50, 4, ""},
      {"utf-8", nullptr, 4, 5, ""},
      {"nsutf8stringencoding", nullptr, 4, 5, ""},
      {"NSNEXTSTEPStringEncoding", nullptr, 2, 5, ""},
      {"", "C.UTF-8", 5, 4,
       "WARNING:  - encoding not implemented as default c string encoding.\n"
       "  NSISOLatin1StringEncoding set as default.\n"},
      {"bogus", nullptr, 5, 5,
       "WARNING: bogus - encoding not supported.\n  NSISOLatin1StringEncoding set as default.\n"},
      {"NSProprietaryStringEncoding", nullptr, 5, 5,
       "WARNING: NSProprietaryStringEncoding - encoding not implemented as default c string encoding.\n"
       "  NSISOLatin1StringEncoding set as default.\n"},
  };
  const std::string errorLine = "ERROR ... illegal NSStringEncoding value in str_encoding_table. Ignored\n";
  for (auto &r : rows) {
    Choice c = choose(r.variable, r.locale);
    std::string what = std::string(r.variable ? r.variable : "(unset)") + " / " + (r.locale ? r.locale : "C");
    EXPECT_EQ(c.def, r.def) << what;
    EXPECT_EQ(c.nat, r.nat) << what;
    // The table's ignored row is reported when the table is set up, which the
    // child may inherit done.
    if (c.err.compare(0, errorLine.size(), errorLine) == 0) c.err.erase(0, errorLine.size());
    EXPECT_EQ(c.err, r.err) << what;
  }
}

TEST(UnicodeDefaultEncoding, ThreadsAgree) {
  ov::AutoreleasePool pool;
  // A race may not show in a single run. Each round forks a new child, so the setup is raced
  // afresh every time.
  for (int round = 0; round < 5; round++) {
    Choice c = choose("KOI8-R", "C.UTF-8", true);
    EXPECT_EQ(c.def, 50u);
    EXPECT_EQ(c.nat, 4u);
  }
}

} // namespace
