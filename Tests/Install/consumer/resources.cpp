// Library resources of an installed copy: prints the path the library
// resource search gives for the shipped catalogue DTD, then whether an absent
// resource gives nil.
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>

int main() {
  ov::AutoreleasePool pool;
  NSString *dtd = pathForLibraryResource(NSBundle::classObject(), "catalog-1_0"_ns, "dtd"_ns, "DTDs"_ns);
  NSString *absent = pathForLibraryResource(NSBundle::classObject(), "no-such-dtd"_ns, "dtd"_ns, "DTDs"_ns);
  printf("%s %s\n", dtd ? dtd->UTF8String() : "(none)", absent ? absent->UTF8String() : "(none)");
  return dtd && !absent ? 0 : 1;
}
