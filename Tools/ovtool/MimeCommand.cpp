// ovtool mime: parse MIME or HTTP messages and show what the parser built.
#include "Commands.h"
#include "ToolIO.h"

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVMime.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace ovtool {
namespace {

const char kUsage[] =
    "usage: ovtool mime [options] FILE...|-\n"
    "  Parses each whole message (- reads standard input) and prints an outline of\n"
    "  the document tree: for every entity its content type, charset, transfer\n"
    "  encoding, file name, kind and size of its content, then its headers with\n"
    "  their parameters; after the tree, the defects found in the input.\n"
    "options:\n"
    "  --http       the input is an HTTP response (status line, chunked bodies)\n"
    "  --head       (with --http) the response answers a HEAD request: no body\n"
    "  --all        (with --http) parse successive pipelined responses, one\n"
    "               outline or JSON line each\n"
    "  --lenient    recover from damaged mail as mail readers do (each recovery\n"
    "               is listed as a defect); such a message counts as complete\n"
    "  --json       one line of JSON per file instead of the outline\n"
    "  --raw        write the parsed document back out as MIME text (also when\n"
    "               the parse was incomplete; the exit status says so)\n"
    "  --chunk N    feed the input in pieces of N bytes\n"
    "  --quiet      parse and print nothing\n"
    "  --repeat N   parse the same input N times (for timing)\n"
    "  --help       this text\n"
    "JSON: {\"complete\":...,\"headers\":[[name,value],...],\"type\":...,\"subtype\":...,\n"
    "  \"charset\":...,\"boundary\":...,\"transferEncoding\":...,\"filename\":...,\"name\":...,\n"
    "  \"content\":{\"kind\":\"none\"|\"text\"|\"data\"|\"parts\",...},\n"
    "  \"defects\":[{\"offset\":N,\"code\":\"...\"},...]}; a text's length counts UTF-16\n"
    "  units, its sha256 is that of its UTF-8 form; \"defects\" (top level only,\n"
    "  always present) lists the problems found, N the byte offset in the input.\n"
    "exit status: 0 every message complete, 1 a parse failed, 2 usage error\n";

// ---------------------------------------------------------------------------
// SHA-256 (FIPS 180-4), for the content digests of --json.

struct Sha256 {
  // The running state, preset to the standard's initial values. Each compressed block is added
  // into it, so one object serves one digest.
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block[64];
  // Bytes waiting in `block`. It stays below 64 between calls, because update compresses a full
  // block at once and resets this to 0.
  size_t used = 0;
  // Bytes passed to update so far, padding included, which is why hex() works out the message
  // length before it pads.
  uint64_t total = 0;

  static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
  // Mixes one 64-byte block into the state: the block is expanded to 64 words, 64 rounds run on a
  // copy of the state, and the copy is added back at the end.
  void compress(const uint8_t *p) {
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t w[64];
    // Words are assembled byte by byte as big-endian, so the host's byte order does not matter: 61
    // 62 63 80 gives 0x61626380.
    for (int i = 0; i < 16; i++)
      w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order of these assignments matters: each variable takes its neighbour's old value
      // before that neighbour is overwritten, and e needs the old d.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  void update(const void *data, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    total += n;
    while (n) {
      // Whole blocks are compressed straight from the caller's memory, but only while nothing is
      // buffered; otherwise they would overtake the bytes waiting in `block`.
      if (used == 0 && n >= 64) {
        compress(p);
        p += 64, n -= 64;
        continue;
      }
      // Takes what fits or what is left, whichever is less. With 60 bytes buffered and 10
      // arriving, 4 complete the block and the next pass stores the other 6.
      size_t take = 64 - used < n ? 64 - used : n;
      memcpy(block + used, p, take);
      used += take, p += take, n -= take;
      if (used == 64) {
        compress(block);
        used = 0;
      }
    }
  }
  // Pads the message, compresses the last block and prints the state. The padding goes through
  // update and changes the state, so call this once, after the last update.
  std::string hex() {
    // Must be taken before the padding is added, since update counts those bytes in `total` too.
    uint64_t bits = total * 8;
    uint8_t pad = 0x80;
    update(&pad, 1);
    // Zeros run up to offset 56, leaving eight bytes for the length. If the marker lands beyond
    // 56, they first finish the current block: after 60 message bytes, `used` is 61, so 3 zeros
    // close the block and 56 more go into the next.
    uint8_t zero = 0;
    while (used != 56) update(&zero, 1);
    uint8_t len[8];
    // The length in bits, most significant byte first. These eight bytes fill the block exactly,
    // so the update below triggers the final compress.
    for (int i = 0; i < 8; i++) len[i] = (uint8_t)(bits >> (56 - 8 * i));
    update(len, 8);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t v : h)
      for (int i = 28; i >= 0; i -= 4) out += digits[(v >> i) & 15];
    return out;
  }
};

// ---------------------------------------------------------------------------
// Text out

// Appends the UTF-8 form of `s` (nothing for nil); an unpaired surrogate
// becomes U+FFFD.
void appendTo(void *out, const char *bytes, size_t n) { static_cast<std::string *>(out)->append(bytes, n); }

void appendUtf8(std::string &out, NSString *s) { ov::withUtf8Bytes(s, appendTo, &out); }

std::string utf8(NSString *s) {
  std::string out;
  appendUtf8(out, s);
  return out;
}

// Writes a quoted string, or a bare null for nil, so a reader of the JSON can tell an absent value
// from an empty one.
void jsonString(std::string &out, NSString *s) {
  if (!s) {
    out += "null";
    return;
  }
  // Static so that its memory is reused from call to call. All callers share it, so two threads
  // must not be in here at once.
  static std::string scratch;
  scratch.clear();
  appendUtf8(scratch, s);
  jsonText(out, scratch.data(), scratch.size());
}

// "; key=\"value\"" for every parameter, in key order.
void appendParameters(std::string &out, OVMimeHeader *h) {
  // (the dictionary itself: -parameters answers a copy, and most headers
  // have none)
  NSDictionary *params = h->parameterDictionary();
  if (!params || !params->count()) return;
  // A dictionary promises no enumeration order, so the pairs are copied out and sorted to give the
  // same output on every run.
  std::vector<std::pair<std::string, std::string>> list;
  for (id k : ov::each(params->keyEnumerator()))
    list.emplace_back(utf8(ov_cast<NSString>(k)), utf8(ov_cast<NSObject>(params->objectForKey(k))->description()));
  std::sort(list.begin(), list.end());
  for (auto &[key, value] : list) {
    out += "; ";
    out += key;
    out += "=\"";
    for (char c : value) {
      // Keeps the closing quote unambiguous: the value a"b is printed as a\"b.
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
}

// A missing number is written as 0, which keeps the JSON around it well formed.
void appendNumber(std::string &out, id n) {
  if (n) appendUtf8(out, ov_cast<NSObject>(n)->description());
  else out += '0';
}

// Hands what is built so far to stdout once it is large: the buffer stays
// small and warm instead of growing (and faulting in fresh pages) with the
// whole output of a header-heavy message.
void spill(std::string &out) {
  // The limit is 32768 bytes. Once this has written, `out` holds just the tail of the output, so
  // callers must go on appending and write the remainder themselves, as mimeCommand does after the
  // whole tree.
  if (out.size() < (1u << 15)) return;
  fwrite(out.data(), 1, out.size(), stdout);
  out.clear();
}

// Starts with a comma, so it has to follow another member of an object that is still open. An
// empty array gives "defects":[].
void jsonDefects(std::string &out, NSArray *defects) {
  out += ",\"defects\":[";
  for (NSUInteger i = 0; i < defects->count(); i++) {
    NSDictionary *d = ov_cast<NSDictionary>(defects->objectAtIndex(i));
    if (i) out += ',';
    out += "{\"offset\":";
    appendNumber(out, d->objectForKey(ov::asId(OV_STR("offset"))));
    out += ",\"code\":";
    jsonString(out, ov_cast<NSString>(d->objectForKey(ov::asId(OV_STR("code")))));
    out += '}';
  }
  out += ']';
}

// Prints one line per defect, in the array's order; the bracketed text is left out when it is nil
// or empty.
void outlineDefects(std::string &out, NSArray *defects) {
  for (NSUInteger i = 0; i < defects->count(); i++) {
    NSDictionary *d = ov_cast<NSDictionary>(defects->objectAtIndex(i));
    NSString *text = ov_cast<NSString>(d->objectForKey(ov::asId(OV_STR("text"))));
    out += "defect at byte ";
    appendNumber(out, d->objectForKey(ov::asId(OV_STR("offset"))));
    out += ": ";
    appendUtf8(out, ov_cast<NSString>(d->objectForKey(ov::asId(OV_STR("code")))));
    if (text && text->length()) {
      out += " (";
      appendUtf8(out, text);
      out += ')';
    }
    out += '\n';
  }
}

// The first header of each name the summary shows, found in one pass over
// the document's headers (their names are stored normalised, so comparing
// the text is what a lookup by name does).
struct Summary {
  // Plain pointers to headers that the array or its document owns, so a Summary must not outlive
  // them. Null means there is no such header.
  OVMimeHeader *type = nullptr, *disposition = nullptr, *transfer = nullptr, *httpTransfer = nullptr;

  // (The names are read as bytes: a header that keeps its name as bytes
  // makes no string for it.)
  explicit Summary(NSArray *headers) {
    std::string name;
    for (NSUInteger i = 0, n = headers->count(); i < n; i++) {
      OVMimeHeader *h = ov_cast<OVMimeHeader>(headers->objectAtIndex(i));
      name.clear();
      h->withNameUtf8(appendTo, &name);
      OVMimeHeader **slot = nullptr;
      const char *want = nullptr;
      // The length picks the one name worth comparing, so most headers need no comparison at all.
      // The `continue` in the default case goes on to the next header, not merely out of the
      // switch.
      switch (name.size()) {
      case 12: slot = &type, want = "content-type"; break;
      case 17: slot = &httpTransfer, want = "transfer-encoding"; break;
      case 19: slot = &disposition, want = "content-disposition"; break;
      case 25: slot = &transfer, want = "content-transfer-encoding"; break;
      default: continue;
      }
      // A filled slot is left alone, so the first of several headers with the same name wins.
      if (!*slot && name == want) *slot = h;
    }
  }

  // Accepts a null header and answers nil for it, so callers can pass an empty slot directly. The
  // description turns a value of another class into text.
  static NSString *param(OVMimeHeader *h, NSString *key) {
    id v = h ? h->parameterForKey(key) : nil;
    return v ? ov_cast<NSObject>(v)->description() : nil;
  }
  // The document's -contentType and -contentSubtype: what the content-type
  // header keeps once they were worked out, else asked of the document
  // (nil without the header, with no lookup).
  NSString *contentType(OVMimeDocument *d) const {
    if (!type) return nil;
    if (id t = type->objectForKey(ov::asId(OV_STR("Type")))) return ov_cast<NSString>(t);
    return d->contentType();
  }
  NSString *contentSubtype(OVMimeDocument *d) const {
    if (!type) return nil;
    if (id t = type->objectForKey(ov::asId(OV_STR("Subtype")))) return ov_cast<NSString>(t);
    return d->contentSubtype();
  }
  // Content-Transfer-Encoding takes precedence; Transfer-Encoding is used when the former is
  // absent.
  NSString *transferEncoding() const {
    OVMimeHeader *h = transfer ? transfer : httpTransfer;
    return h ? h->value() : nil;
  }
};

// False for nil, so an entity without content falls through the kind tests to the "none" branch of
// the callers.
bool isKind(id o, Class c) { return o && ov_cast<NSObject>(o)->isKindOfClass(c); }

// Writes one entity as a JSON object and calls itself for each part. `complete` and `defects`
// belong to the whole message: nested parts pass null and nil, which leaves those members out.
void jsonDocument(std::string &out, OVMimeDocument *d, const bool *complete, NSArray *defects) {
  out += '{';
  if (complete) out += *complete ? "\"complete\":true," : "\"complete\":false,";
  out += "\"headers\":[";
  NSArray *headers = d->allHeaders();
  Summary sum(headers);
  for (NSUInteger i = 0; i < headers->count(); i++) {
    OVMimeHeader *h = ov_cast<OVMimeHeader>(headers->objectAtIndex(i));
    if (i) out += ',';
    out += '[';
    jsonString(out, h->name());
    out += ',';
    jsonString(out, h->value());
    out += ']';
    // Called between headers, where `out` may be emptied without harm because nothing here looks
    // back at what was appended.
    spill(out);
  }
  out += "],\"type\":";
  jsonString(out, sum.contentType(d));
  out += ",\"subtype\":";
  jsonString(out, sum.contentSubtype(d));
  out += ",\"charset\":";
  jsonString(out, Summary::param(sum.type, OV_STR("charset")));
  out += ",\"boundary\":";
  jsonString(out, Summary::param(sum.type, OV_STR("boundary")));
  out += ",\"transferEncoding\":";
  jsonString(out, sum.transferEncoding());
  out += ",\"filename\":";
  jsonString(out, Summary::param(sum.disposition, OV_STR("filename")));
  out += ",\"name\":";
  jsonString(out, Summary::param(sum.type, OV_STR("name")));
  out += ",\"content\":";
  id c = d->content();
  if (isKind(c, NSString::classObject())) {
    NSString *s = ov_cast<NSString>(c);
    // The digest covers these UTF-8 bytes while the length counts UTF-16 units: a single U+1F600
    // has length 2 but four bytes are hashed.
    std::string bytes = utf8(s);
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    out += "{\"kind\":\"text\",\"length\":" + std::to_string(s->length()) + ",\"sha256\":\"" + sha.hex() + "\"}";
  } else if (isKind(c, NSData::classObject())) {
    NSData *b = ov_cast<NSData>(c);
    Sha256 sha;
    sha.update(b->bytes(), b->length());
    out += "{\"kind\":\"data\",\"length\":" + std::to_string(b->length()) + ",\"sha256\":\"" + sha.hex() + "\"}";
  } else if (isKind(c, NSArray::classObject())) {
    NSArray *parts = ov_cast<NSArray>(c);
    out += "{\"kind\":\"parts\",\"parts\":[";
    for (NSUInteger i = 0; i < parts->count(); i++) {
      if (i) out += ',';
      jsonDocument(out, ov_cast<OVMimeDocument>(parts->objectAtIndex(i)), nullptr, nil);
    }
    out += "]}";
  } else {
    out += "{\"kind\":\"none\"}";
  }
  if (defects) jsonDefects(out, defects);
  out += '}';
}

void appendCount(std::string &out, const char *before, unsigned long long n, const char *after) {
  // The largest 64-bit count has 20 digits, so to_chars cannot run out of room here.
  char buf[24];
  out += before;
  out.append(buf, (size_t)(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
  out += after;
}

// Prints an entity, its headers and then its parts, depth first. `path` numbers the parts from 1:
// the second part of the first part gets path 1.2 and depth 2, so it is indented by four spaces
// and starts with [1.2]. The root has an empty path and no brackets.
void outline(std::string &out, OVMimeDocument *d, const std::string &path, int depth) {
  size_t indent = (size_t)depth * 2;
  out.append(indent, ' ');
  if (!path.empty()) {
    out += '[';
    out += path;
    out += "] ";
  }
  NSArray *headers = d->allHeaders();
  Summary sum(headers);
  NSString *type = sum.contentType(d), *sub = sum.contentSubtype(d);
  if (type) {
    appendUtf8(out, type);
    if (sub) {
      out += '/';
      appendUtf8(out, sub);
    }
  } else {
    out += "(no content type)";
  }
  if (NSString *cs = Summary::param(sum.type, OV_STR("charset"))) {
    out += "  charset=";
    appendUtf8(out, cs);
  }
  if (NSString *te = sum.transferEncoding()) {
    out += "  transfer=";
    appendUtf8(out, te);
  }
  // The disposition's filename is preferred; the content type's name is shown, under its own
  // label, when there is none.
  if (NSString *f = Summary::param(sum.disposition, OV_STR("filename"))) {
    out += "  file=\"";
    appendUtf8(out, f);
    out += '"';
  } else if (NSString *nm = Summary::param(sum.type, OV_STR("name"))) {
    out += "  name=\"";
    appendUtf8(out, nm);
    out += '"';
  }
  id c = d->content();
  if (isKind(c, NSString::classObject())) appendCount(out, "  text, ", ov_cast<NSString>(c)->length(), " characters");
  else if (isKind(c, NSData::classObject())) appendCount(out, "  data, ", ov_cast<NSData>(c)->length(), " bytes");
  else if (isKind(c, NSArray::classObject())) appendCount(out, "  parts, ", ov_cast<NSArray>(c)->count(), "");
  else out += "  no content";
  out += '\n';
  for (NSUInteger i = 0, n = headers->count(); i < n; i++) {
    OVMimeHeader *h = ov_cast<OVMimeHeader>(headers->objectAtIndex(i));
    out.append(indent, ' ');
    out += "  | ";
    h->withNameUtf8(appendTo, &out);
    out += ": ";
    // The value is appended directly to `out`; when the call answers false, a dash stands in its
    // place.
    if (!h->withValueUtf8(appendTo, &out)) out += '-';
    appendParameters(out, h);
    out += '\n';
    spill(out);
  }
  if (isKind(c, NSArray::classObject())) {
    NSArray *parts = ov_cast<NSArray>(c);
    for (NSUInteger i = 0; i < parts->count(); i++)
      outline(out, ov_cast<OVMimeDocument>(parts->objectAtIndex(i)), (path.empty() ? "" : path + ".") + std::to_string(i + 1),
              depth + 1);
  }
}

// ---------------------------------------------------------------------------

struct Options {
  bool http = false, json = false, raw = false, quiet = false, lenient = false, head = false, all = false;
  // 0 means that the input is fed in one piece. The option cannot set it to 0, since parseNumber
  // refuses that.
  size_t chunk = 0;
  unsigned long repeat = 1;
  std::vector<std::string> files;
};

// Collects what is logged while a file is parsed, so that the last line can be given as the reason
// for a failure. `echo` governs the copy on stderr and not the collecting.
struct LogLines {
  std::vector<std::string> lines;
  bool echo = true;
  std::string prefix;
  // Static because the log hook takes a plain function and a context pointer; the context is the
  // LogLines object itself.
  static void sink(const char *message, void *context) {
    auto *self = static_cast<LogLines *>(context);
    self->lines.emplace_back(message);
    if (self->echo) fprintf(stderr, "%s%s\n", self->prefix.c_str(), message);
  }
};

// Parses one message from input[from, ...). With `all`, feeding stops when
// the message is complete and *next receives the input that follows it;
// otherwise every piece is handed over (so that what follows a complete
// message is looked at the same way for every piece size).
OVMimeParser *parseOnce(const char *input, size_t size, const Options &o, std::string *next) {
  OVMimeParser *p = OVMimeParser::mimeParser();
  if (o.http) p->setIsHttp();
  if (o.head) p->expectNoBody();
  if (o.lenient) p->setLenient(YES);
  // Never 0, so `at` moves forward on each pass. For empty input the value does not matter, as the
  // loop body is not entered.
  size_t piece = o.chunk ? o.chunk : (size ? size : 1);
  bool more = true;
  size_t at = 0;
  for (; at < size && (more || !o.all); at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    // A pool per piece: with small pieces the autoreleased wrappers (and
    // whatever the parser autoreleases per call) would otherwise pile up
    // until the whole input is read.
    ov::AutoreleasePool pool;
    // The data object neither copies nor frees the bytes, so `input` has to stay alive and
    // unchanged while they are in use. The const_cast merely satisfies the parameter type.
    more = p->parse(NSData::dataWithBytesNoCopy(const_cast<char *>(input + at), (NSUInteger)n, NO));
  }
  // Feeding ends with a nil piece, also for empty input, before anyone asks for the excess or for
  // completeness.
  p->parse(nil);
  if (next) {
    NSData *excess = p->excessData();
    next->assign(static_cast<const char *>(excess->bytes()), excess->length());
    // Adds the pieces that were not fed to the excess of those that were. With 100 bytes, pieces
    // of 40 and a message ending at 50, two pieces go in and `at` is 80: the excess is bytes 50 to
    // 79, and this appends 80 to 99.
    if (at < size) next->append(input + at, size - at);
  }
  return p;
}

bool parseNumber(const char *s, unsigned long *out) {
  if (!s || !*s) return false;
  char *end;
  errno = 0;
  unsigned long v = strtoul(s, &end, 10);
  // Refuses trailing characters, overflow and zero. The minus sign needs its own test because
  // strtoul accepts it and wraps the value to a large positive one.
  if (*end || errno || v == 0 || s[0] == '-') return false;
  *out = v;
  return true;
}

} // namespace

int mimeCommand(int argc, char **argv) {
  // Outlines of many files go out in few writes (a terminal keeps its lines).
  if (!isatty(1)) setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--http") {
      o.http = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--raw") {
      o.raw = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--lenient") {
      o.lenient = true;
    } else if (a == "--head") {
      o.head = true;
    } else if (a == "--all") {
      o.all = true;
    } else if (a == "--chunk" || a == "--repeat") {
      unsigned long v;
      // `v` is set only when parseNumber succeeds, so the return below must stay ahead of its use.
      if (i + 1 >= argc || !parseNumber(argv[i + 1], &v)) {
        fprintf(stderr, "ovtool mime: %s needs a positive number\n", a.c_str());
        return 2;
      }
      if (a == "--chunk") o.chunk = v;
      else o.repeat = v;
      i++;
    } else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "ovtool mime: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      o.files.push_back(a);
    }
  }
  if (o.files.empty()) {
    fprintf(stderr, "ovtool mime: no input files\n%s", kUsage);
    return 2;
  }
  if ((o.head || o.all) && !o.http) {
    fprintf(stderr, "ovtool mime: --head and --all need --http\n");
    return 2;
  }
  if ((o.json ? 1 : 0) + (o.raw ? 1 : 0) + (o.quiet ? 1 : 0) > 1) {
    fprintf(stderr, "ovtool mime: --json, --raw and --quiet exclude each other\n");
    return 2;
  }
  // Once set to 1 it stays so: a bad file does not stop the run, but it does decide the exit
  // status.
  int status = 0;
  std::string out; // one buffer for every file's output
  for (const std::string &file : o.files) {
    InputBytes input;
    std::string error;
    if (!input.read(file, error)) {
      fprintf(stderr, "ovtool mime: cannot read %s: %s\n", file.c_str(), error.c_str());
      status = 1;
      continue;
    }
    LogLines log;
    log.echo = !o.quiet;
    log.prefix = "ovtool mime: " + file + ": ";
    void *previousContext = nullptr;
    // The sink holds a pointer to the local `log`, so the previous sink has to be put back before
    // this iteration ends. The `continue` above is harmless because it comes before the
    // installation.
    OVLogSink previous = OVSetLogSink(&LogLines::sink, &log, &previousContext);
    ov::AutoreleasePool pool;
    // One message, or (--all) one after another while input is left
    // (held: what followed the message before).
    const char *current = input.data();
    size_t currentSize = input.size();
    std::string held, next;
    for (int message = 0;; message++) {
      ov::AutoreleasePool each;
      // Holds the parser beyond the `inner` pool of the round that made it, because its document
      // and defects are read after the loop.
      ov::Ref<OVMimeParser> parser;
      for (unsigned long r = 0; r < o.repeat; r++) {
        ov::AutoreleasePool inner;
        // Later rounds repeat the same messages, so they are collected but no longer echoed.
        if (r) log.echo = false; // the same messages again
        parser = parseOnce(current, currentSize, o, o.all ? &next : nullptr);
      }
      log.echo = !o.quiet;
      bool complete = parser->isComplete();
      NSArray *defects = parser->defects();
      if (o.json) {
        // The buffer is shared by all files and messages, so each output format must empty or
        // overwrite it first.
        out.clear();
        jsonDocument(out, parser->mimeDocument(), &complete, defects);
        out += '\n';
        fwrite(out.data(), 1, out.size(), stdout);
      } else if (o.raw) {
        NSData *raw = parser->mimeDocument()->rawMimeData();
        fwrite(raw->bytes(), 1, raw->length(), stdout);
      } else if (!o.quiet) {
        out.assign(file);
        if (o.all) out += " #" + std::to_string(message + 1);
        out += complete ? ": complete\n" : ": NOT complete\n";
        outline(out, parser->mimeDocument(), "", 0);
        outlineDefects(out, defects);
        fwrite(out.data(), 1, out.size(), stdout);
      }
      if (!complete) {
        // The last line logged serves as the reason; the fixed text covers a parse that ended
        // without logging anything.
        std::string reason = log.lines.empty() ? "the input ended before the message was complete" : log.lines.back();
        fprintf(stderr, "ovtool mime: %s: parse failed: %s\n", file.c_str(), reason.c_str());
        status = 1;
      }
      // (a message that did not complete leaves nothing to go on with)
      if (!o.all || !complete || next.empty() || next.size() >= currentSize) break;
      // Here the rest is non-empty and shorter than the input just parsed, so the loop is bound to
      // end. `current` may point into `held`, which is why parseOnce gathers the rest in `next`
      // and the two are swapped afterwards.
      held.swap(next);
      current = held.data(), currentSize = held.size();
    }
    // Every way out of the message loop comes through here, while `log` still exists.
    OVSetLogSink(previous, previousContext, nullptr);
  }
  fflush(stdout);
  return status;
}

} // namespace ovtool
