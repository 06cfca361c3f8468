// file_times.cpp: file times through CreateFileA, DosDateTimeToFileTime,
// LocalFileTimeToFileTime, SetFileTime, GetFileTime and CloseHandle, and a
// DOS stamp read as the local time of its own date (through
// TzSpecificLocalTimeToSystemTime, which applies the date's rules;
// LocalFileTimeToFileTime applies the bias of now).
#include <io.h>
#include <windows.h>

#include "platform/platform.h"

// Guards the size only; the order of the two halves matters separately in FromFiletime, which
// fills its result by position.
static_assert(sizeof(PlatformFileTime) == sizeof(FILETIME));

namespace {

// Copies the halves by name: the 64-bit time 0x01DA000012345678 has high half 0x01DA0000 and low
// half 0x12345678.
FILETIME ToFiletime(const PlatformFileTime& time) {
  FILETIME result;
  result.dwLowDateTime = time.lowDateTime;
  result.dwHighDateTime = time.highDateTime;
  return result;
}

PlatformFileTime FromFiletime(const FILETIME& time) {
  return PlatformFileTime{time.dwLowDateTime, time.dwHighDateTime};
}

HANDLE ToHandle(PlatformFileHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

extern "C" {

// Never creates a file. Asking for write access makes a read-only file fail to open, but the
// handle can then serve PlatformSetFileTime as well as PlatformGetFileTime. The caller ends it
// with PlatformCloseHandle.
PlatformFileHandle PlatformOpenExistingFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? PLATFORM_INVALID_HANDLE
                                      : reinterpret_cast<PlatformFileHandle>(file);
}

int32_t PlatformCloseHandle(PlatformFileHandle handle) {
  return CloseHandle(ToHandle(handle)) ? 1 : 0;
}

// The descriptor keeps ownership of the handle, so it ends with the descriptor and must not go to
// PlatformCloseHandle.
PlatformFileHandle PlatformDescriptorHandle(int32_t descriptor) {
  intptr_t handle = _get_osfhandle(descriptor);
  return handle == -1 ? PLATFORM_INVALID_HANDLE : static_cast<PlatformFileHandle>(handle);
}

// Only unpacks the stamp and applies no zone: date 0x5A21 with time 0x6000 gives 2025-01-01 12:00,
// still local time. On failure *fileTime is left alone.
int32_t PlatformDosDateTimeToFileTime(uint16_t dosDate, uint16_t dosTime,
                                      PlatformFileTime* fileTime) {
  FILETIME result;
  BOOL ok = DosDateTimeToFileTime(dosDate, dosTime, &result);
  if (ok) *fileTime = FromFiletime(result);
  return ok;
}

int32_t PlatformLocalFileTimeToFileTime(const PlatformFileTime* localTime,
                                        PlatformFileTime* utcTime) {
  FILETIME local = ToFiletime(*localTime);
  FILETIME utc;
  BOOL ok = LocalFileTimeToFileTime(&local, &utc);
  if (ok) *utcTime = FromFiletime(utc);
  return ok;
}

// Goes through SYSTEMTIME because the date-aware zone conversion works on calendar parts. In a
// zone at UTC+1 in winter and UTC+2 in summer, a January stamp of 12:00 gives 11:00 UTC even when
// converted in July, where PlatformLocalFileTimeToFileTime would give 10:00.
int32_t PlatformDosDateTimeToUtcFileTime(uint16_t dosDate, uint16_t dosTime,
                                         PlatformFileTime* utcTime) {
  FILETIME local, utc;
  SYSTEMTIME localParts, utcParts;
  // The null zone means the system's current one. The || chain stops at the first failure, before
  // *utcTime is written.
  if (!DosDateTimeToFileTime(dosDate, dosTime, &local) ||
      !FileTimeToSystemTime(&local, &localParts) ||
      !TzSpecificLocalTimeToSystemTime(nullptr, &localParts, &utcParts) ||
      !SystemTimeToFileTime(&utcParts, &utc))
    return 0;
  *utcTime = FromFiletime(utc);
  return 1;
}

// A null time pointer is passed on as null, which leaves that time of the file unchanged.
int32_t PlatformSetFileTime(PlatformFileHandle handle, const PlatformFileTime* creationTime,
                            const PlatformFileTime* lastAccessTime,
                            const PlatformFileTime* lastWriteTime) {
  FILETIME creation, access, write;
  if (creationTime) creation = ToFiletime(*creationTime);
  if (lastAccessTime) access = ToFiletime(*lastAccessTime);
  if (lastWriteTime) write = ToFiletime(*lastWriteTime);
  return SetFileTime(ToHandle(handle), creationTime ? &creation : nullptr,
                     lastAccessTime ? &access : nullptr, lastWriteTime ? &write : nullptr)
             ? 1
             : 0;
}

int32_t PlatformGetFileTime(PlatformFileHandle handle, PlatformFileTime* creationTime,
                            PlatformFileTime* lastAccessTime, PlatformFileTime* lastWriteTime) {
  FILETIME creation, access, write;
  // Reads all three times into locals, so each output may be null and a failure writes none.
  if (!GetFileTime(ToHandle(handle), &creation, &access, &write)) return 0;
  if (creationTime) *creationTime = FromFiletime(creation);
  if (lastAccessTime) *lastAccessTime = FromFiletime(access);
  if (lastWriteTime) *lastWriteTime = FromFiletime(write);
  return 1;
}

}  // extern "C"
