// extract.cpp: OrbicabExtract: the chosen entries written below a directory
// with orbicab's output rules, by several walks at once.
//
// The destination and its files are orbicab's (archive/output_tree.h: temporary
// file and rename, nothing through links), and so are the sinks that write
// them (archive/sinks.h, with -f's salvage wrapper from archive/salvage.h) and the
// name rules (archive/names.h).  Each cabinet of a set is read by up to
// `threads` walks, each a decoder of its own on a thread of its own; the
// first walk to meet a folder takes it (parallel/folder_claims.h) and the
// others pass over its files, so every folder is decoded once.  A failure
// inside a file ends the decoder's walk; it is run again, passing over the
// files settled so far, so that the other files still come out.  What the
// walks settle reaches the caller's callbacks on the caller's thread.
// Touches the cabinets it reads and the destination.
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>

#include "archive/archive.h"
#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/output_tree.h"
#include "archive/salvage.h"
#include "archive/sinks.h"
#include "parallel/background_work.h"
#include "parallel/folder_claims.h"
#include "parallel/jobs.h"
#include "platform/platform.h"

namespace orbicab::archive {
namespace {

constexpr int32_t kUnsettled = -1;
// Pieces waiting for a walk's writer thread (cli/extract.cpp's choice).
constexpr size_t kPiecesWaiting = 1;
constexpr unsigned kMostFreeingThreads = 8;

// The run: what was chosen, what became of it, and the events for the
// caller's thread.
struct Run {
  OrbicabArchive& archive;
  const OrbicabExtractOptions& options;
  std::shared_ptr<OutputTree> tree;
  std::string directoryText;
  std::vector<uint8_t> chosen;
  std::atomic<uint64_t> written{0};
  uint64_t total = 0;
  std::atomic<bool> stop{false};  // a full disk or a cancel: nothing more is started
  bool diskFull = false;          // guarded by `lock`

  std::mutex lock;
  std::condition_variable changed;
  std::vector<int32_t> outcome;  // per entry
  std::vector<Detail> details;   // per entry, for the failures
  std::deque<uint32_t> settled;  // not yet told to the caller
  size_t walksRunning = 0;

  Run(OrbicabArchive& a, const OrbicabExtractOptions& o) : archive(a), options(o) {}

  bool Cancelled() const { return archive.cancel.load() || stop.load(); }

  // The outcome of `entry`, once: later ones are dropped.
  void Settle(int32_t entry, int32_t code, const std::string& message, const std::string& path,
              int systemError = 0) {
    std::lock_guard<std::mutex> hold(lock);
    size_t e = static_cast<size_t>(entry);
    if (outcome[e] != kUnsettled) return;
    outcome[e] = code;
    if (code != ORBICAB_OK) {
      const Entry& en = archive.entries[e];
      Detail& d = details[e];
      d.code = code;
      d.systemError = systemError;
      d.entry = entry;
      d.cabinet = static_cast<int32_t>(en.cabinet);
      d.cabinetName = archive.cabinets[en.cabinet].display;
      d.file = path.empty() ? en.name : path;
      d.message = d.cabinetName + ": '" + en.name + "': " + message;
    }
    if (code == ORBICAB_ERROR_DISK_FULL) {
      diskFull = true;
      stop.store(true);
    }
    settled.push_back(static_cast<uint32_t>(entry));
    changed.notify_all();
  }
  bool IsSettled(int32_t entry) {
    std::lock_guard<std::mutex> hold(lock);
    return outcome[static_cast<size_t>(entry)] != kUnsettled;
  }
};

// Counts the bytes that reach a file, and stops the decoder when the run is
// cancelled: a failed write ends the walk and removes the temporary file.
class CountingSink : public Sink {
 public:
  CountingSink(std::unique_ptr<Sink> inner, Run& run) : inner_(std::move(inner)), run_(run) {}
  bool Write(const uint8_t* data, size_t size) override {
    if (run_.Cancelled()) return false;
    if (!inner_->Write(data, size)) return false;
    run_.written.fetch_add(size, std::memory_order_relaxed);
    return true;
  }
  bool Finish(uint16_t date, uint16_t time, uint16_t attribs, std::string& message) override {
    return inner_->Finish(date, time, attribs, message);
  }
  void Abandon() override { inner_->Abandon(); }

