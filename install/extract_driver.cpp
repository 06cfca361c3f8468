// extract_driver.cpp: ExtractCabinet, ExtractNotify and the decoder's I/O
// callbacks (see extract_driver.h).
//
// Reaches the file system only through the platform layer, and the cabinet
// only through the public decoder interface.  Owns one program-wide buffer,
// the destination directory; every path is built in a fixed 512-byte buffer
// and refused when it would not fit.
#include "install/extract_driver.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

namespace {

constexpr size_t kPathBufferSize = PLATFORM_PATH_BUFFER_SIZE;

// Opens of the driver, in the runtime's flag encoding.
constexpr int32_t kCabinetTestFlags = PLATFORM_OPEN_BINARY | PLATFORM_OPEN_SEQUENTIAL;  // 0x8020
// Output files: binary, create, sequential, write only (0x8121), and emptied
// when they exist, so that a longer file left from before ends up holding
// exactly the cabinet's bytes.
constexpr int32_t kOutputFlags = PLATFORM_OPEN_BINARY | PLATFORM_OPEN_CREATE |
                                 PLATFORM_OPEN_SEQUENTIAL | PLATFORM_OPEN_WRITE_ONLY |
                                 PLATFORM_OPEN_TRUNCATE;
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

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// True when `name` names a place under the destination directory: not
// empty, not absolute (a leading separator, which also covers "\\server"),
// no colon (drive letters, alternate data streams), and no component that
// climbs out: "..", or a run of two or more dots with spaces, which Windows
// shortens to ".." by dropping trailing dots and spaces.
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
    if (component[length] == '\0') return true;
    component += length + 1;
  }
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

int32_t StartFile(const CabNotification* notification) {
  const char* name = notification->text1;
  char path[kPathBufferSize];
  if (name == nullptr || !NameStaysInside(name) || !BuildOutputPath(name, path)) return -1;
  int32_t handle = PlatformOpen(path, kOutputFlags, kOutputPermission);
  if (handle == 0) {
    // 0 would tell the decoder to skip the file; it can only come back when
    // standard input was closed, and such a descriptor is refused rather
    // than handed over.
    PlatformClose(handle);
    return -1;
  }
  return handle;
}

int32_t FinishFile(const CabNotification* notification) {
  char path[kPathBufferSize];
  bool havePath = notification->text1 != nullptr && BuildOutputPath(notification->text1, path);
  PlatformClose(notification->fileHandle);
  if (!havePath) return 1;  // cannot happen: the same name fitted at the start
  // Time stamping that fails is silent: the file keeps the times writing
  // gave it and still gets its attributes.
  PlatformStampDosDateTime(path, notification->date, notification->time);
  PlatformSetFileAttributes(path, (notification->attribs & 0xFFu) & kAttributeMask);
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

  if (CabDecoderCopy(decoder, namePart, directoryPart, 0, ExtractNotify, nullptr, nullptr) != 1) {
    CabDecoderDestroy(decoder);
    return 0;
  }
  return CabDecoderDestroy(decoder) == 1 ? 1 : 0;
}

}  // extern "C"
