// The XML and HTML parsers and the SAX handler classes that receive their
// events.
//
//   OVXMLParser *p = OVXMLParser::parserWithData(bytes);  // autoreleased
//   p->saveMessages(YES);
//   if (p->parse()) use(p->document());                   // tree handler
//
//   OVXMLParser *q = OVXMLParser::parser();               // incremental
//   while (more) q->parse(piece);                         // YES per piece
//   BOOL wellFormed = q->parse(nil);                      // the end
//
// Parsing is safe for untrusted input by default: no network access, no
// external DTD or entity read unless the caller asks for validation, and
// libxml2's size, depth and entity-amplification limits in force. Network
// entities need -allowNetworkEntities: YES as well.
//
// A handler subclass overrides the operations it wants; only those events
// are bridged to it. An exception raised by a handler operation stops the
// parser and is rethrown from -parse or -parse: once libxml2 has returned;
// the document is then not well-formed. -abortParsing stops the parser
// without changing well-formedness (-errNo answers 111 afterwards).
//
// Messages reach the handler's -warning:/-error: operations (libxml2 reports
// fatal errors as errors); a program that installs libxml2's structured
// error handler receives them there instead, and I/O messages of libxml2's
// own loader go to its generic handler (standard error).
#pragma once

#include <Foundation/Foundation.h>

struct NSData;
struct NSMutableDictionary;
struct NSMutableString;
struct NSURL;
struct OVXMLDocument;
struct OVXMLParser;

// ---------------------------------------------------------------------------
/// Receives the events of one parse. Every operation does nothing (or
/// answers the libxml2-neutral value) unless a subclass overrides it; the
/// handler's SAX table bridges only the events its class overrides. The
/// C++ faces below send the messages, so they reach a subclass's override.
struct OV_EXPORT OVSAXHandler : NSObject {
  OV_DECLARE_CLASS(OVSAXHandler)
  void *_lib;           ///< the libxml2 SAX table (xmlSAXHandler), owned
  OVXMLParser *_parser; ///< the parser feeding this handler, not retained
  BOOL _isHtmlHandler;

  /// A new autoreleased handler of the receiving class.
  static OVSAXHandler *handler();
  /// The SAX table, owned by the handler.
  void *lib() { return _lib; }
  /// The parser feeding this handler (not retained; nil once it is gone).
  OVXMLParser *parser() { return _parser; }
  /// Sets the back-reference to the parser (not retained).
  void _setParser(OVXMLParser *value) { _parser = value; }
  /// YES for HTML handlers (libxml2's HTML defaults are the fallback).
  BOOL isHtmlHandler() { return _isHtmlHandler; }
  /// Fills the SAX table for the receiver's class; NO only when out of memory.
  BOOL _initLibXML() { return ov::send<BOOL>(this, OV_SEL(_initLibXML)); }

