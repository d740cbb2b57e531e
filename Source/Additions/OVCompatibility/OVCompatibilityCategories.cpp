// Compatibility additions (category OVCompatibility): receiver kind and the
// class-level refusal on NSObject; boolean reading and -substringFromRange:
// on NSString.
#include <OrvaneBase/OVCompatibility.h>

BOOL isInstance(id self) {
  // The receiver's class record describes a class (0x1) for an instance and
  // a metaclass (0x2) for a class object.
  return self && (self->isa->info & CLS_CLASS) ? YES : NO;
}

id notImplemented(Class self, SEL selector) {
  ov::raise(NSGenericException, "method %s not implemented in %s(class)",
            selector ? sel_getName(selector) : "(null)", self->name);
}

BOOL boolValue(NSString *self) {
  if (ov::send<NSComparisonResult>(self, OV_SEL(caseInsensitiveCompare:), "YES"_ns) == NSOrderedSame ||
      ov::send<NSComparisonResult>(self, OV_SEL(caseInsensitiveCompare:), "true"_ns) == NSOrderedSame)
    return YES;
  return ov::send<int>(self, OV_SEL(intValue)) != 0 ? YES : NO;
}

NSString *substringFromRange(NSString *self, NSRange range) {
  return ov::send<NSString *>(self, OV_SEL(substringWithRange:), range);
}

OV_REGISTER_CATEGORY(NSObject, OVCompatibility) {
  cat.function<&isInstance>("isInstance");
  cat.classFunction<static_cast<id (*)(Class, SEL)>(&notImplemented)>("notImplemented:");
}

OV_REGISTER_CATEGORY(NSString, OVCompatibility) {
  cat.function<&boolValue>("boolValue");
  cat.function<&substringFromRange>("substringFromRange:");
}
