// printf-style formatting into UTF-16, plus %@.
//
// A directive is parsed into a Spec; numeric conversions are handed back to
// snprintf with width and precision spelled out as numbers (so `*` never
// reaches the C library), text conversions are padded here in UTF-16 units.
// Formats with positional arguments are read twice: once to learn the type
// of every argument position, once to print from the fetched values.
#include <Foundation/OVFormat.h>

#include <locale.h>
#include <stdio.h>
#include <wchar.h>

#include <stdexcept>
#include <vector>

namespace ov::text {

namespace {

enum class Len : uint8_t { none, hh, h, l, ll, L, j, z, t };

// Names the type va_arg must be given, not the type printed: char and short arguments arrive
// promoted to int, so they share Int with plain %d.
enum class ArgType : uint8_t { unknown, Int, Long, LongLong, IntMax, Size, Ptrdiff, Double, LongDouble, Pointer, WInt };

struct Spec {
  size_t begin = 0, end = 0; // the directive is format[begin, end)
  bool minus = false, plus = false, space = false, hash = false, zero = false, quote = false, altDigits = false;
  // For width and precision, -1 means not given, while precision 0 is a real value. Parsing a '*'
  // sets only the star flag; the number is filled in once the arguments are read.
  int width = -1;
  bool widthStar = false;
  int widthArg = 0;
  int precision = -1;
  bool precisionStar = false;
  int precisionArg = 0;
  Len len = Len::none;
  char16_t conv = 0;
  int arg = 0; // positional argument index, 1-based; 0 when sequential
};

struct Arg {
  ArgType type = ArgType::unknown;
  union {
    intmax_t i;
    double d;
    long double ld;
    void *p;
  };
  Arg() : i(0) {}
};

// Caps the vector of argument types, which is sized by the highest index in the format:
// %2000000000$d would otherwise ask for two billion slots.
constexpr int kMaxPositional = 4096;

bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

// Reads a decimal number; false when it overflows an int.
bool readNumber(const char16_t *f, size_t n, size_t &i, int &value) {
  // No digits at all gives 0 and true, which is how "%.f" gets precision 0. The test after each
  // digit also keeps v itself from overflowing, however long the run.
  long long v = 0;
  while (i < n && isDigit(f[i])) {
    v = v * 10 + (f[i] - '0');
    if (v > 0x7fffffff) return false;
    ++i;
  }
  value = static_cast<int>(v);
  return true;
}

// Parses the directive at f[i] == '%'. On success spec.end is set.
bool parseSpec(const char16_t *f, size_t n, size_t i, Spec &s) {
  s = Spec();
  s.begin = i++;
  // Leading digits may be an argument index or a width, and only a '$' after them tells. "%2$5d"
  // sets arg 2 and goes on at the 5; in "%25d" the position i is left alone and the digits are
  // read again as the width. 0 is excluded because it is a flag.
  if (i < n && f[i] >= '1' && f[i] <= '9') {
    size_t j = i;
    int v;
    if (!readNumber(f, n, j, v)) return false;
    if (j < n && f[j] == '$') {
      s.arg = v;
      i = j + 1;
    }
  }
  for (; i < n; ++i) {
    char16_t c = f[i];
    if (c == '-') s.minus = true;
    else if (c == '+') s.plus = true;
    else if (c == ' ') s.space = true;
    else if (c == '#') s.hash = true;
    else if (c == '0') s.zero = true;
    else if (c == '\'') s.quote = true;
    else if (c == 'I') s.altDigits = true;
    else break;
  }
  if (i < n && f[i] == '*') {
    s.widthStar = true;
    ++i;
    if (i < n && isDigit(f[i])) {
      size_t j = i;
      int v;
      if (!readNumber(f, n, j, v) || j >= n || f[j] != '$' || v == 0) return false;
      s.widthArg = v;
      i = j + 1;
    }
  } else if (i < n && isDigit(f[i])) {
    if (!readNumber(f, n, i, s.width)) return false;
  }
  if (i < n && f[i] == '.') {
    ++i;
    if (i < n && f[i] == '*') {
      s.precisionStar = true;
      ++i;
      if (i < n && isDigit(f[i])) {
        size_t j = i;
        int v;
        if (!readNumber(f, n, j, v) || j >= n || f[j] != '$' || v == 0) return false;
        s.precisionArg = v;
        i = j + 1;
      }
    } else {
      s.precision = 0;
      if (!readNumber(f, n, i, s.precision)) return false;
    }
  }
  if (i < n) {
    switch (f[i]) {
    case 'h':
      if (i + 1 < n && f[i + 1] == 'h') {
        s.len = Len::hh;
        i += 2;
      } else {
        s.len = Len::h;
        ++i;
      }
      break;
    case 'l':
      if (i + 1 < n && f[i + 1] == 'l') {
        s.len = Len::ll;
        i += 2;
      } else {
        s.len = Len::l;
        ++i;
      }
      break;
    case 'q': s.len = Len::ll; ++i; break;
    case 'L': s.len = Len::L; ++i; break;
    case 'j': s.len = Len::j; ++i; break;
    case 'z':
    case 'Z': s.len = Len::z; ++i; break;
    case 't': s.len = Len::t; ++i; break;
    default: break;
    }
  }
  // A format that ends before the conversion letter, such as "%5l", holds no directive; run then
  // prints the '%' and the rest as plain text.
  if (i >= n) return false;
  char16_t c = f[i];
  switch (c) {
  case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
  case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
  case 'c': case 's': case 'p': case 'n': case '%': case '@': case 'C': case 'S':
    break;
  default:
    return false;
  }
  s.conv = c;
  s.end = i + 1;
  return true;
}

ArgType typeOf(const Spec &s) {
  switch (s.conv) {
  case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
    // hh and h fall to Int because of argument promotion, and emitInteger narrows them later.
    // Unsigned conversions share the signed types here and are converted to unsigned when printed.
    switch (s.len) {
    case Len::l: return ArgType::Long;
    case Len::ll: case Len::L: return ArgType::LongLong;
    case Len::j: return ArgType::IntMax;
    case Len::z: return ArgType::Size;
    case Len::t: return ArgType::Ptrdiff;
    default: return ArgType::Int;
    }
  case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
    return s.len == Len::L ? ArgType::LongDouble : ArgType::Double;
  case 'c': return s.len == Len::l ? ArgType::WInt : ArgType::Int;
  case 'C': return ArgType::Int;
  case '%': return ArgType::unknown;
  default: return ArgType::Pointer; // s S p n @
  }
}

struct VaBox {
  va_list ap;
};

// Fills a rather than returning it: a union with a long double passed by
// value draws an ABI note from the compiler on every call site.
void fetch(VaBox &va, ArgType t, Arg &a) {
  a.type = t;
  switch (t) {
  // An index that no directive uses still occupies a place in the list. With "%1$d %3$d" the
  // second argument is read as an int only to get to the third.
  case ArgType::unknown:
  case ArgType::Int: a.i = va_arg(va.ap, int); break;
  case ArgType::WInt: a.i = static_cast<intmax_t>(va_arg(va.ap, wint_t)); break;
  case ArgType::Long: a.i = va_arg(va.ap, long); break;
  case ArgType::LongLong: a.i = va_arg(va.ap, long long); break;
  case ArgType::IntMax: a.i = va_arg(va.ap, intmax_t); break;
  case ArgType::Size: a.i = static_cast<intmax_t>(va_arg(va.ap, size_t)); break;
  case ArgType::Ptrdiff: a.i = va_arg(va.ap, ptrdiff_t); break;
  case ArgType::Double: a.d = va_arg(va.ap, double); break;
  case ArgType::LongDouble: a.ld = va_arg(va.ap, long double); break;
  case ArgType::Pointer: a.p = va_arg(va.ap, void *); break;
  }
}

// Switches the thread to the C locale while numbers are printed, so "%f"
// always writes a '.' whatever locale the program chose.
class CLocaleScope {
public:
  ~CLocaleScope() {
    if (saved_) uselocale(saved_);
  }
  // Entered at the first number and left when the Formatter is destroyed, so text-only formats
  // never switch. Repeated calls do nothing, which keeps saved_ as the program's own locale. If
  // the C locale cannot be created, numbers print in the current one.
  void enter() {
    if (saved_) return;
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c) saved_ = uselocale(c);
  }

private:
  locale_t saved_ = nullptr;
};

class Formatter {
public:
  Formatter(UnitBuffer &out, DescribeFn describe, void *context, size_t maxUnits)
      : out_(out), describe_(describe), context_(context), start_(out.length), max_(maxUnits) {}

