// extract_driver.cpp: ExtractCabinet, ExtractNotify and the decoder's I/O
// callbacks (see extract_driver.h).
//
// Reaches the file system only through the platform layer, and the cabinet
// only through the public decoder interface.  Owns one program-wide buffer,
// the destination directory; every path is built in a fixed 512-byte buffer
// and refused when it would not fit.
#include "install/extract_driver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/platform.h"

namespace {

constexpr size_t kPathBufferSize = PLATFORM_PATH_BUFFER_SIZE;

// Opens of the driver, in the runtime's flag encoding.
constexpr int32_t kCabinetTestFlags = PLATFORM_OPEN_BINARY | PLATFORM_OPEN_SEQUENTIAL;  // 0x8020
// Output files are written under a temporary name of their own, created
// afresh (binary, create, exclusive, sequential, write only), and renamed
// over the final name only once complete, so that a failure never costs the
// file that was there before.
constexpr int32_t kTemporaryFlags = PLATFORM_OPEN_BINARY | PLATFORM_OPEN_CREATE |
                                    PLATFORM_OPEN_EXCLUSIVE | PLATFORM_OPEN_SEQUENTIAL |
                                    PLATFORM_OPEN_WRITE_ONLY;
// Attempts at a free temporary name before giving up.
constexpr unsigned kTemporaryAttempts = 64;
// A temporary name, "~ov" + eight hexadecimal digits + ".tmp", takes the
// place of the file's own name; its buffer has room for it beside any output
// path that fits, so that every name that fits can be extracted.
constexpr size_t kTemporaryNameLength = 15;
constexpr size_t kTemporaryBufferSize = kPathBufferSize + kTemporaryNameLength;
constexpr int32_t kOutputPermission = PLATFORM_PERMISSION_READ | PLATFORM_PERMISSION_WRITE;
// The Quantum decompressor's spill request: name "*", binary, create, read
// and write.
constexpr int32_t kSpillFlags =
    PLATFORM_OPEN_BINARY | PLATFORM_OPEN_CREATE | PLATFORM_OPEN_READ_WRITE;  // 0x8102

// The attributes given to an extracted file: read-only, hidden, system and
// archive of the stored attribs; every other bit is dropped.
constexpr uint32_t kAttributeMask = PLATFORM_ATTRIBUTE_READONLY | PLATFORM_ATTRIBUTE_HIDDEN |
                                    PLATFORM_ATTRIBUTE_SYSTEM | PLATFORM_ATTRIBUTE_ARCHIVE;

// The destination directory, shared with ExtractNotify; one extraction at a
// time.
char gDestination[kPathBufferSize];

// The output file being written: its descriptor (-1 when none), the
// temporary name its bytes go to and the name it will get.  One at a time,
// since the decoder completes each file before it starts the next.
struct PendingOutput {
  int32_t handle;
  char temporaryPath[kTemporaryBufferSize];
  char finalPath[kPathBufferSize];
};
PendingOutput gPending = {-1, {0}, {0}};
// Varies the temporary names from one file to the next.
uint32_t gTemporaryCounter = 0;

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// True when `name` names a place under the destination directory: not
// empty, not absolute (a leading separator, which also covers "\\server"),
// no colon (drive letters, alternate data streams), and no component that
// climbs out: "..", or a run of two or more dots with spaces, which Windows
// shortens to ".." by dropping trailing dots and spaces.  A component that
// names a device (CON, NUL.txt, COM1, ...) is refused too: Windows would
// open the device instead of a file there.
bool NameStaysInside(const char* name) {
  if (name[0] == '\0' || IsSeparator(name[0])) return false;
  if (strchr(name, ':') != nullptr) return false;
  const char* component = name;
  for (;;) {
    size_t length = 0;
    unsigned dots = 0;
    bool onlyDotsAndSpaces = true;
    for (; component[length] != '\0' && !IsSeparator(component[length]); ++length) {
      char c = component[length];
      if (c == '.')
        ++dots;
      else if (c != ' ')
        onlyDotsAndSpaces = false;
    }
    if (length > 0 && onlyDotsAndSpaces && dots >= 2) return false;
    if (PlatformIsReservedDeviceName(component, static_cast<uint32_t>(length))) return false;
    if (component[length] == '\0') return true;
    component += length + 1;
  }
}

// True when a directory of `name` below the destination is a link (a
// reparse point), or cannot be checked: the file would land elsewhere.  The
// file's own name needs no check, since the rename replaces a link of that
// name.  The destination itself may be a link.
bool DirectoryIsLink(const char* name) {
  char prefix[kPathBufferSize];
  for (const char* c = name; *c != '\0'; ++c) {
    if (!IsSeparator(*c)) continue;
    int length =
        snprintf(prefix, sizeof prefix, "%s%.*s", gDestination, static_cast<int>(c - name), name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof prefix) return true;
    uint32_t attributes = PlatformGetFileAttributes(prefix);
    if (attributes != PLATFORM_INVALID_FILE_ATTRIBUTES &&
        (attributes & PLATFORM_ATTRIBUTE_REPARSE_POINT) != 0)
      return true;
  }
  return false;
}

// Builds destination + name into `path`; false when it would not fit.
bool BuildOutputPath(const char* name, char path[kPathBufferSize]) {
  int length = snprintf(path, kPathBufferSize, "%s%s", gDestination, name);
  if (length < 0 || static_cast<size_t>(length) >= kPathBufferSize) {
    path[0] = '\0';
    return false;
  }
  return true;
}

bool IsSpillRequest(const char* path, int32_t flags) {
  return path[0] == '*' && path[1] == '\0' && flags == kSpillFlags;
}

// Makes a fresh temporary file beside `finalPath` (in the same directory, so
// that the rename stays on one volume) and records it as pending.  The name
// is "~ov" and eight hexadecimal digits: created exclusively, so an existing
// file of that name is never touched, only passed over.
int32_t CreateTemporary(const char finalPath[kPathBufferSize]) {
  const char* lastSeparator = nullptr;
  for (const char* c = finalPath; *c != '\0'; ++c)
    if (IsSeparator(*c)) lastSeparator = c;
  int directoryLength = lastSeparator ? static_cast<int>(lastSeparator - finalPath) + 1 : 0;
  if (gTemporaryCounter == 0)
    gTemporaryCounter = static_cast<uint32_t>(time(nullptr)) * 2654435761u;
  for (unsigned attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    uint32_t unique = gTemporaryCounter++ * 2654435761u;
    int length = snprintf(gPending.temporaryPath, kTemporaryBufferSize, "%.*s~ov%08x.tmp",
                          directoryLength, finalPath, static_cast<unsigned>(unique));
    if (length < 0 || static_cast<size_t>(length) >= kTemporaryBufferSize) return -1;
    int32_t handle = PlatformOpen(gPending.temporaryPath, kTemporaryFlags, kOutputPermission);
    if (handle == -1) {
      if (errno == EEXIST) continue;
      return -1;
    }
    if (handle == 0) {
      // 0 would tell the decoder to skip the file; it can only come back
      // when standard input was closed, and such a descriptor is refused
      // rather than handed over.
      PlatformClose(handle);
      PlatformDeleteFile(gPending.temporaryPath);
      return -1;
    }
    memcpy(gPending.finalPath, finalPath, kPathBufferSize);
    gPending.handle = handle;
    return handle;
  }
  return -1;
}

// Drops the pending output: its descriptor closed, its temporary file gone.
// Returns the close's result.
int32_t DiscardPending() {
  int32_t closed = PlatformClose(gPending.handle);
  PlatformDeleteFile(gPending.temporaryPath);
  gPending.handle = -1;
  return closed;
}

int32_t StartFile(const CabNotification* notification) {
  const char* name = notification->text1;
  char path[kPathBufferSize];
  if (name == nullptr || !NameStaysInside(name) || !BuildOutputPath(name, path)) return -1;
  if (DirectoryIsLink(name)) return -1;
  if (gPending.handle != -1) DiscardPending();  // cannot happen: each file is done first
  return CreateTemporary(path);
}

int32_t FinishFile(const CabNotification* notification) {
  if (gPending.handle == -1 || notification->fileHandle != gPending.handle) {
    // Not a file this driver opened: close it as asked and change nothing.
    PlatformClose(notification->fileHandle);
    return 1;
  }
  int32_t handle = gPending.handle;
  gPending.handle = -1;
  if (PlatformClose(handle) != 0) {
    // The last of the data may not have reached the file.
    PlatformDeleteFile(gPending.temporaryPath);
    return 0;
  }
  // Time stamping that fails is silent: the file keeps the times writing
  // gave it and still gets its attributes.  The rename keeps the times.
  PlatformStampDosDateTime(gPending.temporaryPath, notification->date, notification->time);
  if (PlatformMoveFileReplace(gPending.temporaryPath, gPending.finalPath) != 1) {
    PlatformDeleteFile(gPending.temporaryPath);
    return 0;  // the decoder ends the extraction; the old file is untouched
  }
  PlatformSetFileAttributes(gPending.finalPath, (notification->attribs & 0xFFu) & kAttributeMask);
  return 1;
}

}  // namespace

