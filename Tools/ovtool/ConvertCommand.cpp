// ovtool convert: bytes from one encoding to another through the library's
// conversions; ovtool encodings: the library's encoding registry.
#include "Commands.h"

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVUnicode.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace ovtool {
namespace {

// Converts text between encodings and lists the encodings available, both from the library's
// table. A conversion resolves both encoding names, reads the whole input into memory, decodes it
// to UTF-16 units and encodes those into the target; converted output is written only after both
// steps succeed. The table must be completed by a call to OVPrivateIsEncodingSupported(0) before
// it is searched or printed. Its last row has the number 0, which therefore also serves as "not
// found" while names are resolved.
const char kConvertUsage[] =
    "usage: ovtool convert -f FROM -t TO [--lossy] [--bom] [FILE|-]\n"
    "  Converts the bytes of FILE (or standard input) from the encoding FROM to the\n"
    "  encoding TO and writes them to standard output. An encoding is a charset name\n"
    "  (utf-8, iso-8859-2, shift_jis, ...), a constant name (NSUTF8StringEncoding) or\n"
    "  a number (4); 'ovtool encodings' lists them.\n"
    "options:\n"
    "  -f FROM    the encoding of the input\n"
    "  -t TO      the encoding of the output\n"
    "  --lossy    replace characters TO cannot represent (transliterated where\n"
    "             possible, else '?') instead of failing\n"
    "  --bom      write U+FEFF, encoded in TO, before the text (NSUnicodeStringEncoding\n"
    "             always starts with one, and gets no second)\n"
    "  --help     this text\n"
    "exit status: 0 converted, 1 the input cannot be converted, 2 usage error or\n"
    "  unknown or unsupported encoding\n";

const char kEncodingsUsage[] =
    "usage: ovtool encodings [--json]\n"
    "  Lists the library's encoding table in its order, one row per line:\n"
    "  number  constant-name  iconv-name  supported|unsupported  byte|multi\n"
    "  (each encoding probed first). --json prints one array of objects with the\n"
    "  keys number, name, iconv, supported and eightBit.\n"
    "exit status: 0, or 2 for a usage error\n";

// Searches by number and returns a pointer into the table itself. The loop stops before the row
// numbered 0, so asking for 0 gives null.
const _strenc_ *rowNamed(NSStringEncoding enc) {
  for (const _strenc_ *r = str_encoding_table; r->enc; r++)
    if (r->enc == enc) return r;
  return nullptr;
}

// Ignores ASCII case and treats "_" and "-" as equal, so shift_jis matches SHIFT-JIS. The final
// comparison demands that both names end together, which keeps a mere prefix from matching. An
// empty table name matches nothing.
bool sameIconvName(const char *a, const char *b) {
  if (!*a) return false;
  for (; *a && *b; a++, b++) {
    char x = *a == '_' ? '-' : *a, y = *b == '_' ? '-' : *b;
    if ((x | 0x20) != (y | 0x20) && !(x == y)) return false;
  }
  return *a == *b;
}

// 0 and a message when the name is unknown or the encoding unsupported.
NSStringEncoding resolve(const char *name) {
  NSStringEncoding enc = 0;
  OVPrivateIsEncodingSupported(0); // completes the table
  // Only pure digits count as a number; strtoul alone would also accept a sign or leading spaces.
  if (*name && strspn(name, "0123456789") == strlen(name)) {
    // strtoul reports overflow through errno, which it does not clear itself. The range check
    // comes before the cast because 4294967300 would otherwise be cut down to 4.
    errno = 0;
    unsigned long v = strtoul(name, nullptr, 10);
    if (errno == 0 && v <= UINT32_MAX && rowNamed(static_cast<NSStringEncoding>(v)))
      enc = static_cast<NSStringEncoding>(v);
  }
  // The attempts run in a fixed order: number, constant name, charset name, iconv name. Each runs
  // only while enc is still 0, so an earlier kind of match wins.
  if (!enc)
    for (const _strenc_ *r = str_encoding_table; r->enc && !enc; r++)
      if (!strcasecmp(r->ename, name)) enc = r->enc;
  if (!enc) {
    NSString *s = NSString::stringWithUTF8String(name);
    if (s && *name) enc = OVMimeDocument::encodingFromCharset(s);
  }
  if (!enc) // iconv's spelling ("shift_jis" for SHIFT-JIS)
    for (const _strenc_ *r = str_encoding_table; r->enc && !enc; r++)
      if (sameIconvName(r->libiconv, name)) enc = r->enc;
  if (!enc) {
    fprintf(stderr, "ovtool convert: unknown encoding '%s'\n", name);
    return 0;
  }
  // A row in the table does not mean that the encoding can be used, so a known but unsupported one
  // gets its own message.
  if (!OVPrivateIsEncodingSupported(enc)) {
    const _strenc_ *r = rowNamed(enc);
    fprintf(stderr, "ovtool convert: encoding %s is not supported\n", r ? r->ename : name);
    return 0;
  }
  return enc;
}

const char *constantName(NSStringEncoding enc) {
  const _strenc_ *r = rowNamed(enc);
  return r ? r->ename : "Unknown encoding";
}

// fread returns 0 both at the end and on an error; ferror tells them apart. Bytes read before an
// error stay in out.
bool readAll(FILE *f, std::vector<unsigned char> &out) {
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  return !ferror(f);
}

// Passes no destination buffer, as only the success of a strict conversion matters here.
bool encodes(const unichar *u, size_t n, NSStringEncoding enc) {
  unsigned int size = 0;
  return OVFromUnicode(nullptr, &size, u, static_cast<unsigned int>(n), enc, nullptr, OVConvertStrict);
}

// The index of the first unit a strict conversion cannot encode: the longest
// prefix that converts, never ending between the halves of a pair.
size_t firstUnencodable(const unichar *u, size_t n, NSStringEncoding enc) {
  // Moves a cut that falls between two surrogate halves past the second one. For the units 0061
  // D83D DE00, a cut at 2 becomes 3, because half a pair would fail in any encoding test for the
  // wrong reason.
  auto whole = [&](size_t k) {
    if (k > 0 && k < n && u[k - 1] >= 0xD800 && u[k - 1] < 0xDC00 && u[k] >= 0xDC00 && u[k] < 0xE000) k++;
    return k;
  };
  // Call this only when the whole text fails, since hi = n is taken as failing without a test.
  // With 8 units and the bad one at index 5, the cuts 4, 6 and 5 are tried: 4 converts, 6 fails, 5
  // converts, and 5 is returned.
  size_t lo = 0, hi = n; // the prefix of lo units converts, that of hi does not
  while (hi - lo > 1) {
    size_t mid = lo + (hi - lo) / 2;
    if (encodes(u, whole(mid), enc))
      lo = mid;
    else
      hi = mid;
  }
  // The cut that converted was whole(mid), while lo holds mid itself, so the same adjustment is
  // needed again.
  return whole(lo);
}

} // namespace

int convertCommand(int argc, char **argv) {
  const char *from = nullptr, *to = nullptr, *file = nullptr;
  bool lossy = false, bom = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(kConvertUsage, stdout);
      return 0;
    } else if (!strcmp(a, "-f") || !strcmp(a, "-t")) {
      if (i + 1 >= argc) {
        fprintf(stderr, "ovtool convert: %s needs an encoding\n%s", a, kConvertUsage);
        return 2;
      }
      (a[1] == 'f' ? from : to) = argv[++i];
    } else if (!strcmp(a, "--lossy")) {
      lossy = true;
    } else if (!strcmp(a, "--bom")) {
      bom = true;
    } else if (a[0] == '-' && a[1]) {
      fprintf(stderr, "ovtool convert: unknown option '%s'\n%s", a, kConvertUsage);
      return 2;
    } else if (file) {
      fprintf(stderr, "ovtool convert: only one input file\n%s", kConvertUsage);
      return 2;
    } else {
      // A lone "-" arrives here too, because the option test above requires a second character.
      file = a;
    }
  }
  if (!from || !to) {
    fprintf(stderr, "ovtool convert: both -f and -t are needed\n%s", kConvertUsage);
    return 2;
  }
  // Both names are resolved before the input is opened, so a misspelt encoding fails without
  // consuming standard input.
  NSStringEncoding fromEnc = resolve(from);
  if (!fromEnc) return 2;
  NSStringEncoding toEnc = resolve(to);
  if (!toEnc) return 2;

  std::vector<unsigned char> in;
  FILE *f = !file || !strcmp(file, "-") ? stdin : fopen(file, "rb");
  if (!f) {
    fprintf(stderr, "ovtool convert: cannot open %s: %s\n", file, strerror(errno));
    // A file that cannot be opened gives 2, while an error during reading gives 1.
    return 2;
  }
  bool readOk = readAll(f, in);
  if (f != stdin) fclose(f);
  if (!readOk) {
    fprintf(stderr, "ovtool convert: cannot read %s\n", file ? file : "standard input");
    return 1;
  }
  // The conversions take lengths as unsigned int, so the size must be checked before the casts
  // below.
  if (in.size() > UINT32_MAX - 1) {
    fprintf(stderr, "ovtool convert: input is too large\n");
    return 1;
  }

  NSZone *zone = NSDefaultMallocZone();
  unichar *units = nullptr;
  unsigned int nUnits = 0;
  // Keeps the units decoded before an error, so that the message can say how far the input was
  // valid; they must then be freed on that path too.
  unsigned int opts = OVConvertKeepPartialResult;
  if (bom && toEnc != NSUnicodeStringEncoding) opts |= OVConvertByteOrderMark;
  if (!OVToUnicode(&units, &nUnits, in.data(), static_cast<unsigned int>(in.size()), fromEnc, zone, opts)) {
    // The byte order mark was not in the input, so it is not counted: 6 units with a mark are
    // reported as 5. Testing nUnits prevents wrapping below zero.
    unsigned int converted = nUnits - ((opts & OVConvertByteOrderMark) && nUnits ? 1 : 0);
    fprintf(stderr, "ovtool convert: input is not valid %s after %u characters\n", constantName(fromEnc), converted);
    if (units) NSZoneFree(zone, units);
    return 1;
  }
  unsigned char *bytes = nullptr;
  unsigned int nBytes = 0;
  BOOL ok = OVFromUnicode(&bytes, &nBytes, units, nUnits, toEnc, zone, lossy ? 0 : OVConvertStrict);
  if (!ok) {
    size_t at = firstUnencodable(units, nUnits, toEnc);
    uint32_t cp = at < nUnits ? units[at] : 0;
    // Joins a surrogate pair into one code point for the message: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && at + 1 < nUnits && units[at + 1] >= 0xDC00 && units[at + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[at + 1] - 0xDC00u);
    fprintf(stderr, "ovtool convert: character U+%04X (character %zu) cannot be encoded in %s\n", cp, at,
            constantName(toEnc));
    NSZoneFree(zone, units);
    return 1;
  }
  NSZoneFree(zone, units);
  // Flushing here brings out write errors that buffering would otherwise hide until exit, such as
  // a full disk.
  bool written = fwrite(bytes, 1, nBytes, stdout) == nBytes && fflush(stdout) == 0;
  NSZoneFree(zone, bytes);
  if (!written) {
    fprintf(stderr, "ovtool convert: cannot write the output: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}

int encodingsCommand(int argc, char **argv) {
  bool json = false;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      fputs(kEncodingsUsage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--json") != 0) {
      fprintf(stderr, "ovtool encodings: unknown argument '%s'\n%s", argv[i], kEncodingsUsage);
      return 2;
    }
    json = true;
  }
  OVPrivateIsEncodingSupported(0); // completes the table
  std::string out = json ? "[" : "";
  bool first = true;
  // The loop has no condition of its own: the break comes after a row is added, so the closing row
  // numbered 0 is listed as well, unlike in the searches above.
  for (const _strenc_ *r = str_encoding_table;; r++) {
    bool supported = OVPrivateIsEncodingSupported(r->enc);
    char line[256];
    if (json)
      snprintf(line, sizeof line, "%s{\"number\":%u,\"name\":\"%s\",\"iconv\":\"%s\",\"supported\":%s,\"eightBit\":%s}",
               first ? "" : ",", r->enc, r->ename, r->libiconv, supported ? "true" : "false",
               r->eightBit ? "true" : "false");
    else
      snprintf(line, sizeof line, "%u  %s  %s  %s  %s\n", r->enc, r->ename, r->libiconv,
               supported ? "supported" : "unsupported", r->eightBit ? "byte" : "multi");
    out += line;
    first = false;
    if (r->enc == 0) break;
  }
  if (json) out += "]\n";
  fputs(out.c_str(), stdout);
  return 0;
}

} // namespace ovtool
