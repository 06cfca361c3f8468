// bench_support.cpp: the shared cabinet building, the whole-engine
// extraction benchmark and the allocator of the per-method benchmarks.
//
// Builds cabinets in memory with the writer and extracts them through the
// public decoder API; touches nothing but memory.
#include "bench/bench_support.h"

#include <stdlib.h>

BenchCabinet BenchMakeCabinet(const cabwriter::Method& method) {
  BenchCabinet in;
  cabwriter::FileEntry file;
  file.name = "mixed.bin";
  file.data = BenchMixedData();
  in.cabinet = cabwriter::WriteSingleCabinet({file}, method);
  in.blocks = BenchCabinetBlocks(in.cabinet);
  return in;
}

void BenchMeasureExtract(benchmark::State& state, const BenchCabinet& in, bool reportRatio) {
  const std::vector<uint8_t>& data = BenchMixedData();
  std::vector<uint8_t> sink;
  sink.reserve(data.size());
  if (BenchExtractCabinet(in.cabinet, &sink) != static_cast<int64_t>(data.size()) || sink != data) {
    state.SkipWithError("extraction failed or differs from the data");
    return;
  }
  for (auto _ : state) {
    if (BenchExtractCabinet(in.cabinet, &sink) != static_cast<int64_t>(data.size())) {
      state.SkipWithError("extraction failed");
      return;
    }
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  if (reportRatio) {
    state.counters["ratio"] =
        static_cast<double>(in.cabinet.size()) / static_cast<double>(data.size());
  }
}

void* BenchAlloc(uint32_t size) {
  return malloc(size);
}

void BenchFree(void* memory) {
  free(memory);
}
