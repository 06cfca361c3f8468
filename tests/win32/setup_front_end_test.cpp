// setup_front_end_test: the setup program's front end, on real windows:
// start-up and the panel's placement, the panel's commands (with the shell
// requests caught by a recorder), the Run-button rule, the link label and
// the decoding of its stored strings.
//
// The program's resources are linked into this test, so the panel is made
// from the real dialog template 129.  Environment variables are set inside
// this process (SetEnvironmentVariableA) and put back after each test.
#include <windows.h>

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/application_shell.h"
#include "app/complemented_string.h"
#include "app/link_label.h"
#include "app/setup_front_end.h"
#include "app/setup_panel.h"
#include "app/shell_request.h"
#include "install/install_sequence.h"
#include "tests/win32/setup_test_support.h"

namespace {

using setuptest::DrainMessages;
using setuptest::EnvironmentOverride;
using setuptest::messageBoxes;
using setuptest::RecordMessageBox;
using setuptest::ScratchFolder;

// ---- The shell-request recorder ---------------------------------------------

struct ShellCall {
  HWND owner;
  std::string verb, file;
  // Null and empty arguments mean different things to the shell, and the strings below store both
  // as empty, so these flags keep them apart.
  bool hasParameters, hasDirectory;
  std::string parameters, directory;
  INT show;
};

std::vector<ShellCall> shellCalls;

HINSTANCE WINAPI RecordShellExecute(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                    LPCSTR directory, INT show) {
  // The text is copied into std::string because the caller's pointers need not outlive the call;
  // DecodeToBuffer, for one, reuses its buffer.
  shellCalls.push_back(ShellCall{owner, verb ? verb : "(null)", file ? file : "(null)",
                                 parameters != nullptr, directory != nullptr,
                                 parameters ? parameters : "", directory ? directory : "", show});
  // ShellExecute reports success by a value above 32, so 33 is the smallest success.
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
}

// Puts the recorders in place for one test and takes them out again.
class Recorders {
 public:
  Recorders() {
    shellCalls.clear();
    messageBoxes.clear();
    // The code under test calls through these two pointers, so no program is started and no modal
    // box stops the run.
    SetupShellExecute = RecordShellExecute;
    InstallMessageBox = RecordMessageBox;
  }
  ~Recorders() {
    SetupShellExecute = ShellExecuteA;
    InstallMessageBox = MessageBoxA;
  }
};

HINSTANCE Module() {
  return GetModuleHandleA(nullptr);
}

RECT WindowRect(HWND window) {
  RECT r = {};
  GetWindowRect(window, &r);
  return r;
}

// A plain overlapped window standing in for the frame, and a borderless
// popup of a given width standing in for the panel.
HWND MakeTestFrame(int x, int y) {
  static bool registered = false;
  if (!registered) {
    // A class can be registered once per process, and several tests make frames; the static flag
    // keeps the registration to the first call.
    WNDCLASSA c = {};
    c.lpfnWndProc = DefWindowProcA;
    c.hInstance = Module();
    c.lpszClassName = "SetupTestFrame";
    RegisterClassA(&c);
    registered = true;
  }
  // Without WS_VISIBLE the window stays hidden, yet it has a full outer rectangle of 200 by 230 to
  // place against.
  return CreateWindowExA(0, "SetupTestFrame", "frame", WS_CAPTION | WS_SYSMENU, x, y, 200, 230,
                         nullptr, nullptr, Module(), nullptr);
}

HWND MakeTestPanel(int width) {
  // A popup without a border has an outer rectangle of just the size asked for, so the inset can
  // be worked out from the width alone.
  return CreateWindowExA(0, "STATIC", "panel", WS_POPUP, 0, 0, width, 195, nullptr, nullptr,
                         Module(), nullptr);
}

// ---- Panel placement -------------------------------------------------------------

struct PlacementCase {
  int panelWidth;
  int expectedInset;  // panel left minus frame left
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
  *os << "panel " << c.panelWidth << " wide, inset " << c.expectedInset;
}

class PanelPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PanelPlacement, CentresOnTheOuterRectangleWithAnArithmeticHalf) {
  HWND frame = MakeTestFrame(100, 80);
  HWND panel = MakeTestPanel(GetParam().panelWidth);
  ASSERT_TRUE(frame && panel);
  PlaceSetupPanel(panel, frame, 0, 32);
  RECT f = WindowRect(frame), p = WindowRect(panel);
  EXPECT_EQ(200, f.right - f.left);
  EXPECT_EQ(f.left + GetParam().expectedInset, p.left);
  EXPECT_EQ(f.top + 32, p.top);
  // The size is kept.
  EXPECT_EQ(GetParam().panelWidth, p.right - p.left);
  EXPECT_EQ(195, p.bottom - p.top);
  DestroyWindow(panel);
  DestroyWindow(frame);
}

// The inset is (200 - width) >> 1. The case 205 tells a shift from a division: -5 >> 1 is -3,
// while -5 / 2 in C++ is -2.
INSTANTIATE_TEST_SUITE_P(Widths, PanelPlacement,
                         ::testing::Values(PlacementCase{192, 4},    // 8 spare pixels
                                           PlacementCase{193, 3},    // 7: odd pixel to the right
                                           PlacementCase{200, 0},    // no spare pixel
                                           PlacementCase{205, -3}),  // -5 halves to -3
                         [](const auto& info) {
                           return "Width" + std::to_string(info.param.panelWidth);
                         });

