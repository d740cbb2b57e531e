// RFC 2231 parameter values: starred entries (charset, language, percent
// escapes, numbered continuations) read into the plain key, and values
// beyond ASCII written in the extended form.
#include "OVMimePrivate.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace ov::mime;

namespace ov::mime {

namespace {

// One starred entry of a parameter. The -1 of the single form sorts ahead of 0, and
// deriveExtendedParameters relies on that to find it at the start of its name's run.
struct Segment {
  long index;    // -1 for the single "name*" form
  bool extended; // the value is percent-escaped
  NSString *value;
};

int hexValue(unichar c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a segment: percent escapes decoded when extended, otherwise
// the text's UTF-8 bytes.
void appendSegmentBytes(const unichar *p, NSUInteger n, bool extended, std::string &out) {
  for (NSUInteger i = 0; i < n; i++) {
    unichar c = p[i];
    // Both digits must lie inside this segment: "%41" gives 4 * 16 + 1 = 65, "A", while a cut-off
    // "%4" or a "%4G" stays as literal text.
    if (extended && c == '%' && i + 2 < n) {
      int h = hexValue(p[i + 1]), l = hexValue(p[i + 2]);
      if (h >= 0 && l >= 0) {
        out += (char)(h * 16 + l);
        i += 2;
        continue;
      }
    }
    if (c < 0x80) {
      out += (char)c;
    } else if (c < 0x800) {
      // Two bytes: U+00E9 becomes C3 A9.
      out += (char)(0xC0 | c >> 6);
      out += (char)(0x80 | (c & 0x3F));
    } else {
      // Three bytes: U+20AC becomes E2 82 AC.
      out += (char)(0xE0 | c >> 12);
      out += (char)(0x80 | ((c >> 6) & 0x3F));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
}

NSString *const kDerived = OV_STR("DerivedParameters");

} // namespace

// Collects the starred entries, sorts them by base name and index, then joins each name's run into
// one byte string and converts it once. Nothing is written while the keys are being enumerated.
void deriveExtendedParameters(OVMimeParser *self, OVMimeHeader *info) {
  NSMutableDictionary *params = paramsOf(info);
  if (!params) return;
  // Most headers have no starred key: one look at each key and out.
  std::vector<std::pair<NSString *, Segment>> starred;
  for (id key : ov::each(params->keyEnumerator())) {
    NSString *k = ov_cast<NSString>(key);
    Units u(k);
    NSUInteger star = 0;
    while (star < u.n && u.p[star] != '*') star++;
    if (star == u.n || star == 0) continue;
    NSUInteger i = star + 1;
    long index = -1;
    if (i < u.n && u.p[i] >= '0' && u.p[i] <= '9') {
      index = 0;
      while (i < u.n && u.p[i] >= '0' && u.p[i] <= '9') {
        // Digits past the cap are dropped so that a long number cannot overflow: 1234567 stops at
        // 123456.
        if (index < 100000) index = index * 10 + (u.p[i] - '0');
        i++;
      }
    }
    // "name*" is extended by its one star; a numbered entry needs a second star, as in "name*0*".
    bool extended = index < 0;
    if (index >= 0 && i < u.n && u.p[i] == '*') {
      extended = true;
      i++;
    }
    // Anything left over, as in "name*x" or "name*1x", means the key is not of this form and stays
    // an ordinary parameter.
    if (i != u.n) continue;
    id v = params->objectForKey(key);
    if (!v || !ov_cast<NSObject>(v)->isKindOfClass(NSString::classObject())) continue;
    starred.push_back({makeString(u.p, star), Segment{index, extended, ov_cast<NSString>(v)}});
  }
  if (starred.empty()) return;
  std::sort(starred.begin(), starred.end(), [](const auto &a, const auto &b) {
    NSComparisonResult r = a.first->compare(b.first);
    return r != NSOrderedSame ? r == NSOrderedAscending : a.second.index < b.second.index;
  });
  for (size_t at = 0; at < starred.size();) {
    size_t end = at;
    while (end < starred.size() && sameText(starred[end].first, starred[at].first)) end++;
    NSString *base = starred[at].first;
    // A plain parameter already present under the base name is kept, and its starred entries are
    // ignored.
    if (!params->objectForKey(ov::asId(base))) {
      // The single form wins; otherwise continuations from 0 up to the first gap.
      std::vector<const Segment *> use;
      if (starred[at].second.index < 0) {
        use.push_back(&starred[at].second);
      } else {
        long next = 0;
        // Indexes 0, 1, 3 use the first two; a run that starts at 1 uses none, and no plain key is
        // set.
        for (size_t i = at; i < end && starred[i].second.index == next; i++, next++) use.push_back(&starred[i].second);
      }
      if (!use.empty()) {
        std::string bytes, charset;
        for (size_t i = 0; i < use.size(); i++) {
          Units v(use[i]->value);
          const unichar *p = v.p;
          NSUInteger n = v.n;
          if (i == 0 && use[i]->extended) {
            // charset'language'value; without the two quotes all of it is the value
            NSUInteger q1 = 0;
            while (q1 < n && p[q1] != '\'') q1++;
            NSUInteger q2 = q1 + 1;
            while (q2 < n && p[q2] != '\'') q2++;
            // For utf-8'en'%E2%82%AC the quotes are at 5 and 8, so the value starts at 9. The
            // language is skipped. Only the first segment can name the charset, which then holds
            // for all of them.
            if (q1 < n && q2 < n) {
              for (NSUInteger k = 0; k < q1; k++) charset += (char)(p[k] < 128 ? p[k] : '?');
              p += q2 + 1;
              n -= q2 + 1;
            }
          }
          // Bytes are gathered across segments before conversion, since a multibyte character may
          // be split between two of them.
          appendSegmentBytes(p, n, use[i]->extended, bytes);
        }
        const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes.data());
        NSString *text = nil;
        NSStringEncoding enc = charset.empty() ? NSASCIIStringEncoding
                                               : OVMimeDocument::encodingFromCharset(makeAsciiString(charset.data(), charset.size()));
        if (enc == 0) addDefect(self, self ? self->_state->lineOffset : 0, OV_STR("unknown-charset"), OV_STR(""));
        else text = stringFromBytes(b, bytes.size(), enc);
        // Unknown charsets, and bytes that do not convert, are kept as ISO Latin 1.
        if (!text) text = stringFromBytes(b, bytes.size(), NSISOLatin1StringEncoding);
        if (text) {
          info->setParameter(ov::asId(text), base);
          NSMutableDictionary *derived = ov_cast<NSMutableDictionary>(info->objectForKey(ov::asId(kDerived)));
          if (!derived) {
            derived = NSMutableDictionary::dictionary();
            info->setObject(ov::asId(derived), ov::asId(kDerived));
          }
          // The derived text is also recorded here so that isDerivedParameter can tell it from a
          // value set later.
          derived->setObject(ov::asId(text), ov::asId(base));
        }
      }
    }
    at = end;
  }
}

bool isDerivedParameter(OVMimeHeader *h, NSString *key, id value) {
  NSMutableDictionary *rest = restOf(h);
  if (!rest) return false;
  NSDictionary *derived = ov_cast<NSDictionary>(rest->objectForKey(ov::asId(kDerived)));
  id v = derived ? derived->objectForKey(ov::asId(key)) : nil;
  // The value must match too: once the parameter is given a different text, it no longer counts as
  // derived.
  return v && (v == value || ov_cast<NSObject>(v)->isEqual(value));
}

bool needsExtendedForm(NSString *value) {
  Units u(value);
  for (NSUInteger i = 0; i < u.n; i++)
    if (u.p[i] > 127) return true;
  return false;
}

// Returns complete "name*=..." or "name*N*=..." strings. The room applies to the single form only;
// continuations are cut by their own limit.
std::vector<std::string> extendedParameterPieces(NSString *key, NSString *value, size_t room) {
  NSData *utf8 = value->dataUsingEncoding(NSUTF8StringEncoding, YES);
  const uint8_t *p = static_cast<const uint8_t *>(utf8->bytes());
  size_t n = utf8->length();
  static const char hex[] = "0123456789ABCDEF";
  std::vector<std::string> escapes; // one attribute character or one %XX each
  escapes.reserve(n);
  for (size_t i = 0; i < n; i++) {
    uint8_t c = p[i];
    // The star, quote and percent sign have a meaning in this syntax, so they are escaped even
    // where a token would allow them.
    bool plain = c < 128 && !isNonToken(c) && c != '*' && c != '\'' && c != '%';
    if (plain) escapes.emplace_back(1, (char)c);
    else escapes.push_back(std::string{'%', hex[c >> 4], hex[c & 15]});
  }
  Units k(key);
  std::string name;
  for (NSUInteger i = 0; i < k.n; i++) name += (char)(k.p[i] < 128 ? k.p[i] : '?');
  std::string whole = name + "*=utf-8''";
  for (auto &e : escapes) whole += e;
  std::vector<std::string> pieces;
  if (whole.size() <= room) {
    pieces.push_back(whole);
    return pieces;
  }
  // Continuations of at most 60 escaped characters, never inside an escape.
  size_t i = 0;
  // The test for index 0 yields one piece even for an empty value.
  for (long index = 0; i < escapes.size() || index == 0; index++) {
    std::string piece = name + "*" + std::to_string(index) + "*=" + (index == 0 ? "utf-8''" : "");
    size_t used = 0;
    // The limit leaves out the name, index and charset prefix. An escape takes at most 3
    // characters, so each pass consumes something and the loop ends. Twenty %XX fill a piece,
    // which may split a UTF-8 character; the reader above joins the bytes again.
    while (i < escapes.size() && used + escapes[i].size() <= 60) {
      piece += escapes[i];
      used += escapes[i].size();
      i++;
    }
    pieces.push_back(piece);
  }
  return pieces;
}

} // namespace ov::mime