  void run(const char16_t *f, size_t n, va_list args) {
    // Works on a copy so the caller's va_list is not advanced, and End closes it even when
    // formatting throws.
    VaBox va;
    va_copy(va.ap, args);
    struct End {
      VaBox &v;
      ~End() { va_end(v.ap); }
    } end{va};

    bool positional = false;
    std::vector<Arg> posArgs;
    // A format whose indexes cannot be served prints its positional directives as they stand.
    if (!scanPositional(f, n, positional, posArgs)) posArgs.clear();
    else if (positional) fetchPositional(va, posArgs);

    size_t i = 0;
    while (i < n) {
      size_t pct = i;
      while (pct < n && f[pct] != '%') ++pct;
      appendUnits(f + i, pct - i);
      if (pct >= n) break;
      Spec s;
      if (!parseSpec(f, n, pct, s)) {
        // Not a directive: copy the '%' and go on after it.
        appendUnits(f + pct, 1);
        i = pct + 1;
        continue;
      }
      i = s.end;
      if (s.conv == '%') {
        appendUnit('%');
        continue;
      }
      Arg value;
      if (positional) {
        // Indexes are 1-based and slot 0 is unused. After a failed scan the list is empty, so no
        // index is known and the directives print as written. In a usable positional format the
        // same happens to a directive that has no index, or whose '*' has none.
        auto known = [&](int k) { return k > 0 && static_cast<size_t>(k) < posArgs.size(); };
        if (!known(s.arg) || (s.widthStar && !known(s.widthArg)) || (s.precisionStar && !known(s.precisionArg))) {
          appendUnits(f + s.begin, s.end - s.begin);
          continue;
        }
        if (s.widthStar) applyWidth(s, static_cast<int>(posArgs[static_cast<size_t>(s.widthArg)].i));
        if (s.precisionStar) applyPrecision(s, static_cast<int>(posArgs[static_cast<size_t>(s.precisionArg)].i));
        value = posArgs[static_cast<size_t>(s.arg)];
      } else {
        // Reached with an index only on a star, as in "%*2$d". The directive prints as written and
        // takes no argument, so the following ones stay in step.
        if (s.arg || s.widthArg || s.precisionArg) {
          appendUnits(f + s.begin, s.end - s.begin);
          continue;
        }
        if (s.widthStar) applyWidth(s, va_arg(va.ap, int));
        if (s.precisionStar) applyPrecision(s, va_arg(va.ap, int));
        fetch(va, typeOf(s), value);
      }
      emit(s, value);
    }
  }

private:
  static void applyWidth(Spec &s, int w) {
    // A negative width is the '-' flag and its magnitude.
    if (w < 0) {
      s.minus = true;
      // The lowest int has no positive counterpart, so it is clamped to the highest instead of
      // negated. Other values just change sign: -8 gives '-' and width 8.
      w = w == INT32_MIN ? 0x7fffffff : -w;
    }
    s.width = w;
  }
  static void applyPrecision(Spec &s, int p) { s.precision = p < 0 ? -1 : p; }

