// Bytes: construction, editing and growth, equality, description, copies,
// adopted buffers, errors, subclasses with only the primitives, files.
#include "DataTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using datatest::bytesOf;
using datatest::raised;
using datatest::utf8;

namespace {

using Bytes = std::vector<uint8_t>;

// The tests here build their input through this helper and its mutable twin below. The objects
// come from class constructors, so each test opens an AutoreleasePool first. An empty vector may
// hand over a null pointer, which the constructor accepts as long as the length is 0.
NSData *dataOf(const Bytes &b) { return NSData::dataWithBytes(b.data(), (NSUInteger)b.size()); }
NSMutableData *mutableOf(const Bytes &b) { return NSMutableData::dataWithBytes(b.data(), (NSUInteger)b.size()); }
// strlen ends the text at the first zero byte, so expected contents with embedded zeros are
// spelled out as Bytes{...} instead.
Bytes text(const char *s) { return Bytes(s, s + strlen(s)); }

TEST(Data, DescriptionGroupsFourBytes) {
  ov::AutoreleasePool pool;
  struct Case {
    Bytes bytes;
    const char *expected;
  };
  // A space stands between groups, not after each one: nine bytes split 4 + 4 + 1 and give two
  // spaces, while exactly four bytes give none.
  const Case cases[] = {
      {{}, "<>"},
      {{0x0a}, "<0a>"},
      {{0x0a, 0x1b, 0x2c, 0x3d}, "<0a1b2c3d>"},
      {{0x0a, 0x1b, 0x2c, 0x3d, 0x0e}, "<0a1b2c3d 0e>"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 0xff}, "<00010203 04050607 ff>"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(utf8(dataOf(c.bytes)->description()), c.expected);
    EXPECT_EQ(utf8(mutableOf(c.bytes)->description()), c.expected);
    EXPECT_EQ(utf8(NSString::stringWithFormat("%@"_ns, dataOf(c.bytes))), c.expected);
  }
}

TEST(Data, ConstructorsAndAccess) {
  ov::AutoreleasePool pool;
  NSData *empty = NSData::data();
  EXPECT_EQ(empty->length(), 0u);
  EXPECT_NE(empty->bytes(), nullptr); // safe to hand to memcpy
  EXPECT_NE(NSMutableData::data()->mutableBytes(), nullptr);
  NSData *abc = dataOf(text("abcdef"));
  EXPECT_EQ(bytesOf(NSData::dataWithData(abc)), text("abcdef"));
  EXPECT_EQ(bytesOf(abc->subdataWithRange(NSMakeRange(2, 3))), text("cde"));
  // A range may start at the length as long as it is empty: {6, 0} ends at 6, which is still
  // inside six bytes.
  EXPECT_EQ(abc->subdataWithRange(NSMakeRange(6, 0))->length(), 0u);
  char buf[8] = {};
  abc->getBytes(buf, NSMakeRange(1, 2));
  EXPECT_STREQ(buf, "bc");
  // getBytes adds no terminator, so the string comparisons depend on the buffer holding zeros
  // behind the copied bytes. Without this reset, leftovers of the previous copy could show up.
  memset(buf, 0, sizeof buf);
  abc->getBytes(buf, 3);
  EXPECT_STREQ(buf, "abc");
  memset(buf, 0, sizeof buf);
  // The length form clamps to what is there: 5 requested, 2 copied. The range form raises for a
  // range that is too long, as BadArgumentsRaiseClearErrors checks.
  dataOf(text("xy"))->getBytes(buf, 5); // at most what the data has
  EXPECT_STREQ(buf, "xy");
  NSMutableData *zeros = NSMutableData::dataWithLength(5);
  EXPECT_EQ(bytesOf(zeros), Bytes(5, 0));
  // Capacity is room to grow, not content, so the length stays 0, unlike dataWithLength above.
  NSMutableData *roomy = NSMutableData::dataWithCapacity(1000);
  EXPECT_EQ(roomy->length(), 0u);
  EXPECT_TRUE(roomy->isKindOfClass(NSMutableData::classObject()));
  EXPECT_FALSE(abc->isKindOfClass(NSMutableData::classObject()));
}

TEST(Data, EditingKeepsBytesInPlaceAndZeroFills) {
  ov::AutoreleasePool pool;
  NSMutableData *d = NSMutableData::data();
  d->appendBytes("hello", 5);
  d->appendData(dataOf(text(" world")));
  EXPECT_EQ(bytesOf(d), text("hello world"));
  // Shrinking to "hel" and growing back to 6 must not bring the old "lo " into view again.
  d->setLength(3);
  d->setLength(6); // bytes past the old end are zero, not what was there before
  EXPECT_EQ(bytesOf(d), (Bytes{'h', 'e', 'l', 0, 0, 0}));
  d->increaseLengthBy(2);
  EXPECT_EQ(d->length(), 8u);
  EXPECT_EQ(bytesOf(d), (Bytes{'h', 'e', 'l', 0, 0, 0, 0, 0}));

  struct Case {
    const char *start;
    NSRange range;
    const char *replacement;
    const char *expected;
  };
  // The new length is the old length minus the range length plus the replacement length. For
  // "WXYZ" over {1, 2} that is 6 - 2 + 4 = 8, and the tail "def" has to move from offset 3 to
  // offset 5.
  const Case cases[] = {
      {"abcdef", {1, 2}, "XY", "aXYdef"},    // same size
      {"abcdef", {1, 2}, "WXYZ", "aWXYZdef"}, // grows
      {"abcdef", {1, 4}, "-", "a-f"},         // shrinks
      {"abcdef", {0, 6}, "", ""},             // everything goes
      {"abcdef", {6, 0}, "gh", "abcdefgh"},   // insertion at the end
      {"abcdef", {0, 0}, ">", ">abcdef"},     // insertion at the start
  };
  for (const Case &c : cases) {
    NSMutableData *m = mutableOf(text(c.start));
    m->replaceBytesInRange(c.range, c.replacement, (NSUInteger)strlen(c.replacement));
    EXPECT_EQ(bytesOf(m), text(c.expected)) << c.start << " -> " << c.expected;
  }

  NSMutableData *m = mutableOf(text("abcdef"));
  // This form takes its byte count from the range, so the replacement must hold at least
  // range.length bytes. The range {4, 4} ends at 8 and the data grows from 6 to 8.
  m->replaceBytesInRange(NSMakeRange(4, 4), "WXYZ"); // runs past the end: grows
  EXPECT_EQ(bytesOf(m), text("abcdWXYZ"));
  // Resetting can grow the data too: {6, 4} ends at 10, so the old 'Y' and 'Z' become zero and two
  // more zero bytes are added to the eight already there.
  m->resetBytesInRange(NSMakeRange(6, 4));
  EXPECT_EQ(bytesOf(m), (Bytes{'a', 'b', 'c', 'd', 'W', 'X', 0, 0, 0, 0}));
  // Seven of ten bytes go, which leaves the 'a' in front and the last two zeros.
  m->deleteBytesInRange(NSMakeRange(1, 7));
  EXPECT_EQ(bytesOf(m), (Bytes{'a', 0, 0}));
  m->setData(dataOf(text("fresh")));
  EXPECT_EQ(bytesOf(m), text("fresh"));
}

// Bytes that come from the receiver itself survive the edit (header
// unfolding moves a line forward over its own line break).
TEST(Data, EditsWithTheReceiversOwnBytes) {
  ov::AutoreleasePool pool;
  NSMutableData *d = mutableOf(text("Subject: a\r\n b"));
  // This pointer aims into the storage that the next call edits. Source bytes 0 to 11 and target
  // bytes 2 to 13 overlap, so a plain front-to-back copy would overwrite source bytes before
  // reading them.
  const char *p = static_cast<const char *>(d->bytes());
  d->replaceBytesInRange(NSMakeRange(2, 12), p, 12); // move the line forward by 2
  EXPECT_EQ(bytesOf(d), text("SuSubject: a\r\n"));
  NSMutableData *twice = mutableOf(text("ab"));
  for (int i = 0; i < 12; i++) twice->appendData(twice); // doubles, moving the buffer as it grows
  // Two bytes doubled twelve times make 2 * 4096 = 8192.
  EXPECT_EQ(twice->length(), 2u << 12);
  const auto *b = static_cast<const uint8_t *>(twice->bytes());
  // ASSERT stops at the first wrong byte; EXPECT could print thousands of failures for one broken
  // copy.
  for (NSUInteger i = 0; i < twice->length(); i++) ASSERT_EQ(b[i], i % 2 ? 'b' : 'a') << i;
  NSMutableData *self = mutableOf(text("xyz"));
  // Appending "yz" from offset 1 gives "xyzyz". The next line then replaces the 'x' with the two
  // bytes at offset 3, again "yz", and the data grows while its source lies in the tail being
  // moved.
  self->appendBytes(static_cast<const uint8_t *>(self->bytes()) + 1, 2);
  self->replaceBytesInRange(NSMakeRange(0, 1), static_cast<const uint8_t *>(self->bytes()) + 3, 2);
  EXPECT_EQ(bytesOf(self), text("yzyzyz"));
  // The new contents are the old ones, so setData must not clear the receiver before it has read
  // its argument.
  self->setData(self);
  EXPECT_EQ(bytesOf(self), text("yzyzyz"));
}

// Growth is tried in two ways, by 100000 single-byte appends and then by one append of 1 MiB, with
// a std::vector built alongside as the reference.
TEST(Data, GrowsByAppendingSmallAndLargePieces) {
  ov::AutoreleasePool pool;
  NSMutableData *d = NSMutableData::data();
  Bytes expected;
  for (unsigned i = 0; i < 100000; i++) {
    // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, the sequence
    // runs through all 256 byte values before it repeats.
    uint8_t b = (uint8_t)(i * 7);
    d->appendBytes(&b, 1);
    expected.push_back(b);
  }
  Bytes big(1 << 20);
  for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i >> 3);
  d->appendBytes(big.data(), (NSUInteger)big.size());
  expected.insert(expected.end(), big.begin(), big.end());
  EXPECT_EQ(bytesOf(d), expected);
}

