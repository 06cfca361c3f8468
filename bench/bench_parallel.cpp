// bench_parallel.cpp: orbicab's extraction with 1, 2, 4, 8 and all jobs, and
// the archive API's.
//
// Three writer-made cabinets of the mixed data: one MSZIP folder, and LZX
// (window 21) and Quantum (window 21) cabinets cut into folders of 4 MiB as
// a cabinet made for parallel extraction is laid out, each folder holding
// files of 1 MiB.  Each is measured through orbicab itself (in-process),
// wall-clock time, bytes of output per second:
//   BM_Parallel<Method>Test/J     `orbicab test -j J`: decoded to memory and
//                                 dropped (the cabinet is read from a
//                                 temporary file, in the page cache)
//   BM_Parallel<Method>Extract/J  `orbicab extract -j J` into an empty
//                                 temporary directory (emptied between the
//                                 runs, untimed)
//   BM_ParallelMszipExtractLarge/J  the same with one MSZIP folder of files
//                                 of 8 MiB, each written in several pieces
// and the same cabinets through the archive API (orbicab/orbicab.h), side by
// side with orbicab:
//   BM_Archive<Method>Extract/J   OrbicabExtract with `threads` J, into an
//                                 emptied directory as above (the archive
//                                 opened once, untimed)
//   BM_ArchiveReadMiddleEntry     OrbicabReadEntry of the middle file of the
//                                 one MSZIP folder: decoded from the folder's
//                                 start each time; bytes of the folder up to
//                                 the file's end per second
// J 0 stands for the default, all the cores (at most 16).  Host code; writes
// below the system's temporary directory and removes what it wrote.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/orbicab.h"
#include "bench/bench_data.h"
#include "cli/orbicab.h"
#include "writer/cab_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileSize = size_t{1} << 20;
constexpr size_t kLargeFileSize = size_t{8} << 20;
constexpr size_t kFolderSize = size_t{4} << 20;

