// stdin_spool.cpp: standard input as a cabinet file (stdin_spool.h).
// Reads standard input; writes and removes only its own temporary file.
#include "cli/stdin_spool.h"

#include "archive/cabinet_io.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <system_error>
#include <vector>

#include "archive/host_file.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orbicab {
namespace {

struct Spool {
  std::mutex lock;
  bool made = false;
  std::filesystem::path file;     // what the cabinet is opened by
  std::filesystem::path removal;  // a named copy, removed when released
  int descriptor = -1;            // the copy, held open while it is used
};

Spool& State() {
  static Spool* spool = new Spool();  // lives to the end of the program
  return *spool;
}

std::string SystemText(int error) {
  return std::generic_category().message(error);
}

#ifdef _WIN32

bool MakeCopy(Spool& s, std::string& message) {
  _setmode(0, _O_BINARY);
  wchar_t directory[MAX_PATH + 1], name[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, directory);
  if (length == 0 || length > MAX_PATH || GetTempFileNameW(directory, L"ocb", 0, name) == 0) {
    message = "cannot make a temporary file for standard input";
    return false;
  }
  s.removal = std::filesystem::path(name);
  s.descriptor = _wopen(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
  if (s.descriptor < 0) {
    message = "cannot write " + PathText(s.removal) + ": " + SystemText(errno);
    return false;
  }
  s.file = s.removal;
  return true;
}

bool IsTerminal() {
  return _isatty(0) != 0;
}

int64_t ReadInput(void* buffer, size_t count) {
  return _read(0, buffer, static_cast<unsigned>(count));
}

bool InPlace(Spool&) {
  return false;
}

#else

bool MakeCopy(Spool& s, std::string& message) {
  const char* tmp = getenv("TMPDIR");
  std::string directory = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string pattern = directory + "/orbicab-stdin-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  s.descriptor = mkostemp(name.data(), O_CLOEXEC);
  if (s.descriptor < 0) {
    message = "cannot make a temporary file in " + directory + ": " + SystemText(errno);
    return false;
  }
  // Unlinked at once, the copy goes when orbicab does, however it ends; it
  // stays reachable by name through the descriptor.
  std::string byDescriptor = "/proc/self/fd/" + std::to_string(s.descriptor);
  struct stat viaProc, direct;
  if (stat(byDescriptor.c_str(), &viaProc) == 0 && fstat(s.descriptor, &direct) == 0 &&
      viaProc.st_ino == direct.st_ino && unlink(name.data()) == 0) {
    s.file = byDescriptor;
  } else {
    s.file = name.data();
    s.removal = s.file;
  }
  return true;
}

bool IsTerminal() {
  return isatty(STDIN_FILENO) != 0;
}

int64_t ReadInput(void* buffer, size_t count) {
  ssize_t got;
  do {
    got = read(STDIN_FILENO, buffer, count);
  } while (got < 0 && errno == EINTR);
  return got;
}

// A regular file at its start is read where it is, by the name the system
// gives standard input.
bool InPlace(Spool& s) {
  struct stat info, viaProc;
  if (fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 0) return false;
  if (stat("/proc/self/fd/0", &viaProc) != 0 || viaProc.st_ino != info.st_ino ||
      viaProc.st_dev != info.st_dev)
    return false;
  s.file = "/proc/self/fd/0";
  return true;
}

#endif

}  // namespace

bool StandardInputFile(std::filesystem::path& file, std::string& message) {
  Spool& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.made) {
    file = s.file;
    return true;
  }
  if (IsTerminal()) {
    message = "standard input is a terminal, not a cabinet";
    return false;
  }
  if (!InPlace(s)) {
    if (!MakeCopy(s, message)) return false;
    std::vector<uint8_t> piece(1 << 20);
    for (;;) {
      int64_t got = ReadInput(piece.data(), piece.size());
      if (got == 0) break;
      if (got < 0) {
        message = "cannot read standard input: " + SystemText(errno);
        return false;
      }
      if (!HostWriteAll(s.descriptor, piece.data(), static_cast<size_t>(got))) {
        message = "cannot copy standard input to a temporary file: " + SystemText(errno);
        return false;
      }
    }
#ifdef _WIN32
    // Windows opens the copy again by its name, which needs it closed.
    _close(s.descriptor);
    s.descriptor = -1;
#endif
  }
  s.made = true;
  file = s.file;
  NameStandardInput(s.file);
  return true;
}

void ReleaseStandardInput() {
  Spool& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.descriptor >= 0) HostClose(s.descriptor);
  if (!s.removal.empty()) {
    std::error_code ec;
    std::filesystem::remove(s.removal, ec);
  }
  s.made = false;
  NameStandardInput({});
  s.file.clear();
  s.removal.clear();
  s.descriptor = -1;
}

}  // namespace orbicab
