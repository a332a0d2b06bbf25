#pragma once
// Where a display plugs into the window core. The core keeps windows, queues and timers; a
// backend (the headless virtual screen, X11) is told about top-level and child window changes
// and feeds input back as ordinary posted messages (PostMessage from its own thread), so the
// core's blocking waits need no knowledge of the display.
//
// What a backend reads to show the windows: the stacking, shapes and alpha of WindowStack.h,
// and each top-level window's pixels from GetWindowSurface (Gdi.h). What it feeds back: the
// Inject calls of Input.h. HeadlessScreen is the in-memory backend.

#include <optional>
#include <string>
#include <string_view>

#include "beamora/ui/Types.h"

namespace beamora::ui {

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  // All calls run on the window's owning thread with no core lock held; hwnd is valid for the
  // duration of the call (WindowDestroyed: during WM_NCDESTROY processing, before the handle
  // is freed).
  virtual void WindowCreated(HWND hwnd) = 0;
  virtual void WindowDestroyed(HWND hwnd) = 0;
  // activate: the show may take the keyboard focus (false for SW_SHOWNA, SW_SHOWNOACTIVATE,
  // SW_SHOWMINNOACTIVE and SWP_NOACTIVATE); meaningless when hiding.
  virtual void WindowShown(HWND hwnd, bool visible, bool activate) = 0;
  virtual void WindowMoved(HWND hwnd, const RECT& screen_rect) = 0;
  virtual void WindowInvalidated(HWND hwnd, const RECT& client_rect) = 0;
  // A window DC of top_level's tree was released: the pixels in area (top_level's client
  // coordinates) may have changed.
  virtual void WindowPainted(HWND /*top_level*/, const RECT& /*area*/) {}
  // The title or the style flags of a top-level window changed after it was created.
  virtual void WindowTextChanged(HWND /*top_level*/) {}
  virtual void WindowStyleChanged(HWND /*top_level*/) {}
  // A top-level window was minimised (iconic) or restored by the program.
  virtual void WindowIconicChanged(HWND /*top_level*/, bool /*iconic*/) {}
  // The big or small icon of a top-level window changed (WM_SETICON; GetWindowIcon).
  virtual void WindowIconChanged(HWND /*top_level*/) {}
  // The mouse capture went to hwnd (null: released); the display keeps the pointer with it.
  virtual void CaptureChanged(HWND /*hwnd*/) {}
  // The z-order, topmost flag, shape or alpha of a top-level window changed.
  virtual void WindowStackChanged(HWND /*top_level*/) {}
  // The bell (Beep); volume -100..100 as XBell takes it.
  virtual void Bell(int /*percent*/) {}
  // The top-level window as other programs of the desktop name an owner for their dialogs
  // ("x11:1c00007"); empty when it has no such name.
  virtual std::string DesktopWindowName(HWND /*top_level*/) const { return {}; }
  // The clipboard's text, shared with other programs: false / nullopt when the backend has no
  // clipboard of its own (a process-local one is used then).
  virtual bool SetClipboard(std::wstring_view /*text*/) { return false; }
  virtual std::optional<std::wstring> GetClipboard() { return std::nullopt; }
  // Sends what the calling thread left buffered for the display (see FlushWhenIdle).
  virtual void FlushThreadOutput() {}
};

// Asks that the calling thread, when it next serves or waits for its messages (GetMessage,
// PeekMessage, WaitMessage, a modal loop, a SendMessage waiting for its answer), first calls the
// installed backend's FlushThreadOutput: a backend keeps a paint's output buffered while the
// thread is still busy, so the paints of one pass go out together with whatever follows them.
void FlushWhenIdle();

// Installs the process's backend; null = none (windows exist only in the core). The caller
// keeps ownership and keeps it alive until it is replaced. Set before windows are created.
void SetWindowBackend(WindowBackend* backend);
WindowBackend* GetWindowBackend();

}  // namespace beamora::ui