 private:
  std::unique_ptr<Sink> inner_;
  Run& run_;
};

// One decoder's walks over one cabinet.
struct Walk {
  Run& run;
  uint32_t cabinet;
  size_t index = 0;
  parallel::FolderClaims* claims = nullptr;
  CabError error{};
  CabDecoder* decoder = nullptr;
  // Per attempt:
  int fileIndex = 0;
  uint32_t movedTo = 0;  // the cabinet the walk reads now (changes when a file spans)
  int32_t current = -1;  // the entry being written
  int currentFolder = -1;
  std::string currentPath;
  WriteFailure writeFailure;
  SalvageNote salvage;
  bool blockBad = false;
  uint32_t mismatchesSeen = 0;
  uint32_t mismatchesAtStart = 0;
  // Across attempts: folders whose later files lie after a block that
  // cannot be read.
  std::set<int> brokenFolders;
  std::shared_ptr<parallel::BackgroundWork> writer;
  std::shared_ptr<SparePieces> spares;

  Walk(Run& r, uint32_t c) : run(r), cabinet(c) {}

  const Cabinet& Here() const { return run.archive.cabinets[cabinet]; }

  // Keeps `blockBad` saying whether the block just read failed its
  // checksum (salvage), and ends the walk when the run is cancelled.
  static int32_t Hook(CabBlockHookInfo* info) {
    Walk& w = *static_cast<Walk*>(info->userContext);
    if (w.run.Cancelled()) return -1;
    if (info->kind != CabHookBlock || !w.run.archive.salvage) return 0;
    uint32_t count = CabDecoderChecksumMismatches(w.decoder);
    bool bad = count != w.mismatchesSeen;
    w.mismatchesSeen = count;
    w.blockBad = info->pieceOffset == 0 ? bad : (w.blockBad || bad);
    return 0;
  }

  // The entry the walk just announced; -1 for none of the archive's.
  int32_t Resolve(int listIndex, const CabNotification* n) const {
    const std::string stored = n->text1 ? n->text1 : "";
    const Cabinet& at = run.archive.cabinets[movedTo];
    const std::vector<ListedFile>& files = at.listing.files;
    if (movedTo == cabinet) {
      if (listIndex < 0 || static_cast<size_t>(listIndex) >= files.size() ||
          files[static_cast<size_t>(listIndex)].stored != stored)
        return -1;
      return at.entryOf[static_cast<size_t>(listIndex)];
    }
    // In a cabinet the walk moved into, the files continued there.
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].continuedFromPrevious && files[i].stored == stored) return at.entryOf[i];
    return -1;
  }

  bool Takes(const CabNotification* n) const {
    if (claims == nullptr) return true;
    if (movedTo != cabinet || ContinuesFromPrevious(n->iFolder)) return true;
    uint32_t unit = n->iFolder;
    if (n->iFolder == kContinuedToNext) unit = Here().info.cFolders - 1u;
    return claims->Take(unit, index);
  }

  int32_t StartFile(int32_t entry, CabNotification* n) {
    const Entry& en = run.archive.entries[static_cast<size_t>(entry)];
    const ListedFile& file = run.archive.cabinets[en.cabinet].listing.files[en.listIndex];
    if (!file.nameProblem.empty()) {
      run.Settle(entry, ORBICAB_ERROR_REFUSED_NAME, file.nameProblem, "");
      return 0;
    }
    std::vector<std::string> parts = SplitName(file.name);
    if (!NameStaysInside(file.name) || parts.empty()) {
      run.Settle(entry, ORBICAB_ERROR_REFUSED_NAME, "the name would leave " + run.directoryText,
                 "");
      return 0;
    }
#ifdef _WIN32
    for (const std::string& part : parts) {
      if (PlatformIsReservedDeviceName(part.c_str(), static_cast<uint32_t>(part.size()))) {
        run.Settle(entry, ORBICAB_ERROR_REFUSED_NAME, "'" + part + "' names a device", "");
        return 0;
      }
    }
#endif
    if (run.options.flags & ORBICAB_EXTRACT_LOWERCASE)
      for (std::string& part : parts) part = LowercaseUtf8(part);
    std::unique_ptr<PendingFile> pending;
    std::filesystem::path shown;
    std::string message;
    int systemError = 0;
    switch (run.tree->Create(parts, pending, shown, message, systemError)) {
      case OutputTree::Outcome::kCreated:
        break;
      case OutputTree::Outcome::kKept:
        run.Settle(entry, ORBICAB_KEPT, "", PathText(shown));
        return 0;
      case OutputTree::Outcome::kRefused:
        run.Settle(entry, ORBICAB_ERROR_REFUSED_NAME, message, PathText(shown));
        return 0;
      case OutputTree::Outcome::kFailed:
        if (IsDeviceFull(systemError)) {
          run.Settle(entry, ORBICAB_ERROR_DISK_FULL, message, PathText(shown), systemError);
          return -1;
        }
        run.Settle(entry, ORBICAB_ERROR_OUTPUT, message, PathText(shown), systemError);
        return 0;
    }
    // With threads the writes of a large file are made beside the walk, as
    // orbicab's -j makes them; not with salvage, which keeps what a failed
    // write leaves, nor for a file that goes on in the next cabinet.
    std::shared_ptr<parallel::BackgroundWork> background;
    if (claims != nullptr && !run.archive.salvage && !ContinuesToNext(n->iFolder)) {
      if (writer == nullptr) {
        writer = std::make_shared<parallel::BackgroundWork>(1, kPiecesWaiting);
        spares = std::make_shared<SparePieces>();
      }
      background = writer;
    }
    std::unique_ptr<Sink> sink =
        MakeFileSink(std::move(pending), n->size, writeFailure, background, spares);
    if (run.archive.salvage)
      sink = MakeSalvageSink(std::move(sink), n->date, n->time,
                             static_cast<uint16_t>(n->attribs & ~0x40), &salvage, &blockBad);
    sink = std::make_unique<CountingSink>(std::move(sink), run);
    current = entry;
    currentPath = PathText(shown);
    mismatchesAtStart = CabDecoderChecksumMismatches(decoder);
    return AddSink(std::move(sink));
  }

