// The C side of the SAX bridge: the frames that carry exceptions past
// libxml2, the per-parse name cache, and one noexcept bridge function per
// SAX entry that turns the event into a message to the handler.
#include "OVSAXBridge.h"

#include <OrvaneBase/OVObjCRuntime.h>

#include <Foundation/NSAssertionHandler.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ov::xml {

// ---------------------------------------------------------------------------
// Frames

namespace {
// Head of this thread's stack of frames, linked through outer, and null while no frame is pushed.
// A parse started from inside a handler stacks its own frame on top, so callbacks work with the
// innermost one.
thread_local Frame *topFrame = nullptr;
}

Frame *currentFrame() noexcept { return topFrame; }

// Links the caller's frame in place, without a copy, so its storage has to outlive the matching
// popFrame.
void pushFrame(Frame *f) noexcept {
  f->outer = topFrame;
  topFrame = f;
}

// Restores what was on top when f was pushed, so frames must be popped in reverse order; popping
// an outer frame early would drop the inner ones with it. f->pending stays as it is and can still
// be read after the pop.
void popFrame(Frame *f) noexcept { topFrame = f->outer; }

// Has to run inside a catch block, because std::current_exception answers null elsewhere. The
// exception is parked in the top frame, as it may not unwind through libxml2's C code, and the
// parser is told to stop.
void recordException(xmlParserCtxtPtr ctxt) noexcept {
  Frame *f = topFrame;
  // The first exception wins: a later one, raised while the parser winds down, does not replace
  // the original cause.
  if (f && !f->pending) f->pending = std::current_exception();
  if (ctxt) xmlStopParser(ctxt);
}

// ---------------------------------------------------------------------------
// Names

NSString *NameCache::get(xmlParserCtxtPtr ctxt, const xmlChar *key) {
  // The cache binds to the first dictionary it meets. Keys are compared by address, which
  // identifies a name within a single dictionary only, so a context with another dictionary, or
  // with none, gets uncached strings.
  if (dict != ctxt->dict) {
    if (dict || !ctxt->dict) return string(key);
    dict = ctxt->dict;
  }
  // The table is made on first use. Its size is a power of two, so mask (63 for 64 slots) replaces
  // a modulo, and calloc's zeroes make a null key mean a free slot. Without memory the caller
  // still gets its string, only uncached.
  if (!slots) {
    slots = static_cast<Slot *>(calloc(64, sizeof(Slot)));
    if (!slots) return string(key);
    mask = 63;
  }
  // The address is hashed, not the text. Multiplication binds tighter than the shift, so the
  // product is what moves right by 20. The regrowth loop below repeats this formula and must stay
  // identical, or moved entries would no longer be found.
  size_t h = (size_t)(((uintptr_t)key >> 3) * 0x9E3779B97F4A7C15ull >> 20);
  // Linear probing that wraps at the end of the table. It terminates because the growth rule below
  // keeps at least half of the slots free, so a null key is met sooner or later. A hit hands out
  // the cache's own reference without retaining it.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    if (slots[i].key == key) return slots[i].value;
    if (!slots[i].key) break;
  }
  // Only strings of the dictionary are cached: they stay where they are
  // until the dictionary goes, so a pointer seen again is the same name.
  if (xmlDictOwns(ctxt->dict, key) != 1) return string(key);
  // Keeps the table at most half full. With 64 slots and used at 31, 32 * 2 = 64 is not above 64
  // and the name goes in; with used at 32, 66 is above 64 and the table grows first.
  if ((used + 1) * 2 > mask + 1) {
    // Doubles the slot count: mask 63 gives 127, that is 128 slots. The old table stays untouched
    // until the new one is complete, so a failed allocation loses nothing and merely leaves this
    // name uncached.
    size_t newMask = mask * 2 + 1;
    Slot *grown = static_cast<Slot *>(calloc(newMask + 1, sizeof(Slot)));
    if (!grown) return string(key);
    for (size_t j = 0; j <= mask; j++) {
      if (!slots[j].key) continue;
      size_t g = (size_t)(((uintptr_t)slots[j].key >> 3) * 0x9E3779B97F4A7C15ull >> 20);
      // Each entry needs a new place because one more bit of the hash now counts. Keys are already
      // distinct, so looking for a free slot is enough.
      size_t k = g & newMask;
      while (grown[k].key) k = (k + 1) & newMask;
      // Moves the string reference along with the key, which is why only the old array is freed
      // and no string is released.
      grown[k] = slots[j];
    }
    free(slots);
    slots = grown;
    mask = newMask;
  }
  // The alloc/init reference belongs to the cache until clear() releases it. A name that cannot be
  // converted gives nil and takes no slot.
  NSString *value = ov_cast<NSString>(NSString::alloc()->initWithUTF8String(reinterpret_cast<const char *>(key)));
  if (!value) return nil;
  // The start is computed again because mask may have changed since the lookup; h holds the full
  // hash and remains valid. The key is known to be absent, so the first free slot is the right
  // one.
  size_t i = h & mask;
  while (slots[i].key) i = (i + 1) & mask;
  slots[i].key = key;
  slots[i].value = value;
  used++;
  return value;
}

