// extract.cpp: OrbicabExtract: the chosen entries written below a directory
// by the walks orbicab extracts with (walk.h): temporary file and rename,
// nothing through links, the name rules, salvage, and on several threads
// the parallel walks and the block workers.  The walks' reports become the
// entries' outcomes, told to the caller's callbacks as they come, on the
// caller's thread (the walks hand their reports to it).  Touches the
// cabinets it reads and the destination.
#include <errno.h>

#include <algorithm>
#include <deque>
#include <map>
#include <system_error>

#include "archive/archive.h"
#include "archive/cabinet_io.h"
#include "archive/host_file.h"
#include "archive/names.h"
#include "archive/output_tree.h"
#include "archive/report.h"
#include "archive/shown_text.h"
#include "archive/sinks.h"
#include "archive/walk.h"
#include "parallel/jobs.h"

namespace orbicab::archive {
namespace {

constexpr int32_t kUnsettled = -1;
constexpr unsigned kMostFreeingThreads = 8;
// The pieces a stream is handed, as OrbicabWriteFn promises.
constexpr size_t kStreamPiece = 32 * 1024;

// The events of a run, held back while files are finished behind the walk
// so that they reach the caller where one walk would say them (the
// WalkReport::Hold* calls; the same rules as orbicab's held text).
class Events {
 public:
  explicit Events(const OrbicabExtractOptions& options) : options_(options) {}
  ~Events() { End(); }

  void Tell(int32_t kind, int32_t result, int32_t entry, int32_t cabinet, std::string path,
            std::string message) {
    if (options_.event == nullptr) return;
    Held event{false, kind, result, entry, cabinet, std::move(path), std::move(message)};
    if (!direct_ && !held_.empty())
      held_.push_back(std::move(event));
    else
      Deliver(event);
  }
  void Mark() {
    Held mark;
    mark.mark = true;
    held_.push_back(std::move(mark));
  }
  void Open() {
    LetOut();
    if (!held_.empty()) held_.pop_front();
    direct_ = true;
  }
  void Close() {
    direct_ = false;
    LetOut();
  }
  void Drop() {
    held_.clear();
    direct_ = false;
  }
  void End() {
    direct_ = false;
    while (!held_.empty()) {
      LetOut();
      if (!held_.empty()) held_.pop_front();  // a mark whose file was never settled
    }
  }

 private:
  struct Held {
    bool mark = false;
    int32_t kind = 0, result = 0, entry = -1, cabinet = -1;
    std::string path, message;
  };
  void Deliver(const Held& held) {
    OrbicabEvent event{held.kind,    held.result,       held.entry,
                       held.cabinet, held.path.c_str(), held.message.c_str()};
    options_.event(options_.context, &event);
  }
  void LetOut() {
    while (!held_.empty() && !held_.front().mark) {
      Deliver(held_.front());
      held_.pop_front();
    }
  }

  const OrbicabExtractOptions& options_;
  std::deque<Held> held_;
  bool direct_ = false;
};

// The run: what was chosen, what became of it, as the walks report it.
class Outcomes : public WalkReport {
 public:
  Outcomes(OrbicabArchive& archive, const OrbicabExtractOptions& options)
      : archive_(archive), options_(options), events_(options) {
    const size_t count = archive.entries.size();
    chosen.assign(count, 0);
    outcome_.assign(count, kUnsettled);
    details_.resize(count);
    paths_.resize(count);
    cabinetFailures_.resize(archive.cabinets.size());
  }

  // Links of the walk's chains, and the cabinets they are.
  void Know(const Link* link, uint32_t cabinet) { cabinetOf_[link] = cabinet; }
  // The entry of the archive a report is about; -1 for none.
  int32_t EntryOf(WalkEntry at) const {
    auto found = cabinetOf_.find(at.link);
    if (found == cabinetOf_.end() || at.index < 0) return -1;
    const std::vector<int32_t>& entries = archive_.cabinets[found->second].entryOf;
    return static_cast<size_t>(at.index) < entries.size() ? entries[static_cast<size_t>(at.index)]
                                                          : -1;
  }
  bool Chosen(WalkEntry at) const {
    const int32_t entry = EntryOf(at);
    return entry >= 0 && chosen[static_cast<size_t>(entry)] &&
           archive_.entries[static_cast<size_t>(entry)].shown.readable;
  }
  bool Cancelled() const { return archive_.cancel.load() || diskFull_; }

