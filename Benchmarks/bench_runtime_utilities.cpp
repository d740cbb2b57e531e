// Runtime utilities: protocol registry hits, instance variables by key with a
// precomputed offset, and type-string sizing.
//
// Goals: a registry hit under 50 ns; an 'i' get or set by offset under 20 ns
// apart from the NSNumber the get answers (measured on its own below).
#include <Foundation/Foundation.h>
#include <OrvaneBase/OVObjCRuntime.h>

#include <benchmark/benchmark.h>

namespace {

struct BenchHolder : NSObject {
  OV_DECLARE_CLASS(BenchHolder)
  int count;
};

} // namespace

OV_REGISTER_CLASS(BenchHolder, NSObject) {
  cls.ivar("count", &BenchHolder::count);
  cls.protocol("BenchAdopted");
}

namespace {

void BM_ProtocolFromNameHit(benchmark::State &state) {
  static Protocol registered = {nullptr, "BenchRegisteredProtocol", nullptr, nullptr, nullptr};
  OVRegisterProtocol(&registered);
  for (auto _ : state) benchmark::DoNotOptimize(OVProtocolFromName("BenchRegisteredProtocol"));
}
BENCHMARK(BM_ProtocolFromNameHit);

void BM_ProtocolFromNameAfterScan(benchmark::State &state) {
  BenchHolder::classObject();
  OVProtocolFromName("BenchAdopted"); // found by the class scan once
  for (auto _ : state) benchmark::DoNotOptimize(OVProtocolFromName("BenchAdopted"));
}
BENCHMARK(BM_ProtocolFromNameAfterScan);

struct Holder {
  ov::Ref<BenchHolder> object = ov::adopt<BenchHolder>(BenchHolder::alloc()->init());
  const char *type = nullptr;
  int size = 0, offset = 0;
  Holder() { OVObjCFindVariable(object.get(), "count", &type, &size, &offset); }
};

void BM_GetValInt(benchmark::State &state) {
  Holder h;
  h.object->count = 42;
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    for (int i = 0; i < 100; i++)
      benchmark::DoNotOptimize(OVObjCGetVal(h.object.get(), "count", nullptr, h.type, (unsigned)h.size, h.offset));
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_GetValInt);

// What the get pays for its answer: one autoreleased NSNumber.
void BM_NumberWithIntAlone(benchmark::State &state) {
  for (auto _ : state) {
    ov::AutoreleasePool pool;
    for (int i = 0; i < 100; i++) benchmark::DoNotOptimize(NSNumber::numberWithInt(42));
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_NumberWithIntAlone);

void BM_SetValInt(benchmark::State &state) {
  Holder h;
  ov::AutoreleasePool pool;
  id value = NSNumber::numberWithInt(7);
  for (auto _ : state) {
    OVObjCSetVal(h.object.get(), "count", value, nullptr, h.type, (unsigned)h.size, h.offset);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetValInt);

void BM_SizeofSixMemberStruct(benchmark::State &state) {
  const char *type = "{six=cid^v{_NSRange=II}[4s]}";
  for (auto _ : state) benchmark::DoNotOptimize(objc_sizeof_type(type));
}
BENCHMARK(BM_SizeofSixMemberStruct);

} // namespace

BENCHMARK_MAIN();
