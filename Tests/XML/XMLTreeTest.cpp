// The tree wrappers: identity and lifetime, typed readers, navigation,
// creation, type names, the deprecated names and the misuse texts.
#include "XMLTestSupport.h"

#include <libxml/tree.h>

using namespace xmltest;

namespace {

// The children of r in order are the comment, x, p:z, w, v, the text "tail" and the pi. No white
// space stands between them, so the tests can step from sibling to sibling without meeting blank
// text nodes. The entity e stays a reference because parse() does not substitute.
const char *kDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE r [<!ENTITY e \"ent\">]>\n"
    "<r xmlns:p=\"urn:p\" a=\"1\" b=\"2\"><!--c-->"
    "<x>a<y/>b</x><p:z p:q=\"v\">only</p:z><w>&e;</w><v/>tail<?pi data?></r>";

// Wrappers are made afresh for each call, so pointer comparison says nothing about nodes; isEqual
// and hash go by the wrapped node.
TEST(XMLTree, TwoWrappersOfOneNodeAreDistinctButEqual) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse(kDoc);
  ASSERT_TRUE(d);
  OVXMLNode *r = d->root();
  OVXMLNode *a = r->firstChild(), *b = r->firstChild();
  EXPECT_NE(a, b);
  EXPECT_TRUE(a->isEqual(ov::asId(b)));
  EXPECT_EQ(a->hash(), b->hash());
  OVXMLNode *attr = r->firstAttribute();
  EXPECT_TRUE(isKind(ov::asId(attr), OVXMLAttribute::classObject()));
  // Equality is tested in both directions, since an element and an attribute are of different
  // wrapper classes and either may be the receiver.
  EXPECT_FALSE(a->isEqual(ov::asId(attr)));
  EXPECT_FALSE(attr->isEqual(ov::asId(a)));
  // Copying gives the same object back. Like any copy it is owned by the caller, which the release
  // on the next line balances.
  EXPECT_EQ(ov::send<id>(a, OV_SEL(copyWithZone:), (NSZone *)nullptr), ov::asId(a));
  a->release();
}

// The Ref outlives the inner pool and holds only the node's wrapper. Everything else made inside
// is released with that pool.
TEST(XMLTree, NodeKeepsTheTreeAliveAfterTheDocumentWrapperGoes) {
  ov::Ref<OVXMLNode> x;
  {
    ov::AutoreleasePool pool;
    OVXMLDocument *d = parse(kDoc);
    x = d->root()->firstChildElement();
  } // the document wrapper is gone; the node's chain still holds it
  // The readers below return autoreleased objects, so a new pool is needed once the first has
  // gone.
  ov::AutoreleasePool pool;
  EXPECT_EQ(str(x->name()), "x");
  EXPECT_EQ(str(x->document()->root()->name()), "r");
  EXPECT_EQ(str(x->description()), "<x>a<y/>b</x>");
}

// Shows where content gives text, the empty string or nil. str() prints nil as "(nil)", which
// keeps it apart from the empty string.
TEST(XMLTree, ContentRules) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse(kDoc);
  OVXMLNode *r = d->root();
  OVXMLNode *comment = r->firstChild();
  OVXMLNode *x = r->firstChildElement(), *z = x->nextElement(), *w = z->nextElement(), *v = w->nextElement();
  EXPECT_EQ(str(comment->content()), "c");
  EXPECT_EQ(str(x->content()), "ab"); // direct text children only
  EXPECT_EQ(str(z->content()), "only");
  EXPECT_EQ(str(w->content()), "ent"); // the entity reference's text
  // An element with no children at all gives nil, not "".
  EXPECT_EQ(str(v->content()), "(nil)");
  EXPECT_EQ(str(x->firstChild()->content()), "a");
  EXPECT_EQ(str(x->firstChildElement()->content()), "(nil)");
  // An attribute's text is not its content; value and stringValue read it, as AttributesAndValues
  // shows.
  EXPECT_EQ(str(r->firstAttribute()->content()), "(nil)");
  EXPECT_EQ(str(d->makeNodeWithNamespace(nil, "o"_ns, nil)->makeChildWithNamespace(nil, "i"_ns, nil)->parent()->content()),
            "(nil)"); // an element whose only child is an element
  // Two steps from v, because the text "tail" lies between v and the processing instruction.
  OVXMLNode *pi = v->next()->next();
  EXPECT_EQ(str(pi->name()), "pi");
  EXPECT_EQ(str(pi->content()), "data");
  // A text node without content reads as the empty string.
  OVXMLNode *t = x->firstChild();
  // The content pointer is taken out of the live tree by hand and must be put back, or the string
  // would leak and the node would stay changed.
  xmlNodePtr tn = static_cast<xmlNodePtr>(t->lib());
  xmlChar *saved = tn->content;
  tn->content = nullptr;
  EXPECT_EQ(str(t->content()), "");
  tn->content = saved;
}

