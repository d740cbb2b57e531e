// OVXMLNode: a libxml2 node of any kind. Every reader looks at the type of
// the structure first and touches only the fields that structure has: an
// XPath result may hand over an attribute, a namespace record, the document
// or a DTD, and libxslt reuses an element's content field as a counter.
#include "OVXMLPrivate.h"

#include <Foundation/NSDictionary.h>

#include <vector>

using namespace ov::xml;

namespace {

// A namespace record is a shorter structure with no name, parent, children or doc, so reading it
// as an xmlNode would run into foreign memory. Kind 0 gets the same refusal.
bool isNodeStruct(int t) { return t != 0 && t != XML_NAMESPACE_DECL; }

// Node kinds whose `content` field holds text of their own.
bool hasTextContent(int t) {
  // Comments and processing instructions count here as well, so joining the children of
  // <a>x<!--c-->z</a> gives "xcz", while xpathString gives "xz" for it.
  return t == XML_TEXT_NODE || t == XML_CDATA_SECTION_NODE || t == XML_COMMENT_NODE || t == XML_PI_NODE ||
         t == XML_ENTITY_REF_NODE;
}

// Navigation methods go through this and pass the resulting null on to a wrap function, where
// adoptLib turns it into nil.
xmlNodePtr asNode(void *p) { return isNodeStruct(typeOf(p)) ? static_cast<xmlNodePtr>(p) : nullptr; }
// The properties and nsDef fields have a meaning for elements alone, so code that reads attributes
// or namespace definitions comes through here.
xmlNodePtr asElement(void *p) { return typeOf(p) == XML_ELEMENT_NODE ? static_cast<xmlNodePtr>(p) : nullptr; }

// Sums the text that entity references supply to one reader and refuses the
// read past libxml2's own text-node cap (a few kilobytes of entity
// references can otherwise expand to gigabytes).
struct EntityBudget {
  size_t used = 0;
  // Stays set once the limit is passed. Callers test it to tell "refused" from "no text", since
  // both come back as a null pointer.
  bool over = false;
  bool take(size_t n) {
    // Later calls leave here, so one budget logs at most one message.
    if (over) return false;
    used += n;
    // A total equal to the limit is still accepted; the first byte beyond it is refused.
    if (used > kEntityTextLimit) {
      over = true;
      NSLog(OV_STR("OVXMLNode: text from entity references exceeds %u bytes"), (unsigned)kEntityTextLimit);
    }
    return !over;
  }
};

// The own text of a child, or NULL; entity references are charged to `b`.
const xmlChar *ownText(xmlNodePtr n, EntityBudget &b) {
  int t = n->type;
  if (!hasTextContent(t) || !n->content) return nullptr;
  // Plain text is not charged: it takes up room in the document itself, while a short reference
  // can stand for a long text.
  if (t == XML_ENTITY_REF_NODE && !b.take(xmlStrlen(n->content))) return nullptr;
  return n->content;
}

// Joins the own text of the children of `n` (an element or an attribute).
// nil when no child has text, or over budget.
NSString *joinChildren(xmlNodePtr first, bool emptyWhenNone) {
  // One budget spans all siblings, so many small references add up. Each call starts a new one.
  EntityBudget b;
  std::vector<const xmlChar *> parts;
  size_t total = 0;
  // Only direct children are read and nested elements give nothing: <a>x<b>y</b>z</a> yields "xz".
  for (xmlNodePtr c = first; c; c = c->next) {
    const xmlChar *t = ownText(c, b);
    // Must be tested before the text pointer. Otherwise the refused reference would pass for an
    // empty one and the caller would get a shortened string.
    if (b.over) return nil;
    if (t) {
      // The pointers are borrowed from the tree; the bytes are copied further down, once the total
      // is known and a single reserve is enough.
      parts.push_back(t);
      total += (size_t)xmlStrlen(t);
    }
  }
  // The flag decides what "no text at all" means: attributeValue wants an empty string,
  // objectForKey wants nil.
  if (parts.empty()) return emptyWhenNone ? NSString::string() : nil;
  if (parts.size() == 1) return string(parts[0]);
  std::string joined;
  joined.reserve(total);
  for (const xmlChar *t : parts) joined.append(reinterpret_cast<const char *>(t));
  return string(reinterpret_cast<const xmlChar *>(joined.data()), joined.size());
}

// The value of an attribute: the text of its children, "" when it has none
// (nil only when over budget).
NSString *attributeValue(xmlAttrPtr a) { return joinChildren(a->children, true); }

// The starting node itself may be the answer, so callers looking for a sibling pass n->next or
// n->prev, not n.
xmlNodePtr stepElement(xmlNodePtr n, bool forward) {
  while (n && n->type != XML_ELEMENT_NODE) n = forward ? n->next : n->prev;
  return n;
}

// Parents that may receive a new child of that kind.
bool canHoldText(int t) { return t == XML_ELEMENT_NODE || t == XML_ATTRIBUTE_NODE || t == XML_DOCUMENT_FRAG_NODE; }
// Documents take elements, comments and processing instructions but no text, and an attribute
// takes text but no markup. That is why the two tests differ.
bool canHoldMarkup(int t) {
  return t == XML_ELEMENT_NODE || t == XML_DOCUMENT_NODE || t == XML_HTML_DOCUMENT_NODE ||
         t == XML_DOCUMENT_FRAG_NODE;
}

// Adds `child` to `parent`; frees it when libxml2 refuses it.
xmlNodePtr addChild(xmlNodePtr parent, xmlNodePtr child) {
  // The xmlNew functions return null when they can't allocate, so their result can be passed in
  // unchecked.
  if (!child) return nullptr;
  // Use the returned pointer and not `child` from here on. When the parent already ends in a text
  // node, libxml2 appends a new text to that node and frees the new one: adding "cd" after "ab"
  // returns the old node, now "abcd".
  xmlNodePtr added = xmlAddChild(parent, child);
  if (!added) xmlFreeNode(child);
  return added;
}

// The XPath string value of a node: text and CDATA below it in document
// order, entity references followed; iterative (trees may be deep).
NSString *xpathString(void *p) {
  int t = typeOf(p);
  if (t == XML_NAMESPACE_DECL) return string(static_cast<xmlNsPtr>(p)->href);
  if (t == 0) return nil;
  xmlNodePtr n = static_cast<xmlNodePtr>(p);
  // Attributes leave here, so their value is joined from direct children, with entity references
  // giving their content field and not a walk through the declaration.
  if (t == XML_ATTRIBUTE_NODE) return attributeValue(reinterpret_cast<xmlAttrPtr>(n));
  if (t != XML_ELEMENT_NODE && t != XML_DOCUMENT_NODE && t != XML_HTML_DOCUMENT_NODE &&
      t != XML_DOCUMENT_FRAG_NODE && t != XML_ENTITY_REF_NODE) {
    if (t == XML_TEXT_NODE || t == XML_CDATA_SECTION_NODE || t == XML_COMMENT_NODE || t == XML_PI_NODE)
      return n->content ? string(n->content) : NSString::string();
    return NSString::string();
  }
  // Shared by the whole walk, so text reached through different references counts toward one
  // limit.
  EntityBudget b;
  std::string out;
  // (node, inside an entity) pairs still to visit, children in order.
  struct Item {
    xmlNodePtr n;
    int entityDepth;
  };
  std::vector<Item> stack;
  // Pushes from the last child back to the first, because the stack hands out the newest item
  // first. For children A, B, C the pops come as A, B, C, and the children of A are visited before
  // B.
  auto pushChildren = [&](xmlNodePtr parent, int depth) {
    xmlNodePtr last = parent->last;
    for (xmlNodePtr c = last; c; c = c->prev) stack.push_back({c, depth});
  };
  // A reference given as the starting node is pushed itself, so that the switch below resolves it
  // like one met inside an element.
  if (t == XML_ENTITY_REF_NODE) stack.push_back({n, 0});
  else pushChildren(n, 0);
  while (!stack.empty()) {
    Item it = stack.back();
    stack.pop_back();
    xmlNodePtr c = it.n;
    switch (c->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      if (c->content) {
        size_t len = (size_t)xmlStrlen(c->content);
        // Depth 0 means the text stands in the document itself and costs nothing. In <a>x&e;</a>
        // with e defined as "yz", x is free, the reference costs 1 and "yz" costs 2: the result is
        // "xyz" with 3 used.
        if (it.entityDepth && !b.take(len)) return nil;
        out.append(reinterpret_cast<const char *>(c->content), len);
      }
      break;
    case XML_ELEMENT_NODE:
      // The depth is passed on unchanged, so text in elements that came out of an entity is still
      // charged.
      pushChildren(c, it.entityDepth);
      break;
    case XML_ENTITY_REF_NODE: {
      // children of the reference is the entity declaration; its children
      // are the parsed replacement text.
      xmlNodePtr ent = c->children;
      // The depth grows by one with each reference followed, so this also ends the walk when
      // entities refer to each other in a circle. The whole result is dropped, not cut short.
      if (it.entityDepth >= 40) return nil; // libxml2's own entity nesting cap
      if (ent && ent->type == XML_ENTITY_DECL && ent->children) {
        // Following a reference costs 1 even if it supplies no text; without this, nested
        // references to empty entities could multiply the work and leave the budget untouched.
        if (!b.take(1)) return nil;
        pushChildren(ent, it.entityDepth + 1);
      } else if (c->content) {
        if (!b.take((size_t)xmlStrlen(c->content))) return nil;
        out.append(reinterpret_cast<const char *>(c->content));
      }
      break;
    }
    default:
      break;
    }
  }
  return string(reinterpret_cast<const xmlChar *>(out.data()), out.size());
}

// The shared body of -_initFrom:parent: for nodes and namespaces: keeps
// libxml2's record and retains `p`, the wrapper whose tree owns it. Without
// a record the receiver is released and nil returned.
template <class T> T *adoptLib(T *self, void *data, id p) {
  // The usual way to nil for every navigation method: a missing neighbour, child or attribute
  // arrives here as null. The release balances the caller's alloc, so callers must go on with the
  // returned value and drop the old pointer.
  if (!data) {
    NSLog(OV_STR("%@ - no data for initialization"), NSStringFromClass(ov::send<Class>(self, OV_SEL(class))));
    self->release();
    return nil;
  }
  // A borrowed pointer: the wrapper does not free the record. It stays valid only as long as the
  // tree does, which is what the retained parent is for.
  self->_lib = data;
  if (p != self->_parent) {
    // Retain comes before release, so that letting go of the old parent can't destroy the new one
    // if the old one was its last holder.
    ov::send<id>(p, OV_SEL(retain));
    ov::send<void>(self->_parent, OV_SEL(release));
    self->_parent = p;
  }
  return self;
}

} // namespace

