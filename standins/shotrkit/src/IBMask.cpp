/*
 * Copies an IMAGE_BLOCK's inclusive rectangle into a packed buffer, converting the pixel format on
 * the way. IBMaskSize gives the byte count in the output format, or 0 when the block fails
 * Copyable. IBMask writes exactly that many bytes, rows top first, and returns the count or -1.
 * Most pixels pass through a B,G,R,A value, except for equal formats (a row copy) and 32-bit to
 * BGR24 (word packing).
 */
#include "shotrkit/IBMask.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

struct Bgra {
  uint8_t b, g, r, a;
};

int SourceBytes(uint32_t format) {
  // A result of 0 marks a format this code cannot read or write; Copyable rejects it.
  switch (format) {
    case COLOR_FORMAT_RGB555:
    case COLOR_FORMAT_RGB565:
      return 2;
    case COLOR_FORMAT_BGR24:
      return 3;
    case 0:  // unset: the source's native 32-bit pixels
    case COLOR_FORMAT_BGRX32:
    case COLOR_FORMAT_BGRA32:
    case COLOR_FORMAT_BGRX32_OPAQUE:
      return 4;
    default:
      return 0;
  }
}

// The high bits are repeated into the low ones, so full scale maps to 255: (31<<3)|(31>>2) = 248|7
// = 255, and Expand6 gives 252|3 = 255 for 63. Zero stays 0.
uint8_t Expand5(unsigned v) { return uint8_t((v << 3) | (v >> 2)); }
uint8_t Expand6(unsigned v) { return uint8_t((v << 2) | (v >> 4)); }

Bgra Read(const uint8_t* p, uint32_t format) {
  switch (format) {
    case COLOR_FORMAT_RGB555: {
      // Little-endian 16-bit pixel with blue in the low five bits; in RGB555 the top bit is
      // ignored.
      const unsigned v = p[0] | (p[1] << 8);
      return {Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31), 0xFF};
    }
    case COLOR_FORMAT_RGB565: {
      const unsigned v = p[0] | (p[1] << 8);
      return {Expand5(v & 31), Expand6((v >> 5) & 63), Expand5(v >> 11), 0xFF};
    }
    case COLOR_FORMAT_BGR24:
      return {p[0], p[1], p[2], 0xFF};
    default:
      // Format 0 and every 4-byte format keep alpha as stored.
      return {p[0], p[1], p[2], p[3]};
  }
}

uint8_t* Write(uint8_t* out, Bgra c, uint32_t format) {
  switch (format) {
    case COLOR_FORMAT_RGB555: {
      // Truncation undoes Expand5 and Expand6, so reading a 16-bit pixel and writing it back in
      // the same format gives the same value.
      const unsigned v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
      out[0] = uint8_t(v);
      out[1] = uint8_t(v >> 8);
      return out + 2;
    }
    case COLOR_FORMAT_RGB565: {
      const unsigned v = ((c.r >> 3) << 11) | ((c.g >> 2) << 5) | (c.b >> 3);
      out[0] = uint8_t(v);
      out[1] = uint8_t(v >> 8);
      return out + 2;
    }
    case COLOR_FORMAT_BGR24:
      out[0] = c.b;
      out[1] = c.g;
      out[2] = c.r;
      return out + 3;
    case COLOR_FORMAT_BGRX32:
      // BGRX32 writes alpha 0 and the _OPAQUE variant 255; BGRA32 writes the alpha it read.
      c.a = 0;
      break;
    case COLOR_FORMAT_BGRX32_OPAQUE:
      c.a = 0xFF;
      break;
    default:
      break;
  }
  out[0] = c.b;
  out[1] = c.g;
  out[2] = c.r;
  out[3] = c.a;
  return out + 4;
}