// Equality depends on the bytes and not on mutability, and equal objects must also have equal
// hashes to work as keys in hashed collections.
TEST(Data, EqualityHashAndCopies) {
  ov::AutoreleasePool pool;
  NSData *a = dataOf(text("same bytes"));
  NSMutableData *b = mutableOf(text("same bytes"));
  EXPECT_TRUE(a->isEqual(b));
  EXPECT_TRUE(b->isEqualToData(a));
  EXPECT_EQ(a->hash(), b->hash());
  // The unequal cases differ in one respect each: a single byte, the length with a matching
  // prefix, the kind of object, and a null argument.
  EXPECT_FALSE(a->isEqual(dataOf(text("same byteS"))));
  EXPECT_FALSE(a->isEqual(dataOf(text("same"))));
  EXPECT_FALSE(a->isEqual("same bytes"_ns));
  EXPECT_FALSE(a->isEqualToData(nullptr));
  EXPECT_TRUE(NSData::data()->isEqual(NSMutableData::data()));

  id same = a->copy(); // an immutable copy of immutable data is the data itself
  EXPECT_EQ(same, (id)a);
  // copy hands out a reference the caller owns even when it returns the same object, so it has to
  // be balanced here.
  ov::send<void>(same, OV_SEL(release));
  // The copy of mutable data must be a snapshot: the "!" appended to b afterwards may not appear
  // in it.
  auto *frozen = reinterpret_cast<NSData *>(b->copy());
  EXPECT_FALSE(frozen->isKindOfClass(NSMutableData::classObject()));
  b->appendBytes("!", 1);
  EXPECT_EQ(bytesOf(frozen), text("same bytes"));
  auto *thawed = reinterpret_cast<NSMutableData *>(a->mutableCopy());
  thawed->appendBytes("?", 1);
  EXPECT_EQ(bytesOf(thawed), text("same bytes?"));
  EXPECT_EQ(bytesOf(a), text("same bytes"));
  thawed->release();
  frozen->release();
}

