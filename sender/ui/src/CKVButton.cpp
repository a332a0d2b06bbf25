/*
 * Implements a skinned button that draws one frame of an image strip, plus an optional centred
 * caption, into its owner's back buffer and then asks the top owner to copy that area to the
 * screen. The mouse handlers move a state through normal, hover, pressed and disabled, and redraw
 * through SetState or DrawState. A press captures the mouse, and the release decides whether the
 * click counts. Some buttons, picked by name, act as draggable balls: while captured, mouse moves
 * report a clamped offset to the owner, and the release commits it. A counted click goes to the
 * parent control when the button is nested, otherwise to the owner according to its class.
 */
#include "CKVButton.h"

#include <algorithm>

#include "CKVCommonDlg.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

// Captions are ARGB with full alpha; grey marks a disabled button, and the highlight is used only
// by two ids when m_bHighlight is set.
constexpr bui::ARGB kCaptionGrey = 0xFF7D7D7D;
constexpr bui::ARGB kCaptionBlack = 0xFF000000;
constexpr bui::ARGB kCaptionHighlight = 0xFF005A91;

// Slider ranges of the video item (left edges in the item's coordinates).
constexpr int kVolumeMin = 176, kVolumeMax = 208;
constexpr int kTimeMin = 32, kTimeMax = 208;
// The mode switch ball runs from 154 to 175; released it snaps to one end.
constexpr int kSpeedyMin = 154, kSpeedyEnd = 176;
// The snap thresholds are offsets from kSpeedyMin: a release at offset 0 to 10 or above 21 snaps
// to 0, and one at 11 to 21 snaps to 21.
constexpr int kSpeedySnapLow = 10, kSpeedySnapHigh = 21;

// True when the control answers IsNamed for any of the names; an empty list gives false.
bool IsOneOf(const CKVin& c, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (c.IsNamed(n)) return true;
  return false;
}

// The test is half-open, so a point on the right or bottom edge is outside: with a client 40 wide,
// x = 40 misses.
bool PointInClient(bui::HWND hwnd, POINT pt) {
  RECT rc;
  bui::GetClientRect(hwnd, &rc);
  return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom;
}

}  // namespace

CKVButton::CKVButton() { m_strClass = kClassButton; }

CKVButton::~CKVButton() {
  DeleteChildren();
  if (m_pTooltip) m_pTooltip->DestroyWindow();
}

// Passive buttons only take the capture on a press; they skip hover, leave and the pressed redraw,
// and keep their state on release, though their click is still reported.
bool CKVButton::IsPassive() const {
  return m_nID == 10062 || m_nID == 10069 || m_nID == 10306 || m_nID == 10307;
}

bool CKVButton::IsQuarterPlay() const {
  return IsOneOf(*this, {"KVINMAIN_PRESENTATON_PLAY1_BUTTON", "KVINMAIN_PRESENTATON_PLAY2_BUTTON",
                         "KVINMAIN_PRESENTATON_PLAY3_BUTTON", "KVINMAIN_PRESENTATON_PLAY4_BUTTON"});
}

// With four layout frames the state number is the frame, except that the speedy button always uses
// frame 0. With two frames, a nonzero m_nForcedFrame wins as frame m_nForcedFrame - 1; otherwise
// pressed gives frame 1 and every other state frame 0. Any other frame count draws frame 0.
// kStateDisabledOnce draws like kStateDisabled.
int CKVButton::FrameForState() const {
  const int32_t state = m_nState == kStateDisabledOnce ? kStateDisabled : m_nState;
  if (m_nLayoutFrames == 4) return IsNamed("KVINMAIN_SPEEDY_BUTTON") ? 0 : state;
  if (m_nLayoutFrames == 2) {
    if (m_nForcedFrame != 0) return m_nForcedFrame - 1;
    return state == kStatePressed ? 1 : 0;
  }
  return 0;
}

