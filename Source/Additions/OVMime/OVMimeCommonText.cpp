// Texts that recur in nearly every message - media types, transfer
// encodings, dispositions, parameter names and charset names - answered as
// strings of one table, made once and kept for the life of the process, so
// that a parsed header holding one of them owns no string of its own.
// Strings are immutable, so a header sharing one with another header is no
// different from a header holding its own copy: setting a value or a
// parameter replaces the header's reference and never touches the shared
// text. They are 8-bit strings, as the parser's own strings of ASCII text
// are, so that every operation on them takes the same path as before.
#include "OVMimePrivate.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace ov::mime {

namespace {

struct Common {
  const char *text;
  size_t length;
};

#define OV_COMMON(text) {text, sizeof(text) - 1}
constexpr Common kCommon[] = {
    // media types and subtypes
    OV_COMMON("text"), OV_COMMON("multipart"), OV_COMMON("application"), OV_COMMON("image"), OV_COMMON("audio"),
    OV_COMMON("video"), OV_COMMON("message"), OV_COMMON("plain"), OV_COMMON("html"), OV_COMMON("mixed"),
    OV_COMMON("alternative"), OV_COMMON("related"), OV_COMMON("digest"), OV_COMMON("parallel"), OV_COMMON("signed"),
    OV_COMMON("encrypted"), OV_COMMON("report"), OV_COMMON("rfc822"), OV_COMMON("partial"),
    OV_COMMON("external-body"), OV_COMMON("delivery-status"), OV_COMMON("disposition-notification"),
    OV_COMMON("octet-stream"), OV_COMMON("pdf"), OV_COMMON("xml"), OV_COMMON("json"), OV_COMMON("zip"),
    OV_COMMON("pkcs7-signature"), OV_COMMON("x-pkcs7-signature"), OV_COMMON("pkcs7-mime"), OV_COMMON("pgp-signature"),
    OV_COMMON("pgp-encrypted"), OV_COMMON("ms-tnef"), OV_COMMON("calendar"), OV_COMMON("enriched"), OV_COMMON("csv"),
    OV_COMMON("css"), OV_COMMON("javascript"), OV_COMMON("jpeg"), OV_COMMON("png"), OV_COMMON("gif"),
    OV_COMMON("form-data"), OV_COMMON("x-www-form-urlencoded"), OV_COMMON("byteranges"), OV_COMMON("http"),
    // whole content types
    OV_COMMON("text/plain"), OV_COMMON("text/html"), OV_COMMON("text/xml"), OV_COMMON("text/csv"),
    OV_COMMON("text/css"), OV_COMMON("text/calendar"), OV_COMMON("text/enriched"), OV_COMMON("multipart/mixed"),
    OV_COMMON("multipart/alternative"), OV_COMMON("multipart/related"), OV_COMMON("multipart/digest"),
    OV_COMMON("multipart/parallel"), OV_COMMON("multipart/signed"), OV_COMMON("multipart/encrypted"),
    OV_COMMON("multipart/report"), OV_COMMON("multipart/form-data"), OV_COMMON("multipart/byteranges"),
    OV_COMMON("message/rfc822"), OV_COMMON("message/partial"), OV_COMMON("message/external-body"),
    OV_COMMON("message/delivery-status"), OV_COMMON("message/disposition-notification"), OV_COMMON("message/http"),
    OV_COMMON("application/octet-stream"), OV_COMMON("application/pdf"), OV_COMMON("application/xml"),
    OV_COMMON("application/json"), OV_COMMON("application/zip"), OV_COMMON("application/javascript"),
    OV_COMMON("application/pkcs7-signature"), OV_COMMON("application/x-pkcs7-signature"),
    OV_COMMON("application/pkcs7-mime"), OV_COMMON("application/pgp-signature"),
    OV_COMMON("application/pgp-encrypted"), OV_COMMON("application/ms-tnef"),
    OV_COMMON("application/x-www-form-urlencoded"), OV_COMMON("image/jpeg"), OV_COMMON("image/png"),
    OV_COMMON("image/gif"),
    // transfer encodings, dispositions, versions
    OV_COMMON("7bit"), OV_COMMON("8bit"), OV_COMMON("binary"), OV_COMMON("base64"), OV_COMMON("quoted-printable"),
    OV_COMMON("chunked"), OV_COMMON("inline"), OV_COMMON("attachment"), OV_COMMON("1.0"),
    // parameter names
    OV_COMMON("charset"), OV_COMMON("boundary"), OV_COMMON("name"), OV_COMMON("filename"), OV_COMMON("format"),
    OV_COMMON("delsp"), OV_COMMON("type"), OV_COMMON("start"), OV_COMMON("size"), OV_COMMON("protocol"),
    OV_COMMON("micalg"), OV_COMMON("method"), OV_COMMON("report-type"), OV_COMMON("reply-type"),
    OV_COMMON("creation-date"), OV_COMMON("modification-date"), OV_COMMON("read-date"), OV_COMMON("id"),
    OV_COMMON("number"), OV_COMMON("total"), OV_COMMON("access-type"),
    // parameter values as they are usually written
    OV_COMMON("utf-8"), OV_COMMON("UTF-8"), OV_COMMON("us-ascii"), OV_COMMON("US-ASCII"), OV_COMMON("iso-8859-1"),
    OV_COMMON("ISO-8859-1"), OV_COMMON("iso-8859-15"), OV_COMMON("ISO-8859-15"), OV_COMMON("windows-1252"),
    OV_COMMON("Windows-1252"), OV_COMMON("flowed"), OV_COMMON("fixed"), OV_COMMON("yes"), OV_COMMON("no"),
    OV_COMMON("sha-256"), OV_COMMON("sha1"), OV_COMMON("pgp-sha256"), OV_COMMON("pgp-sha1"),
};
#undef OV_COMMON

constexpr size_t kCommonCount = sizeof(kCommon) / sizeof(kCommon[0]);
constexpr size_t kLongestCommon = 40;
constexpr bool allFit() {
  for (const Common &c : kCommon)
    if (c.length > kLongestCommon) return false;
  return true;
}
static_assert(allFit(), "a common text is longer than kLongestCommon");

// The entries ordered by length, and where each length starts, so that a
// lookup compares only texts of the length sought; the strings, each made
// at its first use and never released.
struct ByLength {
  std::atomic<NSString *> string[kCommonCount];
  uint16_t order[kCommonCount];
  uint16_t first[kLongestCommon + 2];
  NSString *stringAt(size_t i) {
    NSString *s = string[i].load(std::memory_order_acquire);
    if (s) return s;
    NSString *made = ov_cast<NSString>(
        NSString::alloc()->initWithBytes(kCommon[i].text, (NSUInteger)kCommon[i].length, NSISOLatin1StringEncoding));
    if (string[i].compare_exchange_strong(s, made, std::memory_order_acq_rel)) return made;
    made->release(); // another thread made it first
    return s;
  }
  ByLength() {
    for (auto &s : string) s.store(nullptr, std::memory_order_relaxed);
    size_t at = 0;
    for (size_t len = 0; len <= kLongestCommon; len++) {
      first[len] = (uint16_t)at;
      for (size_t i = 0; i < kCommonCount; i++)
        if (kCommon[i].length == len) order[at++] = (uint16_t)i;
    }
    first[kLongestCommon + 1] = (uint16_t)at;
  }
};

ByLength &byLength() {
  static ByLength table;
  return table;
}

template <class C> NSString *lookup(const C *p, size_t n) {
  if (n == 0 || n > kLongestCommon) return nil;
  ByLength &t = byLength();
  for (size_t k = t.first[n]; k < t.first[n + 1]; k++) {
    const Common &c = kCommon[t.order[k]];
    if ((unsigned char)c.text[0] != p[0]) continue;
    size_t i = 1;
    while (i < n && p[i] == (unsigned char)c.text[i]) i++;
    if (i == n) return t.stringAt(t.order[k]);
  }
  return nil;
}

} // namespace

