// cab_writer.cpp: lays out cabinets and cabinet sets.
//
// Turns folders of files (in memory, or read in pieces from a source) into
// cabinets handed to a sink: the header with its reserve area and set
// names, the folder and file tables, and the data blocks with their
// checksums.  A lone cabinet is written while its folders are encoded; a
// set once all are laid out.  Encoded blocks that wait beyond a memory
// budget go to a temporary file without a name.  Compression is left to the block encoders; this
// file only cuts each folder into 32 KiB blocks, hands them to the folder's encoder and places the
// results.  For a set it decides where each cabinet ends, which blocks are split across the
// boundary and which files every cabinet lists, so that a reader that follows a folder from cabinet
// to cabinet finds what it expects.  Host code: bad input throws std::invalid_argument.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "cab/format.h"
#include "writer/cab_writer.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace cabwriter {
namespace {

// Readers position themselves with signed 32-bit offsets.
constexpr int64_t kMaxCabinetBytes = 0x7FFFFFFF;

constexpr uint64_t kInMemory = ~uint64_t{0};

struct Block {
  uint32_t uoff = 0;   // offset of the block's first byte in the folder's data
  uint32_t usize = 0;  // cbUncomp
  uint32_t size = 0;   // of the payload
  // The payload: in `payload`, or at `spillAt` in the spill file.
  std::vector<uint8_t> payload;
  uint64_t spillAt = kInMemory;
  bool done = false;  // encoded
  // The csum of the block as one whole piece, worked out beside the
  // encoding (on the encoding's thread), 0 without checksums.
  uint32_t csum = 0;
};

// A folder as written: a user folder, or a part of one where the writer had
// to start a new folder (the encoder's size limit, or a set boundary).
struct Folder {
  size_t user = 0;
  size_t firstFile = 0, endFile = 0;  // range of the user folder's files
  const FolderEntry* entry = nullptr;
  std::vector<Block>* blocks = nullptr;
  uint64_t total = 0;
  // Per file (index relative to firstFile): its start in the folder's data,
  // and the stretch of data that decides which cabinets list it, [a, b).  A
  // file with data lists where its bytes are; an empty file sits with the
  // byte before it.  Empty files ahead of the folder's first byte have the
  // empty stretch [0, 0): they are listed only in the cabinet the folder
  // starts in, unmarked, even when its first block goes on into the next.
  // Marked as going on, they would be listed again at the head of the next
  // cabinet, ahead of the file whose bytes take a reader there, and a
  // reader that passes over only the entries it skipped would take one of
  // them for that file.
  std::vector<uint32_t> start;
  std::vector<uint64_t> a, b;

  size_t FileCount() const { return endFile - firstFile; }
  const FileEntry& File(size_t i) const { return entry->files[firstFile + i]; }
};

// A stretch of one block's payload placed in one cabinet.
struct Piece {
  size_t block = 0;
  uint32_t begin = 0, end = 0;
  bool notLast = false;  // the block goes on in the next cabinet: cbUncomp 0
  bool whole = false;    // the whole payload, whatever its size turns out to be
};

// One folder's part in one cabinet.
struct Segment {
  size_t folder = 0;
  bool fromPrev = false, toNext = false;
  std::vector<Piece> pieces;
  size_t listBegin = 0, listEnd = 0;  // files listed, relative to the folder
};

struct CabinetPlan {
  std::vector<Segment> segments;
  bool hasPrev = false, hasNext = false;
  bool single = false;  // the only cabinet: names come from the options
};

// Where the layout stands between cabinets.
struct Cursor {
  size_t folder = 0;
  size_t block = 0;
  uint32_t pieceOffset = 0;  // payload bytes of `block` already placed earlier
  bool continued = false;    // `folder` has blocks in an earlier cabinet
};

struct Cut {
  size_t user = 0, file = 0;
};

void CheckName(const std::string& name, const char* what, bool mayBeEmpty) {
  if ((!mayBeEmpty && name.empty()) || name.size() > cabfmt::kMaxNameLength) {
    throw std::invalid_argument(std::string(what) + " '" + name.substr(0, 40) +
                                (name.size() > 40 ? "..." : "") + "' must have 1 to " +
                                std::to_string(cabfmt::kMaxNameLength) + " characters");
  }
  if (name.find('\0') != std::string::npos) {
    throw std::invalid_argument(std::string(what) + " contains a NUL character");
  }
}

void Append(std::vector<uint8_t>& out, const std::string& s) {
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

std::vector<uint8_t> Sized(const std::vector<uint8_t>& bytes, size_t size) {
  std::vector<uint8_t> v(bytes.begin(), bytes.begin() + std::min(bytes.size(), size));
  v.resize(size, 0);
  return v;
}

// A temporary file for encoded blocks that do not fit the memory budget:
// appended to and read back, from any thread.  It has no name once made
// (removed at once, or on close on Windows), so nothing of it outlives the
// writer.
class SpillFile {
 public:
  explicit SpillFile(std::string directory) : directory_(std::move(directory)) {}
  ~SpillFile() {
    if (file_ != nullptr) fclose(file_);
  }
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  uint64_t Append(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr) Open();
    if (!Seek(end_) || fwrite(data, 1, size, file_) != size) Fail("cannot write");
    const uint64_t at = end_;
    end_ += size;
    return at;
  }

  void Read(uint64_t at, uint8_t* out, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_ == nullptr || !Seek(at) || fread(out, 1, size, file_) != size) Fail("cannot read");
  }

 private:
  bool Seek(uint64_t at) {
#ifdef _WIN32
    return _fseeki64(file_, static_cast<__int64>(at), SEEK_SET) == 0;
#else
    return fseeko(file_, static_cast<off_t>(at), SEEK_SET) == 0;
#endif
  }

  void Open() {
    std::error_code ec;
    std::filesystem::path dir = directory_.empty() ? std::filesystem::temp_directory_path(ec)
                                                   : std::filesystem::path(directory_);
    if (ec) dir = ".";
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0;; ++attempt) {
      path_ = dir / (".cabwriter-" + std::to_string(ProcessId()) + "-" + std::to_string(counter++) +
                     ".spill");
#ifdef _WIN32
      int descriptor =
          _wopen(path_.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY,
                 _S_IREAD | _S_IWRITE);
#else
      int descriptor = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
#endif
      if (descriptor < 0) {
        if (errno == EEXIST && attempt < 100) continue;
        Fail("cannot make");
      }
#ifdef _WIN32
      file_ = _fdopen(descriptor, "w+b");
#else
      ::unlink(path_.c_str());
      file_ = fdopen(descriptor, "w+b");
#endif
      if (file_ == nullptr) Fail("cannot open");
      return;
    }
  }

  static long ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
  }

  [[noreturn]] void Fail(const char* what) const {
    const std::u8string name = path_.u8string();
    throw std::runtime_error(std::string(what) + " the temporary file '" +
                             std::string(name.begin(), name.end()) + "': " + strerror(errno));
  }

  std::string directory_;
  std::filesystem::path path_;
  std::mutex mutex_;
  FILE* file_ = nullptr;
  uint64_t end_ = 0;
};

