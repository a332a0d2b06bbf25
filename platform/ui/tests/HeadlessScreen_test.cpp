/*
 * Checks an in-memory 320 x 200 screen that windows draw into. Compose stacks the visible
 * top-level windows by z-order, blending layered ones by their alpha and cutting shaped ones by
 * their region, and WritePng saves that picture. Click injects mouse input at screen points, and
 * Grab hands out BGRA pixels together with the rectangles changed since the previous Grab. The
 * fixture makes the screen the window backend for the length of each test, so every window a test
 * creates paints onto screen_, and a fake clock sets the timing that double clicks depend on.
 */
#include "beamora/ui/HeadlessScreen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "UiTestSupport.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::ui {
namespace {

using test::TestWindow;

class HeadlessScreenTest : public ::testing::Test {
 protected:
  // TearDown runs before the members are destroyed, so the backend is detached while screen_ still
  // exists.
  void SetUp() override { SetWindowBackend(&screen_); }
  void TearDown() override { SetWindowBackend(nullptr); }
  // Fills the whole client area at once through a window DC, outside WM_PAINT, so the pixels
  // change without any paint being dispatched.
  static void Paint(HWND hwnd, COLORREF color) {
    RECT r;
    GetClientRect(hwnd, &r);
    HDC dc = GetDC(hwnd);
    FillSolidRect(dc, r, color);
    ReleaseDC(hwnd, dc);
  }
  // Dispatches every queued message, including the WM_PAINT that showing a window leads to.
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  base::ScopedFakeClock clock_;
  // Grab's buffers are sized from this: 320 * 200 pixels at 4 bytes each.
  HeadlessScreen screen_{320, 200};
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "headless screen test"};
};

TEST_F(HeadlessScreenTest, ComposesLayeredAndShapedWindowsInZOrder) {
  TestWindow back(L"back", nullptr, WS_VISIBLE);
  // Back covers screen x 10..209 and y 10..109; false skips the repaint, since Paint below draws
  // directly.
  MoveWindow(back.hwnd, 10, 10, 200, 100, false);
  Paint(back.hwnd, RGB(0, 0, 255));
  TestWindow front(L"front", nullptr, 0);
  // The layered style is set first; SetLayeredWindowAttributes then gives the window a constant
  // alpha of 220 out of 255.
  SetWindowLongPtr(front.hwnd, GWL_EXSTYLE, WS_EX_LAYERED);
  ASSERT_TRUE(SetLayeredWindowAttributes(front.hwnd, 0, 220, LWA_ALPHA));
  MoveWindow(front.hwnd, 50, 30, 100, 50, false);
  // The region is in window coordinates and spans the whole 100 x 50 window with 20 x 20 rounded
  // corners, so its top-left pixel (screen 50,30) is outside it.
  SetWindowRgn(front.hwnd, Region::RoundRect(0, 0, 101, 51, 20, 20), false);
  ShowWindow(front.hwnd, SW_SHOW);
  Paint(front.hwnd, RGB(255, 255, 255));

  auto shot = screen_.Compose();
  ASSERT_TRUE(shot);
  const uint32_t desk = ArgbFromColorRef(HeadlessScreen::kDesktopColor);
  // (5,5) lies above and left of back, so only the desktop shows there.
  EXPECT_EQ(shot->PixelArgb(5, 5), desk);
  EXPECT_EQ(shot->PixelArgb(20, 20), 0xFF0000FFu);
  // White at alpha 220 over blue: red and green 220, blue stays 255.
  const uint32_t mixed = shot->PixelArgb(100, 55);
  // (100,55) is inside both windows: 255*220/255 + 0*35/255 gives 220 for red and green, and the
  // tolerance of 1 allows for rounding.
  EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), 220, 1);
  EXPECT_NEAR(static_cast<int>((mixed >> 8) & 0xFF), 220, 1);
  EXPECT_EQ(mixed & 0xFF, 0xFFu);
  EXPECT_EQ(shot->PixelArgb(50, 30), 0xFF0000FFu) << "the front window's cut corner";

  // The process id in the name keeps concurrent test processes from writing the same file.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("beamora-headless-" + std::to_string(getpid()) + ".png"))
                               .string();
  ASSERT_TRUE(screen_.WritePng(path));
  auto reread = Image::FromFile(path);
  // Removed before the assertion below, so a failed read still leaves no file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->width(), 320);
  EXPECT_EQ(reread->surface()->PixelArgb(20, 20), 0xFF0000FFu);

  // With back raised above front, the blend point now shows back's opaque blue.
  BringWindowToTop(back.hwnd);
  EXPECT_EQ(screen_.Compose()->PixelArgb(100, 55), 0xFF0000FFu);
}

