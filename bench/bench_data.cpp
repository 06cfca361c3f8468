// bench_data.cpp: the benchmarks' mixed data, in-memory extraction and the
// data-block walk.
//
// Reads files of the system (libraries, headers, text) once per process;
// extraction goes through the public decoder API with callbacks over memory
// only.
#include "bench/bench_data.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cab/cab.h"     // CabDecoderCreate, CabDecoderCopy, callbacks
#include "cab/format.h"  // record layouts, for the data-block walk

namespace {

namespace fs = std::filesystem;

constexpr size_t kMiB = 1024 * 1024;

// Regular files (symbolic links skipped, so no file counts twice) under
// `root` that `keep` accepts, sorted by path.
template <typename Keep>
std::vector<fs::path> ListFiles(const fs::path& root, bool recursive, Keep keep) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The symlink test comes first because is_regular_file follows links and would accept a link to
  // a file. The lambda has its own error code, so an entry that cannot be examined is skipped
  // without ending the walk, which stops on ec.
  auto consider = [&](const fs::directory_entry& entry) {
    std::error_code e;
    if (entry.is_symlink(e) || !entry.is_regular_file(e)) return;
    if (keep(entry.path())) files.push_back(entry.path());
  };
  // Both walks end quietly at the first error in ec and keep what was gathered so far, so a
  // missing root gives an empty list.
  if (recursive) {
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) consider(*it);
  } else {
    fs::directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) consider(*it);
  }
  // Directory iteration has no specified order; sorting makes the same set of files give the same
  // data on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// Appends the files' bytes to `out` until `quota` bytes were added.
void AppendFiles(const std::vector<fs::path>& files, size_t quota, std::vector<uint8_t>* out) {
  // The quota counts from the size at entry, so bytes appended by earlier calls do not use it up.
  const size_t end = out->size() + quota;
  for (const fs::path& path : files) {
    if (out->size() >= end) break;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) continue;
    uint8_t chunk[65536];
    size_t n;
    while (out->size() < end && (n = fread(chunk, 1, sizeof chunk, f)) > 0) {
      // The last chunk is cut to fit: with 1000 bytes left and 65536 read, only 1000 are added.
      out->insert(out->end(), chunk, chunk + std::min(n, end - out->size()));
    }
    fclose(f);
  }
}

std::vector<uint8_t> BuildMixedData() {
  std::vector<uint8_t> data;
  data.reserve(50 * kMiB);
  AppendFiles(ListFiles("/usr/lib/x86_64-linux-gnu", false,
                        [](const fs::path& p) {
                          return p.filename().string().find(".so") != std::string::npos;
                        }),
              20 * kMiB, &data);
  AppendFiles(ListFiles("/usr/include", true, [](const fs::path&) { return true; }), 20 * kMiB,
              &data);
  // The text fills whatever the first two groups left open: 10 MiB if both reached their 20 MiB,
  // 25 MiB if the headers gave only 5. The subtraction cannot wrap, since those groups add at most
  // 40 MiB. If the text runs out, the data stays shorter than 50 MiB.
  AppendFiles(
      ListFiles("/usr/share", true, [](const fs::path& p) { return p.extension() == ".txt"; }),
      50 * kMiB - data.size(), &data);
  return data;
}

// ---- Memory-backed callbacks ------------------------------------------------
// The decoder's callbacks carry no context, so the one extraction in flight
// is described by this process-wide record (the benchmarks are single
// threaded).

constexpr int32_t kOutputHandle = 100;
// Slot 0 is never handed out, so handles 1 to 7 can be open at once, and none can equal
// kOutputHandle.
constexpr int kCabinetHandles = 8;

// Both pointers are borrowed from the caller of BenchExtractCabinet and are valid only during that
// call.
struct MemoryExtraction {
  const std::vector<uint8_t>* image = nullptr;
  std::vector<uint8_t>* sink = nullptr;
  int64_t position[kCabinetHandles] = {};
  bool open[kCabinetHandles] = {};
};
MemoryExtraction extraction;

void* MemAlloc(uint32_t size) {
  return malloc(size);
}
void MemFree(void* memory) {
  free(memory);
}

// The name is ignored: every open yields the same image, with a read position of its own.
int32_t MemOpen(const char*, int32_t, int32_t) {
  for (int h = 1; h < kCabinetHandles; ++h) {
    if (!extraction.open[h]) {
      extraction.open[h] = true;
      extraction.position[h] = 0;
      return h;
    }
  }
  return -1;
}

bool IsCabinetHandle(int32_t h) {
  return h > 0 && h < kCabinetHandles && extraction.open[h];
}

int32_t MemRead(int32_t h, void* buffer, uint32_t count) {
  if (!IsCabinetHandle(h)) return -1;
  const int64_t size = static_cast<int64_t>(extraction.image->size());
  // A read is clamped to what remains: at position 990 of a 1000-byte image, a request for 36
  // returns 10. Past the end the inner max gives 0, and the copy is skipped.
  const int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, size - extraction.position[h]));
  if (n > 0) memcpy(buffer, extraction.image->data() + extraction.position[h], n);
  extraction.position[h] += n;
  return static_cast<int32_t>(n);
}

