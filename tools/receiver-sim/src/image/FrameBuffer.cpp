/*
 * Holds the receiver's screen as a width x height array of 4-byte pixels, guarded by mutex_ so
 * that a reader can run while another thread paints. Paint copies a finished picture row by row.
 * PaintInPlace hands a painter a pointer into the frame and uses the paints_ counter to tell it
 * whether anyone else painted since its own last call. Pixel, Snapshot and WritePng read under the
 * same lock.
 */
#include "FrameBuffer.h"

#include <cstring>

#include "PngWriter.h"

namespace beamora::sim {

FrameBuffer::FrameBuffer(int width, int height, uint32_t fill)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0) {
  pixels_.resize(size_t(width_) * height_ * 4);
  for (size_t i = 0; i < pixels_.size(); i += 4) {
    // Stored low byte first: the default 0xFF000000 gives B = G = R = 0 and A = 0xFF, opaque
    // black.
    pixels_[i] = uint8_t(fill);
    pixels_[i + 1] = uint8_t(fill >> 8);
    pixels_[i + 2] = uint8_t(fill >> 16);
    pixels_[i + 3] = uint8_t(fill >> 24);
  }
}

bool FrameBuffer::Paint(int left, int top, int width, int height,
                        const std::vector<uint8_t>& bgra) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0) return false;
  // The sum is widened to 64 bits so that a huge width cannot overflow int and slip past the
  // bounds check.
  if (int64_t(left) + width > width_ || int64_t(top) + height > height_) return false;
  if (bgra.size() < size_t(width) * height * 4) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  ++paints_;
  for (int y = 0; y < height; ++y) {
    // Destination row top + y starts at ((top + y) * width_ + left) * 4. For example, left 2, top
    // 1 in a 10-pixel-wide frame gives byte 48 for row 0.
    std::memcpy(pixels_.data() + (size_t(top + y) * width_ + left) * 4,
                bgra.data() + size_t(y) * width * 4, size_t(width) * 4);
  }
  return true;
}

bool FrameBuffer::PaintInPlace(int left, int top, int width, int height, uint64_t* last_paint,
                               const InPlacePainter& paint) {
  if (left < 0 || top < 0 || width <= 0 || height <= 0) return false;
  if (int64_t(left) + width > width_ || int64_t(top) + height > height_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A note of zero, the painter's first call, is never untouched. The note set below is always
  // nonzero, and it equals paints_ only if no paint happened in between.
  const bool untouched = *last_paint != 0 && *last_paint == paints_;
  // The painter runs under mutex_ and must not call back into this FrameBuffer.
  paint(pixels_.data() + (size_t(top) * width_ + left) * 4, size_t(width_) * 4, untouched);
  *last_paint = ++paints_;
  return true;
}

uint32_t FrameBuffer::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint8_t* p = pixels_.data() + (size_t(y) * width_ + x) * 4;
  // Reassembles the little-endian pixel, so bytes B, G, R, A come back as 0xAARRGGBB.
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::vector<uint8_t> FrameBuffer::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pixels_;
}

bool FrameBuffer::WritePng(const std::string& path, std::string* error) const {
  // The pixels are copied first, so PNG encoding runs without holding the lock.
  return WritePngFile(path, width_, height_, Snapshot(), error);
}

}  // namespace beamora::sim
