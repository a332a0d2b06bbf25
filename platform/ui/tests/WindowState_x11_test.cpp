// Window state through the X11 backend on servers of the test's own: minimising and restoring
// through a window manager, screen size changes by RandR, program popups that grab, the icon.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "UiTestSupport.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::ui {
namespace {

using beamora::test::ChildProgram;
using beamora::test::RunProgram;

bool PumpUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpAllMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Xvnc, unlike Xvfb, changes its screen size on a RandR request.
class Xvnc {
 public:
  Xvnc()
      : program_({"Xvnc", "-displayfd", "1", "-geometry", "1024x768", "-depth", "24",
                  "-SecurityTypes", "None", "-rfbport", "-1", "-nolisten", "tcp"}) {
    if (!program_.started()) return;
    if (auto number = program_.WaitLine("", std::chrono::seconds(20)); number && !number->empty())
      display_ = ":" + *number;
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  ChildProgram program_;
  std::string display_;
};

class WindowStateTest : public ::testing::Test {
 protected:
  void Open(const std::string& display) {
    backend_ = X11Backend::Open(display.c_str());
    ASSERT_TRUE(backend_);
    SetWindowBackend(backend_.get());
  }
  void TearDown() override {
    if (probe_ != nullptr) XCloseDisplay(probe_);
    probe_ = nullptr;
    popup_.reset();
    window_.reset();
    if (backend_) {
      SetWindowBackend(nullptr);
      backend_.reset();
    }
  }
  // A top-level window, shown and (by the window manager, when there is one) mapped.
  void Show(const RECT& rect, bool managed = true) {
    window_ = std::make_unique<test::TestWindow>(L"main", L"UiTestWindow", WS_POPUP, rect);
    ShowWindow(window_->hwnd, SW_SHOW);
    ASSERT_TRUE(PumpUntil([&] {
      backend_->Flush();
      return backend_->XWindowOf(window_->hwnd) != 0 &&
             (!managed || State().find("Normal") != std::string::npos);
    })) << State();
  }
  // A popup of the menus' own class over owner, at (100, 100) of 150 x 100, that closes when it
  // loses activation, as a menu does; shown without activation.
  void ShowMenuPopup(HWND owner) {
    test::TestWindow::RegisterClassWith(L"BitmapMenu", 0);
    popup_ = std::make_unique<test::TestWindow>(
        L"popup", L"BitmapMenu", WS_POPUP | WS_CHILD | WS_CLIPSIBLINGS | WS_BORDER,
        RECT{100, 100, 250, 200}, owner, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
    ASSERT_TRUE(popup_->hwnd);
    HWND popup = popup_->hwnd;
    popup_->SetHandler([popup](UINT m, WPARAM w, LPARAM, LRESULT*) {
      if (m == WM_ACTIVATE && LOWORD(w) == WA_INACTIVE) DestroyWindow(popup);
      return false;
    });
    ShowWindow(popup, SW_SHOWNA);
  }
  // A second client of the test's server, looking at it as another program would; closed with
  // the test, also when an assertion ends it early.
  Display* Probe() {
    if (probe_ == nullptr) probe_ = XOpenDisplay(xvfb_->display().c_str());
    return probe_;
  }
  std::string Id(HWND hwnd) { return std::to_string(backend_->XWindowOf(hwnd)); }
  std::string State() {
    return window_ ? RunProgram({"xprop", "-id", Id(window_->hwnd), "WM_STATE"}) : "";
  }
  int Count(UINT message, WPARAM wParam) {
    int n = 0;
    for (const MSG& m : window_->Log()) n += m.message == message && m.wParam == wParam;
    return n;
  }

  // The servers outlive the backend's connection to them.
  beamora::test::XServer server_;
  std::optional<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<Xvnc> xvnc_;
  std::unique_ptr<X11Backend> backend_;
  std::unique_ptr<test::TestWindow> window_;
  std::unique_ptr<test::TestWindow> popup_;
  Display* probe_ = nullptr;
};

TEST_F(WindowStateTest, MinimiseAndRestoreRoundTripThroughTheWindowManager) {
  BEAMORA_REQUIRE_XSERVER(server_, 800, 600, true);
  Open(server_.name());
  Show(RECT{100, 100, 400, 300});

  // By the program.
  ShowWindow(window_->hwnd, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(window_->hwnd));
  EXPECT_TRUE(PumpUntil([&] { return State().find("Iconic") != std::string::npos; })) << State();
  ShowWindow(window_->hwnd, SW_RESTORE);
  EXPECT_FALSE(IsIconic(window_->hwnd));
  EXPECT_TRUE(PumpUntil([&] { return State().find("Normal") != std::string::npos; })) << State();

  // By the window manager (as the user's taskbar would): the program learns of it.
  window_->ClearLog();
  RunProgram({"xdotool", "windowminimize", Id(window_->hwnd)});
  EXPECT_TRUE(PumpUntil([&] { return IsIconic(window_->hwnd); })) << State();
  EXPECT_TRUE(PumpUntil([&] { return Count(WM_SIZE, SIZE_MINIMIZED) == 1; }));
  RunProgram({"xdotool", "windowactivate", Id(window_->hwnd)});
  EXPECT_TRUE(PumpUntil([&] { return !IsIconic(window_->hwnd); })) << State();
  EXPECT_TRUE(PumpUntil([&] { return Count(WM_SIZE, SIZE_RESTORED) == 1; }));
  // The system command takes the same way.
  SendMessage(window_->hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(PumpUntil([&] { return State().find("Iconic") != std::string::npos; })) << State();
}

TEST_F(WindowStateTest, ARandrSizeChangeGivesOneDisplayChangeWithTheNewSize) {
  xvnc_ = std::make_unique<Xvnc>();
  if (!xvnc_->ok()) GTEST_SKIP() << "Xvnc (tigervnc-standalone-server) did not start";
  const Xvnc& xvnc = *xvnc_;
  Open(xvnc.display());
  window_ = std::make_unique<test::TestWindow>(L"main", L"UiTestWindow", WS_POPUP,
                                               RECT{10, 10, 200, 100});
  ShowWindow(window_->hwnd, SW_SHOW);
  backend_->Flush();
  auto changes = [&] {
    std::vector<LPARAM> seen;
    for (const MSG& m : window_->Log())
      if (m.message == WM_DISPLAYCHANGE) seen.push_back(m.lParam);
    return seen;
  };
  int status = -1;
  RunProgram({"xrandr", "-display", xvnc.display(), "-s", "800x600"}, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(PumpUntil([&] { return !changes().empty(); }));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 600);
  // A second change is the marker: any repeat of the first would have come before it.
  RunProgram({"xrandr", "-display", xvnc.display(), "-s", "1280x1024"}, &status);
  ASSERT_TRUE(PumpUntil([&] { return changes().size() >= 2; }));
  const std::vector<LPARAM> want{MAKELPARAM(800, 600), MAKELPARAM(1280, 1024)};
  EXPECT_EQ(changes(), want);
  for (const MSG& m : window_->Log()) {
    if (m.message == WM_DISPLAYCHANGE) {
      EXPECT_EQ(m.wParam, 24u) << "bits per pixel";
    }
  }
}

// Whether another client could grab the pointer now.
bool PointerFree(Display* dpy) {
  const int r = XGrabPointer(dpy, DefaultRootWindow(dpy), False, ButtonPressMask, GrabModeAsync,
                             GrabModeAsync, 0, 0, CurrentTime);
  if (r == GrabSuccess) XUngrabPointer(dpy, CurrentTime);
  XSync(dpy, False);
  return r == GrabSuccess;
}

TEST_F(WindowStateTest, APopupOfAProgramsOwnClassGrabsAndClosesOnAClickOutside) {
  const auto& xvfb = xvfb_.emplace("800x600x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  Open(xvfb.display());
  Display* probe = Probe();
  ASSERT_NE(probe, nullptr);
  Show(RECT{50, 50, 450, 350}, false);
  ASSERT_NO_FATAL_FAILURE(ShowMenuPopup(window_->hwnd));
  EXPECT_EQ(GetAncestor(popup_->hwnd, GA_PARENT), nullptr) << "a popup, not a child";
  HWND popup = popup_->hwnd;
  ASSERT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return !PointerFree(probe);
  })) << "the popup did not grab the pointer";
  XWindowAttributes attrs{};
  XGetWindowAttributes(probe, backend_->XWindowOf(popup), &attrs);
  EXPECT_TRUE(attrs.override_redirect);

