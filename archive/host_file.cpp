// host_file.cpp: descriptor-based host files (see host_file.h).
#include "archive/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include <errno.h>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace orbicab {
namespace {

// Counts attempts, not successes: the write loops add one before the fault check, so a refused
// call and a retry after EINTR are counted too.
std::atomic<uint64_t> gWriteCalls{0};
// Zero means that no fault is set. It stays nonzero after gFaultTimes has run out, so
// HostWriteFaultSet answers true until SetHostWriteFault is given 0.
std::atomic<int> gFaultError{0};
std::atomic<uint64_t> gFaultAfter{0};
std::atomic<uint64_t> gFaultTimes{0};
// SetHostRoomForOneFile: the descriptors written to and not closed yet.
std::atomic<bool> gRoomForOne{false};
std::mutex gRoomLock;
std::set<int> gRoomTaken;

// True when a disk with room for one file refuses a write to `descriptor`.
bool NoRoomFor(int descriptor) {
  // The test and the insertion happen under one lock, or two threads could both find the set empty
  // and both get the room.
  std::lock_guard<std::mutex> hold(gRoomLock);
  // If descriptor 5 writes first, the set holds 5: a write to 6 is then refused, while further
  // writes to 5 pass.
  if (!gRoomTaken.empty() && gRoomTaken.count(descriptor) == 0) return true;
  gRoomTaken.insert(descriptor);
  return false;
}

// True (errno set) when the write about to be made to `descriptor` is to
// fail.
bool WriteFaultNow(int descriptor) {
  // The flag is looked at before gRoomLock is taken, so ordinary writes pay for no lock. A refusal
  // here leaves the counts of the other fault untouched.
  if (gRoomForOne.load(std::memory_order_relaxed) && NoRoomFor(descriptor)) {
    errno = ENOSPC;
    return true;
  }
  if (gFaultError.load() == 0) return false;
  // With `after` 2 and `times` 1, two calls pass and bring this to 0, the third fails and brings
  // gFaultTimes to 0, and the fourth passes.
  if (gFaultAfter.load() > 0) {
    --gFaultAfter;
    return false;
  }
  if (gFaultTimes.load() == 0) return false;
  // The forever value is not counted down, so it cannot run out.
  if (gFaultTimes.load() != kHostWriteFaultsForever) --gFaultTimes;
  errno = gFaultError.load();
  return true;
}

// Largest piece handed to one read or write call.
constexpr size_t kMaxPiece = size_t{1} << 30;

}  // namespace

