// XSLT and XML text. First byte even: the rest is a stylesheet, compiled and
// applied to a fixed document (nil or a document that serialises). Odd: the
// rest is a document, copied by the identity stylesheet; its serialised
// form, copied again, serialises the same.
#include "FuzzXML.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  ovfuzz::Input in;
  NSData *rest = ovfuzz::nsdata(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    if (OVXMLDocument *d = OVXMLDocument::xsltTransformXml(ovfuzz::fixedDocumentText(), rest)) (void)d->description();
    return 0;
  }
  OVXMLDocument *d = OVXMLDocument::xsltTransformXml(rest, ovfuzz::identityStylesheet());
  if (!d) return 0;
  NSString *once = d->description();
  if (!once) return 0;
  NSData *text = once->dataUsingEncoding(NSUTF8StringEncoding);
  OVXMLDocument *again = OVXMLDocument::xsltTransformXml(text, ovfuzz::identityStylesheet());
  OV_FUZZ_CHECK(again != nil, ovfuzz::str(once));
  NSString *twice = again->description();
  OV_FUZZ_CHECK(twice && twice->isEqualToString(once), ovfuzz::str(once) + "----\n" + ovfuzz::str(twice));
  return 0;
}
