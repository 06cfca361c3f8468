// bench_support.h: the parts every method's benchmarks have in common.
//
// A writer-made cabinet of the mixed data with its data blocks, the
// whole-engine extraction benchmark over such a cabinet, the block loop of
// the decompressor-alone benchmarks, and the allocator the decompressors are
// created with.  Host code; touches only memory.
#ifndef ORBIVANE_BENCH_BENCH_SUPPORT_H_
#define ORBIVANE_BENCH_BENCH_SUPPORT_H_

#include <benchmark/benchmark.h>
#include <stdint.h>

#include <vector>

#include "bench/bench_data.h"
#include "writer/cab_writer.h"

// One cabinet holding BenchMixedData() as the single file "mixed.bin", and
// the data blocks the engine decodes from it.
struct BenchCabinet {
  std::vector<uint8_t> cabinet;
  std::vector<BenchDataBlock> blocks;
};

BenchCabinet BenchMakeCabinet(const cabwriter::Method& method);

// The whole engine: extracts `in` with BenchExtractCabinet once per
// iteration, after checking once that it gives the mixed data back, and
// reports bytes of output per second (and, with `reportRatio`, the cabinet's
// size over the data's as the counter "ratio").
void BenchMeasureExtract(benchmark::State& state, const BenchCabinet& in, bool reportRatio);

// The decompressor alone: per iteration, `decode(block, &length)` for every
// block of `blocks` in order, each returning false on failure and setting the
// bytes it produced; reports bytes of output per second.  On a failure the
// benchmark is skipped with an error; `output` is kept observable.
template <typename Decode>
void BenchMeasureBlocks(benchmark::State& state, const std::vector<BenchDataBlock>& blocks,
                        const void* output, Decode decode) {
  int64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const BenchDataBlock& b : blocks) {
      uint32_t length = 0;
      if (!decode(b, &length)) {
        state.SkipWithError("decompression failed");
        return;
      }
      total += length;
    }
    benchmark::DoNotOptimize(output);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}

// The decompressors' allocator.
void* BenchAlloc(uint32_t size);
void BenchFree(void* memory);

#endif  // ORBIVANE_BENCH_BENCH_SUPPORT_H_