// Releases the cached strings, so one obtained from get() must be retained by whoever needs it
// longer. This has to happen before the bound dictionary's addresses can be reused for other
// names. Afterwards the cache is as new and may bind to a different dictionary.
void NameCache::clear() {
  if (slots) {
    for (size_t i = 0; i <= mask; i++)
      if (slots[i].value) slots[i].value->release();
    free(slots);
  }
  slots = nullptr;
  mask = used = 0;
  dict = nullptr;
}

// Goes through the cache of the parser in this thread's top frame, and falls back to an uncached
// string when there is no frame, state or context. A null name gives nil, which is how an absent
// prefix or URI reaches the handler.
NSString *name(xmlParserCtxtPtr ctxt, const xmlChar *s) {
  if (!s) return nil;
  Frame *f = topFrame;
  ParseState *st = f ? stateOf(f->parser) : nullptr;
  if (!st || !ctxt) return string(s);
  return st->names.get(ctxt, s);
}

// ---------------------------------------------------------------------------
// Bridge functions

namespace {

// The throw also keeps the [[noreturn]] promise if the assertion handler should come back.
[[noreturn]] void noContext(const char *function) {
  NSAssertionHandler::currentHandler()->handleFailureInFunction(
      NSString::stringWithUTF8String(function), NSString::stringWithUTF8String(__FILE__), __LINE__, OV_STR("No Context"));
  throw std::logic_error("No Context"); // the handler always raises
}

// The handler of a callback's context; raises "No Context" for none.
inline OVSAXHandler *handlerFor(void *ctx, const char *function) {
  // May throw, so it has to be called inside guarded: the bridge functions are noexcept, and an
  // exception leaving one of them would end the process. A null result means that the context has
  // no handler.
  if (!ctx) noContext(function);
  return handlerOf(static_cast<xmlParserCtxtPtr>(ctx));
}

inline xmlParserCtxtPtr C(void *ctx) { return static_cast<xmlParserCtxtPtr>(ctx); }

// Declares h for the code after it and expects ctx in scope. The return leaves the lambda it is
// expanded in, so the fallback has to fit that lambda's result type.
#define OV_SAX_HANDLER(fallback)                                                                   \
  OVSAXHandler *h = handlerFor(ctx, __func__);                                                     \
  if (!h) return fallback

// The pattern of the bridges: the whole body runs as a lambda inside guarded, with the value
// libxml2 should get when the handler cannot answer. For void events the 0 is only a placeholder.
void startDocumentFunction(void *ctx) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(startDocument));
    return 0;
  });
}

void endDocumentFunction(void *ctx) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(endDocument));
    return 0;
  });
}

// A tree handler whose subclass takes the document events still needs
// libxml2's document: without it every later tree builder works on nothing.
void treeStartDocumentFunction(void *ctx) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    // Comes before the message, so the override runs with libxml2's start-of-document work already
    // done.
    xmlSAX2StartDocument(ctx);
    ov::send<void>(h, OV_SEL(startDocument));
    return 0;
  });
}