  // Learns argument types for positional formats. False when the format is
  // not usable in positional mode (an index out of range).
  bool scanPositional(const char16_t *f, size_t n, bool &positional, std::vector<Arg> &args) {
    positional = false;
    std::vector<ArgType> types;
    auto note = [&](int index, ArgType t) {
      if (index <= 0 || index > kMaxPositional) return false;
      if (static_cast<size_t>(index) >= types.size()) types.resize(static_cast<size_t>(index) + 1, ArgType::unknown);
      if (types[static_cast<size_t>(index)] == ArgType::unknown) types[static_cast<size_t>(index)] = t;
      return true;
    };
    for (size_t i = 0; i < n; ++i) {
      if (f[i] != '%') continue;
      Spec s;
      if (!parseSpec(f, n, i, s)) continue;
      // Lands on the last character of the directive, so the loop's ++i moves past it. A failed
      // parse skips only the '%', as run does.
      i = s.end - 1;
      if (s.conv == '%' || !s.arg) continue;
      positional = true;
      if (!note(s.arg, typeOf(s))) return false;
      if (s.widthArg && !note(s.widthArg, ArgType::Int)) return false;
      if (s.precisionArg && !note(s.precisionArg, ArgType::Int)) return false;
    }
    if (!positional) return true;
    args.resize(types.size());
    for (size_t k = 1; k < types.size(); ++k) args[k].type = types[k];
    return true;
  }

