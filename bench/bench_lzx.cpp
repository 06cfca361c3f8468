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
#include <string.h>

#include "bench/bench_support.h"
#include "codecs/lzx/lzx.h"  // the decompressor alone

namespace {

const BenchCabinet& Input() {
  static const BenchCabinet input = BenchMakeCabinet(cabwriter::Method::Parse("lzx:21"));
  return input;
}

void BM_LzxExtract(benchmark::State& state) {
  BenchMeasureExtract(state, Input(), true);
}
BENCHMARK(BM_LzxExtract)->Unit(benchmark::kMillisecond);

void BM_LzxDecompressBlocks(benchmark::State& state) {
  const BenchCabinet& in = Input();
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
  BenchMeasureBlocks(
      state, in.blocks, output.data(), [&](const BenchDataBlock& b, uint32_t* length) {
        if (b.folderStart) LzxReset(handle);
        memcpy(input.data(), b.data, b.cbData);
        *length = b.cbUncomp;
        return LzxDecompress(handle, input.data(), b.cbData, output.data(), length) ==
                   DecompressOk &&
               *length == b.cbUncomp;
      });
  LzxDestroy(handle);
}
BENCHMARK(BM_LzxDecompressBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
