// Message sending from C++: ov::send / ov::sendSuper and cached selectors.
//
// Nil receivers. Messaging nil is defined: ov::send and ov::sendSuper test
// their own argument and answer a value-initialised result. A C++ member
// face (NSData::bytes(), obj->release(), any non-static member) is a C++
// member call, and calling one through a null pointer is undefined
// behaviour: inside the face `this` is assumed non-null, so the compiler may
// (and clang does) delete the nil test of the send the face makes. Hence the
// rule of this code base:
//   * a member face is called only on a receiver known not to be nil (just
//     made and checked, tested at the call site, or non-nil by the class's
//     own invariant, e.g. an instance variable that -init always sets);
//   * where the receiver may be nil (instance variables that may be unset,
//     results of lookups, arguments, anything read from input), the call
//     site sends through ov::send / ov::sendSuper, or calls a free function
//     that takes the receiver as an argument and accepts nil;
//   * member faces never test `this` themselves: such a test is dead code.
// UndefinedBehaviorSanitizer's null check ("member call on null pointer")
// holds every test and fuzz run to this rule under gcc and clang.
#pragma once

#include <Foundation/NSObjCRuntime.h>

#include <cstddef>
#include <type_traits>

namespace ov {

template <class T> inline id asId(T *p) { return reinterpret_cast<id>(const_cast<std::remove_cv_t<T> *>(p)); }
inline id asId(id p) { return p; }
inline id asId(std::nullptr_t) { return nullptr; }

/// Sends sel to obj. A nil receiver answers a value-initialised R without any
/// lookup. The IMP is called with exactly R(id, SEL, Args...).
template <class R = void, class Obj, class... Args>
inline R send(Obj *obj, SEL sel, Args... args) {
  id self = reinterpret_cast<id>(const_cast<std::remove_cv_t<Obj> *>(obj));
  if (__builtin_expect(self == nullptr, 0)) {
    if constexpr (std::is_void_v<R>) return;
    else return R{};
  }
  // isa may be changed by another thread (lazy locks): read it as one word.
  IMP imp = rt::cacheProbe(__atomic_load_n(&self->isa, __ATOMIC_RELAXED), sel);
  if (__builtin_expect(imp == nullptr, 0)) imp = objc_msg_lookup(self, sel);
  return reinterpret_cast<R (*)(id, SEL, Args...)>(imp)(self, sel, args...);
}

/// Sends sel to obj starting the search above currentClass: the class whose
/// method is running (bound where the method was written, not the receiver's).
template <class R = void, class Obj, class... Args>
inline R sendSuper(Class currentClass, Obj *obj, SEL sel, Args... args) {
  id self = reinterpret_cast<id>(const_cast<std::remove_cv_t<Obj> *>(obj));
  if (!self) {
    if constexpr (std::is_void_v<R>) return;
    else return R{};
  }
  Class start = class_isMetaClass(self->isa) ? class_getSuperclass(currentClass->isa)
                                             : class_getSuperclass(currentClass);
  objc_super sup = {self, start};
  IMP imp = objc_msg_lookup_super(&sup, sel);
  return reinterpret_cast<R (*)(id, SEL, Args...)>(imp)(self, sel, args...);
}

} // namespace ov

namespace ov::detail {

/// A selector name as a template argument.
template <size_t N> struct SelName {
  char text[N];
  constexpr SelName(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

/// One cached SEL per name and per shared object. Hidden on purpose: a cache
/// inside an exported function would otherwise become an exported (and, with
/// vague linkage, process-unique) symbol that the dynamic loader must bind
/// at start-up; selectors are interned, so every copy holds the same SEL.
template <SelName Name> struct __attribute__((visibility("hidden"))) SelCache {
  static SEL get() noexcept {
    static const SEL s = sel_registerName(Name.text);
    return s;
  }
};

} // namespace ov::detail

// A selector registered once per name: OV_SEL(setObject:forKey:).
#define OV_SEL(name) (::ov::detail::SelCache<::ov::detail::SelName(#name)>::get())
// The same for a selector name held in a string literal.
#define OV_SELNAME(str) (::ov::detail::SelCache<::ov::detail::SelName(str)>::get())