  void fetchPositional(VaBox &va, std::vector<Arg> &args) {
    // va_arg can only go forward, so the arguments are read once in index order; the directives
    // may then use them in any order and repeatedly.
    for (size_t k = 1; k < args.size(); ++k) fetch(va, args[k].type, args[k]);
  }

  void checkRoom(size_t k) {
    // Testing k against max_ first keeps max_ - k from wrapping around. With max_ 10 and k 4, up
    // to 6 units may already be there.
    if (k > max_ || out_.length - start_ > max_ - k) throw std::length_error("formatted string too long");
  }
  void appendUnits(const char16_t *p, size_t k) {
    checkRoom(k);
    out_.append(p, k);
  }
  void appendUnit(char16_t c) {
    checkRoom(1);
    out_.push(c);
  }
  void appendAscii(const char *p, size_t k) {
    checkRoom(k);
    char16_t *o = out_.grow(k);
    for (size_t i = 0; i < k; ++i) o[i] = static_cast<unsigned char>(p[i]);
    out_.length += k;
  }
  void pad(size_t k) {
    checkRoom(k);
    out_.fill(u' ', k);
  }

  // Pads text appended since mark to the directive's width.
  void padFrom(size_t mark, const Spec &s) {
    size_t len = out_.length - mark;
    if (s.width < 0 || static_cast<size_t>(s.width) <= len) return;
    size_t extra = static_cast<size_t>(s.width) - len;
    checkRoom(extra);
    // With '-' the spaces go after the text. Otherwise the text is moved up to make room in front:
    // "ab" at width 5 moves by three units. The '0' flag has no effect, as text is padded with
    // spaces.
    if (s.minus) {
      out_.fill(u' ', extra);
      return;
    }
    out_.grow(extra);
    memmove(out_.data + mark + extra, out_.data + mark, len * sizeof(char16_t));
    for (size_t i = 0; i < extra; ++i) out_.data[mark + i] = u' ';
    out_.length += extra;
  }

  // Limits text appended since mark to the precision, then pads it.
  void finishText(size_t mark, const Spec &s) {
    if (s.precision >= 0 && out_.length - mark > static_cast<size_t>(s.precision))
      out_.length = mark + static_cast<size_t>(s.precision);
    padFrom(mark, s);
  }

  void appendCodePoint(uint32_t c) {
    if (c > 0x10FFFF || c - 0xD800u < 0x800u) c = 0xFFFD;
    if (c >= 0x10000) {
      c -= 0x10000;
      appendUnit(static_cast<char16_t>(0xD800 + (c >> 10)));
      appendUnit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      appendUnit(static_cast<char16_t>(c));
    }
  }

  // A nil string argument prints "(null)", padded like any text.
  bool appendedNull(const void *str, const Spec &s) {
    if (str) return false;
    // The text goes through finishText, so the precision applies here too: "%.3s" with a null
    // pointer prints "(nu".
    size_t mark = out_.length;
    appendAscii("(null)", 6);
    finishText(mark, s);
    return true;
  }

  static size_t precisionLimit(const Spec &s) {
    return s.precision >= 0 ? static_cast<size_t>(s.precision) : static_cast<size_t>(-1);
  }

  void appendCString(const char *str, const Spec &s) {
    if (appendedNull(str, s)) return;
    size_t mark = out_.length;
    // The precision counts bytes here. strnlen stops at it, so a string without a terminator can
    // be printed if the precision stays within its bytes.
    size_t n = s.precision >= 0 ? strnlen(str, static_cast<size_t>(s.precision)) : strlen(str);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(str);
    checkRoom(n);
    char16_t *o = out_.grow(n);
    size_t k = utf8ToUtf16(b, n, o);
    if (k == npos && s.precision >= 0) {
      // The precision may have cut the last character: drop its start.
      size_t cut = n;
      // Steps back over continuation bytes to the lead byte. "%.3s" of "a€" sees 61 E2 82: cut
      // goes from 3 to 2, E2 is a lead byte, and only the one byte before it is decoded, giving
      // "a".
      for (int back = 0; back < 3 && cut > 0 && (b[cut - 1] & 0xC0) == 0x80; ++back) --cut;
      if (cut > 0 && b[cut - 1] >= 0xC0) k = utf8ToUtf16(b, cut - 1, o);
    }
    if (k == npos) {
      latin1ToUtf16(b, n, o); // not UTF-8: every byte stands for itself
      k = n;
    }
    out_.length += k;
    padFrom(mark, s);
  }

