#pragma once
// The X11 backend: every top-level window is an X window showing the window's pixels. One
// backend thread owns the Display's events and window changes; window threads queue requests to
// it, and it feeds X input back through the Inject calls of Input.h, so each event reaches the
// owning thread of its window as a posted message. Only to spare a thread hand-off does a window
// thread talk to the server itself: it puts a small paint through a second connection of the
// backend's own (no events come on it, so no thread sleeps on it and none is woken by its
// replies), and makes Flush's round trips while the backend thread has nothing in hand; what
// such a round trip reads on the main connection still goes to the backend thread.
//
// Kinds of top-level windows: WS_EX_TOOLWINDOW ones (menus, tooltips, the login-code window) are
// override-redirect, which a window manager never moves or decorates; the others are managed
// frameless windows (Motif hints), transient for their owner. Windows of the menu class grab
// pointer and keyboard while shown: a click outside every menu becomes WM_ACTIVATE(WA_INACTIVE)
// to the menus instead of a click. Any visual of true colour is drawn to (24-bit, 16-bit 565,
// 30-bit, ...), converted by its channel masks; moves and resizes by the window manager are
// followed by the window core.
//
// Keys go through the X input method (compose and dead keys work) and the layout: each key
// press carries its virtual key and the characters it made (see Input.h). X errors on the
// backend's own connection are dropped, others go to the handler installed before. A RandR
// screen change sets the screen metrics and posts WM_DISPLAYCHANGE to every top-level window.

#include <cstdint>
#include <memory>
#include <string>

#include "beamora/ui/WindowBackend.h"

namespace beamora::ui {

class X11Backend : public WindowBackend {
 public:
  // Null when no display can be opened (display_name null: $DISPLAY), with the reason in *why
  // when it is given ("DISPLAY is not set", "cannot connect to :5", ...).
  static std::unique_ptr<X11Backend> Open(const char* display_name = nullptr,
                                          std::string* why = nullptr);
  ~X11Backend() override;

  void WindowCreated(HWND hwnd) override;
  void WindowDestroyed(HWND hwnd) override;
  void WindowShown(HWND hwnd, bool visible, bool activate) override;
  void WindowMoved(HWND hwnd, const RECT& screen_rect) override;
  void WindowInvalidated(HWND hwnd, const RECT& client_rect) override;
  // Through the window manager (iconify, _NET_ACTIVE_WINDOW); its own minimising and restoring
  // (WM_STATE) reach the core with SyncWindowIconic.
  void WindowIconicChanged(HWND top_level, bool iconic) override;
  // _NET_WM_ICON from the big and the small icon.
  void WindowIconChanged(HWND top_level) override;
  // Only the painted area is copied and pushed.
  void WindowPainted(HWND top_level, const RECT& area) override;
  void WindowTextChanged(HWND top_level) override;
  void WindowStyleChanged(HWND top_level) override;
  // The capture's top-level window holds an X pointer grab (a menu's grab goes first).
  void CaptureChanged(HWND hwnd) override;
  void WindowStackChanged(HWND top_level) override;
  void Bell(int percent) override;
  // Small paints of the thread go out (they wait for it to finish its pass, at most a few ms).
  void FlushThreadOutput() override;
  // The CLIPBOARD selection, in UTF-8 on the X side.
  bool SetClipboard(std::wstring_view text) override;
  std::optional<std::wstring> GetClipboard() override;

  // The X window id of a top-level window (0 until the backend thread made it).
  unsigned long XWindowOf(HWND top_level) const;
  std::string DesktopWindowName(HWND top_level) const override;
  // Returns once the backend thread has handled every request queued so far and the X server
  // has processed them and every small put (a round trip of each connection that sent anything
  // since its last one): what was shown or pushed before is on the screen.
  void Flush();
  // The X server went away: the backend has stopped, and every thread with a window of it got
  // WM_QUIT (its loop ends instead of the process; the reason is logged to stderr).
  bool ConnectionLost() const;
  // Whether pushes go through MIT-SHM.
  bool UsesShm() const;
  // Pixel pushes so far: how many and how many pixels they carried.
  struct PushCounts {
    uint64_t pushes = 0;
    uint64_t pixels = 0;
  };
  PushCounts Pushes() const;

  struct Impl;

 private:
  explicit X11Backend(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The backend a program shows its windows with: X11 when a display can be opened, else a
// headless screen of the given size. Installed with SetWindowBackend; the caller keeps it.
std::unique_ptr<WindowBackend> OpenDisplayBackend(int headless_width, int headless_height);

}  // namespace beamora::ui
