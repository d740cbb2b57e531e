// OVMimeHeaderList: the mutable array behind a document's headers. Most
// parts of a multipart message have one header, so the list is one word: the
// element itself while there is at most one, else (tagged in its low bit) a
// block holding the count, the number of slots and the slots, which grows by
// half like any mutable array. Objects are word-aligned, so an element never
// has the tag bit set (one that did would go to a block at once). Every
// NSMutableArray operation works on it: the abstract classes build the rest
// on the primitives below, which are the hot ones of the engine.
#include "OVMimePrivate.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using List = OVMimeHeaderList;

// A block: this header, then `capacity` slots.
struct Block {
  NSUInteger count;
  NSUInteger capacity;
};
static_assert(sizeof(Block) % alignof(id) == 0, "the slots follow the header aligned");
id *slots(Block *b) { return reinterpret_cast<id *>(b + 1); }

constexpr uintptr_t kBlockTag = 1;

bool inBlock(List *self) { return self->_store & kBlockTag; }
Block *blockOf(List *self) { return reinterpret_cast<Block *>(self->_store & ~kBlockTag); }
id single(List *self) { return reinterpret_cast<id>(self->_store); }
NSUInteger countOf(List *self) { return inBlock(self) ? blockOf(self)->count : self->_store ? 1 : 0; }

// The framework's own messages for a bad index (of `count` valid ones).
[[noreturn]] void raiseIndex(List *self, SEL cmd, NSUInteger index, NSUInteger count) {
  if (count == 0)
    ov::raise(NSRangeException, "-[%s %s]: index %u beyond bounds for empty collection", self->isa->name, sel_getName(cmd),
              index);
  ov::raise(NSRangeException, "-[%s %s]: index %u beyond bounds [0 .. %u]", self->isa->name, sel_getName(cmd), index,
            count - 1);
}

[[noreturn]] void raiseNil(List *self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: attempt to insert nil object", self->isa->name, sel_getName(cmd));
}

// The slots, in a block with room for one more element.
Block *reserveOne(List *self) {
  NSUInteger count = countOf(self);
  Block *b = inBlock(self) ? blockOf(self) : nullptr;
  if (b && count < b->capacity) return b;
  if (count >= 0x7fffffffu)
    ov::raise(NSInvalidArgumentException, "array of %llu elements is too large", (unsigned long long)count + 1);
  size_t cap = !b || b->capacity < 4 ? 4 : (size_t)b->capacity + b->capacity / 2;
  if (cap > 0x7fffffffu) cap = 0x7fffffffu;
  Block *grown = static_cast<Block *>(realloc(b, sizeof(Block) + cap * sizeof(id)));
  if (!grown) ov::raise(NSMallocException, "unable to allocate %llu array slots", (unsigned long long)cap);
  if (!b) {
    grown->count = count;
    if (count) slots(grown)[0] = single(self);
  }
  grown->capacity = (NSUInteger)cap;
  self->_store = reinterpret_cast<uintptr_t>(grown) | kBlockTag;
  return grown;
}

id listInit(List *self, SEL) {
  self->_store = 0;
  return ov::asId(self);
}

id listInitWithCapacity(List *self, SEL cmd, NSUInteger) { return listInit(self, cmd); }

NSUInteger listCount(List *self, SEL) { return countOf(self); }

id listObjectAtIndex(List *self, SEL cmd, NSUInteger i) {
  NSUInteger n = countOf(self);
  if (i >= n) raiseIndex(self, cmd, i, n);
  return inBlock(self) ? slots(blockOf(self))[i] : single(self);
}

void listGetObjectsRange(List *self, SEL cmd, id *objects, NSRange r) {
  NSUInteger n = countOf(self);
  if (r.location > n || r.length > n - r.location)
    ov::raise(NSRangeException, "-[%s %s]: range {%u, %u} beyond bounds of %u elements", self->isa->name, sel_getName(cmd),
              r.location, r.length, n);
  if (!r.length) return;
  if (inBlock(self)) memcpy(objects, slots(blockOf(self)) + r.location, r.length * sizeof(id));
  else objects[0] = single(self);
}

void listGetObjects(List *self, SEL cmd, id *objects) { listGetObjectsRange(self, cmd, objects, NSMakeRange(0, countOf(self))); }

