// walk.h: the walks over a set that orbicab and the archive API share: the
// sets found from a cabinet (sets.cpp), their listing walk (listing.cpp), and
// testing and extracting them (copy_walk.cpp, with many walks at once in
// parallel_copy.cpp and block workers in mszip_workers.cpp; salvage.cpp).
// What a walk has to say goes to its WalkReport (report.h), never to a
// stream: the tool prints it, the archive API keeps it per entry.
#ifndef ORBIVANE_ARCHIVE_WALK_H_
#define ORBIVANE_ARCHIVE_WALK_H_

#include <stdint.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/cabinet_io.h"
#include "archive/name_charset.h"
#include "archive/output_tree.h"
#include "archive/report.h"
#include "archive/salvage.h"
#include "archive/sinks.h"
#include "cab/cab.h"

namespace orbicab {

// ---- Listing -----------------------------------------------------------------

// The continuation marks a file entry's iFolder may hold instead of a folder
// index: the file begins in the previous cabinet, goes on in the next one,
// or both.
constexpr uint16_t kContinuedFromPrevious = 0xFFFD;
constexpr uint16_t kContinuedToNext = 0xFFFE;
constexpr uint16_t kContinuedBoth = 0xFFFF;
inline bool ContinuesFromPrevious(uint16_t iFolder) {
  return iFolder == kContinuedFromPrevious || iFolder == kContinuedBoth;
}
inline bool ContinuesToNext(uint16_t iFolder) {
  return iFolder == kContinuedToNext || iFolder == kContinuedBoth;
}

struct ListedFile {
  std::string stored;       // the name's bytes as the cabinet holds them
  std::string name;         // as written (WrittenName); the stored bytes when it has none
  std::string nameProblem;  // why the name cannot be written; empty when it can
  uint32_t size = 0;
  uint16_t date = 0, time = 0, attribs = 0, iFolder = 0;
  bool continuedFromPrevious = false;
  // Begins here, in the folder continued from the previous cabinet, listed
  // with that folder's index: only a walk from an earlier cabinet reaches it.
  bool inContinuedFolder = false;
};

struct Listing {
  NameCharset* charset = nullptr;  // given before the walk: how names are converted
  bool opened = false;
  std::string nextCabinet, nextDisk, prevCabinet, prevDisk;
  std::vector<ListedFile> files;
};

// The notification callback of a listing walk: collects the cabinet's names
// and its file entries into the Listing given as user context, decodes
// nothing.
int32_t ListNotify(int32_t kind, CabNotification* n);

// The message for the code in `error`, with its detail.
std::string ErrorText(const CabError& error);

// ---- Sets ----------------------------------------------------------------------

struct Link {
  CabinetSource source;
  std::string display;  // how messages name it, when not as source.Display() does
  std::string name;     // the decoder's name for it
  CabinetInfo info{};
  Listing listing;
  bool listed = false;
  CabError listError{};
};

struct Chain {
  std::vector<Link> links;
  // The links are every cabinet there is: a file that goes on past the last
  // one goes on in a missing cabinet, which is not looked for.
  bool closed = false;
  std::filesystem::path directory;  // where the next cabinets are looked for
  std::string missingNext;          // the next cabinet that was not found
  std::string missingPrev;          // the previous cabinet that was not found, and why
  std::string loopsBackTo;          // a next cabinet that was already in the chain
};

// Identifies a cabinet across arguments and sets: its file and offset.
std::string SourceKey(const CabinetSource& source);

class Walk;
struct ParallelWalk;

struct CopyContext {
  Walk* walk = nullptr;
  const Link* link = nullptr;
  const Chain* chain = nullptr;
  bool reportContinued = false;
  int skipThrough = -1;  // entries up to this index were dealt with earlier
  int seenThrough = -1;
  // Per attempt:
  int fileIndex = 0;
  int currentFile = -1;
  std::string currentName;      // as messages show it (ShownName)
  std::string activeCabinet;    // the cabinet being read (changes when a file spans)
  bool followedFolder = false;  // the walk went on into the next cabinet with its folder
  bool following = false;       // the file being read is read only to get there
  bool abortReported = false;
  bool nextMissing = false;
  // Damage (kept across the attempts of one cabinet):
  CabDecoder* decoder = nullptr;
  // Folders whose later files lie after a block that cannot be read: every
  // one of them, since a walk may leave a broken folder and come back to it.
  std::set<int> brokenFolders;
  int reportedThrough = -1;
  int currentFolder = -1;
  uint32_t mismatchesSeen = 0;  // per attempt: the decoder's count at the last block
  bool blockBad = false;        // the block last read failed its checksum
  SalvageNote salvage;
  // Set when several walks share the link (parallel_copy.cpp).
  ParallelWalk* parallel = nullptr;
  // The file being written, when it is to be finished behind the walk, and
  // its place in the destination as FileKey gives it.
  DeferredSink* deferred = nullptr;
  std::string deferredKey;
  WalkEntry deferredEntry;
  // The file announced last, as the report names it (the current file's
  // while there is one), and how many cabinets the walk went on into.
  WalkEntry announced;
  size_t movedBy = 0;
};

// parallel_copy.cpp: for a walk that shares its link with others.  Whether
// the walk takes the file just announced (`continued`: a ContinuedFile
// notification); and, after each notification and after a failed walk,
// filing what the walk said and how far it has come.
bool WalkTakes(CopyContext& c, const CabNotification* n, bool continued);
void WalkNoted(CopyContext& c, bool walkEnded);
// The walk found the disk full at the entry it is at: false when another
// walk did so before that entry already.  Whether `entry` lies past where
// some walk did, so that it is not to be written.
bool WalkStops(CopyContext& c);
bool WalkPastStop(const CopyContext& c, int entry);

// A file reported damaged or lost, for the summary at the end of the run.
struct DamagedFile {
  int entry;  // its index in its cabinet's file list
  std::string line;
};

// What a walk does with the files it is given.
enum class WalkOutput {
  kDiscard,  // read and checked only (orbicab test)
  kStream,   // one after the other into WalkOptions::stream
  kFiles,    // below the destination, through WalkOptions::tree
};

struct WalkOptions {
  WalkOutput output = WalkOutput::kDiscard;
  // kFiles: where they go (shared by the walks), and how messages name it
  // (empty: ".").
  std::shared_ptr<OutputTree> tree;
  std::filesystem::path directory;
  WriteBuffer* stream = nullptr;  // kStream
  bool flushEachFile = false;     // kStream: a file is done once its bytes left the buffer
  // Which files are taken (by their names as written); null: all.
  std::function<bool(WalkEntry entry, const std::string& name)> select;
  // Set from any thread: the walks stop as soon as they can (at the next
  // file or data block), the file being written removed.
  const std::atomic<bool>* cancel = nullptr;
  bool lowercase = false;  // names written in lowercase
  bool salvage = false;    // keep what can be decoded of damaged files
  bool quiet = false;      // no FileStarted for each file written
  std::shared_ptr<NameCharset> charset;
  unsigned jobs = 0;  // threads; 0: the available cores, at most 16
  // Makes the decoders of the walks (null: CreateDecoder, the cabinets on
  // disk); for cabinets that are reached by other names.
  CabDecoder* (*makeDecoder)(CabError* error) = nullptr;
};

// The walks of one run over sets; for the run of one thread (the parallel
// walks are Walks of their own).
class Walk {
 public:
  Walk(const WalkOptions& options, WalkReport& report) : options_(options), report_(report) {}

