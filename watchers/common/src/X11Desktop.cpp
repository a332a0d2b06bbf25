/*
 * Wraps one Xlib connection to the default display behind queries and commands on top-level
 * windows: finding them by class and title, reading their frame-inclusive rectangles, monitors and
 * decoration state, and asking the window manager to change state, move, resize or close them.
 * Open makes the connection and registers it with the shared X error tracking; the destructor
 * either closes it or, once the server has gone, closes only its socket and parks the Display.
 * Property reads go through CardinalProperty and Intern, and state requests go through
 * SendRootMessage as client messages to the root window. MoveResize blocks, waiting up to half a
 * second for the window manager's placement.
 */
#include "beamora/watchers/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "beamora/ui/XErrors.h"
#include "beamora/ui/XEventWait.h"

namespace beamora::watchers {
namespace {

// How long MoveResize waits for the window manager to place a window.
constexpr std::chrono::milliseconds kPlacementWait{500};

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr unsigned long kMotifHintsDecorations = 2;

// Each edge is clamped to the inner one of the two rectangles; an empty or edge-only overlap gives
// nullopt. Example: (0,0,100,100) and (50,50,200,200) give (50,50,100,100), while (0,0,100,100)
// and (100,0,200,100) give left 100 = right 100, so nullopt.
std::optional<Rect> Intersection(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return std::nullopt;
  return r;
}

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::Open() {
  // Xlib is thread-safe from 1.8 on by itself; older versions need this before the first call.
  static std::once_flag threads;
  std::call_once(threads, [] { XInitThreads(); });
  // XOpenDisplay(nullptr) uses the DISPLAY environment variable; when no connection can be made
  // the caller gets a null pointer instead of an object.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  ui::WatchXErrors(display);
  return std::unique_ptr<X11Desktop>(new X11Desktop(display));
}

// root_ is the default screen's root window; every root property read, tree query and client
// message here goes through it.
X11Desktop::X11Desktop(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
  // Without this Xlib ends the whole host when the server goes away.
  XSetIOErrorExitHandler(display_, OnConnectionLost, this);
}

// Only sets lost_, so later calls learn through connected() that the connection is gone without
// issuing further requests.
void X11Desktop::OnConnectionLost(Display*, void* self) {
  static_cast<X11Desktop*>(self)->lost_ = true;
}

X11Desktop::~X11Desktop() {
  // connected() is used rather than lost_ alone, so a socket that has reached end of file also
  // takes the parking path.
  if (connected()) {
    ui::CloseWatchedXDisplay(display_);
  } else {
    // Xlib cannot close a connection whose server has gone without taking the I/O error path
    // again; its socket is closed and its memory kept to the end of the process.
    close(ConnectionNumber(display_));
    // Heap-allocated and never freed, so the vector is not destroyed at exit and the parked
    // Display pointers stay reachable for the rest of the process.
    static std::vector<Display*>* lost = new std::vector<Display*>;
    // Destructors may run on different threads, so pushes onto the shared vector are serialised.
    static std::mutex lost_mutex;
    std::lock_guard lock(lost_mutex);
    lost->push_back(display_);
    ui::ForgetXErrors(display_);
  }
}

// Peeks one byte without blocking or consuming it, so Xlib's own reads are undisturbed. recv
// returning 0 means the server closed the socket; EAGAIN, EWOULDBLOCK and EINTR only mean nothing
// is waiting, and any other error counts as lost. Once lost_ is set it stays set.
bool X11Desktop::connected() {
  if (lost_) return false;
  char byte;
  const ssize_t n = recv(ConnectionNumber(display_), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    lost_ = true;
  }
  return !lost_;
}

unsigned long X11Desktop::Sync() {
  // Waits until the server has processed every queued request, so errors they cause are reported
  // before the count is read.
  XSync(display_, False);
  return ui::XErrorCount(display_);
}

// only_if_exists is False, so an unknown name is created on the server instead of giving None.
Atom X11Desktop::Intern(const char* name) { return XInternAtom(display_, name, False); }

// Returns the property's 32-bit items, or nothing when it is missing, of another type or not
// format 32; items beyond the first 4096 are ignored. Xlib stores format-32 data as C longs, so
// count is an item count and each item is a long, not four bytes.
std::vector<unsigned long> X11Desktop::CardinalProperty(Window window, const char* name,
                                                        Atom type) {
  std::vector<unsigned long> values;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, window, Intern(name), 0, 4096, False, type, &actual, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);  // Xlib hands out longs
    values.assign(longs, longs + count);
  }
  // Freed on every path where Xlib returned a buffer, including those whose data was rejected.
  if (data) XFree(data);
  return values;
}

