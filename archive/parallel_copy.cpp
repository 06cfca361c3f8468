// parallel_copy.cpp: `-j N` for test and extract: the folders of a cabinet
// decoded by several walks at once.
//
// Each walk is the ordinary one (CopyLink with CopyNotify) run by a Walk
// of its own, on a thread of its own, over a decoder of its own: it reads
// the whole file list, takes every folder no other walk has taken yet, and
// passes over the files of the others.  So every file is opened, written and
// finished by the same code as with -j 1, and each folder is decoded by one
// walk, which writes each file as the folder produces it; a folder continued
// into the next cabinet stays with its walk.  What the walks report is filed
// under the file it is about and handed to the run's report in the cabinet's
// order once every walk has come past that file, so that the reports, their
// order and the outcome are those of one walk.  Touches what the walks touch: the cabinet
// files and the destination.
#include <stdint.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/names.h"
#include "archive/walk.h"
#include "parallel/folder_claims.h"
#include "parallel/jobs.h"
#include "parallel/ordered_release.h"

namespace orbicab {

namespace {

// The releases' texts hold the index of a recorded report in Recorded.
constexpr int kRecorded = 0;
// How often the bytes written reach the report while the walks run: often
// enough for a caller that cancels from its progress callback to stop a
// short run part way.
constexpr std::chrono::milliseconds kProgressPeriod{5};
// The unit of the entries continued from an earlier cabinet: only their
// message is at stake, and one walk says it.
constexpr uint32_t kContinuedEntries = 0x10000;

// Counts the bytes the walks write, for the progress bar that only the
// releasing thread draws.
class ByteCounter : public ByteObserver {
 public:
  void Advance(uint64_t bytes) override { total_.fetch_add(bytes, std::memory_order_relaxed); }
  uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> total_{0};
};

// The destination name of a listed file, as far as telling two apart goes.
std::string NameKey(const std::string& name) {
  std::string key = LowercaseUtf8(name);
  for (char& ch : key)
    if (ch == '\\') ch = '/';
  return key;
}

// What the walks reported, for the report of the run.
using Said = std::function<void(WalkReport&)>;
struct Recorded {
  std::mutex lock;
  std::deque<Said> said;
  size_t Add(Said s) {
    std::lock_guard<std::mutex> hold(lock);
    said.push_back(std::move(s));
    return said.size() - 1;
  }
  void Replay(size_t index, WalkReport& report) {
    Said s;
    {
      std::lock_guard<std::mutex> hold(lock);
      s = std::move(said[index]);
    }
    s(report);
  }
};

}  // namespace

struct ParallelWalk {
  size_t index = 0;
  uint32_t lastFolder = 0;  // the folder that files continued to the next cabinet are in
  parallel::FolderClaims* claims = nullptr;
  parallel::OrderedRelease* release = nullptr;
  // The lowest entry at which a walk found the disk full: every walk stops
  // before the entries after it, as one walk stops there.
  std::atomic<int64_t>* stopAt = nullptr;
  Recorded* recorded = nullptr;
  std::vector<size_t> said;  // not yet filed
};

namespace {

// A walk's report: kept, to be filed under the entry it is about.
class RecordingReport : public WalkReport {
 public:
  explicit RecordingReport(ParallelWalk& walk) : walk_(walk) {}
  void FileStarted(WalkEntry entry, const std::string& path) override {
    Keep([=](WalkReport& r) { r.FileStarted(entry, path); });
  }
  void FileKept(WalkEntry entry, const std::string& path) override {
    Keep([=](WalkReport& r) { r.FileKept(entry, path); });
  }
  void FileDone(WalkEntry entry, const std::string& note) override {
    Keep([=](WalkReport& r) { r.FileDone(entry, note); });
  }
  void Failed(WalkEntry entry, const WalkFailure& failure) override {
    Keep([=](WalkReport& r) { r.Failed(entry, failure); });
  }
  // The bytes are counted by the run's ByteCounter.
  void Progressed(uint64_t) override {}

