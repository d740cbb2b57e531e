// Character sets: predefined sets, algebra over all planes, copies,
// equality, bitmaps, and sets of a subclass that only answers membership.
#include "DataTestSupport.h"

#include <gtest/gtest.h>

using datatest::raised;

namespace {

// A subclass with only the primitive: the vowels a, e, i, o, u.
struct CSVowels : NSCharacterSet {
  OV_DECLARE_CLASS(CSVowels)
};
// Methods are plain functions whose first two parameters are the receiver and the selector.
// Neither is needed here, so they stay unnamed.
BOOL vowelsMember(CSVowels *, SEL, unichar c) {
  return (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') ? YES : NO;
}

} // namespace

// One that also answers past the BMP: the emoticons block.
struct CSEmoticons : NSCharacterSet {
  OV_DECLARE_CLASS(CSEmoticons)
};
// A unichar has 16 bits and cannot hold an emoticon, so the short question is answered NO
// throughout. The members show up through the long question alone.
BOOL emoticonsMember(CSEmoticons *, SEL, unichar) { return NO; }
// Both ends are included, which makes 0x50 code points, the same block as the range {0x1F600,
// 0x50} used in the tests.
BOOL emoticonsLongMember(CSEmoticons *, SEL, UTF32Char c) { return (c >= 0x1F600 && c <= 0x1F64F) ? YES : NO; }

// No method is registered for this class, so a membership question reaches the inherited
// implementation, which raises.
struct CSEmpty : NSCharacterSet {
  OV_DECLARE_CLASS(CSEmpty)
};

// Registration ties the function to its selector. The long form is left out on purpose of the
// test: it has to be answered by the inherited method, by way of this one.
OV_REGISTER_CLASS(CSVowels, NSCharacterSet) { cls.imp("characterIsMember:", &vowelsMember); }
OV_REGISTER_CLASS(CSEmpty, NSCharacterSet) {}
// Both forms are registered, so code that asks this set through the short form alone would find it
// empty.
OV_REGISTER_CLASS(CSEmoticons, NSCharacterSet) {
  cls.imp("characterIsMember:", &emoticonsMember);
  cls.imp("longCharacterIsMember:", &emoticonsLongMember);
}

namespace {

// The result is autoreleased, so the caller needs a pool in place and must not release it.
NSCharacterSet *vowels() {
  return reinterpret_cast<NSCharacterSet *>(ov::send<id>(ov::send<id>(CSVowels::classObject(), OV_SEL(new)),
                                                         OV_SEL(autorelease)));
}

// The caller owns the result and has to release it, unlike the sets from the class methods used in
// these tests.
NSMutableCharacterSet *newMutableSet() {
  return reinterpret_cast<NSMutableCharacterSet *>(NSMutableCharacterSet::new_());
}

// Both ends are included. The upper end must stay below the largest UTF32Char, or c would wrap to
// 0 and the loop would not end. Each code point costs one message, so a full scan sends 0x110000
// of them.
unsigned countMembers(NSCharacterSet *set, UTF32Char from, UTF32Char to) {
  unsigned n = 0;
  for (UTF32Char c = from; c <= to; c++) n += set->longCharacterIsMember(c) ? 1 : 0;
  return n;
}

TEST(CharacterSet, PredefinedSetsFollowUnicodeCategories) {
  ov::AutoreleasePool pool;
  // The set is kept as a pointer to its class method and fetched inside the loop, once the pool is
  // in place.
  struct Case {
    const char *name;
    NSCharacterSet *(*set)();
    UTF32Char c;
    bool member;
  };
  // Members and near misses are paired so that neighbouring sets stay apart: a line feed is in
  // whitespaceAndNewline but not in whitespace, '+' is a symbol but not punctuation, and the
  // titlecase letter U+01C5 is in both uppercase and capitalized while 'A' is in uppercase alone.
  const Case cases[] = {
      {"whitespace", &NSCharacterSet::whitespaceCharacterSet, ' ', true},
      {"whitespace", &NSCharacterSet::whitespaceCharacterSet, '\t', true},
      {"whitespace", &NSCharacterSet::whitespaceCharacterSet, 0x00A0, true},
      {"whitespace", &NSCharacterSet::whitespaceCharacterSet, 0x3000, true},
      {"whitespace", &NSCharacterSet::whitespaceCharacterSet, '\n', false},
      {"whitespace", &NSCharacterSet::whitespaceCharacterSet, 'x', false},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, ' ', true},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, '\t', true},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, '\n', true},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, '\r', true},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, 0x000B, true},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, 0x0085, true},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, 0x2028, true},
      {"whitespaceAndNewline", &NSCharacterSet::whitespaceAndNewlineCharacterSet, '-', false},
      {"newline", &NSCharacterSet::newlineCharacterSet, '\n', true},
      {"newline", &NSCharacterSet::newlineCharacterSet, 0x2029, true},
      {"newline", &NSCharacterSet::newlineCharacterSet, ' ', false},
      {"control", &NSCharacterSet::controlCharacterSet, 0x0000, true},
      {"control", &NSCharacterSet::controlCharacterSet, 0x001F, true},
      {"control", &NSCharacterSet::controlCharacterSet, 0x007F, true},
      {"control", &NSCharacterSet::controlCharacterSet, 0x00AD, true}, // soft hyphen, a format character
      {"control", &NSCharacterSet::controlCharacterSet, ' ', false},
      {"illegal", &NSCharacterSet::illegalCharacterSet, 0x0378, true}, // unassigned
      {"illegal", &NSCharacterSet::illegalCharacterSet, 0xFFFF, true}, // noncharacter
      {"illegal", &NSCharacterSet::illegalCharacterSet, 0x10FFFF, true},
      {"illegal", &NSCharacterSet::illegalCharacterSet, 'a', false},
      {"illegal", &NSCharacterSet::illegalCharacterSet, 0x1F600, false},
      {"decimalDigit", &NSCharacterSet::decimalDigitCharacterSet, '7', true},
      {"decimalDigit", &NSCharacterSet::decimalDigitCharacterSet, 0x0663, true},
      {"decimalDigit", &NSCharacterSet::decimalDigitCharacterSet, 0x1D7CE, true},
      {"decimalDigit", &NSCharacterSet::decimalDigitCharacterSet, 'a', false},
      {"letter", &NSCharacterSet::letterCharacterSet, 'a', true},
      {"letter", &NSCharacterSet::letterCharacterSet, 0x00E9, true},
      {"letter", &NSCharacterSet::letterCharacterSet, 0x0301, true},
      {"letter", &NSCharacterSet::letterCharacterSet, '1', false},
      {"alphanumeric", &NSCharacterSet::alphanumericCharacterSet, '1', true},
      {"alphanumeric", &NSCharacterSet::alphanumericCharacterSet, 'Z', true},
      {"alphanumeric", &NSCharacterSet::alphanumericCharacterSet, '_', false},
      {"lowercase", &NSCharacterSet::lowercaseLetterCharacterSet, 'a', true},
      {"lowercase", &NSCharacterSet::lowercaseLetterCharacterSet, 'A', false},
      {"uppercase", &NSCharacterSet::uppercaseLetterCharacterSet, 'A', true},
      {"uppercase", &NSCharacterSet::uppercaseLetterCharacterSet, 0x01C5, true},
      {"capitalized", &NSCharacterSet::capitalizedLetterCharacterSet, 0x01C5, true},
      {"capitalized", &NSCharacterSet::capitalizedLetterCharacterSet, 'A', false},
      {"punctuation", &NSCharacterSet::punctuationCharacterSet, '!', true},
      {"punctuation", &NSCharacterSet::punctuationCharacterSet, '+', false},
      {"symbol", &NSCharacterSet::symbolCharacterSet, '+', true},
      {"symbol", &NSCharacterSet::symbolCharacterSet, 0x20AC, true},
      {"nonBase", &NSCharacterSet::nonBaseCharacterSet, 0x0301, true},
      {"nonBase", &NSCharacterSet::nonBaseCharacterSet, 'e', false},
      {"decomposable", &NSCharacterSet::decomposableCharacterSet, 0x00E9, true},
      {"decomposable", &NSCharacterSet::decomposableCharacterSet, 'e', false},
  };
  for (const Case &c : cases) {
    NSCharacterSet *set = c.set();
    // Comparing with YES turns the BOOL into a bool that can be set against the table.
    EXPECT_EQ(set->longCharacterIsMember(c.c) == YES, c.member) << c.name << " U+" << std::hex << c.c;
    // The short form must agree with the long one. Code points past U+FFFF are skipped, as the
    // cast would cut 0x1F600 down to 0xF600, another character.
    if (c.c <= 0xFFFF) {
      EXPECT_EQ(set->characterIsMember((unichar)c.c) == YES, c.member) << c.name;
    }
  }
  // One shared immutable object per predefined set.
  EXPECT_EQ(NSCharacterSet::whitespaceCharacterSet(), NSCharacterSet::whitespaceCharacterSet());
  EXPECT_FALSE(NSCharacterSet::whitespaceCharacterSet()->isKindOfClass(NSMutableCharacterSet::classObject()));
}

