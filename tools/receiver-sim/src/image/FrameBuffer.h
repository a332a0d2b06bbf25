#pragma once
// The receiver's screen: 32-bit B,G,R,A pixels that image blocks are painted into. Safe to read
// from one thread while another paints.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace beamora::sim {

class FrameBuffer {
 public:
  FrameBuffer(int width, int height, uint32_t fill = 0xFF000000u);

  int width() const { return width_; }
  int height() const { return height_; }

  // Copies a width x height picture of B,G,R,A pixels (rows top first) to (left, top). False,
  // and nothing painted, when any part lies outside the frame or bgra is too short.
  bool Paint(int left, int top, int width, int height, const std::vector<uint8_t>& bgra);

  // Lets paint write the rectangle's B,G,R,A rows in place (origin: its top left pixel, stride:
  // bytes from one row to the next), so that a decoder converts straight into the frame instead
  // of through a picture of its own. *last_paint is the painter's note of its own previous
  // paint: paint is told whether the frame has changed since (by anyone else), that is whether
  // rows it leaves alone still hold what it wrote there; the note is then renewed. False, and
  // paint not called, when any part lies outside the frame.
  using InPlacePainter = std::function<void(uint8_t* origin, size_t stride, bool untouched)>;
  bool PaintInPlace(int left, int top, int width, int height, uint64_t* last_paint,
                    const InPlacePainter& paint);
  // 0xAARRGGBB at (x, y); 0 outside the frame.
  uint32_t Pixel(int x, int y) const;
  std::vector<uint8_t> Snapshot() const;
  // Writes the frame as an 8-bit RGB PNG; false with *error on failure.
  bool WritePng(const std::string& path, std::string* error) const;

 private:
  const int width_;
  const int height_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> pixels_;
  uint64_t paints_ = 0;  // every paint counts, so that an in-place painter knows it was alone
};

}  // namespace beamora::sim
