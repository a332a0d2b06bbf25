#pragma once
// What a skinned control needs of the window it lives in: the back buffer it draws into, the
// screen copies of changed areas, the two button dispatchers and the main window's hooks that
// some buttons call. The main window's surface and the popup dialog implement it; a recording
// owner (testing/) stands in for both in the toolkit's tests. Which behaviour applies is still
// chosen by the control's owner class-name text ("CKVinMainDlg", "CKVCommonDlg"), as the
// controls key on it.
//
// All calls on the owner's (GUI) thread. The owner outlives its controls.

#include <cstdint>
#include <string>

#include "beamora/ui/Gdi.h"
#include "beamora/ui/Types.h"

namespace beamora::sender::ui {

class CKVin;

inline constexpr wchar_t kMainDlgClass[] = L"CKVinMainDlg";
inline constexpr wchar_t kCommonDlgClass[] = L"CKVCommonDlg";

// Codes of the main window's button dispatcher besides 0 (a completed click).
inline constexpr uint32_t kRedrawPlayControls = 0x1000000;
inline constexpr uint32_t kShowLoginCodeOnReceiver = 0x2000000;
// How often the owner polls the play position while no time ball is dragged.
inline constexpr beamora::ui::UINT kPlayPositionPollMs = 1000;

// The main window's hooks that some controls call: its button dispatcher, the slider balls and
// the mode switch, the play-position polling and the login code a button shows. A main window's
// surface that owns the controls may pass them on to the window through this part alone.
class MainWindowHooks {
 public:
  virtual ~MainWindowHooks() = default;

  // The main window's button dispatcher: code 0 a completed click, else kRedrawPlayControls or
  // kShowLoginCodeOnReceiver.
  virtual void OnButtonClick(uint32_t code, CKVin& button) = 0;

  // Main-window hooks of the slider balls and the mode switch.
  virtual void OnVideoVolumeScroll(int offset) = 0;
  virtual void OnVideoTimeScroll(int offset) = 0;
  virtual void RepositionTopBar(int offset) = 0;
  virtual void SetVideoVolume(int value) = 0;
  virtual void SeekVideo(int value) = 0;
  // The owner window's play-position polling timer.
  virtual void StartPlayPositionTimer(beamora::ui::UINT ms) = 0;
  virtual void StopPlayPositionTimer() = 0;
  // True while a mode switch runs (the switch ball then takes no press).
  virtual bool IsModeSwitchLocked() const = 0;
  // The login code of the current connection; empty when none.
  virtual std::wstring CurrentLoginCode() const = 0;
};

class SkinOwner : public MainWindowHooks {
 public:
  // The owner's window: the parent of its top-level controls and the target of the presses
  // texts and images pass on.
  virtual beamora::ui::HWND OwnerWindow() const = 0;
  // The memory DC every control draws into (owner client coordinates); null when none.
  virtual beamora::ui::HDC BackBuffer() = 0;
  // Copy the control's size from the back buffer at (x, y) to the screen.
  virtual void BlitControl(CKVin& control, int x, int y) = 0;
  // The same for the projector row's check buttons.
  virtual void BlitControlAt(CKVin& control, int x, int y) = 0;
  // Copy the whole client area.
  virtual void BlitBackBuffer() = 0;

  // The popup dialog's button dispatcher.
  virtual void OnCommandButton(CKVin& button) = 0;
};

}  // namespace beamora::sender::ui