namespace ov::xml {

OVXMLNode *wrapNode(void *node, id parent) {
  // The attribute class reads fields of xmlAttr, so the class is picked from the record's kind and
  // not from how the caller found it.
  if (typeOf(node) == XML_ATTRIBUTE_NODE) return autoreleased(OVXMLAttribute::alloc()->_initFrom(node, parent));
  return autoreleased(OVXMLNode::alloc()->_initFrom(node, parent));
}

OVXMLNamespace *wrapNamespace(xmlNsPtr ns, id parent) {
  return autoreleased(OVXMLNamespace::alloc()->_initFrom(ns, parent));
}

} // namespace ov::xml

// For callers that already hold an attribute pointer; the class is fixed without looking at the
// kind.
static OVXMLNode *wrapAttribute(void *attr, id parent) {
  return autoreleased(static_cast<OVXMLNode *>(OVXMLAttribute::alloc()->_initFrom(attr, parent)));
}

// ---------------------------------------------------------------------------

NSString *OVXMLNode::descriptionFromType(int type) { return nameForType(nodeTypeNames(), type); }

int OVXMLNode::typeFromDescription(NSString *desc) { return typeForName(nodeTypeNames(), desc); }

// A wrapper needs a record and an owner, so instances are made through _initFrom.
OVXMLNode *OVXMLNode::init() {
  NSLog(OV_STR("OVXMLNode: calling -init is not legal"));
  release();
  return nil;
}

