// libxml2 and libxslt, opened on first use rather than linked: a program that
// never parses, builds or transforms XML does not pay for mapping and
// relocating them (and what they link: zlib, liblzma, ICU) at start-up.
//
// Their functions are reached through one table of function pointers. The
// names used by the XML layer (xmlParseChunk, xsltApplyStylesheetUser ...)
// are macros that go through the table, so code is written against the
// libraries' ordinary C interface and a call costs one indirect call, as
// through the PLT. Every field starts out as a stub that runs the XML
// layer's set-up (ov::xml::setup(), which opens both libraries and fills
// the whole table) and forwards the call, so no call can reach a null
// pointer or run before the set-up; when the libraries cannot be opened the
// set-up raises NSInternalInconsistencyException with the loader's sentence.
// A program that links libxml2 itself shares the one instance: dlopen of a
// loaded soname answers that object.
//
// The libraries' headers stay the source of types, constants and structure
// layouts. Include this header (through OVXMLPrivate.h) instead of them, and
// before any libxml2 or libxslt header it does not include: once the macros
// below are defined, the libraries' declarations of the same names would no
// longer read. A new function gets one line in one of the lists below and
// one macro at the end.
#pragma once

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/uri.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <libxslt/extensions.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <atomic>
#include <string>

// libxml2's allocator globals: accessor functions when its allocation hooks
// are per thread, plain variables otherwise (then in the variable list).
#ifdef LIBXML_THREAD_ALLOC_ENABLED
#define OV_LIBXML_ALLOCATOR_FUNCTIONS(X) X(__xmlFree)
#else
#define OV_LIBXML_ALLOCATOR_FUNCTIONS(X)
#endif

// Functions of libxml2.
#define OV_LIBXML_FUNCTIONS(X)                                                                     \
  OV_LIBXML_ALLOCATOR_FUNCTIONS(X)                                                                 \
  X(htmlCreatePushParserCtxt)                                                                      \
  X(htmlCtxtUseOptions)                                                                            \
  X(htmlFreeParserCtxt)                                                                            \
  X(htmlParseChunk)                                                                                \
  X(xmlAddChild)                                                                                   \
  X(xmlAllocOutputBuffer)                                                                          \
  X(xmlBuildURI)                                                                                   \
  X(xmlCopyDoc)                                                                                    \
  X(xmlCreatePushParserCtxt)                                                                       \
  X(xmlCtxtUseOptions)                                                                             \
  X(xmlDictOwns)                                                                                   \
  X(xmlDocDumpFormatMemoryEnc)                                                                     \
  X(xmlDocGetRootElement)                                                                          \
  X(xmlDocSetRootElement)                                                                          \
  X(xmlFreeDoc)                                                                                    \
  X(xmlFreeEnumeration)                                                                            \
  X(xmlFreeNode)                                                                                   \
  X(xmlFreeParserCtxt)                                                                             \
  X(xmlInitParser)                                                                                 \
  X(xmlMemGet)                                                                                     \
  X(xmlMemSetup)                                                                                   \
  X(xmlNewComment)                                                                                 \
  X(xmlNewDoc)                                                                                     \
  X(xmlNewDocRawNode)                                                                              \
  X(xmlNewInputFromFile)                                                                           \
  X(xmlNewNs)                                                                                      \
  X(xmlNewPI)                                                                                      \
  X(xmlNewProp)                                                                                    \
  X(xmlNewText)                                                                                    \
  X(xmlNewTextChild)                                                                               \
  X(xmlNodeDumpOutput)                                                                             \
  X(xmlNodeGetContent)                                                                             \
  X(xmlOutputBufferClose)                                                                          \
  X(xmlOutputBufferFlush)                                                                          \
  X(xmlOutputBufferGetContent)                                                                     \
  X(xmlOutputBufferGetSize)                                                                        \
  X(xmlParseChunk)                                                                                 \
  X(xmlResetError)                                                                                 \
  X(xmlSAX2Characters)                                                                             \
  X(xmlSAX2EndDocument)                                                                            \
  X(xmlSAX2GetColumnNumber)                                                                        \
  X(xmlSAX2GetLineNumber)                                                                          \
  X(xmlSAX2GetPublicId)                                                                            \
  X(xmlSAX2GetSystemId)                                                                            \
  X(xmlSAX2HasExternalSubset)                                                                      \
  X(xmlSAX2HasInternalSubset)                                                                      \
  X(xmlSAX2IgnorableWhitespace)                                                                    \
  X(xmlSAX2InitHtmlDefaultSAXHandler)                                                              \
  X(xmlSAX2StartDocument)                                                                          \
  X(xmlSAXVersion)                                                                                 \
  X(xmlSetNs)                                                                                      \
  X(xmlSetProp)                                                                                    \
  X(xmlStopParser)                                                                                 \
  X(xmlStrEqual)                                                                                   \
  X(xmlStrdup)                                                                                     \
  X(xmlStrlen)                                                                                     \
  X(xmlXPathCastToString)                                                                          \
  X(xmlXPathCompiledEval)                                                                          \
  X(xmlXPathCtxtCompile)                                                                           \
  X(xmlXPathFreeCompExpr)                                                                          \
  X(xmlXPathFreeContext)                                                                           \
  X(xmlXPathFreeObject)                                                                            \
  X(xmlXPathNewContext)

