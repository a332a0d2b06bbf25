#include "beamora/ui/BackendX11.h"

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
#include <chrono>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "beamora/base/Text.h"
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

namespace {

// The class of popup menu windows, which grab the pointer and keyboard while shown.
constexpr wchar_t kMenuClass[] = L"#32768";

// Popups of any class: menus, and windows that are WS_POPUP and WS_CHILD at once (a program's
// own menus). They are override-redirect and grab pointer and keyboard while shown.
bool IsGrabbingPopup(const std::wstring& cls, uint32_t style) {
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

// Virtual keys of keys that mean the same on every layout, by their keysym.
UINT NamedVirtualKey(KeySym sym) {
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<UINT>(VK_NUMPAD0 + (sym - XK_KP_0));
  if (sym >= XK_F1 && sym <= XK_F24) return static_cast<UINT>(VK_F1 + (sym - XK_F1));
  switch (sym) {
    case XK_BackSpace:
      return VK_BACK;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return VK_TAB;
    case XK_Clear:
    case XK_KP_Begin:
      return VK_CLEAR;
    case XK_Return:
    case XK_KP_Enter:
      return VK_RETURN;
    case XK_Pause:
      return VK_PAUSE;
    case XK_Caps_Lock:
      return VK_CAPITAL;
    case XK_Escape:
      return VK_ESCAPE;
    case XK_space:
    case XK_KP_Space:
      return VK_SPACE;
    case XK_Prior:
    case XK_KP_Prior:
      return VK_PRIOR;
    case XK_Next:
    case XK_KP_Next:
      return VK_NEXT;
    case XK_End:
    case XK_KP_End:
      return VK_END;
    case XK_Home:
    case XK_KP_Home:
      return VK_HOME;
    case XK_Left:
    case XK_KP_Left:
      return VK_LEFT;
    case XK_Up:
    case XK_KP_Up:
      return VK_UP;
    case XK_Right:
    case XK_KP_Right:
      return VK_RIGHT;
    case XK_Down:
    case XK_KP_Down:
      return VK_DOWN;
    case XK_Print:
      return VK_SNAPSHOT;
    case XK_Insert:
    case XK_KP_Insert:
      return VK_INSERT;
    case XK_Delete:
    case XK_KP_Delete:
      return VK_DELETE;
    case XK_Super_L:
      return VK_LWIN;
    case XK_Super_R:
      return VK_RWIN;
    case XK_Menu:
      return VK_APPS;
    case XK_KP_Multiply:
      return VK_MULTIPLY;
    case XK_KP_Add:
      return VK_ADD;
    case XK_KP_Separator:
      return VK_SEPARATOR;
    case XK_KP_Subtract:
      return VK_SUBTRACT;
    case XK_KP_Decimal:
      return VK_DECIMAL;
    case XK_KP_Divide:
      return VK_DIVIDE;
    case XK_Num_Lock:
      return VK_NUMLOCK;
    case XK_Scroll_Lock:
      return VK_SCROLL;
    case XK_Shift_L:
    case XK_Shift_R:
      return VK_SHIFT;
    case XK_Control_L:
    case XK_Control_R:
      return VK_CONTROL;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return VK_MENU;
    default:
      return 0;
  }
}

// The punctuation keys by their place on the keyboard (evdev key numbers, a US keyboard's
// virtual keys), as the platform names them on any layout.
UINT PositionalVirtualKey(unsigned keycode) {
  switch (static_cast<int>(keycode) - 8) {
    case 12:
      return VK_OEM_MINUS;
    case 13:
      return VK_OEM_PLUS;
    case 26:
      return VK_OEM_4;
    case 27:
      return VK_OEM_6;
    case 39:
      return VK_OEM_1;
    case 40:
      return VK_OEM_7;
    case 41:
      return VK_OEM_3;
    case 43:
      return VK_OEM_5;
    case 51:
      return VK_OEM_COMMA;
    case 52:
      return VK_OEM_PERIOD;
    case 53:
      return VK_OEM_2;
    case 86:
      return VK_OEM_102;
    default:
      return 0;
  }
}

// AltGr: the platform reports it as Ctrl and Alt held together.
bool IsAltGr(KeySym sym) { return sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch; }

// The virtual key of a key event: letters and digits by what the key shows on the current layout
// (so a German keyboard's Z key is VK_Z), keypad keys as Num Lock makes them, punctuation by
// place.
UINT VirtualKeyOf(Display* dpy, const XKeyEvent& key, KeySym looked_up) {
  const auto keycode = static_cast<KeyCode>(key.keycode);
  const KeySym base = XkbKeycodeToKeysym(dpy, keycode, XkbGroupForCoreState(key.state), 0);
  const bool keypad = IsKeypadKey(looked_up) || IsKeypadKey(base);
  if (const UINT vk = NamedVirtualKey(keypad ? looked_up : base)) return vk;
  if (base >= XK_a && base <= XK_z) return static_cast<UINT>('A' + (base - XK_a));
  if (base >= XK_A && base <= XK_Z) return static_cast<UINT>('A' + (base - XK_A));
  if (base >= XK_0 && base <= XK_9) return static_cast<UINT>('0' + (base - XK_0));
  if (const UINT vk = PositionalVirtualKey(keycode)) return vk;
  // A key a tool bound for a moment to a character of no key (xdotool type): the character
  // itself tells which letter it is.
  if (looked_up >= XK_a && looked_up <= XK_z) return static_cast<UINT>('A' + (looked_up - XK_a));
  if (looked_up >= XK_A && looked_up <= XK_Z) return static_cast<UINT>('A' + (looked_up - XK_A));
  return 0;
}

}  // namespace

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
  static void ConnectionLost(Display* display, void* self) {
    XUnlockDisplay(display);
    auto* impl = static_cast<Impl*>(self);
    if (impl->lost.exchange(true)) return;
    std::fprintf(stderr,
                 "beamora: the X display connection was lost (%s); ending the window loops\n",
                 errno ? std::strerror(errno) : "the server closed it");
    std::vector<HWND> windows;
    {
      std::lock_guard<std::mutex> lock(impl->mutex);
      for (auto& [hwnd, win] : impl->by_hwnd) windows.push_back(hwnd);
    }
    std::vector<DWORD> threads;
    for (HWND hwnd : windows)
      if (const DWORD t = GetWindowThreadId(hwnd);
          t && std::find(threads.begin(), threads.end(), t) == threads.end())
        threads.push_back(t);
    for (DWORD t : threads) PostThreadMessage(t, WM_QUIT, 0, 0);
  }
  std::unordered_map<HWND, std::shared_ptr<XWin>> by_hwnd;

  // Backend thread only.
  std::unordered_map<Window, std::shared_ptr<XWin>> by_xid;
  bool grabbed = false;
  // The top-level window holding the mouse capture; its pointer grab yields to a menu's.
  std::shared_ptr<XWin> capture;
  bool capture_grabbed = false;
  bool swallow_release = false;
  // Managed windows in the order they were mapped: the keyboard focus goes back to the latest
  // when the focused one goes away, so keys keep reaching the program.
  std::vector<Window> mapped_order;

  void Unmapped(Window xid) {
    const bool had_focus = !mapped_order.empty() && mapped_order.back() == xid;
    std::erase(mapped_order, xid);
    if (had_focus && !mapped_order.empty())
      XSetInputFocus(dpy, mapped_order.back(), RevertToParent, CurrentTime);
  }

  // The clipboard: an unmapped window owns the CLIPBOARD selection and receives conversions.
  Window selection_window = 0;
  Atom clipboard = 0, targets = 0, selection_property = 0;
  std::mutex clipboard_mutex;
  std::string clipboard_text;  // what we offer while we own the selection
  std::vector<std::shared_ptr<std::promise<std::string>>> conversions;  // backend thread

  void AnswerSelectionRequest(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    const Atom property = req.property == None ? req.target : req.property;
    if (req.target == targets) {
      Atom offered[2] = {targets, utf8};
      XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(offered), 2);
      reply.xselection.property = property;
    } else if (req.target == utf8 || req.target == XA_STRING) {
      std::string text;
      {
        std::lock_guard<std::mutex> lock(clipboard_mutex);
        text = clipboard_text;
      }
      XChangeProperty(dpy, req.requestor, property, req.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
      reply.xselection.property = property;
    }
    XSendEvent(dpy, req.requestor, False, 0, &reply);
  }

