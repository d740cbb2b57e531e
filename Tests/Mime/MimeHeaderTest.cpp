// OVMimeHeader and the MIME character classes.
#include "MimeTestSupport.h"

using namespace mimetest;

// The token set is checked by its size and by sample characters, and then set against its
// complement, the two RFC specials sets and whitespace.
TEST(MimeHeader, CharacterClasses) {
  ov::AutoreleasePool pool;
  NSCharacterSet *token = OVMimeTokenSet();
  int members = 0;
  // Going on to 0x2FF instead of stopping at 127 makes a member beyond ASCII show up in the total.
  for (unichar c = 0; c < 0x300; c++) {
    bool in = token->characterIsMember(c);
    members += in;
    EXPECT_EQ(in, !OVMimeNonTokenSet()->characterIsMember(c)) << c;
  }
  // The 94 printable ASCII characters from '!' to '~' less the 15 separators in the next line give
  // 79, so one surplus or missing member fails here even if no sample below names it.
  EXPECT_EQ(members, 79);
  for (char c : std::string("()<>@,;:\\\"/[]?= \x7f\t")) EXPECT_FALSE(token->characterIsMember((unichar)c)) << c;
  for (char c : std::string("!#$%&'*+-.^_`{|}~09AZaz")) EXPECT_TRUE(token->characterIsMember((unichar)c)) << c;
  NSCharacterSet *s822 = OVMimeRFC822Specials(), *s2045 = OVMimeRFC2045Specials();
  for (char c : std::string(".()<>@,;:[]\"\\ \t\r\n")) EXPECT_TRUE(s822->characterIsMember((unichar)c)) << c;
  // These three tell the sets apart: they are specials for RFC 2045 but not for RFC 822, while '.'
  // is the other way round.
  for (char c : std::string("/?=")) {
    EXPECT_FALSE(s822->characterIsMember((unichar)c)) << c;
    EXPECT_TRUE(s2045->characterIsMember((unichar)c)) << c;
  }
  EXPECT_FALSE(s2045->characterIsMember('.'));
  EXPECT_TRUE(s822->characterIsMember(0x01));
  EXPECT_TRUE(OVMimeWhitespace()->characterIsMember(' '));
  EXPECT_FALSE(OVMimeWhitespace()->characterIsMember('a'));
}

TEST(MimeHeader, MakeToken) {
  ov::AutoreleasePool pool;
  // Lower-casing has to come before the filter: the KELVIN SIGN is not ASCII, yet it must yield
  // the 'k' of "key". Filtering first would leave "ey".
  const std::pair<const char *, const char *> cases[] = {
      {"Content-Type", "content-type"}, {"X Mailer", "xmailer"}, {"", ""}, {"(),;", ""},
      {"a\xC3\xA9z", "az"}, {"\xE2\x84\xAA" "ey", "key"}, // KELVIN SIGN lower-cases to k
  };
  for (auto &[in, out] : cases) EXPECT_EQ(str(OVMimeHeader::makeToken(ns(in))), out) << in;
  EXPECT_EQ(OVMimeHeader::makeToken(nil), nil);
  NSString *norm = ns("content-type");
  // Read after norm exists, because making that string may itself add to the pool. The equal count
  // afterwards rules out temporaries that a pointer comparison would miss.
  NSUInteger before = NSAutoreleasePool::autoreleasedObjectCount();
  EXPECT_EQ(OVMimeHeader::makeToken(norm), norm); // nothing to change: the same object, nothing made
  EXPECT_EQ(NSAutoreleasePool::autoreleasedObjectCount(), before);
}

// Literals are remembered once found to be tokens: asking twice, and asking
// for literals that are not tokens, must still answer what the text says.
TEST(MimeHeader, MakeTokenOfLiterals) {
  ov::AutoreleasePool pool;
  for (int round = 0; round < 2; round++) {
    NSString *plain = OV_STR("content-transfer-encoding");
    EXPECT_EQ(OVMimeHeader::makeToken(plain), plain);
    EXPECT_EQ(str(OVMimeHeader::makeToken(OV_STR("Content-Type"))), "content-type");
    EXPECT_EQ(str(OVMimeHeader::makeToken(OV_STR("x mailer"))), "xmailer");
    EXPECT_EQ(str(OVMimeHeader::makeToken(OV_STR("caf\u00e9"))), "caf");
    EXPECT_EQ(str(OVMimeHeader::makeToken(OV_STR(""))), "");
  }
}

