// Formatted strings through the framework's entry points: every directive
// the library's messages use, %@ with objects and nil, the va_list forms.
#include "StringSupport.h"

#include <cstdarg>

using namespace strtest;

namespace {

// Turns a variadic call into the va_list form so the table can use it like the others. The string
// is fully built before va_end, after which ap must not be used.
NSString *viaArguments(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSString *s = pooled(NSString::alloc()->initWithFormatArguments(format, ap));
  va_end(ap);
  return s;
}

// Same path through the initialiser that also takes a locale; passing nullptr must format as the
// plain form does.
NSString *viaLocaleArguments(NSString *format, ...) {
  va_list ap;
  va_start(ap, format);
  NSString *s = pooled(NSString::alloc()->initWithFormatLocaleArguments(format, nullptr, ap));
  va_end(ap);
  return s;
}

// An object whose description is fixed text.
struct Described : NSObject {
  OV_DECLARE_CLASS(Described)
};
// Plain function used as the method body, with the receiver and selector as its leading
// parameters. The é checks that %@ carries non-ASCII description text into the result.
NSString *describedDescription(Described *, SEL) { return OV_STR("<described \u00e9>"); }

struct Case {
  std::string got, want;
};

} // namespace

// Binds the function above to the "description" selector, which is how %@ reaches it in the tests
// below.
OV_REGISTER_CLASS(Described, NSObject) { cls.imp("description", &describedDescription); }

using StringFormat = StringTest;

