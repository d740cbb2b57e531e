// Refusals of the runtime utilities. Kept behind one function so that the
// type-string code does not depend on how exceptions are made.
#pragma once

namespace ov::runtime_utilities {

// Raises NSInvalidArgumentException with reason as its reason.
[[noreturn]] void raiseInvalidArgument(const char *reason);

} // namespace ov::runtime_utilities