TEST(XMLTree, ContentAfterATransformNeverReadsTheElementCounter) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse("<r><a/><b>t</b></r>");
  // libxslt numbers elements through their content field; the readers must
  // not take that for text.
  xmlNodePtr a = static_cast<xmlNodePtr>(d->root()->firstChild()->lib());
  // -2 as a pointer is not readable memory, so a reader that followed it would crash here instead
  // of returning a wrong string.
  a->content = reinterpret_cast<xmlChar *>(static_cast<intptr_t>(-2));
  EXPECT_EQ(str(d->root()->firstChild()->content()), "(nil)");
  // Here r has two element children and gives the empty string, whereas the lone element child in
  // ContentRules gives nil for its parent.
  EXPECT_EQ(str(d->root()->content()), ""); // nested text is not collected
  // Cleared before the document is released, so that no bogus pointer is left in the tree when it
  // is freed.
  a->content = nullptr;
}

// 20000 references to a 50000-byte entity would expand to 1000000000 bytes, from an input of about
// 110000. Since parse() leaves references alone, the tree stays small and the growth would happen
// only in the readers.
TEST(XMLTree, EntityAmplificationIsCutOffInTheReaders) {
  ov::AutoreleasePool pool;
  std::string big(50000, 'x');
  std::string text = "<!DOCTYPE r [<!ENTITY a \"" + big + "\">]><r>";
  for (int i = 0; i < 20000; i++) text += "&a;";
  text += "</r>";
  OVXMLDocument *d = parse(text);
  ASSERT_TRUE(d);
  ov::LogCapture log;
  // Beyond the limit the result is nil, not a shortened text. 200 references make exactly 10000000
  // bytes, so the next one goes over.
  EXPECT_EQ(d->root()->content(), nil);
  EXPECT_EQ(d->root()->stringValue(), nil);
  EXPECT_TRUE(log.contains("OVXMLNode: text from entity references exceeds 10000000 bytes"));
}

TEST(XMLTree, AttributesAndValues) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse("<r a=\"1\" b=\"x&amp;y\" c=\"\" a2=\"&#233;\"/>");
  OVXMLNode *r = d->root();
  NSMutableDictionary *attrs = r->attributes();
  // The lookups below rely on all four attributes being there, so a wrong count ends the test.
  ASSERT_EQ(attrs->count(), 4u);
  EXPECT_EQ(str(ov_cast<NSString>(attrs->objectForKey(ov::asId("a"_ns)))), "1");
  EXPECT_EQ(str(ov_cast<NSString>(attrs->objectForKey(ov::asId("b"_ns)))), "x&y");
  EXPECT_EQ(str(ov_cast<NSString>(attrs->objectForKey(ov::asId("c"_ns)))), "");
  // The character reference &#233; is returned as the UTF-8 bytes of the character it names.
  EXPECT_EQ(str(r->objectForKey("a2"_ns)), "\xc3\xa9");
  EXPECT_EQ(str(r->objectForKey("c"_ns)), "");
  // Such an attribute reads as nil through objectForKey but as "" in the attributes dictionary.
  // Only the dictionary tells it apart from a name that does not exist, such as zz below.
  r->makeAttributeWithName("e"_ns, nil); // an attribute without children
  EXPECT_EQ(str(r->objectForKey("e"_ns)), "(nil)");
  EXPECT_EQ(str(ov_cast<NSString>(r->attributes()->objectForKey(ov::asId("e"_ns)))), "");
  EXPECT_EQ(str(r->objectForKey("zz"_ns)), "(nil)");
  // The given selector is applied to each name to make the key, so a2 is found under A2; the value
  // is unchanged.
  NSMutableDictionary *upper = r->propertiesAsDictionaryWithKeyTransformationSel(OV_SEL(uppercaseString));
  EXPECT_EQ(str(ov_cast<NSString>(upper->objectForKey(ov::asId("A2"_ns)))), "\xc3\xa9");
  // Setting an existing name replaces its value in place, so a is still the first attribute below.
  // A new name such as n is added.
  r->setObject("9"_ns, "a"_ns);
  r->setObject("new"_ns, "n"_ns);
  EXPECT_EQ(str(r->objectForKey("a"_ns)), "9");
  EXPECT_EQ(str(r->objectForKey("n"_ns)), "new");
  OVXMLAttribute *first = ov_cast<OVXMLAttribute>(r->firstAttribute());
  EXPECT_EQ(str(first->value()), "9");
  EXPECT_EQ(str(first->name()), "a");
  OVXMLAttribute *second = ov_cast<OVXMLAttribute>(first->next());
  EXPECT_EQ(str(second->name()), "b");
  EXPECT_TRUE(second->previous()->isEqual(ov::asId(first)));
  EXPECT_EQ(first->previous(), nil);
  // No DTD declares this attribute, so libxml2 records type 0, which has no entry in the name
  // table.
  EXPECT_EQ(first->type(), 0);
  EXPECT_EQ(str(first->typeDescription()), "Unknown attribute type");
  EXPECT_EQ(str(first->stringValue()), "9");
  // Element-only readers on an attribute read the attribute record only.
  EXPECT_EQ(first->attributes()->count(), 0u);
  EXPECT_EQ(str(first->parent()->name()), "r");
}

