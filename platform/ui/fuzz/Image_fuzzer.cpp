// Any bytes as an image file: the loader answers an image within the size bounds or a failure,
// never a crash, and refuses an oversized picture from its header (run with -malloc_limit_mb to
// catch a buffer sized by a header before the check).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "beamora/ui/Image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using beamora::ui::Image;
  beamora::ui::Status status = beamora::ui::Status::GenericError;
  const std::shared_ptr<const Image> image = Image::FromBytes(std::span(data, size), &status);
  if ((image != nullptr) != (status == beamora::ui::Status::Ok)) std::abort();
  if (image &&
      (image->width() <= 0 || image->height() <= 0 || image->width() > beamora::ui::kMaxImageSide ||
       image->height() > beamora::ui::kMaxImageSide ||
       int64_t{image->width()} * image->height() > beamora::ui::kMaxImagePixels)) {
    std::abort();
  }
  return 0;
}
