// The X11 backend on X servers of the test's own: pointer grabs for the capture, titles and
// styles changed after creation, window-manager moves, partial pushes and other visuals. The
// server is read back through a connection of the test's own, xprop and xdotool.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "UiTestSupport.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::ui {
namespace {

using beamora::test::RunProgram;
using test::HeapInUse;

constexpr auto kWait = std::chrono::seconds(10);

bool PumpUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpAllMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string Num(long v) { return std::to_string(v); }
uint32_t Rgb(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}

// The test's own connection: pixels decoded through the visual's masks, grabs, drawing.
class Probe {
 public:
  explicit Probe(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Probe() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  Display* dpy() const { return dpy_; }

  // 0xRRGGBB with each channel widened to 8 bits.
  uint32_t Pixel(int x, int y) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xFFFFFFFF;
    const unsigned long p = XGetPixel(img, 0, 0);
    const uint32_t rgb = (Widen(p, img->red_mask) << 16) | (Widen(p, img->green_mask) << 8) |
                         Widen(p, img->blue_mask);
    XDestroyImage(img);
    return rgb;
  }
  // Whether another client could grab the pointer now (it is ungrabbed again at once).
  bool PointerFree() {
    const int r = XGrabPointer(dpy_, DefaultRootWindow(dpy_), False, ButtonPressMask, GrabModeAsync,
                               GrabModeAsync, 0, 0, CurrentTime);
    if (r == GrabSuccess) XUngrabPointer(dpy_, CurrentTime);
    XSync(dpy_, False);
    return r == GrabSuccess;
  }
  void Fill(unsigned long xid, int x, int y, int w, int h, unsigned long pixel) {
    GC gc = XCreateGC(dpy_, xid, 0, nullptr);
    XSetForeground(dpy_, gc, pixel);
    XFillRectangle(dpy_, xid, gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }
  // The window's place in root coordinates.
  RECT Place(unsigned long xid) {
    XWindowAttributes a{};
    Window child;
    int x = 0, y = 0;
    XGetWindowAttributes(dpy_, xid, &a);
    XTranslateCoordinates(dpy_, xid, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return RECT{x, y, x + a.width, y + a.height};
  }
  bool OverrideRedirect(unsigned long xid) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, xid, &a);
    return a.override_redirect;
  }

 private:
  static uint32_t Widen(unsigned long p, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0, bits = 0;
    while (!((mask >> shift) & 1)) ++shift;
    while ((mask >> (shift + bits)) & 1) ++bits;
    const unsigned long v = (p & mask) >> shift;
    const unsigned long max = (1UL << bits) - 1;
    return static_cast<uint32_t>((v * 255 + max / 2) / max);
  }
  Display* dpy_;
};

// A top-level window that paints its client area in four coloured quarters.
constexpr COLORREF kQuarters[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255),
                                   RGB(200, 120, 40)};

struct Painted {
  explicit Painted(const RECT& rect, uint32_t ex_style = 0) {
    test::TestWindow::Register();
    window.emplace(L"painted", L"UiTestWindow", WS_POPUP, rect, nullptr, ex_style);
    window->SetHandler([this](UINT message, WPARAM, LPARAM, LRESULT* result) {
      if (message != WM_PAINT) return false;
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(window->hwnd, &ps);
      RECT rc;
      GetClientRect(window->hwnd, &rc);
      const int mx = rc.right / 2, my = rc.bottom / 2;
      FillSolidRect(hdc, RECT{0, 0, mx, my}, kQuarters[0]);
      FillSolidRect(hdc, RECT{mx, 0, rc.right, my}, kQuarters[1]);
      FillSolidRect(hdc, RECT{0, my, mx, rc.bottom}, kQuarters[2]);
      FillSolidRect(hdc, RECT{mx, my, rc.right, rc.bottom}, kQuarters[3]);
      EndPaint(window->hwnd, &ps);
      ++paints;
      *result = 0;
      return true;
    });
  }
  HWND hwnd() const { return window->hwnd; }
  std::optional<test::TestWindow> window;
  int paints = 0;
};

