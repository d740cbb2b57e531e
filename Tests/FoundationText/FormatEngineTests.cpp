// The printf engine on its own: every directive against the C library's
// output, the text directives, %@ through the callback, and bad formats.
#include <Foundation/OVFormat.h>

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>

#include <stdexcept>
#include <string>

using namespace ov::text;

namespace {

// Three bytes a unit is enough: a single unit needs at most three, and a surrogate pair needs four
// for its two units. The string is then cut to the bytes actually written.
std::string toUtf8(const UnitBuffer &b) {
  std::string s(b.length * 3 + 1, '\0');
  size_t k = utf16ToUtf8(b.data, b.length, reinterpret_cast<uint8_t *>(s.data()), true);
  s.resize(k);
  return s;
}

// An "object" is a C string; its description is the string in brackets.
void describe(void *, void *object, UnitBuffer &out) {
  // The brackets show that the text came through the callback, and they count towards width and
  // precision. The loop below reads through the pointer, so a null object has to be dealt with
  // before this is called; the %@ test expects a bare (null) for it.
  out.push(u'[');
  const char *s = static_cast<const char *>(object);
  while (*s) out.push(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
  out.push(u']');
}

// The caller owns the argument list and ends it. A std::length_error from the engine passes
// through to the caller.
std::string vfmt(size_t maxUnits, const char *format, va_list ap) {
  UnitBuffer out;
  formatAppendUtf8(out, format, ap, describe, nullptr, maxUnits);
  return toUtf8(out);
}

// Runs the engine with a limit of 2147483646 units, one below the largest int, so ordinary cases
// never meet it.
std::string F(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vfmt(0x7ffffffe, format, ap);
  va_end(ap);
  return s;
}

// The reference output for the same arguments. It is cut at 511 characters, so cases compared
// against it must stay shorter.
std::string C(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[512];
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// The exception is caught here and turned into a marker string, so va_end is still reached and a
// refusal can be compared like any other result.
std::string Limited(size_t maxUnits, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s;
  try {
    s = vfmt(maxUnits, format, ap);
  } catch (const std::length_error &) {
    s = "<too long>";
  }
  va_end(ap);
  return s;
}

struct Case {
  std::string got, want;
};

} // namespace

// Expected text comes from the C library at run time where it has the same directive, so nothing
// depends on a hand-copied hex float or rounding. The short lengths show truncation: 300 as %hhd
// is 300 - 256 = 44, and 70000 as %hd is 70000 - 65536 = 4464. The product 1e310 is beyond a
// double, so narrowing a wider long double would print inf.
TEST(FormatEngine, NumericDirectivesMatchTheCLibrary) {
  const Case cases[] = {
      {F("%d|%i|%u", -42, 7, 4000000000u), C("%d|%i|%u", -42, 7, 4000000000u)},
      {F("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42), C("%5d|%-5d|%05d|%+d|% d", 42, 42, 42, 42, 42)},
      {F("%.3d|%8.3d|%-8.3d|%.0d", 7, 7, 7, 0), C("%.3d|%8.3d|%-8.3d|%.0d", 7, 7, 7, 0)},
      {F("%x|%X|%#x|%#o|%o|%08x", 255, 255, 255, 8, 8, 0xbeef), C("%x|%X|%#x|%#o|%o|%08x", 255, 255, 255, 8, 8, 0xbeef)},
      {F("%hhd|%hhu|%hd|%hu", 300, 300, 70000, 70000), C("%hhd|%hhu|%hd|%hu", 300, 300, 70000, 70000)},
      {F("%ld|%lu|%lld|%llu|%qd", -1L, ~0UL, -9000000000LL, ~0ULL, 5LL),
       C("%ld|%lu|%lld|%llu|%lld", -1L, ~0UL, -9000000000LL, ~0ULL, 5LL)},
      {F("%jd|%zu|%zd|%td|%Zu", (intmax_t)-3, (size_t)12, (ssize_t)-12, (ptrdiff_t)-5, (size_t)9),
       C("%jd|%zu|%zd|%td|%zu", (intmax_t)-3, (size_t)12, (ssize_t)-12, (ptrdiff_t)-5, (size_t)9)},
      {F("%f|%.2f|%10.4f|%-10.1f|%+.0f|%#.0f", 3.0, 2.675, M_PI, 1.25, 2.5, 2.0),
       C("%f|%.2f|%10.4f|%-10.1f|%+.0f|%#.0f", 3.0, 2.675, M_PI, 1.25, 2.5, 2.0)},
      {F("%e|%E|%.3e|%g|%G|%g|%g", 12345.678, 0.000123, 1e100, 0.0001, 1e-10, 100000.0, 1e6),
       C("%e|%E|%.3e|%g|%G|%g|%g", 12345.678, 0.000123, 1e100, 0.0001, 1e-10, 100000.0, 1e6)},
      {F("%a|%A|%.2a", 1.0, 0.5, M_PI), C("%a|%A|%.2a", 1.0, 0.5, M_PI)},
      {F("%f|%F|%f|%5.1f", INFINITY, -INFINITY, NAN, -0.0), C("%f|%F|%f|%5.1f", INFINITY, -INFINITY, NAN, -0.0)},
      {F("%Lf|%.3Le|%Lg", 1.5L, 2.25L, 1e300L * 1e10L), C("%Lf|%.3Le|%Lg", 1.5L, 2.25L, 1e300L * 1e10L)},
      {F("%'d|%'.2f", 1234567, 1234.5), "1234567|1234.50"}, // C locale: no grouping
      {F("%lf", 0.5), "0.500000"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

// A va_list can only be read forwards, yet positional directives may name arguments in any order
// or twice. In "%3$*1$.*2$f" the width is argument 1 (8), the precision argument 2 (2) and the
// value argument 3 (2.5), which gives 2.50 padded to eight.
TEST(FormatEngine, StarsAndPositionalArguments) {
  const Case cases[] = {
      {F("[%*d]", 6, 42), "[    42]"},
      {F("[%*d]", -6, 42), "[42    ]"},           // negative width: left-justified
      {F("[%.*f]", 2, 3.14159), "[3.14]"},
      {F("[%.*f]", -1, 3.5), "[3.500000]"},       // negative precision: as if none
      {F("[%*.*s]", 5, 3, "abcdef"), "[  abc]"},
      {F("[%*.*s]", 0, 4, "no NUL needed here"), "[no N]"},
      {F("%2$s %1$s", "world", "hello"), "hello world"},
      {F("%1$d %1$x %2$.*3$f", 255, 1.5, 1), "255 ff 1.5"},
      {F("%3$*1$.*2$f|", 8, 2, 2.5), "    2.50|"},
      {F("%1$s %s", "x"), "x %s"},                // mixing styles: the plain one stands as written
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatEngine, TextDirectives) {
  // %S reads UTF-16 units up to a zero, while %ls reads wchar_t. The two arrays keep those element
  // sizes apart.
  const char16_t units[] = {u'u', u'n', u'i', 0x20AC, 0};
  // One wchar_t holds U+1F600 here, so the engine has to split it into a surrogate pair.
  const wchar_t wide[] = {L'w', 0x1F600, 0};
  // With %.4s on two euro signs, four bytes cover the first sign and one byte of the second, and
  // that stray byte is dropped. A null %p is checked against a literal because 0x0 is this
  // engine's own form; glibc prints (nil).
  const Case cases[] = {
      {F("%s", "caf\xC3\xA9"), "caf\xC3\xA9"},
      {F("%s", "caf\xE9"), "caf\xC3\xA9"},              // not UTF-8: each byte is Latin-1
      {F("%s|%10s|%-4s|", (const char *)nullptr, (const char *)nullptr, "ab"), "(null)|    (null)|ab  |"},
      {F("[%.3s]", "\xE2\x82\xAC\xE2\x82\xAC"), "[\xE2\x82\xAC]"}, // precision in bytes; the cut character goes
      {F("[%.4s]", "\xE2\x82\xAC\xE2\x82\xAC"), "[\xE2\x82\xAC]"},
      {F("%c%c|%3c|%-3c|", 'o', 'k', 'x', 'y'), "ok|  x|y  |"},
      {F("%c", 0xE9), "\xC3\xA9"},
      {F("%C|%lc|%lc", 0x20AC, (wint_t)0x1F600, (wint_t)0x110000), "\xE2\x82\xAC|\xF0\x9F\x98\x80|\xEF\xBF\xBD"},
      {F("%S|%.2S|%6.2S", units, units, units), "uni\xE2\x82\xAC|un|    un"},
      {F("%ls|%S|%ls", wide, (const char16_t *)nullptr, (const wchar_t *)nullptr),
       "w\xF0\x9F\x98\x80|(null)|(null)"},
      {F("%@ and %@", (void *)"obj", (void *)nullptr), "[obj] and (null)"},
      {F("|%8@|%-8@|%.3@|", (void *)"ab", (void *)"ab", (void *)"abcdef"), "|    [ab]|[ab]    |[ab|"},
      {F("100%% %5%|"), "100% %|"},
      {F("%p|%p", (void *)0x1234, (void *)nullptr), "0x1234|0x0"},
      {F("%0x", 0xabcU), "abc"},
      {F("x%02x", 5), "x05"},
      {F("begin %03o ", 0644), "begin 644 "},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatEngine, CountDirectiveStoresUnitsSoFar) {
  // The -1 values can't be a real count, so a target that was never written shows up.
  int n = -1;
  signed char hh = -1;
  long long ll = -1;
  size_t z = 0;
  // The text before the first %n is five bytes but three units; the dash makes four for the rest.
  // %n itself adds no output.
  std::string s = F("ab\xE2\x82\xAC%n-%hhn%lln%zn", &n, &hh, &ll, &z);
  EXPECT_EQ(s, "ab\xE2\x82\xAC-");
  EXPECT_EQ(n, 3);  // UTF-16 units, not bytes
  EXPECT_EQ(hh, 4);
  EXPECT_EQ(ll, 4);
  EXPECT_EQ(z, 4u);
  EXPECT_EQ(F("x%n", (int *)nullptr), "x"); // a null target is skipped
}

// A malformed directive takes no argument: in "%y %d" the 3 is still there for %d.
TEST(FormatEngine, MalformedDirectivesStandAsWritten) {
  const Case cases[] = {
      {F("50%"), "50%"},
      {F("%y %d", 3), "%y 3"},
      {F("%-"), "%-"},
      {F("%5"), "%5"},
      {F("%99999999999d", 1), "%99999999999d"}, // width beyond an int
      {F("%0$d", 1), "%0$d"},
      {F("%5000$d", 1), "%5000$d"},             // index beyond what can be fetched
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatEngine, LengthLimitIsEnforced) {
  // The limit is inclusive: ten units fit in ten, and the extra ! in the next check goes over.
  EXPECT_EQ(Limited(10, "%s", "0123456789"), "0123456789");
  EXPECT_EQ(Limited(10, "%s!", "0123456789"), "<too long>");
  EXPECT_EQ(Limited(100, "%200d", 1), "<too long>");
  EXPECT_EQ(Limited(100, "%.200d", 1), "<too long>");
  EXPECT_EQ(Limited(100, "%.200f", 1.0), "<too long>");
  EXPECT_EQ(Limited(100, "%@", (void *)"0123456789"), "[0123456789]");
  EXPECT_EQ(Limited(5, "%@", (void *)"0123456789"), "<too long>");
  // The width is one more than the limit, so it has to be refused before any padding of that size
  // is made.
  EXPECT_EQ(Limited(0x7ffffffe, "%2147483647d", 1), "<too long>");
  // A huge precision alone is no reason to refuse. %g drops trailing zeros, so the result is three
  // units long.
  EXPECT_EQ(Limited(1000, "%.1000000000g", 0.5), "0.5");
}

TEST(FormatEngine, Utf16FormatAndAppending) {
  UnitBuffer out;
  out.append(u"pre:", 4);
  const char16_t fmt[] = u"\u20AC%d\u00E9";
  // The length is passed as n and the format is not read up to a terminator, which lets the last
  // call use an array that has none.
  auto call = [&](const char16_t *f, size_t n, ...) {
    va_list ap;
    va_start(ap, n);
    formatAppend(out, f, n, ap, describe, nullptr);
    va_end(ap);
  };
  call(fmt, 4, 12);
  // The earlier four units stay in front, and the formatted part adds four more, making eight.
  EXPECT_EQ(std::u16string(out.data, out.length), u"pre:\u20AC12\u00E9");
  // A NUL unit inside the format is ordinary text.
  const char16_t withNul[] = {u'a', 0, u'b'};
  call(withNul, 3);
  // Eight units from before plus the three of this format, NUL included.
  EXPECT_EQ(out.length, 11u);
}
