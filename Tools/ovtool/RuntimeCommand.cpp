// ovtool runtime: what the object runtime knows.
#include "Commands.h"

#include <Foundation/Foundation.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace ovtool {

// Prints what the Objective-C runtime has registered, either all classes with their superclasses
// or the details of one class. runtimeCommand picks the mode by argument count and calls
// printMethods twice for a single class. Class and method lines are collected and sorted before
// printing, so their order does not depend on the runtime's tables, while instance variables keep
// their list order.
static void printMethods(Class cls, char kind) {
  // Must start as null; class_nextMethodList moves it along until no list is left. Entries without
  // a name are skipped, and missing types print as empty text.
  void *it = nullptr;
  std::vector<std::string> lines;
  while (objc_method_list *l = class_nextMethodList(cls, &it))
    for (int i = 0; i < l->method_count; i++)
      if (l->method_list[i].method_name)
        lines.push_back(std::string(1, kind) + sel_getName(l->method_list[i].method_name) + "  " +
                        (l->method_list[i].method_types ? l->method_list[i].method_types : ""));
  std::sort(lines.begin(), lines.end());
  for (auto &s : lines) printf("  %s\n", s.c_str());
}

int runtimeCommand(int argc, char **argv) {
  if (argc > 1 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    printf("usage: ovtool runtime [CLASS]\n"
           "  without CLASS: every registered class with its superclass\n"
           "  with CLASS: its instance variables and methods (+ class, - instance)\n");
    return 0;
  }
  if (argc > 2) {
    fprintf(stderr, "ovtool runtime: too many arguments\n");
    return 2;
  }
  if (argc == 1) {
    // With a null buffer the call only returns the count, which sizes the vector for the second
    // call.
    int n = objc_getClassList(nullptr, 0);
    std::vector<Class> classes((size_t)n);
    n = objc_getClassList(classes.data(), n);
    std::vector<std::string> lines;
    for (int i = 0; i < n; i++) {
      Class super = class_getSuperclass(classes[(size_t)i]);
      lines.push_back(std::string(classes[(size_t)i]->name) + (super ? std::string(" : ") + super->name : ""));
    }
    std::sort(lines.begin(), lines.end());
    for (auto &s : lines) printf("%s\n", s.c_str());
    return 0;
  }
  // An unknown class returns 1, keeping 2 for wrong usage.
  Class cls = objc_lookUpClass(argv[1]);
  if (!cls) {
    fprintf(stderr, "ovtool runtime: no class named '%s'\n", argv[1]);
    return 1;
  }
  Class super = class_getSuperclass(cls);
  printf("%s : %s (instance size %ld)\n", cls->name, super ? super->name : "(root)", cls->instance_size);
  // The list pointer may be null, and it covers the variables this class declares, not inherited
  // ones.
  if (cls->ivars)
    for (int i = 0; i < cls->ivars->ivar_count; i++)
      printf("  ivar %s %s @%d\n", cls->ivars->ivar_list[i].ivar_name, cls->ivars->ivar_list[i].ivar_type,
             cls->ivars->ivar_list[i].ivar_offset);
  // Class methods are stored in the metaclass, which isa of a class points to.
  printMethods(cls->isa, '+');
  printMethods(cls, '-');
  return 0;
}

} // namespace ovtool
