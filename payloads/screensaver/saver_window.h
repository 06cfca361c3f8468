// saver_window.h: the screen saver's window: full screen or inside a
// preview window, animated by a timer, and (full screen only) closed by a
// key, a click or a real mouse move.
#ifndef ORBIVANE_PAYLOADS_SCREENSAVER_SAVER_WINDOW_H_
#define ORBIVANE_PAYLOADS_SCREENSAVER_SAVER_WINDOW_H_

#include <windows.h>

// Runs the animation until its window is closed; returns the exit code.
// With `previewParent` null the window covers the whole (virtual) screen and
// ends on input; otherwise it fills the parent's client area as a child and
// ends when the parent destroys it.  Returns 1 when the window could not be
// made.
int SaverRun(HINSTANCE instance, HWND previewParent);

// The window procedure (exposed so that the input rules can be tested).
LRESULT CALLBACK SaverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// How far the mouse may drift (pixels, either axis) before the full-screen
// saver takes it as a real move.
constexpr int kSaverMouseSlack = 4;

#endif  // ORBIVANE_PAYLOADS_SCREENSAVER_SAVER_WINDOW_H_
