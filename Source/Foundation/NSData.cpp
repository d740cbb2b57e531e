// NSData: the abstract class, written on -bytes and -length; its immutable
// concrete class; reading and writing files.
#include <Foundation/NSData.h>
#include <Foundation/NSString.h>

#include "OVDataSupport.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ov::data;

// Storage that stands in for the contents of empty data, so the pointer handed out is non-null
// even when nothing was allocated. Every caller gets the same static, zero-filled block: it must
// not be written to or freed.
uint8_t *ov::data::emptyBytes() {
  alignas(16) static uint8_t empty[16];
  return empty;
}

// ---------------------------------------------------------------- concrete immutable data

namespace {

// Holds one contiguous buffer, either owned or borrowed. When _freeWhenDone is NO the memory
// belongs to someone else and has to outlive this object. The contents are fixed once an
// initialiser has run, which is what lets copyWithZone: hand back the same object.
struct OVData : NSData {
  OV_DECLARE_CLASS(OVData)
  void *_bytes;        // null for empty data
  NSUInteger _length;
  BOOL _freeWhenDone;  // the buffer goes to NSZoneFree at the end
};

// Puts the object back to the empty state, freeing the buffer only if it is owned. The
// initialisers call it before storing new contents and dealloc calls it last; clearing the fields
// means a second call frees nothing. Blocks that came from malloc end here too, so NSZoneFree has
// to accept them.
void releaseBuffer(OVData *self) {
  if (self->_freeWhenDone && self->_bytes) NSZoneFree(NSZoneFromPointer(self->_bytes), self->_bytes);
  self->_bytes = nullptr;
  self->_length = 0;
  self->_freeWhenDone = NO;
}

id dataInit(OVData *self, SEL) {
  releaseBuffer(self);
  return self;
}

// An initialiser that fails releases the receiver it was given.
template <class Fn> void orRelease(id self, Fn check) {
  try {
    check();
  } catch (...) {
    // The caller's reference is used up here, and the original exception then carries on
    // unchanged. After a failed check nobody may touch self.
    ov::send<void>(self, OV_SEL(release));
    throw;
  }
}

id dataInitWithBytes(OVData *self, SEL cmd, const void *bytes, NSUInteger length) {
  // Checked before the old contents are dropped and before anything is allocated, so a rejected
  // argument leaves nothing extra to undo.
  orRelease(self, [&] { checkBytes(self, cmd, bytes, length); });
  releaseBuffer(self);
  // releaseBuffer has already left a valid empty object, so zero length needs no allocation and
  // dataBytes falls back to emptyBytes.
  if (!length) return self;
  void *copy = malloc(length);
  // The memcpy below runs next, so this relies on outOfMemory raising and not returning.
  if (!copy) orRelease(self, [&] { outOfMemory(self, cmd, length); });
  memcpy(copy, bytes, length);
  self->_bytes = copy;
  self->_length = length;
  self->_freeWhenDone = YES;
  return self;
}

// Adopts the caller's pointer without copying. The check comes before the pointer is stored, so if
// it raises, releasing self does not free the caller's buffer. A non-null pointer with length zero
// is still kept, and still freed at the end if owned.
id dataInitNoCopy(OVData *self, SEL cmd, void *bytes, NSUInteger length, BOOL freeWhenDone) {
  orRelease(self, [&] { checkBytes(self, cmd, bytes, length); });
  releaseBuffer(self);
  self->_bytes = bytes;
  self->_length = length;
  self->_freeWhenDone = (freeWhenDone && bytes) ? YES : NO;
  return self;
}

const void *dataBytes(OVData *self, SEL) { return self->_bytes ? self->_bytes : emptyBytes(); }
NSUInteger dataLength(OVData *self, SEL) { return self->_length; }
// Immutable contents can be shared, so a copy is one more reference to the same object; the zone
// is ignored.
id dataCopyWithZone(OVData *self, SEL, NSZone *) { return self->retain(); }
void dataDealloc(OVData *self, SEL) {
  // The buffer has to go first, because the fields that describe it live inside the object being
  // deallocated.
  releaseBuffer(self);
  NSDeallocateObject(self);
}

// Returns an object the caller owns: abstractSubdata autoreleases it, abstractCopyWithZone passes
// the ownership on. It calls the initialiser function directly, without message dispatch.
NSData *newImmutableCopy(const void *bytes, NSUInteger length) {
  auto *d = reinterpret_cast<OVData *>(NSAllocateObject(OVData::classObject(), 0, nullptr));
  return reinterpret_cast<NSData *>(dataInitWithBytes(d, OV_SEL(initWithBytes:length:), bytes, length));
}

// ---------------------------------------------------------------- abstract NSData

[[noreturn]] void subclassResponsibility(id self, SEL cmd) {
  // Reached when a subclass lacks one of the two primitives, bytes and length. The other methods
  // of the abstract class are built on those two, so a concrete class must supply both.
  ov::raise(NSInvalidArgumentException, "-[%s %s]: subclass should override", self->isa->name, sel_getName(cmd));
}
const void *abstractBytes(NSData *self, SEL cmd) { subclassResponsibility(self, cmd); }
NSUInteger abstractLength(NSData *self, SEL cmd) { subclassResponsibility(self, cmd); }

const uint8_t *bytesOf(NSData *d) { return static_cast<const uint8_t *>(d->bytes()); }

// The buffer must have room for the full length, as no size is passed in to check. With empty data
// it is not touched at all.
void abstractGetBytes(NSData *self, SEL, void *buffer) {
  NSUInteger n = self->length();
  if (n) memcpy(buffer, self->bytes(), n);
}
// Copies at most `length` bytes: as many as the data has.
void abstractGetBytesLength(NSData *self, SEL, void *buffer, NSUInteger length) {
  NSUInteger n = self->length();
  // Asking for 10 bytes of a 4-byte data copies 4 and leaves the other 6 bytes of the buffer as
  // they were; the caller is not told how many were copied.
  if (length < n) n = length;
  if (n) memcpy(buffer, self->bytes(), n);
}
void abstractGetBytesRange(NSData *self, SEL cmd, void *buffer, NSRange range) {
  // The range must be checked before it is used in pointer arithmetic.
  checkRange(self, cmd, range, self->length());
  if (range.length) memcpy(buffer, bytesOf(self) + range.location, range.length);
}
NSData *abstractSubdata(NSData *self, SEL cmd, NSRange range) {
  checkRange(self, cmd, range, self->length());
  // The bytes are copied, so the result does not depend on self staying alive. Range {2, 3} of a
  // 10-byte data gives a new 3-byte object holding bytes 2, 3 and 4.
  return reinterpret_cast<NSData *>(newImmutableCopy(bytesOf(self) + range.location, range.length)->autorelease());
}

BOOL abstractIsEqualToData(NSData *self, SEL, NSData *other) {
  if (other == self) return YES;
  if (!other) return NO;
  NSUInteger n = self->length();
  // Comparing lengths first settles most mismatches cheaply and keeps memcmp within both buffers.
  if (other->length() != n) return NO;
  return (n == 0 || memcmp(self->bytes(), other->bytes(), n) == 0) ? YES : NO;
}
BOOL abstractIsEqual(NSData *self, SEL, id other) {
  if ((id)self == other) return YES;
  // The class test has to come before the cast below. It accepts any kind of NSData, so objects of
  // different concrete classes with the same bytes are equal.
  if (!other || !ov::send<BOOL>(other, OV_SEL(isKindOfClass:), NSData::classObject())) return NO;
  return self->isEqualToData(reinterpret_cast<NSData *>(other));
}
// The length and the leading bytes: cheap for large data, and equal data
// hashes equally whatever its class.
NSUInteger abstractHash(NSData *self, SEL) {
  NSUInteger n = self->length();
  const uint8_t *p = bytesOf(self);
  uint32_t h = 2166136261u ^ n;
  // Only bytes 0 to 79 are mixed in, so two data of equal length that differ from byte 80 on share
  // a hash and isEqual: has to tell them apart. The multiplication wraps modulo 2^32. Changing
  // this must keep the result dependent on length and contents alone.
  for (NSUInteger i = 0; i < n && i < 80; i++) h = (h ^ p[i]) * 16777619u;
  return h;
}

// <0a1b2c3d 0e0f>: lower-case hex, a space after every four bytes.
NSString *abstractDescription(NSData *self, SEL) {
  static const char hex[] = "0123456789abcdef";
  NSUInteger n = self->length();
  const uint8_t *p = bytesOf(self);
  std::vector<unichar> out;
  // Two digits per byte, a space per four bytes and the two brackets: 6 bytes need 12 + 1 + 2 = 15
  // characters. The cast widens the doubling where size_t is larger than NSUInteger.
  out.reserve((size_t)n * 2 + n / 4 + 2);
  out.push_back('<');
  for (NSUInteger i = 0; i < n; i++) {
    // The space goes in front of bytes 4, 8 and so on, so none follows the opening bracket or
    // precedes the closing one.
    if (i && i % 4 == 0) out.push_back(' ');
    out.push_back((unichar)hex[p[i] >> 4]);
    out.push_back((unichar)hex[p[i] & 0xF]);
  }
  out.push_back('>');
  return NSString::stringWithCharacters(out.data(), (NSUInteger)out.size());
}

// Makes a real copy, because self may be of a class whose contents can change. The result is an
// OVData whatever the receiver's class.
id abstractCopyWithZone(NSData *self, SEL, NSZone *) { return newImmutableCopy(self->bytes(), self->length()); }
id abstractMutableCopyWithZone(NSData *self, SEL, NSZone *zone) {
  auto *m = reinterpret_cast<NSMutableData *>(NSMutableData::allocWithZone(zone));
  return m->initWithBytes(self->bytes(), self->length());
}

id abstractInitNoCopy(NSData *self, SEL, void *bytes, NSUInteger length) {
  // The short form means the object takes over the buffer. It forwards to the three-argument
  // initialiser, which the concrete class supplies.
  return self->initWithBytesNoCopy(bytes, length, YES);
}
id abstractInitWithData(NSData *self, SEL cmd, NSData *other) {
  // The next line dereferences other, so a nil argument has to leave by exception here, with the
  // receiver released.
  if (!other) orRelease(self, [&] { nilArgument(self, cmd); });
  return self->initWithBytes(other->bytes(), other->length());
}

// ---------------------------------------------------------------- files

bool writeAll(int fd, const uint8_t *p, size_t n) {
  while (n) {
    // One write may accept fewer bytes than asked, hence the loop. Each request is capped at 1
    // GiB.
    ssize_t w = write(fd, p, n > (1u << 30) ? (1u << 30) : n);
    if (w < 0) {
      // An interrupted call wrote nothing, so the same range is tried again.
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= (size_t)w;
  }
  return true;
}

// The whole file in a malloc block; false when it cannot be opened or read,
// or is too long for a 32-bit length.
bool readWholeFile(id self, SEL cmd, const char *path, uint8_t **out, NSUInteger *outLength) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Opening a directory read-only can succeed, so it is refused here. A negative size turns into a
  // huge unsigned value and fails the length test as well.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (uint64_t)st.st_size > NSUIntegerMax) {
    close(fd);
    return false;
  }
  // Files that report no size (pipes, /proc) are read until they end.
  uint64_t capacity = (S_ISREG(st.st_mode) && st.st_size > 0) ? (uint64_t)st.st_size : 4096;
  auto *buffer = static_cast<uint8_t *>(malloc(capacity + 1)); // +1: one read tells whether the file grew
  if (!buffer) {
    close(fd);
    outOfMemory(self, cmd, capacity + 1);
  }
  uint64_t length = 0;
  for (;;) {
    // A full buffer means the file is longer than capacity. For a 100-byte file the buffer has 101
    // bytes: the first read can deliver 100, the next returns 0, and no growth is needed. If a
    // 101st byte turns up, capacity becomes 200.
    if (length == capacity + 1) {
      if (capacity >= NSUIntegerMax) {
        free(buffer);
        close(fd);
        return false;
      }
      // Computed in 64 bits, so doubling cannot wrap before it is clamped to the largest length
      // allowed.
      uint64_t grown = capacity * 2 > NSUIntegerMax ? (uint64_t)NSUIntegerMax : capacity * 2;
      auto *bigger = static_cast<uint8_t *>(realloc(buffer, grown + 1));
      if (!bigger) {
        // A failed realloc leaves the old block allocated, so it must be freed here, and the
        // descriptor closed, before raising.
        free(buffer);
        close(fd);
        outOfMemory(self, cmd, grown + 1);
      }
      buffer = bigger;
      capacity = grown;
    }
    uint64_t room = capacity + 1 - length;
    ssize_t r = read(fd, buffer + length, room > (1u << 30) ? (1u << 30) : room);
    if (r < 0) {
      if (errno == EINTR) continue;
      free(buffer);
      close(fd);
      return false;
    }
    if (r == 0) break;
    length += (uint64_t)r;
  }
  close(fd);
  if (length > NSUIntegerMax) {
    free(buffer);
    return false;
  }
  *out = buffer;
  *outLength = (NSUInteger)length;
  return true;
}

