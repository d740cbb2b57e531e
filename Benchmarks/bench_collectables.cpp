// Lazy locks against NSLock and std::mutex, the cycle collector, and the
// collectable array's hot operations (beside the framework's own array).
//
// The lock figures are for a process with one thread (the benchmark starts
// none); the "lazy" counter says whether the lazy lock was still lazy.
#include <OrvaneBase/GCArray.h>
#include <OrvaneBase/GCObject.h>
#include <OrvaneBase/OVLock.h>

#include <Foundation/Foundation.h>
#include <Foundation/NSArray.h>

#include <benchmark/benchmark.h>

#include <mutex>
#include <sys/single_threaded.h>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- locks

void lockUnlock(benchmark::State &state, Class cls) {
  // new hands back an owned reference, which the release after the loop balances. One lock object
  // serves the whole run, so creating it is not part of the figure.
  id lock = ov::send<id>(cls, OV_SEL(new));
  for (auto _ : state) {
    ov::send<void>(lock, OV_SEL(lock));
    ov::send<void>(lock, OV_SEL(unlock));
  }
  // Reads 1 when the object's isa is still the class it was made from and that class is one of the
  // two lazy ones. For NSLock and NSRecursiveLock the second test fails, so they report 0 even
  // with an unchanged isa. It has to come before the release, since it reads the object.
  state.counters["lazy"] = lock->isa == cls && (cls == OVLazyLock::classObject() || cls == OVLazyRecursiveLock::classObject());
  // glibc keeps this variable nonzero while it knows the process has one thread. Recording it
  // beside the figure shows whether the single-thread condition held when the loop ended.
  state.counters["single_threaded"] = __libc_single_threaded ? 1 : 0;
  ov::send<void>(lock, OV_SEL(release));
}

// This and the next three benchmarks share one body and differ just in the class passed in, so a
// gap between their figures comes from the lock classes.
void BM_LazyLockLockUnlock(benchmark::State &state) { lockUnlock(state, OVLazyLock::classObject()); }
BENCHMARK(BM_LazyLockLockUnlock);

void BM_NSLockLockUnlock(benchmark::State &state) { lockUnlock(state, NSLock::classObject()); }
BENCHMARK(BM_NSLockLockUnlock);

// The loop takes the lock one level deep; locking again while already holding it is not measured
// here.
void BM_LazyRecursiveLockLockUnlock(benchmark::State &state) {
  lockUnlock(state, OVLazyRecursiveLock::classObject());
}
BENCHMARK(BM_LazyRecursiveLockLockUnlock);

void BM_NSRecursiveLockLockUnlock(benchmark::State &state) {
  lockUnlock(state, NSRecursiveLock::classObject());
}
BENCHMARK(BM_NSRecursiveLockLockUnlock);

// The same with the implementations looked up once, as a hot loop would:
// the locks' own cost without the two message sends.
void cachedLockUnlock(benchmark::State &state, Class cls) {
  id lock = ov::send<id>(cls, OV_SEL(new));
  // IMP is a generic function pointer, so it must be cast to the method's real signature, with
  // receiver and selector as the first two arguments, before it is called. The lookup happens
  // once, on the new object: if its isa changed during the loop, these pointers would still be the
  // ones called.
  auto lockImp = reinterpret_cast<void (*)(id, SEL)>(ov::send<IMP>(lock, OV_SEL(methodForSelector:), OV_SEL(lock)));
  auto unlockImp = reinterpret_cast<void (*)(id, SEL)>(ov::send<IMP>(lock, OV_SEL(methodForSelector:), OV_SEL(unlock)));
  // A direct call still has to pass the selector, so both are fetched ahead of the loop, leaving
  // two indirect calls in the timed part.
  SEL lockSel = OV_SEL(lock), unlockSel = OV_SEL(unlock);
  for (auto _ : state) {
    lockImp(lock, lockSel);
    unlockImp(lock, unlockSel);
  }
  // Tests for OVLazyLock alone, which suits the two callers below. Passing OVLazyRecursiveLock
  // here would report 0 whatever its state, so extend the test before adding such a benchmark.
  state.counters["lazy"] = lock->isa == OVLazyLock::classObject();
  ov::send<void>(lock, OV_SEL(release));
}

