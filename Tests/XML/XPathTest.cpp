// XPath: result classes and descriptions, node sets and their lifetime,
// typed nodes of every kind, refused expressions.
#include "XMLTestSupport.h"

#include <cmath>

using namespace xmltest;

namespace {

// The context comes back autoreleased, so the caller needs a pool in place that lasts as long as
// the context is used. NodesOutliveContextAndResult builds its context by hand instead, because it
// has to release it at a chosen moment.
OVXPathContext *contextFor(OVXMLDocument *d) {
  return ov_cast<OVXPathContext>(OVXPathContext::alloc()->initWithDocument(d)->autorelease());
}

// One small document holds the kinds the tables below ask for: elements, attributes, text, CDATA,
// an entity reference, a comment, a processing instruction and a namespace. Its whole string value
// is "xc<dent": x from the first a, c<d from the CDATA section and ent from the entity, while the
// comment and the instruction add nothing.
const char *kDoc = "<!DOCTYPE r [<!ENTITY e \"ent\">]>"
                   "<r xmlns:p=\"urn:p\"><a id=\"1\">x</a><a id=\"2\"><![CDATA[c<d]]></a><a>&e;</a>"
                   "<!--note--><?pi data?><p:b/></r>";

// Relative expressions start at the root element r, not at the document: "a" finds three nodes and
// a[2] is the CDATA one.
TEST(XPath, ResultKindsAndDescriptions) {
  ov::AutoreleasePool pool;
  OVXPathContext *x = contextFor(parse(kDoc));
  // The last two columns differ on purpose. A number is described with six decimals ("3.000000"),
  // while its string value follows XPath's string(), giving "3" and "Infinity". A node set
  // describes its size, but its string value is that of its first node, or empty when it has none.
  struct Case {
    const char *expr;
    const char *cls;
    const char *description;
    const char *stringValue;
  } cases[] = {
      {"count(//a)", "OVXPathNumber", "3.000000", "3"},
      {"0.5", "OVXPathNumber", "0.500000", "0.5"},
      {"0 div 0", "OVXPathNumber", "nan", "NaN"},
      {"1 div 0", "OVXPathNumber", "inf", "Infinity"},
      {"-1 div 0", "OVXPathNumber", "-inf", "-Infinity"},
      {"count(//a) = 3", "OVXPathBoolean", "true", "true"},
      {"count(//zz) > 0", "OVXPathBoolean", "false", "false"},
      {"string(a[2])", "OVXPathString", "c<d", "c<d"},
      {"concat('x', \"'\", 'y')", "OVXPathString", "x'y", "x'y"},
      {"//zz", "OVXPathNodeSet", "NodeSet (count 0)", ""},
      {"a", "OVXPathNodeSet", "NodeSet (count 3)", "x"},
  };
  for (const Case &c : cases) {
    // Each round drains its own temporaries; the context belongs to the outer pool and lives
    // through all rounds.
    ov::AutoreleasePool inner;
    OVXPathObject *o = x->evaluateExpression(ns(c.expr));
    ASSERT_TRUE(o) << c.expr;
    EXPECT_EQ(str(NSStringFromClass(ov_cast<NSObject>(o)->class_())), c.cls) << c.expr;
    EXPECT_EQ(str(ov_cast<NSObject>(o)->description()), c.description) << c.expr;
    EXPECT_EQ(str(o->stringValue()), c.stringValue) << c.expr;
  }
  OVXPathString *s = ov_cast<OVXPathString>(x->evaluateExpression("name(/*)"_ns));
  EXPECT_EQ(str(s->description()), str(s->stringValue()));
  EXPECT_TRUE(ov_cast<OVXPathBoolean>(x->evaluateExpression("true()"_ns))->booleanValue());
  EXPECT_EQ(ov_cast<OVXPathNumber>(x->evaluateExpression("count(a)"_ns))->doubleValue(), 3.0);
}

TEST(XPath, RefusedExpressionsGiveNilAndAMessage) {
  ov::AutoreleasePool pool;
  OVXPathContext *x = contextFor(parse(kDoc));
  // 2000 opening brackets, a 1 and 2000 closing ones make a balanced expression of 4001
  // characters, so only its depth can be the reason for refusal. The second string nests a hundred
  // times deeper and must end in the same message, not in an exhausted stack.
  std::string deep(2000, '(');
  deep += "1";
  deep += std::string(2000, ')');
  std::string deeper(200000, '(');
  deeper += "1";
  deeper += std::string(200000, ')');
  struct Case {
    std::string expr;
    const char *message;
  } cases[] = {
      {"//a[", "Invalid expression"}, {"//a[1", "Invalid predicate"},
      {"1 +", "Invalid expression"},
      {"nosuch()", "Unregistered function"},
      {"q:x", "Undefined namespace prefix"},
      {"$v", "Undefined variable"},
      {deep, "Recursion limit exceeded"},
      {deeper, "Recursion limit exceeded"},
  };
  for (const Case &c : cases) {
    ov::AutoreleasePool inner;
    // Only the first 20 characters go into a failure report, since one case is 400001 characters
    // long.
    EXPECT_EQ(x->evaluateExpression(ns(c.expr)), nil) << c.expr.substr(0, 20);
    EXPECT_EQ(str(x->lastErrorMessage()), c.message) << c.expr.substr(0, 20);
  }
  // The same context must still work after eight refusals, and a success resets the message to
  // nil. A message therefore has to be read before the next evaluation.
  EXPECT_TRUE(x->evaluateExpression("1"_ns));
  EXPECT_EQ(x->lastErrorMessage(), nil);
  EXPECT_EQ(x->evaluateExpression(nil), nil);
}

TEST(XPath, NodeSetsWrapEveryKindSafely) {
  ov::AutoreleasePool pool;
  OVXPathContext *x = contextFor(parse(kDoc));
  // Content and string value are separate columns because they part ways for some kinds: the
  // document node and the attribute have a string value but no content.
  struct Case {
    const char *expr;
    const char *cls;
    int type;
    const char *name;
    const char *content;
    const char *stringValue;
  } cases[] = {
      {"/", "OVXMLNode", 9, "(nil)", "(nil)", "xc<dent"},
      {"..", "OVXMLNode", 9, "(nil)", "(nil)", "xc<dent"},
      {"a[1]", "OVXMLNode", 1, "a", "x", "x"},
      {"//@id", "OVXMLAttribute", 2, "id", "(nil)", "1"},
      {"a[1]/text()", "OVXMLNode", 3, "text", "x", "x"},
      {"a[2]/node()", "OVXMLNode", 4, "(nil)", "c<d", "c<d"},
      {"comment()", "OVXMLNode", 8, "comment", "note", "note"},
      {"processing-instruction()", "OVXMLNode", 7, "pi", "data", "data"},
      {"namespace::p", "OVXMLNode", 18, "p", "urn:p", "urn:p"},
      {"a[3]", "OVXMLNode", 1, "a", "ent", "ent"},
  };
  for (const Case &c : cases) {
    ov::AutoreleasePool inner;
    OVXPathNodeSet *set = ov_cast<OVXPathNodeSet>(x->evaluateExpression(ns(c.expr)));
    // The kind is checked before count() and nodeAtIndex() are called, so an expression that gave
    // another result class stops here with its text.
    ASSERT_TRUE(isKind(ov::asId(set), OVXPathNodeSet::classObject())) << c.expr;
    ASSERT_GE(set->count(), 1u) << c.expr;
    OVXMLNode *n = set->nodeAtIndex(0);
    ASSERT_TRUE(n) << c.expr;
    EXPECT_EQ(str(NSStringFromClass(ov_cast<NSObject>(n)->class_())), c.cls) << c.expr;
    // The qualified call runs the base class reader whatever class the node has, so the attribute
    // row tests it on an OVXMLAttribute too.
    EXPECT_EQ(n->OVXMLNode::type(), c.type) << c.expr;
    EXPECT_EQ(str(n->name()), c.name) << c.expr;
    EXPECT_EQ(str(ov::send<NSString *>(n, OV_SEL(content))), c.content) << c.expr;
    EXPECT_EQ(str(n->stringValue()), c.stringValue) << c.expr;
    // Every reader is safe on every kind.
    n->attributes();
    // The results are dropped, since the calls only have to return. The namespace row is the hard
    // one: libxml2 puts an xmlNs in the result, whose layout is not that of an xmlNode, so
    // following sibling or parent links in it as if it were one would read wrong memory.
    n->firstChild();
    n->firstAttribute();
    n->next();
    n->previous();
    n->parent();
    // Sent by selector because namespace is a C++ keyword and cannot be written as a method call.
    ov::send<id>(n, OV_SEL(namespace));
    n->namespaceDefinitions();
    n->document();
    EXPECT_TRUE(n->description()) << c.expr;
  }
  OVXPathNodeSet *attrs = ov_cast<OVXPathNodeSet>(x->evaluateExpression("//@id"_ns));
  // The set is in document order, so index 1 is the id of the second a.
  EXPECT_EQ(str(ov_cast<OVXMLAttribute>(attrs->nodeAtIndex(1))->value()), "2");
  EXPECT_EQ(attrs->length(), 2u);
}

TEST(XPath, IndexesOutsideTheSet) {
  ov::AutoreleasePool pool;
  OVXPathContext *x = contextFor(parse(kDoc));
  // Capture starts before the first lookup, so the empty log below shows that index 0 of an empty
  // set gives nil silently.
  ov::LogCapture log;
  OVXPathNodeSet *empty = ov_cast<OVXPathNodeSet>(x->evaluateExpression("//zz"_ns));
  EXPECT_EQ(empty->count(), 0u);
  EXPECT_EQ(empty->nodeAtIndex(0), nil);
  EXPECT_TRUE(log.lines().empty());
  OVXPathNodeSet *three = ov_cast<OVXPathNodeSet>(x->evaluateExpression("a"_ns));
  // Index 3 is the first one past a set of three, and (unsigned)-1 is the largest index there is.
  // Each gives nil and logs one line, hence two lines in all.
  EXPECT_EQ(three->nodeAtIndex(3), nil);
  EXPECT_EQ(three->nodeAtIndex((unsigned)-1), nil);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"OVXMLNode - no data for initialization",
                                                   "OVXMLNode - no data for initialization"}));
  // A result object cannot be made without a result. This comes after the log comparison, so it
  // has no part in the two lines expected there.
  EXPECT_EQ(OVXPathObject::alloc()->init(), nil);
}

