/*
 * A skinned image control that draws one frame of its bitmap or PNG strip, magenta-keyed, into its
 * owner's back buffer. A mouse resting on the hover areas of two named images shows a tooltip.
 * Mouse moves arm or cancel hover tracking, the hover event shows the tip, and leaving clears the
 * tracking flags.
 */
#include "CKVImage.h"

#include "beamora/ui/Input.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

CKVImage::CKVImage() { m_strClass = kClassImage; }

// The tooltip window goes down with the control.
CKVImage::~CKVImage() {
  if (m_pTooltip) m_pTooltip->DestroyWindow();
}

// Nothing is drawn without a bitmap or loaded PNG, with the visible flag other than 1, or without
// a back buffer. The current frame m_nFrame is drawn at the control's absolute position, and the
// result is always 0.
int CKVImage::Draw() {
  if (!BitmapImage() && !(m_bPng == 1 && m_png.image())) return 0;
  if (m_bVisible != 1) return 0;
  bui::HDC hdc = OwnerBackBuffer();
  if (!hdc) return 0;
  const POINT p = GetAbsolutePosition();
  DrawStripFrame(m_nLayoutFrames, hdc, m_nFrame, BitmapImage(), kMagentaKey, p.x, p.y);
  return 0;
}

// An id of 0 drops the bitmap. Either way the frame count is reset to the layout's frame count.
void CKVImage::SetBitmapResource(int id) {
  if (id != 0)
    LoadBitmapResource(id);
  else
    m_pImage.reset();
  m_nFrameCount = m_nLayoutFrames;
}

void CKVImage::ShowTooltip(const std::wstring& text) {
  ShowControlTooltip(m_pTooltip, m_hWnd, text);
}

bool CKVImage::PreTranslateMessage(bui::MSG* msg) {
  RelayToControlTooltip(m_pTooltip, m_hWnd, msg);
  return CKVin::PreTranslateMessage(msg);
}

// For example, point (20,15) on the TV image lies inside its area, since 20 <= 33 and 15 falls in
// 9..29.
bool CKVImage::InHoverArea(POINT pt) const {
  if (IsNamed("KVINMAIN_CONNECTION2_IMAGE")) return pt.x >= 11;
  if (IsNamed("KVINMAIN_TV_IMAGE")) return pt.x <= 33 && pt.y >= 9 && pt.y <= 29;
  return false;
}

// Hover is armed while the image is shown and the mouse is over one of its two areas, so those
// tips appear; elsewhere it is disarmed, so a rest outside the areas shows nothing.
void CKVImage::OnMouseMove(UINT, POINT pt) {
  if (m_bVisible != 1) return;
  bui::TRACKMOUSEEVENT tme;
  tme.hwndTrack = m_hWnd;
  if (InHoverArea(pt)) {
    if (m_bTracking) return;
    tme.dwFlags = bui::TME_HOVER | bui::TME_LEAVE;
    // A hover time of 1 makes the tip appear almost as soon as the mouse rests.
    tme.dwHoverTime = 1;
    m_bTracking = bui::TrackMouseEvent(&tme) ? 1 : 0;
    return;
  }
  if (m_bTracking) {
    tme.dwFlags = bui::TME_CANCEL | bui::TME_HOVER | bui::TME_LEAVE;
    bui::TrackMouseEvent(&tme);
  }
  m_bTracking = 0;
  m_bHovering = 0;
  if (m_pTooltip) m_pTooltip->Activate(false);
}

void CKVImage::OnMouseHover(UINT, POINT) {
  ShowTooltip(m_strTooltip);
  m_bHovering = 1;
}

void CKVImage::OnMouseLeave() {
  m_bTracking = 0;
  m_bHovering = 0;
}

}  // namespace beamora::sender::ui
