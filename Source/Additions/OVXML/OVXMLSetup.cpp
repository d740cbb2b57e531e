// The XML layer's one-time set-up (opening libxml2 and libxslt, libxml2's
// allocator, parser and libxslt initialisation), the cached UTF-8
// conversion, the type-name tables, the documents' orphan lists and the
// deprecation warning.
#include "OVXMLPrivate.h"

#include <OrvaneBase/OVDebug.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <Foundation/NSException.h>
#include <Foundation/NSMapTable.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ov::xml {

namespace {

// libxml2's memory functions: the runtime's allocation hooks called directly,
// so a failed allocation answers NULL to libxml2 (which then fails the parse)
// instead of ending the process, and nothing can unwind through libxml2.
void *xmlHookMalloc(size_t size) noexcept {
  try {
    return _objc_malloc(size ? size : 1);
  } catch (...) {
    return nullptr;
  }
}

void *xmlHookRealloc(void *mem, size_t size) noexcept {
  try {
    return _objc_realloc(mem, size ? size : 1);
  } catch (...) {
    return nullptr;
  }
}

void xmlHookFree(void *mem) noexcept {
  if (!mem) return;
  try {
    _objc_free(mem);
  } catch (...) {
  }
}

// A NUL-terminated copy; a null argument gives a fresh empty string.
char *xmlHookStrdup(const char *s) noexcept {
  size_t n = s ? strlen(s) : 0;
  char *copy = static_cast<char *>(xmlHookMalloc(n + 1));
  if (!copy) return nullptr;
  if (n) memcpy(copy, s, n);
  copy[n] = '\0';
  return copy;
}

using StringImp = id (*)(id, SEL, const char *);
id stringClass = nullptr;
SEL stringSel = nullptr;
StringImp stringImp = nullptr;
std::atomic<bool> ready{false}; // set up, the libraries open
bool opened = false;             // written once, inside the call_once
std::string openFailure;

NSMapTable *nodeTable = nullptr;
NSMapTable *attributeTable = nullptr;
NSMapTable *namespaceTable = nullptr;

NSMapTable *makeTable(const char *const *names, int first, int count) {
  NSMapTable *t = NSCreateMapTable(NSIntMapKeyCallBacks, NSNonRetainedObjectMapValueCallBacks, (NSUInteger)count);
  for (int i = 0; i < count; i++) {
    // Immortal strings: the tables hold them unretained for the whole process.
    NSString *name = ov_cast<NSString>(NSString::alloc()->initWithUTF8String(names[i]));
    NSMapInsert(t, reinterpret_cast<const void *>((intptr_t)(first + i)), name);
  }
  return t;
}

const char *const kNodeNames[] = {
    "XML_ELEMENT_NODE",       "XML_ATTRIBUTE_NODE",  "XML_TEXT_NODE",          "XML_CDATA_SECTION_NODE",
    "XML_ENTITY_REF_NODE",    "XML_ENTITY_NODE",     "XML_PI_NODE",            "XML_COMMENT_NODE",
    "XML_DOCUMENT_NODE",      "XML_DOCUMENT_TYPE_NODE", "XML_DOCUMENT_FRAG_NODE", "XML_NOTATION_NODE",
    "XML_HTML_DOCUMENT_NODE", "XML_DTD_NODE",        "XML_ELEMENT_DECL",       "XML_ATTRIBUTE_DECL",
    "XML_ENTITY_DECL"};
const char *const kAttributeNames[] = {
    "XML_ATTRIBUTE_CDATA",  "XML_ATTRIBUTE_ID",       "XML_ATTRIBUTE_IDREF",   "XML_ATTRIBUTE_IDREFS",
    "XML_ATTRIBUTE_ENTITY", "XML_ATTRIBUTE_ENTITIES", "XML_ATTRIBUTE_NMTOKEN", "XML_ATTRIBUTE_NMTOKENS",
    "XML_ATTRIBUTE_ENUMERATION", "XML_ATTRIBUTE_NOTATION"};
const char *const kNamespaceNames[] = {"XML_LOCAL_NAMESPACE"};

// libxml2's and libxslt's own initialisation, once they are open.
void initLibraries() {
  xmlFreeFunc f = nullptr;
  xmlMallocFunc m = nullptr;
  xmlReallocFunc r = nullptr;
  xmlStrdupFunc s = nullptr;
  // A program (or another library) that already chose libxml2's allocator
  // keeps it: switching under live blocks would free them with the wrong hook.
  if (xmlMemGet(&f, &m, &r, &s) == 0 && f == ::free && m == ::malloc && r == ::realloc)
    xmlMemSetup(&xmlHookFree, &xmlHookMalloc, &xmlHookRealloc, &xmlHookStrdup);
  xmlInitParser();
  xsltInit();
  // libxslt makes its extension mutex lazily on the first transformation or
  // stylesheet parse without a lock of its own; two threads doing their first
  // transformation at once would each make one (and one leaks). Making it here,
  // once, removes that race.
  xsltInitGlobals();
}

void runSetup() {
  opened = ov::libxml::open(&openFailure);
  if (opened) initLibraries();

  stringClass = reinterpret_cast<id>(NSString::classObject());
  stringSel = OV_SEL(stringWithUTF8String:);
  stringImp = reinterpret_cast<StringImp>(objc_msg_lookup(stringClass, stringSel));

  nodeTable = makeTable(kNodeNames, 1, (int)(sizeof kNodeNames / sizeof kNodeNames[0]));
  attributeTable = makeTable(kAttributeNames, 1, (int)(sizeof kAttributeNames / sizeof kAttributeNames[0]));
  namespaceTable = makeTable(kNamespaceNames, XML_LOCAL_NAMESPACE, 1);
  if (opened) ready.store(true, std::memory_order_release);
}

std::once_flag setupOnce;

} // namespace

