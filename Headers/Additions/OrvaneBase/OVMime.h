// The MIME engine: headers, documents, transfer-decoding contexts, the
// incremental MIME/HTTP parser and the writer.
//
//   OVMimeParser *p = OVMimeParser::mimeParser();
//   while (more) p->parse(piece);          // YES while it wants more input
//   p->parse(nil);                         // the end of the input
//   if (p->isComplete()) use(p->mimeDocument());
//
// Every operation is registered under its selector, so dynamic sends and
// -respondsToSelector: see them; C++ callers may call the members directly.
#pragma once

#include <Foundation/NSURLHandle.h>

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVMimeCodecs.h>

#include <cstdint>

struct NSArray;
struct NSMutableArray;
struct NSDictionary;
struct NSMutableDictionary;
struct NSData;
struct NSMutableData;
struct NSMutableString;
struct NSScanner;
struct NSCharacterSet;

// The objects of the "http" pseudo-header (an HTTP status line) use the
// framework's NSHTTPPropertyServerHTTPVersionKey, NSHTTPPropertyStatusCodeKey
// and NSHTTPPropertyStatusReasonKey (Foundation/NSURLHandle.h).

/// The MIME character classes, built once (by the class initialisers of the
/// header and document classes, or on first use) and never released.
///@{
OV_EXPORT NSCharacterSet *OVMimeTokenSet(void);
OV_EXPORT NSCharacterSet *OVMimeNonTokenSet(void);
OV_EXPORT NSCharacterSet *OVMimeRFC822Specials(void);
OV_EXPORT NSCharacterSet *OVMimeRFC2045Specials(void);
OV_EXPORT NSCharacterSet *OVMimeWhitespace(void);
///@}

// ---------------------------------------------------------------------------
/// One header: a normalised name, a value, parameters and parsed objects.
struct OV_EXPORT OVMimeHeader : NSObject {
  OV_DECLARE_CLASS(OVMimeHeader)
  // A header the parser reads from a plain line keeps its name and value as
  // bytes in its own allocation; the strings are made on first use (read
  // them through name() and value(), never the fields).
  NSString *_name;  ///< nil until first asked when the name is still bytes
  NSString *_value; ///< likewise for the value
  struct Extra;     ///< parameters and parsed objects (private to the engine)
  Extra *_extra;    ///< made at the first parameter or object
  uint32_t _text;   ///< which of name and value are bytes, and their lengths (private to the engine)
  char _bytes[4];   ///< the name's bytes then the value's; the rest follow in the same allocation

  /// Lower-cased, without the characters that are not RFC 2045 token
  /// characters; `t` itself when nothing changes. Nil for nil.
  static NSString *makeToken(NSString *t);
  /// `v` itself when it is a token and `always` is NO; otherwise `v` in double
  /// quotes, backslash and double quote escaped, characters above 127 dropped
  /// (each logged), CR and LF never let through.
  static NSString *makeQuoted(NSString *v, BOOL always);

  /// Initialisers: a header named `n` (normalised) with value `v` and
  /// parameters `p` (copied). The caller owns the answer (alloc/init).
  ///@{
  OVMimeHeader *init();
  OVMimeHeader *initWithName(NSString *n, NSString *v);
  OVMimeHeader *initWithName(NSString *n, NSString *v, NSDictionary *p);
  ///@}
  /// The normalised (lower-case) name and the value; owned by the header.
  ///@{
  NSString *name() {
    NSString *s = __atomic_load_n(&_name, __ATOMIC_ACQUIRE);
    return s ? s : _nameFromBytes();
  }
  NSString *value() {
    NSString *s = __atomic_load_n(&_value, __ATOMIC_ACQUIRE);
    return s ? s : _valueFromBytes();
  }
  void setName(NSString *s);
  void setValue(NSString *s);
  ///@}
  /// The strings of a name or value still held as bytes, made once (any
  /// thread may ask first); nil when there are none. Not methods: the
  /// out-of-line halves of name() and value().
  ///@{
  NSString *_nameFromBytes();
  NSString *_valueFromBytes();
  ///@}
  /// The name / value as UTF-8, handed to `use` straight from the header's
  /// bytes while it holds them (no string is made), else from the string;
  /// NO (and nothing handed) when there is none. Not methods: for code that
  /// writes many headers. The bytes are valid only while `use` runs.
  ///@{
  BOOL withNameUtf8(void (*use)(void *context, const char *bytes, size_t n), void *context);
  BOOL withValueUtf8(void (*use)(void *context, const char *bytes, size_t n), void *context);
  ///@}
  /// Objects the parser made from the value (for "content-type": "Type" and
  /// "Subtype"; for "http": the status fields); owned by the header.
  ///@{
  id objectForKey(id k);
  void setObject(id o, id forKey);
  NSDictionary *objects();
  ///@}
  /// Parameters (`; name=value`), keys lower-case; owned by the header.
  ///@{
  id parameterForKey(NSString *k);
  void setParameter(id v, NSString *forKey);
  void setParameters(NSDictionary *d);
  NSDictionary *parameters();
  /// The parameters themselves without a copy, nil when there are none;
  /// owned by the header and changed by its edits.
  NSDictionary *parameterDictionary();
  ///@}
  /// The framework's object operations (a copy belongs to the caller).
  ///@{
  NSString *description();
  id copyWithZone(NSZone *z);
  void dealloc();
  ///@}

