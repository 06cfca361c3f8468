// archive_sets.cpp: the cabinets of a file on disk and the sets they belong
// to, for OrbicabOpenPath.
//
// The search for cabinets inside a file and the walk of a set from any of its
// members are orbicab's own (archive/cabinet_io.h's FindCabinets, sets.cpp's
// chains); this unit runs them as orbicab's set handling does, for every
// cabinet found, and files what they find and what they say as the archive's
// cabinets and problems.  Touches the files it reads, nothing else.
#include <errno.h>

#include <set>
#include <system_error>

#include "archive/archive.h"
#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/shown_text.h"
#include "archive/walk.h"

namespace orbicab {

namespace {

// What the walk of the sets says beyond the chains themselves (a next
// cabinet that is no cabinet), one problem each.
class SetProblems : public WalkReport {
 public:
  void FileStarted(WalkEntry, const std::string&) override {}
  void FileKept(WalkEntry, const std::string&) override {}
  void FileDone(WalkEntry, const std::string&) override {}
  void Failed(WalkEntry, const WalkFailure& failure) override {
    said.push_back(ShownText(failure.cabinet + ": " + failure.text));
    failures.push_back(failure);
  }
  void Progressed(uint64_t) override {}
  std::vector<std::string> said;
  std::vector<WalkFailure> failures;  // the same, as said
};

// A chain of a set, with what orbicab says while it is found (before the
// set is shown) and at its end (after it, about its last cabinet).
struct SaidChain {
  Chain chain;
  std::vector<WalkFailure> said;
  std::vector<std::string> atEnd;
};

// The chains of the sets that the cabinets of `sources` belong to, in the
// order orbicab handles them, without those `skip` passes over (`skipped`
// then set).
std::vector<SaidChain> Chains(const OrbicabArchive& archive,
                              const std::vector<CabinetSource>& sources, SetProblems& problems,
                              bool& skipped) {
  WalkOptions options;
  options.charset = archive.charset;
  Walk walk(options, problems);
  std::vector<SaidChain> chains;
  CabDecoder* made = walk.CreateWalkDecoder(sources.front().Display());
  if (made == nullptr) throw std::bad_alloc();
  archive::Decoder decoder(made);
  std::set<std::string> visited;
  auto keep = [&](const CabinetSource& source, bool fromSetStart) {
    const size_t saidBefore = problems.failures.size();
    SaidChain said;
    said.chain = walk.BuildChain(decoder.get(), source, fromSetStart);
    said.said.assign(problems.failures.begin() + static_cast<std::ptrdiff_t>(saidBefore),
                     problems.failures.end());
    said.atEnd = walk.ChainEndProblems(said.chain, false);
    const std::vector<Link>& links = said.chain.links;
    for (const Link& link : links) visited.insert(SourceKey(link.source));
    chains.push_back(std::move(said));
  };
  for (const CabinetSource& source : sources) {
    const std::string key = SourceKey(source);
    if (visited.count(key) != 0) continue;
    if (archive.skip != nullptr &&
        archive.skip(archive.skipContext, key.c_str(), FileText(source.file).c_str(),
                     static_cast<uint64_t>(source.offset)) != 0) {
      skipped = true;
      continue;
    }
    keep(source, true);
    // A set that cannot be read on from its first cabinet to the one
    // found is read on from the one found as well.
    if (visited.count(key) == 0) keep(source, false);
  }
  return chains;
}

}  // namespace

}  // namespace orbicab

namespace orbicab::archive {
namespace {

// A remark about `about` (a cabinet's name, or a file's), the cabinet of
// `identity` ("" for a file that holds none), for the set to come.
void AddRemark(OrbicabArchive& archive, int32_t code, int32_t when, int32_t cabinet,
               const std::string& about, const std::string& identity, const std::string& message) {
  OrbicabArchive::Remark remark;
  remark.code = code;
  remark.set = archive.sets;
  remark.when = when;
  remark.cabinet = cabinet;
  remark.text = ShownText(about + ": " + message);
  remark.about = about;
  remark.identity = identity;
  remark.message = message;
  archive.remarks.push_back(std::move(remark));
}

void AddProblem(OrbicabArchive& archive, int32_t code, int32_t cabinet, const std::string& text) {
  Detail problem;
  problem.code = code;
  problem.cabinet = cabinet;
  if (cabinet >= 0) problem.cabinetName = archive.cabinets[static_cast<size_t>(cabinet)].display;
  problem.message = text;
  archive.problems.push_back(std::move(problem));
  archive.complete = false;
}

}  // namespace

int32_t OpenSets(OrbicabArchive& archive, const std::string& path, Detail& detail) {
  detail = Detail{};
  detail.file = path;
  const std::filesystem::path file = PathFromUtf8(path);
  if (archive.standardInput) NameStandardInput(file);
  // FindCabinets says why a file cannot be read in words; the code is had
  // from the system first.
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    detail.code = ORBICAB_ERROR_OPEN;
    detail.systemError = EISDIR;
    detail.message = path + ": is a directory, not a cabinet";
    return detail.code;
  }
  int descriptor = HostOpenForReading(file);
  if (descriptor < 0) {
    detail.code = ORBICAB_ERROR_OPEN;
    detail.systemError = errno;
    detail.message = path + ": cannot open it: " + std::generic_category().message(errno);
    return detail.code;
  }
  HostClose(descriptor);
  std::string message;
  std::vector<CabinetSource> sources = FindCabinets(file, message);
  if (sources.empty()) {
    detail.code = message.rfind("unsupported cabinet version", 0) == 0 ? ORBICAB_ERROR_BAD_VERSION
                  : message.rfind("cannot", 0) == 0                    ? ORBICAB_ERROR_OPEN
                                                                       : ORBICAB_ERROR_NOT_CABINET;
    detail.message = path + ": " + message;
    return detail.code;
  }
  if (!message.empty()) {
    AddProblem(archive, ORBICAB_ERROR_DAMAGED, -1, path + ": " + message);
    // Said about the file as messages name it; what goes with a cabinet
    // goes with the one found first in it, whose header it is.
    OrbicabArchive::Remark remark;
    remark.code = ORBICAB_ERROR_DAMAGED;
    remark.set = archive.sets;
    remark.text = ShownText(FileText(file) + ": " + message);
    remark.about = sources.front().Display();
    remark.identity = SourceKey(sources.front());
    remark.message = message;
    archive.remarks.push_back(std::move(remark));
  }