id abstractInitWithContentsOfFile(NSData *self, SEL cmd, NSString *path) {
  const char *cpath = path ? path->UTF8String() : nullptr;
  uint8_t *buffer = nullptr;
  NSUInteger length = 0;
  bool ok = false;
  try {
    // A nil or empty path counts as an unreadable file and ends in nil. Running out of memory
    // raises instead; both ways release the receiver.
    ok = cpath && *cpath && readWholeFile(self, cmd, cpath, &buffer, &length);
  } catch (...) {
    self->release();
    throw;
  }
  if (!ok) {
    self->release();
    return nullptr;
  }
  // Hands the malloc block over without copying it. An empty file also arrives as a non-null block
  // of length zero, which the new owner still has to free.
  return self->initWithBytesNoCopy(buffer, length, YES);
}

// Shared by all atomic writes in the process, so threads saving to the same path get different
// temporary names. Relaxed order is enough, because only the uniqueness of each number matters.
std::atomic<unsigned> temporaryCounter{0};

BOOL abstractWriteToFile(NSData *self, SEL, NSString *path, BOOL atomically) {
  const char *cpath = path ? path->UTF8String() : nullptr;
  if (!cpath || !*cpath) return NO;
  const uint8_t *bytes = bytesOf(self);
  NSUInteger n = self->length();
  if (!atomically) {
    // O_TRUNC empties an existing file before the first byte is written, so a failure on this
    // branch can leave it short.
    int fd = open(cpath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return NO;
    bool ok = writeAll(fd, bytes, n);
    // close can report a write error that was held back until then, so its result counts.
    if (close(fd) != 0) ok = false;
    return ok ? YES : NO;
  }
  // A new file beside the target, renamed over it once complete: readers see
  // the old contents or the new, never a part.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 64 && fd < 0; attempt++) {
    // The name extends the target's own path to stay in the same directory, since rename cannot
    // cross file systems. For "out.bin", process 812 and counter 3 it is "out.bin.tmp812-3".
    temporary = std::string(cpath) + ".tmp" + std::to_string(getpid()) + "-" +
                std::to_string(temporaryCounter.fetch_add(1, std::memory_order_relaxed));
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another attempt, up to 64 of them; any other error would
    // repeat.
    if (fd < 0 && errno != EEXIST) return NO;
  }
  if (fd < 0) return NO;
  struct stat st;
  // The result is ignored: failing to carry the mode over does not fail the write.
  if (stat(cpath, &st) == 0 && S_ISREG(st.st_mode)) (void)fchmod(fd, st.st_mode & 07777); // keep the old mode
  // The contents are flushed before the rename, so that after a crash the new name does not refer
  // to data that never reached the disk.
  bool ok = writeAll(fd, bytes, n) && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(temporary.c_str(), cpath) != 0) ok = false;
  if (!ok) unlink(temporary.c_str());
  return ok ? YES : NO;
}