TEST(XMLTree, EscapedContent) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse("<r>a &lt; b &amp; \"c\" \xc3\xa9</r>");
  // Quotes are escaped along with the markup characters, and a non-ASCII character becomes a
  // numeric reference: \xc3\xa9 turns into &#233;.
  EXPECT_EQ(str(d->root()->escapedContent()), "a &lt; b &amp; &quot;c&quot; &#233;");
  // The parent of the root is the document node, for which there is no escaped content.
  EXPECT_EQ(d->root()->parent()->escapedContent(), nil);
}

// The attribute type comes from the ATTLIST in the internal subset, which is read without
// validation being switched on. ID is type 2 in libxml2.
TEST(XMLTree, AttributeTypesFromTheDTD) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse("<!DOCTYPE r [<!ATTLIST r i ID #IMPLIED>]><r i=\"k\"/>");
  OVXMLAttribute *a = ov_cast<OVXMLAttribute>(d->root()->firstAttribute());
  EXPECT_EQ(a->type(), 2);
  EXPECT_EQ(str(a->typeDescription()), "XML_ATTRIBUTE_ID");
}

TEST(XMLTree, NavigationAndElementStepping) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse(kDoc);
  OVXMLNode *r = d->root();
  EXPECT_EQ(r->type(), 1);
  EXPECT_TRUE(r->isElement());
  EXPECT_EQ(str(r->firstChild()->typeDescription()), "XML_COMMENT_NODE");
  OVXMLNode *x = r->firstChildElement();
  EXPECT_EQ(str(x->name()), "x");
  EXPECT_TRUE(x->firstChild()->isText());
  // nextElement and previousElement skip anything that is not an element, so x has no previous
  // element although a comment stands before it.
  EXPECT_EQ(str(x->nextElement()->name()), "z");
  EXPECT_EQ(str(x->nextElement()->previousElement()->name()), "x");
  EXPECT_EQ(x->previousElement(), nil);
  EXPECT_EQ(str(r->parent()->typeDescription()), "XML_DOCUMENT_NODE");
  EXPECT_EQ(r->parent()->name(), nil);
  // The root's previous sibling is the DTD: typed readers stay inside it.
  OVXMLNode *dtd = r->previous();
  // The calls that follow use this wrapper, so the test stops here if there is none.
  ASSERT_TRUE(dtd);
  EXPECT_EQ(str(dtd->typeDescription()), "XML_DTD_NODE");
  // libxml2's DTD record shares only its leading fields with an ordinary node. Content, attributes
  // and namespace read through the node layout would hit unrelated memory, so these readers must
  // check the type first.
  EXPECT_EQ(dtd->content(), nil);
  EXPECT_EQ(dtd->firstAttribute(), nil);
  EXPECT_EQ(dtd->namespace_(), nil);
  EXPECT_EQ(dtd->attributes()->count(), 0u);
  OVXMLNode *z = x->nextElement();
  OVXMLNamespace *ns = z->namespace_();
  EXPECT_EQ(str(ns->href()), "urn:p");
  EXPECT_EQ(str(ns->prefix()), "p");
  EXPECT_EQ(ns->type(), 18);
  EXPECT_EQ(str(ns->typeDescription()), "XML_LOCAL_NAMESPACE");
  EXPECT_EQ(ns->next(), nil);
  // The namespace is declared on r and used by z and by its attribute p:q; all three lead to the
  // same libxml2 record, so their wrappers are equal.
  EXPECT_TRUE(r->namespaceDefinitions()->isEqual(ov::asId(ns)));
  EXPECT_TRUE(z->firstAttribute()->namespace_()->isEqual(ov::asId(ns)));
  EXPECT_EQ(x->namespace_(), nil);
  EXPECT_EQ(str(d->version()), "1.0");
  EXPECT_EQ(str(d->encoding()), "UTF-8");
  // The hash is the record's address without its low three bits, so equal wrappers agree on it.
  EXPECT_EQ(d->hash(), (NSUInteger)((uintptr_t)d->lib() >> 3));
}

