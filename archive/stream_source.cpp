// stream_source.cpp: cabinets in memory and behind the caller's read and seek
// functions, and the archive's decoder callbacks that serve them.
//
// The decoder reaches files only by name and handle, through callbacks
// without a context.  Cabinets on disk are served by archive/cabinet_io.h's
// table; this unit keeps a second, process-wide table for the other sources
// (names "?S<n>", handles from kFirstHandle up, a range cabinet_io never
// reaches) and passes every other name and handle on to cabinet_io's
// callbacks, so that one decoder reads both and writes to cabinet_io's
// sinks.  Touches only the caller's memory and functions.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

#include "archive/archive.h"
#include "archive/cabinet_io.h"
#include "archive/walk.h"

namespace orbicab::archive {
namespace {

// What one of the caller's sources is: memory or the two functions.  The
// functions are one stream with one position: every read seeks first, and
// the lock keeps two decoders (OrbicabExtract's threads) from interleaving.
struct Stream {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  OrbicabReadFn read = nullptr;
  OrbicabSeekFn seek = nullptr;
  void* context = nullptr;
  std::mutex lock;

  // Reads up to `count` bytes at `at`; the count read, or -1.
  int64_t ReadAt(uint64_t at, void* buffer, uint64_t count) {
    if (read == nullptr) {
      if (at >= size) return 0;
      uint64_t n = std::min(count, size - at);
      memcpy(buffer, data + at, static_cast<size_t>(n));
      return static_cast<int64_t>(n);
    }
    std::lock_guard<std::mutex> hold(lock);
    if (at > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        seek(context, static_cast<int64_t>(at), 0) != static_cast<int64_t>(at))
      return -1;
    uint64_t got = 0;
    while (got < count) {
      int64_t n = read(context, static_cast<uint8_t*>(buffer) + got, count - got);
      if (n < 0 || static_cast<uint64_t>(n) > count - got) return -1;
      if (n == 0) break;
      got += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(got);
  }
};

// The stream as the cabinet search reads it; remembers a failed read.
class StreamBytes : public SearchedBytes {
 public:
  explicit StreamBytes(Stream& stream) : stream_(stream) {}
  int64_t ReadAt(int64_t at, void* buffer, size_t count) override {
    int64_t got = at < 0 ? -1 : stream_.ReadAt(static_cast<uint64_t>(at), buffer, count);
    if (got < 0) failed = true;
    return got;
  }
  bool failed = false;

