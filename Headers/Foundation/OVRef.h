// ov::Ref<T>: a counted reference for C++ code (retains on copy, releases on
// destruction). Never a member of a runtime class.
#pragma once

#include <Foundation/NSObject.h>

#include <utility>

namespace ov {

struct AdoptTag {};
inline constexpr AdoptTag adoptRef{};

template <class T> class Ref {
public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  /// Retains obj (for autoreleased or borrowed objects).
  Ref(T *obj) : p_(obj) { if (p_) ov::send<id>(p_, OV_SEL(retain)); }
  /// Takes over an owned reference (alloc/init, new, copy).
  Ref(T *obj, AdoptTag) : p_(obj) {}
  Ref(const Ref &o) : Ref(o.p_) {}
  Ref(Ref &&o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_base_of_v<T, U>>> Ref(const Ref<U> &o) : Ref(o.get()) {}
  ~Ref() { reset(); }
  Ref &operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() {
    if (T *p = std::exchange(p_, nullptr)) ov::send<void>(p, OV_SEL(release));
  }
  T *get() const { return p_; }
  T *operator->() const { return p_; }
  operator T *() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  /// Gives up ownership without releasing.
  T *leak() { return std::exchange(p_, nullptr); }

private:
  T *p_ = nullptr;
};

/// adopt(NSString::alloc()->initWith...(...)) for owned results.
template <class T> Ref<T> adopt(T *obj) { return Ref<T>(obj, adoptRef); }
template <class T> Ref<T> adopt(id obj) { return Ref<T>(reinterpret_cast<T *>(obj), adoptRef); }

} // namespace ov
