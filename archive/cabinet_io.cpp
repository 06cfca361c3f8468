// cabinet_io.cpp: the process-wide handle table behind orbicab's decoder
// callbacks, cabinet sources and the search for embedded cabinets (see
// cabinet_io.h).
//
// Touches the files it is asked to open and the scratch files of the
// Quantum spill request; nothing else.
#include "archive/cabinet_io.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

#include "archive/cabinet_header.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "cab/cabinet_probe.h"
#include "platform/platform.h"

namespace orbicab {

namespace {

struct StandardInputName {
  std::mutex lock;
  std::filesystem::path file;
};

StandardInputName& StandardInput() {
  static StandardInputName name;
  return name;
}

}  // namespace

void NameStandardInput(const std::filesystem::path& file) {
  StandardInputName& s = StandardInput();
  std::lock_guard<std::mutex> hold(s.lock);
  s.file = file;
}

bool IsStandardInput(const std::filesystem::path& file) {
  StandardInputName& s = StandardInput();
  std::lock_guard<std::mutex> hold(s.lock);
  return !s.file.empty() && file == s.file;
}

std::string FileText(const std::filesystem::path& file) {
  return IsStandardInput(file) ? std::string("-") : PathText(file);
}
namespace {

// The Quantum decompressor's spill request: "*" with binary, create, read
// and write (the window size follows the name's NUL and is not needed).
constexpr int32_t kSpillFlags = 0x8102;

// Virtual names: "?C<n>" is cabinet source n, "?D<n>?<name>" is <name> in
// directory n.  '?' cannot occur in a Windows file name, and these names are
// only ever made here.
constexpr char kSourceTag[] = "?C";
constexpr char kDirectoryTag[] = "?D";

struct Handle {
  enum Kind { kCabinet, kScratch, kSink } kind = kCabinet;
  int descriptor = -1;
  int64_t base = 0;                  // cabinet: where the presented range starts in the file
  int64_t length = 0;                // cabinet: bytes in the range
  int64_t position = 0;              // cabinet: position within the range
  ByteObserver* observer = nullptr;  // sink: told of what is written
  // Cabinet: bytes read ahead, from the range's position `aheadFrom` on; the
  // decoder reads a block's header and then its data, a few KiB, and one
  // read from the file serves many of them.
  std::vector<uint8_t> ahead;
  int64_t aheadFrom = 0;
  std::unique_ptr<Sink> sink;
};

// A cabinet's reads of fewer bytes than this go through the read-ahead.
constexpr int64_t kReadAhead = 64 * 1024;

struct IoState {
  std::vector<CabinetSource> sources;
  std::vector<std::filesystem::path> directories;
  std::map<int32_t, Handle> handles;
  int32_t nextHandle = 3;  // 0 would mean "skip" to the decoder
  // Parallel extraction runs several decoders at once: the table itself is
  // shared, while each handle is used by the one decoder that opened it.
  std::mutex lock;
};

IoState& State() {
  static IoState* state = new IoState();  // lives to the end of the program
  return *state;
}

int32_t Insert(Handle handle) {
  IoState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  // Handle numbers are never 0 (skip) or -1 (failure) and never reused while
  // open; the table cannot hold anywhere near 2^31 entries.
  for (;;) {
    int32_t number = s.nextHandle;
    s.nextHandle = s.nextHandle >= std::numeric_limits<int32_t>::max() - 1 ? 3 : s.nextHandle + 1;
    if (s.handles.count(number) == 0) {
      s.handles.emplace(number, std::move(handle));
      return number;
    }
  }
}

// Map nodes stay where they are while others come and go, so the pointer
// outlives the lock.
Handle* Find(int32_t number) {
  std::lock_guard<std::mutex> hold(State().lock);
  auto it = State().handles.find(number);
  return it == State().handles.end() ? nullptr : &it->second;
}

void Erase(int32_t number) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().handles.erase(number);
}

// Parses a decimal index at `text`, advancing it; -1 when there is none.
long ParseIndex(const char*& text) {
  if (*text < '0' || *text > '9') return -1;
  long value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text - '0');
    if (value > 1000000) return -1;
    ++text;
  }
  return value;
}

int32_t OpenRange(const std::filesystem::path& file, int64_t offset, int64_t length) {
  int descriptor = HostOpenForReading(file);
  if (descriptor < 0) return -1;
  if (HostSeek(descriptor, offset, 0) != offset) {
    HostClose(descriptor);
    return -1;
  }
  Handle handle;
  handle.kind = Handle::kCabinet;
  handle.descriptor = descriptor;
  handle.base = offset;
  handle.length = length;
  return Insert(std::move(handle));
}