OVXMLNode *OVXMLNode::_initFrom(void *data, id p) { return adoptLib(this, data, p); }

// The parent is released first, because the super call frees this object. The super call names
// OVXMLNode and not the receiver's class: for an OVXMLAttribute, starting from its own class would
// find this same method again.
void OVXMLNode::dealloc() {
  ov::send<void>(_parent, OV_SEL(release));
  ov::sendSuper<void>(OVXMLNode::classObject(), this, OV_SEL(dealloc));
}

// A copy is the same object with one more retain. It names the same node, so changes made through
// the "copy" show in the original.
id OVXMLNode::copyWithZone(NSZone *) { return retain(); }

int OVXMLNode::type() { return typeOf(_lib); }

NSString *OVXMLNode::typeDescription() {
  NSString *s = descriptionFromType(type());
  return s ? s : OV_STR("Unknown node type");
}

// Asks typeOf and not type(), because OVXMLAttribute overrides type() with a different numbering.
BOOL OVXMLNode::isElement() { return typeOf(_lib) == XML_ELEMENT_NODE; }

BOOL OVXMLNode::isText() { return typeOf(_lib) == XML_TEXT_NODE; }

NSString *OVXMLNode::name() {
  int t = typeOf(_lib);
  // A namespace answers with its prefix, which is null for a default namespace declaration.
  if (t == XML_NAMESPACE_DECL) return string(static_cast<xmlNsPtr>(_lib)->prefix);
  // A document's structure keeps a different kind of value in the place of a node's name, so it is
  // left out.
  if (t == XML_DOCUMENT_NODE || t == XML_HTML_DOCUMENT_NODE || t == 0) return nil;
  return string(static_cast<xmlNodePtr>(_lib)->name);
}

