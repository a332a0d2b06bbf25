#include "CKVIPController.h"

#include <algorithm>

#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

void CKVIPController::OnMouseMove(bui::UINT, bui::POINT) {}

// The press reaches the control as a plain left press (no Shift or Ctrl, which would extend a
// selection) at the right edge of the field under the mouse, so the caret lands after that
// field's last character.
void CKVIPController::OnLButtonDown(bui::UINT, bui::POINT pt) {
  bui::SendMessage(bui::GetParent(m_hWnd), bui::WM_COMMAND, kIpFieldClicked,
                   reinterpret_cast<bui::LPARAM>(m_hWnd));
  if (!bui::IsWindow(m_hWnd)) return;  // the dialog may have closed on it
  bui::RECT rc;
  GetClientRect(&rc);
  const int field_w = std::max(1, rc.right / 4);
  const int field = std::clamp(pt.x / field_w, 0, 3);
  const int right_edge = (field + 1) * field_w - 1;
  DefWindowProc(bui::WM_LBUTTONDOWN, bui::MK_LBUTTON,
                bui::MAKELPARAM(static_cast<uint16_t>(right_edge), static_cast<uint16_t>(pt.y)));
}

void CKVIPController::OnMove(int x, int y) {
  Default();
  bui::RECT rc;
  GetClientRect(&rc);
  m_rect = bui::RECT{x, y, x + rc.right, y + rc.bottom};
}

}  // namespace beamora::sender::ui