// +makeToken: keeps exactly the characters of the token set (its own table
// and the set are built apart).
TEST(MimeHeader, MakeTokenAgreesWithTheTokenSet) {
  ov::AutoreleasePool pool;
  NSCharacterSet *token = OVMimeTokenSet();
  for (unichar c = 1; c < 128; c++) {
    // The trailing 'a' keeps the result from being empty when c is dropped: a space gives "a",
    // while 'A' (65) becomes 97 and gives "aa".
    unichar in[2] = {c, 'a'};
    std::string want = "a";
    if (token->characterIsMember(c)) want.insert(want.begin(), (char)(c >= 'A' && c <= 'Z' ? c + 32 : c));
    EXPECT_EQ(str(OVMimeHeader::makeToken(NSString::stringWithCharacters(in, 2))), want) << c;
  }
}

TEST(MimeHeader, MakeQuoted) {
  ov::AutoreleasePool pool;
  NSString *abc = ns("abc");
  // With NO, quotes are added only where the text needs them, and a plain token comes back as the
  // same object. YES forces them.
  EXPECT_EQ(OVMimeHeader::makeQuoted(abc, NO), abc);
  EXPECT_EQ(str(OVMimeHeader::makeQuoted(abc, YES)), "\"abc\"");
  EXPECT_EQ(str(OVMimeHeader::makeQuoted(ns("a b"), NO)), "\"a b\"");
  // Inside the quotes both '"' and '\' gain a backslash, so the five characters a"b\c grow to
  // seven plus the two quotes.
  EXPECT_EQ(str(OVMimeHeader::makeQuoted(ns("a\"b\\c"), NO)), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(str(OVMimeHeader::makeQuoted(ns(""), YES)), "\"\"");
  NSString *empty = ns("");
  EXPECT_EQ(OVMimeHeader::makeQuoted(empty, NO), empty);
  ov::LogCapture log;
  // The loss is counted per character, not per byte: two accented letters take four bytes but log
  // two lines. The result is quoted although only "az", a valid token, is left.
  EXPECT_EQ(str(OVMimeHeader::makeQuoted(ns("a\xC3\xA9\xC3\xA9z"), NO)), "\"az\"");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"NON ASCII characters not yet implemented",
                                                    "NON ASCII characters not yet implemented"}));
}

TEST(MimeHeader, InitialisersAndAccessors) {
  ov::AutoreleasePool pool;
  ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->init());
  EXPECT_EQ(str(h->name()), "unknown");
  EXPECT_EQ(str(h->value()), "none");
  EXPECT_EQ(h->parameters()->count(), 0u);
  // Both names have nothing left after makeToken:, and a header must not end up nameless, so the
  // default name takes over.
  for (const char *bad : {"", "(),;"}) {
    h->setName(ns(bad));
    EXPECT_EQ(str(h->name()), "unknown") << bad;
  }
  h->setName(ns(" Subject "));
  EXPECT_EQ(str(h->name()), "subject");
  // A nil value reads back as an empty string, not as the "none" that init sets.
  h->setValue(nil);
  EXPECT_EQ(str(h->value()), "");
  NSString *v = ns("kept");
  h->setValue(v);
  EXPECT_EQ(h->value(), v); // stored, not copied
}

