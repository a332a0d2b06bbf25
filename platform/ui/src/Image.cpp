/*
 * Decodes PNG and uncompressed BMP bytes into ARGB32 surfaces, wraps them in shared immutable
 * Image objects, and derives colour-keyed copies of their pixels. FromFile reads a whole file and
 * passes it to FromBytes, which picks a decoder by signature and reports the result through an
 * optional Status. Keyed caches one surface per key range under the image's mutex. A pure magenta
 * key on an opaque image instead replaces the stored pixels, and surface() then rebuilds the
 * unkeyed view by painting magenta under them. MemoryBytes adds up the stored pixels and every
 * cached keyed surface.
 */
#include "beamora/ui/Image.h"

#include <cairo.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace beamora::ui {
namespace {

// Read cursor for cairo's PNG stream callback; offset counts the bytes already handed out.
struct ByteReader {
  std::span<const uint8_t> bytes;
  size_t offset = 0;
};

cairo_status_t ReadPngBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<ByteReader*>(closure);
  // Testing size - offset avoids overflow: offset only grows after this check, so it never passes
  // size. A read that asks for more than remains fails the whole decode.
  if (r->bytes.size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->bytes.data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// The caller must have checked that bytes at through at + 3 exist. The top byte is widened before
// the 24-bit shift so it cannot reach the sign bit of int.
uint32_t Le32(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// The sides are checked before the product, so width * height is only computed for values within
// kMaxImageSide and stays far inside int64.
bool SizeAccepted(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

std::shared_ptr<Surface> DecodePng(std::span<const uint8_t> bytes, Status* status) {
  // The size stands in the IHDR chunk, which must come first, before the decoder sizes anything.
  static constexpr uint8_t kIhdr[] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores its integers big-endian, unlike BMP.
  const auto be32 = [&](size_t at) {
    return (uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) |
           bytes[at + 3];
  };
  // 33 bytes is the 8-byte signature, the chunk length and type, 13 bytes of IHDR data and its
  // CRC. Width sits at offset 16 and height at 20, so oversized images are refused before cairo
  // allocates anything.
  if (bytes.size() < 33 || std::memcmp(bytes.data() + 8, kIhdr, sizeof kIhdr) != 0 ||
      !SizeAccepted(be32(16), be32(20))) {
    *status = Status::UnknownImageFormat;
    return nullptr;
  }
  ByteReader reader{bytes};
  // cairo pulls the data through ReadPngBytes; reader is a local that outlives this call.
  cairo_surface_t* s = cairo_image_surface_create_from_png_stream(&ReadPngBytes, &reader);
  // On failure cairo returns an error surface rather than null, and that surface still has to be
  // destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    *status = Status::UnknownImageFormat;
    return nullptr;
  }
  if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) {
    // An opaque PNG decodes as RGB24; the drawing layer holds ARGB32 only.
    auto converted =
        Surface::Create(cairo_image_surface_get_width(s), cairo_image_surface_get_height(s));
    cairo_t* cr = cairo_create(converted->cairo());
    cairo_set_source_surface(cr, s, 0, 0);
    // SOURCE replaces the destination pixels instead of blending, so the copy holds the decoded
    // colours as opaque pixels.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return converted;
  }
  return Surface::Adopt(s);
}

// Uncompressed 24- and 32-bit bitmaps, bottom-up or top-down; every field is checked against the
// bytes that are there.
std::shared_ptr<Surface> DecodeBmp(std::span<const uint8_t> b, Status* status) {
  *status = Status::UnknownImageFormat;
  // 54 bytes is the 14-byte file header plus the smallest accepted info header of 40 bytes.
  if (b.size() < 54) return nullptr;
  const uint32_t data_offset = Le32(b, 10);
  const uint32_t header_size = Le32(b, 14);
  // The 64-bit constant keeps 14 + header_size from wrapping when header_size is near the uint32
  // limit.
  if (header_size < 40 || 14ull + header_size > b.size()) return nullptr;
  const int32_t width = static_cast<int32_t>(Le32(b, 18));
  const int32_t raw_height = static_cast<int32_t>(Le32(b, 22));
  const uint16_t bpp = Le16(b, 28);
  const uint32_t compression = Le32(b, 30);
  // A negative height means the rows are stored top-down. INT32_MIN is refused because std::abs
  // cannot represent its magnitude.
  if (raw_height == INT32_MIN || !SizeAccepted(width, std::abs(raw_height)) ||
      (bpp != 24 && bpp != 32) || compression != 0)
    return nullptr;
  const int height = std::abs(raw_height);
  // Rows are padded to a multiple of 4 bytes. For example, width 3 at 24 bpp gives 72 bits, (72 +
  // 31) / 32 = 3 words, so 12 bytes: 9 of pixels and 3 of padding.
  const size_t row_bytes = ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
  // Dividing instead of multiplying row_bytes by height cannot overflow. row_bytes is at least 4
  // because width is positive.
  if (data_offset > b.size() || (b.size() - data_offset) / row_bytes < static_cast<size_t>(height))
    return nullptr;
  auto out = Surface::Create(width, height);
  if (!out) {
    *status = Status::OutOfMemory;
    return nullptr;
  }
  // Direct row writes are bracketed by Flush here and MarkDirty after the loop.
  out->Flush();
  for (int y = 0; y < height; ++y) {
    // Bottom-up files store the bottom row first. With height 4, output row 0 reads stored row 3.
    const int src_row = raw_height > 0 ? height - 1 - y : y;
    const uint8_t* p = b.data() + data_offset + row_bytes * static_cast<size_t>(src_row);
    uint32_t* dst = out->Row(y);
    // Pixels are stored as B, G, R (plus an ignored fourth byte at 32 bpp); alpha is forced to
    // opaque.
    for (int x = 0; x < width; ++x, p += bpp / 8)
      dst[x] = 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
  }
  out->MarkDirty();
  *status = Status::Ok;
  return out;
}

}  // namespace

// status may be null; local then absorbs the result.
std::shared_ptr<const Image> Image::FromBytes(std::span<const uint8_t> bytes, Status* status) {
  Status local = Status::Ok;
  Status& st = status ? *status : local;
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::shared_ptr<Surface> pixels;
  if (bytes.size() >= sizeof(kPng) && std::memcmp(bytes.data(), kPng, sizeof(kPng)) == 0) {
    pixels = DecodePng(bytes, &st);
  } else if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
    pixels = DecodeBmp(bytes, &st);
  }
  if (!pixels) {
    // An unrecognised signature leaves st at Ok, so it becomes UnknownImageFormat here. A
    // decoder's own code, such as OutOfMemory, is kept.
    if (st == Status::Ok) st = Status::UnknownImageFormat;
    return nullptr;
  }
  st = Status::Ok;
  return FromSurface(std::move(pixels));
}

