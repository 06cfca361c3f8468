// winenv.exe: starts a Windows program with the environment the Wine harness
// was asked for, and hands back its exit code.
//
// Wine rebuilds "windir", "temp", "tmp" (and so "TEMP" and "TMP", the same
// variables to Windows) from the Unix side when it starts a program, so a
// value given in the Unix environment never reaches the program.  This
// launcher runs inside Windows, where nothing rewrites them afterwards:
//
//   WINE_UNSET=name[,name...]   removes each named variable;
//   WINE_SET_<name>=<value>     sets <name> to <value> (after the removals).
//
// The request variables themselves are left in place, so a program can see
// what it was asked to get.  Names compare without regard to case, as all
// Windows environment names do.
//
// Usage: winenv.exe PROGRAM [ARGUMENTS...], or winenv.exe --warm-up, which
// only brings up the desktop (and with it Wine's helper processes) and
// exits 0.  The rest of the launcher's own
// command line after its first word is passed on byte for byte, so arguments
// keep exactly the quoting Wine gave them.  The child shares the launcher's
// standard handles and is placed in a job that is killed when the launcher
// goes away, so ending the launcher ends the program.  Exit code: the
// program's, or 127 when it could not be started, 2 on a usage error.
//
// It touches nothing but its own process environment.
#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

constexpr char kSetPrefix[] = "WINE_SET_";
constexpr size_t kSetPrefixLength = sizeof(kSetPrefix) - 1;
constexpr char kUnsetName[] = "WINE_UNSET";

bool StartsWithNoCase(const char* text, const char* prefix, size_t length) {
  return _strnicmp(text, prefix, length) == 0;
}

// Skips the first word of a command line the way the C runtime splits
// argv[0]: a quoted word ends at the next quote, an unquoted one at blanks.
const char* SkipFirstWord(const char* line) {
  if (*line == '"') {
    ++line;
    while (*line != '\0' && *line != '"') ++line;
    if (*line == '"') ++line;
  } else {
    while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  }
  while (*line == ' ' || *line == '\t') ++line;
  return line;
}

void ApplyUnsets() {
  char list[4096];
  DWORD n = GetEnvironmentVariableA(kUnsetName, list, sizeof(list));
  if (n == 0 || n >= sizeof(list)) return;
  char* name = list;
  while (name != nullptr) {
    char* comma = strchr(name, ',');
    if (comma != nullptr) *comma = '\0';
    if (*name != '\0') SetEnvironmentVariableA(name, nullptr);
    name = comma != nullptr ? comma + 1 : nullptr;
  }
}

// The block is copied first: setting variables while walking the live block
// would walk memory the set may have moved.
bool ApplySets() {
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return false;
  size_t size = 0;
  while (block[size] != '\0' || block[size + 1] != '\0') ++size;
  size += 2;
  char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
  if (copy == nullptr) {
    FreeEnvironmentStringsA(block);
    return false;
  }
  memcpy(copy, block, size);
  FreeEnvironmentStringsA(block);

  bool ok = true;
  for (char* entry = copy; *entry != '\0'; entry += strlen(entry) + 1) {
    if (!StartsWithNoCase(entry, kSetPrefix, kSetPrefixLength)) continue;
    char* name = entry + kSetPrefixLength;
    char* equals = strchr(name, '=');
    if (equals == nullptr || equals == name) continue;
    *equals = '\0';
    if (!SetEnvironmentVariableA(name, equals + 1)) ok = false;
  }
  HeapFree(GetProcessHeap(), 0, copy);
  return ok;
}

}  // namespace

int main() {
  const char* childLine = SkipFirstWord(GetCommandLineA());
  if (*childLine == '\0') {
    fputs("usage: winenv.exe PROGRAM [ARGUMENTS...]\n", stderr);
    return 2;
  }
  if (strcmp(childLine, "--warm-up") == 0) {
    GetDesktopWindow();
    return 0;
  }
  ApplyUnsets();
  if (!ApplySets()) {
    fputs("winenv: could not set the requested environment\n", stderr);
    return 127;
  }

  // CreateProcessA may write into the command line it is given.
  size_t length = strlen(childLine);
  char* line = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, length + 1));
  if (line == nullptr) return 127;
  memcpy(line, childLine, length + 1);

  STARTUPINFOA startup;
  ZeroMemory(&startup, sizeof(startup));
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  const HANDLE standard[] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
  for (HANDLE h : standard) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }

  PROCESS_INFORMATION process;
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                      &startup, &process)) {
    fprintf(stderr, "winenv: cannot start %s (error %lu)\n", line, GetLastError());
    return 127;
  }

  // Best effort: without the job the program still runs, it just would not
  // be taken down with the launcher.
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof(limits));
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
        !AssignProcessToJobObject(job, process.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 127;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  // Leaves any grandchildren running, as a program started by hand would.
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof(limits));
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    CloseHandle(job);
  }
  HeapFree(GetProcessHeap(), 0, line);
  return static_cast<int>(code);
}
