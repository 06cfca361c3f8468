// fuzz_orbicab_jobs.cpp: libFuzzer target that holds orbicab with four jobs
// to what it does with one.
//
// Takes a set of up to three cabinets from the input (cab_set_frame.h),
// writes them as files into a directory of its own, and runs orbicab test
// and orbicab extract over them (in-process, orbicab::Run), each once with
// -j 1 and once with -j 4.  It aborts, so that libFuzzer reports the input,
// when the two runs differ in exit status, in anything printed, or in the
// files extracted (names, bytes, times, read-only marks), or when a run
// leaves a handle open.
//
// Control byte (the input's first):
//   bit 0      only files whose name matches "*1*" (-F)
//   bit 1      names in lowercase (-L, extract)
//   bit 2      give only the first cabinet (the rest are found as its set)
// Touches nothing but the directory below the system's temporary directory
// that it makes for itself.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "cli/orbicab.h"
#include "fuzz/cab_set_frame.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = 0;
  std::string out, err;
  std::map<std::string, std::string> files;
  bool operator==(const Outcome&) const = default;
};

const fs::path& Root() {
  static const fs::path root =
      fs::temp_directory_path() / ("fuzz_orbicab_jobs-" + std::to_string(::getpid()));
  return root;
}

// A cabinet's own name when it can be one file's name here; else one made
// up (a set then simply ends there).
std::string FileName(const std::string& name, size_t index) {
  bool plain = !name.empty() && name != "." && name != ".." && name.size() < 100;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') plain = false;
  return plain ? name : "cabinet" + std::to_string(index) + ".cab";
}

Outcome Run(std::vector<std::string> args, const char* jobs) {
  args.insert(args.begin() + 1, {"-j", jobs});
  fs::path out = Root() / "out";
  std::error_code ec;
  fs::remove_all(out, ec);
  std::ostringstream o, e;
  Outcome result;
  result.status = orbicab::Run(args, o, e, false);
  result.out = o.str();
  result.err = e.str();
  if (orbicab::OpenHandles() != 0) {
    fprintf(stderr, "fuzz_orbicab_jobs: -j %s left %zu handles open\n", jobs,
            orbicab::OpenHandles());
    abort();
  }
  for (auto& entry : fs::recursive_directory_iterator(out, ec)) {
    std::string name = fs::relative(entry.path(), out).generic_string();
    std::string what = "directory";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      auto perms = fs::status(entry.path()).permissions();
      // A date that is no date leaves the file's time at the moment it was
      // written, which differs from run to run.
      auto stamp = fs::last_write_time(entry.path());
      auto age = fs::file_time_type::clock::now() - stamp;
      std::string time = age < std::chrono::hours(1) && age > -std::chrono::hours(1)
                             ? std::string("now")
                             : std::to_string(stamp.time_since_epoch().count());
      what = bytes.str() + "@" + time +
             ((perms & fs::perms::owner_write) != fs::perms::none ? "w" : "r");
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    result.files[name] = what;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cabfuzz::FramedSet set = cabfuzz::ParseFrame(data, size);
  if (set.cabinets.empty()) return 0;
  std::error_code ec;
  fs::remove_all(Root(), ec);
  fs::create_directories(Root() / "in");
  std::vector<std::string> cabinets;
  for (size_t i = 0; i < set.cabinets.size(); ++i) {
    fs::path path = Root() / "in" / FileName(set.cabinets[i].name, i);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(set.cabinets[i].data),
               static_cast<std::streamsize>(set.cabinets[i].size));
    cabinets.push_back(path.string());
  }
  if (set.control & 4) cabinets.resize(1);
  for (const char* command : {"test", "extract"}) {
    std::vector<std::string> args = {command};
    if (set.control & 1) args.insert(args.end(), {"-F", "*1*"});
    if (std::string(command) == "extract") {
      args.insert(args.end(), {"-d", (Root() / "out").string()});
      if (set.control & 2) args.push_back("-L");
    }
    args.insert(args.end(), cabinets.begin(), cabinets.end());
    Outcome one = Run(args, "1");
    Outcome four = Run(args, "4");
    if (!(one == four)) {
      fprintf(stderr,
              "fuzz_orbicab_jobs: %s differs with -j 4\n-j 1: status %d, %zu files\n%s%s"
              "-j 4: status %d, %zu files\n%s%s",
              command, one.status, one.files.size(), one.out.c_str(), one.err.c_str(), four.status,
              four.files.size(), four.out.c_str(), four.err.c_str());
      abort();
    }
  }
  fs::remove_all(Root(), ec);
  return 0;
}