// Each failure gives nil and one log line. The lines are compared as a whole list, so an extra or
// missing message fails too.
TEST(XMLTree, MissingStructureLogsAndGivesNil) {
  ov::AutoreleasePool pool;
  ov::LogCapture log;
  OVXMLDocument *d = OVXMLDocument::documentWithVersion("1.0"_ns);
  // A new document has no root element yet. That is not an exception, only a nil and a logged
  // line.
  EXPECT_EQ(d->root(), nil);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"OVXMLNode - no data for initialization"});
  log.clear();
  EXPECT_EQ(OVXMLNode::alloc()->init(), nil);
  EXPECT_EQ(OVXMLAttribute::alloc()->init(), nil);
  EXPECT_EQ(OVXMLNamespace::alloc()->init(), nil);
  EXPECT_EQ(OVXMLDocument::alloc()->init(), nil);
  EXPECT_EQ(OVXMLAttribute::alloc()->_initFrom(nullptr, nil), nil);
  // OVXMLAttribute inherits -init and therefore reports as OVXMLNode, while its _initFrom names
  // its own class.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"OVXMLNode: calling -init is not legal",
                                                   "OVXMLNode: calling -init is not legal",
                                                   "OVXMLNamespace: calling -init is not legal",
                                                   "OVXMLDocument: calling -init is not legal",
                                                   "OVXMLAttribute - no data for initialization"}));
}

TEST(XMLTree, TypeNameTables) {
  ov::AutoreleasePool outer;
  struct Case {
    int code;
    const char *name;
  };
  // A null name marks a code outside the table: 0, 18 and -1 must all give nil, not read past
  // either end.
  const Case nodes[] = {{1, "XML_ELEMENT_NODE"}, {9, "XML_DOCUMENT_NODE"}, {13, "XML_HTML_DOCUMENT_NODE"},
                        {17, "XML_ENTITY_DECL"}, {0, nullptr},           {18, nullptr},
                        {-1, nullptr}};
  for (const Case &c : nodes) {
    ov::AutoreleasePool pool;
    EXPECT_EQ(str(OVXMLNode::descriptionFromType(c.code)), c.name ? c.name : "(nil)") << c.code;
    if (c.name) {
      // Codes with a name must also survive the way back from name to code.
      EXPECT_EQ(OVXMLNode::typeFromDescription(ns(c.name)), c.code);
    }
  }
  // -1 is the answer for an unknown name and for nil.
  EXPECT_EQ(OVXMLNode::typeFromDescription("XML_NO_SUCH"_ns), -1);
  EXPECT_EQ(OVXMLNode::typeFromDescription(nil), -1);
  EXPECT_EQ(str(OVXMLAttribute::descriptionFromType(10)), "XML_ATTRIBUTE_NOTATION");
  EXPECT_EQ(OVXMLAttribute::typeFromDescription("XML_ATTRIBUTE_CDATA"_ns), 1);
  EXPECT_EQ(OVXMLAttribute::descriptionFromType(11), nil);
  EXPECT_EQ(str(OVXMLNamespace::descriptionFromType(18)), "XML_LOCAL_NAMESPACE");
  EXPECT_EQ(OVXMLNamespace::typeFromDescription("XML_ELEMENT_NODE"_ns), -1);
  // Sent as messages, the class decides the table.
  ov::AutoreleasePool pool;
  // The same code means different things in each table: 2 is the ID type only because the message
  // goes to OVXMLAttribute.
  EXPECT_EQ(str(ov::send<NSString *>(OVXMLAttribute::classObject(), OV_SEL(descriptionFromType:), 2)),
            "XML_ATTRIBUTE_ID");
  // A type-18 node (an XPath namespace node) has no node-table name.
  xmlNs fake{};
  // A hand-made namespace record with just the type, href and prefix set. It lacks the layout of a
  // node, so the wrapper has to go by the type before it reads any other field.
  fake.type = XML_NAMESPACE_DECL;
  fake.href = reinterpret_cast<const xmlChar *>("urn:x");
  fake.prefix = reinterpret_cast<const xmlChar *>("x");
  OVXMLNode *n = ov_cast<OVXMLNode>(OVXMLNode::alloc()->_initFrom(&fake, nil)->autorelease());
  EXPECT_EQ(str(n->typeDescription()), "Unknown node type");
  // For a namespace node the prefix serves as name and the href as content; parent, next and
  // document are nil, and nothing can be added to it.
  EXPECT_EQ(str(n->name()), "x");
  EXPECT_EQ(str(n->content()), "urn:x");
  EXPECT_EQ(n->parent(), nil);
  EXPECT_EQ(n->next(), nil);
  EXPECT_EQ(n->document(), nil);
  EXPECT_EQ(n->makeText("t"_ns), nil);
}