TEST_F(HeadlessScreenTest, WindowsPaintOnWmPaintAndTheScreenShowsIt) {
  TestWindow w(L"painter", nullptr, 0);
  // Paints only the invalid part, so the green covers exactly what showing and moving left
  // invalid.
  w.SetHandler([&](UINT message, WPARAM, LPARAM, LRESULT* result) {
    if (message != WM_PAINT) return false;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w.hwnd, &ps);
    FillSolidRect(dc, ps.rcPaint, RGB(0, 160, 0));
    EndPaint(w.hwnd, &ps);
    *result = 0;
    return true;
  });
  // 60 x 30 at (30,40) covers x 30..89 and y 40..69, which the pixel checks probe from corner to
  // just outside.
  MoveWindow(w.hwnd, 30, 40, 60, 30, false);
  ShowWindow(w.hwnd, SW_SHOW);
  Pump();
  EXPECT_FALSE(GetUpdateRect(w.hwnd, nullptr)) << "BeginPaint validated the window";
  auto shot = screen_.Compose();
  EXPECT_EQ(shot->PixelArgb(31, 41), 0xFF00A000u);
  EXPECT_EQ(shot->PixelArgb(89, 69), 0xFF00A000u);
  EXPECT_EQ(shot->PixelArgb(90, 70), ArgbFromColorRef(HeadlessScreen::kDesktopColor));
}

TEST_F(HeadlessScreenTest, InjectedClicksReachTheWindowUnderThem) {
  TestWindow::RegisterClassWith(L"UiScreenDbl", CS_DBLCLKS);
  // The RECT is the screen rectangle 40,40 to 140,90, so the first click at (50,45) is (10,5) in
  // the window.
  TestWindow w(L"w", L"UiScreenDbl", WS_VISIBLE, RECT{40, 40, 140, 90});
  screen_.Click(50, 45);
  // 100 ms later and one pixel away, the second click is within the double-click time and
  // distance, so its press arrives as WM_LBUTTONDBLCLK.
  clock_->Advance(100);
  screen_.Click(51, 46);
  Pump();
  std::vector<UINT> seen;
  // The range from WM_MOUSEMOVE to WM_LBUTTONDBLCLK keeps each click's move, press and release and
  // drops the other logged messages.
  for (const MSG& m : w.Log())
    if (m.message >= WM_MOUSEMOVE && m.message <= WM_LBUTTONDBLCLK) seen.push_back(m.message);
  const std::vector<UINT> expected{WM_MOUSEMOVE, WM_LBUTTONDOWN,   WM_LBUTTONUP,
                                   WM_MOUSEMOVE, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
  EXPECT_EQ(seen, expected);
  // Only the first press is a WM_LBUTTONDOWN, so this checks that press's client coordinates.
  for (const MSG& m : w.Log())
    if (m.message == WM_LBUTTONDOWN) {
      EXPECT_EQ(GET_X_LPARAM(m.lParam), 10);
      EXPECT_EQ(GET_Y_LPARAM(m.lParam), 5);
    }
}

TEST_F(HeadlessScreenTest, GrabGivesBgraPixelsAndTheDamageSinceTheLastGrab) {
  std::vector<uint8_t> pixels;
  std::vector<RECT> damage;
  // The first grab has no earlier picture, so it reports the whole screen as one rectangle.
  screen_.Grab(pixels, damage);
  ASSERT_EQ(pixels.size(), 320u * 200 * 4);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].right, 320);

  TestWindow w(L"w", nullptr, WS_VISIBLE);
  MoveWindow(w.hwnd, 100, 50, 20, 10, false);
  // This grab takes the damage from creating and moving the window, so the next one reports only
  // the repaint.
  screen_.Grab(pixels, damage);
  Paint(w.hwnd, RGB(255, 0, 0));
  InvalidateRect(w.hwnd, nullptr, false);
  screen_.Grab(pixels, damage);
  ASSERT_FALSE(damage.empty());
  // The rectangles are unioned because the damage can come in several pieces; only their bounds
  // are checked.
  const RECT bounds = [&] {
    Region r;
    for (const RECT& d : damage) r.Union(d);
    return r.Bounds();
  }();
  EXPECT_EQ(bounds.left, 100);
  EXPECT_EQ(bounds.top, 50);
  EXPECT_EQ(bounds.right, 120);
  EXPECT_EQ(bounds.bottom, 60);
  // Byte offset of pixel (110,55), inside the window: row 55 of 320 pixels, 4 bytes per pixel in
  // B, G, R order.
  const size_t at = (static_cast<size_t>(55) * 320 + 110) * 4;
  EXPECT_EQ(pixels[at + 0], 0);    // B
  EXPECT_EQ(pixels[at + 2], 255);  // R
  // Nothing changed since the last grab, so no damage is reported.
  screen_.Grab(pixels, damage);
  EXPECT_TRUE(damage.empty());
}

