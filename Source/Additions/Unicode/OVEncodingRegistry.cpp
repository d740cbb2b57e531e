// The library's encoding registry: the table of encodings, support verdicts
// probed once against iconv, names, the available list, X11 and locale names,
// and the default and native C-string encodings chosen once per process.
#include "OVUnicodePrivate.h"

#include <OrvaneBase/OVLock.h>
#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// In this order: the scans by name take the first match.
_strenc_ str_encoding_table[] = {
    {1, "NSASCIIStringEncoding", "ASCII", YES, 1, nullptr},
    {2, "NSNEXTSTEPStringEncoding", "NEXTSTEP", YES, 1, nullptr},
    {3, "NSJapaneseEUCStringEncoding", "EUC-JP", NO, 0, nullptr},
    {4, "NSUTF8StringEncoding", "UTF-8", NO, 1, nullptr},
    {5, "NSISOLatin1StringEncoding", "ISO-8859-1", YES, 1, nullptr},
    {6, "NSSymbolStringEncoding", "", NO, 0, nullptr},
    {7, "NSNonLossyASCIIStringEncoding", "", YES, 1, nullptr},
    {8, "NSShiftJISStringEncoding", "SHIFT-JIS", NO, 0, nullptr},
    {9, "NSISOLatin2StringEncoding", "ISO-8859-2", YES, 1, nullptr},
    {10, "NSUnicodeStringEncoding", "", NO, 1, nullptr},
    {11, "NSWindowsCP1251StringEncoding", "CP1251", NO, 0, nullptr},
    {12, "NSWindowsCP1252StringEncoding", "CP1252", NO, 0, nullptr},
    {13, "NSWindowsCP1253StringEncoding", "CP1253", NO, 0, nullptr},
    {14, "NSWindowsCP1254StringEncoding", "CP1254", NO, 0, nullptr},
    {15, "NSWindowsCP1250StringEncoding", "CP1250", NO, 0, nullptr},
    {21, "NSISO2022JPStringEncoding", "ISO-2022-JP", NO, 0, nullptr},
    {30, "NSMacOSRomanStringEncoding", "MACINTOSH", NO, 0, nullptr},
    {65536, "NSProprietaryStringEncoding", "", NO, 0, nullptr},
    {22, "NSISOCyrillicStringEncoding", "ISO-8859-5", NO, 1, nullptr},
    {50, "NSKOI8RStringEncoding", "KOI8-R", NO, 0, nullptr},
    {51, "NSISOLatin3StringEncoding", "ISO-8859-3", NO, 0, nullptr},
    {52, "NSISOLatin4StringEncoding", "ISO-8859-4", NO, 0, nullptr},
    {53, "NSISOArabicStringEncoding", "ISO-8859-6", NO, 0, nullptr},
    {54, "NSISOGreekStringEncoding", "ISO-8859-7", NO, 0, nullptr},
    {55, "NSISOHebrewStringEncoding", "ISO-8859-8", NO, 0, nullptr},
    {57, "NSISOLatin5StringEncoding", "ISO-8859-9", NO, 0, nullptr},
    {58, "NSISOLatin6StringEncoding", "ISO-8859-10", NO, 0, nullptr},
    {59, "NSISOThaiStringEncoding", "ISO-8859-11", YES, 1, nullptr},
    {61, "NSISOLatin7StringEncoding", "ISO-8859-13", NO, 0, nullptr},
    {62, "NSISOLatin8StringEncoding", "ISO-8859-14", NO, 0, nullptr},
    {63, "NSISOLatin9StringEncoding", "ISO-8859-15", YES, 1, nullptr},
    {64, "NSUTF7StringEncoding", "UTF-7", NO, 0, nullptr},
    {56, "NSGB2312StringEncoding", "EUC-CN", NO, 0, nullptr},
    {65, "NSGSM0338StringEncoding", "", NO, 1, nullptr},
    {66, "NSBIG5StringEncoding", "BIG5", NO, 0, nullptr},
    {67, "NSKoreanEUCStringEncoding", "EUC-KR", NO, 0, nullptr},
    {0, "Unknown encoding", "", NO, 0, nullptr},
};

