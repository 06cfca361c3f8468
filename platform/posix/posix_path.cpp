// posix_path.cpp: backslash-separated paths on posix (see posix_path.h).
#include "platform/posix/posix_path.h"

#include <errno.h>

// Translates and measures in one pass, byte by byte.
bool PosixTranslatePath(const char* path, char* out) {
  size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    // Keeps one byte for the NUL: 4095 characters fit, a 4096th fails.
    if (i + 1 >= kPosixPathBufferSize) {
      out[0] = '\0';
      errno = ENAMETOOLONG;
      return false;
    }
    out[i] = path[i] == '\\' ? '/' : path[i];
  }
  out[i] = '\0';
  return true;
}
