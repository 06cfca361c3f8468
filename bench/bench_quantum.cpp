// bench_quantum.cpp: Quantum extraction speed, reported beside MSZIP's.
//
// One writer-made Quantum cabinet (window 2^21) of the same mixed data as the
// MSZIP benchmark, measured two ways, both in bytes of output per second:
//   BM_QuantumExtract            the whole engine: CabDecoderCopy from memory
//                                to memory (block reads, checksums, writes)
//   BM_QuantumDecompressBlocks   the decompressor alone over the same blocks
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "bench/bench_data.h"
#include "codecs/quantum/quantum.h"  // the decompressor alone
#include "writer/cab_writer.h"

namespace {

struct QuantumBenchInput {
  std::vector<uint8_t> cabinet;
  std::vector<BenchDataBlock> blocks;
};

const QuantumBenchInput& Input() {
  static const QuantumBenchInput input = [] {
    QuantumBenchInput in;
    cabwriter::FileEntry file;
    file.name = "mixed.bin";
    file.data = BenchMixedData();
    in.cabinet = cabwriter::WriteSingleCabinet({file}, cabwriter::Method::Parse("quantum:21"));
    in.blocks = BenchCabinetBlocks(in.cabinet);
    return in;
  }();
  return input;
}

void BM_QuantumExtract(benchmark::State& state) {
  const QuantumBenchInput& in = Input();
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
  state.counters["ratio"] =
      static_cast<double>(in.cabinet.size()) / static_cast<double>(data.size());
}
BENCHMARK(BM_QuantumExtract)->Unit(benchmark::kMillisecond);

void* BenchAlloc(uint32_t size) {
  return malloc(size);
}
void BenchFree(void* memory) {
  free(memory);
}

void BM_QuantumDecompressBlocks(benchmark::State& state) {
  const QuantumBenchInput& in = Input();
  const QuantumParams params{21, 0};
  uint32_t blockSize = 32768, inputSize = 0;
  void* handle = nullptr;
  if (in.blocks.empty() ||
      QuantumCreate(&blockSize, &params, BenchAlloc, BenchFree, &inputSize, &handle, nullptr,
                    nullptr, nullptr, nullptr, nullptr) != DecompressOk) {
    state.SkipWithError("no blocks, or create failed");
    return;
  }
  std::vector<uint8_t> out(32768);
  int64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const BenchDataBlock& b : in.blocks) {
      if (b.folderStart) QuantumReset(handle);
      uint32_t length = b.cbUncomp;
      if (QuantumDecompress(handle, b.data, b.cbData, out.data(), &length) != DecompressOk) {
        state.SkipWithError("decompression failed");
        QuantumDestroy(handle);
        return;
      }
      total += length;
    }
    benchmark::DoNotOptimize(out.data());
  }
  QuantumDestroy(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_QuantumDecompressBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
