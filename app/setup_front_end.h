// setup_front_end.h: what the rest of the program may know of the front end.
//
// The program-wide handles, each set once at start-up, and the Run-button
// rule.  The install sequence includes this header (it owns its message box
// through the panel and refreshes the Run button when it ends); nothing else
// outside app/ does.
#ifndef ORBIVANE_APP_SETUP_FRONT_END_H_
#define ORBIVANE_APP_SETUP_FRONT_END_H_

#include <windows.h>

// The module instance the entry point received.
extern HINSTANCE SetupInstance;
// The frame window "Setup - Orbivane"; null until it has been created.
extern HWND SetupFrameWindow;
// The setup panel (dialog template 129); null until it has been created.
extern HWND SetupPanel;

// Enables the panel's Run button when anything named "Orbivane.scr" exists
// in windir + "\system32\", disables it otherwise; leaves it as it is when
// "windir" is missing, empty, or too long for the path.
void UpdateRunButton();

#endif  // ORBIVANE_APP_SETUP_FRONT_END_H_
