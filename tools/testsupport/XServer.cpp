/*
 * Starts a private X server for a test, optionally with openbox as its window manager, and opens
 * test windows on the current DISPLAY that are shaped through EWMH properties and client messages.
 * XServer::Start brings up Xvfb and, when asked, spawns openbox with its home, configuration and
 * cache under the server's own folder, returning true only once openbox manages a probe window.
 * TestWindow sets its hints before mapping, then polls the root's and its own properties through
 * Longs and WaitFor until the window manager has taken it in.
 */
#include "XServer.h"

#include <X11/Xlib.h>
// Xlib after gtest: its macros would break gtest's headers.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "beamora/ui/XEventWait.h"

namespace beamora::test {

using beamora::base::Process;
using beamora::base::SpawnOptions;
using beamora::base::StdioTarget;

namespace {

// Reads a 32-bit property of up to 1024 items, which Xlib hands over as one unsigned long each; a
// missing property, or one of another type or format, gives an empty vector.
std::vector<unsigned long> Longs(Display* display, Window window, const char* name, Atom type) {
  std::vector<unsigned long> values;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                         &actual, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    values.assign(longs, longs + count);
  }
  if (data) XFree(data);
  return values;
}

// Swallows X errors so that a failed request during probing does not reach Xlib's default handler,
// which ends the process; the handler is set for the whole process, not just this connection.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Polls every 20 ms and checks once more after the deadline has passed, so a condition that turns
// true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

XServer::~XServer() {
  // Ends openbox and waits for it, so no window manager process outlives the server object.
  if (wm_.running()) {
    wm_.Terminate();
    wm_.Wait();
  }
}

bool XServer::Start(int width, int height, bool window_manager, std::string* why) {
  if (window_manager && access("/usr/bin/openbox", X_OK) != 0) {
    *why = "openbox is not installed";
    return false;
  }
  xvfb_ =
      std::make_unique<XvfbServer>(std::to_string(width) + "x" + std::to_string(height) + "x24");
  if (!xvfb_->ok()) {
    *why = xvfb_->error();
    return false;
  }
  const std::string& name_ = xvfb_->display();
  if (!window_manager) return true;

  SpawnOptions options;
  options.search_path = true;
  options.stdin_to = StdioTarget::Null();
  options.stderr_to = StdioTarget::Null();
  options.stdout_to = StdioTarget::Null();
  const std::string root = dir_.path().string();
  // Run through env so that openbox connects to the new display and keeps its configuration and
  // cache under the server's folder rather than the user's home.
  wm_ = Process::Spawn({"env", "HOME=" + root, "XDG_CONFIG_HOME=" + root, "XDG_CACHE_HOME=" + root,
                        "DISPLAY=" + name_, "openbox"},
                       options);
  Display* display = XOpenDisplay(name_.c_str());
  if (!display) {
    *why = "cannot open the new display";
    return false;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window rootw = DefaultRootWindow(display);
  // Ready once it manages a new window: its hints appear before it takes map requests.
  bool ready = false;
  const auto wm_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Each round maps a fresh 10x10 probe and gives it one second to appear in _NET_CLIENT_LIST;
  // rounds go on for up to 20 s and stop early if openbox exits.
  while (!ready && std::chrono::steady_clock::now() < wm_deadline && wm_.running()) {
    const Window probe = XCreateSimpleWindow(display, rootw, 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    XSync(display, False);
    ready = WaitFor(
        [&] {
          for (unsigned long w : Longs(display, rootw, "_NET_CLIENT_LIST", XA_WINDOW)) {
            if (w == probe) return true;
          }
          return false;
        },
        1000);
    XDestroyWindow(display, probe);
    XSync(display, False);
  }
  XCloseDisplay(display);
  if (!ready) *why = "openbox did not come up";
  return ready;
}

TestWindow::TestWindow(const Options& options) {
  display_ = XOpenDisplay(nullptr);
  if (!display_) return;
  const int screen = DefaultScreen(display_);
  window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0,
                                static_cast<unsigned>(options.width),
                                static_cast<unsigned>(options.height), 0,
                                BlackPixel(display_, screen), WhitePixel(display_, screen));
  std::string res_name = options.class_name;
  // XClassHint takes writable strings, so the instance name points into a local copy of the class
  // name.
  XClassHint hint{res_name.data(), const_cast<char*>(options.class_name.c_str())};
  XSetClassHint(display_, window_, &hint);
  XStoreName(display_, window_, options.title.c_str());
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                  XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(options.title.data()),
                  static_cast<int>(options.title.size()));
  Atom protocols = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display_, window_, &protocols, 1);
  std::vector<Atom> states;
  if (options.fullscreen)
    states.push_back(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
  if (options.maximized) {
    states.push_back(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    states.push_back(XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  }
  if (!states.empty()) {
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(states.data()),
                    static_cast<int>(states.size()));
  }
  if (options.panel_height > 0) {
    const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock), 1);
    // Reserves panel_height rows at the bottom of the screen across x 0 to width-1. With
    // panel_height 30 and width 800, the bottom strut is 30 and spans 0..799; _NET_WM_STRUT gets
    // only the first four values.
    const long strut[12] = {0, 0, 0, options.panel_height, 0, 0, 0, 0, 0, 0, 0, options.width - 1};
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(strut),
                    12);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STRUT", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
  }
  XSelectInput(display_, window_, StructureNotifyMask);
  XMapWindow(display_, window_);
  XSync(display_, False);
  const Window root = RootWindow(display_, screen);
  if (options.panel_height > 0) {
    // A panel is in place once the work area leaves its room.
    WaitFor([&] {
      const auto area = Longs(display_, root, "_NET_WORKAREA", XA_CARDINAL);
      // Index 3 of _NET_WORKAREA is the height of the first work area. On a 1024-row screen with a
      // 30-row panel, the wait ends once that height is 994 or less.
      return area.size() >= 4 &&
             static_cast<int>(area[3]) <= DisplayHeight(display_, screen) - options.panel_height;
    });
    // A panel skips the managed-window wait and the state requests below.
    return;
  }
  // Managed once the window manager lists it and has given it its frame.
  WaitFor([&] {
    bool listed = false;
    for (unsigned long w : Longs(display_, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
      listed |= w == window_;
    }
    return listed && Longs(display_, window_, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
  });
  // A busy window manager sometimes manages the window without the states it was mapped with;
  // they are then asked for as a running program would.
  std::vector<const char*> wanted;
  if (options.fullscreen) wanted.push_back("_NET_WM_STATE_FULLSCREEN");
  if (options.maximized) {
    wanted.push_back("_NET_WM_STATE_MAXIMIZED_VERT");
    wanted.push_back("_NET_WM_STATE_MAXIMIZED_HORZ");
  }
  for (const char* state : wanted) {
    // Asks only for a state that is still missing, then waits for it to show whether or not it had
    // to be asked for.
    if (!HasState(state)) SetState(true, state);
    WaitFor([&] { return HasState(state); });
  }
}

TestWindow::~TestWindow() {
  if (!display_) return;
  Destroy();
  XCloseDisplay(display_);
}

void TestWindow::Destroy() {
  if (!window_) return;
  XDestroyWindow(display_, window_);
  XSync(display_, False);
  window_ = 0;
}

bool TestWindow::HasState(const char* state) {
  const Atom wanted = XInternAtom(display_, state, False);
  for (unsigned long atom : Longs(display_, window_, "_NET_WM_STATE", XA_ATOM)) {
    if (atom == wanted) return true;
  }
  return false;
}

void TestWindow::SetState(bool add, const char* state) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window_;
  event.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  // Per EWMH, l[0] of 1 adds and 0 removes, l[1] names the state, l[2] stays 0 for no second
  // state, and l[3] of 1 marks the request as coming from a normal application.
  event.xclient.data.l[0] = add ? 1 : 0;
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, state, False));
  event.xclient.data.l[3] = 1;
  // Sent to the root with the substructure masks, where the window manager listens, rather than to
  // the window itself.
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display_);
}

std::vector<long> TestWindow::FrameExtents() {
  std::vector<long> extents;
  for (unsigned long v : Longs(display_, window_, "_NET_FRAME_EXTENTS", XA_CARDINAL)) {
    extents.push_back(static_cast<long>(v));
  }
  return extents;
}

std::vector<int> TestWindow::Geometry() {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, window_, &attributes)) return {};
  int x = 0, y = 0;
  Window child = 0;
  // Translates the window's own origin to root coordinates, so x and y are where the client area
  // starts, inside any frame.
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

bool TestWindow::DeleteRequested() {
  XSync(display_, False);  // everything the server did before now is in the queue
  const Atom delete_window = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  beamora::ui::TakeXEvents(
      display_,
      [&](const XEvent& event) {
        // Only the first data item is compared with WM_DELETE_WINDOW, and the flag stays set once
        // seen, so later calls keep reporting true.
        if (event.type == ClientMessage &&
            static_cast<Atom>(event.xclient.data.l[0]) == delete_window) {
          delete_requested_ = true;
        }
      },
      beamora::ui::XQueue::kAlready);
  return delete_requested_;
}

}  // namespace beamora::test
