// bench_create.cpp: cabinet creation speed over the mixed data.
//
//   BM_Create/<method>   the writer alone (WriteCabinets with one folder of
//                        one file, the path of WriteSingleCabinet, of the
//                        other benchmarks' cabinets and of mkcab) on one
//                        thread for each method, MSZIP at levels 1 to 6 and
//                        9, mszip:5 being orbicab create's default; MB of
//                        input per second and, as "ratio", the cabinet's size
//                        over the data's.  The first cabinet of each method is
//                        extracted once and compared with the data, so a
//                        figure never comes from an encoder whose output does
//                        not read back.
//   BM_ZlibDeflate/L     zlib's deflate of the same data as one raw stream at
//                        level L, the reference for the MSZIP figures.
//   BM_CreateJobs/J      `orbicab create -j J --folder-size 1 MiB` (the
//                        default method) over the data as files of 1 MiB in a
//                        temporary directory, in-process, wall-clock time: 50
//                        folders, as a user of --folder-size would make them
//                        (MSZIP goes to the jobs in runs of 256 KiB anyway,
//                        so the figures hardly depend on the folder size),
//                        into a cabinet of a name that is free each time.
//   BM_CreateMemory/<method>/MB/J
//                        the orbicab program, `create -j J -m <method>`,
//                        over MB megabytes of files made from the mixed data
//                        (files of 2 KiB to 12 MiB, in directories), run as a
//                        child process: its peak resident memory as
//                        "peak_MB" (VmHWM of the program, read while it
//                        runs: getrusage would count the pages the child
//                        had from the benchmark before its exec) and MB of
//                        input per second, wall-clock.  100 MB always; 1000 MB
//                        when ORBIVANE_BENCH_LARGE=1 is set, to show that
//                        the memory does not grow with the input.
// Host code; touches only memory and, for BM_CreateJobs and
// BM_CreateMemory, directories below the system's temporary directory that
// it removes at the end.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bench/bench_data.h"
#include "cli/orbicab.h"
#include "writer/cab_writer.h"

namespace {

namespace fs = std::filesystem;

void BM_Create(benchmark::State& state, const char* methodText) {
  const std::vector<uint8_t>& data = BenchMixedData();
  // The input is made once: its copy is no part of the writer's time.
  std::vector<cabwriter::FolderEntry> folders(1);
  folders[0].method = cabwriter::Method::Parse(methodText);
  folders[0].files.resize(1);
  folders[0].files[0].name = "mixed.bin";
  folders[0].files[0].data = data;
  std::vector<uint8_t> cabinet;
  bool checked = false;
  for (auto _ : state) {
    cabinet = std::move(cabwriter::WriteCabinets(folders, {}).front().bytes);
    benchmark::DoNotOptimize(cabinet.data());
    if (!checked) {
      state.PauseTiming();
      std::vector<uint8_t> sink;
      sink.reserve(data.size());
      const bool same =
          BenchExtractCabinet(cabinet, &sink) == static_cast<int64_t>(data.size()) && sink == data;
      state.ResumeTiming();
      if (!same) {
        state.SkipWithError("the cabinet does not extract to the data");
        return;
      }
      checked = true;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(cabinet.size()) / static_cast<double>(data.size());
}

// Creation is slow enough that one pass per repetition is plenty.
BENCHMARK_CAPTURE(BM_Create, mszip_1, "mszip:1")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, mszip_2, "mszip:2")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, mszip_3, "mszip:3")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, mszip_4, "mszip:4")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, mszip_5, "mszip:5")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, mszip_6, "mszip:6")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, mszip_9, "mszip:9")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, lzx_21, "lzx:21")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, lzx_16, "lzx:16")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Create, quantum_21, "quantum:21")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
BENCHMARK(BM_ZlibDeflate)->Arg(9)->Arg(6)->Arg(5)->Unit(benchmark::kMillisecond)->Iterations(1);