void listInsert(List *self, SEL cmd, id object, NSUInteger index) {
  if (!object) raiseNil(self, cmd);
  NSUInteger n = countOf(self);
  if (index > n) raiseIndex(self, cmd, index, n + 1); // (one past the end is allowed)
  if (self->_store == 0 && !(reinterpret_cast<uintptr_t>(object) & kBlockTag)) {
    self->_store = reinterpret_cast<uintptr_t>(ov::send<id>(object, OV_SEL(retain)));
    return;
  }
  Block *b = reserveOne(self);
  ov::send<id>(object, OV_SEL(retain));
  if (index < n) memmove(slots(b) + index + 1, slots(b) + index, (n - index) * sizeof(id));
  slots(b)[index] = object;
  b->count = n + 1;
}

void listAdd(List *self, SEL cmd, id object) { listInsert(self, cmd, object, countOf(self)); }

void listRemoveAt(List *self, SEL cmd, NSUInteger index) {
  NSUInteger n = countOf(self);
  if (index >= n) raiseIndex(self, cmd, index, n);
  id gone;
  if (inBlock(self)) {
    Block *b = blockOf(self);
    gone = slots(b)[index];
    memmove(slots(b) + index, slots(b) + index + 1, (n - index - 1) * sizeof(id));
    b->count = n - 1;
  } else {
    gone = single(self);
    self->_store = 0;
  }
  ov::send<void>(gone, OV_SEL(release));
}

void listRemoveLast(List *self, SEL cmd) {
  NSUInteger n = countOf(self);
  if (n == 0) raiseIndex(self, cmd, 0, 0);
  listRemoveAt(self, cmd, n - 1);
}

void listReplace(List *self, SEL cmd, NSUInteger index, id object) {
  if (!object) raiseNil(self, cmd);
  NSUInteger n = countOf(self);
  if (index >= n) raiseIndex(self, cmd, index, n);
  if (!inBlock(self) && (reinterpret_cast<uintptr_t>(object) & kBlockTag)) reserveOne(self);
  ov::send<id>(object, OV_SEL(retain));
  id old;
  if (inBlock(self)) {
    old = slots(blockOf(self))[index];
    slots(blockOf(self))[index] = object;
  } else {
    old = single(self);
    self->_store = reinterpret_cast<uintptr_t>(object);
  }
  ov::send<void>(old, OV_SEL(release));
}

// The elements leave the list before they are released: a -dealloc that
// looks at the list sees it consistent.
void listRemoveAll(List *self, SEL) {
  NSUInteger n = countOf(self);
  if (n == 0) return;
  if (!inBlock(self)) {
    id gone = single(self);
    self->_store = 0;
    ov::send<void>(gone, OV_SEL(release));
    return;
  }
  Block *b = blockOf(self);
  std::vector<id> gone(slots(b), slots(b) + n);
  b->count = 0;
  for (id o : gone) ov::send<void>(o, OV_SEL(release));
}

void listDealloc(List *self, SEL) {
  listRemoveAll(self, nullptr);
  if (inBlock(self)) free(blockOf(self));
  self->_store = 0;
  ov::sendSuper<void>(OVMimeHeaderList::classObject(), self, OV_SEL(dealloc));
}

} // namespace

OV_REGISTER_CLASS(OVMimeHeaderList, NSMutableArray) {
  cls.ivar("_store", &List::_store, "^v");
  cls.imp("init", &listInit);
  cls.imp("initWithCapacity:", &listInitWithCapacity);
  cls.imp("count", &listCount);
  cls.imp("objectAtIndex:", &listObjectAtIndex);
  cls.imp("getObjects:", &listGetObjects);
  cls.imp("getObjects:range:", &listGetObjectsRange);
  cls.imp("insertObject:atIndex:", &listInsert);
  cls.imp("addObject:", &listAdd);
  cls.imp("removeObjectAtIndex:", &listRemoveAt);
  cls.imp("removeLastObject", &listRemoveLast);
  cls.imp("replaceObjectAtIndex:withObject:", &listReplace);
  cls.imp("removeAllObjects", &listRemoveAll);
  cls.imp("dealloc", &listDealloc);
}
