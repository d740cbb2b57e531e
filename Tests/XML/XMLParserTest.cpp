// OVXMLParser and OVHTMLParser: states, sources, options, messages,
// aborting, results and encoding names.
#include "XMLParseSupport.h"

#include <cstdio>
#include <unistd.h>

using namespace xmlparse;

namespace xmlparse {
// Drives the XML and HTML parsers inside the test process and checks results, error numbers, saved
// messages and log lines. A parser either gets its source at the start and runs with a plain
// parse(), or is fed pieces and ended with nil or an empty piece; once finished it refuses further
// calls. Small handler classes record their callbacks in one shared list, which outlives each
// test, so tests that read it clear it first. The same handlers abort, raise or start another
// parse from inside a callback.
std::vector<std::string> &events() {
  static std::vector<std::string> e;
  return e;
}
} // namespace xmlparse

namespace {

const char *kSmall = "<?xml version=\"1.0\"?>\n<root a=\"1\"><child>text</child></root>\n";

// Aborts the parse at the first start tag it sees.
struct XPAborter : OVSAXHandler {
  OV_DECLARE_CLASS(XPAborter)
};
// Records the tag before aborting, so a list with exactly one entry shows that no later start tag
// got through. The parser to stop is found through the handler's own link to it.
void aborterStart(XPAborter *self, SEL, NSString *n, NSDictionary *) {
  events().push_back("start " + str(n));
  self->parser()->abortParsing();
}

// Raises from -characters:.
struct XPRaiser : OVTreeSAXHandler {
  OV_DECLARE_CLASS(XPRaiser)
};
// Records the text first, then raises with that text in the reason, so a test can tell which
// callback the exception came from.
void raiserCharacters(XPRaiser *, SEL, NSString *s) {
  events().push_back("chars " + str(s));
  ov::raise(NSGenericException, "handler raised on %s", s->UTF8String());
}

} // namespace

// Binds the plain function to the selector the parser calls for start tags. The superclass named
// here has to agree with the base of the struct above.
OV_REGISTER_CLASS(XPAborter, OVSAXHandler) { cls.imp("startElement:attributes:", &aborterStart); }
OV_REGISTER_CLASS(XPRaiser, OVTreeSAXHandler) { cls.imp("characters:", &raiserCharacters); }

TEST(XMLParser, DataParsesOnceThenRefuses) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVXMLParser *p = OVXMLParser::parserWithData(nsdata(kSmall));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->parse());
  EXPECT_EQ(str(p->document()->root()->name()), "root");
  EXPECT_EQ(p->errNo(), 0);
  // A second plain parse() is refused with "already parsed", while feeding a piece gives the
  // "fully parsed" message.
  EXPECT_FALSE(p->parse());
  EXPECT_TRUE(log.contains("OVXMLParser -parse called on object that is already parsed"));
  EXPECT_FALSE(p->parse(nsdata("x")));
  EXPECT_TRUE(log.contains("OVXMLParser -parse: called on object that is fully parsed"));
}

TEST(XMLParser, IncrementalStatesAndMessages) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVXMLParser *p = OVXMLParser::parser();
  EXPECT_TRUE(p->parse(nsdata("<a>")));
  EXPECT_TRUE(p->parse(nsdata("</a>")));
  EXPECT_TRUE(p->parse(nil));
  EXPECT_EQ(str(p->document()->root()->name()), "a");
  EXPECT_FALSE(p->parse(nil));
  EXPECT_TRUE(log.contains("OVXMLParser -parse: called on object that is fully parsed"));

  // An empty chunk ends the parse as nil does.
  OVXMLParser *q = OVXMLParser::parser();
  EXPECT_TRUE(q->parse(nsdata("<b/>")));
  EXPECT_TRUE(q->parse(nsdata("")));
  // Refused because the empty piece before it already finished the parse.
  EXPECT_FALSE(q->parse(nsdata("<c/>")));

  OVXMLParser *r = OVXMLParser::parser();
  // A parser made without a source can only be fed in pieces.
  EXPECT_FALSE(r->parse());
  EXPECT_TRUE(log.contains("OVXMLParser -parse called on object with no source"));

  OVXMLParser *s = OVXMLParser::parserWithData(nsdata(kSmall));
  // Feeding a piece to a parser that has its own source is refused, but does not use up that
  // source.
  EXPECT_FALSE(s->parse(nsdata("<a/>")));
  EXPECT_TRUE(log.contains("XMLParser -parse: called for parser not initialised with nil"));
  EXPECT_TRUE(s->parse()); // still in its first state
}

