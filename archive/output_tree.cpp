// output_tree.cpp: the destination tree of `orbicab extract`, written
// without following links and through temporary files (see output_tree.h).
#include "archive/output_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "archive/host_file.h"
#include "parallel/background_work.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orbicab {
namespace {

constexpr int kNameAttempts = 100;
// Longest part of NAME kept in ".NAME.orbicab-XXXXXX", so that the
// temporary name stays within the 255 bytes a file system allows.
constexpr size_t kNameKept = 200;

// ".NAME.orbicab-XXXXXX" with six random letters and digits; NAME is cut at
// a character boundary when it is long.
std::string TemporaryName(const std::string& leaf) {
  // Several jobs make files at once.
  thread_local std::mt19937 random{std::random_device{}()};
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  size_t kept = std::min(leaf.size(), kNameKept);
  while (kept > 0 && kept < leaf.size() && (static_cast<uint8_t>(leaf[kept]) & 0xC0) == 0x80)
    --kept;
  std::string name = "." + leaf.substr(0, kept) + ".orbicab-";
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
  return name;
}

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

}  // namespace

// The files being written under their temporary names, by the thread that
// made each (a job: with -j several of them make files at once), and the
// writes among them that found the device full.  Such a write waits for a
// file of another job to land, which gives back what its temporary file and
// the file it replaced held, and is then made once more; it fails for good
// only when no other job can land a file any more: none has one, or each
// waits like this one.  While a write waits, the other jobs start no new
// file, so that what is given back goes to the files already begun: near a
// full disk the jobs write a file at a time, as one job does.  The files of
// one job land in its own order, after one another, so a job waits only for
// the others.
class SpaceWatch {
 public:
  using Job = std::thread::id;

  // A file of `job` is about to be made: waits while another job's write
  // waits for room.
  void Starting(Job job) {
    std::unique_lock<std::mutex> hold(lock_);
    if (waiters_ > 0) {
      Lane& mine = lanes_[job];
      ++mine.held;
      changed_.notify_all();
      changed_.wait(hold, [&] { return waiters_ == mine.waiting; });
      --mine.held;
    }
    ++lanes_[job].files;
  }
  // The file could not be made after all.
  void NotStarted(Job job) {
    std::lock_guard<std::mutex> hold(lock_);
    Leave(job);
  }
  // The file was put in place or removed.
  void Landed(Job job) {
    std::lock_guard<std::mutex> hold(lock_);
    Leave(job);
    landings_.fetch_add(1, std::memory_order_release);
    changed_.notify_all();
  }
  uint64_t Landings() const { return landings_.load(std::memory_order_acquire); }
  // For a write of `job` that found the device full: waits until a file
  // has landed since `seen` landings and returns true with `seen` brought up
  // to date, or returns false as soon as no other job can land one.
  bool WaitForLanding(Job job, uint64_t& seen) {
    std::unique_lock<std::mutex> hold(lock_);
    Lane& mine = lanes_[job];
    ++mine.waiting;
    ++waiters_;
    changed_.notify_all();
    changed_.wait(hold, [&] { return Landings() != seen || !OtherCanLand(job); });
    --mine.waiting;
    --waiters_;
    const bool landed = Landings() != seen;
    seen = Landings();
    if (mine.files == 0 && mine.waiting == 0 && mine.held == 0) lanes_.erase(job);
    changed_.notify_all();
    return landed;
  }

 private:
  struct Lane {
    unsigned files = 0;    // made and not landed
    unsigned waiting = 0;  // writes waiting for room
    unsigned held = 0;     // files not started while another job waits
  };

  bool OtherCanLand(Job job) const {
    for (const auto& [other, lane] : lanes_)
      if (other != job && lane.files > 0 && lane.waiting == 0 && lane.held == 0) return true;
    return false;
  }