TEST(PanelPlacementMoves, FollowsTheFrameByTheSameOffset) {
  HWND frame = MakeTestFrame(150, 120);
  HWND panel = MakeTestPanel(192);
  ASSERT_TRUE(frame && panel);
  PlaceSetupPanel(panel, frame, 0, 32);
  RECT first = WindowRect(panel);
  // The offsets count from the first position (150, 120), not from the previous one, so the last
  // puts the frame at (10, 20). An error that built up over the moves would show.
  const POINT offsets[] = {{37, -12}, {-25, 41}, {101, 3}, {-140, -100}};
  for (const POINT& o : offsets) {
    SetWindowPos(frame, nullptr, 150 + o.x, 120 + o.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    PlaceSetupPanel(panel, frame, 0, 32);
    RECT now = WindowRect(panel), f = WindowRect(frame);
    EXPECT_EQ(first.left + o.x, now.left) << o.x << "," << o.y;
    EXPECT_EQ(first.top + o.y, now.top) << o.x << "," << o.y;
    EXPECT_EQ(f.top + 32, now.top);
  }
  DestroyWindow(panel);
  DestroyWindow(frame);
}

TEST(PanelPlacementMoves, AddsTheOffsetsGiven) {
  HWND frame = MakeTestFrame(100, 100);
  HWND panel = MakeTestPanel(192);
  ASSERT_TRUE(frame && panel);
  PlaceSetupPanel(panel, frame, 5, 10);
  RECT f = WindowRect(frame), p = WindowRect(panel);
  EXPECT_EQ(f.left + 4 + 5, p.left);
  EXPECT_EQ(f.top + 10, p.top);
  // The second call must start afresh from the frame's rectangle: offsets left over from the first
  // would give inset 0, not -5.
  PlaceSetupPanel(panel, frame, -9, 0);
  p = WindowRect(panel);
  EXPECT_EQ(f.left + 4 - 9, p.left);
  EXPECT_EQ(f.top, p.top);
  DestroyWindow(panel);
  DestroyWindow(frame);
}

TEST(PanelPlacementMoves, NullHandlesDoNothing) {
  HWND frame = MakeTestFrame(100, 100);
  HWND panel = MakeTestPanel(192);
  ASSERT_TRUE(frame && panel);
  // The panel is parked at (7, 9), where no placement over a frame at (100, 100) would put it, so
  // any move is seen.
  SetWindowPos(panel, nullptr, 7, 9, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  PlaceSetupPanel(nullptr, frame, 0, 32);
  PlaceSetupPanel(panel, nullptr, 0, 32);
  RECT p = WindowRect(panel);
  EXPECT_EQ(7, p.left);
  EXPECT_EQ(9, p.top);
  DestroyWindow(panel);
  DestroyWindow(frame);
}

// ---- The frame procedure -----------------------------------------------------------

TEST(SetupFrame, EveryMovePlacesThePanelAndAMoveWithoutPanelIsIgnored) {
  // A window class lasts as long as the process, and tests may run alone or in another order, so a
  // test that needs the class asks for it itself.
  RegisterSetupFrameClass(Module());
  HWND frame = CreateWindowExA(0, kSetupFrameClassName, kSetupCaption, WS_CAPTION | WS_SYSMENU, 60,
                               70, 200, 230, nullptr, nullptr, Module(), nullptr);
  HWND panel = MakeTestPanel(192);
  ASSERT_TRUE(frame && panel);

  // With no panel known, the WM_MOVE that the next frame move sends must leave the window at (5,
  // 6) alone.
  SetupPanel = nullptr;
  SetWindowPos(panel, nullptr, 5, 6, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowPos(frame, nullptr, 90, 95, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(5, WindowRect(panel).left);
  EXPECT_EQ(6, WindowRect(panel).top);

  SetupPanel = panel;
  // SetWindowPos sends WM_MOVE to the frame before it returns, so the result can be read without
  // running a message loop.
  SetWindowPos(frame, nullptr, 120, 140, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT f = WindowRect(frame), p = WindowRect(panel);
  EXPECT_EQ(f.left + 4, p.left);
  EXPECT_EQ(f.top + 32, p.top);
  // The position in lParam is not used: the outer rectangle is.
  SetWindowPos(panel, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Had the procedure used (1, 2) from lParam, the panel would land near the screen's corner
  // instead of over the frame at (120, 140).
  EXPECT_NE(0, SetupFrameProc(frame, WM_MOVE, 0, MAKELPARAM(1, 2)));
  EXPECT_EQ(f.left + 4, WindowRect(panel).left);
  EXPECT_EQ(f.top + 32, WindowRect(panel).top);

  // The global is cleared before the window dies, or a later frame move would act on a dead
  // handle. Destroying the frame posts WM_QUIT, which the final drain removes so that it cannot
  // end another test's message loop.
  SetupPanel = nullptr;
  DestroyWindow(panel);
  DestroyWindow(frame);
  DrainMessages();
}

TEST(SetupFrame, DestroyPostsQuitWithCodeZeroAndPaintDrawsNothing) {
  // A WM_QUIT left by an earlier test would satisfy the check below, so the queue is emptied
  // first.
  DrainMessages();
  RegisterSetupFrameClass(Module());
  HWND frame = CreateWindowExA(0, kSetupFrameClassName, kSetupCaption, WS_CAPTION | WS_SYSMENU, 60,
                               70, 200, 230, nullptr, nullptr, Module(), nullptr);
  ASSERT_TRUE(frame);
  EXPECT_EQ(0, SetupFrameProc(frame, WM_PAINT, 0, 0));
  DestroyWindow(frame);
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(0u, message.wParam);
}

TEST(SetupFrame, ClassIsRegisteredAsTheProgramNeedsIt) {
  RegisterSetupFrameClass(Module());
  WNDCLASSEXA c = {};
  c.cbSize = sizeof(c);
  ASSERT_TRUE(GetClassInfoExA(Module(), "Orbivane", &c));
  EXPECT_EQ(static_cast<UINT>(CS_HREDRAW | CS_VREDRAW), c.style);
  EXPECT_EQ(reinterpret_cast<WNDPROC>(SetupFrameProc), c.lpfnWndProc);
  EXPECT_EQ(0, c.cbClsExtra);
  EXPECT_EQ(0, c.cbWndExtra);
  EXPECT_EQ(reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(1)), c.hbrBackground);
  EXPECT_NE(nullptr, c.hIcon);
  EXPECT_NE(nullptr, c.hIconSm);
  // System cursors are shared: loading one again returns the same handle, which makes the
  // comparison valid.
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), c.hCursor);
  EXPECT_EQ(nullptr, c.lpszMenuName);
}

// ---- Start-up ------------------------------------------------------------------------

std::vector<HWND> shownWindows;

// Runs before the window procedure for each message sent on the hooked thread. WM_SHOWWINDOW
// carries a nonzero wParam when a window is being shown, so hides are left out.
LRESULT CALLBACK RecordShowHook(int code, WPARAM wParam, LPARAM lParam) {
  auto* m = reinterpret_cast<CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && m->message == WM_SHOWWINDOW && m->wParam)
    shownWindows.push_back(m->hwnd);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

void ExpectShownNormally(HWND window) {
  WINDOWPLACEMENT placement = {};
  placement.length = sizeof(placement);
  ASSERT_TRUE(GetWindowPlacement(window, &placement));
  // The placement alone reads as normal for a hidden window too, and visibility alone holds for a
  // maximised one, so both are checked.
  EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), placement.showCmd);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_FALSE(IsZoomed(window));
}

TEST(SetupStartUp, CreatesTheFrameAndThePanelOverIt) {
  DrainMessages();
  shownWindows.clear();
  // The hook must be in place before the windows are made, since their first show happens inside
  // CreateSetupWindows. It covers this thread alone.
  HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, RecordShowHook, nullptr, GetCurrentThreadId());
  RegisterSetupFrameClass(Module());
  ASSERT_EQ(1, CreateSetupWindows(Module()));
  UnhookWindowsHookEx(hook);
  HWND frame = SetupFrameWindow, panel = SetupPanel;
  ASSERT_TRUE(frame && panel);
  EXPECT_EQ(Module(), SetupInstance);

  char text[64];
  GetWindowTextA(frame, text, sizeof(text));
  EXPECT_STREQ("Setup - Orbivane", text);
  GetClassNameA(frame, text, sizeof(text));
  EXPECT_STREQ("Orbivane", text);
  LONG style = GetWindowLongA(frame, GWL_STYLE);
  EXPECT_EQ(static_cast<LONG>(WS_CAPTION | WS_SYSMENU), style & (WS_CAPTION | WS_SYSMENU));
  EXPECT_EQ(0, style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD));
  RECT f = WindowRect(frame);
  EXPECT_EQ(200, f.right - f.left);
  EXPECT_EQ(230, f.bottom - f.top);

  // The panel: the dialog of template 129, owned by the frame, borderless.
  GetClassNameA(panel, text, sizeof(text));
  EXPECT_STREQ("#32770", text);
  EXPECT_EQ(frame, GetWindow(panel, GW_OWNER));
  EXPECT_EQ(0, GetWindowLongA(panel, GWL_STYLE) & (WS_CAPTION | WS_BORDER | WS_THICKFRAME));
  EXPECT_NE(nullptr, GetDlgItem(panel, kInstallButton));

  // Panel first, then the frame, both normally; the frame's first move put
  // the panel over it.
  ExpectShownNormally(panel);
  ExpectShownNormally(frame);
  std::vector<HWND> order;
  for (HWND w : shownWindows) {
    // Shows of other windows are filtered out; a list of exactly two then also proves that neither
    // window was shown twice.
    if (w == panel || w == frame) order.push_back(w);
  }
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ(panel, order[0]);
  EXPECT_EQ(frame, order[1]);
  RECT client;
  GetClientRect(panel, &client);
  RECT p = WindowRect(panel);
  // Client coordinates start at (0, 0), so client.right is the client width; equal to the outer
  // width, it shows that nothing is taken by a border.
  EXPECT_EQ(client.right, p.right - p.left);
  EXPECT_EQ(f.left + ((200 - client.right) >> 1), p.left);
  EXPECT_EQ(f.top + 32, p.top);

  // The link label was attached while the dialog was made.
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(LinkParentProc), GetWindowLongA(panel, GWL_WNDPROC));
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(LinkLabelProc),
            GetWindowLongA(GetDlgItem(panel, kLinkLabelControl), GWL_WNDPROC));

  // Destroying the frame destroys the panel it owns; quit code 0.
  DestroyWindow(frame);
  EXPECT_FALSE(IsWindow(panel));
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(0u, message.wParam);
  SetupFrameWindow = SetupPanel = nullptr;
  DrainMessages();
}