TEST_F(StringFormat, DirectivesOfTheLibrarysMessages) {
  // new_ hands over an owned reference; pooled takes charge of releasing it, so the object lives
  // through the table below.
  id obj = pooled<objc_object>(reinterpret_cast<id>(Described::new_()));
  const char *text = "Additional data here";
  // The formatting happens while this array is built, so an exception there ends the test before
  // the loop compares anything. Among the rows, nil prints as "(null)" for both %@ and %s, "%*.*s"
  // takes width 4 and precision 4 from the arguments and cuts the text to "Addi", "%2$s %1$s"
  // picks arguments by position, and "%10@" pads "r" with nine spaces. Octal 0644 printed with
  // %03o gives back 644.
  const Case cases[] = {
      {utf8(NSString::stringWithFormat(OV_STR("%@/%@"), OV_STR("text"), OV_STR("plain"))), "text/plain"},
      {utf8(NSString::stringWithFormat(OV_STR("<%@>"), OV_STR("id@host"))), "<id@host>"},
      {utf8(NSString::stringWithFormat(OV_STR("%d.%d"), 1, 1)), "1.1"},
      {utf8(NSString::stringWithFormat(OV_STR("Bad Request: parse failed (%@)"), (id) nullptr)),
       "Bad Request: parse failed ((null))"},
      {utf8(NSString::stringWithFormat(OV_STR("don't know how to load entity '%s' id '%s'"), "x.dtd",
                                       (const char *)nullptr)),
       "don't know how to load entity 'x.dtd' id '(null)'"},
      {utf8(NSString::stringWithFormat(OV_STR("%u|%c|\\%c|%f"), 4000000000u, 'A', 'q', 3.0)), "4000000000|A|\\q|3.000000"},
      {utf8(NSString::stringWithFormat(OV_STR("OVMimeHeader <%0x> -\n"), 0xbeefu)), "OVMimeHeader <beef> -\n"},
      {utf8(NSString::stringWithFormat(OV_STR("No iconv for encoding x%02x"), 7)), "No iconv for encoding x07"},
      {utf8(NSString::stringWithFormat(OV_STR("begin %03o "), 0644)), "begin 644 "},
      {utf8(NSString::stringWithFormat(OV_STR("Additional data (%*.*s) ignored"), 4, 4, text)),
       "Additional data (Addi) ignored"},
      {utf8(NSString::stringWithFormat(OV_STR("[%@ -%@] %@"), OV_STR("OVMimeDocument"), OV_STR("setContent:"), obj)),
       "[OVMimeDocument -setContent:] <described \xC3\xA9>"},
      {utf8(NSString::stringWithFormat(OV_STR("[%@-%@]: bad index %u"), OV_STR("GCArray"), OV_STR("objectAtIndex:"), 7u)),
       "[GCArray-objectAtIndex:]: bad index 7"},
      {utf8(NSString::stringWithFormat(OV_STR("File %s: %d. In [%@ %c%@] %@"), "a.m", 12, OV_STR("C"), '-',
                                       OV_STR("m"), OV_STR("msg"))),
       "File a.m: 12. In [C -m] msg"},
      {utf8(NSString::stringWithFormat(OV_STR("in %s, range { %u, %u } extends beyond size (%u)"), "f", 1u, 2u, 3u)),
       "in f, range { 1, 2 } extends beyond size (3)"},
      {utf8(NSString::stringWithFormat(OV_STR("<i4>%d</i4><double>%f</double>"), -5, 0.25)),
       "<i4>-5</i4><double>0.250000</double>"},
      {utf8(NSString::stringWithFormat(OV_STR("NodeSet (count %d)"), 0)), "NodeSet (count 0)"},
      {utf8(NSString::stringWithFormat(OV_STR("%p"), (void *)0xdeadbeefcafeULL)), "0xdeadbeefcafe"},
      {utf8(NSString::stringWithFormat(OV_STR("%lx|%llu|%zu|%hd"), 0x123456789abcUL, 18446744073709551615ULL,
                                       (size_t)42, (short)-3)),
       "123456789abc|18446744073709551615|42|-3"},
      {utf8(NSString::stringWithFormat(OV_STR("%-6s|%6s|%.2s"), "ab", "ab", "abcdef")), "ab    |    ab|ab"},
      {utf8(NSString::stringWithFormat(OV_STR("%e|%g|%.3f|%+d|% d|%#x"), 1500.0, 0.0001, 2.0 / 3, 5, 5, 255)),
       "1.500000e+03|0.0001|0.667|+5| 5|0xff"},
      {utf8(NSString::stringWithFormat(OV_STR("%2$s %1$s"), "B", "A")), "A B"},
      {utf8(NSString::stringWithFormat(OV_STR("%C%S|%10@|"), 0x20AC, u"\u00E9t\u00E9", OV_STR("r"))),
       "\xE2\x82\xAC\xC3\xA9t\xC3\xA9|         r|"},
      {utf8(NSString::stringWithFormat(OV_STR("100%%"))), "100%"},
      {utf8(viaArguments(OV_STR("at line: %d column: %d ... %@"), 3, 9, OV_STR("err"))), "at line: 3 column: 9 ... err"},
      {utf8(viaLocaleArguments(OV_STR("%s=%@"), "k", (id) nullptr)), "k=(null)"},
      {utf8(pooled(NSString::alloc()->initWithFormat(OV_STR("%d-%@"), 1, OV_STR("x")))), "1-x"},
      {utf8(pooled(NSString::alloc()->initWithFormatLocale(OV_STR("%d-%@"), nullptr, 2, OV_STR("y")))), "2-y"},
      {utf8(OV_STR("abc")->stringByAppendingFormat(OV_STR("-%d-%@"), 3, OV_STR("\u20ac"))), "abc-3-\xE2\x82\xAC"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(StringFormat, FormatTextMayItselfBeWide) {
  // The literal parts of the format, not just its arguments, lie outside Latin-1 here, and the
  // directives must still be found between them.
  NSString *fmt = ns("\xE2\x82\xAC%d \xF0\x9F\x98\x80 %@");
  // The expected literal is split because '5' right after \xAC would be taken as part of the hex
  // escape.
  EXPECT_EQ(utf8(NSString::stringWithFormat(fmt, 5, ns("\xC3\xA9"))), "\xE2\x82\xAC" "5 \xF0\x9F\x98\x80 \xC3\xA9");
  NSMutableString *m = NSMutableString::string();
  // Each pass formats an inner string and appends it through %@, so formatting calls nest and the
  // earlier content must be kept.
  for (int i = 0; i < 3; ++i) m->appendFormat(OV_STR("  name: %@\n"), NSString::stringWithFormat(OV_STR("n%d"), i));
  EXPECT_EQ(utf8(m), "  name: n0\n  name: n1\n  name: n2\n");
  m->appendFormat(OV_STR("%c"), '"');
  EXPECT_EQ(m->characterAtIndex(m->length() - 1), '"');
}

TEST_F(StringFormat, ExceptionsInDescriptionsAndHugeResultsAreClean) {
  // A width beyond the 32-bit string limit is refused, not attempted.
  EXPECT_EQ(raised([] { NSString::stringWithFormat(OV_STR("%2147483647d"), 1); }), "NSInvalidArgumentException");
  NSMutableString *m = NSMutableString::stringWithString(OV_STR("keep"));
  // The refusal has to come before the receiver is touched, which the next check proves: the text
  // is still "keep".
  EXPECT_EQ(raised([&] { m->appendFormat(OV_STR("%2147483647d"), 1); }), "NSInvalidArgumentException");
  EXPECT_EQ(utf8(m), "keep");
  // ov::raise formats its message with the same engine.
  try {
    // The format is a plain C string here, yet %@ still takes an object. 2.25 is exact in binary,
    // so one decimal rounds the tie to even, 2.2, and width 5 adds two spaces; with the space in
    // the format that makes three before the number.
    ov::raise(NSGenericException, "%s %d %@ %5.1f", "msg", 7, OV_STR("obj"), 2.25);
  } catch (const ov::Exception &e) {
    EXPECT_STREQ(e.what(), "NSGenericException: msg 7 obj   2.2");
  }
}
