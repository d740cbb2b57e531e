// Classes built at run time: a class record and its metaclass made from
// names and a dictionary of instance variables, registered later.
#include "../OVNextRuntime/OVHostLayout.h"
#include "OVAssertions.h"
#include "OVMethodCopier.h"

#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNull.h>
#include <Foundation/NSValue.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <climits>
#include <cstring>
#include <new>
#include <vector>

using namespace ov::runtime_utilities;

namespace {

// Builds a class and its metaclass in memory without registering them, then registers finished
// classes on request. OVObjCMakeClass first checks the names and sizes each variable, then
// allocates, so bad input is refused before anything is built. Each block passes through
// Allocations, which frees them all on an early return until done is set. The class is handed back
// as a pointer inside an NSValue, and OVObjCAddClasses unpacks such values and passes them to the
// runtime.
constexpr const char *makeClassFunction = "OVObjCMakeClass";

// A NUL-terminated copy in memory from objc_malloc (never freed once the
// class exists).
char *copyString(const char *s) {
  size_t n = strlen(s) + 1;
  auto *copy = static_cast<char *>(objc_malloc(n));
  if (copy) memcpy(copy, s, n);
  return copy;
}

// The metaclass, the class and the two names in one block: the superclass's
// name stays reachable after registration has replaced both super_class
// fields with the superclass itself.
struct ClassPair {
  objc_class meta;
  objc_class cls;
  char *className;
  char *superClassName;
};

ClassPair *newClassPair(const char *name, const char *superName) {
  size_t nameLength = strlen(name) + 1, superLength = strlen(superName) + 1;
  // The names follow the structure in the same block: for "Foo" and "Root" that is 4 + 5 extra
  // bytes, terminators included.
  void *mem = objc_malloc(sizeof(ClassPair) + nameLength + superLength);
  if (!mem) return nullptr;
  auto *pair = new (mem) ClassPair{};
  // pair + 1 is the first byte after the structure; the superclass name starts right after the
  // terminator of the class name.
  pair->className = reinterpret_cast<char *>(pair + 1);
  pair->superClassName = pair->className + nameLength;
  memcpy(pair->className, name, nameLength);
  memcpy(pair->superClassName, superName, superLength);
  return pair;
}

// Everything allocated for one class, released again when a later
// allocation fails, so that a failed call leaves nothing behind.
struct Allocations {
  std::vector<void *> blocks;
  bool done = false;
  void *keep(void *p) {
    // A failed allocation is passed through as NULL and not recorded, so the caller can test the
    // result directly.
    if (p) blocks.push_back(p);
    return p;
  }
  ~Allocations() {
    if (!done)
      for (void *p : blocks) objc_free(p);
  }
};

} // namespace