// Functions of libxslt.
#define OV_LIBXSLT_FUNCTIONS(X)                                                                    \
  X(xsltApplyStylesheetUser)                                                                       \
  X(xsltFreeSecurityPrefs)                                                                         \
  X(xsltFreeStylesheet)                                                                            \
  X(xsltFreeTransformContext)                                                                      \
  X(xsltInit)                                                                                      \
  X(xsltInitGlobals)                                                                               \
  X(xsltNewSecurityPrefs)                                                                          \
  X(xsltNewTransformContext)                                                                       \
  X(xsltNextImport)                                                                                \
  X(xsltParseStylesheetDoc)                                                                        \
  X(xsltSaveResultToString)                                                                        \
  X(xsltSecurityForbid)                                                                            \
  X(xsltSetCtxtSecurityPrefs)                                                                      \
  X(xsltSetSecurityPrefs)                                                                          \
  X(xsltSetTransformErrorFunc)

namespace ov::libxml {

// One field per function, named f_<name>, its type read from the library's
// own declaration; f_xmlFree holds the address of libxml2's variable (read
// at every use: xmlMemSetup changes it). A few of the types carry attributes
// (alloc_size on the allocator types) that a template argument cannot keep;
// they only inform warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
struct Api {
#define OV_LIBXML_FIELD(name) std::atomic<decltype(&::name)> f_##name;
  OV_LIBXML_FUNCTIONS(OV_LIBXML_FIELD)
  OV_LIBXSLT_FUNCTIONS(OV_LIBXML_FIELD)
#undef OV_LIBXML_FIELD
#ifndef LIBXML_THREAD_ALLOC_ENABLED
  std::atomic<xmlFreeFunc *> f_xmlFree;
#endif
};
#pragma GCC diagnostic pop

extern Api table;

// Opens libxml2 and libxslt and fills the whole table, or leaves it as it
// was and answers false with the loader's sentence in *why. Called once, by
// ov::xml::setup(), which everything else goes through.
bool open(std::string *why);

} // namespace ov::libxml

// The table is filled once, with release stores; an acquire load is a plain
// load on the hosts this builds for.
#define OV_LIBXML_CALL(name) (ov::libxml::table.f_##name.load(std::memory_order_acquire))

