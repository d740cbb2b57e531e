// The SAX bridge: which events reach a handler, the arguments they carry,
// messages, tree-handler subclasses and HTML handlers.
#include "XMLParseSupport.h"

#include <fcntl.h>
#include <unistd.h>

using namespace xmlparse;

namespace {

// Everything written to standard error while the object lives.
class StderrCapture {
public:
  // Sends descriptor 2 to a temporary file. The flush comes first so that text already buffered
  // still goes to the old target and does not show up in text().
  StderrCapture() {
    fflush(stderr);
    char name[] = "/tmp/ovxml-stderr-XXXXXX";
    // mkstemp writes the final name over the X characters, so name has to be a writable array and
    // not a pointer to a literal.
    fd_ = mkstemp(name);
    // The name goes at once, but the file lives on until the last descriptor for it is closed, so
    // nothing is left in /tmp even if a test dies.
    unlink(name);
    // Keeps the previous target of descriptor 2. With nested captures that target is the outer
    // object's file, not the terminal.
    saved_ = dup(2);
    dup2(fd_, 2);
  }
  // Returns everything captured so far. fd_ and descriptor 2 share one file offset, so the seek
  // also moves the writer; reading to the end leaves the offset behind the last byte, and later
  // output is appended rather than written over the start.
  std::string text() {
    fflush(stderr);
    std::string out;
    char buf[4096];
    ssize_t n;
    lseek(fd_, 0, SEEK_SET);
    while ((n = read(fd_, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    return out;
  }
  // The flush must come before the dup2, otherwise buffered text would leak to the restored
  // target. Nested captures have to end in reverse order, which scope gives them.
  ~StderrCapture() {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    close(fd_);
  }

private:
  int fd_, saved_;
};

// All recording functions append to the one list behind events(). Each test that reads it clears
// it first, since it outlives a test.
void push(const std::string &s) { events().push_back(s); }

// Records every event of the handler interface.
struct XSRecorder : OVSAXHandler {
  OV_DECLARE_CLASS(XSRecorder)
};
void recStartDoc(id, SEL) { push("startDocument"); }
void recEndDoc(id, SEL) { push("endDocument"); }
// The order of the arguments follows the selector: local name, prefix, href, attributes. A missing
// prefix or href is printed as (nil).
void recStartNs(id, SEL, NSString *n, NSString *prefix, NSString *href, NSMutableDictionary *a) {
  push("start " + str(n) + " " + str(prefix) + " " + str(href) + " {" + attrs(a) + "}");
}
void recEndNs(id, SEL, NSString *n, NSString *prefix, NSString *href) {
  push("end " + str(n) + " " + str(prefix) + " " + str(href));
}
void recChars(id, SEL, NSString *s) { push("chars [" + str(s) + "]"); }
void recComment(id, SEL, NSString *s) { push("comment [" + str(s) + "]"); }
void recPI(id, SEL, NSString *t, NSString *d) { push("pi " + str(t) + " [" + str(d) + "]"); }
// The class check goes into the recorded text, so a handler given something other than NSData
// fails the comparison. The string is built from pointer and length because the bytes need not end
// in a zero.
void recCData(id, SEL, NSData *d) {
  bool isData = ov::send<BOOL>(d, OV_SEL(isKindOfClass:), NSData::classObject());
  push(std::string(isData ? "cdata-bytes [" : "cdata-? [") +
       std::string(static_cast<const char *>(d->bytes()), d->length()) + "]");
}
void recRef(id, SEL, NSString *s) { push("reference " + str(s)); }
void recEntityDecl(id, SEL, NSString *n, int type, NSString *pub, NSString *sys, NSString *content) {
  push("entityDecl " + str(n) + " " + std::to_string(type) + " " + str(pub) + " " + str(sys) + " [" + str(content) + "]");
}
// Records the call and answers NO; the recorder claims no internal subset of its own.
BOOL recInternal(id, SEL, NSString *n, NSString *e, NSString *s) {
  push("internalSubset " + str(n) + " " + str(e) + " " + str(s));
  return NO;
}
void recError(id, SEL, NSString *e, int col, int line) {
  push("error " + std::to_string(line) + ":" + std::to_string(col) + " " + str(e));
}

// Overrides only the plain start tag.
struct XSPlainStart : OVSAXHandler {
  OV_DECLARE_CLASS(XSPlainStart)
};
// The form without prefix and href, shared by XSPlainStart and XSHTML, so namespace data cannot
// appear in what they record.
void plainStart(id, SEL, NSString *n, NSMutableDictionary *a) { push("start " + str(n) + " {" + attrs(a) + "}"); }
void plainEnd(id, SEL, NSString *n) { push("end " + str(n)); }

// A tree handler that takes the comments itself.
struct XSTreeComments : OVTreeSAXHandler {
  OV_DECLARE_CLASS(XSTreeComments)
};

// An HTML handler.
struct XSHTML : OVHTMLSAXHandler {
  OV_DECLARE_CLASS(XSHTML)
};

} // namespace

// Binds each selector to its function. The parameters after the SEL must match the selector's
// parts in number, type and order, because the call is made through the selector alone.
OV_REGISTER_CLASS(XSRecorder, OVSAXHandler) {
  cls.imp("startDocument", &recStartDoc);
  cls.imp("endDocument", &recEndDoc);
  cls.imp("startElement:prefix:href:attributes:", &recStartNs);
  cls.imp("endElement:prefix:href:", &recEndNs);
  cls.imp("characters:", &recChars);
  cls.imp("comment:", &recComment);
  cls.imp("processInstruction:data:", &recPI);
  cls.imp("cdataBlock:", &recCData);
  cls.imp("reference:", &recRef);
  cls.imp("entityDecl:type:public:system:content:", &recEntityDecl);
  cls.imp("internalSubset:externalID:systemID:", &recInternal);
  cls.imp("error:colNumber:lineNumber:", &recError);
}
// Only the two plain element selectors are bound, so text, comments and document events leave no
// trace in the list.
OV_REGISTER_CLASS(XSPlainStart, OVSAXHandler) {
  cls.imp("startElement:attributes:", &plainStart);
  cls.imp("endElement:", &plainEnd);
}
// recComment does not pass the comment on to the tree handler, so a comment is recorded but never
// becomes a node.
OV_REGISTER_CLASS(XSTreeComments, OVTreeSAXHandler) { cls.imp("comment:", &recComment); }
OV_REGISTER_CLASS(XSHTML, OVHTMLSAXHandler) {
  cls.imp("startElement:attributes:", &plainStart);
  cls.imp("endElement:", &plainEnd);
  cls.imp("characters:", &recChars);
}

// One document that triggers each event the recorder binds except error:. The list is compared as
// a whole, so order, duplicates and missing events all count.
TEST(XMLSAX, EveryEventWithItsArguments) {
  ov::AutoreleasePool pool;
  events().clear();
  const std::string doc = "<?xml version=\"1.0\"?>\n"
                          "<!DOCTYPE r [<!ENTITY e \"ent\">]>\n"
                          "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" a=\"1\" p:b=\"2\"><p:c/>t\xc3\xa9xt&e;&amp;"
                          "<!--note--><?go now?><![CDATA[<raw>]]><e/></r>";
  OVXMLParser *p = OVXMLParser::parserWithSAXHandler(handlerOf<XSRecorder>(), nsdata(doc));
  EXPECT_TRUE(p->parse());
  // The attributes are keyed by local name, so p:b appears as b, and the two xmlns declarations
  // are not among them. The text "t\xc3\xa9xt" arrives in two pieces, split before the first
  // non-ASCII byte: a handler must join adjacent chars events itself. Type 1 is libxml2's internal
  // general entity. &e; is reported as a reference, but the predefined &amp; comes as plain
  // characters.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "startDocument",
                          "internalSubset r (nil) (nil)",
                          "entityDecl e 1 (nil) (nil) [ent]",
                          "start r (nil) urn:d {a=1 b=2}",
                          "start c p urn:p {}",
                          "end c p urn:p",
                          "chars [t]",
                          "chars [\xc3\xa9xt]",
                          "chars [ent]", // libxml2 reads the entity once to check it
                          "reference e",
                          "chars [&]",
                          "comment [note]",
                          "pi go [now]",
                          "cdata-bytes [<raw>]",
                          "start e (nil) urn:d {}",
                          "end e (nil) urn:d",
                          "end r (nil) urn:d",
                          "endDocument",
                      }));
}