struct StartUpSeen {
  bool frameShownNormally, panelShownNormally;
  // True when the Run button was found disabled, the state start-up must give it when the system
  // directory holds no screen saver.
  bool runButtonSet;
};
StartUpSeen seen;

// A timer made without a window calls this from WinMain's own message loop, so start-up is
// complete when it looks. The timer would repeat until killed.
void CALLBACK InspectAndClose(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  WINDOWPLACEMENT p = {};
  p.length = sizeof(p);
  seen.frameShownNormally = GetWindowPlacement(SetupFrameWindow, &p) &&
                            p.showCmd == SW_SHOWNORMAL && IsWindowVisible(SetupFrameWindow);
  seen.panelShownNormally = GetWindowPlacement(SetupPanel, &p) && p.showCmd == SW_SHOWNORMAL &&
                            IsWindowVisible(SetupPanel);
  // No Orbivane.scr in the scratch system directory: Run is disabled.
  seen.runButtonSet = !IsWindowEnabled(GetDlgItem(SetupPanel, kRunButton));
  // Destroying the frame posts WM_QUIT, which ends the loop in WinMain; without this the test
  // would never return.
  DestroyWindow(SetupFrameWindow);
}

class SetupWinMain : public ::testing::TestWithParam<int> {};

TEST_P(SetupWinMain, ShowsBothWindowsNormallyWhateverTheShowCommandAndReturnsZero) {
  // A WM_QUIT still queued would end WinMain's loop before the timer fires and leave seen
  // unfilled.
  DrainMessages();
  ScratchFolder root("winmain");
  root.MakeFolder("system32");
  EnvironmentOverride env;
  // windir points at a folder with an empty system32, so the Run-button check does not depend on
  // what the machine has installed.
  env.Set("windir", root.path());
  seen = {};
  SetTimer(nullptr, 0, 200, InspectAndClose);
  char commandLine[] = "";
  int code = WinMain(Module(), nullptr, commandLine, GetParam());
  EXPECT_EQ(0, code);
  EXPECT_TRUE(seen.frameShownNormally);
  EXPECT_TRUE(seen.panelShownNormally);
  EXPECT_TRUE(seen.runButtonSet);
  EXPECT_FALSE(IsWindow(SetupFrameWindow));
  EXPECT_FALSE(IsWindow(SetupPanel));
  SetupFrameWindow = SetupPanel = nullptr;
  DrainMessages();
}