  // The outcome of `entry`, once (later ones are dropped), told to the caller.
  void Settle(int32_t entry, int32_t code, const std::string& message, int systemError = 0) {
    const size_t e = static_cast<size_t>(entry);
    if (outcome_[e] != kUnsettled) return;
    outcome_[e] = code;
    const Entry& en = archive_.entries[e];
    Detail& d = details_[e];
    d.code = code;
    d.systemError = systemError;
    d.entry = entry;
    d.cabinet = static_cast<int32_t>(en.cabinet);
    d.cabinetName = archive_.cabinets[en.cabinet].display;
    d.file = paths_[e].empty() ? en.name : paths_[e];
    if (code != ORBICAB_OK && code != ORBICAB_KEPT) d.message = message;
    if (code == ORBICAB_ERROR_DISK_FULL) diskFull_ = true;
    if (options_.done != nullptr) {
      OrbicabErrorDetail told;
      d.Fill(&told);
      options_.done(options_.context, static_cast<uint32_t>(entry), code, &told);
    }
  }
  // Settle with a message of the run's own about the entry.
  void SettleSaying(int32_t entry, int32_t code, const std::string& what) {
    const Entry& en = archive_.entries[static_cast<size_t>(entry)];
    Settle(entry, code, archive_.cabinets[en.cabinet].display + ": '" + en.name + "': " + what);
  }

  // What became of the entries no walk reported on: cut off by a cancel or
  // a full disk, or behind a failure of their cabinet.
  void SettleTheRest() {
    for (size_t i = 0; i < outcome_.size(); ++i) {
      if (!chosen[i] || outcome_[i] != kUnsettled) continue;
      const int32_t entry = static_cast<int32_t>(i);
      const WalkFailure& why = cabinetFailures_[archive_.entries[i].cabinet];
      if (Cancelled())
        SettleSaying(entry, ORBICAB_ERROR_CANCELLED, "cancelled");
      else if (why.decoderError != 0)
        SettleSaying(entry, DecoderCode(why.decoderError), why.text);
      else
        SettleSaying(entry, ORBICAB_ERROR_DAMAGED, "not reached by the decoder");
    }
  }

  // The result of the run, with the first failure's detail.
  int32_t Result(Detail& detail) const {
    for (size_t i = 0; i < outcome_.size(); ++i) {
      if (!chosen[i] || outcome_[i] == ORBICAB_OK || outcome_[i] == ORBICAB_KEPT) continue;
      detail = details_[i];
      if (diskFull_) return ORBICAB_ERROR_DISK_FULL;
      if (archive_.cancel.load()) return ORBICAB_ERROR_CANCELLED;
      return ORBICAB_ERROR_INCOMPLETE;
    }
    return ORBICAB_OK;
  }

  // Tells the caller how far the run has come; a nonzero answer cancels.
  void TellProgress() {
    if (options_.progress != nullptr && options_.progress(options_.context, written_, total) != 0)
      archive_.cancel.store(true);
  }

