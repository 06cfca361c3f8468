// bench_mszip.cpp: MSZIP extraction speed, side by side with zlib's inflate.
//
// One writer-made MSZIP cabinet of the mixed data is measured three ways, all
// reporting bytes of output per second:
//   BM_MszipExtract            the whole engine: CabDecoderCopy from memory
//                              to memory (block reads, checksums, writes)
//   BM_MszipDecompressBlocks   the decompressor alone over the same blocks
//   BM_ZlibInflateBlocks       zlib's inflate over the same blocks, each
//                              primed with the previous 32 KiB of output
// and a second cabinet of the same data whose blocks refer to no earlier
// block, so that Deflate decoders without a history can decode them too:
//   BM_MszipIndependentBlocks       the decompressor alone
//   BM_ZlibInflateIndependentBlocks zlib's inflate
//   BM_LibdeflateIndependentBlocks  libdeflate's decompressor (when built with it)
// and the two steps by which several threads share one folder's blocks:
//   BM_MszipCellBlocks         each block decoded without its history, into
//                              cells with markers (what every worker does)
//   BM_MszipResolveCells       the markers filled in, block after block (what
//                              is left in the folder's order)
//   BM_MszipCellRuns           runs of 8 blocks, each decoded into one array
//                              of cells and made bytes in place from the run
//                              before's last block (what every worker does
//                              when runs are shared instead)
#include <benchmark/benchmark.h>
#include <zlib.h>

#ifdef ORBIVANE_BENCH_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "bench/bench_support.h"
#include "codecs/mszip/mszip.h"        // the decompressor alone
#include "codecs/mszip/mszip_cells.h"  // blocks without their history

