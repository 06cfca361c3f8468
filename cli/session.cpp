// session.cpp: the run over orbicab's arguments: the cabinets found in each
// argument, the sets they belong to (through the archive library's walks),
// each handled once, and the messages of the run.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/shown_text.h"
#include "archive/sinks.h"
#include "cab/cab.h"
#include "cli/orbicab.h"
#include "cli/session.h"
#include "cli/stdin_spool.h"

namespace orbicab {

namespace {

// Threads that free replaced files beside the walk: each mostly waits for
// the disk, and they are started only as the work needs them.
constexpr unsigned kMostFreeingThreads = 8;

WalkOutput OutputOf(const Options& options) {
  if (options.command != Command::kExtract) return WalkOutput::kDiscard;
  return options.toStdout ? WalkOutput::kStream : WalkOutput::kFiles;
}

}  // namespace

Session::Session(const Options& options, std::ostream& out, std::ostream& err)
    : options_(options), out_(out), err_(err), walk_(walkOptions_, *this) {
  walkOptions_.output = OutputOf(options);
  walkOptions_.directory = options.directory;
  if (!options.patterns.empty()) {
    walkOptions_.select = [patterns = options.patterns](WalkEntry, const std::string& name) {
      for (const std::string& pattern : patterns)
        if (MatchPattern(pattern, name)) return true;
      return false;
    };
  }
  walkOptions_.lowercase = options.lowercase;
  walkOptions_.salvage = options.salvage;
  walkOptions_.quiet = options.quiet;
  walkOptions_.charset = options.charset;
  walkOptions_.jobs = options.jobs;
}

int Session::Run() {
  if (options_.command == Command::kExtract && options_.toStdout)
    stdoutBuffer_ = MakeStreamBuffer(out_);
  walkOptions_.stream = stdoutBuffer_.get();
  if (options_.command == Command::kExtract && !options_.toStdout && !options_.directory.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options_.directory, ec);
    if (ec || !std::filesystem::is_directory(options_.directory, ec)) {
      Message("cannot create the directory " + PathText(options_.directory) + ": " +
              (ec ? ec.message() : std::string("not a directory")));
      return kExitFailed;
    }
  }
  if (options_.command == Command::kExtract && !options_.toStdout) {
    walkOptions_.tree =
        std::make_shared<OutputTree>(options_.directory, options_.keep, options_.followLinks);
    std::string message;
    if (!walkOptions_.tree->Open(message)) {
      Message(message);
      return kExitFailed;
    }
    // With -j 1 everything happens on the one thread, in the walk's order.
    // Otherwise a replaced file is freed beside the walk: at 1 MiB a file,
    // freeing the old one (on ext4 with online discard) took half as long
    // as decoding the new one, and longer than writing it.
    if (walk_.Jobs() > 1)
      walkOptions_.tree->FreeReplacedInBackground(std::min(walk_.Jobs(), kMostFreeingThreads));
  }
  if (options_.json) BeginJson();
  for (const std::string& argument : options_.cabinets) {
    if (walk_.Stopped()) break;
    ProcessArgument(argument);
  }
  if (options_.json) EndJson();
  ReportDamaged();
  if (stdoutBuffer_ && !stdoutBuffer_->Flush()) {
    failed_ = true;
    Message("cannot write to standard output");
  }
  return failed_ || walk_.Failed() ? kExitFailed : kExitOk;
}

void Session::Fail(const std::string& cabinet, const std::string& text) {
  failed_ = true;
  Message(cabinet + ": " + text);
}

void Session::Message(const std::string& text) {
  if (progress_ != nullptr) progress_->Finish();  // redrawn by the next advance
  // Names are escaped where they are put into messages; this catches any
  // control character that reached a message some other way.
  err_ << "orbicab: " << ShownText(text) << "\n";
  err_.flush();
}

void Session::ProcessArgument(const std::string& argument) {
  if (options_.command == Command::kList) {
    ListArgument(argument);
    return;
  }
  std::filesystem::path file(argument);
  std::string message;
  if (argument == "-" && !StandardInputFile(file, message)) {
    Fail(argument, message);
    return;
  }
  std::vector<CabinetSource> sources = FindCabinets(file, message);
  if (sources.empty() || !message.empty()) Fail(argument, message);
  for (const CabinetSource& source : sources) {
    // A cabinet already handled as part of a set given earlier is not
    // handled again.
    if (visited_.count(SourceKey(source)) != 0) continue;
    if (walk_.Stopped()) break;
    ProcessSet(source);
  }
}

void Session::ProcessSet(const CabinetSource& first) {
  CabDecoder* decoder = walk_.CreateWalkDecoder(first.Display());
  if (decoder == nullptr) return;
  auto handle = [&](const Chain& chain) {
    if (!chain.missingPrev.empty() && !chain.links.empty()) {
      const std::string text = "the previous cabinet of the set, " + chain.missingPrev +
                               ": files that begin there cannot be extracted";
      Fail(chain.links.front().source.Display(), text);
    }
    for (const Link& link : chain.links) visited_.insert(SourceKey(link.source));
    CopyChain(decoder, chain);
  };
  handle(walk_.BuildChain(decoder, first, true));
  // A set that cannot be read on from its first cabinet to the one given
  // (a damaged cabinet between them) is read on from the one given as well.
  if (visited_.count(SourceKey(first)) == 0) handle(walk_.BuildChain(decoder, first, false));
  CabDecoderDestroy(decoder);
}

void Session::ReportDamaged() {
  const std::vector<DamagedFile>& damaged = walk_.Damaged();
  if (damaged.empty()) return;
  Message(std::to_string(damaged.size()) + " file" + (damaged.size() == 1 ? "" : "s") +
          " damaged or not extracted:");
  for (const DamagedFile& file : damaged) Message("  " + file.line);
}

}  // namespace orbicab