TEST(Data, AdoptedBuffers) {
  ov::AutoreleasePool pool;
  // A zone buffer handed over is freed with the object (the leak checker
  // would notice otherwise) and is used without a copy.
  auto *owned = static_cast<char *>(NSZoneMalloc(NSDefaultMallocZone(), 4));
  memcpy(owned, "abcd", 4);
  NSData *adopted = NSData::dataWithBytesNoCopy(owned, 4);
  EXPECT_EQ(adopted->bytes(), owned);
  char kept[3] = {'x', 'y', 'z'};
  // With NO the object uses the caller's array in place and must not free it, which matters here
  // because the array lives on the stack.
  NSData *borrowed = NSData::dataWithBytesNoCopy(kept, 3, NO);
  EXPECT_EQ(borrowed->bytes(), kept);
  EXPECT_EQ(bytesOf(borrowed), text("xyz"));
  // The block comes from malloc because YES hands it to the object, which may then resize and free
  // it.
  auto *grown = static_cast<char *>(malloc(2));
  memcpy(grown, "hi", 2);
  auto *m = reinterpret_cast<NSMutableData *>(NSMutableData::alloc()->initWithBytesNoCopy(grown, 2, YES));
  // Six more bytes do not fit the two-byte block, so the storage may move. From here on grown may
  // point to freed memory, and the contents are read through m.
  m->appendBytes(" there", 6);
  EXPECT_EQ(bytesOf(m), text("hi there"));
  m->release();
  // A mutable object cannot move a buffer its caller keeps: it copies it.
  auto *copied = reinterpret_cast<NSMutableData *>(NSMutableData::alloc()->initWithBytesNoCopy(kept, 3, NO));
  EXPECT_NE(copied->bytes(), kept);
  copied->appendBytes("!", 1);
  EXPECT_EQ(bytesOf(copied), text("xyz!"));
  copied->release();
}

