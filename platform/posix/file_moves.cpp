// file_moves.cpp: MoveFileExA with MOVEFILE_REPLACE_EXISTING and DeleteFileA
// on posix.
//
// rename() is the one-step replacement Windows gives: the new name appears
// with its complete contents or not at all, and a link of that name is
// replaced rather than followed.  Touches only the two names it is given.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/posix_path.h"

extern "C" int32_t PlatformMoveFileReplace(const char* from, const char* to) {
  char nativeFrom[kPosixPathBufferSize];
  char nativeTo[kPosixPathBufferSize];
  if (!PosixTranslatePath(from, nativeFrom) || !PosixTranslatePath(to, nativeTo)) return 0;
  return rename(nativeFrom, nativeTo) == 0 ? 1 : 0;
}

extern "C" int32_t PlatformDeleteFile(const char* path) {
  char native[kPosixPathBufferSize];
  if (!PosixTranslatePath(path, native)) return 0;
  return unlink(native) == 0 ? 1 : 0;
}
