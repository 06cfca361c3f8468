// link_label.h: static control 1008 of the panel turned into a clickable
// link: hand cursor, link colour, click notifications to the panel.
//
// The control and its parent are subclassed through window properties whose
// names, like the link's target and verb, are kept complemented in the
// program's data and decoded at first use.  The subclassing is undone when
// the windows are destroyed.
#ifndef ORBIVANE_APP_LINK_LABEL_H_
#define ORBIVANE_APP_LINK_LABEL_H_

#include <windows.h>

// The link text colour: red 12, green 48, blue 192.
extern const COLORREF LinkColor;

// The stored strings (writable, program-wide).  Marked form: LinkTarget,
// SavedProcPropertyName, LinkColorPropertyName; plain complemented form:
// LinkVerb.
extern unsigned char* const LinkTarget;
extern unsigned char* const LinkVerb;
extern unsigned char* const SavedProcPropertyName;
extern unsigned char* const LinkColorPropertyName;

// Size of the buffer that DecodeToBuffer writes.
constexpr size_t kDecodeBufferSize = 1024;

// Decodes a marked string in place the first time (state byte 0xFF), and
// returns its characters (s + 1) either way.
char* DecodeInPlace(unsigned char* s);

// Writes the decoded form of a plain complemented string into the one
// program-wide decoding buffer and returns it; s is not changed, and the
// next call overwrites the buffer.  A string without its 0xFF terminator in
// the first kDecodeBufferSize - 1 bytes is cut there.
char* DecodeToBuffer(const unsigned char* s);

// Makes `control` a link: its parent (if any) is subclassed once and the
// control gets the colour property; the control takes mouse input (SS_NOTIFY)
// and is subclassed.
void AttachLinkLabel(HWND control);

// The control's replacement procedure: the hand cursor (the arrow where
// there is none), and the subclassing undone at WM_DESTROY.
LRESULT CALLBACK LinkLabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The parent's replacement procedure: link-coloured text for static
// controls that carry the colour property, and the subclassing undone at
// WM_DESTROY.
LRESULT CALLBACK LinkParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The panel's command 1008: the shell opens the link's target, maximised,
// with the panel as owner.
void OpenLink(HWND panel);

#endif  // ORBIVANE_APP_LINK_LABEL_H_