class Writer {
 public:
  Writer(const std::vector<FolderEntry>& folders, const CabinetOptions& options)
      : userFolders_(folders), options_(options), spill_(options.spillDirectory) {
    if (options.headerReserve.size() > cabfmt::kMaxHeaderReserve) {
      throw std::invalid_argument(
          "header reserve of " + std::to_string(options.headerReserve.size()) + " bytes (at most " +
          std::to_string(cabfmt::kMaxHeaderReserve) + ")");
    }
    reserveField_ = !options.headerReserve.empty() || options.folderReserveSize != 0 ||
                    options.dataReserveSize != 0 || options.forceReserveField;
    folderEntrySize_ = cabfmt::kFolderSize + options.folderReserveSize;
    dataHeaderSize_ = cabfmt::kDataSize + options.dataReserveSize;
    dataReserve_ = Sized(options.dataReserve, options.dataReserveSize);
    for (const FolderEntry& f : folders) {
      const uint64_t methodLimit = MakeBlockEncoder(f.method)->MaxFolderBytes();
      for (const FileEntry& file : f.files) {
        CheckName(file.name, "file name", false);
        if (methodLimit != 0 && file.Size() > methodLimit) {
          throw LimitError(LimitError::MethodFolder, file.name,
                           "'" + file.name + "' (" + std::to_string(file.Size()) +
                               " bytes) is larger than a folder of this method may hold (" +
                               std::to_string(methodLimit) + " bytes)");
        }
        if (file.Size() > 0xFFFFFFFFu) {
          throw LimitError(LimitError::FileSize, file.name,
                           "'" + file.name + "' (" + std::to_string(file.Size()) +
                               " bytes) is larger than a folder may hold (4294967295 bytes)");
        }
      }
    }
    if (options.maxCabinetSize == 0) {
      CheckName(options.prevCabinet, "previous cabinet name", true);
      CheckName(options.prevDisk, "previous disk name", true);
      CheckName(options.nextCabinet, "next cabinet name", true);
      CheckName(options.nextDisk, "next disk name", true);
    }
  }

  void Run(CabinetSink& sink) {
    if (options_.maxCabinetSize == 0) {
      BuildFolders(InitialCuts(false));
      RunLone(sink);
      return;
    }
    // Input that may fit in one cabinet is first laid out as a lone one
    // (the same folders as without a size limit): a set's shorter folders
    // would change its bytes.  Beyond 16 times the limit it cannot be
    // expected to fit, and would be encoded twice.
    uint64_t total = 0;
    for (const FolderEntry& f : userFolders_)
      for (const FileEntry& file : f.files) total += file.Size();
    if (total <= uint64_t{16} * options_.maxCabinetSize && LoneFoldersFit()) {
      BuildFolders(InitialCuts(false));
      EncodeFolders(false);
      const int64_t limit = std::min<int64_t>(options_.maxCabinetSize, kMaxCabinetBytes);
      Fill lone = FillCabinet(0, Cursor{}, false, true, limit, false);
      if (lone.complete) {
        Emit({lone.plan}, sink);
        return;
      }
    }
    std::set<std::pair<size_t, size_t>> cuts = InitialCuts(true);
    std::vector<CabinetPlan> plans;
    std::vector<Cursor> starts{Cursor{}};
    BuildFolders(cuts);
    for (;;) {
      EncodeFolders(false);
      Cut cut;
      if (Layout(plans, starts, cut)) {
        Emit(plans, sink);
        return;
      }
      // The writer ends a folder only at a file boundary strictly inside it,
      // so every round adds a new cut and the loop ends.
      if (!cuts.insert({cut.user, cut.file}).second) {
        throw std::logic_error("cabinet layout did not settle");
      }
      const size_t changed = FolderOf(cut);
      ForgetFrom(changed, plans, starts);
      SplitFolder(changed, cut);
    }
  }

 private:
  // ---- Folders and their blocks ------------------------------------------

  // Whether the folders of a lone cabinet stay below 4 GiB each (a set's
  // may, where the lone one's do not).
  bool LoneFoldersFit() {
    const std::set<std::pair<size_t, size_t>> cuts = InitialCuts(false);
    for (size_t u = 0; u < userFolders_.size(); ++u) {
      uint64_t total = 0;
      for (size_t i = 0; i < userFolders_[u].files.size(); ++i) {
        if (cuts.count({u, i}) != 0) total = 0;
        total += userFolders_[u].files[i].Size();
        if (total > 0xFFFFFFFFu) return false;
      }
    }
    return true;
  }

  // Where folders start besides the user's: at the method's folder limit
  // and, in a set (`forSet`), at its own.
  std::set<std::pair<size_t, size_t>> InitialCuts(bool forSet) {
    std::set<std::pair<size_t, size_t>> cuts;
    for (size_t u = 0; u < userFolders_.size(); ++u) {
      const FolderEntry& f = userFolders_[u];
      uint64_t limit = MakeBlockEncoder(f.method)->MaxFolderBytes();
      if (forSet) {
        // In a set every cabinet boundary inside a folder ends it at a file
        // boundary, and the rest of the folder is encoded again: folders of
        // a few cabinets' worth keep that work to about 4 times the set's
        // size, whatever the size of a cabinet.
        const uint64_t setLimit =
            std::max<uint64_t>(uint64_t{4} * options_.maxCabinetSize, uint64_t{256} << 10);
        limit = limit == 0 ? setLimit : std::min(limit, setLimit);
      }
      uint64_t total = 0;
      for (size_t i = 0; i < f.files.size(); ++i) {
        uint64_t size = f.files[i].Size();
        if (limit != 0 && total != 0 && total + size > limit) {
          cuts.insert({u, i});
          total = 0;
        }
        total += size;
      }
    }
    return cuts;
  }

  // Splits the user folders at the cuts; drops the blocks of folders that
  // are gone (a cut only ever adds folders, so none comes back).
  void BuildFolders(const std::set<std::pair<size_t, size_t>>& cuts) {
    folders_.clear();
    for (size_t u = 0; u < userFolders_.size(); ++u) {
      const FolderEntry& entry = userFolders_[u];
      std::vector<size_t> starts{0};
      for (auto it = cuts.lower_bound({u, 1}); it != cuts.end() && it->first == u; ++it) {
        if (it->second < entry.files.size()) starts.push_back(it->second);
      }
      for (size_t s = 0; s < starts.size(); ++s) {
        folders_.push_back(
            MakeFolder(u, starts[s], s + 1 < starts.size() ? starts[s + 1] : entry.files.size()));
      }
    }
    std::set<std::tuple<size_t, size_t, size_t>> keys;
    for (const Folder& f : folders_) keys.insert(Key(f));
    for (auto it = encoded_.begin(); it != encoded_.end();) {
      if (keys.count(it->first) != 0) {
        ++it;
        continue;
      }
      for (Block& b : it->second) Release(b);
      it = encoded_.erase(it);
    }
  }