TEST(Data, BadArgumentsRaiseClearErrors) {
  ov::AutoreleasePool pool;
  NSData *d = dataOf(text("abcd"));
  NSMutableData *m = mutableOf(text("x"));
  // The raised calls run while the array below is being filled, before the loop compares anything.
  // They share d and m, so the "length 1" in the later messages also depends on the earlier failed
  // edits leaving m alone.
  struct Case {
    std::string what;
    std::string expected;
  };
  // The location 0xFFFFFFFF with length 2 checks for wraparound: a 32-bit sum would be 1, which
  // looks as if it were within 4. Messages name the method that did the check, so
  // deleteBytesInRange reports replaceBytesInRange:withBytes:length:.
  const Case cases[] = {
      {raised([&] { d->subdataWithRange(NSMakeRange(3, 5)); }),
       "NSRangeException: -[OVData subdataWithRange:]: range {3, 5} beyond length 4"},
      {raised([&] { d->subdataWithRange(NSMakeRange(0xFFFFFFFF, 2)); }),
       "NSRangeException: -[OVData subdataWithRange:]: range {4294967295, 2} beyond length 4"},
      {raised([&] { char b[4]; d->getBytes(b, NSMakeRange(2, 3)); }),
       "NSRangeException: -[OVData getBytes:range:]: range {2, 3} beyond length 4"},
      {raised([&] { m->increaseLengthBy(NSUIntegerMax); }),
       "NSRangeException: -[OVMutableData increaseLengthBy:]: length 1 + 4294967295 exceeds the maximum length "
       "4294967295"},
      {raised([&] { m->appendBytes("y", NSUIntegerMax); }),
       "NSRangeException: -[OVMutableData appendBytes:length:]: length 1 + 4294967295 exceeds the maximum length "
       "4294967295"},
      {raised([&] { m->appendBytes(nullptr, 3); }),
       "NSInvalidArgumentException: -[OVMutableData appendBytes:length:]: null bytes with length 3"},
      {raised([&] { m->appendData(nullptr); }),
       "NSInvalidArgumentException: -[OVMutableData appendData:]: nil argument"},
      {raised([&] { m->replaceBytesInRange(NSMakeRange(1, 1), "ab", 2); }),
       "NSRangeException: -[OVMutableData replaceBytesInRange:withBytes:length:]: range {1, 1} beyond length 1"},
      {raised([&] { m->replaceBytesInRange(NSMakeRange(2, 1), "a"); }),
       "NSRangeException: -[OVMutableData replaceBytesInRange:withBytes:]: range {2, 1} beyond length 1"},
      {raised([&] { m->resetBytesInRange(NSMakeRange(1, NSUIntegerMax)); }),
       "NSRangeException: -[OVMutableData resetBytesInRange:]: range {1, 4294967295} beyond length 1"},
      {raised([&] { m->deleteBytesInRange(NSMakeRange(0, 2)); }),
       "NSRangeException: -[OVMutableData replaceBytesInRange:withBytes:length:]: range {0, 2} beyond length 1"},
      {raised([] { NSData::dataWithBytes(nullptr, 1); }),
       "NSInvalidArgumentException: -[OVData initWithBytes:length:]: null bytes with length 1"},
      {raised([] { NSData::dataWithData(nullptr); }),
       "NSInvalidArgumentException: -[OVData initWithData:]: nil argument"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.what, c.expected);
  EXPECT_EQ(bytesOf(m), text("x")); // failed edits change nothing
  // Null is accepted when there is nothing to read; the same call with length 1 raises in the
  // table above.
  EXPECT_EQ(NSData::dataWithBytes(nullptr, 0)->length(), 0u);
}

// Subclasses that provide only the primitives get every other operation.
struct DTFixedData : NSData {
  OV_DECLARE_CLASS(DTFixedData)
};
// Method bodies are plain functions that take the receiver and the selector; the registration at
// the end of the file binds them to names. The literal has static storage, so the pointer stays
// valid beyond the call.
const void *fixedBytes(DTFixedData *, SEL) { return "fixed"; }
NSUInteger fixedLength(DTFixedData *, SEL) { return 5; }

// Mutable data on a realloc block that the object owns. No initializer is registered, so the
// methods count on a new object starting with a null _store and a zero _size.
struct DTPlainMutableData : NSMutableData {
  OV_DECLARE_CLASS(DTPlainMutableData)
  uint8_t *_store;
  // Bytes in use. The block itself can be larger, since plainSetLength keeps one byte allocated
  // for length 0.
  NSUInteger _size;
};
// Before the first plainSetLength there is no block, so readers get a non-null pointer to an empty
// literal. The mutable variant below returns null in that state, because a literal must not be
// written to.
const void *plainBytes(DTPlainMutableData *self, SEL) { return self->_store ? self->_store : (const uint8_t *)""; }
void *plainMutableBytes(DTPlainMutableData *self, SEL) { return self->_store; }
NSUInteger plainLength(DTPlainMutableData *self, SEL) { return self->_size; }
// The inherited edits resize through this method. Asking realloc for 0 bytes could free the block
// and return null, hence at least 1. Growing from 3 to 6 zeroes offsets 3 to 5, and _size is set
// last because the fill needs the old value. The block can move, so pointers from earlier bytes
// calls go stale.
void plainSetLength(DTPlainMutableData *self, SEL, NSUInteger n) {
  self->_store = static_cast<uint8_t *>(realloc(self->_store, n ? n : 1));
  if (n > self->_size) memset(self->_store + self->_size, 0, n - self->_size);
  self->_size = n;
}
// The block is freed first because the object must not be touched after the superclass dealloc.
// For an object that was never resized, free receives null and does nothing.
void plainDealloc(DTPlainMutableData *self, SEL) {
  free(self->_store);
  ov::sendSuper<void>(DTPlainMutableData::classObject(), self, OV_SEL(dealloc));
}

TEST(Data, SubclassesWithOnlyThePrimitives) {
  ov::AutoreleasePool pool;
  auto *fixed = reinterpret_cast<NSData *>(ov::send<id>(ov::send<id>(DTFixedData::classObject(), OV_SEL(new)),
                                                        OV_SEL(autorelease)));
  EXPECT_EQ(utf8(fixed->description()), "<66697865 64>");
  EXPECT_TRUE(fixed->isEqual(dataOf(text("fixed"))));
  // The hash has to come from the bytes alone, or equal data of different classes would hash
  // apart.
  EXPECT_EQ(fixed->hash(), dataOf(text("fixed"))->hash());
  EXPECT_EQ(bytesOf(fixed->subdataWithRange(NSMakeRange(1, 3))), text("ixe"));
  auto *copy = reinterpret_cast<NSData *>(fixed->copy());
  EXPECT_EQ(bytesOf(copy), text("fixed"));
  copy->release();

  auto *plain = reinterpret_cast<NSMutableData *>(
      ov::send<id>(ov::send<id>(DTPlainMutableData::classObject(), OV_SEL(new)), OV_SEL(autorelease)));
  plain->appendBytes("abc", 3);
  // The source is the receiver's own block, which realloc may move during the append, so the
  // inherited method must not keep reading through the old pointer.
  plain->appendData(plain);
  EXPECT_EQ(bytesOf(plain), text("abcabc"));
  plain->replaceBytesInRange(NSMakeRange(1, 1), "XYZ", 3);
  EXPECT_EQ(bytesOf(plain), text("aXYZcabc"));
  // The first five bytes "aXYZc" are replaced by the three at offset 5, "abc". The data shrinks
  // from 8 to 6 while its source is the very tail that moves down.
  plain->replaceBytesInRange(NSMakeRange(0, 5), static_cast<const uint8_t *>(plain->bytes()) + 5, 3);
  EXPECT_EQ(bytesOf(plain), text("abcabc"));
  plain->replaceBytesInRange(NSMakeRange(5, 3), "QRS");
  EXPECT_EQ(bytesOf(plain), text("abcabQRS"));
  // Two zeros replace "ab", giving 0 0 c a b Q R S; deleting {2, 3} then takes out "cab".
  plain->resetBytesInRange(NSMakeRange(0, 2));
  plain->deleteBytesInRange(NSMakeRange(2, 3));
  EXPECT_EQ(bytesOf(plain), (Bytes{0, 0, 'Q', 'R', 'S'}));
  plain->increaseLengthBy(1);
  plain->setData(fixed);
  EXPECT_EQ(bytesOf(plain), text("fixed"));
  // The message carries the receiver's actual class, although the method that raises is inherited.
  EXPECT_EQ(raised([&] { plain->increaseLengthBy(NSUIntegerMax); }),
            "NSRangeException: -[DTPlainMutableData increaseLengthBy:]: length 5 + 4294967295 exceeds the maximum "
            "length 4294967295");
}

// ---------------------------------------------------------------- files

class DataFiles : public ::testing::Test {
protected:
  // mkdtemp writes the chosen name over the X characters, so the template must be a writable
  // array. A fatal failure here keeps the test body from running.
  void SetUp() override {
    char tmpl[] = "/tmp/ovdata-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // rmdir removes empty directories only, so the entries go first. unlink does not remove
  // directories, so the tests should create plain files directly in dir_.
  void TearDown() override {
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink((dir_ + "/" + e->d_name).c_str());
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }
  NSString *nsPath(const char *name) const { return NSString::stringWithUTF8String(path(name).c_str()); }
  // Counts what is in the directory besides "." and "..", which lets tests notice temporary files
  // left behind by a write. A directory that cannot be opened counts as 0.
  size_t entries() const {
    size_t n = 0;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d)) n += (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) ? 1 : 0;
      closedir(d);
    }
    return n;
  }
  std::string dir_;
};