int32_t MemWrite(int32_t h, const void* buffer, uint32_t count) {
  if (h != kOutputHandle) return -1;
  const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
  extraction.sink->insert(extraction.sink->end(), bytes, bytes + count);
  return static_cast<int32_t>(count);
}

int32_t MemClose(int32_t h) {
  if (h == kOutputHandle) return 0;
  if (!IsCabinetHandle(h)) return -1;
  extraction.open[h] = false;
  return 0;
}

int32_t MemSeek(int32_t h, int32_t offset, int32_t origin) {
  if (!IsCabinetHandle(h)) return -1;
  int64_t base = 0;
  if (origin == 1) base = extraction.position[h];
  if (origin == 2) base = static_cast<int64_t>(extraction.image->size());
  // A target beyond the end is accepted; MemRead then returns 0 there. Only a negative target is
  // refused.
  const int64_t target = base + offset;
  if (target < 0) return -1;
  extraction.position[h] = target;
  return static_cast<int32_t>(target);
}

// Each file start returns the same output handle, so the contents of all files are joined in the
// sink in extraction order.
int32_t MemNotify(int32_t kind, CabNotification*) {
  switch (kind) {
    case CabNotifyFileStart:
      return kOutputHandle;
    case CabNotifyFileDone:
      return 1;
    case CabNotifyNeedCabinet:
      return -1;  // a single cabinet: nothing follows
    default:
      return 0;
  }
}

}  // namespace

const std::vector<uint8_t>& BenchMixedData() {
  // Built on the first call and shared afterwards; callers fetch it before their timing loop so
  // that reading the files is not measured.
  static const std::vector<uint8_t> data = BuildMixedData();
  return data;
}

int64_t BenchExtractCabinet(const std::vector<uint8_t>& image, std::vector<uint8_t>* sink) {
  sink->clear();
  // Resetting the whole record also frees handles that a failed earlier run may have left open.
  extraction = MemoryExtraction();
  extraction.image = &image;
  extraction.sink = sink;
  CabError error = {};
  CabDecoder* decoder =
      CabDecoderCreate(MemAlloc, MemFree, MemOpen, MemRead, MemWrite, MemClose, MemSeek, 0, &error);
  if (decoder == nullptr) return -1;
  const int32_t ok = CabDecoderCopy(decoder, "bench.cab", "", 0, MemNotify, nullptr, nullptr);
  CabDecoderDestroy(decoder);
  // On failure the sink may still hold the part already written; 0 means a successful extraction
  // of no bytes.
  return ok ? static_cast<int64_t>(sink->size()) : -1;
}

// Walks the headers without decompressing anything. The returned blocks point into `image`, which
// must outlive them unchanged. Any failed bounds check discards the blocks already found and
// returns an empty list.
std::vector<BenchDataBlock> BenchCabinetBlocks(const std::vector<uint8_t>& image) {
  using namespace cabfmt;
  std::vector<BenchDataBlock> blocks;
  const size_t size = image.size();
  const uint8_t* p = image.data();
  if (size < kHeaderSize || memcmp(p, kSignature, 4) != 0) return {};
  const uint16_t flags = GetU16(p + kHeaderFlagsOffset);
  const uint16_t folders = GetU16(p + kHeaderCFoldersOffset);
  size_t pos = kHeaderSize;
  uint32_t folderReserve = 0, dataReserve = 0;
  if (flags & kFlagReservePresent) {
    if (pos + kReserveFieldSize > size) return {};
    const uint32_t headerReserve = GetU16(p + pos);
    folderReserve = p[pos + 2];
    dataReserve = p[pos + 3];
    pos += kReserveFieldSize + headerReserve;
  }
  // Previous and next cabinet and disk names.
  const int names = ((flags & kFlagPrevCabinet) ? 2 : 0) + ((flags & kFlagNextCabinet) ? 2 : 0);
  for (int i = 0; i < names; ++i) {
    while (pos < size && p[pos] != 0) ++pos;
    // Steps over the NUL. An unterminated name leaves pos beyond size, which the check on the
    // first folder entry then catches.
    ++pos;
  }
  for (uint32_t f = 0; f < folders; ++f) {
    const size_t entry = pos + f * (kFolderSize + folderReserve);
    if (entry + kFolderSize > size) return {};
    // This offset counts from the start of the image, not from the folder entry.
    size_t block = GetU32(p + entry + kFolderCoffCabStartOffset);
    const uint16_t count = GetU16(p + entry + kFolderCCFDataOffset);
    const uint16_t typeCompress = GetU16(p + entry + kFolderTypeCompressOffset);
    for (uint32_t b = 0; b < count; ++b) {
      if (block + kDataSize + dataReserve > size) return {};
      const uint16_t cbData = GetU16(p + block + kDataCbDataOffset);
      const uint16_t cbUncomp = GetU16(p + block + kDataCbUncompOffset);
      const size_t data = block + kDataSize + dataReserve;
      if (data + cbData > size) return {};
      // The last value is true only for the first block of a folder.
      blocks.push_back({p + data, cbData, cbUncomp, typeCompress, b == 0});
      // Blocks of a folder lie back to back, so the next header starts right after this payload.
      block = data + cbData;
    }
  }
  return blocks;
}