NSString *OVXMLNode::content() {
  int t = typeOf(_lib);
  if (t == 0) return nil;
  if (t == XML_NAMESPACE_DECL) return string(static_cast<xmlNsPtr>(_lib)->href);
  // An entity declaration keeps its text at another offset than a node does, hence the separate
  // cast.
  if (t == XML_ENTITY_DECL) return string(static_cast<xmlEntityPtr>(_lib)->content);
  xmlNodePtr n = static_cast<xmlNodePtr>(_lib);
  if (hasTextContent(t)) {
    EntityBudget b;
    if (const xmlChar *own = ownText(n, b)) return string(own);
    if (b.over) return nil;
    // An empty text node is still text and gives "", while an empty comment, CDATA section,
    // processing instruction or reference gives nil.
    return t == XML_TEXT_NODE ? NSString::string() : nil;
  }
  if (t != XML_ELEMENT_NODE || !n->children) return nil;
  // A lone child is converted directly. With two or more children and no text among them, the join
  // below gives "".
  if (!n->children->next) {
    EntityBudget b;
    return string(ownText(n->children, b));
  }
  return joinChildren(n->children, true);
}

NSString *OVXMLNode::escapedContent() {
  NSString *c = content();
  return c ? ov::send<NSString *>(c, OV_SEL(stringByEscapingXML)) : nil;
}

// Unlike content, this descends into nested elements: <a>x<b>y</b>z</a> gives "xyz" here and "xz"
// there.
NSString *OVXMLNode::stringValue() { return xpathString(_lib); }

// Keys are local names without prefix, so of a:id and b:id on one element the later one wins. A
// receiver that is not an element gives an empty dictionary.
NSMutableDictionary *OVXMLNode::propertiesAsDictionaryWithKeyTransformationSel(SEL keyTransformSel) {
  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  xmlNodePtr e = asElement(_lib);
  if (!e) return d;
  for (xmlAttrPtr a = e->properties; a; a = a->next) {
    NSString *key = string(a->name);
    if (!key) continue;
    if (keyTransformSel) key = ov::send<NSString *>(key, keyTransformSel);
    NSString *value = attributeValue(a);
    // One value over budget fails the whole call, so a caller never takes a partial dictionary for
    // a full one. Each attribute has its own budget.
    if (!value) return nil;
    // The transformation may return nil for a key; that attribute is then left out.
    if (key) d->setObject(ov::asId(value), ov::asId(key));
  }
  return d;
}

NSMutableDictionary *OVXMLNode::attributes() { return propertiesAsDictionaryWithKeyTransformationSel(nullptr); }

NSString *OVXMLNode::objectForKey(NSString *key) {
  xmlNodePtr e = asElement(_lib);
  if (!e || !key) return nil;
  const xmlChar *k = utf8(key);
  for (xmlAttrPtr a = e->properties; a; a = a->next) {
    // Compares local names, so a prefix in the key finds nothing. The first match decides, even if
    // it has no text.
    if (!xmlStrEqual(a->name, k)) continue;
    // An attribute without children gives nil here, but "" in the attributes dictionary.
    if (!a->children) return nil;
    return joinChildren(a->children, false);
  }
  return nil;
}

void OVXMLNode::setObject(NSString *value, NSString *forKey) {
  xmlNodePtr e = asElement(_lib);
  if (!e || !forKey) return;
  // Replaces the value of an existing attribute or adds a new one. libxml2 resolves a prefix that
  // is in scope, so a value set under "x:id" is read back through objectForKey as "id".
  xmlSetProp(e, utf8(forKey), utf8(value));
}

// ---------------------------------------------------------------------------
// Navigation

OVXMLNode *OVXMLNode::parent() {
  xmlNodePtr n = asNode(_lib);
  // The new wrapper retains this one even though it points upward, because this one holds the
  // chain that keeps the tree alive.
  return wrapNode(n ? n->parent : nullptr, ov::asId(this));
}

OVXMLNode *OVXMLNode::firstChild() {
  xmlNodePtr n = asNode(_lib);
  return wrapNode(n ? n->children : nullptr, ov::asId(this));
}

OVXMLNode *OVXMLNode::firstChildElement() {
  xmlNodePtr n = asNode(_lib);
  return wrapNode(n ? stepElement(n->children, true) : nullptr, ov::asId(this));
}

OVXMLNode *OVXMLNode::next() {
  xmlNodePtr n = asNode(_lib);
  // Siblings share this node's parent and do not retain this node, so walking a long list leaves
  // no chain of wrappers behind.
  return wrapNode(n ? n->next : nullptr, _parent);
}

OVXMLNode *OVXMLNode::previous() {
  xmlNodePtr n = asNode(_lib);
  return wrapNode(n ? n->prev : nullptr, _parent);
}