  void FileStarted(WalkEntry at, const std::string& path) override {
    const int32_t entry = EntryOf(at);
    if (entry >= 0) paths_[static_cast<size_t>(entry)] = path;
    events_.Tell(ORBICAB_EVENT_EXTRACTING, ORBICAB_OK, entry, CabinetOf(at), path, "");
  }
  void FileKept(WalkEntry at, const std::string& path) override {
    const int32_t entry = EntryOf(at);
    events_.Tell(ORBICAB_EVENT_KEPT, ORBICAB_OK, entry, CabinetOf(at), path, "");
    if (entry < 0) return;
    paths_[static_cast<size_t>(entry)] = path;
    Settle(entry, ORBICAB_KEPT, "");
  }
  void FileDone(WalkEntry at, const std::string& note) override {
    const int32_t entry = EntryOf(at);
    if (!note.empty()) events_.Tell(ORBICAB_EVENT_NOTE, ORBICAB_OK, entry, CabinetOf(at), "", note);
    if (entry >= 0) Settle(entry, note.empty() ? ORBICAB_OK : ORBICAB_KEPT, "");
  }
  void Failed(WalkEntry at, const WalkFailure& failure) override {
    const int32_t entry = EntryOf(at);
    events_.Tell(ORBICAB_EVENT_FAILURE, CodeOf(failure), entry, CabinetOf(at), "",
                 ShownText(failure.cabinet + ": " + failure.text));
    if (entry < 0) {
      // About a cabinet: the reason for its files that no walk reached.
      auto found = cabinetOf_.find(at.link);
      if (found != cabinetOf_.end() && cabinetFailures_[found->second].decoderError == 0)
        cabinetFailures_[found->second] = failure;
      return;
    }
    const Entry& en = archive_.entries[static_cast<size_t>(entry)];
    Settle(entry, CodeOf(failure), archive_.cabinets[en.cabinet].display + ": " + failure.text,
           failure.systemError);
  }
  void Progressed(uint64_t bytes) override {
    written_ += bytes;
    TellProgress();
  }
  void HoldBegin() override {}
  void HoldMark() override { events_.Mark(); }
  void HoldOpen() override { events_.Open(); }
  void HoldClose() override { events_.Close(); }
  void HoldDrop() override { events_.Drop(); }
  void HoldEnd() override { events_.End(); }

  std::vector<uint8_t> chosen;
  uint64_t total = 0;

 private:
  static int32_t DecoderCode(int32_t code) {
    CabError error{};
    error.code = static_cast<CabErrorCode>(code);
    const int32_t result = ResultOf(error);
    // An abort that was no cancel is the walk giving a file up.
    return result == ORBICAB_ERROR_CANCELLED ? ORBICAB_ERROR_DAMAGED : result;
  }
  int32_t CabinetOf(WalkEntry at) const {
    auto found = cabinetOf_.find(at.link);
    return found == cabinetOf_.end() ? -1 : static_cast<int32_t>(found->second);
  }
  int32_t CodeOf(const WalkFailure& failure) const {
    if (archive_.cancel.load() && failure.problem != WalkProblem::kSalvaged &&
        failure.problem != WalkProblem::kDiskFull)
      return ORBICAB_ERROR_CANCELLED;
    switch (failure.problem) {
      case WalkProblem::kName:
      case WalkProblem::kNotACabinet:
        return ORBICAB_ERROR_REFUSED_NAME;
      case WalkProblem::kOutput:
        return ORBICAB_ERROR_OUTPUT;
      case WalkProblem::kDiskFull:
        return ORBICAB_ERROR_DISK_FULL;
      case WalkProblem::kSalvaged:
        return ORBICAB_ERROR_SALVAGED;
      case WalkProblem::kMissingCabinet:
        return ORBICAB_ERROR_MISSING_CABINET;
      case WalkProblem::kDamaged:
      case WalkProblem::kCabinet:
        break;
    }
    return failure.decoderError != 0 ? DecoderCode(failure.decoderError) : ORBICAB_ERROR_DAMAGED;
  }

