// Runtime utilities: type-string arithmetic, runtime-style allocation with
// replaceable hooks, error reports, mutexes, classes built at run time,
// method lists, behaviours, instance variables by key and a protocol registry.
//
// Every function here has C linkage so that any program can call it.
//
// Type strings describe the 32-bit big-endian target they were written for:
// the size functions answer pointers, int and long as 4 bytes. Real memory
// (instance sizes, instance-variable offsets, values read and written by key)
// uses this host's sizes: see the notes at each function.
#pragma once

#include <Foundation/NSObjCRuntime.h>

#include <stdarg.h>
#include <stddef.h>

struct NSString;
struct NSArray;
struct NSMutableArray;
struct NSDictionary;
struct NSValue;

OV_BEGIN_C

/* ---------------------------------------------------------------------------
 * Type strings
 *
 * A method type string is a sequence of argument specifications, result
 * first; each is a type specification followed by an offset ("v8@0:4").
 *
 * Malformed strings never make these functions read past the terminating NUL
 * or invent a size or a position:
 *  - the skip functions answer NULL for a character outside the grammar
 *    (e.g. 'q', 'b', '?'), for an array whose element is not followed by ']'
 *    and for nesting deeper than OV_TYPE_MAX_NESTING brackets; a string that
 *    ends inside a specification (unclosed quoted class name, structure,
 *    union or array) answers the position of its terminating NUL;
 *  - objc_skip_offset and objc_skip_argspec answer NULL where an offset with
 *    at least one digit is missing;
 *  - the size and alignment functions raise NSInvalidArgumentException (a C++
 *    exception, ov::Exception) with one of these reasons, <f> being the
 *    function's name and <c> the offending character ('\xHH' when it is not
 *    printable):
 *        "<f>: invalid character '<c>' in type string"
 *              (letters outside the grammar, qualifiers, 'v', a character
 *               where ']' belongs)
 *        "<f>: type string ends inside a type"
 *        "<f>: type size exceeds INT_MAX"
 *        "<f>: type string nested too deeply"
 *        "<f>: no type string"            (NULL)
 *    The size functions validate the whole specification, a pointer's target
 *    included.
 *  - A union without members has alignment 0 (objc_alignof_type says so);
 *    wherever a division needs its alignment (aligned size, the layout of a
 *    structure member or array element) 1 is used instead.
 * ------------------------------------------------------------------------ */

#define OV_TYPE_MAX_NESTING 256

/* Qualifier flags answered by objc_get_type_qualifiers. */
#define _F_CONST 0x01  /* 'r' */
#define _F_IN 0x01     /* 'n' */
#define _F_OUT 0x02    /* 'o' */
#define _F_INOUT 0x03  /* 'N' */
#define _F_BYCOPY 0x04 /* 'O' */
#define _F_ONEWAY 0x08 /* 'V' */

/* Position of the first character that is none of 'r' 'n' 'N' 'o' 'O' 'V'
   (NULL for NULL). */
OV_EXPORT const char *objc_skip_type_qualifiers(const char *type);
/* The or of the flags of the qualifier letters at the start (0 for NULL). */
OV_EXPORT unsigned objc_get_type_qualifiers(const char *type);
/* Position just after one type specification, leading qualifiers included. */
OV_EXPORT const char *objc_skip_typespec(const char *type);
/* type points at an offset ('+'? '-'? digits): the position after it. */
OV_EXPORT const char *objc_skip_offset(const char *type);
/* One specification and its offset: the position of the next argument. */
OV_EXPORT const char *objc_skip_argspec(const char *type);

/* Sizes and alignments on the 32-bit target, type letter first (no
   qualifiers). */
OV_EXPORT int objc_sizeof_type(const char *type);
OV_EXPORT int objc_alignof_type(const char *type);
/* Size rounded up to a multiple of the alignment. */
OV_EXPORT int objc_aligned_size(const char *type);
/* Size rounded up to a multiple of 4 (one machine word on the target). */
OV_EXPORT int objc_promoted_size(const char *type);

/* Whether two method type strings describe the same signature; NO when
   either is NULL. sel_types_match compares structure names and ignores
   offsets and qualifiers in front of each type letter. OVSelectorTypesMatch
   also ignores structure names (from '{' to the '=' or, for a name-only
   structure, to the '}'), by-reference 'R' and '!' marks, and does not need
   offsets. */
OV_EXPORT BOOL sel_types_match(const char *t1, const char *t2);
OV_EXPORT BOOL OVSelectorTypesMatch(const char *types1, const char *types2);