  /// Writing (one logical line ending in CR LF, folded at 120 bytes).
  ///@{
  NSMutableData *rawMimeData();
  NSString *text();
  ///@}
};

// ---------------------------------------------------------------------------
/// One MIME entity: ordered headers and a content (text, bytes or parts).
struct OV_EXPORT OVMimeDocument : NSObject {
  OV_DECLARE_CLASS(OVMimeDocument)
  NSMutableArray *_headers;
  id _content;
  void *_headerIndex; ///< where the headers of each name are (private to the engine)

  /// A new autoreleased document holding newContent (NSString, NSData or an
  /// NSArray of documents), with a Content-Type of `type` and `name` (either nil).
  static OVMimeDocument *documentWithContent(id newContent, NSString *type, NSString *name);
  /// An empty document (no headers, no content); the caller owns it. A copy
  /// is deep (headers and parts) and belongs to the caller.
  ///@{
  OVMimeDocument *init();
  id copyWithZone(NSZone *z);
  void dealloc();
  ///@}

  /// Headers, in order; names compare without regard to case. Answers
  /// belong to the document.
  ///@{
  void addHeader(OVMimeHeader *info);
  OVMimeHeader *addHeader(NSString *name, NSString *value, NSDictionary *parameters);
  void setHeader(OVMimeHeader *info);
  OVMimeHeader *setHeader(NSString *name, NSString *value, NSDictionary *parameters);
  OVMimeHeader *makeHeader(NSString *name, NSString *value, NSDictionary *parameters);
  NSArray *headersNamed(NSString *name);
  OVMimeHeader *headerNamed(NSString *name);
  NSArray *allHeaders();
  void deleteHeader(OVMimeHeader *aHeader);
  void deleteHeaderNamed(NSString *name);
  NSUInteger _indexOfHeaderNamed(NSString *name);
  ///@}

  /// Content: an NSString (text/*), NSData (other leaves) or NSArray of
  /// parts (multipart/*). Answers belong to the document.
  ///@{
  id content() { return _content; }
  void setContent(id newContent);
  void setContent(id newContent, NSString *type);
  void setContent(id newContent, NSString *type, NSString *name);
  void setContentType(NSString *newType);
  void addContent(id newContent);
  void deleteContent(OVMimeDocument *aPart);
  NSString *convertToText();
  NSData *convertToData();
  void convertToBase64();
  void convertToBinary();
  ///@}

  /// Identity of the content: type and subtype (lower-case), Content-ID,
  /// Content-Location, names; lookups of parts by them. Nil when absent.
  ///@{
  NSString *contentType();
  NSString *contentSubtype();
  NSString *contentID();
  NSString *contentLocation();
  NSString *contentName();
  NSString *contentFile();
  OVMimeDocument *contentByID(NSString *key);
  OVMimeDocument *contentByLocation(NSString *key);
  OVMimeDocument *contentByName(NSString *key);
  NSArray *contentsByName(NSString *key);
  ///@}

  /// Unique identifiers: a boundary, and Content-ID / Message-ID headers
  /// set on the document (the header answered belongs to it).
  ///@{
  NSString *makeBoundary();
  OVMimeHeader *makeContentID();
  OVMimeHeader *makeMessageID();
  ///@}

