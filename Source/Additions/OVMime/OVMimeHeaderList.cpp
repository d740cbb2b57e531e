// OVMimeHeaderList: the mutable array behind a document's headers. Most
// parts of a multipart message have one header, so the list keeps a single
// element in the object itself and takes a block of slots only for the
// second; from then on it grows by half like any mutable array. Every
// NSMutableArray operation works on it: the abstract classes build the rest
// on the primitives below, which are the hot ones of the engine.
#include "OVMimePrivate.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using List = OVMimeHeaderList;

id *items(List *self) { return self->_capacity ? self->_store.many : &self->_store.one; }

// The framework's own messages for a bad index (of `count` valid ones).
[[noreturn]] void raiseIndex(List *self, SEL cmd, NSUInteger index, NSUInteger count) {
  if (count == 0)
    ov::raise(NSRangeException, "-[%s %s]: index %u beyond bounds for empty collection", self->isa->name, sel_getName(cmd),
              index);
  ov::raise(NSRangeException, "-[%s %s]: index %u beyond bounds [0 .. %u]", self->isa->name, sel_getName(cmd), index,
            count - 1);
}
[[noreturn]] void raiseIndex(List *self, SEL cmd, NSUInteger index) { raiseIndex(self, cmd, index, self->_count); }

[[noreturn]] void raiseNil(List *self, SEL cmd) {
  ov::raise(NSInvalidArgumentException, "-[%s %s]: attempt to insert nil object", self->isa->name, sel_getName(cmd));
}

// Room for one more element.
void reserveOne(List *self) {
  NSUInteger want = self->_count + 1;
  if (want <= (self->_capacity ? self->_capacity : 1)) return;
  if (self->_count >= 0x7fffffffu)
    ov::raise(NSInvalidArgumentException, "array of %llu elements is too large", (unsigned long long)want);
  size_t cap = self->_capacity < 4 ? 4 : (size_t)self->_capacity + self->_capacity / 2;
  if (cap > 0x7fffffffu) cap = 0x7fffffffu;
  id *block;
  if (self->_capacity) {
    block = static_cast<id *>(realloc(self->_store.many, cap * sizeof(id)));
  } else {
    block = static_cast<id *>(malloc(cap * sizeof(id)));
    if (block && self->_count) block[0] = self->_store.one;
  }
  if (!block) ov::raise(NSMallocException, "unable to allocate %llu array slots", (unsigned long long)cap);
  self->_store.many = block;
  self->_capacity = (NSUInteger)cap;
}

id listInit(List *self, SEL) {
  self->_store.one = nullptr;
  self->_count = self->_capacity = 0;
  return ov::asId(self);
}

id listInitWithCapacity(List *self, SEL cmd, NSUInteger) { return listInit(self, cmd); }

NSUInteger listCount(List *self, SEL) { return self->_count; }

id listObjectAtIndex(List *self, SEL cmd, NSUInteger i) {
  if (i >= self->_count) raiseIndex(self, cmd, i);
  return items(self)[i];
}

void listGetObjectsRange(List *self, SEL cmd, id *objects, NSRange r) {
  if (r.location > self->_count || r.length > self->_count - r.location)
    ov::raise(NSRangeException, "-[%s %s]: range {%u, %u} beyond bounds of %u elements", self->isa->name, sel_getName(cmd),
              r.location, r.length, self->_count);
  if (r.length) memcpy(objects, items(self) + r.location, r.length * sizeof(id));
}

void listGetObjects(List *self, SEL, id *objects) {
  if (self->_count) memcpy(objects, items(self), self->_count * sizeof(id));
}

void listInsert(List *self, SEL cmd, id object, NSUInteger index) {
  if (!object) raiseNil(self, cmd);
  if (index > self->_count) raiseIndex(self, cmd, index, self->_count + 1); // (one past the end is allowed)
  reserveOne(self);
  ov::send<id>(object, OV_SEL(retain));
  id *slots = items(self);
  if (index < self->_count) memmove(slots + index + 1, slots + index, (self->_count - index) * sizeof(id));
  slots[index] = object;
  self->_count++;
}

void listAdd(List *self, SEL cmd, id object) { listInsert(self, cmd, object, self->_count); }

void listRemoveAt(List *self, SEL cmd, NSUInteger index) {
  if (index >= self->_count) raiseIndex(self, cmd, index);
  id *slots = items(self);
  id gone = slots[index];
  memmove(slots + index, slots + index + 1, (self->_count - index - 1) * sizeof(id));
  self->_count--;
  ov::send<void>(gone, OV_SEL(release));
}

void listRemoveLast(List *self, SEL cmd) {
  if (self->_count == 0) raiseIndex(self, cmd, 0);
  id gone = items(self)[--self->_count];
  ov::send<void>(gone, OV_SEL(release));
}

void listReplace(List *self, SEL cmd, NSUInteger index, id object) {
  if (!object) raiseNil(self, cmd);
  if (index >= self->_count) raiseIndex(self, cmd, index);
  id *slots = items(self);
  id old = slots[index];
  slots[index] = ov::send<id>(object, OV_SEL(retain));
  ov::send<void>(old, OV_SEL(release));
}

// The elements leave the list before they are released: a -dealloc that
// looks at the list sees it consistent.
void listRemoveAll(List *self, SEL) {
  if (self->_count == 0) return;
  std::vector<id> gone(items(self), items(self) + self->_count);
  self->_count = 0;
  for (id o : gone) ov::send<void>(o, OV_SEL(release));
}

void listDealloc(List *self, SEL) {
  listRemoveAll(self, nullptr);
  if (self->_capacity) free(self->_store.many);
  self->_store.one = nullptr;
  self->_capacity = 0;
  ov::sendSuper<void>(OVMimeHeaderList::classObject(), self, OV_SEL(dealloc));
}

} // namespace

OV_REGISTER_CLASS(OVMimeHeaderList, NSMutableArray) {
  cls.ivar("_store", &List::_store, "^@");
  cls.ivar("_count", &List::_count);
  cls.ivar("_capacity", &List::_capacity);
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