  void SelectionArrived(const XSelectionEvent& ev) {
    std::string text;
    if (ev.property != None) {
      Atom type;
      int format;
      unsigned long count, left;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy, selection_window, ev.property, 0, 1 << 20, True, AnyPropertyType,
                             &type, &format, &count, &left, &data) == Success &&
          data) {
        if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
      }
    }
    for (auto& p : conversions) p->set_value(text);
    conversions.clear();
  }

  Atom wm_protocols, wm_delete, net_wm_name, utf8, motif_hints, net_type, net_state,
      net_state_above, net_opacity, type_normal, type_dialog, type_menu, type_tooltip, type_utility,
      wm_state, net_active_window, net_wm_icon;
  // RandR: its first event number (0 without the extension) and the screen size last told.
  int randr_event = 0;
  int screen_width = 0, screen_height = 0;

  // The window manager minimised or restored a window of ours (ICCCM WM_STATE).
  void StateChanged(const std::shared_ptr<XWin>& win) {
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, win->xid, wm_state, 0, 2, False, wm_state, &type, &format, &count,
                           &left, &data) != Success ||
        !data)
      return;
    const long state = count >= 1 && format == 32 ? reinterpret_cast<long*>(data)[0] : 0;
    XFree(data);
    if (state != NormalState && state != IconicState) return;
    const bool iconic = state == IconicState;
    if (iconic == win->iconic) return;
    win->iconic = iconic;
    SyncWindowIconic(win->hwnd, iconic);
  }

  // The program minimised or restored a window: the window manager is asked to follow.
  void SetIconic(const std::shared_ptr<XWin>& win, bool iconic) {
    win->iconic = iconic;
    if (!win->xid) return;
    if (iconic) {
      XIconifyWindow(dpy, win->xid, screen);
      return;
    }
    XMapRaised(dpy, win->xid);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win->xid;
    ev.xclient.message_type = net_active_window;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // asked for by the user's side, as a pager would
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  }

  // The screen changed size: the metrics follow and every top-level window hears of it once.
  void ScreenChanged(XEvent& ev) {
    XRRUpdateConfiguration(&ev);
    const auto& change = reinterpret_cast<const XRRScreenChangeNotifyEvent&>(ev);
    int w = change.width, h = change.height;
    if (change.rotation & (RR_Rotate_90 | RR_Rotate_270)) std::swap(w, h);
    if (w == screen_width && h == screen_height) return;
    screen_width = w;
    screen_height = h;
    SetScreenSize(w, h);
    for (HWND hwnd : GetTopLevelWindows())
      PostMessage(hwnd, WM_DISPLAYCHANGE, static_cast<WPARAM>(depth),
                  MAKELPARAM(static_cast<uint16_t>(w), static_cast<uint16_t>(h)));
  }

  // _NET_WM_ICON: width, height and unpremultiplied ARGB rows, for each icon given.
  void SetIcons(const std::shared_ptr<XWin>& win, const std::vector<unsigned long>& data) {
    if (!win->xid) return;
    if (data.empty()) {
      XDeleteProperty(dpy, win->xid, net_wm_icon);
      return;
    }
    XChangeProperty(dpy, win->xid, net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
  }

  void Post(std::function<void()> fn) {
    bool poke;
    {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(std::move(fn));
      // An awake backend thread looks for requests before it waits again.
      poke = waiting;
      waiting = false;
    }
    if (!poke) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
  }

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
  void WatchSmallPuts() {
    small_puts.fetch_add(1);
    bool poke;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (small_puts_watched) return;
      small_puts_watched = true;
      small_puts_seen = small_puts.load();
      small_puts_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSmallPutsLatestMs);
      poke = waiting;
      waiting = false;
    }
    if (!poke) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
  }

  // On the backend thread, under mutex: whether the push connection's buffer is to be sent now.
  // The watch goes on while small puts keep coming.
  bool SmallPutsDue() {
    if (!small_puts_watched) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now < small_puts_due) return false;
    const uint64_t count = small_puts.load();
    small_puts_watched = count != small_puts_seen;
    small_puts_seen = count;
    small_puts_due = now + std::chrono::milliseconds(kSmallPutsLatestMs);
    return true;
  }
  std::chrono::steady_clock::time_point small_puts_due;  // under mutex

  // The last request sent (or buffered) on a connection shared by several threads.
  static unsigned long SentLast(Display* d) {
    XLockDisplay(d);
    const unsigned long serial = NextRequest(d) - 1;
    XUnlockDisplay(d);
    return serial;
  }

  // A round trip of the main connection, remembered: every request before it has been
  // processed and every event sent before its answer is in Xlib's queue.
  void SyncMain() {
    XLockDisplay(dpy);
    // Requests other threads send while the round trip is under way come after it.
    const unsigned long before = NextRequest(dpy);
    XUnlockDisplay(dpy);
    XSync(dpy, False);
    XLockDisplay(dpy);
    if (before > synced_serial) synced_serial = before;
    XUnlockDisplay(dpy);
  }
  // Whether the server sent the main connection anything not yet handled: events in Xlib's
  // queue, or bytes on the socket.
  bool Unread() {
    if (XEventsQueued(dpy, QueuedAlready) > 0) return true;
    pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
    return poll(&fd, 1, 0) != 0;
  }
  unsigned long Synced() {
    XLockDisplay(dpy);
    const unsigned long serial = synced_serial;
    XUnlockDisplay(dpy);
    return serial;
  }

  // Whether the backend thread has nothing in hand: no request queued or running, no event
  // taken out of the queue and not yet handled.
  bool Idle() {
    std::lock_guard<std::mutex> lock(mutex);
    return !busy && requests.empty() && !stop;
  }

  std::shared_ptr<XWin> Find(HWND hwnd) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = by_hwnd.find(hwnd);
    return it == by_hwnd.end() ? nullptr : it->second;
  }

  void Run() {
    for (;;) {
      std::deque<std::function<void()>> batch;
      bool ending;
      {
        std::lock_guard<std::mutex> lock(mutex);
        batch.swap(requests);
        ending = stop;
        // Until it sleeps again: events taken out of the queue below are in hand.
        busy = true;
      }
      // After a lost connection requests still run (callers may wait for them); Xlib turns
      // every call on a connection marked broken into nothing. Each request lets go of what it
      // holds (a closed window's pixels) as soon as it has run, not when the thread next wakes:
      // a caller whose request follows it finds that memory returned, and an idle program does
      // not keep it.
      for (auto& fn : batch) {
        fn();
        fn = nullptr;
      }
      if (ending) return;
      if (lost) {
        WaitForWake();
        continue;
      }
      // The events read already (by the last wait, or a round trip of a request); the wait
      // below reads the connection, so a socket read with nothing in it is not repeated here.
      TakeXEvents(
          dpy,
          [this](XEvent& ev) {
            if (!lost) Handle(ev);
          },
          XQueue::kAlready);
      if (lost) continue;
      bool idle, small_puts_due_now;
      int timeout_ms = -1;
      {
        std::lock_guard<std::mutex> lock(mutex);
        small_puts_due_now = SmallPutsDue();
        idle = requests.empty() && !stop;
        waiting = idle;
        busy = !idle;
        if (small_puts_watched) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(
              small_puts_due - std::chrono::steady_clock::now());
          timeout_ms = static_cast<int>(std::max<int64_t>(0, left.count()));
        }
      }
      if (small_puts_due_now) XFlush(push_dpy);
      if (!idle) {
        XFlush(dpy);
        continue;
      }
      // A request posted from here on writes the wake-up pipe, which the wait watches. The wait
      // flushes what the requests sent and reads what came.
      const XWait woke = WaitForXEvents(dpy, timeout_ms, wake[0]);
      {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = false;
      }
      if (woke == XWait::kWoken) {
        char buf[64];
        [[maybe_unused]] ssize_t n = read(wake[0], buf, sizeof buf);
      }
    }
  }

  void WaitForWake() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!requests.empty() || stop) return;
      waiting = true;
    }
    pollfd fd{wake[0], POLLIN, 0};
    const int ready = poll(&fd, 1, -1);
    {
      std::lock_guard<std::mutex> lock(mutex);
      waiting = false;
    }
    if (ready > 0) {
      char buf[64];
      [[maybe_unused]] ssize_t n = read(wake[0], buf, sizeof buf);
    }
  }

  void SetUtf8Property(Window w, Atom property, const std::string& text) {
    XChangeProperty(dpy, w, property, utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  }

  void Create(const std::shared_ptr<XWin>& win, RECT rect, uint32_t ex_style,
              const std::string& title, const std::string& class_name, HWND owner) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = win->override_redirect ? True : False;
    attrs.background_pixel = BlackPixel(dpy, screen);
    attrs.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                       EnterWindowMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask |
                       StructureNotifyMask | FocusChangeMask | PropertyChangeMask |
                       VisibilityChangeMask;
    const unsigned w = static_cast<unsigned>(std::max(1, rect.right - rect.left));
    const unsigned h = static_cast<unsigned>(std::max(1, rect.bottom - rect.top));
    win->xid =
        XCreateWindow(dpy, root, rect.left, rect.top, w, h, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWOverrideRedirect | CWEventMask | CWBackPixel, &attrs);
    win->rect = rect;
    by_xid[win->xid] = win;
    if (im) {
      win->ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                          win->xid, XNFocusWindow, win->xid, nullptr);
      long im_events = 0;
      if (win->ic && !XGetICValues(win->ic, XNFilterEvents, &im_events, nullptr))
        XSelectInput(dpy, win->xid, attrs.event_mask | im_events);
    }
    SetTitle(win->xid, title);
    std::string res_name = "beamora";
    XClassHint hint;
    hint.res_name = res_name.data();
    std::string res_class = class_name.empty() ? std::string("Beamora") : class_name;
    hint.res_class = res_class.data();
    XSetClassHint(dpy, win->xid, &hint);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = rect.left;
    size.y = rect.top;
    size.width = static_cast<int>(w);
    size.height = static_cast<int>(h);
    XSetWMNormalHints(dpy, win->xid, &size);
    XSetWMProtocols(dpy, win->xid, &wm_delete, 1);
    if (owner) {
      if (auto o = Find(owner); o && o->xid) XSetTransientForHint(dpy, win->xid, o->xid);
    }
    ApplyKind(win, ex_style, class_name, owner != nullptr);
  }

  void SetTitle(Window xid, const std::string& title) {
    XStoreName(dpy, xid, title.c_str());
    SetUtf8Property(xid, net_wm_name, title);
  }

  // The properties that follow from the window's kind and style: frameless hints, the window
  // type, and override-redirect for tool windows (a mapped window is mapped again for it, as X
  // reads the flag only when mapping).
  void ApplyKind(const std::shared_ptr<XWin>& win, uint32_t ex_style, const std::string& class_name,
                 bool owned) {
    // Frameless: the toolkit draws its own title and borders.
    long motif[5] = {2, 0, 0, 0, 0};
    XChangeProperty(dpy, win->xid, motif_hints, motif_hints, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(motif), 5);
    Atom type = owned ? type_dialog : type_normal;
    if (win->menu)
      type = type_menu;
    else if (class_name == base::WideToUtf8(kTooltipClass))
      type = type_tooltip;
    else if (ex_style & WS_EX_TOOLWINDOW)
      type = type_utility;
    XChangeProperty(dpy, win->xid, net_type, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    const bool override_redirect = (ex_style & WS_EX_TOOLWINDOW) || win->menu;
    if (override_redirect == win->override_redirect) return;
    win->override_redirect = override_redirect;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = override_redirect ? True : False;
    XChangeWindowAttributes(dpy, win->xid, CWOverrideRedirect, &attrs);
    if (win->mapped) {
      XUnmapWindow(dpy, win->xid);
      XMapWindow(dpy, win->xid);
    }
  }

  void ApplyStack(const std::shared_ptr<XWin>& win, std::shared_ptr<const Region> shape, BYTE alpha,
                  bool topmost) {
    if (!win->xid) return;
    win->topmost = topmost;
    if (shape) {
      std::vector<XRectangle> rects;
      for (const RECT& r : shape->rects())
        rects.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                   static_cast<unsigned short>(r.right - r.left),
                                   static_cast<unsigned short>(r.bottom - r.top)});
      XShapeCombineRectangles(dpy, win->xid, ShapeBounding, 0, 0, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, Unsorted);
    } else {
      XShapeCombineMask(dpy, win->xid, ShapeBounding, 0, 0, None, ShapeSet);
    }
    if (alpha < 255) {
      unsigned long value = static_cast<unsigned long>(alpha) * 0x01010101UL;
      XChangeProperty(dpy, win->xid, net_opacity, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    } else {
      XDeleteProperty(dpy, win->xid, net_opacity);
    }
    if (win->mapped && !win->override_redirect) {
      // A mapped managed window asks the window manager for the state change.
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = win->xid;
      ev.xclient.message_type = net_state;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = topmost ? 1 : 0;
      ev.xclient.data.l[1] = static_cast<long>(net_state_above);
      ev.xclient.data.l[3] = 1;
      XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else if (topmost) {
      XChangeProperty(dpy, win->xid, net_state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&net_state_above), 1);
    } else {
      XDeleteProperty(dpy, win->xid, net_state);
    }
  }

  // A topmost window that another program's window covers (a full-screen presentation or
  // video mapped after it) is raised again. Only a foreign window counts: two topmost windows
  // of ours covering each other must not raise each other forever.
  void KeepOnTop(const std::shared_ptr<XWin>& win) {
    if (!win->topmost || !win->mapped || !win->xid) return;
    // The window's own top-level ancestor (its frame when a window manager framed it).
    Window top = win->xid;
    for (;;) {
      Window root_return = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(dpy, top, &root_return, &parent, &children, &count)) return;
      if (children) XFree(children);
      if (parent == root || parent == 0) break;
      top = parent;
    }
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, root, &root_return, &parent, &children, &count)) return;
    bool above_us = false, covered = false;
    for (unsigned i = 0; i < count && !covered; ++i) {
      if (children[i] == top) {
        above_us = true;
        continue;
      }
      if (!above_us || by_xid.count(children[i]) || children[i] == selection_window) continue;
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
      const RECT other{a.x, a.y, a.x + a.width, a.y + a.height};
      covered = !RectIsEmpty(IntersectRects(other, win->rect)) && !OursInside(children[i]);
    }
    if (children) XFree(children);
    if (!covered) return;
    if (!win->override_redirect) {
      // A window manager is asked to keep it above (it may keep its own layers).
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = win->xid;
      ev.xclient.message_type = net_state;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 1;
      ev.xclient.data.l[1] = static_cast<long>(net_state_above);
      ev.xclient.data.l[3] = 1;
      XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
    XRaiseWindow(dpy, win->xid);
  }

  // Whether a child of the root is the frame a window manager put around a window of ours.
  bool OursInside(Window frame) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, frame, &root_return, &parent, &children, &count)) return false;
    bool ours = false;
    for (unsigned i = 0; i < count && !ours; ++i)
      ours = by_xid.count(children[i]) || OursInside(children[i]);
    if (children) XFree(children);
    return ours;
  }

  // Stacks the X windows as the core's z-order says (front first).
  void Restack(const std::vector<HWND>& order) {
    std::vector<Window> xids;
    for (HWND h : order)
      if (auto w = Find(h); w && w->xid) xids.push_back(w->xid);
    if (!xids.empty()) {
      XRaiseWindow(dpy, xids.front());
      XRestackWindows(dpy, xids.data(), static_cast<int>(xids.size()));
    }
  }

  void AttachPushRing() {
    XShmSegmentInfo& ring = push_ring;
    ring.shmid = shmget(IPC_PRIVATE, kPushRingBytes, IPC_CREAT | 0600);
    if (ring.shmid < 0) return;
    ring.shmaddr = static_cast<char*>(shmat(ring.shmid, nullptr, 0));
    ring.readOnly = True;
    if (ring.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(push_dpy, &ring)) {
      std::memset(ring.shmaddr, 0, kPushRingBytes);  // the faults now, not on the first puts
      XSync(push_dpy, False);
      push_ring_attached = true;
    } else if (ring.shmaddr != reinterpret_cast<char*>(-1)) {
      shmdt(ring.shmaddr);
    }
    shmctl(ring.shmid, IPC_RMID, nullptr);
    if (!push_ring_attached) ring = XShmSegmentInfo{};
  }

  void DetachSegment(XShmSegmentInfo& segment) {
    XShmDetach(dpy, &segment);
    shmdt(segment.shmaddr);
  }

  // keep: the segment may serve a later image (not when the connection closes).
  void FreeImage(XWin& win, bool keep = true) {
    if (!win.image) return;
    // A shared image's header never owns its pixels.
    XDestroyImage(win.image);
    if (win.image_shm) {
      SpareSegment gone{win.shm, win.shm_bytes, win.put_serial};
      if (keep && spare_segments.size() >= kMaxSpareSegments) {
        // The smallest one goes.
        auto smallest = std::min_element(
            spare_segments.begin(), spare_segments.end(),
            [](const SpareSegment& a, const SpareSegment& b) { return a.bytes < b.bytes; });
        if (smallest->bytes < gone.bytes) std::swap(*smallest, gone);
        DetachSegment(gone.shm);
      } else if (keep) {
        spare_segments.push_back(gone);
      } else {
        DetachSegment(gone.shm);
      }
    }
    win.image = nullptr;
    win.image_shm = false;
  }

  // The smallest spare segment of at least bytes, taken out of the spares; false when none.
  bool TakeSpareSegment(size_t bytes, SpareSegment& out) {
    auto best = spare_segments.end();
    for (auto it = spare_segments.begin(); it != spare_segments.end(); ++it)
      if (it->bytes >= bytes && (best == spare_segments.end() || it->bytes < best->bytes))
        best = it;
    if (best == spare_segments.end()) return false;
    out = *best;
    spare_segments.erase(best);
    if (LastKnownRequestProcessed(dpy) < out.put_serial) XSync(dpy, False);
    return true;
  }

  bool MakeImage(XWin& win, int w, int h) {
    if (win.image && win.image->width == w && win.image->height == h) return true;
    FreeImage(win);
    if (shm) {
      win.shm = XShmSegmentInfo{};
      XImage* img = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                    &win.shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
      const size_t bytes = img ? static_cast<size_t>(img->bytes_per_line) * h : 0;
      SpareSegment spare{};
      if (img && TakeSpareSegment(bytes, spare)) {
        win.shm = spare.shm;
        img->data = win.shm.shmaddr;
        win.shm_bytes = spare.bytes;
        win.put_serial = 0;
        win.image = img;
        win.image_shm = true;
        return true;
      }
      if (img) {
        win.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (win.shm.shmid >= 0) {
          win.shm.shmaddr = img->data = static_cast<char*>(shmat(win.shm.shmid, nullptr, 0));
          win.shm.readOnly = False;
          if (win.shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &win.shm)) {
            XSync(dpy, False);
            shmctl(win.shm.shmid, IPC_RMID, nullptr);
            win.image = img;
            win.image_shm = true;
            win.shm_bytes = bytes;
            return true;
          }
          shmctl(win.shm.shmid, IPC_RMID, nullptr);
        }
        img->data = nullptr;
        XDestroyImage(img);
      }
    }
    // The row length follows from the visual's pixel size, so the image is made first.
    win.image = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                             static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    if (!win.image) return false;
    win.image->data = static_cast<char*>(calloc(static_cast<size_t>(win.image->bytes_per_line), h));
    if (!win.image->data) {
      XDestroyImage(win.image);
      win.image = nullptr;
    }
    return win.image != nullptr;
  }

  // Copies a rectangle of the window's pixels into its image in the visual's format.
  void Convert(XWin& win, const RECT& r) {
    XImage* img = win.image;
    const int w = win.width;
    for (int y = r.top; y < r.bottom; ++y) {
      const uint32_t* src = &win.pixels[static_cast<size_t>(y) * w];
      char* row = img->data + static_cast<ptrdiff_t>(y) * img->bytes_per_line;
      if (format.same_as_surface && img->bits_per_pixel == 32) {
        std::memcpy(row + static_cast<ptrdiff_t>(r.left) * 4, src + r.left,
                    static_cast<size_t>(r.right - r.left) * 4);
        continue;
      }
      for (int x = r.left; x < r.right; ++x) {
        const uint32_t p = src[x];
        const unsigned long value = format.red.Put((p >> 16) & 0xFF) |
                                    format.green.Put((p >> 8) & 0xFF) | format.blue.Put(p & 0xFF);
        if (img->bits_per_pixel == 16 && img->byte_order == LSBFirst) {
          const auto v = static_cast<uint16_t>(value);
          std::memcpy(row + static_cast<ptrdiff_t>(x) * 2, &v, 2);
        } else if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
          const auto v = static_cast<uint32_t>(value);
          std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, &v, 4);
        } else {
          XPutPixel(img, x, y, value);
        }
      }
    }
  }

  // Puts the window's changed pixels on the screen; whole: all of them (exposed, mapped).
  void Push(const std::shared_ptr<XWin>& win, bool whole) {
    std::vector<RECT> rects;
    {
      std::lock_guard<std::mutex> lock(win->mutex);
      win->push_pending = false;
      const int w = win->width, h = win->height;
      if (!win->xid || w <= 0 || h <= 0) return;
      const bool fresh = !win->image || win->image->width != w || win->image->height != h;
      if (!MakeImage(*win, w, h)) return;
      const RECT all{0, 0, w, h};
      // The shared image is written only where the puts the server may still be reading do not
      // read: waits (a round trip) only when this push writes there; a push after a round trip
      // costs none.
      if (fresh || !win->image_shm || Processed(dpy) >= win->put_serial) {
        win->in_flight = Region();
      } else if (!win->in_flight.IsEmpty()) {
        bool overlap = whole && win->image_stale;
        for (const RECT& r : win->dirty.rects()) {
          if (overlap) break;
          Region common = win->in_flight;
          common.Intersect(r);
          overlap = !common.IsEmpty();
        }
        if (overlap) {
          XSync(dpy, False);
          win->in_flight = Region();
        }
      }
      if (fresh || (whole && win->image_stale)) {
        Convert(*win, all);
        win->image_stale = false;
      }
      if (fresh) {
        win->dirty = Region();
        rects.push_back(all);
      } else {
        for (const RECT& r : win->dirty.rects()) Convert(*win, IntersectRects(r, all));
        rects = win->dirty.rects();
        if (rects.size() > kMaxPushRects) rects = {win->dirty.Bounds()};
        win->dirty = Region();
        if (whole) rects = {all};
      }
      std::erase_if(rects, [&](RECT& r) {
        r = IntersectRects(r, all);
        return RectIsEmpty(r);
      });
      if (!win->mapped || rects.empty()) return;
      // Put under the window's lock, after the painting thread's own puts have been processed:
      // the pixels reach the screen in the order they were painted.
      if (win->last_direct_put && Processed(push_dpy) < win->last_direct_put)
        XSync(push_dpy, False);
      XLockDisplay(dpy);
      for (const RECT& r : rects) {
        const auto rw = static_cast<unsigned>(r.right - r.left);
        const auto rh = static_cast<unsigned>(r.bottom - r.top);
        if (win->image_shm) {
          win->put_serial = NextRequest(dpy);
          XShmPutImage(dpy, win->xid, gc, win->image, r.left, r.top, r.left, r.top, rw, rh, False);
          win->in_flight.Union(r);
        } else
          XPutImage(dpy, win->xid, gc, win->image, r.left, r.top, r.left, r.top, rw, rh);
      }
      win->last_put = NextRequest(dpy) - 1;
      XUnlockDisplay(dpy);
      win->direct = direct_format;
      win->direct_xid = win->xid;
    }
    ++pushes;
    for (const RECT& r : rects)
      pushed_pixels += static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
  }
  std::atomic<uint64_t> pushes{0}, pushed_pixels{0};

  // The last request of a connection shared by several threads the server is known to have
  // processed.
  static unsigned long Processed(Display* d) {
    XLockDisplay(d);
    const unsigned long serial = LastKnownRequestProcessed(d);
    XUnlockDisplay(d);
    return serial;
  }

  // Whether a small put of the window may go through the push connection now: the backend's
  // last put of it has been processed, or the small one could land under it.
  bool MayPutDirect(const XWin& win) { return push_dpy && Processed(dpy) >= win.last_put; }

  // Puts a rectangle of the window's pixels through the push connection, on the calling thread,
  // under the window's lock; false when no image header could be made. The caller flushes.
  bool PutDirect(XWin& win, const RECT& r) {
    // A header of our own over the window's pixels: nothing is allocated per put.
    XImage img{};
    img.width = win.width;
    img.height = win.height;
    img.format = ZPixmap;
    img.data = reinterpret_cast<char*>(win.pixels.data());
    img.byte_order = LSBFirst;
    img.bitmap_unit = 32;
    img.bitmap_bit_order = LSBFirst;
    img.bitmap_pad = 32;
    img.depth = depth;
    img.bytes_per_line = win.width * 4;
    img.bits_per_pixel = 32;
    img.red_mask = visual->red_mask;
    img.green_mask = visual->green_mask;
    img.blue_mask = visual->blue_mask;
    if (!XInitImage(&img)) return false;
    const auto rw = static_cast<unsigned>(r.right - r.left);
    const auto rh = static_cast<unsigned>(r.bottom - r.top);
    const size_t row_bytes = size_t{rw} * 4, bytes = row_bytes * rh;
    XLockDisplay(push_dpy);
    if (push_ring_attached && bytes <= kPushRingBytes) {
      if (push_ring_used + bytes > kPushRingBytes) {
        XSync(push_dpy, False);
        push_ring_used = 0;
      }
      char* slot = push_ring.shmaddr + push_ring_used;
      for (unsigned y = 0; y < rh; ++y)
        std::memcpy(slot + y * row_bytes,
                    &win.pixels[static_cast<size_t>(r.top + y) * win.width + r.left], row_bytes);
      // The rectangle alone, as a picture of its own size in the segment.
      XImage part = img;
      part.width = static_cast<int>(rw);
      part.height = static_cast<int>(rh);
      part.bytes_per_line = static_cast<int>(row_bytes);
      part.data = slot;
      part.obdata = reinterpret_cast<char*>(&push_ring);
      if (XInitImage(&part)) {
        XShmPutImage(push_dpy, win.direct_xid, push_gc, &part, 0, 0, r.left, r.top, rw, rh,
                     False);
        push_ring_used += bytes;
      } else {
        XPutImage(push_dpy, win.direct_xid, push_gc, &img, r.left, r.top, r.left, r.top, rw, rh);
      }
    } else {
      XPutImage(push_dpy, win.direct_xid, push_gc, &img, r.left, r.top, r.left, r.top, rw, rh);
    }
    win.last_direct_put = NextRequest(push_dpy) - 1;
    XUnlockDisplay(push_dpy);
    win.image_stale = true;
    ++pushes;
    pushed_pixels += static_cast<uint64_t>(rw) * rh;
    return true;
  }

  void Destroy(const std::shared_ptr<XWin>& win) {
    if (!win->xid) return;
    if (capture == win) capture = nullptr;
    {
      std::lock_guard<std::mutex> lock(win->mutex);
      win->direct = false;
      FreeImage(*win);
    }
    if (win->ic) XDestroyIC(win->ic);
    win->ic = nullptr;
    XDestroyWindow(dpy, win->xid);
    by_xid.erase(win->xid);
    Unmapped(win->xid);
    win->xid = 0;
    win->mapped = false;
    UpdateGrab();
  }

  std::vector<std::shared_ptr<XWin>> MappedMenus() {
    std::vector<std::shared_ptr<XWin>> menus;
    for (auto& [xid, w] : by_xid)
      if (w->menu && w->mapped) menus.push_back(w);
    return menus;
  }

  void UpdateGrab() {
    const bool want = !MappedMenus().empty();
    if (want == grabbed) return;
    if (want) {
      Window target = MappedMenus().front()->xid;
      const int p =
          XGrabPointer(dpy, target, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                       GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      XGrabKeyboard(dpy, target, True, GrabModeAsync, GrabModeAsync, CurrentTime);
      grabbed = p == GrabSuccess;
    } else {
      XUngrabPointer(dpy, CurrentTime);
      XUngrabKeyboard(dpy, CurrentTime);
      grabbed = false;
      capture_grabbed = false;
      UpdateCaptureGrab();
    }
  }

  // The pointer grab that carries the mouse capture: while it is held every motion and button
  // reaches this program, also over other programs' windows and the desktop.
  void UpdateCaptureGrab() {
    if (grabbed) return;  // the menu's grab covers it
    const bool want = capture && capture->xid && capture->mapped;
    if (want) {
      const int p = XGrabPointer(dpy, capture->xid, True,
                                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                 GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
      capture_grabbed = p == GrabSuccess;
    } else if (capture_grabbed) {
      XUngrabPointer(dpy, CurrentTime);
      capture_grabbed = false;
    }
  }

  // Where the window manager (or the server) put a window: the core follows.
  void Configured(const std::shared_ptr<XWin>& win, const XConfigureEvent& ev) {
    if (ev.serial < win->configure_serial) return;
    Window child;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(dpy, win->xid, root, 0, 0, &x, &y, &child)) return;
    const RECT now{x, y, x + ev.width, y + ev.height};
    // X windows are at least 1 x 1: an empty window of the core is where we put it.
    const RECT& r = win->rect;
    if (now.left == r.left && now.top == r.top && ev.width == std::max(1, r.right - r.left) &&
        ev.height == std::max(1, r.bottom - r.top))
      return;
    win->rect = now;
    SyncWindowRect(win->hwnd, now);
  }

  static bool Inside(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
  }

  // A key press: its virtual key and the characters the layout and input method make of it.
  void Key(const std::shared_ptr<XWin>& win, XKeyEvent& key) {
    char buf[64];
    std::string text;
    KeySym sym = NoSymbol;
    Status status = XLookupNone;
    int n;
    if (win && win->ic) {
      n = Xutf8LookupString(win->ic, &key, buf, sizeof buf, &sym, &status);
      if (status == XBufferOverflow) {
        text.resize(static_cast<size_t>(n));
        n = Xutf8LookupString(win->ic, &key, text.data(), n, &sym, &status);
        text.resize(static_cast<size_t>(std::max(0, n)));
      } else if (status == XLookupChars || status == XLookupBoth) {
        text.assign(buf, static_cast<size_t>(std::max(0, n)));
      }
      if (status != XLookupChars && status != XLookupBoth) text.clear();
    } else {
      // Without an input method: Latin-1 from the core lookup.
      n = XLookupString(&key, buf, sizeof buf, &sym, nullptr);
      std::wstring latin1;
      for (int i = 0; i < n; ++i)
        latin1 += static_cast<wchar_t>(static_cast<unsigned char>(buf[i]));
      text = base::WideToUtf8(latin1);
    }
    std::wstring chars = base::Utf8ToWide(text);
    // The platform types nothing with Delete.
    if (sym == XK_Delete || sym == XK_KP_Delete) chars.clear();
    if (key.keycode == 0) {
      // What an input method composed (a dead key and a letter) comes without a key.
      for (wchar_t ch : chars) InjectCharacter(static_cast<char32_t>(ch));
      return;
    }
    const UINT scan = key.keycode - 8;
    if (IsAltGr(sym) || IsAltGr(XLookupKeysym(&key, 0))) {
      InjectKey(VK_CONTROL, true, 0x1D);
      InjectKey(VK_MENU, true, scan);
      return;
    }
    const UINT vk = VirtualKeyOf(dpy, key, sym);
    if (!vk) {
      for (wchar_t ch : chars) InjectCharacter(static_cast<char32_t>(ch));
      return;
    }
    InjectKeyWithChar(vk, scan, chars.empty() ? 0 : static_cast<char32_t>(chars[0]));
    for (size_t i = 1; i < chars.size(); ++i) InjectCharacter(static_cast<char32_t>(chars[i]));
  }

  void Handle(XEvent& ev) {
    // The input method sees every event first; one it takes (a dead key waiting for its letter)
    // is not ours to handle.
    if (XFilterEvent(&ev, None)) return;
    if (ev.type == SelectionRequest) {
      AnswerSelectionRequest(ev.xselectionrequest);
      return;
    }
    if (ev.type == SelectionNotify && ev.xselection.requestor == selection_window) {
      SelectionArrived(ev.xselection);
      return;
    }
    auto it = by_xid.find(ev.xany.window);
    std::shared_ptr<XWin> win = it == by_xid.end() ? nullptr : it->second;
    switch (ev.type) {
      case Expose:
        if (win && ev.xexpose.count == 0) {
          Push(win, true);
          InvalidateRect(win->hwnd, nullptr, false);
        }
        break;
      case MapNotify:
        if (!win) break;
        win->mapped = true;
        Push(win, true);
        if (!win->override_redirect) {
          XSetInputFocus(dpy, win->xid, RevertToParent, CurrentTime);
          std::erase(mapped_order, win->xid);
          mapped_order.push_back(win->xid);
        }
        UpdateGrab();
        if (win == capture) UpdateCaptureGrab();
        break;
      case UnmapNotify:
        if (!win) break;
        win->mapped = false;
        {
          std::lock_guard<std::mutex> lock(win->mutex);
          win->direct = false;
        }
        Unmapped(win->xid);
        UpdateGrab();
        break;
      case ConfigureNotify:
        if (win && ev.xconfigure.window == win->xid) Configured(win, ev.xconfigure);
        break;
      case VisibilityNotify:
        if (win && ev.xvisibility.state != VisibilityUnobscured) KeepOnTop(win);
        break;
      case PropertyNotify:
        if (win && ev.xproperty.atom == wm_state) StateChanged(win);
        break;
      case ButtonPress:
      case ButtonRelease: {
        const int x = ev.xbutton.x_root, y = ev.xbutton.y_root;
        const bool press = ev.type == ButtonPress;
        if (grabbed) {
          bool on_menu = false;
          auto menus = MappedMenus();
          for (auto& m : menus) on_menu |= Inside(m->rect, x, y);
          if (!on_menu) {
            if (press) {
              for (auto& m : menus) PostMessage(m->hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
              swallow_release = true;
            } else {
              swallow_release = false;
            }
            break;
          }
        }
        if (!press && swallow_release) {
          swallow_release = false;
          break;
        }
        UINT message = 0;
        switch (ev.xbutton.button) {
          case Button1:
            message = press ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
          case Button2:
            message = press ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
          case Button3:
            message = press ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
          case Button4:
          case Button5:
            // A wheel notch is a press and a release of these buttons: the press turns it.
            if (press) {
              InjectMouseMove(POINT{x, y});
              InjectMouseWheel(ev.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA,
                               POINT{x, y});
            }
            break;
          default:
            break;
        }
        if (!message) break;
        InjectMouseMove(POINT{x, y});
        InjectMouseButton(message, POINT{x, y});
        break;
      }
      case MotionNotify:
        InjectMouseMove(POINT{ev.xmotion.x_root, ev.xmotion.y_root});
        break;
      case LeaveNotify:
        // The last move seen inside a window can lie on a button at its edge, and the server
        // tells nothing of moves over other programs' windows: without this, that button would
        // keep its hover look. Crossings made by grabs are no moves of the mouse.
        if (win && ev.xcrossing.mode == NotifyNormal && ev.xcrossing.detail != NotifyInferior)
          InjectMouseOutside(POINT{ev.xcrossing.x_root, ev.xcrossing.y_root});
        break;
      case EnterNotify:
        // A window closing or moving away under a still mouse shows the one beneath it, which
        // learns where the mouse is as it would from a move.
        if (win && ev.xcrossing.mode != NotifyGrab)
          InjectMouseMove(POINT{ev.xcrossing.x_root, ev.xcrossing.y_root});
        break;
      case KeyPress:
        Key(win, ev.xkey);
        break;
      case KeyRelease: {
        // The same lookup as the press (Num Lock, Shift), so both name one virtual key.
        KeySym sym = NoSymbol;
        char unused[16];
        XLookupString(&ev.xkey, unused, sizeof unused, &sym, nullptr);
        if (IsAltGr(sym) || IsAltGr(XLookupKeysym(&ev.xkey, 0))) {
          InjectKey(VK_MENU, false, ev.xkey.keycode - 8);
          InjectKey(VK_CONTROL, false, 0x1D);
        } else if (const UINT vk = VirtualKeyOf(dpy, ev.xkey, sym)) {
          InjectKey(vk, false, ev.xkey.keycode - 8);
        }
        break;
      }
      case FocusIn:
        if (win && win->ic) XSetICFocus(win->ic);
        break;
      case FocusOut:
        if (win && win->ic) XUnsetICFocus(win->ic);
        break;
      case MappingNotify:
        // A tool (xdotool type, setxkbmap) changed the keyboard: look keys up in the new map.
        // It is fetched now, not at the next key: a tool that binds a spare key to a character
        // for one press takes the binding back right after the press.
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingKeyboard)
          XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(ev.xmapping.first_keycode), 0, 0);
        break;
      case ClientMessage:
        if (win && ev.xclient.message_type == wm_protocols &&
            static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete)
          PostMessage(win->hwnd, WM_CLOSE, 0, 0);
        break;
      default:
        if (randr_event && ev.type == randr_event + RRScreenChangeNotify) ScreenChanged(ev);
        break;
    }
  }
};

