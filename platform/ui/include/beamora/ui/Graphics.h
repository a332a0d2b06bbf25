#pragma once
// The GDI+ drawing subset over a device context: images (whole, part, frame of a strip,
// stretched with bilinear filtering, with an optional colour key applied before scaling) and
// strings with alignment, ellipsis and word wrap. A Graphics lives for one drawing call sequence
// on the DC's thread, as GDI+ graphics objects do.

#include <string>
#include <string_view>

#include "beamora/ui/Gdi.h"
#include "beamora/ui/Image.h"

namespace beamora::ui {

struct RectF {
  float X = 0, Y = 0, Width = 0, Height = 0;
};

enum class StringAlignment { Near = 0, Center = 1, Far = 2 };
enum class StringTrimming { None = 0, EllipsisCharacter = 3 };

struct StringFormat {
  StringAlignment alignment = StringAlignment::Near;       // horizontal
  StringAlignment line_alignment = StringAlignment::Near;  // vertical
  StringTrimming trimming = StringTrimming::None;
  bool no_wrap = false;
};

// Font styles of DrawString.
inline constexpr int FontStyleRegular = 0;
inline constexpr int FontStyleBold = 1;
inline constexpr int FontStyleItalic = 2;

struct ImageAttributes {
  bool color_key = false;
  ARGB key_low = 0;
  ARGB key_high = 0;
  void SetColorKey(ARGB low, ARGB high) {
    color_key = true;
    key_low = low;
    key_high = high;
  }
};

class Graphics {
 public:
  explicit Graphics(HDC hdc) : hdc_(hdc) {}

  // src (image pixels) into dest (DC pixels); the same size copies pixels exactly, another
  // size filters bilinearly without reaching outside src.
  Status DrawImage(const Image& image, const RECT& dest, const RECT& src,
                   const ImageAttributes* attributes = nullptr);
  // The text in the layout rectangle, clipped to it; size in pixels; color with alpha.
  Status DrawString(std::wstring_view text, std::wstring_view family, float size_px, int style,
                    ARGB color, const RectF& layout, const StringFormat* format = nullptr);

 private:
  HDC hdc_;
};

// Frame k of an n-frame horizontal strip whose strip size is strip_w x strip_h, at (x, y): the
// geometry every strip draw uses (n = 0 counts as 1).
struct StripFrame {
  RECT dest;
  RECT src;
};
StripFrame StripFrameGeometry(int strip_w, int strip_h, int n, int k, int x, int y);

}  // namespace beamora::ui