TEST(CharacterSet, MutableClassAnswersFreshMutableSets) {
  ov::AutoreleasePool pool;
  // The message goes to the mutable class, so the same selector must build a new mutable set here
  // and not hand out the shared one.
  auto *ws = reinterpret_cast<NSMutableCharacterSet *>(
      ov::send<id>(NSMutableCharacterSet::classObject(), OV_SEL(whitespaceCharacterSet)));
  ASSERT_TRUE(ws->isKindOfClass(NSMutableCharacterSet::classObject()));
  ws->addCharactersInString("x"_ns);
  EXPECT_TRUE(ws->characterIsMember('x'));
  EXPECT_TRUE(ws->characterIsMember(' '));
  // The edit above must not reach the shared set, or every later user of it in the process would
  // see 'x' as whitespace.
  EXPECT_FALSE(NSCharacterSet::whitespaceCharacterSet()->characterIsMember('x'));
  // Ten characters from '0' are the digits 0 to 9.
  NSMutableCharacterSet *r = NSMutableCharacterSet::characterSetWithRange(NSMakeRange('0', 10));
  EXPECT_TRUE(r->isKindOfClass(NSMutableCharacterSet::classObject()));
  r->invert();
  EXPECT_FALSE(r->characterIsMember('5'));
  // Inverting covers every plane up to the last code point, not just the 16-bit range.
  EXPECT_TRUE(r->longCharacterIsMember(0x10FFFF));
}