  int32_t OnNotify(int32_t kind, CabNotification* n) {
    switch (kind) {
      case CabNotifyContinuedFile:
        ++fileIndex;
        return 0;  // begun in an earlier cabinet: its walk writes it
      case CabNotifyFileStart: {
        const int listIndex = fileIndex++;
        if (run.Cancelled()) return -1;
        const int32_t entry = Resolve(listIndex, n);
        if (entry < 0 || !run.chosen[static_cast<size_t>(entry)] || !Takes(n) ||
            run.IsSettled(entry))
          return 0;
        currentFolder =
            n->iFolder >= kContinuedFromPrevious ? Here().info.cFolders - 1 : n->iFolder;
        if (movedTo == cabinet && brokenFolders.count(currentFolder) != 0) {
          run.Settle(entry, ORBICAB_ERROR_DAMAGED,
                     "not extracted: it lies after a damaged data block of its folder", "");
          return 0;
        }
        return StartFile(entry, n);
      }
      case CabNotifyFileDone: {
        std::string message;
        const bool mismatch =
            run.archive.salvage && CabDecoderChecksumMismatches(decoder) != mismatchesAtStart;
        const bool finished = FinishSink(n->fileHandle, n->date, n->time, n->attribs, message);
        const int32_t entry = current;
        current = -1;
        if (entry < 0) return 1;
        if (finished) {
          if (mismatch)
            run.Settle(entry, ORBICAB_ERROR_SALVAGED,
                       "damaged: a data block's checksum does not match; kept as decoded",
                       currentPath);
          else
            run.Settle(entry, message.empty() ? ORBICAB_OK : ORBICAB_KEPT, "", currentPath);
          return 1;
        }
        const int systemError = writeFailure.error;
        writeFailure = WriteFailure{};
        if (IsDeviceFull(systemError)) {
          run.Settle(entry, ORBICAB_ERROR_DISK_FULL, message, currentPath, systemError);
          return 0;
        }
        run.Settle(entry, ORBICAB_ERROR_OUTPUT, message, currentPath, systemError);
        return 1;
      }
      case CabNotifyNeedCabinet: {
        std::string next = n->text1 ? n->text1 : "";
        const Cabinet& here = run.archive.cabinets[movedTo];
        if (n->errorCode != CabErrorNone || !here.hasDirectory || here.last ||
            !FindInDirectory(here.directory, next)) {
          if (current >= 0)
            run.Settle(current, ORBICAB_ERROR_MISSING_CABINET,
                       "it goes on in the next cabinet, '" +
                           SetNameText(next, run.archive.charset.get()) + "', which " +
                           (n->errorCode != CabErrorNone
                                ? std::string("cannot be used: ") + CabErrorMessage(n->errorCode)
                                : std::string("is missing")),
                       currentPath);
          return -1;
        }
        std::string prefix = DirectoryPrefix(here.directory);
        if (n->text3 == nullptr || prefix.size() >= 257) return -1;
        memcpy(n->text3, prefix.c_str(), prefix.size() + 1);
        ++movedTo;
        return 0;
      }
      default:
        return 0;
    }
  }