// Text given to the make methods is taken literally and escaped only on output. An "&lt;" in the
// input is four characters of text and is written as "&amp;lt;".
TEST(XMLTree, CreationIsPlainTextAndOwnedByTheDocument) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = OVXMLDocument::documentWithVersion("1.0"_ns);
  OVXMLNode *r = d->makeNodeWithNamespace(nil, "r"_ns, "AT&T x &lt; y"_ns);
  EXPECT_EQ(str(r->content()), "AT&T x &lt; y");
  // setRoot hands back the very wrapper it was given.
  EXPECT_EQ(d->setRoot(r), r);
  OVXMLNamespace *space = r->makeNamespaceHref("urn:a"_ns, "a"_ns);
  ASSERT_TRUE(space);
  OVXMLNode *c = r->makeChildWithNamespace(space, "c"_ns, "1 < 2"_ns);
  EXPECT_EQ(str(c->content()), "1 < 2");
  // This text does not join the first one, because the element c has been added in between.
  OVXMLNode *t1 = r->makeText("x"_ns);
  OVXMLNode *t2 = r->makeText("y"_ns); // merged into the previous text node
  EXPECT_TRUE(t1->isEqual(ov::asId(t2)));
  EXPECT_EQ(str(t2->content()), "xy");
  r->makeComment("note"_ns);
  r->makePI("go"_ns, "now"_ns);
  OVXMLNode *attr = r->makeAttributeWithName("k"_ns, "v&w"_ns);
  EXPECT_TRUE(isKind(ov::asId(attr), OVXMLAttribute::classObject()));
  OVXMLNode *plain = r->makeChildWithNamespace(nil, "p"_ns, nil);
  // Setting the namespace after creation is enough for the element to be written as a:p.
  plain->setNamespace(space);
  // The order of children is the order of creation. The attribute k was made after them but
  // appears in the start tag all the same.
  EXPECT_EQ(str(d->description()),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<r xmlns:a=\"urn:a\" k=\"v&amp;w\">AT&amp;T x &amp;lt; y<a:c>1 &lt; 2</a:c>xy<!--note--><?go now?><a:p/></r>\n");
  ov::LogCapture log;
  EXPECT_EQ(r->makeNamespaceHref("urn:b"_ns, "a"_ns), nil); // prefix already declared here
  EXPECT_EQ(t1->makeComment("no"_ns), nil);                   // a text node holds no children
  EXPECT_EQ(attr->makeChildWithNamespace(nil, "no"_ns, nil), nil);
  // One line for each of the three refused calls, in their order; the tree itself is not changed
  // by them.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Can't create OVXMLNamespace object",
                                                   "OVXMLNode - no data for initialization",
                                                   "OVXMLNode - no data for initialization"}));
  // Nodes made but never linked, and a replaced root, are freed with the
  // document (LeakSanitizer checks).
  d->makeNodeWithNamespace(nil, "loose"_ns, "text"_ns)->makeChildWithNamespace(nil, "kid"_ns, nil);
  // Replacing the root unlinks r but does not free it, so the wrapper r stays usable and can be
  // set again.
  OVXMLNode *r2 = d->makeNodeWithNamespace(nil, "r2"_ns, nil);
  d->setRoot(r2);
  EXPECT_EQ(str(d->root()->name()), "r2");
  d->setRoot(r); // back again: the same node is never freed twice
  d->setRoot(r);
  EXPECT_EQ(str(d->root()->name()), "r");
}

