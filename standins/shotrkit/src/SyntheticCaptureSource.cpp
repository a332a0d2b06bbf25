/*
 * Plays a scripted screen under a mutex. The first Grab after Open paints the whole background and
 * reports it all as damage. Each later Grab applies one step of fills and reports the clipped
 * rectangles of those fills.
 */
#include "shotrkit/SyntheticCaptureSource.h"

#include <algorithm>
#include <utility>

// Packs x into red, y into green and (x + y) into blue, each taken modulo 256, with alpha 0xFF.
// For (300, 10) that gives red 44, green 10 and blue 54.
uint32_t CaptureScript::Background(int x, int y) {
  return 0xFF000000u | (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) |
         uint32_t((x + y) & 0xFF);
}

CaptureScript CaptureScript::Default() {
  CaptureScript s;
  s.screen_width = 1280;
  s.screen_height = 720;
  // A 32 x 32 square walks along a row in 8-pixel steps; each step repaints its old place.
  for (int x = 0; x + 40 <= 640; x += 8) {
    // Steps run for x = 0, 8, ..., 600, which makes 76 of them. In each step the first fill covers
    // the square's old and new places, and the second paints the square 8 pixels further right.
    Step step;
    step.push_back({{x, 100, x + 39, 131}, 0xFF203040u});
    step.push_back({{x + 8, 100, x + 39, 131}, 0xFFE0C020u});
    s.steps.push_back(std::move(step));
  }
  s.loop = true;
  return s;
}

SyntheticCaptureSource::SyntheticCaptureSource(CaptureScript script) : script_(std::move(script)) {}

bool SyntheticCaptureSource::GetSize(const CaptureConfig& config, int& width, int& height) {
  if (config.monitor != 0) return false;  // the scripted screen is the only monitor
  width = script_.screen_width;
  height = script_.screen_height;
  return true;
}

// Resets only the size and the playback position. Clearing painted_background_ makes the next Grab
// repaint everything.
bool SyntheticCaptureSource::Open(const CaptureConfig&, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = width;
  height_ = height;
  painted_background_ = false;
  next_step_ = 0;
  return true;
}

void SyntheticCaptureSource::Fill(std::vector<uint8_t>& pixels, const ShotrRect& r,
                                  uint32_t bgra) const {
  const int x0 = std::max(0, r.left), x1 = std::min(width_ - 1, r.right);
  const int y0 = std::max(0, r.top), y1 = std::min(height_ - 1, r.bottom);
  for (int y = y0; y <= y1; ++y) {
    uint8_t* p = pixels.data() + (size_t(y) * width_ + x0) * 4;
    for (int x = x0; x <= x1; ++x, p += 4) {
      p[0] = uint8_t(bgra);
      p[1] = uint8_t(bgra >> 8);
      p[2] = uint8_t(bgra >> 16);
      p[3] = uint8_t(bgra >> 24);
    }
  }
}

bool SyntheticCaptureSource::Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (width_ <= 0) return false;
  const size_t bytes = size_t(width_) * height_ * 4;
  // A buffer of the wrong size also forces a full repaint, so a fresh or resized vector is never
  // left half painted.
  if (!painted_background_ || pixels.size() != bytes) {
    pixels.resize(bytes);
    for (int y = 0; y < height_; ++y) {
      for (int x = 0; x < width_; ++x) {
        const uint32_t c =
            script_.background ? script_.background(x, y) : CaptureScript::Background(x, y);
        Fill(pixels, {x, y, x, y}, c);
      }
    }
    painted_background_ = true;
    damage.push_back({0, 0, width_ - 1, height_ - 1});
    return true;
  }
  // Past the last step, a script that does not loop keeps returning true with no damage. A looping
  // script restarts at step 0, so played() counts only within the current loop.
  if (next_step_ >= script_.steps.size()) {
    if (!script_.loop || script_.steps.empty()) return true;  // still picture
    next_step_ = 0;
  }
  for (const CaptureScript::Fill& f : script_.steps[next_step_]) {
    Fill(pixels, f.rect, f.bgra);
    const ShotrRect clipped{std::max(0, f.rect.left), std::max(0, f.rect.top),
                            std::min(width_ - 1, f.rect.right),
                            std::min(height_ - 1, f.rect.bottom)};
    if (clipped.left <= clipped.right && clipped.top <= clipped.bottom) damage.push_back(clipped);
  }
  ++next_step_;
  return true;
}

void SyntheticCaptureSource::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = height_ = 0;
}

size_t SyntheticCaptureSource::played() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return next_step_;
}