std::shared_ptr<const Image> Image::FromFile(const std::string& path, Status* status) {
  std::ifstream in(path, std::ios::binary);
  if (path.empty() || !in) {
    if (status) *status = Status::FileNotFound;
    return nullptr;
  }
  // The extra parentheses make this a vector built from the whole stream rather than a function
  // declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  return FromBytes(bytes, status);
}

std::shared_ptr<const Image> Image::FromSurface(std::shared_ptr<Surface> pixels) {
  if (!pixels) return nullptr;
  return std::shared_ptr<const Image>(new Image(std::move(pixels)));
}

namespace {

// Key colours are 0xRRGGBB with no alpha byte.
constexpr ARGB kMagenta = 0xFF00FF;

// Returns a new surface in which every opaque pixel whose red, green and blue each lie within the
// matching channel of [low, high] becomes 0, which is fully transparent. The test is per channel:
// low 0x100000 and high 0x30FF40 key red 0x10–0x30, any green, and blue 0x00–0x40.
std::shared_ptr<Surface> ApplyKey(const Surface& pixels, ARGB low, ARGB high) {
  auto out = Surface::Create(pixels.width(), pixels.height());
  if (!out) return nullptr;
  pixels.Flush();
  out->Flush();
  auto in_range = [&](uint32_t c, int shift) {
    const uint32_t v = (c >> shift) & 0xFF;
    return v >= ((low >> shift) & 0xFF) && v <= ((high >> shift) & 0xFF);
  };
  for (int y = 0; y < pixels.height(); ++y) {
    const uint32_t* src = pixels.Row(y);
    uint32_t* dst = out->Row(y);
    for (int x = 0; x < pixels.width(); ++x) {
      const uint32_t p = src[x];
      // Keys compare colours of opaque pixels; a pixel already transparent stays so.
      const bool keyed = (p >> 24) == 0xFF && in_range(p, 16) && in_range(p, 8) && in_range(p, 0);
      dst[x] = keyed ? 0 : p;
    }
  }
  out->MarkDirty();
  return out;
}

// Stops at the first pixel whose alpha is below 0xFF.
bool IsOpaque(const Surface& s) {
  s.Flush();
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if ((s.Row(y)[x] >> 24) != 0xFF) return false;
  return true;
}

}  // namespace

