// descriptor_io.cpp: the C runtime's descriptor-based file functions, and the
// scratch file of the Quantum spill request.
//
// The open-flag encoding of platform.h is the runtime's own, so flags and
// permissions pass through unchanged.  _open opens files shared for reading
// and writing.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/platform.h"

static_assert(PLATFORM_OPEN_WRITE_ONLY == _O_WRONLY && PLATFORM_OPEN_READ_WRITE == _O_RDWR &&
              PLATFORM_OPEN_APPEND == _O_APPEND && PLATFORM_OPEN_RANDOM == _O_RANDOM &&
              PLATFORM_OPEN_SEQUENTIAL == _O_SEQUENTIAL &&
              PLATFORM_OPEN_NO_INHERIT == _O_NOINHERIT && PLATFORM_OPEN_CREATE == _O_CREAT &&
              PLATFORM_OPEN_TRUNCATE == _O_TRUNC && PLATFORM_OPEN_EXCLUSIVE == _O_EXCL &&
              PLATFORM_OPEN_TEXT == _O_TEXT && PLATFORM_OPEN_BINARY == _O_BINARY &&
              PLATFORM_PERMISSION_READ == _S_IREAD && PLATFORM_PERMISSION_WRITE == _S_IWRITE);

extern "C" {

int32_t PlatformOpen(const char* path, int32_t flags, int32_t permission) {
  return _open(path, flags, permission);
}

int32_t PlatformRead(int32_t descriptor, void* buffer, uint32_t count) {
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  return _read(descriptor, buffer, count);
}

int32_t PlatformWrite(int32_t descriptor, const void* buffer, uint32_t count) {
  if (count > 0x7FFFFFFFu) count = 0x7FFFFFFFu;
  return _write(descriptor, buffer, count);
}

int32_t PlatformClose(int32_t descriptor) {
  return _close(descriptor) == 0 ? 0 : -1;
}

int32_t PlatformSeek(int32_t descriptor, int32_t offset, int32_t origin) {
  long position = _lseek(descriptor, offset, origin);
  return position < 0 ? -1 : static_cast<int32_t>(position);
}

int32_t PlatformOpenScratchFile(void) {
  char directory[MAX_PATH + 1];
  DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length >= sizeof directory) return -1;
  // GetTempFileNameA with a number of our own only forms the name; CREATE_NEW
  // then creates it atomically, and share mode 0 keeps every other opener
  // out until the handle closes and the system deletes the file.
  DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 12);
  for (unsigned attempt = 0; attempt < 256; ++attempt) {
    UINT unique = static_cast<UINT>((seed + attempt * 7919u) & 0xFFFFu);
    if (unique == 0) unique = 1;
    char name[MAX_PATH + 1];
    if (GetTempFileNameA(directory, "orb", unique, name) == 0) return -1;
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return -1;
    }
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    if (descriptor == -1) CloseHandle(file);
    return descriptor;
  }
  return -1;
}

}  // extern "C"