  // Walks the cabinet until every file it takes is settled.
  void Go() {
    Decoder held = MakeDecoder(&error);
    decoder = held.get();
    const int32_t flags = run.archive.salvage ? CAB_COPY_SALVAGE : 0;
    for (;;) {
      fileIndex = 0;
      movedTo = cabinet;
      current = -1;
      error = CabError{};
      writeFailure = WriteFailure{};
      salvage = SalvageNote{};
      mismatchesSeen = 0;
      blockBad = false;
      const bool walked = CabDecoderCopy(decoder, Here().decoderName.c_str(), "", flags,
                                         NotifyWalker<Walk>, Hook, this) == 1;
      if (walked || current < 0) return;  // outside a file: the entries left say it
      const std::string what = DecoderText(error);
      if (run.Cancelled() && !salvage.kept) {
        run.Settle(current, ORBICAB_ERROR_CANCELLED, "cancelled", currentPath);
      } else if (salvage.kept) {
        run.Settle(current, ORBICAB_ERROR_SALVAGED,
                   "damaged (" + what + "): the first " + std::to_string(salvage.written) +
                       " bytes are kept",
                   currentPath);
      } else if (!writeFailure.message.empty()) {
        const int systemError = writeFailure.error;
        run.Settle(current,
                   IsDeviceFull(systemError) ? ORBICAB_ERROR_DISK_FULL : ORBICAB_ERROR_OUTPUT,
                   writeFailure.message, currentPath, systemError);
      } else {
        run.Settle(
            current,
            ResultOf(error) == ORBICAB_ERROR_CANCELLED ? ORBICAB_ERROR_DAMAGED : ResultOf(error),
            what, currentPath);
      }
      if (run.Cancelled()) return;
      // The decoder reads a folder from its start: once one of its blocks
      // cannot be read, no later file of that folder can be reached.
      if (error.code == CabErrorDamaged || error.code == CabErrorDecompressFailed ||
          error.code == CabErrorUnknownCompression || error.code == CabErrorNoMemory)
        brokenFolders.insert(currentFolder);
    }
  }
};

// How many walks may share cabinet `c`: one when the order of the files
// decides the tree (two files of one name, a file named like another's
// directory), when the cabinet has one folder, or when its list goes on
// after a file that continues in the next cabinet.
size_t WalksFor(const Run& run, uint32_t c, unsigned threads) {
  const Cabinet& cabinet = run.archive.cabinets[c];
  if (threads <= 1 || !cabinet.listed || cabinet.info.cFolders < 2) return 1;
  bool leaves = false;
  std::set<std::string> names, directories;
  for (size_t i = 0; i < cabinet.listing.files.size(); ++i) {
    const ListedFile& file = cabinet.listing.files[i];
    bool toNext = ContinuesToNext(file.iFolder);
    if (leaves && !toNext) return 1;
    leaves = leaves || toNext;
    std::string key = LowercaseUtf8(file.name);
    for (char& ch : key)
      if (ch == '\\') ch = '/';
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      directories.insert(key.substr(0, slash));
    if (!names.insert(key).second) return 1;
  }
  for (const std::string& directory : directories)
    if (names.count(directory) != 0) return 1;
  return std::min<size_t>(threads, cabinet.info.cFolders);
}

}  // namespace

