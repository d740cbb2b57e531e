// Compatibility additions to framework classes (category OVCompatibility).
// C++ faces are free functions taking the receiver first.
#pragma once

#include <Foundation/Foundation.h>

struct NSProcessInfo;
struct NSMutableSet;

// ---------------------------------------------------------------- NSString
// YES for "YES" or "true" in any case, otherwise whether -intValue is not 0.
OV_EXPORT BOOL boolValue(NSString *self);
// -substringWithRange: under its older name.
OV_EXPORT NSString *substringFromRange(NSString *self, NSRange range);

// ---------------------------------------------------------------- NSProcessInfo
// The debug levels given as "--ZEM-Debug=<level>" arguments. Built from the
// arguments on the first call and kept for the life of the process (the
// caller does not own it).
OV_EXPORT NSMutableSet *debugSet(NSProcessInfo *self);

// ---------------------------------------------------------------- NSObject
// YES for an instance, NO for a class.
OV_EXPORT BOOL isInstance(id self);
// +notImplemented: raises NSGenericException; never returns.
[[noreturn]] OV_EXPORT id notImplemented(Class self, SEL selector);