extern "C" {

void* ExtractAlloc(uint32_t size) {
  return malloc(size);
}
void ExtractFree(void* memory) {
  free(memory);
}

int32_t ExtractOpen(const char* path, int32_t flags, int32_t permission) {
  if (IsSpillRequest(path, flags)) return PlatformOpenScratchFile();
  return PlatformOpen(path, flags, permission);
}

int32_t ExtractRead(int32_t handle, void* buffer, uint32_t count) {
  return PlatformRead(handle, buffer, count);
}

int32_t ExtractWrite(int32_t handle, const void* buffer, uint32_t count) {
  return PlatformWrite(handle, buffer, count);
}

int32_t ExtractClose(int32_t handle) {
  // The decoder closes an output file itself only when the file failed.
  if (handle != -1 && handle == gPending.handle) return DiscardPending();
  return PlatformClose(handle);
}

int32_t ExtractSeek(int32_t handle, int32_t offset, int32_t origin) {
  return PlatformSeek(handle, offset, origin);
}

int32_t ExtractNotify(int32_t kind, CabNotification* notification) {
  switch (kind) {
    case CabNotifyFileStart:
      return StartFile(notification);
    case CabNotifyFileDone:
      return FinishFile(notification);
    case CabNotifyNeedCabinet:
      // The first request lets the decoder try the next cabinet beside this
      // one; a request that comes back did so because that attempt failed,
      // and asking again could never succeed.
      return notification->errorCode == CabErrorNone ? 0 : -1;
    default:
      return 0;
  }
}

int32_t ExtractCabinet(const char* cabinetPath, const char* destination) {
  // Paths that would not fit the fixed buffers are refused before anything
  // is touched.
  size_t destinationLength = strnlen(destination, kPathBufferSize);
  size_t cabinetLength = strnlen(cabinetPath, kPathBufferSize);
  if (destinationLength >= kPathBufferSize || cabinetLength >= kPathBufferSize) return 0;
  memcpy(gDestination, destination, destinationLength + 1);

  CabError error;
  memset(&error, 0, sizeof error);
  CabDecoder* decoder = CabDecoderCreate(ExtractAlloc, ExtractFree, ExtractOpen, ExtractRead,
                                         ExtractWrite, ExtractClose, ExtractSeek, 1, &error);
  if (decoder == nullptr) return 0;

  int32_t handle = PlatformOpen(cabinetPath, kCabinetTestFlags, 0);
  if (handle == -1) {
    CabDecoderDestroy(decoder);
    printf("Unable to open '%s' for input\n", cabinetPath);
    fflush(stdout);
    return 0;
  }
  CabinetInfo info;
  int32_t isCabinet = CabDecoderIsCabinet(decoder, handle, &info);
  PlatformClose(handle);
  if (isCabinet == 0) {
    CabDecoderDestroy(decoder);
    return 0;
  }

  // Directory part up to and including the last backslash, name part after
  // it; forward slashes are not separators here.
  char directoryPart[kPathBufferSize];
  char namePart[kPathBufferSize];
  const char* lastBackslash = strrchr(cabinetPath, '\\');
  size_t directoryLength = lastBackslash ? static_cast<size_t>(lastBackslash - cabinetPath) + 1 : 0;
  memcpy(directoryPart, cabinetPath, directoryLength);
  directoryPart[directoryLength] = '\0';
  memcpy(namePart, cabinetPath + directoryLength, cabinetLength - directoryLength + 1);

  int32_t copied =
      CabDecoderCopy(decoder, namePart, directoryPart, 0, ExtractNotify, nullptr, nullptr);
  // Whatever way the extraction ended, no temporary file outlives it.
  if (gPending.handle != -1) DiscardPending();
  if (copied != 1) {
    CabDecoderDestroy(decoder);
    return 0;
  }
  return CabDecoderDestroy(decoder) == 1 ? 1 : 0;
}

}  // extern "C"
