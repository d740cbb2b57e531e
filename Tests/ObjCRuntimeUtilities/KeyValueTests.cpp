// Instance variables by key: every type letter, directly and through
// accessors, on a class written in C++ and on a class made at run time.
#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSNull.h>
#include <Foundation/NSValue.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Provides a variable one class above KVHolder, for the lookup through superclasses.
struct KVBase : NSObject {
  OV_DECLARE_CLASS(KVBase)
  int inherited;
};

// One variable per type letter, and accessors for each.
struct KVHolder : KVBase {
  OV_DECLARE_CLASS(KVHolder)
  id obj;
  Class cls;
  char c;
  unsigned char uc;
  short s;
  unsigned short us;
  int i;
  unsigned ui;
  // 32 bits wide on purpose: the letters l and L stand for 4 bytes here, whatever the size of the
  // host's long.
  int32_t l;
  uint32_t ul;
  int64_t q;
  uint64_t uq;
  float f;
  double d;
  char *str;
  NSRange range;

  id getObj() { return obj; }
  // Stores the pointer without a retain, unlike a store by offset. Tests that use this accessor
  // clear obj by hand afterwards.
  void setObj(id v) { obj = v; }
  Class getCls() { return cls; }
  void setCls(Class v) { cls = v; }
  char getC() { return c; }
  void setC(char v) { c = v; }
  unsigned char getUc() { return uc; }
  void setUc(unsigned char v) { uc = v; }
  short getS() { return s; }
  void setS(short v) { s = v; }
  unsigned short getUs() { return us; }
  void setUs(unsigned short v) { us = v; }
  int getI() { return i; }
  void setI(int v) { i = v; }
  unsigned getUi() { return ui; }
  void setUi(unsigned v) { ui = v; }
  int32_t getL() { return l; }
  void setL(int32_t v) { l = v; }
  uint32_t getUl() { return ul; }
  void setUl(uint32_t v) { ul = v; }
  int64_t getQ() { return q; }
  void setQ(int64_t v) { q = v; }
  uint64_t getUq() { return uq; }
  void setUq(uint64_t v) { uq = v; }
  float getF() { return f; }
  void setF(float v) { f = v; }
  double getD() { return d; }
  void setD(double v) { d = v; }
};

// Logs of the fallback methods below. Tests that compare them clear them first, since they last
// for the whole run.
std::vector<std::string> nilKeys, undefinedKeys;
int effects = 0;

// Stands in for the platform's setNilValueForKey: and only logs the key, so a test can go on and
// check that the variable kept its value.
void recordNil(KVHolder *, NSString *key) { nilKeys.push_back(key ? key->UTF8String() : "(nil)"); }
id undefinedValue(KVHolder *, NSString *key) {
  undefinedKeys.push_back(key->UTF8String());
  return "undefined"_ns;
}
// Shares the log with undefinedValue; the "set " prefix tells stores from reads.
void setUndefined(KVHolder *, id, NSString *key) { undefinedKeys.push_back(std::string("set ") + key->UTF8String()); }
void effect(KVHolder *) { effects++; }
// Used as a getter that wrongly takes an argument, as takesTwo below is used as a setter with one
// argument too many.
int takesArgument(KVHolder *, int x) { return x; }
void takesTwo(KVHolder *, int, int) {}
// A getter with a sound argument count whose result has no object form, so the refusal must come
// from its return type. getRange does the same for a struct.
char *getStr(KVHolder *self) { return self->str; }
NSRange getRange(KVHolder *self) { return self->range; }

} // namespace

OV_REGISTER_CLASS(KVBase, NSObject) { cls.ivar("inherited", &KVBase::inherited); }

