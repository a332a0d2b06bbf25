// Capture of a headless mutter desktop through its screen cast, against a picture our own
// Wayland client shows full-screen.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "BlockCollector.h"
#include "DesktopPicture.h"
#include "WaylandDesktop.h"
#include "shotrkit/CShotr.h"
#include "shotrkit/DisplaySettings.h"
#include "shotrkit/ShotrWayland.h"

namespace {

using beamora::test::WaylandCanvas;
using beamora::test::WaylandDesktop;
using shotrtest::Collector;
using shotrtest::Seen;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The receiver's view: blocks painted onto a picture in order.
struct Painted {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 0);
  size_t applied = 0;

  void Apply(const std::vector<Seen>& seen) {
    for (; applied < seen.size(); ++applied) {
      const Seen& s = seen[applied];
      if (s.rect.top < 0) continue;
      const int w = s.rect.right - s.rect.left + 1;
      for (int y = s.rect.top; y <= s.rect.bottom; ++y)
        std::memcpy(&pixels[(size_t(y) * kWidth + s.rect.left) * 4],
                    &s.pixels[size_t(y - s.rect.top) * w * 4], size_t(w) * 4);
    }
  }
  double Psnr(const std::vector<uint8_t>& expected) const {
    return beamora::test::Psnr(pixels.data(), kWidth * 4, 4, expected.data(), kWidth * 4, 4, kWidth,
                               kHeight);
  }
};

// Waits until the painted picture equals expected (the compositor may still be fading the
// window in when the first frame is taken).
bool WaitForPicture(Collector& c, Painted& painted, const std::vector<uint8_t>& expected) {
  return c.WaitFor([&](const std::vector<Seen>& seen) {
    painted.Apply(seen);
    return painted.Psnr(expected) >= 99.0;
  });
}

TEST(ShotrWayland, PictureChangesAndStillScreenArriveAsTheX11SourceGivesThem) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  WaylandCanvas canvas;
  std::string why;
  ASSERT_TRUE(canvas.Start(&why)) << why;
  ASSERT_TRUE(canvas.WaitShown(1));

  ASSERT_TRUE(WaylandCaptureAvailable());
  CShotr shotr(MakeWaylandCaptureSource());
  int w = 0, h = 0;
  shotr.GetWindowSize(w, h);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  shotr.SetCursorMode(false);
  shotr.SetMaxFPS(30);
  Collector c;
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, kWidth, kHeight), 0);
  ASSERT_TRUE(shotr.Start());

  Painted painted;
  std::vector<uint8_t> expected = beamora::test::DesktopPicture(kWidth, kHeight, 0);
  ASSERT_TRUE(WaitForPicture(c, painted, expected)) << "PSNR " << painted.Psnr(expected);
  {
    const std::vector<Seen> seen = c.Take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].rect, (ShotrRect{0, 0, kWidth - 1, kHeight - 1})) << "first: whole";
  }

  // A 64 x 64 change arrives in the tiles around it only.
  const size_t before = c.Take().size();
  canvas.Send("fill 200 100 64 64 00ff00");
  for (int y = 100; y < 164; ++y)
    for (int x = 200; x < 264; ++x) {
      uint8_t* p = &expected[(size_t(y) * kWidth + x) * 4];
      p[0] = 0, p[1] = 0xFF, p[2] = 0;
    }
  ASSERT_TRUE(WaitForPicture(c, painted, expected)) << "PSNR " << painted.Psnr(expected);
  const std::vector<Seen> after = c.Take();
  for (size_t i = before; i < after.size(); ++i) {
    const ShotrRect& r = after[i].rect;
    if (r.top < 0) continue;
    EXPECT_GE(r.left, 192);
    EXPECT_GE(r.top, 64);
    EXPECT_LE(r.right, 319);
    EXPECT_LE(r.bottom, 191);
  }

  // A still screen: frame periods pass with boundary blocks only.
  const size_t still = c.Take().size();
  ASSERT_TRUE(c.WaitFor([&](const std::vector<Seen>& seen) { return seen.size() >= still + 10; }));
  const std::vector<Seen> idle = c.Take();
  for (size_t i = still; i < idle.size(); ++i) EXPECT_EQ(idle[i].rect.top, -1);
  shotr.Stop();
  shotr.Close();
}

