// host_file.h: orbicab's own access to the host's files by descriptor.
//
// Paths are std::filesystem paths, so that UTF-8 names reach Windows as
// wide names (_wopen) and Linux as they are (open).  Output goes out in
// whatever pieces the caller hands over; the counter of write calls lets the
// tests see that the decoder's blocks were gathered into large writes.
#ifndef ORBIVANE_ARCHIVE_HOST_FILE_H_
#define ORBIVANE_ARCHIVE_HOST_FILE_H_

#include <stdint.h>

#include <filesystem>
#include <string>

namespace orbicab {

// A path as UTF-8 text, and back (on Windows through the wide form, so that
// any name survives).
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(const std::string& text);

// Opens an existing file for reading (binary).  A descriptor or -1.
int HostOpenForReading(const std::filesystem::path& path);
// Creates a file for writing, or empties an existing one (binary).  A
// descriptor or -1.
int HostOpenForWriting(const std::filesystem::path& path);
// Bytes read (0 at end of file) or -1.
int64_t HostRead(int descriptor, void* buffer, size_t count);
// Reads exactly `count` bytes at `at`; false when they cannot all be read.
// On posix it leaves the file position alone and may be called from several
// threads at once on one descriptor; on Windows it moves the position.
bool HostReadAt(int descriptor, int64_t at, void* buffer, size_t count);
// Writes all `count` bytes (one system call per piece the system takes);
// false on failure or a full device.
bool HostWriteAll(int descriptor, const void* buffer, size_t count);
// Bytes at one place, for a gathered write.
struct HostSlice {
  const uint8_t* data;
  size_t size;
};
// Writes all the slices' bytes one after the other, as HostWriteAll writes
// them gathered in one buffer (the same system calls, without the copy on
// posix); false on failure or a full device.
bool HostWriteAllGathered(int descriptor, const HostSlice* slices, size_t count);
// Gives the file the disk blocks of bytes [from, to) ahead of the writes
// that fill them, where the system then takes those writes faster than it
// grows the file write by write (ext2/3/4 on Linux; nowhere else yet).  The
// file is then at least `to` bytes long, zeros past what was written.
// False, with the file as long as it was, where that is not done or fails
// (a full disk, for one: the writes then find that themselves).
bool HostReserve(int descriptor, uint64_t from, uint64_t to);
// Cuts the file (or lengthens it with zeros) to `size` bytes; false with
// errno on failure.
bool HostTruncate(int descriptor, uint64_t size);
// A write fault is set (SetHostWriteFault).
bool HostWriteFaultSet();
// New position, or -1.  Origin 0 start, 1 current, 2 end.
int64_t HostSeek(int descriptor, int64_t offset, int origin);
// Size of an open file, or -1.
int64_t HostFileSize(int descriptor);
// 0 or -1.
int HostClose(int descriptor);
// Write system calls made so far (by HostWriteAll and by the standard-output
// writer of the tool), for the tests.
uint64_t HostWriteCalls();
void CountHostWriteCall();
// For the tests: after `after` more write calls of HostWriteAll succeed,
// the next `times` of them (every further one, by default) fail with errno
// `error`, as a full or broken disk would make them; an `error` of 0 ends
// that.  Made by one thread at a time, the calls are counted in order.
constexpr uint64_t kHostWriteFaultsForever = ~uint64_t{0};
void SetHostWriteFault(int error, uint64_t after, uint64_t times = kHostWriteFaultsForever);
// For the tests: a disk with room for one file being written at a time, as
// near a full disk when each new file replaces an old one: while one
// descriptor that was written to is open, a write to any other fails with
// ENOSPC.  Closing it (HostClose), or emptying it (HostTruncate to 0),
// makes room again.
void SetHostRoomForOneFile(bool on);

}  // namespace orbicab

#endif  // ORBIVANE_ARCHIVE_HOST_FILE_H_
