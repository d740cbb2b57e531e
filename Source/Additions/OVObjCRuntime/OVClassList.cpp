// The list of registered classes.
#include <OrvaneBase/OVObjCRuntime.h>

#include <climits>

// Clears max + 1 slots, so buffer needs that much room, then lets the runtime fill in classes; a
// NULL buffer just counts them.
OV_EXTERN_C NSUInteger OVClassList(Class *buffer, NSUInteger max, BOOL clearCache) {
  (void)clearCache;
  int limit = max > (NSUInteger)INT_MAX ? INT_MAX : (int)max;
  if (buffer) {
    for (size_t i = 0; i <= (size_t)max; i++) buffer[i] = nullptr;
  }
  int total = objc_getClassList(buffer, buffer ? limit : 0);
  return total < 0 ? 0 : (NSUInteger)total;
}