namespace {

const BenchCabinet& Input() {
  static const BenchCabinet input = [] {
    cabwriter::Method method;
    method.kind = cabwriter::Method::Mszip;
    return BenchMakeCabinet(method);
  }();
  return input;
}

const BenchCabinet& IndependentInput() {
  static const BenchCabinet input = [] {
    cabwriter::Method method;
    method.kind = cabwriter::Method::Mszip;
    method.independentBlocks = true;
    return BenchMakeCabinet(method);
  }();
  return input;
}

void BM_MszipExtract(benchmark::State& state) {
  BenchMeasureExtract(state, Input(), false);
}
BENCHMARK(BM_MszipExtract)->Unit(benchmark::kMillisecond);

// A decompressor for the blocks of `in`; null (the benchmark skipped) when
// there are none or create failed.
void* MszipHandleFor(benchmark::State& state, const BenchCabinet& in) {
  uint32_t blockSize = 32768, inputSize = 0;
  void* handle = nullptr;
  if (in.blocks.empty() ||
      MszipCreate(&blockSize, BenchAlloc, BenchFree, &inputSize, &handle) != DecompressOk) {
    state.SkipWithError("no blocks, or create failed");
    return nullptr;
  }
  return handle;
}

void MeasureMszipBlocks(benchmark::State& state, const BenchCabinet& in) {
  void* handle = MszipHandleFor(state, in);
  if (handle == nullptr) return;
  std::vector<uint8_t> window(32768);
  BenchMeasureBlocks(
      state, in.blocks, window.data(), [&](const BenchDataBlock& b, uint32_t* length) {
        *length = 32768;
        return MszipDecompress(handle, b.data, b.cbData, window.data(), length) == DecompressOk &&
               *length == b.cbUncomp;
      });
  MszipDestroy(handle);
}

void BM_MszipDecompressBlocks(benchmark::State& state) {
  MeasureMszipBlocks(state, Input());
}
BENCHMARK(BM_MszipDecompressBlocks)->Unit(benchmark::kMillisecond);

void BM_MszipIndependentBlocks(benchmark::State& state) {
  MeasureMszipBlocks(state, IndependentInput());
}
BENCHMARK(BM_MszipIndependentBlocks)->Unit(benchmark::kMillisecond);

void BM_MszipCellBlocks(benchmark::State& state) {
  const BenchCabinet& in = Input();
  void* handle = MszipHandleFor(state, in);
  if (handle == nullptr) return;
  std::vector<uint16_t> cells(32768);
  int64_t marked = 0;
  BenchMeasureBlocks(state, in.blocks, cells.data(),
                     [&](const BenchDataBlock& b, uint32_t* length) {
                       int32_t markers = 0;
                       const bool ok = MszipDecompressCells(handle, b.data, b.cbData, cells.data(),
                                                            length, &markers) == DecompressOk &&
                                       *length == b.cbUncomp;
                       marked += markers;
                       return ok;
                     });
  state.counters["marked"] =
      benchmark::Counter(static_cast<double>(marked), benchmark::Counter::kAvgIterations);
  MszipDestroy(handle);
}
BENCHMARK(BM_MszipCellBlocks)->Unit(benchmark::kMillisecond);

void BM_MszipResolveCells(benchmark::State& state) {
  const BenchCabinet& in = Input();
  void* handle = MszipHandleFor(state, in);
  if (handle == nullptr) return;
  struct Decoded {
    std::vector<uint16_t> cells;
    uint32_t produced;
    int32_t markers;
  };
  std::vector<Decoded> decoded;
  for (const BenchDataBlock& b : in.blocks) {
    Decoded d{std::vector<uint16_t>(32768), 0, 0};
    if (MszipDecompressCells(handle, b.data, b.cbData, d.cells.data(), &d.produced, &d.markers) !=
        DecompressOk) {
      state.SkipWithError("decompression failed");
      MszipDestroy(handle);
      return;
    }
    decoded.push_back(std::move(d));
  }
  MszipDestroy(handle);
  std::vector<uint8_t> window(32768);
  int64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const Decoded& d : decoded) {
      MszipResolveCells(d.cells.data(), d.produced, d.markers ? window.data() : nullptr,
                        window.data());
      total += d.produced;
    }
    benchmark::DoNotOptimize(window.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_MszipResolveCells)->Unit(benchmark::kMillisecond);

void BM_MszipCellRuns(benchmark::State& state) {
  constexpr size_t kRun = 8;
  const BenchCabinet& in = Input();
  void* handle = MszipHandleFor(state, in);
  if (handle == nullptr) return;
  // Two runs' places in turn, as the workers' places are reused.
  std::vector<uint16_t> places[2] = {std::vector<uint16_t>(kRun * 32768),
                                     std::vector<uint16_t>(kRun * 32768)};
  std::vector<uint8_t> table(kMszipResolveTableSize);
  int64_t total = 0;
  for (auto _ : state) {
    total = 0;
    const uint8_t* last = nullptr;  // the bytes of the previous run's last block
    for (size_t start = 0; start < in.blocks.size(); start += kRun) {
      uint16_t* cells = places[(start / kRun) % 2].data();
      const size_t n = std::min(kRun, in.blocks.size() - start);
      uint32_t produced[kRun] = {};
      int32_t markers = 0;
      for (size_t i = 0; i < n; ++i) {
        const BenchDataBlock& b = in.blocks[start + i];
        const int32_t r =
            i == 0 ? MszipDecompressCells(handle, b.data, b.cbData, cells, &produced[0], &markers)
                   : MszipDecompressCellsAfter(handle, b.data, b.cbData, cells + i * 32768,
                                               produced[i - 1] == 32768, &produced[i]);
        if (r != DecompressOk || produced[i] != b.cbUncomp) {
          state.SkipWithError("decompression failed");
          MszipDestroy(handle);
          return;
        }
      }
      MszipFillResolveTable(table.data(), markers ? last : nullptr);
      for (size_t i = 0; i < n; ++i) {
        uint16_t* at = cells + i * 32768;
        MszipResolveWithTable(at, produced[i], table.data(), reinterpret_cast<uint8_t*>(at));
        total += produced[i];
      }
      last = reinterpret_cast<const uint8_t*>(cells + (n - 1) * 32768);
    }
    benchmark::DoNotOptimize(places[0].data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
  MszipDestroy(handle);
}
BENCHMARK(BM_MszipCellRuns)->Unit(benchmark::kMillisecond);

void MeasureZlibBlocks(benchmark::State& state, const BenchCabinet& in, bool history) {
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
      if (history && !b.folderStart) inflateSetDictionary(&z, out.data() + pos - 32768, 32768);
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

void BM_ZlibInflateBlocks(benchmark::State& state) {
  MeasureZlibBlocks(state, Input(), true);
}
BENCHMARK(BM_ZlibInflateBlocks)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateIndependentBlocks(benchmark::State& state) {
  MeasureZlibBlocks(state, IndependentInput(), false);
}
BENCHMARK(BM_ZlibInflateIndependentBlocks)->Unit(benchmark::kMillisecond);

#ifdef ORBIVANE_BENCH_LIBDEFLATE
void BM_LibdeflateIndependentBlocks(benchmark::State& state) {
  const BenchCabinet& in = IndependentInput();
  const std::vector<uint8_t>& data = BenchMixedData();
  std::vector<uint8_t> out(data.size());
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  if (in.blocks.empty() || d == nullptr) {
    state.SkipWithError("no blocks, or no decompressor");
    if (d != nullptr) libdeflate_free_decompressor(d);
    return;
  }
  for (auto _ : state) {
    size_t pos = 0;
    for (const BenchDataBlock& b : in.blocks) {
      size_t produced = 0;
      if (libdeflate_deflate_decompress(d, b.data + 2, b.cbData - 2, out.data() + pos, b.cbUncomp,
                                        &produced) != LIBDEFLATE_SUCCESS ||
          produced != b.cbUncomp) {
        state.SkipWithError("libdeflate failed");
        libdeflate_free_decompressor(d);
        return;
      }
      pos += b.cbUncomp;
    }
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(d);
  if (out != data) state.SkipWithError("libdeflate output differs from the data");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_LibdeflateIndependentBlocks)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