namespace {

// Xlib's input method works in the encoding of LC_CTYPE: in the plain "C" locale compose
// sequences and non-ASCII characters are lost, so a program that chose no locale gets UTF-8 for
// character types (nothing else of its locale changes).
void EnsureUtf8CharacterLocale() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && std::strcmp(codeset, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

XIM OpenInputMethod(Display* dpy) {
  EnsureUtf8CharacterLocale();
  if (!XSupportsLocale()) return nullptr;
  XSetLocaleModifiers("");
  if (XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr)) return im;
  // The configured input method server is not running: Xlib's own compose handling.
  XSetLocaleModifiers("@im=none");
  return XOpenIM(dpy, nullptr, nullptr, nullptr);
}

}  // namespace

std::unique_ptr<X11Backend> X11Backend::Open(const char* display_name) {
  Display* dpy = XOpenDisplay(display_name);
  if (!dpy) return nullptr;
  // Failed requests on the backend's connections are kept apart from other X users' (a window
  // may be destroyed on the server side while a request for it is still on its way).
  WatchXErrors(dpy);
  auto impl = std::make_unique<Impl>();
  impl->dpy = dpy;
  impl->screen = DefaultScreen(dpy);
  impl->root = RootWindow(dpy, impl->screen);
  impl->visual = DefaultVisual(dpy, impl->screen);
  impl->depth = DefaultDepth(dpy, impl->screen);
  {
    XVisualInfo want{};
    want.visualid = XVisualIDFromVisual(impl->visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(dpy, VisualIDMask, &want, &count);
    if (!info || count < 1 || info->c_class != TrueColor) {
      // Palette visuals would need a colour map of their own; no display we target has one.
      if (info) XFree(info);
      CloseWatchedXDisplay(dpy);
      return nullptr;
    }
    impl->format.red = Channel(info->red_mask);
    impl->format.green = Channel(info->green_mask);
    impl->format.blue = Channel(info->blue_mask);
    impl->format.same_as_surface = info->red_mask == 0xFF0000 && info->green_mask == 0xFF00 &&
                                   info->blue_mask == 0xFF && ImageByteOrder(dpy) == LSBFirst;
    XFree(info);
    if (impl->format.same_as_surface) {
      XImage* probe = XCreateImage(dpy, impl->visual, static_cast<unsigned>(impl->depth), ZPixmap,
                                   0, nullptr, 1, 1, 32, 0);
      impl->direct_format = probe && probe->bits_per_pixel == 32 && probe->byte_order == LSBFirst;
      if (probe) XDestroyImage(probe);
    }
  }
  impl->gc = XCreateGC(dpy, impl->root, 0, nullptr);
  impl->im = OpenInputMethod(dpy);
  // MIT-SHM works only when the server shares our memory (a local server).
  impl->shm = XShmQueryExtension(dpy) && getenv("BEAMORA_X11_NO_SHM") == nullptr;
  auto atom = [&](const char* name) { return XInternAtom(dpy, name, False); };
  impl->wm_protocols = atom("WM_PROTOCOLS");
  impl->wm_delete = atom("WM_DELETE_WINDOW");
  impl->net_wm_name = atom("_NET_WM_NAME");
  impl->utf8 = atom("UTF8_STRING");
  impl->motif_hints = atom("_MOTIF_WM_HINTS");
  impl->net_type = atom("_NET_WM_WINDOW_TYPE");
  impl->net_state = atom("_NET_WM_STATE");
  impl->net_state_above = atom("_NET_WM_STATE_ABOVE");
  impl->net_opacity = atom("_NET_WM_WINDOW_OPACITY");
  impl->type_normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
  impl->type_dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
  impl->type_menu = atom("_NET_WM_WINDOW_TYPE_POPUP_MENU");
  impl->type_tooltip = atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
  impl->type_utility = atom("_NET_WM_WINDOW_TYPE_UTILITY");
  impl->clipboard = atom("CLIPBOARD");
  impl->targets = atom("TARGETS");
  impl->selection_property = atom("BEAMORA_SELECTION");
  impl->wm_state = atom("WM_STATE");
  impl->net_active_window = atom("_NET_ACTIVE_WINDOW");
  impl->net_wm_icon = atom("_NET_WM_ICON");
  impl->selection_window = XCreateSimpleWindow(dpy, impl->root, -10, -10, 1, 1, 0, 0, 0);
  int randr_error = 0;
  if (XRRQueryExtension(dpy, &impl->randr_event, &randr_error))
    XRRSelectInput(dpy, impl->root, RRScreenChangeNotifyMask);
  else
    impl->randr_event = 0;
  impl->screen_width = DisplayWidth(dpy, impl->screen);
  impl->screen_height = DisplayHeight(dpy, impl->screen);
  if (pipe(impl->wake) != 0) {
    CloseWatchedXDisplay(dpy);
    return nullptr;
  }
  SetScreenSize(DisplayWidth(dpy, impl->screen), DisplayHeight(dpy, impl->screen));
  Impl* raw = impl.get();
  XSetIOErrorExitHandler(dpy, &Impl::ConnectionLost, raw);
  if (impl->direct_format) {
    impl->push_dpy = XOpenDisplay(DisplayString(dpy));
    if (impl->push_dpy) {
      WatchXErrors(impl->push_dpy);
      XSetIOErrorExitHandler(impl->push_dpy, &Impl::ConnectionLost, raw);
      impl->push_gc = XCreateGC(impl->push_dpy, RootWindow(impl->push_dpy, impl->screen), 0,
                                nullptr);
      if (impl->shm) impl->AttachPushRing();
    }
  }
  impl->thread = std::thread([raw] { raw->Run(); });
  return std::unique_ptr<X11Backend>(new X11Backend(std::move(impl)));
}

X11Backend::X11Backend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Backend::~X11Backend() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->Post([] {});
  impl_->thread.join();
  if (impl_->lost) {
    ForgetXErrors(impl_->dpy);
    // Xlib cannot close a connection whose server has gone without taking the I/O error path
    // again: the socket is closed and Xlib's memory for it kept to the end of the process.
    close(ConnectionNumber(impl_->dpy));
    for (auto& spare : impl_->spare_segments) shmdt(spare.shm.shmaddr);
  } else {
    for (auto& [xid, w] : impl_->by_xid) {
      impl_->FreeImage(*w, false);
      if (w->ic) XDestroyIC(w->ic);
    }
    for (auto& spare : impl_->spare_segments) impl_->DetachSegment(spare.shm);
    if (impl_->im) XCloseIM(impl_->im);
    XFreeGC(impl_->dpy, impl_->gc);
    // Errors of requests still in flight (a focus change to a window just hidden) arrive while
    // the connection closes; they stay ours until it is closed, or Xlib's default handler would
    // end the process.
    CloseWatchedXDisplay(impl_->dpy);
  }
  if (Display* push = impl_->push_dpy) {
    if (impl_->lost) {
      ForgetXErrors(push);
      close(ConnectionNumber(push));
    } else {
      if (impl_->push_ring_attached) XShmDetach(push, &impl_->push_ring);
      XFreeGC(push, impl_->push_gc);
      CloseWatchedXDisplay(push);
    }
    if (impl_->push_ring_attached) shmdt(impl_->push_ring.shmaddr);
  }
  close(impl_->wake[0]);
  close(impl_->wake[1]);
}