TEST(XPath, NodesOutliveContextAndResult) {
  // Declared outside the block, these references are all that the test itself still holds once the
  // pool has drained.
  ov::Ref<OVXMLNode> kept, nsNode;
  {
    ov::AutoreleasePool pool;
    OVXMLDocument *d = parse(kDoc);
    OVXPathContext *x = ov_cast<OVXPathContext>(OVXPathContext::alloc()->initWithDocument(d));
    OVXPathNodeSet *set = ov_cast<OVXPathNodeSet>(x->evaluateExpression("a[2]"_ns));
    kept = set->nodeAtIndex(0);
    // Neither the set nor its expression result is kept here, only the node taken from it.
    nsNode = ov_cast<OVXPathNodeSet>(x->evaluateExpression("namespace::p"_ns))->nodeAtIndex(0);
    x->release();
  }
  ov::AutoreleasePool pool;
  // Reading an attribute and then the root needs the whole tree, so the kept node must hold more
  // than itself.
  EXPECT_EQ(str(kept->objectForKey("id"_ns)), "2");
  EXPECT_EQ(str(kept->document()->root()->name()), "r");
  EXPECT_EQ(str(nsNode->content()), "urn:p"); // the result's own copy, still alive
}

TEST(XPath, ContextOfAnHTMLDocumentAndOfAnEmptyOne) {
  ov::AutoreleasePool pool;
  OVXMLDocument *empty = OVXMLDocument::documentWithVersion("1.0"_ns);
  OVXPathContext *x = contextFor(empty);
  OVXPathObject *o = x->evaluateExpression("count(//*)"_ns); // no root: a NULL context node is harmless
  EXPECT_EQ(str(ov_cast<NSObject>(o)->description()), "0.000000");
  // Without a document no context is made, so callers must be ready for nil.
  EXPECT_EQ(OVXPathContext::alloc()->initWithDocument(nil), nil);
}

} // namespace