TEST(XMLSAX, PlainStartTagsGetEveryElementKeyedByLocalName) {
  ov::AutoreleasePool pool;
  events().clear();
  // x:k="1" and k="2" both have the local name k, so the dictionary has room for one of them; the
  // value left is 2. The declaration of x on r is not an attribute, hence the empty braces.
  OVXMLParser *p = OVXMLParser::parserWithSAXHandler(handlerOf<XSPlainStart>(),
                                                     nsdata("<r xmlns:x=\"urn:x\"><a x:k=\"1\" k=\"2\"/><b/></r>"));
  EXPECT_TRUE(p->parse());
  EXPECT_EQ(events(), (std::vector<std::string>{"start r {}", "start a {k=2}", "end a", "start b {}", "end b", "end r"}));
}

// Feeds the same broken text to a recording handler and to the base handler, so that the event
// arguments and the printed form can be compared for one error.
TEST(XMLSAX, MessagesReachTheHandlerWithTheirPosition) {
  ov::AutoreleasePool pool;
  events().clear();
  OVXMLParser *p = OVXMLParser::parserWithSAXHandler(handlerOf<XSRecorder>(), nsdata("<r>\n\n<a></b></r>"));
  EXPECT_FALSE(p->parse());
  // back() on an empty vector is undefined, so this check has to stop the test first.
  ASSERT_FALSE(events().empty());
  // "<a></b>" fills columns 1 to 7 of the third line, so the mismatch is reported at column 8,
  // just behind the closing tag. The trailing newline is part of libxml2's message.
  EXPECT_EQ(events().back(), "error 3:8 Opening and ending tag mismatch: a line 3 and b\n");

  // The default operations print the positioned text on standard error.
  StderrCapture err;
  // A plain OVSAXHandler with no overrides, so whatever is printed comes from the default error
  // operation.
  OVXMLParser *q = OVXMLParser::parserWithSAXHandler(OVSAXHandler::handler(), nsdata("<r>\n\n<a></b></r>"));
  EXPECT_FALSE(q->parse());
  EXPECT_EQ(err.text(), "at line: 3 column: 8 ... Opening and ending tag mismatch: a line 3 and b\n");

  // The tree handler prints too when the parser does not save messages.
  StderrCapture err2;
  // err is still alive here, so err2 saves err's file as its previous target and this output
  // reaches err2 only.
  EXPECT_FALSE(OVXMLParser::parserWithData(nsdata("<r>"))->parse());
  EXPECT_EQ(err2.text(), "at line: 1 column: 1 ... Extra content at the end of the document\n");
}