// The token alphabet as the MIME layer builds it: 94 printable characters
// less 15 separators, then its inverse.
TEST(CharacterSet, TokenAlphabetAndItsInverse) {
  ov::AutoreleasePool pool;
  NSMutableCharacterSet *m = newMutableSet();
  // 0x21 + 94 = 0x7F, which is not included, so this adds '!' to '~'.
  m->addCharactersInRange(NSMakeRange(0x21, 94));
  m->removeCharactersInString("()<>@,;:\\\"/[]?="_ns);
  // The copy is owned by the test and must be independent of m, which is released before the copy
  // is read.
  auto *token = reinterpret_cast<NSCharacterSet *>(m->copy());
  m->release();
  EXPECT_FALSE(token->isKindOfClass(NSMutableCharacterSet::classObject()));
  // 94 - 15 = 79. Scanning all planes also shows that nothing was added outside ASCII.
  EXPECT_EQ(countMembers(token, 0, 0x10FFFF), 79u);
  NSCharacterSet *nonToken = token->invertedSet();
  // These are characters around the edges of the alphabet: the space and 0x7F on either side of
  // the range, two removed separators, and code points far beyond ASCII.
  for (UTF32Char c : {0x20u, 0x7Fu, 0x00u, 0x80u, (UTF32Char)'(', (UTF32Char)'=', 0xFFFDu, 0x10FFFFu})
    EXPECT_TRUE(nonToken->longCharacterIsMember(c)) << c;
  for (UTF32Char c : {(UTF32Char)'a', (UTF32Char)'-', (UTF32Char)'~', (UTF32Char)'!'})
    EXPECT_FALSE(nonToken->longCharacterIsMember(c)) << c;
  // Within ASCII the two sets must split the 128 characters between them, leaving 49 here.
  EXPECT_EQ(countMembers(nonToken, 0, 0x7F), 128u - 79u);
  // The copy is the receiver itself for an immutable set.
  id again = token->copy();
  // The pointer is the same, but copy still hands over a reference. The release below balances it,
  // and the last one gives up the reference from the first copy.
  EXPECT_EQ(again, (id)token);
  ov::send<void>(again, OV_SEL(release));
  token->release();
}

