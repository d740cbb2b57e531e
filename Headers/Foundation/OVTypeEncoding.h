// Runtime type letters generated from C++ types.
//
// Method type strings carry the argument offsets of the 32-bit target the
// letters were defined for ("@12@0:4I8"): pointers and ints are 4 bytes
// there and arguments narrower than an int take an int's slot.
#pragma once

#include <Foundation/NSObjCRuntime.h>

#include <string>
#include <type_traits>

namespace ov {

struct NoEncoding {};

template <class T, class = void> struct TypeEncoding {
  static constexpr const char *value = nullptr; ///< unknown: say it explicitly
  static constexpr int targetSize = 0;
};

#define OV_ENCODE(T, letters, size)                                                                \
  template <> struct TypeEncoding<T> {                                                             \
    static constexpr const char *value = letters;                                                  \
    static constexpr int targetSize = size;                                                        \
  };
OV_ENCODE(void, "v", 0)
OV_ENCODE(signed char, "c", 1)
OV_ENCODE(char, "c", 1)
OV_ENCODE(bool, "c", 1)
OV_ENCODE(unsigned char, "C", 1)
OV_ENCODE(short, "s", 2)
OV_ENCODE(unsigned short, "S", 2)
OV_ENCODE(int, "i", 4)
OV_ENCODE(unsigned int, "I", 4)
OV_ENCODE(long, "q", 8)          // int64_t on this host
OV_ENCODE(unsigned long, "Q", 8) // uint64_t on this host
OV_ENCODE(long long, "q", 8)
OV_ENCODE(unsigned long long, "Q", 8)
OV_ENCODE(float, "f", 4)
OV_ENCODE(double, "d", 8)
OV_ENCODE(char *, "*", 4)
OV_ENCODE(const char *, "r*", 4)
OV_ENCODE(SEL, ":", 4)
OV_ENCODE(Class, "#", 4)
OV_ENCODE(id, "@", 4)
OV_ENCODE(NSRange, "{_NSRange=II}", 8)
OV_ENCODE(void *, "^v", 4)
OV_ENCODE(const void *, "r^v", 4)
OV_ENCODE(IMP, "^?", 4)
#undef OV_ENCODE

template <class T, class = void> struct IsComplete : std::false_type {};
template <class T> struct IsComplete<T, std::void_t<decltype(sizeof(T))>> : std::true_type {};

/// Pointers to runtime objects are '@' (a class only declared where the
/// signature is written is taken to be one); other pointers '^' followed by
/// the pointee's letters when known.
template <class T> constexpr bool isObjectPointee() {
  using U = std::remove_cv_t<T>;
  if constexpr (!std::is_class_v<U>) return false;
  else if constexpr (std::is_same_v<U, objc_object>) return false;
  else if constexpr (!IsComplete<U>::value) return true;
  else return std::is_base_of_v<objc_object, U>;
}
template <class T> struct TypeEncoding<T *, std::enable_if_t<isObjectPointee<T>()>> {
  static constexpr const char *value = "@";
  static constexpr int targetSize = 4;
};
// A va_list parameter (its element type carries attributes GCC warns about).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wignored-attributes"
using VaListParameter = std::decay_t<va_list>;
template <> struct TypeEncoding<VaListParameter> {
  static constexpr const char *value = "^v";
  static constexpr int targetSize = 4;
};
#pragma GCC diagnostic pop

namespace detail {

/// A type string built at compile time (longer ones fail to compile).
struct TypeText {
  char text[256] = {};
  size_t size = 0;
  constexpr void append(char c) { text[size++] = c; }
  constexpr void append(const char *s) {
    while (*s) text[size++] = *s++;
  }
  constexpr void appendNumber(int v) {
    char digits[12] = {};
    int n = 0;
    do {
      digits[n++] = (char)('0' + v % 10);
      v /= 10;
    } while (v > 0);
    while (n > 0) text[size++] = digits[--n];
  }
};

template <class T> constexpr void appendPointee(TypeText &out) {
  using P = std::remove_cv_t<T>;
  if constexpr (std::is_pointer_v<P> && !std::is_same_v<P, char *> && !std::is_same_v<P, const char *>) {
    out.append('^');
    appendPointee<std::remove_pointer_t<P>>(out);
  } else if constexpr (TypeEncoding<P>::value != nullptr) {
    out.append(TypeEncoding<P>::value);
  } else {
    out.append('?');
  }
}

template <class T> constexpr void appendLetters(TypeText &out) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (TypeEncoding<U>::value != nullptr) {
    out.append(TypeEncoding<U>::value);
  } else if constexpr (std::is_pointer_v<U>) {
    out.append('^');
    appendPointee<std::remove_pointer_t<U>>(out);
  } else if constexpr (std::is_enum_v<U>) {
    appendLetters<std::underlying_type_t<U>>(out);
  } else {
    // Plain bytes of the host size; say the real structure explicitly where
    // it matters.
    out.append('[');
    out.appendNumber((int)sizeof(U));
    out.append("C]");
  }
}

/// A finished type string in static storage, exactly as long as it needs.
template <size_t N> struct TypeChars {
  char text[N];
};
template <size_t N> constexpr TypeChars<N> trimmed(const TypeText &t) {
  TypeChars<N> out = {};
  for (size_t i = 0; i + 1 < N; i++) out.text[i] = t.text[i];
  return out;
}

} // namespace detail