NSString *commonText(const unichar *p, size_t n) { return lookup(p, n); }
NSString *commonText(const uint8_t *p, size_t n) { return lookup(p, n); }

NSString *commonText(NSString *s) {
  if (!s) return nil;
  NSUInteger n = s->length();
  if (n == 0 || n > kLongestCommon) return nil;
  unichar u[kLongestCommon];
  s->getCharacters(u, NSMakeRange(0, n));
  return lookup(u, n);
}

NSString *sharedText(NSString *s) {
  NSString *c = commonText(s);
  return c ? c : s;
}

NSString *lowerToken(const unichar *p, size_t n) {
  unichar low[kLongestCommon];
  if (n <= kLongestCommon) {
    size_t i = 0;
    for (; i < n && p[i] < 128; i++) low[i] = p[i] >= 'A' && p[i] <= 'Z' ? (unichar)(p[i] + 32) : p[i];
    if (i == n) {
      if (NSString *c = lookup(low, n)) return c;
      return makeString(low, (NSUInteger)n);
    }
  }
  return makeString(p, (NSUInteger)n)->lowercaseString();
}

NSString *commonLower(NSString *s) {
  NSUInteger n = s ? s->length() : 0;
  if (n == 0 || n > kLongestCommon) return nil;
  unichar u[kLongestCommon];
  s->getCharacters(u, NSMakeRange(0, n));
  for (size_t i = 0; i < n; i++) {
    if (u[i] >= 128) return nil;
    if (u[i] >= 'A' && u[i] <= 'Z') u[i] = (unichar)(u[i] + 32);
  }
  return lookup(u, n);
}

NSString *lowerString(NSString *s) {
  if (!s) return nil;
  NSString *c = commonLower(s);
  return c ? c : s->lowercaseString();
}

NSString *joinedType(NSString *type, NSString *subtype) {
  Units t(type), s(subtype);
  size_t n = t.n + 1 + s.n;
  unichar stack[2 * kLongestCommon];
  std::vector<unichar> heap;
  unichar *u = stack;
  if (n > sizeof stack / sizeof stack[0]) {
    heap.resize(n);
    u = heap.data();
  }
  if (t.n) memcpy(u, t.p, t.n * sizeof(unichar));
  u[t.n] = '/';
  if (s.n) memcpy(u + t.n + 1, s.p, s.n * sizeof(unichar));
  if (NSString *c = lookup(u, n)) return c;
  return makeString(u, (NSUInteger)n);
}

} // namespace ov::mime
