// file_moves.cpp: replacing and removing files through MoveFileExA and
// DeleteFileA.
//
// Touches only the two names it is given, and the read-only attribute of the
// file being replaced.
#include <windows.h>

#include "platform/platform.h"

extern "C" int32_t PlatformMoveFileReplace(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 1;
  if (GetLastError() != ERROR_ACCESS_DENIED) return 0;
  // Windows replaces hidden and system files but refuses read-only ones; a
  // link's target is never changed, so reparse points are left refused.
  DWORD before = GetFileAttributesA(to);
  constexpr DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (before == INVALID_FILE_ATTRIBUTES || (before & kNotAFile) != 0 ||
      (before & FILE_ATTRIBUTE_READONLY) == 0)
    return 0;
  DWORD writable = before & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!SetFileAttributesA(to, writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable)) return 0;
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 1;
  SetFileAttributesA(to, before);
  return 0;
}

extern "C" int32_t PlatformDeleteFile(const char* path) {
  return DeleteFileA(path) ? 1 : 0;
}