template <class T> constexpr int targetSizeOf() {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (TypeEncoding<U>::value != nullptr) {
    return TypeEncoding<U>::targetSize;
  } else if constexpr (std::is_pointer_v<U>) {
    return 4;
  } else if constexpr (std::is_enum_v<U>) {
    return targetSizeOf<std::underlying_type_t<U>>();
  } else {
    return (int)sizeof(U);
  }
}

namespace detail {

template <class T> constexpr TypeText lettersText() {
  TypeText out;
  appendLetters<T>(out);
  return out;
}

/// "R<frame>@0:4<A1><off1>..." for a method R (self, _cmd, A...).
template <class R, class... A> constexpr TypeText methodTypesText() {
  TypeText out;
  appendLetters<R>(out);
  int frame = 8;
  ((frame += targetSizeOf<A>() < 4 ? 4 : targetSizeOf<A>()), ...);
  out.appendNumber(frame);
  out.append("@0:4");
  [[maybe_unused]] int offset = 8;
  ((appendLetters<A>(out), out.appendNumber(offset), offset += targetSizeOf<A>() < 4 ? 4 : targetSizeOf<A>()),
   ...);
  return out;
}

// One copy per shared object (hidden, like the selector caches): no symbol
// for the dynamic loader to bind, and the registration stores the pointer.
template <class T> struct __attribute__((visibility("hidden"))) LetterString {
  static constexpr TypeText full = lettersText<T>();
  static constexpr TypeChars<full.size + 1> chars = trimmed<full.size + 1>(full);
};
template <class R, class... A> struct __attribute__((visibility("hidden"))) MethodTypeString {
  static constexpr TypeText full = methodTypesText<R, A...>();
  static constexpr TypeChars<full.size + 1> chars = trimmed<full.size + 1>(full);
};

} // namespace detail

/// The type letters of T, in static storage.
template <class T> constexpr const char *typeLetterString() { return detail::LetterString<T>::chars.text; }

/// The method type string of R (self, _cmd, A...), in static storage.
template <class R, class... A> constexpr const char *methodTypeString() {
  return detail::MethodTypeString<R, A...>::chars.text;
}

template <class T> inline std::string typeLetters() { return typeLetterString<T>(); }

/// "R<frame>@0:4<A1><off1>..." for a method R (self, _cmd, A...).
template <class R, class... A> inline std::string methodTypes() { return methodTypeString<R, A...>(); }

} // namespace ov