void BM_LazyLockCachedImp(benchmark::State &state) { cachedLockUnlock(state, OVLazyLock::classObject()); }
BENCHMARK(BM_LazyLockCachedImp);

void BM_NSLockCachedImp(benchmark::State &state) { cachedLockUnlock(state, NSLock::classObject()); }
BENCHMARK(BM_NSLockCachedImp);

void BM_StdMutexLockUnlock(benchmark::State &state) {
  // One uncontended mutex for the whole run, the C++ baseline for the cached figures above: no
  // message send is involved.
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    // Makes the compiler assume that memory is read and written between the two calls, so the
    // critical section is not treated as empty.
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_StdMutexLockUnlock);

// ---------------------------------------------------------------- collector

id newObject() { return ov::send<id>(ov::send<id>(GCObject::classObject(), OV_SEL(alloc)), OV_SEL(init)); }
// Like newObject, answers a reference the caller owns and must release.
id newArray() { return ov::send<id>(ov::send<id>(GCMutableArray::classObject(), OV_SEL(alloc)), OV_SEL(init)); }

// cycles rings of five arrays, each array holding one plain collectable
// object: ten collectables a cycle. Answers the first array of each ring.
std::vector<id> buildCycles(int cycles) {
  std::vector<id> firsts;
  firsts.reserve(cycles);
  for (int c = 0; c < cycles; c++) {
    // The reference from newArray stays with first and passes to the caller through the returned
    // vector. Until the caller releases it, the ring is held from outside.
    id first = newArray(), previous = first;
    for (int i = 0; i < 5; i++) {
      id leaf = newObject();
      ov::send<void>(previous, OV_SEL(addObject:), leaf);
      // The array now holds the leaf, so dropping the local reference leaves that array as its one
      // owner.
      ov::send<void>(leaf, OV_SEL(release));
      // Four steps make a new array and the fifth goes back to the start. With arrays A0 to A4 the
      // links are A0-A1, A1-A2, A2-A3, A3-A4 and A4-A0, and each array got its leaf just before
      // its link.
      id next = i < 4 ? newArray() : first;
      ov::send<void>(previous, OV_SEL(addObject:), next);
      // The closing step must not release: next is then first, and its reference belongs to the
      // caller. Releasing it here would leave the ring held by nothing but itself.
      if (i < 4) ov::send<void>(next, OV_SEL(release));
      previous = next;
    }
    firsts.push_back(first);
  }
  return firsts;
}

