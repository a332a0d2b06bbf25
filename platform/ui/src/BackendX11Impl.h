#pragma once
// The X11 backend's state and what its files share. One backend thread owns the display; the
// files hold its concepts: the thread and event dispatch (BackendX11.cpp), windows
// (BackendX11Windows.cpp), pushes over MIT-SHM (BackendX11Shm.cpp), keys (BackendX11Keymap.cpp),
// the clipboard (BackendX11Clipboard.cpp) and the screen size over RandR (BackendX11Randr.cpp).

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "beamora/base/Text.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Region.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"
#include "beamora/ui/XErrors.h"
#include "beamora/ui/XEventWait.h"

namespace beamora::ui {

// The class of popup menu windows, which grab the pointer and keyboard while shown.
constexpr wchar_t kMenuClass[] = L"#32768";

// Popups of any class: menus, and windows that are WS_POPUP and WS_CHILD at once (a program's
// own menus). They are override-redirect and grab pointer and keyboard while shown.
inline bool IsGrabbingPopup(const std::wstring& cls, uint32_t style) {
  return cls == kMenuClass || ((style & WS_POPUP) && (style & WS_CHILD));
}
constexpr wchar_t kTooltipClass[] = L"tooltips_class32";

// More changed rectangles than this in one push go to the server as their bounding box.
constexpr size_t kMaxPushRects = 16;

struct XWin {
  HWND hwnd = nullptr;
  bool override_redirect = false;
  bool menu = false;  // a grabbing popup (IsGrabbingPopup)
  // Guarded by mutex: the pixels last painted, copied by the window's thread, and the part of
  // them not yet on the screen.
  std::mutex mutex;
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  bool push_pending = false;
  Region dirty;
  // Mapped with its first frame shown: the painting thread puts small changes itself, straight
  // from pixels, through the push connection, instead of handing them to the backend thread (set
  // by the backend thread).
  bool direct = false;
  Window direct_xid = 0;
  // The two connections' requests reach the server in no fixed order, so neither kind of put
  // may overtake the other: a small put waits for the backend's last put (its request on the
  // main connection) to be processed, and a push for the last small put (on the push one).
  unsigned long last_put = 0;
  unsigned long last_direct_put = 0;
  // The image lacks what was put straight from pixels: a whole push converts all of it first.
  bool image_stale = false;
  // Backend thread only.
  Window xid = 0;
  XIC ic = nullptr;  // the input context its keys are looked up in (null: no input method)
  bool mapped = false;
  // Its last show asked for the keyboard focus (a tip parked or shown beside a menu does not).
  bool focus_on_map = true;
  bool iconic = false;   // minimised, as last asked or seen
  bool topmost = false;  // WS_EX_TOPMOST, as last applied
  RECT rect{};
  // The request serial of our last move or resize: configure events older than it describe
  // a place we have already left.
  unsigned long configure_serial = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  size_t shm_bytes = 0;
  bool image_shm = false;
  // The request that last put the shared image: until the server has processed it, it may
  // still read the segment, which must not be written before.
  unsigned long put_serial = 0;
  // The parts of the shared image those puts read: a push that writes only outside them goes
  // on without waiting for the server.
  Region in_flight;
};

// How the visual stores a pixel: a channel of n bits at a shift, from its mask.
struct Channel {
  int shift = 0;
  int bits = 0;
  explicit Channel(unsigned long mask = 0) {
    if (!mask) return;
    while (!(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    while (mask & 1) {
      mask >>= 1;
      ++bits;
    }
  }
  unsigned long Put(uint32_t value8) const {
    const unsigned long v =
        bits >= 8 ? (static_cast<unsigned long>(value8) << (bits - 8)) |
                        (static_cast<unsigned long>(value8) >> (16 - bits > 0 ? 16 - bits : 0))
                  : static_cast<unsigned long>(value8) >> (8 - bits);
    return v << shift;
  }
};

struct PixelFormat {
  Channel red, green, blue;
  // 32 bits per pixel with 8-bit channels in 0x00RRGGBB, the surfaces' own order: a plain copy.
  bool same_as_surface = false;
};

// Keys (BackendX11Keymap.cpp).
UINT NamedVirtualKey(KeySym sym);
UINT PositionalVirtualKey(unsigned keycode);
bool IsAltGr(KeySym sym);
UINT VirtualKeyOf(Display* dpy, const XKeyEvent& key, KeySym looked_up);

struct X11Backend::Impl {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  Visual* visual = nullptr;
  int depth = 24;
  PixelFormat format;
  bool shm = false;
  // Pixels go to the server as the surfaces hold them (32 bits, 0x00RRGGBB, the server's order):
  // an image header over a window's pixels can be put without converting.
  bool direct_format = false;
  // Up to this many pixels a paint may be put by its own thread through the socket; larger ones
  // go through the backend thread's shared image, where the copy through the socket would cost
  // more than the hand-off.
  static constexpr int64_t kDirectPushPixels = 64 * 64;
  // The painting threads' own connection for those puts, and Flush's round trip for them. On
  // the main connection every reply to another thread also woke the backend thread sleeping on
  // its socket, which then fought the waiting thread for the display lock; nothing on this one
  // selects events, so no thread ever sleeps on it. Null: every put goes through the backend.
  Display* push_dpy = nullptr;
  GC push_gc = nullptr;
  // Those puts copy their pixels one after another into this segment, shared with the server
  // through the push connection, and the server reads them there: the socket carries a request
  // of a few bytes instead of the pixels, and the puts of a drag fill its buffer, and wake the
  // server, that much less often. Coming round to its start again waits (a round trip) until
  // the server has read everything put before. Guarded by the push connection's display lock;
  // without the segment (no shared memory) the pixels go through the socket.
  // Sixteen of the largest small puts; every page of it is touched, on both sides, on its first
  // pass, which costs a page fault each.
  static constexpr size_t kPushRingBytes = size_t{256} << 10;
  XShmSegmentInfo push_ring{};
  bool push_ring_attached = false;
  size_t push_ring_used = 0;
  // The last request on the main connection a round trip has followed: when no request has gone
  // out since, Flush has nothing to wait for there.
  unsigned long synced_serial = 0;  // guarded by the display lock of dpy
  // Shared segments of images that went (their windows closed or resized), still attached, for
  // the next image: a new segment costs a round trip, and its first filling a page fault per
  // page on both sides, more than a short-lived popup's whole first frame. Backend thread only.
  struct SpareSegment {
    XShmSegmentInfo shm;
    size_t bytes;
    unsigned long put_serial;  // the server may read the segment until it has processed this
  };
  static constexpr size_t kMaxSpareSegments = 2;
  std::vector<SpareSegment> spare_segments;
  GC gc = nullptr;
  XIM im = nullptr;
  int wake[2] = {-1, -1};
  std::thread thread;

  std::mutex mutex;
  std::deque<std::function<void()>> requests;
  bool stop = false;
  // The backend thread sleeps in its wait (under mutex): only then does a post write the pipe.
  bool waiting = false;
  // The backend thread runs requests or handles events it took out of the queue: set from the
  // top of its loop until it goes to sleep (an event read by its wait stays in the queue).
  bool busy = false;
  // The server went away: the backend thread's loop has ended and the connection is dead.
  std::atomic<bool> lost{false};

  // Called by Xlib when a connection breaks: the main one on the backend thread, the push one on
  // a painting thread. The program goes on: every thread with a window of ours gets WM_QUIT, so
  // its message loop ends and it can wind down. Xlib took the display's lock for a handler it
  // expects never to return: given back, or another painting thread's next push on the broken
  // connection would wait for ever.
  static void ConnectionLost(Display* display, void* self);
  std::unordered_map<HWND, std::shared_ptr<XWin>> by_hwnd;

  // Backend thread only.
  std::unordered_map<Window, std::shared_ptr<XWin>> by_xid;
  bool grabbed = false;
  // The top-level window holding the mouse capture; its pointer grab yields to a menu's.
  std::shared_ptr<XWin> capture;
  bool capture_grabbed = false;
  bool swallow_release = false;
  // The last button press went to a window while no menu held the pointer, and its release
  // has not come yet.
  bool press_before_grab = false;
  // Managed windows in the order they were mapped: the keyboard focus goes back to the latest
  // when the focused one goes away, so keys keep reaching the program.
  std::vector<Window> mapped_order;

  void Unmapped(Window xid);
  // A 32-bit CARDINAL property of the window, or the property gone (nullopt).
  void SetCardinal(Window xid, Atom property, std::optional<unsigned long> value);

  // The clipboard: an unmapped window owns the CLIPBOARD selection and receives conversions.
  Window selection_window = 0;
  Atom clipboard = 0, targets = 0, selection_property = 0;
  std::mutex clipboard_mutex;
  std::string clipboard_text;  // what we offer while we own the selection
  std::vector<std::shared_ptr<std::promise<std::string>>> conversions;  // backend thread

  void AnswerSelectionRequest(const XSelectionRequestEvent& req);

  void SelectionArrived(const XSelectionEvent& ev);

  Atom wm_protocols, wm_delete, net_wm_name, utf8, motif_hints, net_type, net_state,
      net_state_above, net_opacity, type_normal, type_dialog, type_menu, type_tooltip, type_utility,
      wm_state, net_active_window, net_wm_icon, net_user_time;
  // RandR: its first event number (0 without the extension) and the screen size last told.
  int randr_event = 0;
  int screen_width = 0, screen_height = 0;

  // The window manager minimised or restored a window of ours (ICCCM WM_STATE).
  void StateChanged(const std::shared_ptr<XWin>& win);

  // The program minimised or restored a window: the window manager is asked to follow.
  void SetIconic(const std::shared_ptr<XWin>& win, bool iconic);

  // The screen changed size: the metrics follow and every top-level window hears of it once.
  void ScreenChanged(XEvent& ev);

  // _NET_WM_ICON: width, height and unpremultiplied ARGB rows, for each icon given.
  void SetIcons(const std::shared_ptr<XWin>& win, const std::vector<unsigned long>& data);

  void Post(std::function<void()> fn);

  // Small puts stay in the push connection's buffer until their thread looks at its messages
  // again (FlushWhenIdle), so a paint and what follows it (another paint, Flush's round trip) go
  // out in one write and wake the server once. A thread that paints and then goes on with
  // something else (a long task updating its progress) does not look for a while: its puts go
  // out from here at most this late. The backend thread wakes for that only while small puts
  // come: the first one of a stretch starts the watch, a wake that finds none since ends it.
  static constexpr int kSmallPutsLatestMs = 2;
  bool small_puts_watched = false;  // under mutex
  uint64_t small_puts_seen = 0;     // under mutex
  std::atomic<uint64_t> small_puts{0};

  // On a painting thread after a small put.
  void WatchSmallPuts();

  // On the backend thread, under mutex: whether the push connection's buffer is to be sent now.
  // The watch goes on while small puts keep coming.
  bool SmallPutsDue();
  std::chrono::steady_clock::time_point small_puts_due;  // under mutex

  // The last request sent (or buffered) on a connection shared by several threads.
  static unsigned long SentLast(Display* d);

  // A round trip of the main connection, remembered: every request before it has been
  // processed and every event sent before its answer is in Xlib's queue.
  void SyncMain();
  // Whether the server sent the main connection anything not yet handled: events in Xlib's
  // queue, or bytes on the socket.
  bool Unread();
  unsigned long Synced();

  // Whether the backend thread has nothing in hand: no request queued or running, no event
  // taken out of the queue and not yet handled.
  bool Idle();

  std::shared_ptr<XWin> Find(HWND hwnd);

  void Run();

  void WaitForWake();

  void SetUtf8Property(Window w, Atom property, const std::string& text);

  void Create(const std::shared_ptr<XWin>& win, RECT rect, uint32_t ex_style,
              const std::string& title, const std::string& class_name, HWND owner);

  void SetTitle(Window xid, const std::string& title);

  // The properties that follow from the window's kind and style: frameless hints, the window
  // type, and override-redirect for tool windows (a mapped window is mapped again for it, as X
  // reads the flag only when mapping).
  void ApplyKind(const std::shared_ptr<XWin>& win, uint32_t ex_style, const std::string& class_name,
                 bool owned);

  void ApplyStack(const std::shared_ptr<XWin>& win, std::shared_ptr<const Region> shape, BYTE alpha,
                  bool topmost);

  // A topmost window that another program's window covers (a full-screen presentation or
  // video mapped after it) is raised again. Only a foreign window counts: two topmost windows
  // of ours covering each other must not raise each other forever.
  void KeepOnTop(const std::shared_ptr<XWin>& win);

  // Whether a child of the root is the frame a window manager put around a window of ours.
  bool OursInside(Window frame);

  // Stacks the X windows as the core's z-order says (front first).
  void Restack(const std::vector<HWND>& order);

  void AttachPushRing();

  void DetachSegment(XShmSegmentInfo& segment);

  // keep: the segment may serve a later image (not when the connection closes).
  void FreeImage(XWin& win, bool keep = true);

  // The smallest spare segment of at least bytes, taken out of the spares; false when none.
  bool TakeSpareSegment(size_t bytes, SpareSegment& out);

  bool MakeImage(XWin& win, int w, int h);

  // Copies a rectangle of the window's pixels into its image in the visual's format.
  void Convert(XWin& win, const RECT& r);

  // Puts the window's changed pixels on the screen; whole: all of them (exposed, mapped).
  void Push(const std::shared_ptr<XWin>& win, bool whole);
  std::atomic<uint64_t> pushes{0}, pushed_pixels{0};

  // The last request of a connection shared by several threads the server is known to have
  // processed.
  static unsigned long Processed(Display* d);

  // Whether a small put of the window may go through the push connection now: the backend's
  // last put of it has been processed, or the small one could land under it.
  bool MayPutDirect(const XWin& win) { return push_dpy && Processed(dpy) >= win.last_put; }

  // Puts a rectangle of the window's pixels through the push connection, on the calling thread,
  // under the window's lock; false when no image header could be made. The caller flushes.
  bool PutDirect(XWin& win, const RECT& r);

  void Destroy(const std::shared_ptr<XWin>& win);

  std::vector<std::shared_ptr<XWin>> MappedMenus();

  void UpdateGrab();

  // The pointer grab that carries the mouse capture: while it is held every motion and button
  // reaches this program, also over other programs' windows and the desktop.
  void UpdateCaptureGrab();

  // Where the window manager (or the server) put a window: the core follows.
  void Configured(const std::shared_ptr<XWin>& win, const XConfigureEvent& ev);

  static bool Inside(const RECT& r, int x, int y);

  // A key press: its virtual key and the characters the layout and input method make of it.
  void Key(const std::shared_ptr<XWin>& win, XKeyEvent& key);

  void Handle(XEvent& ev);
};

}  // namespace beamora::ui
