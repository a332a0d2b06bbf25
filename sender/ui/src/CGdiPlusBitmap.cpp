/*
 * Loads images into the bitmap wrappers' m_pBitmap from a byte span, a file path or a PNG resource
 * id. Each load first drops the previous image, so a failed load leaves it null.
 */
#include "CGdiPlusBitmap.h"

#include "beamora/ui/Resources.h"

namespace beamora::sender::ui {

std::shared_ptr<const beamora::ui::Image> CreateBitmapFromStream(std::span<const uint8_t> bytes) {
  return beamora::ui::Image::FromBytes(bytes);
}

bool CGdiPlusBitmap::LoadFromFile(const std::string& path) {
  m_pBitmap.reset();
  // An empty path fails without trying the file system.
  if (path.empty()) return false;
  m_pBitmap = beamora::ui::Image::FromFile(path);
  return m_pBitmap != nullptr;
}

bool CGdiPlusBitmapResource::LoadPngResource(int id) {
  m_pBitmap.reset();
  m_pBitmap = beamora::ui::LoadImageResource(beamora::ui::kResourcePng, id);
  return m_pBitmap != nullptr;
}

}  // namespace beamora::sender::ui