class BackendX11Test : public ::testing::Test {
 protected:
  // A plain Xvfb of the test's own; false (test skipped) when it cannot start.
  bool StartXvfb() {
    xvfb_ = std::make_unique<beamora::test::XvfbServer>("800x600x24");
    if (!xvfb_->ok()) return false;
    Open(xvfb_->display());
    return true;
  }
  // Opens the backend on a display.
  void Open(const std::string& display) {
    backend_ = X11Backend::Open(display.c_str());
    ASSERT_TRUE(backend_);
    SetWindowBackend(backend_.get());
    probe_.emplace(display);
    ASSERT_TRUE(probe_->ok());
  }
  void TearDown() override {
    window_.reset();
    if (backend_) {
      SetWindowBackend(nullptr);
      backend_.reset();
    }
    probe_.reset();
  }
  // Shows a painted window and waits until it is on the screen.
  void Show(const RECT& rect, uint32_t ex_style = 0) {
    window_.emplace(rect, ex_style);
    ASSERT_TRUE(window_->hwnd());
    ShowWindow(window_->hwnd(), SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] {
      backend_->Flush();
      const unsigned long xid = backend_->XWindowOf(window_->hwnd());
      if (!xid) return false;
      XWindowAttributes a{};
      return XGetWindowAttributes(probe_->dpy(), xid, &a) && a.map_state == IsViewable &&
             window_->paints > 0;
    }));
    Settle();
  }
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      PumpAllMessages();
      backend_->Flush();
    }
  }
  unsigned long Xid() { return backend_->XWindowOf(window_->hwnd()); }
  // xprop prints UTF-8 text as it is only in a UTF-8 locale (else as octal escapes); C.UTF-8 is
  // there on every Debian system, whatever the user's locale.
  std::string Prop(const std::string& name) { return Prop(Xid(), name); }
  std::string Prop(unsigned long xid, const std::string& name) {
    return RunProgram({"env", "LC_ALL=C.UTF-8", "xprop", "-id", Num(static_cast<long>(xid)), name});
  }

  // The servers outlive the connections to them.
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  beamora::test::XServer server_;
  std::unique_ptr<X11Backend> backend_;
  std::optional<Probe> probe_;
  std::optional<Painted> window_;
};

TEST_F(BackendX11Test, TheCaptureGrabsThePointerSoMovesOffEveryWindowStillArrive) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{100, 100, 300, 200});
  EXPECT_TRUE(probe_->PointerFree());

  SetCapture(window_->hwnd());
  ASSERT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return !probe_->PointerFree();
  })) << "no pointer grab while the capture is held";
  // Far from the window, over the bare desktop, no button held.
  window_->window->ClearLog();
  RunProgram({"xdotool", "mousemove", "600", "500"});
  ASSERT_TRUE(PumpUntil([&] {
    for (const MSG& m : window_->window->Log())
      if (m.message == WM_MOUSEMOVE && GET_X_LPARAM(m.lParam) == 500 &&
          GET_Y_LPARAM(m.lParam) == 400)
        return true;
    return false;
  })) << "the move off the window did not reach the capture";

  ReleaseCapture();
  EXPECT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return probe_->PointerFree();
  })) << "the grab outlived the capture";
}

