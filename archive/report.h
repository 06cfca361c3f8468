// report.h: what the walks over a set (walk.h) have to tell, as calls on an
// interface instead of text on a stream: orbicab prints each call as its
// one line (cli/), the archive API keeps it with the entry it is about.
//
// Calls come on the thread that runs the walk, in the order one walk over
// the cabinets would make them: the parallel walks record theirs and hand
// them on in that order.  The texts are whole messages with every name in
// them shown escaped (shown_text.h).
#ifndef ORBIVANE_ARCHIVE_REPORT_H_
#define ORBIVANE_ARCHIVE_REPORT_H_

#include <stdint.h>

#include <string>

namespace orbicab {

struct Link;

// A file of the set, as a report names it: the cabinet that lists it and
// its index in that cabinet's file list (Link::listing.files).  Index -1
// with a link: about that cabinet; no link: about no cabinet of a chain.
struct WalkEntry {
  const Link* link = nullptr;
  int index = -1;
};

// What a failure is about.
enum class WalkProblem {
  kCabinet,         // a cabinet could not be read (or the walk of it failed)
  kNotACabinet,     // a file given or named as a member of a set is no cabinet
  kName,            // a file's name cannot be written, or would leave the destination
  kOutput,          // a file could not be written
  kDiskFull,        // a file could not be written for want of space: the run stops
  kDamaged,         // a file's data is damaged, or lies after damaged data
  kSalvaged,        // a damaged file whose decoded bytes were kept
  kMissingCabinet,  // a file begins or goes on in a cabinet that is not there
};

struct WalkFailure {
  WalkProblem problem = WalkProblem::kCabinet;
  std::string cabinet, text;
  int systemError = 0;       // the system's error (errno) of an output failure
  int32_t decoderError = 0;  // the decoder's CabErrorCode when it failed the walk
};

class WalkReport {
 public:
  virtual ~WalkReport() = default;
  // `path` (the destination's, as PathText gives it) is being written.
  virtual void FileStarted(WalkEntry entry, const std::string& path) = 0;
  // An existing file is kept and `path` not written.
  virtual void FileKept(WalkEntry entry, const std::string& path) = 0;
  // The file was written to its end (after a Failed of kSalvaged: as it was
  // decoded); `note`, when not empty, says what became of it besides (a file
  // kept after all, as its sink said).
  virtual void FileDone(WalkEntry entry, const std::string& note) = 0;
  // A failure: `text` about `cabinet` (the cabinet being read, as messages
  // name it).
  virtual void Failed(WalkEntry entry, const WalkFailure& failure) = 0;
  // Bytes handed to files since the last call.
  virtual void Progressed(uint64_t bytes) = 0;

  // While files are finished behind the walk, what is reported about later
  // files is to come out where one walk would say it.  HoldBegin and
  // HoldEnd bracket that time; HoldMark stands for a file whose outcome is
  // not known yet; HoldOpen lets out what came before the first mark and
  // passes what follows straight on, until HoldClose lets out what was held
  // up to the next mark; HoldDrop forgets everything held (the run stops).
  virtual void HoldBegin() {}
  virtual void HoldMark() {}
  virtual void HoldOpen() {}
  virtual void HoldClose() {}
  virtual void HoldDrop() {}
  virtual void HoldEnd() {}
};

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_REPORT_H_
