// platform_common.cpp: the platform operations that are built from the others,
// the same on every system.
//
// Touches nothing but the caller's buffers and the services it calls.
#include <string.h>

#include "platform/platform.h"

extern "C" {

int32_t PlatformReadEnvironmentValue(const char* name, char buffer[PLATFORM_PATH_BUFFER_SIZE]) {
  memset(buffer, 0, PLATFORM_PATH_BUFFER_SIZE);
  uint32_t length = PlatformGetEnvironmentVariable(name, buffer, PLATFORM_ENVIRONMENT_CAPACITY);
  // A value that did not fit leaves the buffer's contents undefined on
  // Windows; clearing it makes "too long" read as absent whatever the
  // service left there.
  if (length == 0 || length >= PLATFORM_ENVIRONMENT_CAPACITY) {
    memset(buffer, 0, PLATFORM_PATH_BUFFER_SIZE);
    return 0;
  }
  return buffer[0] != '\0' ? 1 : 0;
}

int32_t PlatformPathExists(const char* path) {
  return PlatformGetFileAttributes(path) != PLATFORM_INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

int32_t PlatformIsDirectory(const char* path) {
  uint32_t attributes = PlatformGetFileAttributes(path);
  return attributes != PLATFORM_INVALID_FILE_ATTRIBUTES &&
                 (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0
             ? 1
             : 0;
}

int32_t PlatformStampDosDateTime(const char* path, uint16_t dosDate, uint16_t dosTime) {
  PlatformFileHandle handle = PlatformOpenExistingFile(path);
  if (handle == PLATFORM_INVALID_HANDLE) return 0;
  int32_t stamped = 0;
  PlatformFileTime local;
  PlatformFileTime utc;
  // Both conversions must answer exactly 1 (TRUE) before anything is set.
  if (PlatformDosDateTimeToFileTime(dosDate, dosTime, &local) == 1 &&
      PlatformLocalFileTimeToFileTime(&local, &utc) == 1) {
    stamped = PlatformSetFileTime(handle, &utc, nullptr, &utc) == 1 ? 1 : 0;
  }
  PlatformCloseHandle(handle);
  return stamped;
}

}  // extern "C"
