// OVXMLParser and OVHTMLParser: the push-parser context, one-shot and
// incremental parsing, the option setters, results and encoding names.
#include "OVSAXBridge.h"

#include <Foundation/NSData.h>
#include <Foundation/NSURL.h>

#include <algorithm>

using namespace ov::xml;

namespace {

// `src` once parsing has finished; only its identity matters.
NSString *endMarker() { return OV_STR("At end of incremental parse"); }

// Pieces handed to libxml2 at a time: its sizes are int, and the strings of
// one piece's events go with the piece's release pool.
constexpr NSUInteger kPiece = 64 * 1024;

// Null until _initLibXML has stored a context. The cast serves HTML parsers too, because libxml2's
// htmlParserCtxt is the same structure as xmlParserCtxt.
inline xmlParserCtxtPtr ctxtOf(OVXMLParser *p) { return static_cast<xmlParserCtxtPtr>(p->_lib); }

// A nil object is of no kind, so callers need no separate nil test; initWithSource relies on this
// to refuse a nil source.
bool isKind(id obj, Class cls) { return obj && ov::send<BOOL>(obj, OV_SEL(isKindOfClass:), cls); }

// Shared body of the class makers. alloc goes to the receiving class, so a maker inherited by
// OVHTMLParser yields an HTML parser. A nil from the initialiser is passed on as nil.
id makeParser(Class cls, OVSAXHandler *handler, SEL init, id source) {
  id p = ov::send<id>(cls, OV_SEL(alloc));
  // The selector decides how many arguments are sent: the plain initialiser takes the handler
  // alone and `source` is dropped, while the others take both.
  p = init == OV_SEL(initWithSAXHandler:) ? ov::send<id>(p, init, handler) : ov::send<id>(p, init, handler, source);
  return p ? ov::send<id>(p, OV_SEL(autorelease)) : nil;
}

// A nil handler makes initWithSAXHandler create one of treeHandlerClass().
id parserMake(Class cls, SEL) { return makeParser(cls, nil, OV_SEL(initWithSAXHandler:), nil); }
id parserMakeFile(Class cls, SEL, id path) {
  return makeParser(cls, nil, OV_SEL(initWithSAXHandler:withContentsOfFile:), path);
}
id parserMakeURL(Class cls, SEL, id url) { return makeParser(cls, nil, OV_SEL(initWithSAXHandler:withContentsOfURL:), url); }
id parserMakeData(Class cls, SEL, id data) { return makeParser(cls, nil, OV_SEL(initWithSAXHandler:withData:), data); }
id parserMakeHandler(Class cls, SEL, OVSAXHandler *h) { return makeParser(cls, h, OV_SEL(initWithSAXHandler:), nil); }
id parserMakeHandlerFile(Class cls, SEL, OVSAXHandler *h, id path) {
  return makeParser(cls, h, OV_SEL(initWithSAXHandler:withContentsOfFile:), path);
}
id parserMakeHandlerURL(Class cls, SEL, OVSAXHandler *h, id url) {
  return makeParser(cls, h, OV_SEL(initWithSAXHandler:withContentsOfURL:), url);
}
id parserMakeHandlerData(Class cls, SEL, OVSAXHandler *h, id data) {
  return makeParser(cls, h, OV_SEL(initWithSAXHandler:withData:), data);
}

// Runs the set-up that does not raise, so a failure to open the libraries shows up later, from
// setup() or setupFor(), and not while the class is being initialised.
void parserInitialize(Class, SEL) { prepare(); }

// The context's settings that the program's libxml2 globals would otherwise
// decide: defaults reset, no network, then the hooks of this library.
void prepareContext(OVXMLParser *self, xmlParserCtxtPtr ctxt, bool html) {
  if (html) {
    htmlCtxtUseOptions(ctxt, HTML_PARSE_NONET);
    // The HTML branch also sets the XML flag, since that is the bit allowNetworkEntities later
    // sets and clears in ctxt->options for both kinds of parser.
    ctxt->options |= XML_PARSE_NONET;
  } else {
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET);
  }
  // libxml2 leaves _private to the application. Here it links the context back to the handler,
  // without a retain.
  ctxt->_private = self->_saxHandler;
  ctxt->vctxt.error = &errorFunction;
  // getWarnings reads this pointer as its on/off state, so a new parser starts with warnings on.
  ctxt->vctxt.warning = &warningFunction;
  // libxml2 copies the handler table into the context when it creates it, so these two hooks
  // change this context only and the handler's own table stays as it was.
  if (!html && ctxt->sax) {
    ctxt->sax->resolveEntity = &loadEntityFunction;
    ctxt->sax->getParameterEntity = &parameterEntityHook;
  }
}