// The server reports no moves over the bare desktop or another program's window: the leave of
// a window is how a control at its edge learns that the mouse has gone. A window closing under
// a still mouse uncovers the one beneath, which learns where the mouse is.
TEST_F(BackendX11Test, TheMouseGoingOffOrAWindowClosingOverItIsTold) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{100, 100, 300, 200});
  const auto got = [&](UINT message, int x, int y) {
    for (const MSG& m : window_->window->Log())
      if (m.message == message && (message == WM_MOUSELEAVE ||
                                   (GET_X_LPARAM(m.lParam) == x && GET_Y_LPARAM(m.lParam) == y)))
        return true;
    return false;
  };
  RunProgram({"xdotool", "mousemove", "150", "150"});
  ASSERT_TRUE(PumpUntil([&] { return got(WM_MOUSEMOVE, 50, 50); }));
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = window_->hwnd();
  ASSERT_TRUE(TrackMouseEvent(&tme));
  RunProgram({"xdotool", "mousemove", "600", "500"});
  EXPECT_TRUE(PumpUntil([&] { return got(WM_MOUSELEAVE, 0, 0); }))
      << "the mouse went to the desktop unnoticed";

  RunProgram({"xdotool", "mousemove", "150", "150"});
  ASSERT_TRUE(PumpUntil([&] { return got(WM_MOUSEMOVE, 50, 50); }));
  {
    Painted front(RECT{120, 120, 200, 180});
    ShowWindow(front.hwnd(), SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] {
      backend_->Flush();
      for (const MSG& m : front.window->Log())
        if (m.message == WM_MOUSEMOVE) return true;
      return false;
    })) << "the window opened under the mouse did not learn of it";
    window_->window->ClearLog();
  }
  EXPECT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return got(WM_MOUSEMOVE, 50, 50);
  })) << "the window beneath did not learn where the mouse is";
}

// A window shown without activation (the tip window parked beside an open menu, a tip itself)
// leaves the keyboard focus where it was: it never had the focus, so its own going hands none on,
// and a window manager is asked not to focus it either.
TEST_F(BackendX11Test, AWindowShownWithoutActivationLeavesTheKeyboardFocusWhereItWas) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{100, 100, 300, 200});
  const auto focus = [&] {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(probe_->dpy(), &w, &revert);
    return static_cast<unsigned long>(w);
  };
  ASSERT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return focus() == Xid();
  })) << "a window shown with SW_SHOW did not get the focus";
  const auto user_time = [&](unsigned long xid) { return Prop(xid, "_NET_WM_USER_TIME"); };
  struct Way {
    const char* name;
    void (*show)(HWND);
  };
  const Way ways[] = {
      {"SW_SHOWNA", [](HWND h) { ShowWindow(h, SW_SHOWNA); }},
      {"SW_SHOWNOACTIVATE", [](HWND h) { ShowWindow(h, SW_SHOWNOACTIVATE); }},
      {"SWP_NOACTIVATE | SWP_SHOWWINDOW",
       [](HWND h) { SetWindowPos(h, HWND_TOP, 0, 2000, 1, 1, SWP_NOACTIVATE | SWP_SHOWWINDOW); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Painted quiet(RECT{400, 100, 500, 200});
    way.show(quiet.hwnd());
    // A window shown after it with activation takes the focus, and gives it back as it hides to
    // the window that had it before. Its focus also shows that the backend has seen the quiet
    // window mapped: the server reports maps in the order they were asked for.
    Painted loud(RECT{100, 300, 200, 400});
    ShowWindow(loud.hwnd(), SW_SHOW);
    const unsigned long loud_xid = backend_->XWindowOf(loud.hwnd());
    const unsigned long quiet_xid = backend_->XWindowOf(quiet.hwnd());
    ASSERT_TRUE(PumpUntil([&] {
      backend_->Flush();
      return focus() == loud_xid;
    })) << "the window shown after it did not get the focus";
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(probe_->dpy(), quiet_xid, &a));
    ASSERT_EQ(a.map_state, IsViewable) << "the window shown without activation is not shown";
    EXPECT_NE(user_time(quiet_xid).find("= 0"), std::string::npos) << user_time(quiet_xid);
    EXPECT_EQ(user_time(loud_xid).find("= 0"), std::string::npos) << user_time(loud_xid);

    ShowWindow(loud.hwnd(), SW_HIDE);
    ASSERT_TRUE(PumpUntil([&] {
      backend_->Flush();
      return focus() == Xid() || focus() == quiet_xid;
    })) << "the focus went to neither window";
    EXPECT_EQ(focus(), Xid()) << "the focus went to the window shown without activation";
  }
}

