// The XML layer: object wrappers of a libxml2 document tree, XPath and XSLT.
//
//   OVXMLDocument *d = OVXMLDocument::documentWithVersion("1.0"_ns);
//   OVXMLNode *r = d->makeNodeWithNamespace(nil, "r"_ns, nil);
//   d->setRoot(r);
//   r->makeChildWithNamespace(nil, "item"_ns, "AT&T"_ns);
//   OVXPathContext *x = ...->initWithDocument(d);
//   OVXPathObject *o = x->evaluateExpression("count(//item)"_ns);
//
// The tree lives in libxml2; a wrapper is a light handle (a pointer and a
// retained reference to the object it came from) made afresh by every
// navigation or creation call, autoreleased. Following those references from
// any wrapper reaches the owner of the libxml2 document, so the document
// lives as long as any wrapper obtained from it. `lib` is the libxml2 pointer
// (xmlDocPtr, xmlNodePtr, xmlAttrPtr, xmlNsPtr) as an untyped pointer: this
// header does not include libxml2.
//
// Readers look at the libxml2 type of the structure first and then read only
// the fields that structure really has, so any node an XPath expression
// selects (attributes, namespace nodes, the document, a DTD) is safe to ask.
#pragma once

#include <Foundation/Foundation.h>

#if __has_include(<OrvaneBase/OVXMLEscaping.h>)
#include <OrvaneBase/OVXMLEscaping.h>
#endif

struct NSMutableDictionary;
struct NSMutableString;
struct NSDictionary;
struct NSData;
struct NSURL;
struct OVXMLNode;
struct OVXMLNamespace;

/// A libxml2 document. An owning wrapper (from +documentWithVersion: or an
/// XSLT transformation) frees the document, and every node made for it that
/// was never linked into the tree, when it is deallocated.
struct OV_EXPORT OVXMLDocument : NSObject {
  OV_DECLARE_CLASS(OVXMLDocument)
  void *_lib; ///< registered as "lib"
  BOOL _ownsLib;
  id _parent;

  /// A new owning document (autoreleased) made by xmlNewDoc; nil (logged)
  /// when libxml2 makes none.
  static OVXMLDocument *documentWithVersion(NSString *version);

  /// Not legal: logs, releases the receiver and answers nil.
  OVXMLDocument *init();
  /// Private initialiser: wraps `data` (an xmlDocPtr), retains `p`; `f` YES
  /// makes this wrapper free the document at its end. nil (logged) for NULL.
  OVXMLDocument *_initFrom(void *data, id p, BOOL f);
  /// Frees the document when owned (with its unlinked nodes), releases the parent.
  void dealloc();
  /// The receiver, retained (wrappers are immutable).
  id copyWithZone(NSZone *zone);

  /// The xmlDocPtr.
  void *lib() { return _lib; }
  /// The root element (autoreleased); nil (logged) when there is none.
  OVXMLNode *root();
  /// Makes `node` (an element of this document) the root element; answers it.
  /// Raises NSInvalidArgumentException for nil, a non-element or a node of
  /// another document. The element that was root stays owned by the document.
  OVXMLNode *setRoot(OVXMLNode *node);
  /// A new element of this document, not linked into the tree; `content`
  /// (plain text, may be nil) becomes its text child. Autoreleased.
  OVXMLNode *makeNodeWithNamespace(OVXMLNamespace *ns, NSString *name, NSString *content);
  /// The document's version and encoding strings (nil when absent).
  ///@{
  NSString *version();
  NSString *encoding();
  ///@}
  /// The whole document as indented UTF-8 text; nil when nothing is written.
  NSString *description();
  /// Writes -description; NO when it is nil or the write fails.
  ///@{
  BOOL writeToFile(NSString *filename, BOOL useAuxilliaryFile);
  BOOL writeToURL(NSURL *url, BOOL useAuxilliaryFile);
  ///@}
  /// The lib pointer shifted right by 3 (documents compare by identity).
  NSUInteger hash();

