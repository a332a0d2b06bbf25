// The on-screen login code on a private X server: one window however often it is shown, its
// place and size per mode, white code on black, above a full-screen window, and screenshots in
// build/sender/app/login-code-window.png and login-code-picture.png. Also the frame steps of the
// connecting images.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "LoginCodeWindow.h"
#include "TestEnv.h"
#include "X11BackendFixture.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
using beamora::test::RunProgram;

class LoginCodeWindowX11Test : public beamora::test::X11BackendFixture {
 protected:
  LoginCodeWindowX11Test() : X11BackendFixture("640x480x24") {}
  void SetUp() override {
    X11BackendFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    bui::skin::RegisterDefaultSkin();
  }
  void Pump() {
    bui::MSG msg;
    while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
      bui::TranslateMessage(&msg);
      bui::DispatchMessage(&msg);
    }
    backend_->Flush();
    XSync(dpy_, False);
  }
  bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Whether some pixel of the rectangle is white (the code's letters).
  bool AnyWhite(int x0, int y0, int w, int h) {
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), x0, y0, w, h, AllPlanes, ZPixmap);
    if (!img) return false;
    bool white = false;
    for (int y = 0; y < h && !white; ++y)
      for (int x = 0; x < w && !white; ++x) white = (XGetPixel(img, x, y) & 0xFFFFFF) == 0xFFFFFF;
    XDestroyImage(img);
    return white;
  }
  std::vector<std::string> Search() {
    const std::string out = RunProgram({"xdotool", "search", "--class", "dedovidedavu"});
    std::vector<std::string> ids;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      if (nl > start) ids.push_back(out.substr(start, nl - start));
    return ids;
  }
  // xwininfo's geometry of the window: "WxH+X+Y".
  std::string Geometry(bui::HWND hwnd) {
    const std::string out =
        RunProgram({"xwininfo", "-id", std::to_string(backend_->XWindowOf(hwnd))});
    const size_t at = out.find("-geometry ");
    return at == std::string::npos ? out : out.substr(at + 10, out.find('\n', at) - at - 10);
  }
  void Screenshot(int w, int h, const std::string& name) {
    const auto shot = Grab(0, 0, w, h);
    ASSERT_TRUE(shot);
    shot->WritePng((beamora::test::BinaryDir() / "sender" / "app" / (name + ".png")).string());
  }
};

TEST_F(LoginCodeWindowX11Test, ShownTwiceLeavesOneAndClosingNoneReturnsZero) {
  LoginCodeWindow window;
  EXPECT_EQ(window.Close(), 0);
  ASSERT_TRUE(window.Show(L"1234", LoginCodeWindow::kText));
  const bui::HWND first = window.hwnd();
  ASSERT_TRUE(window.Show(L"5678", LoginCodeWindow::kText));
  EXPECT_FALSE(bui::IsWindow(first));
  ASSERT_TRUE(PumpUntil([&] { return backend_->XWindowOf(window.hwnd()) != 0; }));
  EXPECT_EQ(Search().size(), 1u);
  EXPECT_EQ(window.Close(), 1);
  EXPECT_EQ(window.Close(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Search().empty(); }));
}

// The low-signal watch closes its warning on every good reading; a code put up for the room is
// not its to close.
TEST_F(LoginCodeWindowX11Test, TheWarningsCloseTakesDownThePictureOnly) {
  const struct {
    LoginCodeWindow::Mode mode;
    int closed;
  } cases[] = {{LoginCodeWindow::kText, 0}, {LoginCodeWindow::kPicture, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    LoginCodeWindow window;
    EXPECT_EQ(window.CloseWarning(), 0);
    ASSERT_TRUE(window.Show(L"4711", c.mode));
    const bui::HWND shown = window.hwnd();
    EXPECT_EQ(window.CloseWarning(), c.closed);
    EXPECT_EQ(bui::IsWindow(shown), c.closed == 0);
    EXPECT_EQ(window.Close(), 1 - c.closed);
  }
}

TEST_F(LoginCodeWindowX11Test, PlaceAndSizePerModeAboveAFullScreenWindow) {
  struct Case {
    LoginCodeWindow::Mode mode;
    const char* geometry;
    int x, y;
  } cases[] = {{LoginCodeWindow::kText, "340x58+0+0", 0, 0},
               {LoginCodeWindow::kPicture, "96x41+14+14", 14, 14}};
  // What is projected: an override-redirect window over the whole screen, raised after ours.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x3060C0;
  const Window presentation =
      XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 640, 480, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.geometry);
    LoginCodeWindow window;
    ASSERT_TRUE(window.Show(L"4711", c.mode));
    ASSERT_TRUE(PumpUntil([&] { return backend_->XWindowOf(window.hwnd()) != 0; }));
    XWindowAttributes got{};
    XGetWindowAttributes(dpy_, backend_->XWindowOf(window.hwnd()), &got);
    EXPECT_TRUE(got.override_redirect);
    EXPECT_EQ(Geometry(window.hwnd()), c.geometry);
    XMapRaised(dpy_, presentation);
    XSync(dpy_, False);
    // The 50 ms repaint brings it back on top of the projected window.
    EXPECT_TRUE(PumpUntil([&] { return Pixel(c.x + 2, c.y + 2) == 0; }))
        << std::hex << Pixel(c.x + 2, c.y + 2);
    if (c.mode == LoginCodeWindow::kText) {
      EXPECT_TRUE(PumpUntil([&] { return AnyWhite(150, 0, 190, 58); })) << "no code drawn";
      Screenshot(360, 70, "login-code-window");
    } else {
      // The warning picture shows over the projected window.
      EXPECT_TRUE(PumpUntil([&] { return Pixel(c.x + 2, c.y + 2) != 0x3060C0; }));
      Screenshot(120, 60, "login-code-picture");
    }
    XUnmapWindow(dpy_, presentation);
  }
  XDestroyWindow(dpy_, presentation);
}

TEST(ConnectingFramesTest, TheTwoImagesRunThroughTheirFrames) {
  std::vector<int> tv, laptop;
  int a = 0, b = 0;
  for (int i = 0; i < 5; ++i) tv.push_back(a = NextRouterToTvFrame(a));
  for (int i = 0; i < 6; ++i) laptop.push_back(b = NextLaptopToRouterFrame(b, 4));
  EXPECT_EQ(tv, (std::vector<int>{1, 2, 3, 0, 1}));
  EXPECT_EQ(laptop, (std::vector<int>{1, 2, 3, 4, 0, 1}));
}

}  // namespace
}  // namespace beamora::sender
