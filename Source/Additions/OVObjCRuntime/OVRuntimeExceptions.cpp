// How the runtime utilities raise.
#include "../OVNextRuntime/OVRuntimeErrors.h"

#include <Foundation/Foundation.h>

namespace ov::runtime_utilities {

void raiseInvalidArgument(const char *reason) { ov::raise(NSInvalidArgumentException, "%s", reason); }

} // namespace ov::runtime_utilities
