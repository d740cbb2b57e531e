// NSError additions (category OVCategories): error objects for errno values.
#include <OrvaneBase/OVCategories.h>

#include <Foundation/NSDictionary.h>

#include <cerrno>
#include <string.h>

NSError *_systemError(Class cls, int code) {
  char buffer[256];
  const char *text = strerror_r(code, buffer, sizeof buffer);
  const Class stringClass = NSString::classObject();
  NSString *description = ov::send<NSString *>(
      stringClass, OV_SEL(stringWithCString:encoding:), text,
      ov::send<NSStringEncoding>(stringClass, OV_SEL(defaultCStringEncoding)));
  // A message the default C-string encoding cannot hold is kept as UTF-8
  // rather than dropped from the user info.
  if (!description) description = NSString::stringWithUTF8String(text);
  if (!description) description = NSString::stringWithFormat("Unknown error %d"_ns, code);
  NSMutableDictionary *info = NSMutableDictionary::dictionaryWithObjectsAndKeys(
      ov::asId(description), ov::asId(NSLocalizedDescriptionKey), nullptr);
  return ov::send<NSError *>(cls, OV_SEL(errorWithDomain:code:userInfo:), NSPOSIXErrorDomain, NSInteger(code),
                             info);
}

NSError *_last(Class cls) {
  const int code = errno;  // before any call can change it
  return ov::send<NSError *>(cls, OV_SEL(_systemError:), code);
}

OV_REGISTER_CATEGORY(NSError, OVCategories) {
  cat.classFunction<&_last>("_last");
  cat.classFunction<&_systemError>("_systemError:");
}