  void Leave(Job job) {
    auto it = lanes_.find(job);
    if (it == lanes_.end() || it->second.files == 0) return;
    if (--it->second.files == 0 && it->second.waiting == 0 && it->second.held == 0)
      lanes_.erase(it);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<Job, Lane> lanes_;
  unsigned waiters_ = 0;
  std::atomic<uint64_t> landings_{0};
};

namespace {

// The file is done with: put in place, or removed.
template <typename Place>
void MarkLanded(Place& p) {
  p.done = true;
  if (p.space != nullptr) p.space->Landed(p.job);
}

}  // namespace

bool IsDeviceFull(int error) {
#ifdef EDQUOT
  if (error == EDQUOT) return true;
#endif
  return error == ENOSPC;
}

#ifndef _WIN32

// ---- posix ----------------------------------------------------------------------------------

namespace {

// The temporary files being written, by their full paths, for the signal
// handler: a signal that ends the program removes them first.  One slot for
// each file being written at once; a file that finds no free slot is written
// unwatched.
//
// The handler may come on any thread while others go on making files, so a
// slot is taken, and its path written, before the file is made; the making
// itself (kCreating) is done with the signals held back on that thread.  The
// handler first says the program is ending, then takes every slot: it waits
// for a file being made to be there, and removes it.  A thread that finds the
// program ending before it makes its file makes none.
constexpr int kInterruptSlots = 64;
enum SlotState : int {
  kSlotFree,
  kSlotFilling,   // its path is being written
  kSlotCreating,  // the file of its path is being made
  kSlotWatched,   // the file of its path may exist
  kSlotTaken,     // the handler has it; never free again
};
struct InterruptSlot {
  char path[4096];
  std::atomic<int> state{kSlotFree};
};
InterruptSlot gInterruptSlots[kInterruptSlots];
std::atomic<bool> gEnding{false};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

// The signals that end the program and have its temporary files removed:
// SIGPIPE too, when the reader of standard output goes away (orbicab ... |
// head).
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void RemoveTemporaryAndDie(int signal) {
  gEnding.store(true);
  for (InterruptSlot& slot : gInterruptSlots) {
    int state = slot.state.load();
    for (;;) {
      // Its maker has signals held back: the file is there, or is not made,
      // in a moment.
      if (state == kSlotCreating) {
        state = slot.state.load();
        continue;
      }
      if (state != kSlotWatched || slot.state.compare_exchange_weak(state, kSlotTaken)) break;
    }
    if (state == kSlotWatched) unlink(slot.path);
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void InstallInterruptHandlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal : kEndingSignals) {
      struct sigaction current;
      // A signal ignored by whoever started us stays ignored.
      if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = RemoveTemporaryAndDie;
      sigemptyset(&action.sa_mask);
      for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
      sigaction(signal, &action, nullptr);
    }
  });
}

