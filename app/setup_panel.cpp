// setup_panel.cpp: the setup panel's dialog procedure, the Run and Display
// Properties commands, and the Run-button rule.
//
// Reads "windir" (through the installer's path helpers, which refuse paths
// that would not fit their buffers), the file-system entry of the installed
// screen saver, and the panel handle; asks the shell through
// SetupShellExecute.  Install and the link are handed to their own units.
#include "app/setup_panel.h"

#include "app/link_label.h"
#include "app/setup_front_end.h"
#include "app/shell_request.h"
#include "install/install_sequence.h"

INT_PTR CALLBACK SetupPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      AttachLinkLabel(GetDlgItem(panel, kLinkLabelControl));
      return TRUE;  // the dialog manager focuses the first tab stop, Install
    case WM_DESTROY:
      PostQuitMessage(0);
      return FALSE;
    case WM_COMMAND:
      // The notification code is not examined: a double click on the link
      // is two commands 1008.
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          // Hides the modeless panel; it is not destroyed.
          EndDialog(panel, LOWORD(wParam));
          return TRUE;
        case kInstallButton:
          InstallPayloads();
          return TRUE;
        case kRunButton:
          RunScreenSaver();
          return TRUE;
        case kDisplayPropertiesButton:
          SetupShellExecute(nullptr, "open", "control", "desk.cpl ,@ScreenSaver", "",
                            SW_SHOWNORMAL);
          return TRUE;
        case kLinkLabelControl:
          OpenLink(panel);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

void RunScreenSaver() {
  char directory[INSTALL_PATH_BUFFER_SIZE];
  if (!InstallSystemDirectory(directory)) return;
  SetupShellExecute(nullptr, "open", "Orbivane.scr", "", directory, SW_SHOWNORMAL);
}

void UpdateRunButton() {
  char path[INSTALL_PATH_BUFFER_SIZE];
  if (!InstallSystemFile("Orbivane.scr", path)) return;
  // Anything of that name counts, a directory included.
  EnableWindow(GetDlgItem(SetupPanel, kRunButton),
               GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES);
}