void treeEndDocumentFunction(void *ctx) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(endDocument));
    // Comes after the message, so the override still sees the document before libxml2 finishes it.
    // An override that raises skips this step.
    xmlSAX2EndDocument(ctx);
    return 0;
  });
}

// The fallback is 1, the same answer yesStandalone gives for a class that does not override the
// operation.
int isStandaloneFunction(void *ctx) noexcept {
  return guarded(ctx, 1, [&] {
    OV_SAX_HANDLER(1);
    return ov::send<int>(h, OV_SEL(isStandalone));
  });
}

int hasInternalSubsetFunction(void *ctx) noexcept {
  return guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    int r = ov::send<int>(h, OV_SEL(hasInternalSubset));
    // A negative answer means that the handler leaves the decision to libxml2: -1 is replaced by
    // libxml2's own result, while 0 and 1 pass through unchanged.
    if (r < 0) r = xmlSAX2HasInternalSubset(ctx);
    return r;
  });
}

int hasExternalSubsetFunction(void *ctx) noexcept {
  return guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    int r = ov::send<int>(h, OV_SEL(hasExternalSubset));
    if (r < 0) r = xmlSAX2HasExternalSubset(ctx);
    return r;
  });
}

void internalSubsetFunction(void *ctx, const xmlChar *n, const xmlChar *externalID, const xmlChar *systemID) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<BOOL>(h, OV_SEL(internalSubset:externalID:systemID:), string(n), string(externalID), string(systemID));
    return 0;
  });
}

void externalSubsetFunction(void *ctx, const xmlChar *n, const xmlChar *externalID, const xmlChar *systemID) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<BOOL>(h, OV_SEL(externalSubset:externalID:systemID:), string(n), string(externalID), string(systemID));
    return 0;
  });
}

xmlEntityPtr getEntityFunction(void *ctx, const xmlChar *n) noexcept {
  return guarded(ctx, (xmlEntityPtr) nullptr, [&]() -> xmlEntityPtr {
    OV_SAX_HANDLER(nullptr);
    // The handler's raw pointer goes straight back to libxml2 as an entity record; nothing is
    // copied or released here, so it must stay valid while the parser uses it.
    return static_cast<xmlEntityPtr>(ov::send<void *>(h, OV_SEL(getEntity:), string(n)));
  });
}

xmlEntityPtr getParameterEntityFunction(void *ctx, const xmlChar *n) noexcept {
  return guarded(ctx, (xmlEntityPtr) nullptr, [&]() -> xmlEntityPtr {
    OV_SAX_HANDLER(nullptr);
    return static_cast<xmlEntityPtr>(ov::send<void *>(h, OV_SEL(getParameterEntity:), string(n)));
  });
}

void entityDeclFunction(void *ctx, const xmlChar *n, int type, const xmlChar *publicId, const xmlChar *systemId,
                        xmlChar *content) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(entityDecl:type:public:system:content:), string(n), type, string(publicId),
                   string(systemId), string(content));
    return 0;
  });
}

void notationDeclFunction(void *ctx, const xmlChar *n, const xmlChar *publicId, const xmlChar *systemId) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(notationDecl:public:system:), string(n), string(publicId), string(systemId));
    return 0;
  });
}

// libxml2 hands the enumeration to the callback, which owns it from then on.
void attributeDeclFunction(void *ctx, const xmlChar *elem, const xmlChar *fullname, int type, int def,
                           const xmlChar *defaultValue, xmlEnumerationPtr tree) noexcept {
  // Freed before anything else can return or raise, so it is released on every path. The handler
  // never receives the enumeration.
  if (tree) xmlFreeEnumeration(tree);
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(attributeDecl:name:type:typeDefValue:defaultValue:), string(elem), string(fullname), type,
                   def, string(defaultValue));
    return 0;
  });
}

// The content model is not passed on; the handler learns only the name and the type.
void elementDeclFunction(void *ctx, const xmlChar *n, int type, xmlElementContentPtr) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(elementDecl:type:), string(n), type);
    return 0;
  });
}

