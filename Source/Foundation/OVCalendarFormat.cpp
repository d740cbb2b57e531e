// Calendar-format directives: writing an instant and reading one back.
//
//   %%  a percent sign          %j  day of the year, 001-366
//   %a  short weekday name      %m  month, 01-12
//   %A  full weekday name       %M  minute, 00-59
//   %b  short month name        %p  AM/PM
//   %B  full month name         %S  second, 00-59
//   %c  date and time (%c of the names, "%a %b %d %H:%M:%S %Z %Y")
//   %d  day of the month, 01-31 %w  weekday, 0-6, Sunday 0
//   %e  day of the month, 1-31  %x  date (%x of the names)
//   %F  milliseconds, 000-999   %X  time (%X of the names)
//   %H  hour, 00-23             %y  year without century, 00-99
//   %I  hour, 01-12             %Y  year with century, at least four digits
//   %Z  zone abbreviation       %z  offset from GMT, +HHMM
#include "OVCalendar.h"

#include "OVIcu.h"

#include <math.h>
#include <stdio.h>

namespace ov::cal {

namespace {

// The bytes must be ASCII, since each becomes one UTF-16 unit as it stands.
void appendAscii(std::u16string &out, const char *s) {
  while (*s)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s++)));
}

// Zero-pads the digits to `width`, with the minus sign in front and not counted: at width 4, 5
// gives "0005" and -5 gives "-0005". Longer values are written in full, so year 12345 keeps its
// five digits.
void appendNumber(std::u16string &out, int64_t value, int width) {
  char buf[32];
  if (value < 0)
    snprintf(buf, sizeof buf, "-%0*lld", width, static_cast<long long>(-value));
  else
    snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  appendAscii(out, buf);
}

// Splits the magnitude rather than the signed offset, so the minus sign appears once: -12600 gives
// 3 hours and 30 minutes, written "-0330". Seconds beyond the whole minute are dropped.
void appendOffset(std::u16string &out, int offset) {
  out.push_back(offset < 0 ? u'-' : u'+');
  int a = offset < 0 ? -offset : offset;
  appendNumber(out, a / 3600, 2);
  appendNumber(out, a / 60 % 60, 2);
}

// %c, %x and %X name whole formats; they are expanded once, so a names table
// whose formats mention them again cannot recurse.
std::u16string expandCompound(std::u16string_view format, const Names &names) {
  std::u16string out;
  out.reserve(format.size());
  for (size_t i = 0; i < format.size(); i++) {
    if (format[i] == u'%' && i + 1 < format.size()) {
      char16_t d = format[i + 1];
      const std::u16string *sub = d == u'c'   ? &names.timeDateFormat
                                  : d == u'x' ? &names.dateFormat
                                  : d == u'X' ? &names.timeFormat
                                              : nullptr;
      if (sub != nullptr) {
        out += *sub;
      } else {
        // Other directives are copied as a pair, untouched, for the later pass to interpret. This
        // also keeps "%%" together, so "%%c" still means a percent sign followed by a plain c.
        out.push_back(u'%');
        out.push_back(d);
      }
      i++;
      continue;
    }
    out.push_back(format[i]);
  }
  return out;
}

// Lets formatDate and parseDate skip the copy when nothing needs expanding. It must walk the
// format in the same pairs as expandCompound, or the two would disagree about what is a directive.
bool hasCompound(std::u16string_view format) {
  for (size_t i = 0; i + 1 < format.size(); i++) {
    if (format[i] == u'%') {
      char16_t d = format[i + 1];
      if (d == u'c' || d == u'x' || d == u'X')
        return true;
      i++;
    }
  }
  return false;
}

// An index outside the table gives an empty string, so a bad field adds nothing to the output
// instead of reading past the array.
const std::u16string &pick(const std::u16string *table, int index, int count) {
  static const std::u16string empty;
  return (index >= 0 && index < count) ? table[index] : empty;
}

} // namespace

// Built on the first call, which the language runs once even when threads race for it, and never
// freed, so the reference stays valid for the life of the process.
const Names &englishNames() {
  static const Names *names = [] {
    auto *n = new Names;
    const char *months[12] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};
    const char *weekdays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int i = 0; i < 12; i++) {
      n->months[i] = widen(months[i]);
      // The short forms are the first three letters: "September" gives "Sep". For "May" both forms
      // are the same.
      n->shortMonths[i] = widen(std::string_view(months[i], 3));
    }
    for (int i = 0; i < 7; i++) {
      n->weekdays[i] = widen(weekdays[i]);
      n->shortWeekdays[i] = widen(std::string_view(weekdays[i], 3));
    }
    n->amPm[0] = u"AM";
    n->amPm[1] = u"PM";
    n->timeDateFormat = u"%a %b %d %H:%M:%S %Z %Y";
    n->dateFormat = u"%a %b %d %Y";
    n->timeFormat = u"%H:%M:%S %Z";
    return n;
  }();
  return *names;
}