TEST(CharacterSet, SpecialsUnionWithPredefinedSets) {
  ov::AutoreleasePool pool;
  NSMutableCharacterSet *m = newMutableSet();
  // The unions build up in one mutable set, so a character belongs if at least one of the four
  // sources holds it.
  m->formUnionWithCharacterSet(NSCharacterSet::characterSetWithCharactersInString(".()<>@,;:[]\"\\"_ns));
  m->formUnionWithCharacterSet(NSCharacterSet::whitespaceAndNewlineCharacterSet());
  m->formUnionWithCharacterSet(NSCharacterSet::controlCharacterSet());
  m->formUnionWithCharacterSet(NSCharacterSet::illegalCharacterSet());
  // The first result is taken before the edits below. Moving this copy further down would let '/',
  // '?' and '=' in and lose the dot.
  auto *rfc822 = reinterpret_cast<NSCharacterSet *>(m->copy());
  m->formUnionWithCharacterSet(NSCharacterSet::characterSetWithCharactersInString("/?="_ns));
  // Here order matters as well: the dot came in with the first union, and removing it last is what
  // keeps it out of the second result.
  m->removeCharactersInString("."_ns);
  auto *rfc2045 = reinterpret_cast<NSCharacterSet *>(m->copy());
  m->release();
  struct Case {
    UTF32Char c;
    bool in822, in2045;
  };
  // The first three rows tell the two results apart, and the others must agree. U+0378 and U+E0000
  // are unassigned and come in through the illegal set, the latter showing that a union reaches
  // the higher planes.
  const Case cases[] = {{'.', true, false}, {'/', false, true}, {'=', false, true}, {' ', true, true},
                        {'\r', true, true}, {0x01, true, true}, {0x0378, true, true}, {'a', false, false},
                        {'-', false, false}, {0xE9, false, false}, {0xE0000, true, true}};
  for (const Case &c : cases) {
    EXPECT_EQ(rfc822->longCharacterIsMember(c.c) == YES, c.in822) << std::hex << c.c;
    EXPECT_EQ(rfc2045->longCharacterIsMember(c.c) == YES, c.in2045) << std::hex << c.c;
  }
  rfc822->release();
  rfc2045->release();
}