void unparsedEntityDeclFunction(void *ctx, const xmlChar *n, const xmlChar *publicId, const xmlChar *systemId,
                                const xmlChar *notationName) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(unparsedEntityDecl:public:system:notationName:), string(n), string(publicId),
                   string(systemId), string(notationName));
    return 0;
  });
}

// Name/value pairs, NULL-terminated; HTML gives a NULL value for an
// attribute written without one: it maps to the empty string.
void startElementFunction(void *ctx, const xmlChar *n, const xmlChar **atts) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    xmlParserCtxtPtr ctxt = C(ctx);
    NSMutableDictionary *d = NSMutableDictionary::dictionaryWithCapacity(0);
    if (atts) {
      // Steps over pairs: for {"id", "7", NULL} the first round takes atts[0] and atts[1], and
      // atts[2] ends the loop.
      for (size_t i = 0; atts[i]; i += 2) {
        NSString *k = name(ctxt, atts[i]);
        NSString *v = atts[i + 1] ? string(atts[i + 1]) : OV_STR("");
        // A dictionary refuses nil, so a pair whose name or value could not be converted is left
        // out.
        if (k && v) d->setObject(ov::asId(v), ov::asId(k));
      }
    }
    ov::send<void>(h, OV_SEL(startElement:attributes:), name(ctxt, n), d);
    return 0;
  });
}

void endElementFunction(void *ctx, const xmlChar *n) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(endElement:), name(C(ctx), n));
    return 0;
  });
}

// The unnamed parameters, namespace declarations and the count of defaulted attributes, are not
// forwarded.
void startElementNsFunction(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *URI, int,
                            const xmlChar **, int nb_attributes, int, const xmlChar **attributes) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    xmlParserCtxtPtr ctxt = C(ctx);
    // The state is looked up once here and reused by nameOf, which otherwise follows the rules of
    // name(), instead of being fetched again for each name.
    Frame *f = topFrame;
    ParseState *st = f ? stateOf(f->parser) : nullptr;
    auto nameOf = [&](const xmlChar *s) -> NSString * {
      if (!s) return nil;
      return st ? st->names.get(ctxt, s) : string(s);
    };
    NSMutableDictionary *d = NSMutableDictionary::dictionaryWithCapacity((NSUInteger)(nb_attributes > 0 ? nb_attributes : 0));
    for (int i = 0; i < nb_attributes; i++) {
      // libxml2 gives five pointers per attribute: local name, prefix, URI, start of value, end of
      // value. For i = 1 the name is attributes[5] and the value runs from attributes[8] up to,
      // but not including, attributes[9]. Only the local name becomes the key.
      const xmlChar **a = attributes + 5 * i;
      NSString *k = nameOf(a[0]);
      // Owned here and handed to the dictionary: no release pool entry per value.
      NSUInteger n = a[4] >= a[3] ? (NSUInteger)(a[4] - a[3]) : 0;
      // The value is a slice of the parser's buffer with no NUL after it, so its length must come
      // from the two pointers.
      NSString *v = ov_cast<NSString>(NSString::alloc()->initWithBytes(a[3], n, NSUTF8StringEncoding));
      if (k && v) d->setObject(ov::asId(v), ov::asId(k));
      // The dictionary holds its own reference by now, so ours is given up; this also covers a
      // value that was not stored.
      if (v) v->release();
    }
    ov::send<void>(h, OV_SEL(startElement:prefix:href:attributes:), nameOf(localname), nameOf(prefix), nameOf(URI), d);
    return 0;
  });
}

void endElementNsFunction(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *URI) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    xmlParserCtxtPtr ctxt = C(ctx);
    ov::send<void>(h, OV_SEL(endElement:prefix:href:), name(ctxt, localname), name(ctxt, prefix), name(ctxt, URI));
    return 0;
  });
}

void referenceFunction(void *ctx, const xmlChar *n) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(reference:), string(n));
    return 0;
  });
}

