// Make a class at run time and add methods to it.
//
//   runtime_class   builds a class "Counter" with two instance variables,
//                   gives it methods written in C++ and uses it by dynamic sends
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>
#include <string>

namespace {

// Reads the int variable "count" by name: the class exists only at run time,
// so there is no C++ struct to read it through.
int countOf(id self) {
  const char *type = nullptr;
  int size = 0, offset = 0;
  int count = 0;
  if (OVObjCFindVariable(self, "count", &type, &size, &offset)) OVObjCGetVariable(self, offset, sizeof count, &count);
  return count;
}

// Methods are plain functions taking the receiver and the selector first.
id increment(id self, SEL) {
  int count = countOf(self) + 1;
  const char *type = nullptr;
  int size = 0, offset = 0;
  OVObjCFindVariable(self, "count", &type, &size, &offset);
  OVObjCSetVariable(self, offset, sizeof count, &count);
  return self;
}
int count(id self, SEL) { return countOf(self); }
// A class method; the answer is autoreleased, as is every answer not made
// by alloc, new or copy.
id counterKind(id, SEL) { return ov::asId("a counter made at run time"_ns); }

std::string text(id s) { return s ? ov_cast<NSObject>(s)->description()->UTF8String() : "(nil)"; }

} // namespace

int main() {
  ov::AutoreleasePool pool;

  // 1. The class record: name, superclass, instance variables (name -> type string).
  NSMutableDictionary *ivars = NSMutableDictionary::dictionary();
  ivars->setObject(ov::asId("i"_ns), ov::asId("count"_ns)); // an int
  ivars->setObject(ov::asId("@"_ns), ov::asId("label"_ns)); // an object
  NSValue *record = OVObjCMakeClass("Counter"_ns, "NSObject"_ns, ivars);
  OVObjCAddClasses(NSArray::arrayWithObject(ov::asId(record))); // now the runtime knows it
  Class counter = objc_getClass("Counter");
  std::printf("made %s, a subclass of %s\n", counter->name, ov::send<Class>(counter, OV_SEL(superclass))->name);

  // 2. Methods: a list of (selector, type string, function), handed to the
  //    class, which keeps it (OVObjCAddMethods would copy it instead).
  MethodList methods = OVAllocMethodList(2);
  OVAppendMethodToList(methods, sel_registerName("increment"), "@8@0:4", reinterpret_cast<IMP>(increment), NO);
  OVAppendMethodToList(methods, sel_registerName("count"), "i8@0:4", reinterpret_cast<IMP>(count), NO);
  OVAddMethodList(counter, methods, YES);
  MethodList classMethods = OVAllocMethodList(1);
  OVAppendMethodToList(classMethods, sel_registerName("kind"), "@8#0:4", reinterpret_cast<IMP>(counterKind), NO);
  OVAddMethodList(counter, classMethods, NO); // class methods: into the metaclass

  // 3. Instances: alloc/init as for any class (we own the result), dynamic sends.
  id c = ov::send<id>(ov::send<id>(counter, OV_SEL(alloc)), OV_SEL(init));
  ov::send<id>(ov::send<id>(c, sel_registerName("increment")), sel_registerName("increment"));
  std::printf("count after two increments: %d\n", ov::send<int>(c, sel_registerName("count")));
  std::printf("responds to count: %s, to reset: %s\n",
              ov::send<BOOL>(c, OV_SEL(respondsToSelector:), sel_registerName("count")) ? "yes" : "no",
              ov::send<BOOL>(c, OV_SEL(respondsToSelector:), sel_registerName("reset")) ? "yes" : "no");
  std::printf("+kind: %s\n", text(ov::send<id>(counter, sel_registerName("kind"))).c_str());

  // 4. Variables by key: values cross as objects (NSNumber for numbers).
  const char *type = nullptr;
  int size = 0, offset = 0;
  OVObjCFindVariable(c, "label", &type, &size, &offset);
  OVObjCSetVal(c, "label", ov::asId("first"_ns), nullptr, type, (unsigned)size, offset); // retained by the instance
  std::printf("label: %s\n", text(OVObjCGetVal(c, "label", nullptr, type, (unsigned)size, offset)).c_str());
  OVObjCFindVariable(c, "count", &type, &size, &offset);
  std::printf("count by key: %s\n", text(OVObjCGetVal(c, "count", nullptr, type, (unsigned)size, offset)).c_str());

  // What the runtime lists for the instance.
  NSArray *names = OVObjCVariableNames(c);
  std::string list;
  for (NSString *n : ov::each<NSString>(names)) list += std::string(list.empty() ? "" : ", ") + n->UTF8String();
  std::printf("variables: %s\n", list.c_str());

  // 5. Mistakes are reported as exceptions (through the assertion handler).
  try {
    OVObjCMakeClass("Counter"_ns, "NSObject"_ns, nil);
  } catch (const ov::Exception &e) {
    std::printf("again: %s\n", e.what());
  }

  // The made class has no -dealloc of its own: clear the object variable
  // (which releases it) before the instance goes.
  OVObjCFindVariable(c, "label", &type, &size, &offset);
  OVObjCSetVal(c, "label", nil, nullptr, type, (unsigned)size, offset);
  ov::send<void>(c, OV_SEL(release));
  return 0;
}