int32_t OpenWholeFile(const std::filesystem::path& file) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return -1;
  return OpenRange(file, 0, static_cast<int64_t>(size));
}

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

// Tests for a cabinet header at `offset` of `file`, presenting the rest of
// the file as the cabinet.
bool TestAt(CabDecoder* decoder, const std::filesystem::path& file, int64_t offset, int64_t length,
            CabinetInfo& info) {
  int32_t handle = OpenRange(file, offset, length);
  if (handle == -1) return false;
  bool isCabinet = CabDecoderIsCabinet(decoder, handle, &info) == 1;
  IoClose(handle);
  return isCabinet;
}

}  // namespace

std::string CabinetSource::Display() const {
  std::string text = FileText(file);
  if (embedded) {
    char at[32];
    snprintf(at, sizeof at, " @ 0x%llx", static_cast<unsigned long long>(offset));
    text += at;
  }
  return text;
}

std::string RegisterSource(const CabinetSource& source) {
  std::lock_guard<std::mutex> hold(State().lock);
  State().sources.push_back(source);
  return kSourceTag + std::to_string(State().sources.size() - 1);
}

std::string DirectoryPrefix(const std::filesystem::path& directory) {
  std::lock_guard<std::mutex> hold(State().lock);
  auto& directories = State().directories;
  auto it = std::find(directories.begin(), directories.end(), directory);
  size_t index = static_cast<size_t>(it - directories.begin());
  if (it == directories.end()) directories.push_back(directory);
  return kDirectoryTag + std::to_string(index) + "?";
}

void ForgetSources() {
  std::lock_guard<std::mutex> hold(State().lock);
  State().sources.clear();
  State().directories.clear();
}

int32_t AddSink(std::unique_ptr<Sink> sink, ByteObserver* observer) {
  Handle handle;
  handle.kind = Handle::kSink;
  handle.sink = std::move(sink);
  handle.observer = observer;
  return Insert(std::move(handle));
}

bool FinishSink(int32_t number, uint16_t date, uint16_t time, uint16_t attribs,
                std::string& message) {
  Handle* handle = Find(number);
  if (handle == nullptr || handle->kind != Handle::kSink) {
    message = "internal error: unknown output handle";
    return false;
  }
  bool ok = handle->sink->Finish(date, time, attribs, message);
  Erase(number);
  return ok;
}

std::unique_ptr<Sink> TakeSink(int32_t number) {
  Handle* handle = Find(number);
  if (handle == nullptr || handle->kind != Handle::kSink) return nullptr;
  std::unique_ptr<Sink> sink = std::move(handle->sink);
  Erase(number);
  return sink;
}

size_t OpenHandles() {
  std::lock_guard<std::mutex> hold(State().lock);
  return State().handles.size();
}

void* IoAlloc(uint32_t size) {
  return malloc(size);
}
void IoFree(void* memory) {
  free(memory);
}

namespace {

// The callbacks below are called from the decoder, which is C code built
// without exceptions: nothing may be thrown through it, so a failure to
// allocate (the only thing that can throw here) becomes the callback's
// failure result.
template <typename Body>
int32_t Guarded(Body body) {
  try {
    return body();
  } catch (const std::exception&) {
    return -1;
  }
}

int32_t OpenUnguarded(const char* path, int32_t flags);

}  // namespace

int32_t IoOpen(const char* path, int32_t flags, int32_t permission) {
  (void)permission;
  return Guarded([&] { return OpenUnguarded(path, flags); });
}

namespace {

int32_t OpenUnguarded(const char* path, int32_t flags) {
  if (path[0] == '*' && path[1] == '\0' && flags == kSpillFlags) {
    int32_t descriptor = PlatformOpenScratchFile();
    if (descriptor == -1) return -1;
    Handle handle;
    handle.kind = Handle::kScratch;
    handle.descriptor = descriptor;
    return Insert(std::move(handle));
  }
  if ((flags & PLATFORM_OPEN_ACCESS_MASK) != PLATFORM_OPEN_READ_ONLY) return -1;
  IoState& s = State();
  if (strncmp(path, kSourceTag, 2) == 0) {
    const char* rest = path + 2;
    long index = ParseIndex(rest);
    CabinetSource source;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      if (index < 0 || *rest != '\0' || static_cast<size_t>(index) >= s.sources.size()) return -1;
      source = s.sources[static_cast<size_t>(index)];
    }
    return OpenRange(source.file, source.offset, source.length);
  }
  if (strncmp(path, kDirectoryTag, 2) == 0) {
    const char* rest = path + 2;
    long index = ParseIndex(rest);
    std::filesystem::path directory;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      if (index < 0 || *rest != '?' || static_cast<size_t>(index) >= s.directories.size())
        return -1;
      directory = s.directories[static_cast<size_t>(index)];
    }
    std::optional<std::filesystem::path> file = FindInDirectory(directory, rest + 1);
    return file ? OpenWholeFile(*file) : -1;
  }
  return -1;  // orbicab opens nothing by a name of the file system directly
}

}  // namespace

