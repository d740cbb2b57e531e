// The object runtime: class records, selectors, method lists and dispatch.
//
// Records are plain structs whose fields, in order, are the ones the runtime
// utilities read and write directly. Words are this host's pointer size; the
// counts and offsets inside method and instance-variable lists stay 32-bit.
// This header never includes anything of the framework above it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define OV_EXTERN_C extern "C"
#define OV_BEGIN_C extern "C" {
#define OV_END_C }
#else
#define OV_EXTERN_C
#define OV_BEGIN_C
#define OV_END_C
#endif

// What the shared libraries export: exactly what the public headers declare.
// Everything is built hidden (-fvisibility=hidden, inline functions hidden);
// a public header marks each declaration that is part of the interface:
//   struct OV_EXPORT NSThing : NSObject { ... };      a class's C++ face
//   OV_EXPORT Class objc_getClass(const char *name);   a C function
//   OV_FOUNDATION_EXPORT NSString *const NSThingKey;   a C global
// and new code follows the same rule; nothing in Source/ needs the attribute
// beyond defining what a header declared with it. Helpers that headers
// instantiate in every user (selector caches, string-literal records,
// templates over private types) stay hidden, one copy per shared object, so
// the dynamic loader has no unique symbols to bind at start-up. Calls inside
// a library to its own exported functions bind at link time
// (-Bsymbolic-functions): a program cannot interpose them, and data keeps
// the default binding, so copy relocations in programs stay correct.
#define OV_EXPORT __attribute__((visibility("default")))

// The message lookup is called from other shared objects on every IMP-caching
// path and every inline-cache miss: GCC callers reach it through their GOT
// entry with one indirect call instead of a call to a PLT stub that jumps
// through the same entry. (Clang has no such attribute; -fno-plt does the
// same for a whole program.)
#if defined(__GNUC__) && !defined(__clang__)
#define OV_NOPLT __attribute__((noplt))
#else
#define OV_NOPLT
#endif

typedef struct objc_class *Class;
typedef struct objc_object {
  Class isa;
} *id;
typedef const struct objc_selector *SEL;
typedef void (*IMP)(void);   ///< cast to the method's exact C signature to call
typedef signed char BOOL;

#define YES ((BOOL)1)
#define NO ((BOOL)0)
#ifndef nil
#define nil nullptr
#endif
#define Nil ((Class)0)

/* Flags in objc_class::info. 0x1 and 0x2 are the public ones; the runtime
   keeps its own state in the bits above 0xff. Test with &, never ==. */
#define CLS_CLASS 0x1UL
#define CLS_META 0x2UL
#define CLS_RESOLVED 0x100UL      // super_class holds a Class, not a name
#define CLS_REGISTERED 0x200UL    // entered in the class table

typedef struct objc_method {
  SEL method_name;          ///< may be NULL: the entry is then skipped
  const char *method_types; ///< type string, e.g. "v8@0:4"
  IMP method_imp;
} *Method;

typedef struct objc_method_list {
  struct objc_method_list *obsolete; ///< link to the next (older) list
  int32_t method_count;
  struct objc_method method_list[1]; ///< method_count entries
} *MethodList;

typedef struct objc_ivar {
  const char *ivar_name;
  const char *ivar_type;
  int32_t ivar_offset;
} *Ivar;

typedef struct objc_ivar_list {
  int32_t ivar_count;
  struct objc_ivar ivar_list[1]; ///< ivar_count entries
} *IvarList;

struct objc_protocol_list;

typedef struct objc_protocol {
  Class isa;
  const char *protocol_name;
  struct objc_protocol_list *protocol_list;
  struct objc_method_description_list *instance_methods;
  struct objc_method_description_list *class_methods;
} Protocol;

struct objc_method_description {
  SEL name;
  const char *types;
};

struct objc_method_description_list {
  int32_t count;
  struct objc_method_description list[1];
};

typedef struct objc_protocol_list {
  struct objc_protocol_list *next;
  long count;
  Protocol *list[1]; ///< count entries
} *ProtocolList;

typedef struct objc_category {
  const char *category_name;
  const char *class_name;
  struct objc_method_list *instance_methods;
  struct objc_method_list *class_methods;
  struct objc_protocol_list *protocols;
} *Category;

/** The per-class dispatch cache: an open-addressing table keyed by the SEL
   pointer. Published atomically; readers never lock. The runtime owns it. */
struct objc_cache_bucket {
  SEL sel; ///< read and written with atomic builtins only
  IMP imp;
};
struct objc_cache {
  uint32_t mask;      ///< capacity - 1 (capacity is a power of two)
  uint32_t occupied;  ///< written under the runtime lock only
  struct objc_cache_bucket buckets[1];
};

struct objc_class {
  Class isa;               ///< the metaclass (for a metaclass: the root metaclass)
  Class super_class;       ///< before registration may hold the superclass's name
  const char *name;
  long version;
  unsigned long info;
  long instance_size;
  struct objc_ivar_list *ivars;
  struct objc_method_list *methodLists;
  struct objc_cache *cache; ///< the runtime's; read and written atomically
  struct objc_protocol_list *protocols;
};

struct objc_super {
  id receiver;
  Class super_class; ///< the class whose methods are searched first
};

