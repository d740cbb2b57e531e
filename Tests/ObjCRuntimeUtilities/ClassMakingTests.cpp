// Classes made at run time: records, registration, instances, methods,
// variables by key, subclasses made at run time, listings.
#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSValue.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each pair is a variable name and its type encoding; setObject takes the value first, hence
// e.second before e.first. The order of the pairs is lost, because the dictionary enumerates its
// keys in an order of its own.
NSDictionary *variables(std::initializer_list<std::pair<const char *, const char *>> entries) {
  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  for (auto &e : entries) d->setObject(NSString::stringWithUTF8String(e.second), NSString::stringWithUTF8String(e.first));
  return d;
}

// OVObjCMakeClass builds the record and returns it as a pointer inside an NSValue, and
// OVObjCAddClasses registers that same record. The superclass must exist by then, so a parent made
// at run time has to go through here before its child.
Class makeAndRegister(const char *name, const char *superName, NSDictionary *ivars) {
  NSValue *value = OVObjCMakeClass(NSString::stringWithUTF8String(name), NSString::stringWithUTF8String(superName), ivars);
  if (!value) return nullptr;
  OVObjCAddClasses(NSArray::arrayWithObject(value));
  return static_cast<Class>(value->pointerValue());
}

// Takes NSString pointers, unlike makeAndRegister, so that a nil name or superclass name can be
// passed. The result is dropped and an accepted class is never registered.
std::string failure(NSString *name, NSString *superName, NSDictionary *ivars) {
  try {
    OVObjCMakeClass(name, superName, ivars);
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "(no exception)";
}

// Keeps the order of the array, which the tests on variable order depend on.
std::vector<std::string> strings(NSArray *array) {
  std::vector<std::string> out;
  for (NSString *s : ov::each<NSString>(array)) out.push_back(s->UTF8String());
  return out;
}

TEST(ClassMaking, RecordsBeforeAndAfterRegistration) {
  NSValue *value = OVObjCMakeClass("CMPlain"_ns, "NSObject"_ns, nullptr);
  ASSERT_NE(value, nullptr);
  auto cls = static_cast<Class>(value->pointerValue());
  Class meta = cls->isa;
  EXPECT_STREQ(cls->name, "CMPlain");
  EXPECT_EQ(cls->instance_size, NSObject::classObject()->instance_size);
  EXPECT_EQ(cls->ivars, nullptr);
  EXPECT_TRUE(cls->info & CLS_CLASS);
  EXPECT_FALSE(cls->info & CLS_META);
  EXPECT_TRUE(meta->info & CLS_META);
  // The isa of a metaclass is the root metaclass, not the superclass's metaclass. The latter is
  // reached through super_class once the class is registered.
  EXPECT_EQ(meta->isa, NSObject::classObject()->isa); // the root metaclass
  EXPECT_EQ(meta->instance_size, NSObject::classObject()->isa->instance_size);
  // Until registration super_class holds the superclass's name in place of a pointer, hence the
  // cast. Following it as a class at this stage would read text as a record.
  EXPECT_STREQ(reinterpret_cast<const char *>(cls->super_class), "NSObject");
  EXPECT_STREQ(reinterpret_cast<const char *>(meta->super_class), "NSObject");
  EXPECT_EQ(cls->methodLists, nullptr);
  EXPECT_EQ(objc_getClass("CMPlain"), nullptr); // not registered yet
  OVObjCAddClasses(NSArray::arrayWithObject(value));
  // The record itself is registered, not a copy, so pointers taken before registration stay good.
  EXPECT_EQ(objc_getClass("CMPlain"), cls);
  EXPECT_EQ(class_getSuperclass(cls), NSObject::classObject());
  // Registration resolves the name on both sides: the class now points to NSObject and the
  // metaclass to NSObject's metaclass.
  EXPECT_EQ(class_getSuperclass(meta), NSObject::classObject()->isa);
  EXPECT_EQ(NSClassFromString("CMPlain"_ns), cls);
}

TEST(ClassMaking, VariablesFollowTheSuperclassWithHostSizes) {
  NSDictionary *ivars = variables({{"a", "c"}, {"b", "i"}});
  Class cls = makeAndRegister("CMTwoVariables", "NSObject", ivars);
  ASSERT_NE(cls, nullptr);
  ASSERT_NE(cls->ivars, nullptr);
  ASSERT_EQ(cls->ivars->ivar_count, 2);
  // In the dictionary's enumeration order, one after the other from the end
  // of NSObject (8 bytes, the isa pointer), without padding.
  std::vector<std::string> order = strings(ivars->allKeys());
  const objc_ivar &first = cls->ivars->ivar_list[0];
  const objc_ivar &second = cls->ivars->ivar_list[1];
  EXPECT_EQ(first.ivar_name, order[0]);
  EXPECT_EQ(first.ivar_offset, 8);
  // If "a" (1 byte) comes first, the int follows at 8 + 1 = 9; if "b" (4 bytes) comes first, the
  // char follows at 8 + 4 = 12. Both orders end at 13.
  EXPECT_EQ(second.ivar_offset, order[0] == "a" ? 9 : 12);
  EXPECT_EQ(cls->instance_size, 13);

  // Pointer-sized types take this host's 8 bytes.
  Class wide = makeAndRegister("CMPointers", "NSObject",
                               variables({{"o", "@"}, {"k", "#"}, {"sel", ":"}, {"p", "^i"}, {"str", "*"}}));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(wide->instance_size, 8 + 5 * 8);
  Class mixed = makeAndRegister("CMMixed", "NSObject",
                                variables({{"range", "{_NSRange=II}"}, {"big", "q"}, {"small", "l"}, {"array", "[3s]"}}));
  ASSERT_NE(mixed, nullptr);
  // After the isa pointer come the range with two 4-byte fields, the 8-byte q, the 4-byte l and
  // three 2-byte shorts, 34 bytes in all. Without padding the sum does not depend on the order.
  EXPECT_EQ(mixed->instance_size, 8 + 8 + 8 + 4 + 6);
}

TEST(ClassMaking, RefusalsMakeNoRecord) {
  // With no buffer the call just returns the number of registered classes, so an equal count at
  // the end shows that no refusal left a class behind.
  int before = objc_getClassList(nullptr, 0);
  EXPECT_EQ(failure(nullptr, "NSObject"_ns, nullptr), "NSInternalInconsistencyException: no name");
  EXPECT_EQ(failure("CMNever"_ns, nullptr, nullptr), "NSInternalInconsistencyException: no superName");
  EXPECT_EQ(failure("CMNever"_ns, "CMNoSuchClass"_ns, nullptr),
            "NSInternalInconsistencyException: No class named CMNoSuchClass");
  EXPECT_EQ(failure("NSObject"_ns, "NSObject"_ns, nullptr),
            "NSInternalInconsistencyException: A class NSObject already exists");
  // The refused types differ in kind: "v" has no size, "{a=i" lacks its closing brace and "b4" is
  // a bit-field.
  EXPECT_EQ(failure("CMNever"_ns, "NSObject"_ns, variables({{"x", "v"}})),
            "NSInternalInconsistencyException: Cannot size instance variable x of type v");
  EXPECT_EQ(failure("CMNever"_ns, "NSObject"_ns, variables({{"x", "{a=i"}})),
            "NSInternalInconsistencyException: Cannot size instance variable x of type {a=i");
  EXPECT_EQ(failure("CMNever"_ns, "NSObject"_ns, variables({{"x", "b4"}})),
            "NSInternalInconsistencyException: Cannot size instance variable x of type b4");
  // The type must be a string. A number in its place is refused too, and its description "1"
  // appears in the message.
  NSMutableDictionary *notStrings = NSMutableDictionary::dictionary();
  notStrings->setObject(NSNumber::numberWithInt(1), "x"_ns);
  EXPECT_EQ(failure("CMNever"_ns, "NSObject"_ns, notStrings),
            "NSInternalInconsistencyException: Cannot size instance variable x of type 1");
  EXPECT_EQ(objc_getClassList(nullptr, 0), before);
  EXPECT_EQ(objc_getClass("CMNever"), nullptr);
}

// A method written in C++ for a class that exists only at run time.
int describeCount(id self, SEL) {
  int count = 0;
  int offset = 0;
  const char *type = nullptr;
  if (OVObjCFindVariable(self, "count", &type, nullptr, &offset)) OVObjCGetVariable(self, offset, 4, &count);
  return count * 10;
}
id classGreeting(id, SEL) { return reinterpret_cast<id>("hello"_ns); }

// Methods are added to a registered class, then used from an instance, from the class and from a
// subclass made later. The instances are raw pointers and are released by hand at the end.
TEST(ClassMaking, InstancesMethodsVariablesAndRuntimeSubclasses) {
  Class cls = makeAndRegister("CMCounter", "NSObject", variables({{"count", "i"}, {"label", "@"}}));
  ASSERT_NE(cls, nullptr);
  MethodList methods = OVAllocMethodList(1);
  OVAppendMethodToList(methods, sel_registerName("scaledCount"), "i8@0:4", reinterpret_cast<IMP>(describeCount), NO);
  // The last argument selects the side: YES adds instance methods, and NO below adds class
  // methods.
  OVAddMethodList(cls, methods, YES);
  MethodList classMethods = OVAllocMethodList(1);
  OVAppendMethodToList(classMethods, sel_registerName("greeting"), "@8#0:4", reinterpret_cast<IMP>(classGreeting), NO);
  OVAddMethodList(cls, classMethods, NO);

  id obj = ov::send<id>(cls, OV_SEL(alloc));
  obj = ov::send<id>(obj, OV_SEL(init));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->isa, cls);
  const char *type;
  int size, offset;
  ASSERT_TRUE(OVObjCFindVariable(obj, "count", &type, &size, &offset));
  // The null selector means that no accessor is used; the type, size and offset from the lookup
  // just above say where and how to store.
  OVObjCSetVal(obj, "count", NSNumber::numberWithInt(4), nullptr, type, size, offset);
  EXPECT_EQ(ov::send<int>(obj, sel_registerName("scaledCount")), 40); // a dynamic send
  EXPECT_EQ(ov::send<BOOL>(obj, OV_SEL(respondsToSelector:), sel_registerName("scaledCount")), YES);
  EXPECT_EQ(ov::send<id>(cls, sel_registerName("greeting")), "hello"_ns);
  EXPECT_EQ(ov::send<BOOL>(obj, OV_SEL(isKindOfClass:), NSObject::classObject()), YES);

  ASSERT_TRUE(OVObjCFindVariable(obj, "label", &type, &size, &offset));
  EXPECT_EQ(size, 8);
  // Kept because the later lookups overwrite offset, and label has to be reached again at the end.
  const int labelOffset = offset;
  OVObjCSetVal(obj, "label", "tag"_ns, nullptr, type, size, offset);
  EXPECT_EQ(OVObjCGetVal(obj, "label", nullptr, type, size, offset), "tag"_ns);

  // Subclassed again at run time: the new variables follow the parent's.
  Class child = makeAndRegister("CMCounterChild", "CMCounter", variables({{"extra", "d"}}));
  ASSERT_NE(child, nullptr);
  // The parent ends at 8 + 4 + 8 = 20, so the double starts at 20 and the child's size is 28.
  // Nothing rounds the offset up to a multiple of 8.
  EXPECT_EQ(child->ivars->ivar_list[0].ivar_offset, (int32_t)cls->instance_size);
  EXPECT_EQ(child->instance_size, cls->instance_size + 8);
  id kid = ov::send<id>(ov::send<id>(child, OV_SEL(alloc)), OV_SEL(init));
  ASSERT_TRUE(OVObjCFindVariable(kid, "count", &type, &size, &offset));
  OVObjCSetVal(kid, "count", NSNumber::numberWithInt(7), nullptr, type, size, offset);
  EXPECT_EQ(ov::send<int>(kid, sel_registerName("scaledCount")), 70); // inherited
  ASSERT_TRUE(OVObjCFindVariable(kid, "extra", &type, &size, &offset));
  OVObjCSetVal(kid, "extra", NSNumber::numberWithDouble(0.5), nullptr, type, size, offset);
  EXPECT_EQ(reinterpret_cast<NSNumber *>(OVObjCGetVal(kid, "extra", nullptr, type, size, offset))->doubleValue(), 0.5);
  // The class's own variables come first, then those of each superclass up to NSObject's isa.
  EXPECT_EQ(strings(OVObjCVariableNames(kid)), (std::vector<std::string>{"extra", "count", "label", "isa"}) );

  std::vector<std::string> names = strings(OVObjCMethodNames(kid));
  // Inherited methods are listed, and each of these names appears once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "scaledCount"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "init"), 1);
  // Given a class object, the listing covers class methods, so greeting is there and the instance
  // method scaledCount is not.
  std::vector<std::string> classNames = strings(OVObjCMethodNames(reinterpret_cast<id>(child)));
  EXPECT_EQ(std::count(classNames.begin(), classNames.end(), "greeting"), 1);
  EXPECT_EQ(std::count(classNames.begin(), classNames.end(), "scaledCount"), 0);

  // The type and size are written out because the locals now describe extra, the last variable
  // looked up.
  OVObjCSetVal(obj, "label", nullptr, nullptr, "@", 8, labelOffset); // releases the string
  ov::send<void>(obj, OV_SEL(release));
  ov::send<void>(kid, OV_SEL(release));
}

TEST(ClassMaking, ListingsOfNil) {
  EXPECT_EQ(OVObjCMethodNames(nullptr), nullptr);
  EXPECT_EQ(OVObjCVariableNames(nullptr), nullptr);
  NSMutableArray *all = OVObjCAllSubclassesOfClass(NSObject::classObject());
  ASSERT_NE(all, nullptr);
  // For a class the answer is an array, here without entries; nullptr is what a nil class gives.
  EXPECT_EQ(all->count(), 0u);
  ASSERT_NE(OVObjCDirectSubclassesOfClass(NSObject::classObject()), nullptr);
  EXPECT_EQ(OVObjCAllSubclassesOfClass(nullptr), nullptr);
  EXPECT_EQ(OVObjCDirectSubclassesOfClass(nullptr), nullptr);
  // There is no result to compare: the call passes if a nil array neither throws nor crashes.
  OVObjCAddClasses(nullptr);
}

} // namespace