void prepare() {
  if (__builtin_expect(ready.load(std::memory_order_acquire), 1)) return;
  std::call_once(setupOnce, &runSetup);
}

void setup() {
  if (__builtin_expect(ready.load(std::memory_order_acquire), 1)) return;
  std::call_once(setupOnce, &runSetup);
  if (!opened) ov::raise(NSInternalInconsistencyException, "%s", openFailure.c_str());
}

void setupFor(id self) {
  try {
    setup();
  } catch (...) {
    ov::send<void>(self, OV_SEL(release));
    throw;
  }
}

NSString *string(const xmlChar *s) {
  if (!s) return nil;
  prepare();
  return reinterpret_cast<NSString *>(stringImp(stringClass, stringSel, reinterpret_cast<const char *>(s)));
}

NSString *string(const xmlChar *s, size_t n) {
  if (!s) return nil;
  if (n > 0xffffffffu) ov::raise(NSInvalidArgumentException, "XML text of %zu bytes is too long", n);
  NSString *str = ov_cast<NSString>(NSString::alloc()->initWithBytes(s, (NSUInteger)n, NSUTF8StringEncoding));
  return autoreleased(str);
}

const xmlChar *utf8(NSString *s) {
  if (!s) return nullptr;
  const char *p = s->UTF8String();
  return reinterpret_cast<const xmlChar *>(p ? p : "");
}

NSMapTable *nodeTypeNames() {
  prepare();
  return nodeTable;
}
NSMapTable *attributeTypeNames() {
  prepare();
  return attributeTable;
}
NSMapTable *namespaceTypeNames() {
  prepare();
  return namespaceTable;
}

NSString *nameForType(NSMapTable *table, int type) {
  if (reinterpret_cast<const void *>((intptr_t)type) == NSNotAnIntMapKey) return nil;
  return static_cast<NSString *>(NSMapGet(table, reinterpret_cast<const void *>((intptr_t)type)));
}

int typeForName(NSMapTable *table, NSString *name) {
  NSMapEnumerator e = NSEnumerateMapTable(table);
  void *key = nullptr, *value = nullptr;
  int found = -1;
  while (NSNextMapEnumeratorPair(&e, &key, &value)) {
    if (ov::send<BOOL>(static_cast<NSString *>(value), OV_SEL(isEqual:), ov::asId(name))) {
      found = (int)(intptr_t)key;
      break;
    }
  }
  NSEndMapTableEnumeration(&e);
  return found;
}

// ---------------------------------------------------------------------------
// Orphans

namespace {

struct OrphanLists {
  std::mutex lock;
  std::unordered_map<xmlDocPtr, std::unordered_set<xmlNodePtr>> byDocument;
};

OrphanLists &orphans() {
  static OrphanLists *lists = new OrphanLists; // lives until the process ends
  return *lists;
}

} // namespace

void noteOrphan(xmlDocPtr doc, xmlNodePtr node) {
  if (!doc || !node) return;
  OrphanLists &o = orphans();
  std::lock_guard<std::mutex> g(o.lock);
  o.byDocument[doc].insert(node);
}

void freeDocument(xmlDocPtr doc) {
  if (!doc) return;
  std::unordered_set<xmlNodePtr> mine;
  {
    OrphanLists &o = orphans();
    std::lock_guard<std::mutex> g(o.lock);
    auto it = o.byDocument.find(doc);
    if (it != o.byDocument.end()) {
      mine.swap(it->second);
      o.byDocument.erase(it);
    }
  }
  // Before xmlFreeDoc: the nodes' names may live in the document's dictionary.
  for (xmlNodePtr n : mine)
    if (!n->parent) xmlFreeNode(n);
  xmlFreeDoc(doc);
}

void warnDeprecated(std::atomic<bool> &flag, id self, SEL sel) {
  if (!ov::firstTime(flag)) return;
  NSLog(OV_STR("WARNING, use of deprecated method ... [%@ -%@]"),
        NSStringFromClass(ov::send<Class>(self, OV_SEL(class))), NSStringFromSelector(sel));
}

} // namespace ov::xml
