// The entity loader of XML parser contexts and the parameter-entity hook
// that keeps libxml2 from reading external entities on its own.
//
// External DTDs and entities are read only while the caller validates; a
// system identifier is resolved against the base of the text that names it
// (as libxml2's own resolver does); http and https are fetched only when the
// parser allows network entities, into a private temporary file that is
// unlinked as soon as libxml2 has opened it.
#include "OVSAXBridge.h"

#include <Foundation/NSAssertionHandler.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSCharacterSet.h>
#include <Foundation/NSData.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSURL.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace ov::xml {

namespace {

constexpr NSUInteger kMaxDownload = 10u * 1024 * 1024;

// "scheme" of "scheme:rest" (lower-cased), empty for a plain path.
std::string schemeOf(const char *s) {
  std::string out;
  for (const char *p = s; *p; p++) {
    char c = *p;
    if (c == ':') return out.size() >= 2 ? out : std::string();
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (p != s && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::string();
    out += (char)(c | 0x20);
  }
  return std::string();
}

bool isNetworkScheme(const std::string &scheme) { return !scheme.empty() && scheme != "file"; }

// The resource name of a system identifier: its path components joined by
// "_", ":" replaced by "+" ("dtd/a:b.dtd" gives "dtd_a+b.dtd"), without a
// leading "/" so that it always names an entry of the directory searched.
NSString *localNameOf(NSString *location) {
  NSArray *parts = location->pathComponents();
  NSString *joined = parts ? parts->componentsJoinedByString(OV_STR("_")) : location;
  NSString *local = joined->stringByReplacingOccurrencesOfString(OV_STR(":"), OV_STR("+"));
  while (local->hasPrefix(OV_STR("/"))) local = local->substringFromIndex(1);
  return local;
}

// The resource name for a public identifier of the library's own DTDs.
NSString *orvaneDTDName(NSString *entityId, NSUInteger prefixLength) {
  NSMutableString *n = ov_cast<NSMutableString>(ov::send<id>(entityId, OV_SEL(mutableCopy)));
  ov::Ref<NSMutableString> hold = ov::adopt(n);
  n->deleteCharactersInRange(NSMakeRange(0, prefixLength));
  NSRange slash = n->rangeOfString(OV_STR("/"));
  if (slash.location != NSNotFound) n->deleteCharactersInRange(NSMakeRange(slash.location, n->length() - slash.location));
  NSString *out = n->stringByReplacingOccurrencesOfString(OV_STR("."), OV_STR("_"));
  NSCharacterSet *ws = NSCharacterSet::whitespaceCharacterSet();
  NSMutableString *res = NSMutableString::stringWithCapacity(out->length());
  for (NSUInteger i = 0; i < out->length(); i++) {
    unichar c = out->characterAtIndex(i);
    if (ws->characterIsMember(c)) c = '-';
    res->appendString(NSString::stringWithCharacters(&c, 1));
  }
  return res;
}

NSString *nonEmpty(NSString *s) { return s && s->length() > 0 ? s : nil; }

// Downloads `url` into a new file of the temporary directory; the path, or
// nil. The caller unlinks it.
NSString *download(NSURL *url, NSString *local) {
  NSData *data = url->resourceDataUsingCache(NO);
  if (!data || data->length() == 0 || data->length() > kMaxDownload) return nil;
  std::string prefix = local ? local->UTF8String() : "entity";
  if (prefix.size() > NAME_MAX - 16) prefix.resize(NAME_MAX - 16);
  for (char &c : prefix)
    if (c == '/') c = '_';
  NSString *dir = NSTemporaryDirectory();
  std::string templ = std::string(dir ? dir->fileSystemRepresentation() : "/tmp") + "/" + prefix + ".XXXXXX";
  int fd = mkstemp(templ.data());
  if (fd < 0) return nil;
  const char *p = static_cast<const char *>(data->bytes());
  size_t left = data->length();
  bool ok = true;
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= (size_t)w;
  }
  close(fd);
  if (!ok) {
    unlink(templ.c_str());
    return nil;
  }
  return NSString::stringWithUTF8String(templ.c_str());
}

bool networkAllowed(xmlParserCtxtPtr ctxt) {
  Frame *f = currentFrame();
  if (ParseState *st = f ? stateOf(f->parser) : nullptr) return st->allowNetwork;
  return (ctxt->options & XML_PARSE_NONET) == 0;
}

xmlParserInputPtr loadEntity(xmlParserCtxtPtr ctxt, const xmlChar *eid, const xmlChar *url) {
  if (!url) return nullptr;
  // Only a validating parse reads DTDs and external entities.
  if (!ctxt->validate) return nullptr;
  OVSAXHandler *h = handlerOf(ctxt);
  bool network = networkAllowed(ctxt);
  NSString *entityId = string(eid);
  NSString *raw = string(url);
  if (!raw) return nullptr;

  const xmlChar *base = nullptr;
  if (ctxt->input && ctxt->input->filename) base = reinterpret_cast<const xmlChar *>(ctxt->input->filename);
  else if (ctxt->directory) base = reinterpret_cast<const xmlChar *>(ctxt->directory);
  xmlChar *resolved = xmlBuildURI(url, base);
  NSString *location = resolved ? string(resolved) : raw;
  if (resolved) xmlFree(resolved);
  if (!location) location = raw;
  NSString *local = localNameOf(raw);

  NSString *found = h ? nonEmpty(h->loadEntity(entityId, location)) : nil;
  if (!found) found = nonEmpty(OVXMLParser::loadEntity(entityId, location));
  NSString *prefix = OV_STR("-//Orvane//DTD ");
  if (!found && entityId && entityId->hasPrefix(prefix)) {
    NSString *dtd = orvaneDTDName(entityId, prefix->length());
    NSBundle *b = NSBundle::bundleForClass(NSClassFromString(OV_STR("OVXMLNode")));
    found = b ? nonEmpty(b->pathForResource(dtd, OV_STR("dtd"), OV_STR("DTDs"))) : nil;
    if (!found) NSLog(OV_STR("unable to find Orvane DTD - '%@' for '%s'"), dtd, reinterpret_cast<const char *>(eid));
  }
  if (!found && local->length() > 0) {
    if (NSBundle *mb = NSBundle::mainBundle()) found = nonEmpty(mb->pathForResource(local, OV_STR(""), OV_STR("DTDs")));
    Class bundle = NSBundle::classObject();
    if (!found && ov::send<BOOL>(bundle, OV_SEL(respondsToSelector:), OV_SEL(pathForLibraryResource:ofType:inDirectory:)))
      found = nonEmpty(ov::send<NSString *>(bundle, OV_SEL(pathForLibraryResource:ofType:inDirectory:), local, OV_STR(""),
                                            OV_STR("DTDs")));
  }
  NSString *temporary = nil;
  if (!found) {
    std::string scheme = schemeOf(location->UTF8String());
    if (scheme.empty()) {
      found = location;
    } else if (scheme == "file") {
      NSURL *u = NSURL::URLWithString(location);
      found = u ? nonEmpty(u->path()) : nil;
    } else if (network && (scheme == "http" || scheme == "https")) {
      if (NSURL *u = NSURL::URLWithString(location)) found = temporary = download(u, local);
    }
  }
  if (found && found->length() > 0) {
    const char *path = found->fileSystemRepresentation();
    // libxml2 opens URLs itself: a path from a hook that names one obeys the
    // same network rule.
    if (path && (network || !isNetworkScheme(schemeOf(path)))) {
      xmlParserInputPtr input = xmlNewInputFromFile(ctxt, path);
      if (temporary) unlink(path);
      return input;
    }
  }
  NSLog(OV_STR("don't know how to load entity '%s' id '%s'"), reinterpret_cast<const char *>(url),
        eid ? reinterpret_cast<const char *>(eid) : "(null)");
  return nullptr;
}

} // namespace