OVXMLNode *OVXMLNode::nextElement() {
  xmlNodePtr n = asNode(_lib);
  // Starts one past this node; stepElement would otherwise return the node itself.
  return wrapNode(n ? stepElement(n->next, true) : nullptr, _parent);
}

OVXMLNode *OVXMLNode::previousElement() {
  xmlNodePtr n = asNode(_lib);
  return wrapNode(n ? stepElement(n->prev, false) : nullptr, _parent);
}

OVXMLNode *OVXMLNode::firstAttribute() {
  xmlNodePtr e = asElement(_lib);
  return wrapAttribute(e ? e->properties : nullptr, ov::asId(this));
}

// The trailing underscore is there because namespace is a C++ keyword; the selector registered
// below has none.
OVXMLNamespace *OVXMLNode::namespace_() {
  int t = typeOf(_lib);
  xmlNsPtr ns = nullptr;
  if (t == XML_ELEMENT_NODE) ns = static_cast<xmlNodePtr>(_lib)->ns;
  else if (t == XML_ATTRIBUTE_NODE) ns = static_cast<xmlAttrPtr>(_lib)->ns;
  return wrapNamespace(ns, ov::asId(this));
}

// Gives the first declaration made on this element itself; further ones follow through
// OVXMLNamespace's next, and those of ancestors are not included.
OVXMLNamespace *OVXMLNode::namespaceDefinitions() {
  xmlNodePtr e = asElement(_lib);
  return wrapNamespace(e ? e->nsDef : nullptr, ov::asId(this));
}

OVXMLDocument *OVXMLNode::document() {
  xmlNodePtr n = asNode(_lib);
  // A document's doc field points to itself, so this works on a document node as well.
  return wrapDocument(n ? n->doc : nullptr, ov::asId(this), false);
}

// ---------------------------------------------------------------------------
// Creation

OVXMLNode *OVXMLNode::makeChildWithNamespace(OVXMLNamespace *ns, NSString *name, NSString *content) {
  xmlNodePtr made = nullptr;
  if (canHoldMarkup(typeOf(_lib)) && name) {
    xmlNsPtr space = ns ? static_cast<xmlNsPtr>(ov::send<void *>(ns, OV_SEL(lib))) : nullptr;
    // The content is taken as plain text, so "a & b" needs no escaping beforehand. With no
    // namespace given, the child inherits that of its parent element. The node stores the
    // namespace pointer itself, so the declaring element must stay in the tree.
    made = xmlNewTextChild(static_cast<xmlNodePtr>(_lib), space, utf8(name), utf8(content));
  }
  return wrapNode(made, ov::asId(this));
}

OVXMLNode *OVXMLNode::makeText(NSString *content) {
  xmlNodePtr made = nullptr;
  // The wrapper may stand for a text node that was there before, since addChild can merge the new
  // text into it.
  if (canHoldText(typeOf(_lib)) && content) made = addChild(static_cast<xmlNodePtr>(_lib), xmlNewText(utf8(content)));
  return wrapNode(made, ov::asId(this));
}

OVXMLNode *OVXMLNode::makeComment(NSString *content) {
  xmlNodePtr made = nullptr;
  if (canHoldMarkup(typeOf(_lib)) && content)
    made = addChild(static_cast<xmlNodePtr>(_lib), xmlNewComment(utf8(content)));
  return wrapNode(made, ov::asId(this));
}

OVXMLNode *OVXMLNode::makePI(NSString *name, NSString *content) {
  xmlNodePtr made = nullptr;
  if (canHoldMarkup(typeOf(_lib)) && name)
    made = addChild(static_cast<xmlNodePtr>(_lib), xmlNewPI(utf8(name), utf8(content)));
  return wrapNode(made, ov::asId(this));
}

OVXMLNamespace *OVXMLNode::makeNamespaceHref(NSString *href, NSString *prefix) {
  xmlNodePtr e = asElement(_lib);
  // Adds a declaration without moving the element into that namespace; setNamespace does that.
  // libxml2 also returns null when the element already declares this prefix.
  xmlNsPtr ns = e ? xmlNewNs(e, utf8(href), utf8(prefix)) : nullptr;
  if (!ns) {
    NSLog(OV_STR("Can't create OVXMLNamespace object"));
    return nil;
  }
  return wrapNamespace(ns, ov::asId(this));
}

OVXMLNode *OVXMLNode::makeAttributeWithName(NSString *name, NSString *value) {
  xmlNodePtr e = asElement(_lib);
  // Adds an attribute without looking for one of the same name; setObject is the call that
  // replaces.
  xmlAttrPtr a = (e && name) ? xmlNewProp(e, utf8(name), utf8(value)) : nullptr;
  return wrapAttribute(a, ov::asId(this));
}

