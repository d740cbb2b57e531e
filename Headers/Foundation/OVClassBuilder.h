// Registration of C++ classes with the runtime.
//
// A class is a C++ struct deriving (singly, non-virtually) from its runtime
// superclass, with OV_DECLARE_CLASS(Name) in its body. Its .cpp registers it
// once, at load time or on first use, whichever comes first:
//
//   OV_REGISTER_CLASS(OVThing, NSObject) {
//     cls.ivar("_name", &OVThing::_name);
//     cls.method<&OVThing::name>("name");                 // member function
//     cls.method<&OVThing::setName>("setName:");
//     cls.classMethod<&OVThing::thingNamed>("thingNamed:"); // static member, no self
//     cls.imp("description", &thingDescription);          // R f(OVThing*, SEL, Args...)
//     cls.classImp("allocWithZone:", &thingAlloc);        // R f(Class, SEL, Args...)
//     cls.function<&thingCount>("count");                  // R f(OVThing*, Args...)
//     cls.protocol("NSCopying");
//   }
//
// Type strings are generated from the C++ signatures; pass one explicitly
// where the generated one would not say what is meant (e.g. 'l' for a
// 32-bit "long", variadic IMPs through rawImp).
//
// Nil and the C++ faces: a registered member function is reached two ways,
// by a message (the runtime calls the thunk only for a real receiver; a
// message to nil never gets here) and by a direct C++ call, which must
// never be made on nil (see OVSend.h). So a member face stays a plain member
// with no nil test of `this`, and a face meant for receivers that may be nil
// is written as a free function taking the receiver first (as categories
// are), which may test it, or the call site uses ov::send.
//
// Categories add methods to an existing class (they reach every subclass):
//
//   OV_REGISTER_CATEGORY(NSString, OVCategories) {
//     cat.function<&stringByTrimmingSpaces>("stringByTrimmingSpaces");
//   }
#pragma once

#include <Foundation/OVSend.h>
#include <Foundation/OVTypeEncoding.h>

#include <string>
#include <type_traits>
#include <vector>