// Hidden, minimised and maximised starts are included because a WinMain that passed its show
// command on would fail with them.
INSTANTIATE_TEST_SUITE_P(ShowCommands, SetupWinMain,
                         ::testing::Values(SW_HIDE, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED,
                                           SW_SHOWMINNOACTIVE, SW_SHOWDEFAULT));

// ---- The panel's commands ------------------------------------------------------------

class SetupPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DrainMessages();
    // The panel is made without a frame or owner, so the command tests need no start-up. Its
    // global is then set by hand, as CreateSetupWindows would have left it.
    panel_ = CreateDialogParamA(Module(), MAKEINTRESOURCEA(kSetupPanelTemplate), nullptr,
                                SetupPanelProc, 0);
    ASSERT_NE(nullptr, panel_);
    SetupPanel = panel_;
    system32_ = root_.MakeFolder("system32") + "\\";
    env_.Set("windir", root_.path());
  }
  void TearDown() override {
    DestroyWindow(panel_);
    SetupPanel = nullptr;
    // Destroying the panel posts WM_QUIT (see DialogProcedureAnswers), which must not reach the
    // next test.
    DrainMessages();
  }
  HWND Item(int id) { return GetDlgItem(panel_, id); }
  void Command(int id, int notification = 0) {
    // Sent rather than posted, with the control's handle in lParam as a real control does, so the
    // command has run when this returns.
    SendMessageA(panel_, WM_COMMAND, MAKEWPARAM(id, notification),
                 reinterpret_cast<LPARAM>(Item(id)));
  }

  // Members are destroyed in reverse order after TearDown: the recorders give the real functions
  // back, then the environment is restored, and the scratch folder object goes last, so windir
  // does not name it by then.
  ScratchFolder root_{"panel"};
  EnvironmentOverride env_;
  Recorders recorders_;
  HWND panel_ = nullptr;
  std::string system32_;
};

TEST_F(SetupPanelTest, DisplayPropertiesOpensTheScreenSaverPage) {
  Command(kDisplayPropertiesButton);
  ASSERT_EQ(1u, shellCalls.size());
  const ShellCall& c = shellCalls[0];
  EXPECT_EQ(nullptr, c.owner);
  EXPECT_EQ("open", c.verb);
  EXPECT_EQ("control", c.file);
  ASSERT_TRUE(c.hasParameters);
  EXPECT_EQ("desk.cpl ,@ScreenSaver", c.parameters);
  ASSERT_TRUE(c.hasDirectory);
  EXPECT_EQ("", c.directory);
  EXPECT_EQ(SW_SHOWNORMAL, c.show);
  // The same whether or not anything is installed.
  setuptest::WriteFile(system32_ + "Orbivane.scr", "x");
  Command(kDisplayPropertiesButton);
  ASSERT_EQ(2u, shellCalls.size());
  EXPECT_EQ("desk.cpl ,@ScreenSaver", shellCalls[1].parameters);
}

TEST_F(SetupPanelTest, RunOpensTheScreenSaverInTheSystemDirectory) {
  // No Orbivane.scr has been written, yet the request is still made: the command does not look for
  // the file, and keeping Run disabled is the job of UpdateRunButton.
  Command(kRunButton);
  ASSERT_EQ(1u, shellCalls.size());
  const ShellCall& c = shellCalls[0];
  EXPECT_EQ(nullptr, c.owner);
  EXPECT_EQ("open", c.verb);
  EXPECT_EQ("Orbivane.scr", c.file);
  ASSERT_TRUE(c.hasParameters);
  EXPECT_EQ("", c.parameters);
  ASSERT_TRUE(c.hasDirectory);
  // The file name goes without a path; the system directory, with its trailing backslash, is
  // passed as the working directory instead.
  EXPECT_EQ(root_.path() + "\\system32\\", c.directory);
  EXPECT_EQ(SW_SHOWNORMAL, c.show);
}