TEST(XMLParser, BadInitialisersLogAndAnswerNil) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  id url = ov::asId(NSURL::URLWithString(OV_STR("file:///tmp/x.xml")));
  // Sent by selector so that an argument of the wrong class reaches the run-time check; the typed
  // C++ call would not accept a URL as a path.
  EXPECT_EQ(ov::send<id>(OVXMLParser::classObject(), OV_SEL(parserWithContentsOfFile:), url), nil);
  EXPECT_TRUE(log.contains("Bad file path passed to initialize OVXMLParser"));
  EXPECT_EQ(ov::send<id>(OVXMLParser::classObject(), OV_SEL(parserWithContentsOfURL:), ov::asId(OV_STR("x"))), nil);
  EXPECT_TRUE(log.contains("Bad NSURL passed to initialize OVXMLParser"));
  EXPECT_EQ(ov::send<id>(OVXMLParser::classObject(), OV_SEL(parserWithData:), nil), nil);
  EXPECT_TRUE(log.contains("Bad NSData passed to initialize OVXMLParser"));
  EXPECT_EQ(ov::send<id>(OVXMLParser::classObject(), OV_SEL(parserWithSAXHandler:), ov::asId(OV_STR("h"))), nil);
  EXPECT_TRUE(log.contains("Bad OVSAXHandler object passed to OVXMLParser initialiser"));
}

TEST(XMLParser, FilesAndURLs) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVXMLParser *missing = OVXMLParser::parserWithContentsOfFile(OV_STR("/nonexistent/file.xml"));
  // A path to a missing file still gives a parser; the failure shows only when it parses.
  ASSERT_NE(missing, nullptr);
  EXPECT_FALSE(missing->parse());
  EXPECT_TRUE(log.contains("File to parse (/nonexistent/file.xml) is not readable"));
  EXPECT_FALSE(missing->parse()); // still with its source
  EXPECT_TRUE(log.contains("File to parse (/nonexistent/file.xml) is not readable"));

  OVXMLParser *f = OVXMLParser::parserWithContentsOfFile(ns(dataPath("parse-simple.xml")));
  EXPECT_TRUE(f->parse());
  EXPECT_EQ(str(f->document()->root()->name()), "doc");
  OVXMLParser *u = OVXMLParser::parserWithContentsOfURL(NSURL::fileURLWithPath(ns(dataPath("parse-simple.xml"))));
  EXPECT_TRUE(u->parse());
  EXPECT_EQ(describe(u), describe(f));
}

TEST(XMLParser, MalformedInputSavesMessages) {
  ov::AutoreleasePool pool;
  OVXMLParser *p = OVXMLParser::parserWithData(nsdata("<a>\n<b>\n</a>"));
  // Saving is switched on before the parse, so that errors are collected as they occur.
  p->saveMessages(YES);
  EXPECT_FALSE(p->parse());
  EXPECT_EQ(p->errNo(), 76); // XML_ERR_TAG_NAME_MISMATCH
  EXPECT_EQ(str(p->messages()), "at line: 3 column: 5 ... Opening and ending tag mismatch: b line 2 and a\n");
  // Switching saving off also makes the messages collected so far unavailable.
  p->saveMessages(NO);
  EXPECT_EQ(p->messages(), nullptr);

  // Errors that do not end the parse follow each other in one string.
  OVXMLParser *q = OVXMLParser::parserWithData(nsdata("<a>\n<x:b/><y:c/></a>"));
  q->saveMessages(YES);
  // An undeclared prefix is reported but does not fail the parse. The columns point just after
  // each name: "<x:b" ends at column 4, and "<x:b/><y:c" at column 10.
  EXPECT_TRUE(q->parse());
  EXPECT_EQ(str(q->messages()), "at line: 2 column: 5 ... Namespace prefix x on b is not defined\n"
                                "at line: 2 column: 11 ... Namespace prefix y on c is not defined\n");
}