  void appendUnicharString(const char16_t *str, const Spec &s) {
    if (appendedNull(str, s)) return;
    size_t mark = out_.length;
    size_t limit = precisionLimit(s);
    size_t n = 0;
    while (n < limit && str[n]) ++n;
    appendUnits(str, n);
    padFrom(mark, s);
  }

  void appendWideString(const wchar_t *str, const Spec &s) {
    if (appendedNull(str, s)) return;
    size_t mark = out_.length;
    size_t limit = precisionLimit(s);
    for (size_t i = 0; str[i] && out_.length - mark < limit; ++i) appendCodePoint(static_cast<uint32_t>(str[i]));
    finishText(mark, s);
  }

  void appendObject(void *object, const Spec &s) {
    size_t mark = out_.length;
    if (!object) appendAscii("(null)", 6);
    else if (describe_) describe_(context_, object, out_);
    else appendAscii("(object)", 8);
    // The callback appends to the buffer itself, so the limit can only be checked afterwards.
    if (out_.length - start_ > max_) throw std::length_error("formatted string too long");
    finishText(mark, s);
  }

  // Builds "%<flags><width>.<precision><len><conv>" for snprintf.
  static size_t buildCSpec(char *spec, const Spec &s, const char *len, char conv) {
    size_t k = 0;
    spec[k++] = '%';
    if (s.minus) spec[k++] = '-';
    if (s.plus) spec[k++] = '+';
    if (s.space) spec[k++] = ' ';
    if (s.hash) spec[k++] = '#';
    if (s.zero) spec[k++] = '0';
    if (s.quote) spec[k++] = '\'';
    // Width and precision have at most ten digits each, so the longest spec is 1 + 6 + 10 + 11 + 1
    // + 1 characters and a terminator, 31 of the callers' 64 bytes.
    if (s.width >= 0) k += static_cast<size_t>(snprintf(spec + k, 16, "%d", s.width));
    if (s.precision >= 0) k += static_cast<size_t>(snprintf(spec + k, 16, ".%d", s.precision));
    while (*len) spec[k++] = *len++;
    spec[k++] = conv;
    spec[k] = 0;
    return k;
  }

  template <class T> void appendNumber(const char *spec, T value) {
    char small[256];
    int r = snprintf(small, sizeof small, spec, value);
    if (r < 0) throw std::length_error("formatted number too long");
    size_t need = static_cast<size_t>(r);
    // snprintf returns the full length without the terminator, so need must be below the buffer
    // size for the text to have fitted. "%.300f" of 1.0 needs 302 characters and is printed again
    // into 303 bytes.
    if (need < sizeof small) {
      appendAscii(small, need);
      return;
    }
    checkRoom(need);
    std::vector<char> big(need + 1);
    snprintf(big.data(), big.size(), spec, value);
    appendAscii(big.data(), need);
  }

  void emitInteger(Spec s, const Arg &a) {
    bool isSigned = s.conv == 'd' || s.conv == 'i';
    intmax_t sv = a.i;
    uintmax_t uv = static_cast<uintmax_t>(a.i);
    // Cuts the value to the width the directive names; it is then printed as intmax_t or uintmax_t
    // with 'j', so one spec form serves all lengths. 0x1FF under %hhx becomes 0xFF, and -1 under
    // %u becomes 4294967295.
    switch (s.len) {
    case Len::hh: sv = static_cast<signed char>(sv); uv = static_cast<unsigned char>(uv); break;
    case Len::h: sv = static_cast<short>(sv); uv = static_cast<unsigned short>(uv); break;
    case Len::none: sv = static_cast<int>(sv); uv = static_cast<unsigned int>(uv); break;
    case Len::l: sv = static_cast<long>(sv); uv = static_cast<unsigned long>(uv); break;
    case Len::z: uv = static_cast<size_t>(uv); break;
    default: break;
    }
    char spec[64];
    buildCSpec(spec, s, "j", static_cast<char>(s.conv));
    if (isSigned) appendNumber(spec, sv);
    else appendNumber(spec, uv);
  }

  void emitFloat(Spec s, const Arg &a) {
    // Beyond these precisions %g prints no further digit: clamp so glibc
    // never sizes a work buffer by a silly precision.
    if ((s.conv == 'g' || s.conv == 'G') && s.precision > 17000) s.precision = 17000;
    char spec[64];
    if (a.type == ArgType::LongDouble) {
      buildCSpec(spec, s, "L", static_cast<char>(s.conv));
      appendNumber(spec, a.ld);
    } else {
      buildCSpec(spec, s, "", static_cast<char>(s.conv));
      appendNumber(spec, a.d);
    }
  }