std::shared_ptr<Surface> Image::Keyed(ARGB low, ARGB high) const {
  // Only RGB takes part in the key, so alpha bits in the arguments are dropped; this also makes
  // equal colours hit the same cache entry.
  low &= 0xFFFFFF;
  high &= 0xFFFFFF;
  const bool magenta = low == kMagenta && high == kMagenta;
  std::shared_ptr<Surface> source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once magenta_keyed_ is set, pixels_ is already the magenta-keyed form.
    if (magenta && magenta_keyed_) return pixels_;
    if (auto it = keyed_.find({low, high}); it != keyed_.end()) return it->second;
    // When pixels_ holds the keyed form, source stays null and the unkeyed pixels are rebuilt
    // outside the lock.
    if (!magenta_keyed_) source = pixels_;
  }
  if (!source) source = surface();  // another key on an image that kept only its keyed form
  auto keyed = ApplyKey(*source, low, high);
  // If allocation fails, the caller gets the unkeyed pixels.
  if (!keyed) return source;
  std::lock_guard<std::mutex> lock(mutex_);
  if (magenta && magenta_keyed_) return pixels_;  // a racing caller did it
  // This is only done when the source is opaque: then the only transparent pixels after keying are
  // the former magenta ones, so surface() can restore the original exactly.
  if (magenta && IsOpaque(*source)) {
    pixels_ = keyed;  // holders of the original keep their own reference
    magenta_keyed_ = true;
    return keyed;
  }
  // If a racing caller stored the same key first, try_emplace keeps and returns that caller's
  // surface.
  return keyed_.try_emplace({low, high}, keyed).first->second;
}

std::shared_ptr<Surface> Image::Unkeyed(bool* over_magenta) const {
  std::lock_guard<std::mutex> lock(mutex_);
  *over_magenta = magenta_keyed_;
  return pixels_;
}

// Painting magenta first and the keyed pixels over it turns every keyed-out pixel back into opaque
// magenta.
std::shared_ptr<Surface> Image::surface() const {
  bool over = false;
  auto pixels = Unkeyed(&over);
  if (!over) return pixels;
  auto out = Surface::Create(width_, height_);
  // If allocation fails, the magenta-keyed pixels are returned as they are.
  if (!out) return pixels;
  cairo_t* cr = cairo_create(out->cairo());
  cairo_set_source_rgb(cr, 1, 0, 1);
  cairo_paint(cr);
  cairo_set_source_surface(cr, pixels->cairo(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return out;
}

size_t Image::MemoryBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t total = pixels_->ByteSize();
  for (const auto& [key, s] : keyed_) total += s->ByteSize();
  return total;
}

}  // namespace beamora::ui