  // The folder of user folder u's files [first, end).
  Folder MakeFolder(size_t u, size_t first, size_t end) const {
    Folder f;
    f.user = u;
    f.entry = &userFolders_[u];
    f.firstFile = first;
    f.endFile = end;
    for (size_t i = 0; i < f.FileCount(); ++i) {
      uint64_t size = f.File(i).Size();
      if (f.total + size > 0xFFFFFFFFu) {
        throw LimitError(LimitError::FolderSize, "",
                         "a folder's files reach 4 GiB (at most 4294967295 bytes in a folder)");
      }
      f.start.push_back(static_cast<uint32_t>(f.total));
      uint64_t at = size != 0 ? f.total : (f.total == 0 ? 0 : f.total - 1);
      f.a.push_back(at);
      f.b.push_back(size != 0 ? f.total + size : (f.total == 0 ? 0 : at + 1));
      f.total += size;
    }
    return f;
  }

  // The folder that `cut` falls strictly inside.
  size_t FolderOf(const Cut& cut) const {
    for (size_t i = 0; i < folders_.size(); ++i) {
      const Folder& f = folders_[i];
      if (f.user == cut.user && f.firstFile < cut.file && cut.file < f.endFile) return i;
    }
    throw std::logic_error("a cut outside every folder");
  }

  // Ends folder `index` before file `cut.file`: it and the folder of the
  // files after it are encoded anew, the others stay as they are.
  void SplitFolder(size_t index, const Cut& cut) {
    Folder& f = folders_[index];
    auto found = encoded_.find(Key(f));
    if (found != encoded_.end()) {
      for (Block& b : found->second) Release(b);
      encoded_.erase(found);
    }
    Folder rest = MakeFolder(f.user, cut.file, f.endFile);
    f = MakeFolder(f.user, f.firstFile, cut.file);
    folders_.insert(folders_.begin() + static_cast<ptrdiff_t>(index) + 1, std::move(rest));
  }

  static std::tuple<size_t, size_t, size_t> Key(const Folder& f) {
    return std::make_tuple(f.user, f.firstFile, f.endFile);
  }

  static uint64_t BlockCount(const Folder& f) {
    return (f.total + cabfmt::kMaxBlockUncompressed - 1) / cabfmt::kMaxBlockUncompressed;
  }

  // Encodes each distinct folder once: a new cut leaves the other folders as
  // they were.  The folders not encoded yet go to options_.runTasks when the
  // caller gave one: a folder whose encoder carries state from block to
  // block as one task, one whose blocks stand alone (BlockEncoder::
  // BlockHistory) as a task per run of kRunBlocks blocks, so that a few
  // large folders keep every thread busy too.  A block's encoding depends on
  // nothing but the folder's data, so the order the tasks run in changes no
  // byte.  With `commit`, each block is handed to Committed once encoded.
  void EncodeFolders(bool commit) {
    std::vector<std::function<void()>> tasks;
    for (size_t index = 0; index < folders_.size(); ++index) {
      Folder& f = folders_[index];
      if (f.blocks != nullptr) continue;
      auto found = encoded_.find(Key(f));
      if (found != encoded_.end()) {
        f.blocks = &found->second;
        continue;
      }
      std::vector<Block>& blocks = encoded_[Key(f)];
      blocks.resize(BlockCount(f));
      f.blocks = &blocks;
      const Folder* folder = &f;
      const size_t history = MakeBlockEncoder(f.entry->method)->BlockHistory();
      if (history == BlockEncoder::kCarriesState) {
        tasks.push_back([this, folder, commit] { EncodeStream(*folder, commit); });
        continue;
      }
      for (uint64_t first = 0; first < blocks.size(); first += kRunBlocks) {
        const uint64_t end = std::min<uint64_t>(first + kRunBlocks, blocks.size());
        tasks.push_back([this, folder, first, end, history, commit] {
          EncodeRun(*folder, first, end, history, commit);
        });
      }
    }
    if (options_.runTasks && tasks.size() > 1) {
      options_.runTasks(tasks);
    } else {
      for (auto& task : tasks) task();
    }
  }

  // Blocks a task of a folder whose blocks stand alone encodes: 256 KiB, a
  // few milliseconds of work, so that the threads also end close together.
  static constexpr uint64_t kRunBlocks = 8;

  // Encodes blocks [first, end) of a folder whose blocks stand alone with
  // an encoder of its own, begun with the folder's data from `history`
  // bytes before the first of them (from the folder's start when it
  // reaches that far).
  void EncodeRun(const Folder& f, uint64_t first, uint64_t end, uint64_t history, bool commit) {
    const uint64_t from = first * cabfmt::kMaxBlockUncompressed;
    const uint64_t to = std::min<uint64_t>(end * cabfmt::kMaxBlockUncompressed, f.total);
    const uint64_t base = from - std::min(from, history);
    std::vector<uint8_t> copy;
    const uint8_t* data = Stretch(f, base, to, copy);
    std::unique_ptr<BlockEncoder> encoder = MakeBlockEncoder(f.entry->method);
    encoder->BeginFolder(data, to - base);
    for (uint64_t k = first; k < end; ++k) {
      const uint64_t off = k * cabfmt::kMaxBlockUncompressed;
      EncodeOne(f, *encoder, k, data + (off - base), commit);
    }
  }

  // Bytes of input a folder read in order takes at a time, beyond what its
  // encoder reads ahead.
  static constexpr size_t kReadPiece = size_t{1} << 20;