  // A decoder whose failures the walk reads; null (with the failure
  // reported about `cabinet`) when out of memory.  Destroyed by the caller.
  CabDecoder* CreateWalkDecoder(const std::string& cabinet);

  // sets.cpp: the chain of cabinets from `first` (from its set's first
  // cabinet when `fromSetStart`), each listed through `decoder`.
  Chain BuildChain(CabDecoder* decoder, const CabinetSource& first, bool fromSetStart);
  // What is wrong at the end of the chain (a missing or repeated next
  // cabinet), about its last cabinet.
  std::vector<std::string> ChainEndProblems(const Chain& chain, bool missingReported) const;
  void ReportChainEnd(const Chain& chain, bool missingReported);

  // listing.cpp: the cabinet's folder entries; false, with `problem`, when
  // they cannot be read.
  bool ReadFolderTable(CabDecoder* decoder, const Link& link, std::vector<CabFolderInfo>& folders,
                       std::string& problem);

  // copy_walk.cpp: tests or extracts the chain's files through `decoder`;
  // true when a next cabinet that a file goes on in was missing (reported).
  // FilesOk, Failed and Stopped then tell how it went.
  bool CopyLinks(CabDecoder* decoder, const Chain& chain);

  int32_t CopyNotify(CopyContext& c, int32_t kind, CabNotification* n);

  // Reports a failure about `cabinet` and marks the run failed.
  void Fail(const std::string& cabinet, const std::string& text,
            WalkProblem problem = WalkProblem::kCabinet, WalkEntry entry = {}, int systemError = 0,
            int32_t decoderError = 0);
  // Fails for the file `name` of `cabinet` and lists it in the summary.
  // `entry`: the file's index in its cabinet's list, which orders the
  // summary when several jobs report.
  // `shown`: the file as the report names it.
  void NoteDamaged(int entry, WalkEntry shown, const std::string& cabinet, const std::string& name,
                   const std::string& what, WalkProblem problem = WalkProblem::kDamaged,
                   int32_t decoderError = 0);

  bool Selected(WalkEntry entry, const std::string& name) const {
    return !options_.select || options_.select(entry, name);
  }
  // The threads the options ask for (all the cores for 0).
  unsigned Jobs() const;