bool X11Backend::ConnectionLost() const { return impl_->lost; }

void X11Backend::WindowCreated(HWND hwnd) {
  if (GetAncestor(hwnd, GA_PARENT)) return;
  RECT rect;
  if (!GetWindowRect(hwnd, &rect)) return;
  auto win = std::make_shared<XWin>();
  win->hwnd = hwnd;
  const auto ex_style = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_EXSTYLE));
  const std::wstring cls = GetClassName(hwnd);
  const auto style = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
  win->menu = IsGrabbingPopup(cls, style);
  win->override_redirect = (ex_style & WS_EX_TOOLWINDOW) || win->menu;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->by_hwnd[hwnd] = win;
  }
  const std::string title = base::WideToUtf8(GetWindowText(hwnd));
  const std::string cls8 = base::WideToUtf8(cls);
  const HWND owner = GetOwner(hwnd);
  auto shape = GetWindowRegion(hwnd);
  const BYTE alpha = GetWindowAlpha(hwnd);
  const bool topmost = (ex_style & WS_EX_TOPMOST) != 0;
  Impl* impl = impl_.get();
  impl_->Post([=] {
    impl->Create(win, rect, ex_style, title, cls8, owner);
    impl->ApplyStack(win, shape, alpha, topmost);
  });
}