  OrbicabArchive& archive_;
  const OrbicabExtractOptions& options_;
  std::vector<int32_t> outcome_;
  std::vector<Detail> details_;
  std::vector<std::string> paths_;  // below the destination, as the system names them
  std::vector<WalkFailure> cabinetFailures_;
  std::map<const Link*, uint32_t> cabinetOf_;
  uint64_t written_ = 0;
  bool diskFull_ = false;
  Events events_;
};

// The archive's sets as the walks take them: each set's cabinets a chain,
// with nothing looked for beyond them.
std::vector<Chain> ChainsOf(const OrbicabArchive& archive) {
  std::vector<Chain> chains;
  for (size_t c = 0; c < archive.cabinets.size(); ++c) {
    const Cabinet& cabinet = archive.cabinets[c];
    if (c == 0 || cabinet.set != archive.cabinets[c - 1].set) {
      chains.emplace_back();
      chains.back().closed = true;
      if (cabinet.hasDirectory) chains.back().directory = cabinet.directory;
    }
    Link link;
    link.source = cabinet.source;
    link.display = cabinet.display;
    link.name = cabinet.decoderName;
    link.info = cabinet.info;
    link.listing = cabinet.listing;
    link.listed = cabinet.listed;
    link.listError = cabinet.listError;
    chains.back().links.push_back(std::move(link));
  }
  return chains;
}

}  // namespace

int32_t Extract(OrbicabArchive& archive, const std::string* directory,
                const OrbicabExtractOptions& options, Detail& detail) {
  WalkOptions walking;
  std::unique_ptr<WriteBuffer> stream;
  if (options.stream != nullptr) {
    walking.output = WalkOutput::kStream;
    stream =
        std::make_unique<WriteBuffer>(kStreamPiece, [&options](const uint8_t* data, size_t size) {
          return options.stream(options.context, data, static_cast<uint32_t>(size)) == 0;
        });
    walking.stream = stream.get();
    walking.flushEachFile = true;
  } else if (options.flags & ORBICAB_EXTRACT_TEST) {
    walking.output = WalkOutput::kDiscard;
  } else {
    // The destination first: nothing is chosen or written without it.
    const std::filesystem::path destination = PathFromUtf8(*directory);
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec || !std::filesystem::is_directory(destination, ec)) {
      detail.code = ORBICAB_ERROR_OPEN;
      detail.systemError = ec ? ec.value() : ENOTDIR;
      detail.file = *directory;
      detail.message = "cannot create the directory " + *directory + ": " +
                       (ec ? ec.message() : std::string("not a directory"));
      return detail.code;
    }
    walking.output = WalkOutput::kFiles;
    walking.directory = destination;
    walking.tree = std::make_shared<OutputTree>(
        destination, (options.flags & ORBICAB_EXTRACT_KEEP_EXISTING) != 0, archive.followLinks);
    std::string message;
    if (!walking.tree->Open(message)) {
      detail.code = ORBICAB_ERROR_OPEN;
      detail.systemError = errno;
      detail.file = *directory;
      detail.message = message;
      return detail.code;
    }
  }
  walking.lowercase = (options.flags & ORBICAB_EXTRACT_LOWERCASE) != 0;
  walking.salvage = archive.salvage;
  walking.charset = archive.charset;
  walking.jobs = options.threads;
  walking.cancel = &archive.cancel;
  // Memory and the caller's functions are reached through names of their own.
  walking.makeDecoder = CreateArchiveDecoder;

  Outcomes outcomes(archive, options);
  walking.select = [&outcomes](WalkEntry entry, const std::string&) {
    return outcomes.Chosen(entry);
  };
  Walk walk(walking, outcomes);
  if (walking.tree != nullptr && walk.Jobs() > 1)
    walking.tree->FreeReplacedInBackground(std::min(walk.Jobs(), kMostFreeingThreads));

  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const Entry& entry = archive.entries[i];
    if (options.pattern != nullptr && !MatchPattern(options.pattern, entry.name)) continue;
    if (options.filter != nullptr &&
        options.filter(options.context, static_cast<uint32_t>(i), &entry.shown) == 0)
      continue;
    outcomes.chosen[i] = 1;
    if (entry.shown.readable)
      outcomes.total += entry.shown.size;
    else
      outcomes.SettleSaying(static_cast<int32_t>(i), ORBICAB_ERROR_MISSING_CABINET,
                            "it needs the cabinet '" + entry.missing + "', which is missing");
  }
  outcomes.TellProgress();

  const std::vector<Chain> chains = ChainsOf(archive);
  uint32_t cabinet = 0;
  for (const Chain& chain : chains)
    for (const Link& link : chain.links) outcomes.Know(&link, cabinet++);
  if (!chains.empty() && !outcomes.Cancelled()) {
    CabDecoder* made = walk.CreateWalkDecoder(archive.cabinets.front().display);
    if (made == nullptr) throw std::bad_alloc();
    Decoder decoder(made);
    for (const Chain& chain : chains) {
      if (outcomes.Cancelled() || walk.Stopped()) break;
      walk.CopyLinks(decoder.get(), chain);
    }
  }
  outcomes.SettleTheRest();
  outcomes.TellProgress();
  return outcomes.Result(detail);
}

}  // namespace orbicab::archive
