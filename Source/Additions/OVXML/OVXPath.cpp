// XPath: a context per document and the result objects.
//
// Expressions compile with the context's own compiler, which refuses absurd
// nesting (a compile without a context recurses without limit). libxml2's
// messages are recorded in the context instead of going to standard error.
#include "OVXMLPrivate.h"

#include <cmath>

using namespace ov::xml;

namespace {

// The context keeps libxml2's last error itself (lastError, without its
// text when a handler is set); this only keeps the message off standard
// error. The texts are libxml2's own, by code.
void recordXPathError(void *, xmlErrorPtr) noexcept {}

// Indexed by libxml2's error code minus XML_XPATH_EXPRESSION_OK, so the order must follow
// libxml2's own list of XPath errors; a text inserted or dropped in the middle would shift every
// later message onto the wrong code.
const char *const kXPathMessages[] = {
    "Ok", "Number encoding", "Unfinished literal", "Start of literal", "Expected $ for variable reference",
    "Undefined variable", "Invalid predicate", "Invalid expression", "Missing closing curly brace",
    "Unregistered function", "Invalid operand", "Invalid type", "Invalid number of arguments",
    "Invalid context size", "Invalid context position", "Memory allocation error", "Syntax error",
    "Resource error", "Sub resource error", "Undefined namespace prefix", "Encoding error",
    "Char out of XML range", "Invalid or incomplete context", "Stack usage error", "Forbidden variable",
    "Operation limit exceeded", "Recursion limit exceeded"};

xmlXPathContextPtr ctxOf(OVXPathContext *c) { return static_cast<xmlXPathContextPtr>(c->_lib); }
xmlXPathObjectPtr objOf(OVXPathObject *o) { return static_cast<xmlXPathObjectPtr>(o->_lib); }

} // namespace

// ---------------------------------------------------------------------------
// OVXPathContext

OVXPathContext *OVXPathContext::initWithDocument(OVXMLDocument *d) {
  // Comes before any libxml2 call: if the libraries cannot be opened it releases this object and
  // rethrows, so no half-made context stays behind.
  setupFor(ov::asId(this));
  void *docLib = ov::send<void *>(d, OV_SEL(lib));
  int t = typeOf(docLib);
  // Only the two document types may be cast to xmlDocPtr; any other node gives no context, and the
  // initialiser then answers nil.
  xmlXPathContextPtr ctx = (t == XML_DOCUMENT_NODE || t == XML_HTML_DOCUMENT_NODE)
                               ? xmlXPathNewContext(static_cast<xmlDocPtr>(docLib))
                               : nullptr;
  if (!ctx) {
    release();
    return nil;
  }
  // The libxml2 context points into the document's tree without owning it, so the document is
  // retained for as long as this object lives. Retaining before releasing the old value stays
  // correct even if both are the same object.
  ov::send<id>(d, OV_SEL(retain));
  ov::send<void>(_document, OV_SEL(release));
  _document = d;
  _lib = ctx;
  // Null when the document has no root element. The copy in _contextNode is what
  // evaluateExpression restores before each run, since an evaluation can move ctx->node.
  ctx->node = xmlDocGetRootElement(static_cast<xmlDocPtr>(docLib));
  _contextNode = ctx->node;
  ctx->error = &recordXPathError;
  ctx->userData = nullptr;
  return this;
}

// Compiles, evaluates and wraps the result in one go. Nil means no context, a nil expression, a
// failed compile or a failed evaluation; after the last two, lastErrorMessage gives the reason.
OVXPathObject *OVXPathContext::evaluateExpression(NSString *XPathExpression) {
  xmlXPathContextPtr ctx = ctxOf(this);
  if (!ctx || !XPathExpression) return nil;
  // Clears the error of the previous expression, so that lastErrorMessage speaks only of this one.
  // A nil expression returns earlier and leaves the old error in place.
  xmlResetError(&ctx->lastError);
  xmlXPathCompExprPtr comp = xmlXPathCtxtCompile(ctx, utf8(XPathExpression));
  if (!comp) return nil;
  // Every evaluation starts at the root element, whatever the last one left.
  ctx->node = static_cast<xmlNodePtr>(_contextNode);
  // Minus one is libxml2's mark for "not set": a last() or position() outside any predicate then
  // fails instead of using values left by an earlier evaluation.
  ctx->contextSize = -1;
  ctx->proximityPosition = -1;
  xmlXPathObjectPtr res = xmlXPathCompiledEval(comp, ctx);
  // Freed before the result is tested, so that the failure path releases it too.
  xmlXPathFreeCompExpr(comp);
  if (!res) return nil;
  // The wrapper takes ownership of res and frees it in its dealloc; it also retains this context.
  return autoreleased(OVXPathObject::_newWithNativePointer(res, this));
}