// Prefers the window manager's _NET_CLIENT_LIST; only when it is absent or empty does it fall back
// to the root's direct children, which can include unmapped windows and, under a reparenting
// window manager, frame windows.
std::vector<Window> X11Desktop::ClientWindows() {
  std::vector<Window> windows;
  for (unsigned long w : CardinalProperty(root_, "_NET_CLIENT_LIST", XA_WINDOW)) {
    windows.push_back(static_cast<Window>(w));
  }
  if (!windows.empty()) return windows;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, root_, &root, &parent, &children, &count) && children) {
    windows.assign(children, children + count);
  }
  if (children) XFree(children);
  return windows;
}

// Class and title must both match exactly, letter case included; the first match in list order
// wins and 0 means none.
Window X11Desktop::FindWindow(const std::string& class_name, const std::string& title) {
  for (Window window : ClientWindows()) {
    // ClassName returns res_class, the second string of WM_CLASS, not the instance name.
    if (ClassName(window) == class_name && Title(window) == title) return window;
  }
  return 0;
}

Window X11Desktop::ActiveWindow() {
  std::vector<unsigned long> active = CardinalProperty(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active.empty() ? 0 : static_cast<Window>(active[0]);
}

// A destroyed or unknown window makes XGetWindowAttributes return 0, so this doubles as an
// existence test.
bool X11Desktop::IsWindow(Window window) {
  if (window == 0) return false;
  XWindowAttributes attributes;
  return XGetWindowAttributes(display_, window, &attributes) != 0;
}

// Empty when the window is 0 or has no WM_CLASS; both hint strings are freed because XGetClassHint
// allocates each.
std::string X11Desktop::ClassName(Window window) {
  XClassHint hint{};
  std::string name;
  if (window && XGetClassHint(display_, window, &hint)) {
    if (hint.res_class) name = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return name;
}

// Prefers the UTF-8 _NET_WM_NAME, read up to 1024 32-bit units (4096 bytes), and falls back to
// WM_NAME through XFetchName when that is missing or empty; the fallback's bytes are kept without
// conversion.
std::string X11Desktop::Title(Window window) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display_, window, Intern("_NET_WM_NAME"), 0, 1024, False,
                         Intern("UTF8_STRING"), &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  if (!title.empty()) return title;
  char* name = nullptr;
  if (XFetchName(display_, window, &name) && name) {
    title = name;
    XFree(name);
  }
  return title;
}

// Gives the outer rectangle in root coordinates: client origin translated to the root, inner size,
// then widened by the published frame extents. Example: a client at (10,30) sized 800x600 with
// extents left 2, right 2, top 28, bottom 2 gives (8,2,812,632).
std::optional<Rect> X11Desktop::WindowRect(Window window) {
  XWindowAttributes attributes;
  if (window == 0 || !XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // Translation is used because attributes.x and y are relative to the parent, which under a
  // reparenting window manager is the frame.
  if (!XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child)) return std::nullopt;
  Rect rect{x, y, x + attributes.width, y + attributes.height};
  const std::vector<unsigned long> frame =
      CardinalProperty(window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (frame.size() == 4) {  // left, right, top, bottom
    rect.left -= static_cast<int>(frame[0]);
    rect.right += static_cast<int>(frame[1]);
    rect.top -= static_cast<int>(frame[2]);
    rect.bottom += static_cast<int>(frame[3]);
  }
  return rect;
}

// Lists active RandR monitors with the primary moved to the front; without RandR or with none
// reported, the whole default screen is the only entry. The result is never empty, which
// ScreenWidth and ScreenHeight rely on.
std::vector<Rect> X11Desktop::Monitors() {
  std::vector<Rect> monitors;
  int count = 0;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display_, &event_base, &error_base)) {
    XRRMonitorInfo* info = XRRGetMonitors(display_, root_, True, &count);
    for (int i = 0; info && i < count; ++i) {
      const Rect rect{info[i].x, info[i].y, info[i].x + info[i].width, info[i].y + info[i].height};
      // The primary monitor first, as the screen metrics describe it.
      if (info[i].primary) {
        monitors.insert(monitors.begin(), rect);
      } else {
        monitors.push_back(rect);
      }
    }
    if (info) XRRFreeMonitors(info);
  }
  if (monitors.empty()) {
    const int screen = DefaultScreen(display_);
    monitors.push_back({0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)});
  }
  return monitors;
}