  /// Handler operations (sent by the bridge, meant to be overridden).
  ///@{
  void startDocument() { ov::send<void>(this, OV_SEL(startDocument)); }
  void endDocument() { ov::send<void>(this, OV_SEL(endDocument)); }
  int isStandalone() { return ov::send<int>(this, OV_SEL(isStandalone)); }
  void startElement(NSString *elementName, NSMutableDictionary *elementAttributes) {
    ov::send<void>(this, OV_SEL(startElement:attributes:), elementName, elementAttributes);
  }
  void startElement(NSString *elementName, NSString *prefix, NSString *href, NSMutableDictionary *elementAttributes) {
    ov::send<void>(this, OV_SEL(startElement:prefix:href:attributes:), elementName, prefix, href, elementAttributes);
  }
  void endElement(NSString *elementName) { ov::send<void>(this, OV_SEL(endElement:), elementName); }
  void endElement(NSString *elementName, NSString *prefix, NSString *href) {
    ov::send<void>(this, OV_SEL(endElement:prefix:href:), elementName, prefix, href);
  }
  void characters(NSString *name) { ov::send<void>(this, OV_SEL(characters:), name); }
  void ignoreWhitespace(NSString *ch) { ov::send<void>(this, OV_SEL(ignoreWhitespace:), ch); }
  void processInstruction(NSString *targetName, NSString *PIdata) {
    ov::send<void>(this, OV_SEL(processInstruction:data:), targetName, PIdata);
  }
  void comment(NSString *value) { ov::send<void>(this, OV_SEL(comment:), value); }
  void cdataBlock(NSData *value) { ov::send<void>(this, OV_SEL(cdataBlock:), value); }
  NSString *loadEntity(NSString *publicId, NSString *location) {
    return ov::send<NSString *>(this, OV_SEL(loadEntity:at:), publicId, location);
  }
  void reference(NSString *name) { ov::send<void>(this, OV_SEL(reference:), name); }
  void warning(NSString *e) { ov::send<void>(this, OV_SEL(warning:), e); }
  void error(NSString *e) { ov::send<void>(this, OV_SEL(error:), e); }
  void fatalError(NSString *e) { ov::send<void>(this, OV_SEL(fatalError:), e); }
  void warning(NSString *e, int colNumber, int lineNumber) {
    ov::send<void>(this, OV_SEL(warning:colNumber:lineNumber:), e, colNumber, lineNumber);
  }
  void error(NSString *e, int colNumber, int lineNumber) {
    ov::send<void>(this, OV_SEL(error:colNumber:lineNumber:), e, colNumber, lineNumber);
  }
  void fatalError(NSString *e, int colNumber, int lineNumber) {
    ov::send<void>(this, OV_SEL(fatalError:colNumber:lineNumber:), e, colNumber, lineNumber);
  }
  int hasInternalSubset() { return ov::send<int>(this, OV_SEL(hasInternalSubset)); }
  int hasExternalSubset() { return ov::send<int>(this, OV_SEL(hasExternalSubset)); }
  // The declaration events (-entityDecl:type:public:system:content:,
  // -notationDecl:public:system:, -attributeDecl:name:type:typeDefValue:defaultValue:,
  // -elementDecl:type:, -unparsedEntityDecl:public:system:notationName:,
  // -internalSubset:externalID:systemID:, -externalSubset:externalID:systemID:,
  // -getEntity:, -getParameterEntity:) and the unrouted -attribute:value:,
  // -namespaceDecl:href:prefix: and -globalNamespace:href:prefix: are
  // registered under their selectors; send them with ov::send.
  ///@}
};

/// The default handler of every parser: libxml2 builds the document tree,
/// and only the operations a subclass overrides are bridged (plus the
/// messages, which go to the parser's saved messages or standard error).
struct OV_EXPORT OVTreeSAXHandler : OVSAXHandler {
  OV_DECLARE_CLASS(OVTreeSAXHandler)
};

/// A handler for OVHTMLParser: bridges the HTML parser's events (elements
/// through -startElement:attributes: and -endElement:).
struct OV_EXPORT OVHTMLSAXHandler : OVSAXHandler {
  OV_DECLARE_CLASS(OVHTMLSAXHandler)
};

// ---------------------------------------------------------------------------
/// Parses one XML document from a file, a URL, data or chunks into a
/// handler. Class-level makers answer autoreleased parsers of the receiving
/// class; the parser owns its libxml2 context and the document built.
struct OV_EXPORT OVXMLParser : NSObject {
  OV_DECLARE_CLASS(OVXMLParser)
  id _src;                   ///< path, URL, data, nil (incremental) or the end marker
  void *_lib;                ///< xmlParserCtxtPtr, owned
  OVSAXHandler *_saxHandler; ///< retained
  NSMutableString *_messageText;
  void *_state; ///< the bridge's per-parse state (name cache, flags), owned

  /// Makers: autoreleased parsers (nil with a log line on bad input).
  ///@{
  static OVXMLParser *parser();
  static OVXMLParser *parserWithContentsOfFile(NSString *path);
  static OVXMLParser *parserWithContentsOfURL(NSURL *url);
  static OVXMLParser *parserWithData(NSData *data);
  static OVXMLParser *parserWithSAXHandler(OVSAXHandler *handler);
  static OVXMLParser *parserWithSAXHandler(OVSAXHandler *handler, NSString *path);
  static OVXMLParser *parserWithSAXHandler(OVSAXHandler *handler, NSURL *url);
  static OVXMLParser *parserWithSAXHandler(OVSAXHandler *handler, NSData *data);
  ///@}

