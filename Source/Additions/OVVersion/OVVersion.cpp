/*
 * Supplies the library's version as a string literal with static storage, so callers must not free
 * it.
 */
#include <OrvaneBase/OVVersion.h>

OV_EXTERN_C const char *OVLibraryVersion(void) { return "0.1.0"; }
