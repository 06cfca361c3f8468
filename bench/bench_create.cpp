// bench_create.cpp: how fast the writer makes MSZIP cabinets at each zlib
// level (orbicab create's default among them), beside zlib's deflate of the
// same data as one stream at the same level.
//
// Input: the mixed data (shared libraries, headers, text), as one file in
// folders of at most 16 MiB as orbicab create groups them; reported as bytes
// of input per second, with the cabinet's size over the input's as "ratio".
// Single-threaded; touches no file.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/bench_data.h"
#include "writer/cab_writer.h"

namespace {

constexpr size_t kFolderBytes = size_t{16} << 20;

void BM_CreateMszip(benchmark::State& state) {
  const std::vector<uint8_t>& data = BenchMixedData();
  cabwriter::Method method;
  method.kind = cabwriter::Method::Mszip;
  method.level = static_cast<int>(state.range(0));
  std::vector<cabwriter::FolderEntry> folders;
  for (size_t at = 0; at < data.size(); at += kFolderBytes) {
    cabwriter::FileEntry file;
    file.name = "part" + std::to_string(folders.size());
    file.data.assign(data.begin() + at, data.begin() + std::min(data.size(), at + kFolderBytes));
    folders.push_back(cabwriter::FolderEntry{method, {std::move(file)}, {}});
  }
  size_t written = 0;
  for (auto _ : state) {
    std::vector<cabwriter::CabinetImage> images = cabwriter::WriteCabinets(folders, {});
    written = images.front().bytes.size();
    benchmark::DoNotOptimize(images.front().bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(data.size());
}
BENCHMARK(BM_CreateMszip)->Arg(9)->Arg(6)->Arg(5)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflate(benchmark::State& state) {
  const std::vector<uint8_t>& data = BenchMixedData();
  std::vector<uint8_t> out(compressBound(static_cast<uLong>(data.size())));
  size_t written = 0;
  for (auto _ : state) {
    z_stream z{};
    deflateInit2(&z, static_cast<int>(state.range(0)), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    written = z.total_out;
    deflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  state.counters["ratio"] = static_cast<double>(written) / static_cast<double>(data.size());
}
BENCHMARK(BM_ZlibDeflate)->Arg(9)->Arg(6)->Arg(5)->Arg(4)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