// Removes the benchmark's directory when the program ends.
struct Scratch {
  fs::path root;
  Scratch() {
    root = fs::temp_directory_path() / ("orbivane-bench-parallel-" + std::to_string(::getpid()));
    fs::create_directories(root);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// Writes the cabinet for `method` with files of `fileSize` once and
// returns its path.
const std::string& Cabinet(const std::string& method, bool oneFolder, size_t fileSize) {
  static std::map<std::string, std::string> made;
  const std::string key = method + "/" + std::to_string(fileSize);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  const std::vector<uint8_t>& data = BenchMixedData();
  std::vector<cabwriter::FolderEntry> folders;
  cabwriter::Method m = cabwriter::Method::Parse(method);
  for (size_t at = 0; at < data.size(); at += fileSize) {
    if (folders.empty() || (!oneFolder && at % kFolderSize == 0))
      folders.push_back(cabwriter::FolderEntry{m, {}, {}});
    cabwriter::FileEntry file;
    file.name = "part" + std::to_string(at / fileSize) + ".bin";
    size_t size = std::min(fileSize, data.size() - at);
    file.data.assign(data.begin() + static_cast<ptrdiff_t>(at),
                     data.begin() + static_cast<ptrdiff_t>(at + size));
    folders.back().files.push_back(std::move(file));
  }
  std::vector<uint8_t> image = cabwriter::WriteCabinets(folders, {})[0].bytes;
  fs::path path = TheScratch().root /
                  (method.substr(0, method.find(':')) + "-" + std::to_string(fileSize) + ".cab");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  return made.emplace(key, path.string()).first->second;
}

void Measure(benchmark::State& state, const std::string& method, bool oneFolder, bool toFiles,
             size_t fileSize = kFileSize) {
  const std::string& cab = Cabinet(method, oneFolder, fileSize);
  std::vector<std::string> args = {toFiles ? "extract" : "test"};
  if (state.range(0) != 0) args.insert(args.end(), {"-j", std::to_string(state.range(0))});
  if (toFiles) args.insert(args.end(), {"-d", (TheScratch().root / "out").string()});
  args.push_back(cab);
  for (auto _ : state) {
    if (toFiles) {
      // Into an empty directory, as a cabinet is usually extracted (files
      // replaced cost the file system more than files made).
      state.PauseTiming();
      std::error_code ignored;
      fs::remove_all(TheScratch().root / "out", ignored);
      state.ResumeTiming();
    }
    std::ostringstream out, err;
    if (orbicab::Run(args, out, err, false) != orbicab::kExitOk) {
      state.SkipWithError(("orbicab failed: " + err.str()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(BenchMixedData().size()));
}

void JobCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ParallelMszipTest(benchmark::State& s) {
  Measure(s, "mszip", true, false);
}
void BM_ParallelMszipExtract(benchmark::State& s) {
  Measure(s, "mszip", true, true);
}
void BM_ParallelMszipExtractLarge(benchmark::State& s) {
  Measure(s, "mszip", true, true, kLargeFileSize);
}
void BM_ParallelLzxTest(benchmark::State& s) {
  Measure(s, "lzx:21", false, false);
}
void BM_ParallelLzxExtract(benchmark::State& s) {
  Measure(s, "lzx:21", false, true);
}
void BM_ParallelQuantumTest(benchmark::State& s) {
  Measure(s, "quantum:21", false, false);
}
void BM_ParallelQuantumExtract(benchmark::State& s) {
  Measure(s, "quantum:21", false, true);
}
// The archive of `cab`, open for the whole benchmark.
struct OpenArchive {
  OrbicabArchive* archive = nullptr;
  explicit OpenArchive(const std::string& cab) { OrbicabOpenPath(cab.c_str(), nullptr, &archive); }
  ~OpenArchive() { OrbicabClose(archive); }
};

void MeasureApi(benchmark::State& state, const std::string& method, bool oneFolder,
                size_t fileSize = kFileSize) {
  OpenArchive open(Cabinet(method, oneFolder, fileSize));
  if (open.archive == nullptr) {
    state.SkipWithError("the cabinet does not open");
    return;
  }
  OrbicabExtractOptions options;
  OrbicabExtractOptionsInit(&options);
  options.threads = static_cast<uint32_t>(state.range(0));
  const std::string out = (TheScratch().root / "out").string();
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove_all(out, ignored);
    state.ResumeTiming();
    if (OrbicabExtract(open.archive, out.c_str(), &options) != ORBICAB_OK) {
      OrbicabErrorDetail detail;
      OrbicabLastError(open.archive, &detail);
      state.SkipWithError(detail.message);
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(BenchMixedData().size()));
}

void BM_ArchiveMszipExtract(benchmark::State& s) {
  MeasureApi(s, "mszip", true);
}
void BM_ArchiveMszipExtractLarge(benchmark::State& s) {
  MeasureApi(s, "mszip", true, kLargeFileSize);
}
void BM_ArchiveLzxExtract(benchmark::State& s) {
  MeasureApi(s, "lzx:21", false);
}
void BM_ArchiveQuantumExtract(benchmark::State& s) {
  MeasureApi(s, "quantum:21", false);
}

void BM_ArchiveReadMiddleEntry(benchmark::State& state) {
  OpenArchive open(Cabinet("mszip", true, kFileSize));
  OrbicabInfo info{};
  OrbicabGetInfo(open.archive, &info);
  if (open.archive == nullptr || info.entryCount < 3) {
    state.SkipWithError("the cabinet does not open");
    return;
  }
  const uint32_t middle = info.entryCount / 2;
  uint64_t upTo = 0;
  for (uint32_t i = 0; i <= middle; ++i) {
    OrbicabEntry entry;
    OrbicabGetEntry(open.archive, i, &entry);
    upTo += entry.size;
  }
  for (auto _ : state) {
    uint64_t got = 0;
    int32_t result = OrbicabReadEntry(
        open.archive, middle,
        [](void* context, const void*, uint32_t size) -> int32_t {
          *static_cast<uint64_t*>(context) += size;
          return 0;
        },
        &got);
    if (result != ORBICAB_OK) {
      state.SkipWithError(OrbicabResultMessage(result));
      return;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(upTo));
}

BENCHMARK(BM_ParallelMszipTest)->Apply(JobCounts);
BENCHMARK(BM_ParallelMszipExtract)->Apply(JobCounts);
BENCHMARK(BM_ParallelMszipExtractLarge)->Apply(JobCounts);
BENCHMARK(BM_ParallelLzxTest)->Apply(JobCounts);
BENCHMARK(BM_ParallelLzxExtract)->Apply(JobCounts);
BENCHMARK(BM_ParallelQuantumTest)->Apply(JobCounts);
BENCHMARK(BM_ParallelQuantumExtract)->Apply(JobCounts);
BENCHMARK(BM_ArchiveMszipExtract)->Apply(JobCounts);
BENCHMARK(BM_ArchiveMszipExtractLarge)->Apply(JobCounts);
BENCHMARK(BM_ArchiveLzxExtract)->Apply(JobCounts);
BENCHMARK(BM_ArchiveQuantumExtract)->Apply(JobCounts);
BENCHMARK(BM_ArchiveReadMiddleEntry)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
