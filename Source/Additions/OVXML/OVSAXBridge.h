// Internals shared by the parsers, the SAX handlers and the entity loader:
// the per-feed frame that carries a handler's exception past libxml2, the
// guard every C callback runs in, the per-parse name cache and state.
#pragma once

#include "OVXMLPrivate.h"

#include <OrvaneBase/OVXMLParser.h>

#include <Foundation/NSString.h>

#include <cstdint>
#include <exception>

namespace ov::xml {

// One feed of a parser on this thread. Feeds nest when a handler operation
// runs another parse; libxml2's entity sub-contexts run inside the feed of
// the context that opened them and share its frame.
struct Frame {
  std::exception_ptr pending; // the first exception a callback raised
  OVXMLParser *parser;        // the parser feeding (alive for the frame)
  Frame *outer;
};

Frame *currentFrame() noexcept;
void pushFrame(Frame *f) noexcept;
void popFrame(Frame *f) noexcept;

// Stores the exception in flight in the current frame (the first one wins)
// and stops the context. Called from catch blocks only.
void recordException(xmlParserCtxtPtr ctxt) noexcept;

// Runs `body` for a callback of `ctx`. When an exception of this feed is
// already pending, the context is stopped again and `fallback` answered;
// an exception raised by `body` is recorded, never propagated.
template <class R, class F> inline R guarded(void *ctx, R fallback, F &&body) noexcept {
  auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  Frame *f = currentFrame();
  if (f && f->pending) {
    if (ctxt) xmlStopParser(ctxt);
    return fallback;
  }
  try {
    return body();
  } catch (...) {
    recordException(ctxt);
    return fallback;
  }
}

// Interned names of one parse: libxml2 hands element and attribute names
// out of the context's dictionary, so one pointer is one name for the
// whole parse and its string is made once.
struct NameCache {
  const void *dict = nullptr;
  struct Slot {
    const xmlChar *key;
    NSString *value; // retained
  };
  Slot *slots = nullptr;
  size_t mask = 0;
  size_t used = 0;

  NSString *get(xmlParserCtxtPtr ctxt, const xmlChar *name);
  void clear();
  ~NameCache() { clear(); }
};

// What a parser keeps beside its context.
struct ParseState {
  NameCache names;
  bool allowNetwork = false;
  bool html = false;
};

inline ParseState *stateOf(OVXMLParser *p) { return p ? static_cast<ParseState *>(p->_state) : nullptr; }

// The handler behind a context (nil when libxml2 gives a context that is
// not one of ours).
inline OVSAXHandler *handlerOf(xmlParserCtxtPtr ctxt) {
  return ctxt ? static_cast<OVSAXHandler *>(ctxt->_private) : nullptr;
}

// A name from the dictionary of `ctxt`, through the feeding parser's cache
// (the UTF-8 conversion of OVXMLPrivate.h otherwise).
NSString *name(xmlParserCtxtPtr ctxt, const xmlChar *s);

// The entity loader installed in every XML context (resolveEntity).
xmlParserInputPtr loadEntityFunction(void *ctx, const xmlChar *publicId, const xmlChar *systemId) noexcept;
// The getParameterEntity hook of XML contexts: an external parameter entity
// that was not read is given empty text unless the caller validates, so
// libxml2 never loads it behind the entity loader's back.
xmlEntityPtr parameterEntityHook(void *ctx, const xmlChar *name) noexcept;

// Message bridges, also used for the validity context.
void warningFunction(void *ctx, const char *msg, ...) noexcept;
void errorFunction(void *ctx, const char *msg, ...) noexcept;

// The handler classes (for the parser's type checks and default handler).
Class saxHandlerClass();
Class treeHandlerClass();

// The SAX tables of the three handler classes (into h->_lib), and freeing.
bool fillHandlerTable(OVSAXHandler *h);
bool fillHTMLHandlerTable(OVSAXHandler *h);
bool fillTreeHandlerTable(OVSAXHandler *h);
void freeHandlerTable(OVSAXHandler *h);

} // namespace ov::xml