namespace ov {

namespace detail {

template <auto MF, class C, class R, class... A> R memberThunk(id self, SEL, A... a) {
  return (static_cast<C *>(reinterpret_cast<objc_object *>(self))->*MF)(a...);
}
template <auto MF, class C, class R, class... A> IMP makeMemberThunk(R (C::*)(A...)) {
  return reinterpret_cast<IMP>(&memberThunk<MF, C, R, A...>);
}
template <auto MF, class C, class R, class... A> IMP makeMemberThunk(R (C::*)(A...) const) {
  return reinterpret_cast<IMP>(&memberThunk<MF, const C, R, A...>);
}
template <auto MF, class C, class R, class... A> constexpr const char *memberTypes(R (C::*)(A...)) {
  return methodTypeString<R, A...>();
}
template <auto MF, class C, class R, class... A> constexpr const char *memberTypes(R (C::*)(A...) const) {
  return methodTypeString<R, A...>();
}

template <auto F, class R, class... A> R staticThunk(id, SEL, A... a) { return F(a...); }
template <auto F, class R, class... A> IMP makeStaticThunk(R (*)(A...)) {
  return reinterpret_cast<IMP>(&staticThunk<F, R, A...>);
}
template <class R, class... A> constexpr const char *staticTypes(R (*)(A...)) { return methodTypeString<R, A...>(); }

template <auto F, class S, class R, class... A> R functionThunk(id self, SEL, A... a) {
  return F(reinterpret_cast<S>(self), a...);
}
template <auto F, class S, class R, class... A> IMP makeFunctionThunk(R (*)(S, A...)) {
  return reinterpret_cast<IMP>(&functionThunk<F, S, R, A...>);
}
template <class S, class R, class... A> constexpr const char *functionTypes(R (*)(S, A...)) {
  return methodTypeString<R, A...>();
}

template <class S, class R, class... A> constexpr const char *impTypes(R (*)(S, SEL, A...)) {
  return methodTypeString<R, A...>();
}

const char *keepString(const std::string &s); ///< immortal copy

} // namespace detail

/// Collects methods for a class or a category. Selector names, explicit
/// type strings and names are copied; generated type strings are static.
class OV_EXPORT MethodCollector {
public:
  void addInstanceMethod(const char *sel, IMP imp, const std::string &types);
  void addClassMethod(const char *sel, IMP imp, const std::string &types);
  /// types: a string to copy, or a generated one (typesAreStatic) kept as it is.
  void add(bool classSide, const char *sel, IMP imp, const char *types, bool typesAreStatic);
  void rawImp(const char *sel, IMP imp, const char *types) { add(false, sel, imp, types, false); }
  void rawClassImp(const char *sel, IMP imp, const char *types) { add(true, sel, imp, types, false); }
  void protocol(const char *name);

protected:
  struct Entry {
    const char *sel;
    IMP imp;
    const char *types; ///< permanent
  };
  objc_method_list *buildList(const std::vector<Entry> &entries) const;
  objc_protocol_list *buildProtocols() const;
  std::vector<Entry> instanceMethods_, classMethods_;
  std::vector<const char *> protocols_;
};

template <class T> class MethodsOf : public MethodCollector {
public:
  /// Instance method from a member function of T or one of its bases.
  template <auto MF> void method(const char *sel, const char *types = nullptr) {
    add(false, sel, detail::makeMemberThunk<MF>(MF), types ? types : detail::memberTypes<MF>(MF), !types);
  }
  /// Class method from a static member function (the receiving class is not passed).
  template <auto F> void classMethod(const char *sel, const char *types = nullptr) {
    add(true, sel, detail::makeStaticThunk<F>(F), types ? types : detail::staticTypes(F), !types);
  }
  /// Instance method from a free function taking the receiver first.
  template <auto F> void function(const char *sel, const char *types = nullptr) {
    add(false, sel, detail::makeFunctionThunk<F>(F), types ? types : detail::functionTypes(F), !types);
  }
  /// Class method from a free function taking the class first.
  template <auto F> void classFunction(const char *sel, const char *types = nullptr) {
    add(true, sel, detail::makeFunctionThunk<F>(F), types ? types : detail::functionTypes(F), !types);
  }
  /// Instance method from a function already in IMP form: R f(Self, SEL, Args...).
  template <class S, class R, class... A> void imp(const char *sel, R (*fn)(S, SEL, A...), const char *types = nullptr) {
    add(false, sel, reinterpret_cast<IMP>(fn), types ? types : detail::impTypes(fn), !types);
  }
  template <class S, class R, class... A> void classImp(const char *sel, R (*fn)(S, SEL, A...), const char *types = nullptr) {
    add(true, sel, reinterpret_cast<IMP>(fn), types ? types : detail::impTypes(fn), !types);
  }
};

class OV_EXPORT ClassBuilderBase {
public:
  void addIvar(const char *name, const std::string &type, int offset);
  /// types: a string to copy, or a generated one (typeIsStatic) kept as it is.
  void addIvar(const char *name, const char *type, int offset, bool typeIsStatic);

protected:
  struct IvarEntry {
    const char *name; ///< the caller's until commit copies it
    const char *type; ///< permanent
    int offset;
  };
  std::vector<IvarEntry> ivars_;
  objc_class *record_ = nullptr;
  Class commit(const char *name, const char *superName, size_t instanceSize, MethodCollector &methods,
               objc_method_list *instanceList, objc_method_list *classList, objc_protocol_list *protocols);
};

template <class T> class ClassBuilder : public MethodsOf<T>, public ClassBuilderBase {
public:
  template <class M, class C> void ivar(const char *name, M C::*member, const char *type = nullptr) {
    static_assert(std::is_base_of_v<C, T>);
    alignas(T) static unsigned char scratch[sizeof(T)];
    T *probe = reinterpret_cast<T *>(scratch);
    int offset = (int)(reinterpret_cast<unsigned char *>(&(probe->*member)) - scratch);
    addIvar(name, type ? type : typeLetterString<M>(), offset, !type);
  }
  /// Fill this statically allocated record instead of a new one (for classes
  /// whose instances are laid out at compile time, like literal strings).
  void useRecord(objc_class *record) { record_ = record; }
  Class commit(const char *name, const char *superName) {
    return ClassBuilderBase::commit(name, superName, sizeof(T), *this, this->buildList(this->instanceMethods_),
                                    this->buildList(this->classMethods_), this->buildProtocols());
  }
};

template <class T> class CategoryBuilder : public MethodsOf<T> {
public:
  void commit(const char *className, const char *categoryName);
};

OV_EXPORT void registerCategoryRecord(const char *className, const char *categoryName, objc_method_list *instanceList,
                                      objc_method_list *classList, objc_protocol_list *protocols);

template <class T> void CategoryBuilder<T>::commit(const char *className, const char *categoryName) {
  registerCategoryRecord(className, categoryName, this->buildList(this->instanceMethods_),
                         this->buildList(this->classMethods_), this->buildProtocols());
}

template <class T, class Super> Class registerClass(const char *name, const char *superName,
                                                    void (*describe)(ClassBuilder<T> &)) {
  // NSAllocateObject places instances 8 bytes past a malloc boundary.
  static_assert(alignof(T) <= 8, "instances are 8-byte aligned");
  const char *resolvedSuper = nullptr;
  if constexpr (!std::is_void_v<Super>) {
    static_assert(std::is_base_of_v<Super, T>, "a runtime class derives from its runtime superclass");
    Super::classObject(); // ancestors register first
    resolvedSuper = superName;
  }
  ClassBuilder<T> builder;
  describe(builder);
  return builder.commit(name, resolvedSuper);
}

template <class T> bool registerCategory(const char *className, const char *categoryName,
                                         void (*describe)(CategoryBuilder<T> &)) {
  T::classObject();
  CategoryBuilder<T> builder;
  describe(builder);
  builder.commit(className, categoryName);
  return true;
}

/// Immortal protocol records, one per name.
OV_EXPORT Protocol *protocolNamed(const char *name);

} // namespace ov