int32_t Extract(OrbicabArchive& archive, const std::string& directory,
                const OrbicabExtractOptions& options, Detail& detail) {
  Run run(archive, options);
  const size_t count = archive.entries.size();
  run.chosen.assign(count, 0);
  run.outcome.assign(count, kUnsettled);
  run.details.resize(count);
  run.directoryText = directory;

  // The destination first: nothing is chosen or written without it.
  const std::filesystem::path destination = PathFromUtf8(directory);
  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec || !std::filesystem::is_directory(destination, ec)) {
    detail.code = ORBICAB_ERROR_OPEN;
    detail.systemError = ec ? ec.value() : ENOTDIR;
    detail.file = directory;
    detail.message = "cannot create the directory " + directory + ": " +
                     (ec ? ec.message() : std::string("not a directory"));
    return detail.code;
  }
  const unsigned threads = options.threads == 0 ? parallel::DefaultJobs() : options.threads;
  run.tree = std::make_shared<OutputTree>(
      destination, (options.flags & ORBICAB_EXTRACT_KEEP_EXISTING) != 0, archive.followLinks);
  std::string message;
  if (!run.tree->Open(message)) {
    detail.code = ORBICAB_ERROR_OPEN;
    detail.systemError = errno;
    detail.file = directory;
    detail.message = message;
    return detail.code;
  }
  if (threads > 1) run.tree->FreeReplacedInBackground(std::min(threads, kMostFreeingThreads));

  for (size_t i = 0; i < count; ++i) {
    const Entry& entry = archive.entries[i];
    if (options.pattern != nullptr && !MatchPattern(options.pattern, entry.name)) continue;
    if (options.filter != nullptr &&
        options.filter(options.context, static_cast<uint32_t>(i), &entry.shown) == 0)
      continue;
    run.chosen[i] = 1;
    if (entry.shown.readable)
      run.total += entry.shown.size;
    else
      run.Settle(static_cast<int32_t>(i), ORBICAB_ERROR_MISSING_CABINET,
                 "it needs the cabinet '" + entry.missing + "', which is missing", "");
  }

  // Tells the caller what was settled, and the progress: on this thread.
  uint64_t shownBytes = ~uint64_t{0};
  auto report = [&](bool final) {
    std::deque<uint32_t> told;
    {
      std::lock_guard<std::mutex> hold(run.lock);
      told.swap(run.settled);
    }
    for (uint32_t e : told) {
      if (options.done == nullptr) continue;
      OrbicabErrorDetail d;
      run.details[e].Fill(&d);
      if (run.outcome[e] == ORBICAB_OK || run.outcome[e] == ORBICAB_KEPT) {
        d.code = run.outcome[e];
        d.entry = static_cast<int32_t>(e);
        d.cabinet = static_cast<int32_t>(archive.entries[e].cabinet);
        d.file = archive.entries[e].name.c_str();
        d.cabinetName = archive.cabinets[archive.entries[e].cabinet].display.c_str();
      }
      options.done(options.context, e, run.outcome[e], &d);
    }
    const uint64_t bytes = run.written.load(std::memory_order_relaxed);
    if (options.progress != nullptr && (bytes != shownBytes || final)) {
      shownBytes = bytes;
      if (options.progress(options.context, bytes, run.total) != 0) archive.cancel.store(true);
    }
  };
  report(false);

  std::vector<CabError> cabinetErrors(archive.cabinets.size());
  for (uint32_t c = 0; c < archive.cabinets.size() && !run.Cancelled(); ++c) {
    const size_t walks = WalksFor(run, c, threads);
    parallel::FolderClaims claims;
    std::vector<std::unique_ptr<Walk>> each;
    for (size_t i = 0; i < walks; ++i) {
      each.push_back(std::make_unique<Walk>(run, c));
      each.back()->index = i;
      each.back()->claims = walks > 1 ? &claims : nullptr;
    }
    run.walksRunning = walks;
    std::exception_ptr thrown;
    parallel::RunEach(
        walks,
        [&](size_t i) {
          try {
            each[i]->Go();
          } catch (...) {
            std::lock_guard<std::mutex> hold(run.lock);
            if (!thrown) thrown = std::current_exception();
            run.stop.store(true);
          }
          std::lock_guard<std::mutex> hold(run.lock);
          --run.walksRunning;
          run.changed.notify_all();
        },
        [&] {
          std::unique_lock<std::mutex> hold(run.lock);
          while (run.walksRunning > 0) {
            run.changed.wait_for(hold, std::chrono::milliseconds(50));
            hold.unlock();
            report(false);
            hold.lock();
          }
        });
    if (thrown) std::rethrow_exception(thrown);
    cabinetErrors[c] = each.front()->error;
  }

  // What no walk reached: cut off by a cancel or a full disk, or behind a
  // failure of the cabinet's file list.
  for (size_t i = 0; i < count; ++i) {
    if (!run.chosen[i] || run.outcome[i] != kUnsettled) continue;
    const Entry& entry = archive.entries[i];
    const CabError& why = cabinetErrors[entry.cabinet];
    if (run.Cancelled())
      run.Settle(static_cast<int32_t>(i), ORBICAB_ERROR_CANCELLED, "cancelled", "");
    else
      run.Settle(
          static_cast<int32_t>(i), why.code != CabErrorNone ? ResultOf(why) : ORBICAB_ERROR_DAMAGED,
          why.code != CabErrorNone ? DecoderText(why) : std::string("not reached by the decoder"),
          "");
  }
  report(true);

  int32_t first = -1;
  for (size_t i = 0; i < count && first < 0; ++i)
    if (run.chosen[i] && run.outcome[i] != ORBICAB_OK && run.outcome[i] != ORBICAB_KEPT)
      first = static_cast<int32_t>(i);
  if (first < 0) return ORBICAB_OK;
  detail = run.details[static_cast<size_t>(first)];
  if (run.diskFull) return ORBICAB_ERROR_DISK_FULL;
  if (archive.cancel.load()) return ORBICAB_ERROR_CANCELLED;
  return ORBICAB_ERROR_INCOMPLETE;
}

}  // namespace orbicab::archive
