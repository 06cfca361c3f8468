// install_sequence.h: the payloads the setup program carries and the Install
// command that puts them in the system directory.
//
// The path helpers build the installer's paths from "windir", "temp" and
// "tmp" in fixed buffers and work on every platform of the install library.
// The Install command itself (InstallPayloads, InstallRuntimeLibrary) belongs
// to the Windows setup program: it owns its message box through the panel
// and ends by refreshing the Run button, so it exists only in Windows builds.
#ifndef ORBIVANE_INSTALL_INSTALL_SEQUENCE_H_
#define ORBIVANE_INSTALL_INSTALL_SEQUENCE_H_

#include <stdint.h>

#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

// Size of every path buffer of the installer and the front end.
#define INSTALL_PATH_BUFFER_SIZE PLATFORM_PATH_BUFFER_SIZE

// One payload: a complete cabinet image held in read-only program data, its
// length (the cbCabinet field of its own header), and the name appended to
// the temporary directory for its temporary file (with a leading backslash).
struct EmbeddedCabinet {
  const uint8_t* image;
  uint32_t length;
  const char* temporaryName;
};

// The payload table, made by the build from the payload programs: the screen
// saver "Orbivane.scr" ("\tovra-ss.cab") and the runtime library
// "d3dx9_25.dll" ("\d3dx9_25.cab"), each alone in a single-folder MSZIP
// cabinet.
extern const EmbeddedCabinet ScreenSaverPayload;
extern const EmbeddedCabinet RuntimeLibraryPayload;

// ---- Paths -------------------------------------------------------------------
// Each helper fills a zeroed buffer of INSTALL_PATH_BUFFER_SIZE bytes and
// returns 1, or leaves the buffer's first character NUL and returns 0.  An
// environment value counts as absent when it is missing, empty, longer than
// 511 characters, or when it and the names appended to it would not fit in
// the buffer with their NUL.

// `name` appended to the temporary directory: the value of "temp", else,
// when that is absent, the value of "tmp".
int32_t InstallTemporaryFile(const char* name, char* buffer);

// The system directory: the value of "windir" followed by "\system32\".
int32_t InstallSystemDirectory(char* buffer);

// `name` in the system directory: "windir" + "\system32\" + name.
int32_t InstallSystemFile(const char* name, char* buffer);

#ifdef _WIN32
// ---- The Install command (Windows) -----------------------------------------

// Panel command 1001.  Writes the screen saver's cabinet to its temporary
// file and extracts it into the system directory, then the runtime library
// the same way when the system directory lacks it, then tells the user the
// outcome in a message box owned by the panel: "Installation Completed." when
// everything needed was installed, else "Installation Failed." with the
// error icon; and refreshes the Run button after the box is dismissed.  Ends
// at once and silently, with no message, when there is no temporary
// directory, no "windir", or the screen saver's temporary file cannot be
// created.  The temporary files are left in place.
void InstallPayloads();

// Installs the runtime library when nothing named "d3dx9_25.dll" is in the
// system directory.  Returns 1 when the library is there afterwards (it was
// already, or it was extracted), 0 when it had to be installed and was not.
int32_t InstallRuntimeLibrary();

// The message box of InstallPayloads: MessageBoxA, unless a test has put its
// own function in place.
using InstallMessageBoxFunction = int(WINAPI*)(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
extern InstallMessageBoxFunction InstallMessageBox;
#endif

#endif  // ORBIVANE_INSTALL_INSTALL_SEQUENCE_H_