// The numeric variables are registered under their type letters, with C, S, I, L and Q for the
// unsigned members. One string in the table below thus serves as key and as expected type.
OV_REGISTER_CLASS(KVHolder, KVBase) {
  cls.ivar("obj", &KVHolder::obj);
  cls.ivar("cls", &KVHolder::cls);
  cls.ivar("c", &KVHolder::c);
  cls.ivar("C", &KVHolder::uc);
  cls.ivar("s", &KVHolder::s);
  cls.ivar("S", &KVHolder::us);
  cls.ivar("i", &KVHolder::i);
  cls.ivar("I", &KVHolder::ui);
  // The encoding is given by hand because int32_t is the same C++ type as int on this host, so the
  // member's type alone could not yield "l". The accessors for l and L spell out their signatures
  // for the same reason.
  cls.ivar("l", &KVHolder::l, "l");
  cls.ivar("L", &KVHolder::ul, "L");
  cls.ivar("q", &KVHolder::q);
  cls.ivar("Q", &KVHolder::uq);
  cls.ivar("f", &KVHolder::f);
  cls.ivar("d", &KVHolder::d);
  cls.ivar("str", &KVHolder::str);
  cls.ivar("range", &KVHolder::range);
  cls.method<&KVHolder::getObj>("getObj");
  cls.method<&KVHolder::setObj>("setObj:");
  cls.method<&KVHolder::getCls>("getCls");
  cls.method<&KVHolder::setCls>("setCls:");
  cls.method<&KVHolder::getC>("getC");
  cls.method<&KVHolder::setC>("setC:");
  cls.method<&KVHolder::getUc>("getUc");
  cls.method<&KVHolder::setUc>("setUc:");
  cls.method<&KVHolder::getS>("getS");
  cls.method<&KVHolder::setS>("setS:");
  cls.method<&KVHolder::getUs>("getUs");
  cls.method<&KVHolder::setUs>("setUs:");
  cls.method<&KVHolder::getI>("getI");
  cls.method<&KVHolder::setI>("setI:");
  cls.method<&KVHolder::getUi>("getUi");
  cls.method<&KVHolder::setUi>("setUi:");
  cls.method<&KVHolder::getL>("getL", "l8@0:4");
  cls.method<&KVHolder::setL>("setL:", "v12@0:4l8");
  cls.method<&KVHolder::getUl>("getUl", "L8@0:4");
  cls.method<&KVHolder::setUl>("setUl:", "v12@0:4L8");
  cls.method<&KVHolder::getQ>("getQ");
  cls.method<&KVHolder::setQ>("setQ:");
  cls.method<&KVHolder::getUq>("getUq");
  cls.method<&KVHolder::setUq>("setUq:");
  cls.method<&KVHolder::getF>("getF");
  cls.method<&KVHolder::setF>("setF:");
  cls.method<&KVHolder::getD>("getD");
  cls.method<&KVHolder::setD>("setD:");
  cls.function<&getStr>("getStr");
  cls.function<&getRange>("getRange");
  cls.function<&effect>("effect");
  cls.function<&takesArgument>("takesArgument:");
  cls.function<&takesTwo>("takes:two:");
  // The next three replace methods inherited from NSObject, so the key-value calls end up in the
  // logs above.
  cls.function<&recordNil>("setNilValueForKey:");
  cls.function<&undefinedValue>("valueForUndefinedKey:");
  cls.function<&setUndefined>("setValue:forUndefinedKey:");
}

