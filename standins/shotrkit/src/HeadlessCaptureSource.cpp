/*
 * Capture source over a HeadlessScreen that accepts only monitor 0 with no window. Open records
 * the picture size. Each Grab takes the screen's pixels and damage, scales them by nearest pixel
 * when the picture size differs from the screen's, and maps the damage onto the picture. Close
 * zeroes the size, so Grab fails until the next Open.
 */
#include "shotrkit/HeadlessCaptureSource.h"

#include <algorithm>
#include <cstring>

#include "beamora/ui/HeadlessScreen.h"

HeadlessCaptureSource::HeadlessCaptureSource(beamora::ui::HeadlessScreen& screen)
    : screen_(screen) {}

bool HeadlessCaptureSource::GetSize(const CaptureConfig& config, int& width, int& height) {
  if (config.monitor != 0 || config.window != nullptr) return false;
  width = screen_.width();
  height = screen_.height();
  return true;
}

bool HeadlessCaptureSource::Open(const CaptureConfig& config, int width, int height) {
  if (config.monitor != 0 || config.window != nullptr || width <= 0 || height <= 0) return false;
  width_ = width;
  height_ = height;
  return true;
}

bool HeadlessCaptureSource::Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) {
  if (width_ <= 0 || height_ <= 0) return false;
  screen_.Grab(screen_pixels_, screen_damage_);
  const int sw = screen_.width();
  const int sh = screen_.height();
  pixels.resize(static_cast<size_t>(width_) * height_ * 4);
  if (sw == width_ && sh == height_) {
    // Same size: the vectors swap, so the screen's buffer receives the old picture's memory for
    // the next screen_.Grab and no pixels are copied.
    pixels.swap(screen_pixels_);
  } else {
    // Nearest pixel: each picture pixel takes the screen pixel its centre falls on.
    for (int y = 0; y < height_; ++y) {
      // Example: screen height 1080, picture height 540. Row 0 takes screen row 1080/1080 = 1, and
      // row 1 takes 3*1080/1080 = 3.
      const int sy = std::min(sh - 1, static_cast<int>((2LL * y + 1) * sh / (2LL * height_)));
      const uint8_t* src = &screen_pixels_[static_cast<size_t>(sy) * sw * 4];
      uint8_t* dst = &pixels[static_cast<size_t>(y) * width_ * 4];
      for (int x = 0; x < width_; ++x) {
        const int sx = std::min(sw - 1, static_cast<int>((2LL * x + 1) * sw / (2LL * width_)));
        std::memcpy(dst + x * 4, src + sx * 4, 4);
      }
    }
  }
  // Screen rectangles (right and bottom outside) become inclusive picture rectangles that cover
  // every picture pixel a changed screen pixel can land on.
  for (const beamora::ui::RECT& r : screen_damage_) {
    // Left and top round down; right and bottom round the exclusive edge up, then step back one.
    // Example: sw 1920, width_ 960, screen columns 101..102 (right 103). Left is 101*960/1920 =
    // 50, right is (98880+1919)/1920 - 1 = 51.
    const int left = std::clamp(static_cast<int>(1LL * r.left * width_ / sw), 0, width_ - 1);
    const int top = std::clamp(static_cast<int>(1LL * r.top * height_ / sh), 0, height_ - 1);
    const int right =
        std::clamp(static_cast<int>((1LL * r.right * width_ + sw - 1) / sw) - 1, left, width_ - 1);
    const int bottom = std::clamp(static_cast<int>((1LL * r.bottom * height_ + sh - 1) / sh) - 1,
                                  top, height_ - 1);
    // Empty screen rectangles are dropped. Damage is appended to, never cleared, so the caller
    // empties it between grabs.
    if (r.right > r.left && r.bottom > r.top) damage.push_back(ShotrRect{left, top, right, bottom});
  }
  return true;
}

void HeadlessCaptureSource::Close() {
  width_ = height_ = 0;
  screen_pixels_.clear();
  screen_damage_.clear();
}