void X11Backend::WindowDestroyed(HWND hwnd) {
  std::shared_ptr<XWin> win;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto it = impl_->by_hwnd.find(hwnd);
    if (it == impl_->by_hwnd.end()) return;
    win = it->second;
    impl_->by_hwnd.erase(it);
  }
  Impl* impl = impl_.get();
  impl_->Post([=] { impl->Destroy(win); });
}

void X11Backend::WindowShown(HWND hwnd, bool visible) {
  auto win = impl_->Find(hwnd);
  if (!win) return;
  Impl* impl = impl_.get();
  const std::vector<HWND> order = GetTopLevelWindows();
  impl_->Post([=] {
    if (!win->xid) return;
    if (visible) {
      XMapWindow(impl->dpy, win->xid);
      impl->Restack(order);
    } else {
      XUnmapWindow(impl->dpy, win->xid);
    }
  });
}

void X11Backend::WindowMoved(HWND hwnd, const RECT& screen_rect) {
  auto win = impl_->Find(hwnd);
  if (!win) return;
  Impl* impl = impl_.get();
  impl_->Post([=] {
    if (!win->xid) return;
    win->rect = screen_rect;
    win->configure_serial = NextRequest(impl->dpy);
    XMoveResizeWindow(impl->dpy, win->xid, screen_rect.left, screen_rect.top,
                      static_cast<unsigned>(std::max(1, screen_rect.right - screen_rect.left)),
                      static_cast<unsigned>(std::max(1, screen_rect.bottom - screen_rect.top)));
  });
}

