// screen_saver_program: the built Orbivane.scr started with each of the
// screen-saver command lines, watched and driven through its windows: full
// screen with /s, ended by a key, a click or a real mouse move (not by a few
// pixels of jitter); /p HWND drawing inside the given window until that goes;
// /c, /c:HWND and no argument saying there are no settings; anything else
// ending at once.
//
// Registered as the ctest test screen_saver.program, which runs alone: a
// full-screen window that ends when another program is activated must not
// share the display with other tests.
#include <windows.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tests/win32/setup_test_support.h"

namespace {

// Waits for the process while answering the messages sent to this thread's
// windows (a preview child sends its parent messages).
bool WaitPumping(HANDLE process, DWORD milliseconds) {
  DWORD start = GetTickCount();
  for (;;) {
    DWORD elapsed = GetTickCount() - start;
    if (elapsed >= milliseconds) return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, milliseconds - elapsed, QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) return true;
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
}

struct WindowSearch {
  DWORD process;
  const char* className;
  const char* title;
  HWND found;
};

BOOL CALLBACK MatchWindow(HWND w, LPARAM p) {
  WindowSearch* s = reinterpret_cast<WindowSearch*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  char name[64], text[64];
  if (owner != s->process || GetClassNameA(w, name, sizeof(name)) == 0 ||
      strcmp(name, s->className) != 0)
    return TRUE;
  GetWindowTextA(w, text, sizeof(text));
  if (strcmp(text, s->title) != 0) return TRUE;
  s->found = w;
  return FALSE;
}

// The top-level window of `process` of this class and title, or null.  Only
// the started program's own: a window of another program that happens to
// have the same title (a dialog of an earlier test still going away) is
// not it.
HWND WindowOf(HANDLE process, const char* className, const char* title) {
  WindowSearch search = {GetProcessId(process), className, title, nullptr};
  EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

template <typename Find>
HWND WaitForWindow(HANDLE process, Find find, DWORD milliseconds = 15000) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    HWND w = find();
    if (w != nullptr) return w;
    if (WaitPumping(process, 50)) return nullptr;  // it ended instead
  }
  return nullptr;
}

class ScreenSaverProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    if (process_.hProcess != nullptr) {
      if (WaitForSingleObject(process_.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(process_.hProcess, 99);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    setuptest::DrainMessages();
  }
  void Start(const std::string& arguments) {
    std::string program = setuptest::BuiltFile("payloads/Orbivane.scr");
    std::string line = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    ASSERT_TRUE(CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process_))
        << line;
  }
  bool Ended(DWORD milliseconds) { return WaitPumping(process_.hProcess, milliseconds); }
  DWORD ExitCode() {
    DWORD code = 12345;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  HWND FullScreenWindow() {
    return WaitForWindow(process_.hProcess, [this] {
      return WindowOf(process_.hProcess, "OrbivaneSaver", "Orbivane");
    });
  }

  PROCESS_INFORMATION process_ = {};
};

TEST_F(ScreenSaverProgram, RunCoversTheScreenAndEndsOnARealMouseMove) {
  Start("/s");
  HWND saver = FullScreenWindow();
  ASSERT_NE(nullptr, saver);
  RECT r;
  GetWindowRect(saver, &r);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), r.right - r.left);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), r.bottom - r.top);
  EXPECT_NE(0, GetWindowLongA(saver, GWL_EXSTYLE) & WS_EX_TOPMOST);
  POINT at;
  GetCursorPos(&at);
  // Where the mouse already is, then a jitter of a few pixels: not a move.
  PostMessageA(saver, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
  PostMessageA(saver, WM_MOUSEMOVE, 0, MAKELPARAM(at.x + 2, at.y + 1));
  EXPECT_FALSE(Ended(1000));
  PostMessageA(saver, WM_MOUSEMOVE, 0, MAKELPARAM(at.x + 150, at.y + 90));
  ASSERT_TRUE(Ended(10000));
  EXPECT_EQ(0u, ExitCode());
}

class ScreenSaverInput : public ScreenSaverProgram, public ::testing::WithParamInterface<UINT> {};

TEST_P(ScreenSaverInput, EndsRun) {
  Start("/S");
  HWND saver = FullScreenWindow();
  ASSERT_NE(nullptr, saver);
  EXPECT_FALSE(Ended(500));
  PostMessageA(saver, GetParam(), GetParam() == WM_KEYDOWN ? VK_SPACE : MK_LBUTTON, 0);
  ASSERT_TRUE(Ended(10000));
  EXPECT_EQ(0u, ExitCode());
}

INSTANTIATE_TEST_SUITE_P(Messages, ScreenSaverInput,
                         ::testing::Values(static_cast<UINT>(WM_KEYDOWN),
                                           static_cast<UINT>(WM_LBUTTONDOWN),
                                           static_cast<UINT>(WM_RBUTTONDOWN)));

TEST_F(ScreenSaverProgram, PreviewDrawsInsideTheGivenWindowUntilItGoes) {
  HWND host = CreateWindowExA(0, "STATIC", "preview host", WS_POPUP | WS_VISIBLE, 40, 40, 152, 112,
                              nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(nullptr, host);
  Start("/p " + std::to_string(reinterpret_cast<uintptr_t>(host)));
  HWND child = WaitForWindow(
      process_.hProcess, [host] { return FindWindowExA(host, nullptr, "OrbivaneSaver", nullptr); });
  ASSERT_NE(nullptr, child);
  RECT hostArea, childArea;
  GetClientRect(host, &hostArea);
  GetClientRect(child, &childArea);
  EXPECT_EQ(hostArea.right, childArea.right);
  EXPECT_EQ(hostArea.bottom, childArea.bottom);
  // Input does not end a preview.
  PostMessageA(child, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageA(child, WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  PostMessageA(child, WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
  EXPECT_FALSE(Ended(1000));
  DestroyWindow(host);
  ASSERT_TRUE(Ended(10000));
  EXPECT_EQ(0u, ExitCode());
}

class ScreenSaverSettings : public ScreenSaverProgram,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(ScreenSaverSettings, SaysThereAreNone) {
  Start(GetParam());
  HWND box = WaitForWindow(process_.hProcess,
                           [this] { return WindowOf(process_.hProcess, "#32770", "Orbivane"); });
  ASSERT_NE(nullptr, box);
  // The box is found as soon as it exists; its controls get their texts
  // while it is set up, so they are read until the message is there.
  auto controls = [box] {
    std::string text;
    for (HWND c = GetWindow(box, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
      char buffer[256];
      GetWindowTextA(c, buffer, sizeof(buffer));
      text += buffer;
      text += "|";
    }
    return text;
  };
  const char* const message = "Orbivane has no settings to change.";
  std::string text = controls();
  for (DWORD start = GetTickCount();
       text.find(message) == std::string::npos && GetTickCount() - start < 5000;
       text = controls()) {
    if (WaitPumping(process_.hProcess, 50)) break;
  }
  EXPECT_NE(std::string::npos, text.find(message)) << text;
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  ASSERT_TRUE(Ended(10000));
  EXPECT_EQ(0u, ExitCode());
}

INSTANTIATE_TEST_SUITE_P(Lines, ScreenSaverSettings, ::testing::Values("/c", "", "/c:0"),
                         [](const auto& info) { return "Line" + std::to_string(info.index); });

TEST_F(ScreenSaverProgram, UnknownArgumentEndsAtOnce) {
  Start("/x");
  ASSERT_TRUE(Ended(10000));
  EXPECT_EQ(0u, ExitCode());
  EXPECT_EQ(nullptr, FindWindowA("OrbivaneSaver", nullptr));
}

}  // namespace