// The name libxml2 gives the input, which is also its base for relative references. A path or URL
// source names itself; NSData, no source at all, or a URL without a string gives ".". libxml2
// copies the text, so the pointer need only last for the creating call.
const char *sourceName(id src) {
  if (isKind(src, NSString::classObject())) return ov_cast<NSString>(src)->fileSystemRepresentation();
  if (isKind(src, NSURL::classObject())) {
    NSString *s = ov_cast<NSURL>(src)->absoluteString();
    return s ? s->UTF8String() : ".";
  }
  return ".";
}

// Needs _saxHandler, and _src where there is a source, to be set already: the table comes from the
// first and the input name from the second.
BOOL xmlInitLib(OVXMLParser *self, SEL) {
  setup();
  xmlSAXHandler *table = static_cast<xmlSAXHandler *>(self->_saxHandler->_lib);
  // No bytes are given at creation (null, 0), so the whole document arrives through feed.
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(table, nullptr, nullptr, 0, sourceName(self->_src));
  if (!ctxt) {
    NSLog(OV_STR("Failed to create libxml parser context"));
    return NO;
  }
  // Storing the context makes dealloc responsible for freeing it. On the failure path above _lib
  // stays null and the initialiser gives up.
  self->_lib = ctxt;
  prepareContext(self, ctxt, false);
  return YES;
}

BOOL htmlInitLib(OVXMLParser *self, SEL) {
  setup();
  auto *table = static_cast<htmlSAXHandler *>(self->_saxHandler->_lib);
  // No encoding is imposed here. The input name is always ".", whatever _src holds.
  htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(table, nullptr, nullptr, 0, ".", XML_CHAR_ENCODING_NONE);
  if (!ctxt) {
    NSLog(OV_STR("Failed to create libxml parser context"));
    return NO;
  }
  self->_lib = ctxt;
  // dealloc reads this flag to choose htmlFreeParserCtxt, so _state must exist before this
  // function runs.
  stateOf(self)->html = true;
  prepareContext(self, ctxt, true);
  return YES;
}

// Feeds `data` (nil: the end of input) in pieces inside one frame, so an
// exception raised by a handler operation comes out here, after libxml2
// has returned, and nothing unwinds through its frames.
void feed(OVXMLParser *self, NSData *data, bool html) {
  xmlParserCtxtPtr ctxt = ctxtOf(self);
  // Handler operations run inside the loop and may drop the last outside reference to the parser
  // or its handler. Both are held until feed returns, because the code after the loop still uses
  // them.
  ov::Ref<OVXMLParser> keepParser(self);
  ov::Ref<OVSAXHandler> keepHandler(self->_saxHandler);
  // One handler can serve several parsers, so its back pointer is aimed at this one before any
  // event is delivered.
  self->_saxHandler->_parser = self;
  Frame frame{nullptr, self, nullptr};
  pushFrame(&frame);
  const char *bytes = data ? static_cast<const char *>(data->bytes()) : nullptr;
  NSUInteger left = data ? data->length() : 0;
  // The body runs at least once, so nil data still makes one call, with zero bytes and terminate
  // set to 1.
  do {
    ov::AutoreleasePool pool;
    // The cast cannot overflow, as n is at most kPiece. For example, 150000 bytes go in as 65536,
    // 65536 and 18928.
    int n = (int)std::min(left, kPiece);
    bool last = left <= kPiece;
    // Only nil data ends the document. The last piece of real data does not, so a caller can go on
    // feeding more.
    int terminate = (!data && last) ? 1 : 0;
    if (html) htmlParseChunk(ctxt, bytes, n, terminate);
    else xmlParseChunk(ctxt, bytes, n, terminate);
    if (bytes) bytes += n;
    left -= (NSUInteger)n;
    // A pending exception stops both kinds of parser. disableSAX, which libxml2 sets on a fatal
    // error or a stop request, ends the loop for XML only. Breaking out rather than returning
    // keeps popFrame paired with pushFrame.
    if (frame.pending || (!html && ctxt->disableSAX)) break;
  } while (left > 0);
  popFrame(&frame);
  // Set again because an operation may have fed another parser that shares this handler, and that
  // call would have left the back pointer on the other parser.
  self->_saxHandler->_parser = self;
  if (frame.pending) {
    // The document stops where the handler raised: it is not a whole one.
    ctxt->wellFormed = 0;
    // Raised only after the frame is popped and the back pointer restored, so the parser's
    // bookkeeping is in order when the caller sees the exception.
    std::rethrow_exception(frame.pending);
  }
}