void X11Backend::WindowInvalidated(HWND, const RECT&) {}

void X11Backend::WindowIconicChanged(HWND top_level, bool iconic) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  Impl* impl = impl_.get();
  impl_->Post([=] { impl->SetIconic(win, iconic); });
}

void X11Backend::WindowIconChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  std::vector<unsigned long> data;
  for (int which : {ICON_BIG, ICON_SMALL}) {
    auto icon = GetBitmapSurface(GetWindowIcon(top_level, which));
    if (!icon) continue;
    icon->Flush();
    data.push_back(static_cast<unsigned long>(icon->width()));
    data.push_back(static_cast<unsigned long>(icon->height()));
    for (int y = 0; y < icon->height(); ++y)
      for (int x = 0; x < icon->width(); ++x) data.push_back(icon->PixelArgb(x, y));
  }
  Impl* impl = impl_.get();
  impl_->Post([=] { impl->SetIcons(win, data); });
}

void X11Backend::WindowPainted(HWND top_level, const RECT& area) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  auto surface = GetWindowSurface(top_level);
  if (!surface) return;
  surface->Flush();
  bool post = false, direct = false;
  {
    std::lock_guard<std::mutex> lock(win->mutex);
    const int w = surface->width(), h = surface->height();
    RECT copy = IntersectRects(area, RECT{0, 0, w, h});
    if (w != win->width || h != win->height) {
      win->width = w;
      win->height = h;
      win->pixels.assign(static_cast<size_t>(w) * h, 0);
      win->dirty = Region();
      copy = RECT{0, 0, w, h};
    }
    if (RectIsEmpty(copy)) return;
    const int cw = copy.right - copy.left, ch = copy.bottom - copy.top;
    for (int y = copy.top; y < copy.bottom; ++y)
      std::memcpy(&win->pixels[static_cast<size_t>(y) * w + copy.left], surface->Row(y) + copy.left,
                  static_cast<size_t>(cw) * 4);
    // A small change of a shown window is put from here: handing it to the backend thread would
    // cost a wake-up more than the put. Behind a push pending (or one the server may not have
    // processed yet) it waits for that push, which takes it along.
    direct = win->direct && !win->push_pending && !impl_->lost &&
             static_cast<int64_t>(cw) * ch <= Impl::kDirectPushPixels && impl_->MayPutDirect(*win);
    if (direct) direct = impl_->PutDirect(*win, copy);
    if (!direct) {
      win->dirty.Union(copy);
      post = !win->push_pending;
      win->push_pending = true;
    }
  }
  Impl* impl = impl_.get();
  if (direct) {
    FlushWhenIdle();
    impl->WatchSmallPuts();
    return;
  }
  if (post) impl_->Post([=] { impl->Push(win, false); });
}

