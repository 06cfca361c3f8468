// bench_mszip.cpp: MSZIP extraction speed, side by side with zlib's inflate.
//
// One writer-made MSZIP cabinet of the mixed data is measured three ways, all
// reporting bytes of output per second:
//   BM_MszipExtract            the whole engine: CabDecoderCopy from memory
//                              to memory (block reads, checksums, writes)
//   BM_MszipDecompressBlocks   the decompressor alone over the same blocks
//   BM_ZlibInflateBlocks       zlib's inflate over the same blocks, each
//                              primed with the previous 32 KiB of output
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/bench_support.h"
#include "codecs/mszip/mszip.h"  // the decompressor alone

namespace {

const BenchCabinet& Input() {
  static const BenchCabinet input = [] {
    cabwriter::Method method;
    method.kind = cabwriter::Method::Mszip;
    return BenchMakeCabinet(method);
  }();
  return input;
}

void BM_MszipExtract(benchmark::State& state) {
  BenchMeasureExtract(state, Input(), false);
}
BENCHMARK(BM_MszipExtract)->Unit(benchmark::kMillisecond);

void BM_MszipDecompressBlocks(benchmark::State& state) {
  const BenchCabinet& in = Input();
  uint32_t blockSize = 32768, inputSize = 0;
  void* handle = nullptr;
  if (in.blocks.empty() ||
      MszipCreate(&blockSize, BenchAlloc, BenchFree, &inputSize, &handle) != DecompressOk) {
    state.SkipWithError("no blocks, or create failed");
    return;
  }
  std::vector<uint8_t> window(32768);
  BenchMeasureBlocks(
      state, in.blocks, window.data(), [&](const BenchDataBlock& b, uint32_t* length) {
        *length = 32768;
        return MszipDecompress(handle, b.data, b.cbData, window.data(), length) == DecompressOk &&
               *length == b.cbUncomp;
      });
  MszipDestroy(handle);
}
BENCHMARK(BM_MszipDecompressBlocks)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateBlocks(benchmark::State& state) {
  const BenchCabinet& in = Input();
  const std::vector<uint8_t>& data = BenchMixedData();
  std::vector<uint8_t> out(data.size());
  z_stream z = {};
  if (in.blocks.empty() || inflateInit2(&z, -15) != Z_OK) {
    state.SkipWithError("no blocks, or inflateInit2 failed");
    return;
  }
  for (auto _ : state) {
    size_t pos = 0;
    for (const BenchDataBlock& b : in.blocks) {
      inflateReset(&z);
      if (!b.folderStart) inflateSetDictionary(&z, out.data() + pos - 32768, 32768);
      z.next_in = const_cast<Bytef*>(b.data + 2);
      z.avail_in = b.cbData - 2;
      z.next_out = out.data() + pos;
      z.avail_out = b.cbUncomp;
      if (inflate(&z, Z_FINISH) != Z_STREAM_END) {
        state.SkipWithError("inflate failed");
        inflateEnd(&z);
        return;
      }
      pos += b.cbUncomp;
    }
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  if (out != data) state.SkipWithError("inflate output differs from the data");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ZlibInflateBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
