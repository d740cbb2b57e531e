/*
 * Expands a printf-style format into UTF-16, walking it once and pulling arguments from the
 * va_list in the order the directives need them. C directives are rebuilt as a narrow spec and go
 * through emit, whose snprintf output appendUtf8 then turns into UTF-16; literal text, %C and the
 * description behind %@ are appended directly. A va_list cannot be stepped back, so every
 * directive has to consume exactly the type its letter and length imply, or all later arguments
 * would be misread.
 */
#include "OVStringFormat.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace ov {

void appendUtf8(std::u16string &out, const char *bytes, size_t n) {
  NSString *s = nullptr;
  // The bytes need not end in a NUL, so they are copied into a string that supplies one.
  std::string copy(bytes, n);
  s = NSString::stringWithUTF8String(copy.c_str());
  if (!s) { // not UTF-8: keep the bytes as Latin-1
    // The cast keeps high bytes positive: with a signed char, 0xE9 would otherwise widen to 0xFFE9
    // instead of 0x00E9.
    for (size_t i = 0; i < n; i++) out.push_back((unsigned char)bytes[i]);
    return;
  }
  NSUInteger len = s->length();
  size_t at = out.size();
  // Resizing may move the buffer, so the destination pointer is computed from at only afterwards.
  out.resize(at + len);
  if (len) s->getCharacters(reinterpret_cast<unichar *>(out.data() + at), NSMakeRange(0, len));
}

static void appendString(std::u16string &out, NSString *s) {
  NSUInteger len = s->length();
  size_t at = out.size();
  out.resize(at + len);
  if (len) s->getCharacters(reinterpret_cast<unichar *>(out.data() + at), NSMakeRange(0, len));
}

// Formats one already fetched argument. T must be the promoted type that spec names, since
// snprintf receives it through its own variadic list. Holding the value here also allows a second
// formatting pass without touching the caller's va_list.
template <class T> static void emit(std::u16string &out, const std::string &spec, int width, int precision,
                                    bool hasWidthStar, bool hasPrecStar, T value) {
  char small[128];
  std::vector<char> big;
  int n;
  if (hasWidthStar && hasPrecStar) n = snprintf(small, sizeof small, spec.c_str(), width, precision, value);
  else if (hasWidthStar) n = snprintf(small, sizeof small, spec.c_str(), width, value);
  else if (hasPrecStar) n = snprintf(small, sizeof small, spec.c_str(), precision, value);
  else n = snprintf(small, sizeof small, spec.c_str(), value);
  // A negative result is a formatting error; the directive then adds nothing.
  if (n < 0) return;
  const char *text = small;
  // n excludes the terminator, so 127 characters still fit in small while 128 need the second pass
  // with 129 bytes.
  if ((size_t)n >= sizeof small) {
    big.resize((size_t)n + 1);
    if (hasWidthStar && hasPrecStar) snprintf(big.data(), big.size(), spec.c_str(), width, precision, value);
    else if (hasWidthStar) snprintf(big.data(), big.size(), spec.c_str(), width, value);
    else if (hasPrecStar) snprintf(big.data(), big.size(), spec.c_str(), precision, value);
    else snprintf(big.data(), big.size(), spec.c_str(), value);
    text = big.data();
  }
  appendUtf8(out, text, (size_t)n);
}

void formatString(std::u16string &out, NSString *format, va_list args) {
  NSUInteger n = format->length();
  std::u16string f(n, u'\0');
  if (n) format->getCharacters(reinterpret_cast<unichar *>(f.data()), NSMakeRange(0, n));
  size_t i = 0;
  while (i < n) {
    char16_t c = f[i];
    if (c != u'%') {
      out.push_back(c);
      i++;
      continue;
    }
    // start remembers the '%' so that an unfinished or unknown directive can be copied back
    // verbatim.
    size_t start = i++;
    // The spec is collected piece by piece: for "%-5d" it grows to "%-", "%-5" and finally "%-5d",
    // which with 42 gives "42" and three spaces.
    std::string spec = "%";
    while (i < n && strchr("-+ #0'", (int)f[i]) && f[i] < 0x80) spec.push_back((char)f[i++]);
    bool widthStar = false, precStar = false;
    int width = 0, precision = 0;
    // Star arguments come before the value in the list, width first and then precision, so they
    // are fetched while parsing.
    if (i < n && f[i] == u'*') {
      widthStar = true;
      width = va_arg(args, int);
      spec.push_back('*');
      i++;
    } else {
      while (i < n && f[i] >= u'0' && f[i] <= u'9') spec.push_back((char)f[i++]);
    }
    if (i < n && f[i] == u'.') {
      spec.push_back('.');
      i++;
      if (i < n && f[i] == u'*') {
        precStar = true;
        precision = va_arg(args, int);
        spec.push_back('*');
        i++;
      } else {
        while (i < n && f[i] >= u'0' && f[i] <= u'9') spec.push_back((char)f[i++]);
      }
    }
    // The length modifier stays out of spec until the conversion is known, because it also selects
    // the type read from args.
    std::string length;
    while (i < n && strchr("hlLqjztI", (int)f[i]) && f[i] < 0x80) length.push_back((char)f[i++]);
    if (i >= n) { // a lone '%' at the end stays as it is
      for (size_t k = start; k < n; k++) out.push_back(f[k]);
      break;
    }
    char16_t conv = f[i++];
    if (length == "q") length = "ll";
    if (length == "I") length = "";
    switch (conv) {
    case u'%':
      out.push_back(u'%');
      break;
    case u'@': {
      id obj = va_arg(args, id);
      NSString *d = obj ? ov::send<NSString *>(obj, OV_SEL(description)) : nullptr;
      appendString(out, d ? d : OV_STR("(null)"));
      break;
    }
    case u'd': case u'i': case u'o': case u'u': case u'x': case u'X': case u'c': {
      // Arguments shorter than int arrive promoted to int, so "h" and "hh" fall into the int case
      // while spec keeps the modifier for snprintf to narrow by.
      spec += length;
      spec.push_back((char)conv);
      if (length == "ll" || length == "j") emit(out, spec, width, precision, widthStar, precStar, va_arg(args, long long));
      else if (length == "l" || length == "z" || length == "t") emit(out, spec, width, precision, widthStar, precStar, va_arg(args, long));
      else emit(out, spec, width, precision, widthStar, precStar, va_arg(args, int));
      break;
    }
    case u'C': { // a unichar
      unichar u = (unichar)va_arg(args, int);
      out.push_back(u);
      break;
    }
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A': {
      // A float arrives promoted to double, so only "L" changes the type to fetch.
      if (length == "L") {
        spec += "L";
        spec.push_back((char)conv);
        emit(out, spec, width, precision, widthStar, precStar, va_arg(args, long double));
      } else {
        spec.push_back((char)conv);
        emit(out, spec, width, precision, widthStar, precStar, va_arg(args, double));
      }
      break;
    }
    case u's': {
      const char *s = va_arg(args, const char *);
      spec.push_back('s');
      emit(out, spec, width, precision, widthStar, precStar, s ? s : "(null)");
      break;
    }
    case u'p': {
      spec.push_back('p');
      emit(out, spec, width, precision, widthStar, precStar, va_arg(args, void *));
      break;
    }
    // The pointer is still consumed, which keeps the following directives on their own arguments.
    case u'n':
      (void)va_arg(args, void *); // writing through a format argument is never honoured
      break;
    default: // unknown directive: copy it as written
      for (size_t k = start; k < i; k++) out.push_back(f[k]);
      break;
    }
  }
}

} // namespace ov