int32_t IoRead(int32_t number, void* buffer, uint32_t count) {
  Handle* handle = Find(number);
  if (handle == nullptr || handle->kind == Handle::kSink) return -1;
  if (handle->kind == Handle::kScratch) return PlatformRead(handle->descriptor, buffer, count);
  if (handle->position >= handle->length) return 0;
  int64_t wanted = std::min<int64_t>(count, handle->length - handle->position);
  wanted = std::min<int64_t>(wanted, std::numeric_limits<int32_t>::max());
  uint8_t* to = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  std::vector<uint8_t>& ahead = handle->ahead;
  // What was read ahead first.  The file's own position is at its end.
  const int64_t at = handle->position - handle->aheadFrom;
  const int64_t buffered = static_cast<int64_t>(ahead.size()) - at;
  if (at >= 0 && buffered > 0) {
    copied = std::min(buffered, wanted);
    memcpy(to, ahead.data() + at, static_cast<size_t>(copied));
    handle->position += copied;
    if (copied == wanted) return static_cast<int32_t>(copied);
  }
  const int64_t rest = wanted - copied;
  if (rest >= kReadAhead) {
    ahead.clear();
    const int64_t got = HostRead(handle->descriptor, to + copied, static_cast<size_t>(rest));
    if (got < 0) return -1;
    handle->position += got;
    return static_cast<int32_t>(copied + got);
  }
  ahead.resize(static_cast<size_t>(std::min(kReadAhead, handle->length - handle->position)));
  const int64_t got = HostRead(handle->descriptor, ahead.data(), ahead.size());
  if (got < 0) {
    ahead.clear();
    return -1;
  }
  ahead.resize(static_cast<size_t>(got));
  handle->aheadFrom = handle->position;
  const int64_t more = std::min(got, rest);
  memcpy(to + copied, ahead.data(), static_cast<size_t>(more));
  handle->position += more;
  return static_cast<int32_t>(copied + more);
}

int32_t IoWrite(int32_t number, const void* buffer, uint32_t count) {
  Handle* handle = Find(number);
  if (handle == nullptr || handle->kind == Handle::kCabinet) return -1;
  if (handle->kind == Handle::kScratch) return PlatformWrite(handle->descriptor, buffer, count);
  if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return -1;
  int32_t written = Guarded(
      [&] { return handle->sink->Write(static_cast<const uint8_t*>(buffer), count) ? 0 : -1; });
  if (written != 0) return -1;
  if (handle->observer != nullptr) handle->observer->Advance(count);
  return static_cast<int32_t>(count);
}

int32_t IoClose(int32_t number) {
  Handle* handle = Find(number);
  if (handle == nullptr) return -1;
  int32_t result = 0;
  switch (handle->kind) {
    case Handle::kCabinet:
      result = HostClose(handle->descriptor) == 0 ? 0 : -1;
      break;
    case Handle::kScratch:
      result = PlatformClose(handle->descriptor);
      break;
    case Handle::kSink:
      // The decoder closes an output only when the file failed.
      handle->sink->Abandon();
      break;
  }
  Erase(number);
  return result;
}

int64_t SeekTarget(int64_t position, int64_t length, int32_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case 0:
      target = offset;
      break;
    case 1:
      target = position + offset;
      break;
    case 2:
      target = length + offset;
      break;
    default:
      return -1;
  }
  return target < 0 || target > std::numeric_limits<int32_t>::max() ? -1 : target;
}

