// saver_command_line.h: the screen saver's command line.
//
// Windows starts a screen saver with one of "/s" (run full screen), "/p HWND"
// (draw a preview inside that window), "/c" or "/c:HWND" (settings, owned by
// that window), "/a HWND" (change password, Windows 95 only), or nothing,
// which means settings.  The letter may come in either case and after '-'
// instead of '/'; the window handle may follow after a colon or spaces.
#ifndef ORBIVANE_PAYLOADS_SCREENSAVER_SAVER_COMMAND_LINE_H_
#define ORBIVANE_PAYLOADS_SCREENSAVER_SAVER_COMMAND_LINE_H_

#include <stdint.h>

enum SaverMode {
  SaverModeSettings = 0,  // "/c", "/c:HWND" or no argument
  SaverModeRun = 1,       // "/s"
  SaverModePreview = 2,   // "/p HWND"
  SaverModePassword = 3,  // "/a HWND": nothing to do
  SaverModeUnknown = 4    // anything else: the program ends at once
};

struct SaverCommand {
  SaverMode mode;
  uintptr_t window;  // the handle given with /p, /c or /a, or 0
};

// Parses the arguments (the command line without the program name, as
// WinMain receives it).  A handle of more than 32 bits' worth of digits, or
// /p without a handle, gives SaverModeUnknown.
SaverCommand SaverParseCommandLine(const char* arguments);

#endif  // ORBIVANE_PAYLOADS_SCREENSAVER_SAVER_COMMAND_LINE_H_
