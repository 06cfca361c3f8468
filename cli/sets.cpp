// sets.cpp: the run over orbicab's arguments: the cabinets found in each
// argument, the sets they belong to (followed back through the previous- and
// then on through the next-cabinet names in the same directory), and the
// messages of the run.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "cab/cab.h"
#include "cli/cabinet_header.h"
#include "cli/cabinet_io.h"
#include "cli/host_file.h"
#include "cli/names.h"
#include "cli/orbicab.h"
#include "cli/progress.h"
#include "cli/session.h"
#include "cli/shown_text.h"
#include "cli/sinks.h"
#include "cli/stdin_spool.h"

namespace orbicab {

// Threads that free replaced files beside the walk: each mostly waits for
// the disk, and they are started only as the work needs them.
constexpr unsigned kMostFreeingThreads = 8;

std::string ErrorText(const CabError& error) {
  std::string text = CabErrorMessage(error.code);
  if (error.code == CabErrorBadVersion) {
    text += " (version " + std::to_string((error.detail >> 8) & 0xFF) + "." +
            std::to_string(error.detail & 0xFF) + ")";
  }
  return text;
}

std::string SourceKey(const CabinetSource& source) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(source.file, ec);
  if (ec) canonical = std::filesystem::absolute(source.file, ec);
  std::string key = PathText(canonical) + "@" + std::to_string(source.offset);
#ifdef _WIN32
  key = LowercaseUtf8(key);  // Windows names match without regard to case
#endif
  return key;
}

namespace {

// How a missing member of the set of `source` is reported.
std::string MissingText(const CabinetSource& source) {
  return IsStandardInput(source.file) ? ", is not looked for beside standard input"
                                      : ", is missing";
}

}  // namespace

int Session::Run() {
  if (options_.command == Command::kExtract && options_.toStdout)
    stdoutBuffer_ = MakeStreamBuffer(out_);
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
    tree_ = std::make_shared<OutputTree>(options_.directory, options_.keep, options_.followLinks);
    std::string message;
    if (!tree_->Open(message)) {
      Message(message);
      return kExitFailed;
    }
    // With -j 1 everything happens on the one thread, in the walk's order.
    // Otherwise a replaced file is freed beside the walk: at 1 MiB a file,
    // freeing the old one (on ext4 with online discard) took half as long
    // as decoding the new one, and longer than writing it.
    if (Jobs() > 1) tree_->FreeReplacedInBackground(std::min(Jobs(), kMostFreeingThreads));
  }
  if (options_.json) BeginJson();
  for (const std::string& argument : options_.cabinets) {
    if (stopped_) break;
    ProcessArgument(argument);
  }
  if (options_.json) EndJson();
  ReportDamaged();
  if (stdoutBuffer_ && !stdoutBuffer_->Flush()) {
    failed_ = true;
    Message("cannot write to standard output");
  }
  ForgetSources();
  return failed_ ? kExitFailed : kExitOk;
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

bool Session::Selected(const std::string& name) const {
  if (options_.patterns.empty()) return true;
  for (const std::string& pattern : options_.patterns)
    if (MatchPattern(pattern, name)) return true;
  return false;
}

std::string Session::DestinationText() const {
  return options_.directory.empty() ? std::string(".") : PathText(options_.directory);
}

void Session::ProcessArgument(const std::string& argument) {
  std::filesystem::path file(argument);
  std::string message;
  if (argument == "-" && !StandardInputFile(file, message)) {
    Fail(argument, message);
    return;
  }
  std::vector<CabinetSource> sources = FindCabinets(file, message);
  if (sources.empty() || !message.empty()) Fail(argument, message);
  // A message with a cabinet found is about that one cabinet (a damaged
  // header at the file's start).
  if (sources.empty())
    JsonInputError(argument, message);
  else if (!message.empty())
    JsonCabinetError(sources.front(), message);
  for (const CabinetSource& source : sources) {
    // A cabinet already handled as part of a set given earlier is not
    // handled again.
    if (visited_.count(SourceKey(source)) != 0) continue;
    if (stopped_) break;
    ProcessSet(source);
  }
}

