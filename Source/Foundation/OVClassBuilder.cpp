// Builds the runtime records for classes and categories written in C++.
// Records are never freed: classes live until the process ends, so they are
// carved from the runtime's permanent storage, and generated type strings
// (static data of the registering library) are referenced, not copied.
#include <Foundation/OVClassBuilder.h>

#include "RuntimeInternal.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ov {

// Collects method, ivar and protocol registrations in vectors, then lays them out as the C
// structures the Objective-C runtime reads. A MethodCollector gathers entries first; buildList and
// buildProtocols turn them into permanent lists, which commit or registerCategoryRecord link into
// a record and hand to the runtime. Ivars must be added before commit, which reads them once.
const char *detail::keepString(const std::string &s) { return rt::permanentString(s.data(), s.size()); }

void MethodCollector::add(bool classSide, const char *sel, IMP imp, const char *types, bool typesAreStatic) {
  std::vector<Entry> &entries = classSide ? classMethods_ : instanceMethods_;
  if (entries.capacity() == 0) entries.reserve(classSide ? 8 : 32);
  // Only the selector's pointer is stored, so its text must stay valid until buildList has run.
  // Types passed as static are kept by pointer too; others are copied into permanent storage here.
  entries.push_back({sel, imp, typesAreStatic ? types : rt::permanentString(types)});
}

void MethodCollector::addInstanceMethod(const char *sel, IMP imp, const std::string &types) {
  // The types are already copied here, so passing true stops add from copying them a second time.
  add(false, sel, imp, rt::permanentString(types.data(), types.size()), true);
}
void MethodCollector::addClassMethod(const char *sel, IMP imp, const std::string &types) {
  add(true, sel, imp, rt::permanentString(types.data(), types.size()), true);
}
void MethodCollector::protocol(const char *name) { protocols_.push_back(name); }

objc_method_list *MethodCollector::buildList(const std::vector<Entry> &entries) const {
  if (entries.empty()) return nullptr;
  // The structure already has room for one method, so three entries need two extra. The empty
  // check above also keeps size() - 1 from wrapping around.
  size_t bytes = sizeof(objc_method_list) + (entries.size() - 1) * sizeof(objc_method);
  auto *list = static_cast<objc_method_list *>(rt::permanentAlloc(bytes));
  list->method_count = (int32_t)entries.size();
  // The runtime takes the first match in a list: keep the last registration
  // of a selector by putting entries in reverse order.
  for (size_t i = 0; i < entries.size(); i++) {
    // With three entries, i = 0 reads index 2 and i = 2 reads index 0.
    const Entry &e = entries[entries.size() - 1 - i];
    // Until internSelectors runs, this field holds a plain C string pointer rather than a usable
    // selector.
    list->method_list[i].method_name = reinterpret_cast<SEL>(e.sel); // interned below
    list->method_list[i].method_types = e.types;
    list->method_list[i].method_imp = e.imp;
  }
  rt::internSelectors(list->method_list, entries.size());
  return list;
}

objc_protocol_list *MethodCollector::buildProtocols() const {
  if (protocols_.empty()) return nullptr;
  size_t bytes = sizeof(objc_protocol_list) + (protocols_.size() - 1) * sizeof(Protocol *);
  auto *list = static_cast<objc_protocol_list *>(rt::permanentAlloc(bytes));
  list->count = (long)protocols_.size();
  // Repeated names are not removed; they yield the same Protocol pointer twice.
  for (size_t i = 0; i < protocols_.size(); i++) list->list[i] = protocolNamed(protocols_[i]);
  return list;
}

void ClassBuilderBase::addIvar(const char *name, const std::string &type, int offset) {
  addIvar(name, rt::permanentString(type.data(), type.size()), offset, true);
}

void ClassBuilderBase::addIvar(const char *name, const char *type, int offset, bool typeIsStatic) {
  ivars_.push_back({name, typeIsStatic ? type : rt::permanentString(type), offset});
}

Class ClassBuilderBase::commit(const char *name, const char *superName, size_t instanceSize, MethodCollector &,
                               objc_method_list *instanceList, objc_method_list *classList,
                               objc_protocol_list *protocols) {
  // An existing record_ is filled in place, so pointers already taken to it stay valid; the
  // metaclass is always newly allocated.
  auto *cls = record_ ? record_ : static_cast<objc_class *>(rt::permanentAlloc(sizeof(objc_class)));
  auto *meta = static_cast<objc_class *>(rt::permanentAlloc(sizeof(objc_class)));
  const char *keptName = rt::permanentString(name);
  cls->isa = meta;
  // This holds the superclass's name, not a class pointer, so it must not be followed as a Class
  // before the runtime resolves it. Unlike name, the string is not copied and must outlive this
  // call.
  cls->super_class = reinterpret_cast<Class>(const_cast<char *>(superName));
  cls->name = keptName;
  cls->info = CLS_CLASS;
  cls->instance_size = (long)instanceSize;
  cls->methodLists = instanceList;
  cls->protocols = protocols;
  meta->super_class = reinterpret_cast<Class>(const_cast<char *>(superName));
  meta->name = keptName;
  meta->info = CLS_META;
  // The instance of a metaclass is the class object itself, hence this size.
  meta->instance_size = (long)sizeof(objc_class);
  meta->methodLists = classList;
  if (!ivars_.empty()) {
    size_t bytes = sizeof(objc_ivar_list) + (ivars_.size() - 1) * sizeof(objc_ivar);
    auto *list = static_cast<objc_ivar_list *>(rt::permanentAlloc(bytes));
    list->ivar_count = (int32_t)ivars_.size();
    for (size_t i = 0; i < ivars_.size(); i++) {
      // addIvar kept only the caller's name pointer, so that text must survive until this copy.
      list->ivar_list[i].ivar_name = rt::permanentString(ivars_[i].name);
      list->ivar_list[i].ivar_type = ivars_[i].type;
      list->ivar_list[i].ivar_offset = ivars_[i].offset;
    }
    cls->ivars = list;
  }
  // Registration comes last, once the class, metaclass and ivar list are linked.
  objc_addClass(cls);
  return cls;
}

void registerCategoryRecord(const char *className, const char *categoryName, objc_method_list *instanceList,
                            objc_method_list *classList, objc_protocol_list *protocols) {
  auto *cat = static_cast<objc_category *>(rt::permanentAlloc(sizeof(objc_category)));
  cat->category_name = rt::permanentString(categoryName);
  cat->class_name = rt::permanentString(className);
  cat->instance_methods = instanceList;
  cat->class_methods = classList;
  cat->protocols = protocols;
  objc_addCategory(cat);
}

Protocol *protocolNamed(const char *name) {
  // Lock and table are created on first use and never destroyed, so calls during static
  // initialisation or exit still find them.
  static std::mutex *lock = new std::mutex;
  static auto *table = new std::unordered_map<std::string_view, Protocol *>;
  // Held across both lookup and insertion, so two threads asking for a new name cannot create two
  // records.
  std::lock_guard<std::mutex> g(*lock);
  auto it = table->find(name);
  if (it != table->end()) return it->second;
  auto *p = static_cast<Protocol *>(rt::permanentAlloc(sizeof(Protocol)));
  // The table's key is a view, so it must point at this permanent copy, not at the caller's
  // buffer.
  const char *kept = rt::permanentString(name);
  p->protocol_name = kept;
  table->emplace(kept, p);
  return p;
}

} // namespace ov
