#pragma once
// Image holders of the skin. A holder keeps one decoded image or nothing; loading always empties
// it first, so a failed load leaves it empty. Images come from the resource registry, which
// decodes each resource once and shares it: holders of one image in many controls cost one copy.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "beamora/ui/Image.h"

namespace beamora::sender::ui {

// The decoded image of bytes in a stream (PNG or BMP); null when they do not decode.
std::shared_ptr<const beamora::ui::Image> CreateBitmapFromStream(std::span<const uint8_t> bytes);

class CGdiPlusBitmap {
 public:
  CGdiPlusBitmap() = default;
  virtual ~CGdiPlusBitmap() = default;
  CGdiPlusBitmap(const CGdiPlusBitmap&) = delete;
  CGdiPlusBitmap& operator=(const CGdiPlusBitmap&) = delete;

  // Empties the holder, then decodes the file; an empty path or an undecodable file gives false
  // and an empty holder.
  bool LoadFromFile(const std::string& path);
  void Empty() { m_pBitmap.reset(); }
  const beamora::ui::Image* image() const { return m_pBitmap.get(); }

 protected:
  std::shared_ptr<const beamora::ui::Image> m_pBitmap;
};

// A holder of a PNG resource with the strip size the control's layout gives it. The strip size is
// not taken from the image: frame geometry of the PNG path uses these two numbers only.
class CGdiPlusBitmapResource : public CGdiPlusBitmap {
 public:
  // Empties the holder, then takes resource id of type "PNG"; false (holder empty) when there is
  // no such resource or it does not decode.
  bool LoadPngResource(int id);

  int32_t m_nStripWidth = 0;
  int32_t m_nStripHeight = 0;
};

}  // namespace beamora::sender::ui
