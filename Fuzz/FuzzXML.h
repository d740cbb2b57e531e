// XML helpers of the fuzz programs: a fixed document to query and the
// identity stylesheet, which turns any XML text into a document.
#pragma once

#include "FuzzSupport.h"

#include <OrvaneBase/OVXML.h>

namespace ovfuzz {

inline NSData *identityStylesheet() {
  static const char text[] =
      "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
      "<xsl:template match='@*|node()'><xsl:copy><xsl:apply-templates select='@*|node()'/></xsl:copy>"
      "</xsl:template></xsl:stylesheet>";
  return NSData::dataWithBytesNoCopy(const_cast<char *>(text), sizeof text - 1, NO);
}

inline NSData *fixedDocumentText() {
  static const char text[] = "<?xml version='1.0'?><shop xmlns:x='urn:x' id='s1'><!-- c --><item n='1' x:k='v'>a"
                             "<b>bold</b></item><item n='2'>&lt;two&gt;</item><?pi data?><empty/>"
                             "<x:item>3.5</x:item><![CDATA[raw]]></shop>";
  return NSData::dataWithBytesNoCopy(const_cast<char *>(text), sizeof text - 1, NO);
}

// The fixed document, made once and kept.
inline OVXMLDocument *fixedDocument() {
  static OVXMLDocument *doc = [] {
    ov::AutoreleasePool pool;
    OVXMLDocument *d = OVXMLDocument::xsltTransformXml(fixedDocumentText(), identityStylesheet());
    if (!d) broken("the fixed document does not parse");
    return ov_cast<OVXMLDocument>(d->retain());
  }();
  return doc;
}

} // namespace ovfuzz