// Holds the ending signals back on this thread while it lives.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int signal : kEndingSignals) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &before_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Makes the file `name` in `directory` with `make` (a descriptor or -1 with
// errno), watched at `path` so that an ending signal removes it; `slot` is
// the slot watching it, or -1.
template <typename Make>
int MakeWatched(const std::filesystem::path& path, int& slot, const Make& make) {
  InstallInterruptHandlers();
  slot = -1;
  const std::string& text = path.native();
  SignalsHeld held;
  if (text.size() < sizeof gInterruptSlots[0].path) {
    for (int i = 0; i < kInterruptSlots; ++i) {
      int expected = kSlotFree;
      if (!gInterruptSlots[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
      memcpy(gInterruptSlots[i].path, text.c_str(), text.size() + 1);
      slot = i;
      break;
    }
  }
  if (slot >= 0) {
    gInterruptSlots[slot].state.store(kSlotCreating);
    // The handler runs on another thread and the program is ending: no
    // file is made, and the handler need not wait for this one.
    if (gEnding.load()) {
      gInterruptSlots[slot].state.store(kSlotFree);
      for (;;) pause();
    }
  }
  int descriptor = make();
  if (slot >= 0) {
    const int error = errno;
    gInterruptSlots[slot].state.store(descriptor >= 0 ? kSlotWatched : kSlotFree);
    if (descriptor < 0) slot = -1;
    errno = error;
  }
  return descriptor;
}

void ForgetInterruptPath(int& slot) {
  if (slot >= 0) {
    int expected = kSlotWatched;
    gInterruptSlots[slot].state.compare_exchange_strong(expected, kSlotFree);
  }
  slot = -1;
}

int OpenDirectoryAt(int parent, const char* name, bool follow) {
  int descriptor;
  do {
    descriptor =
        openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

bool IsLinkAt(int parent, const char* name) {
  struct stat info;
  return fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

struct PendingFile::Place {
  int directory = -1;  // the file's own directory
  std::string leaf, temporary;
  std::filesystem::path shown;
  int descriptor = -1;
  int interruptSlot = -1;
  bool keep = false;
  bool done = false;
  std::shared_ptr<parallel::BackgroundWork> freeing;  // lets go of the file replaced, when set
  std::shared_ptr<SpaceWatch> space;
  SpaceWatch::Job job;  // the job that made it
};

PendingFile::~PendingFile() {
  Discard();
  if (place_->directory >= 0) close(place_->directory);
}

namespace {

// A reference to the file that the rename of `p` is about to replace, when
// there is one and its freeing is left to `p.freeing`; -1 otherwise.
// O_PATH opens nothing (no device, no pipe) and follows no link: a link of
// the name is held as the link.  Leaves errno as it was.
int HoldReplaced(const PendingFile::Place& p) {
#ifdef O_PATH
  if (p.freeing == nullptr) return -1;
  int saved = errno;
  int held;
  do {
    held = openat(p.directory, p.leaf.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (held < 0 && errno == EINTR);
  errno = saved;
  return held;
#else
  (void)p;
  return -1;
#endif
}

// Called once the temporary file is closed.
void RemoveTemporary(PendingFile::Place& p) {
  unlinkat(p.directory, p.temporary.c_str(), 0);
  ForgetInterruptPath(p.interruptSlot);
}

}  // namespace

bool PendingFile::Commit(bool readOnly, bool& kept, std::string& message, int& error) {
  Place& p = *place_;
  kept = false;
  auto fail = [&](const std::string& what) {
    error = errno;
    message = what + PathText(p.shown) + ": " + ErrnoText(error);
    Discard();
    return false;
  };
  if (readOnly && fchmod(p.descriptor, 0444) != 0) return fail("cannot make read-only ");
  int closed = HostClose(p.descriptor);
  p.descriptor = -1;
  if (closed != 0) return fail("cannot write ");
  if (p.keep) {
    // Only when the name is still free: something that took it since the
    // start is kept as well.
    int moved =
        renameat2(p.directory, p.temporary.c_str(), p.directory, p.leaf.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) {
      // A file system without that kind of rename: a hard link refuses a
      // taken name just the same.
      moved = linkat(p.directory, p.temporary.c_str(), p.directory, p.leaf.c_str(), 0);
      if (moved == 0) unlinkat(p.directory, p.temporary.c_str(), 0);
    }
    if (moved != 0) {
      if (errno == EEXIST) {
        kept = true;
        Discard();
        return true;
      }
      return fail("cannot create ");
    }
  } else {
    int replaced = HoldReplaced(p);
    if (renameat(p.directory, p.temporary.c_str(), p.directory, p.leaf.c_str()) != 0) {
      int saved = errno;
      if (replaced >= 0) close(replaced);
      errno = saved;
      return fail("cannot replace ");
    }
    // The old file, now without a name, is freed when this last reference
    // goes.
    if (replaced >= 0) {
      try {
        p.freeing->Post([replaced] { close(replaced); });
      } catch (...) {
        close(replaced);
        throw;
      }
    }
  }
  MarkLanded(p);
  ForgetInterruptPath(p.interruptSlot);
  return true;
}

OutputTree::~OutputTree() {
  if (descriptor_ >= 0) close(descriptor_);
}

void OutputTree::FreeReplacedInBackground(unsigned threads) {
  // The files of the renames before stay a little while longer, a bounded
  // number of them: a descriptor each, and their blocks until freed.  When
  // the disk is slow to free them (a discard can take milliseconds), more
  // of them wait than there are threads.
  constexpr size_t kMostWaiting = 64;
  if (freeing_ == nullptr)
    freeing_ = std::make_shared<parallel::BackgroundWork>(threads, kMostWaiting);
}

bool PendingFile::WaitForFreedSpace() {
  return place_->freeing != nullptr && place_->freeing->Settle();
}

bool OutputTree::Open(std::string& message) {
  // The destination itself may be a link: the user named it.
  descriptor_ = OpenDirectoryAt(AT_FDCWD, directory_.c_str(), true);
  if (descriptor_ < 0) {
    message = "cannot open the directory " + PathText(directory_) + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

OutputTree::Outcome OutputTree::Create(const std::vector<std::string>& parts,
                                       std::unique_ptr<PendingFile>& file,
                                       std::filesystem::path& shown, std::string& message,
                                       int& error) {
  std::filesystem::path walked = directory_;
  shown = directory_;
  for (const std::string& part : parts) shown /= part;
  error = 0;
  int directory = dup(descriptor_);
  if (directory < 0) {
    error = errno;
    message = "cannot open the directory " + PathText(directory_) + ": " + ErrnoText(error);
    return Outcome::kFailed;
  }
  auto failed = [&](const std::string& what) {
    error = errno;
    message = what + PathText(walked) + ": " + ErrnoText(error);
    close(directory);
    return Outcome::kFailed;
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    walked /= parts[i];
    int next = OpenDirectoryAt(directory, name, followLinks_);
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(directory, name, 0777) != 0 && errno != EEXIST)
        return failed("cannot create the directory ");
      next = OpenDirectoryAt(directory, name, followLinks_);
    }
    if (next < 0) {
      if (!followLinks_ && (errno == ELOOP || errno == ENOTDIR) && IsLinkAt(directory, name)) {
        message = "not extracted: " + PathText(walked) +
                  " is a symbolic link (-P follows links in names)";
        close(directory);
        return Outcome::kRefused;
      }
      return failed("cannot open the directory ");
    }
    close(directory);
    directory = next;
  }
  auto place = std::make_unique<PendingFile::Place>();
  place->directory = directory;
  place->leaf = parts.back();
  place->shown = shown;
  place->keep = keep_;
  place->freeing = freeing_;
  place->space = space_;
  place->job = std::this_thread::get_id();
  walked = shown;
  struct stat info;
  if (keep_ && fstatat(directory, place->leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    close(directory);
    return Outcome::kKept;
  }
  space_->Starting(place->job);
  uint64_t landings = space_->Landings();
  bool lastTry = false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    place->temporary = TemporaryName(place->leaf);
    int descriptor = MakeWatched(shown.parent_path() / place->temporary, place->interruptSlot, [&] {
      int made;
      do {
        // Read as well: a file may take its bytes back (sinks.cpp).
        made = openat(directory, place->temporary.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      } while (made < 0 && errno == EINTR);
      return made;
    });
    // The files replaced before may not be freed yet, or the other jobs'
    // files may hold the room: once they are freed, or one of those lands,
    // the file is made once more; and once more when nothing can be freed
    // or land, as a write is (sinks.cpp), whatever the number of jobs.
    if (descriptor < 0 && IsDeviceFull(errno)) {
      int error = errno;
      bool again = (freeing_ != nullptr && freeing_->Settle()) ||
                   space_->WaitForLanding(place->job, landings);
      if (!again && !lastTry) again = lastTry = true;
      if (again) {
        --attempt;
        continue;
      }
      errno = error;
    }
    if (descriptor >= 0) {
      place->descriptor = descriptor;
      posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
      file = std::make_unique<PendingFile>(std::move(place));
      return Outcome::kCreated;
    }
    if (errno != EEXIST) break;
  }
  space_->NotStarted(place->job);
  return failed("cannot create ");
}

#else

// ---- Windows --------------------------------------------------------------------------------

namespace {

std::string LastErrorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// The errno value nearest to a Windows error, for the callers' tests.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    default:
      return EACCES;
  }
}

}  // namespace

struct PendingFile::Place {
  std::filesystem::path final, temporary, shown;
  int descriptor = -1;
  bool keep = false;
  bool done = false;
  std::shared_ptr<SpaceWatch> space;
  SpaceWatch::Job job;  // the job that made it
};

PendingFile::~PendingFile() {
  Discard();
}

namespace {

// Called once the temporary file is closed.
void RemoveTemporary(PendingFile::Place& p) {
  _wunlink(p.temporary.c_str());
}

}  // namespace

bool PendingFile::Commit(bool readOnly, bool& kept, std::string& message, int& error) {
  Place& p = *place_;
  kept = false;
  int closed = HostClose(p.descriptor);
  p.descriptor = -1;
  if (closed != 0) {
    error = errno;
    message = "cannot write " + PathText(p.shown) + ": " + ErrnoText(error);
    Discard();
    return false;
  }
  DWORD flags = p.keep ? 0 : MOVEFILE_REPLACE_EXISTING;
  BOOL moved = MoveFileExW(p.temporary.c_str(), p.final.c_str(), flags);
  DWORD failure = moved ? 0 : GetLastError();
  if (!moved && failure == ERROR_ACCESS_DENIED && !p.keep) {
    // Windows will not replace a read-only file: clear the bit and try once
    // more (never on a directory or a reparse point), and put it back if
    // that fails as well.
    DWORD before = GetFileAttributesW(p.final.c_str());
    constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    if (before != INVALID_FILE_ATTRIBUTES && (before & kNotAFile) == 0 &&
        (before & FILE_ATTRIBUTE_READONLY) != 0) {
      DWORD writable = before & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
      if (SetFileAttributesW(p.final.c_str(), writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)) {
        moved = MoveFileExW(p.temporary.c_str(), p.final.c_str(), flags);
        if (!moved) {
          failure = GetLastError();
          SetFileAttributesW(p.final.c_str(), before);
        }
      }
    }
  }
  if (!moved) {
    if (p.keep && (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS)) {
      kept = true;
      Discard();
      return true;
    }
    error = ErrnoOf(failure);
    message = "cannot replace " + PathText(p.shown) + ": " + LastErrorText(failure);
    Discard();
    return false;
  }
  MarkLanded(p);
  if (readOnly) {
    DWORD now = GetFileAttributesW(p.final.c_str());
    if (now != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesW(p.final.c_str(), now | FILE_ATTRIBUTE_READONLY);
  }
  return true;
}

OutputTree::~OutputTree() = default;

// MoveFileExW replaces the old file and lets go of it in one step: nothing
// is put off.
void OutputTree::FreeReplacedInBackground(unsigned) {}

bool PendingFile::WaitForFreedSpace() {
  return false;
}

bool OutputTree::Open(std::string& message) {
  DWORD attributes = GetFileAttributesW(directory_.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    message = "cannot open the directory " + PathText(directory_) + ": not a directory";
    return false;
  }
  return true;
}

OutputTree::Outcome OutputTree::Create(const std::vector<std::string>& parts,
                                       std::unique_ptr<PendingFile>& file,
                                       std::filesystem::path& shown, std::string& message,
                                       int& error) {
  shown = directory_;
  for (const std::string& part : parts) shown /= PathFromUtf8(part);
  error = 0;
  std::filesystem::path walked = directory_;
  auto failed = [&](const std::string& what, DWORD code) {
    error = ErrnoOf(code);
    message = what + PathText(walked) + ": " + LastErrorText(code);
    return Outcome::kFailed;
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    walked /= PathFromUtf8(parts[i]);
    DWORD attributes = GetFileAttributesW(walked.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(walked.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return failed("cannot create the directory ", GetLastError());
      attributes = GetFileAttributesW(walked.c_str());
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !followLinks_) {
      message = "not extracted: " + PathText(walked) +
                " is a link (a reparse point; -P follows links in names)";
      return Outcome::kRefused;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return failed("cannot open the directory ", ERROR_DIRECTORY);
  }
  auto place = std::make_unique<PendingFile::Place>();
  place->final = shown;
  place->shown = shown;
  place->keep = keep_;
  walked = shown;
  if (keep_ && GetFileAttributesW(shown.c_str()) != INVALID_FILE_ATTRIBUTES) return Outcome::kKept;
  place->space = space_;
  place->job = std::this_thread::get_id();
  space_->Starting(place->job);
  std::string leaf = parts.back();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    place->temporary = shown.parent_path() / PathFromUtf8(TemporaryName(leaf));
    int descriptor =
        _wopen(place->temporary.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_SEQUENTIAL,
               _S_IREAD | _S_IWRITE);
    if (descriptor >= 0) {
      place->descriptor = descriptor;
      file = std::make_unique<PendingFile>(std::move(place));
      return Outcome::kCreated;
    }
    if (errno != EEXIST) {
      error = errno;
      space_->NotStarted(place->job);
      message = "cannot create " + PathText(shown) + ": " + ErrnoText(error);
      return Outcome::kFailed;
    }
  }
  space_->NotStarted(place->job);
  error = EEXIST;
  message = "cannot create " + PathText(shown) + ": " + ErrnoText(error);
  return Outcome::kFailed;
}

#endif

// ---- Both ----------------------------------------------------------------------------------

PendingFile::PendingFile(std::unique_ptr<Place> place) : place_(std::move(place)) {}

void PendingFile::Discard() {
  Place& p = *place_;
  if (p.done) return;
  if (p.descriptor >= 0) HostClose(p.descriptor);
  p.descriptor = -1;
  RemoveTemporary(p);
  MarkLanded(p);
}

uint64_t PendingFile::Landings() const {
  return place_->space->Landings();
}

bool PendingFile::WaitForLanding(uint64_t& seen) {
  return place_->space->WaitForLanding(place_->job, seen);
}

int PendingFile::Descriptor() const {
  return place_->descriptor;
}
const std::filesystem::path& PendingFile::Shown() const {
  return place_->shown;
}

OutputTree::OutputTree(std::filesystem::path directory, bool keep, bool followLinks)
    : directory_(directory.empty() ? std::filesystem::path(".") : std::move(directory)),
      keep_(keep),
      followLinks_(followLinks),
      space_(std::make_shared<SpaceWatch>()) {}

}  // namespace orbicab
