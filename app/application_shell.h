// application_shell.h: the program's start-up, its frame window and the
// placement of the panel over the frame.
//
// WinMain (declared by <windows.h>) registers the frame class, creates the
// frame and the panel, shows both, sets the Run button and runs the message
// loop until the first quit message, whose code it returns.
#ifndef ORBIVANE_APP_APPLICATION_SHELL_H_
#define ORBIVANE_APP_APPLICATION_SHELL_H_

#include <windows.h>

constexpr char kSetupFrameClassName[] = "Orbivane";
constexpr char kSetupCaption[] = "Setup - Orbivane";
constexpr int kSetupFrameWidth = 200;
constexpr int kSetupFrameHeight = 230;
// The panel's top edge lies this far below the frame's top edge.
constexpr int kSetupPanelOffset = 32;
constexpr WORD kSetupPanelTemplate = 129;
constexpr WORD kSetupIconGroup = 107;

// Registers the window class "Orbivane" of the frame.  Its result is not
// examined: a failed registration shows up as a failed frame creation.
void RegisterSetupFrameClass(HINSTANCE instance);

// Stores the instance, creates the hidden frame and the panel (owned by the
// frame, initialised inside the call), shows the panel and then the frame,
// both with SW_SHOWNORMAL.  Returns 1 when the frame exists, else 0 (the
// panel has then been created without an owner and shown all the same).
int CreateSetupWindows(HINSTANCE instance);

// The frame's window procedure: a quit message on destruction, the panel
// placed on every move, nothing painted.
LRESULT CALLBACK SetupFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Moves the panel (keeping its size) so that it is centred horizontally on
// the frame's outer rectangle, shifted by dx, with its top edge dy pixels
// below the frame's top edge; raises it in its Z-order group without
// activating it.  Does nothing when either handle is null.
void PlaceSetupPanel(HWND panel, HWND frame, int dx, int dy);

#endif  // ORBIVANE_APP_APPLICATION_SHELL_H_