// The override replaces the building of comment nodes and nothing else, so the rest of the tree
// must come out as usual.
TEST(XMLSAX, TreeSubclassTakesOnlyWhatItOverrides) {
  ov::AutoreleasePool pool;
  events().clear();
  OVXMLParser *p = OVXMLParser::parserWithSAXHandler(handlerOf<XSTreeComments>(), nsdata("<r><!--one--><a>x</a><!--two--></r>"));
  EXPECT_TRUE(p->parse());
  EXPECT_EQ(events(), (std::vector<std::string>{"comment [one]", "comment [two]"}));
  OVXMLNode *root = p->document()->root();
  // With both comments kept out of the tree, the element a is the first child of r and has no
  // sibling, although it stood between two comments in the text.
  OVXMLNode *only = root->firstChild();
  EXPECT_EQ(str(only->name()), "a");
  EXPECT_EQ(only->next(), nullptr);
}

// The HTML parser supplies the html and body elements the text lacks and closes input by itself.
// An attribute without a value arrives as an empty string, not as nil.
TEST(XMLSAX, HTMLHandlerGetsPlainElementsAndEmptyValues) {
  ov::AutoreleasePool pool;
  events().clear();
  OVHTMLParser *p = OVHTMLParser::parserWithSAXHandler(handlerOf<XSHTML>(), nsdata("<p class=x>hi<input disabled></p>"));
  p->parse();
  EXPECT_EQ(events(), (std::vector<std::string>{"start html {}", "start body {}", "start p {class=x}", "chars [hi]",
                                                "start input {disabled=}", "end input", "end p", "end body", "end html"}));
  // The handler only records events and builds nothing, so there is no document to hand out.
  EXPECT_EQ(p->document(), nullptr);
}

// ---------------------------------------------------------------------------
// Tree-handler subclasses that each take one event: validation on, a
// document that uses every kind of declaration; nothing may crash or leak.