TEST(CharacterSet, AlgebraAcrossPlanes) {
  ov::AutoreleasePool pool;
  NSMutableCharacterSet *m = newMutableSet();
  // 0x50 code points from 0x1F600 end at 0x1F64F, so 0x1F650 is the first one outside.
  m->addCharactersInRange(NSMakeRange(0x1F600, 0x50)); // emoticons
  m->addCharactersInString("ab\xF0\x9F\x98\x80"_ns);      // "ab" and U+1F600 as a surrogate pair
  m->addCharactersInRange(NSMakeRange(0x30000, 0x10000)); // all of plane 3
  EXPECT_TRUE(m->longCharacterIsMember(0x1F64F));
  EXPECT_FALSE(m->longCharacterIsMember(0x1F650));
  EXPECT_FALSE(m->characterIsMember(0xD83D)); // a surrogate pair adds its code point, not its units
  EXPECT_TRUE(m->longCharacterIsMember(0x3ABCD));
  EXPECT_TRUE(m->hasMemberInPlane(1));
  EXPECT_FALSE(m->hasMemberInPlane(2));
  EXPECT_TRUE(m->hasMemberInPlane(3));
  // The last Unicode plane is 16, so a question about plane 17 gets NO.
  EXPECT_FALSE(m->hasMemberInPlane(17));

  // The range runs from 'b' (0x62) to 0x40060. It cuts off 'a' and keeps 'b', the emoticons and
  // the whole of plane 3.
  m->formIntersectionWithCharacterSet(NSCharacterSet::characterSetWithRange(NSMakeRange('b', 0x3FFFF)));
  EXPECT_FALSE(m->characterIsMember('a'));
  EXPECT_TRUE(m->characterIsMember('b'));
  EXPECT_TRUE(m->longCharacterIsMember(0x1F600));
  EXPECT_TRUE(m->longCharacterIsMember(0x3FFFF));

  // This removes the lower half of plane 3, up to 0x37FFF, so the edge falls inside a plane.
  m->removeCharactersInRange(NSMakeRange(0x30000, 0x8000));
  EXPECT_FALSE(m->longCharacterIsMember(0x37FFF));
  EXPECT_TRUE(m->longCharacterIsMember(0x38000));

  m->invert();
  EXPECT_TRUE(m->characterIsMember('a'));
  EXPECT_FALSE(m->characterIsMember('b'));
  // Plane 2 had no members before, so after the inversion it must be full. An empty plane cannot
  // simply be skipped.
  EXPECT_TRUE(m->longCharacterIsMember(0x20000));
  EXPECT_FALSE(m->longCharacterIsMember(0x38000));
  // The half removed above is now the half that is present: 0x8000 code points.
  EXPECT_EQ(countMembers(m, 0x30000, 0x3FFFF), 0x8000u);

  // Combining a set with itself changes nothing.
  NSCharacterSet *before = reinterpret_cast<NSCharacterSet *>(m->copy());
  // The argument is the set being changed, so its contents must not be cleared or half written
  // before they are read.
  m->formUnionWithCharacterSet(m);
  m->formIntersectionWithCharacterSet(m);
  EXPECT_TRUE(m->isEqual(before));
  before->release();

  // The set was inverted above and now lacks 'b', so "acd" is contained in it and "abc" is not.
  EXPECT_TRUE(m->isSupersetOfSet(NSCharacterSet::characterSetWithCharactersInString("acd"_ns)));
  EXPECT_FALSE(m->isSupersetOfSet(NSCharacterSet::characterSetWithCharactersInString("abc"_ns)));
  m->release();
}

TEST(CharacterSet, EqualityHashAndCopies) {
  ov::AutoreleasePool pool;
  // The three sets hold a, b and c but are built from a string in another order, a range, and
  // edits. Equality looks at the members alone, and also between mutable and immutable sets.
  NSCharacterSet *fromString = NSCharacterSet::characterSetWithCharactersInString("cab"_ns);
  NSCharacterSet *fromRange = NSCharacterSet::characterSetWithRange(NSMakeRange('a', 3));
  NSMutableCharacterSet *m = newMutableSet();
  m->addCharactersInString("abc"_ns);
  EXPECT_TRUE(fromString->isEqual(fromRange));
  EXPECT_TRUE(fromRange->isEqual(m));
  EXPECT_TRUE(m->isEqual(fromString));
  // Equal sets must have equal hashes, whichever way they were built.
  EXPECT_EQ(fromString->hash(), m->hash());
  EXPECT_FALSE(fromString->isEqual(NSCharacterSet::characterSetWithRange(NSMakeRange('a', 4))));
  // Another kind of object, even a string with the same characters, is unequal, and so is nil.
  // Neither raises.
  EXPECT_FALSE(fromString->isEqual("abc"_ns));
  EXPECT_FALSE(fromString->isEqual(nullptr));

  // An immutable copy of a mutable set does not follow later edits.
  auto *frozen = reinterpret_cast<NSCharacterSet *>(m->copy());
  // The mutable copy is made from the frozen set before 'z' is added to m, so three separate sets
  // exist from here on, each owned by the test.
  auto *thawed = reinterpret_cast<NSMutableCharacterSet *>(frozen->mutableCopy());
  m->addCharactersInString("z"_ns);
  EXPECT_FALSE(frozen->characterIsMember('z'));
  EXPECT_TRUE(thawed->isKindOfClass(NSMutableCharacterSet::classObject()));
  // U+10000 is the first code point past the 16-bit range, so a comparison of the first plane
  // alone would miss it.
  thawed->addCharactersInRange(NSMakeRange(0x10000, 1));
  EXPECT_FALSE(frozen->longCharacterIsMember(0x10000));
  EXPECT_FALSE(frozen->isEqual(thawed)); // differ only past the BMP
  thawed->release();
  frozen->release();
  m->release();
}