NSString *OVXPathContext::lastErrorMessage() {
  xmlXPathContextPtr ctx = ctxOf(this);
  if (!ctx || ctx->lastError.code == 0) return nil;
  // With libxml2's numbering, code 1207 less 1200 gives index 7, "Invalid expression". Codes from
  // outside the XPath range, such as 2 for lack of memory, fall below zero or past the table and
  // go on to the fallbacks.
  int index = ctx->lastError.code - XML_XPATH_EXPRESSION_OK;
  if (index > 0 && index < (int)(sizeof kXPathMessages / sizeof kXPathMessages[0]))
    return string(kXPathMessages[index]);
  if (ctx->lastError.message) {
    NSString *m = string(ctx->lastError.message);
    // libxml2 usually ends its messages with a newline.
    return ov::send<NSString *>(m, OV_SEL(stringByTrimmingCharactersInSet:),
                                NSCharacterSet::whitespaceAndNewlineCharacterSet());
  }
  return NSString::stringWithFormat(OV_STR("XPath error %d"), ctx->lastError.code);
}

// The libxml2 context goes first, while the document it refers to is still retained.
void OVXPathContext::dealloc() {
  if (_lib) xmlXPathFreeContext(ctxOf(this));
  _lib = nullptr;
  ov::send<void>(_document, OV_SEL(release));
  ov::sendSuper<void>(OVXPathContext::classObject(), this, OV_SEL(dealloc));
}

// Uses prepare(), which does not raise when the libraries fail to open; that failure surfaces in
// initWithDocument instead of during class initialisation.
static void xpathInitialize(Class, SEL) { prepare(); }

OV_REGISTER_CLASS(OVXPathContext, NSObject) {
  cls.ivar("_lib", &OVXPathContext::_lib);
  cls.ivar("_document", &OVXPathContext::_document);
  cls.ivar("_contextNode", &OVXPathContext::_contextNode);
  cls.classImp("initialize", &xpathInitialize);
  cls.method<&OVXPathContext::initWithDocument>("initWithDocument:");
  cls.method<&OVXPathContext::evaluateExpression>("evaluateExpression:");
  cls.method<&OVXPathContext::lastErrorMessage>("lastErrorMessage");
  cls.method<&OVXPathContext::dealloc>("dealloc");
}

// ---------------------------------------------------------------------------
// OVXPathObject

static id newWithNativePointer(Class cls, SEL, void *lib, OVXPathContext *context) {
  // Stays the receiving class when there is no native result or its type has no subclass below.
  Class chosen = cls;
  switch (lib ? static_cast<xmlXPathObjectPtr>(lib)->type : XPATH_UNDEFINED) {
  case XPATH_NODESET: chosen = OVXPathNodeSet::classObject(); break;
  case XPATH_BOOLEAN: chosen = OVXPathBoolean::classObject(); break;
  case XPATH_NUMBER: chosen = OVXPathNumber::classObject(); break;
  case XPATH_STRING: chosen = OVXPathString::classObject(); break;
  default: break;
  }
  // The object is returned owned, not autoreleased; evaluateExpression does the autoreleasing.
  id obj = ov::send<id>(chosen, OV_SEL(alloc));
  return ov::send<id>(obj, OV_SEL(_initWithNativePointer:context:), lib, context);
}

OVXPathObject *OVXPathObject::_newWithNativePointer(void *lib, OVXPathContext *context) {
  return reinterpret_cast<OVXPathObject *>(
      ov::send<id>(OVXPathObject::classObject(), OV_SEL(_newWithNativePointer:context:), lib, context));
}

// Takes over lib, which dealloc frees. The context is retained because the nodes of a node set
// belong to the document that the context keeps alive.
OVXPathObject *OVXPathObject::_initWithNativePointer(void *lib, OVXPathContext *context) {
  _lib = lib;
  if (context != _context) {
    ov::send<id>(context, OV_SEL(retain));
    ov::send<void>(_context, OV_SEL(release));
    _context = context;
  }
  return this;
}

// A result object makes sense only around a native result, so plain init gives up the object and
// answers nil.
OVXPathObject *OVXPathObject::init() {
  release();
  return nil;
}