void charactersFunction(void *ctx, const xmlChar *ch, int len) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    // The text is not NUL-terminated, so the length has to go along; a negative one counts as 0.
    ov::send<void>(h, OV_SEL(characters:), string(ch, len > 0 ? (size_t)len : 0));
    return 0;
  });
}

void ignorableWhitespaceFunction(void *ctx, const xmlChar *ch, int len) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(ignoreWhitespace:), string(ch, len > 0 ? (size_t)len : 0));
    return 0;
  });
}

void processingInstructionFunction(void *ctx, const xmlChar *target, const xmlChar *data) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(processInstruction:data:), string(target), string(data));
    return 0;
  });
}

void commentFunction(void *ctx, const xmlChar *value) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    ov::send<void>(h, OV_SEL(comment:), string(value));
    return 0;
  });
}

void cdataBlockFunction(void *ctx, const xmlChar *value, int len) noexcept {
  guarded(ctx, 0, [&] {
    OV_SAX_HANDLER(0);
    // Handed over as copied bytes rather than as a string, so the handler can keep the data after
    // the parser's buffer changes.
    ov::send<void>(h, OV_SEL(cdataBlock:), NSData::dataWithBytes(value, (NSUInteger)(len > 0 ? len : 0)));
    return 0;
  });
}

// libxml2's message text: a printf format and its arguments (libxml2
// itself always passes "%s" and the finished text).
NSString *messageText(const char *msg, va_list ap) {
  char small[1024];
  va_list copy;
  // The first vsnprintf uses up the argument list it is given. It works on a copy so that ap is
  // still fresh for the second pass over a long message.
  va_copy(copy, ap);
  int n = vsnprintf(small, sizeof small, msg ? msg : "", copy);
  va_end(copy);
  if (n < 0) return OV_STR("");
  // n leaves out the terminating NUL: a text of 1023 bytes fits in small, while one of 1024 takes
  // the heap path with 1025 bytes.
  if ((size_t)n < sizeof small) {
    NSString *s = string(reinterpret_cast<const xmlChar *>(small), (size_t)n);
    // Text that string() cannot convert is read as Latin-1, where every byte is a character, so
    // the message still reaches the handler.
    return s ? s
             : autoreleased(ov_cast<NSString>(NSString::alloc()->initWithBytes(small, (NSUInteger)n, NSISOLatin1StringEncoding)));
  }
  char *big = static_cast<char *>(malloc((size_t)n + 1));
  if (!big) return OV_STR("");
  // msg cannot be null here, since a null one was formatted as the empty string and returned
  // above.
  vsnprintf(big, (size_t)n + 1, msg, ap);
  NSString *s = string(reinterpret_cast<const xmlChar *>(big), (size_t)n);
  if (!s) s = autoreleased(ov_cast<NSString>(NSString::alloc()->initWithBytes(big, (NSUInteger)n, NSISOLatin1StringEncoding)));
  free(big);
  return s;
}

void sendMessage(void *ctx, SEL sel, const char *msg, va_list ap) {
  OVSAXHandler *h = handlerFor(ctx, "messageFunction");
  if (!h) return;
  xmlParserCtxtPtr ctxt = C(ctx);
  // The tree handler reads the messages string of the parser feeding now.
  Frame *f = topFrame;
  // Set only when the top frame's parser really uses this handler; otherwise a nested parse could
  // point the handler at somebody else's parser.
  if (f && f->parser && f->parser->_saxHandler == h) h->_parser = f->parser;
  NSString *text = messageText(msg, ap);
  int line = xmlSAX2GetLineNumber(ctxt);
  int column = xmlSAX2GetColumnNumber(ctxt);
  // Column goes before line, in the order of the selectors' colNumber: and lineNumber: parts.
  ov::send<void>(h, sel, text, column, line);
}

// va_start and va_end must stand in the variadic function itself, so they enclose guarded. As
// guarded's lambda holds all the work that can raise, va_end is reached afterwards.
void fatalErrorFunction(void *ctx, const char *msg, ...) noexcept {
  va_list ap;
  va_start(ap, msg);
  guarded(ctx, 0, [&] {
    sendMessage(ctx, OV_SEL(fatalError:colNumber:lineNumber:), msg, ap);
    return 0;
  });
  va_end(ap);
}

