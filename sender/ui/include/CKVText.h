#pragma once
// A caption drawn in a given font, colour and alignment; a title text lets the user drag its
// window. It finds its back buffer through its owner, like every control.

#include <cstdint>

#include "CKVin.h"
#include "beamora/ui/Graphics.h"

namespace beamora::sender::ui {

// Alignment flags of a text.
inline constexpr uint32_t kAlignCentre = 0x1;
inline constexpr uint32_t kAlignRight = 0x2;
inline constexpr uint32_t kAlignMiddle = 0x4;
inline constexpr uint32_t kAlignBottom = 0x8;
inline constexpr uint32_t kAlignEllipsis = 0x20;

class CKVText : public CKVin {
 public:
  CKVText();

  int Draw() override;
  // The string format the alignment flags give (far wins over centre on each axis).
  static beamora::ui::StringFormat FormatOf(uint32_t flags);
  // True for the dialog and window titles, which drag their window.
  bool IsTitle() const;

  uint32_t m_nAlign = 0;
  beamora::ui::COLORREF m_clrText = 0;  // drawn fully opaque

 protected:
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnMove(int x, int y) override;
};

}  // namespace beamora::sender::ui