 private:
  Stream& stream_;
};

struct Range {
  std::shared_ptr<Stream> stream;
  uint64_t offset = 0, length = 0;
};

struct Open {
  Range range;
  uint64_t position = 0;
};

constexpr int32_t kFirstHandle = 0x70000000;
constexpr char kTag[] = "?S";

struct Table {
  std::mutex lock;
  std::map<long, Range> ranges;
  long nextRange = 0;
  std::map<int32_t, Open> handles;
  int32_t nextHandle = kFirstHandle;
};

Table& State() {
  static Table* table = new Table();  // lives to the end of the program
  return *table;
}

std::string Register(const Range& range) {
  Table& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  long index = t.nextRange++;
  t.ranges.emplace(index, range);
  return kTag + std::to_string(index);
}

bool IsOurs(int32_t handle) {
  return handle >= kFirstHandle;
}

int32_t StreamOpen(const char* path, int32_t flags, int32_t permission) {
  if (strncmp(path, kTag, 2) != 0) return IoOpen(path, flags, permission);
  if ((flags & 0x3) != CAB_OPEN_READ_ONLY) return -1;
  char* end = nullptr;
  long index = strtol(path + 2, &end, 10);
  if (end == path + 2 || *end != '\0') return -1;
  Table& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.ranges.find(index);
  if (it == t.ranges.end()) return -1;
  try {
    for (;;) {
      int32_t number = t.nextHandle;
      t.nextHandle =
          t.nextHandle == std::numeric_limits<int32_t>::max() ? kFirstHandle : t.nextHandle + 1;
      if (t.handles.count(number) == 0) {
        t.handles.emplace(number, Open{it->second, 0});
        return number;
      }
    }
  } catch (const std::exception&) {
    return -1;  // nothing may be thrown through the decoder
  }
}

// Map nodes stay where they are, and each handle is used by the one decoder
// that opened it: the pointer outlives the lock.
Open* Find(int32_t handle) {
  Table& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.handles.find(handle);
  return it == t.handles.end() ? nullptr : &it->second;
}

int32_t StreamRead(int32_t handle, void* buffer, uint32_t count) {
  if (!IsOurs(handle)) return IoRead(handle, buffer, count);
  Open* open = Find(handle);
  if (open == nullptr) return -1;
  if (open->position >= open->range.length) return 0;
  uint64_t wanted = std::min<uint64_t>(count, open->range.length - open->position);
  wanted = std::min<uint64_t>(wanted, std::numeric_limits<int32_t>::max());
  int64_t got = open->range.stream->ReadAt(open->range.offset + open->position, buffer, wanted);
  if (got < 0) return -1;
  open->position += static_cast<uint64_t>(got);
  return static_cast<int32_t>(got);
}

int32_t StreamWrite(int32_t handle, const void* buffer, uint32_t count) {
  if (!IsOurs(handle)) return IoWrite(handle, buffer, count);
  return -1;
}

int32_t StreamClose(int32_t handle) {
  if (!IsOurs(handle)) return IoClose(handle);
  Table& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  return t.handles.erase(handle) == 1 ? 0 : -1;
}

int32_t StreamSeek(int32_t handle, int32_t offset, int32_t origin) {
  if (!IsOurs(handle)) return IoSeek(handle, offset, origin);
  Open* open = Find(handle);
  if (open == nullptr) return -1;
  const int64_t target = SeekTarget(static_cast<int64_t>(open->position),
                                    static_cast<int64_t>(open->range.length), offset, origin);
  if (target < 0) return -1;
  open->position = static_cast<uint64_t>(target);
  return static_cast<int32_t>(target);
}

// A cabinet's listing through `decoder`, whose error record is `record`;
// false, with the failure in the cabinet's listError, when the walk failed.
bool List(CabDecoder* decoder, CabError& record, Cabinet& cabinet) {
  record = CabError{};
  bool ok = CabDecoderCopy(decoder, cabinet.decoderName.c_str(), "", 0, ListNotify, nullptr,
                           &cabinet.listing) == 1;
  cabinet.listError = record;
  return ok;
}

// Whether the cabinet `name` opens through `decoder` as a version 1.3
// cabinet; its header in `info`.
bool IsCabinet(CabDecoder* decoder, const std::string& name, CabinetInfo& info) {
  int32_t handle = StreamOpen(name.c_str(), CAB_OPEN_BINARY, 0);
  if (handle == -1) return false;
  bool yes = CabDecoderIsCabinet(decoder, handle, &info) == 1;
  StreamClose(handle);
  return yes;
}

}  // namespace

CabDecoder* CreateArchiveDecoder(CabError* error) {
  return CabDecoderCreate(IoAlloc, IoFree, StreamOpen, StreamRead, StreamWrite, StreamClose,
                          StreamSeek, 1, error);
}

Decoder MakeDecoder(CabError* error) {
  Decoder decoder(CreateArchiveDecoder(error));
  if (decoder == nullptr) throw std::bad_alloc();
  return decoder;
}

std::vector<CabFolderInfo> ReadFolders(CabDecoder* decoder, CabError& error, Cabinet& cabinet) {
  std::vector<CabFolderInfo> folders(cabinet.info.cFolders);
  cabinet.folderProblem.clear();
  int32_t handle = StreamOpen(cabinet.decoderName.c_str(), CAB_OPEN_BINARY, 0);
  if (handle == -1) {
    cabinet.folderProblem = "cannot read the folder entries: cannot open it";
    return {};
  }
  uint32_t count = 0;
  error = CabError{};
  bool ok = CabDecoderReadFolders(decoder, handle, folders.data(),
                                  static_cast<uint32_t>(folders.size()), &count) == 1;
  StreamClose(handle);
  if (!ok) {
    // As orbicab's listing says it.
    cabinet.folderProblem = "cannot read the folder entries: " + ErrorText(error);
    return {};
  }
  folders.resize(std::min<size_t>(count, folders.size()));
  return folders;
}

void ForgetStream(const std::string& name) {
  if (name.compare(0, 2, kTag) != 0) return;
  long index = strtol(name.c_str() + 2, nullptr, 10);
  Table& t = State();
  std::lock_guard<std::mutex> hold(t.lock);
  t.ranges.erase(index);
}

int32_t OpenStream(OrbicabArchive& archive, const void* data, uint64_t size, OrbicabReadFn read,
                   OrbicabSeekFn seek, void* context, Detail& detail) {
  auto stream = std::make_shared<Stream>();
  stream->data = static_cast<const uint8_t*>(data);
  stream->read = read;
  stream->seek = seek;
  stream->context = context;
  const std::string label = read != nullptr ? "stream" : "memory";
  detail = Detail{};
  if (read != nullptr) {
    std::lock_guard<std::mutex> hold(stream->lock);
    int64_t end = seek(context, 0, 2);
    if (end < 0) {
      detail.code = ORBICAB_ERROR_OPEN;
      detail.file = label;
      detail.message = label + ": cannot seek to its end";
      return detail.code;
    }
    size = static_cast<uint64_t>(end);
  }
  stream->size = size;
  CabError error{};
  Decoder held = MakeDecoder(&error);
  CabDecoder* decoder = held.get();

  // The cabinets in the source are those a file holding the same bytes
  // would give (archive/cabinet_io.h's SearchForCabinets, over the engine's
  // header probe); a read that fails fails the open.
  std::vector<Cabinet> found;
  int32_t badVersion = 0;
  StreamBytes bytes(*stream);
  std::vector<FoundCabinet> cabinets = SearchForCabinets(
      bytes, static_cast<int64_t>(std::min<uint64_t>(size, std::numeric_limits<int64_t>::max())));
  if (bytes.failed) {
    detail.code = ORBICAB_ERROR_OPEN;
    detail.file = label;
    detail.message = label + ": cannot read it";
    return detail.code;
  }
  for (const FoundCabinet& at : cabinets) {
    Cabinet cabinet;
    cabinet.listing.charset = archive.charset.get();
    cabinet.decoderName =
        Register(Range{stream, static_cast<uint64_t>(at.offset), static_cast<uint64_t>(at.length)});
    error = CabError{};
    if (!IsCabinet(decoder, cabinet.decoderName, cabinet.info)) {
      ForgetStream(cabinet.decoderName);  // the probe and the engine disagree: not one
      continue;
    }
    cabinet.listed = List(decoder, error, cabinet);
    char name[64];
    snprintf(name, sizeof name, " @ 0x%llx", static_cast<unsigned long long>(at.offset));
    cabinet.display = label + name;
    found.push_back(std::move(cabinet));
  }
  if (found.size() == 1 && found[0].display == label + " @ 0x0") {
    // One cabinet alone: the whole source is the cabinet.
    ForgetStream(found[0].decoderName);
    found[0].decoderName = Register(Range{stream, 0, size});
    found[0].display = label;
  }
  if (found.empty()) {
    // No cabinet that holds up: a source that starts as one is still taken
    // (damaged, for salvage to read what it can).
    Cabinet cabinet;
    cabinet.listing.charset = archive.charset.get();
    cabinet.decoderName = Register(Range{stream, 0, size});
    error = CabError{};
    if (size >= 36 && IsCabinet(decoder, cabinet.decoderName, cabinet.info)) {
      cabinet.display = label;
      cabinet.listed = List(decoder, error, cabinet);
      found.push_back(std::move(cabinet));
    } else {
      ForgetStream(cabinet.decoderName);
      if (error.code == CabErrorBadVersion) badVersion = error.detail;
      detail.code = badVersion != 0 ? ORBICAB_ERROR_BAD_VERSION : ORBICAB_ERROR_NOT_CABINET;
      detail.file = label;
      detail.message =
          label + (badVersion != 0 ? ": unsupported cabinet version " +
                                         std::to_string((badVersion >> 8) & 0xFF) + "." +
                                         std::to_string(badVersion & 0xFF)
                                   : ": not a cabinet, and no cabinet found inside it");
      return detail.code;
    }
  }
  for (Cabinet& cabinet : found) {
    archive.streams.push_back(cabinet.decoderName);
    cabinet.set = archive.sets++;
    cabinet.first = cabinet.last = true;
    cabinet.folders = ReadFolders(decoder, error, cabinet);
    if (!cabinet.listed) {
      archive.complete = false;
      Detail problem;
      problem.code = ResultOf(cabinet.listError);
      problem.cabinet = static_cast<int32_t>(archive.cabinets.size());
      problem.cabinetName = cabinet.display;
      problem.message = cabinet.display + ": " + DecoderText(cabinet.listError);
      archive.problems.push_back(std::move(problem));
    }
    archive.cabinets.push_back(std::move(cabinet));
  }
  return ORBICAB_OK;
}

}  // namespace orbicab::archive
