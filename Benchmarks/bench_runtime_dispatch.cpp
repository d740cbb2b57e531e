// Dispatch and object-lifetime costs, beside plain C++ calls in the same run.
#include <Foundation/Foundation.h>

#include <benchmark/benchmark.h>

// Outside an anonymous namespace, so the compiler cannot prove it knows every
// override and turn the virtual call into a direct one.
struct VirtualBase {
  // Has to be virtual because BM_VirtualCall deletes a VirtualImpl through a VirtualBase pointer.
  virtual ~VirtualBase() = default;
  virtual int bump(int by) = 0;
};
struct VirtualImpl : VirtualBase {
  int n = 0;
  int bump(int by) override;
};
__attribute__((noinline)) int VirtualImpl::bump(int by) { return n += by; }

namespace {

struct BenchTarget : NSObject {
  OV_DECLARE_CLASS(BenchTarget)
  int _n;
  // Same work as directBump, so the gap between BM_SendInstanceMethod and BM_DirectCall is what
  // the message send costs.
  int bump(int by) { return _n += by; }
  static int classBump(int by) { return by + 1; }
};


__attribute__((noinline)) VirtualBase *makeVirtual() { return new VirtualImpl; }
// Kept out of line so BM_DirectCall times a real call, not an addition merged into its loop.
__attribute__((noinline)) int directBump(BenchTarget *t, int by) { return t->_n += by; }

} // namespace

OV_REGISTER_CLASS(BenchTarget, NSObject) {
  cls.ivar("_n", &BenchTarget::_n);
  cls.method<&BenchTarget::bump>("bump:");
  cls.classMethod<&BenchTarget::classBump>("classBump:");
}

static void BM_SendInstanceMethod(benchmark::State &state) {
  auto *t = reinterpret_cast<BenchTarget *>(BenchTarget::alloc()->init());
  for (auto _ : state) benchmark::DoNotOptimize(ov::send<int>(t, OV_SEL(bump:), 1));
  t->release();
}
BENCHMARK(BM_SendInstanceMethod);

static void BM_SendClassMethod(benchmark::State &state) {
  Class cls = BenchTarget::classObject();
  for (auto _ : state) benchmark::DoNotOptimize(ov::send<int>(cls, OV_SEL(classBump:), 1));
}
BENCHMARK(BM_SendClassMethod);

static void BM_DirectCall(benchmark::State &state) {
  auto *t = reinterpret_cast<BenchTarget *>(BenchTarget::alloc()->init());
  for (auto _ : state) benchmark::DoNotOptimize(directBump(t, 1));
  t->release();
}
BENCHMARK(BM_DirectCall);

static void BM_VirtualCall(benchmark::State &state) {
  // The pointer is volatile, so the compiler must load it and cannot assume it still holds
  // makeVirtual. The concrete type behind v stays unknown and bump goes through the vtable.
  VirtualBase *(*volatile factory)() = makeVirtual;
  VirtualBase *v = factory();
  benchmark::DoNotOptimize(v);
  for (auto _ : state) benchmark::DoNotOptimize(v->bump(1));
  delete v;
}
BENCHMARK(BM_VirtualCall);

static void BM_RetainRelease(benchmark::State &state) {
  id o = NSObject::alloc()->init();
  auto *obj = reinterpret_cast<NSObject *>(o);
  // Each pass leaves the count where it found it, so the object is never freed inside the loop;
  // the release after the loop balances alloc.
  for (auto _ : state) {
    obj->retain();
    obj->release();
  }
  obj->release();
}
BENCHMARK(BM_RetainRelease);

static void BM_AutoreleaseAndDrain(benchmark::State &state) {
  const int batch = 1000;
  for (auto _ : state) {
    // Declared inside the timed loop, so its destructor releases the 1000 objects within the
    // measurement. Counting iterations * 1000 items gives a rate per object covering alloc, init,
    // autorelease and the drain.
    ov::AutoreleasePool pool;
    for (int i = 0; i < batch; i++) reinterpret_cast<NSObject *>(NSObject::alloc()->init())->autorelease();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_AutoreleaseAndDrain);

BENCHMARK_MAIN();