  // A click inside reaches it; one outside (over the owner) closes it and is not delivered.
  RunProgram({"xdotool", "mousemove", "150", "150", "click", "1"});
  ASSERT_TRUE(PumpUntil([&] { return popup_->Count(WM_LBUTTONUP) == 1; }));
  window_->ClearLog();
  RunProgram({"xdotool", "mousemove", "400", "300", "click", "1"});
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(popup); })) << "the click outside left it open";
  EXPECT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return PointerFree(probe);
  })) << "the grab outlived the popup";
  EXPECT_EQ(window_->Count(WM_LBUTTONDOWN), 0) << "the closing click reached the owner";
  popup_.reset();
}

// Whether another client could grab the keyboard now (a menu takes it with the pointer; the
// mouse capture takes the pointer only).
bool KeyboardFree(Display* dpy) {
  const int r =
      XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  if (r == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  XSync(dpy, False);
  return r == GrabSuccess;
}

// A button pressed just before a popup takes the pointer (a second click on a menu button that
// opens the menu late): the pressed window took the capture, so its release must reach it
// although the pointer is off the popup then; else it keeps the capture and the popup's clicks.
TEST_F(WindowStateTest, ThePressBeforeAPopupGrabsGetsItsReleaseAndThePopupItsClicks) {
  const auto& xvfb = xvfb_.emplace("800x600x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  Open(xvfb.display());
  Display* probe = Probe();
  ASSERT_NE(probe, nullptr);
  Show(RECT{50, 50, 450, 350}, false);
  HWND owner = window_->hwnd;
  window_->SetHandler([owner](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_LBUTTONDOWN) SetCapture(owner);
    if (m == WM_LBUTTONUP) ReleaseCapture();
    return false;
  });
  ASSERT_TRUE(PumpUntil([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(probe, backend_->XWindowOf(owner), &a) && a.map_state == IsViewable;
  }));
  RunProgram({"xdotool", "mousemove", "400", "300", "mousedown", "1"});
  ASSERT_TRUE(PumpUntil([&] { return GetCapture() == owner; }));

  ASSERT_NO_FATAL_FAILURE(ShowMenuPopup(owner));
  HWND popup = popup_->hwnd;
  ASSERT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return !KeyboardFree(probe);
  })) << "the popup did not grab";

  RunProgram({"xdotool", "mouseup", "1"});
  EXPECT_TRUE(PumpUntil([&] { return window_->Count(WM_LBUTTONUP) == 1; }))
      << "the release of the earlier press was lost";
  EXPECT_EQ(GetCapture(), nullptr);
  RunProgram({"xdotool", "mousemove", "150", "150", "click", "1"});
  EXPECT_TRUE(PumpUntil([&] { return popup_->Count(WM_LBUTTONUP) == 1; }))
      << "the click on the popup went elsewhere";
  EXPECT_TRUE(IsWindow(popup));
  EXPECT_EQ(window_->Count(WM_LBUTTONDOWN), 1);
  popup_.reset();
}

