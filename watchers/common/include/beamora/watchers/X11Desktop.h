#pragma once
// The desktop as the watchers see it through Xlib and the window manager's EWMH hints: top-level
// client windows with their class, title, frame rectangle, state and decorations, the monitors
// from RandR, and the requests the watchers make of the window manager. Windows here are other
// programs' windows and may vanish at any moment: every X error on this connection is caught by
// a process-wide handler that never ends the host (errors of other connections in the process
// go on to the handler that was there before), and a vanished window reads as absent.
//
// One object per thread; nothing here is shared between threads.

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace beamora::watchers {

// A rectangle in root-window coordinates, right and bottom exclusive (as Win32 RECT).
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// The 32-bit window style the watchers save and set, made from what X knows of a window.
inline constexpr uint32_t kStyleVisible = 0x10000000;
inline constexpr uint32_t kStyleMaximize = 0x01000000;
inline constexpr uint32_t kStyleBorder = 0x00800000;
inline constexpr uint32_t kStyleDlgFrame = 0x00400000;
inline constexpr uint32_t kStyleCaption = kStyleBorder | kStyleDlgFrame;

class X11Desktop {
 public:
  // Connects to $DISPLAY; null when there is no display.
  static std::unique_ptr<X11Desktop> Open();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  // Top-level client windows in the window manager's order (_NET_CLIENT_LIST), else the root's
  // children.
  std::vector<Window> ClientWindows();
  // The first client window with this class (WM_CLASS, its class part) and title; 0 for none.
  Window FindWindow(const std::string& class_name, const std::string& title);
  // The window manager's active window (_NET_ACTIVE_WINDOW); 0 for none.
  Window ActiveWindow();
  bool IsWindow(Window window);
  std::string ClassName(Window window);
  std::string Title(Window window);
  // The window's rectangle with its frame (_NET_FRAME_EXTENTS); nullopt when it is gone.
  std::optional<Rect> WindowRect(Window window);

  // The monitors (RandR); the whole screen when RandR reports none.
  std::vector<Rect> Monitors();
  // The monitor sharing the largest area with rect; nullopt when none touches it.
  std::optional<Rect> MonitorFromRect(const Rect& rect);
  // Size of the primary monitor (the screen metrics SM_CXSCREEN and SM_CYSCREEN).
  int ScreenWidth();
  int ScreenHeight();

  // Style bits: visible when mapped, caption when decorated (Motif hints), maximise when the
  // window manager has it maximised both ways.
  uint32_t Style(Window window);
  // Applies the caption bits of style as decorations (both bits: decorated, else not).
  void SetStyle(Window window, uint32_t style);
  bool HasState(Window window, const char* state);
  // Asks the window manager to add or remove up to two _NET_WM_STATE atoms.
  void ChangeState(Window window, bool add, const char* state1, const char* state2 = nullptr);
  // Restores a maximised or full-screen window (SC_RESTORE).
  void Restore(Window window);
  // Maps the window and moves and sizes it (SetWindowPos with SWP_SHOWWINDOW); returns once the
  // window manager has placed it, or after 500 ms.
  void MoveResize(Window window, int x, int y, int width, int height);
  // Maps, maximises and activates the window (SW_SHOWMAXIMIZED).
  void ShowMaximized(Window window);
  // Asks the window to close (WM_DELETE_WINDOW), as WM_CLOSE would.
  void Close(Window window);

  // Sends everything requested and waits for the server's answer; the number of X errors this
  // connection met so far.
  unsigned long Sync();
  Display* display() const { return display_; }
  // False once the connection broke (the X server went away); the object is then useless and
  // the owner opens a new one. The break never ends the process. Owners ask before each use,
  // so a server that went away between uses is noticed without an Xlib call.
  bool connected();

 private:
  static void OnConnectionLost(Display* display, void* self);
  // Takes every queued event off the connection: the watchers select events only to be woken.
  void DropEvents();

  explicit X11Desktop(Display* display);
  Atom Intern(const char* name);
  std::vector<unsigned long> CardinalProperty(Window window, const char* name, Atom type);
  void SendRootMessage(Window window, const char* type, long l0, long l1 = 0, long l2 = 0,
                       long l3 = 0);

  Display* display_;
  Window root_;
  std::atomic<bool> lost_{false};
};

}  // namespace beamora::watchers
