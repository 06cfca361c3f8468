// application_shell.cpp: the entry point, the frame window and the panel's
// placement over it.
//
// Owns the program-wide handles (set once, in CreateSetupWindows) and the
// message loop.  Creates the windows; everything the user does happens in
// the panel's procedure.
#include "app/application_shell.h"

#include "app/setup_front_end.h"
#include "app/setup_panel.h"

HINSTANCE SetupInstance = nullptr;
HWND SetupFrameWindow = nullptr;
HWND SetupPanel = nullptr;

void RegisterSetupFrameClass(HINSTANCE instance) {
  WNDCLASSEXA frameClass = {};
  frameClass.cbSize = sizeof(frameClass);
  frameClass.style = CS_HREDRAW | CS_VREDRAW;
  frameClass.lpfnWndProc = SetupFrameProc;
  frameClass.cbClsExtra = 0;
  frameClass.cbWndExtra = 0;
  frameClass.hInstance = instance;
  frameClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kSetupIconGroup));
  frameClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // The system colour brush of COLOR_SCROLLBAR: index 0 plus one.
  frameClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_SCROLLBAR + 1));
  frameClass.lpszMenuName = nullptr;
  frameClass.lpszClassName = kSetupFrameClassName;
  frameClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(kSetupIconGroup));
  RegisterClassExA(&frameClass);
}

int CreateSetupWindows(HINSTANCE instance) {
  SetupInstance = instance;
  // Caption, system menu and close box; no minimize or maximize box, no
  // sizing border; hidden until shown below.
  SetupFrameWindow = CreateWindowExA(0, kSetupFrameClassName, kSetupCaption,
                                     WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, 0, kSetupFrameWidth,
                                     kSetupFrameHeight, nullptr, nullptr, instance, nullptr);
  // WM_INITDIALOG runs inside this call and turns control 1008 into the link.
  SetupPanel = CreateDialogParamA(instance, MAKEINTRESOURCEA(kSetupPanelTemplate), SetupFrameWindow,
                                  SetupPanelProc, 0);
  ShowWindow(SetupPanel, SW_SHOWNORMAL);
  if (SetupFrameWindow == nullptr) return 0;
  // The frame's first WM_MOVE arrives here and places the panel over it.
  ShowWindow(SetupFrameWindow, SW_SHOWNORMAL);
  UpdateWindow(SetupFrameWindow);
  // Wine's virtual desktop raises the frame over the windows it owns when the
  // frame first paints, hiding the panel; placing the panel once more puts it
  // back on top.  On Windows the panel is already there and nothing changes.
  PlaceSetupPanel(SetupPanel, SetupFrameWindow, 0, kSetupPanelOffset);
  return 1;
}

LRESULT CALLBACK SetupFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_MOVE:
      // The position in lParam is the client area's; the placement works
      // from the outer rectangle instead.
      PlaceSetupPanel(SetupPanel, window, 0, kSetupPanelOffset);
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

void PlaceSetupPanel(HWND panel, HWND frame, int dx, int dy) {
  if (panel == nullptr || frame == nullptr) return;
  RECT client, outer;
  GetClientRect(panel, &client);
  int w = client.right - client.left;
  int h = client.bottom - client.top;
  GetWindowRect(frame, &outer);
  // Arithmetic shift of a signed difference: an odd spare pixel goes to the
  // panel's right, also when the panel is the wider one.
  int x = outer.left + ((outer.right - outer.left - w) >> 1) + dx;
  int y = outer.top + dy;
  SetWindowPos(panel, HWND_TOP, x, y, w, h, SWP_NOOWNERZORDER | SWP_NOACTIVATE);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  RegisterSetupFrameClass(instance);
  if (CreateSetupWindows(instance) == 0) return 0;
  UpdateRunButton();
  // No IsDialogMessage and no accelerators: the panel has no dialog keyboard
  // interface.
  MSG message = {};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}