Chain Session::BuildChain(CabDecoder* decoder, const CabinetSource& first, bool fromSetStart) {
  Chain chain;
  chain.directory = first.file.parent_path();
  std::set<std::string> inChain;
  CabinetSource current = fromSetStart ? FindFirstCabinet(first, chain) : first;
  for (;;) {
    std::string key = SourceKey(current);
    if (!inChain.insert(key).second) {
      chain.loopsBackTo = current.Display();
      break;
    }
    Link link;
    link.source = current;
    if (!ReadCabinetInfo(current, link.info)) {
      const std::string text = chain.links.empty()
                                   ? std::string("not a cabinet")
                                   : "not a cabinet, but named as the next cabinet of " +
                                         chain.links.back().source.Display();
      Fail(current.Display(), text);
      JsonInputError(current.Display(), text);
      break;
    }
    link.name = RegisterSource(current);
    link.listing.charset = options_.charset.get();
    error_ = CabError{};
    link.listed =
        CabDecoderCopy(decoder, link.name.c_str(), "", 0, ListNotify, nullptr, &link.listing) == 1;
    link.listError = error_;
    chain.links.push_back(std::move(link));
    const Link& last = chain.links.back();
    if (!last.listed || last.info.hasNext == 0 || chain.links.size() >= 0xFFFF) break;
    // Standard input has no directory to look in.
    std::optional<std::filesystem::path> next =
        IsStandardInput(first.file) ? std::nullopt
                                    : FindInDirectory(chain.directory, last.listing.nextCabinet);
    if (!next) {
      chain.missingNext = last.listing.nextCabinet;
      break;
    }
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(*next, ec);
    if (ec) {
      chain.missingNext = last.listing.nextCabinet;
      break;
    }
    current = CabinetSource{*next, 0, static_cast<int64_t>(size), false};
  }
  return chain;
}

CabinetSource Session::FindFirstCabinet(const CabinetSource& given, Chain& chain) {
  // Any member of a set may be given; the set is handled from its first
  // cabinet, found through the previous-cabinet names in the same directory.
  std::set<std::string> seen{SourceKey(given)};
  CabinetSource current = given;
  CabinetHeader header;
  while (seen.size() < 0xFFFF && ReadSourceHeader(current, header) && header.HasPrev()) {
    const std::string wanted =
        "'" + ShownStored(SetNameText(header.prevCabinet, options_.charset.get())) + "'";
    std::optional<std::filesystem::path> file =
        IsStandardInput(given.file) ? std::nullopt
                                    : FindInDirectory(chain.directory, header.prevCabinet);
    std::error_code ec;
    uintmax_t size = file ? std::filesystem::file_size(*file, ec) : 0;
    if (!file || ec) {
      chain.missingPrev = wanted + MissingText(given);
      break;
    }
    CabinetSource previous{*file, 0, static_cast<int64_t>(size), false};
    // The cabinet before must name this one as its next, so that the set
    // read on from the first cabinet comes back here.
    CabinetHeader before;
    std::optional<std::filesystem::path> backHere;
    if (ReadSourceHeader(previous, before) && before.HasNext())
      backHere = FindInDirectory(chain.directory, before.nextCabinet);
    if (!backHere || !before.IsVersion13() || before.setID != header.setID ||
        static_cast<uint16_t>(before.iCabinet + 1) != header.iCabinet ||
        SourceKey(CabinetSource{*backHere, 0, 0, false}) != SourceKey(current)) {
      chain.missingPrev = wanted + ", is not the cabinet before it in its set";
      break;
    }
    if (!seen.insert(SourceKey(previous)).second) break;  // names that go round
    current = previous;
  }
  return current;
}

void Session::ProcessSet(const CabinetSource& first) {
  error_ = CabError{};
  CabDecoder* decoder = CreateDecoder(&error_);
  if (decoder == nullptr) {
    Fail(first.Display(), CabErrorMessage(CabErrorNoMemory));
    return;
  }
  auto handle = [&](const Chain& chain) {
    if (!chain.missingPrev.empty() && !chain.links.empty()) {
      const std::string text = "the previous cabinet of the set, " + chain.missingPrev +
                               ": files that begin there cannot be extracted";
      Fail(chain.links.front().source.Display(), text);
      JsonCabinetError(chain.links.front().source, text);
    }
    for (const Link& link : chain.links) visited_.insert(SourceKey(link.source));
    if (options_.command == Command::kList)
      ListChain(decoder, chain);
    else
      CopyChain(decoder, chain);
  };
  handle(BuildChain(decoder, first, true));
  // A set that cannot be read on from its first cabinet to the one given
  // (a damaged cabinet between them) is read on from the one given as well.
  if (visited_.count(SourceKey(first)) == 0) handle(BuildChain(decoder, first, false));
  CabDecoderDestroy(decoder);
}

std::vector<std::string> Session::ChainEndProblems(const Chain& chain, bool missingReported) const {
  std::vector<std::string> problems;
  if (chain.links.empty()) return problems;
  if (!chain.missingNext.empty() && !missingReported)
    problems.push_back("the next cabinet of the set, '" +
                       ShownStored(SetNameText(chain.missingNext, options_.charset.get())) + "'" +
                       MissingText(chain.links.back().source));
  if (!chain.loopsBackTo.empty())
    problems.push_back("the next cabinet named, " + chain.loopsBackTo + ", was already read");
  return problems;
}

void Session::ReportChainEnd(const Chain& chain, bool missingReported) {
  for (const std::string& problem : ChainEndProblems(chain, missingReported))
    Fail(chain.links.back().source.Display(), problem);
}

}  // namespace orbicab