// A topmost tool window (as the login-code window is) comes back above another program's
// full-screen window that was put over it (a player's or a presentation's own full-screen
// window, which no window manager stacks).
TEST_F(WindowStateTest, ATopmostWindowIsRaisedAgainAboveAFullScreenWindow) {
  const auto& xvfb = xvfb_.emplace("640x480x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  Open(xvfb.display());
  window_ =
      std::make_unique<test::TestWindow>(L"code", L"UiTestWindow", WS_POPUP, RECT{20, 20, 120, 70},
                                         nullptr, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  window_->SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(window_->hwnd, &ps);
    FillSolidRect(hdc, RECT{0, 0, 100, 50}, RGB(255, 0, 0));
    EndPaint(window_->hwnd, &ps);
    return true;
  });
  ShowWindow(window_->hwnd, SW_SHOW);
  Display* probe = Probe();
  ASSERT_NE(probe, nullptr);
  auto pixel = [&] {
    XImage* img = XGetImage(probe, DefaultRootWindow(probe), 60, 40, 1, 1, AllPlanes, ZPixmap);
    const unsigned long p = img ? XGetPixel(img, 0, 0) & 0xFFFFFF : 0;
    if (img) XDestroyImage(img);
    return p;
  };
  ASSERT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return pixel() == 0xFF0000;
  })) << "the window never showed";
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = WhitePixel(probe, DefaultScreen(probe));
  const Window presentation =
      XCreateWindow(probe, DefaultRootWindow(probe), 0, 0, 640, 480, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(probe, presentation);
  XSync(probe, False);
  auto above = [&] {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(probe, DefaultRootWindow(probe), &root, &parent, &children, &count);
    int ours = -1, theirs = -1;
    for (unsigned i = 0; i < count; ++i) {
      if (children[i] == backend_->XWindowOf(window_->hwnd)) ours = static_cast<int>(i);
      if (children[i] == presentation) theirs = static_cast<int>(i);
    }
    if (children) XFree(children);
    return ours > theirs && theirs >= 0;
  };
  EXPECT_TRUE(PumpUntil([&] {
    backend_->Flush();
    return above() && pixel() == 0xFF0000;
  })) << "the full-screen window stayed above the topmost one";
  XDestroyWindow(probe, presentation);
}

