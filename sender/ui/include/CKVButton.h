#pragma once
// The push button of every skinned surface: one frame of its strip per state, an optional
// centred caption, hover and press through the mouse capture, a tooltip, and a completed click
// reported to its container or to the owner's dispatcher. Buttons known by element name or id
// behave differently (the slider balls, the mode switch ball, the quarter-screen play buttons,
// the on-screen login-code button, the passive scrollbar buttons). GUI thread only; the
// draw-free flag only keeps a nested redraw from re-entering a draw in progress.

#include <cstdint>
#include <memory>

#include "CKVContainer.h"
#include "CKVin.h"
#include "CToolTipCtrl.h"

namespace beamora::sender::ui {

// Button states.
inline constexpr int32_t kStateNormal = 0;
inline constexpr int32_t kStateHover = 1;
inline constexpr int32_t kStatePressed = 2;
inline constexpr int32_t kStateDisabled = 3;
inline constexpr int32_t kStateDisabledOnce = 4;  // drawn as 3, reads 3 afterwards

// The on-screen login-code button.
inline constexpr uint32_t kLoginCodeButtonId = 10274;

class CKVButton : public CKVin, public CKVContainer {
 public:
  CKVButton();
  ~CKVButton() override;

  int Draw() override;
  // Stores the state and redraws (the play buttons through the owner).
  void SetState(int32_t state);
  // Draws as Draw does, then copies the result to the screen.
  void DrawState();
  void ShowTooltip(const std::wstring& text);
  bool PreTranslateMessage(beamora::ui::MSG* msg) override;

  // The frame the current state shows (after a state of 4 became 3).
  int FrameForState() const;
  // The caption colour the current state shows.
  beamora::ui::ARGB CaptionColour() const;
  CToolTipCtrl* Tooltip() const { return m_pTooltip.get(); }

  uint8_t m_bDrawFree = 1;
  int32_t m_nPressX = 0;
  int32_t m_bHovering = 0;
  int32_t m_bTracking = 0;
  beamora::ui::ARGB m_clrCaption = 0xFF000000;
  uint8_t m_bHighlight = 0;
  int32_t m_nState = kStateNormal;
  int32_t m_nForcedFrame = 0;
  uint8_t m_bLocked = 0;

 protected:
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnMove(int x, int y) override;
  void OnMouseLeave() override;
  void OnMouseHover(UINT flags, POINT pt) override;

 private:
  // Draws into the back buffer; the drawing position through *at. False when nothing was drawn
  // (a draw in progress, or no back buffer).
  bool DrawInto(POINT* at);
  bool IsPassive() const;
  bool IsQuarterPlay() const;

  std::unique_ptr<CToolTipCtrl> m_pTooltip;
};

}  // namespace beamora::sender::ui
