#pragma once
// Windows: class registration, creation and destruction, the tree of parents, children and
// owners, and the per-window state (flags, rectangle, title, user data). Every window, child
// windows included, is addressed by a checked handle: a destroyed window's handle stays invalid
// even after its slot holds a new window.
//
// Threads: a window belongs to the thread that created it; its procedure only ever runs there.
// Queries (IsWindow, GetParent, GetWindowRect, ...) may be called from any thread. Calls that
// send messages (CreateWindowEx, DestroyWindow, ShowWindow, EnableWindow, SetWindowText,
// MoveWindow) belong on the owning thread; DestroyWindow from another thread fails.

#include <string>
#include <string_view>
#include <vector>

#include "beamora/ui/Messages.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

// A window icon is a bitmap (Gdi.h's HBITMAP, the same handle type).
struct HGDIOBJ__;
using HICON = HGDIOBJ__*;

struct WNDCLASS {
  UINT style = 0;  // CS_*
  WNDPROC lpfnWndProc = nullptr;
  std::wstring lpszClassName;
  HCURSOR hCursor = nullptr;  // set by DefWindowProc(WM_SETCURSOR); null leaves the cursor as is
};

// Registers a class by name (compared without regard to case). False when the name is empty,
// the procedure is null or the name is taken.
bool RegisterClass(const WNDCLASS& wc);
bool UnregisterClass(std::wstring_view class_name);
// Copies a registered class into *wc; false when there is none of that name.
bool GetClassInfo(std::wstring_view class_name, WNDCLASS* wc);

// Creates a window on the calling thread (which gets a message queue if it had none).
// With WS_CHILD, parent is the parent and id the control id; otherwise parent is the owner.
// WS_POPUP together with WS_CHILD makes a top-level popup owned by parent (shown like a menu: it
// takes pointer and keyboard while shown, and a click outside it deactivates it).
// Sends WM_NCCREATE (FALSE fails the creation), WM_CREATE (-1 fails it and destroys the window),
// WM_SIZE and WM_MOVE, then WM_SHOWWINDOW when WS_VISIBLE is set. param reaches the procedure
// as CREATESTRUCT::lpCreateParams. Null on failure (unknown class, invalid parent).
HWND CreateWindowEx(uint32_t ex_style, std::wstring_view class_name, std::wstring_view title,
                    uint32_t style, int x, int y, int width, int height, HWND parent, intptr_t id,
                    void* param);

// Destroys owned windows first, then sends WM_DESTROY to the window, destroys its children
// (each gets WM_DESTROY and WM_NCDESTROY), and sends WM_NCDESTROY last. Its timers, queued
// messages, pending paint and modal loop go with it. False for an invalid handle, a window of
// another thread or a window already being destroyed.
bool DestroyWindow(HWND hwnd);

// True while hwnd names a live window (including during its WM_DESTROY and WM_NCDESTROY).
bool IsWindow(HWND hwnd);

// The parent of a child window, or the owner of a top-level window; null otherwise.
HWND GetParent(HWND hwnd);
HWND GetOwner(HWND hwnd);
// GA_PARENT: the parent (null for top-level); GA_ROOT: the top-level window of hwnd's chain.
HWND GetAncestor(HWND hwnd, UINT flags);
bool IsChild(HWND parent, HWND hwnd);
// Children in creation order (a copy; handles may die after the call returns).
std::vector<HWND> GetChildWindows(HWND hwnd);

// The id of the thread that owns hwnd (see GetCurrentThreadId), 0 for an invalid handle.
DWORD GetWindowThreadId(HWND hwnd);
// The calling thread's id, the number every per-thread call (PostThreadMessage) takes.
DWORD GetCurrentThreadId();

