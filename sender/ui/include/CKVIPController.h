#pragma once
// The IPv4 address field of the popup dialogs: a click anywhere on it tells the dialog (WM_COMMAND
// 1006, lParam the field's own handle) and puts the caret after the last character of the field
// clicked, with nothing selected.

#include "CIPAddressCtrl.h"

namespace beamora::sender::ui {

// The command the dialog gets when its address field is clicked.
inline constexpr beamora::ui::UINT kIpFieldClicked = 1006;

class CKVIPController : public CIPAddressCtrl {
 public:
  beamora::ui::RECT m_rect{};  // relative to the dialog

 protected:
  void OnMouseMove(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnLButtonDown(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnMove(int x, int y) override;
};

}  // namespace beamora::sender::ui