std::string PathText(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::filesystem::path PathFromUtf8(const std::string& text) {
  // Going through char8_t makes the path take the bytes as UTF-8; a plain char string would be
  // read in the system's narrow encoding on Windows.
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

void SetHostWriteFault(int error, uint64_t after, uint64_t times) {
  gFaultAfter = after;
  gFaultTimes = times;
  // Stored last because WriteFaultNow looks at it first: a write that sees a newly set fault then
  // finds its counts in place.
  gFaultError = error;
}

void SetHostRoomForOneFile(bool on) {
  std::lock_guard<std::mutex> hold(gRoomLock);
  gRoomTaken.clear();
  gRoomForOne = on;
}

bool HostWriteFaultSet() {
  return gFaultError.load() != 0;
}

// Before the descriptor goes: it may be handed out again at once.
void ForgetRoom(int descriptor) {
  if (!gRoomForOne.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> hold(gRoomLock);
  // Erasing a descriptor that was never written to does nothing, so files opened for reading can
  // be closed the same way.
  gRoomTaken.erase(descriptor);
}

uint64_t HostWriteCalls() {
  return gWriteCalls.load();
}
void CountHostWriteCall() {
  ++gWriteCalls;
}

#ifdef _WIN32

int HostOpenForReading(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
}

int HostOpenForWriting(const std::filesystem::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_SEQUENTIAL,
                _S_IREAD | _S_IWRITE);
}

int64_t HostRead(int descriptor, void* buffer, size_t count) {
  // _read takes an unsigned count and returns an int, so one call is capped at 1 GiB. A larger
  // request comes back short and the caller has to ask again.
  if (count > kMaxPiece) count = kMaxPiece;
  return _read(descriptor, buffer, static_cast<unsigned>(count));
}

bool HostWriteAll(int descriptor, const void* buffer, size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    size_t piece = count > kMaxPiece ? kMaxPiece : count;
    CountHostWriteCall();
    if (WriteFaultNow(descriptor)) return false;
    int put = _write(descriptor, bytes, static_cast<unsigned>(piece));
    // Zero counts as failure as well, since going on without progress would loop forever. A
    // `count` of 0 never gets here and succeeds without a system call.
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

bool HostWriteAllGathered(int descriptor, const HostSlice* slices, size_t count) {
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) total += slices[i].size;
  std::vector<uint8_t> gathered;
  gathered.reserve(total);
  for (size_t i = 0; i < count; ++i)
    gathered.insert(gathered.end(), slices[i].data, slices[i].data + slices[i].size);
  return HostWriteAll(descriptor, gathered.data(), gathered.size());
}

int64_t HostSeek(int descriptor, int64_t offset, int origin) {
  // The origins 0, 1 and 2 are the values of SEEK_SET, SEEK_CUR and SEEK_END here, so they pass
  // through unchanged.
  return _lseeki64(descriptor, offset, origin);
}

int64_t HostFileSize(int descriptor) {
  struct _stati64 info;
  if (_fstati64(descriptor, &info) != 0) return -1;
  return info.st_size;
}

int HostClose(int descriptor) {
  ForgetRoom(descriptor);
  return _close(descriptor) == 0 ? 0 : -1;
}

bool HostReserve(int, uint64_t, uint64_t) {
  return false;
}

bool HostTruncate(int descriptor, uint64_t size) {
  errno_t error = _chsize_s(descriptor, static_cast<__int64>(size));
  if (error == 0 && size == 0) ForgetRoom(descriptor);
  if (error == 0) return true;
  // _chsize_s returns the error code itself; errno is set from it so that callers find the reason
  // where the posix version leaves it.
  errno = error;
  return false;
}

bool HostReadAt(int descriptor, int64_t at, void* buffer, size_t count) {
  // Seeking and reading are separate calls sharing the descriptor's one position, so two threads
  // must not do this on the same descriptor at once.
  if (HostSeek(descriptor, at, 0) != at) return false;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    int64_t got = HostRead(descriptor, p, count);
    if (got <= 0) return false;
    p += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

#else

int HostOpenForReading(const std::filesystem::path& path) {
  int descriptor;
  do {
    // O_CLOEXEC keeps the descriptor from being inherited by programs the process starts.
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

int HostOpenForWriting(const std::filesystem::path& path) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

int64_t HostRead(int descriptor, void* buffer, size_t count) {
  if (count > kMaxPiece) count = kMaxPiece;
  ssize_t got;
  do {
    got = ::read(descriptor, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool HostWriteAll(int descriptor, const void* buffer, size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    size_t piece = count > kMaxPiece ? kMaxPiece : count;
    CountHostWriteCall();
    if (WriteFaultNow(descriptor)) return false;
    ssize_t put = ::write(descriptor, bytes, piece);
    // Nothing was written, so the same bytes are offered again; the new attempt is counted and
    // passes the fault check once more.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

bool HostWriteAllGathered(int descriptor, const HostSlice* slices, size_t count) {
  // At most this many slices a call, as the system allows.
  constexpr size_t kMostSlices = 64;
  size_t first = 0, skip = 0;  // bytes of slices[first] already written
  while (first < count) {
    struct iovec pieces[kMostSlices];
    size_t n = 0, total = 0;
    // Only the first slice can be partly written, so only it starts at `skip`. The total is tested
    // before a slice is added, so the last one may carry it past kMaxPiece.
    for (size_t i = first; i < count && n < kMostSlices && total < kMaxPiece; ++i, ++n) {
      const size_t from = i == first ? skip : 0;
      pieces[n].iov_base = const_cast<uint8_t*>(slices[i].data + from);
      pieces[n].iov_len = slices[i].size - from;
      total += pieces[n].iov_len;
    }
    if (total == 0) break;
    CountHostWriteCall();
    if (WriteFaultNow(descriptor)) return false;
    ssize_t put = ::writev(descriptor, pieces, static_cast<int>(n));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // Past what was written.
    size_t left = static_cast<size_t>(put);
    // With slices of 10, 20 and 30 bytes and 15 written, the first is used up and 5 bytes remain,
    // fewer than 20, so the next call starts 5 bytes into the second. Empty slices are stepped
    // over even when nothing remains.
    while (first < count && left >= slices[first].size - skip) {
      left -= slices[first].size - skip;
      skip = 0;
      ++first;
    }
    // Added rather than assigned: when a short write ends inside the slice it began in, the loop
    // above does not run and the earlier skip still counts.
    skip += left;
  }
  return true;
}

int64_t HostSeek(int descriptor, int64_t offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  return ::lseek(descriptor, static_cast<off_t>(offset), whence);
}

int64_t HostFileSize(int descriptor) {
  struct stat info;
  if (::fstat(descriptor, &info) != 0) return -1;
  return info.st_size;
}

int HostClose(int descriptor) {
  ForgetRoom(descriptor);
  // Not repeated after EINTR: Linux has released the descriptor by then, and a second close could
  // hit a file another thread has just opened.
  return ::close(descriptor) == 0 ? 0 : -1;
}

bool HostReserve(int descriptor, uint64_t from, uint64_t to) {
#ifdef __linux__
  // Measured on ext4: files of 512 KiB and more are written a fifth to a
  // quarter faster into blocks given up front.  tmpfs would only clear its
  // pages twice.
  struct statfs where;
  if (to <= from || ::fstatfs(descriptor, &where) != 0 || where.f_type != EXT4_SUPER_MAGIC)
    return false;
  int made;
  do {
    // Mode 0 also moves the end of the file out to `to` when it was shorter.
    made = ::fallocate(descriptor, 0, static_cast<off_t>(from), static_cast<off_t>(to - from));
  } while (made != 0 && errno == EINTR);
  if (made == 0) return true;
  // A failure may have given part of the range, and the length with it.
  const int error = errno;
  // Cutting back to `from` restores the old length only if the file ended there, so callers must
  // pass the current end of the file as `from`.
  while (::ftruncate(descriptor, static_cast<off_t>(from)) != 0 && errno == EINTR) {
  }
  // ftruncate may have changed errno; the caller is to see why the reservation failed.
  errno = error;
  return false;
#else
  (void)descriptor;
  (void)from;
  (void)to;
  return false;
#endif
}

bool HostTruncate(int descriptor, uint64_t size) {
  int made;
  do {
    made = ::ftruncate(descriptor, static_cast<off_t>(size));
  } while (made != 0 && errno == EINTR);
  // Room is given back only once the file is really empty; a cut to any other size keeps the
  // descriptor's claim.
  if (made == 0 && size == 0) ForgetRoom(descriptor);
  return made == 0;
}

bool HostReadAt(int descriptor, int64_t at, void* buffer, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    size_t piece = count > kMaxPiece ? kMaxPiece : count;
    ssize_t got = ::pread(descriptor, p, piece, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    // pread does not move the file position, so the offset has to advance along with the buffer
    // after a short read.
    at += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

#endif

}  // namespace orbicab
