#pragma once
// A capture source that plays a script: a background picture, then one step per frame period,
// each step filling rectangles with colours and reporting them as damage. After the last step
// the picture stays still (CShotr then delivers boundary blocks) unless the script loops.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "shotrkit/CaptureSource.h"

struct CaptureScript {
  struct Fill {
    ShotrRect rect;
    uint32_t bgra;  // 0xAARRGGBB
  };
  // One frame period's changes; an empty step is a period without damage.
  using Step = std::vector<Fill>;

  int screen_width = 640;  // what GetSize reports
  int screen_height = 480;
  // Background at (x, y) as 0xAARRGGBB; null means the fixed gradient of Background().
  std::function<uint32_t(int x, int y)> background;
  std::vector<Step> steps;
  bool loop = false;

  // The default background: a gradient that makes misplaced pixels visible.
  static uint32_t Background(int x, int y);
  // A script that moves a small square across the picture forever.
  static CaptureScript Default();
};

class SyntheticCaptureSource : public CaptureSource {
 public:
  explicit SyntheticCaptureSource(CaptureScript script);

  bool GetSize(const CaptureConfig& config, int& width, int& height) override;
  bool Open(const CaptureConfig& config, int width, int height) override;
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override;
  void Close() override;

  // Steps played so far.
  size_t played() const;

 private:
  void Fill(std::vector<uint8_t>& pixels, const ShotrRect& r, uint32_t bgra) const;

  const CaptureScript script_;
  int width_ = 0;
  int height_ = 0;
  bool painted_background_ = false;
  mutable std::mutex mutex_;
  size_t next_step_ = 0;
};