// The entries of a class that does not take an event: same answers as the
// handler's defaults, without building anything.
void noDocument(void *) noexcept {}
int yesStandalone(void *) noexcept { return 1; }
int noSubset(void *) noexcept { return 0; }
void noSubsetDecl(void *, const xmlChar *, const xmlChar *, const xmlChar *) noexcept {}
xmlEntityPtr noEntity(void *, const xmlChar *) noexcept { return nullptr; }
void noEntityDecl(void *, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *) noexcept {}
void noNotationDecl(void *, const xmlChar *, const xmlChar *, const xmlChar *) noexcept {}
void noAttributeDecl(void *, const xmlChar *, const xmlChar *, int, int, const xmlChar *,
                     xmlEnumerationPtr tree) noexcept {
  // Even an ignored declaration has to release the enumeration, or each one would leak.
  if (tree) xmlFreeEnumeration(tree);
}
void noElementDecl(void *, const xmlChar *, int, xmlElementContentPtr) noexcept {}
void noUnparsedEntityDecl(void *, const xmlChar *, const xmlChar *, const xmlChar *, const xmlChar *) noexcept {}
void noStartElement(void *, const xmlChar *, const xmlChar **) noexcept {}
void noEndElement(void *, const xmlChar *) noexcept {}
void noStartElementNs(void *, const xmlChar *, const xmlChar *, const xmlChar *, int, const xmlChar **, int, int,
                      const xmlChar **) noexcept {}
void noEndElementNs(void *, const xmlChar *, const xmlChar *, const xmlChar *) noexcept {}
void noReference(void *, const xmlChar *) noexcept {}
void noCharacters(void *, const xmlChar *, int) noexcept {}
void noWhitespace(void *, const xmlChar *, int) noexcept {}
void noPI(void *, const xmlChar *, const xmlChar *) noexcept {}
void noComment(void *, const xmlChar *) noexcept {}
void noCData(void *, const xmlChar *, int) noexcept {}

} // namespace

void warningFunction(void *ctx, const char *msg, ...) noexcept {
  va_list ap;
  va_start(ap, msg);
  guarded(ctx, 0, [&] {
    sendMessage(ctx, OV_SEL(warning:colNumber:lineNumber:), msg, ap);
    return 0;
  });
  va_end(ap);
}

void errorFunction(void *ctx, const char *msg, ...) noexcept {
  va_list ap;
  va_start(ap, msg);
  guarded(ctx, 0, [&] {
    sendMessage(ctx, OV_SEL(error:colNumber:lineNumber:), msg, ap);
    return 0;
  });
  va_end(ap);
}

// ---------------------------------------------------------------------------
// Tables