TEST(CharacterSet, BitmapRepresentationRoundTrip) {
  ov::AutoreleasePool pool;
  NSMutableCharacterSet *m = newMutableSet();
  m->addCharactersInString("Az"_ns);
  NSData *bmpOnly = m->bitmapRepresentation();
  // One bit for each of the 65536 characters of the first plane takes 8192 bytes. With no members
  // beyond it, no other plane is written.
  ASSERT_EQ(bmpOnly->length(), 8192u);
  const auto *b = static_cast<const uint8_t *>(bmpOnly->bytes());
  // The character's upper bits choose the byte and its low three bits the bit. 'A' is 65, so byte
  // 8 holds 1 << 1 = 2. Comparing the whole byte also shows that no neighbour is set.
  EXPECT_EQ(b['A' >> 3], 1 << ('A' & 7));
  EXPECT_EQ(b['z' >> 3], 1 << ('z' & 7));
  // Plane 16 is filled before plane 2, so the order in the bitmap can be told from the order of
  // the edits.
  m->addCharactersInRange(NSMakeRange(0x10FFFE, 2));
  m->addCharactersInRange(NSMakeRange(0x20000, 0x10000));
  NSData *full = m->bitmapRepresentation();
  // Each further plane in use adds 8193 bytes, its number and then its 8192 bytes of bits. Planes
  // without members are left out.
  ASSERT_EQ(full->length(), 8192u + 2 * 8193u);
  // The first extra block is plane 2, so blocks come in ascending order of plane.
  EXPECT_EQ(static_cast<const uint8_t *>(full->bytes())[8192], 2);
  // Reading the data back must restore the higher planes too, since the comparison covers them.
  NSCharacterSet *back = NSCharacterSet::characterSetWithBitmapRepresentation(full);
  EXPECT_TRUE(back->isEqual(m));
  EXPECT_TRUE(back->longCharacterIsMember(0x10FFFF));
  // A short bitmap covers the first characters; bad plane data is refused.
  uint8_t shortMap[2] = {0, 0x02};
  EXPECT_TRUE(NSCharacterSet::characterSetWithBitmapRepresentation(NSData::dataWithBytes(shortMap, 2))
                  ->characterIsMember(9));
  // Ten bytes follow the first plane, while a full block needs 8193.
  std::vector<uint8_t> bad(8192 + 10, 0);
  // The plane number itself is a valid one, so it is the length of the block that gets it refused.
  bad[8192] = 1;
  EXPECT_EQ(raised([&] { NSCharacterSet::characterSetWithBitmapRepresentation(
                         NSData::dataWithBytes(bad.data(), (NSUInteger)bad.size())); }),
            "NSInvalidArgumentException: +[NSCharacterSet characterSetWithBitmapRepresentation:]: malformed plane "
            "data at offset 8192");
  m->release();
}

