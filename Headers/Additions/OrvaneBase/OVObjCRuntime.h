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
 * A method type string is a sequence of argument entries, result
 * first; each is a type entry followed by an offset ("v8@0:4").
 *
 * Malformed strings never make these functions read past the terminating NUL
 * or invent a size or a position:
 *  - the skip functions answer NULL for a character outside the grammar
 *    (e.g. 'q', 'b', '?'), for an array whose element is not followed by ']'
 *    and for nesting deeper than OV_TYPE_MAX_NESTING brackets; a string that
 *    ends inside a type entry (unclosed quoted class name, structure,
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
 *    The size functions validate the whole type entry, a pointer's target
 *    included.
 *  - A union without members has alignment 0 (objc_alignof_type says so);
 *    wherever a division needs its alignment (aligned size, the layout of a
 *    structure member or array element) 1 is used instead.
 * ------------------------------------------------------------------------ */

/** The deepest bracket nesting the type-string functions accept. */
#define OV_TYPE_MAX_NESTING 256

/** Qualifier flags answered by objc_get_type_qualifiers. */
/**@{*/
#define _F_CONST 0x01  /* 'r' */
#define _F_IN 0x01     /* 'n' */
#define _F_OUT 0x02    /* 'o' */
#define _F_INOUT 0x03  /* 'N' */
#define _F_BYCOPY 0x04 /* 'O' */
#define _F_ONEWAY 0x08 /* 'V' */
/**@}*/

/** Position of the first character that is none of 'r' 'n' 'N' 'o' 'O' 'V'
   (NULL for NULL). */
OV_EXPORT const char *objc_skip_type_qualifiers(const char *type);
/** The or of the flags of the qualifier letters at the start (0 for NULL). */
OV_EXPORT unsigned objc_get_type_qualifiers(const char *type);
/** Position just after one type entry, leading qualifiers included. */
OV_EXPORT const char *objc_skip_typespec(const char *type);
/** type points at an offset ('+'? '-'? digits): the position after it. */
OV_EXPORT const char *objc_skip_offset(const char *type);
/** One type entry and its offset: the position of the next argument. */
OV_EXPORT const char *objc_skip_argspec(const char *type);

/** Sizes and alignments on the 32-bit target, type letter first (no
   qualifiers). */
/**@{*/
OV_EXPORT int objc_sizeof_type(const char *type);
OV_EXPORT int objc_alignof_type(const char *type);
/**@}*/
/** Size rounded up to a multiple of the alignment. */
OV_EXPORT int objc_aligned_size(const char *type);
/** Size rounded up to a multiple of 4 (one machine word on the target). */
OV_EXPORT int objc_promoted_size(const char *type);

/** Whether two method type strings describe the same signature; NO when
   either is NULL. sel_types_match compares structure names and ignores
   offsets and qualifiers in front of each type letter. OVSelectorTypesMatch
   also ignores structure names (from '{' to the '=' or, for a name-only
   structure, to the '}'), by-reference 'R' and '!' marks, and does not need
   offsets. */
/**@{*/
OV_EXPORT BOOL sel_types_match(const char *t1, const char *t2);
OV_EXPORT BOOL OVSelectorTypesMatch(const char *types1, const char *types2);
/**@}*/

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

/** The error code of a failed allocation. */
#define OBJC_ERR_MEMORY 10

/** The replaceable hooks (the C library's functions at start). */
/**@{*/
OV_EXPORT extern void *(*_objc_malloc)(size_t size);
OV_EXPORT extern void *(*_objc_atomic_malloc)(size_t size);
OV_EXPORT extern void *(*_objc_valloc)(size_t size);
OV_EXPORT extern void *(*_objc_realloc)(void *mem, size_t size);
OV_EXPORT extern void *(*_objc_calloc)(size_t nelem, size_t size);
OV_EXPORT extern void (*_objc_free)(void *mem);
/**@}*/

/** The allocation functions: call the hook, report a NULL answer to a
   non-empty request. The caller owns the block and frees it with objc_free. */
/**@{*/
OV_EXPORT void *objc_malloc(size_t size);
OV_EXPORT void *objc_atomic_malloc(size_t size);
OV_EXPORT void *objc_valloc(size_t size);
OV_EXPORT void *objc_realloc(void *mem, size_t size);
OV_EXPORT void *objc_calloc(size_t nelem, size_t size);
OV_EXPORT void objc_free(void *mem);
/**@}*/

/* ---------------------------------------------------------------------------
 * Errors
 * ------------------------------------------------------------------------ */

/** Answers non-zero to let the reporter return, zero to abort the process. */
typedef int (*objc_error_handler)(id object, int code, const char *fmt, va_list ap);

/** Installs handler (may be NULL) and answers the previous one. */
OV_EXPORT objc_error_handler objc_set_error_handler(objc_error_handler handler);
/** Without a handler: fmt formatted to standard error, then abort(). With one:
   returns when it answers non-zero, aborts otherwise. objc_verror takes a va_list. */
/**@{*/
OV_EXPORT void objc_error(id object, int code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
OV_EXPORT void objc_verror(id object, int code, const char *fmt, va_list ap)
    __attribute__((format(printf, 3, 0)));
/**@}*/

/* ---------------------------------------------------------------------------
 * Mutexes: a handle is a heap block holding one default (non-recursive)
 * POSIX mutex.
 * ------------------------------------------------------------------------ */

/** A mutex handle (owned by whoever allocated it; objc_mutex_deallocate frees it). */
typedef struct objc_mutex *objc_mutex_t;

/** Aborts when the mutex cannot be initialised. Answers NULL only when the
   block cannot be allocated and the error handler let the program go on. */
OV_EXPORT objc_mutex_t objc_mutex_allocate(void);
/** Frees the mutex only when it is free: a held mutex (by any thread, the
   caller included) answers EBUSY and stays allocated. 0 on success. */
OV_EXPORT int objc_mutex_deallocate(objc_mutex_t mutex);
/** Lock, unlock, try: the POSIX results unchanged; EINVAL for a NULL handle. */
/**@{*/
OV_EXPORT int objc_mutex_lock(objc_mutex_t mutex);
OV_EXPORT int objc_mutex_unlock(objc_mutex_t mutex);
OV_EXPORT int objc_mutex_trylock(objc_mutex_t mutex);
/**@}*/

/** Stores a new mutex at *request unless one is there already; race-free
   (made under the runtime utilities' own lock, published with a release
   store). A NULL request ends the process with a message on standard
   error. */
OV_EXPORT void OVAllocateMutexAt(objc_mutex_t *request);

/* ---------------------------------------------------------------------------
 * Classes built at run time
 * ------------------------------------------------------------------------ */

/** A new class record (with its metaclass) named name, subclass of
   superName, with the instance variables of iVars (name -> type string;
   nil or empty for none), in the dictionary's -keyEnumerator order. The
   answer is an autoreleased NSValue holding the record (-pointerValue); it
   becomes a class through OVObjCAddClasses. Until then both super_class
   fields hold the superclass's name.
   Instance variables follow the superclass's instance, one after the other
   without padding, each taking this host's size of its type: pointer-sized
   types ('@' '#' ':' '*' '%' '^') 8 bytes, 'q'/'Q' 8, 'l'/'L' 4, arrays,
   structures and unions laid out as this host's C compiler would. Values are
   read and written by key (OVObjCGetVal...), which copies bytes, so no
   variable needs to be aligned. The class has no -dealloc of its own: objects
   stored in its variables are released by whoever gives it one (or clears
   them by key, which releases, before the instance goes).
   Failures go through the assertion handler (NSInternalInconsistencyException
   with the description): "no name", "no superName", "No class named %@",
   "A class %@ already exists", and "Cannot size instance variable %@ of type
   %@" for a type that has no size; no record is made after a failure. */
OV_EXPORT NSValue *OVObjCMakeClass(NSString *name, NSString *superName, NSDictionary *iVars);
/** Registers each record of classes (NSValues from OVObjCMakeClass), in
   order. */
OV_EXPORT void OVObjCAddClasses(NSArray *classes);

/* ---------------------------------------------------------------------------
 * Method lists
 * ------------------------------------------------------------------------ */

/** Adds to cls (a class for instance methods, a metaclass for class methods)
   the methods of methods that cls's own method lists do not define, except
   "initialize", as one new method list. An empty or absent list adds
   nothing. Traced on standard error while OVObjCBehaviorDebug is on. */
OV_EXPORT void OVObjCAddMethods(Class cls, MethodList methods);
/** Without searchSuperClasses only the class's own lists (its metaclass's
   for class methods); with it the runtime's class_getInstanceMethod /
   class_getClassMethod. NULL for an absent class or selector. */
OV_EXPORT Method OVGetMethod(Class cls, SEL sel, BOOL searchInstanceMethods, BOOL searchSuperClasses);
/** A zero-filled list with room for count + 1 entries (NULL when the memory
   cannot be had). */
OV_EXPORT MethodList OVAllocMethodList(NSUInteger count);
/** Stores an entry (with a private copy of types) at index method_count and
   counts it. The list does not know its room: the caller allocates enough
   (OVAllocMethodList(n) takes n appends). isFree is ignored. */
OV_EXPORT void OVAppendMethodToList(MethodList list, SEL sel, const char *types, IMP imp, BOOL isFree);
/** Removes the first entry for sel (later entries move down; the freed last
   slot is zeroed). NO when there is none. isFree is ignored. */
OV_EXPORT BOOL OVRemoveMethodFromList(MethodList list, SEL sel, BOOL isFree);
/** The first entry for sel, or NULL. isFree is ignored. */
OV_EXPORT Method OVMethodFromList(MethodList list, SEL sel, BOOL isFree);
/** The next method list of cls (of its metaclass when searchInstanceMethods
   is NO) that holds selector; iterator (a word starting at NULL) keeps the
   place between calls, NULL means "from the first list". NULL at the end,
   for an absent class or selector and for a selector the runtime does not
   know. */
OV_EXPORT MethodList OVMethodListForSelector(Class cls, SEL selector, void **iterator, BOOL searchInstanceMethods);
/** class_addMethods / class_removeMethods on cls or its metaclass. */
/**@{*/
OV_EXPORT void OVAddMethodList(Class cls, MethodList list, BOOL toInstanceMethods);
OV_EXPORT void OVRemoveMethodList(Class cls, MethodList list, BOOL fromInstanceMethods);
/**@}*/

/* ---------------------------------------------------------------------------
 * Listing classes, methods and variables
 * ------------------------------------------------------------------------ */

/** The distinct method names (NSStrings, order not defined) of the class
   record obj's isa points to and of its superclasses: instance methods for
   an instance, class methods for a class. nil for nil. */
OV_EXPORT NSArray *OVObjCMethodNames(id obj);
/** The instance-variable names of obj's class and its superclasses, the
   class's own first ("isa" comes last). nil for nil. */
OV_EXPORT NSMutableArray *OVObjCVariableNames(id obj);
/** The number of registered classes (0 if the runtime reports a negative
   number). With a buffer, which must hold max + 1 entries: entries 0..max
   are set to NULL first, then at most max classes are stored, so the list
   always ends with a NULL. clearCache is ignored. */
OV_EXPORT NSUInteger OVClassList(Class *buffer, NSUInteger max, BOOL clearCache);
/** A new empty autoreleased array for a class, nil for Nil. */
/**@{*/
OV_EXPORT NSMutableArray *OVObjCAllSubclassesOfClass(Class cls);
OV_EXPORT NSMutableArray *OVObjCDirectSubclassesOfClass(Class cls);
/**@}*/
/** The first instance variable of that name in cls or a superclass. */
/**@{*/
OV_EXPORT Ivar OVCGetInstanceVariableDefinition(Class cls, const char *name);
OV_EXPORT Ivar OVObjCGetInstanceVariableDefinition(Class cls, NSString *name);
/**@}*/

/** size writable bytes, 16-byte aligned, freed when the current autorelease
   pool drains. */
OV_EXPORT void *OVAutoreleasedBuffer(NSUInteger size);

/* ---------------------------------------------------------------------------
 * Behaviours
 * ------------------------------------------------------------------------ */

/** Copies the instance and class methods of behavior, then those of its
   superclasses up to the first that receiver already inherits from, into
   receiver. Methods receiver defines itself stay; "initialize" is never
   copied; among the behaviour's classes the most derived definition wins.
   Both must be classes (checked through the assertion handler, description
   "NSInvalidArgumentException", before anything is read). A behaviour with
   a larger instance size is reported ("Trying to add behavior (%s) with
   instance size larger than class (%s)"); if the handler returns, receiver's
   instance size is raised to it. */
OV_EXPORT void OVObjCAddClassBehavior(Class receiver, Class behavior);
/** Non-zero traces OVObjCAddClassBehavior and OVObjCAddMethods on standard
   error. */
OV_EXPORT void OVObjCBehaviorDebug(int i);

/* ---------------------------------------------------------------------------
 * Instance variables by key
 *
 * Values cross as objects: NSNumber for numbers, the object itself for '@'
 * and '#'. Memory is this host's: '@' and '#' are 8-byte pointers, 'l'/'L'
 * 4 bytes, 'q'/'Q' 8 bytes in host order. Qualifiers in front of a type
 * letter are skipped. Direct access checks that the bytes lie inside the
 * instance (NSInvalidArgumentException "key-value access at offset %d is
 * outside the instance" otherwise).
 * ------------------------------------------------------------------------ */

/** YES when obj's class or a superclass has a variable name; its type
   string, size (this host's; -1 when the type has no size) and offset go to
   the non-NULL out-arguments. NO writes nothing. */
OV_EXPORT BOOL OVObjCFindVariable(id obj, const char *name, const char **type, int *size, int *offset);
/** Through the accessor sel when given (type from its signature), otherwise
   from the variable of type at offset; with neither, -valueForUndefinedKey:.
   NSInvalidArgumentException "key-value get method has wrong number of
   args" / "key-value get method has unsupported type". */
/**@{*/
OV_EXPORT id OVObjCGetVal(id self, const char *key, SEL sel, const char *type, unsigned size, int offset);
OV_EXPORT id OVObjCGetValue(id self, NSString *key, SEL sel, const char *type, unsigned size, int offset);
/**@}*/
/** The setting twin: -setValue:forUndefinedKey: without selector and type,
   -setNilValueForKey: for nil or NSNull given to a non-object type; '@' and
   '#' variables retain the new object and release the old one.
   NSInvalidArgumentException "key-value set method has wrong number of
   args" / "key-value set method has unsupported type". */
/**@{*/
OV_EXPORT void OVObjCSetVal(id self, const char *key, id val, SEL sel, const char *type, unsigned size, int offset);
OV_EXPORT void OVObjCSetValue(id self, NSString *key, id val, SEL sel, const char *type, unsigned size, int offset);
/**@}*/
/** size raw bytes between byte offset of obj and data: no conversion, no
   retain or release. */
/**@{*/
OV_EXPORT void OVObjCGetVariable(id obj, int offset, unsigned size, void *data);
OV_EXPORT void OVObjCSetVariable(id obj, int offset, unsigned size, const void *data);
/**@}*/

/* ---------------------------------------------------------------------------
 * Protocol registry
 * ------------------------------------------------------------------------ */

/** Registers proto under its protocol_name unless that name is registered
   already (the first registration wins). NULL is ignored. */
OV_EXPORT void OVRegisterProtocol(Protocol *proto);
/** The registered protocol of that name; otherwise the first protocol of that
   name that a registered class declares directly, which is then registered.
   NULL when there is none. */
OV_EXPORT Protocol *OVProtocolFromName(const char *name);

OV_END_C