// Once libxml2 has set disableSAX, later pieces and the final nil are dropped here. parse() then
// still reads wellFormed as the earlier pieces left it.
void xmlParseChunkImp(OVXMLParser *self, SEL, NSData *data) {
  xmlParserCtxtPtr ctxt = ctxtOf(self);
  if (!ctxt || ctxt->disableSAX) return;
  feed(self, data, false);
}

void htmlParseChunkImp(OVXMLParser *self, SEL, NSData *data) {
  if (!ctxtOf(self)) return;
  feed(self, data, true);
}

// Encoding names for XML declarations.
NSString *encodingName(NSStringEncoding e) {
  // Two passes over the encoding: the first returns a name at once, the second only picks the text
  // for the log line. NSUTF8StringEncoding gives "UTF-8", NSUnicodeStringEncoding gives nil and a
  // log line, and a value in neither list gives nil silently.
  switch (e) {
  case NSJapaneseEUCStringEncoding: return OV_STR("EUC-JP");
  case NSUTF8StringEncoding: return OV_STR("UTF-8");
  case NSISOLatin1StringEncoding: return OV_STR("ISO-8859-1");
  case NSShiftJISStringEncoding: return OV_STR("Shift-JIS");
  case NSISOLatin2StringEncoding: return OV_STR("ISO-8859-2");
  case NSISO2022JPStringEncoding: return OV_STR("ISO-2022-JP");
  default: break;
  }
  const char *unsupported = nullptr;
  switch (e) {
  case NSNEXTSTEPStringEncoding: unsupported = "NSNEXTSTEPStringEncoding"; break;
  case NSSymbolStringEncoding: unsupported = "NSSymbolStringEncoding"; break;
  case NSUnicodeStringEncoding: unsupported = "NSUnicodeStringEncoding"; break;
  case NSWindowsCP1251StringEncoding: unsupported = "NSWindowsCP1251StringEncoding"; break;
  case NSWindowsCP1252StringEncoding: unsupported = "NSWindowsCP1252StringEncoding"; break;
  case NSWindowsCP1253StringEncoding: unsupported = "NSWindowsCP1253StringEncoding"; break;
  case NSWindowsCP1254StringEncoding: unsupported = "NSWindowsCP1254StringEncoding"; break;
  case NSWindowsCP1250StringEncoding: unsupported = "NSWindowsCP1250StringEncoding"; break;
  case NSISOCyrillicStringEncoding: unsupported = "NSISOCyrillicStringEncoding"; break;
  default: break;
  }
  if (unsupported) NSLog(OV_STR("%s not supported for XML"), unsupported);
  return nil;
}

// The default +loadEntity:at: ignores both arguments and answers nil.
id loadEntityHook(Class, SEL, NSString *, NSString *) { return nil; }

OVXMLDocument *deprecatedDoc(OVXMLParser *self, SEL cmd) {
  // The flag is static, so the warning comes once per process for this operation, not once per
  // parser.
  static std::atomic<bool> warned{false};
  warnDeprecated(warned, ov::asId(self), cmd);
  return self->document();
}

} // namespace

