#pragma once
// Decoded images (the GDI+ bitmap the skin is drawn from): PNG with its alpha channel, and
// uncompressed 24- or 32-bit BMP (opaque), from bytes or a file. An image never changes once
// decoded, so one decoded copy is shared by every holder; the colour-keyed variant a keyed draw
// needs is made once per key and kept with it.
//
// Memory: a bitmap keyed with exact magenta (the skin's transparent colour) keeps only its
// keyed pixels; its unkeyed look is the keyed pixels over magenta, which is the same picture
// (also after filtering, in premultiplied arithmetic), so the image never holds both.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "beamora/ui/Color.h"
#include "beamora/ui/Surface.h"

namespace beamora::ui {

// GDI+ status values (0 is success).
enum class Status : int {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  FileNotFound = 10,
  UnknownImageFormat = 13,
};

// Largest image side accepted by the decoders (a corrupt header must not size a huge buffer).
inline constexpr int kMaxImageSide = 16384;
// Most pixels of one image (an 8K screen fits): its header is read first, so a small file that
// claims a huge picture is refused before any pixel buffer exists.
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 25;

class Image {
 public:
  // PNG or BMP by signature; null with *status set on failure.
  static std::shared_ptr<const Image> FromBytes(std::span<const uint8_t> bytes,
                                                Status* status = nullptr);
  static std::shared_ptr<const Image> FromFile(const std::string& path, Status* status = nullptr);
  static std::shared_ptr<const Image> FromSurface(std::shared_ptr<Surface> pixels);

  int width() const { return width_; }
  int height() const { return height_; }
  // The pixels as decoded (a copy when the image keeps only its magenta-keyed form).
  std::shared_ptr<Surface> surface() const;
  // The pixels whose colour lies in [low, high] (per channel, alpha ignored) made fully
  // transparent; computed on first use of that key, then shared.
  std::shared_ptr<Surface> Keyed(ARGB low, ARGB high) const;
  // What an unkeyed draw uses: the pixels, and whether they must be drawn over magenta.
  std::shared_ptr<Surface> Unkeyed(bool* over_magenta) const;
  // Bytes of decoded pixels held, keyed variants included.
  size_t MemoryBytes() const;

 private:
  explicit Image(std::shared_ptr<Surface> pixels)
      : width_(pixels->width()), height_(pixels->height()), pixels_(std::move(pixels)) {}
  const int width_;
  const int height_;
  mutable std::mutex mutex_;
  mutable std::shared_ptr<Surface> pixels_;  // magenta-keyed when magenta_keyed_
  mutable bool magenta_keyed_ = false;
  mutable std::map<std::pair<ARGB, ARGB>, std::shared_ptr<Surface>> keyed_;
};

}  // namespace beamora::ui
