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

int32_t PlatformIsReservedDeviceName(const char* component, uint32_t length) {
  // Windows reads the part before the first dot, less trailing spaces, as
  // the device name; the extension does not matter.
  uint32_t base = 0;
  while (base < length && component[base] != '.') ++base;
  while (base > 0 && component[base - 1] == ' ') --base;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  auto is = [&](const char* word) {
    uint32_t n = static_cast<uint32_t>(strlen(word));
    if (n != base) return false;
    for (uint32_t i = 0; i < n; ++i)
      if (upper(component[i]) != word[i]) return false;
    return true;
  };
  if (is("CON") || is("PRN") || is("AUX") || is("NUL") || is("CONIN$") || is("CONOUT$")) return 1;
  if (base == 4 && component[3] >= '1' && component[3] <= '9') {
    char first[4] = {upper(component[0]), upper(component[1]), upper(component[2]), '\0'};
    if (strcmp(first, "COM") == 0 || strcmp(first, "LPT") == 0) return 1;
  }
  return 0;
}

}  // extern "C"