  /// Charsets and base64 (class-level services)
  ///@{
  static NSStringEncoding encodingFromCharset(NSString *charset);
  static NSString *charsetFromEncoding(NSStringEncoding enc);
  static NSData *encodeBase64(NSData *source);
  static NSData *decodeBase64(NSData *source);
  static NSString *encodeBase64String(NSString *source);
  static NSString *decodeBase64String(NSString *source);
  ///@}

  /// The document as MIME text (autoreleased): CR LF line ends, transfer
  /// encodings and charsets chosen for the content, a boundary made where
  /// none is set; the outer entity (isOuter, the default) gets MIME-Version.
  ///@{
  NSString *description();
  NSMutableData *rawMimeData();
  NSMutableData *rawMimeData(BOOL isOuter);
  ///@}
};

// ---------------------------------------------------------------------------
/// Transfer-decoding contexts: one body each, fed in pieces.
/// The identity decoding (7bit, 8bit, binary) and the base of the others;
/// the parser makes one per body (-contextFor:).
struct OV_EXPORT OVMimeCodingContext : NSObject {
  OV_DECLARE_CLASS(OVMimeCodingContext)
  BOOL _atEnd;

  /// Whether the encoded body has ended (a chunked body's last chunk, say).
  ///@{
  BOOL atEnd() { return _atEnd; }
  void setAtEnd(BOOL flag) { _atEnd = flag; }
  ///@}
  /// Appends the decoding of `length` bytes to dData; YES.
  BOOL decodeData(const void *sData, NSUInteger length, NSMutableData *dData);
  /// A context in the same state (the caller owns it).
  id copyWithZone(NSZone *z);
};

/// Base64 bodies: keeps a partial quantum between pieces.
struct OV_EXPORT OVMimeBase64DecoderContext : OVMimeCodingContext {
  OV_DECLARE_CLASS(OVMimeBase64DecoderContext)
  unsigned char _buf[4];
  NSUInteger _pos;
  /// As OVMimeCodingContext::decodeData, for base64.
  BOOL decodeData(const void *sData, NSUInteger length, NSMutableData *dData);
};

/// Quoted-printable bodies: keeps a cut escape or soft line break between pieces.
struct OV_EXPORT OVMimeQuotedDecoderContext : OVMimeCodingContext {
  OV_DECLARE_CLASS(OVMimeQuotedDecoderContext)
  unsigned char _buf[4];
  NSUInteger _pos;
  BOOL _softCR; ///< "=" CR was the end of the last piece: a following LF goes too
  unsigned char _ws[32]; ///< white space after "=" that a line break may follow
  NSUInteger _wsLen;
  /// As OVMimeCodingContext::decodeData, for quoted-printable.
  BOOL decodeData(const void *sData, NSUInteger length, NSMutableData *dData);
};

/// HTTP chunked bodies: sizes, extensions and the trailer, across pieces.
struct OV_EXPORT OVMimeChunkedDecoderContext : OVMimeCodingContext {
  OV_DECLARE_CLASS(OVMimeChunkedDecoderContext)
  ov::mime::ChunkedState _chunk; ///< state, size digits, 64-bit counts
  NSMutableData *_data;          ///< raw footer bytes
  /// A context at the first chunk size (the caller owns it).
  ///@{
  OVMimeChunkedDecoderContext *init();
  void dealloc();
  ///@}
};

/// Uuencoded bodies ("begin" line, data lines, "end").
struct OV_EXPORT OVMimeUUCodingContext : OVMimeCodingContext {
  OV_DECLARE_CLASS(OVMimeUUCodingContext)
  /// As OVMimeCodingContext::decodeData, for uuencoding.
  BOOL decodeData(const void *sData, NSUInteger length, NSMutableData *dData);
};

// ---------------------------------------------------------------------------
namespace ov::mime {
struct ParserState; ///< scan positions and limits kept between -parse: calls
}

/// Limits that stop hostile input; a message that passes one ends the parse
/// like any rejected input (logged, -isComplete NO).
enum : NSUInteger {
  OVMimeDefaultMaximumHeaderBytes = 16u << 20, ///< one header block (or footer block)
  OVMimeDefaultMaximumDepth = 32,              ///< nesting of multipart entities
  OVMimeDefaultMaximumParts = 100000,          ///< parts in the whole document tree
};