  // ---- category XSLT (OVXSLT.cpp) -----------------------------------------
  /// The receiver transformed by `xsltStylesheet` (a copy of it is compiled
  /// and freed); `params` maps names to XPath expressions (quote strings
  /// yourself). An owning, autoreleased document whose parent is the
  /// receiver, or nil on any failure. File writes, directory creation and
  /// network access are refused unless allowed by the switches below.
  ///@{
  OVXMLDocument *xsltTransform(OVXMLDocument *xsltStylesheet, NSDictionary *params);
  OVXMLDocument *xsltTransform(OVXMLDocument *xsltStylesheet);
  ///@}
  /// As -xsltTransform:params:, answering the result serialised as its
  /// xsl:output says (autoreleased NSData), nil on failure; libxslt's
  /// messages are appended to `messages` when it is not nil.
  NSData *xsltTransformToData(OVXMLDocument *xsltStylesheet, NSDictionary *params, NSMutableString *messages);
  /// Parse both texts, then transform; nil on any failure. Autoreleased.
  ///@{
  static OVXMLDocument *xsltTransformXml(NSData *xmlData, NSData *xsltStylesheet, NSDictionary *params);
  static OVXMLDocument *xsltTransformXml(NSData *xmlData, NSData *xsltStylesheet);
  ///@}
  /// Parse both files (relative references resolve against each file), then
  /// transform; nil on any failure. Autoreleased.
  ///@{
  static OVXMLDocument *xsltTransformFile(NSString *xmlFile, NSString *xsltStylesheet, NSDictionary *params);
  static OVXMLDocument *xsltTransformFile(NSString *xmlFile, NSString *xsltStylesheet);
  ///@}
  /// Process-wide switches of transformations (default NO): let stylesheets
  /// write files and create directories, or read and write the network.
  /// Each answers the previous setting.
  ///@{
  static BOOL xsltAllowWrite(BOOL yesno);
  static BOOL xsltAllowNetwork(BOOL yesno);
  ///@}
};

/// A libxml2 node (xmlNodePtr; any node kind). Equal to every other wrapper
/// of the same structure.
struct OV_EXPORT OVXMLNode : NSObject {
  OV_DECLARE_CLASS(OVXMLNode)
  void *_lib;      ///< registered as "lib"
  id _parent;

  /// The node-type name of a libxml2 type code ("XML_ELEMENT_NODE"), or nil.
  static NSString *descriptionFromType(int type);
  /// The code whose name equals `desc`, or -1.
  static int typeFromDescription(NSString *desc);

  /// Not legal: logs, releases the receiver and answers nil.
  OVXMLNode *init();
  /// Private initialiser: wraps `data`, retains `p`; nil (logged) for NULL.
  OVXMLNode *_initFrom(void *data, id p);
  /// Releases the parent; the node itself belongs to its document.
  void dealloc();
  /// The receiver, retained.
  id copyWithZone(NSZone *zone);
  /// The wrapped libxml2 structure (xmlNodePtr, xmlAttrPtr or another kind).
  void *lib() { return _lib; }

  /// libxml2's type code of the node, and its name ("Unknown node type").
  ///@{
  int type();
  NSString *typeDescription();
  BOOL isElement();
  BOOL isText();
  ///@}
  /// The node's name (for a namespace node its prefix); nil when absent.
  NSString *name();
  /// The node's text: its own content, or for an element the joined content
  /// of its direct children (nil when it has none). nil, with one log line,
  /// when entity references would supply more than 10 000 000 bytes.
  NSString *content();
  /// -content escaped for XML text.
  NSString *escapedContent();
  /// The XPath string value: all text below the node, in document order
  /// (capped like -content). Autoreleased.
  NSString *stringValue();
  /// Attribute names to values (a new mutable dictionary, autoreleased).
  NSMutableDictionary *attributes();
  /// As -attributes, each key sent `keyTransformSel` first when not NULL.
  NSMutableDictionary *propertiesAsDictionaryWithKeyTransformationSel(SEL keyTransformSel);
  /// The value of the attribute named `key`, nil when none or without text.
  NSString *objectForKey(NSString *key);
  /// Adds or replaces the attribute `key`.
  void setObject(NSString *value, NSString *forKey);

