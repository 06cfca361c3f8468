// fuzz_archive.cpp: libFuzzer target that drives the archive API
// (archive/orbicab.h) on hostile input.
//
// Takes up to three cabinets from the input (cab_set_frame.h), lays them one
// after the other in memory with a few bytes between them (a file holding
// cabinets), opens that with OrbicabOpenMemory, walks the entries, reads
// every entry, and extracts everything twice into a scratch directory, with
// one thread and with four.  It aborts, so that libFuzzer reports the input,
// when an entry breaks the header's promises (null strings, a cabinet index
// out of range), when a read hands over more bytes than the entry's size or
// succeeds with fewer, when the two extractions differ in any entry's result
// or in the tree they write, or when an entry both read and extracted whole
// gives different bytes.
//
// Control byte (the input's first):
//   bit 0      salvage (ORBICAB_OPEN_SALVAGE)
//   bit 1      only names matching "*1*"
//   bit 2      names in lowercase
// Touches nothing but the directory below the system's temporary directory
// that it makes for itself.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/orbicab.h"
#include "fuzz/cab_set_frame.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root =
      fs::temp_directory_path() / ("fuzz_archive-" + std::to_string(::getpid()));
  return root;
}

void Check(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "fuzz_archive: %s\n", what);
  abort();
}

// Every file below `dir` with its bytes, directories as empty names.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string name = fs::relative(it->path(), dir).generic_string();
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) {
      files[name + "/"] = "";
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

struct Extraction {
  std::map<uint32_t, int32_t> results;
  std::map<std::string, std::string> tree;
};

Extraction Extract(OrbicabArchive* archive, uint8_t control, uint32_t threads) {
  Extraction e;
  const fs::path out = Root() / ("out" + std::to_string(threads));
  OrbicabExtractOptions options;
  OrbicabExtractOptionsInit(&options);
  options.threads = threads;
  options.pattern = (control & 0x02) ? "*1*" : nullptr;
  options.flags = (control & 0x04) ? ORBICAB_EXTRACT_LOWERCASE : 0;
  options.context = &e;
  options.done = [](void* context, uint32_t index, int32_t result, const OrbicabErrorDetail* d) {
    auto* x = static_cast<Extraction*>(context);
    Check(x->results.count(index) == 0, "an entry was told twice");
    Check(d != nullptr && d->message != nullptr, "no detail");
    x->results[index] = result;
  };
  OrbicabExtract(archive, out.string().c_str(), &options);
  e.tree = Tree(out);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cabfuzz::FramedSet set = cabfuzz::ParseFrame(data, size);
  std::vector<uint8_t> memory;
  for (const cabfuzz::FramedCabinet& cabinet : set.cabinets) {
    memory.insert(memory.end(), cabinet.data, cabinet.data + cabinet.size);
    memory.insert(memory.end(), {'g', 'a', 'p'});
  }
  OrbicabOptions options;
  OrbicabOptionsInit(&options);
  options.flags = (set.control & 0x01) ? ORBICAB_OPEN_SALVAGE : 0;
  OrbicabArchive* archive = nullptr;
  if (OrbicabOpenMemory(memory.data(), memory.size(), &options, &archive) != ORBICAB_OK) {
    Check(archive == nullptr, "a failed open gave an archive");
    return 0;
  }
  OrbicabInfo info;
  Check(OrbicabGetInfo(archive, &info) == ORBICAB_OK, "no info");
  std::vector<std::string> read(info.entryCount);
  std::vector<int32_t> readResults(info.entryCount);
  for (uint32_t i = 0; i < info.entryCount; ++i) {
    OrbicabEntry entry;
    Check(OrbicabGetEntry(archive, i, &entry) == ORBICAB_OK, "an entry cannot be had");
    Check(entry.name && entry.storedName && entry.nameProblem && entry.missingCabinet,
          "an entry string is null");
    Check(entry.cabinet < info.cabinetCount && OrbicabCabinetName(archive, entry.cabinet),
          "an entry's cabinet is none");
    struct Into {
      std::string* bytes;
      uint64_t most;
    } into{&read[i], entry.size};
    readResults[i] = OrbicabReadEntry(
        archive, i,
        [](void* context, const void* bytes, uint32_t count) -> int32_t {
          auto* x = static_cast<Into*>(context);
          Check(x->bytes->size() + count <= x->most, "a read gave more than the entry's size");
          x->bytes->append(static_cast<const char*>(bytes), count);
          return 0;
        },
        &into);
    if (readResults[i] == ORBICAB_OK)
      Check(read[i].size() == entry.size, "a read succeeded with fewer bytes than the size");
  }
  std::error_code ec;
  fs::remove_all(Root(), ec);
  Extraction one = Extract(archive, set.control, 1);
  Extraction four = Extract(archive, set.control, 4);
  Check(one.results == four.results, "one and four threads give different results");
  Check(one.tree == four.tree, "one and four threads write different trees");
  // A file read whole and extracted whole has the same bytes (found by its
  // name, as long as no other entry has the name).
  if (!(set.control & 0x04)) {
    std::map<std::string, int> uses;
    for (uint32_t i = 0; i < info.entryCount; ++i) {
      OrbicabEntry entry;
      OrbicabGetEntry(archive, i, &entry);
      ++uses[entry.name];
    }
    for (const auto& [index, result] : one.results) {
      OrbicabEntry entry;
      OrbicabGetEntry(archive, index, &entry);
      auto it = one.tree.find(entry.name);
      if (result == ORBICAB_OK && readResults[index] == ORBICAB_OK && uses[entry.name] == 1 &&
          it != one.tree.end())
        Check(it->second == read[index], "read and extracted bytes differ");
    }
  }
  OrbicabClose(archive);
  fs::remove_all(Root(), ec);
  return 0;
}
