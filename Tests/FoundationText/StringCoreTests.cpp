// NSString and NSMutableString: creation, the invisible storage forms,
// equality and hashing across classes, copies, editing, bad arguments.
#include "StringSupport.h"

#include <cstdlib>
#include <cstring>

using namespace strtest;

// ---------------------------------------------------------------- the test's own subclass

namespace {
// These functions are method bodies: the object and the selector come first, then the declared
// arguments. They are attached to their selectors in the registration below.
NSUInteger psLength(PrimitiveString *self, SEL) { return self->_count; }
unichar psCharacterAt(PrimitiveString *self, SEL, NSUInteger i) {
  // An index equal to the count is already out of range, since there is no terminator to read.
  if (i >= self->_count) ov::raise(NSRangeException, "PrimitiveString index %u", i);
  return self->_units[i];
}
void psGetCharacters(PrimitiveString *self, SEL, unichar *buffer, NSRange r) {
  // An empty range at the very end passes, because its end equals the count.
  if (NSMaxRange(r) > self->_count) ov::raise(NSRangeException, "PrimitiveString range");
  memcpy(buffer, self->_units + r.location, r.length * sizeof(unichar));
}
// Despite the selector's name this copies the characters into a buffer of its own. That way
// dealloc can free _units whatever the caller said about the original. The extra unit keeps the
// allocation non-zero for an empty string.
NSString *psInitNoCopy(PrimitiveString *self, SEL, unichar *chars, NSUInteger n, BOOL freeWhenDone) {
  self->_units = static_cast<unichar *>(malloc((n + 1) * sizeof(unichar)));
  if (n) memcpy(self->_units, chars, n * sizeof(unichar));
  self->_count = n;
  // Freed after the copy above, which still reads from it.
  if (freeWhenDone) free(chars);
  return self;
}
void psDealloc(PrimitiveString *self, SEL) {
  // The buffer goes first, because the object's fields can't be used once the inherited dealloc
  // has run.
  free(self->_units);
  ov::sendSuper<void>(PrimitiveString::classObject(), self, OV_SEL(dealloc));
}
} // namespace

// Length, character and range access are the only reading methods given here. Searching,
// comparing, case mapping and the rest come from NSString and have to reach the text through
// these, which is what the tests with this class rely on.
OV_REGISTER_CLASS(PrimitiveString, NSString) {
  cls.ivar("_units", &PrimitiveString::_units);
  cls.ivar("_count", &PrimitiveString::_count);
  cls.imp("length", &psLength);
  cls.imp("characterAtIndex:", &psCharacterAt);
  cls.imp("getCharacters:range:", &psGetCharacters);
  cls.imp("initWithCharactersNoCopy:length:freeWhenDone:", &psInitNoCopy);
  cls.imp("dealloc", &psDealloc);
}

// Calls initWithCharacters:length:, which this class does not override. The inherited version has
// to arrive at the no-copy initializer above, or _units would never be set. The result is
// autoreleased, so callers don't release it.
PrimitiveString *PrimitiveString::with(const std::u16string &u) {
  auto *s = reinterpret_cast<PrimitiveString *>(
      PrimitiveString::alloc()->initWithCharacters(reinterpret_cast<const unichar *>(u.data()), (NSUInteger)u.size()));
  return reinterpret_cast<PrimitiveString *>(s->autorelease());
}

// ---------------------------------------------------------------- tests

using StringCore = StringTest;

