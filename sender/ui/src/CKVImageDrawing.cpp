/*
 * Drawing helpers for skinned controls that pick between the PNG holder and a bitmap image. When
 * m_bPng is 1 the PNG is drawn and the passed image is ignored; otherwise the bitmap routines are
 * used.
 */
#include "CKVImageDrawing.h"

#include "beamora/ui/Resources.h"

namespace beamora::sender::ui {

CKVImageDrawing::~CKVImageDrawing() {
  // The bitmap image goes first, then the PNG holder (its own member destructor).
  m_pImage.reset();
}

// The old image is released before loading. On failure m_pImage stays null and the result is
// false.
bool CKVImageDrawing::LoadBitmapResource(int id) {
  m_pImage.reset();
  m_pImage = beamora::ui::LoadImageResource(beamora::ui::kResourceBitmap, id);
  return m_pImage != nullptr;
}

// n is the strip's frame count and k the frame index. The colour key only applies to the bitmap
// path.
int CKVImageDrawing::DrawStripFrame(int n, HDC hdc, int k, const beamora::ui::Image* image,
                                    ARGB key, int x, int y) {
  if (m_bPng == 1) return DrawBitmapFrame(m_png, hdc, x, y, n, k);
  return DrawImageFrameKeyed(image, hdc, x, y, n, k, key);
}

int CKVImageDrawing::DrawStripFramePlain(int n, HDC hdc, int k, const beamora::ui::Image* image,
                                         int x, int y) {
  if (m_bPng == 1) return DrawBitmapFrame(m_png, hdc, x, y, n, k);
  return DrawImageFrame(image, hdc, x, y, n, k);
}

// Has no PNG branch: it always draws the image it is given.
int CKVImageDrawing::DrawStretched(const beamora::ui::Image* image, HDC hdc, int x, int y, int w,
                                   int h) {
  return DrawImageStretched(image, hdc, x, y, w, h);
}

// sw and sh are passed through as they are, to the PNG or the bitmap routine.
int CKVImageDrawing::DrawPart(HDC hdc, int x, int y, int w, int h, int sw, int sh,
                              const beamora::ui::Image* image) {
  if (m_bPng == 1) return DrawBitmapPart(hdc, x, y, w, h, sw, sh, m_png);
  return DrawImagePart(hdc, x, y, w, h, sw, sh, image);
}

}  // namespace beamora::sender::ui