TEST_F(WindowStateTest, TheWindowIconReachesTheWindowManager) {
  const auto& xvfb = xvfb_.emplace("320x240x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  Open(xvfb.display());
  window_ = std::make_unique<test::TestWindow>(L"main", L"UiTestWindow", WS_POPUP,
                                               RECT{10, 10, 200, 100});
  HBITMAP big = CreateCompatibleBitmap(nullptr, 32, 32);
  HBITMAP small = CreateCompatibleBitmap(nullptr, 16, 16);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, small);
  FillSolidRect(dc, RECT{0, 0, 16, 16}, RGB(255, 0, 0));
  SelectObject(dc, old);
  DeleteDC(dc);
  SendMessage(window_->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  EXPECT_EQ(SendMessage(window_->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  EXPECT_EQ(SendMessage(window_->hwnd, WM_GETICON, ICON_SMALL, 0),
            reinterpret_cast<LRESULT>(small));
  backend_->Flush();
  std::string icon;
  EXPECT_TRUE(PumpUntil([&] {
    backend_->Flush();
    icon = RunProgram({"xprop", "-id", std::to_string(backend_->XWindowOf(window_->hwnd)),
                       "-notype", "32c", "_NET_WM_ICON"});
    return icon.find("32, 32") != std::string::npos;
  })) << icon;
  // Big first, then the small one: 2 + 32 * 32 values on, its size and a red pixel.
  EXPECT_NE(icon.find("16, 16, 4294901760"), std::string::npos) << icon.substr(0, 200);
  window_.reset();
  DeleteObject(big);
  DeleteObject(small);
}

}  // namespace
}  // namespace beamora::ui