  // Encodes the whole folder, whose encoder carries state from block to
  // block, reading its files in pieces: at any time only the block being
  // encoded and what the encoder reads ahead of it are in memory.
  void EncodeStream(const Folder& f, bool commit) {
    std::unique_ptr<BlockEncoder> encoder = MakeBlockEncoder(f.entry->method);
    const size_t ahead = encoder->ReadAhead();
    if (ahead != 0) encoder->BeginStream(f.total);
    std::vector<uint8_t> window;
    uint64_t windowStart = 0;
    const uint64_t count = BlockCount(f);
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t off = k * cabfmt::kMaxBlockUncompressed;
      const uint64_t usize = std::min<uint64_t>(cabfmt::kMaxBlockUncompressed, f.total - off);
      const uint64_t need = std::min<uint64_t>(off + usize + ahead, f.total);
      if (need > windowStart + window.size()) {
        // Keep the bytes from this block on, and read a piece more.
        const uint64_t keep =
            windowStart + window.size() - std::min(off, windowStart + window.size());
        if (keep != 0) memmove(window.data(), window.data() + (window.size() - keep), keep);
        window.resize(keep);
        windowStart = off;
        const uint64_t until =
            std::min<uint64_t>(std::max<uint64_t>(need, off + kReadPiece), f.total);
        const size_t more = static_cast<size_t>(until - (windowStart + keep));
        window.resize(keep + more);
        ReadFolder(f, windowStart + keep, window.data() + keep, more);
      }
      const uint8_t* data = window.data() + (off - windowStart);
      if (ahead != 0) encoder->SeeAhead(data, off, static_cast<size_t>(need - off));
      EncodeOne(f, *encoder, k, data, commit);
    }
  }

  void EncodeOne(const Folder& f, BlockEncoder& encoder, uint64_t k, const uint8_t* data,
                 bool commit) {
    const uint32_t limit = MaxCompressed(f.entry->method);
    Block& b = (*f.blocks)[k];
    const uint64_t off = k * cabfmt::kMaxBlockUncompressed;
    b.uoff = static_cast<uint32_t>(off);
    b.usize =
        static_cast<uint32_t>(std::min<uint64_t>(cabfmt::kMaxBlockUncompressed, f.total - off));
    std::vector<uint8_t> payload = encoder.EncodeBlock(data, b.usize, off + b.usize == f.total);
    if (payload.empty() || payload.size() > limit) {
      throw std::logic_error("block encoder produced " + std::to_string(payload.size()) +
                             " bytes for a block of " + std::to_string(b.usize) + " (at most " +
                             std::to_string(limit) + ")");
    }
    if (options_.checksums) {
      b.csum = DataBlockCsum(static_cast<uint16_t>(payload.size()), static_cast<uint16_t>(b.usize),
                             dataReserve_.data(), dataReserve_.size(), payload.data());
    }
    b.size = static_cast<uint32_t>(payload.size());
    Hold(b, std::move(payload));
    if (options_.progress) options_.progress(b.usize);
    if (commit) {
      Committed(f, k);
    } else {
      b.done = true;  // read only once every task has run
    }
  }

  // The folder's bytes [from, to) as one stretch of memory: in place when
  // one file in memory holds them all, else read end to end into `copy`.
  static const uint8_t* Stretch(const Folder& f, uint64_t from, uint64_t to,
                                std::vector<uint8_t>& copy) {
    if (from == to) return nullptr;
    const size_t i = FileAt(f, from);
    const FileEntry& first = f.File(i);
    if (!first.source && f.start[i] + first.data.size() >= to) {
      return first.data.data() + (from - f.start[i]);
    }
    copy.resize(to - from);
    ReadFolder(f, from, copy.data(), copy.size());
    return copy.data();
  }

  // The file holding the folder's byte `at` (< f.total).
  static size_t FileAt(const Folder& f, uint64_t at) {
    // Files start in folder order; empty ones are passed over.
    size_t i =
        static_cast<size_t>(std::upper_bound(f.start.begin(), f.start.end(), at) - f.start.begin());
    i = i == 0 ? 0 : i - 1;
    while (i < f.FileCount() && f.start[i] + f.File(i).Size() <= at) ++i;
    if (i == f.FileCount()) throw std::logic_error("folder byte past its files");
    return i;
  }

  // Puts the folder's bytes [from, from + size) into `out`.
  static void ReadFolder(const Folder& f, uint64_t from, uint8_t* out, size_t size) {
    if (size == 0) return;
    for (size_t i = FileAt(f, from); size != 0; ++i) {
      const FileEntry& file = f.File(i);
      if (file.Size() == 0) continue;
      const uint64_t at = from - f.start[i];
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, file.Size() - at));
      if (file.source) {
        file.source->Read(at, out, n);
      } else {
        memcpy(out, file.data.data() + at, n);
      }
      out += n;
      from += n;
      size -= n;
    }
  }

  static uint32_t MaxCompressed(const Method& m) {
    switch (m.kind) {
      case Method::None:
        return cabfmt::kMaxBlockCompressedNone;
      case Method::Mszip:
        return cabfmt::kMaxBlockCompressedMszip;
      case Method::Quantum:
        return cabfmt::kMaxBlockCompressedQuantum;
      case Method::Lzx:
        return cabfmt::kMaxBlockCompressedLzx;
    }
    return 0;
  }

  // ---- Waiting blocks ---------------------------------------------------------

  // Keeps a block's payload in memory while the budget lasts, else in the
  // spill file.
  void Hold(Block& b, std::vector<uint8_t> payload) {
    if (held_.fetch_add(payload.size()) + payload.size() <= options_.heldInMemory) {
      // Encoders grow their payloads as they write them: what is kept is
      // what the budget counts.
      payload.shrink_to_fit();
      b.payload = std::move(payload);
      return;
    }
    held_ -= payload.size();
    b.spillAt = spill_.Append(payload.data(), payload.size());
  }

  void Release(Block& b) {
    held_ -= b.payload.size();
    std::vector<uint8_t>().swap(b.payload);
  }

  // The payload of `b`: in place, or read back from the spill file into
  // `copy`.
  const uint8_t* Payload(const Block& b, std::vector<uint8_t>& copy) {
    if (b.spillAt == kInMemory) return b.payload.data();
    copy.resize(b.size);
    spill_.Read(b.spillAt, copy.data(), b.size);
    return copy.data();
  }

  // ---- Names and sizes ------------------------------------------------------

  struct Names {
    std::string prevCabinet, prevDisk, nextCabinet, nextDisk;
  };

  Names NamesOf(size_t k, bool hasPrev, bool hasNext, bool single) const {
    Names n;
    if (single) {
      if (hasPrev) n.prevCabinet = options_.prevCabinet, n.prevDisk = options_.prevDisk;
      if (hasNext) n.nextCabinet = options_.nextCabinet, n.nextDisk = options_.nextDisk;
      return n;
    }
    int number = static_cast<int>(k) + 1;
    if (hasPrev) {
      n.prevCabinet = FormatSetName(options_.cabinetNamePattern, number - 1);
      n.prevDisk = FormatSetName(options_.diskNamePattern, number - 1);
    }
    if (hasNext) {
      n.nextCabinet = FormatSetName(options_.cabinetNamePattern, number + 1);
      n.nextDisk = FormatSetName(options_.diskNamePattern, number + 1);
    }
    return n;
  }

  int64_t FixedSize(size_t k, bool hasPrev, bool hasNext, bool single) const {
    Names n = NamesOf(k, hasPrev, hasNext, single);
    int64_t size = cabfmt::kHeaderSize;
    if (reserveField_) size += cabfmt::kReserveFieldSize + options_.headerReserve.size();
    if (hasPrev) size += n.prevCabinet.size() + n.prevDisk.size() + 2;
    if (hasNext) size += n.nextCabinet.size() + n.nextDisk.size() + 2;
    return size;
  }

  int64_t EntrySize(const Folder& f, size_t i) const {
    return cabfmt::kFileSize + f.File(i).name.size() + 1;
  }

  // ---- Layout ---------------------------------------------------------------

  struct Fill {
    CabinetPlan plan;
    Cursor next;
    bool complete = false;
    bool needCut = false;
    Cut cut;
  };

  [[noreturn]] void TooSmall() const {
    throw std::invalid_argument("maxCabinetSize " + std::to_string(options_.maxCabinetSize) +
                                " is too small for this cabinet set");
  }

  // Fills cabinet k from `cur` as far as it goes.  `limit` is the cabinet's
  // size limit; `mustFit` (a lone cabinet without a size limit) turns running
  // out of room into an error.
  Fill FillCabinet(size_t k, Cursor cur, bool hasNext, bool single, int64_t limit, bool mustFit) {
    Fill r;
    r.plan.hasPrev = single ? !options_.prevCabinet.empty() : k > 0;
    r.plan.hasNext = single ? !options_.nextCabinet.empty() : hasNext;
    r.plan.single = single;
    const int64_t room = limit - FixedSize(k, r.plan.hasPrev, r.plan.hasNext, single);
    if (room < 0) TooSmall();
    int64_t used = 0;
    size_t fileCount = 0;
    const int64_t folderCost = folderEntrySize_;

    while (cur.folder < folders_.size()) {
      const Folder& f = folders_[cur.folder];
      const std::vector<Block>& blocks = *f.blocks;
      const size_t n = f.FileCount();
      Segment seg;
      seg.folder = cur.folder;
      seg.fromPrev = cur.continued;
      if (r.plan.segments.size() + 1 > cabfmt::kMaxFolders) break;

      if (blocks.empty()) {
        int64_t cost = folderCost;
        for (size_t i = 0; i < n; ++i) cost += EntrySize(f, i);
        if (used + cost > room || fileCount + n > cabfmt::kMaxFiles) break;
        seg.listBegin = 0;
        seg.listEnd = n;
        r.plan.segments.push_back(seg);
        used += cost;
        fileCount += n;
        cur = Cursor{cur.folder + 1, 0, 0, false};
        continue;
      }

      // A folder starting here lists all its files from the first; one going
      // on from the previous cabinet, those with data from here on.
      seg.listBegin = cur.continued ? FirstListed(f, blocks[cur.block].uoff) : 0;
      size_t listEnd = seg.listBegin;
      int64_t segCost = folderCost;
      bool endsHere = false;  // the folder goes on in the next cabinet
      bool dropped = false;   // the folder starts in the next cabinet
      while (cur.block < blocks.size()) {
        const Block& blk = blocks[cur.block];
        const uint64_t blkEnd = uint64_t{blk.uoff} + blk.usize;
        size_t newEnd = listEnd;
        int64_t newEntries = 0;
        while (newEnd < n && f.a[newEnd] < blkEnd) newEntries += EntrySize(f, newEnd++);
        const int64_t size = static_cast<int64_t>(blk.size);
        const int64_t pieceLen = size - cur.pieceOffset;
        const bool countsOk = fileCount + (newEnd - seg.listBegin) <= cabfmt::kMaxFiles &&
                              seg.pieces.size() + 1 <= cabfmt::kMaxDataBlocks;
        if (countsOk && used + segCost + dataHeaderSize_ + pieceLen + newEntries <= room) {
          seg.pieces.push_back({cur.block, cur.pieceOffset, static_cast<uint32_t>(size), false});
          segCost += dataHeaderSize_ + pieceLen + newEntries;
          listEnd = newEnd;
          cur.pieceOffset = 0;
          ++cur.block;
          continue;
        }
        if (mustFit) {
          throw std::invalid_argument("the files do not fit in one cabinet");
        }
        // Room here for a piece of this block, with its header and the
        // entries of the files it touches.
        const int64_t pieceRoom = room - used - segCost - dataHeaderSize_ - newEntries;
        const bool cabinetEmpty = used == 0 && seg.pieces.empty();
        if (cur.pieceOffset != 0) {
          // The rest of a block cut in an earlier cabinet does not fit in
          // this one either (which holds nothing else): it takes a middle
          // piece, as much as fits, and the block goes on in the next.
          if (!countsOk || pieceRoom < 1) TooSmall();
          const uint32_t end = cur.pieceOffset + static_cast<uint32_t>(pieceRoom);
          seg.pieces.push_back({cur.block, cur.pieceOffset, end, true});
          segCost += dataHeaderSize_ + pieceRoom + newEntries;
          listEnd = newEnd;
          cur.pieceOffset = end;
          endsHere = true;
          break;
        }

        // Split the block: as much as fits here, the rest first in the next
        // cabinet, which must hold it with its folder entry and the files the
        // block touches.  A block that an empty cabinet cannot hold either is
        // cut over as many cabinets as it takes.
        if (countsOk && size >= 2) {
          int64_t entriesNext = 0;
          for (size_t i = FirstListed(f, blk.uoff); i < newEnd; ++i) entriesNext += EntrySize(f, i);
          const int64_t roomNext = static_cast<int64_t>(options_.maxCabinetSize) -
                                   FixedSize(k + 1, true, true, false) - folderCost - entriesNext -
                                   dataHeaderSize_;
          const int64_t pMax = std::min(pieceRoom, size - 1);
          const int64_t pMin = std::max<int64_t>(1, size - roomNext);
          if (pMax >= pMin || (cabinetEmpty && pMax >= 1)) {
            seg.pieces.push_back({cur.block, 0, static_cast<uint32_t>(pMax), true});
            segCost += dataHeaderSize_ + pMax + newEntries;
            listEnd = newEnd;
            cur.pieceOffset = static_cast<uint32_t>(pMax);
            endsHere = true;
            break;
          }
        }
        const bool placed = !seg.pieces.empty();
        if (placed && InsideFile(f, blk.uoff)) {
          // The file crossing the block's start carries the reader over.
          endsHere = true;
          break;
        }
        if (!placed && !cur.continued) {
          dropped = true;
          break;
        }
        if (!placed) TooSmall();
        // No file crosses this boundary, so a reader could not follow the
        // folder into the next cabinet: end the folder here instead.
        r.needCut = true;
        r.cut = Cut{f.user, f.firstFile + FirstDataFileAt(f, blk.uoff)};
        return r;
      }
      if (dropped) break;
      if (endsHere && listEnd < n) {
        // Files that begin in the next cabinet would be listed there in a
        // folder continued from this one, where readers take every entry
        // for one that began in an earlier cabinet: the folder ends with the
        // last file listed here, and the rest start a folder of their own.
        r.needCut = true;
        r.cut = Cut{f.user, f.firstFile + listEnd};
        return r;
      }
      seg.listEnd = listEnd;
      seg.toNext = endsHere;
      r.plan.segments.push_back(seg);
      used += segCost;
      fileCount += listEnd - seg.listBegin;
      if (endsHere) {
        cur.continued = true;
        r.next = cur;
        return r;
      }
      cur = Cursor{cur.folder + 1, 0, 0, false};
    }
    r.next = cur;
    r.complete = cur.folder == folders_.size();
    return r;
  }

  // First file (relative to the folder) listed with data starting at `u`.
  static size_t FirstListed(const Folder& f, uint64_t u) {
    size_t i = 0;
    while (i < f.FileCount() && f.b[i] <= u) ++i;
    return i;
  }

  static bool InsideFile(const Folder& f, uint64_t u) {
    for (size_t i = 0; i < f.FileCount(); ++i) {
      uint64_t s = f.start[i], e = s + f.File(i).Size();
      if (s < u && u < e) return true;
    }
    return false;
  }

  static size_t FirstDataFileAt(const Folder& f, uint64_t u) {
    for (size_t i = 0; i < f.FileCount(); ++i) {
      if (f.start[i] >= u && f.File(i).Size() != 0) return i;
    }
    throw std::logic_error("no file starts at the folder boundary");
  }

  // Plans every cabinet.  Returns false with `cut` set when a folder must be
  // ended at a file boundary first.
  // The cabinets of `plans` are kept; `starts` holds where each of them and
  // the next one begin.
  bool Layout(std::vector<CabinetPlan>& plans, std::vector<Cursor>& starts, Cut& cut) {
    const int64_t limit = std::min<int64_t>(options_.maxCabinetSize, kMaxCabinetBytes);
    for (size_t k = plans.size();; ++k) {
      const Cursor cur = starts[k];
      // As the last cabinet (no next names), everything left must fit.
      Fill last = FillCabinet(k, cur, false, k == 0, limit, false);
      if (last.complete) {
        plans.push_back(last.plan);
        return true;
      }
      Fill r = FillCabinet(k, cur, true, false, limit, false);
      if (r.needCut) {
        cut = r.cut;
        return false;
      }
      if (r.plan.segments.empty()) TooSmall();
      if (r.complete) {
        // Only possible when the shorter header could not be used; keep the
        // cabinet as the last one.
        r.plan.hasNext = false;
        plans.push_back(r.plan);
        return true;
      }
      plans.push_back(r.plan);
      starts.push_back(r.next);
    }
  }

  // Drops the cabinets that a cut in folder `changed` may change:
  // those from the one before the first that holds that folder or a later
  // one (the folders after it move up by one), which could have taken its
  // first block.
  void ForgetFrom(size_t changed, std::vector<CabinetPlan>& plans,
                  std::vector<Cursor>& starts) const {
    size_t keep = 0;
    while (keep < plans.size() &&
           std::all_of(plans[keep].segments.begin(), plans[keep].segments.end(),
                       [&](const Segment& seg) { return seg.folder < changed; })) {
      ++keep;
    }
    keep = keep == 0 ? 0 : keep - 1;
    plans.resize(keep);
    starts.resize(keep + 1);
  }

  // ---- Bytes ----------------------------------------------------------------

  // A cabinet being written: its plan, the bytes written so far, the next
  // piece to write, and where each folder's data began.
  struct Emitting {
    size_t k = 0;
    const CabinetPlan* plan = nullptr;
    uint64_t offset = 0;
    size_t folderTable = 0;
    size_t segment = 0, piece = 0;
    std::vector<uint32_t> dataStarts;
    bool releaseWritten = false;  // each block is in one piece: free it once written
  };

  void Emit(const std::vector<CabinetPlan>& plans, CabinetSink& sink) {
    if (plans.size() > 1 && FormatSetName(options_.cabinetNamePattern, 1) ==
                                FormatSetName(options_.cabinetNamePattern, 2)) {
      throw std::invalid_argument("cabinet name pattern '" + options_.cabinetNamePattern +
                                  "' needs %d for a set");
    }
    if (plans.size() > 0xFFFF) throw std::invalid_argument("too many cabinets in the set");
    if (options_.warning && SpansMoreThanTwo(plans)) {
      options_.warning(
          "the cabinets are so small that a data block spans more than two of them; some "
          "extractors cannot read such sets");
    }
    for (size_t k = 0; k < plans.size(); ++k) {
      Emitting e;
      EmitStart(k, plans[k], sink, e);
      if (!EmitPieces(e, sink)) throw std::logic_error("a block laid out was not encoded");
      EmitFinish(e, sink);
    }
  }

  // Whether a cabinet holds a middle piece of a block: one that began in
  // an earlier cabinet and goes on in a later one.
  static bool SpansMoreThanTwo(const std::vector<CabinetPlan>& plans) {
    for (const CabinetPlan& plan : plans)
      for (const Segment& seg : plan.segments)
        for (const Piece& p : seg.pieces)
          if (p.begin != 0 && p.notLast) return true;
    return false;
  }

  // A lone cabinet: its layout follows from the sizes alone (every folder
  // whole, in order), so its header and tables are written first and each
  // block as soon as it and the blocks before it are encoded; the folders'
  // data offsets and the cabinet's size are patched in at the end.
  void RunLone(CabinetSink& sink) {
    CabinetPlan plan;
    plan.single = true;
    plan.hasPrev = !options_.prevCabinet.empty();
    plan.hasNext = !options_.nextCabinet.empty();
    size_t files = 0;
    for (size_t i = 0; i < folders_.size(); ++i) {
      const Folder& f = folders_[i];
      const uint64_t blocks = BlockCount(f);
      if (blocks > cabfmt::kMaxDataBlocks) {
        const std::string file = f.FileCount() == 1 ? f.File(0).name : "";
        throw LimitError(LimitError::FolderBlocks, file,
                         (file.empty() ? "a folder of " : "'" + file + "', a folder of ") +
                             std::to_string(f.total) +
                             " bytes, needs more data blocks than one cabinet holds (" +
                             std::to_string(cabfmt::kMaxDataBlocks) + " of 32768 bytes)");
      }
      Segment seg;
      seg.folder = i;
      seg.listBegin = 0;
      seg.listEnd = f.FileCount();
      for (uint64_t b = 0; b < blocks; ++b)
        seg.pieces.push_back({static_cast<size_t>(b), 0, 0, false, true});
      plan.segments.push_back(std::move(seg));
      files += f.FileCount();
    }
    if (folders_.size() > cabfmt::kMaxFolders) {
      throw LimitError(LimitError::Folders, "",
                       std::to_string(folders_.size()) +
                           " folders are more than one cabinet holds (" +
                           std::to_string(cabfmt::kMaxFolders) + ")");
    }
    if (files > cabfmt::kMaxFiles) {
      throw LimitError(LimitError::Files, "",
                       std::to_string(files) + " files are more than one cabinet holds (" +
                           std::to_string(cabfmt::kMaxFiles) + ")");
    }
    CheckName(FormatSetName(options_.cabinetNamePattern, 1), "cabinet name", false);
    Emitting e;
    e.releaseWritten = true;
    // Nothing is read before the tables are written: a failure in them
    // costs no encoding.
    EmitStart(0, plan, sink, e);
    lone_ = &e;
    loneSink_ = &sink;
    EncodeFolders(true);
    lone_ = nullptr;
    if (!EmitPieces(e, sink)) throw std::logic_error("a block was not encoded");
    EmitFinish(e, sink);
  }

  // Marks block k of `f` encoded and writes every block that can now be
  // written, in order.
  void Committed(const Folder& f, uint64_t k) {
    std::lock_guard<std::mutex> lock(commitMutex_);
    (*f.blocks)[k].done = true;
    if (commitFailed_) return;
    try {
      EmitPieces(*lone_, *loneSink_);
    } catch (...) {
      commitFailed_ = true;
      throw;
    }
  }

  // Writes the header and the folder and file tables of cabinet k, with 0
  // in place of the data offsets and the cabinet's size.
  void EmitStart(size_t k, const CabinetPlan& plan, CabinetSink& sink, Emitting& e) {
    Names names = NamesOf(k, plan.hasPrev, plan.hasNext, plan.single);
    if (plan.hasPrev) {
      CheckName(names.prevCabinet, "previous cabinet name", false);
      CheckName(names.prevDisk, "previous disk name", true);
    }
    if (plan.hasNext) {
      CheckName(names.nextCabinet, "next cabinet name", false);
      CheckName(names.nextDisk, "next disk name", true);
    }
    const std::string name = FormatSetName(options_.cabinetNamePattern, static_cast<int>(k) + 1);
    CheckName(name, "cabinet name", false);

    std::vector<uint8_t> out(cabfmt::kHeaderSize, 0);
    uint16_t flags = 0;
    if (plan.hasPrev) flags |= cabfmt::kFlagPrevCabinet;
    if (plan.hasNext) flags |= cabfmt::kFlagNextCabinet;
    if (reserveField_) flags |= cabfmt::kFlagReservePresent;
    if (reserveField_) {
      uint8_t field[cabfmt::kReserveFieldSize];
      cabfmt::PutU16(field, static_cast<uint16_t>(options_.headerReserve.size()));
      field[2] = options_.folderReserveSize;
      field[3] = options_.dataReserveSize;
      out.insert(out.end(), field, field + sizeof field);
      out.insert(out.end(), options_.headerReserve.begin(), options_.headerReserve.end());
    }
    if (plan.hasPrev) {
      Append(out, names.prevCabinet);
      Append(out, names.prevDisk);
    }
    if (plan.hasNext) {
      Append(out, names.nextCabinet);
      Append(out, names.nextDisk);
    }

    const size_t folderTable = out.size();
    const size_t fileTable = folderTable + plan.segments.size() * folderEntrySize_;
    size_t fileCount = 0;
    for (const Segment& seg : plan.segments) fileCount += seg.listEnd - seg.listBegin;
    if (plan.segments.size() > cabfmt::kMaxFolders || fileCount > cabfmt::kMaxFiles) {
      throw std::invalid_argument("too many folders or files for one cabinet");
    }

    // Folder table.
    for (const Segment& seg : plan.segments) {
      const Folder& f = folders_[seg.folder];
      uint8_t entry[cabfmt::kFolderSize] = {};
      cabfmt::PutU16(entry + cabfmt::kFolderCCFDataOffset,
                     static_cast<uint16_t>(seg.pieces.size()));
      cabfmt::PutU16(entry + cabfmt::kFolderTypeCompressOffset, f.entry->method.TypeCompress());
      out.insert(out.end(), entry, entry + sizeof entry);
      std::vector<uint8_t> reserve = Sized(f.entry->reserve, options_.folderReserveSize);
      out.insert(out.end(), reserve.begin(), reserve.end());
    }
    if (out.size() != fileTable) throw std::logic_error("folder table size mismatch");

    // File table: each folder's files in order, with the continuation marks.
    for (size_t s = 0; s < plan.segments.size(); ++s) {
      const Segment& seg = plan.segments[s];
      const Folder& f = folders_[seg.folder];
      uint64_t nextStart = ~uint64_t{0};  // where the next cabinet's part begins
      if (seg.toNext) {
        const Piece& last = seg.pieces.back();
        const Block& blk = (*f.blocks)[last.block];
        nextStart = last.notLast ? blk.uoff : uint64_t{blk.uoff} + blk.usize;
      }
      bool anyNext = false;
      for (size_t i = seg.listBegin; i < seg.listEnd; ++i) {
        const FileEntry& file = f.File(i);
        const bool next = seg.toNext && f.b[i] > nextStart;
        anyNext |= next;
        uint16_t iFolder = static_cast<uint16_t>(s);
        if (seg.fromPrev && next) {
          iFolder = cabfmt::kFolderContinuedPrevAndNext;
        } else if (seg.fromPrev) {
          iFolder = cabfmt::kFolderContinuedFromPrev;
        } else if (next) {
          iFolder = cabfmt::kFolderContinuedToNext;
        }
        uint8_t entry[cabfmt::kFileSize];
        cabfmt::PutU32(entry + cabfmt::kFileCbFileOffset, static_cast<uint32_t>(file.Size()));
        cabfmt::PutU32(entry + cabfmt::kFileUoffFolderStartOffset, f.start[i]);
        cabfmt::PutU16(entry + cabfmt::kFileIFolderOffset, iFolder);
        cabfmt::PutU16(entry + cabfmt::kFileDateOffset, file.date);
        cabfmt::PutU16(entry + cabfmt::kFileTimeOffset, file.time);
        cabfmt::PutU16(entry + cabfmt::kFileAttribsOffset, file.attribs);
        out.insert(out.end(), entry, entry + sizeof entry);
        Append(out, file.name);
      }
      if (seg.toNext && (!anyNext || s + 1 != plan.segments.size())) {
        throw std::logic_error("a continued folder without a continued file");
      }
    }

    for (size_t i = 0; i < 4; ++i) out[cabfmt::kHeaderSignatureOffset + i] = cabfmt::kSignature[i];
    cabfmt::PutU32(&out[cabfmt::kHeaderCoffFilesOffset], static_cast<uint32_t>(fileTable));
    out[cabfmt::kHeaderVersionOffset] = static_cast<uint8_t>(cabfmt::kVersion & 0xFF);
    out[cabfmt::kHeaderVersionOffset + 1] = static_cast<uint8_t>(cabfmt::kVersion >> 8);
    cabfmt::PutU16(&out[cabfmt::kHeaderCFoldersOffset],
                   static_cast<uint16_t>(plan.segments.size()));
    cabfmt::PutU16(&out[cabfmt::kHeaderCFilesOffset], static_cast<uint16_t>(fileCount));
    cabfmt::PutU16(&out[cabfmt::kHeaderFlagsOffset], flags);
    cabfmt::PutU16(&out[cabfmt::kHeaderSetIdOffset], options_.setID);
    cabfmt::PutU16(&out[cabfmt::kHeaderICabinetOffset], static_cast<uint16_t>(k));

    e.k = k;
    e.plan = &plan;
    e.folderTable = folderTable;
    e.dataStarts.assign(plan.segments.size(), 0);
    sink.Begin(name);
    sink.Write(out.data(), out.size());
    e.offset = out.size();
  }

  // Writes the cabinet's pieces in order as far as their blocks are
  // encoded; true when all are written.
  bool EmitPieces(Emitting& e, CabinetSink& sink) {
    std::vector<uint8_t> copy, piece;
    for (; e.segment < e.plan->segments.size(); ++e.segment, e.piece = 0) {
      const Segment& seg = e.plan->segments[e.segment];
      std::vector<Block>& blocks = *folders_[seg.folder].blocks;
      if (e.piece == 0) e.dataStarts[e.segment] = static_cast<uint32_t>(e.offset);
      for (; e.piece < seg.pieces.size(); ++e.piece) {
        const Piece& p = seg.pieces[e.piece];
        Block& blk = blocks[p.block];
        if (!blk.done) return false;
        const uint32_t begin = p.whole ? 0 : p.begin;
        const uint32_t end = p.whole ? blk.size : p.end;
        const uint16_t cbData = static_cast<uint16_t>(end - begin);
        const uint16_t cbUncomp = p.notLast ? 0 : static_cast<uint16_t>(blk.usize);
        if (e.offset + dataHeaderSize_ + cbData > static_cast<uint64_t>(kMaxCabinetBytes)) {
          throw std::invalid_argument("the files do not fit in one cabinet");
        }
        const uint8_t* data = Payload(blk, copy) + begin;
        const bool whole = begin == 0 && end == blk.size && !p.notLast;
        const uint32_t csum =
            whole || !options_.checksums
                ? blk.csum
                : DataBlockCsum(cbData, cbUncomp, dataReserve_.data(), dataReserve_.size(), data);
        piece.resize(cabfmt::kDataSize);
        cabfmt::PutU32(&piece[cabfmt::kDataCsumOffset], csum);
        cabfmt::PutU16(&piece[cabfmt::kDataCbDataOffset], cbData);
        cabfmt::PutU16(&piece[cabfmt::kDataCbUncompOffset], cbUncomp);
        piece.insert(piece.end(), dataReserve_.begin(), dataReserve_.end());
        piece.insert(piece.end(), data, data + cbData);
        sink.Write(piece.data(), piece.size());
        e.offset += piece.size();
        if (e.releaseWritten) Release(blk);
      }
    }
    return true;
  }

  // Puts the data offsets and the cabinet's size in place and ends it.
  void EmitFinish(Emitting& e, CabinetSink& sink) {
    if (e.segment != e.plan->segments.size()) throw std::logic_error("cabinet left unfinished");
    if (options_.maxCabinetSize != 0 && e.offset > options_.maxCabinetSize) {
      throw std::logic_error("cabinet layout exceeded the size limit");
    }
    uint8_t field[4];
    for (size_t s = 0; s < e.dataStarts.size(); ++s) {
      cabfmt::PutU32(field, e.dataStarts[s]);
      sink.Patch(e.folderTable + s * folderEntrySize_ + cabfmt::kFolderCoffCabStartOffset, field,
                 sizeof field);
    }
    cabfmt::PutU32(field, static_cast<uint32_t>(e.offset));
    sink.Patch(cabfmt::kHeaderCbCabinetOffset, field, sizeof field);
    sink.End();
  }

  const std::vector<FolderEntry>& userFolders_;
  const CabinetOptions& options_;
  bool reserveField_ = false;
  uint32_t folderEntrySize_ = 0, dataHeaderSize_ = 0;
  std::vector<uint8_t> dataReserve_;
  std::vector<Folder> folders_;
  std::map<std::tuple<size_t, size_t, size_t>, std::vector<Block>> encoded_;
  SpillFile spill_;
  std::atomic<size_t> held_{0};
  // The lone cabinet being written while its blocks are encoded.
  std::mutex commitMutex_;
  Emitting* lone_ = nullptr;
  CabinetSink* loneSink_ = nullptr;
  bool commitFailed_ = false;
};

