// bench_lzx.cpp: LZX extraction speed (window 21), in the same program as
// the MSZIP figures so the two are read side by side.
//
// One writer-made LZX cabinet of the mixed data is measured two ways, both
// reporting bytes of output per second:
//   BM_LzxExtract            the whole engine: CabDecoderCopy from memory to
//                            memory (block reads, checksums, writes)
//   BM_LzxDecompressBlocks   the decompressor alone over the same blocks,
//                            each copied into an input buffer with the
//                            engine's zero padding after it
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include "bench/bench_data.h"
#include "codecs/lzx/lzx.h"  // the decompressor alone
#include "writer/cab_writer.h"

namespace {

struct LzxBenchInput {
  std::vector<uint8_t> cabinet;
  std::vector<BenchDataBlock> blocks;
};

const LzxBenchInput& Input() {
  static const LzxBenchInput input = [] {
    LzxBenchInput in;
    cabwriter::FileEntry file;
    file.name = "mixed.bin";
    file.data = BenchMixedData();
    in.cabinet = cabwriter::WriteSingleCabinet({file}, cabwriter::Method::Parse("lzx:21"));
    in.blocks = BenchCabinetBlocks(in.cabinet);
    return in;
  }();
  return input;
}

void BM_LzxExtract(benchmark::State& state) {
  const LzxBenchInput& in = Input();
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
BENCHMARK(BM_LzxExtract)->Unit(benchmark::kMillisecond);

void* BenchAlloc(uint32_t size) {
  return malloc(size);
}
void BenchFree(void* memory) {
  free(memory);
}

void BM_LzxDecompressBlocks(benchmark::State& state) {
  const LzxBenchInput& in = Input();
  uint32_t blockSize = 32768, inputSize = 0;
  const LzxParams params{1u << 21};
  void* handle = nullptr;
  if (in.blocks.empty() ||
      LzxCreate(&blockSize, &params, BenchAlloc, BenchFree, &inputSize, &handle, nullptr, nullptr,
                nullptr, nullptr, nullptr) != DecompressOk) {
    state.SkipWithError("no blocks, or create failed");
    return;
  }
  std::vector<uint8_t> input(inputSize + kDecompressInputPadding, 0);
  std::vector<uint8_t> output(32768);
  int64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const BenchDataBlock& b : in.blocks) {
      if (b.folderStart) LzxReset(handle);
      memcpy(input.data(), b.data, b.cbData);
      uint32_t length = b.cbUncomp;
      if (LzxDecompress(handle, input.data(), b.cbData, output.data(), &length) != DecompressOk ||
          length != b.cbUncomp) {
        state.SkipWithError("decompression failed");
        LzxDestroy(handle);
        return;
      }
      total += length;
    }
    benchmark::DoNotOptimize(output.data());
  }
  LzxDestroy(handle);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_LzxDecompressBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
