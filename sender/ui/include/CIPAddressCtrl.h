#pragma once
// The dialog framework's wrapper of the platform IP address control.

#include <cstdint>

#include "beamora/ui/Controls.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender::ui {

class CIPAddressCtrl : public beamora::ui::CWnd {
 public:
  bool Create(uint32_t style, const beamora::ui::RECT& rect, beamora::ui::HWND parent,
              beamora::ui::UINT id);
  void SetAddress(uint32_t address);
  // The address (first field in the top byte); returns the number of non-blank fields.
  int GetAddress(uint32_t* address);
};

}  // namespace beamora::sender::ui