 private:
  void Keep(Said s) { walk_.said.push_back(walk_.recorded->Add(std::move(s))); }
  ParallelWalk& walk_;
};

}  // namespace

namespace {

// The entry the walk is at, or has just left.
uint64_t WalkPosition(const CopyContext& c) {
  if (c.currentFile >= 0) return static_cast<uint64_t>(c.currentFile);
  return c.fileIndex > 0 ? static_cast<uint64_t>(c.fileIndex) - 1 : 0;
}

}  // namespace

bool WalkStops(CopyContext& c) {
  ParallelWalk& walk = *c.parallel;
  const int64_t at = static_cast<int64_t>(WalkPosition(c));
  int64_t now = walk.stopAt->load();
  while (at < now && !walk.stopAt->compare_exchange_weak(now, at)) {
  }
  if (now <= at) return false;
  // What the walks said past it is never shown; nothing past it was
  // released yet, since this walk has not come past it.
  walk.release->DropAfter(static_cast<uint64_t>(at));
  return true;
}

bool WalkPastStop(const CopyContext& c, int entry) {
  return entry > c.parallel->stopAt->load(std::memory_order_relaxed);
}

bool WalkTakes(CopyContext& c, const CabNotification* n, bool continued) {
  ParallelWalk& walk = *c.parallel;
  uint32_t unit = n->iFolder;
  if (continued) {
    unit = kContinuedEntries;
  } else if (ContinuesFromPrevious(n->iFolder) || c.followedFolder) {
    // Announced for extraction only to the walk that followed its folder
    // into this cabinet.
    return true;
  } else if (n->iFolder == kContinuedToNext) {
    unit = walk.lastFolder;
  }
  return walk.claims->Take(unit, walk.index);
}

void WalkNoted(CopyContext& c, bool walkEnded) {
  ParallelWalk& walk = *c.parallel;
  std::vector<parallel::ReleasedText> texts;
  for (size_t index : walk.said)
    texts.push_back(parallel::ReleasedText{kRecorded, std::to_string(index)});
  walk.said.clear();
  uint64_t entries = c.fileIndex > 0 ? static_cast<uint64_t>(c.fileIndex) : 0;
  // A failure outside any file is one of the list itself, which every walk
  // meets at the same entry.
  bool shared = walkEnded && c.currentFile < 0;
  uint64_t position = shared ? entries : WalkPosition(c);
  walk.release->File(walk.index, position, shared, std::move(texts));
  if (c.currentFile >= 0)
    walk.release->Passed(walk.index, position + (walkEnded ? 1 : 0));
  else if (!walkEnded)
    walk.release->Passed(walk.index, entries);
}

void Walk::RunWalk(CopyContext& context) {
  CabDecoder* decoder = CreateWalkDecoder(context.link->source.Display());
  if (decoder == nullptr) {
    WalkNoted(context, true);
    return;
  }
  context.decoder = decoder;
  CopyLink(decoder, context);
  context.decoder = nullptr;
  CabDecoderDestroy(decoder);
}

bool Walk::CopyLinkInParallel(CopyContext& context) {
  const Link& link = *context.link;
  unsigned jobs = Jobs();
  // Standard output takes the files one after the other; a listing that
  // failed leaves the walk's course to the damage, which one walk follows
  // exactly as it always has.
  if (jobs <= 1 || options_.output == WalkOutput::kStream || !link.listed) return false;
  size_t units = link.info.cFolders;
  for (const ListedFile& file : link.listing.files)
    if (file.continuedFromPrevious) {
      ++units;
      break;
    }
  if (units < 2) return false;
  // With -j 1 the walk leaves the cabinet for good at the first file that
  // continues in the next one; entries after it other than such files are
  // never reached, and other walks must not reach them either.
  bool leaves = false;
  for (const ListedFile& file : link.listing.files) {
    bool toNext = ContinuesToNext(file.iFolder);
    if (leaves && !toNext) return false;
    leaves = leaves || toNext;
  }
  // Two files of one name, or a file named like another's directory, would
  // meet in an order that no longer follows the cabinet's.  The next
  // cabinet's continued files are written by the walk that follows its
  // folder there.
  std::set<std::string> names, directories;
  auto add = [&](const std::string& name) {
    std::string key = NameKey(name);
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
      directories.insert(key.substr(0, slash));
    return names.insert(key).second;
  };
  for (const ListedFile& file : link.listing.files)
    if (!add(file.name)) return false;
  const std::vector<Link>& links = context.chain->links;
  size_t at = static_cast<size_t>(&link - links.data());
  if (at + 1 < links.size())
    for (const ListedFile& file : links[at + 1].listing.files)
      if ((file.continuedFromPrevious || file.inContinuedFolder) && !add(file.name)) return false;
  for (const std::string& directory : directories)
    if (names.count(directory) != 0) return false;

  size_t count = jobs < units ? jobs : units;
  parallel::FolderClaims claims;
  parallel::OrderedRelease release(count);
  std::atomic<int64_t> stopAt{INT64_MAX};
  std::vector<std::unique_ptr<ParallelWalk>> walks;
  Recorded recorded;
  ByteCounter counter;
  std::vector<std::unique_ptr<RecordingReport>> reports;
  std::vector<std::unique_ptr<Walk>> walkers;
  std::vector<CopyContext> contexts(count, context);
  for (size_t i = 0; i < count; ++i) {
    walks.push_back(std::make_unique<ParallelWalk>());
    ParallelWalk& walk = *walks.back();
    walk.index = i;
    walk.lastFolder = static_cast<uint32_t>(link.info.cFolders) - 1u;
    walk.claims = &claims;
    walk.release = &release;
    walk.stopAt = &stopAt;
    walk.recorded = &recorded;
    reports.push_back(std::make_unique<RecordingReport>(walk));
    walkers.push_back(std::make_unique<Walk>(options_, *reports.back()));
    walkers.back()->observer_ = &counter;
    contexts[i].walk = walkers.back().get();
    contexts[i].parallel = &walk;
  }

  uint64_t shown = 0;
  auto emit = [this, &recorded](const parallel::ReleasedText& t) {
    if (t.stream == kRecorded) recorded.Replay(std::stoul(t.text), report_);
  };
  parallel::RunEach(
      count,
      [&](size_t i) {
        walkers[i]->RunWalk(contexts[i]);
        release.Finished(i);
      },
      [&] {
        bool more = true;
        while (more) {
          more = release.Release(emit, kProgressPeriod);
          uint64_t total = counter.Total();
          if (total > shown) report_.Progressed(total - shown);
          shown = total;
        }
      });

  // The damaged files in the order of the cabinet's entries, as one walk
  // would have met them.
  std::vector<DamagedFile> damaged;
  for (size_t i = 0; i < count; ++i) {
    filesOk_ += walkers[i]->filesOk_;
    if (walkers[i]->failed_) failed_ = true;
    if (walkers[i]->stopped_) stopped_ = true;
    for (const DamagedFile& file : walkers[i]->damaged_)
      if (file.entry <= stopAt.load()) damaged.push_back(file);
    if (contexts[i].nextMissing) context.nextMissing = true;
  }
  std::stable_sort(damaged.begin(), damaged.end(),
                   [](const DamagedFile& a, const DamagedFile& b) { return a.entry < b.entry; });
  damaged_.insert(damaged_.end(), damaged.begin(), damaged.end());
  return true;
}

}  // namespace orbicab