#if defined(__cplusplus)
/// Field offsets are part of the contract with the runtime utilities.
static_assert(sizeof(void *) == 8, "records are laid out for a 64-bit host");
static_assert(offsetof(objc_class, isa) == 0 && offsetof(objc_class, super_class) == 8 &&
              offsetof(objc_class, name) == 16 && offsetof(objc_class, version) == 24 &&
              offsetof(objc_class, info) == 32 && offsetof(objc_class, instance_size) == 40 &&
              offsetof(objc_class, ivars) == 48 && offsetof(objc_class, methodLists) == 56 &&
              offsetof(objc_class, cache) == 64 && offsetof(objc_class, protocols) == 72 &&
              sizeof(objc_class) == 80, "class record layout");
static_assert(offsetof(objc_method_list, obsolete) == 0 && offsetof(objc_method_list, method_count) == 8 &&
              offsetof(objc_method_list, method_list) == 16 && sizeof(objc_method) == 24,
              "method list layout");
static_assert(offsetof(objc_ivar_list, ivar_count) == 0 && offsetof(objc_ivar_list, ivar_list) == 8 &&
              offsetof(objc_ivar, ivar_offset) == 16 && sizeof(objc_ivar) == 24, "ivar list layout");
static_assert(offsetof(objc_protocol_list, next) == 0 && offsetof(objc_protocol_list, count) == 8 &&
              offsetof(objc_protocol_list, list) == 16, "protocol list layout");
static_assert(sizeof(objc_protocol) == 40 && sizeof(objc_category) == 40, "protocol/category layout");
#endif

OV_BEGIN_C

OV_EXPORT Class objc_getClass(const char *name);      ///< NULL when unknown
OV_EXPORT Class objc_lookUpClass(const char *name);   ///< NULL when unknown
OV_EXPORT Class objc_getMetaClass(const char *name);
OV_EXPORT OV_NOPLT IMP objc_msg_lookup(id receiver, SEL sel);
OV_EXPORT OV_NOPLT IMP objc_msg_lookup_super(struct objc_super *super, SEL sel);

OV_EXPORT SEL sel_registerName(const char *name);
OV_EXPORT SEL sel_getUid(const char *name);
OV_EXPORT const char *sel_getName(SEL sel);          ///< "(null)"-free: NULL for NULL
OV_EXPORT BOOL sel_isMapped(SEL sel);

/** Registers a class record (and its metaclass through isa). The super_class
   fields of both may still hold the superclass's name as a C string; they are
   resolved when the superclass becomes known. */
OV_EXPORT void objc_addClass(Class cls);
OV_EXPORT int objc_getClassList(Class *buffer, int max);

OV_EXPORT struct objc_method_list *class_nextMethodList(Class cls, void **iterator);
/** Both flush the dispatch caches of cls and of all its subclasses. */
OV_EXPORT void class_addMethods(Class cls, struct objc_method_list *list);
OV_EXPORT void class_removeMethods(Class cls, struct objc_method_list *list);
OV_EXPORT Method class_getInstanceMethod(Class cls, SEL sel);
OV_EXPORT Method class_getClassMethod(Class cls, SEL sel);
OV_EXPORT void class_addProtocols(Class cls, struct objc_protocol_list *list);
OV_EXPORT void _objc_flush_caches(Class cls);

/** Lookup without side effects: no +initialize, no -doesNotRecognizeSelector:.
   NULL when the class chain has no such method. */
OV_EXPORT IMP class_lookupMethod(Class cls, SEL sel);
OV_EXPORT BOOL class_respondsToSelector(Class cls, SEL sel);
OV_EXPORT Class object_getClass(id obj);
OV_EXPORT Class object_setClass(id obj, Class cls);
OV_EXPORT BOOL class_isMetaClass(Class cls);
OV_EXPORT Class class_getSuperclass(Class cls);
OV_EXPORT const char *class_getName(Class cls);
/** The class a metaclass belongs to (cls itself for a class). */
OV_EXPORT Class class_getNonMetaClass(Class cls);
/** Runs +initialize for cls (and its superclasses) if it has not run yet. */
OV_EXPORT void class_initialize(Class cls);
OV_EXPORT BOOL class_isInitialized(Class cls);

/** Called for a message nobody implements when the receiver's class chain has
   no -doesNotRecognizeSelector: either. Default: report and abort. */
typedef void (*objc_unrecognized_handler)(id receiver, SEL sel);
OV_EXPORT objc_unrecognized_handler objc_setUnrecognizedSelectorHandler(objc_unrecognized_handler);

/** An IMP that answers zero/nil; what objc_msg_lookup returns for nil. */
OV_EXPORT IMP objc_nil_imp(void);

OV_END_C

#if defined(__cplusplus)
namespace ov::rt {
/// Inline cache probe used by ov::send: a few loads and a compare on a hit.
inline IMP cacheProbe(Class cls, SEL sel) noexcept {
  objc_cache *c = __atomic_load_n(&cls->cache, __ATOMIC_ACQUIRE);
  if (__builtin_expect(c == nullptr, 0)) return nullptr;
  uint32_t mask = c->mask;
  uint32_t i = (uint32_t)((uintptr_t)sel >> 3) & mask;
  for (;;) {
    SEL s = __atomic_load_n(&c->buckets[i].sel, __ATOMIC_ACQUIRE);
    if (__builtin_expect(s == sel, 1)) return __atomic_load_n(&c->buckets[i].imp, __ATOMIC_RELAXED);
    if (!s) return nullptr;
    i = (i + 1) & mask;
  }
}
} // namespace ov::rt
#endif
