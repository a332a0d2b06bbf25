/*
 * Paints a synthetic desktop into a B, G, R, X byte buffer through Canvas, which drops every pixel
 * outside the picture. Later layers cover earlier ones: wallpaper, icons, two back windows, a
 * photo area, the front window, the task bar, then the pointer. All text is made of fake glyphs
 * chosen by an integer hash, so the bytes depend only on width, height and frame. The frame number
 * moves the front window, the pointer and the clock and changes the line count, and Psnr measures
 * how close two such pictures are.
 */
#include "DesktopPicture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace beamora::test {
namespace {

struct Canvas {
  std::vector<uint8_t>& px;
  int width;
  int height;

  void Put(int x, int y, uint32_t rgb) {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    // The low byte of rgb (blue) goes first, so 0x2B579A is stored as 9A 57 2B FF.
    uint8_t* p = &px[(size_t(y) * width + x) * 4];
    p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 0xFF;
  }
  void Fill(int x0, int y0, int w, int h, uint32_t rgb) {
    // The loop bounds are clipped to the canvas first, so a window partly off the picture costs
    // nothing for its hidden part.
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
      for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) Put(x, y, rgb);
  }
};

// A small deterministic hash: glyph shapes and texture must not depend on the C library.
uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

// One 5 x 7 glyph in a 7 x 11 cell; code 0 is a blank.
void Glyph(Canvas& c, int x, int y, uint32_t code, uint32_t ink) {
  if (code == 0) return;
  // The OR sets bits 0, 10 and 20, the first pixels of rows 0, 2 and 4. Because row*5+col runs to
  // 34 and wraps at 32, those pixels are always inked.
  const uint32_t bits = Hash(code * 2654435761u) | 0x00100401u;  // never an empty cell
  for (int row = 0; row < 7; ++row)
    for (int col = 0; col < 5; ++col)
      if (bits >> ((row * 5 + col) % 32) & 1u) c.Put(x + col, y + 2 + row, ink);
}

void TextLines(Canvas& c, int x0, int y0, int w, int h, uint32_t seed, int lines, uint32_t ink) {
  // Lines are 13 pixels apart and only those that fit in h are drawn, so h = 13 gives exactly one
  // line.
  for (int line = 0; line < lines && (line + 1) * 13 <= h; ++line) {
    // The length is 0 to w/7 - 1 cells; a width under 7 gives max(1, 0) = 1 and therefore an empty
    // line.
    const int length = int(Hash(seed + line) % uint32_t(std::max(1, w / 7)));
    for (int i = 0; i < length; ++i) {
      const uint32_t code = Hash(seed * 131 + line * 977 + i);
      // Codes divisible by 6 are left blank, which puts gaps like spaces between the words.
      Glyph(c, x0 + i * 7, y0 + line * 13, (code % 6 == 0) ? 0 : code, ink);
    }
  }
}

void Window(Canvas& c, int x, int y, int w, int h, uint32_t title, uint32_t seed, int lines) {
  c.Fill(x - 1, y - 1, w + 2, h + 2, 0x404040);  // frame
  c.Fill(x, y, w, 24, title);
  TextLines(c, x + 8, y + 6, w / 2, 13, seed ^ 0x55, 1, 0xFFFFFF);
  for (int i = 0; i < 3; ++i) c.Fill(x + w - 22 - i * 22, y + 5, 16, 14, 0xE0E0E0);
  c.Fill(x, y + 24, w, h - 24, 0xFFFFFF);
  c.Fill(x, y + 24, w, 22, 0xF0F0F0);  // tool bar
  for (int i = 0; i < 8; ++i) c.Fill(x + 6 + i * 26, y + 27, 18, 16, 0x3060A0 + i * 0x101010);
  TextLines(c, x + 12, y + 54, w - 24, h - 60, seed, lines, 0x101010);
}

}  // namespace

