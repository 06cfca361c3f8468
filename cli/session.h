// session.h: one run of orbicab over its cabinet arguments, shared by the
// commands: the sets found from each argument (sets.cpp), their listing
// (list.cpp), and testing and extracting them (extract.cpp).
#ifndef ORBIVANE_CLI_SESSION_H_
#define ORBIVANE_CLI_SESSION_H_

#include <stdint.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cab/cab.h"
#include "cli/cabinet_io.h"
#include "cli/held_text.h"
#include "cli/name_charset.h"
#include "cli/options.h"
#include "cli/output_tree.h"
#include "cli/progress.h"
#include "cli/salvage.h"
#include "cli/sinks.h"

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

// Texts of a listing.
std::string DateText(uint16_t date, uint16_t time);
std::string AttribText(uint16_t attribs);
std::string MethodText(uint16_t typeCompress);
// "none", "MSZIP", "Quantum", "LZX" or "unknown".
std::string MethodName(uint16_t typeCompress);
// The decoder's message for the code in `error`, with its detail.
std::string ErrorText(const CabError& error);

// ---- Sets ----------------------------------------------------------------------

struct Link {
  CabinetSource source;
  std::string name;  // the decoder's name for it
  CabinetInfo info{};
  Listing listing;
  bool listed = false;
  CabError listError{};
};

struct Chain {
  std::vector<Link> links;
  std::filesystem::path directory;  // where the next cabinets are looked for
  std::string missingNext;          // the next cabinet that was not found
  std::string missingPrev;          // the previous cabinet that was not found, and why
  std::string loopsBackTo;          // a next cabinet that was already in the chain
};

// Identifies a cabinet across arguments and sets: its file and offset.
std::string SourceKey(const CabinetSource& source);

class Session;
struct ParallelWalk;
// The archive library's reading of sets (archive/archive_sets.cpp).
struct ArchiveSetReader;
// Identifies a cabinet across arguments and sets: its file and offset.
std::string SourceKey(const CabinetSource& source);

struct CopyContext {
  Session* session = nullptr;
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

class Session {
 public:
  Session(const Options& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err) {}

  // Handles every cabinet argument; returns the exit status.
  int Run();

  int32_t CopyNotify(CopyContext& c, int32_t kind, CabNotification* n);

  // Reports a failure about `cabinet` and marks the run failed.
  void Fail(const std::string& cabinet, const std::string& text);
  // Fails for the file `name` of `cabinet` and lists it in the summary.
  // `entry`: the file's index in its cabinet's list, which orders the
  // summary when several jobs report.
  void NoteDamaged(int entry, const std::string& cabinet, const std::string& name,
                   const std::string& what);

 private:
  friend struct ArchiveSetReader;
  void Message(const std::string& text);
  bool Selected(const std::string& name) const;
  // The threads -j asks for (all the cores for -j 0).
  unsigned Jobs() const;
  std::string DestinationText() const;

  // sets.cpp
  void ProcessArgument(const std::string& argument);
  Chain BuildChain(CabDecoder* decoder, const CabinetSource& first, bool fromSetStart);
  CabinetSource FindFirstCabinet(const CabinetSource& given, Chain& chain);
  void ProcessSet(const CabinetSource& first);
  void ReportChainEnd(const Chain& chain, bool missingReported);
  // What is wrong at the end of the chain (a missing or repeated next
  // cabinet), about its last cabinet.
  std::vector<std::string> ChainEndProblems(const Chain& chain, bool missingReported) const;

  // list.cpp
  void ListChain(CabDecoder* decoder, const Chain& chain);
  void ListLink(CabDecoder* decoder, const Link& link);
  // A file's name (with '/' between directories), a set's cabinet or disk
  // name (as stored) or a path as a listing shows it: escaped on a terminal.
  std::string Listed(const std::string& name) const;
  std::string ListedStored(const std::string& bytes) const;
  std::string ListedPath(const std::string& path) const;
  // The cabinet's folder entries; false, with `problem`, when they cannot be
  // read.
  bool ReadFolderTable(CabDecoder* decoder, const Link& link, std::vector<CabFolderInfo>& folders,
                       std::string& problem);
  // Fails for each listed file whose name cannot be written.
  void ReportNameProblems(const Link& link);

  // list_json.cpp
  void BeginJson();
  void ListLinkJson(CabDecoder* decoder, const Link& link);
  void EndJson();
  // With --json, a failure that the document must hold besides standard
  // error: one about a cabinet read, for its "errors" (given before its
  // object is written), or one about an input with no cabinet to list, for
  // the document's own "errors".
  void JsonCabinetError(const CabinetSource& source, const std::string& text);
  void JsonInputError(const std::string& file, const std::string& text);

  // extract.cpp
  void CopyChain(CabDecoder* decoder, const Chain& chain);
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
                    const std::string& text, int error);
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
  // salvage.cpp: the damaged and lost files of the run, at its end.
  void ReportDamaged();

  // parallel_copy.cpp: the link's folders decoded by several walks at once;
  // false (doing nothing) when that cannot give the same result as CopyLink.
  bool CopyLinkInParallel(CopyContext& context);
  // CopyLink, with the blocks of a cabinet's one MSZIP folder decoded ahead
  // on -j threads.
  void CopyLinkWithBlockWorkers(CabDecoder* decoder, CopyContext& context);
  void RunWalk(CopyContext& context);

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  CabError error_{};
  bool failed_ = false;
  unsigned filesOk_ = 0;
  std::vector<DamagedFile> damaged_;
  std::set<std::string> visited_;
  std::unique_ptr<WriteBuffer> stdoutBuffer_;
  Progress* progress_ = nullptr;      // the bar of the set being worked on
  std::shared_ptr<OutputTree> tree_;  // extract to files: the destination (shared by the jobs)
  WriteFailure writeFailure_;         // why the last file output failed
  // -j: writes the pieces of this walk's large files (sinks.h).
  std::shared_ptr<parallel::BackgroundWork> writer_;
  std::shared_ptr<SparePieces> spares_;
  // -j with block workers: the bytes they decoded, kept for the writes of
  // files finished behind the walk; those files, oldest first; what the
  // walk says meanwhile; and the threads that write them, a file each.
  struct BehindFile {
    std::unique_ptr<DeferredSink> sink;
    uint16_t date = 0, time = 0, attribs = 0;
    std::string cabinet, name, key;
    size_t damagedBefore = 0;  // damaged_'s size when the walk left the file
  };
  KeptBytes* kept_ = nullptr;
  std::deque<BehindFile> behind_;
  // Once a write of theirs found the device full (sinks.h), and what may be
  // taken back into memory from their temporary files in one walk.
  BehindRoom behindRoom_;
  size_t giveBackBudget_ = 0;
  std::unique_ptr<HeldText> heldText_;
  std::vector<std::shared_ptr<parallel::BackgroundWork>> behindWriters_;
  size_t nextBehindWriter_ = 0;
  bool stopped_ = false;  // the disk is full: nothing more is tried
  bool jsonCabinetWritten_ = false;
  // By SourceKey: the cabinet as messages name it, and its errors' texts.
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> jsonCabinetErrors_;
  std::vector<std::string> jsonInputErrors_;  // items, as JSON
};

}  // namespace orbicab

#endif  // ORBIVANE_CLI_SESSION_H_
