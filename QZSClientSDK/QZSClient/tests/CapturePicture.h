#pragma once
// Whether receiver-sim's image side shows, pixel for pixel, the background of the synthetic
// capture source that stands in for the screen (a width x height picture at (0, 0)).

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "ImageChannel.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace facade_test {

inline bool FrameShowsCapturePicture(beamora::sim::ImageChannel& image, int width, int height,
                                     std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const std::vector<uint8_t> frame = image.frame().Snapshot();
    bool same = frame.size() >= size_t(width) * height * 4;
    for (int y = 0; same && y < height; ++y) {
      for (int x = 0; same && x < width; ++x) {
        uint32_t got;
        std::memcpy(&got, &frame[(size_t(y) * width + x) * 4], 4);
        same = (got & 0xFFFFFF) == (CaptureScript::Background(x, y) & 0xFFFFFF);
      }
    }
    if (same) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace facade_test