xmlParserInputPtr loadEntityFunction(void *ctx, const xmlChar *publicId, const xmlChar *systemId) noexcept {
  return guarded(ctx, (xmlParserInputPtr) nullptr, [&]() -> xmlParserInputPtr {
    if (!ctx)
      NSAssertionHandler::currentHandler()->handleFailureInFunction(OV_STR("loadEntityFunction"),
                                                                    NSString::stringWithUTF8String(__FILE__), __LINE__,
                                                                    OV_STR("No Context"));
    return loadEntity(static_cast<xmlParserCtxtPtr>(ctx), publicId, systemId);
  });
}

xmlEntityPtr parameterEntityHook(void *ctx, const xmlChar *n) noexcept {
  return guarded(ctx, (xmlEntityPtr) nullptr, [&]() -> xmlEntityPtr {
    auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    OVSAXHandler *h = handlerOf(ctxt);
    auto *table = h ? static_cast<xmlSAXHandler *>(h->_lib) : nullptr;
    getParameterEntitySAXFunc lookup = table ? table->getParameterEntity : nullptr;
    xmlEntityPtr ent = lookup ? lookup(ctx, n) : nullptr;
    if (ent && ent->etype == XML_EXTERNAL_PARAMETER_ENTITY && !ent->content && !ctxt->validate) {
      ent->content = xmlStrdup(reinterpret_cast<const xmlChar *>(""));
      ent->length = 0;
    }
    return ent;
  });
}

} // namespace ov::xml
