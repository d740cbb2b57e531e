// What the XML layer's files share: the one-time libxml2 set-up, the UTF-8
// conversions, wrapping libxml2 pointers, the documents' orphan lists and the
// deprecation warning.
//
// Every entry point that calls libxml2 first calls ov::xml::setup() (one
// atomic load after the first call): class initialisers run it too, but a
// C++ static member call does not pass through +initialize. A call that
// comes first anyway runs it through the function table (OVXMLLibrary.h).
#pragma once

#include <OrvaneBase/OVXML.h>

#include "OVXMLLibrary.h"

#include <atomic>
#include <cstddef>

namespace ov::xml {

// The set-up, once per process (std::call_once): libxml2 and libxslt are
// opened, libxml2's memory functions become the runtime allocation hooks
// (only while libxml2 still has its own defaults, so a program's choice
// stands), then xmlInitParser and xsltInit. Never a clean-up call, never a
// libxml2 parser default changed. When the libraries cannot be opened it
// raises NSInternalInconsistencyException with the loader's sentence, at
// this and every later call.
void setup();
// The same set-up without the exception, for what needs only its own part
// (class initialisers, the string conversion, the type-name tables).
void prepare();
// setup() for an initialiser: `self` is released before a failure leaves.
void setupFor(id self);

// libxml2 text to NSString through the cached +stringWithUTF8String:
// implementation; nil for NULL. Autoreleased.
NSString *string(const xmlChar *s);
inline NSString *string(const char *s) { return string(reinterpret_cast<const xmlChar *>(s)); }
// Exactly `n` bytes decoded as UTF-8 (not NUL-terminated). Autoreleased.
NSString *string(const xmlChar *s, size_t n);
// The UTF-8 form handed to libxml2: NULL for nil, never NULL otherwise.
const xmlChar *utf8(NSString *s);

// Wraps a pointer, autoreleased; NULL gives the "%@ - no data for
// initialization" log line and nil. `wrapNode` picks OVXMLAttribute for an
// attribute structure and OVXMLNode for everything else.
OVXMLDocument *wrapDocument(xmlDocPtr doc, id parent, bool ownsLib);
OVXMLNode *wrapNode(void *node, id parent);
OVXMLNamespace *wrapNamespace(xmlNsPtr ns, id parent);

// Nodes made for a document but not in its tree (new elements never linked,
// roots replaced by -setRoot:) are noted here; the document's owner frees a
// document ONLY through freeDocument, which frees those still unlinked and
// then calls xmlFreeDoc (so nothing leaks and nothing is freed twice).
void noteOrphan(xmlDocPtr doc, xmlNodePtr node);
void freeDocument(xmlDocPtr doc);

// libxml2's type code of any tree structure (node, attribute, document,
// DTD, entity, namespace record): the only field all of them share.
inline int typeOf(const void *p) {
  static_assert(offsetof(xmlNode, type) == offsetof(xmlNs, type));
  return p ? (int)static_cast<const xmlNs *>(p)->type : 0;
}

// The type-name tables (integer keys, non-retained constant strings), built
// by the set-up.
NSMapTable *nodeTypeNames();
NSMapTable *attributeTypeNames();
NSMapTable *namespaceTypeNames();
// +descriptionFromType: and +typeFromDescription: on one table.
NSString *nameForType(NSMapTable *table, int type);
int typeForName(NSMapTable *table, NSString *name);

// Deprecated operations: "WARNING, use of deprecated method ... [%@ -%@]"
// once per flag, with the receiver's class name and the selector.
void warnDeprecated(std::atomic<bool> &flag, id self, SEL sel);

// The limit on text that entity references may supply to one reader
// (libxml2's own cap on a text node).
constexpr size_t kEntityTextLimit = 10000000;

// Autoreleases a possibly nil object.
template <class T> inline T *autoreleased(T *obj) {
  return obj ? reinterpret_cast<T *>(ov::send<id>(obj, OV_SEL(autorelease))) : nullptr;
}

} // namespace ov::xml