void X11Backend::WindowTextChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  const std::string title = base::WideToUtf8(GetWindowText(top_level));
  Impl* impl = impl_.get();
  impl_->Post([=] {
    if (win->xid) impl->SetTitle(win->xid, title);
  });
}

void X11Backend::WindowStyleChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  const auto ex_style = static_cast<uint32_t>(GetWindowLongPtr(top_level, GWL_EXSTYLE));
  const std::string cls8 = base::WideToUtf8(GetClassName(top_level));
  const bool owned = GetOwner(top_level) != nullptr;
  auto shape = GetWindowRegion(top_level);
  const BYTE alpha = GetWindowAlpha(top_level);
  const bool topmost = (ex_style & WS_EX_TOPMOST) != 0;
  Impl* impl = impl_.get();
  impl_->Post([=] {
    if (!win->xid) return;
    impl->ApplyKind(win, ex_style, cls8, owned);
    impl->ApplyStack(win, shape, alpha, topmost);
  });
}

void X11Backend::CaptureChanged(HWND hwnd) {
  std::shared_ptr<XWin> win;
  if (hwnd) {
    win = impl_->Find(GetAncestor(hwnd, GA_ROOT));
    if (!win) return;
  }
  Impl* impl = impl_.get();
  impl_->Post([=] {
    impl->capture = win;
    impl->UpdateCaptureGrab();
  });
}