TEST_F(BackendX11Test, TitleAndStyleChangesAfterCreationReachTheServer) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{50, 50, 250, 150});
  ASSERT_FALSE(probe_->OverrideRedirect(Xid()));

  struct Case {
    const char* name;
    std::function<void(HWND)> change;
    std::string property;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"title", [](HWND h) { SetWindowText(h, L"Zweiter Titel \u00e4"); }, "_NET_WM_NAME",
       "\"Zweiter Titel \xc3\xa4\""},
      {"legacy title", [](HWND h) { SetWindowText(h, L"Plain"); }, "WM_NAME", "\"Plain\""},
      {"tool window",
       [](HWND h) {
         SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
       },
       "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_UTILITY"},
      {"topmost",
       [](HWND h) {
         SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_TOPMOST);
       },
       "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"},
      {"frameless hints kept", [](HWND h) { SetWindowLongPtr(h, GWL_STYLE, WS_POPUP | WS_BORDER); },
       "_MOTIF_WM_HINTS", "0x2, 0x0, 0x0, 0x0, 0x0"},
      {"shape", [](HWND h) { SetWindowRgn(h, Region::RoundRect(0, 0, 201, 101, 30, 30), true); },
       "", "Window shape extents:  200x100+0+0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(window_->hwnd());
    Settle();
    const std::string seen =
        c.property.empty()
            ? RunProgram({"xwininfo", "-shape", "-id", Num(static_cast<long>(Xid()))})
            : Prop(c.property);
    EXPECT_NE(seen.find(c.expect), std::string::npos) << seen;
  }
  // A tool window is left alone by window managers, also when it became one after mapping.
  EXPECT_TRUE(probe_->OverrideRedirect(Xid()));
}

TEST_F(BackendX11Test, WindowManagerMovesAndResizesReachTheWindowCore) {
  BEAMORA_REQUIRE_XSERVER(server_, 1024, 768, true);
  Open(server_.name());
  Show(RECT{100, 100, 300, 250});
  const std::string id = Num(static_cast<long>(Xid()));
  ASSERT_TRUE(PumpUntil([&] {
    const RECT p = probe_->Place(Xid());
    RECT r;
    GetWindowRect(window_->hwnd(), &r);
    return p.left == r.left && p.top == r.top;
  })) << "the window manager's placement was not followed";

  RunProgram({"xdotool", "windowmove", id, "400", "300"});
  RunProgram({"xdotool", "windowsize", id, "260", "180"});
  RECT place{};
  ASSERT_TRUE(PumpUntil([&] {
    place = probe_->Place(Xid());
    RECT r;
    GetWindowRect(window_->hwnd(), &r);
    return place.left != 100 && place.right - place.left == 260 && r.left == place.left &&
           r.top == place.top && r.right == place.right && r.bottom == place.bottom;
  })) << "core and server disagree about the window's place";
  EXPECT_GE(window_->window->Count(WM_SIZE), 1);
  EXPECT_GE(window_->window->Count(WM_MOVE), 1);

  // Later input lands at the right client coordinates.
  window_->window->ClearLog();
  RunProgram({"xdotool", "mousemove", Num(place.left + 30), Num(place.top + 40), "click", "1"});
  ASSERT_TRUE(PumpUntil([&] { return window_->window->Count(WM_LBUTTONUP) >= 1; }));
  for (const MSG& m : window_->window->Log()) {
    if (m.message != WM_LBUTTONDOWN) continue;
    EXPECT_EQ(GET_X_LPARAM(m.lParam), 30);
    EXPECT_EQ(GET_Y_LPARAM(m.lParam), 40);
  }
  // And the resized window is painted in full again.
  ASSERT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return probe_->Pixel(place.right - 3, place.bottom - 3) == Rgb(kQuarters[3]);
  }));
}