// Picks the monitor sharing the largest area with rect; a tie keeps the earlier monitor because
// only a strictly larger area replaces it. Example: on (0,0,1024,768) and (1024,0,2048,768), rect
// (900,0,1300,100) overlaps 124x100 = 12400 and 276x100 = 27600, so the second wins.
std::optional<Rect> X11Desktop::MonitorFromRect(const Rect& rect) {
  std::optional<Rect> best;
  long best_area = 0;
  for (const Rect& monitor : Monitors()) {
    if (std::optional<Rect> common = Intersection(rect, monitor)) {
      const long area = static_cast<long>(common->width()) * common->height();
      if (area > best_area) {
        best_area = area;
        best = monitor;
      }
    }
  }
  return best;
}

// Size of the first entry, the primary monitor when RandR names one, not of the whole X screen.
int X11Desktop::ScreenWidth() { return Monitors().front().width(); }
int X11Desktop::ScreenHeight() { return Monitors().front().height(); }

// Visible needs the window mapped and viewable; maximised needs both EWMH maximised states; an
// unreadable window gives 0.
uint32_t X11Desktop::Style(Window window) {
  uint32_t style = 0;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window, &attributes)) return 0;
  if (attributes.map_state == IsViewable) style |= kStyleVisible;
  const std::vector<unsigned long> motif =
      CardinalProperty(window, "_MOTIF_WM_HINTS", Intern("_MOTIF_WM_HINTS"));
  // Fields are flags, functions, decorations: the window counts as undecorated only when the
  // decorations flag is set and field 2 is zero.
  const bool decorated = motif.size() < 3 || !(motif[0] & kMotifHintsDecorations) || motif[2] != 0;
  if (decorated) style |= kStyleCaption;
  if (HasState(window, "_NET_WM_STATE_MAXIMIZED_VERT") &&
      HasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ")) {
    style |= kStyleMaximize;
  }
  return style;
}

// Flags say only decorations matter; decorations is 1 only when every bit of kStyleCaption is set
// in style, and all other style bits are ignored. Format 32 takes the long array as Xlib expects.
void X11Desktop::SetStyle(Window window, uint32_t style) {
  const long hints[5] = {static_cast<long>(kMotifHintsDecorations), 0,
                         (style & kStyleCaption) == kStyleCaption ? 1 : 0, 0, 0};
  const Atom motif = Intern("_MOTIF_WM_HINTS");
  XChangeProperty(display_, window, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints), 5);
  XFlush(display_);
}