void X11Backend::FlushThreadOutput() {
  // No events come on the push connection: nothing read here waits for the backend thread.
  if (impl_->push_dpy && !impl_->lost) XFlush(impl_->push_dpy);
}

X11Backend::PushCounts X11Backend::Pushes() const {
  return PushCounts{impl_->pushes.load(), impl_->pushed_pixels.load()};
}

void X11Backend::WindowStackChanged(HWND top_level) {
  auto win = impl_->Find(top_level);
  if (!win) return;
  auto shape = GetWindowRegion(top_level);
  const BYTE alpha = GetWindowAlpha(top_level);
  const bool topmost = (GetWindowLongPtr(top_level, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  const std::vector<HWND> order = GetTopLevelWindows();
  Impl* impl = impl_.get();
  impl_->Post([=] {
    impl->ApplyStack(win, shape, alpha, topmost);
    impl->Restack(order);
  });
}

void X11Backend::Bell(int percent) {
  Impl* impl = impl_.get();
  impl_->Post([=] { XBell(impl->dpy, percent); });
}

std::string X11Backend::DesktopWindowName(HWND top_level) const {
  const unsigned long xid = XWindowOf(top_level);
  if (xid == 0) return {};
  char name[32];
  std::snprintf(name, sizeof name, "x11:%lx", xid);
  return name;
}

unsigned long X11Backend::XWindowOf(HWND top_level) const {
  auto win = impl_->Find(top_level);
  if (!win || impl_->lost) return 0;
  std::promise<unsigned long> id;
  auto future = id.get_future();
  Impl* impl = impl_.get();
  impl->Post([&] { id.set_value(win->xid); });
  return future.get();
}

void X11Backend::Flush() {
  std::promise<void> done;
  auto future = done.get_future();
  Impl* impl = impl_.get();
  if (impl->lost) return;
  // The painting threads' small puts: a round trip of their own connection, when any went out
  // since the last one.
  if (impl->push_dpy && impl->Processed(impl->push_dpy) < impl->SentLast(impl->push_dpy))
    XSync(impl->push_dpy, False);
  // With nothing in the backend thread's hands, the round trip is made here: two thread
  // hand-offs fewer; none at all when no request went out since the last one and nothing the
  // server sent waits to be read. Events it brings in still go to the backend thread below (the
  // round trip has read all that came before its answer into Xlib's queue).
  if (impl->Idle()) {
    if (impl->SentLast(impl->dpy) == impl->Synced() && !impl->Unread()) return;
    impl->SyncMain();
    if (impl->lost || (XEventsQueued(impl->dpy, QueuedAlready) == 0 && impl->Idle())) return;
  }
  impl->Post([&] {
    // The round trip reads every event sent before its answer.
    impl->SyncMain();
    TakeXEvents(
        impl->dpy,
        [impl](XEvent& ev) {
          if (!impl->lost) impl->Handle(ev);
        },
        XQueue::kAlready);
    done.set_value();
  });
  future.get();
}

bool X11Backend::UsesShm() const { return impl_->shm; }

bool X11Backend::SetClipboard(std::wstring_view text) {
  {
    std::lock_guard<std::mutex> lock(impl_->clipboard_mutex);
    impl_->clipboard_text = base::WideToUtf8(text);
  }
  Impl* impl = impl_.get();
  impl_->Post([impl] {
    XSetSelectionOwner(impl->dpy, impl->clipboard, impl->selection_window, CurrentTime);
  });
  return true;
}

std::optional<std::wstring> X11Backend::GetClipboard() {
  // Always asked of the X server, also when this program owns the selection, so the text is
  // the one every other program would paste.
  auto answer = std::make_shared<std::promise<std::string>>();
  auto future = answer->get_future();
  Impl* impl = impl_.get();
  impl_->Post([impl, answer] {
    impl->conversions.push_back(answer);
    XConvertSelection(impl->dpy, impl->clipboard, impl->utf8, impl->selection_property,
                      impl->selection_window, CurrentTime);
  });
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::wstring();
  return base::Utf8ToWide(future.get());
}

std::unique_ptr<WindowBackend> OpenDisplayBackend(int headless_width, int headless_height) {
  if (getenv("DISPLAY") && *getenv("DISPLAY")) {
    if (auto x11 = X11Backend::Open()) return x11;
  }
  return std::make_unique<HeadlessScreen>(headless_width, headless_height);
}

}  // namespace beamora::ui
