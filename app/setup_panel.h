// setup_panel.h: the setup panel's dialog procedure and its commands.
#ifndef ORBIVANE_APP_SETUP_PANEL_H_
#define ORBIVANE_APP_SETUP_PANEL_H_

#include <windows.h>

// Control identifiers of dialog template 129.
constexpr int kInstallButton = 1001;
constexpr int kRunButton = 1004;
constexpr int kDisplayPropertiesButton = 1007;
constexpr int kLinkLabelControl = 1008;

// The panel's dialog procedure: attaches the link label at WM_INITDIALOG,
// posts a quit message at WM_DESTROY and dispatches the commands (IDOK and
// IDCANCEL hide the panel, 1001 Install, 1004 Run, 1007 Display Properties,
// 1008 the link).  TRUE for the messages it handles.
INT_PTR CALLBACK SetupPanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

// The Run command: asks the shell to open "Orbivane.scr" in the system
// directory; does nothing without a usable "windir".
void RunScreenSaver();

#endif  // ORBIVANE_APP_SETUP_PANEL_H_