void OVXMLNode::setNamespace(OVXMLNamespace *space) {
  int t = typeOf(_lib);
  if (t != XML_ELEMENT_NODE && t != XML_ATTRIBUTE_NODE) return;
  // A nil argument takes the node out of its namespace. Otherwise just the pointer is stored and
  // no declaration is added.
  xmlSetNs(static_cast<xmlNodePtr>(_lib), space ? static_cast<xmlNsPtr>(ov::send<void *>(space, OV_SEL(lib))) : nullptr);
}

// ---------------------------------------------------------------------------

NSString *OVXMLNode::description() {
  int t = typeOf(_lib);
  if (t == 0) return nil;
  // Without an encoder or output target, the text stays in memory as UTF-8.
  xmlOutputBufferPtr buf = xmlAllocOutputBuffer(nullptr);
  if (!buf) return nil;
  xmlDocPtr doc = isNodeStruct(t) ? static_cast<xmlNodePtr>(_lib)->doc : nullptr;
  xmlNodeDumpOutput(buf, doc, static_cast<xmlNodePtr>(_lib), 1, 1, "utf-8");
  xmlOutputBufferFlush(buf);
  const xmlChar *bytes = xmlOutputBufferGetContent(buf);
  size_t size = xmlOutputBufferGetSize(buf);
  // The bytes belong to the buffer, so the string has to be built before the close below frees
  // them.
  NSString *s = bytes ? string(bytes, size) : NSString::string();
  xmlOutputBufferClose(buf);
  return s;
}

BOOL OVXMLNode::isEqual(id other) {
  if (!other) return NO;
  if (!ov::send<BOOL>(other, OV_SEL(isKindOfClass:), ov::send<Class>(this, OV_SEL(class)))) return NO;
  // Two wrappers are equal when they stand for the same record, not when the nodes have equal
  // content. Navigation makes a new wrapper on each call, so comparing wrapper pointers would not
  // do.
  return ov::send<void *>(other, OV_SEL(lib)) == _lib;
}

// Built from the same pointer that isEqual compares, so equal wrappers hash alike. The shift drops
// low bits that alignment leaves at zero: 0x1008 and 0x1010 become 0x201 and 0x202.
NSUInteger OVXMLNode::hash() { return (NSUInteger)((uintptr_t)_lib >> 3); }

// ---------------------------------------------------------------------------
// Deprecated names

#define OV_XML_DEPRECATED(sel)                                                                     \
  do {                                                                                             \
    static std::atomic<bool> warned_{false};                                                       \
    warnDeprecated(warned_, ov::asId(this), OV_SEL(sel));                                          \
  } while (0)

OVXMLNode *OVXMLNode::childElement() {
  // Each use of the macro has its own static flag, shared by all instances, so every old name is
  // tracked separately.
  OV_XML_DEPRECATED(childElement);
  return firstChildElement();
}
OVXMLNode *OVXMLNode::children() {
  OV_XML_DEPRECATED(children);
  return firstChild();
}
OVXMLDocument *OVXMLNode::doc() {
  OV_XML_DEPRECATED(doc);
  return document();
}
OVXMLNamespace *OVXMLNode::ns() {
  OV_XML_DEPRECATED(ns);
  return namespace_();
}
OVXMLNamespace *OVXMLNode::nsDefs() {
  OV_XML_DEPRECATED(nsDefs);
  return namespaceDefinitions();
}
OVXMLNode *OVXMLNode::prev() {
  OV_XML_DEPRECATED(prev);
  return previous();
}
NSMutableDictionary *OVXMLNode::propertiesAsDictionary() {
  OV_XML_DEPRECATED(propertiesAsDictionary);
  return propertiesAsDictionaryWithKeyTransformationSel(nullptr);
}

// ---------------------------------------------------------------------------

static void nodeInitialize(Class, SEL) { prepare(); }

