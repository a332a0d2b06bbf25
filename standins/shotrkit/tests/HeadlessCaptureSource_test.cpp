// The capture library over the window platform's headless screen: real windows, composed and
// captured without an X server, first the whole picture and then what a window repainted.
#include "shotrkit/HeadlessCaptureSource.h"

#include <gtest/gtest.h>

#include "BlockCollector.h"
#include "Watchdog.h"
#include "beamora/ui/Color.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Window.h"
#include "shotrkit/CShotr.h"

namespace {

using namespace shotrtest;
namespace ui = beamora::ui;

// Colours as 32-bit ARGB with the alpha byte on top, the form PixelAt and the `at` helper below
// return; stored as bytes B, G, R, A, kRed is 00 00 FF FF.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

ui::LRESULT PlainProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  return ui::DefWindowProc(hwnd, message, wParam, lParam);
}

// Draws straight into the window's DC rather than through WM_PAINT; the headless screen composes
// the result at the window's place.
void Paint(ui::HWND hwnd, ui::COLORREF color) {
  ui::RECT r;
  ui::GetClientRect(hwnd, &r);
  ui::HDC dc = ui::GetDC(hwnd);
  ui::FillSolidRect(dc, r, color);
  ui::ReleaseDC(hwnd, dc);
}

class HeadlessCaptureTest : public ::testing::Test {
 protected:
  // The backend must be set before RegisterClass and CreateWindowEx. The window covers screen
  // columns 10..49 and rows 10..39, the bounds the damage checks below rely on.
  void SetUp() override {
    ui::SetWindowBackend(&screen_);
    ui::WNDCLASS wc;
    wc.lpfnWndProc = &PlainProc;
    wc.lpszClassName = L"ShotrHeadlessTest";
    ui::RegisterClass(wc);
    window_ = ui::CreateWindowEx(0, L"ShotrHeadlessTest", L"w", ui::WS_VISIBLE, 10, 10, 40, 30,
                                 nullptr, 0, nullptr);
    ASSERT_TRUE(ui::IsWindow(window_));
  }
  // Destroys the window while its backend is still installed, then detaches the backend so later
  // tests start without it.
  void TearDown() override {
    if (ui::IsWindow(window_)) ui::DestroyWindow(window_);
    ui::SetWindowBackend(nullptr);
  }

  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "headless capture"};
  // The screen every capture in these tests sees: 160 x 120 pixels.
  ui::HeadlessScreen screen_{160, 120};
  ui::HWND window_ = nullptr;
};

TEST_F(HeadlessCaptureTest, WholePictureFirstThenWhatAWindowRepainted) {
  Paint(window_, ui::RGB(255, 0, 0));
  Collector c;
  CShotr shotr(std::make_unique<HeadlessCaptureSource>(screen_));
  shotr.SetMaxFPS(100);
  int w = 0, h = 0;
  shotr.GetWindowSize(w, h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 160, 120), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  const Seen first = c.Take().front();
  // Rectangles are inclusive, so the whole 160 x 120 picture is (0, 0)-(159, 119).
  EXPECT_EQ(first.rect, (ShotrRect{0, 0, 159, 119}));
  // Screen (20, 20) lies inside the window and (2, 2) outside it, where the desktop colour shows.
  EXPECT_EQ(PixelAt(first, 20, 20), kRed);
  EXPECT_EQ(PixelAt(first, 2, 2), ui::ArgbFromColorRef(ui::HeadlessScreen::kDesktopColor));

  Paint(window_, ui::RGB(0, 0, 255));
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) {
    // A negative top marks a boundary block with no pixels, so only real blocks that contain (20,
    // 20) and show blue count.
    for (const Seen& b : s)
      if (b.rect.top >= 0 && b.rect.left <= 20 && b.rect.right >= 20 && b.rect.top <= 20 &&
          b.rect.bottom >= 20 && PixelAt(b, 20, 20) == kBlue)
        return true;
    return false;
  }));
  // Only the window's place changed: no block after the first reaches outside it.
  const std::vector<Seen> seen = c.Take();
  // Index 0 is exempt from the bounds check; boundary blocks carry no rectangle to check.
  for (size_t i = 1; i < seen.size(); ++i) {
    if (seen[i].rect.top < 0) continue;
    EXPECT_GE(seen[i].rect.left, 10);
    EXPECT_GE(seen[i].rect.top, 10);
    EXPECT_LE(seen[i].rect.right, 49);
    EXPECT_LE(seen[i].rect.bottom, 39);
  }
  shotr.Stop();
  shotr.Close();
}

TEST_F(HeadlessCaptureTest, AHalfSizePictureTakesTheNearestScreenPixels) {
  Paint(window_, ui::RGB(255, 0, 0));
  HeadlessCaptureSource source(screen_);
  CaptureConfig config;
  // Open at 80 x 60, half the screen in each direction.
  ASSERT_TRUE(source.Open(config, 80, 60));
  std::vector<uint8_t> pixels;
  std::vector<ShotrRect> damage;
  ASSERT_TRUE(source.Grab(pixels, damage));
  // Four bytes per pixel: 80 * 60 * 4 = 19200.
  ASSERT_EQ(pixels.size(), 80u * 60 * 4);
  ASSERT_FALSE(damage.empty());
  EXPECT_EQ(damage.front(), (ShotrRect{0, 0, 79, 59}));
  const auto at = [&](int x, int y) {
    // Bytes are B, G, R, A, assembled little-endian into 0xAARRGGBB to match kRed and kBlue.
    const uint8_t* p = &pixels[(static_cast<size_t>(y) * 80 + x) * 4];
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  };
  // At half scale, picture (x, y) takes screen (2x, 2y) or near it.
  EXPECT_EQ(at(10, 10), kRed);  // screen (20, 20)
  EXPECT_EQ(at(2, 2), ui::ArgbFromColorRef(ui::HeadlessScreen::kDesktopColor));
  // A screen rectangle maps to the picture pixels it covers.
  Paint(window_, ui::RGB(0, 0, 255));
  damage.clear();
  ASSERT_TRUE(source.Grab(pixels, damage));
  ASSERT_EQ(damage.size(), 1u);
  // The window's screen rectangle (10, 10)-(49, 39) halves to (5, 5)-(24, 19): 49 / 2 = 24, 39 / 2
  // = 19.
  EXPECT_EQ(damage.front(), (ShotrRect{5, 5, 24, 19}));
  // `at` reads `pixels` by reference, so it sees the second grab's contents.
  EXPECT_EQ(at(10, 10), kBlue);
  // No window, no monitor but the first.
  config.monitor = 1;
  int w = 0, h = 0;
  EXPECT_FALSE(source.GetSize(config, w, h));
  EXPECT_FALSE(source.Open(config, 80, 60));
}

}  // namespace