namespace {
// Declares a tree-handler subclass. The selector is bound to its function in the OV_REGISTER_CLASS
// lines below, which stand outside the unnamed namespace.
#define XS_ONE_OVERRIDE(Name, selector, fn)                                                        \
  struct Name : OVTreeSAXHandler {                                                                 \
    OV_DECLARE_CLASS(Name)                                                                         \
  };
// any0 to any4 record the number of arguments they take. Since the arguments are plain ids that
// are never looked at, one function serves any selector with that many object arguments.
void any0(id, SEL) { push("0"); }
void any1(id, SEL, id) { push("1"); }
void any2(id, SEL, id, id) { push("2"); }
void any3(id, SEL, id, id, id) { push("3"); }
void any4(id, SEL, id, id, id, id) { push("4"); }
// Stands in for both yes-or-no queries, hasInternalSubset and isStandalone, with a result that is
// neither 0 nor 1.
int anyInt(id, SEL) { return -1; }
BOOL anyBool3(id, SEL, id, id, id) { return NO; }
// Answers every entity lookup with a null pointer, so the parser has to cope with entities that
// were declared but are not found.
void *anyPtr1(id, SEL, id) { return nullptr; }
// The declaration events mix ints with objects, so each needs a function with the ints in the
// right places; the any1 to any4 forms would read them as object pointers.
void anyEntityDecl(id, SEL, id, int, id, id, id) { push("entityDecl"); }
void anyAttributeDecl(id, SEL, id, id, int, int, id) { push("attributeDecl"); }
void anyElementDecl(id, SEL, id, int) { push("elementDecl"); }
XS_ONE_OVERRIDE(XSOStartDoc, "startDocument", any0)
XS_ONE_OVERRIDE(XSOEndDoc, "endDocument", any0)
XS_ONE_OVERRIDE(XSOStartNs, "startElement:prefix:href:attributes:", any4)
XS_ONE_OVERRIDE(XSOEndNs, "endElement:prefix:href:", any3)
XS_ONE_OVERRIDE(XSOChars, "characters:", any1)
XS_ONE_OVERRIDE(XSOInternal, "internalSubset:externalID:systemID:", anyBool3)
XS_ONE_OVERRIDE(XSOExternal, "externalSubset:externalID:systemID:", anyBool3)
XS_ONE_OVERRIDE(XSOEntityDecl, "entityDecl:type:public:system:content:", anyEntityDecl)
XS_ONE_OVERRIDE(XSOAttrDecl, "attributeDecl:name:type:typeDefValue:defaultValue:", anyAttributeDecl)
XS_ONE_OVERRIDE(XSOElemDecl, "elementDecl:type:", anyElementDecl)
XS_ONE_OVERRIDE(XSOGetEntity, "getEntity:", anyPtr1)
XS_ONE_OVERRIDE(XSOGetPE, "getParameterEntity:", anyPtr1)
XS_ONE_OVERRIDE(XSOReference, "reference:", any1)
XS_ONE_OVERRIDE(XSOCData, "cdataBlock:", any1)
XS_ONE_OVERRIDE(XSOSubset, "hasInternalSubset", anyInt)
XS_ONE_OVERRIDE(XSOStandalone, "isStandalone", anyInt)
XS_ONE_OVERRIDE(XSOPI, "processInstruction:data:", any2)
} // namespace

// None of these functions calls the tree handler's own version, so each class loses exactly one
// step of tree building.
OV_REGISTER_CLASS(XSOStartDoc, OVTreeSAXHandler) { cls.imp("startDocument", &any0); }
OV_REGISTER_CLASS(XSOEndDoc, OVTreeSAXHandler) { cls.imp("endDocument", &any0); }
OV_REGISTER_CLASS(XSOStartNs, OVTreeSAXHandler) { cls.imp("startElement:prefix:href:attributes:", &any4); }
OV_REGISTER_CLASS(XSOEndNs, OVTreeSAXHandler) { cls.imp("endElement:prefix:href:", &any3); }
OV_REGISTER_CLASS(XSOChars, OVTreeSAXHandler) { cls.imp("characters:", &any1); }
OV_REGISTER_CLASS(XSOInternal, OVTreeSAXHandler) { cls.imp("internalSubset:externalID:systemID:", &anyBool3); }
OV_REGISTER_CLASS(XSOExternal, OVTreeSAXHandler) { cls.imp("externalSubset:externalID:systemID:", &anyBool3); }
OV_REGISTER_CLASS(XSOEntityDecl, OVTreeSAXHandler) { cls.imp("entityDecl:type:public:system:content:", &anyEntityDecl); }
OV_REGISTER_CLASS(XSOAttrDecl, OVTreeSAXHandler) {
  cls.imp("attributeDecl:name:type:typeDefValue:defaultValue:", &anyAttributeDecl);
}
OV_REGISTER_CLASS(XSOElemDecl, OVTreeSAXHandler) { cls.imp("elementDecl:type:", &anyElementDecl); }
OV_REGISTER_CLASS(XSOGetEntity, OVTreeSAXHandler) { cls.imp("getEntity:", &anyPtr1); }
OV_REGISTER_CLASS(XSOGetPE, OVTreeSAXHandler) { cls.imp("getParameterEntity:", &anyPtr1); }
OV_REGISTER_CLASS(XSOReference, OVTreeSAXHandler) { cls.imp("reference:", &any1); }
OV_REGISTER_CLASS(XSOCData, OVTreeSAXHandler) { cls.imp("cdataBlock:", &any1); }
OV_REGISTER_CLASS(XSOSubset, OVTreeSAXHandler) { cls.imp("hasInternalSubset", &anyInt); }
OV_REGISTER_CLASS(XSOStandalone, OVTreeSAXHandler) { cls.imp("isStandalone", &anyInt); }
OV_REGISTER_CLASS(XSOPI, OVTreeSAXHandler) { cls.imp("processInstruction:data:", &any2); }

