// screen_saver_main.cpp: the entry point of Orbivane.scr.
//
// Chooses what to do from the command line Windows gives a screen saver: run
// full screen, draw a preview inside a given window, or say that there are
// no settings.
#include <windows.h>

#include "payloads/screensaver/saver_command_line.h"
#include "payloads/screensaver/saver_window.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  SaverCommand command = SaverParseCommandLine(commandLine);
  switch (command.mode) {
    case SaverModeRun:
      return SaverRun(instance, nullptr);
    case SaverModePreview: {
      HWND parent = reinterpret_cast<HWND>(command.window);
      return IsWindow(parent) ? SaverRun(instance, parent) : 1;
    }
    case SaverModeSettings: {
      HWND owner = reinterpret_cast<HWND>(command.window);
      if (!IsWindow(owner)) owner = nullptr;
      MessageBoxA(owner, "Orbivane has no settings to change.", "Orbivane",
                  MB_OK | MB_ICONINFORMATION);
      return 0;
    }
    case SaverModePassword:
    case SaverModeUnknown:
    default:
      return 0;
  }
}
