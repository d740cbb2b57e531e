// Shared internals of the MIME classes: the character-class tables, the
// unichar scanner behind the header scanners, text conversion in MIME
// charsets and the parser's C++ state.
#pragma once

#include <atomic>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSEnumerator.h>
#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVMimeCodecs.h>

#include <Foundation/OVEncodings.h>
#include <Foundation/OVTranscode.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A header's parameters and parsed objects, made at the first of them
// (most headers have neither). Every content type has a "Type" and a
// "Subtype": they live in fields of their own, so that a part's header needs
// no dictionary for them. Any other object goes to a dictionary of its own,
// which only a few headers have (status lines, RFC 2231 parameters): the
// record grows into ExtraWithRest for them. Owned by the header.
struct OVMimeHeader::Extra {
  id type = nullptr, subtype = nullptr;
  NSMutableDictionary *params = nullptr;
};

// A document's header list (OVMimeHeaderList.cpp): a mutable array of one
// word, the element itself while there is at most one, else a block of slots.
struct OVMimeHeaderList : NSMutableArray {
  OV_DECLARE_CLASS(OVMimeHeaderList)
  uintptr_t _store; // 0, the element, or the block's address with its low bit set
};

namespace ov::mime {

struct ExtraWithRest : OVMimeHeader::Extra {
  NSMutableDictionary *rest = nullptr;
};

// The bits of OVMimeHeader::_text.
namespace headertext {
constexpr uint32_t kNameLengthMask = 0x7F;   // name bytes at _bytes[0...]
constexpr uint32_t kNameBytes = 1u << 7;     // the name is those bytes (its string may be made)
constexpr uint32_t kValueBytes = 1u << 8;    // the value is the bytes after the name
constexpr uint32_t kHasRest = 1u << 9;       // _extra is an ExtraWithRest
constexpr unsigned kValueShift = 10;
constexpr size_t kMaxNameBytes = kNameLengthMask;
constexpr size_t kMaxValueBytes = (1u << (32 - kValueShift)) - 1;
// Longer values get their string at once: keeping their bytes would save
// only the header's few words and hold the text twice once it is asked for.
constexpr size_t kLazyValueBytes = 1024;
static_assert(kLazyValueBytes <= kMaxValueBytes);
inline size_t nameLength(uint32_t t) { return t & kNameLengthMask; }
inline size_t valueLength(uint32_t t) { return t >> kValueShift; }
} // namespace headertext

// A new header (owned by the caller) from the bytes of a plain ASCII line:
// `name` when it is a string already (retained), else the name's bytes
// (normalised, at most kMaxNameBytes); the value's bytes.
OVMimeHeader *newHeaderFromBytes(NSString *name, const uint8_t *nameBytes, size_t nameLength, const uint8_t *value,
                                 size_t valueLength);

// The parameter dictionary and the other objects, nil when there are none.
NSMutableDictionary *paramsOf(OVMimeHeader *h);
NSMutableDictionary *restOf(OVMimeHeader *h);

// A header name as bytes, for comparing and hashing names without making
// their strings: a header's own bytes, or a string's units (ASCII as bytes,
// any other unit as three bytes of its own, so that different texts never
// give the same bytes; normalised names are ASCII).
struct NameKey {
  const char *p = nullptr;
  size_t n = 0;
  bool present = false; // NO for a header without a name
  char small[64];
  std::string big;
  NameKey() = default;
  NameKey(const NameKey &) = delete;
  NameKey &operator=(const NameKey &) = delete;
  std::string_view view() const { return {p, n}; }
};
void stringKey(NSString *s, NameKey &out);
void headerKey(OVMimeHeader *h, NameKey &out);
// Whether the header's name is the text of `name`/`key` (key: stringKey of name).
bool headerNameMatches(OVMimeHeader *h, NSString *name, std::string_view key);
// Whether the header's name is this ASCII text.
bool headerNameIs(OVMimeHeader *h, const char *text, size_t length);
template <size_t N> bool headerNameIs(OVMimeHeader *h, const char (&text)[N]) { return headerNameIs(h, text, N - 1); }

// ---------------------------------------------------------------------------
// Character classes: the sets themselves plus ASCII tables for the hot paths.
// Characters above U+007F are asked of the sets.
struct CharClasses {
  NSCharacterSet *tokenSet;
  NSCharacterSet *nonToken;
  NSCharacterSet *rfc822Specials;
  NSCharacterSet *rfc2045Specials;
  NSCharacterSet *whitespace;
  bool token[128];
  bool special822[128];
  bool special2045[128];
  bool space[128];
};

// The token table, built once (OVMimeHeader's class initialiser or first
// use); tokenSets() adds the token sets themselves.
const CharClasses &tokenClasses();
const CharClasses &tokenSets();
// The ASCII tables of the specials and white space too (OVMimeDocument's
// part); their sets are built only by charSets(), on first need.
const CharClasses &charClasses();
const CharClasses &charSets();
// The tables after charClasses() has run once (every parser's -init does).
extern CharClasses classesBuilt;

bool isNonToken(unichar c);
// Beyond ASCII: through the sets.
bool isMimeSpaceWide(unichar c);
bool isSpecialWide(unichar c, bool http);
inline bool isMimeSpace(unichar c) { return c < 128 ? classesBuilt.space[c] : isMimeSpaceWide(c); }
inline bool isSpecial2045(unichar c) { return c < 128 ? classesBuilt.special2045[c] : isSpecialWide(c, false); }
// rfc822Specials when http, else rfc2045Specials
inline bool isSpecial(unichar c, bool http) {
  if (c < 128) return http ? classesBuilt.special822[c] : classesBuilt.special2045[c];
  return isSpecialWide(c, http);
}

// Header names the engine treats specially, interned as constant strings so
// that comparisons are mostly pointer tests.
enum class Known : uint8_t {
  Other,
  Http,
  MimeVersion,
  ContentType,
  ContentDisposition,
  ContentTransferEncoding,
  TransferEncoding,
  ContentLength,
  Subject,
};
// The known name a normalised token spells (Other for any other).
Known classifyToken(const unichar *p, size_t n);
NSString *knownName(Known k);
// Equal texts: pointer, length, then units.
inline bool sameText(NSString *a, NSString *b) {
  if (a == b) return true;
  if (!a || !b || a->length() != b->length()) return false;
  return a->isEqualToString(b);
}
// Whether a header name equals a constant name: pointer, length, then text.
inline bool nameIs(NSString *name, NSString *constant) {
  if (name == constant) return true;
  if (!name || name->length() != reinterpret_cast<NSConstantString *>(constant)->_length) return false;
  return name->isEqualToString(constant);
}

// ---------------------------------------------------------------------------
// Characters of a string, fetched once.
struct Units {
  unichar stack[256];
  std::vector<unichar> heap;
  const unichar *p = stack;
  NSUInteger n = 0;
  explicit Units(NSString *s);
};

NSString *makeString(const unichar *p, NSUInteger n);
NSString *makeAsciiString(const char *p, size_t n);

// Common texts (OVMimeCommonText.cpp): media types, transfer encodings,
// parameter names, charset names... as immortal constant strings.
// The constant of exactly this text, or nil when it is none.
NSString *commonText(const unichar *p, size_t n);
NSString *commonText(const uint8_t *p, size_t n);
NSString *commonText(NSString *s);
// The constant of the same text, else `s` itself.
NSString *sharedText(NSString *s);
// What -lowercaseString makes of the text (a common constant where there is
// one, else autoreleased).
NSString *lowerToken(const unichar *p, size_t n);
NSString *lowerString(NSString *s); // nil for nil
// The constant of the lower-case form of ASCII text, or nil.
NSString *commonLower(NSString *s);
// "type/subtype" (a common constant where there is one, else autoreleased).
NSString *joinedType(NSString *type, NSString *subtype);

// The scanner under -parseHeader: and the NSScanner-facing operations.
struct Scan {
  const unichar *s;
  NSUInteger n;
  NSUInteger pos;
  bool http;        // specials of RFC 822 end tokens
  bool buggyQuotes; // a backslash before other characters stays
  OVMimeParser *parser = nullptr; // told about defects when set

