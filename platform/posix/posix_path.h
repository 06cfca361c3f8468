// posix_path.h: Windows-style paths for the posix layer.
//
// The installer builds paths with backslashes ("windir" + "\system32\").
// Every path operation of the posix layer passes its path through
// PosixTranslatePath first, so that a backslash acts as a separator.
#ifndef ORBIVANE_PLATFORM_POSIX_POSIX_PATH_H_
#define ORBIVANE_PLATFORM_POSIX_POSIX_PATH_H_

#include <stddef.h>

// Room for any path the system accepts (PATH_MAX on Linux) and its NUL.
constexpr size_t kPosixPathBufferSize = 4096;

// Copies `path` into `out` (kPosixPathBufferSize bytes) with every backslash
// turned into a slash.  Returns false (errno ENAMETOOLONG) when the path and
// its NUL do not fit; `out` then holds an empty string.
bool PosixTranslatePath(const char* path, char* out);

#endif  // ORBIVANE_PLATFORM_POSIX_POSIX_PATH_H_