// The two highlight ids win over every state; after that, a disabled state is grey, except the
// connect button, which is black.
bui::ARGB CKVButton::CaptionColour() const {
  if ((m_nID == 10299 || m_nID == 10300) && m_bHighlight) return kCaptionHighlight;
  const int32_t state = m_nState == kStateDisabledOnce ? kStateDisabled : m_nState;
  if (state == kStateDisabled)
    return IsNamed("PROFILE_CONNECT_BUTTON") ? kCaptionBlack : kCaptionGrey;
  return m_clrCaption;
}

// m_bDrawFree guards against re-entry: a nested call returns false at once and leaves *at unset.
// The point returned is the absolute position with per-name offsets applied, and callers reuse it
// to blit. The return value tells whether a back buffer was there to draw into.
bool CKVButton::DrawInto(POINT* at) {
  if (!m_bDrawFree) return false;
  m_bDrawFree = 0;
  bui::HDC hdc = OwnerBackBuffer();
  POINT p = GetAbsolutePosition();
  if (m_nID == 10307) p.y -= 7;
  if (IsOneOf(*this, {"VIDEOITEM_VOLUME_BALL", "VIDEOITEM_TIMER_BALL"})) p.y += 5;
  *at = p;
  if (m_bVisible == 1) {
    ShowWindow(bui::SW_SHOW);
    // The once state lasts only until the first visible draw; after that it is plain disabled.
    if (m_nState == kStateDisabledOnce) m_nState = kStateDisabled;
    if (hdc)
      DrawStripFrame(m_nFrameCount, hdc, FrameForState(), BitmapImage(), kMagentaKey, p.x, p.y);
  } else {
    ShowWindow(bui::SW_HIDE);
  }
  if (hdc && m_bVisible == 1 && !m_strCaption.empty()) {
    bui::StringFormat centred;
    centred.alignment = bui::StringAlignment::Center;
    centred.line_alignment = bui::StringAlignment::Center;
    DrawTextGdiplus(hdc, m_strCaption, CaptionColour(), m_strFontFamily, m_nFontSize, &centred,
                    bui::RectF{static_cast<float>(p.x), static_cast<float>(p.y),
                               static_cast<float>(Width()), static_cast<float>(Height())});
  }
  m_bDrawFree = 1;
  return hdc != nullptr;
}

int CKVButton::Draw() {
  POINT at;
  DrawInto(&at);
  return 0;
}

// Draws into the back buffer, then has the top owner copy it to the screen. The common dialog
// copies the button's rectangle; the main dialog does the same, except for two named items, which
// use BlitControlAt, and ids 10029 and 10030, which repaint the whole back buffer. An owner of any
// other class gets no copy.
void CKVButton::DrawState() {
  POINT at;
  if (!DrawInto(&at)) return;
  SkinOwner* owner = TopOwner();
  const std::wstring& owner_class = TopOwnerClass();
  if (owner_class == kCommonDlgClass) {
    owner->BlitControl(*this, at.x, at.y);
  } else if (owner_class == kMainDlgClass) {
    if (IsOneOf(*this, {"PROJECTORITEM_CHECKED_BUTTON", "PROJECTORITEM_UNCHECK_BUTTON"}))
      owner->BlitControlAt(*this, at.x, at.y);
    else if (m_nID == 10029 || m_nID == 10030)
      owner->BlitBackBuffer();  // the mode buttons change the look around them too
    else
      owner->BlitControl(*this, at.x, at.y);
  }
}

// The state is stored before any early return, so a skipped redraw still shows on the next draw.
// Visibility is judged from the top owner's window for a top-level or parentless button, and from
// the parent control's window otherwise.
void CKVButton::SetState(int32_t state) {
  m_nState = state;
  const bool target_hidden = m_bTopLevel || !m_pParentCtrl
                                 ? !(TopOwner() && bui::IsWindowVisible(TopOwner()->OwnerWindow()))
                                 : !bui::IsWindowVisible(m_pParentCtrl->m_hWnd);
  const std::wstring& owner_class = TopOwnerClass();
  // A locked button under a hidden window skips the redraw, unless its owner is one of the three
  // listed classes.
  if (target_hidden && owner_class != kMainDlgClass && owner_class != kCommonDlgClass &&
      owner_class != L"CKVBottomBody" && m_bLocked)
    return;
  // The play buttons are redrawn by the owner as a group, so the owner is asked to do it instead.
  if (IsQuarterPlay() || IsNamed("KVINMAIN_PRESENTATON_PLAYFUL_BUTTON")) {
    if (SkinOwner* owner = TopOwner()) owner->OnButtonClick(kRedrawPlayControls, *this);
    return;
  }
  DrawState();
}