// The source's own Grab, at the screen's size and scaled down: the first picture whole, a
// 64 x 64 change in the tiles around it only (at the picture's scale), a still screen nothing.
class ShotrWaylandGrab : public ::testing::TestWithParam<int> {};

TEST_P(ShotrWaylandGrab, GivesThePictureAndOnlyTheTilesThatChanged) {
  const int divisor = GetParam();
  const int w = kWidth / divisor, h = kHeight / divisor;
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  WaylandCanvas canvas;
  BEAMORA_START_SETTLED_CANVAS(canvas);

  auto source = MakeWaylandCaptureSource();
  CaptureConfig config;
  config.draw_cursor = false;
  ASSERT_TRUE(source->Open(config, w, h));
  std::vector<uint8_t> screen = beamora::test::DesktopPicture(kWidth, kHeight, 0);
  // The screen at the picture's size, each pixel the nearest screen pixel.
  const auto expected = [&] {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        std::memcpy(&out[(size_t(y) * w + x) * 4],
                    &screen[(size_t((2 * y + 1) * kHeight / (2 * h)) * kWidth +
                             size_t((2 * x + 1) * kWidth / (2 * w))) *
                            4],
                    4);
    return out;
  };
  std::vector<uint8_t> pixels;
  std::vector<ShotrRect> damage;
  // Grabs until the picture is the expected one; every rectangle given lies in bounds.
  const auto grab_until = [&](const std::vector<uint8_t>& want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      if (source->Grab(pixels, damage) && pixels.size() == want.size() &&
          beamora::test::Psnr(pixels.data(), w * 4, 4, want.data(), w * 4, 4, w, h) >= 99.0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  };
  ASSERT_TRUE(grab_until(expected()));
  ASSERT_FALSE(damage.empty());
  EXPECT_EQ(damage[0], (ShotrRect{0, 0, w - 1, h - 1})) << "first: whole";

  damage.clear();
  ASSERT_TRUE(source->Grab(pixels, damage));
  EXPECT_TRUE(damage.empty()) << "a still screen";

  canvas.Send("fill 200 100 64 64 00ff00");
  for (int y = 100; y < 164; ++y)
    for (int x = 200; x < 264; ++x) {
      uint8_t* p = &screen[(size_t(y) * kWidth + x) * 4];
      p[0] = 0, p[1] = 0xFF, p[2] = 0;
    }
  ASSERT_TRUE(grab_until(expected()));
  ASSERT_FALSE(damage.empty());
  for (const ShotrRect& r : damage) {
    // The tiles around the square: screen columns 192..319, rows 64..191.
    EXPECT_GE(r.left, 192 / divisor);
    EXPECT_GE(r.top, 64 / divisor);
    EXPECT_LE(r.right, 319 / divisor);
    EXPECT_LE(r.bottom, 191 / divisor);
  }
  source->Close();
}

INSTANTIATE_TEST_SUITE_P(Size, ShotrWaylandGrab, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 1 ? "ScreenSize" : "HalfSize";
                         });

TEST(ShotrWayland, WaylandSessionTakesTheWaylandSourceUnlessOverridden) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  beamora::test::ScopedEnv none("BEAMORA_SHOTR_SOURCE", nullptr);
  int w = 0, h = 0;
  CShotr chosen;
  chosen.GetWindowSize(w, h);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  {
    // Monitor 1 does not exist, window capture is not offered.
    CShotr other;
    other.SetScreenCapture(1);
    other.GetWindowSize(w, h);
    EXPECT_EQ(w, 0);
  }
  // The display facts come from the compositor too; its modes are its own settings.
  const DisplayMode mode = GetCurrentDisplayMode();
  EXPECT_EQ(mode.width, kWidth);
  EXPECT_EQ(mode.height, kHeight);
  EXPECT_EQ(SetDisplayEx(0, kWidth, kHeight, 32, 0), 0);
  EXPECT_EQ(SetDisplayEx(0, 800, 600, 32, 0), -2);
  EXPECT_EQ(GetCurrentDisplayMode().width, kWidth);
  ClearDisplayState();

  beamora::test::ScopedEnv synthetic("BEAMORA_SHOTR_SOURCE", "synthetic");
  CShotr overridden;
  overridden.GetWindowSize(w, h);
  EXPECT_FALSE(w == kWidth && h == kHeight) << "the override picks the synthetic source";
}

}  // namespace