  /// Initialisers (owned results; nil and a log line on bad arguments).
  ///@{
  OVXMLParser *init();
  OVXMLParser *initWithSAXHandler(OVSAXHandler *handler);
  OVXMLParser *initWithSAXHandler(OVSAXHandler *handler, NSString *path);
  OVXMLParser *initWithSAXHandler(OVSAXHandler *handler, NSURL *url);
  OVXMLParser *initWithSAXHandler(OVSAXHandler *handler, NSData *data);
  void dealloc();
  ///@}

  /// Parsing. -parse reads the whole source; -parse: feeds a chunk
  /// and nil (or empty data) ends the parse. Both answer well-formedness at
  /// the end; a handler's exception is rethrown after libxml2 returned.
  ///@{
  BOOL parse();
  BOOL parse(NSData *data);
  ///@}
  /// Stops the parse at once (libxml2's xmlStopParser): no further events.
  void abortParsing();

  /// Options, set before the first chunk; each answers the old value.
  ///@{
  /// NO drops blank text between elements.
  BOOL keepBlanks(BOOL yesno);
  /// YES replaces entity references by their text (never reads an external
  /// entity unless validating).
  BOOL substituteEntities(BOOL yesno);
  /// YES validates against the DTD; only then are external DTDs and entities read.
  BOOL doValidityChecking(BOOL yesno);
  /// YES passes validity warnings to the handler (the initial setting).
  BOOL getWarnings(BOOL yesno);
  /// Lets the entity loader fetch http(s) entities and DTDs (off by default).
  BOOL allowNetworkEntities(BOOL yesno);
  /// YES collects warnings and errors in -messages (a new string); NO drops it.
  void saveMessages(BOOL yesno);
  ///@}
  /// The saved messages (nil while saving is off); owned by the parser.
  NSMutableString *messages() { return _messageText; }
  /// The same, as the tree handler asks for it.
  NSMutableString *_messages() { return _messageText; }
  /// The libxml2 parser context (xmlParserCtxtPtr), owned by the parser.
  void *lib() { return _lib; }
  /// The handler (retained by the parser).
  OVSAXHandler *saxHandler() { return _saxHandler; }

  /// The parsed document (autoreleased, not owning; keeps the parser alive).
  OVXMLDocument *document();
  /// libxml2's last error code (0 when none).
  int errNo();
  /// The current position and identifiers (during parsing).
  ///@{
  int lineNumber();
  int columnNumber();
  NSString *publicID();
  NSString *systemID();
  ///@}

  /// The name for an XML declaration's encoding, or nil (some log a line).
  static NSString *xmlEncodingStringForStringEncoding(NSStringEncoding encoding);
  /// Hook for the entity loader: a path for an entity, or nil (the default).
  static NSString *loadEntity(NSString *publicId, NSString *location);

  /// Makes the libxml2 context; overridden by OVHTMLParser.
  BOOL _initLibXML() { return ov::send<BOOL>(this, OV_SEL(_initLibXML)); }
  /// Feeds one chunk (nil: the end); overridden by OVHTMLParser.
  void _parseChunk(NSData *data) { ov::send<void>(this, OV_SEL(_parseChunk:), data); }
};

/// Parses HTML with libxml2's HTML push parser; otherwise as OVXMLParser.
struct OV_EXPORT OVHTMLParser : OVXMLParser {
  OV_DECLARE_CLASS(OVHTMLParser)
  /// Makers of HTML parsers (autoreleased).
  ///@{
  static OVHTMLParser *parser();
  static OVHTMLParser *parserWithContentsOfFile(NSString *path);
  static OVHTMLParser *parserWithContentsOfURL(NSURL *url);
  static OVHTMLParser *parserWithData(NSData *data);
  static OVHTMLParser *parserWithSAXHandler(OVSAXHandler *handler);
  static OVHTMLParser *parserWithSAXHandler(OVSAXHandler *handler, NSData *data);
  ///@}
};