TEST_F(SetupPanelTest, RunWithoutUsableWindirDoesNothing) {
  env_.Unset("windir");
  Command(kRunButton);
  env_.Set("windir", "");
  Command(kRunButton);
  // 511 characters do not fit with their NUL in 511.
  env_.Set("windir", std::string(511, 'w'));
  Command(kRunButton);
  // Fits the read, but not with "\system32\" appended.
  env_.Set("windir", std::string(505, 'w'));
  // "\system32\" adds 10 characters, so 505 would need 516 with the NUL.
  Command(kRunButton);
  EXPECT_TRUE(shellCalls.empty());
  // The longest windir that fits with "\system32\" and the NUL.
  env_.Set("windir", std::string(501, 'w'));
  // 501 + 10 + 1 is exactly 512, so one request is expected, the first in the list because the
  // four attempts above added none.
  Command(kRunButton);
  ASSERT_EQ(1u, shellCalls.size());
  EXPECT_EQ(std::string(501, 'w') + "\\system32\\", shellCalls[0].directory);
}

TEST_F(SetupPanelTest, LinkOpensTheTargetMaximisedWithThePanelAsOwner) {
  Command(kLinkLabelControl);
  // The notification code is not examined: a double click's second
  // notification opens the target again.
  Command(kLinkLabelControl, STN_DBLCLK);
  ASSERT_EQ(2u, shellCalls.size());
  for (const ShellCall& c : shellCalls) {
    EXPECT_EQ(panel_, c.owner);
    EXPECT_EQ("open", c.verb);
    EXPECT_EQ("https://www.orbivane.example/", c.file);
    EXPECT_FALSE(c.hasParameters);
    EXPECT_FALSE(c.hasDirectory);
    EXPECT_EQ(SW_SHOWMAXIMIZED, c.show);
  }
}

TEST_F(SetupPanelTest, ClicksOnTheLinkControlReachTheCommand) {
  HWND link = Item(kLinkLabelControl);
  // A static control sends click notifications to its parent only when it has SS_NOTIFY.
  EXPECT_NE(0, GetWindowLongA(link, GWL_STYLE) & SS_NOTIFY);
  SendMessageA(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
  SendMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(1u, shellCalls.size());
  SendMessageA(link, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(3, 3));
  SendMessageA(link, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  EXPECT_EQ(2u, shellCalls.size());
}

TEST_F(SetupPanelTest, OkAndCancelHideThePanelWithoutDestroyingIt) {
  for (int id : {IDOK, IDCANCEL}) {
    ShowWindow(panel_, SW_SHOWNORMAL);
    ASSERT_TRUE(IsWindowVisible(panel_));
    Command(id);
    EXPECT_FALSE(IsWindowVisible(panel_)) << id;
    EXPECT_TRUE(IsWindow(panel_)) << id;
  }
  EXPECT_TRUE(shellCalls.empty());
  EXPECT_TRUE(messageBoxes.empty());
}

TEST_F(SetupPanelTest, InstallCommandRunsTheInstallSequence) {
  ScratchFolder temp("panel-temp");
  env_.Set("temp", temp.path());
  Command(kInstallButton);
  ASSERT_EQ(1u, messageBoxes.size());
  EXPECT_EQ(panel_, messageBoxes[0].owner);
  EXPECT_EQ("Installation Completed.", messageBoxes[0].text);
  EXPECT_TRUE(setuptest::Exists(system32_ + "Orbivane.scr"));
  // The button starts enabled by the template, so this checks that installing does not leave it
  // disabled.
  EXPECT_TRUE(IsWindowEnabled(Item(kRunButton)));
}

TEST_F(SetupPanelTest, DialogProcedureAnswers) {
  struct Case {
    UINT message;
    WPARAM wParam;
    INT_PTR expected;
  };
  const Case cases[] = {
      {WM_COMMAND, MAKEWPARAM(kDisplayPropertiesButton, BN_CLICKED), TRUE},
      {WM_COMMAND, MAKEWPARAM(kRunButton, BN_CLICKED), TRUE},
      {WM_COMMAND, MAKEWPARAM(kLinkLabelControl, STN_CLICKED), TRUE},
      {WM_COMMAND, MAKEWPARAM(1002, BN_CLICKED), FALSE},
      {WM_COMMAND, MAKEWPARAM(0, 0), FALSE},
      {WM_PAINT, 0, FALSE},
      {WM_SIZE, 0, FALSE},
  };
  for (const Case& c : cases) {
    // The procedure is called directly because SendMessage would go through the dialog manager,
    // which gives its own result instead of this TRUE or FALSE.
    EXPECT_EQ(c.expected, SetupPanelProc(panel_, c.message, c.wParam, 0))
        << c.message << " " << LOWORD(c.wParam);
  }
  EXPECT_EQ(3u, shellCalls.size());
  DrainMessages();
  EXPECT_EQ(FALSE, SetupPanelProc(panel_, WM_DESTROY, 0, 0));
  MSG message;
  ASSERT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(0u, message.wParam);
}

// ---- The Run-button rule -----------------------------------------------------------

TEST_F(SetupPanelTest, RunButtonFollowsTheInstalledScreenSaver) {
  HWND run = Item(kRunButton);
  EXPECT_TRUE(IsWindowEnabled(run));  // as the template makes it
  UpdateRunButton();
  EXPECT_FALSE(IsWindowEnabled(run));
  setuptest::WriteFile(system32_ + "Orbivane.scr", "saver");
  EXPECT_FALSE(IsWindowEnabled(run));  // only when the rule runs
  UpdateRunButton();
  EXPECT_TRUE(IsWindowEnabled(run));
  DeleteFileA((system32_ + "Orbivane.scr").c_str());
  UpdateRunButton();
  EXPECT_FALSE(IsWindowEnabled(run));
  // Anything of that name counts, a directory too.
  CreateDirectoryA((system32_ + "Orbivane.scr").c_str(), nullptr);
  UpdateRunButton();
  EXPECT_TRUE(IsWindowEnabled(run));
  RemoveDirectoryA((system32_ + "Orbivane.scr").c_str());
}

TEST_F(SetupPanelTest, RunButtonUnchangedWithoutUsableWindir) {
  HWND run = Item(kRunButton);
  // Both states are tried, since a rule that always enabled or always disabled the button would
  // pass with one of them.
  for (BOOL state : {TRUE, FALSE}) {
    EnableWindow(run, state);
    env_.Unset("windir");
    UpdateRunButton();
    EXPECT_EQ(state, IsWindowEnabled(run));
    // Too long with "\system32\Orbivane.scr" appended.
    env_.Set("windir", std::string(490, 'w'));
    // The appended text is 10 + 12 = 22 characters: 490 + 22 + 1 for the NUL is 513.
    UpdateRunButton();
    EXPECT_EQ(state, IsWindowEnabled(run));
  }
}

// ---- The link label ----------------------------------------------------------------

HBRUSH testBrush = reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH));
std::vector<std::pair<HWND, UINT>> testParentMessages;