// SW_HIDE hides; the other commands show. SW_MINIMIZE (SW_SHOWMINIMIZED, SW_SHOWMINNOACTIVE)
// also make the window iconic and SW_RESTORE (SW_SHOWNORMAL) make it normal again, each with
// WM_SIZE (SIZE_MINIMIZED / SIZE_RESTORED); the display iconifies a top-level window through
// its window manager. A top-level window shown by any other command than SW_SHOWNA,
// SW_SHOWNOACTIVATE and SW_SHOWMINNOACTIVE takes the keyboard focus as the display maps it;
// those three leave the focus where it is. Returns whether the window was visible before.
bool ShowWindow(HWND hwnd, int cmd);
// The icon WM_SETICON gave (ICON_BIG or ICON_SMALL), null when none.
HICON GetWindowIcon(HWND hwnd, WPARAM which);
// Whether the window is minimised (WS_MINIMIZE); a minimised window stays WS_VISIBLE.
bool IsIconic(HWND hwnd);
// The display (its window manager) minimised or restored a top-level window: recorded without
// telling the backend back; WM_SIZE is posted. Any thread.
bool SyncWindowIconic(HWND top_level, bool iconic);
// WS_VISIBLE on the window and all its parents.
bool IsWindowVisible(HWND hwnd);
bool EnableWindow(HWND hwnd, bool enable);  // returns whether it was disabled before
bool IsWindowEnabled(HWND hwnd);

// Position relative to the parent's client area (screen for top-level windows).
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint);
// Screen coordinates (a child's position is added up along its parents).
// A move or resize the display made on its own (a window manager's): recorded without telling
// the backend back; WM_MOVE and WM_SIZE are posted and a resized window repaints. Any thread.
bool SyncWindowRect(HWND top_level, const RECT& screen_rect);
bool GetWindowRect(HWND hwnd, RECT* rect);
// Client coordinates: (0, 0, width, height); windows have no frame of their own.
bool GetClientRect(HWND hwnd, RECT* rect);
bool ClientToScreen(HWND hwnd, POINT* pt);
bool ScreenToClient(HWND hwnd, POINT* pt);

// Sends WM_SETTEXT; the default processing stores the title.
bool SetWindowText(HWND hwnd, std::wstring_view text);
std::wstring GetWindowText(HWND hwnd);
std::wstring GetClassName(HWND hwnd);
UINT GetClassStyle(HWND hwnd);

// GWLP_WNDPROC, GWLP_ID, GWL_STYLE, GWL_EXSTYLE, GWLP_USERDATA. Set returns the old value; 0
// for an invalid handle or index. Setting GWLP_WNDPROC subclasses the window (CallWindowProc
// reaches the previous procedure).
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
int GetDlgCtrlID(HWND hwnd);
HWND GetDlgItem(HWND parent, int id);

// First window in this process with that class and/or title (an empty view matches any).
HWND FindWindow(std::wstring_view class_name, std::wstring_view title);

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Default processing: WM_CLOSE destroys, WM_SETTEXT stores the title, WM_GETTEXT(LENGTH) reads
// it, WM_PAINT validates, WM_NCCREATE accepts, WM_NCHITTEST answers HTCLIENT, WM_MOUSEWHEEL goes
// to the parent, WM_SETICON / WM_GETICON keep the window's icons (shown by the display),
// WM_SYSCOMMAND minimises (SC_MINIMIZE), restores (SC_RESTORE) or sends WM_CLOSE
// (SC_CLOSE), WM_SETCURSOR asks
// the parent first and else, for the window under the mouse itself (wParam), sets its class
// cursor (true), the rest gives 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The framework object bound to a window (CWnd), asked by the modal loops before dispatch.
class WindowObject {
 public:
  // True when the message was handled and must not be translated or dispatched.
  virtual bool PreTranslateMessage(MSG* msg) = 0;

 protected:
  ~WindowObject() = default;
};
// The object stays the caller's; bind null before it dies. Owning thread only.
void SetWindowObject(HWND hwnd, WindowObject* object);
WindowObject* GetWindowObject(HWND hwnd);

}  // namespace beamora::ui