  // Whether something failed since the last TakeFailed, which clears it.
  bool Failed() const { return failed_; }
  bool TakeFailed() {
    bool failed = failed_;
    failed_ = false;
    return failed;
  }
  bool Stopped() const { return stopped_; }  // the disk is full: nothing more is tried
  unsigned FilesOk() const { return filesOk_; }
  // The damaged and lost files, for the summary at the end of the run.
  const std::vector<DamagedFile>& Damaged() const { return damaged_; }

 private:
  std::string DestinationText() const;
  bool Cancelled() const { return options_.cancel != nullptr && options_.cancel->load(); }
  // The file announced as entry `index` of the walk (counted from the
  // link's first entry on), as the report names it.
  WalkEntry Announced(const CopyContext& c, int index, const CabNotification* n) const;
  static int32_t BlockHook(CabBlockHookInfo* info);
  // sets.cpp: the first cabinet of the set of `given`, found through the
  // previous-cabinet names in its directory.
  CabinetSource FindFirstCabinet(const CabinetSource& given, Chain& chain);

  // copy_walk.cpp
  void CopyLink(CabDecoder* decoder, CopyContext& context);
  static int32_t CopyNotifyTrampoline(int32_t kind, CabNotification* n);
  int32_t StartFile(CopyContext& c, CabNotification* n, int index);
  // Whether the next cabinet of the chain lists files to extract that begin
  // in the folder continued there (which only a walk from here can reach).
  bool NextCabinetNeedsFolder(const CopyContext& c) const;
  // Reports a failed file output; true when it means the device is full,
  // which stops the run.
  bool OutputFailed(CopyContext& c, const std::string& text, int error);
  bool OutputFailed(CopyContext& c, const std::string& cabinet, const std::string& name,
                    const std::string& text, int error, WalkEntry entry);
  // Files finished behind the walk (with block workers): whether the file
  // about to be written can be, the writer for the next one, and settling
  // them in order while more than `most` are behind or the first one's
  // writes are made.  A settled file that finds the disk full stops the run:
  // what the walk said and noted after that file is dropped, and the files
  // after it are abandoned.
  bool FinishesBehind(const CabNotification* n) const;
  std::shared_ptr<parallel::BackgroundWork> BehindWriter();
  void SettleBehind(CopyContext& c, size_t most);
  // Before the first of them: how the files behind the walk of `c` make
  // room on a full device (BehindRoom).
  void SetUpBehindRoom(CopyContext& c);

  // parallel_copy.cpp: the link's folders decoded by several walks at once;
  // false (doing nothing) when that cannot give the same result as CopyLink.
  bool CopyLinkInParallel(CopyContext& context);
  // CopyLink, with the blocks of a cabinet's one MSZIP folder decoded ahead
  // on several threads.
  void CopyLinkWithBlockWorkers(CabDecoder* decoder, CopyContext& context);
  void RunWalk(CopyContext& context);

  // Hands the bytes the sinks pass on to the report.
  class Counted : public ByteObserver {
   public:
    explicit Counted(WalkReport& report) : report_(report) {}
    void Advance(uint64_t bytes) override { report_.Progressed(bytes); }

   private:
    WalkReport& report_;
  };

  const WalkOptions& options_;
  WalkReport& report_;
  Counted counted_{report_};
  // Told of the bytes written to the walk's files: counted_, or for a walk
  // beside others the count they share.
  ByteObserver* observer_ = &counted_;
  CabError error_{};
  bool failed_ = false;
  unsigned filesOk_ = 0;
  std::vector<DamagedFile> damaged_;
  WriteFailure writeFailure_;  // why the last file output failed
  // Several threads: writes the pieces of this walk's large files (sinks.h).
  std::shared_ptr<parallel::BackgroundWork> writer_;
  std::shared_ptr<SparePieces> spares_;
  // With block workers: the bytes they decoded, kept for the writes of
  // files finished behind the walk; those files, oldest first; and the
  // threads that write them, a file each.  What the walk reports meanwhile
  // is held back by the report (WalkReport::Hold*).
  struct BehindFile {
    std::unique_ptr<DeferredSink> sink;
    uint16_t date = 0, time = 0, attribs = 0;
    std::string cabinet, name, key;
    WalkEntry entry;
    size_t damagedBefore = 0;  // damaged_'s size when the walk left the file
  };
  KeptBytes* kept_ = nullptr;
  std::deque<BehindFile> behind_;
  // Once a write of theirs found the device full (sinks.h), and what may be
  // taken back into memory from their temporary files in one walk.
  BehindRoom behindRoom_;
  size_t giveBackBudget_ = 0;
  bool holding_ = false;
  std::vector<std::shared_ptr<parallel::BackgroundWork>> behindWriters_;
  size_t nextBehindWriter_ = 0;
  bool stopped_ = false;
};

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_WALK_H_