  /// Navigation: new autoreleased wrappers; nil, with the "no data for
  /// initialization" log line, when the link is absent.
  ///@{
  OVXMLNode *parent();
  OVXMLNode *firstChild();
  OVXMLNode *firstChildElement();
  OVXMLNode *next();
  OVXMLNode *previous();
  OVXMLNode *nextElement();
  OVXMLNode *previousElement();
  OVXMLNode *firstAttribute();     ///< an OVXMLAttribute
  OVXMLNamespace *namespace_();    ///< registered as "namespace"
  OVXMLNamespace *namespaceDefinitions();
  ///@}
  /// The node's document, as a non-owning wrapper.
  OVXMLDocument *document();

  /// Creation: wrappers of what libxml2 made (autoreleased), nil when the
  /// receiver cannot hold such a child. Text is stored as plain text.
  ///@{
  OVXMLNode *makeChildWithNamespace(OVXMLNamespace *ns, NSString *name, NSString *content);
  OVXMLNode *makeText(NSString *content);
  OVXMLNode *makeComment(NSString *content);
  OVXMLNode *makePI(NSString *name, NSString *content);
  OVXMLNamespace *makeNamespaceHref(NSString *href, NSString *prefix);
  OVXMLNode *makeAttributeWithName(NSString *name, NSString *value); ///< an OVXMLAttribute
  ///@}
  /// Puts the element or attribute in `space` (nil: no namespace).
  void setNamespace(OVXMLNamespace *space);

  /// The node serialised on its own (UTF-8, indented); nil on failure.
  NSString *description();
  /// YES for a wrapper of the receiver's class (or a subclass) around the same structure.
  BOOL isEqual(id other);
  /// The lib pointer shifted right by 3.
  NSUInteger hash();

  /// Category Deprecated: old names of -firstChildElement, -firstChild,
  /// -document, -namespace, -namespaceDefinitions, -previous and
  /// -propertiesAsDictionaryWithKeyTransformationSel: NULL; each warns once.
  ///@{
  OVXMLNode *childElement();
  OVXMLNode *children();
  OVXMLDocument *doc();
  OVXMLNamespace *ns();
  OVXMLNamespace *nsDefs();
  OVXMLNode *prev();
  NSMutableDictionary *propertiesAsDictionary();
  ///@}
};

/// An attribute of an element (xmlAttrPtr).
struct OV_EXPORT OVXMLAttribute : OVXMLNode {
  OV_DECLARE_CLASS(OVXMLAttribute)

  /// Names of libxml2's declared attribute types ("XML_ATTRIBUTE_ID").
  ///@{
  static NSString *descriptionFromType(int type);
  static int typeFromDescription(NSString *desc);
  ///@}
  /// The declared type (0 when no DTD declares it) and its name.
  ///@{
  int type();
  NSString *typeDescription();
  ///@}
  /// The neighbouring attributes of the same element.
  ///@{
  OVXMLNode *next();
  OVXMLNode *previous();
  ///@}
  /// The attribute's text; nil when it has none.
  NSString *value();
};

/// A namespace record (xmlNsPtr).
struct OV_EXPORT OVXMLNamespace : NSObject {
  OV_DECLARE_CLASS(OVXMLNamespace)
  void *_lib;      ///< registered as "lib"
  id _parent;

  /// The namespace-type table: 18 is "XML_LOCAL_NAMESPACE".
  ///@{
  static NSString *descriptionFromType(int type);
  static int typeFromDescription(NSString *desc);
  ///@}

  /// Not legal: logs, releases the receiver and answers nil.
  OVXMLNamespace *init();
  /// Private initialiser: wraps `data`, retains `p`; nil (logged) for NULL.
  OVXMLNamespace *_initFrom(void *data, id p);
  /// Releases the parent.
  void dealloc();
  /// The receiver, retained.
  id copyWithZone(NSZone *zone);
  /// The xmlNsPtr.
  void *lib() { return _lib; }

