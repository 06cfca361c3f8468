// file_attributes.cpp: GetFileAttributesA and SetFileAttributesA on posix.
//
// Read-only lives in the permission bits (no write permission for the owner
// means read-only, as Wine reads it).  Hidden and system have no POSIX
// equivalent; they are kept in the extended attribute "user.DOSATTRIB" as a
// hexadecimal string ("0x2", "0x6"), the form Wine and Samba read and write.
// File systems without user extended attributes keep only read-only.  The
// archive bit is not stored: like Wine, every file reports it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/platform.h"
#include "platform/posix/posix_path.h"

namespace {

constexpr const char kDosAttributeName[] = "user.DOSATTRIB";
constexpr uint32_t kStoredInAttribute = PLATFORM_ATTRIBUTE_HIDDEN | PLATFORM_ATTRIBUTE_SYSTEM;

// The hidden and system bits recorded for `path`, 0 when none are recorded
// or the value is not in the hexadecimal string form.
uint32_t ReadDosAttribute(const char* path) {
  char value[64];
  ssize_t length = getxattr(path, kDosAttributeName, value, sizeof value - 1);
  if (length <= 2) return 0;
  value[length] = '\0';
  if (value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
  char* end = nullptr;
  unsigned long bits = strtoul(value + 2, &end, 16);
  if (end == value + 2) return 0;
  return static_cast<uint32_t>(bits) & kStoredInAttribute;
}

// Records the hidden and system bits; removes the record when neither is set.
// Failures are not reported: a file system without extended attributes simply
// does not keep these bits.
void WriteDosAttribute(const char* path, uint32_t bits) {
  bits &= kStoredInAttribute;
  if (bits == 0) {
    removexattr(path, kDosAttributeName);
    return;
  }
  char value[16];
  int length = snprintf(value, sizeof value, "0x%x", static_cast<unsigned>(bits));
  setxattr(path, kDosAttributeName, value, static_cast<size_t>(length), 0);
}

}  // namespace

extern "C" uint32_t PlatformGetFileAttributes(const char* path) {
  char native[kPosixPathBufferSize];
  struct stat info;
  if (!PosixTranslatePath(path, native) || lstat(native, &info) != 0)
    return PLATFORM_INVALID_FILE_ATTRIBUTES;
  if (S_ISLNK(info.st_mode)) {
    // The link's own attributes, as Windows gives them for a reparse point;
    // its target's hidden and system bits are not the link's.
    if (stat(native, &info) != 0)
      return PLATFORM_ATTRIBUTE_REPARSE_POINT | PLATFORM_ATTRIBUTE_ARCHIVE;
    uint32_t attributes =
        PLATFORM_ATTRIBUTE_REPARSE_POINT |
        (S_ISDIR(info.st_mode) ? PLATFORM_ATTRIBUTE_DIRECTORY : PLATFORM_ATTRIBUTE_ARCHIVE);
    if ((info.st_mode & S_IWUSR) == 0) attributes |= PLATFORM_ATTRIBUTE_READONLY;
    return attributes;
  }
  uint32_t attributes =
      S_ISDIR(info.st_mode) ? PLATFORM_ATTRIBUTE_DIRECTORY : PLATFORM_ATTRIBUTE_ARCHIVE;
  if ((info.st_mode & S_IWUSR) == 0) attributes |= PLATFORM_ATTRIBUTE_READONLY;
  attributes |= ReadDosAttribute(native);
  return attributes;
}

extern "C" int32_t PlatformSetFileAttributes(const char* path, uint32_t attributes) {
  char native[kPosixPathBufferSize];
  struct stat info;
  if (!PosixTranslatePath(path, native) || stat(native, &info) != 0) return 0;
  mode_t mode = info.st_mode & 07777;
  mode_t wanted = mode;
  if (attributes & PLATFORM_ATTRIBUTE_READONLY)
    wanted &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    wanted |= S_IWUSR;
  if (wanted != mode && chmod(native, wanted) != 0) return 0;
  WriteDosAttribute(native, attributes);
  return 1;
}
