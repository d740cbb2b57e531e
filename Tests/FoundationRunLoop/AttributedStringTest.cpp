// Attributed strings, and the small classes that only need to exist.
#include "RunLoopTestSupport.h"

#include <gtest/gtest.h>

namespace {

using rltest::utf8;

// The parameters run key then value, while dictionaryWithObject takes the value first, so the two
// are swapped here. Nothing is released, so callers need an autorelease pool in place.
NSDictionary *attrs(const char *key, const char *value) {
  return NSDictionary::dictionaryWithObject(reinterpret_cast<id>(NSString::stringWithUTF8String(value)),
                                            reinterpret_cast<id>(NSString::stringWithUTF8String(key)));
}

// Walks the string run by run: each lookup fills r with the run around i, and the walk resumes at
// that run's end. A run without a font prints "-", and an empty string gives "".
std::string runsOf(NSAttributedString *s) {
  std::string out;
  NSUInteger i = 0;
  while (i < s->length()) {
    NSRange r;
    NSDictionary *d = s->attributesAtIndex(i, &r);
    id font = d->objectForKey(reinterpret_cast<id>("font"_ns));
    out += "[" + std::to_string(r.location) + "," + std::to_string(r.length) + ":" +
           (font ? utf8(reinterpret_cast<NSString *>(font)) : "-") + "]";
    i = NSMaxRange(r);
  }
  return out;
}

TEST(AttributedStrings, RunsSubstringsAndEdits) {
  ov::AutoreleasePool pool;
  auto *m = reinterpret_cast<NSMutableAttributedString *>(
      NSMutableAttributedString::alloc()->initWithString("Hello brave world"_ns, attrs("font", "plain")));
  // adopt takes over the reference that alloc/init returned, so no matching release is written.
  ov::Ref<NSMutableAttributedString> s = ov::adopt(m);
  EXPECT_EQ(s->length(), 17u);
  // Characters 6 to 10 are "brave", so the single run splits into 6 + 5 + 6 = 17 characters.
  s->addAttribute("font"_ns, reinterpret_cast<id>("bold"_ns), NSMakeRange(6, 5));
  EXPECT_EQ(runsOf(s.get()), "[0,6:plain][6,5:bold][11,6:plain]");
  NSRange effective;
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(s->attribute("font"_ns, 7, &effective))), "bold");
  EXPECT_EQ(effective.location, 6u);
  EXPECT_EQ(effective.length, 5u);

  // Run offsets are relative to the substring: bold began at 6, the cut starts at 4, so it is now
  // at 2.
  NSAttributedString *sub = s->attributedSubstringFromRange(NSMakeRange(4, 9));
  EXPECT_EQ(utf8(sub->string()), "o brave w");
  EXPECT_EQ(runsOf(sub), "[0,2:plain][2,5:bold][7,2:plain]");
  // 10 + 8 = 18 runs past the length of 17; on the next line, index 17 is already out of range
  // because the last valid one is 16.
  EXPECT_THROW(s->attributedSubstringFromRange(NSMakeRange(10, 8)), ov::Exception);
  EXPECT_THROW(s->attributesAtIndex(17, nullptr), ov::Exception);

  s->replaceCharactersInRange(NSMakeRange(6, 5), "bold"_ns); // takes the replaced text's attributes
  EXPECT_EQ(utf8(s->string()), "Hello bold world");
  EXPECT_EQ(runsOf(s.get()), "[0,6:plain][6,4:bold][10,6:plain]");
  s->setAttributes(attrs("font", "plain"), NSMakeRange(6, 4));
  EXPECT_EQ(runsOf(s.get()), "[0,16:plain]"); // equal neighbours merge
  s->deleteCharactersInRange(NSMakeRange(0, 6));
  // The receiver is also the argument, so the append must cope with its source growing: 10
  // characters become 20.
  s->appendAttributedString(s.get());
  EXPECT_EQ(utf8(s->string()), "bold worldbold world");
  s->removeAttribute("font"_ns, NSMakeRange(0, 4));
  EXPECT_EQ(runsOf(s.get()), "[0,4:-][4,16:plain]");

  ov::Ref<NSAttributedString> frozen = ov::adopt(reinterpret_cast<NSAttributedString *>(ov::send<id>(s.get(), OV_SEL(copy))));
  EXPECT_EQ(frozen->isa, NSAttributedString::classObject());
  EXPECT_TRUE(frozen->isEqualToAttributedString(s.get()));
  // A string made without attributes reports an empty dictionary, not null.
  auto *plain = NSAttributedString::alloc()->initWithString("x"_ns);
  EXPECT_EQ(plain->attributesAtIndex(0, nullptr)->count(), 0u);
  EXPECT_FALSE(plain->isEqualToAttributedString(s.get()));
  plain->release();
}

TEST(SmallClasses, InvocationAndDistantObject) {
  ov::AutoreleasePool pool;
  NSMethodSignature *sig = NSMethodSignature::signatureWithObjCTypes("v@:@");
  NSInvocation *inv = NSInvocation::invocationWithMethodSignature(sig);
  EXPECT_EQ(inv->methodSignature(), sig);
  inv->setSelector(OV_SEL(description));
  EXPECT_EQ(inv->selector(), OV_SEL(description));
  ov::Ref<NSObject> target = ov::adopt(reinterpret_cast<NSObject *>(NSObject::alloc()->init()));
  inv->setTarget(reinterpret_cast<id>(target.get()));
  // Counted after setTarget, so the difference below comes from retainArguments alone.
  NSUInteger before = target->retainCount();
  inv->retainArguments();
  EXPECT_EQ(target->retainCount(), before + 1);
  EXPECT_THROW(NSInvocation::invocationWithMethodSignature(nullptr), ov::Exception);

  Class distant = NSDistantObject::classObject();
  EXPECT_TRUE(ov::send<BOOL>(distant, OV_SEL(respondsToSelector:), OV_SEL(_enableLogging:)));
  ov::send<void>(distant, OV_SEL(_enableLogging:), (BOOL)YES);
  EXPECT_TRUE(NSDistantObject::loggingEnabled());
  // The flag belongs to the class, not to an instance, so it is switched off again before the test
  // ends.
  ov::send<void>(distant, OV_SEL(_enableLogging:), (BOOL)NO);
  EXPECT_FALSE(NSDistantObject::loggingEnabled());
}

} // namespace