// ---------------------------------------------------------------- class side

id dataAllocWithZone(Class self, SEL, NSZone *zone) {
  // The abstract classes are never instantiated themselves: alloc on NSData yields an OVData, and
  // on NSMutableData its concrete class. Other classes, OVData and further subclasses included,
  // are allocated as themselves.
  if (self == NSData::classObject()) return NSAllocateObject(OVData::classObject(), 0, zone);
  if (self == NSMutableData::classObject()) return NSAllocateObject(mutableDataClass(), 0, zone);
  return NSAllocateObject(self, 0, zone);
}

NSData *allocated(Class cls) { return reinterpret_cast<NSData *>(ov::send<id>(cls, OV_SEL(alloc))); }
// A file that could not be read arrives here as nil, so the send has to tolerate a nil receiver.
NSData *autoreleased(id d) { return reinterpret_cast<NSData *>(ov::send<id>(d, OV_SEL(autorelease))); }

// Allocation goes to the receiving class, so a subclass that inherits these methods gets instances
// of its own kind.
NSData *classData(Class self, SEL) { return autoreleased(allocated(self)->init()); }
NSData *classWithBytes(Class self, SEL, const void *bytes, NSUInteger length) {
  return autoreleased(allocated(self)->initWithBytes(bytes, length));
}
NSData *classWithBytesNoCopy(Class self, SEL, void *bytes, NSUInteger length) {
  return autoreleased(allocated(self)->initWithBytesNoCopy(bytes, length, YES));
}
NSData *classWithBytesNoCopyFree(Class self, SEL, void *bytes, NSUInteger length, BOOL freeWhenDone) {
  return autoreleased(allocated(self)->initWithBytesNoCopy(bytes, length, freeWhenDone));
}
NSData *classWithData(Class self, SEL, NSData *other) { return autoreleased(allocated(self)->initWithData(other)); }
NSData *classWithContentsOfFile(Class self, SEL, NSString *path) {
  return autoreleased(allocated(self)->initWithContentsOfFile(path));
}

} // namespace