OV_REGISTER_CLASS(OVXMLNode, NSObject) {
  cls.ivar("lib", &OVXMLNode::_lib);
  cls.ivar("_parent", &OVXMLNode::_parent);
  cls.protocol("NSCopying");
  // The runtime sends this before the first message to the class, and again for a subclass without
  // its own, such as OVXMLAttribute. prepare() therefore has to bear repeated calls.
  cls.classImp("initialize", &nodeInitialize);
  cls.classMethod<&OVXMLNode::descriptionFromType>("descriptionFromType:");
  cls.classMethod<&OVXMLNode::typeFromDescription>("typeFromDescription:");
  cls.method<&OVXMLNode::init>("init");
  // Each selector needs as many colons as the method has parameters, because callers pass
  // arguments by that shape.
  cls.method<&OVXMLNode::_initFrom>("_initFrom:parent:");
  cls.method<&OVXMLNode::dealloc>("dealloc");
  cls.method<&OVXMLNode::copyWithZone>("copyWithZone:");
  cls.method<&OVXMLNode::lib>("lib");
  cls.method<&OVXMLNode::type>("type");
  cls.method<&OVXMLNode::typeDescription>("typeDescription");
  cls.method<&OVXMLNode::isElement>("isElement");
  cls.method<&OVXMLNode::isText>("isText");
  cls.method<&OVXMLNode::name>("name");
  cls.method<&OVXMLNode::content>("content");
  cls.method<&OVXMLNode::escapedContent>("escapedContent");
  cls.method<&OVXMLNode::stringValue>("stringValue");
  cls.method<&OVXMLNode::attributes>("attributes");
  cls.method<&OVXMLNode::propertiesAsDictionaryWithKeyTransformationSel>(
      "propertiesAsDictionaryWithKeyTransformationSel:");
  cls.method<&OVXMLNode::objectForKey>("objectForKey:");
  cls.method<&OVXMLNode::setObject>("setObject:forKey:");
  cls.method<&OVXMLNode::parent>("parent");
  cls.method<&OVXMLNode::firstChild>("firstChild");
  cls.method<&OVXMLNode::firstChildElement>("firstChildElement");
  cls.method<&OVXMLNode::next>("next");
  cls.method<&OVXMLNode::previous>("previous");
  cls.method<&OVXMLNode::nextElement>("nextElement");
  cls.method<&OVXMLNode::previousElement>("previousElement");
  cls.method<&OVXMLNode::firstAttribute>("firstAttribute");
  cls.method<&OVXMLNode::namespace_>("namespace");
  cls.method<&OVXMLNode::namespaceDefinitions>("namespaceDefinitions");
  cls.method<&OVXMLNode::document>("document");
  cls.method<&OVXMLNode::makeChildWithNamespace>("makeChildWithNamespace:name:content:");
  cls.method<&OVXMLNode::makeText>("makeText:");
  cls.method<&OVXMLNode::makeComment>("makeComment:");
  cls.method<&OVXMLNode::makePI>("makePI:content:");
  cls.method<&OVXMLNode::makeNamespaceHref>("makeNamespaceHref:prefix:");
  cls.method<&OVXMLNode::makeAttributeWithName>("makeAttributeWithName:value:");
  cls.method<&OVXMLNode::setNamespace>("setNamespace:");
  cls.method<&OVXMLNode::description>("description");
  cls.method<&OVXMLNode::isEqual>("isEqual:");
  cls.method<&OVXMLNode::hash>("hash");
}

OV_REGISTER_CATEGORY(OVXMLNode, Deprecated) {
  cat.method<&OVXMLNode::childElement>("childElement");
  cat.method<&OVXMLNode::children>("children");
  cat.method<&OVXMLNode::doc>("doc");
  cat.method<&OVXMLNode::ns>("ns");
  cat.method<&OVXMLNode::nsDefs>("nsDefs");
  cat.method<&OVXMLNode::prev>("prev");
  cat.method<&OVXMLNode::propertiesAsDictionary>("propertiesAsDictionary");
}

// ---------------------------------------------------------------------------
// OVXMLAttribute

NSString *OVXMLAttribute::descriptionFromType(int type) { return nameForType(attributeTypeNames(), type); }

int OVXMLAttribute::typeFromDescription(NSString *desc) { return typeForName(attributeTypeNames(), desc); }

// This is the attribute's declared type, such as ID or CDATA, not the node kind that the base
// class returns. The two number ranges overlap, so never compare one with the other.
int OVXMLAttribute::type() {
  return typeOf(_lib) == XML_ATTRIBUTE_NODE ? (int)static_cast<xmlAttrPtr>(_lib)->atype : 0;
}

// Overridden so that the lookup uses this class's name table; the base version would name the
// number as a node kind.
NSString *OVXMLAttribute::typeDescription() {
  NSString *s = descriptionFromType(type());
  return s ? s : OV_STR("Unknown attribute type");
}

OVXMLNode *OVXMLAttribute::next() {
  xmlAttrPtr a = typeOf(_lib) == XML_ATTRIBUTE_NODE ? static_cast<xmlAttrPtr>(_lib) : nullptr;
  // Retains this attribute and not its parent, unlike next on other nodes, so each step keeps the
  // previous wrapper alive.
  return wrapAttribute(a ? a->next : nullptr, ov::asId(this));
}

OVXMLNode *OVXMLAttribute::previous() {
  xmlAttrPtr a = typeOf(_lib) == XML_ATTRIBUTE_NODE ? static_cast<xmlAttrPtr>(_lib) : nullptr;
  return wrapAttribute(a ? a->prev : nullptr, ov::asId(this));
}