void CKVButton::ShowTooltip(const std::wstring& text) {
  ShowControlTooltip(m_pTooltip, m_hWnd, text);
}

bool CKVButton::PreTranslateMessage(bui::MSG* msg) {
  RelayToControlTooltip(m_pTooltip, m_hWnd, msg);
  return CKVin::PreTranslateMessage(msg);
}

// The first move arms hover and leave notifications. If arming fails, m_bTracking stays 0 and the
// next move tries again. A hover time of 1 makes hover fire almost at once.
void CKVButton::OnMouseMove(UINT, POINT pt) {
  if (!m_bTracking) {
    bui::TRACKMOUSEEVENT tme;
    tme.dwFlags = bui::TME_HOVER | bui::TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    tme.dwHoverTime = 1;
    m_bTracking = bui::TrackMouseEvent(&tme) ? 1 : 0;
  }
  if (bui::GetCapture() != m_hWnd) return;
  SkinOwner* owner = TopOwner();
  if (!owner) return;
  // p is the ball's would-be left edge in item coordinates: cursor x plus the button's left edge,
  // less the grab offset. For example, left 100, grabbed at 6 and cursor at 20 give 114, so the
  // time ball reports 114 - 32 = 82.
  const int p = pt.x + m_rect.left - m_nPressX;
  if (IsNamed("VIDEOITEM_VOLUME_BALL")) {
    if (!m_bLocked) owner->OnVideoVolumeScroll(std::clamp(p, kVolumeMin, kVolumeMax) - kVolumeMin);
  } else if (IsNamed("VIDEOITEM_TIMER_BALL")) {
    owner->OnVideoTimeScroll(std::clamp(p, kTimeMin, kTimeMax) - kTimeMin);
    owner->StopPlayPositionTimer();
  } else if (IsNamed("KVINMAIN_SPEEDY_BUTTON")) {
    // The clamp is 154 to 175, so the reported offset runs from 0 to 21.
    owner->RepositionTopBar(std::clamp(p, kSpeedyMin, kSpeedyEnd - 1) - kSpeedyMin);
  }
}

void CKVButton::OnMouseHover(UINT, POINT) {
  if (IsQuarterPlay() || IsOneOf(*this, {"KVINMAIN_SPEEDY_IMAGE", "KVINMAIN_LITE_IMAGE"}) ||
      IsPassive())
    return;
  if (m_nID == kLoginCodeButtonId) {
    // No tip for a connection without a code of its own: it would show nothing the user typed.
    SkinOwner* owner = TopOwner();
    const std::wstring code = owner ? owner->CurrentLoginCode() : std::wstring();
    if (code.empty() || base::IsBuiltInLoginCode(code)) return;
  }
  // A hidden button shows no tip and keeps its state.
  if (m_bVisible != 1) return;
  if (!m_bLocked) ShowTooltip(m_strTooltip);
  m_bHovering = 1;
  // Hover is entered only from states that are not pressed or disabled, so a press in progress
  // keeps its frame.
  if (m_nState != kStatePressed && m_nState != kStateDisabled && m_nState != kStateDisabledOnce &&
      !m_bLocked)
    SetState(kStateHover);
}

void CKVButton::OnMouseLeave() {
  if (IsQuarterPlay() || IsPassive()) return;
  m_bTracking = 0;
  m_bHovering = 0;
  if (m_nState != kStateDisabled && m_nState != kStateDisabledOnce && !m_bLocked)
    SetState(kStateNormal);
}

