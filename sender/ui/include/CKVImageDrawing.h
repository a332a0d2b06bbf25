#pragma once
// The image-strip drawing base of every skinned window: a bitmap image (from a "BITMAP"
// resource) or a PNG holder, the frame count, and the draws that pick the path by the PNG flag.

#include <cstdint>
#include <memory>

#include "CGdiPlusBitmap.h"
#include "SkinDrawing.h"

namespace beamora::sender::ui {

class CKVImageDrawing {
 public:
  CKVImageDrawing() = default;
  virtual ~CKVImageDrawing();
  CKVImageDrawing(const CKVImageDrawing&) = delete;
  CKVImageDrawing& operator=(const CKVImageDrawing&) = delete;

  // Drops the bitmap image and takes "BITMAP" resource id; false (no image held) when there is
  // none or it does not decode.
  bool LoadBitmapResource(int id);

  // Frame k of an n-frame strip at (x, y): the PNG holder when the PNG flag is set, else the
  // given bitmap image with colour key (callers pass magenta).
  int DrawStripFrame(int n, HDC hdc, int k, const beamora::ui::Image* image, ARGB key, int x,
                     int y);
  // The same without a colour key on the bitmap path.
  int DrawStripFramePlain(int n, HDC hdc, int k, const beamora::ui::Image* image, int x, int y);
  // The whole bitmap image stretched into (x, y, w, h).
  int DrawStretched(const beamora::ui::Image* image, HDC hdc, int x, int y, int w, int h);
  // Source (0, 0, sw, sh) into (x, y, w, h), from the PNG holder or the bitmap image.
  int DrawPart(HDC hdc, int x, int y, int w, int h, int sw, int sh,
               const beamora::ui::Image* image);

  const beamora::ui::Image* BitmapImage() const { return m_pImage.get(); }

  std::shared_ptr<const beamora::ui::Image> m_pImage;  // the bitmap image, or none
  int32_t m_nFrameCount = 0;                           // copied from the layout at each load
  uint8_t m_bPng = 0;                                  // 1: draws from the PNG holder
  CGdiPlusBitmapResource m_png;
};

}  // namespace beamora::sender::ui