// Every cycle is garbage: the collection finds and frees 100k objects.
void BM_CollectGarbageFreeingCycles(benchmark::State &state) {
  const int cycles = (int)state.range(0);
  for (auto _ : state) {
    // Building the rings and dropping the outside references happen with the clock stopped, so the
    // collection alone is timed.
    state.PauseTiming();
    std::vector<id> firsts = buildCycles(cycles);
    // Afterwards each array is still referenced by the one before it in its ring, so no count
    // falls to zero by itself and the objects wait for the collector.
    for (id a : firsts) ov::send<void>(a, OV_SEL(release));
    state.ResumeTiming();
    GCObject::gcCollectGarbage();
  }
  state.counters["objects"] = cycles * 10.0;
  // The rate flag multiplies by the iterations and divides by the time, and kInvert turns the
  // result into seconds per object. If one collection of 100,000 objects took 20 ms, this would
  // show 200 ns.
  state.counters["per_object"] =
      benchmark::Counter(cycles * 10.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CollectGarbageFreeingCycles)->Arg(10000)->Unit(benchmark::kMillisecond);

// Every cycle is held from outside: the collection walks everything and
// frees nothing.
void BM_CollectGarbageAllReachable(benchmark::State &state) {
  const int cycles = (int)state.range(0);
  // Built once, outside the loop: nothing is freed between iterations, so each collection meets
  // the same 100,000 objects.
  std::vector<id> firsts = buildCycles(cycles);
  for (auto _ : state) GCObject::gcCollectGarbage();
  state.counters["per_object"] =
      benchmark::Counter(cycles * 10.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  // Drops the outside references and collects once more, untimed. Otherwise the rings would stay
  // behind and add work to collections in benchmarks that run later.
  for (id a : firsts) ov::send<void>(a, OV_SEL(release));
  GCObject::gcCollectGarbage();
}
BENCHMARK(BM_CollectGarbageAllReachable)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- arrays

template <class Make> void addObjects(benchmark::State &state, Make make) {
  const int n = (int)state.range(0);
  // The same element is added over and over, so the cost of creating elements stays out of the
  // figure.
  id element = ov::send<id>(NSObject::classObject(), OV_SEL(new));
  for (auto _ : state) {
    // make must answer an owned array. It starts empty in each iteration, so growing its storage
    // is part of the measured cost, and so is the release after the adds.
    id array = make();
    for (int i = 0; i < n; i++) ov::send<void>(array, OV_SEL(addObject:), element);
    ov::send<void>(array, OV_SEL(release));
  }
  state.SetItemsProcessed(state.iterations() * n);
  ov::send<void>(element, OV_SEL(release));
}

void BM_GCMutableArrayAdd(benchmark::State &state) { addObjects(state, [] { return newArray(); }); }
BENCHMARK(BM_GCMutableArrayAdd)->Arg(1000);

void BM_NSMutableArrayAdd(benchmark::State &state) {
  addObjects(state,
             [] { return ov::send<id>(ov::send<id>(NSMutableArray::classObject(), OV_SEL(alloc)), OV_SEL(init)); });
}
BENCHMARK(BM_NSMutableArrayAdd)->Arg(1000);

// Fills one array before timing starts, then reads it front to back. The length is fixed at 1000
// instead of coming from an Arg.
template <class Make> void readObjects(benchmark::State &state, Make make) {
  const int n = 1000;
  id array = make();
  id element = ov::send<id>(NSObject::classObject(), OV_SEL(new));
  for (int i = 0; i < n; i++) ov::send<void>(array, OV_SEL(addObject:), element);
  for (auto _ : state) {
    for (NSUInteger i = 0; i < (NSUInteger)n; i++)
      benchmark::DoNotOptimize(ov::send<id>(array, OV_SEL(objectAtIndex:), i));
  }
  // One item is one objectAtIndex: call, so the items rate can be compared directly between the
  // two array classes.
  state.SetItemsProcessed(state.iterations() * n);
  ov::send<void>(array, OV_SEL(release));
  ov::send<void>(element, OV_SEL(release));
}

void BM_GCMutableArrayObjectAtIndex(benchmark::State &state) { readObjects(state, [] { return newArray(); }); }
BENCHMARK(BM_GCMutableArrayObjectAtIndex);

void BM_NSMutableArrayObjectAtIndex(benchmark::State &state) {
  readObjects(state,
              [] { return ov::send<id>(ov::send<id>(NSMutableArray::classObject(), OV_SEL(alloc)), OV_SEL(init)); });
}
BENCHMARK(BM_NSMutableArrayObjectAtIndex);

} // namespace

// ---------------------------------------------------------------- locks, threaded
// Registered last: the figures above are for a process with one thread;
// these start (and end) one thread first, so the locks take their
// multi-threaded paths, against std::mutex under the same condition.
namespace {

void becomeMultiThreaded() {
  static const bool done = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)done;
}

void BM_LazyLockAfterSecondThread(benchmark::State &state) {
  becomeMultiThreaded();
  lockUnlock(state, OVLazyLock::classObject());
}
BENCHMARK(BM_LazyLockAfterSecondThread);

void BM_NSLockAfterSecondThread(benchmark::State &state) {
  becomeMultiThreaded();
  lockUnlock(state, NSLock::classObject());
}
BENCHMARK(BM_NSLockAfterSecondThread);

void BM_NSRecursiveLockAfterSecondThread(benchmark::State &state) {
  becomeMultiThreaded();
  lockUnlock(state, NSRecursiveLock::classObject());
}
BENCHMARK(BM_NSRecursiveLockAfterSecondThread);

void BM_StdMutexAfterSecondThread(benchmark::State &state) {
  becomeMultiThreaded();
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}
BENCHMARK(BM_StdMutexAfterSecondThread);

} // namespace

BENCHMARK_MAIN();
