// link_label.cpp: the link label: its stored strings, their decoding, the
// two subclass procedures and the link command.
//
// Touches the link control and its parent through window properties and
// their window procedures, the program-wide stored strings and the decoding
// buffer, and the shell through SetupShellExecute.  User-interface thread
// only: decoding rewrites program-wide data.
#include "app/link_label.h"

#include "app/complemented_string.h"
#include "app/shell_request.h"

const COLORREF LinkColor = 0x00C0300C;

namespace {

// Encoded at compile time; only the complemented bytes are in the program.
constinit MarkedString LinkTargetStorage = MarkString("https://www.orbivane.example/");
constinit ComplementedString LinkVerbStorage = ComplementString("open");
constinit MarkedString SavedProcPropertyStorage = MarkString("OrbivaneLinkPreviousProc");
constinit MarkedString LinkColorPropertyStorage = MarkString("OrbivaneLinkColor");

char DecodeBuffer[kDecodeBufferSize];

const char* SavedProcName() {
  return DecodeInPlace(SavedProcPropertyName);
}
const char* ColorName() {
  return DecodeInPlace(LinkColorPropertyName);
}

WNDPROC SavedProc(HWND window) {
  return reinterpret_cast<WNDPROC>(GetPropA(window, SavedProcName()));
}

LONG ProcValue(WNDPROC proc) {
  return static_cast<LONG>(reinterpret_cast<LONG_PTR>(proc));
}

}  // namespace

unsigned char* const LinkTarget = LinkTargetStorage.bytes;
unsigned char* const LinkVerb = LinkVerbStorage.bytes;
unsigned char* const SavedProcPropertyName = SavedProcPropertyStorage.bytes;
unsigned char* const LinkColorPropertyName = LinkColorPropertyStorage.bytes;

char* DecodeInPlace(unsigned char* s) {
  if (s[0] == 0xFF) {
    // The state byte turns into 0x00 first; the walk ends at the decoded NUL
    // after it, which every marked string carries.
    s[0] = 0x00;
    for (size_t i = 1;; ++i) {
      s[i] = static_cast<unsigned char>(~s[i]);
      if (s[i] == 0) break;
    }
  }
  return reinterpret_cast<char*>(s + 1);
}

char* DecodeToBuffer(const unsigned char* s) {
  size_t i = 0;
  for (; i + 1 < kDecodeBufferSize; ++i) {
    DecodeBuffer[i] = static_cast<char>(~s[i]);
    if (DecodeBuffer[i] == '\0') return DecodeBuffer;
  }
  DecodeBuffer[i] = '\0';
  return DecodeBuffer;
}

void AttachLinkLabel(HWND control) {
  HWND parent = GetParent(control);
  if (parent != nullptr) {
    LONG previous = GetWindowLongA(parent, GWL_WNDPROC);
    // One parent subclass serves every link it holds.
    if (previous != ProcValue(LinkParentProc)) {
      SetPropA(parent, SavedProcName(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(previous)));
      SetWindowLongA(parent, GWL_WNDPROC, ProcValue(LinkParentProc));
    }
    SetPropA(control, ColorName(), const_cast<COLORREF*>(&LinkColor));
  }
  SetWindowLongA(control, GWL_STYLE, GetWindowLongA(control, GWL_STYLE) | SS_NOTIFY);
  SetPropA(control, SavedProcName(),
           reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(GetWindowLongA(control, GWL_WNDPROC))));
  SetWindowLongA(control, GWL_WNDPROC, ProcValue(LinkLabelProc));
}

LRESULT CALLBACK LinkLabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = SavedProc(window);
  switch (message) {
    case WM_SETCURSOR: {
      HCURSOR cursor = LoadCursorA(nullptr, IDC_HAND);
      if (cursor == nullptr) cursor = LoadCursorA(nullptr, IDC_ARROW);
      SetCursor(cursor);
      return TRUE;
    }
    case WM_DESTROY:
      SetWindowLongA(window, GWL_WNDPROC, ProcValue(previous));
      RemovePropA(window, SavedProcName());
      RemovePropA(window, ColorName());
      return CallWindowProcA(previous, window, message, wParam, lParam);
    default:
      return CallWindowProcA(previous, window, message, wParam, lParam);
  }
}

LRESULT CALLBACK LinkParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC previous = SavedProc(window);
  switch (message) {
    case WM_CTLCOLORSTATIC: {
      HWND control = reinterpret_cast<HWND>(lParam);
      auto* colour = static_cast<const COLORREF*>(GetPropA(control, ColorName()));
      if (colour == nullptr) break;
      // The previous procedure picks the colours and the brush first; only
      // the text colour is changed afterwards.
      LRESULT brush = CallWindowProcA(previous, window, message, wParam, lParam);
      SetTextColor(reinterpret_cast<HDC>(wParam), *colour);
      return brush;
    }
    case WM_DESTROY:
      SetWindowLongA(window, GWL_WNDPROC, ProcValue(previous));
      RemovePropA(window, SavedProcName());
      return CallWindowProcA(previous, window, message, wParam, lParam);
    default:
      break;
  }
  return CallWindowProcA(previous, window, message, wParam, lParam);
}

void OpenLink(HWND panel) {
  const char* target = DecodeInPlace(LinkTarget);
  const char* verb = DecodeToBuffer(LinkVerb);
  SetupShellExecute(panel, verb, target, nullptr, nullptr, SW_SHOWMAXIMIZED);
}
