#pragma once
// Colours: COLORREF (0x00BBGGRR, GDI) and ARGB (0xAARRGGBB, GDI+), converted in one place.

#include "beamora/ui/Types.h"

namespace beamora::ui {

using ARGB = uint32_t;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
         (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// The COLORREF's red, green and blue with the given alpha; the COLORREF's high byte is ignored.
constexpr ARGB ArgbFromColorRef(COLORREF c, BYTE alpha = 255) {
  return (static_cast<ARGB>(alpha) << 24) | (static_cast<ARGB>(GetRValue(c)) << 16) |
         (static_cast<ARGB>(GetGValue(c)) << 8) | GetBValue(c);
}
// The ARGB's colour without its alpha.
constexpr COLORREF ColorRefFromArgb(ARGB c) {
  return RGB(static_cast<BYTE>((c >> 16) & 0xFF), static_cast<BYTE>((c >> 8) & 0xFF),
             static_cast<BYTE>(c & 0xFF));
}

// Channels as cairo takes them (0..1).
struct ColorF {
  double r, g, b, a;
};
constexpr ColorF ColorFFromArgb(ARGB c) {
  return ColorF{((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                ((c >> 24) & 0xFF) / 255.0};
}

}  // namespace beamora::ui