namespace {

// Compares implementation pointers, so an override anywhere between base and the handler's class
// counts. The check is made while the table is filled; a method added to the class later does not
// change the entries.
bool differs(OVSAXHandler *h, Class base, SEL sel) {
  IMP mine = ov::send<IMP>(h, OV_SEL(methodForSelector:), sel);
  return mine != NSObject::instanceMethodForSelector(base, sel);
}

// Installed whether or not the class overrides them, so diagnostics always travel as messages.
void messageEntries(xmlSAXHandler *t) {
  t->warning = &warningFunction;
  t->error = &errorFunction;
  t->fatalError = &fatalErrorFunction;
}

// Every event entry: the bridge where the class overrides the operation
// (compared with `base`), the neutral entry otherwise.
void eventEntries(xmlSAXHandler *t, OVSAXHandler *h, Class base, bool namespaced) {
  auto over = [&](SEL s) { return differs(h, base, s); };
  t->startDocument = over(OV_SEL(startDocument)) ? &startDocumentFunction : &noDocument;
  t->endDocument = over(OV_SEL(endDocument)) ? &endDocumentFunction : &noDocument;
  t->isStandalone = over(OV_SEL(isStandalone)) ? &isStandaloneFunction : &yesStandalone;
  t->hasInternalSubset = over(OV_SEL(hasInternalSubset)) ? &hasInternalSubsetFunction : &noSubset;
  t->hasExternalSubset = over(OV_SEL(hasExternalSubset)) ? &hasExternalSubsetFunction : &noSubset;
  t->internalSubset = over(OV_SEL(internalSubset:externalID:systemID:)) ? &internalSubsetFunction : &noSubsetDecl;
  t->externalSubset = over(OV_SEL(externalSubset:externalID:systemID:)) ? &externalSubsetFunction : &noSubsetDecl;
  t->getEntity = over(OV_SEL(getEntity:)) ? &getEntityFunction : &noEntity;
  t->getParameterEntity = over(OV_SEL(getParameterEntity:)) ? &getParameterEntityFunction : &noEntity;
  t->entityDecl = over(OV_SEL(entityDecl:type:public:system:content:)) ? &entityDeclFunction : &noEntityDecl;
  t->notationDecl = over(OV_SEL(notationDecl:public:system:)) ? &notationDeclFunction : &noNotationDecl;
  t->attributeDecl =
      over(OV_SEL(attributeDecl:name:type:typeDefValue:defaultValue:)) ? &attributeDeclFunction : &noAttributeDecl;
  t->elementDecl = over(OV_SEL(elementDecl:type:)) ? &elementDeclFunction : &noElementDecl;
  t->unparsedEntityDecl =
      over(OV_SEL(unparsedEntityDecl:public:system:notationName:)) ? &unparsedEntityDeclFunction : &noUnparsedEntityDecl;
  // Kept in variables because the namespaced entries need them too. A class that overrides only
  // startElement:attributes: still gets startElementNsFunction: its message lands in the default
  // namespaced operation, which forwards to the override.
  bool plainStart = over(OV_SEL(startElement:attributes:));
  bool plainEnd = over(OV_SEL(endElement:));
  t->startElement = plainStart ? &startElementFunction : &noStartElement;
  t->endElement = plainEnd ? &endElementFunction : &noEndElement;
  if (namespaced) {
    // The default namespaced operations forward to the plain ones.
    t->startElementNs =
        (plainStart || over(OV_SEL(startElement:prefix:href:attributes:))) ? &startElementNsFunction : &noStartElementNs;
    t->endElementNs = (plainEnd || over(OV_SEL(endElement:prefix:href:))) ? &endElementNsFunction : &noEndElementNs;
  }
  t->reference = over(OV_SEL(reference:)) ? &referenceFunction : &noReference;
  t->characters = over(OV_SEL(characters:)) ? &charactersFunction : &noCharacters;
  t->ignorableWhitespace = over(OV_SEL(ignoreWhitespace:)) ? &ignorableWhitespaceFunction : &noWhitespace;
  t->processingInstruction = over(OV_SEL(processInstruction:data:)) ? &processingInstructionFunction : &noPI;
  t->comment = over(OV_SEL(comment:)) ? &commentFunction : &noComment;
  t->cdataBlock = over(OV_SEL(cdataBlock:)) ? &cdataBlockFunction : &noCData;
  messageEntries(t);
}

// Answers null instead of raising when memory runs out, so the fill functions can report failure
// with false. The zeroed block leaves entries that nobody sets as null.
xmlSAXHandler *newTable() {
  void *mem = nullptr;
  try {
    mem = _objc_malloc(sizeof(xmlSAXHandler));
  } catch (...) {
    mem = nullptr;
  }
  if (mem) memset(mem, 0, sizeof(xmlSAXHandler));
  return static_cast<xmlSAXHandler *>(mem);
}

} // namespace

bool fillHandlerTable(OVSAXHandler *h) {
  xmlSAXHandler *t = newTable();
  if (!t) return false;
  // Must precede eventEntries: it fills the table with libxml2's SAX2 defaults, and would
  // overwrite the bridges if it ran later.
  xmlSAXVersion(t, 2);
  eventEntries(t, h, saxHandlerClass(), true);
  // Stored only once the table is complete. The previous pointer is not freed here, so a handler
  // that already has a table needs freeHandlerTable first.
  h->_lib = t;
  return true;
}

