// OVSAXHandler and its two shipped subclasses: the default handler
// operations and the registration of every operation under its selector.
#include "OVSAXBridge.h"

#include <OrvaneBase/OVDebug.h>

#include <Foundation/NSAssertionHandler.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>

#include <cstdio>

using namespace ov::xml;

namespace ov::xml {
// Gives SAX handler objects their default behaviour under Objective-C selectors. Creation runs
// through init, which sends _initLibXML so that the receiver's class chooses the callback table
// kept in _lib; dealloc gives the table back. Parse operations do nothing or answer a neutral
// value until a subclass overrides them, while the namespace and positioned forms resend to
// simpler ones. The tree handler differs in its table and in where its messages go, the HTML
// handler in its table alone.
Class saxHandlerClass() { return OVSAXHandler::classObject(); }
Class treeHandlerClass() { return OVTreeSAXHandler::classObject(); }
} // namespace ov::xml

// Sends to OVSAXHandler itself, so this C++ entry makes a plain handler. For a subclass instance,
// send handler to that subclass: handlerMake allocates from the receiving class.
OVSAXHandler *OVSAXHandler::handler() { return ov::send<OVSAXHandler *>(classObject(), OV_SEL(handler)); }

namespace {

id handlerMake(Class cls, SEL) {
  id h = ov::send<id>(ov::send<id>(cls, OV_SEL(alloc)), OV_SEL(init));
  return h ? ov::send<id>(h, OV_SEL(autorelease)) : nil;
}

void handlerInitialize(Class, SEL) { prepare(); }

id handlerInit(OVSAXHandler *self, SEL cmd) {
  setupFor(ov::asId(self));
  // Init may run only once per object: a non-null _lib shows that a table is already in place, and
  // this is reported before the superclass init runs.
  if (self->_lib)
    NSAssertionHandler::currentHandler()->handleFailureInMethod(cmd, ov::asId(self), NSString::stringWithUTF8String(__FILE__),
                                                                __LINE__, OV_STR("Already created lib"));
  self = ov::sendSuper<OVSAXHandler *>(OVSAXHandler::classObject(), self, OV_SEL(init));
  if (!self) return nil;
  // Sent as a message so that a tree or HTML handler fills its own table through its override. NO
  // is treated as out of memory: the object is released and the caller gets nil.
  if (!ov::send<BOOL>(self, OV_SEL(_initLibXML))) {
    NSLog(OV_STR("OVSAXHandler: out of memory\n"));
    self->release();
    return nil;
  }
  return ov::asId(self);
}

void handlerDealloc(OVSAXHandler *self, SEL) {
  // The table goes first, because the superclass dealloc ends the life of self and with it the
  // _lib pointer.
  freeHandlerTable(self);
  ov::sendSuper<void>(OVSAXHandler::classObject(), self, OV_SEL(dealloc));
}

BOOL saxInitLibXML(OVSAXHandler *self, SEL) { return fillHandlerTable(self) ? YES : NO; }
BOOL treeInitLibXML(OVSAXHandler *self, SEL) { return fillTreeHandlerTable(self) ? YES : NO; }
BOOL htmlInitLibXML(OVSAXHandler *self, SEL) { return fillHTMLHandlerTable(self) ? YES : NO; }

void *handlerLib(OVSAXHandler *self, SEL) { return self->_lib; }
id handlerParser(OVSAXHandler *self, SEL) { return ov::asId(self->_parser); }
// Plain assignment with no retain, and handlerDealloc releases no parser, so a handler does not
// keep its parser alive.
void handlerSetParser(OVSAXHandler *self, SEL, OVXMLParser *p) { self->_parser = p; }

// Defaults: nothing happens unless a subclass says otherwise.
void doNothing(OVSAXHandler *, SEL) {}
// The parameter lists must match the selectors they are registered under, since callers pass
// arguments by the selector's signature. The int parameters further down stand where type: and
// typeDefValue: pass a number, not an object.
void doNothing1(OVSAXHandler *, SEL, id) {}
void doNothing2(OVSAXHandler *, SEL, id, id) {}
void doNothing3(OVSAXHandler *, SEL, id, id, id) {}
void doNothing4(OVSAXHandler *, SEL, id, id, id, id) {}
int answerOne(OVSAXHandler *, SEL) { return 1; }
int answerZero(OVSAXHandler *, SEL) { return 0; }
BOOL answerNo3(OVSAXHandler *, SEL, id, id, id) { return NO; }
void *answerNull1(OVSAXHandler *, SEL, id) { return nullptr; }
id answerNil2(OVSAXHandler *, SEL, id, id) { return nil; }
void entityDeclDefault(OVSAXHandler *, SEL, id, int, id, id, id) {}
void attributeDeclDefault(OVSAXHandler *, SEL, id, id, int, int, id) {}
void elementDeclDefault(OVSAXHandler *, SEL, id, int) {}

// Drops prefix and href and resends, so a subclass that overrides only startElement:attributes:
// still sees namespaced elements: name "a" with prefix "x" arrives as "a". An override of this
// longer form must call super if the short one is still to be sent.
void startElementNsDefault(OVSAXHandler *self, SEL, NSString *elementName, NSString *, NSString *,
                           NSMutableDictionary *elementAttributes) {
  ov::send<void>(self, OV_SEL(startElement:attributes:), elementName, elementAttributes);
}

void endElementNsDefault(OVSAXHandler *self, SEL, NSString *elementName, NSString *, NSString *) {
  ov::send<void>(self, OV_SEL(endElement:), elementName);
}

void printMessage(OVSAXHandler *, SEL, NSString *e) { OVPrintf(stderr, OV_STR("%@"), e); }

NSString *positioned(NSString *e, int colNumber, int lineNumber) {
  return NSString::stringWithFormat(OV_STR("at line: %d column: %d ... %@"), lineNumber, colNumber, e);
}

void warningAt(OVSAXHandler *self, SEL, NSString *e, int colNumber, int lineNumber) {
  ov::send<void>(self, OV_SEL(warning:), positioned(e, colNumber, lineNumber));
}
void errorAt(OVSAXHandler *self, SEL, NSString *e, int colNumber, int lineNumber) {
  ov::send<void>(self, OV_SEL(error:), positioned(e, colNumber, lineNumber));
}
void fatalErrorAt(OVSAXHandler *self, SEL, NSString *e, int colNumber, int lineNumber) {
  ov::send<void>(self, OV_SEL(fatalError:), positioned(e, colNumber, lineNumber));
}

// The tree handler keeps messages in its parser when the parser saves them.
void collectMessage(OVSAXHandler *self, SEL, NSString *e) {
  NSMutableString *saved = ov::send<NSMutableString *>(self->_parser, OV_SEL(_messages));
  // Without a buffer from the parser the text goes to stderr. A nil message is appended as an
  // empty string, because appendString: does not accept nil.
  if (saved) saved->appendString(e ? e : OV_STR(""));
  else OVPrintf(stderr, OV_STR("%@"), e);
}

} // namespace