/* ---------------------------------------------------------------------------
 * Memory
 *
 * Every allocation of the runtime utilities goes through these hooks, which
 * start as the C library's functions and may be replaced at any time (set
 * them before starting threads). A hook answering NULL for a non-empty
 * request is reported as objc_error(nil, OBJC_ERR_MEMORY,
 * "Virtual memory exhausted\n"); when the error handler lets the program
 * carry on the wrapper answers NULL, and every caller inside the library
 * checks for it. A NULL answer to a zero-byte request (realloc(p, 0) frees p)
 * is not an error and is passed through silently.
 * ------------------------------------------------------------------------ */

#define OBJC_ERR_MEMORY 10

OV_EXPORT extern void *(*_objc_malloc)(size_t size);
OV_EXPORT extern void *(*_objc_atomic_malloc)(size_t size);
OV_EXPORT extern void *(*_objc_valloc)(size_t size);
OV_EXPORT extern void *(*_objc_realloc)(void *mem, size_t size);
OV_EXPORT extern void *(*_objc_calloc)(size_t nelem, size_t size);
OV_EXPORT extern void (*_objc_free)(void *mem);

OV_EXPORT void *objc_malloc(size_t size);
OV_EXPORT void *objc_atomic_malloc(size_t size);
OV_EXPORT void *objc_valloc(size_t size);
OV_EXPORT void *objc_realloc(void *mem, size_t size);
OV_EXPORT void *objc_calloc(size_t nelem, size_t size);
OV_EXPORT void objc_free(void *mem);

/* ---------------------------------------------------------------------------
 * Errors
 * ------------------------------------------------------------------------ */

/* Answers non-zero to let the reporter return, zero to abort the process. */
typedef int (*objc_error_handler)(id object, int code, const char *fmt, va_list ap);

/* Installs handler (may be NULL) and answers the previous one. */
OV_EXPORT objc_error_handler objc_set_error_handler(objc_error_handler handler);
/* Without a handler: fmt formatted to standard error, then abort(). With one:
   returns when it answers non-zero, aborts otherwise. */
OV_EXPORT void objc_error(id object, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
OV_EXPORT void objc_verror(id object, int code, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));

/* ---------------------------------------------------------------------------
 * Mutexes: a handle is a heap block holding one default (non-recursive)
 * POSIX mutex.
 * ------------------------------------------------------------------------ */

typedef struct objc_mutex *objc_mutex_t;

/* Aborts when the mutex cannot be initialised. Answers NULL only when the
   block cannot be allocated and the error handler let the program go on. */
OV_EXPORT objc_mutex_t objc_mutex_allocate(void);
/* Frees the mutex only when it is free: a held mutex (by any thread, the
   caller included) answers EBUSY and stays allocated. 0 on success. */
OV_EXPORT int objc_mutex_deallocate(objc_mutex_t mutex);
/* The POSIX results unchanged; EINVAL for a NULL handle. */
OV_EXPORT int objc_mutex_lock(objc_mutex_t mutex);
OV_EXPORT int objc_mutex_unlock(objc_mutex_t mutex);
OV_EXPORT int objc_mutex_trylock(objc_mutex_t mutex);

/* Stores a new mutex at *request unless one is there already; race-free
   (made under the runtime utilities' own lock, published with a release
   store). A NULL request ends the process with a message on standard
   error. */
OV_EXPORT void OVAllocateMutexAt(objc_mutex_t *request);

/* ---------------------------------------------------------------------------
 * Classes
 * ------------------------------------------------------------------------ */

/* The number of registered classes (0 if the runtime reports a negative
   number). With a buffer, which must hold max + 1 entries: entries 0..max
   are set to NULL first, then at most max classes are stored, so the list
   always ends with a NULL. clearCache is ignored. */
OV_EXPORT NSUInteger OVClassList(Class *buffer, NSUInteger max, BOOL clearCache);

/* ---------------------------------------------------------------------------
 * Protocol registry
 * ------------------------------------------------------------------------ */

/* Registers proto under its protocol_name unless that name is registered
   already (the first registration wins). NULL is ignored. */
OV_EXPORT void OVRegisterProtocol(Protocol *proto);
/* The registered protocol of that name; otherwise the first protocol of that
   name that a registered class declares directly, which is then registered.
   NULL when there is none. */
OV_EXPORT Protocol *OVProtocolFromName(const char *name);

OV_END_C