TEST_F(BackendX11Test, APaintPushesOnlyWhatItChanged) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{100, 100, 300, 200});
  // Magenta straight onto the window behind the backend's back: only the pushed part covers it.
  probe_->Fill(Xid(), 0, 0, 200, 100, 0xFF00FF);
  const auto before = backend_->Pushes();
  RECT small{10, 10, 30, 25};
  InvalidateRect(window_->hwnd(), &small, false);
  UpdateWindow(window_->hwnd());
  Settle();
  const auto after = backend_->Pushes();
  EXPECT_EQ(after.pixels - before.pixels, 20u * 15u);
  EXPECT_EQ(probe_->Pixel(100 + 15, 100 + 15), 0xFF0000u) << "the painted part is on the screen";
  EXPECT_EQ(probe_->Pixel(100 + 150, 100 + 80), 0xFF00FFu) << "the rest was pushed again";

  // Drawn everywhere, then clipped small before the release: all that was drawn is pushed.
  HDC hdc = GetDC(window_->hwnd());
  FillSolidRect(hdc, RECT{0, 0, 200, 100}, RGB(0, 0, 255));
  HRGN small_region = CreateRectRgn(0, 0, 5, 5);
  SelectClipRgn(hdc, small_region);
  ReleaseDC(window_->hwnd(), hdc);
  DeleteObject(small_region);
  Settle();
  EXPECT_EQ(probe_->Pixel(100 + 150, 100 + 80), 0x0000FFu) << "a drawing was left off the screen";

  // Clipped before anything is drawn: only the clip is pushed, however large the drawing.
  const auto unclipped = backend_->Pushes();
  hdc = GetDC(window_->hwnd());
  HRGN strip = CreateRectRgn(40, 30, 60, 40);
  SelectClipRgn(hdc, strip);
  FillSolidRect(hdc, RECT{0, 0, 200, 100}, RGB(0, 255, 0));
  ReleaseDC(window_->hwnd(), hdc);
  DeleteObject(strip);
  Settle();
  EXPECT_EQ(backend_->Pushes().pixels - unclipped.pixels, 20u * 10u);
  EXPECT_EQ(probe_->Pixel(100 + 50, 100 + 35), 0x00FF00u) << "the clipped drawing is on the screen";
}

// Small changes are put by the painting thread itself, large ones by the backend thread through
// the shared image: painted in a row over each other, with and without a flush between them, the
// screen ends with the last paint everywhere, and an exposure shows the same pixels again.
TEST_F(BackendX11Test, SmallAndLargePushesInARowEndWithTheLastPaint) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{100, 100, 300, 200});
  const RECT small{10, 10, 40, 30}, large{0, 0, 200, 100}, beside{150, 60, 190, 90};
  const COLORREF colours[] = {RGB(250, 10, 10), RGB(10, 250, 10), RGB(10, 10, 250),
                              RGB(200, 200, 20), RGB(20, 200, 200)};
  auto paint = [&](const RECT& r, COLORREF c) {
    HDC hdc = GetDC(window_->hwnd());
    FillSolidRect(hdc, r, c);
    ReleaseDC(window_->hwnd(), hdc);
  };
  COLORREF last_small = 0, last_large = 0;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("paint " + Num(i));
    last_large = colours[i % 5];
    last_small = colours[(i + 2) % 5];
    paint(large, last_large);
    paint(small, last_small);
    paint(beside, last_large);
    if (i % 3 == 0) {
      backend_->Flush();
      EXPECT_EQ(probe_->Pixel(100 + 20, 100 + 20), Rgb(last_small));
      EXPECT_EQ(probe_->Pixel(100 + 100, 100 + 50), Rgb(last_large));
      EXPECT_EQ(probe_->Pixel(100 + 170, 100 + 75), Rgb(last_large));
    }
  }
  backend_->Flush();
  EXPECT_EQ(probe_->Pixel(100 + 20, 100 + 20), Rgb(last_small)) << "the last small paint";
  EXPECT_EQ(probe_->Pixel(100 + 100, 100 + 50), Rgb(last_large)) << "the last large paint";

  // Small paints only, then the window's pixels are wiped on the server behind the backend's
  // back and exposed: the backend puts the window whole again with what was painted last.
  for (int i = 0; i < 5; ++i) {
    last_small = colours[i];
    paint(small, last_small);
    paint(beside, colours[(i + 1) % 5]);
  }
  const COLORREF last_beside = colours[0];
  backend_->Flush();
  EXPECT_EQ(probe_->Pixel(100 + 20, 100 + 20), Rgb(last_small));
  EXPECT_EQ(probe_->Pixel(100 + 170, 100 + 75), Rgb(last_beside));
  const unsigned long xid = Xid();
  probe_->Fill(xid, 0, 0, 200, 100, 0xFF00FF);
  XClearArea(probe_->dpy(), xid, 0, 0, 0, 0, True);
  XSync(probe_->dpy(), False);
  ASSERT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return probe_->Pixel(100 + 100, 100 + 50) != 0xFF00FFu;
  })) << "the exposure was not answered";
  Settle();
  // The exposure repaints the window through its own paint handler, the quarters.
  EXPECT_EQ(probe_->Pixel(100 + 20, 100 + 20), Rgb(kQuarters[0]));
  EXPECT_EQ(probe_->Pixel(100 + 170, 100 + 75), Rgb(kQuarters[3]));
}