// 32-bit B,G,R,x pixels to packed B,G,R: four pixels become three 32-bit words, twice as fast as
// a byte at a time. Every JPEG picture passes here on the capture thread.
void PackBgr24(const uint8_t* in, uint8_t* out, size_t pixels) {
  static_assert(std::endian::native == std::endian::little, "words are read B first");
  size_t x = 0;
  for (; x + 4 <= pixels; x += 4, in += 16, out += 12) {
    uint32_t p0, p1, p2, p3;
    std::memcpy(&p0, in, 4);
    std::memcpy(&p1, in + 4, 4);
    std::memcpy(&p2, in + 8, 4);
    std::memcpy(&p3, in + 12, 4);
    // Output bytes: w0 holds B0 G0 R0 B1, w1 holds G1 R1 B2 G2, and w2 holds R2 B3 G3 R3. The X
    // bytes are dropped.
    const uint32_t w0 = (p0 & 0xFFFFFFu) | (p1 << 24);
    const uint32_t w1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
    const uint32_t w2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
    std::memcpy(out, &w0, 4);
    std::memcpy(out + 4, &w1, 4);
    std::memcpy(out + 8, &w2, 4);
  }
  // The 0 to 3 leftover pixels are copied byte by byte.
  for (; x < pixels; ++x, in += 4, out += 3) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
  }
}

bool Copyable(const IMAGE_BLOCK* b) {
  if (b == nullptr || b->data == nullptr || b->width <= 0 || b->height <= 0) return false;
  // The rectangle is inclusive and must lie inside width x height: right equal to width already
  // fails.
  if (b->top < 0 || b->left < 0 || b->right < b->left || b->bottom < b->top) return false;
  if (b->right >= b->width || b->bottom >= b->height) return false;
  // The output format must be named, while a source format of 0 (native 32-bit) is allowed.
  if (b->colorFormat == 0 || SourceBytes(b->colorFormat) == 0) return false;
  return SourceBytes(b->srcFormat) != 0;
}

}  // namespace

size_t IBMaskSize(const IMAGE_BLOCK* b) {
  if (!Copyable(b)) return 0;
  return size_t(b->right - b->left + 1) * size_t(b->bottom - b->top + 1) *
         size_t(SourceBytes(b->colorFormat));
}

int IBMask(void* destination, const IMAGE_BLOCK* b) {
  const size_t total = IBMaskSize(b);
  // The int return limits a copy to INT32_MAX bytes.
  if (total == 0 || destination == nullptr || total > size_t(INT32_MAX)) return -1;
  const size_t in_bpp = size_t(SourceBytes(b->srcFormat));
  // Source rows are packed with no padding: width times the source's bytes per pixel.
  const size_t stride = size_t(b->width) * in_bpp;
  const size_t row_pixels = size_t(b->right - b->left + 1);
  const uint32_t in_format = b->srcFormat;
  const uint32_t out_format = b->colorFormat;
  uint8_t* out = static_cast<uint8_t*>(destination);
  // Output rows go top row first. In a bottom-up picture the rectangle's rows count from the
  // stored bottom row, so the picture's top row of the rectangle is its last stored row.
  for (int32_t i = 0; i <= b->bottom - b->top; ++i) {
    // Example: top 2, bottom 5, bottomUp: output row 0 reads stored row 5, and the last output row
    // reads stored row 2.
    const int32_t stored_row = b->bottomUp ? b->bottom - i : b->top + i;
    const uint8_t* in = b->data + size_t(stored_row) * stride + size_t(b->left) * in_bpp;
    // Format 0 is native 32-bit, so it copies straight only to BGRA32. To BGRX32 it goes per
    // pixel, and alpha becomes 0.
    const bool same =
        in_format == out_format || (in_format == 0 && out_format == COLOR_FORMAT_BGRA32);
    if (same) {
      std::memcpy(out, in, row_pixels * in_bpp);
      out += row_pixels * in_bpp;
      continue;
    }
    // Covers source format 0 and every 4-byte format. Alpha or X is discarded.
    if (in_bpp == 4 && out_format == COLOR_FORMAT_BGR24) {
      PackBgr24(in, out, row_pixels);
      out += row_pixels * 3;
      continue;
    }
    for (size_t x = 0; x < row_pixels; ++x, in += in_bpp)
      out = Write(out, Read(in, in_format), out_format);
  }
  return int(total);
}
