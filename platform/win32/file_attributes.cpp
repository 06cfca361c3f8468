// file_attributes.cpp: file attributes through GetFileAttributesA and
// SetFileAttributesA.
#include <windows.h>

#include "platform/platform.h"

extern "C" uint32_t PlatformGetFileAttributes(const char* path) {
  return GetFileAttributesA(path);
}

extern "C" int32_t PlatformSetFileAttributes(const char* path, uint32_t attributes) {
  return SetFileAttributesA(path, attributes) ? 1 : 0;
}
