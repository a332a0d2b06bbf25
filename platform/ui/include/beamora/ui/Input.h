#pragma once
// Mouse and keyboard input of the window core: hit-testing, mouse capture, hover and leave
// tracking, double clicks, focus, activation, cursors and the asynchronous button state.
//
// A backend reports what the user did with the Inject calls (any thread); the core picks the
// target window, turns two quick presses into a double click, and posts the message to the
// window's thread. The lParam of a mouse message is computed when the message is retrieved,
// from the screen point against the window's position at that moment, so a window that moved
// in between still gets its own client coordinates. Times come from the process TickClock.

#include "beamora/ui/Types.h"

namespace beamora::ui {

// TrackMouseEvent flags and its default hover time.
inline constexpr DWORD TME_HOVER = 0x00000001;
inline constexpr DWORD TME_LEAVE = 0x00000002;
inline constexpr DWORD TME_CANCEL = 0x80000000;
inline constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;

struct TRACKMOUSEEVENT {
  DWORD cbSize = sizeof(TRACKMOUSEEVENT);
  DWORD dwFlags = 0;
  HWND hwndTrack = nullptr;
  DWORD dwHoverTime = HOVER_DEFAULT;
};

// Standard cursor shapes (LoadCursor with no module).
inline constexpr uintptr_t IDC_ARROW = 32512;
inline constexpr uintptr_t IDC_WAIT = 32514;
inline constexpr uintptr_t IDC_HAND = 32649;

// The double-click rule: the second press of the same button on the same CS_DBLCLKS window
// within this many ms, inside a rectangle of SM_CXDOUBLECLK x SM_CYDOUBLECLK around the first.
inline constexpr UINT kDoubleClickTimeMs = 500;
// Hover: the mouse stays inside SM_CXMOUSEHOVER x SM_CYMOUSEHOVER for the hover time.
inline constexpr UINT kDefaultHoverTimeMs = 400;

// Arms (or with TME_CANCEL disarms) hover and/or leave notices for hwndTrack, a window of the
// calling thread. One WM_MOUSEHOVER per arming, when the mouse rests inside the hover rectangle
// over the window for the hover time; WM_MOUSELEAVE when the mouse leaves the window (not while
// another window or this one holds the capture: then at the release). Leave ends all tracking.
// False for an invalid window.
bool TrackMouseEvent(TRACKMOUSEEVENT* tme);

// The captured window gets every mouse message wherever the mouse is, in its own client
// coordinates. The window losing the capture gets WM_CAPTURECHANGED (lParam = the new one).
HWND SetCapture(HWND hwnd);  // returns the previous capture window
bool ReleaseCapture();
HWND GetCapture();

// Keyboard focus: WM_KILLFOCUS to the old window, WM_SETFOCUS to the new one. Returns the old.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
// Brings hwnd's top-level window to the front and activates it (WM_ACTIVATE WA_INACTIVE to the
// old active window, WA_ACTIVE to the new one).
bool SetForegroundWindow(HWND hwnd);
HWND GetForegroundWindow();

// The deepest visible, enabled window under a screen point, top-level windows in z-order and
// window regions honoured; null over the bare desktop.
HWND WindowFromPoint(POINT screen);

bool GetCursorPos(POINT* pt);
// 0x8000 while the key or mouse button (VK_LBUTTON, VK_RBUTTON, VK_MBUTTON) is down.
int16_t GetAsyncKeyState(int virtual_key);
UINT GetDoubleClickTime();

HCURSOR LoadCursor(void* module, uintptr_t cursor_id);  // module must be null
HCURSOR SetCursor(HCURSOR cursor);                      // returns the previous one
HCURSOR GetCursor();

// --- for backends (any thread) ---
// The mouse moved to a screen point.
void InjectMouseMove(POINT screen);
// The mouse left this program's windows for another program's window (or the bare desktop) at a
// screen point: the windows tracking a leave get it, as no move of ours can tell them.
void InjectMouseOutside(POINT screen);
// A button went down or up at a screen point: WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN,
// WM_RBUTTONUP, WM_MBUTTONDOWN or WM_MBUTTONUP (double clicks are made here, not passed in).
void InjectMouseButton(UINT message, POINT screen);
// The wheel turned by delta (WHEEL_DELTA per notch, positive away from the user) at a screen
// point: WM_MOUSEWHEEL to the window under the mouse (or the capture), lParam in screen
// coordinates; DefWindowProc passes it on to the parent.
inline constexpr int WHEEL_DELTA = 120;
void InjectMouseWheel(int delta, POINT screen);
// Bits of a key message's lParam (reserved on the platform) that carry Shift and Ctrl as they
// were when the key was pressed: the character of a key and Shift-Tab must not depend on how
// late the message is handled, when the modifier may already be up again.
inline constexpr LPARAM kKeyDataShift = LPARAM{1} << 25;
inline constexpr LPARAM kKeyDataControl = LPARAM{1} << 26;
// Bits above the platform's 32 of a key message's lParam: when a display's keyboard layout and
// input method already made the key's character, it travels with WM_KEYDOWN / WM_SYSKEYDOWN and
// TranslateMessage posts exactly that (no character at all when the layout gave none), instead
// of asking the key translator.
inline constexpr LPARAM kKeyDataHasLayoutChar = LPARAM{1} << 53;
constexpr char32_t KeyDataLayoutChar(LPARAM data) {
  return static_cast<char32_t>((static_cast<uint64_t>(data) >> 32) & 0x1FFFFF);
}
// A key went down or up; goes to the focus window, else the foreground window. With VK_MENU
// (Alt) held and VK_CONTROL not (Ctrl+Alt is AltGr) it arrives as WM_SYSKEYDOWN / WM_SYSKEYUP.
// scan_code fills lParam bits 16-24 (bit 8 of it: an extended key).
void InjectKey(UINT virtual_key, bool down);
void InjectKey(UINT virtual_key, bool down, UINT scan_code);
// A key went down with the character the layout made of it (0: the layout made none).
void InjectKeyWithChar(UINT virtual_key, UINT scan_code, char32_t character);
// A character with no key of its own (a composed character, or the second character one key
// made): a VK_PACKET key press and release carrying it.
void InjectCharacter(char32_t character);

}  // namespace beamora::ui