TEST(XMLParser, OptionsAnswerTheOldValue) {
  ov::AutoreleasePool pool;
  OVXMLParser *p = OVXMLParser::parser();
  // Each setter answers the value it replaces, so the first call of each pair shows the default:
  // blanks kept, warnings on, and substitution, validity checking and network entities off.
  EXPECT_TRUE(p->keepBlanks(NO));
  EXPECT_FALSE(p->keepBlanks(YES));
  EXPECT_FALSE(p->substituteEntities(YES));
  EXPECT_TRUE(p->substituteEntities(NO));
  EXPECT_FALSE(p->doValidityChecking(YES));
  EXPECT_TRUE(p->doValidityChecking(NO));
  EXPECT_TRUE(p->getWarnings(NO));
  EXPECT_FALSE(p->getWarnings(YES));
  EXPECT_FALSE(p->allowNetworkEntities(YES));
  EXPECT_TRUE(p->allowNetworkEntities(NO));
}

TEST(XMLParser, KeepBlanksNoDropsBlankNodes) {
  ov::AutoreleasePool pool;
  const std::string doc = "<r>\n  <a/>\n  <b/>\n</r>";
  for (BOOL keep : {YES, NO}) {
    OVXMLParser *p = OVXMLParser::parser();
    p->keepBlanks(keep);
    EXPECT_TRUE(feedPieces(p, doc, 0));
    int n = 0;
    for (OVXMLNode *c = p->document()->root()->firstChild(); c; c = c->next()) n++;
    // With blanks kept, the root has three text nodes around a and b, five children in all;
    // without them only the two elements remain.
    EXPECT_EQ(n, keep ? 5 : 2);
  }
}

TEST(XMLParser, SubstituteEntitiesReplacesInternalEntities) {
  ov::AutoreleasePool pool;
  const std::string doc = "<!DOCTYPE r [<!ENTITY e \"x&amp;y\">]><r>a&e;b&#65;&lt;</r>";
  OVXMLParser *p = OVXMLParser::parser();
  p->substituteEntities(YES);
  EXPECT_TRUE(feedPieces(p, doc, 0));
  // The entity's own &amp; is resolved as well, so e becomes "x&y"; &#65; becomes "A" and &lt;
  // becomes "<".
  EXPECT_EQ(str(p->document()->root()->content()), "ax&yb" "A<");
  // The plain text, the entity and the character references must all end up in one text node.
  OVXMLNode *only = p->document()->root()->firstChild();
  EXPECT_TRUE(only->isText());
  EXPECT_EQ(only->next(), nullptr);
}

TEST(XMLParser, DocumentOutlivesTheParser) {
  // Declared outside the inner block, so this reference keeps the document alive when the pool
  // there is drained and lets go of the parser.
  ov::Ref<OVXMLDocument> doc;
  {
    ov::AutoreleasePool pool;
    OVXMLParser *p = OVXMLParser::parserWithData(nsdata(kSmall));
    ASSERT_TRUE(p->parse());
    doc = p->document();
  }
  ov::AutoreleasePool pool;
  EXPECT_EQ(str(doc->root()->firstChild()->content()), "text");
}

TEST(XMLParser, AbortStopsXMLAndHTMLFromACallback) {
  ov::AutoreleasePool pool;
  // The HTML parser is used through the base class pointer, so both kinds go through the same
  // calls.
  for (bool html : {false, true}) {
    events().clear();
    OVSAXHandler *h = handlerOf<XPAborter>();
    OVXMLParser *p = html ? OVHTMLParser::parserWithSAXHandler(h) : OVXMLParser::parserWithSAXHandler(h);
    std::string doc = html ? "<html><body><p>one</p><p>two</p></body></html>" : "<a><b/><c/></a>";
    // In pieces: the later ones are ignored, the end still answers.
    p->parse(nsdata(doc.substr(0, 8)));
    p->parse(nsdata(doc.substr(8)));
    p->parse(nil);
    // One event means that neither the rest of the first piece nor the second piece reached the
    // handler.
    ASSERT_EQ(events().size(), 1u) << html;
    EXPECT_EQ(p->errNo(), 111); // XML_ERR_USER_STOP
    EXPECT_FALSE(p->parse(nil));
  }
}

