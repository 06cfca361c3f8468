// setup_probe.exe: looks at the running setup program from outside, for the
// end-to-end test: where its windows and buttons are on the screen, whether
// the Run button is enabled, which control has the focus, what the message
// box says, and whether the screen saver's full-screen window is up.
//
//   setup_probe rect NAME       prints "left top right bottom" (screen pixels)
//   setup_probe center NAME     prints "x y", the middle of NAME
//   setup_probe wait NAME [S]   waits up to S seconds (default 20) for NAME
//   setup_probe gone NAME [S]   waits up to S seconds for NAME to go away
//   setup_probe enabled NAME    prints 1 or 0
//   setup_probe text NAME       prints the window's text (for "message": the
//                               message box's own text line)
//   setup_probe focus           prints the control identifier that has the
//                               setup program's keyboard focus (0: none)
//   setup_probe visible NAME    prints 1 or 0
//
// NAME: frame, panel, install, run, display, link, close (the frame's close
// box), message (the message box captioned "Setup - Orbivane"), message-ok
// (its OK button), saver (the screen saver's full-screen window),
// saver-settings (the screen saver's "no settings" message, captioned
// "Orbivane"), saver-settings-ok (its OK button).
// Exit status 0 when NAME was found (or, for gone, went away), 1 otherwise,
// 2 on a usage error.  It only reads, and sends the frame WM_NCHITTEST to
// find the close box.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

constexpr char kCaption[] = "Setup - Orbivane";

HWND Frame() {
  return FindWindowA("Orbivane", kCaption);
}

struct OwnedSearch {
  HWND owner;
  const char* caption;
  HWND found;
};

BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<OwnedSearch*>(data);
  char cls[32], text[64];
  GetClassNameA(window, cls, sizeof(cls));
  GetWindowTextA(window, text, sizeof(text));
  if (strcmp(cls, "#32770") != 0 || strcmp(text, search->caption) != 0) return TRUE;
  if (search->owner != nullptr && GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  search->found = window;
  return FALSE;
}

HWND Panel() {
  HWND frame = Frame();
  if (frame == nullptr) return nullptr;
  OwnedSearch s = {frame, "", nullptr};
  EnumWindows(FindOwnedDialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND MessageBoxWindow() {
  OwnedSearch s = {nullptr, kCaption, nullptr};
  EnumWindows(FindOwnedDialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND Saver() {
  HWND w = FindWindowA("OrbivaneSaver", "Orbivane");
  return w != nullptr && GetParent(w) == nullptr ? w : nullptr;
}

HWND SaverSettings() {
  return FindWindowA("#32770", "Orbivane");
}

HWND Find(const std::string& name) {
  if (name == "frame" || name == "close") return Frame();
  if (name == "saver-settings") return SaverSettings();
  if (name == "saver-settings-ok") {
    HWND box = SaverSettings();
    return box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
  }
  if (name == "panel") return Panel();
  if (name == "message") return MessageBoxWindow();
  if (name == "saver") return Saver();
  if (name == "message-ok") {
    HWND box = MessageBoxWindow();
    return box != nullptr ? GetDlgItem(box, IDOK) : nullptr;
  }
  int id = name == "install"   ? 1001
           : name == "run"     ? 1004
           : name == "display" ? 1007
           : name == "link"    ? 1008
                               : 0;
  if (id == 0) return nullptr;
  HWND panel = Panel();
  return panel != nullptr ? GetDlgItem(panel, id) : nullptr;
}

// The frame's close box, found by asking the frame what each point of its
// caption row is.
bool CloseBox(HWND frame, RECT* box) {
  RECT r;
  GetWindowRect(frame, &r);
  int y = r.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  int right = -1, left = -1;
  for (int x = r.right - 1; x > r.left; --x) {
    LRESULT hit = SendMessageA(frame, WM_NCHITTEST, 0, MAKELPARAM(x, y));
    if (hit == HTCLOSE) {
      if (right < 0) right = x;
      left = x;
    } else if (right >= 0) {
      break;
    }
  }
  if (right < 0) return false;
  *box = RECT{left, y - 2, right + 1, y + 3};
  return true;
}

bool Rect(const std::string& name, RECT* r) {
  HWND w = Find(name);
  if (w == nullptr) return false;
  if (name == "close") return CloseBox(w, r);
  return GetWindowRect(w, r) != FALSE;
}

std::string TextOf(const std::string& name) {
  HWND w = Find(name);
  if (w == nullptr) return "";
  char buffer[512] = "";
  if (name != "message" && name != "saver-settings") {
    GetWindowTextA(w, buffer, sizeof(buffer));
    return buffer;
  }
  // A message box's text: its longest static text (the icon has none).
  std::string best;
  for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    char cls[32];
    GetClassNameA(c, cls, sizeof(cls));
    if (_stricmp(cls, "Static") != 0) continue;
    GetWindowTextA(c, buffer, sizeof(buffer));
    if (strlen(buffer) > best.size()) best = buffer;
  }
  return best;
}

int Usage() {
  fprintf(stderr,
          "usage: setup_probe rect|center|wait|gone|enabled|text|visible NAME [S] | focus\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "focus") {
    HWND frame = Frame();
    if (frame == nullptr) return 1;
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(frame, nullptr), &info)) return 1;
    printf("%d\n", info.hwndFocus != nullptr ? GetDlgCtrlID(info.hwndFocus) : 0);
    return 0;
  }
  if (argc < 3) return Usage();
  std::string name = argv[2];
  double seconds = argc > 3 ? atof(argv[3]) : 20.0;
  if (command == "wait" || command == "gone") {
    bool wantPresent = command == "wait";
    DWORD start = GetTickCount();
    while (GetTickCount() - start < static_cast<DWORD>(seconds * 1000)) {
      if ((Find(name) != nullptr) == wantPresent) return 0;
      Sleep(100);
    }
    return 1;
  }
  if (command == "rect" || command == "center") {
    RECT r;
    if (!Rect(name, &r)) return 1;
    if (command == "rect") {
      printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    } else {
      printf("%ld %ld\n", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    return 0;
  }
  HWND w = Find(name);
  if (w == nullptr) return 1;
  if (command == "enabled") {
    printf("%d\n", IsWindowEnabled(w) ? 1 : 0);
  } else if (command == "visible") {
    printf("%d\n", IsWindowVisible(w) ? 1 : 0);
  } else if (command == "text") {
    printf("%s\n", TextOf(name).c_str());
  } else {
    return Usage();
  }
  return 0;
}