int32_t IoSeek(int32_t number, int32_t offset, int32_t origin) {
  Handle* handle = Find(number);
  if (handle == nullptr || handle->kind == Handle::kSink) return -1;
  if (handle->kind == Handle::kScratch) return PlatformSeek(handle->descriptor, offset, origin);
  const int64_t target = SeekTarget(handle->position, handle->length, offset, origin);
  if (target < 0) return -1;
  // Within what was read ahead the file stays where it is.
  if (!handle->ahead.empty() && target >= handle->aheadFrom &&
      target <= handle->aheadFrom + static_cast<int64_t>(handle->ahead.size())) {
    handle->position = target;
    return static_cast<int32_t>(target);
  }
  handle->ahead.clear();
  if (HostSeek(handle->descriptor, handle->base + target, 0) != handle->base + target) return -1;
  handle->position = target;
  return static_cast<int32_t>(target);
}

CabDecoder* CreateDecoder(CabError* error) {
  return CabDecoderCreate(IoAlloc, IoFree, IoOpen, IoRead, IoWrite, IoClose, IoSeek, 1, error);
}

std::optional<std::filesystem::path> FindInDirectory(const std::filesystem::path& directory,
                                                     const std::string& name) {
  if (!PlainName(name)) return std::nullopt;
  std::error_code ec;
  std::filesystem::path exact = directory / std::filesystem::path(name);
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  // Stored names are Windows-1252 unless they happen to be UTF-8; either
  // reading may be the one the file system holds.
  const std::string asCp1252 = LowercaseUtf8(Cp1252ToUtf8(name));
  const std::string asUtf8 = LowercaseUtf8(name);  // bytes that are not UTF-8 stay as they are
  std::filesystem::directory_iterator it(directory.empty() ? "." : directory, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string entry = LowercaseUtf8(PathText(it->path().filename()));
    if ((entry == asCp1252 || entry == asUtf8) && it->is_regular_file(ec)) return it->path();
  }
  return std::nullopt;
}

bool ReadCabinetInfo(const CabinetSource& source, CabinetInfo& info) {
  CabError error{};
  CabDecoder* decoder = CreateDecoder(&error);
  if (decoder == nullptr) return false;
  bool ok = TestAt(decoder, source.file, source.offset, source.length, info);
  CabDecoderDestroy(decoder);
  return ok;
}

namespace {

// The bytes of the searched file from `start_` on, as far as they were read:
// read at its end only, dropped at its front as the search moves on.
class SearchWindow {
 public:
  SearchWindow(SearchedBytes& bytes, int64_t size) : bytes_(bytes), size_(size) {}

  // The first signature at or after `from`, or -1.  Reads on in pieces as
  // far as it must, and keeps only the last bytes of what it passed over.
  int64_t FindSignature(int64_t from) {
    DropBefore(from);
    int64_t searchFrom = from;
    for (;;) {
      const int64_t skip = searchFrom - start_;
      const int64_t hit = CabFindSignature(Data() + skip, static_cast<uint64_t>(Held() - skip));
      if (hit >= 0) return searchFrom + hit;
      // A signature may straddle what is held and what comes next.
      searchFrom = std::max(from, End() - 3);
      DropBefore(searchFrom);
      if (!Extend(kPiece)) return -1;
    }
  }

  // ReadBytesAt over the window: all `count` bytes at `at`, which lies at or
  // after the window's start, read on where they are not held yet.
  bool ReadAt(int64_t at, void* buffer, size_t count) {
    if (at < start_ || at > size_ || static_cast<int64_t>(count) > size_ - at) return false;
    while (at + static_cast<int64_t>(count) > End())
      if (!Extend(std::max<int64_t>(kPiece, at + static_cast<int64_t>(count) - End())))
        return false;
    memcpy(buffer, Data() + (at - start_), count);
    return true;
  }

  // Forgets the bytes before `at`; past the end of what is held, the bytes
  // up to `at` are never read.
  void DropBefore(int64_t at) {
    if (at >= End()) {
      held_.clear();
      front_ = 0;
      start_ = at;
      return;
    }
    if (at <= start_) return;
    front_ += static_cast<size_t>(at - start_);
    start_ = at;
    // Moving the rest down once the dropped part is the larger keeps the
    // copying linear.
    if (front_ > held_.size() / 2) {
      held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(front_));
      front_ = 0;
    }
  }

 private:
  static constexpr int64_t kPiece = int64_t{1} << 20;

  const uint8_t* Data() const { return held_.data() + front_; }
  int64_t Held() const { return static_cast<int64_t>(held_.size() - front_); }
  int64_t End() const { return start_ + Held(); }