  SetProblems said;
  bool skipped = false;
  std::vector<SaidChain> chains = Chains(archive, sources, said, skipped);
  CabError error{};
  archive::Decoder held = archive::MakeDecoder(&error);
  CabDecoder* decoder = held.get();
  for (SaidChain& saidChain : chains) {
    // What is said of a chain with no cabinet is said before the next set.
    for (const WalkFailure& failure : saidChain.said)
      AddRemark(archive, ORBICAB_ERROR_NOT_CABINET, ORBICAB_REMARK_BEFORE, -1, failure.cabinet, "",
                failure.text);
    Chain& chain = saidChain.chain;
    if (chain.links.empty()) continue;
    const uint32_t set = archive.sets;
    const size_t firstIndex = archive.cabinets.size();
    for (Link& link : chain.links) {
      Cabinet cabinet;
      cabinet.source = link.source;
      cabinet.display = link.source.Display();
      cabinet.decoderName = link.name;
      cabinet.info = link.info;
      cabinet.listing = std::move(link.listing);
      cabinet.listed = link.listed;
      cabinet.listError = link.listError;
      cabinet.set = set;
      cabinet.hasDirectory = true;
      cabinet.directory = chain.directory;
      cabinet.folders = ReadFolders(decoder, error, cabinet);
      cabinet.file = FileText(link.source.file);
      cabinet.identity = SourceKey(link.source);
      archive.cabinets.push_back(std::move(cabinet));
      if (!link.listed)
        AddProblem(archive, ResultOf(link.listError),
                   static_cast<int32_t>(archive.cabinets.size() - 1),
                   link.source.Display() + ": " + DecoderText(link.listError));
    }
    archive.cabinets[firstIndex].first = true;
    archive.cabinets.back().last = true;
    const int32_t first = static_cast<int32_t>(firstIndex);
    const int32_t last = static_cast<int32_t>(archive.cabinets.size() - 1);
    if (!chain.missingPrev.empty())
      AddProblem(archive, ORBICAB_ERROR_MISSING_CABINET, first,
                 archive.cabinets[firstIndex].display + ": the previous cabinet of the set, " +
                     chain.missingPrev);
    if (!chain.missingPrev.empty())
      AddRemark(archive, ORBICAB_ERROR_MISSING_CABINET, ORBICAB_REMARK_BEFORE, first,
                archive.cabinets[firstIndex].display, archive.cabinets[firstIndex].identity,
                "the previous cabinet of the set, " + chain.missingPrev +
                    ": files that begin there cannot be extracted");
    for (size_t i = 0; i < saidChain.atEnd.size(); ++i)
      AddRemark(archive,
                i == 0 && !chain.missingNext.empty() ? ORBICAB_ERROR_MISSING_CABINET
                                                     : ORBICAB_ERROR_DAMAGED,
                ORBICAB_REMARK_AFTER, last, archive.cabinets.back().display,
                archive.cabinets.back().identity, saidChain.atEnd[i]);
    ++archive.sets;
    if (!chain.missingNext.empty())
      AddProblem(archive, ORBICAB_ERROR_MISSING_CABINET, last,
                 archive.cabinets.back().display + ": the next cabinet of the set, '" +
                     SetNameText(chain.missingNext, archive.charset.get()) + "', is missing");
    if (!chain.loopsBackTo.empty())
      AddProblem(archive, ORBICAB_ERROR_DAMAGED, last,
                 archive.cabinets.back().display + ": the next cabinet named, " +
                     chain.loopsBackTo + ", was already read");
  }
  // What the walk of the sets said beyond that (a next cabinet that is no
  // cabinet), one problem a line.
  for (const std::string& line : said.said)
    AddProblem(archive, ORBICAB_ERROR_NOT_CABINET, -1, line);
  // A remark made before its cabinet was read names it now.
  for (OrbicabArchive::Remark& remark : archive.remarks)
    for (size_t i = 0; i < archive.cabinets.size() && remark.cabinet < 0; ++i)
      if (!remark.identity.empty() && archive.cabinets[i].identity == remark.identity)
        remark.cabinet = static_cast<int32_t>(i);
  // Every cabinet found was passed over: nothing to read, and nothing wrong.
  if (archive.cabinets.empty() && chains.empty() && skipped) return ORBICAB_OK;
  if (archive.cabinets.empty()) {
    detail.code = ORBICAB_ERROR_NOT_CABINET;
    detail.message = archive.problems.empty() ? path + ": no cabinet could be read"
                                              : archive.problems.front().message;
    return detail.code;
  }
  return ORBICAB_OK;
}

}  // namespace orbicab::archive
