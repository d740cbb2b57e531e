// Collect a reference cycle.
//
//   collect_cycle   two collectable arrays that hold each other, released by
//                   their owner, freed by the cycle collector
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>

namespace {

// Every collectable object sits in one list; its length tells what is alive.
int collectablesAlive() {
  id head = GCObjectListHead();
  int n = 0;
  for (id o = ov::send<id>(head, OV_SEL(gcNextObject)); o != head; o = ov::send<id>(o, OV_SEL(gcNextObject))) n++;
  return n;
}

} // namespace

int main() {
  ov::AutoreleasePool pool;
  int before = collectablesAlive();

  // We own both arrays (alloc/init): one count each.
  auto *a = reinterpret_cast<GCMutableArray *>(GCMutableArray::alloc()->init());
  auto *b = reinterpret_cast<GCMutableArray *>(GCMutableArray::alloc()->init());
  a->addObject(ov::asId(b)); // a retains b
  b->addObject(ov::asId(a)); // b retains a: a cycle
  a->addObject(ov::asId("payload"_ns)); // an ordinary object, held by the cycle
  std::printf("alive after building the cycle: %d\n", collectablesAlive() - before);

  // Our references go; the cycle keeps each array's count at one.
  a->release();
  b->release();
  std::printf("alive after releasing them: %d (count of each: %lu)\n", collectablesAlive() - before,
              (unsigned long)ov::send<NSUInteger>(ov::asId(a), OV_SEL(retainCount)));

  // The collector finds groups that only collectables keep alive and frees
  // them, releasing what they held that is not collectable.
  GCObject::gcCollectGarbage();
  std::printf("alive after collecting: %d\n", collectablesAlive() - before);

  // A cycle that something outside still holds survives, counts unchanged.
  auto *c = reinterpret_cast<GCMutableArray *>(GCMutableArray::alloc()->init());
  auto *d = reinterpret_cast<GCMutableArray *>(GCMutableArray::alloc()->init());
  c->addObject(ov::asId(d));
  d->addObject(ov::asId(c));
  d->release(); // we keep c
  GCObject::gcCollectGarbage();
  std::printf("held from outside, after collecting: %d alive\n", collectablesAlive() - before);
  c->removeAllObjects(); // breaks the cycle: d goes
  c->release();
  std::printf("after breaking it by hand: %d alive\n", collectablesAlive() - before);
  return 0;
}
