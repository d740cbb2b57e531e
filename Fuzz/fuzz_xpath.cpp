// XPath: any expression, compiled and evaluated against a fixed document,
// answers nil or a result whose string value exists, the same every time;
// each node of a node set can be read.
#include "FuzzXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  NSString *expr = ovfuzz::text(data, size);
  if (!expr) return 0;
  OVXMLDocument *doc = ovfuzz::fixedDocument();
  OVXPathContext *ctx = ov_cast<OVXPathContext>(OVXPathContext::alloc()->initWithDocument(doc)->autorelease());
  OVXPathObject *first = ctx->evaluateExpression(expr);
  OVXPathObject *second = ctx->evaluateExpression(expr);
  OV_FUZZ_CHECK((first == nil) == (second == nil));
  if (!first) return 0;
  NSString *a = first->stringValue(), *b = second->stringValue();
  OV_FUZZ_CHECK(a && b && a->isEqualToString(b), ovfuzz::str(a) + " / " + ovfuzz::str(b));
  if (ovfuzz::isKind(ov::asId(first), OVXPathNodeSet::classObject())) {
    OVXPathNodeSet *set = ov_cast<OVXPathNodeSet>(ov::asId(first));
    for (unsigned i = 0, n = set->count(); i < n && i < 64; i++) {
      OVXMLNode *node = set->nodeAtIndex(i);
      OV_FUZZ_CHECK(node != nil);
      (void)node->content();
      (void)node->stringValue();
    }
  }
  return 0;
}