TEST_F(StringCore, EqualTextIsEqualAndHashesAlikeInEveryClass) {
  // The samples cover empty, ASCII, Latin-1, wider units, a surrogate pair and long text. The last
  // one has 300 Latin-1 units before a single wider one, so a check that looked only at the start
  // would pick the wrong storage.
  const std::u16string texts[] = {u"", u"a", u"plain ascii key", u"caf\u00E9 \u00FF", u"\u20AC uro", u"\U0001F600 x",
                                  std::u16string(600, u'q'), std::u16string(300, u'\u00E9') + u"\u4E16"};
  for (const std::u16string &t : texts) {
    NSMutableString *m = NSMutableString::string();
    m->appendString(fromUnits(t));
    NSString *forms[] = {fromUnits(t), m, PrimitiveString::with(t), pooled(m->copy()),
                         NSString::stringWithString(PrimitiveString::with(t))};
    // Pairs are tried in both orders, 25 for each text, because the receiver's class decides which
    // code runs. Equality has to be symmetric between classes.
    for (NSString *a : forms) {
      for (NSString *b : forms) {
        EXPECT_TRUE(a->isEqual(reinterpret_cast<id>(b))) << a->isa->name << " vs " << b->isa->name;
        EXPECT_TRUE(a->isEqualToString(b));
        // Equal strings with different hashes would be missed in a dictionary.
        EXPECT_EQ(a->hash(), b->hash()) << a->isa->name << " vs " << b->isa->name;
      }
      EXPECT_EQ(units(a), t);
    }
  }
  // Literals agree with strings made at run time.
  EXPECT_EQ(OV_STR("caf\u00e9")->hash(), ns("caf\xC3\xA9")->hash());
  EXPECT_TRUE(OV_STR("caf\u00e9")->isEqual(reinterpret_cast<id>(PrimitiveString::with(u"caf\u00E9"))));
  EXPECT_FALSE(ns("abc")->isEqual(reinterpret_cast<id>(ns("abd"))));
  EXPECT_FALSE(ns("abc")->isEqual(nullptr));
  // An object that isn't a string has to compare unequal without being treated as one.
  EXPECT_FALSE(ns("abc")->isEqual(pooled<objc_object>(reinterpret_cast<id>(NSObject::new_()))));
  EXPECT_NE(ns("a")->hash(), fromUnits(std::u16string(u"a\0", 2))->hash()); // the length counts
}

TEST_F(StringCore, StorageFormIsInvisible) {
  // 8-bit text and UTF-16 text answer the same primitives.
  NSString *latin = ns("d\xC3\xA9j\xC3\xA0 vu");
  // The accented letters fit in 8 bits, but the euro sign at index 5 does not, so this string
  // needs 16-bit units.
  NSString *wide = ns("d\xC3\xA9j\xC3\xA0 \xE2\x82\xAC");
  // Seven units, although the UTF-8 source has nine bytes.
  EXPECT_EQ(latin->length(), 7u);
  EXPECT_EQ(latin->characterAtIndex(1), 0xE9);
  EXPECT_EQ(wide->characterAtIndex(5), 0x20AC);
  unichar buf[3];
  latin->getCharacters(buf, NSMakeRange(1, 3));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buf), 3), u"\u00E9j\u00E0");
  EXPECT_EQ(utf8(latin), "d\xC3\xA9j\xC3\xA0 vu");
  EXPECT_TRUE(latin->isKindOfClass(NSString::classObject()));
  EXPECT_FALSE(latin->isKindOfClass(NSMutableString::classObject()));
  EXPECT_TRUE(NSMutableString::string()->isKindOfClass(NSMutableString::classObject()));
}

TEST_F(StringCore, FactoriesAnswerTheReceivingClass) {
  EXPECT_TRUE(NSMutableString::stringWithString(OV_STR("x"))->isKindOfClass(NSMutableString::classObject()));
  EXPECT_TRUE(NSMutableString::stringWithUTF8String("x")->isKindOfClass(NSMutableString::classObject()));
  EXPECT_TRUE(NSMutableString::stringWithFormat(OV_STR("%d"), 1)->isKindOfClass(NSMutableString::classObject()));
  EXPECT_TRUE(NSMutableString::stringWithCapacity(100)->isKindOfClass(NSMutableString::classObject()));
  // Sent to the class object by selector and compared by exact isa, where isKindOfClass would also
  // accept a subclass.
  EXPECT_TRUE(ov::send<id>(PrimitiveString::classObject(), OV_SEL(stringWithUTF8String:), "abc")
                  ->isa == PrimitiveString::classObject());
  // A null C string gives nil here and does not raise.
  EXPECT_EQ(NSString::stringWithUTF8String(nullptr), nullptr);
  EXPECT_EQ(NSString::string()->length(), 0u);
}

TEST_F(StringCore, CopiesAreIndependentOfTheMutableOriginal) {
  NSMutableString *m = NSMutableString::stringWithString(OV_STR("start"));
  NSString *copy = pooled(m->copy());
  m->appendString(OV_STR(" more"));
  EXPECT_EQ(utf8(copy), "start");
  EXPECT_FALSE(copy->isKindOfClass(NSMutableString::classObject()));
  // An immutable string copies as itself.
  NSString *s = ns("immutable");
  // Copying hands back the same object with one more reference, which the explicit release below
  // gives up.
  id again = s->copy();
  EXPECT_EQ(again, reinterpret_cast<id>(s));
  ov::send<void>(again, OV_SEL(release));
  NSMutableString *mc = pooled<NSMutableString>(s->mutableCopy());
  mc->appendString(OV_STR("!"));
  EXPECT_EQ(utf8(mc), "immutable!");
  EXPECT_EQ(utf8(s), "immutable");
  // Literals are immortal.
  NSString *lit = OV_STR("literal");
  // The maximum count marks a string that is never freed, so the release that follows must change
  // nothing.
  EXPECT_EQ(lit->retainCount(), NSUIntegerMax);
  lit->release();
  EXPECT_EQ(utf8(lit), "literal");
}