  /// The record's type (18) and its name ("Unknown namespace type").
  ///@{
  int type();
  NSString *typeDescription();
  ///@}
  /// The namespace URI and prefix (nil for a default namespace).
  ///@{
  NSString *href();
  NSString *prefix();
  ///@}
  /// The next record of the same list (autoreleased), nil at the end.
  OVXMLNamespace *next();
  /// Equality and hash as for nodes: the same record.
  ///@{
  BOOL isEqual(id other);
  NSUInteger hash();
  ///@}
};

// ---------------------------------------------------------------------------
// XPath

struct OVXPathObject;

/// Evaluates XPath expressions against a document; relative expressions
/// start at the root element. No namespace prefixes or variables are
/// registered.
struct OV_EXPORT OVXPathContext : NSObject {
  OV_DECLARE_CLASS(OVXPathContext)
  void *_lib;
  OVXMLDocument *_document;
  void *_contextNode;

  /// Owned result; nil when libxml2 cannot make a context.
  OVXPathContext *initWithDocument(OVXMLDocument *d);
  /// The result (autoreleased), or nil when the expression does not compile
  /// (absurd nesting included) or its evaluation fails.
  OVXPathObject *evaluateExpression(NSString *XPathExpression);
  /// libxml2's message for the last failed compilation or evaluation, or nil.
  NSString *lastErrorMessage();
  /// Frees the libxml2 context, releases the document.
  void dealloc();
};

/// An XPath result; the subclass tells the type.
struct OV_EXPORT OVXPathObject : NSObject {
  OV_DECLARE_CLASS(OVXPathObject)
  void *_lib;
  OVXPathContext *_context;

  /// A new, owned object of the class for the result's type (sent to the
  /// class OVXPathObject). It takes over `lib` (an xmlXPathObjectPtr).
  static OVXPathObject *_newWithNativePointer(void *lib, OVXPathContext *context);
  /// Takes over `lib`, retains `context`.
  OVXPathObject *_initWithNativePointer(void *lib, OVXPathContext *context);
  /// Not legal: releases the receiver and answers nil.
  OVXPathObject *init();
  /// Frees the libxml2 result (and the namespace nodes it owns).
  void dealloc();
  /// The result converted to a string by XPath's rules ("NaN", "Infinity").
  NSString *stringValue();
};

/// A node-set result.
struct OV_EXPORT OVXPathNodeSet : OVXPathObject {
  OV_DECLARE_CLASS(OVXPathNodeSet)
  /// The number of nodes (also registered as "length").
  ///@{
  unsigned count();
  unsigned length() { return count(); }
  ///@}
  /// The node at `index` (autoreleased; attributes as OVXMLAttribute); nil
  /// when the set is empty, nil (logged) when `index` is out of range.
  OVXMLNode *nodeAtIndex(unsigned index);
  /// "NodeSet (count N)".
  NSString *description();
};

/// A boolean result; described as "true" or "false".
struct OV_EXPORT OVXPathBoolean : OVXPathObject {
  OV_DECLARE_CLASS(OVXPathBoolean)
  /// The value, and "true" or "false".
  ///@{
  BOOL booleanValue();
  NSString *description();
  ///@}
};

/// A number result; described with "%f".
struct OV_EXPORT OVXPathNumber : OVXPathObject {
  OV_DECLARE_CLASS(OVXPathNumber)
  /// The value, and its "%f" form ("3.000000"; "nan", "inf", "-inf").
  ///@{
  double doubleValue();
  NSString *description();
  ///@}
};

/// A string result; described as its value.
struct OV_EXPORT OVXPathString : OVXPathObject {
  OV_DECLARE_CLASS(OVXPathString)
  /// The value (autoreleased), and the same as the description.
  ///@{
  NSString *stringValue();
  NSString *description();
  ///@}
};

#include <OrvaneBase/OVXMLParser.h>