// Computes the offset and the wall-clock fields once, then walks the format and appends the text
// of each directive. The zone is asked again only for %Z, whose abbreviation depends on the
// instant.
std::u16string formatDate(std::u16string_view format, double t, const Zone &zone, const Names &names) {
  std::u16string expanded;
  if (hasCompound(format)) {
    expanded = expandCompound(format, names);
    // `format` now views `expanded`, which is declared outside this block so that it outlives the
    // loop below.
    format = expanded;
  }
  // NaN becomes 0 and huge values are clamped before the zone is asked, so the offset, the fields
  // and the abbreviation all describe the same instant.
  t = sanitizeInstant(t);
  int offset = zone.offsetAt(t);
  Fields f = breakDownLocal(t + offset);
  std::u16string out;
  out.reserve(format.size() + 16);
  for (size_t i = 0; i < format.size(); i++) {
    char16_t c = format[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    // A lone percent sign at the end has no directive letter and is written as itself; parseDate
    // accepts it in the same way.
    if (i + 1 == format.size()) {
      out.push_back(u'%');
      break;
    }
    char16_t d = format[++i];
    switch (d) {
    case u'%': out.push_back(u'%'); break;
    case u'a': out += pick(names.shortWeekdays, f.dayOfWeek, 7); break;
    case u'A': out += pick(names.weekdays, f.dayOfWeek, 7); break;
    case u'b': out += pick(names.shortMonths, f.month - 1, 12); break;
    case u'B': out += pick(names.months, f.month - 1, 12); break;
    case u'd': appendNumber(out, f.day, 2); break;
    case u'e': appendNumber(out, f.day, 1); break;
    case u'F': appendNumber(out, f.microsecond / 1000, 3); break;
    case u'H': appendNumber(out, f.hour, 2); break;
    // Hours 0 and 12 both show as 12, and 13 shows as 01.
    case u'I': appendNumber(out, f.hour % 12 == 0 ? 12 : f.hour % 12, 2); break;
    case u'j': appendNumber(out, f.dayOfYear, 3); break;
    case u'm': appendNumber(out, f.month, 2); break;
    case u'M': appendNumber(out, f.minute, 2); break;
    case u'p': out += names.amPm[f.hour >= 12 ? 1 : 0]; break;
    case u'S': appendNumber(out, f.second, 2); break;
    case u'w': appendNumber(out, f.dayOfWeek, 1); break;
    // The remainder is shifted to stay in 0-99 for negative years too: -5 % 100 is -5, which
    // becomes 95.
    case u'y': appendNumber(out, ((f.year % 100) + 100) % 100, 2); break;
    case u'Y': appendNumber(out, f.year, 4); break;
    case u'Z': out += widen(zone.abbreviationAt(t)); break;
    case u'z': appendOffset(out, offset); break;
    default:
      // An unknown directive is written out unchanged, and readDirective expects the same two
      // characters back.
      out.push_back(u'%');
      out.push_back(d);
      break;
    }
  }
  return out;
}

// ---- Reading ------------------------------------------------------------------

namespace {

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Directives whose text is made of digits. %Y looks at the one that follows to decide how many
// digits it may take.
bool isNumericDirective(char16_t d) {
  switch (d) {
  case u'd': case u'e': case u'F': case u'H': case u'I': case u'j': case u'm':
  case u'M': case u'S': case u'w': case u'y': case u'Y':
    return true;
  default:
    return false;
  }
}

// A cursor over the text being parsed. A successful read moves past what it matched, but a failed
// one may stop part way, so the caller has to give up rather than try another reading. It holds
// only a view, so the text must outlive it.
class Reader {
public:
  Reader(std::u16string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  // Gives 0 at the end, which is neither a digit nor a sign, so callers can test the result
  // without checking for the end first.
  char16_t peek() const { return atEnd() ? 0 : text_[pos_]; }
  void skipSpaces() {
    while (!atEnd() && isSpace(text_[pos_]))
      pos_++;
  }
  bool literal(char16_t c) {
    if (atEnd())
      return false;
    char16_t t = text_[pos_];
    // Equal units pass without folding; otherwise case is ignored, so a "T" in the format also
    // matches "t" in the text.
    if (t != c && u_foldCase(t, U_FOLD_CASE_DEFAULT) != u_foldCase(c, U_FOLD_CASE_DEFAULT))
      return false;
    pos_++;
    return true;
  }
  // 1 to maxDigits decimal digits.
  bool number(int maxDigits, int64_t &value) {
    int digits = 0;
    value = 0;
    // The digit limit is what separates fields that touch, as in "0315" read by %m%d. It also
    // keeps the value small: the largest limit used here is 9 digits.
    while (digits < maxDigits && !atEnd() && isDigit(text_[pos_])) {
      value = value * 10 + (text_[pos_] - u'0');
      pos_++;
      digits++;
    }
    return digits > 0;
  }
  bool signedNumber(int maxDigits, int64_t &value) {
    bool negative = false;
    if (peek() == u'-' || peek() == u'+') {
      negative = peek() == u'-';
      pos_++;
    }
    if (!number(maxDigits, value))
      return false;
    if (negative)
      value = -value;
    return true;
  }
  // Index of the longest name matching here, case-insensitively; -1 if none.
  int name(const std::u16string *const *tables, int tableCount, int count) {
    int best = -1;
    size_t bestLength = 0;
    for (int t = 0; t < tableCount; t++) {
      for (int i = 0; i < count; i++) {
        const std::u16string &n = tables[t][i];
        // Skips empty names, names that could not beat the best so far and names longer than the
        // text left. Preferring the longest matters for "March": stopping at "Mar" would leave
        // "ch" behind and fail the parse. The last test also keeps the comparison below inside the
        // text.
        if (n.empty() || n.size() <= bestLength || text_.size() - pos_ < n.size())
          continue;
        bool match = true;
        for (size_t k = 0; k < n.size() && match; k++)
          match = u_foldCase(text_[pos_ + k], U_FOLD_CASE_DEFAULT) == u_foldCase(n[k], U_FOLD_CASE_DEFAULT);
        if (match) {
          best = i;
          bestLength = n.size();
        }
      }
    }
    if (best >= 0)
      pos_ += bestLength;
    return best;
  }
  // Letters, digits and the punctuation of zone names ("Europe/Berlin",
  // "GMT+0100", "America/Port-au-Prince").
  std::string zoneToken() {
    std::string out;
    // Zone::named refuses names over 128 bytes, so reading stops there.
    while (!atEnd() && out.size() < 128) {
      char16_t c = text_[pos_];
      bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || isDigit(c) || c == u'/' ||
                c == u'_' || c == u'+' || c == u'-' || c == u':';
      if (!ok)
        break;
      out.push_back(static_cast<char>(c));
      pos_++;
    }
    return out;
  }
  // +hhmm, +hh:mm, +hh, or Z.
  bool offset(int &seconds) {
    if (peek() == u'Z' || peek() == u'z') {
      pos_++;
      seconds = 0;
      return true;
    }
    if (peek() != u'+' && peek() != u'-')
      return false;
    int sign = peek() == u'-' ? -1 : 1;
    pos_++;
    int64_t h = 0, m = 0;
    size_t start = pos_;
    // Both digits are required: "+01" is read, "+1" is refused.
    if (!number(2, h) || pos_ - start != 2)
      return false;
    if (peek() == u':')
      pos_++;
    if (isDigit(peek())) {
      start = pos_;
      if (!number(2, m) || pos_ - start != 2)
        return false;
    }
    // An offset such as +18:30 passes here but is beyond what Zone::fixed accepts; readDirective
    // then fails on the null zone.
    if (h > 18 || m > 59)
      return false;
    seconds = sign * static_cast<int>(h * 3600 + m * 60);
    return true;
  }

private:
  std::u16string_view text_;
  size_t pos_ = 0;
};

// What the directives have gathered so far. Fields keep their defaults when the format does not
// mention them, so a date alone means midnight and a year alone means January 1. The flags tell a
// value that was read from a default.
struct Parsed {
  bool haveYear = false, haveMonth = false, haveDay = false, haveDayOfYear = false;
  bool twelveHour = false;
  int amPm = -1; // 0 AM, 1 PM
  int64_t year = 0, month = 1, day = 1, dayOfYear = 0, hour = 0, minute = 0, second = 0, millis = 0;
  const Zone *zone = nullptr;
  bool haveOffset = false; // the text gave an exact offset (%z, or %Z with an abbreviation)
  int offset = 0;
};

// Reads the text for one directive into `p` and returns false on a mismatch or a value out of
// range. Checks that need several fields, such as the length of the month, wait for parseDate,
// because directives may come in any order.
bool readDirective(Reader &in, char16_t d, char16_t next, const Names &names, Parsed &p) {
  int64_t v = 0;
  switch (d) {
  case u'%':
    return in.literal(u'%');
  case u'Y':
    // Four digits when another number follows at once ("%Y%m%d"); else any.
    if (!in.signedNumber(isNumericDirective(next) ? 4 : 9, v))
      return false;
    p.year = v;
    p.haveYear = true;
    return true;
  case u'y':
    if (!in.number(2, v))
      return false;
    // Two-digit years run from 1969 to 2068: 68 gives 2068 and 69 gives 1969.
    p.year = v < 69 ? 2000 + v : 1900 + v;
    p.haveYear = true;
    return true;
  case u'm':
    if (!in.number(2, v) || v < 1 || v > 12)
      return false;
    p.month = v;
    p.haveMonth = true;
    return true;
  case u'e':
    // Accepts a day padded with spaces, such as " 5".
    in.skipSpaces();
    [[fallthrough]];
  case u'd':
    if (!in.number(2, v) || v < 1 || v > 31)
      return false;
    p.day = v;
    p.haveDay = true;
    return true;
  case u'j':
    if (!in.number(3, v) || v < 1 || v > 366)
      return false;
    p.dayOfYear = v;
    p.haveDayOfYear = true;
    return true;
  case u'H':
    if (!in.number(2, v) || v > 23)
      return false;
    p.hour = v;
    return true;
  case u'I':
    if (!in.number(2, v) || v < 1 || v > 12)
      return false;
    // Kept as 1-12 for now, since %p may come later in the format; parseDate combines the two.
    p.hour = v;
    p.twelveHour = true;
    return true;
  case u'M':
    if (!in.number(2, v) || v > 59)
      return false;
    p.minute = v;
    return true;
  case u'S':
    if (!in.number(2, v) || v > 59)
      return false;
    p.second = v;
    return true;
  case u'F':
    if (!in.number(3, v))
      return false;
    // The digits count milliseconds and are not a decimal fraction: "5" means 5 ms, while "500"
    // means half a second.
    p.millis = v;
    return true;
  case u'w':
    // The weekday number is checked for range and then discarded, as are weekday names below, so a
    // weekday that contradicts the date is not an error.
    return in.number(1, v) && v <= 6;
  case u'a':
  case u'A': {
    // Full and short names share their indexes, so either form is accepted for both directives.
    const std::u16string *tables[2] = {names.weekdays, names.shortWeekdays};
    return in.name(tables, 2, 7) >= 0;
  }
  case u'b':
  case u'B': {
    const std::u16string *tables[2] = {names.months, names.shortMonths};
    int m = in.name(tables, 2, 12);
    if (m < 0)
      return false;
    p.month = m + 1;
    p.haveMonth = true;
    return true;
  }
  case u'p': {
    const std::u16string *tables[1] = {names.amPm};
    int which = in.name(tables, 1, 2);
    if (which < 0)
      return false;
    p.amPm = which;
    return true;
  }
  case u'Z': {
    std::string token = in.zoneToken();
    if (token.empty())
      return false;
    int offset = 0;
    // Abbreviations are tried first because they fix the offset as well as the zone: "EST" means
    // five hours behind GMT even on a July date, when New York is on daylight time. A full name
    // such as "Europe/Berlin" leaves haveOffset false, and the zone's own rules decide.
    const Zone *z = Zone::withAbbreviation(token, &offset);
    p.haveOffset = z != nullptr;
    p.offset = offset;
    if (z == nullptr)
      z = Zone::named(token);
    if (z == nullptr)
      return false;
    p.zone = z;
    return true;
  }
  case u'z': {
    int seconds = 0;
    if (!in.offset(seconds))
      return false;
    p.zone = Zone::fixed(seconds);
    p.haveOffset = true;
    p.offset = seconds;
    return p.zone != nullptr;
  }
  default:
    // Matches the two characters that formatDate writes for a directive it does not know.
    return in.literal(u'%') && in.literal(d);
  }
}

} // namespace

// Matches the text against the format from left to right, then settles the fields together and
// composes the instant. `zone` applies only when the text names none. `result` is written only on
// success.
bool parseDate(std::u16string_view text, std::u16string_view format, const Zone &zone, const Names &names,
               ParseResult &result) {
  std::u16string expanded;
  if (hasCompound(format)) {
    expanded = expandCompound(format, names);
    format = expanded;
  }
  Reader in(text);
  Parsed p;
  for (size_t i = 0; i < format.size(); i++) {
    char16_t c = format[i];
    if (c == u'%' && i + 1 < format.size()) {
      char16_t d = format[i + 1];
      char16_t next = 0;
      // Finds a directive that follows with nothing between: in "%Y%m%d", `next` is m while %Y is
      // read. For "%Y-%m" it stays 0.
      if (i + 3 < format.size() && format[i + 2] == u'%')
        next = format[i + 3];
      if (!readDirective(in, d, next, names, p))
        return false;
      i++;
    } else if (isSpace(c)) {
      // White space in the format matches any amount in the text, including none.
      in.skipSpaces();
    } else if (!in.literal(c)) {
      return false;
    }
  }
  in.skipSpaces();
  // Text left over after the format is used up makes the parse fail, apart from trailing white
  // space.
  if (!in.atEnd())
    return false;

  const Zone &readZone = p.zone != nullptr ? *p.zone : zone;
  // A missing year is taken from the present date in the zone being read, which can differ from
  // the year in GMT around New Year. It has to be known before the leap-year checks below.
  if (!p.haveYear) {
    double t = now();
    p.year = breakDownLocal(t + readZone.offsetAt(t)).year;
  }
  // The day of the year counts only when neither month nor day was read; otherwise those win.
  if (p.haveDayOfYear && !p.haveMonth && !p.haveDay) {
    // Day 366 of a common year would land on January 1 of the next, and the year computed below is
    // not used.
    if (p.dayOfYear > (isLeapYear(p.year) ? 366 : 365))
      return false;
    int64_t y;
    int m, d;
    // Day 60 becomes February 29 in 2024 and March 1 in 2023.
    civilFromDays(daysFromCivil(p.year, 1, 1) + p.dayOfYear - 1, y, m, d);
    p.month = m;
    p.day = d;
  }
  // Refuses dates such as April 31, which composeLocal would otherwise carry over into May.
  if (p.day > daysInMonth(p.year, static_cast<int>(p.month)))
    return false;
  // The remainder turns 12 into 0 first, so 12 AM is 0, 12 PM is 12 and 3 PM is 15. Without %p the
  // hour is taken as morning. A 24-hour value with %p is adjusted only where the two disagree: 3
  // with PM becomes 15, and 12 with AM becomes 0.
  if (p.twelveHour) {
    p.hour %= 12;
    if (p.amPm == 1)
      p.hour += 12;
  } else if (p.amPm == 1 && p.hour < 12) {
    p.hour += 12;
  } else if (p.amPm == 0 && p.hour == 12) {
    p.hour = 0;
  }
  double local = composeLocal(p.year, p.month, p.day, p.hour, p.minute, double(p.second) + p.millis / 1000.0);
  // An exact offset is subtracted directly: 12:00 at +0100 is 11:00 GMT. Otherwise the zone finds
  // the offset that goes with this wall time.
  result.instant = p.haveOffset ? sanitizeInstant(local - p.offset) : readZone.utcFromLocal(local);
  // Null when the text named no zone, so the caller can tell that `zone` was used.
  result.zone = p.zone;
  return true;
}

// ---- Text helpers --------------------------------------------------------------

std::u16string widen(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      // A byte that cannot start a sequence gives one U+FFFD, and reading resumes at the next
      // byte.
      out.push_back(u'\uFFFD');
      i++;
      continue;
    }
    // A sequence cut off by the end of the input gives a single U+FFFD and ends the conversion.
    if (i + n > utf8.size()) {
      out.push_back(u'\uFFFD');
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < n; k++) {
      unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      // Moves on by one byte, not by `n`, so a valid character right after a broken lead byte is
      // still read.
      i++;
      continue;
    }
    if (cp >= 0x10000) {
      // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give
      // 0xD83D and lower ten bits 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// The reverse of widen: joins surrogate pairs and writes each code point as one to four bytes of
// UTF-8.
std::string narrow(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); i++) {
    uint32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form and is replaced by U+FFFD.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

} // namespace ov::cal