TEST(MimeHeader, ParametersAndObjects) {
  ov::AutoreleasePool pool;
  id vals[] = {ov::asId(ns("utf-8")), ov::asId(ns("x.txt"))};
  id keys[] = {ov::asId(ns("Charset")), ov::asId(ns("NAME"))};
  NSDictionary *params = NSDictionary::dictionaryWithObjects(vals, keys, 2);
  // Parameter keys given to the initialiser are normalised too, which is why "Charset" and "NAME"
  // are found in lower case below.
  ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->initWithName(ns("Content-Type"), ns("text/plain"), params));
  EXPECT_EQ(str(ov_cast<NSString>(h->parameterForKey(ns("charset")))), "utf-8");
  EXPECT_EQ(str(ov_cast<NSString>(h->parameterForKey(ns("CHARSET")))), "utf-8");
  EXPECT_EQ(str(ov_cast<NSString>(h->parameterForKey(ns("name")))), "x.txt");
  EXPECT_EQ(h->parameters()->count(), 2u);
  // A nil value removes the entry, and the key is normalised first: "Name" removes what was stored
  // as "NAME".
  h->setParameter(nil, ns("Name"));
  EXPECT_EQ(h->parameterForKey(ns("name")), nil);
  h->setObject(ov::asId(ns("text")), ov::asId(ns("Type")));
  EXPECT_EQ(str(ov_cast<NSString>(h->objectForKey(ov::asId(ns("Type"))))), "text");
  EXPECT_EQ(h->objectForKey(ov::asId(ns("type"))), nil); // object keys are not normalised
  h->setObject(nil, ov::asId(ns("Type")));
  EXPECT_EQ(h->objectForKey(ov::asId(ns("Type"))), nil);
}

TEST(MimeHeader, CopyAndDescription) {
  ov::AutoreleasePool pool;
  ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->initWithName(ns("X-A"), ns("1"), nil));
  h->setParameter(ov::asId(ns("b")), ns("a"));
  h->setObject(ov::asId(ns("o")), ov::asId(ns("K")));
  ov::Ref<OVMimeHeader> c = ov::adopt(ov_cast<OVMimeHeader>(h->copyWithZone(nullptr)));
  EXPECT_NE(c.get(), h.get());
  EXPECT_EQ(str(c->name()), "x-a");
  EXPECT_EQ(str(c->value()), "1");
  EXPECT_EQ(str(ov_cast<NSString>(c->parameterForKey(ns("a")))), "b");
  EXPECT_EQ(str(ov_cast<NSString>(c->objectForKey(ov::asId(ns("K"))))), "o");
  // Changing the copy and then reading the original shows that the two do not share one parameter
  // dictionary.
  c->setParameter(ov::asId(ns("z")), ns("a"));
  EXPECT_EQ(str(ov_cast<NSString>(h->parameterForKey(ns("a")))), "b");
  std::string d = str(h->description());
  char addr[32];
  snprintf(addr, sizeof addr, "%llx", (unsigned long long)(uintptr_t)h.get());
  // rfind with position 0 is a prefix test; the text after "params: " is left open because it
  // comes from the dictionary.
  EXPECT_EQ(d.rfind("OVMimeHeader <" + std::string(addr) + "> -\n  name: x-a\n  value: 1\n  params: ", 0), 0u) << d;
  // The object key is an upper-case 'K' because nothing else in the description contains one: name
  // and parameter key are lower-cased and the address uses lower-case hex digits.
  EXPECT_EQ(d.find("K"), std::string::npos); // objects are not shown
  EXPECT_EQ(d.back(), '\n');
}

TEST(MimeHeader, RespondsToItsSelectors) {
  ov::AutoreleasePool pool;
  ov::Ref<OVMimeHeader> h = ov::adopt(OVMimeHeader::alloc()->init());
  for (const char *sel : {"name", "setValue:", "parameterForKey:", "setParameters:", "rawMimeData", "text",
                          "copyWithZone:", "objects"})
    EXPECT_TRUE(h->respondsToSelector(sel_registerName(sel))) << sel;
  // Goes through the runtime's message dispatch instead of a C++ call, so the class method must be
  // registered under its selector as well.
  NSString *tok = ov::send<NSString *>(OVMimeHeader::classObject(), OV_SEL(makeToken:), ns("A B"));
  EXPECT_EQ(str(tok), "ab");
}