// A small paint waits in the output buffer for its thread to look at its messages again; a
// thread that goes on with something else instead (a long task drawing its progress) still gets
// each paint on the screen soon, without pumping or flushing.
TEST_F(BackendX11Test, SmallPaintsReachTheScreenWhileTheirThreadStaysBusy) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{100, 100, 300, 200});
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("paint " + Num(i));
    // Magenta straight onto the window behind the backend's back, then a small part repainted.
    probe_->Fill(Xid(), 0, 0, 200, 100, 0xFF00FF);
    const auto before = backend_->Pushes();
    const RECT small{10 + i * 10, 10, 30 + i * 10, 25};
    InvalidateRect(window_->hwnd(), &small, false);
    UpdateWindow(window_->hwnd());
    EXPECT_EQ(backend_->Pushes().pushes, before.pushes + 1) << "put by the painting thread";
    // Busy: neither messages nor Flush, only the screen looked at from outside.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (probe_->Pixel(100 + 20 + i * 10, 100 + 15) != Rgb(kQuarters[0]) &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(probe_->Pixel(100 + 20 + i * 10, 100 + 15), Rgb(kQuarters[0]))
        << "the paint never went out";
  }
}

// Small paints, each of a place of its own, more of them in a row than the server is handed at
// once and more pixels than the small puts' shared segment holds: every place shows its own
// paint, none another's that came later through the same part of the segment.
TEST_F(BackendX11Test, ManySmallPaintsInARowEachShowTheirOwnPixels) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  constexpr int kCell = 64, kColumns = 12, kRows = 9;
  Show(RECT{0, 0, kCell * kColumns, kCell * kRows});
  auto colour = [](int i) { return RGB(i * 2, 255 - i * 2, (i * 37) & 0xFF); };
  for (int i = 0; i < kColumns * kRows; ++i) {
    HDC hdc = GetDC(window_->hwnd());
    const int x = i % kColumns * kCell, y = i / kColumns * kCell;
    // Clipped first, so the window is told of the place alone.
    HRGN place = CreateRectRgn(x, y, x + kCell, y + kCell);
    SelectClipRgn(hdc, place);
    FillSolidRect(hdc, RECT{x, y, x + kCell, y + kCell}, colour(i));
    ReleaseDC(window_->hwnd(), hdc);
    DeleteObject(place);
  }
  backend_->Flush();
  for (int i = 0; i < kColumns * kRows; ++i) {
    const int x = i % kColumns * kCell, y = i / kColumns * kCell;
    EXPECT_EQ(probe_->Pixel(x + kCell / 2, y + kCell / 2), Rgb(colour(i))) << "place " << i;
  }
}