// Each call reads the whole _NET_WM_STATE list again, so Style's two checks cost two reads.
bool X11Desktop::HasState(Window window, const char* state) {
  const Atom wanted = Intern(state);
  for (unsigned long atom : CardinalProperty(window, "_NET_WM_STATE", XA_ATOM)) {
    if (atom == wanted) return true;
  }
  return false;
}

// Sent to the root with both substructure masks, the way the window manager receives such
// requests; unused data slots stay zero from the value-initialised event.
void X11Desktop::SendRootMessage(Window window, const char* type, long l0, long l1, long l2,
                                 long l3) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = Intern(type);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

// Data: action (1 add, 0 remove), up to two state atoms, source; a null state2 sends 0 as the
// second atom.
void X11Desktop::ChangeState(Window window, bool add, const char* state1, const char* state2) {
  // Source indication 1: a normal application.
  SendRootMessage(window, "_NET_WM_STATE", add ? 1 : 0, static_cast<long>(Intern(state1)),
                  state2 ? static_cast<long>(Intern(state2)) : 0, 1);
}

// Leaves fullscreen first, then both maximised states; the requests are only flushed, so the
// window manager may apply them after this returns.
void X11Desktop::Restore(Window window) {
  ChangeState(window, false, "_NET_WM_STATE_FULLSCREEN");
  ChangeState(window, false, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Sizes below 1 are sent as 1, which X requires, but the loop compares against the values passed.
// It ends when the frame rectangle equals the request, the window is gone, the deadline passes or
// the wait reports anything but events.
void X11Desktop::MoveResize(Window window, int x, int y, int width, int height) {
  XMapWindow(display_, window);
  XMoveResizeWindow(display_, window, x, y, static_cast<unsigned>(std::max(width, 1)),
                    static_cast<unsigned>(std::max(height, 1)));
  // SetWindowPos returns with the window in place; here the window manager places it a moment
  // later, so wait for that (bounded: it may also refuse). Its move or resize reaches us as a
  // ConfigureNotify (real or synthetic) and its new frame as a property change: the rectangle is
  // read again after each, never on a clock.
  XSelectInput(display_, window, StructureNotifyMask | PropertyChangeMask);
  // Makes the event selection take effect before the first read, so a ConfigureNotify sent after
  // it is not missed.
  XSync(display_, False);
  const Rect wanted{x, y, x + width, y + height};
  const auto deadline = std::chrono::steady_clock::now() + kPlacementWait;
  for (;;) {
    const std::optional<Rect> rect = WindowRect(window);
    if (!rect || *rect == wanted) break;
    // Rounded up so a remaining fraction of a millisecond still waits 1 ms rather than ending the
    // loop.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        beamora::ui::WaitForXEvents(display_, static_cast<int>(left.count())) !=
            beamora::ui::XWait::kEvents) {
      break;
    }
    DropEvents();
  }
  // Another program's window: its events are ours only for this wait.
  XSelectInput(display_, window, NoEventMask);
  // Syncing and draining after deselecting keeps events already queued for this window from
  // reaching later readers of the connection.
  XSync(display_, False);
  DropEvents();
}

void X11Desktop::DropEvents() {
  // A broken connection has nothing to read; asking Xlib would take its I/O error path again.
  if (!connected()) return;
  beamora::ui::TakeXEvents(display_, [](const XEvent&) {});
}

// Maps, asks for both maximised states, then for activation with source 1 and CurrentTime as
// timestamp.
void X11Desktop::ShowMaximized(Window window) {
  XMapWindow(display_, window);
  ChangeState(window, true, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  SendRootMessage(window, "_NET_ACTIVE_WINDOW", 1, CurrentTime);
}

// Sends WM_DELETE_WINDOW straight to the window with an empty event mask, which X delivers to the
// window's owner; the client decides whether to close, and one not taking part in WM_DELETE_WINDOW
// ignores it.
void X11Desktop::Close(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = Intern("WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(Intern("WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

}  // namespace beamora::watchers
