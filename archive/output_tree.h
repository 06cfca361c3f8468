// output_tree.h: the destination directory of `orbicab extract`, and the
// files made below it.
//
// Nothing is ever written through a symbolic link (a reparse point on
// Windows) below the destination; the destination itself may be one, which
// is the user's choice.  A directory of a name that is a link is refused
// unless links are to be followed (-P).  Each file is written to a fresh
// temporary file, ".NAME.orbicab-XXXXXX" in its own directory, created
// exclusively, and renamed over NAME only when it is complete: the old file
// stays untouched until then, and a link called NAME is replaced, not
// followed.  A temporary file is removed on every failure, and on posix also
// when the program is ended by SIGINT, SIGTERM, SIGHUP or SIGPIPE while
// writing it, whichever thread makes files at that moment.
//
// With -j several jobs (threads, each landing its files in its own order)
// write files at once, so more temporary files hold room on the disk than
// with one job.  A write, or the making of a file, that finds the device
// full while other jobs write files waits for one of them to land (be put
// in place or removed), and is made once more; meanwhile no job starts a
// new file.  It fails only when no other job can land a file: none has
// one, or every other one waits for room as well.
//
// posix: the directories are walked from a descriptor of the destination
// with openat(O_NOFOLLOW) and made with mkdirat, so that nothing can swap a
// link in between a check and an open.  Windows: the same walk by path with
// GetFileAttributesW (a reparse point is refused) and CreateDirectoryW, then
// MoveFileExW; there a link put in place between the check and the open is
// not caught.
//
// A file that is replaced is freed by the system when its last reference
// goes, which on posix is the rename itself: the system drops the old
// file's pages and its blocks there (and on a disk mounted with online
// discard waits for the device).  When the tree is told to, it keeps a
// reference (an O_PATH descriptor, which opens nothing) to the file a
// rename replaces and lets go of it on a thread of its own.
//
// Touches only the destination and what lies below it.
#ifndef ORBIVANE_ARCHIVE_OUTPUT_TREE_H_
#define ORBIVANE_ARCHIVE_OUTPUT_TREE_H_

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace parallel {
class BackgroundWork;
}

namespace orbicab {

class SpaceWatch;

// A file below the destination, being written under its temporary name.
// Destroying it without Commit removes the temporary file.
class PendingFile {
 public:
  struct Place;  // where it lives (system-specific)
  explicit PendingFile(std::unique_ptr<Place> place);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The descriptor to write the bytes to (host_file.h functions).
  int Descriptor() const;
  // DIR/sub/NAME, for messages.
  const std::filesystem::path& Shown() const;
  // Closes the file and gives it its name, made read-only when asked.
  // Replaces whatever file or link has the name, unless the tree keeps
  // existing files: `kept` is then true when something took the name in
  // the meantime, and the temporary file is gone.  False, with `message`
  // and `error` (an errno value) saying why, when that fails; the
  // temporary file is gone then too and the old file stays as it was.
  bool Commit(bool readOnly, bool& kept, std::string& message, int& error);
  // Removes the temporary file.
  void Discard();
  // Waits until the files replaced before this one are freed (see
  // OutputTree::FreeReplacedInBackground); true when one was not yet.  For
  // a write that found the device full.
  bool WaitForFreedSpace();
  // Files of any job that landed so far: put in place or removed.
  uint64_t Landings() const;
  // For a write that found the device full while other jobs write files
  // (see OutputTree): waits until one of them lands after `seen` landings,
  // then true with `seen` brought up to date; false at once when none can.
  bool WaitForLanding(uint64_t& seen);

 private:
  std::unique_ptr<Place> place_;
};

class OutputTree {
 public:
  // `keep`: existing files are kept, not replaced (-n).  `followLinks`:
  // directories of a name that are links are followed (-P).
  OutputTree(std::filesystem::path directory, bool keep, bool followLinks);
  ~OutputTree();
  OutputTree(const OutputTree&) = delete;
  OutputTree& operator=(const OutputTree&) = delete;

  // Opens the destination (an existing directory).  False with `message`.
  bool Open(std::string& message);
  // From now on the files replaced by the renames are freed on up to
  // `threads` threads of their own, not by the rename (posix; nothing on
  // Windows).  The tree waits for them when it is destroyed.
  void FreeReplacedInBackground(unsigned threads);

  enum class Outcome {
    kCreated,  // `file` is ready for the bytes
    kKept,     // the name exists and the tree keeps existing files
    kRefused,  // a directory of the name is a link (`message`)
    kFailed,   // a directory or the file cannot be made (`message`, `error`)
  };
  // Prepares the file named by `parts` (its components, already checked to
  // stay inside): makes its directories as needed and its temporary file.
  // The file belongs to the calling thread's job (see below).
  // `shown` is its path for messages in every outcome.
  Outcome Create(const std::vector<std::string>& parts, std::unique_ptr<PendingFile>& file,
                 std::filesystem::path& shown, std::string& message, int& error);

 private:
  std::filesystem::path directory_;
  bool keep_;
  bool followLinks_;
  int descriptor_ = -1;                                // posix: the destination, opened once
  std::shared_ptr<parallel::BackgroundWork> freeing_;  // frees replaced files, when asked to
  std::shared_ptr<SpaceWatch> space_;                  // the files of every job in flight
};

// True for an errno value that means the device (or the user's quota) is
// full: nothing more can be written there.
bool IsDeviceFull(int error);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_OUTPUT_TREE_H_