OV_REGISTER_CLASS(OVSAXHandler, NSObject) {
  using H = OVSAXHandler;
  cls.ivar("lib", &H::_lib, "^v");
  cls.ivar("parser", &H::_parser, "@");
  cls.ivar("isHtmlHandler", &H::_isHtmlHandler);
  cls.classImp("initialize", &handlerInitialize);
  cls.classImp("handler", &handlerMake);
  cls.imp("init", &handlerInit);
  cls.imp("dealloc", &handlerDealloc);
  cls.imp("lib", &handlerLib);
  cls.imp("parser", &handlerParser);
  cls.imp("_setParser:", &handlerSetParser);
  cls.imp("_initLibXML", &saxInitLibXML);
  cls.imp("startDocument", &doNothing);
  cls.imp("endDocument", &doNothing);
  cls.imp("isStandalone", &answerOne);
  cls.imp("startElement:attributes:", &doNothing2);
  cls.imp("startElement:prefix:href:attributes:", &startElementNsDefault);
  cls.imp("endElement:", &doNothing1);
  cls.imp("endElement:prefix:href:", &endElementNsDefault);
  cls.imp("attribute:value:", &doNothing2);
  cls.imp("characters:", &doNothing1);
  cls.imp("ignoreWhitespace:", &doNothing1);
  cls.imp("processInstruction:data:", &doNothing2);
  cls.imp("comment:", &doNothing1);
  cls.imp("cdataBlock:", &doNothing1);
  cls.imp("loadEntity:at:", &answerNil2);
  cls.imp("namespaceDecl:href:prefix:", &doNothing3);
  cls.imp("notationDecl:public:system:", &doNothing3);
  cls.imp("entityDecl:type:public:system:content:", &entityDeclDefault);
  cls.imp("attributeDecl:name:type:typeDefValue:defaultValue:", &attributeDeclDefault);
  cls.imp("elementDecl:type:", &elementDeclDefault);
  cls.imp("unparsedEntityDecl:public:system:notationName:", &doNothing4);
  cls.imp("reference:", &doNothing1);
  cls.imp("globalNamespace:href:prefix:", &doNothing3);
  cls.imp("warning:", &printMessage);
  cls.imp("error:", &printMessage);
  cls.imp("fatalError:", &printMessage);
  cls.imp("warning:colNumber:lineNumber:", &warningAt);
  cls.imp("error:colNumber:lineNumber:", &errorAt);
  cls.imp("fatalError:colNumber:lineNumber:", &fatalErrorAt);
  cls.imp("hasInternalSubset", &answerZero);
  cls.imp("hasExternalSubset", &answerZero);
  cls.imp("internalSubset:externalID:systemID:", &answerNo3);
  cls.imp("externalSubset:externalID:systemID:", &answerNo3);
  cls.imp("getEntity:", &answerNull1);
  cls.imp("getParameterEntity:", &answerNull1);
}

// Only the plain message operations are replaced: the inherited positioned forms resend to them,
// so positioned text ends up in the same place.
OV_REGISTER_CLASS(OVTreeSAXHandler, OVSAXHandler) {
  cls.imp("_initLibXML", &treeInitLibXML);
  cls.imp("warning:", &collectMessage);
  cls.imp("error:", &collectMessage);
  cls.imp("fatalError:", &collectMessage);
}

OV_REGISTER_CLASS(OVHTMLSAXHandler, OVSAXHandler) { cls.imp("_initLibXML", &htmlInitLibXML); }