// The mixed data as files of 1 MiB below a temporary directory, removed
// when the program ends.
struct CreateInput {
  fs::path root;
  CreateInput() {
    root = fs::temp_directory_path() / ("orbivane-bench-create-" + std::to_string(::getpid()));
    fs::create_directories(root / "in");
    const std::vector<uint8_t>& data = BenchMixedData();
    constexpr size_t kFileSize = size_t{1} << 20;
    for (size_t at = 0, n = 0; at < data.size(); at += kFileSize, ++n) {
      std::ofstream out(root / "in" / ("part" + std::to_string(1000 + n)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(data.data() + at),
                static_cast<std::streamsize>(std::min(kFileSize, data.size() - at)));
    }
  }
  ~CreateInput() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void BM_CreateJobs(benchmark::State& state) {
  static CreateInput input;
  const std::string jobs = std::to_string(state.range(0));
  const std::string out = (input.root / "out.cab").string();
  for (auto _ : state) {
    // A new cabinet, as one is usually made: replacing the last run's would
    // add the disk's flush of the new file at the rename (ext4) and the
    // freeing of the old one.
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(out, ignored);
    state.ResumeTiming();
    std::ostringstream o, e;
    int status = orbicab::Run({"create", "-q", "-j", jobs, "--folder-size", "1048576", "-C",
                               (input.root / "in").string(), out, "."},
                              o, e, false);
    if (status != 0) {
      state.SkipWithError(("orbicab create failed: " + e.str()).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(BenchMixedData().size()));
}
BENCHMARK(BM_CreateJobs)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

#ifdef ORBIVANE_BENCH_ORBICAB
// `megabytes` MB of files cut from the mixed data at shifting offsets, below
// a temporary directory removed when the program ends.
struct GeneratedTree {
  fs::path root;
  explicit GeneratedTree(uint64_t megabytes) {
    root = fs::temp_directory_path() / ("orbivane-bench-memory-" + std::to_string(::getpid()) +
                                        "-" + std::to_string(megabytes));
    const std::vector<uint8_t>& data = BenchMixedData();
    static const size_t kSizes[] = {2048,    31000,    180000, 700000, 4096,
                                    2500000, 12 << 20, 65536,  9000,   5 << 20};
    const uint64_t total = megabytes * 1000000;
    uint64_t written = 0;
    for (size_t n = 0; written < total; ++n) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kSizes[n % 10], total - written));
      const size_t at = (n * 7919 * 1031) % (data.size() - size);
      fs::path dir = root / "in" / ("d" + std::to_string(n % 13));
      fs::create_directories(dir);
      std::ofstream out(dir / ("f" + std::to_string(n)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(data.data() + at),
                static_cast<std::streamsize>(size));
      written += size;
    }
  }
  ~GeneratedTree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

GeneratedTree& TreeOf(uint64_t megabytes) {
  static std::map<uint64_t, std::unique_ptr<GeneratedTree>> trees;
  auto& tree = trees[megabytes];
  if (!tree) tree = std::make_unique<GeneratedTree>(megabytes);
  return *tree;
}

// The peak resident memory of process `pid` once it runs orbicab (0
// before its exec, while it is still a copy of the benchmark).
long PeakKiBOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream comm(proc + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name != "orbicab") return 0;
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

void BM_CreateMemory(benchmark::State& state, const char* method) {
  const uint64_t megabytes = static_cast<uint64_t>(state.range(0));
  const std::string jobs = std::to_string(state.range(1));
  GeneratedTree& tree = TreeOf(megabytes);
  const std::string out = (tree.root / "out.cab").string();
  const std::string in = (tree.root / "in").string();
  long peakKiB = 0;
  for (auto _ : state) {
    std::error_code ignored;
    fs::remove(out, ignored);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
      execl(ORBIVANE_BENCH_ORBICAB, "orbicab", "create", "-q", "-j", jobs.c_str(), "-m", method,
            "-C", in.c_str(), out.c_str(), ".", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    pid_t ended = 0;
    while (child > 0 && (ended = waitpid(child, &status, WNOHANG)) == 0) {
      peakKiB = std::max(peakKiB, PeakKiBOf(child));
      usleep(2000);
    }
    if (ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("orbicab create failed");
      return;
    }
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * megabytes * 1000000));
  state.counters["peak_MB"] = static_cast<double>(peakKiB) / 1024.0;
}

void RegisterCreateMemory(const char* name, const char* method, int jobs) {
  std::vector<int64_t> sizes = {100};
  const char* large = std::getenv("ORBIVANE_BENCH_LARGE");
  if (large != nullptr && std::string(large) == "1") sizes.push_back(1000);
  for (int64_t megabytes : sizes) {
    benchmark::RegisterBenchmark(name, BM_CreateMemory, method)
        ->Args({megabytes, jobs})
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
}

[[maybe_unused]] const bool kCreateMemoryRegistered = [] {
  RegisterCreateMemory("BM_CreateMemory/none", "none", 1);
  RegisterCreateMemory("BM_CreateMemory/mszip", "mszip", 1);
  RegisterCreateMemory("BM_CreateMemory/mszip", "mszip", 4);
  RegisterCreateMemory("BM_CreateMemory/lzx_21", "lzx:21", 1);
  RegisterCreateMemory("BM_CreateMemory/lzx_21", "lzx:21", 4);
  RegisterCreateMemory("BM_CreateMemory/quantum_21", "quantum:21", 4);
  return true;
}();
#endif

}  // namespace
