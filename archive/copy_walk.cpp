// copy_walk.cpp: testing and extracting a set: the decoder's walk over its
// cabinets with the sinks that take each file's bytes (discarded, a stream,
// or a file below the destination), run again past each file that fails so
// that the others still come out.  A full disk stops the run at the first
// file it fails; other failures cost only their file.  Everything it has to
// say goes to the walk's report.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/output_tree.h"
#include "archive/shown_text.h"
#include "archive/sinks.h"
#include "archive/walk.h"
#include "cab/cab.h"
#include "parallel/background_work.h"
#include "parallel/jobs.h"
#include "platform/platform.h"

namespace orbicab {

namespace {

// Pieces (kWriteBufferSize) waiting for the writer thread, besides the one
// it writes and the one the walk fills.
constexpr size_t kPiecesWaiting = 1;
// Files finished behind the walk: at most this many wait to be settled (each
// holds a descriptor and a temporary file), written by up to this many
// threads, a file each, each with this many batches of writes waiting.
constexpr size_t kMostBehind = 16;
constexpr unsigned kMostBehindWriters = 4;
constexpr size_t kBehindBatchesWaiting = 4;

// Where a file goes, as far as telling whether two files meet goes: the
// names lowercased (the destination may not tell case apart), joined by '/'.
std::string FileKey(const std::vector<std::string>& parts) {
  std::string key;
  for (const std::string& part : parts) {
    if (!key.empty()) key += '/';
    key += LowercaseUtf8(part);
  }
  return key;
}

// The same file, or one in a directory that the other is.
bool KeysMeet(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  return longer.compare(0, shorter.size(), shorter) == 0 &&
         (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

}  // namespace

unsigned Walk::Jobs() const {
  return options_.jobs == 0 ? parallel::DefaultJobs() : options_.jobs;
}

bool Walk::CopyLinks(CabDecoder* decoder, const Chain& chain) {
  filesOk_ = 0;
  bool missingReported = false;
  for (size_t i = 0; i < chain.links.size(); ++i) {
    CopyContext context;
    context.walk = this;
    context.link = &chain.links[i];
    context.chain = &chain;
    context.reportContinued = i == 0;
    context.decoder = decoder;
    if (Cancelled()) break;
    if (!CopyLinkInParallel(context)) CopyLinkWithBlockWorkers(decoder, context);
    if (stopped_) break;
    if (context.nextMissing) {
      missingReported = true;
      break;
    }
  }
  return missingReported;
}

CabDecoder* Walk::CreateWalkDecoder(const std::string& cabinet) {
  error_ = CabError{};
  CabDecoder* decoder =
      options_.makeDecoder != nullptr ? options_.makeDecoder(&error_) : CreateDecoder(&error_);
  if (decoder == nullptr) Fail(cabinet, CabErrorMessage(CabErrorNoMemory));
  return decoder;
}

void Walk::Fail(const std::string& cabinet, const std::string& text, WalkProblem problem,
                WalkEntry entry, int systemError, int32_t decoderError) {
  failed_ = true;
  report_.Failed(entry, WalkFailure{problem, cabinet, text, systemError, decoderError});
}

WalkEntry Walk::Announced(const CopyContext& c, int index, const CabNotification* n) const {
  if (c.movedBy == 0) return WalkEntry{c.link, index};
  // In a cabinet the walk went on into with its folder: one of the files
  // listed there in that folder (marked as continued from the previous
  // cabinet or not, as writers do), found by its stored name.
  const std::vector<Link>& links = c.chain->links;
  const size_t at = static_cast<size_t>(c.link - links.data()) + c.movedBy;
  if (at >= links.size()) return WalkEntry{};
  const std::string stored = n->text1 ? n->text1 : "";
  const std::vector<ListedFile>& files = links[at].listing.files;
  for (size_t i = 0; i < files.size(); ++i)
    if (files[i].stored == stored) return WalkEntry{&links[at], static_cast<int>(i)};
  return WalkEntry{};
}

int32_t Walk::BlockHook(CabBlockHookInfo* info) {
  const CopyContext* c = static_cast<const CopyContext*>(info->userContext);
  if (c->walk->Cancelled()) return -1;
  return c->walk->options_.salvage ? SalvageBlockHook(info) : 0;
}

std::string Walk::DestinationText() const {
  return options_.directory.empty() ? std::string(".") : PathText(options_.directory);
}

void Walk::CopyLink(CabDecoder* decoder, CopyContext& context) {
  const Link& link = *context.link;
  // Each failure inside a file ends the decoder's walk; the walk is then
  // run again, passing over everything up to that file, so that the other
  // files are still extracted.  Every run gets further, so the runs end.
  for (;;) {
    context.fileIndex = 0;
    context.currentFile = -1;
    context.currentName.clear();
    context.activeCabinet = link.display.empty() ? link.source.Display() : link.display;
    context.followedFolder = false;
    context.following = false;
    context.abortReported = false;
    error_ = CabError{};
    writeFailure_ = WriteFailure{};
    context.salvage = SalvageNote{};
    context.mismatchesSeen = 0;
    context.blockBad = false;
    context.deferred = nullptr;
    context.announced = WalkEntry{};
    context.movedBy = 0;
    // Cancelling is looked at before each block, as salvage looks at each.
    CabBlockHookFn hook = options_.cancel != nullptr ? BlockHook
                          : options_.salvage         ? SalvageBlockHook
                                                     : nullptr;
    const bool walked =
        CabDecoderCopy(decoder, link.name.c_str(), "", options_.salvage ? CAB_COPY_SALVAGE : 0,
                       CopyNotifyTrampoline, hook, &context) == 1;
    // The files still behind the walk come before whatever ended it.
    context.deferred = nullptr;  // the decoder is done with it
    if (!behind_.empty()) {
      SettleBehind(context, 0);
      if (stopped_) {
        failed_ = true;
        return;
      }
    }
    if (walked) return;
    std::string what = ErrorText(error_);
    // The data of the folder could not be had from here on: the file being
    // decoded is lost with those after it, and is in the summary with them.
    const bool dataLost =
        error_.code == CabErrorDamaged || error_.code == CabErrorDecompressFailed ||
        error_.code == CabErrorUnknownCompression || error_.code == CabErrorNoMemory;
    if (context.currentFile >= 0 && context.salvage.kept) {
      NoteDamaged(context.currentFile, context.announced, context.activeCabinet,
                  context.currentName,
                  "damaged (" + (context.abortReported ? std::string("see above") : what) +
                      "): the first " + std::to_string(context.salvage.written) + " bytes are kept",
                  WalkProblem::kSalvaged, error_.code);
    } else if (!context.abortReported && !writeFailure_.message.empty()) {
      // The decoder only knows that a write failed; the sink knows why.
      OutputFailed(context, writeFailure_.message, writeFailure_.error);
    } else if (!context.abortReported) {
      const std::string why =
          what + (context.salvage.problem.empty()
                      ? std::string()
                      : "; its first bytes could not be kept: " + context.salvage.problem);
      if (context.currentFile >= 0 && dataLost)
        NoteDamaged(context.currentFile, context.announced, context.activeCabinet,
                    context.currentName, why, WalkProblem::kDamaged, error_.code);
      else if (context.currentFile >= 0)
        Fail(context.activeCabinet, "'" + context.currentName + "': " + why, WalkProblem::kCabinet,
             context.announced, 0, error_.code);
      else
        Fail(context.activeCabinet, what, WalkProblem::kCabinet, WalkEntry{context.link, -1}, 0,
             error_.code);
    }
    failed_ = true;
    if (context.parallel != nullptr) WalkNoted(context, true);
    if (stopped_ || Cancelled()) return;
    // The decoder reads a folder from its start: once one of its blocks
    // cannot be read, no later file of that folder can be reached.
    if (context.currentFile >= 0 && dataLost) context.brokenFolders.insert(context.currentFolder);
    if (context.currentFile < 0 || context.currentFile <= context.skipThrough) return;
    context.skipThrough = context.currentFile;
  }
}

// The decoder is C code built without exceptions: nothing may be thrown
// through it, so anything thrown here ends the walk as an abort.
int32_t Walk::CopyNotifyTrampoline(int32_t kind, CabNotification* n) {
  CopyContext* context = static_cast<CopyContext*>(n->userContext);
  int32_t answer;
  try {
    answer = context->walk->CopyNotify(*context, kind, n);
  } catch (const std::exception& e) {
    context->walk->Fail(
        context->activeCabinet, e.what(), WalkProblem::kCabinet,
        context->currentFile >= 0 ? context->announced : WalkEntry{context->link, -1});
    context->abortReported = true;
    answer = -1;
  }
  if (context->parallel != nullptr) WalkNoted(*context, false);
  return answer;
}

int32_t Walk::StartFile(CopyContext& c, CabNotification* n, int index) {
  const std::string stored = n->text1 ? n->text1 : "";
  std::string name, problem;
  const bool named = WrittenName(stored, n->attribs, options_.charset.get(), name, problem);
  if (!Selected(c.announced, named ? name : stored)) return 0;
  const std::string& cabinet = c.activeCabinet;
  if (!named) {
    Fail(cabinet, "'" + ShownStored(stored) + "': " + problem, WalkProblem::kName, c.announced);
    return 0;
  }
  std::unique_ptr<Sink> sink;
  if (options_.output == WalkOutput::kDiscard) {
    sink = MakeDiscardSink();
  } else if (options_.output == WalkOutput::kStream) {
    sink = MakeStreamSink(*options_.stream, options_.flushEachFile);
  } else {
    std::vector<std::string> parts = SplitName(name);
    if (!NameStaysInside(name) || parts.empty()) {
      Fail(cabinet,
           "refusing to extract '" + ShownName(name) + "': the name would leave " +
               DestinationText(),
           WalkProblem::kName, c.announced);
      return 0;
    }
#ifdef _WIN32
    for (const std::string& part : parts) {
      if (PlatformIsReservedDeviceName(part.c_str(), static_cast<uint32_t>(part.size()))) {
        Fail(cabinet,
             "refusing to extract '" + ShownName(name) + "': '" + ShownName(part) +
                 "' names a device",
             WalkProblem::kName, c.announced);
        return 0;
      }
    }
#endif
    if (options_.lowercase)
      for (std::string& part : parts) part = LowercaseUtf8(part);
    // The files behind the walk are put in place first, as -j 1 would have
    // done, when this one is written here, or would replace one of them, or
    // needs a directory where one stands (or the other way round).
    std::string key;
    bool settle = !behind_.empty();
    if (FinishesBehind(n)) {
      key = FileKey(parts);
      settle = std::any_of(behind_.begin(), behind_.end(),
                           [&key](const BehindFile& behind) { return KeysMeet(behind.key, key); });
    }
    if (settle) {
      SettleBehind(c, 0);
      if (stopped_) return -1;
    }
    std::unique_ptr<PendingFile> file;
    std::filesystem::path shown;
    std::string message;
    int error = 0;
    switch (options_.tree->Create(parts, file, shown, message, error)) {
      case OutputTree::Outcome::kCreated:
        break;
      case OutputTree::Outcome::kKept:
        report_.FileKept(c.announced, PathText(shown));
        return 0;
      case OutputTree::Outcome::kRefused:
        Fail(cabinet, "'" + ShownName(name) + "': " + message, WalkProblem::kName, c.announced);
        return 0;
      case OutputTree::Outcome::kFailed:
        c.currentName = ShownName(name);
        if (OutputFailed(c, message, error)) return -1;
        return 0;
    }
    if (!key.empty()) {
      // Written behind the walk from where the block workers decoded it,
      // and finished once the files before it are.
      std::unique_ptr<DeferredSink> deferred = MakeDeferredFileSink(
          std::move(file), n->size, writeFailure_, BehindWriter(), *kept_, behindRoom_);
      c.deferred = deferred.get();
      c.deferredKey = key;
      c.deferredEntry = c.announced;
      sink = std::move(deferred);
    } else {
      // With -j the writes of a large file are made beside the walk.  Not
      // with -f, which keeps what a failed write leaves, nor for a file
      // that goes on in the next cabinet, whose failure names the cabinet
      // being read: those fail just as with -j 1.
      std::shared_ptr<parallel::BackgroundWork> writer;
      if (Jobs() > 1 && !options_.salvage && !ContinuesToNext(n->iFolder)) {
        if (writer_ == nullptr) {
          writer_ = std::make_shared<parallel::BackgroundWork>(1, kPiecesWaiting);
          spares_ = std::make_shared<SparePieces>();
        }
        writer = writer_;
      }
      sink = MakeFileSink(std::move(file), n->size, writeFailure_, writer, spares_);
    }
    if (!options_.quiet) report_.FileStarted(c.announced, PathText(shown));
  }
  if (options_.salvage)
    sink = MakeSalvageSink(std::move(sink), n->date, n->time,
                           static_cast<uint16_t>(n->attribs & ~0x40), &c.salvage, &c.blockBad);
  c.currentFile = index;
  c.currentName = ShownName(name);
  return AddSink(std::move(sink), observer_);
}

bool Walk::NextCabinetNeedsFolder(const CopyContext& c) const {
  const std::vector<Link>& links = c.chain->links;
  size_t at = static_cast<size_t>(c.link - links.data());
  if (at + 1 >= links.size()) return false;
  for (const ListedFile& file : links[at + 1].listing.files)
    if (file.inContinuedFolder &&
        Selected(
            WalkEntry{&links[at + 1], static_cast<int>(&file - links[at + 1].listing.files.data())},
            file.name))
      return true;
  return false;
}

bool Walk::OutputFailed(CopyContext& c, const std::string& text, int error) {
  return OutputFailed(c, c.activeCabinet, c.currentName, text, error, c.announced);
}

bool Walk::OutputFailed(CopyContext& c, const std::string& cabinet, const std::string& name,
                        const std::string& text, int error, WalkEntry entry) {
  if (!IsDeviceFull(error)) {
    Fail(cabinet, "'" + name + "': " + text, WalkProblem::kOutput, entry, error);
    return false;
  }
  // When another walk stopped before this file, one walk would never have
  // come to it: it is not spoken of.
  if (c.parallel == nullptr || WalkStops(c))
    Fail(cabinet, "'" + name + "': " + text + "; extraction stopped", WalkProblem::kDiskFull, entry,
         error);
  stopped_ = true;
  c.abortReported = true;
  return true;
}

bool Walk::FinishesBehind(const CabNotification* n) const {
  // A file that goes on in the next cabinet fails naming the cabinet being
  // read, as with -j 1.
  // Once the device was found full, a file at a time, as with -j 1.
  // With a write fault set for the tests, none: the writes are counted in
  // the order of -j 1, and a file finished behind would be written on
  // another thread than the pieces of a large file after it.
  return kept_ != nullptr && !ContinuesToNext(n->iFolder) &&
         !behindRoom_.tight.load(std::memory_order_relaxed) && !HostWriteFaultSet();
}

std::shared_ptr<parallel::BackgroundWork> Walk::BehindWriter() {
  if (behindWriters_.empty()) {
    // With a write fault set for the tests, one thread, so that the writes
    // are counted in the order of -j 1.
    const unsigned writers =
        HostWriteFaultSet() ? 1 : std::clamp(Jobs() / 2, 1u, kMostBehindWriters);
    for (unsigned i = 0; i < writers; ++i)
      behindWriters_.push_back(
          std::make_shared<parallel::BackgroundWork>(1, kBehindBatchesWaiting));
  }
  return behindWriters_[nextBehindWriter_++ % behindWriters_.size()];
}

// A near full disk, with files finished behind the walk: -j 1 has one new
// copy at a time, and each rename frees the old file; here up to
// kMostBehind + 1 temporary files hold room at once.  So a write that finds
// the device full does not fail at once (sinks.h, DeferredSink): from then
// on the bytes are written by the walk, the first file in line first, the
// files after it giving back the room their temporary files took (taken
// back into memory, at most kMostGivenBack bytes a walk), and no new file
// is finished behind.  A write fails only when the first file in line
// finds the device full with nothing after it to give back: where -j 1
// would fail as well, save that much given back.
//
// Nothing waits for ever: the writers' tasks never wait for room, they copy
// what they cannot write and end, so the kept bytes (and the cells the
// block workers need to decode ahead) are released and the writers' queues
// drain; every wait of the walk (for a writer's queue, for the block
// workers' cells, for a file's writes) is then for work that ends by
// itself.  The walk is the only thread that makes room: it lands the files
// ahead itself (SettleBehind) and empties the temporary files behind after
// their writes ended, waiting on no thread that waits for it.  The tree's
// wait for other jobs' landings returns at once: the block workers serve a
// walk that is alone.
constexpr size_t kMostGivenBack = size_t{64} << 20;

void Walk::SetUpBehindRoom(CopyContext& c) {
  behindRoom_.tight.store(false, std::memory_order_relaxed);
  giveBackBudget_ = kMostGivenBack;
  behindRoom_.settleAhead = [this, &c] {
    SettleBehind(c, 0);
    return !stopped_;
  };
  // During SettleBehind the first file is out of behind_: every file left
  // there, and the one the walk is on, comes after it.
  behindRoom_.giveBack = [this, &c] {
    bool given = false;
    for (BehindFile& later : behind_) given = later.sink->GiveBack(giveBackBudget_) || given;
    if (c.deferred != nullptr) given = c.deferred->GiveBack(giveBackBudget_) || given;
    if (given) behindRoom_.givenBack.fetch_add(1, std::memory_order_relaxed);
    return given;
  };
}

void Walk::SettleBehind(CopyContext& c, size_t most) {
  while (!behind_.empty() && (behind_.size() > most || behind_.front().sink->WritesMade())) {
    BehindFile file = std::move(behind_.front());
    behind_.pop_front();
    // What the walk said before it left the file goes out, then the
    // file's outcome, as -j 1 says it when the walk leaves the file.
    report_.HoldOpen();
    const WriteFailure walking = writeFailure_;  // the walk's own file's, if it failed
    writeFailure_ = WriteFailure{};
    std::string message;
    bool stop = false;
    if (file.sink->Finish(file.date, file.time, file.attribs, message)) {
      ++filesOk_;
      report_.FileDone(file.entry, message);
    } else {
      stop = OutputFailed(c, file.cabinet, file.name, message, writeFailure_.error, file.entry);
    }
    writeFailure_ = walking;
    if (!stop) {
      report_.HoldClose();
      continue;
    }
    // The disk is full: -j 1 stops right here.
    report_.HoldDrop();
    damaged_.resize(file.damagedBefore);
    for (BehindFile& later : behind_) later.sink->Abandon();
    behind_.clear();
  }
}

int32_t Walk::CopyNotify(CopyContext& c, int32_t kind, CabNotification* n) {
  switch (kind) {
    case CabNotifyContinuedFile: {
      int index = c.fileIndex++;
      bool fresh = index > c.seenThrough;
      if (fresh) c.seenThrough = index;
      c.announced = Announced(c, index, n);
      const std::string name =
          NameOrStored(n->text1 ? n->text1 : "", n->attribs, options_.charset.get());
      if (c.reportContinued && fresh && Selected(c.announced, name) &&
          (c.parallel == nullptr || WalkTakes(c, n, true))) {
        std::string previous = SetNameText(n->text2 ? n->text2 : "", options_.charset.get());
        Fail(c.activeCabinet,
             "'" + ShownName(name) + "' " +
                 (ContinuesFromPrevious(n->iFolder)
                      ? "begins in the previous cabinet"
                      : "lies in a folder that begins in the previous cabinet") +
                 " ('" + ShownStored(previous) + "'), which cannot be read; it cannot be extracted",
             WalkProblem::kMissingCabinet, c.announced);
      }
      return 0;
    }
    case CabNotifyFileStart: {
      c.deferred = nullptr;
      if (!behind_.empty()) {
        SettleBehind(c, kMostBehind - 1);
        if (stopped_) return -1;
      }
      int index = c.fileIndex++;
      c.announced = Announced(c, index, n);
      if (index > c.seenThrough) c.seenThrough = index;
      if (Cancelled()) return -1;
      if (c.parallel != nullptr && !WalkTakes(c, n, false)) return 0;
      if (index <= c.skipThrough) return 0;
      if (c.parallel != nullptr && WalkPastStop(c, index)) {
        // Another walk found the disk full before this file.
        stopped_ = true;
        c.abortReported = true;
        return -1;
      }
      // Files continued into or from the next cabinet, and those of the
      // folder followed there, are in this cabinet's last folder.
      c.currentFolder = n->iFolder >= kContinuedFromPrevious || c.followedFolder
                            ? c.link->info.cFolders - 1
                            : n->iFolder;
      if (c.brokenFolders.count(c.currentFolder) != 0) {
        const std::string name =
            NameOrStored(n->text1 ? n->text1 : "", n->attribs, options_.charset.get());
        if (index > c.reportedThrough && Selected(c.announced, name))
          NoteDamaged(index, c.announced, c.activeCabinet, ShownName(name),
                      "not extracted: it lies after a damaged data block of its folder");
        c.reportedThrough = std::max(c.reportedThrough, index);
        return 0;
      }
      int32_t answer = StartFile(c, n, index);
      if (answer != 0 || !ContinuesToNext(n->iFolder) || !NextCabinetNeedsFolder(c)) return answer;
      // Files that begin in the next cabinet inside this folder can only be
      // reached through this file's bytes.
      c.currentFile = index;
      c.currentName =
          ShownName(NameOrStored(n->text1 ? n->text1 : "", n->attribs, options_.charset.get()));
      c.following = true;
      return AddSink(MakeDiscardSink(), observer_);
    }
    case CabNotifyFileDone: {
      if (c.deferred != nullptr) {
        SettleBehind(c, kMostBehind);
        if (stopped_) {
          IoClose(n->fileHandle);  // abandoned: -j 1 never got this far
          return 0;
        }
        std::unique_ptr<Sink> sink = TakeSink(n->fileHandle);
        DeferredSink* deferred = c.deferred;
        c.deferred = nullptr;
        c.currentFile = -1;
        if (sink.get() != deferred) return 0;  // not the file it started
        sink.release();
        deferred->Hand();
        behind_.push_back(BehindFile{std::unique_ptr<DeferredSink>(deferred), n->date, n->time,
                                     n->attribs, c.activeCabinet, c.currentName, c.deferredKey,
                                     c.deferredEntry, damaged_.size()});
        report_.HoldMark();
        return 1;
      }
      if (c.parallel != nullptr && WalkPastStop(c, c.currentFile)) {
        IoClose(n->fileHandle);  // abandoned: another walk found the disk full before it
        c.currentFile = -1;
        stopped_ = true;
        c.abortReported = true;
        return 0;
      }
      std::string message;
      if (c.following) {
        c.following = false;
        c.currentFile = -1;
        FinishSink(n->fileHandle, n->date, n->time, n->attribs, message);
        return 1;
      }
      bool mismatch = options_.salvage && c.salvage.badChecksum;
      bool finished = FinishSink(n->fileHandle, n->date, n->time, n->attribs, message);
      int entry = c.currentFile;
      c.currentFile = -1;
      if (finished) {
        if (mismatch)
          NoteDamaged(entry, c.announced, c.activeCabinet, c.currentName,
                      "damaged: a data block's checksum does not match; kept as decoded",
                      WalkProblem::kSalvaged);
        else
          ++filesOk_;
        report_.FileDone(c.announced, message);
        return 1;
      }
      // A full disk ends the walk here (the answer 0 leaves the handle
      // closed); any other failure costs only this file.
      int error = writeFailure_.error;
      writeFailure_ = WriteFailure{};  // reported here, not again for a later failure
      if (OutputFailed(c, c.activeCabinet, c.currentName, message, error, c.announced)) return 0;
      return 1;
    }
    case CabNotifyNeedCabinet: {
      std::string next = n->text1 ? n->text1 : "";
      std::string what = "'" + c.currentName + "' continues in the next cabinet, '" +
                         ShownStored(SetNameText(next, options_.charset.get())) + "', ";
      c.abortReported = true;
      if (n->errorCode != CabErrorNone) {
        c.nextMissing = true;
        Fail(c.activeCabinet, what + "which cannot be used: " + CabErrorMessage(n->errorCode),
             WalkProblem::kMissingCabinet, c.announced);
        return -1;
      }
      const size_t at = static_cast<size_t>(c.link - c.chain->links.data()) + c.movedBy;
      std::optional<std::filesystem::path> file = c.chain->closed && at + 1 >= c.chain->links.size()
                                                      ? std::nullopt
                                                      : FindInDirectory(c.chain->directory, next);
      if (!file) {
        c.nextMissing = true;
        Fail(c.activeCabinet, what + "which is missing", WalkProblem::kMissingCabinet, c.announced);
        return -1;
      }
      std::string prefix = DirectoryPrefix(c.chain->directory);
      if (n->text3 == nullptr || prefix.size() >= 257) return -1;
      memcpy(n->text3, prefix.c_str(), prefix.size() + 1);
      c.activeCabinet = PathText(*file);
      c.followedFolder = true;
      ++c.movedBy;
      c.abortReported = false;
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace orbicab
