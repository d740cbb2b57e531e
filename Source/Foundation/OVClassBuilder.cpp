// Builds the runtime records for classes and categories written in C++.
// Records are never freed: classes live until the process ends.
#include <Foundation/OVClassBuilder.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace ov {

// Collects methods, protocols and ivars as C++ code registers them and turns them into the C
// records the Objective-C runtime takes. buildList and buildProtocols make the lists, which commit
// stores in a class and metaclass pair and registerCategoryRecord in a category; each then passes
// its finished record to the runtime. The lists are stored, not copied, so they must stay
// allocated. keepString supplies copies of strings for the records, which nothing here frees.
const char *detail::keepString(const std::string &s) {
  char *copy = static_cast<char *>(malloc(s.size() + 1));
  memcpy(copy, s.c_str(), s.size() + 1);
  return copy;
}

void MethodCollector::addInstanceMethod(const char *sel, IMP imp, const std::string &types) {
  instanceMethods_.push_back({sel, imp, types});
}
void MethodCollector::addClassMethod(const char *sel, IMP imp, const std::string &types) {
  classMethods_.push_back({sel, imp, types});
}
void MethodCollector::protocol(const char *name) { protocols_.push_back(name); }

objc_method_list *MethodCollector::buildList(const std::vector<Entry> &entries) const {
  if (entries.empty()) return nullptr;
  // The list type already contains one element, so space is added for the others: three methods
  // need the struct plus two more. The early return for an empty list keeps size() - 1 from
  // wrapping.
  size_t bytes = sizeof(objc_method_list) + (entries.size() - 1) * sizeof(objc_method);
  auto *list = static_cast<objc_method_list *>(calloc(1, bytes));
  list->method_count = (int32_t)entries.size();
  // The runtime takes the first match in a list: keep the last registration
  // of a selector by putting entries in reverse order.
  for (size_t i = 0; i < entries.size(); i++) {
    const Entry &e = entries[entries.size() - 1 - i];
    list->method_list[i].method_name = sel_registerName(e.sel);
    list->method_list[i].method_types = detail::keepString(e.types);
    list->method_list[i].method_imp = e.imp;
  }
  return list;
}

objc_protocol_list *MethodCollector::buildProtocols() const {
  if (protocols_.empty()) return nullptr;
  size_t bytes = sizeof(objc_protocol_list) + (protocols_.size() - 1) * sizeof(Protocol *);
  auto *list = static_cast<objc_protocol_list *>(calloc(1, bytes));
  list->count = (long)protocols_.size();
  for (size_t i = 0; i < protocols_.size(); i++) list->list[i] = protocolNamed(protocols_[i]);
  return list;
}

void ClassBuilderBase::addIvar(const char *name, const std::string &type, int offset) {
  ivars_.push_back({name, type, offset});
}

// Fills a class and its metaclass. A record_ that already exists is used in place, so its address
// stays the class's; the metaclass is always new.
Class ClassBuilderBase::commit(const char *name, const char *superName, size_t instanceSize, MethodCollector &,
                               objc_method_list *instanceList, objc_method_list *classList,
                               objc_protocol_list *protocols) {
  auto *cls = record_ ? record_ : static_cast<objc_class *>(calloc(1, sizeof(objc_class)));
  auto *meta = static_cast<objc_class *>(calloc(1, sizeof(objc_class)));
  const char *keptName = detail::keepString(name);
  cls->isa = meta;
  // Both super_class fields get the superclass's name cast to Class, not a class pointer. The
  // string is not copied, unlike name, so superName must outlive the records.
  cls->super_class = reinterpret_cast<Class>(const_cast<char *>(superName));
  cls->name = keptName;
  cls->info = CLS_CLASS;
  cls->instance_size = (long)instanceSize;
  cls->methodLists = instanceList;
  cls->protocols = protocols;
  meta->super_class = reinterpret_cast<Class>(const_cast<char *>(superName));
  meta->name = keptName;
  meta->info = CLS_META;
  meta->instance_size = (long)sizeof(objc_class);
  meta->methodLists = classList;
  if (!ivars_.empty()) {
    size_t bytes = sizeof(objc_ivar_list) + (ivars_.size() - 1) * sizeof(objc_ivar);
    auto *list = static_cast<objc_ivar_list *>(calloc(1, bytes));
    list->ivar_count = (int32_t)ivars_.size();
    for (size_t i = 0; i < ivars_.size(); i++) {
      list->ivar_list[i].ivar_name = detail::keepString(ivars_[i].name);
      list->ivar_list[i].ivar_type = detail::keepString(ivars_[i].type);
      list->ivar_list[i].ivar_offset = ivars_[i].offset;
    }
    cls->ivars = list;
  }
  // Comes last, once the lists, ivars and metaclass are in place, since the runtime gets the
  // record here.
  objc_addClass(cls);
  return cls;
}

void registerCategoryRecord(const char *className, const char *categoryName, objc_method_list *instanceList,
                            objc_method_list *classList, objc_protocol_list *protocols) {
  auto *cat = static_cast<objc_category *>(calloc(1, sizeof(objc_category)));
  cat->category_name = detail::keepString(categoryName);
  cat->class_name = detail::keepString(className);
  cat->instance_methods = instanceList;
  cat->class_methods = classList;
  cat->protocols = protocols;
  objc_addCategory(cat);
}

// Returns the same Protocol for equal names, creating it on first request. lock and table are
// never destroyed, so calls during process exit still work.
Protocol *protocolNamed(const char *name) {
  static std::mutex *lock = new std::mutex;
  static auto *table = new std::unordered_map<std::string_view, Protocol *>;
  std::lock_guard<std::mutex> g(*lock);
  auto it = table->find(name);
  if (it != table->end()) return it->second;
  auto *p = static_cast<Protocol *>(calloc(1, sizeof(Protocol)));
  const char *kept = detail::keepString(name);
  p->protocol_name = kept;
  // The key is a view and owns no characters. It must refer to kept, because the caller's name may
  // be gone by the next lookup.
  table->emplace(kept, p);
  return p;
}

} // namespace ov