// Large paints of parts apart from each other, each pushed through the shared image while the
// server may still be reading the last one, and then of the same parts again: the screen ends
// with the last paint of each part.
TEST_F(BackendX11Test, LargePushesOfSeparatePartsInARowEndWithTheLastPaint) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  Show(RECT{100, 100, 500, 400});
  const RECT parts[] = {{0, 0, 150, 120}, {200, 150, 380, 290}, {0, 150, 150, 290}};
  const COLORREF colours[] = {RGB(250, 10, 10), RGB(10, 250, 10), RGB(10, 10, 250),
                              RGB(200, 200, 20)};
  COLORREF last[3] = {};
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("paint " + Num(i));
    const int part = i % 3;
    last[part] = colours[(i / 3 + part) % 4];
    const auto before = backend_->Pushes().pushes;
    HDC hdc = GetDC(window_->hwnd());
    const RECT& r = parts[part];
    HRGN clip = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    SelectClipRgn(hdc, clip);
    FillSolidRect(hdc, parts[part], last[part]);
    ReleaseDC(window_->hwnd(), hdc);
    DeleteObject(clip);
    // Only until the backend has sent the push, not until the server has taken it.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (backend_->Pushes().pushes == before && std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
  }
  backend_->Flush();
  for (int part = 0; part < 3; ++part) {
    const RECT& r = parts[part];
    EXPECT_EQ(probe_->Pixel(100 + (r.left + r.right) / 2, 100 + (r.top + r.bottom) / 2),
              Rgb(last[part]))
        << "part " << part;
  }
}

// Shared images of closed windows serve later windows of any size up to theirs: each window
// still shows its own pixels, and the segments the process holds stay few.
TEST_F(BackendX11Test, ClosedWindowsLendTheirSharedImagesToLaterOnes) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  auto segments = [] {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) n += line.find("/SYSV") != std::string::npos;
    return n;
  };
  const RECT places[] = {{100, 100, 300, 200}, {50, 50, 450, 350},   {120, 90, 220, 140},
                         {20, 30, 620, 480},   {300, 200, 500, 300}, {10, 10, 90, 50}};
  // The backend's own, which small puts pass through, beside the windows' images.
  const int own = segments();
  for (int round = 0; round < 3; ++round) {
    for (const RECT& r : places) {
      SCOPED_TRACE(Num(r.right - r.left) + "x" + Num(r.bottom - r.top));
      Show(r);
      const int mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
      EXPECT_EQ(probe_->Pixel(r.left + 2, r.top + 2), Rgb(kQuarters[0]));
      EXPECT_EQ(probe_->Pixel(r.right - 3, r.top + 2), Rgb(kQuarters[1]));
      EXPECT_EQ(probe_->Pixel(r.left + 2, r.bottom - 3), Rgb(kQuarters[2]));
      EXPECT_EQ(probe_->Pixel(r.right - 3, r.bottom - 3), Rgb(kQuarters[3]));
      EXPECT_EQ(probe_->Pixel(mx + 1, my + 1), Rgb(kQuarters[3]));
      // The shown window's segment and at most two spares.
      EXPECT_LE(segments(), own + 3);
    }
  }
}

// The backend's copy of a closed window's pixels is freed by the time a request made after the
// closing has run, also when the two reach the backend's thread together: a program that closes
// a large window and then goes idle does not keep it.
TEST_F(BackendX11Test, AClosedWindowsPixelsAreFreedBeforeTheNextRequestReturns) {
  if (!StartXvfb()) GTEST_SKIP() << xvfb_->error();
  const RECT whole{0, 0, 800, 600};
  const size_t pixels = 800u * 600u * 4u;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + Num(round));
    Show(whole);
    const size_t shown = HeapInUse();
    window_.reset();
    backend_->Flush();
    const size_t closed = HeapInUse();
    EXPECT_GE(shown, closed + pixels * 7 / 8) << "freed " << static_cast<long>(shown - closed);
  }
}

// The backend shares the process's X error handling with every other X user in it.
int g_foreign_errors = 0;
int CountForeignError(Display*, XErrorEvent*) {
  ++g_foreign_errors;
  return 0;
}