TEST_F(StringCore, MutableEditingPrimitives) {
  // The capacity is a hint, not a limit: the first append already needs five units.
  NSMutableString *m = NSMutableString::stringWithCapacity(4);
  m->appendString(OV_STR("hello"));
  m->appendFormat(OV_STR(", %s #%d"), "world", 1);
  EXPECT_EQ(utf8(m), "hello, world #1");
  m->insertString(OV_STR(">> "), 0);
  // After the insertion the comma sits at index 8: three units of ">> " and five of "hello".
  m->deleteCharactersInRange(NSMakeRange(8, 1));
  EXPECT_EQ(utf8(m), ">> hello world #1");
  // Five units become two, and the euro signs no longer fit 8-bit storage, so one edit changes
  // both the length and the width of the text.
  m->replaceCharactersInRange(NSMakeRange(3, 5), ns("\xE2\x82\xAC\xE2\x82\xAC"));
  EXPECT_EQ(utf8(m), ">> \xE2\x82\xAC\xE2\x82\xAC world #1");
  // Source and destination are one object, so growing the buffer must not lose the text being
  // copied. The 14 units become 28.
  m->appendString(m); // itself
  EXPECT_EQ(m->length(), 28u);
  m->setString(OV_STR("a-b-a-b"));
  // The replacement contains the search text. Two replacements, not more, shows that inserted text
  // isn't searched again.
  EXPECT_EQ(m->replaceOccurrencesOfString(OV_STR("a"), OV_STR("AA"), 0, NSMakeRange(0, m->length())), 2u);
  EXPECT_EQ(utf8(m), "AA-b-AA-b");
  // Anchored and backwards together match only at the end of the range, so the last b goes and the
  // one in the middle stays.
  EXPECT_EQ(m->replaceOccurrencesOfString(OV_STR("b"), OV_STR(""), NSBackwardsSearch | NSAnchoredSearch,
                                          NSMakeRange(0, m->length())),
            1u);
  EXPECT_EQ(utf8(m), "AA-b-AA-");
  // The range covers "AA-b", so the later AA is left alone although it matches too.
  EXPECT_EQ(m->replaceOccurrencesOfString(OV_STR("aa"), OV_STR("x"), NSCaseInsensitiveSearch, NSMakeRange(0, 4)), 1u);
  EXPECT_EQ(utf8(m), "x-b-AA-");
  std::u16string big(100000, u'z');
  m->appendCharacters(reinterpret_cast<const unichar *>(big.data()), (NSUInteger)big.size());
  // The 7 units of "x-b-AA-" plus 100000.
  EXPECT_EQ(m->length(), 100007u);
  m->setString(OV_STR(""));
  EXPECT_EQ(m->length(), 0u);
}

