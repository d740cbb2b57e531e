// Compatibility functions: named-file search, thread helpers, the standard
// library directories and decimals built from their parts.
#include <OrvaneBase/OVDebug.h>
#include <OrvaneBase/OVFunctions.h>

#include "OVObjCRuntime/OVAssertions.h"

NSString *OVFindNamedFile(NSArray *paths, NSString *aName, NSString *anExtension) {
  id manager = ov::send<id>(NSFileManager::classObject(), OV_SEL(defaultManager));
  OV_RUNTIME_ASSERT(aName != nullptr, "OVFindNamedFile", "Invalid parameter not satisfying: %s", "aName != nil");
  OV_RUNTIME_ASSERT(paths != nullptr, "OVFindNamedFile", "Invalid parameter not satisfying: %s", "paths != nil");
  OV_WARN_DEPRECATED_FUNCTION("deprecated ... trivial to code directly"_ns);
  // A replacement assertion handler may log and return: there is then
  // nothing to look for.
  if (!aName || !paths) return nullptr;
  NSString *name = anExtension ? ov::send<NSString *>(aName, OV_SEL(stringByAppendingPathExtension:), anExtension)
                               : aName;
  id directories = ov::send<id>(paths, OV_SEL(objectEnumerator));
  while (id directory = ov::send<id>(directories, OV_SEL(nextObject))) {
    NSString *path = ov::send<NSString *>(directory, OV_SEL(stringByAppendingPathComponent:), name);
    if (ov::send<BOOL>(manager, OV_SEL(fileExistsAtPath:), path)) return path;
  }
  return nullptr;
}

NSThread *OVCurrentThread(void) { return ov::send<NSThread *>(NSThread::classObject(), OV_SEL(currentThread)); }

NSMutableDictionary *OVCurrentThreadDictionary(void) {
  return ov::send<NSMutableDictionary *>(OVCurrentThread(), OV_SEL(threadDictionary));
}

NSArray *NSStandardLibraryPaths(void) {
  return NSSearchPathForDirectoriesInDomains(NSAllLibrariesDirectory, NSAllDomainsMask, YES);
}

void NSDecimalFromComponents(NSDecimal *result, unsigned long long mantissa, short exponent, BOOL negative) {
  if (!result) return;
  NSDecimalNumber *number = NSDecimalNumber::decimalNumberWithMantissa(mantissa, exponent, negative);
  *result = ov::send<NSDecimal>(number, OV_SEL(decimalValue));
}