// ---------------------------------------------------------------- faces

NSData *NSData::data() { return ov::send<NSData *>(classObject(), OV_SEL(data)); }
// The C++ entry points send the message to NSData's class object, so they reach whatever
// implementation is registered for the selector.
NSData *NSData::dataWithBytes(const void *bytes, NSUInteger length) {
  return ov::send<NSData *>(classObject(), OV_SEL(dataWithBytes:length:), bytes, length);
}
NSData *NSData::dataWithBytesNoCopy(void *bytes, NSUInteger length) {
  return ov::send<NSData *>(classObject(), OV_SEL(dataWithBytesNoCopy:length:), bytes, length);
}
NSData *NSData::dataWithBytesNoCopy(void *bytes, NSUInteger length, BOOL freeWhenDone) {
  return ov::send<NSData *>(classObject(), OV_SEL(dataWithBytesNoCopy:length:freeWhenDone:), bytes, length,
                            freeWhenDone);
}
NSData *NSData::dataWithData(NSData *other) {
  return ov::send<NSData *>(classObject(), OV_SEL(dataWithData:), other);
}
NSData *NSData::dataWithContentsOfFile(NSString *path) {
  return ov::send<NSData *>(classObject(), OV_SEL(dataWithContentsOfFile:), path);
}

// ---------------------------------------------------------------- registration