TEST(XMLParser, HandlerExceptionIsRethrownAfterLibxml2Returned) {
  ov::AutoreleasePool pool;
  events().clear();
  OVXMLParser *p = OVXMLParser::parserWithSAXHandler(handlerOf<XPRaiser>(), nsdata("<a>one<b>two</b>three</a>"));
  try {
    p->parse();
    ADD_FAILURE() << "no exception";
  } catch (const std::exception &e) {
    // The text names "one", the first characters in the document; "two" and "three" are never
    // delivered.
    EXPECT_EQ(std::string(e.what()), "NSGenericException: handler raised on one");
  }
  ASSERT_EQ(events().size(), 1u); // stopped at once
  // The same error number as after abortParsing: an exception stops the parser in the same way.
  EXPECT_EQ(p->errNo(), 111);
  EXPECT_FALSE(p->parse()); // finished
  // In pieces the exception comes out of the piece that raised it.
  OVXMLParser *q = OVXMLParser::parserWithSAXHandler(handlerOf<XPRaiser>());
  EXPECT_TRUE(q->parse(nsdata("<a>")));
  // The exception leaves the parser finished, so the ending call below answers NO.
  EXPECT_THROW(q->parse(nsdata("x</a>")), std::exception);
  EXPECT_FALSE(q->parse(nil));
}

TEST(XMLParser, SharedHandlerFollowsTheParserFeedingIt) {
  ov::AutoreleasePool pool;
  // alloc and init give an owned object, and adopt takes over that ownership without another
  // retain. The handler therefore outlives both parsers in this test.
  ov::Ref<OVSAXHandler> h = ov::adopt(ov_cast<OVSAXHandler>(ov::send<id>(ov::send<id>(OVTreeSAXHandler::classObject(), OV_SEL(alloc)), OV_SEL(init))));
  OVXMLParser *a = ov_cast<OVXMLParser>(OVXMLParser::alloc()->initWithSAXHandler(h.get()));
  a->saveMessages(YES);
  {
    OVXMLParser *b = ov_cast<OVXMLParser>(OVXMLParser::alloc()->initWithSAXHandler(h.get()));
    // The parser initialised last takes over the handler's link.
    EXPECT_EQ(h->parser(), b);
    b->release();
  }
  // When b goes away it must clear the link, or the handler would be left pointing at a destroyed
  // parser.
  EXPECT_EQ(h->parser(), nullptr);
  // Feeding a has to link the handler to it again, otherwise the mismatch reported below would not
  // reach a's messages.
  EXPECT_TRUE(a->parse(nsdata("<a>")));
  EXPECT_FALSE(feedPieces(a, "</b>", 0));
  EXPECT_NE(str(a->messages()).find("Opening and ending tag mismatch"), std::string::npos);
  a->release();
}

TEST(XMLParser, HTMLBuildsADocument) {
  ov::AutoreleasePool pool;
  OVHTMLParser *p = OVHTMLParser::parserWithData(nsdata("<html><body><p class=x>caf\xc3\xa9<br></body></html>"));
  ASSERT_NE(p, nullptr);
  // The inherited creation call must make the HTML class, not the base class.
  EXPECT_TRUE(ov::send<BOOL>(p, OV_SEL(isKindOfClass:), OVHTMLParser::classObject()));
  p->parse();
  OVXMLDocument *d = p->document();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(str(d->root()->name()), "html");
  // Type 1 is libxml2's number for an element node.
  EXPECT_EQ(d->root()->type() == 1 ? 1 : 0, 1);
  EXPECT_EQ(ov::send<int>(OVXMLNode::classObject(), OV_SEL(typeFromDescription:), OV_STR("XML_HTML_DOCUMENT_NODE")), 13);
}

