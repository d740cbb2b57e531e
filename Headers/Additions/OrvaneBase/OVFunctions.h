// Compatibility functions: named-file search, the current thread and its
// dictionary, the standard library directories and decimals from their parts.
// All have C linkage.
#pragma once

#include <Foundation/Foundation.h>
#include <Foundation/NSDecimalNumber.h>

struct NSThread;
struct NSMutableDictionary;

/// The first `<directory>/<aName>[.<anExtension>]` of `paths` (in enumeration
/// order) that exists, or nil (autoreleased). A nil `aName` or `paths` fails
/// through the assertion handler. Deprecated: warns once per process.
OV_EXTERN_C OV_EXPORT NSString *OVFindNamedFile(NSArray *paths, NSString *aName, NSString *anExtension);

/// The calling thread's NSThread (not owned by the caller).
OV_EXTERN_C OV_EXPORT NSThread *OVCurrentThread(void);

/// The calling thread's dictionary (not owned by the caller).
OV_EXTERN_C OV_EXPORT NSMutableDictionary *OVCurrentThreadDictionary(void);

/// Every library directory of every domain, tildes expanded (an autoreleased
/// array of paths).
OV_EXTERN_C OV_EXPORT NSArray *NSStandardLibraryPaths(void);

/// Stores mantissa x 10^exponent, negated when `negative`, in *result. An
/// exponent beyond the decimal's 8-bit range is brought into it where the
/// value allows, otherwise the result is not a number.
OV_EXTERN_C OV_EXPORT void NSDecimalFromComponents(NSDecimal *result, unsigned long long mantissa, short exponent,
                                                   BOOL negative);