LRESULT CALLBACK TestParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // This colour differs from the link's, so a test can tell which procedure had the last word.
  if (message == WM_CTLCOLORSTATIC) {
    SetTextColor(reinterpret_cast<HDC>(wParam), 0x00123456);
    return reinterpret_cast<LRESULT>(testBrush);
  }
  if (message == WM_DESTROY) testParentMessages.push_back({window, message});
  return DefWindowProcA(window, message, wParam, lParam);
}

// What a window looked like right after its procedure handled WM_DESTROY.
struct AfterDestroy {
  HWND window;
  LONG proc;
  // GetProp returns null for a property that is not there, so null in these means removed.
  HANDLE savedProc, colour;
};
std::vector<AfterDestroy> afterDestroy;

// A WH_CALLWNDPROCRET hook runs after the window procedure has returned. At that moment the window
// still exists, so its procedure and properties can be read after the clean-up.
LRESULT CALLBACK RecordAfterDestroy(int code, WPARAM wParam, LPARAM lParam) {
  auto* m = reinterpret_cast<CWPRETSTRUCT*>(lParam);
  if (code == HC_ACTION && m->message == WM_DESTROY) {
    afterDestroy.push_back(AfterDestroy{m->hwnd, GetWindowLongA(m->hwnd, GWL_WNDPROC),
                                        GetPropA(m->hwnd, DecodeInPlace(SavedProcPropertyName)),
                                        GetPropA(m->hwnd, DecodeInPlace(LinkColorPropertyName))});
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class LinkLabelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA c = {};
    c.lpfnWndProc = TestParentProc;
    c.hInstance = Module();
    c.lpszClassName = "LinkTestParent";
    // From the second test on this fails because the class exists, and the result is not used; the
    // assertion on the parent window catches a real failure.
    RegisterClassA(&c);
    parent_ = CreateWindowExA(0, "LinkTestParent", "parent", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200,
                              nullptr, nullptr, Module(), nullptr);
    ASSERT_NE(nullptr, parent_);
    first_ = MakeStatic(1008);
    second_ = MakeStatic(1009);
    plain_ = MakeStatic(1010);
  }
  void TearDown() override {
    // The destroy test has already taken the parent down, and its children with it.
    if (IsWindow(parent_)) DestroyWindow(parent_);
  }
  HWND MakeStatic(int id) {
    return CreateWindowExA(0, "STATIC", "www.orbivane.example", WS_CHILD | WS_VISIBLE | SS_CENTER,
                           5, 5 + 20 * (id - 1008), 200, 16, parent_,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Module(), nullptr);
  }
  // The stored name is decoded in place on its first use and returned as it is from then on, so
  // this can be called at any time.
  static const char* SavedName() { return DecodeInPlace(SavedProcPropertyName); }
  static const char* ColourName() { return DecodeInPlace(LinkColorPropertyName); }

  HWND parent_ = nullptr, first_ = nullptr, second_ = nullptr, plain_ = nullptr;
};

TEST_F(LinkLabelTest, SubclassesTheParentOnceForTwoLinks) {
  LONG parentProc = GetWindowLongA(parent_, GWL_WNDPROC);
  LONG firstProc = GetWindowLongA(first_, GWL_WNDPROC);
  AttachLinkLabel(first_);
  AttachLinkLabel(second_);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(LinkParentProc), GetWindowLongA(parent_, GWL_WNDPROC));
  // Still the original procedure: a second subclass would have saved ours.
  EXPECT_EQ(parentProc, reinterpret_cast<LONG_PTR>(GetPropA(parent_, SavedName())));
  for (HWND link : {first_, second_}) {
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(LinkLabelProc), GetWindowLongA(link, GWL_WNDPROC));
    // Both controls are of class STATIC, so firstProc is the expected saved procedure for second_
    // as well.
    EXPECT_EQ(firstProc, reinterpret_cast<LONG_PTR>(GetPropA(link, SavedName())));
    // The property holds the address of LinkColor rather than the colour itself, so the value
    // would not be null even for black.
    EXPECT_EQ(&LinkColor, GetPropA(link, ColourName()));
    EXPECT_NE(0, GetWindowLongA(link, GWL_STYLE) & SS_NOTIFY);
  }
  EXPECT_EQ(nullptr, GetPropA(plain_, ColourName()));
}

class LinkCursor : public LinkLabelTest, public ::testing::WithParamInterface<WORD> {};

TEST_P(LinkCursor, ShowsTheHandWhateverTheHitTest) {
  AttachLinkLabel(first_);
  // With no cursor set beforehand, a hand afterwards can come only from this message.
  SetCursor(nullptr);
  LRESULT r = SendMessageA(first_, WM_SETCURSOR, reinterpret_cast<WPARAM>(first_),
                           MAKELPARAM(GetParam(), WM_MOUSEMOVE));
  EXPECT_EQ(TRUE, r);
  // Were the hand cursor not available, null would equal the null cursor set above and the last
  // check would prove nothing.
  ASSERT_NE(nullptr, LoadCursorA(nullptr, IDC_HAND));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_HAND), GetCursor());
}