  bool atEnd() const { return pos >= n; }
  bool skipSpace();                          // YES when something was skipped
  bool literal(const char *text, size_t len); // case-insensitive, after white space
  template <size_t N> bool literal(const char (&text)[N]) { return literal(text, N - 1); }
  NSString *name();                          // up to an RFC 2045 special, nil for none
  bool nameSpan(NSUInteger *start);          // the same as s[*start, pos) without a string
  NSString *token();                         // token or quoted string, nil for none
  NSString *special();                       // one special, or " "
  bool integer(int *out);                    // like -scanInt:
  NSString *rest();                          // the rest after white space
  NSString *upTo(unichar c);                 // like -scanUpToString: of one character
};

// ---------------------------------------------------------------------------
// Text in MIME charsets. "utf-16" reads a byte-order mark (else big-endian)
// and writes FE FF and big-endian units.
NSString *stringFromBytes(const uint8_t *p, size_t n, NSStringEncoding enc); // nil when invalid
NSData *bytesFromString(NSString *s, NSStringEncoding enc);                  // nil when not representable
// Appends the units of bytes in the encoding; NO when they do not convert.
bool appendDecoded(const uint8_t *p, size_t n, NSStringEncoding enc, ov::text::UnitBuffer &out);

// +encodingFromCharset: of a name in ASCII, without making a string of it.
NSStringEncoding encodingFromAsciiCharset(const unichar *p, NSUInteger n);

// `selectCharacterSet`: the first of us-ascii, iso-8859-1, utf-8 that holds
// the string, and its bytes.
NSString *selectCharacterSet(NSString *s, NSData **bytes);

// ---------------------------------------------------------------------------
// The parser's state kept between calls.
struct ParserState {
  HeaderUnfolder unfolder;
  BoundaryFinder finder;
  uint64_t headerBytes = 0;    // bytes of the current header block consumed so far
  uint64_t rawBody = 0;        // raw body bytes received (64-bit count)
  uint64_t expect = 0;         // announced content length
  NSUInteger maxHeaderBytes = OVMimeDefaultMaximumHeaderBytes;
  NSUInteger maxDepth = OVMimeDefaultMaximumDepth;
  NSUInteger maxParts = OVMimeDefaultMaximumParts;
  NSUInteger depth = 0;        // 0 for the outermost parser
  NSUInteger ownParts = 0;     // parts counted in this tree (the outermost parser's count)
  NSUInteger *parts = &ownParts;
  size_t sectionStart = 0;     // multipart: where the current part begins
  bool haveBoundaryLine = false;
  bool firstWasClosing = false;
  bool chunkedMultipart = false;
  bool multipart = false;      // the body is split at boundary lines (fixed when the body starts)
  bool inFooters = false;      // header lines come from a chunked body's footers
  // Defects: the outermost parser owns the list, made at the first one;
  // children add to the same list. Offsets count the outermost input.
  NSMutableArray *ownDefects = nullptr;
  NSMutableArray **defects = &ownDefects;
  uint64_t base = 0;           // offset of this parser's first input byte in the outermost input
  uint64_t received = 0;       // bytes handed to -parse: so far
  uint64_t bufBase = 0;        // own offset of the header bytes being scanned
  uint64_t lineOffset = 0;     // own offset of the header line being parsed
  uint64_t bodyStart = 0;      // own offset of the first body byte
  uint64_t pieceOffset = 0;    // own offset of the body piece being decoded
  uint64_t dataBase = 0;       // multipart: own offset of the working buffer's first byte
  bool lenient = false;
  bool noBody = false;         // the response answers a HEAD request
  bool digestPart = false;     // a part of multipart/digest (lenient: message/rfc822 by default)
  bool damaged = false;        // kept despite a missing closing boundary or a refused part
  bool paddingEnded = false;   // base64 padding ended the body
  bool paddingSeen = false;    // lenient: base64 padding was passed
  bool notHeader = false;      // the line just refused is no header line at all
  bool reportedQuoted = false;
  bool reportedBase64 = false;
  bool reportedExcess = false;
  bool epilogue = false;       // a close delimiter ended the body: what follows is its epilogue
  // A long part goes to its child as it arrives instead of waiting whole in
  // the working buffer. Its defects wait until the part ends, so that they
  // come where they would come had the part been handed whole.
  bool partOpen = false;       // the child has had bytes of the part in progress
  bool partHeld = false;       // the rest of that part waits for its end (the child could end it early)
  bool partMidLine = false;    // the last bytes handed to the child ended inside a header line
  bool partBody = false;       // the child's body streams too
  uint64_t partStart = 0;      // own offset of the streamed part's first byte
  struct HeldDefect {
    NSString *line;            // the log line (nil: none); every object retained
    uint64_t offset;           // counts the outermost input
    NSString *code, *text;
  };
  std::vector<HeldDefect> held;               // the streamed child's defects, in order
  std::vector<HeldDefect> *holdInto = nullptr; // set while this parser's part is streamed into it
  OVMimeHeader *lastHeader = nullptr; // not retained: the document holds it
  NSMutableData *excess = nullptr;    // bytes after the complete document
  ParserState() = default;
  ParserState(const ParserState &) = delete;
  ParserState &operator=(const ParserState &) = delete;
  ~ParserState();
  // A multipart makes one child parser per part: each thread keeps the
  // block of the last state freed for the next one.
  static void *operator new(size_t size);
  static void operator delete(void *p);
  // A simple body decoded by one of the built-in contexts goes here (no
  // zero-filling, no copy when it becomes the content); bodies of other
  // contexts go through -decodeData:fromRange:intoData:withContext:.
  ov::text::ByteBuffer body;
  bool ownBody = false;
  std::vector<uint8_t> line;   // a folded line joined
  std::vector<uint8_t> prevLine; // lenient: the last header line as received
  std::vector<uint8_t> scratch;
  ov::text::UnitBuffer text;   // a decoded header line
  // The charset name of the last encoded word and its encoding (words of a
  // message mostly share one or two charsets)
  uint8_t wordCharset[64];
  size_t wordCharsetLength = 0; // 0: none yet
  NSStringEncoding wordEncoding = 0;
  // Names of the last few plain header lines (retained): a header of the
  // same name shares the string (Received, DKIM-Signature... repeat)
  struct RecentName {
    NSString *name = nullptr; // made at the second sighting
    bool seen = false;
    size_t length = 0;
    uint8_t bytes[64];
  };
  static constexpr unsigned kRecentNames = 8;
  RecentName recentNames[kRecentNames];
  unsigned nextRecentName = 0;
};

// Log helpers: one NSLog line each.
void logLine(NSString *format, ...);

// Defects of the input: `offset` counts the parser's own input. The list
// keeps at most kMaximumDefects entries.
constexpr NSUInteger kMaximumDefects = 1000;
void addDefect(OVMimeParser *self, uint64_t offset, NSString *code, NSString *text);
// Logs the formatted line and records it as the defect's text.
void logDefect(OVMimeParser *self, uint64_t offset, NSString *code, NSString *format, ...);
// Reports the defects held for the part just ended (to the parser's own
// holder when it is itself being streamed), or drops them.
void flushHeldDefects(OVMimeParser *self);
void dropHeldDefects(ParserState &st);
// Bytes received after the document completed (kept up to the header limit).
void keepExcess(OVMimeParser *self, const uint8_t *p, size_t n, uint64_t offset);

// RFC 2231: plain keys made from starred entries where the plain key is
// absent (remembered, so that the writer leaves them out).
void deriveExtendedParameters(OVMimeParser *self, OVMimeHeader *info);
bool isDerivedParameter(OVMimeHeader *h, NSString *key, id value);
bool needsExtendedForm(NSString *value);
// "key*=utf-8''..." when it fits in `room` bytes, else numbered continuations.
std::vector<std::string> extendedParameterPieces(NSString *key, NSString *value, size_t room);

// Removes every header whose name is `name` (already lower case).
void deleteHeadersNamed(OVMimeDocument *doc, NSString *name);

// The document's header list, edited in step with its index of names
// (OVMimeHeaderIndex.cpp). Names are normalised header names.
NSUInteger firstHeaderNamed(OVMimeDocument *doc, NSString *name); // NSNotFound when none
// -headerNamed: of a name already normalised (no -makeToken: on the way).
OVMimeHeader *headerOf(OVMimeDocument *doc, NSString *name);
void appendHeader(OVMimeDocument *doc, OVMimeHeader *h);
void insertHeader(OVMimeDocument *doc, OVMimeHeader *h, NSUInteger at);
void replaceHeader(OVMimeDocument *doc, NSUInteger at, OVMimeHeader *h);
void removeHeaderAt(OVMimeDocument *doc, NSUInteger at);
NSUInteger removeHeadersNamed(OVMimeDocument *doc, NSString *name);
void freeHeaderIndex(OVMimeDocument *doc);
// Counts renames of headers (an index built before one is out of date).
extern std::atomic<uint64_t> headerRenames;

// Parser pieces shared between its files.
bool parseFooterBlock(OVMimeParser *parser, const uint8_t *p, size_t n);
// Decodes a piece of a simple body with a built-in context into the parser's
// own body buffer (the same rules as the contexts' -decodeData:length:intoData:).
void decodeOwnBody(OVMimeParser *parser, OVMimeCodingContext *con, const uint8_t *p, size_t n);
bool isOwnContext(OVMimeCodingContext *con);
bool contentLengthValue(OVMimeDocument *doc, uint64_t *value, bool *overflow);
void appendHeaderLine(OVMimeHeader *h, ov::text::ByteBuffer &out);

} // namespace ov::mime
