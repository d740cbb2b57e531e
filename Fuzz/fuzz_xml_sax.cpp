// The SAX bridge: a handler that overrides every event (and one that raises
// at a point the input chooses) receives any input without a crash; an
// exception comes out of -parse, never through libxml2.
#include "FuzzXML.h"

#include <OrvaneBase/OVXMLParser.h>

namespace {

// Parses the input with a handler whose callbacks all end in one counter, which can raise at a
// chosen event, and checks that the exception leaves parse() exactly when that event was reached.
// The entry point takes its options from the first byte, sets the two globals here, and only then
// parses the rest. The callbacks are plain functions that share these globals, so both must be set
// before each parse.
size_t eventCount = 0;
size_t raiseAt = 0;

void count() {
  // Counting comes before the test, so events are numbered from 1 and a raiseAt of 0 matches none.
  // With raiseAt 3, two events pass and the third raises; later ones, if any arrive, only count.
  if (++eventCount == raiseAt) ov::raise(NSGenericException, "raised at event %zu", eventCount);
}
// The digit in each name is the number of object arguments after the receiver and selector.
void on0(id, SEL) { count(); }
void on1(id, SEL, id) { count(); }
void on2(id, SEL, id, id) { count(); }
void on3(id, SEL, id, id, id) { count(); }
void on4(id, SEL, id, id, id, id) { count(); }
void onMessage(id, SEL, id, int, int) { count(); }
void onEntityDecl(id, SEL, id, int, id, id, id) { count(); }
void onAttributeDecl(id, SEL, id, id, int, int, id) { count(); }
void onElementDecl(id, SEL, id, int) { count(); }
// Takes the same arguments as on3, but needs its own function because these events return a BOOL.
BOOL onSubset(id, SEL, id, id, id) {
  count();
  return NO;
}

} // namespace

struct FuzzSAXRecorder : OVSAXHandler {
  OV_DECLARE_CLASS(FuzzSAXRecorder)
};
struct FuzzHTMLRecorder : OVHTMLSAXHandler {
  OV_DECLARE_CLASS(FuzzHTMLRecorder)
};

// Expands inside a class registration body, where cls is the class being set up. Each function's
// parameters must match its selector: four colons in startElement:prefix:href:attributes: call for
// on4.
#define FUZZ_SAX_METHODS                                                                           \
  cls.imp("startDocument", &on0);                                                                  \
  cls.imp("endDocument", &on0);                                                                    \
  cls.imp("startElement:attributes:", &on2);                                                       \
  cls.imp("endElement:", &on1);                                                                    \
  cls.imp("startElement:prefix:href:attributes:", &on4);                                           \
  cls.imp("endElement:prefix:href:", &on3);                                                        \
  cls.imp("characters:", &on1);                                                                    \
  cls.imp("ignoreWhitespace:", &on1);                                                              \
  cls.imp("processInstruction:data:", &on2);                                                       \
  cls.imp("comment:", &on1);                                                                       \
  cls.imp("cdataBlock:", &on1);                                                                    \
  cls.imp("reference:", &on1);                                                                     \
  cls.imp("notationDecl:public:system:", &on3);                                                    \
  cls.imp("unparsedEntityDecl:public:system:notationName:", &on4);                                 \
  cls.imp("entityDecl:type:public:system:content:", &onEntityDecl);                                \
  cls.imp("attributeDecl:name:type:typeDefValue:defaultValue:", &onAttributeDecl);                 \
  cls.imp("elementDecl:type:", &onElementDecl);                                                    \
  cls.imp("internalSubset:externalID:systemID:", &onSubset);                                       \
  cls.imp("externalSubset:externalID:systemID:", &onSubset);                                       \
  cls.imp("warning:colNumber:lineNumber:", &onMessage);                                            \
  cls.imp("error:colNumber:lineNumber:", &onMessage);                                              \
  cls.imp("fatalError:colNumber:lineNumber:", &onMessage);

OV_REGISTER_CLASS(FuzzSAXRecorder, OVSAXHandler) { FUZZ_SAX_METHODS }
OV_REGISTER_CLASS(FuzzHTMLRecorder, OVHTMLSAXHandler) { FUZZ_SAX_METHODS }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  if (size < 1) return 0;
  bool html = data[0] & 0x80;
  bool validate = data[0] & 0x40;
  // A first byte of 0xC5 selects HTML and validation, and raises at event 5; 63 is the highest
  // point.
  raiseAt = data[0] & 0x3f; // 0: never
  // The fuzzer calls this function many times in one process, so the last run's count must be
  // cleared.
  eventCount = 0;
  Class cls = html ? FuzzHTMLRecorder::classObject() : FuzzSAXRecorder::classObject();
  OVSAXHandler *h = ov_cast<OVSAXHandler>(ov::send<id>(cls, OV_SEL(handler)));
  Class parserClass = html ? OVHTMLParser::classObject() : OVXMLParser::classObject();
  OVXMLParser *p = ov_cast<OVXMLParser>(
      ov::send<id>(parserClass, OV_SEL(parserWithSAXHandler:withData:), h, ovfuzz::nsdata(data + 1, size - 1)));
  OV_FUZZ_CHECK(p != nil);
  p->doValidityChecking(validate);
  bool raised = false;
  try {
    p->parse();
  } catch (const std::exception &) {
    raised = true;
  }
  // With raiseAt 5, a parse of 3 events must return normally and one that reaches 5 must throw. A
  // swallowed exception fails the check, and so does one thrown before that event.
  OV_FUZZ_CHECK(raised == (raiseAt != 0 && eventCount >= raiseAt));
  return 0;
}