// ---------------------------------------------------------------------------
// Makers

OVXMLParser *OVXMLParser::parser() { return ov::send<OVXMLParser *>(classObject(), OV_SEL(parser)); }
// The static makers send the class message instead of calling the functions above directly, so a
// class method replaced at run time is still the one used.
OVXMLParser *OVXMLParser::parserWithContentsOfFile(NSString *path) {
  return ov::send<OVXMLParser *>(classObject(), OV_SEL(parserWithContentsOfFile:), path);
}
OVXMLParser *OVXMLParser::parserWithContentsOfURL(NSURL *url) {
  return ov::send<OVXMLParser *>(classObject(), OV_SEL(parserWithContentsOfURL:), url);
}
OVXMLParser *OVXMLParser::parserWithData(NSData *data) {
  return ov::send<OVXMLParser *>(classObject(), OV_SEL(parserWithData:), data);
}
OVXMLParser *OVXMLParser::parserWithSAXHandler(OVSAXHandler *handler) {
  return ov::send<OVXMLParser *>(classObject(), OV_SEL(parserWithSAXHandler:), handler);
}
OVXMLParser *OVXMLParser::parserWithSAXHandler(OVSAXHandler *handler, NSString *path) {
  return ov::send<OVXMLParser *>(classObject(), OV_SEL(parserWithSAXHandler:withContentsOfFile:), handler, path);
}
OVXMLParser *OVXMLParser::parserWithSAXHandler(OVSAXHandler *handler, NSURL *url) {
  return ov::send<OVXMLParser *>(classObject(), OV_SEL(parserWithSAXHandler:withContentsOfURL:), handler, url);
}
OVXMLParser *OVXMLParser::parserWithSAXHandler(OVSAXHandler *handler, NSData *data) {
  return ov::send<OVXMLParser *>(classObject(), OV_SEL(parserWithSAXHandler:withData:), handler, data);
}

// OVHTMLParser registers no makers of its own. These messages find the ones registered for
// OVXMLParser, which receive the HTML class as `cls` and allocate from it.
OVHTMLParser *OVHTMLParser::parser() { return ov::send<OVHTMLParser *>(classObject(), OV_SEL(parser)); }
OVHTMLParser *OVHTMLParser::parserWithContentsOfFile(NSString *path) {
  return ov::send<OVHTMLParser *>(classObject(), OV_SEL(parserWithContentsOfFile:), path);
}
OVHTMLParser *OVHTMLParser::parserWithContentsOfURL(NSURL *url) {
  return ov::send<OVHTMLParser *>(classObject(), OV_SEL(parserWithContentsOfURL:), url);
}
OVHTMLParser *OVHTMLParser::parserWithData(NSData *data) {
  return ov::send<OVHTMLParser *>(classObject(), OV_SEL(parserWithData:), data);
}
OVHTMLParser *OVHTMLParser::parserWithSAXHandler(OVSAXHandler *handler) {
  return ov::send<OVHTMLParser *>(classObject(), OV_SEL(parserWithSAXHandler:), handler);
}
OVHTMLParser *OVHTMLParser::parserWithSAXHandler(OVSAXHandler *handler, NSData *data) {
  return ov::send<OVHTMLParser *>(classObject(), OV_SEL(parserWithSAXHandler:withData:), handler, data);
}

// ---------------------------------------------------------------------------
// Initialisers

OVXMLParser *OVXMLParser::init() { return initWithSAXHandler(nullptr); }