OV_REGISTER_CLASS(NSData, NSObject) {
  cls.classImp("allocWithZone:", &dataAllocWithZone);
  cls.classImp("data", &classData);
  cls.classImp("dataWithBytes:length:", &classWithBytes);
  cls.classImp("dataWithBytesNoCopy:length:", &classWithBytesNoCopy);
  cls.classImp("dataWithBytesNoCopy:length:freeWhenDone:", &classWithBytesNoCopyFree);
  cls.classImp("dataWithData:", &classWithData);
  cls.classImp("dataWithContentsOfFile:", &classWithContentsOfFile);
  cls.imp("bytes", &abstractBytes);
  cls.imp("length", &abstractLength);
  cls.imp("getBytes:", &abstractGetBytes);
  cls.imp("getBytes:length:", &abstractGetBytesLength);
  cls.imp("getBytes:range:", &abstractGetBytesRange);
  cls.imp("subdataWithRange:", &abstractSubdata);
  cls.imp("isEqualToData:", &abstractIsEqualToData);
  cls.imp("isEqual:", &abstractIsEqual);
  cls.imp("hash", &abstractHash);
  cls.imp("description", &abstractDescription);
  cls.imp("copyWithZone:", &abstractCopyWithZone);
  cls.imp("mutableCopyWithZone:", &abstractMutableCopyWithZone);
  // These initialisers forward to initWithBytes:length: or the three-argument no-copy form,
  // neither of which is registered here. A concrete class has to provide both.
  cls.imp("initWithBytesNoCopy:length:", &abstractInitNoCopy);
  cls.imp("initWithData:", &abstractInitWithData);
  cls.imp("initWithContentsOfFile:", &abstractInitWithContentsOfFile);
  cls.imp("writeToFile:atomically:", &abstractWriteToFile);
  cls.protocol("NSCopying");
  cls.protocol("NSMutableCopying");
}

// Supplies the two primitives, the initialisers the abstract class forwards to, and dealloc. Its
// copyWithZone: replaces the copying version with a retain; everything else is inherited.
OV_REGISTER_CLASS(OVData, NSData) {
  cls.ivar("_bytes", &OVData::_bytes);
  cls.ivar("_length", &OVData::_length);
  cls.ivar("_freeWhenDone", &OVData::_freeWhenDone);
  cls.imp("init", &dataInit);
  cls.imp("initWithBytes:length:", &dataInitWithBytes);
  cls.imp("initWithBytesNoCopy:length:freeWhenDone:", &dataInitNoCopy);
  cls.imp("bytes", &dataBytes);
  cls.imp("length", &dataLength);
  cls.imp("copyWithZone:", &dataCopyWithZone);
  cls.imp("dealloc", &dataDealloc);
}