NSString *OVXMLAttribute::value() {
  if (typeOf(_lib) != XML_ATTRIBUTE_NODE) return nil;
  xmlAttrPtr a = static_cast<xmlAttrPtr>(_lib);
  if (!a->children) return nil;
  EntityBudget b;
  // Reads the first child alone, whereas objectForKey joins them all; the two can differ when a
  // value holds an entity reference.
  return string(ownText(a->children, b));
}

OV_REGISTER_CLASS(OVXMLAttribute, OVXMLNode) {
  cls.classMethod<&OVXMLAttribute::descriptionFromType>("descriptionFromType:");
  cls.classMethod<&OVXMLAttribute::typeFromDescription>("typeFromDescription:");
  cls.method<&OVXMLAttribute::type>("type");
  cls.method<&OVXMLAttribute::typeDescription>("typeDescription");
  cls.method<&OVXMLAttribute::next>("next");
  cls.method<&OVXMLAttribute::previous>("previous");
  cls.method<&OVXMLAttribute::value>("value");
}

// ---------------------------------------------------------------------------
// OVXMLNamespace

NSString *OVXMLNamespace::descriptionFromType(int type) { return nameForType(namespaceTypeNames(), type); }

int OVXMLNamespace::typeFromDescription(NSString *desc) { return typeForName(namespaceTypeNames(), desc); }

OVXMLNamespace *OVXMLNamespace::init() {
  NSLog(OV_STR("OVXMLNamespace: calling -init is not legal"));
  release();
  return nil;
}

// Same ownership rule as for nodes: the record is borrowed and the parent keeps its tree alive.
OVXMLNamespace *OVXMLNamespace::_initFrom(void *data, id p) { return adoptLib(this, data, p); }

void OVXMLNamespace::dealloc() {
  ov::send<void>(_parent, OV_SEL(release));
  ov::sendSuper<void>(OVXMLNamespace::classObject(), this, OV_SEL(dealloc));
}

id OVXMLNamespace::copyWithZone(NSZone *) { return retain(); }

int OVXMLNamespace::type() { return typeOf(_lib); }

NSString *OVXMLNamespace::typeDescription() {
  NSString *s = descriptionFromType(type());
  return s ? s : OV_STR("Unknown namespace type");
}

// Reads the record without checking its kind. This relies on _initFrom refusing null and on
// callers passing nothing but namespace records.
NSString *OVXMLNamespace::href() { return string(static_cast<xmlNsPtr>(_lib)->href); }

NSString *OVXMLNamespace::prefix() { return string(static_cast<xmlNsPtr>(_lib)->prefix); }

OVXMLNamespace *OVXMLNamespace::next() {
  // Follows the list of declarations on one element; the null at its end becomes nil in adoptLib.
  return wrapNamespace(static_cast<xmlNsPtr>(_lib)->next, ov::asId(this));
}

BOOL OVXMLNamespace::isEqual(id other) {
  if (!other) return NO;
  if (!ov::send<BOOL>(other, OV_SEL(isKindOfClass:), ov::send<Class>(this, OV_SEL(class)))) return NO;
  return ov::send<void *>(other, OV_SEL(lib)) == _lib;
}

// Must stay in step with isEqual above, which compares the same pointer.
NSUInteger OVXMLNamespace::hash() { return (NSUInteger)((uintptr_t)_lib >> 3); }

// This class descends from NSObject and not from OVXMLNode, so it inherits no setup and needs its
// own hook.
static void namespaceInitialize(Class, SEL) { prepare(); }

OV_REGISTER_CLASS(OVXMLNamespace, NSObject) {
  cls.ivar("lib", &OVXMLNamespace::_lib);
  cls.ivar("_parent", &OVXMLNamespace::_parent);
  cls.protocol("NSCopying");
  cls.classImp("initialize", &namespaceInitialize);
  cls.classMethod<&OVXMLNamespace::descriptionFromType>("descriptionFromType:");
  cls.classMethod<&OVXMLNamespace::typeFromDescription>("typeFromDescription:");
  cls.method<&OVXMLNamespace::init>("init");
  cls.method<&OVXMLNamespace::_initFrom>("_initFrom:parent:");
  cls.method<&OVXMLNamespace::dealloc>("dealloc");
  cls.method<&OVXMLNamespace::copyWithZone>("copyWithZone:");
  cls.method<&OVXMLNamespace::lib>("lib");
  cls.method<&OVXMLNamespace::type>("type");
  cls.method<&OVXMLNamespace::typeDescription>("typeDescription");
  cls.method<&OVXMLNamespace::href>("href");
  cls.method<&OVXMLNamespace::prefix>("prefix");
  cls.method<&OVXMLNamespace::next>("next");
  cls.method<&OVXMLNamespace::isEqual>("isEqual:");
  cls.method<&OVXMLNamespace::hash>("hash");
}
