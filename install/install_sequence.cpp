// install_sequence.cpp: the installer's paths and the Install command.
//
// Reads the environment and the file system through the platform layer,
// writes the temporary cabinet files with the C runtime's buffered output,
// and hands each to the extraction driver.  The Install command (Windows
// builds only) also owns the completion message box, through the panel
// handle of the front end, and refreshes the Run button.
#include "install/install_sequence.h"

#include <stdio.h>
#include <string.h>

#include "install/extract_driver.h"

#ifdef _WIN32
#include "app/setup_front_end.h"
#endif

namespace {

constexpr char kSystemSubdirectory[] = "\\system32\\";

// Reads `variable` and appends `first` and `second`; refuses (absent) when
// the result and its NUL would not fit.
int32_t ReadAndAppend(const char* variable, const char* first, const char* second, char* buffer) {
  if (!PlatformReadEnvironmentValue(variable, buffer)) return 0;
  size_t used = strlen(buffer);
  size_t more = strlen(first) + strlen(second);
  if (used + more >= INSTALL_PATH_BUFFER_SIZE) {
    memset(buffer, 0, INSTALL_PATH_BUFFER_SIZE);
    return 0;
  }
  memcpy(buffer + used, first, strlen(first));
  memcpy(buffer + used + strlen(first), second, strlen(second) + 1);
  return 1;
}

}  // namespace

int32_t InstallTemporaryFile(const char* name, char* buffer) {
  if (ReadAndAppend("temp", name, "", buffer)) return 1;
  return ReadAndAppend("tmp", name, "", buffer);
}

int32_t InstallSystemDirectory(char* buffer) {
  return ReadAndAppend("windir", kSystemSubdirectory, "", buffer);
}

int32_t InstallSystemFile(const char* name, char* buffer) {
  return ReadAndAppend("windir", kSystemSubdirectory, name, buffer);
}

#ifdef _WIN32

InstallMessageBoxFunction InstallMessageBox = MessageBoxA;

namespace {

// Writes a payload's whole image in one call.  Returns 0 only when the file
// cannot be created; short writes show up as a failed extraction.
int32_t WriteTemporaryCabinet(const EmbeddedCabinet& payload, const char* path) {
  FILE* file = fopen(path, "wb");
  if (file == nullptr) return 0;
  fwrite(payload.image, 1, payload.length, file);
  fclose(file);
  return 1;
}

}  // namespace

int32_t InstallRuntimeLibrary() {
  char library[INSTALL_PATH_BUFFER_SIZE];
  if (!InstallSystemFile("d3dx9_25.dll", library)) return 0;
  // Anything of that name, a directory included, counts as installed.
  if (PlatformGetFileAttributes(library) != PLATFORM_INVALID_FILE_ATTRIBUTES) return 1;
  char temporaryFile[INSTALL_PATH_BUFFER_SIZE];
  if (!InstallTemporaryFile(RuntimeLibraryPayload.temporaryName, temporaryFile)) return 0;
  if (!WriteTemporaryCabinet(RuntimeLibraryPayload, temporaryFile)) return 0;
  char destination[INSTALL_PATH_BUFFER_SIZE];
  if (!InstallSystemDirectory(destination)) return 0;
  return ExtractCabinet(temporaryFile, destination) == 1 ? 1 : 0;
}

void InstallPayloads() {
  char temporaryFile[INSTALL_PATH_BUFFER_SIZE];
  if (!InstallTemporaryFile(ScreenSaverPayload.temporaryName, temporaryFile)) return;
  char destination[INSTALL_PATH_BUFFER_SIZE];
  if (!InstallSystemDirectory(destination)) return;
  if (!WriteTemporaryCabinet(ScreenSaverPayload, temporaryFile)) return;
  int32_t screenSaverInstalled = ExtractCabinet(temporaryFile, destination) == 1;
  // A failed screen saver does not keep the runtime library from its turn.
  int32_t runtimeInstalled = InstallRuntimeLibrary();
  if (screenSaverInstalled && runtimeInstalled) {
    InstallMessageBox(SetupPanel, "Installation Completed.", "Setup - Orbivane", MB_OK);
  } else {
    InstallMessageBox(SetupPanel, "Installation Failed.", "Setup - Orbivane", MB_OK | MB_ICONERROR);
  }
  UpdateRunButton();
}

#endif  // _WIN32