namespace {

constexpr size_t kRowCount = sizeof(str_encoding_table) / sizeof(str_encoding_table[0]);

// Rows indexed by encoding number, null until OVSetupEncodingTable() publishes them. The acquire
// load of this pointer is what makes encTableSize and the lossy names readable without the lock.
std::atomic<const _strenc_ *const *> encodingTable{nullptr};
NSStringEncoding encTableSize = 0; // written before encodingTable is published
std::atomic<const char *> unicode_enc{nullptr};
std::atomic<NSStringEncoding> defEnc{0};
std::atomic<NSStringEncoding> natEnc{0};
std::atomic<NSStringEncoding *> _availableEncodings{nullptr};
id local_lock = nil; // filled once by newLockAt:, read through it

NSLock *theLock() { return reinterpret_cast<NSLock *>(newLockAt(OVLazyLock::classObject(), &local_lock)); }

bool opens(const char *to, const char *from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

// Picks the name under which iconv knows our 16-bit units and caches it. No lock is taken, so
// threads that arrive together may each probe. OV_ICONV_UNICHAR is tried first, then
// UNICODELITTLE; UCS-2LE is the last resort and is returned without a probe.
const char *internal_unicode_enc() {
  if (const char *u = unicode_enc.load(std::memory_order_acquire)) return u;
  const char *name = OV_ICONV_UNICHAR;
  if (!opens(name, "ASCII")) {
    NSLog(OV_STR("Could not initialise iconv() for UTF16, using UCS-2"));
    NSLog(OV_STR("Using characters outside 16 bits may give incorrect results"));
    name = "UNICODELITTLE";
    if (!opens(name, "ASCII")) name = "UCS-2LE";
  }
  unicode_enc.store(name, std::memory_order_release);
  return name;
}

// Builds the index from encoding number to row once, by double-checked locking: the first load
// avoids the lock, and the second, under it, stops a thread that had to wait from building the
// index again.
void OVSetupEncodingTable() {
  if (encodingTable.load(std::memory_order_acquire)) return;
  NSLock *lock = theLock();
  lock->lock();
  if (encodingTable.load(std::memory_order_acquire)) {
    lock->unlock();
    return;
  }
  NSStringEncoding size = 0;
  for (const _strenc_ &r : str_encoding_table) {
    // The row numbered 65536 is reported and left out, since the index is an array with a slot for
    // each number. The largest number left is 67, so the index gets 68 slots, and numbers without
    // a row, such as 16, stay null.
    if (r.enc > 127)
      fputs("ERROR ... illegal NSStringEncoding value in str_encoding_table. Ignored\n", stderr);
    else if (r.enc > size)
      size = r.enc;
  }
  auto **index = static_cast<const _strenc_ **>(objc_malloc((size + 1) * sizeof(_strenc_ *)));
  for (NSStringEncoding i = 0; i <= size; i++) index[i] = nullptr;
  const char *uni = internal_unicode_enc();
  for (size_t i = 0; i < kRowCount; i++) {
    _strenc_ &e = str_encoding_table[i];
    const _strenc_ &r = e;
    if (r.enc > 127) continue;
    index[r.enc] = &e;
    if (*r.libiconv) {
      size_t n = strlen(r.libiconv);
      // sizeof counts the closing zero, so for "ASCII" 5 + 11 bytes hold "ASCII//TRANSLIT" and its
      // terminator. An accepted string stays with the row for the life of the process; a refused
      // one leaves lossy null, which users of the row must check.
      char *lossy = static_cast<char *>(objc_malloc(n + sizeof "//TRANSLIT"));
      memcpy(lossy, r.libiconv, n);
      memcpy(lossy + n, "//TRANSLIT", sizeof "//TRANSLIT");
      // Probed in the direction it is used: from our units to the bytes.
      if (opens(lossy, uni))
        e.lossy = lossy;
      else
        objc_free(lossy);
    }
  }
  encTableSize = size;
  encodingTable.store(index, std::memory_order_release);
  lock->unlock();
}

// Null for 0, for numbers above the index and for gaps in it. Slot 0 does hold the closing
// "Unknown encoding" row, but it is never given out from here.
const _strenc_ *rowAt(NSStringEncoding enc) {
  OVSetupEncodingTable();
  if (enc == 0 || enc > encTableSize) return nullptr;
  return encodingTable.load(std::memory_order_acquire)[enc];
}

// Finds the writable table entry by the row's position, so e must point into str_encoding_table.
// supported is a plain signed char; the atomic_ref lets threads read and store verdicts without
// the lock.
std::atomic_ref<signed char> verdictOf(const _strenc_ *e) {
  return std::atomic_ref<signed char>(str_encoding_table[e - str_encoding_table].supported);
}

// Codeset names of nl_langinfo(CODESET) and their encodings; the first
// group that holds the name wins.
struct Codesets {
  const char *names[6];
  NSStringEncoding enc;
};
const Codesets kCodesets[] = {
    {{"ANSI_X3.4-1968", "ISO_646.IRV:1983", "646"}, NSISOLatin1StringEncoding},
    {{"EUC-JP", "eucJP", "IBM-eucJP"}, NSJapaneseEUCStringEncoding},
    {{"UTF-8", "utf8"}, NSUTF8StringEncoding},
    {{"ISO-8859-1", "ISO8859-1", "iso88591"}, NSISOLatin1StringEncoding},
    {{"IBM-932", "SJIS", "PCK", "SHIFT_JIS"}, NSShiftJISStringEncoding},
    {{"ISO-8859-2", "ISO8859-2", "iso88592"}, NSISOLatin2StringEncoding},
    {{"CP1251", "ansi-1251"}, NSWindowsCP1251StringEncoding},
    {{"CP1252", "IBM-1252"}, NSWindowsCP1252StringEncoding},
    {{"ISO-8859-5", "ISO8859-5", "iso88595"}, NSISOCyrillicStringEncoding},
    {{"KOI8-R", "koi8-r"}, NSKOI8RStringEncoding},
    {{"ISO-8859-3", "ISO8859-3"}, NSISOLatin3StringEncoding},
    {{"ISO-8859-4", "ISO8859-4"}, NSISOLatin4StringEncoding},
    {{"ISO-8859-6", "ISO8859-6", "iso88596"}, NSISOArabicStringEncoding},
    {{"ISO-8859-7", "ISO8859-7", "iso88597"}, NSISOGreekStringEncoding},
    {{"ISO-8859-8", "ISO8859-8", "iso88598"}, NSISOHebrewStringEncoding},
    {{"ISO-8859-9", "ISO8859-9", "iso88599"}, NSISOLatin5StringEncoding},
    {{"ISO-8859-10", "ISO8859-10"}, NSISOLatin6StringEncoding},
    {{"TIS-620", "tis620", "TIS620.2533", "TACTIS"}, NSISOThaiStringEncoding},
    {{"ISO-8859-13", "ISO8859-13", "IBM-921"}, NSISOLatin7StringEncoding},
    {{"ISO-8859-14", "ISO8859-14"}, NSISOLatin8StringEncoding},
    {{"ISO-8859-15", "ISO8859-15", "iso885915"}, NSISOLatin9StringEncoding},
    {{"GB2312", "gb2312", "eucCN", "IBM-eucCN", "hp15CN"}, NSGB2312StringEncoding},
    {{"BIG5", "big5"}, NSBIG5StringEncoding},
    {{"EUC-KR", "eucKR", "IBM-eucKR", "5601"}, NSKoreanEUCStringEncoding},
};

// The match is case-sensitive, hence the spellings in both cases in kCodesets; unused name slots
// are null and skipped. Returns 0 for a null or unlisted codeset. A plain ASCII codeset such as
// ANSI_X3.4-1968 gives Latin 1.
NSStringEncoding encodingOfCodeset(const char *codeset) {
  if (!codeset) return 0;
  for (const Codesets &g : kCodesets)
    for (const char *n : g.names)
      if (n && !strcmp(n, codeset)) return g.enc;
  return 0;
}

NSStringEncoding charsetLookup(const std::string &name) {
  NSString *s = NSString::stringWithUTF8String(name.c_str());
  if (!s) return 0;
  return OVMimeDocument::encodingFromCharset(s);
}

// Changes only A to Z, whatever the process locale is.
std::string lowered(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

} // namespace

namespace ov::unicode {
const _strenc_ *encodingRow(NSStringEncoding enc) { return rowAt(enc); }
const char *unicodeIconvName() { return internal_unicode_enc(); }
} // namespace ov::unicode

// supported holds 1 for yes, -1 for no and 0 for not yet probed; rows that start at 1 are never
// probed here. Relaxed order is enough because the verdict guards no other data, and threads that
// race merely repeat the probe.
OV_EXTERN_C BOOL OVPrivateIsEncodingSupported(NSStringEncoding enc) {
  const _strenc_ *e = rowAt(enc);
  if (!e) return NO;
  std::atomic_ref<signed char> v = verdictOf(e);
  signed char known = v.load(std::memory_order_relaxed);
  if (known == 0 && e->libiconv) {
    if (!*e->libiconv) {
      known = -1;
    } else {
      const char *uni = internal_unicode_enc();
      // Both directions must open, since a supported encoding is one that can be read as well as
      // written.
      known = opens(uni, e->libiconv) && opens(e->libiconv, uni) ? 1 : -1;
    }
    v.store(known, std::memory_order_relaxed);
  }
  return known == 1 ? YES : NO;
}

// An encoding that has a row but is not supported also gets "Unknown encoding". A YES from the
// check implies a row, so the second rowAt() cannot be null.
OV_EXTERN_C NSString *OVPrivateEncodingName(NSStringEncoding encoding) {
  if (!OVPrivateIsEncodingSupported(encoding)) return OV_STR("Unknown encoding");
  return NSString::stringWithUTF8String(rowAt(encoding)->ename);
}

// Returns a list in ascending order of number, closed by 0. It is built once and shared by all
// callers, who must neither change nor free it.
OV_EXTERN_C NSStringEncoding *OVPrivateAvailableEncodings(void) {
  if (NSStringEncoding *list = _availableEncodings.load(std::memory_order_acquire)) return list;
  // Must come before lock(): the support checks below reach OVSetupEncodingTable(), which would
  // take the same lock if the index were not yet published.
  OVSetupEncodingTable();
  NSLock *lock = theLock();
  lock->lock();
  NSStringEncoding *list = _availableEncodings.load(std::memory_order_acquire);
  if (!list) {
    // Encoding 0 is never supported, so at most encTableSize entries are written and the extra
    // slot takes the closing 0.
    list = static_cast<NSStringEncoding *>(objc_malloc((encTableSize + 1) * sizeof(NSStringEncoding)));
    size_t n = 0;
    for (NSStringEncoding e = 0; e <= encTableSize; e++)
      if (OVPrivateIsEncodingSupported(e)) list[n++] = e;
    list[n] = 0;
    _availableEncodings.store(list, std::memory_order_release);
  }
  lock->unlock();
  return list;
}

OV_EXTERN_C BOOL OVPrivateIsByteEncoding(NSStringEncoding encoding) {
  if (!OVPrivateIsEncodingSupported(encoding)) return NO;
  return rowAt(encoding)->eightBit;
}

// Joins the two X11 fields, so ISO8859 and 1 are looked up as ISO8859-1. A missing, empty or "0"
// encoding leaves the registry alone as the charset name.
OV_EXTERN_C NSStringEncoding OVEncodingForRegistry(NSString *registry, NSString *encoding) {
  if (!registry) return 0;
  NSString *charset = registry;
  if (encoding && encoding->length() != 0 && !encoding->isEqualToString(OV_STR("0")))
    charset = NSString::stringWithFormat(OV_STR("%@-%@"), registry, encoding);
  return OVMimeDocument::encodingFromCharset(charset);
}

// Returns 0 for null, C and POSIX and when nothing matches. A locale with a dot is judged by its
// codeset alone; one without is looked up whole in Locale.encodings, so a dotted name that fails
// never reaches that file.
OV_EXTERN_C NSStringEncoding OVEncodingFromLocale(const char *clocale) {
  if (!clocale || !strcmp(clocale, "C") || !strcmp(clocale, "POSIX")) return 0;
  OVSetupEncodingTable();
  if (const char *dot = strchr(clocale, '.')) {
    std::string codeset = lowered(dot + 1);
    std::string first = codeset.substr(0, codeset.find('-'));
    size_t lastDash = codeset.rfind('-');
    // Joins the first and last dash-separated parts: iso8859-1 stays as it is, but iso-8859-15
    // becomes iso-15, which is why the whole codeset gets a lookup of its own below.
    std::string name = lastDash == std::string::npos ? codeset : first + "-" + codeset.substr(lastDash + 1);
    if (NSStringEncoding e = charsetLookup(name)) return e;
    // The C library's own spellings: ISO-8859-15, EUC-JP, CP1251, with or
    // without a modifier after '@'.
    std::string whole = codeset.substr(0, codeset.find('@'));
    if (NSStringEncoding e = charsetLookup(whole)) return e;
    // Last try, against the iconv names in the table. The comparison ignores case because whole is
    // already lowercase, so cp1251 finds CP1251. The row's number is returned whether or not the
    // encoding is supported.
    for (const _strenc_ &r : str_encoding_table) {
      if (r.enc == 0) break;
      if (*r.libiconv && !strcasecmp(r.libiconv, whole.c_str())) return r.enc;
    }
    return 0;
  }
  NSBundle *bundle = NSBundle::bundleForClass(OVMimeDocument::classObject());
  NSString *path = bundle ? bundle->pathForResource(OV_STR("Locale"), OV_STR("encodings"), OV_STR("Languages")) : nil;
  NSDictionary *dict = path ? NSDictionary::dictionaryWithContentsOfFile(path) : nil;
  if (!dict) return 0;
  NSString *key = NSString::stringWithUTF8String(clocale);
  id value = key ? dict->objectForKey(key) : nil;
  // A property list can hold values other than strings, and UTF8String may be sent only to a
  // string.
  if (!value || !ov::send<BOOL>(value, OV_SEL(isKindOfClass:), NSString::classObject())) return 0;
  const char *bytes = ov::send<const char *>(value, OV_SEL(UTF8String));
  for (const _strenc_ &r : str_encoding_table) {
    if (r.enc == 0) break;
    if (bytes && !strcmp(r.ename, bytes)) return r.enc;
  }
  NSLog(OV_STR("No known Orvane encoding for %s = %@"), clocale, value);
  return 0;
}

// The default comes from ORVANE_STRING_ENCODING, else from the codeset of the C locale, else it is
// Latin 1. The variable leaves a known native encoding alone: with codeset UTF-8 and
// NSISOLatin2StringEncoding in the variable, the default is 9 and the native encoding 4. The first
// call fixes both, so a later setlocale() changes nothing.
OV_EXTERN_C NSStringEncoding OVPrivateDefaultCStringEncoding(void) {
  if (NSStringEncoding d = defEnc.load(std::memory_order_acquire)) return d;
  OVSetupEncodingTable();
  NSLock *lock = theLock();
  lock->lock();
  NSStringEncoding d = defEnc.load(std::memory_order_acquire);
  if (d) {
    lock->unlock();
    return d;
  }
  // Both values are worked out here and published once complete, the
  // default last, so no thread sees one half-chosen.
  const char *codeset = nl_langinfo(CODESET);
  NSStringEncoding native = natEnc.load(std::memory_order_acquire);
  if (!native) native = encodingOfCodeset(codeset);
  const char *variable = getenv("ORVANE_STRING_ENCODING");
  if (variable) {
    for (const _strenc_ &r : str_encoding_table) {
      if (r.enc == 0) break;
      // Either name is accepted in any case, so iso-8859-2 works as well as
      // NSISOLatin2StringEncoding.
      if (!strcasecmp(r.ename, variable) || !strcasecmp(r.libiconv, variable)) {
        d = r.enc;
        break;
      }
    }
    if (!d) {
      fprintf(stderr, "WARNING: %s - encoding not supported.\n", variable);
      fputs("  NSISOLatin1StringEncoding set as default.\n", stderr);
      d = NSISOLatin1StringEncoding;
    }
  }
  bool check = true;
  if (!d) {
    d = native;
    if (!d) {
      d = NSISOLatin1StringEncoding;
      check = false;
    }
  }
  // Only the default is replaced: with codeset EUC-JP, no variable and no iconv support for it, d
  // becomes 5 while native stays 3.
  if (check && !OVPrivateIsEncodingSupported(d)) {
    fprintf(stderr, "WARNING: %s - encoding not implemented as default c string encoding.\n",
            variable ? variable : (codeset ? codeset : ""));
    fputs("  NSISOLatin1StringEncoding set as default.\n", stderr);
    d = NSISOLatin1StringEncoding;
  }
  // For an unlisted codeset the native encoding follows the final default, so natEnc is never
  // published as 0.
  if (!native) native = d;
  natEnc.store(native, std::memory_order_release);
  defEnc.store(d, std::memory_order_release);
  lock->unlock();
  return d;
}

// The fast path asks for defEnc as well, because it is stored last. Otherwise the call below
// chooses both or waits on the lock for the thread doing so, and natEnc is set when it returns.
OV_EXTERN_C NSStringEncoding OVPrivateNativeCStringEncoding(void) {
  NSStringEncoding n = natEnc.load(std::memory_order_acquire);
  if (n && defEnc.load(std::memory_order_acquire)) return n;
  OVPrivateDefaultCStringEncoding();
  return natEnc.load(std::memory_order_acquire);
}