class MemorySink final : public CabinetSink {
 public:
  void Begin(const std::string& name) override { images.push_back({name, {}}); }
  void Write(const uint8_t* data, size_t size) override {
    images.back().bytes.insert(images.back().bytes.end(), data, data + size);
  }
  void Patch(uint64_t offset, const uint8_t* data, size_t size) override {
    std::vector<uint8_t>& bytes = images.back().bytes;
    if (offset > bytes.size() || size > bytes.size() - offset) {
      throw std::logic_error("patch past the cabinet's end");
    }
    memcpy(bytes.data() + offset, data, size);
  }
  void End() override {}
  std::vector<CabinetImage> images;
};

}  // namespace

std::string FormatSetName(const std::string& pattern, int number) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
      out += std::to_string(number);
      ++i;
    } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::vector<CabinetImage> WriteCabinets(const std::vector<FolderEntry>& folders,
                                        const CabinetOptions& options) {
  MemorySink sink;
  Writer(folders, options).Run(sink);
  return std::move(sink.images);
}

void WriteCabinets(const std::vector<FolderEntry>& folders, const CabinetOptions& options,
                   CabinetSink& sink) {
  Writer(folders, options).Run(sink);
}

std::vector<uint8_t> WriteSingleCabinet(const std::vector<FileEntry>& files, const Method& method,
                                        const CabinetOptions& options) {
  CabinetOptions one = options;
  one.maxCabinetSize = 0;
  FolderEntry folder;
  folder.method = method;
  folder.files = files;
  return WriteCabinets({folder}, one).front().bytes;
}

}  // namespace cabwriter