namespace {

// One row per numeric type letter: the value given, the value expected back
// (as long long, or as double for the floating types) and the stored bytes.
struct NumberCase {
  const char *key;      // variable name (also the type letter)
  // Selector names; a setter's ends in a colon because it takes the value.
  const char *getter, *setter;
  // Decides how the input number is made, not what is expected back; the row for "i" is an integer
  // type fed with a double.
  bool floating;
  long long in;         // given as numberWithLongLong: (integers)
  double inFloat;       // given as numberWithDouble: (floating types, and 'i' from 3.7)
  long long out;        // read back (integers)
  double outFloat;
  unsigned width;       // bytes in the instance
  uint64_t bits;        // those bytes, in host order
};

// The values sit where a wrong width or sign would show: 255 and 65535 fill their types,
// 4000000000 is above the largest int, and -5 in 4 bytes is 0xfffffffb. The value for Q passes
// through a signed field and is compared as unsigned later.
const NumberCase numberCases[] = {
    {"c", "getC", "setC:", false, -1, 0, -1, 0, 1, 0xff},
    {"C", "getUc", "setUc:", false, 255, 0, 255, 0, 1, 0xff},
    {"s", "getS", "setS:", false, -2, 0, -2, 0, 2, 0xfffe},
    {"S", "getUs", "setUs:", false, 65535, 0, 65535, 0, 2, 0xffff},
    {"i", "getI", "setI:", true, 0, 3.7, 3, 0, 4, 3}, // the number's -intValue
    {"I", "getUi", "setUi:", false, 4000000000LL, 0, 4000000000LL, 0, 4, 4000000000u},
    {"l", "getL", "setL:", false, -5, 0, -5, 0, 4, 0xfffffffb},
    {"L", "getUl", "setUl:", false, 0xffffffffLL, 0, 0xffffffffLL, 0, 4, 0xffffffff},
    {"q", "getQ", "setQ:", false, 0x123456789abLL, 0, 0x123456789abLL, 0, 8, 0x123456789abull},
    {"Q", "getUq", "setUq:", false, (long long)0xfedcba9876543210ull, 0, (long long)0xfedcba9876543210ull, 0, 8,
     0xfedcba9876543210ull},
    {"f", "getF", "setF:", true, 0, 1.5, 0, 1.5, 4, 0x3fc00000},
    {"d", "getD", "setD:", true, 0, -2.25, 0, -2.25, 8, 0xc002000000000000ull},
};

NSNumber *inputOf(const NumberCase &c) {
  return c.floating ? NSNumber::numberWithDouble(c.inFloat) : NSNumber::numberWithLongLong(c.in);
}

// The assertions in here leave this helper alone; the caller goes on with its next row. Comparing
// doubles with EXPECT_EQ works because 1.5 and -2.25 are exact in binary.
void expectNumber(id value, const NumberCase &c) {
  ASSERT_NE(value, nullptr);
  auto *n = reinterpret_cast<NSNumber *>(value);
  ASSERT_TRUE(n->isKindOfClass(NSNumber::classObject()));
  if (c.key[0] == 'f' || c.key[0] == 'd') {
    EXPECT_EQ(n->doubleValue(), c.outFloat);
  } else if (c.key[0] == 'Q') {
    // Read as unsigned, since the expected value is above the largest long long and is negative in
    // the table's signed field.
    EXPECT_EQ(n->unsignedLongLongValue(), (unsigned long long)c.out);
  } else {
    EXPECT_EQ(n->longLongValue(), c.out);
  }
  // The number must come back with the variable's own type letter: a short reads back as "s", not
  // widened to "i".
  EXPECT_EQ(std::string(n->objCType()), c.key[0] == 'c' ? "c" : std::string(1, c.key[0]));
}

// Runs the table against one object, directly by offset and, when asked,
// through the accessors.
void runNumberTable(id object, bool accessors) {
  for (const NumberCase &c : numberCases) {
    SCOPED_TRACE(std::string("type ") + c.key + (accessors ? " via accessor" : " by offset"));
    const char *type = nullptr;
    int size = 0, offset = 0;
    ASSERT_TRUE(OVObjCFindVariable(object, c.key, &type, &size, &offset));
    EXPECT_EQ((unsigned)size, c.width);
    uint64_t zero = 0;
    // Clears what an earlier run left behind. Without this, the accessor pass would find the right
    // bytes from the offset pass even if its own store did nothing.
    OVObjCSetVariable(object, offset, c.width, &zero);
    if (accessors) {
      // With a selector given, type, size and offset are passed as null and zeros, so the
      // accessor's signature must supply the type.
      OVObjCSetVal(object, c.key, inputOf(c), sel_registerName(c.setter), nullptr, 0, 0);
    } else {
      OVObjCSetVal(object, c.key, inputOf(c), nullptr, type, (unsigned)size, offset);
    }
    // Starts at zero because types narrower than 8 bytes fill just part of it; on a little-endian
    // host that is the low end, so -1 in a char gives 0xff.
    uint64_t bits = 0;
    OVObjCGetVariable(object, offset, c.width, &bits);
    EXPECT_EQ(bits, c.bits);
    id value = accessors ? OVObjCGetVal(object, c.key, sel_registerName(c.getter), nullptr, 0, 0)
                         : OVObjCGetVal(object, c.key, nullptr, type, (unsigned)size, offset);
    expectNumber(value, c);
  }
}

// The same holder goes through both passes, and the members checked at the end hold what the
// accessor pass stored.
TEST(KeyValue, EveryNumericLetterByOffsetAndThroughAccessors) {
  ov::Ref<KVHolder> holder = ov::adopt<KVHolder>(KVHolder::alloc()->init());
  runNumberTable(holder.get(), false);
  runNumberTable(holder.get(), true);
  EXPECT_EQ(holder->q, 0x123456789abLL); // host order: the C++ member sees it
  EXPECT_EQ(holder->uq, 0xfedcba9876543210ull);
  EXPECT_EQ(holder->l, -5);
}

TEST(KeyValue, EveryNumericLetterInAClassMadeAtRunTime) {
  NSMutableDictionary *ivars = NSMutableDictionary::dictionary();
  // The same letter is used as type and as name, so runNumberTable finds its keys in this class
  // too.
  for (const NumberCase &c : numberCases) ivars->setObject(NSString::stringWithUTF8String(c.key), NSString::stringWithUTF8String(c.key));
  ivars->setObject("@"_ns, "obj"_ns);
  NSValue *record = OVObjCMakeClass("KVMade"_ns, "NSObject"_ns, ivars);
  ASSERT_NE(record, nullptr);
  OVObjCAddClasses(NSArray::arrayWithObject(record));
  id made = ov::send<id>(ov::send<id>(objc_getClass("KVMade"), OV_SEL(alloc)), OV_SEL(init));
  // The accessor pass is left out because this class has no getters or setters.
  runNumberTable(made, false); // the variables are packed: nothing is aligned
  const char *type;
  int size, offset;
  ASSERT_TRUE(OVObjCFindVariable(made, "obj", &type, &size, &offset));
  OVObjCSetVal(made, "obj", "kept"_ns, nullptr, type, size, offset);
  EXPECT_EQ(OVObjCGetVal(made, "obj", nullptr, type, size, offset), "kept"_ns);
  // Storing nil drops the stored object before the instance itself is released.
  OVObjCSetVal(made, "obj", nullptr, nullptr, type, size, offset);
  ov::send<void>(made, OV_SEL(release));
}

TEST(KeyValue, ObjectsAndClasses) {
  ov::Ref<KVHolder> holder = ov::adopt<KVHolder>(KVHolder::alloc()->init());
  const char *type;
  int size, offset;
  ASSERT_TRUE(OVObjCFindVariable(holder.get(), "obj", &type, &size, &offset));
  EXPECT_STREQ(type, "@");
  EXPECT_EQ(size, 8);
  EXPECT_EQ(offset, (int)offsetof(KVHolder, obj));

  ov::Ref<NSObject> first = ov::adopt<NSObject>(NSObject::alloc()->init());
  ov::Ref<NSObject> second = ov::adopt<NSObject>(NSObject::alloc()->init());
  OVObjCSetVal(holder.get(), "obj", first.get(), nullptr, type, size, offset);
  EXPECT_EQ(holder->obj, first.get());
  // One reference from alloc and one taken by the store.
  EXPECT_EQ(first->retainCount(), 2u);
  OVObjCSetVal(holder.get(), "obj", first.get(), nullptr, type, size, offset); // the same object
  // Storing the object that is already there leaves its count at 2, so it neither leaks a
  // reference nor loses one.
  EXPECT_EQ(first->retainCount(), 2u);
  OVObjCSetVal(holder.get(), "obj", second.get(), nullptr, type, size, offset);
  // Replacing the value gives up the reference to the old object and takes one to the new.
  EXPECT_EQ(first->retainCount(), 1u);
  EXPECT_EQ(second->retainCount(), 2u);
  EXPECT_EQ(OVObjCGetVal(holder.get(), "obj", nullptr, type, size, offset), second.get());
  EXPECT_EQ(second->retainCount(), 2u); // not retained for the caller
  id null = NSNull::null();
  OVObjCSetVal(holder.get(), "obj", null, nullptr, type, size, offset); // stored as it is
  // NSNull counts as an ordinary object for an "@" variable; for numbers it is treated like nil,
  // as the next test shows.
  EXPECT_EQ(holder->obj, null);
  EXPECT_EQ(second->retainCount(), 1u);
  OVObjCSetVal(holder.get(), "obj", nullptr, nullptr, type, size, offset);
  EXPECT_EQ(holder->obj, nullptr);

  ASSERT_TRUE(OVObjCFindVariable(holder.get(), "cls", &type, &size, &offset));
  id cls = reinterpret_cast<id>(NSString::classObject());
  OVObjCSetVal(holder.get(), "cls", cls, nullptr, type, size, offset);
  EXPECT_EQ(holder->cls, NSString::classObject());
  EXPECT_EQ(OVObjCGetVal(holder.get(), "cls", nullptr, type, size, offset), cls);
  // Cleared so that the check after the accessor call cannot pass on the value stored by offset.
  holder->cls = nullptr;
  OVObjCSetVal(holder.get(), "cls", cls, sel_registerName("setCls:"), nullptr, 0, 0);
  EXPECT_EQ(holder->cls, NSString::classObject());
  EXPECT_EQ(OVObjCGetVal(holder.get(), "cls", sel_registerName("getCls"), nullptr, 0, 0), cls);
  holder->cls = nullptr;

  // Through accessors, nil and NSNull are handed over as they are.
  OVObjCSetVal(holder.get(), "obj", null, sel_registerName("setObj:"), nullptr, 0, 0);
  EXPECT_EQ(holder->obj, null);
  EXPECT_EQ(OVObjCGetVal(holder.get(), "obj", sel_registerName("getObj"), nullptr, 0, 0), null);
  // setObj: took no reference, so resetting the pointer is enough and a release would be one too
  // many.
  holder->obj = nullptr;
}

TEST(KeyValue, NilAndNullForNumbersGoToSetNilValueForKey) {
  ov::Ref<KVHolder> holder = ov::adopt<KVHolder>(KVHolder::alloc()->init());
  // A value that none of the three calls below would store, so a change to the variable would be
  // noticed.
  holder->i = 9;
  nilKeys.clear();
  const char *type;
  int size, offset;
  ASSERT_TRUE(OVObjCFindVariable(holder.get(), "i", &type, &size, &offset));
  OVObjCSetVal(holder.get(), "i", nullptr, nullptr, type, size, offset);
  OVObjCSetVal(holder.get(), "i", NSNull::null(), nullptr, type, size, offset);
  // Covers the accessor path and the variant that takes an NSString key; the two calls above go by
  // offset.
  OVObjCSetValue(holder.get(), "i"_ns, nullptr, sel_registerName("setI:"), nullptr, 0, 0);
  EXPECT_EQ(holder->i, 9);
  EXPECT_EQ(nilKeys, (std::vector<std::string>{"i", "i", "i"}));
}

TEST(KeyValue, UndefinedKeysGoToTheObject) {
  ov::Ref<KVHolder> holder = ov::adopt<KVHolder>(KVHolder::alloc()->init());
  undefinedKeys.clear();
  // With neither a selector nor a type there is nothing to read from, and the request passes to
  // valueForUndefinedKey:, whose result is returned as it is.
  EXPECT_EQ(OVObjCGetVal(holder.get(), "nothing", nullptr, nullptr, 0, 0), "undefined"_ns);
  EXPECT_EQ(OVObjCGetValue(holder.get(), "other"_ns, nullptr, nullptr, 0, 0), "undefined"_ns);
  OVObjCSetVal(holder.get(), "nothing", "x"_ns, nullptr, nullptr, 0, 0);
  EXPECT_EQ(undefinedKeys, (std::vector<std::string>{"nothing", "other", "set nothing"}));
  // The platform's own hooks raise.
  ov::Ref<NSObject> plain = ov::adopt<NSObject>(NSObject::alloc()->init());
  EXPECT_THROW(OVObjCGetVal(plain.get(), "nothing", nullptr, nullptr, 0, 0), ov::Exception);
  EXPECT_THROW(OVObjCSetVal(plain.get(), "nothing", "x"_ns, nullptr, nullptr, 0, 0), ov::Exception);
  // A nil object is answered with nil before any undefined-key handling, so nothing is raised.
  EXPECT_EQ(OVObjCGetVal(nullptr, "nothing", nullptr, nullptr, 0, 0), nullptr);
}

// Takes a std::function so that the lambdas can capture the holder and the lookup results.
std::string refusal(const std::function<void()> &f) {
  try {
    f();
  } catch (const ov::Exception &e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(KeyValue, RefusedAccessorsAndTypes) {
  ov::Ref<KVHolder> holder = ov::adopt<KVHolder>(KVHolder::alloc()->init());
  KVHolder *h = holder.get();
  holder->i = 5;
  const std::string getArgs = "NSInvalidArgumentException: key-value get method has wrong number of args";
  const std::string setArgs = "NSInvalidArgumentException: key-value set method has wrong number of args";
  const std::string getType = "NSInvalidArgumentException: key-value get method has unsupported type";
  const std::string setType = "NSInvalidArgumentException: key-value set method has unsupported type";
  SEL withArg = sel_registerName("takesArgument:");
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "i", withArg, nullptr, 0, 0); }), getArgs);
  // A selector the object does not implement is reported with the same text as a wrong argument
  // count.
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "i", sel_registerName("unknownGetter"), nullptr, 0, 0); }), getArgs);
  // getI takes no value, so it fails as a setter; takes:two: in the next line fails for taking
  // two.
  EXPECT_EQ(refusal([&] { OVObjCSetVal(h, "i", "1"_ns, sel_registerName("getI"), nullptr, 0, 0); }), setArgs);
  EXPECT_EQ(refusal([&] { OVObjCSetVal(h, "i", "1"_ns, sel_registerName("takes:two:"), nullptr, 0, 0); }), setArgs);
  // The refusals came before any accessor changed the variable.
  EXPECT_EQ(holder->i, 5);

  const char *type;
  int size, offset;
  // The lookup succeeds and gives a type and size, but a C string cannot be turned into an object,
  // so reading and storing are both refused.
  ASSERT_TRUE(OVObjCFindVariable(h, "str", &type, &size, &offset));
  EXPECT_STREQ(type, "*");
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "str", nullptr, type, size, offset); }), getType);
  EXPECT_EQ(refusal([&] { OVObjCSetVal(h, "str", "x"_ns, nullptr, type, size, offset); }), setType);
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "str", sel_registerName("getStr"), nullptr, 0, 0); }), getType);
  ASSERT_TRUE(OVObjCFindVariable(h, "range", &type, &size, &offset));
  EXPECT_STREQ(type, "{_NSRange=II}");
  // Two 32-bit fields make 8 bytes, as wide as a pointer, so the refusal has to go by the type and
  // not by the size.
  EXPECT_EQ(size, 8);
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "range", nullptr, type, size, offset); }), getType);
  EXPECT_EQ(refusal([&] { OVObjCSetVal(h, "range", "x"_ns, nullptr, type, size, offset); }), setType);
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "range", sel_registerName("getRange"), nullptr, 0, 0); }), getType);
  // Offset 8 lies inside the instance, so it is the type letter that is refused and not the
  // offset.
  EXPECT_EQ(refusal([&] { OVObjCSetVal(h, "v", "x"_ns, nullptr, "v", 0, 8); }), setType);
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "x", nullptr, "?", 0, 8); }), getType);

  // A 'v' getter is called for its effect.
  effects = 0;
  // There is no value to wrap, so the result is nil and the counter alone shows that the method
  // ran.
  EXPECT_EQ(OVObjCGetVal(h, "effect", sel_registerName("effect"), nullptr, 0, 0), nullptr);
  EXPECT_EQ(effects, 1);

  // Offsets outside the instance.
  const std::string outside = "NSInvalidArgumentException: key-value access at offset ";
  EXPECT_EQ(refusal([&] { OVObjCGetVal(h, "i", nullptr, "i", 0, -4); }), outside + "-4 is outside the instance");
  int end = (int)KVHolder::classObject()->instance_size;
  // The int would start inside the instance and run 2 bytes past its end. The size passed is 0, so
  // the width checked must come from the type letter.
  EXPECT_EQ(refusal([&] { OVObjCSetVal(h, "i", "1"_ns, nullptr, "i", 0, end - 2); }),
            outside + std::to_string(end - 2) + " is outside the instance");
  char buf[8];
  // Here the width is the explicit 8: starting 4 bytes before the end, the read would run 4 bytes
  // over.
  EXPECT_EQ(refusal([&] { OVObjCGetVariable(h, end - 4, 8, buf); }), outside + std::to_string(end - 4) + " is outside the instance");
}

