// extract.cpp: `orbicab test` and `orbicab extract`: the decoder's walk over
// a set with the sinks that take each file's bytes (discarded, standard
// output, or a file below the destination).
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "cab/cab.h"
#include "cli/cabinet_io.h"
#include "cli/host_file.h"
#include "cli/names.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/sinks.h"

namespace orbicab {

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
    if (!CopyLinkInParallel(context)) CopyLink(decoder, context);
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
    out_ << chain.links.front().source.Display() << ": " << filesOk_ << " file"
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
    if (CabDecoderCopy(decoder, link.name.c_str(), "", 0, CopyNotifyTrampoline, nullptr,
                       &context) == 1)
      return;
    if (!context.abortReported) {
      std::string what = ErrorText(error_);
      if (context.currentFile >= 0)
        Fail(context.activeCabinet, "'" + context.currentName + "': " + what);
      else
        Fail(context.activeCabinet, what);
    }
    failed_ = true;
    if (context.parallel != nullptr) WalkNoted(context, true);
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
  std::string name = CabNameToUtf8(n->text1 ? n->text1 : "", n->attribs);
  if (!Selected(name)) return 0;
  const std::string& cabinet = c.activeCabinet;
  std::unique_ptr<Sink> sink;
  if (options_.command == Command::kTest) {
    sink = MakeDiscardSink();
  } else if (options_.toStdout) {
    sink = MakeStreamSink(*stdoutBuffer_);
  } else {
    std::vector<std::string> parts = SplitName(name);
    if (!NameStaysInside(name) || parts.empty()) {
      Fail(cabinet,
           "refusing to extract '" + name + "': the name would leave " + DestinationText());
      return 0;
    }
    std::filesystem::path path = options_.directory;
    for (const std::string& part : parts)
      path /= PathFromUtf8(options_.lowercase ? LowercaseUtf8(part) : part);
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      Fail(cabinet, "'" + name + "': cannot create the directory " + PathText(path.parent_path()) +
                        ": " + ec.message());
      return 0;
    }
    std::string message;
    sink = MakeFileSink(path, static_cast<uint32_t>(n->size), message);
    if (!sink) {
      Fail(cabinet, "'" + name + "': " + message);
      return 0;
    }
    out_ << "  extracting " << PathText(path) << "\n";
  }
  c.currentFile = index;
  c.currentName = name;
  return AddSink(std::move(sink));
}

int32_t Session::CopyNotify(CopyContext& c, int32_t kind, CabNotification* n) {
  switch (kind) {
    case CabNotifyContinuedFile: {
      int index = c.fileIndex++;
      bool fresh = index > c.seenThrough;
      if (fresh) c.seenThrough = index;
      std::string name = CabNameToUtf8(n->text1 ? n->text1 : "", n->attribs);
      if (c.reportContinued && fresh && Selected(name) &&
          (c.parallel == nullptr || WalkTakes(c, n, true))) {
        Fail(c.activeCabinet, "'" + name + "' begins in an earlier cabinet ('" +
                                  Cp1252ToUtf8(n->text2 ? n->text2 : "") +
                                  "'), which was not given; it cannot be extracted");
      }
      return 0;
    }
    case CabNotifyFileStart: {
      int index = c.fileIndex++;
      if (index > c.seenThrough) c.seenThrough = index;
      if (c.parallel != nullptr && !WalkTakes(c, n, false)) return 0;
      if (index <= c.skipThrough) return 0;
      return StartFile(c, n, index);
    }
    case CabNotifyFileDone: {
      std::string message;
      if (FinishSink(n->fileHandle, n->date, n->time, n->attribs, message))
        ++filesOk_;
      else
        Fail(c.activeCabinet, "'" + c.currentName + "': " + message);
      c.currentFile = -1;
      return 1;
    }
    case CabNotifyNeedCabinet: {
      std::string next = n->text1 ? n->text1 : "";
      std::string what =
          "'" + c.currentName + "' continues in the next cabinet, '" + Cp1252ToUtf8(next) + "', ";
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
