/*
 * Draws skin images and text onto a device context through the Graphics wrapper. Each function
 * returns the wrapper's Status as an int, or kNoImage when no image is given. Frame drawing picks
 * frame k of n from a strip through StripFrameGeometry, clips the source to the image, shifts the
 * destination by the same amount and copies at 1:1. Part drawing scales a rectangle taken from the
 * image's top left corner onto a destination of any size. The public functions only choose the
 * image, the strip size and whether a colour key applies.
 */
#include "SkinDrawing.h"

#include <algorithm>

namespace beamora::sender::ui {
namespace {

using beamora::ui::Graphics;
using beamora::ui::Image;
using beamora::ui::ImageAttributes;
using beamora::ui::RECT;
using beamora::ui::Status;

constexpr int kNoImage = 1;

int DrawFrameOf(const Image* image, int strip_w, int strip_h, HDC hdc, int x, int y, int n, int k,
                const ImageAttributes* attributes) {
  if (!image) return kNoImage;
  // Counts out of range fall back instead of failing: n = 0 draws as one frame, and with n = 4 a k
  // of 4 or -1 draws frame 0.
  if (n <= 0) n = 1;
  if (k < 0 || k > n - 1) k = 0;
  const beamora::ui::StripFrame f = beamora::ui::StripFrameGeometry(strip_w, strip_h, n, k, x, y);
  // A strip size larger than the image must not reach past its pixels: the frame is drawn 1:1,
  // so cutting the source cuts the destination by the same amount.
  const RECT src{std::max(f.src.left, 0), std::max(f.src.top, 0),
                 std::min(f.src.right, image->width()), std::min(f.src.bottom, image->height())};
  // Clipping left nothing to copy. The result is still Ok when the destination itself has area, so
  // a strip larger than its image is not treated as an error. An empty destination reports
  // InvalidParameter.
  if (src.right <= src.left || src.bottom <= src.top) {
    return f.dest.right > f.dest.left && f.dest.bottom > f.dest.top
               ? static_cast<int>(Status::Ok)
               : static_cast<int>(Status::InvalidParameter);
  }
  // Example: the image is 100 wide, src runs 0..120 and dest runs 10..130 across. src is cut to
  // 0..100, so the right edge of dest becomes 10 + (100 - 0) = 110.
  const RECT dest{f.dest.left + (src.left - f.src.left), f.dest.top + (src.top - f.src.top),
                  f.dest.left + (src.right - f.src.left), f.dest.top + (src.bottom - f.src.top)};
  Graphics g(hdc);
  return static_cast<int>(g.DrawImage(*image, dest, src, attributes));
}

int DrawPartOf(const Image* image, HDC hdc, int x, int y, int w, int h, int sw, int sh) {
  if (!image) return kNoImage;
  Graphics g(hdc);
  // Stretches the sw×sh rectangle at the image's top left onto w×h at x,y; equal sizes copy at
  // 1:1.
  return static_cast<int>(g.DrawImage(*image, RECT{x, y, x + w, y + h}, RECT{0, 0, sw, sh}));
}

}  // namespace

int DrawBitmapFrame(const CGdiPlusBitmapResource& holder, HDC hdc, int x, int y, int n, int k) {
  return DrawFrameOf(holder.image(), holder.m_nStripWidth, holder.m_nStripHeight, hdc, x, y, n, k,
                     nullptr);
}

int DrawImageFrameKeyed(const Image* image, HDC hdc, int x, int y, int n, int k, ARGB key) {
  if (!image) return kNoImage;
  ImageAttributes attributes;
  // Setting the low and high bounds equal makes exactly one colour transparent.
  attributes.SetColorKey(key, key);
  return DrawFrameOf(image, image->width(), image->height(), hdc, x, y, n, k, &attributes);
}

int DrawImageFrame(const Image* image, HDC hdc, int x, int y, int n, int k) {
  if (!image) return kNoImage;
  return DrawFrameOf(image, image->width(), image->height(), hdc, x, y, n, k, nullptr);
}

int DrawBitmapPart(HDC hdc, int x, int y, int w, int h, int sw, int sh,
                   const CGdiPlusBitmapResource& holder) {
  return DrawPartOf(holder.image(), hdc, x, y, w, h, sw, sh);
}

int DrawImagePart(HDC hdc, int x, int y, int w, int h, int sw, int sh, const Image* image) {
  return DrawPartOf(image, hdc, x, y, w, h, sw, sh);
}

int DrawImageStretched(const Image* image, HDC hdc, int x, int y, int w, int h) {
  if (!image) return kNoImage;
  // Stretches the whole image into the w×h destination.
  return DrawPartOf(image, hdc, x, y, w, h, image->width(), image->height());
}

int DrawTextGdiplus(HDC hdc, std::wstring_view text, ARGB colour, std::wstring_view family,
                    int size, const beamora::ui::StringFormat* format,
                    const beamora::ui::RectF& rect) {
  // The text ends at its terminating zero, as a C string would.
  if (auto nul = text.find(L'\0'); nul != std::wstring_view::npos) text = text.substr(0, nul);
  Graphics g(hdc);
  return static_cast<int>(g.DrawString(text, family, static_cast<float>(size),
                                       beamora::ui::FontStyleRegular, colour, rect, format));
}

}  // namespace beamora::sender::ui
