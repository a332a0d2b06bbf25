/*
 * Wraps a cairo ARGB32 image surface that the object owns and destroys, handing it out through
 * shared_ptr. It gives direct row access, pixel reads with alpha divided back out, and PNG and
 * 24-bit BMP encodings. Every read of pixel memory flushes cairo first. Writes made through Row
 * have to be reported with MarkDirty so that cairo and the raw memory agree.
 */
#include "beamora/ui/Surface.h"

#include <cairo.h>

#include <algorithm>

namespace beamora::ui {

std::shared_ptr<Surface> Surface::Create(int width, int height) {
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return Adopt(s);
}

// Accepts only a healthy image surface in ARGB32, so Row can always treat pixels as 32-bit words.
std::shared_ptr<Surface> Surface::Adopt(cairo_surface_t* surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
    // The surface is destroyed even when it is refused, so the caller gives up ownership in every
    // case.
    if (surface) cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::shared_ptr<Surface>(new Surface(surface));
}

Surface::Surface(cairo_surface_t* surface)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)),
      stride_(cairo_image_surface_get_stride(surface)) {}

Surface::~Surface() { cairo_surface_destroy(surface_); }

uint32_t* Surface::Row(int y) {
  // Rows are stride_ bytes apart, and stride_ can exceed width*4. y is widened before the
  // multiply, and the caller keeps it in [0, height).
  return reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface_) +
                                     static_cast<ptrdiff_t>(y) * stride_);
}

const uint32_t* Surface::Row(int y) const {
  return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface_) +
                                           static_cast<ptrdiff_t>(y) * stride_);
}

void Surface::Flush() const { cairo_surface_flush(surface_); }
void Surface::MarkDirty() { cairo_surface_mark_dirty(surface_); }

uint32_t Surface::PixelArgb(int x, int y) const {
  // Coordinates outside the surface read as 0, which is fully transparent black.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  Flush();
  const uint32_t p = Row(y)[x];
  const uint32_t a = p >> 24;
  if (a == 0) return 0;
  if (a == 255) return p;
  auto un = [&](int shift) {
    // Cairo stores colour premultiplied by alpha, so each channel is divided back by alpha with
    // rounding and capped at 255. For example, with a=128 and a stored 64, the result is
    // (64*255+64)/128 = 128.
    return std::min<uint32_t>(255, (((p >> shift) & 0xFF) * 255 + a / 2) / a);
  };
  return (a << 24) | (un(16) << 16) | (un(8) << 8) | un(0);
}

bool Surface::WritePng(const std::string& path) const {
  Flush();
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  // Cairo's stream writer calls this with successive chunks, and each chunk is appended to the
  // vector passed as the closure.
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::vector<uint8_t> Surface::EncodeBmp24(uint32_t key_rgb) const {
  Flush();
  // Each BMP row is padded to a multiple of 4 bytes. For width 5, (120+31)/32*4 = 16 bytes hold 15
  // bytes of pixels.
  const int row = ((width_ * 24 + 31) / 32) * 4;
  // 54 header bytes come first: a 14-byte file header and a 40-byte info header. The vector starts
  // zeroed, so padding and unset header fields are 0.
  std::vector<uint8_t> b(54 + static_cast<size_t>(row) * height_, 0);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  le32(2, static_cast<uint32_t>(b.size()));
  le32(10, 54);
  le32(14, 40);
  le32(18, static_cast<uint32_t>(width_));
  // A positive height means rows are stored bottom-up, which is why source row y goes to row
  // height-1-y.
  le32(22, static_cast<uint32_t>(height_));
  b[26] = 1;
  b[28] = 24;
  le32(34, static_cast<uint32_t>(row * height_));
  for (int y = 0; y < height_; ++y) {
    uint8_t* dst = &b[54 + static_cast<size_t>(height_ - 1 - y) * row];
    for (int x = 0; x < width_; ++x, dst += 3) {
      uint32_t rgb = key_rgb;
      const uint32_t p = PixelArgb(x, y);
      // Pixels at least half opaque keep their colour, and all others become key_rgb. An opaque
      // pixel that equals the key has its lowest green bit flipped, so key_rgb appears only where
      // alpha was below 128.
      if ((p >> 24) >= 128) {
        rgb = p & 0xFFFFFF;
        if (rgb == key_rgb) rgb ^= 0x000100;
      }
      // BMP stores each pixel as blue, green, red.
      dst[0] = static_cast<uint8_t>(rgb & 0xFF);
      dst[1] = static_cast<uint8_t>((rgb >> 8) & 0xFF);
      dst[2] = static_cast<uint8_t>((rgb >> 16) & 0xFF);
    }
  }
  return b;
}

std::vector<uint8_t> Surface::EncodePng() const {
  Flush();
  std::vector<uint8_t> out;
  // On failure the result is empty rather than a partial PNG.
  if (cairo_surface_write_to_png_stream(surface_, &AppendBytes, &out) != CAIRO_STATUS_SUCCESS)
    out.clear();
  return out;
}

}  // namespace beamora::ui