// The other initialisers end here, with _src already set if there is a source. The order is fixed:
// handler, back pointer, state, then context, since creating the context reads the first and, for
// HTML, writes to the state.
OVXMLParser *OVXMLParser::initWithSAXHandler(OVSAXHandler *handler) {
  setupFor(ov::asId(this));
  // A wrong object is refused before anything is stored. The receiver is released, so the caller
  // must use the returned nil and not the old pointer.
  if (handler && !isKind(ov::asId(handler), OVSAXHandler::classObject())) {
    NSLog(OV_STR("Bad OVSAXHandler object passed to OVXMLParser initialiser"));
    release();
    return nullptr;
  }
  if (handler) {
    _saxHandler = ov_cast<OVSAXHandler>(handler->retain());
  } else {
    // alloc and init leave one reference, just as the retain in the other branch does, so dealloc
    // can release the handler the same way in both cases.
    _saxHandler = ov_cast<OVSAXHandler>(ov::send<id>(ov::send<id>(treeHandlerClass(), OV_SEL(alloc)), OV_SEL(init)));
    if (!_saxHandler) {
      release();
      return nullptr;
    }
  }
  ov::send<void>(_saxHandler, OV_SEL(_setParser:), this);
  _state = new ParseState();
  // On failure release() leads to dealloc, which copes with a missing context and deletes the
  // state made just above.
  if (!_initLibXML()) {
    release();
    return nullptr;
  }
  return this;
}

namespace {

// Checks the kind of source, keeps a copy and continues with the common initialiser. A nil or
// wrong source logs `message`, releases the parser and gives nil.
OVXMLParser *initWithSource(OVXMLParser *self, OVSAXHandler *handler, id source, Class cls, NSString *message) {
  if (!isKind(source, cls)) {
    NSLog(message);
    self->release();
    return nullptr;
  }
  // Must precede the common initialiser, where xmlInitLib takes the input name from _src. A
  // non-nil _src also marks the parser as one for parse(); parse(data) refuses it.
  self->_src = ov::send<id>(source, OV_SEL(copy));
  return self->initWithSAXHandler(handler);
}

} // namespace

OVXMLParser *OVXMLParser::initWithSAXHandler(OVSAXHandler *handler, NSString *path) {
  return initWithSource(this, handler, ov::asId(path), NSString::classObject(),
                        OV_STR("Bad file path passed to initialize OVXMLParser"));
}

OVXMLParser *OVXMLParser::initWithSAXHandler(OVSAXHandler *handler, NSURL *url) {
  return initWithSource(this, handler, ov::asId(url), NSURL::classObject(), OV_STR("Bad NSURL passed to initialize OVXMLParser"));
}

OVXMLParser *OVXMLParser::initWithSAXHandler(OVSAXHandler *handler, NSData *data) {
  return initWithSource(this, handler, ov::asId(data), NSData::classObject(),
                        OV_STR("Bad NSData passed to initialize OVXMLParser"));
}