TEST_F(DataFiles, WriteAndReadBack) {
  ov::AutoreleasePool pool;
  Bytes big(3 << 20);
  // i * 131 alone repeats every 256 bytes. The added i >> 9 shifts the pattern every 512 bytes, so
  // it repeats only after 128 KiB and a chunk that is lost or written twice is likely to show.
  for (size_t i = 0; i < big.size(); i++) big[i] = (uint8_t)(i * 131 + (i >> 9));
  NSData *data = dataOf(big);
  for (BOOL atomically : {NO, YES}) {
    NSString *p = nsPath(atomically ? "atomic.bin" : "plain.bin");
    ASSERT_TRUE(data->writeToFile(p, atomically));
    NSData *back = NSData::dataWithContentsOfFile(p);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEqualToData(data));
    NSMutableData *editable = NSMutableData::dataWithContentsOfFile(p);
    ASSERT_NE(editable, nullptr);
    editable->appendBytes("+", 1);
    EXPECT_EQ(editable->length(), data->length() + 1);
  }
  // An atomic write replaces the old file whole and leaves nothing beside it.
  ASSERT_TRUE(dataOf(text("short"))->writeToFile(nsPath("atomic.bin"), YES));
  EXPECT_EQ(bytesOf(NSData::dataWithContentsOfFile(nsPath("atomic.bin"))), text("short"));
  // Writing no bytes must still cut the 3 MiB file down to nothing. Reading it back gives an empty
  // object, not the null that stands for failure.
  ASSERT_TRUE(NSData::data()->writeToFile(nsPath("plain.bin"), NO));
  NSData *emptied = NSData::dataWithContentsOfFile(nsPath("plain.bin"));
  ASSERT_NE(emptied, nullptr);
  EXPECT_EQ(emptied->length(), 0u);
  // The two files are atomic.bin and plain.bin; a leftover temporary file would make it three.
  EXPECT_EQ(entries(), 2u);
}