#ifndef LIBXML_THREAD_ALLOC_ENABLED
#undef xmlFree
#define xmlFree (*OV_LIBXML_CALL(xmlFree))
#else
#define __xmlFree OV_LIBXML_CALL(__xmlFree)
#endif
#define htmlCreatePushParserCtxt OV_LIBXML_CALL(htmlCreatePushParserCtxt)
#define htmlCtxtUseOptions OV_LIBXML_CALL(htmlCtxtUseOptions)
#define htmlFreeParserCtxt OV_LIBXML_CALL(htmlFreeParserCtxt)
#define htmlParseChunk OV_LIBXML_CALL(htmlParseChunk)
#define xmlAddChild OV_LIBXML_CALL(xmlAddChild)
#define xmlAllocOutputBuffer OV_LIBXML_CALL(xmlAllocOutputBuffer)
#define xmlBuildURI OV_LIBXML_CALL(xmlBuildURI)
#define xmlCopyDoc OV_LIBXML_CALL(xmlCopyDoc)
#define xmlCreatePushParserCtxt OV_LIBXML_CALL(xmlCreatePushParserCtxt)
#define xmlCtxtUseOptions OV_LIBXML_CALL(xmlCtxtUseOptions)
#define xmlDictOwns OV_LIBXML_CALL(xmlDictOwns)
#define xmlDocDumpFormatMemoryEnc OV_LIBXML_CALL(xmlDocDumpFormatMemoryEnc)
#define xmlDocGetRootElement OV_LIBXML_CALL(xmlDocGetRootElement)
#define xmlDocSetRootElement OV_LIBXML_CALL(xmlDocSetRootElement)
#define xmlFreeDoc OV_LIBXML_CALL(xmlFreeDoc)
#define xmlFreeEnumeration OV_LIBXML_CALL(xmlFreeEnumeration)
#define xmlFreeNode OV_LIBXML_CALL(xmlFreeNode)
#define xmlFreeParserCtxt OV_LIBXML_CALL(xmlFreeParserCtxt)
#define xmlInitParser OV_LIBXML_CALL(xmlInitParser)
#define xmlMemGet OV_LIBXML_CALL(xmlMemGet)
#define xmlMemSetup OV_LIBXML_CALL(xmlMemSetup)
#define xmlNewComment OV_LIBXML_CALL(xmlNewComment)
#define xmlNewDoc OV_LIBXML_CALL(xmlNewDoc)
#define xmlNewDocRawNode OV_LIBXML_CALL(xmlNewDocRawNode)
#define xmlNewInputFromFile OV_LIBXML_CALL(xmlNewInputFromFile)
#define xmlNewNs OV_LIBXML_CALL(xmlNewNs)
#define xmlNewPI OV_LIBXML_CALL(xmlNewPI)
#define xmlNewProp OV_LIBXML_CALL(xmlNewProp)
#define xmlNewText OV_LIBXML_CALL(xmlNewText)
#define xmlNewTextChild OV_LIBXML_CALL(xmlNewTextChild)
#define xmlNodeDumpOutput OV_LIBXML_CALL(xmlNodeDumpOutput)
#define xmlNodeGetContent OV_LIBXML_CALL(xmlNodeGetContent)
#define xmlOutputBufferClose OV_LIBXML_CALL(xmlOutputBufferClose)
#define xmlOutputBufferFlush OV_LIBXML_CALL(xmlOutputBufferFlush)
#define xmlOutputBufferGetContent OV_LIBXML_CALL(xmlOutputBufferGetContent)
#define xmlOutputBufferGetSize OV_LIBXML_CALL(xmlOutputBufferGetSize)
#define xmlParseChunk OV_LIBXML_CALL(xmlParseChunk)
#define xmlResetError OV_LIBXML_CALL(xmlResetError)
#define xmlSAX2Characters OV_LIBXML_CALL(xmlSAX2Characters)
#define xmlSAX2EndDocument OV_LIBXML_CALL(xmlSAX2EndDocument)
#define xmlSAX2GetColumnNumber OV_LIBXML_CALL(xmlSAX2GetColumnNumber)
#define xmlSAX2GetLineNumber OV_LIBXML_CALL(xmlSAX2GetLineNumber)
#define xmlSAX2GetPublicId OV_LIBXML_CALL(xmlSAX2GetPublicId)
#define xmlSAX2GetSystemId OV_LIBXML_CALL(xmlSAX2GetSystemId)
#define xmlSAX2HasExternalSubset OV_LIBXML_CALL(xmlSAX2HasExternalSubset)
#define xmlSAX2HasInternalSubset OV_LIBXML_CALL(xmlSAX2HasInternalSubset)
#define xmlSAX2IgnorableWhitespace OV_LIBXML_CALL(xmlSAX2IgnorableWhitespace)
#define xmlSAX2InitHtmlDefaultSAXHandler OV_LIBXML_CALL(xmlSAX2InitHtmlDefaultSAXHandler)
#define xmlSAX2StartDocument OV_LIBXML_CALL(xmlSAX2StartDocument)
#define xmlSAXVersion OV_LIBXML_CALL(xmlSAXVersion)
#define xmlSetNs OV_LIBXML_CALL(xmlSetNs)
#define xmlSetProp OV_LIBXML_CALL(xmlSetProp)
#define xmlStopParser OV_LIBXML_CALL(xmlStopParser)
#define xmlStrEqual OV_LIBXML_CALL(xmlStrEqual)
#define xmlStrdup OV_LIBXML_CALL(xmlStrdup)
#define xmlStrlen OV_LIBXML_CALL(xmlStrlen)
#define xmlXPathCastToString OV_LIBXML_CALL(xmlXPathCastToString)
#define xmlXPathCompiledEval OV_LIBXML_CALL(xmlXPathCompiledEval)
#define xmlXPathCtxtCompile OV_LIBXML_CALL(xmlXPathCtxtCompile)
#define xmlXPathFreeCompExpr OV_LIBXML_CALL(xmlXPathFreeCompExpr)
#define xmlXPathFreeContext OV_LIBXML_CALL(xmlXPathFreeContext)
#define xmlXPathFreeObject OV_LIBXML_CALL(xmlXPathFreeObject)
#define xmlXPathNewContext OV_LIBXML_CALL(xmlXPathNewContext)
#define xsltApplyStylesheetUser OV_LIBXML_CALL(xsltApplyStylesheetUser)
#define xsltFreeSecurityPrefs OV_LIBXML_CALL(xsltFreeSecurityPrefs)
#define xsltFreeStylesheet OV_LIBXML_CALL(xsltFreeStylesheet)
#define xsltFreeTransformContext OV_LIBXML_CALL(xsltFreeTransformContext)
#define xsltInit OV_LIBXML_CALL(xsltInit)
#define xsltInitGlobals OV_LIBXML_CALL(xsltInitGlobals)
#define xsltNewSecurityPrefs OV_LIBXML_CALL(xsltNewSecurityPrefs)
#define xsltNewTransformContext OV_LIBXML_CALL(xsltNewTransformContext)
#define xsltNextImport OV_LIBXML_CALL(xsltNextImport)
#define xsltParseStylesheetDoc OV_LIBXML_CALL(xsltParseStylesheetDoc)
#define xsltSaveResultToString OV_LIBXML_CALL(xsltSaveResultToString)
#define xsltSecurityForbid OV_LIBXML_CALL(xsltSecurityForbid)
#define xsltSetCtxtSecurityPrefs OV_LIBXML_CALL(xsltSetCtxtSecurityPrefs)
#define xsltSetSecurityPrefs OV_LIBXML_CALL(xsltSetSecurityPrefs)
#define xsltSetTransformErrorFunc OV_LIBXML_CALL(xsltSetTransformErrorFunc)
