// extract.cpp: `orbicab test` and `orbicab extract`: the decoder's walk over
// a set with the sinks that take each file's bytes (discarded, standard
// output, or a file below the destination).  A full disk stops the run at
// the first file it fails; other failures cost only their file.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "cab/cab.h"
#include "cli/cabinet_io.h"
#include "cli/host_file.h"
#include "cli/names.h"
#include "cli/output_tree.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/shown_text.h"
#include "cli/sinks.h"
#include "parallel/background_work.h"
#include "parallel/jobs.h"
#include "platform/platform.h"

namespace orbicab {

namespace {

// Pieces of 1 MiB waiting for the writer thread, besides the one it writes
// and the one the walk fills.
constexpr size_t kPiecesWaiting = 1;

}  // namespace

unsigned Session::Jobs() const {
  return options_.jobs == 0 ? parallel::DefaultJobs() : options_.jobs;
}

void Session::CopyChain(CabDecoder* decoder, const Chain& chain) {
  uint64_t total = 0;
  for (const Link& link : chain.links)
    for (const ListedFile& file : link.listing.files)
      if (!file.continuedFromPrevious && Selected(file.name)) total += file.size;
  Progress progress(err_, total, options_.progress);
  SetByteObserver(&progress);
  progress_ = &progress;
  filesOk_ = 0;
  bool failedBefore = failed_;
  failed_ = false;
  bool missingReported = false;
  for (size_t i = 0; i < chain.links.size(); ++i) {
    CopyContext context;
    context.session = this;
    context.link = &chain.links[i];
    context.chain = &chain;
    context.reportContinued = i == 0;
    context.decoder = decoder;
    if (!CopyLinkInParallel(context)) CopyLinkWithBlockWorkers(decoder, context);
    if (stopped_) break;
    if (context.nextMissing) {
      missingReported = true;
      break;
    }
  }
  progress.Finish();
  SetByteObserver(nullptr);
  progress_ = nullptr;
  ReportChainEnd(chain, missingReported);
  if (options_.command == Command::kTest && !chain.links.empty()) {
    out_ << ListedPath(chain.links.front().source.Display()) << ": " << filesOk_ << " file"
         << (filesOk_ == 1 ? "" : "s") << " OK"
         << (failed_ ? ", not everything could be tested" : "") << "\n";
  }
  failed_ = failed_ || failedBefore;
}

void Session::CopyLink(CabDecoder* decoder, CopyContext& context) {
  const Link& link = *context.link;
  // Each failure inside a file ends the decoder's walk; the walk is then
  // run again, passing over everything up to that file, so that the other
  // files are still extracted.  Every run gets further, so the runs end.
  for (;;) {
    context.fileIndex = 0;
    context.currentFile = -1;
    context.currentName.clear();
    context.activeCabinet = link.source.Display();
    context.abortReported = false;
    error_ = CabError{};
    writeFailure_ = WriteFailure{};
    context.salvage = SalvageNote{};
    context.mismatchesSeen = 0;
    context.blockBad = false;
    if (CabDecoderCopy(decoder, link.name.c_str(), "", options_.salvage ? CAB_COPY_SALVAGE : 0,
                       CopyNotifyTrampoline, options_.salvage ? SalvageBlockHook : nullptr,
                       &context) == 1)
      return;
    std::string what = ErrorText(error_);
    if (context.currentFile >= 0 && context.salvage.kept) {
      NoteDamaged(context.currentFile, context.activeCabinet, context.currentName,
                  "damaged (" + (context.abortReported ? std::string("see above") : what) +
                      "): the first " + std::to_string(context.salvage.written) +
                      " bytes are kept");
    } else if (!context.abortReported && !writeFailure_.message.empty()) {
      // The decoder only knows that a write failed; the sink knows why.
      OutputFailed(context, writeFailure_.message, writeFailure_.error);
    } else if (!context.abortReported) {
      if (context.currentFile >= 0)
        Fail(context.activeCabinet,
             "'" + context.currentName + "': " + what +
                 (context.salvage.problem.empty()
                      ? std::string()
                      : "; its first bytes could not be kept: " + context.salvage.problem));
      else
        Fail(context.activeCabinet, what);
    }
    failed_ = true;
    if (context.parallel != nullptr) WalkNoted(context, true);
    if (stopped_) return;
    // The decoder reads a folder from its start: once one of its blocks
    // cannot be read, no later file of that folder can be reached.
    if (context.currentFile >= 0 &&
        (error_.code == CabErrorDamaged || error_.code == CabErrorDecompressFailed ||
         error_.code == CabErrorUnknownCompression || error_.code == CabErrorNoMemory))
      context.brokenFolders.insert(context.currentFolder);
    if (context.currentFile < 0 || context.currentFile <= context.skipThrough) return;
    context.skipThrough = context.currentFile;
  }
}

// The decoder is C code built without exceptions: nothing may be thrown
// through it, so anything thrown here ends the walk as an abort.
int32_t Session::CopyNotifyTrampoline(int32_t kind, CabNotification* n) {
  CopyContext* context = static_cast<CopyContext*>(n->userContext);
  int32_t answer;
  try {
    answer = context->session->CopyNotify(*context, kind, n);
  } catch (const std::exception& e) {
    context->session->Fail(context->activeCabinet, e.what());
    context->abortReported = true;
    answer = -1;
  }
  if (context->parallel != nullptr) WalkNoted(*context, false);
  return answer;
}

int32_t Session::StartFile(CopyContext& c, CabNotification* n, int index) {
  const std::string stored = n->text1 ? n->text1 : "";
  std::string name, problem;
  const bool named = WrittenName(stored, n->attribs, options_.charset.get(), name, problem);
  if (!Selected(named ? name : stored)) return 0;
  const std::string& cabinet = c.activeCabinet;
  if (!named) {
    Fail(cabinet, "'" + ShownName(stored) + "': " + problem);
    return 0;
  }
  std::unique_ptr<Sink> sink;
  if (options_.command == Command::kTest) {
    sink = MakeDiscardSink();
  } else if (options_.toStdout) {
    sink = MakeStreamSink(*stdoutBuffer_);
  } else {
    std::vector<std::string> parts = SplitName(name);
    if (!NameStaysInside(name) || parts.empty()) {
      Fail(cabinet, "refusing to extract '" + ShownName(name) + "': the name would leave " +
                        DestinationText());
      return 0;
    }
#ifdef _WIN32
    for (const std::string& part : parts) {
      if (PlatformIsReservedDeviceName(part.c_str(), static_cast<uint32_t>(part.size()))) {
        Fail(cabinet, "refusing to extract '" + ShownName(name) + "': '" + ShownName(part) +
                          "' names a device");
        return 0;
      }
    }
#endif
    if (options_.lowercase)
      for (std::string& part : parts) part = LowercaseUtf8(part);
    std::unique_ptr<PendingFile> file;
    std::filesystem::path shown;
    std::string message;
    int error = 0;
    switch (tree_->Create(parts, file, shown, message, error)) {
      case OutputTree::Outcome::kCreated:
        break;
      case OutputTree::Outcome::kKept:
        out_ << "  keeping " << PathText(shown) << ", which exists\n";
        return 0;
      case OutputTree::Outcome::kRefused:
        Fail(cabinet, "'" + ShownName(name) + "': " + message);
        return 0;
      case OutputTree::Outcome::kFailed:
        c.currentName = ShownName(name);
        if (OutputFailed(c, message, error)) return -1;
        return 0;
    }
    // With -j the writes of a large file are made beside the walk.  Not
    // with -f, which keeps what a failed write leaves, nor for a file that
    // goes on in the next cabinet, whose failure names the cabinet being
    // read: those fail just as with -j 1.
    std::shared_ptr<parallel::BackgroundWork> writer;
    if (Jobs() > 1 && !options_.salvage && !ContinuesToNext(n->iFolder)) {
      if (writer_ == nullptr)
        writer_ = std::make_shared<parallel::BackgroundWork>(1, kPiecesWaiting);
      writer = writer_;
    }
    sink = MakeFileSink(std::move(file), n->size, writeFailure_, writer);
    out_ << "  extracting " << ListedPath(PathText(shown)) << "\n";
  }
  if (options_.salvage)
    sink = MakeSalvageSink(std::move(sink), n->date, n->time,
                           static_cast<uint16_t>(n->attribs & ~0x40), &c.salvage, &c.blockBad);
  c.currentFile = index;
  c.currentName = ShownName(name);
  return AddSink(std::move(sink));
}

bool Session::OutputFailed(CopyContext& c, const std::string& text, int error) {
  if (!IsDeviceFull(error)) {
    Fail(c.activeCabinet, "'" + c.currentName + "': " + text);
    return false;
  }
  Fail(c.activeCabinet, "'" + c.currentName + "': " + text + "; extraction stopped");
  stopped_ = true;
  c.abortReported = true;
  return true;
}

int32_t Session::CopyNotify(CopyContext& c, int32_t kind, CabNotification* n) {
  switch (kind) {
    case CabNotifyContinuedFile: {
      int index = c.fileIndex++;
      bool fresh = index > c.seenThrough;
      if (fresh) c.seenThrough = index;
      const std::string name =
          NameOrStored(n->text1 ? n->text1 : "", n->attribs, options_.charset.get());
      if (c.reportContinued && fresh && Selected(name) &&
          (c.parallel == nullptr || WalkTakes(c, n, true))) {
        std::string previous = SetNameText(n->text2 ? n->text2 : "", options_.charset.get());
        Fail(c.activeCabinet, "'" + ShownName(name) + "' begins in the previous cabinet ('" +
                                  ShownName(previous) +
                                  "'), which cannot be read; it cannot be extracted");
      }
      return 0;
    }
    case CabNotifyFileStart: {
      int index = c.fileIndex++;
      if (index > c.seenThrough) c.seenThrough = index;
      if (c.parallel != nullptr && !WalkTakes(c, n, false)) return 0;
      if (index <= c.skipThrough) return 0;
      // Files continued into or from the next cabinet are in this
      // cabinet's last folder.
      c.currentFolder =
          n->iFolder >= kContinuedFromPrevious ? c.link->info.cFolders - 1 : n->iFolder;
      if (c.brokenFolders.count(c.currentFolder) != 0) {
        const std::string name =
            NameOrStored(n->text1 ? n->text1 : "", n->attribs, options_.charset.get());
        if (index > c.reportedThrough && Selected(name))
          NoteDamaged(index, c.activeCabinet, ShownName(name),
                      "not extracted: it lies after a damaged data block of its folder");
        c.reportedThrough = std::max(c.reportedThrough, index);
        return 0;
      }
      return StartFile(c, n, index);
    }
    case CabNotifyFileDone: {
      std::string message;
      bool mismatch = options_.salvage && c.salvage.badChecksum;
      bool finished = FinishSink(n->fileHandle, n->date, n->time, n->attribs, message);
      int entry = c.currentFile;
      c.currentFile = -1;
      if (finished) {
        if (mismatch)
          NoteDamaged(entry, c.activeCabinet, c.currentName,
                      "damaged: a data block's checksum does not match; kept as decoded");
        else
          ++filesOk_;
        if (!message.empty()) out_ << "  " << message << "\n";  // kept after all
        return 1;
      }
      // A full disk ends the walk here (the answer 0 leaves the handle
      // closed); any other failure costs only this file.
      int error = writeFailure_.error;
      writeFailure_ = WriteFailure{};  // reported here, not again for a later failure
      if (OutputFailed(c, message, error)) return 0;
      return 1;
    }
    case CabNotifyNeedCabinet: {
      std::string next = n->text1 ? n->text1 : "";
      std::string what = "'" + c.currentName + "' continues in the next cabinet, '" +
                         ShownName(SetNameText(next, options_.charset.get())) + "', ";
      c.abortReported = true;
      if (n->errorCode != CabErrorNone) {
        c.nextMissing = true;
        Fail(c.activeCabinet, what + "which cannot be used: " + CabErrorMessage(n->errorCode));
        return -1;
      }
      std::optional<std::filesystem::path> file = FindInDirectory(c.chain->directory, next);
      if (!file) {
        c.nextMissing = true;
        Fail(c.activeCabinet, what + "which is missing");
        return -1;
      }
      std::string prefix = DirectoryPrefix(c.chain->directory);
      if (n->text3 == nullptr || prefix.size() >= 257) return -1;
      memcpy(n->text3, prefix.c_str(), prefix.size() + 1);
      c.activeCabinet = PathText(*file);
      c.abortReported = false;
      return 0;
    }
    default:
      return 0;
  }
}

}  // namespace orbicab
