#pragma once
// A block of 32-bit pixels (premultiplied ARGB, cairo's image format): window contents, memory
// bitmaps, decoded images and the virtual screen are all surfaces. Not copyable; shared through
// std::shared_ptr where several holders keep one (a bitmap selected into a DC).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace beamora::ui {

class Surface {
 public:
  // A cleared (transparent black) surface; sizes below 1 become 1 so every surface can be drawn
  // on. Null when the pixels cannot be allocated.
  static std::shared_ptr<Surface> Create(int width, int height);
  // Takes over a cairo image surface of format ARGB32 (one reference).
  static std::shared_ptr<Surface> Adopt(cairo_surface_t* surface);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  cairo_surface_t* cairo() const { return surface_; }
  // Pixel access for probes and codecs; call Flush before reading after cairo drew, and
  // MarkDirty after writing.
  uint32_t* Row(int y);
  const uint32_t* Row(int y) const;
  void Flush() const;
  void MarkDirty();
  // The pixel at (x, y) unpremultiplied as 0xAARRGGBB; 0 outside.
  uint32_t PixelArgb(int x, int y) const;
  size_t ByteSize() const { return static_cast<size_t>(stride_) * height_; }

  // Writes a PNG file; false on failure.
  bool WritePng(const std::string& path) const;
  // The PNG encoding (8-bit RGBA); empty on failure.
  std::vector<uint8_t> EncodePng() const;
  // A 24-bit bottom-up BMP file. Pixels less than half covered take the key colour (0xRRGGBB);
  // a covered pixel of exactly the key colour is moved one step of green off it, so the key
  // marks transparency and nothing else.
  std::vector<uint8_t> EncodeBmp24(uint32_t key_rgb = 0xFF00FF) const;

 private:
  explicit Surface(cairo_surface_t* surface);
  cairo_surface_t* surface_;
  int width_;
  int height_;
  int stride_;
};

}  // namespace beamora::ui
