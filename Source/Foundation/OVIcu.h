// ICU, opened on first use rather than linked: a program that never maps,
// folds or classifies non-ASCII text and never reads a named time zone does
// not pay for mapping and relocating ICU (and its data library) at start-up.
//
// ICU's C functions are reached through one table of function pointers. The
// names used by the framework (u_foldCase, ucal_open ...) are macros that go
// through the table, so code is written against ICU's ordinary C interface
// and calls cost one indirect call, as through the PLT. Every field starts
// out as a stub that opens ICU, fills the whole table and forwards the call,
// so no call site needs a load check and none can reach a null pointer; when
// ICU cannot be opened the stub raises NSInternalInconsistencyException with
// the loader's sentence. The text functions open libicuuc only; the calendar
// functions open libicui18n as well.
//
// ICU versions its symbols and sonames (u_foldCase_72 in libicuuc.so.72):
// OV_ICU_MAJOR, the major version the framework is built against, comes from
// the build. Only the C interface can be reached this way.
//
// Include this header instead of <unicode/...>, and before any ICU header it
// does not include: once the macros below are defined, ICU's declarations of
// the same names would no longer read. A new ICU function gets one line in
// one of the lists below.
#pragma once

#include <unicode/ucal.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#define OV_ICU_API __attribute__((visibility("default")))

// Functions of libicuuc: properties, case mapping, normalisation, sets.
#define OV_ICU_COMMON_FUNCTIONS(X)                                                                  \
  X(u_charType)                                                                                    \
  X(u_errorName)                                                                                   \
  X(u_foldCase)                                                                                    \
  X(u_isUWhiteSpace)                                                                               \
  X(u_strCaseCompare)                                                                              \
  X(u_strFromUTF8WithSub)                                                                          \
  X(u_strToLower)                                                                                  \
  X(u_strToTitle)                                                                                  \
  X(u_strToUpper)                                                                                  \
  X(u_strToUTF8WithSub)                                                                            \
  X(unorm2_getNFDInstance)                                                                         \
  X(unorm2_normalize)                                                                              \
  X(unorm_compare)                                                                                 \
  X(uset_close)                                                                                    \
  X(uset_getItem)                                                                                  \
  X(uset_getItemCount)                                                                             \
  X(uset_openPattern)

// Functions of libicui18n: calendars, which carry the time zones.
#define OV_ICU_CALENDAR_FUNCTIONS(X)                                                                \
  X(ucal_close)                                                                                    \
  X(ucal_get)                                                                                      \
  X(ucal_getHostTimeZone)                                                                          \
  X(ucal_getTimeZoneDisplayName)                                                                   \
  X(ucal_getTimeZoneID)                                                                            \
  X(ucal_getTimeZoneOffsetFromLocal)                                                               \
  X(ucal_getTimeZoneTransitionDate)                                                                \
  X(ucal_open)                                                                                     \
  X(ucal_setMillis)

namespace ov::icu {

// One field per function, named f_<ICU name>. The types are read from ICU's
// own declarations while its renaming macros still stand. Only ov::icu::load
// writes them (see OV_ICU_CALL).
struct Api {
#define OV_ICU_FIELD(name) decltype(&name) f_##name;
  OV_ICU_COMMON_FUNCTIONS(OV_ICU_FIELD)
  OV_ICU_CALENDAR_FUNCTIONS(OV_ICU_FIELD)
#undef OV_ICU_FIELD
};

OV_ICU_API extern Api table;

// Opens ICU's common library (and, when `calendars`, its i18n library) once,
// thread-safe; raises NSInternalInconsistencyException saying why when it
// cannot. Calls through the table do this themselves; a caller needs it
// only to fail early.
OV_ICU_API void load(bool calendars = false);

} // namespace ov::icu

// The table is filled once, each field with one release store of an
// aligned pointer, by the first caller, who then calls through it. Another
// thread reads either a stub (which waits for the opening, then reads the
// field again with acquire) or the function, which it can only call through:
// an address dependency every host orders. Call sites read the field with a
// plain load: even a relaxed atomic one keeps the compiler from optimising
// the loops it sits in (a case-insensitive search over 16-bit text ran a
// third slower). Under ThreadSanitizer, which cannot see that reasoning, the
// load is a relaxed atomic one.
#if defined(__SANITIZE_THREAD__)
#define OV_ICU_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define OV_ICU_THREAD_SANITIZER 1
#endif
#endif
#ifdef OV_ICU_THREAD_SANITIZER
#define OV_ICU_CALL(name) (__atomic_load_n(&ov::icu::table.f_##name, __ATOMIC_RELAXED))
#else
#define OV_ICU_CALL(name) (ov::icu::table.f_##name)
#endif

#undef u_charType
#undef u_errorName
#undef u_foldCase
#undef u_isUWhiteSpace
#undef u_strCaseCompare
#undef u_strFromUTF8WithSub
#undef u_strToLower
#undef u_strToTitle
#undef u_strToUpper
#undef u_strToUTF8WithSub
#undef unorm2_getNFDInstance
#undef unorm2_normalize
#undef unorm_compare
#undef uset_close
#undef uset_getItem
#undef uset_getItemCount
#undef uset_openPattern
#undef ucal_close
#undef ucal_get
#undef ucal_getHostTimeZone
#undef ucal_getTimeZoneDisplayName
#undef ucal_getTimeZoneID
#undef ucal_getTimeZoneOffsetFromLocal
#undef ucal_getTimeZoneTransitionDate
#undef ucal_open
#undef ucal_setMillis
#define u_charType OV_ICU_CALL(u_charType)
#define u_errorName OV_ICU_CALL(u_errorName)
#define u_foldCase OV_ICU_CALL(u_foldCase)
#define u_isUWhiteSpace OV_ICU_CALL(u_isUWhiteSpace)
#define u_strCaseCompare OV_ICU_CALL(u_strCaseCompare)
#define u_strFromUTF8WithSub OV_ICU_CALL(u_strFromUTF8WithSub)
#define u_strToLower OV_ICU_CALL(u_strToLower)
#define u_strToTitle OV_ICU_CALL(u_strToTitle)
#define u_strToUpper OV_ICU_CALL(u_strToUpper)
#define u_strToUTF8WithSub OV_ICU_CALL(u_strToUTF8WithSub)
#define unorm2_getNFDInstance OV_ICU_CALL(unorm2_getNFDInstance)
#define unorm2_normalize OV_ICU_CALL(unorm2_normalize)
#define unorm_compare OV_ICU_CALL(unorm_compare)
#define uset_close OV_ICU_CALL(uset_close)
#define uset_getItem OV_ICU_CALL(uset_getItem)
#define uset_getItemCount OV_ICU_CALL(uset_getItemCount)
#define uset_openPattern OV_ICU_CALL(uset_openPattern)
#define ucal_close OV_ICU_CALL(ucal_close)
#define ucal_get OV_ICU_CALL(ucal_get)
#define ucal_getHostTimeZone OV_ICU_CALL(ucal_getHostTimeZone)
#define ucal_getTimeZoneDisplayName OV_ICU_CALL(ucal_getTimeZoneDisplayName)
#define ucal_getTimeZoneID OV_ICU_CALL(ucal_getTimeZoneID)
#define ucal_getTimeZoneOffsetFromLocal OV_ICU_CALL(ucal_getTimeZoneOffsetFromLocal)
#define ucal_getTimeZoneTransitionDate OV_ICU_CALL(ucal_getTimeZoneTransitionDate)
#define ucal_open OV_ICU_CALL(ucal_open)
#define ucal_setMillis OV_ICU_CALL(ucal_setMillis)