OV_EXTERN_C NSValue *OVObjCMakeClass(NSString *name, NSString *superName, NSDictionary *iVars) {
  if (!name) {
    assertionFailed(makeClassFunction, __FILE__, __LINE__, "no name");
    return nil;
  }
  if (!superName) {
    assertionFailed(makeClassFunction, __FILE__, __LINE__, "no superName");
    return nil;
  }
  Class superClass = NSClassFromString(superName);
  if (!superClass) {
    assertionFailed(makeClassFunction, __FILE__, __LINE__, "No class named %@", superName);
    return nil;
  }
  if (NSClassFromString(name)) {
    assertionFailed(makeClassFunction, __FILE__, __LINE__, "A class %@ already exists", name);
    return nil;
  }

  // Every variable is sized before anything is built.
  std::vector<std::pair<NSString *, NSString *>> variables;
  // Counted in 64 bits, so that the check against INT32_MAX below sees the true sum before it is
  // narrowed into a 32-bit offset.
  int64_t iVarSize = superClass->instance_size;
  if (iVars) {
    Class stringClass = NSString::classObject();
    for (NSString *key : ov::keys<NSString>(iVars)) {
      auto *type = reinterpret_cast<NSString *>(iVars->objectForKey(key));
      int64_t size = 0;
      // The dictionary may hold objects of other kinds, so both key and type are checked before
      // either is sent UTF8String.
      bool strings = key->isKindOfClass(stringClass) && type && type->isKindOfClass(stringClass);
      const char *keyText = strings ? key->UTF8String() : nullptr;
      const char *typeText = strings ? type->UTF8String() : nullptr;
      if (!keyText || !hostLayoutOfType(typeText, &size, nullptr) || iVarSize + size > INT32_MAX) {
        assertionFailed(makeClassFunction, __FILE__, __LINE__, "Cannot size instance variable %@ of type %@", key,
                        type);
        return nil;
      }
      // The strings are not retained here; iVars keeps them alive for the length of the call.
      // Keeping the pairs also fixes one order for the layout loop.
      variables.emplace_back(key, type);
      iVarSize += size;
    }
  }

  const char *nameText = name->UTF8String();
  const char *superText = superName->UTF8String();
  if (!nameText || !superText) return nil;
  Allocations alloc;
  auto *pair = static_cast<ClassPair *>(alloc.keep(newClassPair(nameText, superText)));
  if (!pair) return nil;
  objc_class *meta = &pair->meta;
  objc_class *cls = &pair->cls;
  char *className = pair->className;
  char *superClassName = pair->superClassName;

  // Climbs to the root class, because a metaclass's isa is the root's metaclass, not the metaclass
  // of the direct superclass.
  Class root = superClass;
  while (Class up = superclassOf(root)) root = up;

  meta->isa = root->isa;
  // Until registration this field holds the superclass's name, not a class pointer. Following it
  // as a class before then would read text as a record.
  meta->super_class = reinterpret_cast<Class>(superClassName);
  meta->name = className;
  meta->version = 0;
  meta->info = CLS_META;
  // Class objects of the new class are as large as those of its superclass.
  meta->instance_size = superClass->isa->instance_size;

  cls->isa = meta;
  cls->super_class = reinterpret_cast<Class>(superClassName);
  cls->name = className;
  cls->version = 0;
  // CLS_REGISTERED is not set, which is what makes superclassOf return NULL for this record
  // instead of following the name.
  cls->info = CLS_CLASS;

  // New variables start where the superclass's instance ends and are packed without padding. After
  // a superclass of 8 bytes, a char and then an int land at offsets 8 and 9, and the instance size
  // becomes 13.
  int64_t offset = superClass->instance_size;
  if (!variables.empty()) {
    size_t n = variables.size();
    // objc_ivar_list already contains one entry, hence n - 1 more; the enclosing test guarantees
    // that n is at least 1.
    size_t bytes = sizeof(objc_ivar_list) + (n - 1) * sizeof(objc_ivar);
    auto *list = static_cast<objc_ivar_list *>(alloc.keep(objc_malloc(bytes)));
    if (!list) return nil;
    memset(list, 0, bytes);
    list->ivar_count = (int32_t)n;
    for (size_t i = 0; i < n; i++) {
      const char *typeText = variables[i].second->UTF8String();
      int64_t size = 0;
      // The result needs no check: the same type was sized successfully in the first pass.
      hostLayoutOfType(typeText, &size, nullptr);
      objc_ivar &v = list->ivar_list[i];
      v.ivar_name = static_cast<char *>(alloc.keep(copyString(variables[i].first->UTF8String())));
      v.ivar_type = static_cast<char *>(alloc.keep(copyString(typeText)));
      if (!v.ivar_name || !v.ivar_type) return nil;
      v.ivar_offset = (int32_t)offset;
      offset += size;
    }
    cls->ivars = list;
  }
  cls->instance_size = (long)offset;
  // From here the class owns its blocks. Setting this any earlier would leak them on a failed
  // allocation; leaving it out would free the class just before it is returned.
  alloc.done = true;
  return NSValue::valueWithPointer(cls);
}

OV_EXTERN_C void OVObjCAddClasses(NSArray *classes) {
  if (!classes) return;
  for (NSValue *value : ov::each<NSValue>(classes))
    if (value) objc_addClass(static_cast<Class>(value->pointerValue()));
}
