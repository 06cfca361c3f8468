// descriptor_io.cpp: the runtime's _open, _read, _write, _close and _lseek on
// posix, and the scratch file of the Quantum spill request.
//
// Translates the runtime's open-flag encoding into POSIX flags and its
// permission bits into a mode; paths go through PosixTranslatePath so that
// backslashes separate directories.  Touches only the descriptors it is
// given or creates.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace {

constexpr int32_t kKnownFlags =
    PLATFORM_OPEN_ACCESS_MASK | PLATFORM_OPEN_APPEND | PLATFORM_OPEN_RANDOM |
    PLATFORM_OPEN_SEQUENTIAL | PLATFORM_OPEN_NO_INHERIT | PLATFORM_OPEN_CREATE |
    PLATFORM_OPEN_TRUNCATE | PLATFORM_OPEN_EXCLUSIVE | PLATFORM_OPEN_TEXT | PLATFORM_OPEN_BINARY;

// The POSIX flags for the runtime's `flags`, or -1 for flags the runtime
// would refuse (an unknown bit, access value 3).
int TranslateFlags(int32_t flags) {
  if ((flags & ~kKnownFlags) != 0) return -1;
  int posix = O_CLOEXEC;  // the runtime's descriptors are not for child programs
  switch (flags & PLATFORM_OPEN_ACCESS_MASK) {
    case PLATFORM_OPEN_READ_ONLY:
      posix |= O_RDONLY;
      break;
    case PLATFORM_OPEN_WRITE_ONLY:
      posix |= O_WRONLY;
      break;
    case PLATFORM_OPEN_READ_WRITE:
      posix |= O_RDWR;
      break;
    default:
      return -1;
  }
  if (flags & PLATFORM_OPEN_APPEND) posix |= O_APPEND;
  if (flags & PLATFORM_OPEN_CREATE) posix |= O_CREAT;
  if (flags & PLATFORM_OPEN_TRUNCATE) posix |= O_TRUNC;
  if ((flags & PLATFORM_OPEN_EXCLUSIVE) && (flags & PLATFORM_OPEN_CREATE)) posix |= O_EXCL;
  return posix;
}

// Windows files are always readable; the write bit decides read-only.
mode_t TranslatePermission(int32_t permission) {
  mode_t mode = S_IRUSR | S_IRGRP | S_IROTH;
  if (permission & PLATFORM_PERMISSION_WRITE) mode |= S_IWUSR | S_IWGRP | S_IWOTH;
  return mode;
}

}  // namespace

extern "C" {

int32_t PlatformOpen(const char* path, int32_t flags, int32_t permission) {
  int posixFlags = TranslateFlags(flags);
  if (posixFlags < 0) {
    errno = EINVAL;
    return -1;
  }
  char native[kPosixPathBufferSize];
  if (!PosixTranslatePath(path, native)) return -1;
  int descriptor;
  do {
    descriptor = open(native, posixFlags, TranslatePermission(permission));
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return -1;
  if (flags & PLATFORM_OPEN_SEQUENTIAL) posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (flags & PLATFORM_OPEN_RANDOM) posix_fadvise(descriptor, 0, 0, POSIX_FADV_RANDOM);
  return descriptor;
}

int32_t PlatformRead(int32_t descriptor, void* buffer, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  ssize_t got;
  do {
    got = read(descriptor, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<int32_t>(got);
}

int32_t PlatformWrite(int32_t descriptor, const void* buffer, uint32_t count) {
  if (count > INT32_MAX) count = INT32_MAX;
  // The runtime writes everything it can; a partial result means the device
  // is full, so keep going until the count is written or the system refuses.
  const char* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t put = write(descriptor, bytes + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? static_cast<int32_t>(done) : -1;
    done += static_cast<uint32_t>(put);
  }
  return static_cast<int32_t>(done);
}

int32_t PlatformClose(int32_t descriptor) {
  return close(descriptor) == 0 ? 0 : -1;
}

int32_t PlatformSeek(int32_t descriptor, int32_t offset, int32_t origin) {
  int whence;
  switch (origin) {
    case 0:
      whence = SEEK_SET;
      break;
    case 1:
      whence = SEEK_CUR;
      break;
    case 2:
      whence = SEEK_END;
      break;
    default:
      errno = EINVAL;
      return -1;
  }
  off_t position = lseek(descriptor, static_cast<off_t>(offset), whence);
  if (position < 0 || position > INT32_MAX) return -1;
  return static_cast<int32_t>(position);
}

int32_t PlatformOpenScratchFile(void) {
  const char* directory = getenv("TMPDIR");
  if (directory == nullptr || directory[0] == '\0') directory = "/tmp";
  int descriptor = -1;
#ifdef O_TMPFILE
  // An unnamed file from the start; O_EXCL keeps it from ever being linked
  // into the directory.
  do {
    descriptor = open(directory, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor >= 0) return descriptor;
#endif
  // File systems without O_TMPFILE: create a private file and remove its
  // name at once, so that it lives only as long as the descriptor.
  char name[kPosixPathBufferSize];
  int length = snprintf(name, sizeof name, "%s/orbivane-spill-XXXXXX", directory);
  if (length < 0 || static_cast<size_t>(length) >= sizeof name) return -1;
  descriptor = mkostemp(name, O_CLOEXEC);
  if (descriptor < 0) return -1;
  if (unlink(name) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

}  // extern "C"
