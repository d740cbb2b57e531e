// -stringByEscapingXML and -stringByUnescapingXML: one table each, the kinds
// of result, and the round trip of text outside the Basic Multilingual Plane.
#include <OrvaneBase/OrvaneBase.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

NSString *ns(const std::u16string &s) {
  return NSString::stringWithCharacters(reinterpret_cast<const unichar *>(s.data()), static_cast<NSUInteger>(s.size()));
}
std::u16string units(NSString *s) {
  std::u16string out(s->length(), u'\0');
  if (!out.empty()) s->getCharacters(reinterpret_cast<unichar *>(out.data()), NSMakeRange(0, s->length()));
  return out;
}
bool isMutable(NSString *s) { return ov::send<BOOL>(s, OV_SEL(isKindOfClass:), NSMutableString::classObject()); }

struct Case {
  std::u16string in, out;
};

TEST(XMLEscaping, EscapeTable) {
  ov::AutoreleasePool pool;
  const Case cases[] = {
      {u"plain text 123", u"plain text 123"},
      {u"", u""},
      {u"a&b<c>d\"e'f", u"a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {u"\u00e9", u"&#233;"},
      {u"\u0080", u"&#128;"},
      {u"\u20ac", u"&#8364;"},
      {u"\ufffd", u"&#65533;"},
      {std::u16string(u"a\0b", 3), u"ab"},
      {u"a\fb\ufffec\uffffd\x1f", u"abcd"},
      {u"\t\n\r", u"\t\n\r"},
      {u"\U0001F600", u"&#128512;"},       // a surrogate pair is one reference
      {u"x\U0010FFFFy", u"x&#1114111;y"},
      {std::u16string(u"a\xd83d" u"b", 3), u"ab"},     // lone high half dropped
      {std::u16string(u"a\xde00" u"b", 3), u"ab"},     // lone low half dropped
      {std::u16string(u"\xde00\xd83d", 2), u""},       // halves in the wrong order
  };
  for (const Case &c : cases) {
    NSString *r = stringByEscapingXML(ns(c.in));
    EXPECT_EQ(units(r), c.out) << std::string(c.out.begin(), c.out.end());
    EXPECT_FALSE(isMutable(r));
  }
}

TEST(XMLEscaping, UnescapeTable) {
  ov::AutoreleasePool pool;
  const Case cases[] = {
      {u"&lt;&gt;&amp;&quot;&apos;", u"<>&\"'"},
      {u"&#65;", u"A"},
      {u"&#x41;", u"A"},
      {u"&#X41;", u"A"},
      {u"&#0x41;", u"A"},
      {u"&#0X41;", u"A"},
      {u"&#;", u" "},
      {u"&#0;", u" "},
      {u"&#x;", u" "},
      {u"&#1114112;", u" "},                // past U+10FFFF, cut to 16 bits: 0, a space
      {u"&#1114177;", u"A"},                // 0x110041 lies past U+10FFFF: cut to 16 bits
      {u"&#65601;", u"\U00010041"},          // a code point beyond the BMP is a pair
      {u"&#128512;&#x1F600;", u"\U0001F600\U0001F600"},
      {u"&#-1;", u"\uffff"},
      {u"&#  66;", u"B"},                   // -intValue skips white space
      {u"&#x 42;", u"B"},                   // and so does %x
      {u"&#xFFFFFFFFFFFF41;", u"\uffff"},   // hex saturates instead of overflowing
      {u"&#99999999999;", u"\uffff"},       // so does the decimal reading
      {u"&#66abc;", u"B"},
      {u"&nbsp;", u"&nbsp;"},
      {u"&AMP;", u"&AMP;"},
      {u"a & b", u"a & b"},
      {u"a & b &lt; c", u"a & b &lt; c"},
      {u"&amp;lt;", u"&lt;"},
      {u"x&lt;y&gt", u"x<y&gt"},
      {u"&;", u"&;"},
  };
  for (const Case &c : cases) {
    NSString *r = stringByUnescapingXML(ns(c.in));
    EXPECT_EQ(units(r), c.out) << std::string(c.in.begin(), c.in.end());
    EXPECT_TRUE(isMutable(r));
  }
  NSString *plain = stringByUnescapingXML(ns(u"no references"));
  EXPECT_EQ(units(plain), u"no references");
  EXPECT_FALSE(isMutable(plain));
}

TEST(XMLEscaping, RoundTripKeepsEveryValidCharacter) {
  ov::AutoreleasePool pool;
  const std::u16string text = u"<a href=\"x\">caf\u00e9 & \U0001F600 \U00020000 \u20ac 'q'</a>\t\r\n";
  NSString *escaped = stringByEscapingXML(ns(text));
  for (unichar c : units(escaped)) EXPECT_LT(c, 128u);
  EXPECT_EQ(units(stringByUnescapingXML(escaped)), text);
}

TEST(XMLEscaping, RegisteredOnEveryString) {
  ov::AutoreleasePool pool;
  NSString *s = NSMutableString::stringWithUTF8String("<&>");
  EXPECT_EQ(units(ov::send<NSString *>(s, OV_SEL(stringByEscapingXML))), u"&lt;&amp;&gt;");
  EXPECT_EQ(units(ov::send<NSString *>("&lt;"_ns, OV_SEL(stringByUnescapingXML))), u"<");
}

struct ToolRun {
  int status;
  std::string out;
};

// ovtool escape with the arguments given; stdin is `input` read as a printf
// format, when not empty.
ToolRun escapeTool(const std::string &args, const std::string &input = "") {
  std::string cmd = input.empty() ? "" : "printf '" + input + "' | ";
  cmd += std::string(OV_OVTOOL_PATH) + " escape " + args + " 2>/dev/null";
  ToolRun r{-1, ""};
  FILE *f = popen(cmd.c_str(), "r");
  if (!f) return r;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) r.out.append(buf.data(), n);
  int st = pclose(f);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(XMLEscaping, Tool) {
  const struct {
    std::string args, input, out;
    int status;
  } cases[] = {
      {"'a<b' '&' \"caf\xc3\xa9\"", "", "a&lt;b &amp; caf&#233;\n", 0},
      {"--unescape '&lt;&#x1F600;&amp;lt;'", "", "<\xf0\x9f\x98\x80&lt;\n", 0},
      {"", "x > y", "x &gt; y", 0},                  // standard input: no newline added
      {"--unescape", "&quot;q&quot;", "\"q\"", 0},
      {"-- --unescape", "", "--unescape\n", 0},
      {"--bogus", "", "", 2},
      {"", "\\377", "", 1},                          // not UTF-8
  };
  for (const auto &c : cases) {
    ToolRun r = escapeTool(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  EXPECT_EQ(escapeTool("--help").status, 0);
}

} // namespace
