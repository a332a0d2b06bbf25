/*
 * Draws a text control's caption into its owner's back buffer, with alignment flags turned into a
 * string format, and handles its mouse clicks. A press captures the mouse. A release inside the
 * client area goes to the parent control, or is posted to the parent window. Presses on title
 * texts are also posted to the owner, with the point moved into the owner's coordinates.
 */
#include "CKVText.h"

#include <algorithm>

#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

CKVText::CKVText() { m_strClass = kClassText; }

// Right is checked before centre, and bottom before middle, so when both flags of a pair are set
// the first one wins; with neither set, the default is kept. E.g. kAlignCentre|kAlignMiddle gives
// Center, Center.
bui::StringFormat CKVText::FormatOf(uint32_t flags) {
  bui::StringFormat f;
  if (flags & kAlignRight)
    f.alignment = bui::StringAlignment::Far;
  else if (flags & kAlignCentre)
    f.alignment = bui::StringAlignment::Center;
  if (flags & kAlignBottom)
    f.line_alignment = bui::StringAlignment::Far;
  else if (flags & kAlignMiddle)
    f.line_alignment = bui::StringAlignment::Center;
  if (flags & kAlignEllipsis) f.trimming = bui::StringTrimming::EllipsisCharacter;
  return f;
}

int CKVText::Draw() {
  bui::HDC hdc = OwnerBackBuffer();
  // Nothing is drawn without an owner back buffer or while hidden, and the result is 0 either way.
  if (!hdc || m_bVisible != 1) return 0;
  const bui::StringFormat format = FormatOf(m_nAlign);
  // The buffer belongs to the owner, so the rectangle uses the position summed through the parent
  // controls, not m_rect.
  const POINT p = GetAbsolutePosition();
  DrawTextGdiplus(hdc, m_strCaption, bui::ArgbFromColorRef(m_clrText, 255), m_strFontFamily,
                  m_nFontSize, &format,
                  bui::RectF{static_cast<float>(p.x), static_cast<float>(p.y),
                             static_cast<float>(Width()), static_cast<float>(Height())});
  return 0;
}

bool CKVText::IsTitle() const {
  static constexpr uint32_t kTitles[] = {10014, 10157, 10181, 10197, 10214, 10237, 10256,
                                         10360, 30022, 30030, 30043, 30050, 30104};
  // True only when this control's id is in the fixed list.
  return std::find(std::begin(kTitles), std::end(kTitles), m_nID) != std::end(kTitles);
}

void CKVText::OnLButtonDown(UINT, POINT pt) {
  // This named text captures the mouse whatever its owner is, and never forwards the press.
  if (IsNamed("NORMAL_SERVERNAME_TEXT")) {
    bui::SetCapture(m_hWnd);
    return;
  }
  const std::wstring& owner_class = TopOwnerClass();
  // Under any other owner class no capture is taken, so OnLButtonUp only releases.
  if (owner_class != kCommonDlgClass && owner_class != kMainDlgClass) return;
  bui::SetCapture(m_hWnd);
  // Adding m_rect.left/top turns the local point into parent coordinates; e.g. a press at (5,3) in
  // a text at (100,40) posts (105,43).
  if (IsTitle()) PostToOwner(bui::WM_LBUTTONDOWN, POINT{pt.x + m_rect.left, pt.y + m_rect.top});
}

void CKVText::OnLButtonUp(UINT, POINT pt) {
  if (bui::GetCapture() != m_hWnd) {
    bui::ReleaseCapture();
    return;
  }
  bui::ReleaseCapture();
  RECT rc;
  GetClientRect(&rc);
  // A release outside the client rectangle cancels the click.
  if (pt.x < rc.left || pt.x >= rc.right || pt.y < rc.top || pt.y >= rc.bottom) return;
  if (m_pParentCtrl && !m_bTopLevel) {
    m_pParentCtrl->OnChildNotify(0, this);
    return;
  }
  bui::PostMessage(m_hParentWnd, bui::WM_LBUTTONUP, bui::MK_LBUTTON,
                   bui::MAKELPARAM(static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)));
}

void CKVText::OnMove(int x, int y) {
  Default();
  RECT rc;
  GetClientRect(&rc);
  // A client rectangle starts at 0,0, so right and bottom are the width and height kept at the new
  // origin.
  m_rect = RECT{x, y, x + rc.right, y + rc.bottom};
}

}  // namespace beamora::sender::ui
