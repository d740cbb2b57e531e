/*
 * Lets C and C++ callers read the library version as text.
 */
#pragma once

#include <Foundation/NSObjCRuntime.h>

OV_EXTERN_C OV_EXPORT const char *OVLibraryVersion(void);