// The document declares elements, attributes, a general entity and a parameter entity; %pe;
// expands to the declaration of f, which the content then uses. The first a omits kind, so its
// default "x" from the ATTLIST applies.
TEST(XMLSAX, EachSingleTreeOverrideIsSafeWhileValidating) {
  const std::string doc = "<?xml version=\"1.0\"?>\n"
                          "<!DOCTYPE r [\n"
                          "<!ELEMENT r (a|b)*>\n<!ELEMENT a (#PCDATA)>\n<!ELEMENT b EMPTY>\n"
                          "<!ATTLIST a id ID #REQUIRED kind (x|y) \"x\">\n"
                          "<!ENTITY e \"ent\">\n<!ENTITY % pe \"<!ENTITY f 'eff'>\">\n%pe;\n"
                          "]>\n"
                          "<r><a id=\"i1\">t&e;&f;<![CDATA[c]]></a><?pi d?><b/><a id=\"i2\" kind=\"y\">u</a></r>";
  // A class declared above is tested only if it is also listed here.
  const Class classes[] = {XSOStartDoc::classObject(), XSOEndDoc::classObject(),     XSOStartNs::classObject(),
                           XSOEndNs::classObject(),    XSOChars::classObject(),      XSOInternal::classObject(),
                           XSOExternal::classObject(), XSOEntityDecl::classObject(), XSOAttrDecl::classObject(),
                           XSOElemDecl::classObject(), XSOGetEntity::classObject(),  XSOGetPE::classObject(),
                           XSOReference::classObject(), XSOCData::classObject(),     XSOSubset::classObject(),
                           XSOStandalone::classObject(), XSOPI::classObject()};
  // 17 classes with entity substitution off and on make 34 parses of the same text.
  for (Class c : classes) {
    for (BOOL substitute : {NO, YES}) {
      // A pool for each round releases the parser, handler and document of one class before the
      // next is tried, so a bad release shows up in the round that caused it.
      ov::AutoreleasePool pool;
      events().clear();
      // The class is known only at run time, so the handler is made by a message to the class
      // object rather than by a static call.
      OVSAXHandler *h = ov_cast<OVSAXHandler>(ov::send<id>(c, OV_SEL(handler)));
      OVXMLParser *p = OVXMLParser::parserWithSAXHandler(h);
      p->saveMessages(YES);
      p->doValidityChecking(YES);
      p->substituteEntities(substitute);
      // The outcome of the parse is not checked in this loop, because some overrides withhold what
      // validation needs. The round passes if it ends normally.
      feedPieces(p, doc, 7);
      ov::LogCapture quiet;
      // An override may leave no document at all, which is accepted. If there is one, writing it
      // out walks the whole tree and must give a string.
      if (OVXMLDocument *d = p->document()) {
        EXPECT_NE(d->description(), nullptr);
      }
    }
  }
  // The document events still give a whole, valid tree.
  ov::AutoreleasePool pool;
  // XSOStartDoc swallows startDocument, yet the tree has to be complete. With validation on, an
  // empty message text shows that no validity error was reported.
  OVXMLParser *p = OVXMLParser::parserWithSAXHandler(handlerOf<XSOStartDoc>(), nsdata(doc));
  p->saveMessages(YES);
  p->doValidityChecking(YES);
  EXPECT_TRUE(p->parse());
  EXPECT_EQ(str(p->messages()), "");
  EXPECT_EQ(str(p->document()->root()->name()), "r");
}
