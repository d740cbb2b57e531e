// OVXMLDocument: a libxml2 document, owned or borrowed.
#include "OVXMLPrivate.h"

#include <Foundation/NSURL.h>

using namespace ov::xml;

namespace ov::xml {

// Wraps a libxml2 document in an object that either owns it or borrows it. _initFrom settles
// which: dealloc frees an owned document and leaves a borrowed one alone, and the retained parent
// object is held until then. Nodes are handed out wrapped with this document as their parent, and
// elements standing outside the tree are recorded against it with noteOrphan. Text output comes
// from description, which both write methods share.
OVXMLDocument *wrapDocument(xmlDocPtr doc, id parent, bool ownsLib) {
  return autoreleased(OVXMLDocument::alloc()->_initFrom(doc, parent, ownsLib ? YES : NO));
}

} // namespace ov::xml

OVXMLDocument *OVXMLDocument::documentWithVersion(NSString *version) {
  setup();
  xmlDocPtr doc = xmlNewDoc(utf8(version));
  if (!doc) {
    NSLog(OV_STR("Can't create OVXMLDocument object"));
    return nil;
  }
  OVXMLDocument *d = OVXMLDocument::alloc()->_initFrom(doc, nil, YES);
  if (!d) {
    // No wrapper took the new document over, so it has to be freed here.
    xmlFreeDoc(doc);
    return nil;
  }
  return autoreleased(d);
}

OVXMLDocument *OVXMLDocument::init() {
  NSLog(OV_STR("OVXMLDocument: calling -init is not legal"));
  release();
  return nil;
}

OVXMLDocument *OVXMLDocument::_initFrom(void *data, id p, BOOL f) {
  // Without data the object releases itself and nil is returned, so callers must go on with the
  // returned pointer only.
  if (!data) {
    NSLog(OV_STR("%@ - no data for initialization"), NSStringFromClass(ov::send<Class>(this, OV_SEL(class))));
    release();
    return nil;
  }
  _lib = data;
  _ownsLib = f;
  if (p != _parent) {
    // The new parent is retained before the old one is released, so the swap holds even if the old
    // parent had the last reference to the new one.
    ov::send<id>(p, OV_SEL(retain));
    ov::send<void>(_parent, OV_SEL(release));
    _parent = p;
  }
  return this;
}

void OVXMLDocument::dealloc() {
  if (_ownsLib && _lib) freeDocument(static_cast<xmlDocPtr>(_lib));
  _lib = nullptr;
  ov::send<void>(_parent, OV_SEL(release));
  ov::sendSuper<void>(OVXMLDocument::classObject(), this, OV_SEL(dealloc));
}

// A copy is the same object with one more reference, so changes made through either are seen by
// both.
id OVXMLDocument::copyWithZone(NSZone *) { return retain(); }

OVXMLNode *OVXMLDocument::root() {
  return wrapNode(xmlDocGetRootElement(static_cast<xmlDocPtr>(_lib)), ov::asId(this));
}

OVXMLNode *OVXMLDocument::setRoot(OVXMLNode *node) {
  if (!node) ov::raise(NSInvalidArgumentException, "Attempt to set root of document to nil");
  void *n = ov::send<void *>(node, OV_SEL(lib));
  if (typeOf(n) != XML_ELEMENT_NODE)
    ov::raise(NSInvalidArgumentException, "Attempt to set root to a node that is not an element");
  xmlNodePtr element = static_cast<xmlNodePtr>(n);
  xmlDocPtr doc = static_cast<xmlDocPtr>(_lib);
  if (element->doc != doc) ov::raise(NSInvalidArgumentException, "Attempt to set root to node from other document");
  // Setting the present root again changes nothing. In a document without a root, old comes back
  // null and there is no orphan to record.
  if (xmlDocGetRootElement(doc) != element) {
    // The element that was root leaves the tree but stays the document's.
    xmlNodePtr old = xmlDocSetRootElement(doc, element);
    if (old && old != element) noteOrphan(doc, old);
  }
  return node;
}