INSTANTIATE_TEST_SUITE_P(HitTests, LinkCursor,
                         ::testing::Values(static_cast<WORD>(HTCLIENT),
                                           static_cast<WORD>(HTNOWHERE),
                                           static_cast<WORD>(HTERROR)));

TEST_F(LinkLabelTest, TextColourIsSetAfterThePreviousProcedureWithItsBrush) {
  AttachLinkLabel(first_);
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(nullptr, dc);
  SetTextColor(dc, 0);
  LRESULT brush = SendMessageA(parent_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                               reinterpret_cast<LPARAM>(first_));
  EXPECT_EQ(reinterpret_cast<LRESULT>(testBrush), brush);
  // The parent's procedure chose 0x00123456 first, so reading the link colour shows that it was
  // set afterwards. A COLORREF is 0x00BBGGRR: red 0x0C, green 0x30, blue 0xC0.
  EXPECT_EQ(static_cast<COLORREF>(0x00C0300C), GetTextColor(dc));
  // A static without the colour property keeps what the parent chose.
  SetTextColor(dc, 0);
  // The parent is subclassed now, so this message passes through LinkParentProc too, which has to
  // tell the controls apart by their property.
  brush = SendMessageA(parent_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(plain_));
  EXPECT_EQ(reinterpret_cast<LRESULT>(testBrush), brush);
  EXPECT_EQ(static_cast<COLORREF>(0x00123456), GetTextColor(dc));
  DeleteDC(dc);
}

TEST_F(LinkLabelTest, DestroyRestoresTheProceduresAndRemovesTheProperties) {
  LONG parentProc = GetWindowLongA(parent_, GWL_WNDPROC);
  LONG firstProc = GetWindowLongA(first_, GWL_WNDPROC);
  LONG secondProc = GetWindowLongA(second_, GWL_WNDPROC);
  AttachLinkLabel(first_);
  AttachLinkLabel(second_);
  afterDestroy.clear();
  testParentMessages.clear();
  HHOOK hook =
      SetWindowsHookExA(WH_CALLWNDPROCRET, RecordAfterDestroy, nullptr, GetCurrentThreadId());
  HWND parent = parent_, first = first_, second = second_;
  DestroyWindow(parent_);
  UnhookWindowsHookEx(hook);

  // The parent's own procedure still saw WM_DESTROY.
  ASSERT_EQ(1u, testParentMessages.size());
  EXPECT_EQ(parent, testParentMessages[0].first);
  auto find = [](HWND w) -> const AfterDestroy* {
    for (const AfterDestroy& a : afterDestroy) {
      if (a.window == w) return &a;
    }
    return nullptr;
  };
  const AfterDestroy* p = find(parent);
  const AfterDestroy* f = find(first);
  const AfterDestroy* s = find(second);
  ASSERT_TRUE(p && f && s);
  EXPECT_EQ(parentProc, p->proc);
  EXPECT_EQ(nullptr, p->savedProc);
  EXPECT_EQ(firstProc, f->proc);
  EXPECT_EQ(secondProc, s->proc);
  for (const AfterDestroy* link : {f, s}) {
    EXPECT_EQ(nullptr, link->savedProc);
    EXPECT_EQ(nullptr, link->colour);
  }
  // The parent goes first, as the link's parent procedure relies on.
  EXPECT_EQ(parent, afterDestroy.front().window);
}

TEST(LinkLabelAlone, AControlWithoutParentIsClickableButNotColoured) {
  HWND lonely = CreateWindowExA(0, "STATIC", "link", WS_POPUP | SS_CENTER, 0, 0, 100, 20, nullptr,
                                nullptr, Module(), nullptr);
  ASSERT_NE(nullptr, lonely);
  // The colour is set when a parent gets WM_CTLCOLORSTATIC. Without a parent there is nothing to
  // subclass, and no colour property is expected.
  ASSERT_EQ(nullptr, GetParent(lonely));
  AttachLinkLabel(lonely);
  EXPECT_NE(0, GetWindowLongA(lonely, GWL_STYLE) & SS_NOTIFY);
  EXPECT_EQ(reinterpret_cast<LONG_PTR>(LinkLabelProc), GetWindowLongA(lonely, GWL_WNDPROC));
  EXPECT_EQ(nullptr, GetPropA(lonely, DecodeInPlace(LinkColorPropertyName)));
  SetCursor(nullptr);
  SendMessageA(lonely, WM_SETCURSOR, reinterpret_cast<WPARAM>(lonely), MAKELPARAM(HTCLIENT, 0));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_HAND), GetCursor());
  DestroyWindow(lonely);
}

TEST_F(SetupPanelTest, PanelRecoloursOnlyTheLink) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(nullptr, dc);
  for (int repaint = 0; repaint < 2; ++repaint) {
    SetTextColor(dc, 0);
    LRESULT brush = SendMessageA(panel_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                 reinterpret_cast<LPARAM>(Item(kLinkLabelControl)));
    EXPECT_NE(0, brush);
    EXPECT_EQ(static_cast<COLORREF>(0x00C0300C), GetTextColor(dc));
  }
  // The bitmap control (identifier -1) keeps the default colours.
  HWND bitmap = nullptr;
  for (HWND child = GetWindow(panel_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    // The identifier -1 may read back as a 16-bit or a 32-bit value, so both 0xFFFF and -1 are
    // accepted.
    if (GetDlgCtrlID(child) == 0xFFFF || GetDlgCtrlID(child) == -1) bitmap = child;
  }
  ASSERT_NE(nullptr, bitmap);
  SetTextColor(dc, 0);
  SendMessageA(panel_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(bitmap));
  EXPECT_NE(static_cast<COLORREF>(0x00C0300C), GetTextColor(dc));
  DeleteDC(dc);
  // The rest of the panel shows the normal cursor.
  SetCursor(nullptr);
  SendMessageA(panel_, WM_SETCURSOR, reinterpret_cast<WPARAM>(panel_), MAKELPARAM(HTCLIENT, 0));
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), GetCursor());
}