TEST(CharacterSet, SubclassWithOnlyThePrimitive) {
  ov::AutoreleasePool pool;
  NSCharacterSet *v = vowels();
  EXPECT_TRUE(v->longCharacterIsMember('e'));
  // The class has no long form, and this code point does not fit the short one, so the inherited
  // answer must be NO.
  EXPECT_FALSE(v->longCharacterIsMember(0x1F600));
  // A null bitmap tells other code that this set has no stored bits, so its members must be found
  // by asking for them.
  EXPECT_EQ(v->bmpBitmap(), nullptr);
  NSCharacterSet *consonants = v->invertedSet();
  EXPECT_FALSE(consonants->characterIsMember('a'));
  EXPECT_TRUE(consonants->characterIsMember('b'));
  // Whatever the subclass cannot hold belongs to its inverse, the higher planes included.
  EXPECT_TRUE(consonants->longCharacterIsMember(0x1F600));
  // The question is put to the subclass, so the inherited isEqual must work from membership alone.
  EXPECT_TRUE(v->isEqual(NSCharacterSet::characterSetWithCharactersInString("uoiea"_ns)));
  // The hash must match that of a built-in set with the same members, or the two could not stand
  // in for each other as keys.
  EXPECT_EQ(v->hash(), NSCharacterSet::characterSetWithCharactersInString("aeiou"_ns)->hash());
  NSMutableCharacterSet *m = newMutableSet();
  m->formUnionWithCharacterSet(v);
  EXPECT_TRUE(m->characterIsMember('o'));
  // Exactly the five vowels arrive, with nothing picked up from the higher planes.
  EXPECT_EQ(countMembers(m, 0, 0x10FFFF), 5u);
  m->release();
  EXPECT_TRUE(v->hasMemberInPlane(0));
  EXPECT_FALSE(v->hasMemberInPlane(1));
  // Members past the BMP are asked for when the subclass answers for them.
  id emoticons = ov::send<id>(ov::send<id>(CSEmoticons::classObject(), OV_SEL(new)), OV_SEL(autorelease));
  auto *e = reinterpret_cast<NSCharacterSet *>(emoticons);
  // All 0x50 members lie past the 16-bit range, so equality must go through the long form here.
  EXPECT_TRUE(e->isEqual(NSCharacterSet::characterSetWithRange(NSMakeRange(0x1F600, 0x50))));
  EXPECT_TRUE(e->hasMemberInPlane(1));
  // The short form answers NO throughout, which leaves plane 0 empty.
  EXPECT_FALSE(e->hasMemberInPlane(0));
  EXPECT_FALSE(e->invertedSet()->longCharacterIsMember(0x1F610));
  // U+1F650 is the first code point after the block, so the inverse holds it.
  EXPECT_TRUE(e->invertedSet()->longCharacterIsMember(0x1F650));
  // A subclass that provides nothing hears so on first use.
  id empty = ov::send<id>(ov::send<id>(CSEmpty::classObject(), OV_SEL(new)), OV_SEL(autorelease));
  // Creating the object raised nothing. The exception comes with the message, and its reason names
  // the subclass and not the base class.
  EXPECT_EQ(raised([&] { ov::send<BOOL>(empty, OV_SEL(characterIsMember:), (unichar)'a'); }),
            "NSInvalidArgumentException: -[CSEmpty characterIsMember:]: subclass should override");
}

TEST(CharacterSet, BadArgumentsRaise) {
  ov::AutoreleasePool pool;
  NSMutableCharacterSet *m = newMutableSet();
  // The calls run while the table is being filled, so each row already holds the caught
  // exception's text when the loop compares it.
  struct Case {
    std::string what;
    std::string expected;
  };
  // Two of the ranges overflow 32 bits: 0xFFFFFFFF + 2 wraps to 1 and 5 + 0xFFFFFFFF to 4. A check
  // on the plain sum would let both through. The first range is just one code point too long.
  const Case cases[] = {
      {raised([&] { m->addCharactersInRange(NSMakeRange(0x10FFFF, 2)); }),
       "NSRangeException: -[OVMutableCharacterSet addCharactersInRange:]: range {1114111, 2} extends beyond U+10FFFF"},
      {raised([&] { m->removeCharactersInRange(NSMakeRange(0xFFFFFFFF, 2)); }),
       "NSRangeException: -[OVMutableCharacterSet removeCharactersInRange:]: range {4294967295, 2} extends beyond "
       "U+10FFFF"},
      {raised([] { NSCharacterSet::characterSetWithRange(NSMakeRange(5, 0xFFFFFFFF)); }),
       "NSRangeException: +[NSCharacterSet characterSetWithRange:]: range {5, 4294967295} extends beyond U+10FFFF"},
      {raised([&] { m->addCharactersInString(nullptr); }),
       "NSInvalidArgumentException: -[OVMutableCharacterSet addCharactersInString:]: nil argument"},
      {raised([&] { m->formUnionWithCharacterSet(nullptr); }),
       "NSInvalidArgumentException: -[OVMutableCharacterSet formUnionWithCharacterSet:]: nil argument"},
      {raised([] { NSCharacterSet::characterSetWithCharactersInString(nullptr); }),
       "NSInvalidArgumentException: +[NSCharacterSet characterSetWithCharactersInString:]: nil argument"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.what, c.expected);
  // The full range is fine, and a set made of it holds everything.
  m->addCharactersInRange(NSMakeRange(0, 0x110000));
  EXPECT_TRUE(m->longCharacterIsMember(0x10FFFF));
  // Asking beyond the last code point answers NO, while adding such a range raises.
  EXPECT_FALSE(m->longCharacterIsMember(0x110000));
  m->release();
}

} // namespace