TEST(XMLParser, EncodingNames) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  const std::pair<NSStringEncoding, const char *> names[] = {
      {NSJapaneseEUCStringEncoding, "EUC-JP"}, {NSUTF8StringEncoding, "UTF-8"},         {NSISOLatin1StringEncoding, "ISO-8859-1"},
      {NSShiftJISStringEncoding, "Shift-JIS"}, {NSISOLatin2StringEncoding, "ISO-8859-2"}, {NSISO2022JPStringEncoding, "ISO-2022-JP"}};
  for (auto &[e, n] : names) EXPECT_EQ(str(OVXMLParser::xmlEncodingStringForStringEncoding(e)), n);
  // ASCII and the number 7 answer nil without a log line, whereas the two encodings further down
  // answer nil and log. The check for an empty log has to stay between the two groups.
  EXPECT_EQ(OVXMLParser::xmlEncodingStringForStringEncoding(NSASCIIStringEncoding), nullptr);
  EXPECT_EQ(OVXMLParser::xmlEncodingStringForStringEncoding(7), nullptr);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(OVXMLParser::xmlEncodingStringForStringEncoding(NSWindowsCP1252StringEncoding), nullptr);
  EXPECT_EQ(OVXMLParser::xmlEncodingStringForStringEncoding(NSUnicodeStringEncoding), nullptr);
  // Compares the whole log, so an extra line or a different order fails too.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"NSWindowsCP1252StringEncoding not supported for XML",
                                                   "NSUnicodeStringEncoding not supported for XML"}));
}

TEST(XMLParser, DocumentBeforeATreeAndDeprecatedDoc) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVXMLParser *p = OVXMLParser::parser();
  // Asking for the document before any input gives nil and a log line, not an exception.
  EXPECT_EQ(p->document(), nullptr);
  EXPECT_TRUE(log.contains("OVXMLDocument - no data for initialization"));
  feedPieces(p, "<x/>", 0);
  // Drops the earlier line so that the count below covers only the deprecated calls.
  log.clear();
  EXPECT_NE(ov::send<id>(p, OV_SEL(doc)), nil);
  EXPECT_NE(ov::send<id>(p, OV_SEL(doc)), nil);
  // Two calls but one line: the second call does not repeat the warning.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "WARNING, use of deprecated method ... [OVXMLParser -doc]");
}

namespace {
// Runs a whole parse of its own, which raises, from inside a callback.
struct XPNester : OVSAXHandler {
  OV_DECLARE_CLASS(XPNester)
};
// Catches the inner parser's exception here, inside the outer parser's callback, so the outer
// parse never sees it.
void nesterStart(XPNester *, SEL, NSString *n, NSDictionary *) {
  events().push_back("outer " + str(n));
  OVXMLParser *inner = OVXMLParser::parserWithSAXHandler(handlerOf<XPRaiser>(), nsdata("<i>boom</i>"));
  try {
    inner->parse();
  } catch (const std::exception &e) {
    events().push_back(std::string("caught ") + e.what());
  }
}
} // namespace
OV_REGISTER_CLASS(XPNester, OVSAXHandler) { cls.imp("startElement:attributes:", &nesterStart); }

TEST(XMLParser, ParsesNestInsideCallbacks) {
  ov::AutoreleasePool pool;
  events().clear();
  OVXMLParser *p = OVXMLParser::parserWithSAXHandler(handlerOf<XPNester>(), nsdata("<a><b/></a>"));
  // The outer parse must go on to b and succeed: an inner parse that fails may not disturb the
  // state of the one around it.
  EXPECT_TRUE(p->parse());
  EXPECT_EQ(events(), (std::vector<std::string>{"outer a", "chars boom", "caught NSGenericException: handler raised on boom",
                                                "outer b", "chars boom", "caught NSGenericException: handler raised on boom"}));
}

TEST(XMLParser, ValidityMessagesGoToTheHandler) {
  ov::AutoreleasePool pool;
  OVXMLParser *p = OVXMLParser::parserWithData(nsdata("<!DOCTYPE r [<!ELEMENT r EMPTY>]>\n<r><x/></r>"));
  p->saveMessages(YES);
  p->doValidityChecking(YES);
  // Validity errors are only reported. Their columns lie just after "<r><x/>" (7 characters) and
  // after the whole line (11 characters).
  EXPECT_TRUE(p->parse()); // well-formed, not valid
  EXPECT_EQ(str(p->messages()), "at line: 2 column: 8 ... No declaration for element x\n"
                                "at line: 2 column: 12 ... Element r was declared EMPTY this one has content\n");
  OVXMLParser *q = OVXMLParser::parserWithData(nsdata("<r/>"));
  q->saveMessages(YES);
  q->doValidityChecking(YES);
  EXPECT_TRUE(q->parse());
  // Asking for validation without a DTD gives a message, not a failed parse. Unlike the others,
  // this message has no line end.
  EXPECT_EQ(str(q->messages()), "at line: 1 column: 3 ... Validation failed: no DTD found !");
}