TEST_F(StringCore, BadIndexesRangesAndNilRaise) {
  NSString *s = ns("abc");
  NSMutableString *m = NSMutableString::stringWithString(s);
  // The calls run while this array is being filled; the loop below only compares the names. An
  // empty name means nothing was raised, as for the empty range at index 3, which is legal. In the
  // huge range, 1 + NSUIntegerMax wraps to 0, so a check on the plain sum would let it through.
  struct Case {
    const char *what;
    std::string got, want;
  } cases[] = {
      {"characterAtIndex", raised([&] { s->characterAtIndex(3); }), "NSRangeException"},
      {"substringFromIndex", raised([&] { s->substringFromIndex(4); }), "NSRangeException"},
      {"substringWithRange", raised([&] { s->substringWithRange(NSMakeRange(2, 2)); }), "NSRangeException"},
      {"huge range", raised([&] { s->substringWithRange(NSMakeRange(1, NSUIntegerMax)); }), "NSRangeException"},
      {"getCharacters", raised([&] { unichar b[8]; s->getCharacters(b, NSMakeRange(0, 4)); }), "NSRangeException"},
      {"rangeOfString nil", raised([&] { s->rangeOfString(nullptr); }), "NSInvalidArgumentException"},
      {"rangeOfString range", raised([&] { s->rangeOfString(OV_STR("a"), 0, NSMakeRange(3, 1)); }), "NSRangeException"},
      {"append nil", raised([&] { s->stringByAppendingString(nullptr); }), "NSInvalidArgumentException"},
      {"mutable delete", raised([&] { m->deleteCharactersInRange(NSMakeRange(1, 5)); }), "NSRangeException"},
      {"mutable insert", raised([&] { m->insertString(OV_STR("x"), 4); }), "NSRangeException"},
      {"mutable append nil", raised([&] { m->appendString(nullptr); }), "NSInvalidArgumentException"},
      {"format nil", raised([&] { NSString::stringWithFormat(nullptr); }), "NSInvalidArgumentException"},
      {"subclass primitive", raised([&] { PrimitiveString::with(u"ab")->substringFromIndex(3); }), "NSRangeException"},
      {"fine", raised([&] { s->substringWithRange(NSMakeRange(3, 0)); }), ""},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  try {
    s->characterAtIndex(7);
  } catch (const ov::Exception &e) {
    // The message names the concrete storage class, so renaming that class or storing this text
    // differently changes the expected string.
    EXPECT_STREQ(e.what(), "NSRangeException: -[OVLatin1String characterAtIndex:]: index 7 out of bounds; string length 3");
  }
  EXPECT_EQ(utf8(m), "abc"); // failed edits left it alone
}

TEST_F(StringCore, SubclassGetsEveryOperationFromThePrimitives) {
  // The W is at index 7, and the emoji takes indexes 13 and 14, for 15 units in all.
  PrimitiveString *p = PrimitiveString::with(u"Hello, W\u00F6rld \U0001F600");
  EXPECT_EQ(utf8(p->uppercaseString()), "HELLO, W\xC3\x96RLD \xF0\x9F\x98\x80");
  EXPECT_EQ(rangeText(p->rangeOfString(OV_STR("w\u00f6r"), NSCaseInsensitiveSearch)), "7,3");
  EXPECT_EQ(utf8(p->substringWithRange(NSMakeRange(0, 5))), "Hello");
  EXPECT_TRUE(p->hasPrefix(OV_STR("Hell")));
  EXPECT_TRUE(p->hasSuffix(ns("\xF0\x9F\x98\x80")));
  EXPECT_EQ(bytes(p->dataUsingEncoding(NSISOLatin1StringEncoding)), "<nil>");
  // All five units of the argument match, so the longer string sorts after it.
  EXPECT_EQ(p->compare(OV_STR("Hello")), NSOrderedDescending);
  EXPECT_EQ(utf8(NSString::stringWithFormat(OV_STR("[%@]"), p)), "[Hello, W\xC3\xB6rld \xF0\x9F\x98\x80]");
  NSArray *parts = p->componentsSeparatedByString(OV_STR(", "));
  // An assertion, because the next line reads element 1.
  ASSERT_EQ(parts->count(), 2u);
  EXPECT_EQ(utf8(reinterpret_cast<NSString *>(parts->objectAtIndex(1))), "W\xC3\xB6rld \xF0\x9F\x98\x80");
}

TEST_F(StringCore, EqualTextsAreTheSameDictionaryKey) {
  NSMutableDictionary *d = NSMutableDictionary::dictionary();
  d->setObject(reinterpret_cast<id>(OV_STR("value")), reinterpret_cast<id>(OV_STR("content-type")));
  NSMutableString *m = NSMutableString::stringWithString(OV_STR("content-"));
  m->appendString(OV_STR("type"));
  // The same twelve characters made in four ways: edited, decoded from UTF-8, held by the test's
  // subclass and lowercased. Lookup has to go by text, not by object or class.
  NSString *keys[] = {m, ns("content-type"), PrimitiveString::with(u"content-type"),
                      OV_STR("CONTENT-TYPE")->lowercaseString()};
  // The values are compared as pointers, so this also needs equal literals in separate places to
  // be one object.
  for (NSString *k : keys) EXPECT_EQ(d->objectForKey(reinterpret_cast<id>(k)), reinterpret_cast<id>(OV_STR("value")));
  // Storing under an equal key replaces the value, so the count stays 1 and the original literal
  // key finds the new value.
  d->setObject(reinterpret_cast<id>(OV_STR("other")), reinterpret_cast<id>(m));
  EXPECT_EQ(d->count(), 1u);
  EXPECT_EQ(d->objectForKey(reinterpret_cast<id>(OV_STR("content-type"))), reinterpret_cast<id>(OV_STR("other")));
}