/// The incremental MIME and HTTP parser: feed it with -parse: piece by piece;
/// it builds one OVMimeDocument tree, which it owns.
struct OV_EXPORT OVMimeParser : NSObject {
  OV_DECLARE_CLASS(OVMimeParser)
  NSMutableData *_data;
  unsigned char *_bytes;
  NSUInteger _dataEnd;
  NSUInteger _sectionStart;
  NSUInteger _lineStart;
  NSUInteger _lineEnd;
  NSUInteger _input;
  NSUInteger _expect;
  NSUInteger _rawBodyLength;
  struct {
    unsigned inBody : 1;
    unsigned isHttp : 1;
    unsigned complete : 1;
    unsigned hadErrors : 1;
    unsigned buggyQuotes : 1;
    unsigned wantEndOfLine : 1;
  } _flags;
  NSData *_boundary;
  OVMimeDocument *_document;
  OVMimeParser *_child;
  OVMimeCodingContext *_context;
  NSStringEncoding _defaultEncoding;
  ov::mime::ParserState *_state;

  /// A new parser, autoreleased.
  static OVMimeParser *mimeParser();
  /// The document of a whole message (autoreleased), nil unless it parsed completely.
  static OVMimeDocument *documentFromData(NSData *mimeData);
  /// The charset an XML document declares (autoreleased), nil without one.
  static NSString *charsetForXml(NSData *xml);
  /// A parser the caller owns (alloc/init).
  ///@{
  OVMimeParser *init();
  void dealloc();
  ///@}
  /// The document being built (owned by the parser; complete once isComplete()).
  ///@{
  OVMimeDocument *mimeDocument() { return _document; }
  OVMimeDocument *document() { return _document; }
  ///@}
  /// Bytes received and not yet consumed (owned by the parser).
  NSMutableData *data() { return _data; }
  /// The parser's state, for debugging (autoreleased).
  NSString *description();

  /// Feeds the next piece of input; nil means the end of the input. YES
  /// while the parser wants more, NO once the document is complete or failed.
  BOOL parse(NSData *d);
  /// The input starts with the body (the headers are known already).
  void expectNoHeaders();
  /// The response answers a HEAD request: it ends after its header block.
  void expectNoBody();
  /// Lenient parsing (default NO, inherited by child parsers): recovers from
  /// damaged mail the way mail readers do, recording a defect each time.
  ///@{
  void setLenient(BOOL flag);
  BOOL isLenient();
  ///@}
  /// Every problem found in the input, in the order seen (children's too):
  /// dictionaries with "offset" (NSNumber, byte offset in the outermost
  /// input), "code" (short stable NSString) and "text" (the log line, or "").
  /// Autoreleased; empty when the input was sound. At most 1000 entries.
  NSArray *defects();
  /// The bytes received after the document completed (a pipelined HTTP
  /// response, say), at most the header-block limit. Autoreleased.
  ///@{
  NSData *excessData();
  void setIsHttp();
  void setBuggyQuotes(BOOL flag);
  void setDefaultCharset(NSString *aName);
  BOOL isInHeaders();
  BOOL isInBody();
  BOOL isComplete();
  BOOL isHttp();
  ///@}

  /// Limits (0 restores the default).
  ///@{
  void setMaximumHeaderBytes(NSUInteger n);
  void setMaximumDepth(NSUInteger n);
  void setMaximumParts(NSUInteger n);
  NSUInteger maximumHeaderBytes();
  NSUInteger maximumDepth();
  NSUInteger maximumParts();
  ///@}

  /// Header machinery
  ///@{
  BOOL parseHeader(NSString *aHeader);
  BOOL scanHeaderBody(NSScanner *scanner, OVMimeHeader *into);
  NSString *scanName(NSScanner *scanner);
  BOOL scanPastSpace(NSScanner *scanner);
  NSString *scanSpecial(NSScanner *scanner);
  NSString *scanToken(NSScanner *scanner);
  BOOL _scanHeaderParameters(NSScanner *scanner, OVMimeHeader *into);
  BOOL _unfoldHeader();
  NSMutableString *_decodeHeader();
  ///@}

  /// Bodies
  ///@{
  OVMimeCodingContext *contextFor(OVMimeHeader *info);
  BOOL decodeData(NSData *sData, NSRange fromRange, NSMutableData *intoData, OVMimeCodingContext *withContext);
  BOOL _decodeBody(NSData *d);
  void _makeChild(); ///< -_child
  ///@}
};
