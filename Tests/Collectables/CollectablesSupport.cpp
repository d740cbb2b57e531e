/*
 * Records the tag of each tracked object as it is deallocated and walks the collector's list, so
 * that tests can check what was freed and in which order. Both registered classes route -dealloc
 * through one recorder, which calls the hook and logs the tag before the superclass ends the
 * object. Log and hook are global to the program, so a test holds a Fresh to start and finish with
 * both empty.
 */
#include "CollectablesSupport.h"

namespace {
// The hook runs before the tag is logged, so a hook reading the log does not find its own object
// there yet.
void recordEnd(id self, int tag) {
  if (ct::onDealloc) ct::onDealloc(self, tag);
  ct::freedTags().push_back(tag);
}
void trackedDealloc(CTTracked *self, SEL) {
  recordEnd(reinterpret_cast<id>(self), self->_tag);
  ov::sendSuper<void>(CTTracked::classObject(), self, OV_SEL(dealloc));
}
void nodeDealloc(CTNode *self, SEL) {
  recordEnd(reinterpret_cast<id>(self), self->_tag);
  ov::sendSuper<void>(CTNode::classObject(), self, OV_SEL(dealloc));
}
} // namespace

OV_REGISTER_CLASS(CTTracked, NSObject) {
  cls.ivar("_tag", &CTTracked::_tag);
  cls.imp("dealloc", &trackedDealloc);
}
OV_REGISTER_CLASS(CTNode, GCObject) {
  cls.ivar("_tag", &CTNode::_tag);
  cls.imp("dealloc", &nodeDealloc);
}

namespace ct {

std::vector<int> &freedTags() {
  static std::vector<int> tags;
  return tags;
}
std::function<void(id, int)> onDealloc;

CTTracked *newTracked(int tag) {
  auto *t = reinterpret_cast<CTTracked *>(CTTracked::alloc()->init());
  t->_tag = tag;
  return t;
}
CTNode *newNode(int tag) {
  auto *n = reinterpret_cast<CTNode *>(CTNode::alloc()->init());
  n->_tag = tag;
  return n;
}
GCMutableArray *newMutableArray() { return reinterpret_cast<GCMutableArray *>(GCMutableArray::alloc()->init()); }
GCMutableDictionary *newMutableDictionary() {
  return reinterpret_cast<GCMutableDictionary *>(GCMutableDictionary::alloc()->init());
}

size_t listLength() {
  id head = GCObjectListHead();
  size_t n = 0;
  // The list is a ring through its head: the walk ends on coming back to it, and an empty list
  // gives 0.
  for (id o = reinterpret_cast<GCObject *>(head)->gc.next; o != head; o = reinterpret_cast<GCObject *>(o)->gc.next) n++;
  return n;
}
bool inList(id object) {
  id head = GCObjectListHead();
  for (id o = reinterpret_cast<GCObject *>(head)->gc.next; o != head; o = reinterpret_cast<GCObject *>(o)->gc.next)
    if (o == object) return true;
  return false;
}
id lastInList() { return reinterpret_cast<GCObject *>(GCObjectListHead())->gc.previous; }

std::string reasonOf(const std::function<void()> &fn, std::string *name) {
  try {
    fn();
  } catch (ov::Exception &e) {
    // Name and reason are copied into std::string before this pool drains.
    ov::AutoreleasePool pool;
    if (name) *name = e.name()->UTF8String();
    return e.reason()->UTF8String();
  } catch (...) {
    return "<other>";
  }
  return "";
}

Fresh::Fresh() {
  freedTags().clear();
  onDealloc = nullptr;
}
Fresh::~Fresh() {
  onDealloc = nullptr;
  freedTags().clear();
}

} // namespace ct