OV_EXTERN_C OV_EXPORT void objc_addCategory(objc_category *cat);

struct NSZone;

// Inside the class body: the runtime class and typed allocation faces.
#define OV_DECLARE_CLASS(Name)                                                                     \
  static Class classObject();                                                                      \
  static Name *alloc() { return reinterpret_cast<Name *>(ov::send<id>(classObject(), OV_SEL(alloc))); } \
  static Name *allocWithZone(NSZone *zone) {                                                       \
    return reinterpret_cast<Name *>(ov::send<id>(classObject(), OV_SEL(allocWithZone:), zone));    \
  }                                                                                                \
  static Name *new_() { return reinterpret_cast<Name *>(ov::send<id>(classObject(), OV_SEL(new))); }

#define OV_REGISTER_CLASS_IMPL(Name, Super, SuperName)                                             \
  static void ovDescribe_##Name(ov::ClassBuilder<Name> &cls);                                     \
  Class Name::classObject() {                                                                      \
    static Class c = ov::registerClass<Name, Super>(#Name, SuperName, &ovDescribe_##Name);        \
    return c;                                                                                      \
  }                                                                                                \
  [[maybe_unused]] static const Class ovLoad_##Name = Name::classObject();                        \
  static void ovDescribe_##Name([[maybe_unused]] ov::ClassBuilder<Name> &cls)

#define OV_REGISTER_CLASS(Name, Super) OV_REGISTER_CLASS_IMPL(Name, Super, #Super)
#define OV_REGISTER_ROOT_CLASS(Name) OV_REGISTER_CLASS_IMPL(Name, void, nullptr)

#define OV_REGISTER_CATEGORY(ClassName, CategoryName)                                              \
  static void ovDescribeCategory_##ClassName##_##CategoryName(ov::CategoryBuilder<ClassName> &cat); \
  [[maybe_unused]] static const bool ovLoadCategory_##ClassName##_##CategoryName =                 \
      ov::registerCategory<ClassName>(#ClassName, #CategoryName,                                  \
                                      &ovDescribeCategory_##ClassName##_##CategoryName);          \
  static void ovDescribeCategory_##ClassName##_##CategoryName(                                     \
      [[maybe_unused]] ov::CategoryBuilder<ClassName> &cat)