TEST_F(DataFiles, AtomicWriteKeepsTheModeOfTheFileItReplaces) {
  ov::AutoreleasePool pool;
  ASSERT_TRUE(dataOf(text("one"))->writeToFile(nsPath("mode.txt"), NO));
  // chmod is not subject to the umask, so the file has exactly these bits before the atomic write.
  ASSERT_EQ(chmod(path("mode.txt").c_str(), 0640), 0);
  ASSERT_TRUE(dataOf(text("two"))->writeToFile(nsPath("mode.txt"), YES));
  struct stat st;
  ASSERT_EQ(stat(path("mode.txt").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// File failures are reported by a null or NO result, not by an exception, and this holds for null
// and empty paths as well.
TEST_F(DataFiles, UnreadableAndUnwritablePaths) {
  ov::AutoreleasePool pool;
  EXPECT_EQ(NSData::dataWithContentsOfFile(nsPath("missing")), nullptr);
  EXPECT_EQ(NSData::dataWithContentsOfFile(NSString::stringWithUTF8String(dir_.c_str())), nullptr);
  EXPECT_EQ(NSData::dataWithContentsOfFile(nullptr), nullptr);
  EXPECT_EQ(NSData::dataWithContentsOfFile(""_ns), nullptr);
  for (BOOL atomically : {NO, YES}) {
    // Missing parent directories are not created, in either mode.
    EXPECT_FALSE(dataOf(text("x"))->writeToFile(nsPath("no/such/dir/file"), atomically));
    EXPECT_FALSE(dataOf(text("x"))->writeToFile(nullptr, atomically));
  }
  EXPECT_EQ(entries(), 0u);
  // Files without a size of their own are read to their end.
  NSData *status = NSData::dataWithContentsOfFile("/proc/self/status"_ns);
  ASSERT_NE(status, nullptr);
  // Files under /proc report a size of 0, so a reader that trusted the reported size would return
  // empty data here.
  EXPECT_GT(status->length(), 0u);
}

} // namespace

// Binds the two primitives to the functions above; everything else the test calls on this class is
// inherited from NSData.
OV_REGISTER_CLASS(DTFixedData, NSData) {
  cls.imp("bytes", &fixedBytes);
  cls.imp("length", &fixedLength);
}

// The names must be full selectors, colon included, as in "setLength:". The ivars are registered
// along with the methods that use them.
OV_REGISTER_CLASS(DTPlainMutableData, NSMutableData) {
  cls.ivar("_store", &DTPlainMutableData::_store);
  cls.ivar("_size", &DTPlainMutableData::_size);
  cls.imp("bytes", &plainBytes);
  cls.imp("mutableBytes", &plainMutableBytes);
  cls.imp("length", &plainLength);
  cls.imp("setLength:", &plainSetLength);
  cls.imp("dealloc", &plainDealloc);
}