TEST(KeyValue, FindVariableLooksInSuperclassesAndWritesNothingOnAMiss) {
  ov::Ref<KVHolder> holder = ov::adopt<KVHolder>(KVHolder::alloc()->init());
  const char *type = "untouched";
  // The -7 values and the "untouched" text are markers that no real lookup gives, so a write on a
  // miss would be seen.
  int size = -7, offset = -7;
  ASSERT_TRUE(OVObjCFindVariable(holder.get(), "inherited", &type, &size, &offset));
  EXPECT_STREQ(type, "i");
  EXPECT_EQ(size, 4);
  EXPECT_EQ(offset, (int)offsetof(KVBase, inherited));
  // isa belongs to NSObject, two classes above KVHolder. The null pointers show that a caller may
  // ask just whether a variable exists.
  EXPECT_TRUE(OVObjCFindVariable(holder.get(), "isa", nullptr, nullptr, nullptr));
  type = "untouched";
  // The successful lookup overwrote the markers, so they are set again before the miss.
  size = offset = -7;
  EXPECT_FALSE(OVObjCFindVariable(holder.get(), "missing", &type, &size, &offset));
  EXPECT_STREQ(type, "untouched");
  EXPECT_EQ(size, -7);
  EXPECT_EQ(offset, -7);
  EXPECT_FALSE(OVObjCFindVariable(nullptr, "isa", &type, &size, &offset));
}

} // namespace