// Also runs for parsers whose initialiser failed part way, so each field is tested before use.
void OVXMLParser::dealloc() {
  if (_messageText) _messageText->release();
  // After parsing this is endMarker(), which was stored without a retain. That works because a
  // constant string ignores release.
  if (_src) ov::send<void>(_src, OV_SEL(release));
  if (_saxHandler) {
    // The handler may outlive this parser. The back pointer is cleared only if it still points
    // here, since another parser sharing the handler may have taken it over.
    if (_saxHandler->_parser == this) _saxHandler->_parser = nullptr;
    _saxHandler->release();
  }
  if (xmlParserCtxtPtr ctxt = ctxtOf(this)) {
    // libxml2 does not free myDoc along with the context, so the document goes first, through
    // freeDocument, which also frees nodes never linked into the tree.
    freeDocument(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    if (stateOf(this) && stateOf(this)->html) htmlFreeParserCtxt(ctxt);
    else xmlFreeParserCtxt(ctxt);
  }
  // Comes after the context is freed, because the html flag in the state selects the freeing
  // function.
  delete stateOf(this);
  ov::sendSuper<void>(OVXMLParser::classObject(), this, OV_SEL(dealloc));
}

// ---------------------------------------------------------------------------
// Parsing

BOOL OVXMLParser::parse() {
  // Compared by identity: only the marker object itself means finished, so a source string with
  // the same text would still be parsed.
  if (_src == ov::asId(endMarker())) {
    NSLog(OV_STR("OVXMLParser -parse called on object that is already parsed"));
    return NO;
  }
  if (!_src) {
    NSLog(OV_STR("OVXMLParser -parse called on object with no source"));
    return NO;
  }
  NSData *bytes = nullptr;
  if (isKind(_src, NSData::classObject())) {
    bytes = ov_cast<NSData>(_src);
  } else if (isKind(_src, NSString::classObject())) {
    // An unreadable file or URL returns before _src is touched, so the same parser can be asked to
    // parse again later.
    bytes = NSData::dataWithContentsOfFile(ov_cast<NSString>(_src));
    if (!bytes) {
      NSLog(OV_STR("File to parse (%@) is not readable"), _src);
      return NO;
    }
  } else if (isKind(_src, NSURL::classObject())) {
    bytes = ov_cast<NSURL>(_src)->resourceDataUsingCache(YES);
    if (!bytes) {
      NSLog(OV_STR("URL to parse (%@) is not readable"), _src);
      return NO;
    }
  } else {
    NSLog(OV_STR("source for [-parse] must be NSString, NSData or NSURL type"));
    return NO;
  }
  // For an NSData source `bytes` is _src itself, and the release on the next line could free it
  // while it is still needed.
  ov::Ref<NSData> hold(bytes);
  ov::send<void>(_src, OV_SEL(release));
  // Set before any data is fed, so a handler operation that calls parse again gets NO, and the
  // parser counts as finished even if an exception leaves _parseChunk.
  _src = ov::asId(endMarker());
  _parseChunk(bytes);
  // The nil piece tells libxml2 that the input is complete. Without it an unclosed element at the
  // end would go unnoticed.
  _parseChunk(nullptr);
  // Reports well-formedness only. A document that breaks its DTD but is well formed still gives
  // YES.
  return ctxtOf(this)->wellFormed ? YES : NO;
}

// Incremental parsing, for a parser made without a source. Feeding "<a>", then "</a>", then nil
// gives YES three times; feeding "<a>" and then nil gives YES and then NO.
BOOL OVXMLParser::parse(NSData *data) {
  if (_src == ov::asId(endMarker())) {
    NSLog(OV_STR("OVXMLParser -parse: called on object that is fully parsed"));
    return NO;
  }
  if (_src) {
    NSLog(OV_STR("XMLParser -parse: called for parser not initialised with nil"));
    return NO;
  }
  // YES here means only that the piece was handed on; errors in it show in the result of the final
  // call. Empty data counts as the end of input, just like nil.
  if (data && data->length() != 0) {
    _parseChunk(data);
    return YES;
  }
  if (!ctxtOf(this)) {
    NSLog(OV_STR("OVXMLParser -parse: terminated with no data"));
    return NO;
  }
  _src = ov::asId(endMarker());
  _parseChunk(nullptr);
  return ctxtOf(this)->wellFormed ? YES : NO;
}

// xmlStopParser sets disableSAX, so an XML parser ends the feed loop after the current piece and
// drops later ones. Before a context exists this does nothing.
void OVXMLParser::abortParsing() {
  if (xmlParserCtxtPtr ctxt = ctxtOf(this)) xmlStopParser(ctxt);
}

// ---------------------------------------------------------------------------
// Options

BOOL OVXMLParser::keepBlanks(BOOL yesno) {
  // Like the other setters that return a BOOL, this one answers the previous setting, and answers
  // NO without changing anything when there is no context. Text already parsed is not revisited,
  // so set options before feeding data.
  xmlParserCtxtPtr ctxt = ctxtOf(this);
  if (!ctxt) return NO;
  BOOL old = ctxt->keepBlanks ? YES : NO;
  ctxt->keepBlanks = yesno ? 1 : 0;
  // libxml2's tree builder drops blank text only through its own entry.
  if (ctxt->sax) {
    // Only libxml2's own two functions are swapped for each other. An entry that a handler has put
    // in the table is left alone, whichever way the option goes.
    if (!yesno && ctxt->sax->ignorableWhitespace == xmlSAX2Characters)
      ctxt->sax->ignorableWhitespace = xmlSAX2IgnorableWhitespace;
    else if (yesno && ctxt->sax->ignorableWhitespace == xmlSAX2IgnorableWhitespace)
      ctxt->sax->ignorableWhitespace = xmlSAX2Characters;
  }
  return old;
}

// With YES libxml2 puts an entity's content in place of the reference; with NO the tree keeps
// reference nodes.
BOOL OVXMLParser::substituteEntities(BOOL yesno) {
  xmlParserCtxtPtr ctxt = ctxtOf(this);
  if (!ctxt) return NO;
  BOOL old = ctxt->replaceEntities ? YES : NO;
  ctxt->replaceEntities = yesno ? 1 : 0;
  return old;
}

// Makes libxml2 check the document against its DTD while parsing. Violations go to the vctxt error
// hook and do not change what parse returns.
BOOL OVXMLParser::doValidityChecking(BOOL yesno) {
  xmlParserCtxtPtr ctxt = ctxtOf(this);
  if (!ctxt) return NO;
  BOOL old = ctxt->validate ? YES : NO;
  ctxt->validate = yesno ? 1 : 0;
  return old;
}

BOOL OVXMLParser::getWarnings(BOOL yesno) {
  xmlParserCtxtPtr ctxt = ctxtOf(this);
  if (!ctxt) return NO;
  BOOL old = ctxt->vctxt.warning ? YES : NO;
  // Only the warning hook of the validation context is switched; the error hook set in
  // prepareContext stays.
  ctxt->vctxt.warning = yesno ? &warningFunction : nullptr;
  return old;
}

// The flag in the state and the bit in ctxt->options must change together. A new parser starts
// with the bit set, that is, without network access.
BOOL OVXMLParser::allowNetworkEntities(BOOL yesno) {
  ParseState *st = stateOf(this);
  xmlParserCtxtPtr ctxt = ctxtOf(this);
  if (!st || !ctxt) return NO;
  BOOL old = st->allowNetwork ? YES : NO;
  st->allowNetwork = yesno;
  if (yesno) ctxt->options &= ~XML_PARSE_NONET;
  else ctxt->options |= XML_PARSE_NONET;
  return old;
}

// Text saved so far is dropped either way: YES starts a new empty buffer, NO leaves none. 256 is a
// starting capacity, not a limit.
void OVXMLParser::saveMessages(BOOL yesno) {
  if (_messageText) _messageText->release();
  _messageText = yesno ? ov_cast<NSMutableString>(NSMutableString::stringWithCapacity(256)->retain()) : nullptr;
}

// ---------------------------------------------------------------------------
// Results

OVXMLDocument *OVXMLParser::document() {
  xmlParserCtxtPtr ctxt = ctxtOf(this);
  // The wrapper does not own the tree (the `false`). The parser stays its parent and frees it in
  // dealloc. Without a context or a document the result is nil, with wrapDocument's log line.
  return wrapDocument(ctxt ? ctxt->myDoc : nullptr, ov::asId(this), false);
}

int OVXMLParser::errNo() { return ctxtOf(this) ? ctxtOf(this)->errNo : 0; }
// The position is that of libxml2's current input, so it is most useful while a handler operation
// is running.
int OVXMLParser::lineNumber() { return ctxtOf(this) ? xmlSAX2GetLineNumber(ctxtOf(this)) : 0; }
int OVXMLParser::columnNumber() { return ctxtOf(this) ? xmlSAX2GetColumnNumber(ctxtOf(this)) : 0; }
NSString *OVXMLParser::publicID() { return ctxtOf(this) ? string(xmlSAX2GetPublicId(ctxtOf(this))) : nullptr; }
NSString *OVXMLParser::systemID() { return ctxtOf(this) ? string(xmlSAX2GetSystemId(ctxtOf(this))) : nullptr; }

NSString *OVXMLParser::xmlEncodingStringForStringEncoding(NSStringEncoding encoding) { return encodingName(encoding); }

NSString *OVXMLParser::loadEntity(NSString *publicId, NSString *location) {
  // Sent as a class message, so a replacement for the default +loadEntity:at: is reached from C++
  // callers as well.
  return ov::send<NSString *>(classObject(), OV_SEL(loadEntity:at:), publicId, location);
}

// ---------------------------------------------------------------------------

OV_REGISTER_CLASS(OVXMLParser, NSObject) {
  using P = OVXMLParser;
  cls.ivar("src", &P::_src);
  // "^v" registers the field as a plain pointer and "@" as an object, as in Objective-C type
  // encodings.
  cls.ivar("lib", &P::_lib, "^v");
  cls.ivar("saxHandler", &P::_saxHandler, "@");
  cls.ivar("messages", &P::_messageText, "@");
  cls.ivar("_state", &P::_state, "^v");
  cls.classImp("initialize", &parserInitialize);
  cls.classImp("parser", &parserMake);
  cls.classImp("parserWithContentsOfFile:", &parserMakeFile);
  cls.classImp("parserWithContentsOfURL:", &parserMakeURL);
  cls.classImp("parserWithData:", &parserMakeData);
  cls.classImp("parserWithSAXHandler:", &parserMakeHandler);
  cls.classImp("parserWithSAXHandler:withContentsOfFile:", &parserMakeHandlerFile);
  cls.classImp("parserWithSAXHandler:withContentsOfURL:", &parserMakeHandlerURL);
  cls.classImp("parserWithSAXHandler:withData:", &parserMakeHandlerData);
  cls.classMethod<&P::xmlEncodingStringForStringEncoding>("xmlEncodingStringForStringEncoding:");
  cls.classImp("loadEntity:at:", &loadEntityHook);
  cls.method<&P::init>("init");
  // The casts pick one overload each, since the C++ initialisers share a name while their
  // selectors differ.
  cls.method<static_cast<OVXMLParser *(P::*)(OVSAXHandler *)>(&P::initWithSAXHandler)>("initWithSAXHandler:");
  cls.method<static_cast<OVXMLParser *(P::*)(OVSAXHandler *, NSString *)>(&P::initWithSAXHandler)>(
      "initWithSAXHandler:withContentsOfFile:");
  cls.method<static_cast<OVXMLParser *(P::*)(OVSAXHandler *, NSURL *)>(&P::initWithSAXHandler)>(
      "initWithSAXHandler:withContentsOfURL:");
  cls.method<static_cast<OVXMLParser *(P::*)(OVSAXHandler *, NSData *)>(&P::initWithSAXHandler)>(
      "initWithSAXHandler:withData:");
  cls.method<&P::dealloc>("dealloc");
  cls.method<static_cast<BOOL (P::*)()>(&P::parse)>("parse");
  cls.method<static_cast<BOOL (P::*)(NSData *)>(&P::parse)>("parse:");
  cls.method<&P::abortParsing>("abortParsing");
  cls.method<&P::keepBlanks>("keepBlanks:");
  cls.method<&P::substituteEntities>("substituteEntities:");
  cls.method<&P::doValidityChecking>("doValidityChecking:");
  cls.method<&P::getWarnings>("getWarnings:");
  cls.method<&P::allowNetworkEntities>("allowNetworkEntities:");
  cls.method<&P::saveMessages>("saveMessages:");
  cls.method<&P::messages>("messages");
  cls.method<&P::_messages>("_messages");
  cls.method<&P::lib>("lib");
  cls.method<&P::document>("document");
  cls.method<&P::errNo>("errNo");
  cls.method<&P::lineNumber>("lineNumber");
  cls.method<&P::columnNumber>("columnNumber");
  cls.method<&P::publicID>("publicID");
  cls.method<&P::systemID>("systemID");
  // These two selectors are the only points where the XML and HTML parsers differ; OVHTMLParser
  // registers its own functions for them.
  cls.imp("_initLibXML", &xmlInitLib);
  cls.imp("_parseChunk:", &xmlParseChunkImp);
}

OV_REGISTER_CATEGORY(OVXMLParser, Deprecated) { cat.imp("doc", &deprecatedDoc); }

// Everything except context creation and feeding is inherited, including the makers, the options
// and dealloc.
OV_REGISTER_CLASS(OVHTMLParser, OVXMLParser) {
  cls.imp("_initLibXML", &htmlInitLib);
  cls.imp("_parseChunk:", &htmlParseChunkImp);
}
