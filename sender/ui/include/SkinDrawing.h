#pragma once
// The drawing routines every skinned surface paints with: a frame of an image strip, part of an
// image, a stretched image and a text, each onto a device context the caller hands in (in
// practice the owner's back buffer). Each returns the drawing status (0 success) and returns 1
// at once, drawing nothing, when there is no image. Pixels throughout; coordinates are the DC's.
//
// Frames: n = 0 counts as 1, a frame index outside 0 .. n - 1 draws frame 0, and the source
// rectangle is cut to the image, so a layout wider than its image (or a bad index) never reads
// outside the pixels.

#include <string_view>

#include "CGdiPlusBitmap.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Graphics.h"

namespace beamora::sender::ui {

using beamora::ui::ARGB;
using beamora::ui::HDC;

// The transparent colour of bitmap strips; PNG strips carry their own alpha.
inline constexpr ARGB kMagentaKey = 0xFFFF00FF;

// Frame k of an n-frame strip of the holder's strip size (PNG path, own alpha).
int DrawBitmapFrame(const CGdiPlusBitmapResource& holder, HDC hdc, int x, int y, int n, int k);
// Frame k of a bitmap strip of the image's own size, pixels of colour key made transparent.
int DrawImageFrameKeyed(const beamora::ui::Image* image, HDC hdc, int x, int y, int n, int k,
                        ARGB key);
// The same without a colour key.
int DrawImageFrame(const beamora::ui::Image* image, HDC hdc, int x, int y, int n, int k);
// Source (0, 0, sw, sh) of the image into destination (x, y, w, h).
int DrawBitmapPart(HDC hdc, int x, int y, int w, int h, int sw, int sh,
                   const CGdiPlusBitmapResource& holder);
int DrawImagePart(HDC hdc, int x, int y, int w, int h, int sw, int sh,
                  const beamora::ui::Image* image);
// The whole image into (x, y, w, h).
int DrawImageStretched(const beamora::ui::Image* image, HDC hdc, int x, int y, int w, int h);
// The text up to its first NUL in a regular font of size pixels (family through the fontconfig
// aliases), colour with alpha, in the layout rectangle; format may be null.
int DrawTextGdiplus(HDC hdc, std::wstring_view text, ARGB colour, std::wstring_view family,
                    int size, const beamora::ui::StringFormat* format,
                    const beamora::ui::RectF& rect);

}  // namespace beamora::sender::ui
