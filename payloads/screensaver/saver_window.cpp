// saver_window.cpp: the screen saver's window, its painting and its end.
//
// Painting goes through a memory bitmap the size of the window, so a frame
// appears whole.  State lives in a record attached to the window
// (GWLP_USERDATA) and is freed with it.
#include "payloads/screensaver/saver_window.h"

#include <stdlib.h>

#include "payloads/screensaver/vane_scene.h"

namespace {

// Runs the saver from window creation to exit code and paints its frames. SaverRun allocates one
// SaverState and passes it through CreateWindowExA; the window procedure stores the pointer on
// WM_NCCREATE and looks it up again for each message. A timer only invalidates the window, and the
// resulting WM_PAINT has DrawFrame compute the scene for the elapsed time and copy it to the
// screen. Ending input posts WM_CLOSE, whose default handling destroys the window; WM_DESTROY then
// posts the quit message that ends SaverRun's loop.
constexpr char kSaverClass[] = "OrbivaneSaver";
constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMilliseconds = 33;
constexpr int kStarCount = 180;

struct SaverState {
  bool fullScreen;
  bool mouseSeen;
  POINT firstMouse;
  DWORD startTicks;
  SceneFrame frame;
};

// Null until WM_NCCREATE has stored the pointer, so callers must check it: some messages arrive
// earlier.
SaverState* StateOf(HWND window) {
  return reinterpret_cast<SaverState*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

void DrawFrame(HWND window, HDC target, SaverState* state) {
  RECT client;
  GetClientRect(window, &client);
  int width = client.right - client.left, height = client.bottom - client.top;
  // An empty client area has nothing to paint, and a zero size would make the star modulos below
  // divide by zero.
  if (width <= 0 || height <= 0) return;
  HDC memory = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
  if (memory == nullptr || bitmap == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memory != nullptr) DeleteDC(memory);
    return;
  }
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  FillRect(memory, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

  // The unsigned tick difference stays right when GetTickCount wraps to 0.
  float seconds = static_cast<float>(GetTickCount() - state->startTicks) / 1000.0f;
  // Stars: a fixed pseudo-random field that twinkles slowly.
  uint32_t seed = 0x2F6E2B1u;
  for (int i = 0; i < kStarCount; ++i) {
    // The seed restarts with every frame, so each star keeps its place while the window size is
    // unchanged. The shifts skip the low bits, which repeat quickly in such a generator.
    seed = seed * 1664525u + 1013904223u;
    int x = static_cast<int>((seed >> 8) % static_cast<uint32_t>(width));
    seed = seed * 1664525u + 1013904223u;
    int y = static_cast<int>((seed >> 8) % static_cast<uint32_t>(height));
    int level = 90 + static_cast<int>((seed >> 4) % 120);
    // Each star is dimmed for one half-second step in seven: star 3 at step 4 (2.0 to 2.5 s), then
    // at step 11 (5.5 s).
    if (((static_cast<int>(seconds * 2.0f) + i) % 7) == 0) level /= 2;
    SetPixelV(memory, x, y, RGB(level, level, level + 30 > 255 ? 255 : level + 30));
  }

  VaneSceneCompute(seconds, width, height, &state->frame);
  int dot = width >= 400 ? 2 : 1;
  // The ring is painted before the faces, so hub and vanes cover its dots wherever they overlap.
  for (int k = 0; k < kRingPoints; ++k) {
    // FillRect leaves out the right and bottom edges, so dot = 2 gives a 4 x 4 square.
    RECT r = {state->frame.ring[k].x - dot, state->frame.ring[k].y - dot,
              state->frame.ring[k].x + dot, state->frame.ring[k].y + dot};
    HBRUSH brush = CreateSolidBrush(state->frame.ringColour[k]);
    if (brush != nullptr) {
      FillRect(memory, &r, brush);
      DeleteObject(brush);
    }
  }
  HGDIOBJ oldPen = SelectObject(memory, GetStockObject(NULL_PEN));
  // Faces come sorted far to near; painting in that order lets nearer ones cover farther ones.
  for (int f = 0; f < state->frame.faceCount; ++f) {
    const SceneFace& face = state->frame.faces[f];
    POINT corners[4];
    for (int i = 0; i < face.cornerCount; ++i) {
      corners[i].x = face.corners[i].x;
      corners[i].y = face.corners[i].y;
    }
    HBRUSH brush = CreateSolidBrush(face.colour);
    if (brush == nullptr) continue;
    HGDIOBJ oldBrush = SelectObject(memory, brush);
    Polygon(memory, corners, face.cornerCount);
    // The brush must be out of the DC before it is deleted; the same holds for the bitmap below.
    SelectObject(memory, oldBrush);
    DeleteObject(brush);
  }
  SelectObject(memory, oldPen);

  BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

// Full screen only: input ends the saver.
bool EndsSaver(SaverState* state, UINT message, LPARAM lParam) {
  if (state == nullptr || !state->fullScreen) return false;
  switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_XBUTTONDOWN:
      return true;
    case WM_MOUSEMOVE: {
      // Windows sends a move when the window appears under a still mouse;
      // only a move away from the first position seen is the user's.
      POINT now = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
      if (!state->mouseSeen) {
        state->mouseSeen = true;
        state->firstMouse = now;
        return false;
      }
      // Distance is measured from the first position, not the previous one, so slow drift adds up.
      // From x = 100, 104 is still tolerated and 105 ends the saver.
      return abs(now.x - state->firstMouse.x) > kSaverMouseSlack ||
             abs(now.y - state->firstMouse.y) > kSaverMouseSlack;
    }
    default:
      return false;
  }
}

}  // namespace

LRESULT CALLBACK SaverWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  SaverState* state = StateOf(window);
  if (EndsSaver(state, message, lParam)) {
    PostMessageA(window, WM_CLOSE, 0, 0);
    return 0;
  }
  switch (message) {
    case WM_NCCREATE: {
      auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
      // Must go on to DefWindowProcA, because a zero result here would cancel the creation.
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      break;
    }
    case WM_CREATE:
      SetTimer(window, kFrameTimer, kFrameMilliseconds, nullptr);
      return 0;
    case WM_TIMER:
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // every frame paints the whole window
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (state != nullptr) DrawFrame(window, dc, state);
      // Runs even without a state: BeginPaint and EndPaint validate the window, which would
      // otherwise keep receiving WM_PAINT.
      EndPaint(window, &paint);
      return 0;
    }
    case WM_SETCURSOR:
      if (state != nullptr && state->fullScreen) {
        SetCursor(nullptr);
        return TRUE;
      }
      break;
    case WM_ACTIVATEAPP:
      if (state != nullptr && state->fullScreen && wParam == FALSE) {
        PostMessageA(window, WM_CLOSE, 0, 0);
      }
      break;
    case WM_DESTROY:
      KillTimer(window, kFrameTimer);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

int SaverRun(HINSTANCE instance, HWND previewParent) {
  WNDCLASSEXA cls = {};
  cls.cbSize = sizeof(cls);
  cls.style = CS_HREDRAW | CS_VREDRAW;
  cls.lpfnWndProc = SaverWindowProc;
  cls.hInstance = instance;
  cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  cls.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  cls.lpszClassName = kSaverClass;
  RegisterClassExA(&cls);

  // The state outlives the window: it is freed after the loop.
  auto* state = static_cast<SaverState*>(calloc(1, sizeof(SaverState)));
  if (state == nullptr) return 1;
  // Filled in before CreateWindowExA, which already sends messages that read the state.
  state->fullScreen = previewParent == nullptr;
  state->startTicks = GetTickCount();

  HWND window;
  if (state->fullScreen) {
    // The virtual screen's origin can be negative, when a monitor lies left of or above the
    // primary one.
    int x = GetSystemMetrics(SM_XVIRTUALSCREEN), y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int w = GetSystemMetrics(SM_CXVIRTUALSCREEN), h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (w <= 0 || h <= 0) {
      x = y = 0;
      w = GetSystemMetrics(SM_CXSCREEN);
      h = GetSystemMetrics(SM_CYSCREEN);
    }
    window = CreateWindowExA(WS_EX_TOPMOST, kSaverClass, "Orbivane", WS_POPUP | WS_VISIBLE, x, y, w,
                             h, nullptr, nullptr, instance, state);
    if (window != nullptr) SetForegroundWindow(window);
  } else {
    RECT area;
    if (!IsWindow(previewParent) || !GetClientRect(previewParent, &area)) {
      free(state);
      return 1;
    }
    window = CreateWindowExA(0, kSaverClass, "Orbivane", WS_CHILD | WS_VISIBLE, 0, 0,
                             area.right - area.left, area.bottom - area.top, previewParent, nullptr,
                             instance, state);
  }
  if (window == nullptr) {
    free(state);
    return 1;
  }

  MSG message;
  // Stops on WM_QUIT (0) and also on an error (-1).
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  // Not done in WM_DESTROY, because later messages such as WM_NCDESTROY still read the state.
  free(state);
  return static_cast<int>(message.wParam);
}
