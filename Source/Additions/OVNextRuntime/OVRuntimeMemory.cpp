// Runtime-style allocation through replaceable hooks, and the error report
// with its replaceable handler.
#include <OrvaneBase/OVObjCRuntime.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// Routes allocation through exported function pointers that a program may replace, and reports a
// failed request through objc_error. That report reaches the installed handler or stderr, and ends
// in abort unless the handler answers nonzero.
OV_BEGIN_C
OV_EXPORT void *(*_objc_malloc)(size_t) = malloc;
OV_EXPORT void *(*_objc_atomic_malloc)(size_t) = malloc;
OV_EXPORT void *(*_objc_valloc)(size_t) = malloc;
OV_EXPORT void *(*_objc_realloc)(void *, size_t) = realloc;
OV_EXPORT void *(*_objc_calloc)(size_t, size_t) = calloc;
OV_EXPORT void (*_objc_free)(void *) = free;
OV_END_C

namespace {

// Null selects the built-in report to stderr.
std::atomic<objc_error_handler> errorHandler{nullptr};

// A NULL answer to a real request is exhaustion; one to an empty request is
// what the C library gives (realloc(p, 0) frees p).
inline void *checked(void *mem, size_t requested) {
  // If the handler lets execution go on, the null still reaches the caller, who must check for it.
  if (!mem && requested) objc_error(nullptr, OBJC_ERR_MEMORY, "Virtual memory exhausted\n");
  return mem;
}

} // namespace

OV_EXTERN_C void *objc_malloc(size_t size) { return checked(_objc_malloc(size), size); }

OV_EXTERN_C void *objc_atomic_malloc(size_t size) { return checked(_objc_atomic_malloc(size), size); }

OV_EXTERN_C void *objc_valloc(size_t size) { return checked(_objc_valloc(size), size); }

OV_EXTERN_C void *objc_realloc(void *mem, size_t size) { return checked(_objc_realloc(mem, size), size); }

OV_EXTERN_C void *objc_calloc(size_t nelem, size_t size) {
  // Passes a flag instead of the product, which could wrap to 0 (2^32 times 2^32 in 64 bits) and
  // hide a failure.
  return checked(_objc_calloc(nelem, size), nelem && size ? 1 : 0);
}

OV_EXTERN_C void objc_free(void *mem) { _objc_free(mem); }

OV_EXTERN_C objc_error_handler objc_set_error_handler(objc_error_handler handler) {
  return errorHandler.exchange(handler, std::memory_order_acq_rel);
}

OV_EXTERN_C void objc_error(id object, int code, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  objc_verror(object, code, fmt, ap);
  va_end(ap);
}

OV_EXTERN_C void objc_verror(id object, int code, const char *fmt, va_list ap) {
  objc_error_handler handler = errorHandler.load(std::memory_order_acquire);
  if (handler) {
    if (handler(object, code, fmt, ap)) return;
  } else if (fmt) {
    vfprintf(stderr, fmt, ap);
    fflush(stderr);
  }
  // Reached after the built-in report, or when the handler answers zero.
  abort();
}
