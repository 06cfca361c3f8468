// sets.cpp: the sets that cabinets belong to: followed back through the
// previous- and then on through the next-cabinet names in the same
// directory, each cabinet listed on the way.  Reads the cabinets' headers
// and the directory they are in.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "archive/cabinet_header.h"
#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/shown_text.h"
#include "archive/walk.h"
#include "cab/cab.h"

namespace orbicab {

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

Chain Walk::BuildChain(CabDecoder* decoder, const CabinetSource& first, bool fromSetStart) {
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
      Fail(current.Display(), text, WalkProblem::kNotACabinet);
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

CabinetSource Walk::FindFirstCabinet(const CabinetSource& given, Chain& chain) {
  // Any member of a set may be given; the set is handled from its first
  // cabinet, found through the previous-cabinet names in the same directory.
  std::set<std::string> seen{SourceKey(given)};
  CabinetSource current = given;
  CabinetHeader header;
  while (seen.size() < 0xFFFF && ReadSourceHeader(current, header) && header.HasPrev()) {
    const std::string wanted =
        "'" + ShownStored(SetNameText(header.probe.prevCabinet, options_.charset.get())) + "'";
    std::optional<std::filesystem::path> file =
        IsStandardInput(given.file) ? std::nullopt
                                    : FindInDirectory(chain.directory, header.probe.prevCabinet);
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
      backHere = FindInDirectory(chain.directory, before.probe.nextCabinet);
    if (!backHere || !before.IsVersion13() || before.Fixed().setID != header.Fixed().setID ||
        static_cast<uint16_t>(before.Fixed().iCabinet + 1) != header.Fixed().iCabinet ||
        SourceKey(CabinetSource{*backHere, 0, 0, false}) != SourceKey(current)) {
      chain.missingPrev = wanted + ", is not the cabinet before it in its set";
      break;
    }
    if (!seen.insert(SourceKey(previous)).second) break;  // names that go round
    current = previous;
  }
  return current;
}

std::vector<std::string> Walk::ChainEndProblems(const Chain& chain, bool missingReported) const {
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

void Walk::ReportChainEnd(const Chain& chain, bool missingReported) {
  bool missing = !chain.missingNext.empty() && !missingReported;
  for (const std::string& problem : ChainEndProblems(chain, missingReported)) {
    Fail(chain.links.back().source.Display(), problem,
         missing ? WalkProblem::kMissingCabinet : WalkProblem::kCabinet);
    missing = false;
  }
}

}  // namespace orbicab