std::vector<uint8_t> DesktopPicture(int width, int height, int frame) {
  // A negative size gives an empty buffer, and Canvas then clips every write.
  std::vector<uint8_t> px(size_t(std::max(0, width)) * std::max(0, height) * 4);
  Canvas c{px, width, height};
  // Wallpaper: a soft diagonal gradient.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // g runs from 0 to at most 139 (60 + 80), so the blue channel 0x70 + g stays at or below 251
      // and never spills into green.
      const int g = (x * 60 / std::max(1, width)) + (y * 80 / std::max(1, height));
      c.Put(x, y, uint32_t(0x10 + g / 2) << 16 | uint32_t(0x40 + g) << 8 | uint32_t(0x70 + g));
    }
  // Icons down the left edge.
  for (int i = 0; i < height / 90; ++i) {
    c.Fill(24, 20 + i * 90, 48, 48, 0x2080C0 + uint32_t(i) * 0x231507);
    TextLines(c, 14, 72 + i * 90, 70, 13, uint32_t(i) + 900, 1, 0xFFFFFF);
  }
  // Back windows, then a photo-like area inside the second one.
  Window(c, width / 8, height / 10, width / 2, height / 2, 0x2B579A, 11, 40);
  const int pw = width * 2 / 5, ph = height * 2 / 5;
  const int px0 = width / 2, py0 = height / 3;
  // The window is sized to frame the photo area, with a 24-pixel title bar plus a 10-pixel margin
  // above it; the photo is painted afterwards over the window's inside.
  Window(c, px0 - 10, py0 - 34, pw + 20, ph + 44, 0x217346, 23, 0);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) {
      const double fx = double(x) / pw, fy = double(y) / ph;
      // Noise of 0 to 8 is constant over 2 x 2 blocks and added to all three channels alike, like
      // grain on a photo.
      const int n = int(Hash(uint32_t(x / 2) * 7919u + uint32_t(y / 2)) % 9);
      const int r = int(120 + 90 * std::sin(fx * 5.0 + fy * 2.0)) + n;
      const int g = int(110 + 70 * std::cos(fy * 4.0)) + n;
      const int b = int(90 + 60 * std::sin(fx * 3.0 - fy * 6.0)) + n;
      c.Put(px0 + x, py0 + y,
            uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 |
                uint32_t(std::clamp(b, 0, 255)));
    }
  // Front window: dragged and typed into from frame to frame.
  const int fx = width / 5 + (frame * 8) % std::max(1, width / 3);
  // The window moves 8 pixels per frame and wraps every width/3 pixels; at width 1920 that is
  // every 80 frames. Its text grows from 6 to 25 lines, repeating every 20 frames.
  Window(c, fx, height / 4, width / 3, height / 3, 0x6B2B9A, 37, 6 + frame % 20);
  // Task bar with a clock that changes every frame.
  c.Fill(0, height - 40, width, 40, 0x202830);
  c.Fill(4, height - 36, 60, 32, 0x3070D0);
  TextLines(c, width - 90, height - 26, 84, 13, 5000 + uint32_t(frame), 1, 0xFFFFFF);
  // Pointer.
  const int mx = (width / 2 + frame * 13) % std::max(1, width);
  const int my = (height / 2 + frame * 7) % std::max(1, height);
  // Row i of the arrow is i/2 + 1 pixels wide; there are 16 rows and only the last is black. mx
  // and my wrap, so the pointer stays inside the picture.
  for (int i = 0; i < 16; ++i) c.Fill(mx, my + i, i / 2 + 1, 1, i < 15 ? 0xFFFFFF : 0x000000);
  return px;
}

std::vector<uint8_t> ToBgr24(const std::vector<uint8_t>& bgrx) {
  std::vector<uint8_t> out(bgrx.size() / 4 * 3);
  // i + 3 < size skips a trailing partial pixel, and the output size is floored the same way; the
  // X byte of each pixel is dropped.
  for (size_t i = 0, o = 0; i + 3 < bgrx.size(); i += 4, o += 3) {
    out[o] = bgrx[i], out[o + 1] = bgrx[i + 1], out[o + 2] = bgrx[i + 2];
  }
  return out;
}

double Psnr(const uint8_t* a, int a_stride, int a_bytes_per_pixel, const uint8_t* b, int b_stride,
            int b_bytes_per_pixel, int width, int height) {
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint8_t* pa = a + size_t(y) * a_stride;
    const uint8_t* pb = b + size_t(y) * b_stride;
    // Only the first three bytes of each pixel are compared, so the X byte never counts, and row
    // strides allow padded rows.
    for (int x = 0; x < width; ++x, pa += a_bytes_per_pixel, pb += b_bytes_per_pixel)
      for (int k = 0; k < 3; ++k) {
        const double d = double(pa[k]) - double(pb[k]);
        sum += d * d;
      }
  }
  const double samples = 3.0 * width * height;
  if (sum == 0 || samples == 0) return std::numeric_limits<double>::infinity();
  // A mean squared error of 1 gives 10 * log10(65025), about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 / (sum / samples));
}

}  // namespace beamora::test