// In a process of its own (forked: nothing of the test's runs there but this), so the backend
// installs its handler over the one the program had.
TEST(BackendX11Errors, ErrorsOfOtherConnectionsReachTheHandlerInstalledBefore) {
  beamora::test::XvfbServer xvfb("320x240x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  const std::string display = xvfb.display();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    XSetErrorHandler(&CountForeignError);
    auto backend = X11Backend::Open(display.c_str());
    if (!backend) _exit(3);
    // Another connection's failed request (a window that does not exist) is not the
    // backend's to drop.
    Display* other = XOpenDisplay(display.c_str());
    if (!other) _exit(4);
    XUnmapWindow(other, 0x3FFFFF);
    XSync(other, False);
    _exit(g_foreign_errors == 1 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the error of another connection was swallowed";
}

TEST(BackendX11Errors, ALostServerEndsTheWindowLoopNotTheProcess) {
  auto xvfb = std::make_unique<beamora::test::XvfbServer>("320x240x24");
  if (!xvfb->ok()) GTEST_SKIP() << xvfb->error();
  auto backend = X11Backend::Open(xvfb->display().c_str());
  ASSERT_TRUE(backend);
  SetWindowBackend(backend.get());
  {
    Painted w(RECT{10, 10, 110, 60});
    ShowWindow(w.hwnd(), SW_SHOW);
    backend->Flush();
    xvfb.reset();  // the server goes away under the program
    MSG msg;
    bool quit = false;
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (!quit && std::chrono::steady_clock::now() < end) {
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) quit = true;
        DispatchMessage(&msg);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(quit) << "the window thread's loop was not told to end";
    EXPECT_TRUE(backend->ConnectionLost());
    // The backend still answers (and does nothing) while its windows wind down.
    backend->Flush();
    EXPECT_EQ(backend->XWindowOf(w.hwnd()), 0u);
  }
  SetWindowBackend(nullptr);
  backend.reset();
}

// Red, green, blue and a mixed colour survive each visual's channel widths.
TEST(BackendX11Visuals, EveryTrueColourDepthShowsThePaintedColours) {
  struct Case {
    const char* depth;
    int tolerance;  // per channel, from the narrowest channel's step
  };
  for (const Case& c : {Case{"24", 0}, Case{"16", 8}, Case{"15", 8}, Case{"30", 1}}) {
    SCOPED_TRACE(std::string("depth ") + c.depth);
    beamora::test::XvfbServer xvfb(std::string("640x480x") + c.depth);
    if (!xvfb.ok()) {
      ADD_FAILURE() << xvfb.error();
      continue;
    }
    auto backend = X11Backend::Open(xvfb.display().c_str());
    ASSERT_TRUE(backend);
    SetWindowBackend(backend.get());
    Probe probe(xvfb.display());
    {
      Painted w(RECT{40, 40, 240, 140});
      ShowWindow(w.hwnd(), SW_SHOW);
      ASSERT_TRUE(PumpUntil([&] {
        backend->Flush();
        return w.paints > 0 && probe.Pixel(40 + 150, 40 + 75) != 0;
      }));
      for (int i = 0; i < 3; ++i) {
        PumpAllMessages();
        backend->Flush();
      }
      const POINT at[4] = {{50, 25}, {150, 25}, {50, 75}, {150, 75}};
      for (int q = 0; q < 4; ++q) {
        const uint32_t seen = probe.Pixel(40 + at[q].x, 40 + at[q].y);
        const COLORREF want = kQuarters[q];
        const int wr = GetRValue(want), wg = GetGValue(want), wb = GetBValue(want);
        const int sr = (seen >> 16) & 0xFF, sg = (seen >> 8) & 0xFF, sb = seen & 0xFF;
        EXPECT_LE(std::abs(sr - wr), c.tolerance) << "quarter " << q << std::hex << " " << seen;
        EXPECT_LE(std::abs(sg - wg), c.tolerance) << "quarter " << q << std::hex << " " << seen;
        EXPECT_LE(std::abs(sb - wb), c.tolerance) << "quarter " << q << std::hex << " " << seen;
      }
    }
    SetWindowBackend(nullptr);
  }
}

}  // namespace
}  // namespace beamora::ui
