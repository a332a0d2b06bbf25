#pragma once
// Captures the window platform's headless virtual screen: the composed top-level windows and the
// rectangles they damaged, so the capture pipeline runs over real windows without an X server.

#include <cstdint>
#include <vector>

#include "beamora/ui/Types.h"
#include "shotrkit/CaptureSource.h"

namespace beamora::ui {
class HeadlessScreen;
}

class HeadlessCaptureSource : public CaptureSource {
 public:
  // Borrows the screen, which must outlive the source.
  explicit HeadlessCaptureSource(beamora::ui::HeadlessScreen& screen);

  // The one monitor, the whole screen; window capture is not offered.
  bool GetSize(const CaptureConfig& config, int& width, int& height) override;
  // Any size: a picture of another size than the screen is scaled to the nearest pixel.
  bool Open(const CaptureConfig& config, int width, int height) override;
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override;
  void Close() override;

 private:
  beamora::ui::HeadlessScreen& screen_;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> screen_pixels_;
  std::vector<beamora::ui::RECT> screen_damage_;
};