// The order of checks matters. Locked buttons, the speedy button while the mode switch is locked,
// and play buttons ignore the press, and passive buttons only capture. The login code button posts
// the press to the owner window in owner coordinates even when disabled, because that post comes
// before the disabled check.
void CKVButton::OnLButtonDown(UINT, POINT pt) {
  if (m_bLocked) return;
  SkinOwner* owner = TopOwner();
  if (IsNamed("KVINMAIN_SPEEDY_BUTTON") && owner && owner->IsModeSwitchLocked()) return;
  if (IsQuarterPlay()) return;
  if (IsPassive()) {
    bui::SetCapture(m_hWnd);
    return;
  }
  if (m_nID == kLoginCodeButtonId && owner) {
    const POINT at = GetAbsolutePosition();
    bui::PostMessage(
        owner->OwnerWindow(), bui::WM_LBUTTONDOWN, bui::MK_LBUTTON,
        bui::MAKELPARAM(static_cast<uint16_t>(pt.x + at.x), static_cast<uint16_t>(pt.y + at.y)));
  }
  if (m_nState == kStateDisabled || m_nState == kStateDisabledOnce) return;
  // m_nPressX is the grab offset that OnMouseMove subtracts.
  m_nPressX = pt.x;
  bui::SetCapture(m_hWnd);
  m_nState = kStatePressed;
  if (IsNamed("KVINMAIN_PRESENTATON_PLAYFUL_BUTTON")) {
    if (owner) owner->OnButtonClick(kRedrawPlayControls, *this);
  } else if (m_nID == kLoginCodeButtonId) {
    if (owner) owner->OnButtonClick(kShowLoginCodeOnReceiver, *this);
  } else if (!IsNamed("KVINMAIN_SPEEDY_BUTTON")) {
    DrawState();
  }
}

// Only a release that ends this button's own capture counts. The balls commit their final position
// from m_rect first, even when the release lands outside; after that, a non-speedy release outside
// the client area cancels the click.
void CKVButton::OnLButtonUp(UINT, POINT pt) {
  if (m_bLocked || bui::GetCapture() != m_hWnd) return;
  bui::ReleaseCapture();
  SkinOwner* owner = TopOwner();
  const bool speedy = IsNamed("KVINMAIN_SPEEDY_BUTTON");
  if (owner) {
    if (IsNamed("VIDEOITEM_VOLUME_BALL")) {
      owner->SetVideoVolume(m_rect.right - 180);
    } else if (IsNamed("VIDEOITEM_TIMER_BALL")) {
      owner->SeekVideo(m_rect.right - kTimeMin);
      owner->StartPlayPositionTimer(kPlayPositionPollMs);
    } else if (speedy) {
      const int d = m_rect.left - kSpeedyMin;
      owner->RepositionTopBar(d <= kSpeedySnapLow || d > kSpeedySnapHigh ? 0 : kSpeedySnapHigh);
    }
  }
  // The speedy button counts as clicked wherever it is released.
  if (!speedy && !PointInClient(m_hWnd, pt)) return;
  if (m_nState == kStateDisabled || m_nState == kStateDisabledOnce) return;
  if (!IsPassive()) {
    m_nState = kStateNormal;
    DrawState();
  }
  // A nested button notifies its parent with code 1. Otherwise the main dialog gets OnButtonClick
  // with 0 and the common dialog gets OnCommandButton.
  if (m_pParentCtrl && !m_bTopLevel) {
    m_pParentCtrl->OnChildNotify(1, this);
  } else if (owner && TopOwnerClass() == kMainDlgClass) {
    owner->OnButtonClick(0, *this);
  } else if (owner && TopOwnerClass() == kCommonDlgClass) {
    owner->OnCommandButton(*this);
  }
}

// Keeps m_rect in step with the window (the new origin plus the client size), which the drag code
// in OnMouseMove and OnLButtonUp reads.
void CKVButton::OnMove(int x, int y) {
  Default();
  RECT rc;
  GetClientRect(&rc);
  m_rect = RECT{x, y, x + rc.right, y + rc.bottom};
}

}  // namespace beamora::sender::ui
