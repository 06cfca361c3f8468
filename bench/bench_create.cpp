// bench_create.cpp: cabinet creation speed, per method, over the mixed data.
//
// Each benchmark writes one cabinet holding BenchMixedData() with the
// writer (WriteSingleCabinet, the same path as the other benchmarks'
// cabinets and mkcab) and reports MB of input per second and, as the counter
// "ratio", the cabinet's size over the data's.  The first cabinet of each
// method is extracted once and compared with the data, so a figure never
// comes from an encoder whose output does not read back.  Host code; touches
// only memory.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_data.h"
#include "writer/cab_writer.h"

namespace {

void BM_Create(benchmark::State& state, const char* methodText) {
  const std::vector<uint8_t>& data = BenchMixedData();
  cabwriter::FileEntry file;
  file.name = "mixed.bin";
  file.data = data;
  const cabwriter::Method method = cabwriter::Method::Parse(methodText);
  std::vector<uint8_t> cabinet;
  bool checked = false;
  for (auto _ : state) {
    cabinet = cabwriter::WriteSingleCabinet({file}, method);
    benchmark::DoNotOptimize(cabinet.data());
    if (!checked) {
      state.PauseTiming();
      std::vector<uint8_t> sink;
      sink.reserve(data.size());
      const bool same =
          BenchExtractCabinet(cabinet, &sink) == static_cast<int64_t>(data.size()) && sink == data;
      state.ResumeTiming();
      if (!same) {
        state.SkipWithError("the cabinet does not extract to the data");
        return;
      }
      checked = true;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(cabinet.size()) / static_cast<double>(data.size());
}

// Creation is slow enough that one pass per repetition is plenty.
BENCHMARK_CAPTURE(BM_Create, mszip_6, "mszip:6")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, mszip_9, "mszip:9")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, lzx_21, "lzx:21")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, lzx_16, "lzx:16")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, quantum_21, "quantum:21")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
