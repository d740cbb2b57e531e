// Precondition failures of the runtime utilities go to the platform's
// assertion handler, which raises NSInternalInconsistencyException with the
// description. A handler that returns lets the caller carry on.
#pragma once

#include <Foundation/Foundation.h>
#include <Foundation/NSAssertionHandler.h>

namespace ov::runtime_utilities {

// description is a format of the framework's kind (printf directives and %@
// for objects).
void assertionFailed(const char *function, const char *file, int line, const char *description, ...);

} // namespace ov::runtime_utilities

#define OV_RUNTIME_ASSERT(condition, function, ...)                                                \
  ((condition) ? (void)0 : ov::runtime_utilities::assertionFailed(function, __FILE__, __LINE__, __VA_ARGS__))