// A capture keeps its own copy of the screen and updates it only where Grab reports damage, so
// a paint whose damage is reported with a picture composed before it is lost for good. Each
// round paints while grabs run on another thread, waits for two whole grabs after the paint and
// checks the copy.
TEST_F(HeadlessScreenTest, PaintsDuringGrabsAreNeverReportedWithAnOlderPicture) {
  // The probed pixel (120,65) lies inside this 40 x 30 window at (100,50).
  TestWindow w(L"w", nullptr, WS_VISIBLE);
  MoveWindow(w.hwnd, 100, 50, 40, 30, false);
  std::mutex mutex;
  std::condition_variable grabbed;
  std::vector<uint8_t> mirror(320u * 200 * 4);
  uint64_t grabs = 0;
  bool stop = false;
  std::thread grabber([&] {
    std::vector<uint8_t> pixels;
    std::vector<RECT> damage;
    for (;;) {
      // Grab runs outside the lock, so composing can overlap the main thread's paint; only mirror,
      // grabs and stop are shared under the mutex.
      screen_.Grab(pixels, damage);
      std::lock_guard<std::mutex> lock(mutex);
      // Copies only damaged rows into mirror, as a capture updates its copy; pixels outside the
      // damage keep their older values.
      for (const RECT& d : damage)
        for (int y = d.top; y < d.bottom; ++y) {
          const size_t from = (static_cast<size_t>(y) * 320 + d.left) * 4;
          std::memcpy(&mirror[from], &pixels[from], static_cast<size_t>(d.right - d.left) * 4);
        }
      ++grabs;
      grabbed.notify_all();
      // stop is set only after the last round's wait, so returning here leaves no waiter behind.
      if (stop) return;
    }
  });
  const size_t at = (static_cast<size_t>(65) * 320 + 120) * 4;
  for (int round = 0; round < 200; ++round) {
    // Colours alternate so that a mirror still holding the previous round's picture fails the
    // check.
    const bool red = round % 2 != 0;
    Paint(w.hwnd, red ? RGB(255, 0, 0) : RGB(0, 0, 255));
    std::unique_lock<std::mutex> lock(mutex);
    // Two more grabs, not one: a grab already running during the paint may have composed before
    // it, while the grab after that starts after the paint.
    const uint64_t after = grabs + 2;
    grabbed.wait(lock, [&] { return grabs >= after; });
    // Red is byte 2 and blue is byte 0, since the pixels are BGRA.
    ASSERT_EQ(mirror[at + 2], red ? 255 : 0) << "round " << round;
    ASSERT_EQ(mirror[at + 0], red ? 0 : 255) << "round " << round;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  grabber.join();
}

}  // namespace
}  // namespace beamora::ui
