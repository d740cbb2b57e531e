// A program built against an installed copy of the libraries.
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>
#include <cstring>
#include <string>

int main() {
  ov::AutoreleasePool pool;
  NSString *s = NSString::stringWithFormat("%d %@"_ns, 3, "ok"_ns);
  NSBundle *b = NSBundle::bundleForClass(NSObject::classObject());
  NSString *locale = b ? b->pathForResource("Locale"_ns, "encodings"_ns, "Languages"_ns) : nullptr;
  // XML: the library opens libxml2 itself; the consumer links neither it nor libxslt.
  OVXMLParser *parser = OVXMLParser::parserWithData(NSData::dataWithBytes("<a>b</a>", 8));
  OVXMLDocument *doc = parser && parser->parse() ? parser->document() : nullptr;
  OVXMLNode *root = doc ? doc->root() : nullptr;
  NSString *name = root ? root->name() : nullptr;
  bool xml = name && strcmp(name->UTF8String(), "a") == 0;
  printf("%s %s\n", s->UTF8String(), locale ? locale->UTF8String() : "(no resources)");
  return strcmp(s->UTF8String(), "3 ok") == 0 && locale && xml ? 0 : 1;
}