// ---- Decoding the stored strings ----------------------------------------------------

TEST(DecodeInPlace, DecodesOnceAndThenReturnsTheSameCharacters) {
  // MarkString puts a 0xFF state byte before the complemented text, so "abc" is stored as FF 9E 9D
  // 9C FF; the last byte is the complement of the NUL.
  MarkedString stored = MarkString("abc");
  EXPECT_EQ(0xFF, stored.bytes[0]);
  EXPECT_EQ(static_cast<unsigned char>(~'a'), stored.bytes[1]);
  EXPECT_EQ(0xFF, stored.bytes[4]);
  char* first = DecodeInPlace(stored.bytes);
  // The result points into the stored array, just past the state byte, so it lives as long as the
  // array and no copy is made.
  EXPECT_EQ(reinterpret_cast<char*>(stored.bytes + 1), first);
  EXPECT_STREQ("abc", first);
  // Clearing the state byte is what makes the second call skip the decoding; complementing again
  // would garble the text.
  EXPECT_EQ(0x00, stored.bytes[0]);
  char* second = DecodeInPlace(stored.bytes);
  EXPECT_EQ(first, second);
  EXPECT_STREQ("abc", second);
}

TEST(DecodeInPlace, AlreadyDecodedStringIsReturnedUnchanged) {
  // The state byte is 0 and the text is plain, as DecodeInPlace leaves it, so no byte may change.
  unsigned char stored[] = {0x00, 'x', 'y', 0x00};
  EXPECT_STREQ("xy", DecodeInPlace(stored));
  const unsigned char expected[] = {0x00, 'x', 'y', 0x00};
  EXPECT_EQ(0, memcmp(expected, stored, sizeof(stored)));
  // Any state byte but 0xFF means decoded.
  unsigned char other[] = {0x01, 'q', 0x00};
  EXPECT_STREQ("q", DecodeInPlace(other));
  EXPECT_EQ(0x01, other[0]);
}

TEST(DecodeInPlace, EmptyMarkedStringAndHandWrittenBytes) {
  unsigned char empty[] = {0xFF, 0xFF};
  EXPECT_STREQ("", DecodeInPlace(empty));
  EXPECT_EQ(0x00, empty[0]);
  EXPECT_EQ(0x00, empty[1]);
  // The trailing 0x5A is a guard: a walk that went past the NUL would turn it into 0xA5.
  unsigned char hi[] = {0xFF, static_cast<unsigned char>(~'H'), static_cast<unsigned char>(~'i'),
                        0xFF, 0x5A};
  EXPECT_STREQ("Hi", DecodeInPlace(hi));
  // The walk stops at the decoded NUL: the byte after it is not touched.
  EXPECT_EQ(0x5A, hi[4]);
}

TEST(DecodeToBuffer, DecodesIntoTheOneBufferAndLeavesTheInputAlone) {
  // A ComplementedString has no state byte: its text starts at index 0, and the NUL is
  // complemented as well.
  ComplementedString verb = ComplementString("open");
  ComplementedString other = ComplementString("print");
  const ComplementedString verbBefore = verb;
  char* a = DecodeToBuffer(verb.bytes);
  EXPECT_STREQ("open", a);
  EXPECT_EQ(0, memcmp(verbBefore.bytes, verb.bytes, sizeof(verb.bytes)));
  char* b = DecodeToBuffer(other.bytes);
  // Both results are the same pointer, so the second call replaces the first text. A caller that
  // needs two strings must copy the first or use it up before decoding the next.
  EXPECT_EQ(a, b);
  EXPECT_STREQ("print", a);
  // The first byte decodes to the NUL; the 0x9E after it lies past the end and must not show up as
  // text.
  const unsigned char empty[] = {0xFF, 0x9E};
  EXPECT_STREQ("", DecodeToBuffer(empty));
}

TEST(DecodeToBuffer, UnterminatedInputIsCutAtTheBuffer) {
  // No byte here decodes to NUL, and the array is three times the buffer, so it is the buffer's
  // size that has to stop the loop.
  std::vector<unsigned char> endless(3 * kDecodeBufferSize, static_cast<unsigned char>(~'z'));
  char* out = DecodeToBuffer(endless.data());
  EXPECT_EQ(kDecodeBufferSize - 1, strlen(out));
  EXPECT_EQ('z', out[0]);
}

TEST(StoredStrings, HoldTheLinkAndTheNamesInTheirForms) {
  // Whether or not an earlier test decoded them, they read the same.
  EXPECT_STREQ("https://www.orbivane.example/", DecodeInPlace(LinkTarget));
  EXPECT_EQ(0x00, LinkTarget[0]);
  EXPECT_STREQ("open", DecodeToBuffer(LinkVerb));
  EXPECT_EQ(static_cast<unsigned char>(~'o'), LinkVerb[0]);  // never changed
  // A link window carries both properties at once; with equal names the second SetProp would
  // overwrite the first.
  EXPECT_STRNE(DecodeInPlace(SavedProcPropertyName), DecodeInPlace(LinkColorPropertyName));
  EXPECT_GT(strlen(DecodeInPlace(SavedProcPropertyName)), 0u);
}

}  // namespace