bool fillHTMLHandlerTable(OVSAXHandler *h) {
  h->_isHtmlHandler = YES;
  xmlSAXHandler *t = newTable();
  if (!t) return false;
  xmlSAX2InitHtmlDefaultSAXHandler(t);
  // With false the namespaced entries stay as libxml2's HTML initialiser left them.
  eventEntries(t, h, saxHandlerClass(), false);
  h->_lib = t;
  return true;
}

// libxml2's tree builders, except where a subclass takes the event.
bool fillTreeHandlerTable(OVSAXHandler *h) {
  xmlSAXHandler *t = newTable();
  if (!t) return false;
  xmlSAXVersion(t, 2);
  // Comparing with the tree handler class means that its own implementations do not count as
  // overrides, and libxml2's builders stay in place for them.
  Class base = treeHandlerClass();
  auto over = [&](SEL s) { return differs(h, base, s); };
  // Unlike in eventEntries, an override of the plain operation alone does not install the
  // namespaced bridge.
  if (over(OV_SEL(startElement:prefix:href:attributes:))) t->startElementNs = &startElementNsFunction;
  if (over(OV_SEL(endElement:prefix:href:))) t->endElementNs = &endElementNsFunction;
  if (over(OV_SEL(startElement:attributes:))) t->startElement = &startElementFunction;
  if (over(OV_SEL(endElement:))) t->endElement = &endElementFunction;
  if (over(OV_SEL(internalSubset:externalID:systemID:))) t->internalSubset = &internalSubsetFunction;
  if (over(OV_SEL(externalSubset:externalID:systemID:))) t->externalSubset = &externalSubsetFunction;
  if (over(OV_SEL(isStandalone))) t->isStandalone = &isStandaloneFunction;
  if (over(OV_SEL(hasInternalSubset))) t->hasInternalSubset = &hasInternalSubsetFunction;
  if (over(OV_SEL(hasExternalSubset))) t->hasExternalSubset = &hasExternalSubsetFunction;
  if (over(OV_SEL(getEntity:))) t->getEntity = &getEntityFunction;
  if (over(OV_SEL(entityDecl:type:public:system:content:))) t->entityDecl = &entityDeclFunction;
  if (over(OV_SEL(notationDecl:public:system:))) t->notationDecl = &notationDeclFunction;
  if (over(OV_SEL(attributeDecl:name:type:typeDefValue:defaultValue:))) t->attributeDecl = &attributeDeclFunction;
  if (over(OV_SEL(elementDecl:type:))) t->elementDecl = &elementDeclFunction;
  if (over(OV_SEL(unparsedEntityDecl:public:system:notationName:))) t->unparsedEntityDecl = &unparsedEntityDeclFunction;
  // The tree variants also call libxml2's own document functions, which the plain bridges leave
  // out.
  if (over(OV_SEL(startDocument))) t->startDocument = &treeStartDocumentFunction;
  if (over(OV_SEL(endDocument))) t->endDocument = &treeEndDocumentFunction;
  if (over(OV_SEL(reference:))) t->reference = &referenceFunction;
  if (over(OV_SEL(characters:))) t->characters = &charactersFunction;
  if (over(OV_SEL(ignoreWhitespace:))) t->ignorableWhitespace = &ignorableWhitespaceFunction;
  if (over(OV_SEL(processInstruction:data:))) t->processingInstruction = &processingInstructionFunction;
  if (over(OV_SEL(comment:))) t->comment = &commentFunction;
  if (over(OV_SEL(getParameterEntity:))) t->getParameterEntity = &getParameterEntityFunction;
  if (over(OV_SEL(cdataBlock:))) t->cdataBlock = &cdataBlockFunction;
  messageEntries(t);
  h->_lib = t;
  return true;
}

// Clearing the pointer makes a second call do nothing. No parser may still be using the table.
void freeHandlerTable(OVSAXHandler *h) {
  if (h->_lib) _objc_free(h->_lib);
  h->_lib = nullptr;
}

} // namespace ov::xml
