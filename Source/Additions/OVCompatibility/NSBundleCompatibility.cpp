// NSBundle compatibility (category OVCompatibility): resources looked up in
// the library directories of every domain, the user's first.
#include <OrvaneBase/OVCompatibility.h>

NSString *pathForLibraryResource(Class self, NSString *name, NSString *ofType, NSString *inDirectory) {
  id directories =
      ov::send<id>(NSSearchPathForDirectoriesInDomains(NSLibraryDirectory, NSAllDomainsMask, YES), OV_SEL(objectEnumerator));
  while (id directory = ov::send<id>(directories, OV_SEL(nextObject))) {
    // A library directory that does not exist gives no bundle and is skipped.
    id bundle = ov::send<id>(self, OV_SEL(bundleWithPath:), directory);
    if (!bundle) continue;
    NSString *path =
        ov::send<NSString *>(bundle, OV_SEL(pathForResource:ofType:inDirectory:), name, ofType, inDirectory);
    if (path) return path;
  }
  return nullptr;
}

OV_REGISTER_CATEGORY(NSBundle, OVCompatibility) {
  cat.classFunction<&pathForLibraryResource>("pathForLibraryResource:ofType:inDirectory:");
}
