#pragma once

#include <Foundation/NSObjCRuntime.h>

/// The library's version, "major.minor.patch" (static storage, never freed).
OV_EXTERN_C OV_EXPORT const char *OVLibraryVersion(void);