OVXMLNode *OVXMLDocument::makeNodeWithNamespace(OVXMLNamespace *ns, NSString *name, NSString *content) {
  xmlDocPtr doc = static_cast<xmlDocPtr>(_lib);
  xmlNsPtr space = ns ? static_cast<xmlNsPtr>(ov::send<void *>(ns, OV_SEL(lib))) : nullptr;
  // Raw: the content is plain text, never read as entity-escaped markup.
  xmlNodePtr node = name ? xmlNewDocRawNode(doc, space, utf8(name), utf8(content)) : nullptr;
  // The new node is not linked into the tree yet, so it is recorded with the document. A nil name
  // makes no node.
  if (node) noteOrphan(doc, node);
  return wrapNode(node, ov::asId(this));
}

NSString *OVXMLDocument::version() { return string(static_cast<xmlDocPtr>(_lib)->version); }

NSString *OVXMLDocument::encoding() { return string(static_cast<xmlDocPtr>(_lib)->encoding); }

NSString *OVXMLDocument::description() {
  xmlChar *buf = nullptr;
  int len = 0;
  // The final 1 asks for indented output, in UTF-8 whatever encoding the document declares.
  // libxml2 allocates the buffer, hence xmlFree; a failed or empty dump leaves s nil, and the
  // write methods then answer NO.
  xmlDocDumpFormatMemoryEnc(static_cast<xmlDocPtr>(_lib), &buf, &len, "utf-8", 1);
  NSString *s = nil;
  if (buf && len > 0) s = string(buf, (size_t)len);
  if (buf) xmlFree(buf);
  return s;
}

BOOL OVXMLDocument::writeToFile(NSString *filename, BOOL useAuxilliaryFile) {
  NSString *text = description();
  if (!text) return NO;
  return text->writeToFile(filename, useAuxilliaryFile);
}

BOOL OVXMLDocument::writeToURL(NSURL *url, BOOL useAuxilliaryFile) {
  NSString *text = description();
  if (!text) return NO;
  return text->writeToURL(ov::asId(url), useAuxilliaryFile);
}

// Hashes by address, dropping three low bits that alignment usually leaves zero: 0x1008 gives
// 0x201. Two wrappers of one document hash alike.
NSUInteger OVXMLDocument::hash() { return (NSUInteger)((uintptr_t)_lib >> 3); }

static void documentInitialize(Class, SEL) { prepare(); }

OV_REGISTER_CLASS(OVXMLDocument, NSObject) {
  cls.ivar("lib", &OVXMLDocument::_lib);
  cls.ivar("_ownsLib", &OVXMLDocument::_ownsLib);
  cls.ivar("_parent", &OVXMLDocument::_parent);
  cls.protocol("NSCopying");
  cls.classImp("initialize", &documentInitialize);
  cls.classMethod<&OVXMLDocument::documentWithVersion>("documentWithVersion:");
  cls.method<&OVXMLDocument::init>("init");
  cls.method<&OVXMLDocument::_initFrom>("_initFrom:parent:ownsLib:");
  cls.method<&OVXMLDocument::dealloc>("dealloc");
  cls.method<&OVXMLDocument::copyWithZone>("copyWithZone:");
  cls.method<&OVXMLDocument::lib>("lib");
  cls.method<&OVXMLDocument::root>("root");
  cls.method<&OVXMLDocument::setRoot>("setRoot:");
  cls.method<&OVXMLDocument::makeNodeWithNamespace>("makeNodeWithNamespace:name:content:");
  cls.method<&OVXMLDocument::version>("version");
  cls.method<&OVXMLDocument::encoding>("encoding");
  cls.method<&OVXMLDocument::description>("description");
  cls.method<&OVXMLDocument::writeToFile>("writeToFile:atomically:");
  cls.method<&OVXMLDocument::writeToURL>("writeToURL:atomically:");
  cls.method<&OVXMLDocument::hash>("hash");
}