  // Reads up to `count` more bytes at the end; false when none came.
  bool Extend(int64_t count) {
    count = std::min(count, size_ - End());
    if (count <= 0) return false;
    const int64_t end = End();
    const size_t old = held_.size();
    held_.resize(old + static_cast<size_t>(count));
    const int64_t got = bytes_.ReadAt(end, held_.data() + old, static_cast<size_t>(count));
    held_.resize(old + static_cast<size_t>(got > 0 ? got : 0));
    return got > 0;
  }

  SearchedBytes& bytes_;
  const int64_t size_;
  std::vector<uint8_t> held_;
  size_t front_ = 0;   // bytes of held_ already dropped
  int64_t start_ = 0;  // the file offset of held_[front_]
};

class HostSearchedBytes : public SearchedBytes {
 public:
  explicit HostSearchedBytes(int descriptor) : descriptor_(descriptor) {}
  int64_t ReadAt(int64_t at, void* buffer, size_t count) override {
    if (at != position_ && HostSeek(descriptor_, at, 0) != at) return -1;
    const int64_t got = HostRead(descriptor_, buffer, count);
    position_ = got < 0 ? -1 : at + got;
    return got;
  }

 private:
  int descriptor_;
  int64_t position_ = -1;
};

}  // namespace

std::vector<FoundCabinet> SearchForCabinets(SearchedBytes& bytes, int64_t size) {
  std::vector<FoundCabinet> found;
  SearchWindow window(bytes, size);
  const ReadBytesAt read = [&window](int64_t at, void* buffer, size_t count) {
    return window.ReadAt(at, buffer, count);
  };
  // Every signature whose header holds up is a cabinet; one that does not
  // (a stray "MSCF" in a program, a damaged header) is passed over by a
  // byte, so that a cabinet after it is still found.
  int64_t from = 0;
  while (from + static_cast<int64_t>(cabfmt::kHeaderSize) <= size) {
    const int64_t at = window.FindSignature(from);
    if (at < 0) break;
    CabinetHeader header;
    if (ReadCabinetHeader(read, at, size - at, header) &&
        HeaderProblem(read, at, size - at, header).empty()) {
      found.push_back(FoundCabinet{at, static_cast<int64_t>(header.Fixed().cbCabinet)});
      from = at + header.Fixed().cbCabinet;
    } else {
      from = at + 1;
    }
  }
  return found;
}

std::vector<CabinetSource> FindCabinets(const std::filesystem::path& file, std::string& message) {
  std::vector<CabinetSource> found;
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    message = "is a directory, not a cabinet";
    return found;
  }
  int descriptor = HostOpenForReading(file);
  if (descriptor < 0) {
    message = "cannot open it: " + std::generic_category().message(errno);
    return found;
  }
  int64_t size = HostFileSize(descriptor);
  if (size < 0) {
    message = "cannot read it: " + std::generic_category().message(errno);
    HostClose(descriptor);
    return found;
  }
  HostSearchedBytes bytes(descriptor);
  for (const FoundCabinet& cabinet : SearchForCabinets(bytes, size))
    found.push_back(CabinetSource{file, cabinet.offset, cabinet.length, true});
  if (found.size() == 1 && found[0].offset == 0) {
    found[0].length = size;  // a plain cabinet file
    found[0].embedded = false;
  }
  if (found.empty()) {
    // No cabinet that holds up: a file that starts like one is still taken
    // as one (a truncated or damaged cabinet, for the decoder to salvage
    // from, said to be damaged in `message`), unless its version is one the
    // decoder cannot read.
    CabError error{};
    CabDecoder* decoder = CreateDecoder(&error);
    CabinetInfo info;
    if (decoder == nullptr) {
      message = CabErrorMessage(CabErrorNoMemory);
    } else if (TestAt(decoder, file, 0, size, info)) {
      found.push_back(CabinetSource{file, 0, size, false});
      CabinetHeader header;
      message = "damaged cabinet header: ";
      message += ReadCabinetHeader(descriptor, 0, size, header)
                     ? HeaderProblem(descriptor, 0, size, header)
                     : std::string("its names run past the end of the file");
    } else if (error.code == CabErrorBadVersion) {
      message = "unsupported cabinet version " + std::to_string((error.detail >> 8) & 0xFF) + "." +
                std::to_string(error.detail & 0xFF);
    } else {
      message = "not a cabinet, and no cabinet found inside it";
    }
    if (decoder != nullptr) CabDecoderDestroy(decoder);
  }
  HostClose(descriptor);
  return found;
}

}  // namespace orbicab