// A refused node raises an exception with a reason of its own. The document node counts as "not an
// element", and a node of another document is refused even if it is an element.
TEST(XMLTree, SetRootRefusesWhatIsNotAnElementOfThisDocument) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse("<r a=\"1\"><k/></r>");
  OVXMLDocument *other = OVXMLDocument::documentWithVersion("1.0"_ns);
  OVXMLNode *foreign = other->makeNodeWithNamespace(nil, "f"_ns, nil);
  struct Case {
    OVXMLNode *node;
    const char *reason;
  } cases[] = {
      {nullptr, "Attempt to set root of document to nil"},
      {d->root()->firstAttribute(), "Attempt to set root to a node that is not an element"},
      {d->root()->parent(), "Attempt to set root to a node that is not an element"},
      {foreign, "Attempt to set root to node from other document"},
  };
  for (const Case &c : cases) {
    try {
      d->setRoot(c.node);
      // Reached only when setRoot returns instead of throwing.
      ADD_FAILURE() << c.reason;
    } catch (ov::Exception &e) {
      EXPECT_EQ(str(e.name()), "NSInvalidArgumentException");
      EXPECT_EQ(str(e.reason()), c.reason);
    }
  }
  // The four refusals must have left the document as it was.
  EXPECT_EQ(str(d->root()->name()), "r");
  // A descendant may become the root; the old root stays the document's.
  d->setRoot(d->root()->firstChild());
  EXPECT_EQ(str(d->description()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<k/>\n");
}

// The old names still work and give the same nodes as the new ones, with a warning only at the
// first use of each.
TEST(XMLTree, DeprecatedNamesWarnOncePerOperation) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse(kDoc);
  OVXMLNode *r = d->root();
  ov::LogCapture log;
  EXPECT_TRUE(ov::send<OVXMLNode *>(r, OV_SEL(children))->isEqual(ov::asId(r->firstChild())));
  ov::send<OVXMLNode *>(r, OV_SEL(children));
  EXPECT_TRUE(ov::send<OVXMLNode *>(r->firstChildElement(), OV_SEL(prev))->isEqual(ov::asId(r->firstChild())));
  // Three messages were sent but children was used twice, so there are two lines.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING, use of deprecated method ... [OVXMLNode -children]",
                                                   "WARNING, use of deprecated method ... [OVXMLNode -prev]"}));
  log.clear();
  EXPECT_EQ(str(r->childElement()->name()), "x");
  EXPECT_EQ(str(r->doc()->root()->name()), "r");
  // r has no namespace of its own, so this call logs two lines: the warning and the one for the
  // missing namespace.
  EXPECT_EQ(r->ns(), nil);
  EXPECT_EQ(str(r->nsDefs()->prefix()), "p");
  EXPECT_EQ(r->propertiesAsDictionary()->count(), 2u);
  EXPECT_EQ(log.lines().size(), 6u); // five warnings and the nil namespace's line
}

TEST(XMLTree, DescriptionsAndWriting) {
  ov::AutoreleasePool pool;
  OVXMLDocument *d = parse("<r><a>\xc3\xa9</a></r>");
  // Writing a whole document indents nested elements, but a single node is written as it stands,
  // without declaration or added white space.
  EXPECT_EQ(str(d->description()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<r>\n  <a>\xc3\xa9</a>\n</r>\n");
  EXPECT_EQ(str(d->root()->firstChild()->description()), "<a>\xc3\xa9</a>");
  EXPECT_EQ(str(d->root()->firstChild()->firstChild()->description()), "\xc3\xa9");
  std::string path = ::testing::TempDir() + "ovxml_write.xml";
  ASSERT_TRUE(d->writeToFile(ns(path), YES));
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  // The file holds exactly the bytes of the description, declaration included.
  EXPECT_EQ(ss.str(), str(d->description()));
  // Removed here because the check below uses the same path to show that no file was written.
  std::remove(path.c_str());
  // Nothing to write: NO and no file.
  OVXMLDocument *empty = OVXMLDocument::alloc()->_initFrom(xmlNewDoc(nullptr), nil, YES);
  xmlDocPtr raw = static_cast<xmlDocPtr>(empty->lib());
  raw->type = XML_DOCUMENT_FRAG_NODE; // a kind the document writer does not write
  EXPECT_EQ(empty->description(), nil);
  EXPECT_FALSE(empty->writeToFile(ns(path), YES));
  EXPECT_FALSE(std::ifstream(path).good());
  // The type must be set back before the release, so that the record is freed as the document it
  // is.
  raw->type = XML_DOCUMENT_NODE;
  empty->release();
}

} // namespace