void OVXPathObject::dealloc() {
  // Must precede the release of the context: freeing a node set looks at its nodes, and that
  // release may free the document holding them.
  if (_lib) xmlXPathFreeObject(objOf(this));
  _lib = nullptr;
  ov::send<void>(_context, OV_SEL(release));
  ov::sendSuper<void>(OVXPathObject::classObject(), this, OV_SEL(dealloc));
}

NSString *OVXPathObject::stringValue() {
  if (!_lib) return nil;
  // Works for every result kind and returns a fresh string, which has to be given back with
  // xmlFree once it is converted.
  xmlChar *s = xmlXPathCastToString(objOf(this));
  NSString *r = string(s);
  if (s) xmlFree(s);
  return r;
}

OV_REGISTER_CLASS(OVXPathObject, NSObject) {
  cls.ivar("_lib", &OVXPathObject::_lib);
  cls.ivar("_context", &OVXPathObject::_context);
  cls.classImp("initialize", &xpathInitialize);
  cls.classImp("_newWithNativePointer:context:", &newWithNativePointer);
  cls.method<&OVXPathObject::_initWithNativePointer>("_initWithNativePointer:context:");
  cls.method<&OVXPathObject::init>("init");
  cls.method<&OVXPathObject::dealloc>("dealloc");
  cls.method<&OVXPathObject::stringValue>("stringValue");
}

// ---------------------------------------------------------------------------
// The four result kinds

unsigned OVXPathNodeSet::count() {
  xmlXPathObjectPtr o = objOf(this);
  // An expression that matches nothing may leave the set or its table null. Testing the signed
  // count here also keeps a negative value from turning into a huge unsigned one.
  if (!o || !o->nodesetval || o->nodesetval->nodeNr <= 0 || !o->nodesetval->nodeTab) return 0;
  return (unsigned)o->nodesetval->nodeNr;
}

OVXMLNode *OVXPathNodeSet::nodeAtIndex(unsigned index) {
  xmlXPathObjectPtr o = objOf(this);
  if (!o || !o->nodesetval || o->nodesetval->nodeNr <= 0 || !o->nodesetval->nodeTab) return nil;
  // With three nodes, indexes 0 to 2 read the table and 3 or more pass a null node on.
  void *node = index < (unsigned)o->nodesetval->nodeNr ? o->nodesetval->nodeTab[index] : nullptr;
  return wrapNode(node, ov::asId(this));
}

NSString *OVXPathNodeSet::description() {
  return NSString::stringWithFormat(OV_STR("NodeSet (count %d)"), (int)count());
}

OV_REGISTER_CLASS(OVXPathNodeSet, OVXPathObject) {
  cls.method<&OVXPathNodeSet::count>("count");
  cls.method<&OVXPathNodeSet::length>("length");
  cls.method<&OVXPathNodeSet::nodeAtIndex>("nodeAtIndex:");
  cls.method<&OVXPathNodeSet::description>("description");
}

BOOL OVXPathBoolean::booleanValue() { return objOf(this) && objOf(this)->boolval ? YES : NO; }

NSString *OVXPathBoolean::description() { return booleanValue() ? OV_STR("true") : OV_STR("false"); }

OV_REGISTER_CLASS(OVXPathBoolean, OVXPathObject) {
  cls.method<&OVXPathBoolean::booleanValue>("booleanValue");
  cls.method<&OVXPathBoolean::description>("description");
}

// A missing native result reads as 0.0, not as NaN.
double OVXPathNumber::doubleValue() { return objOf(this) ? objOf(this)->floatval : 0.0; }

// "%f" (six decimals); NaN prints as "nan" whatever its sign bit.
NSString *OVXPathNumber::description() {
  double v = doubleValue();
  if (std::isnan(v)) return OV_STR("nan");
  // The number 1 prints as "1.000000" here, while the inherited stringValue gives XPath's own
  // form, "1".
  return NSString::stringWithFormat(OV_STR("%f"), v);
}

OV_REGISTER_CLASS(OVXPathNumber, OVXPathObject) {
  cls.method<&OVXPathNumber::doubleValue>("doubleValue");
  cls.method<&OVXPathNumber::description>("description");
}

// Replaces the inherited cast: the text is already in stringval and stays owned by the native
// result, so nothing is freed here.
NSString *OVXPathString::stringValue() { return objOf(this) ? string(objOf(this)->stringval) : nil; }

NSString *OVXPathString::description() { return NSString::stringWithFormat(OV_STR("%@"), stringValue()); }

OV_REGISTER_CLASS(OVXPathString, OVXPathObject) {
  cls.method<&OVXPathString::stringValue>("stringValue");
  cls.method<&OVXPathString::description>("description");
}