  void emit(Spec &s, const Arg &a) {
    // Refuses an oversized width before snprintf or the padding does any work for it.
    if (s.width > 0) checkRoom(static_cast<size_t>(s.width));
    switch (s.conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': {
      if (s.precision > 0) checkRoom(static_cast<size_t>(s.precision));
      locale_.enter();
      emitInteger(s, a);
      return;
    }
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
      // %g is exempt because its precision limits significant digits and need not lengthen the
      // output.
      if (s.precision > 0 && s.conv != 'g' && s.conv != 'G') checkRoom(static_cast<size_t>(s.precision));
      locale_.enter();
      emitFloat(s, a);
      return;
    }
    case 'c': {
      size_t mark = out_.length;
      if (s.len == Len::l) appendCodePoint(static_cast<uint32_t>(a.i));
      else appendUnit(static_cast<unsigned char>(a.i)); // a byte above 0x7f reads as Latin-1
      padFrom(mark, s);
      return;
    }
    case 'C': {
      size_t mark = out_.length;
      // Takes one UTF-16 unit as it is, so a character beyond 0xFFFF needs two %C directives.
      appendUnit(static_cast<char16_t>(a.i));
      padFrom(mark, s);
      return;
    }
    case 's':
      if (s.len == Len::l) appendWideString(static_cast<const wchar_t *>(a.p), s);
      else appendCString(static_cast<const char *>(a.p), s);
      return;
    case 'S': appendUnicharString(static_cast<const char16_t *>(a.p), s); return;
    case '@': appendObject(a.p, s); return;
    // The address is printed as 0x and hex digits on every platform, so null gives 0x0. Width and
    // '-' apply; precision and the other flags do not.
    case 'p': {
      size_t mark = out_.length;
      char buf[32];
      int k = snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.p)));
      appendAscii(buf, static_cast<size_t>(k));
      padFrom(mark, s);
      return;
    }
    case 'n': {
      if (!a.p) return;
      // Counts the UTF-16 units written since this call began, not what the buffer held before.
      // The length modifier selects the size of the integer stored to, and a null pointer stores
      // nothing.
      size_t count = out_.length - start_;
      switch (s.len) {
      case Len::hh: *static_cast<signed char *>(a.p) = static_cast<signed char>(count); break;
      case Len::h: *static_cast<short *>(a.p) = static_cast<short>(count); break;
      case Len::l: *static_cast<long *>(a.p) = static_cast<long>(count); break;
      case Len::ll: case Len::L: *static_cast<long long *>(a.p) = static_cast<long long>(count); break;
      case Len::j: *static_cast<intmax_t *>(a.p) = static_cast<intmax_t>(count); break;
      case Len::z: *static_cast<size_t *>(a.p) = count; break;
      case Len::t: *static_cast<ptrdiff_t *>(a.p) = static_cast<ptrdiff_t>(count); break;
      default: *static_cast<int *>(a.p) = static_cast<int>(count); break;
      }
      return;
    }
    default: return;
    }
  }

  UnitBuffer &out_;
  DescribeFn describe_;
  void *context_;
  size_t start_;
  size_t max_;
  CLocaleScope locale_;
};

} // namespace

void formatAppend(UnitBuffer &out, const char16_t *format, size_t formatLength, va_list args,
                  DescribeFn describe, void *context, size_t maxUnits) {
  if (!format) return;
  // Restoring the old length is enough to undo a partial result, because text beyond the length is
  // not part of the buffer. This covers exceptions from the describe callback too.
  size_t start = out.length;
  try {
    Formatter(out, describe, context, maxUnits).run(format, formatLength, args);
  } catch (...) {
    out.length = start;
    throw;
  }
}

void formatAppendUtf8(UnitBuffer &out, const char *format, va_list args, DescribeFn describe, void *context,
                      size_t maxUnits) {
  if (!format) return;
  size_t n = strlen(format);
  UnitBuffer f;
  // UTF-8 gives no more units than bytes, so n + 1 units hold the whole converted format.
  f.reserve(n + 1);
  f.length = utf8ToUtf16Lossy(reinterpret_cast<const uint8_t *>(format), n, f.data);
  formatAppend(out, f.data, f.length, args, describe, context, maxUnits);
}

} // namespace ov::text
