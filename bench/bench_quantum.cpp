// bench_quantum.cpp: Quantum extraction speed, reported beside MSZIP's.
//
// One writer-made Quantum cabinet (window 2^21) of the same mixed data as the
// MSZIP benchmark, measured two ways, both in bytes of output per second:
//   BM_QuantumExtract            the whole engine: CabDecoderCopy from memory
//                                to memory (block reads, checksums, writes)
//   BM_QuantumDecompressBlocks   the decompressor alone over the same blocks
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include "codecs/quantum/quantum.h"  // the decompressor alone

namespace {

const BenchCabinet& Input() {
  static const BenchCabinet input = BenchMakeCabinet(cabwriter::Method::Parse("quantum:21"));
  return input;
}

void BM_QuantumExtract(benchmark::State& state) {
  BenchMeasureExtract(state, Input(), true);
}
BENCHMARK(BM_QuantumExtract)->Unit(benchmark::kMillisecond);

void BM_QuantumDecompressBlocks(benchmark::State& state) {
  const BenchCabinet& in = Input();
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
  BenchMeasureBlocks(state, in.blocks, out.data(), [&](const BenchDataBlock& b, uint32_t* length) {
    if (b.folderStart) QuantumReset(handle);
    *length = b.cbUncomp;
    return QuantumDecompress(handle, b.data, b.cbData, out.data(), length) == DecompressOk;
  });
  QuantumDestroy(handle);
}
BENCHMARK(BM_QuantumDecompressBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
