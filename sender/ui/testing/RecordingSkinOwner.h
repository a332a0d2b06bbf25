#pragma once
// An owner window for skinned controls that records what the controls ask of it: the screen
// copies, both dispatchers, the main-window hooks and the mouse and command messages the
// controls post or send to it. It has a real window and back buffer, so controls draw and take
// input as in the application. A press posted to it starts a window drag, as the dialogs do with
// their titles. For tests, the benchmark and the gallery; GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "SkinOwner.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender::ui {

class RecordingSkinOwner : public beamora::ui::CWnd, public SkinOwner {
 public:
  struct Call {
    std::string what;          // the operation's name, e.g. "OnButtonClick", "BlitControl"
    uint32_t code = 0;         // dispatcher code
    uint32_t id = 0;           // the control's id
    int value = 0;             // hook argument
    beamora::ui::RECT rect{};  // blitted area
  };

  RecordingSkinOwner();
  ~RecordingSkinOwner() override;

  // A popup window at (x, y) of w x h with a back buffer of that size, cleared to background
  // (COLORREF); shown unless visible is false.
  bool Open(int x, int y, int w, int h, bool visible = true,
            beamora::ui::COLORREF background = 0x00302020);

  beamora::ui::HWND OwnerWindow() const override { return m_hWnd; }
  beamora::ui::HDC BackBuffer() override { return back_dc_; }
  void BlitControl(CKVin& control, int x, int y) override;
  void BlitControlAt(CKVin& control, int x, int y) override;
  void BlitBackBuffer() override;
  void OnButtonClick(uint32_t code, CKVin& button) override;
  void OnCommandButton(CKVin& button) override;
  void OnVideoVolumeScroll(int offset) override;
  void OnVideoTimeScroll(int offset) override;
  void RepositionTopBar(int offset) override;
  void SetVideoVolume(int value) override;
  void SeekVideo(int value) override;
  void StartPlayPositionTimer(beamora::ui::UINT ms) override;
  void StopPlayPositionTimer() override;
  bool IsModeSwitchLocked() const override { return mode_switch_locked; }
  std::wstring CurrentLoginCode() const override { return login_code; }

  // Calls recorded under that name.
  int Count(std::string_view what) const;
  std::vector<Call> Of(std::string_view what) const;
  // The back buffer's pixels.
  std::shared_ptr<beamora::ui::Surface> BackSurface() const;

  std::vector<Call> calls;
  // WM_LBUTTONDOWN, WM_LBUTTONUP and WM_COMMAND as they reached the window.
  std::vector<beamora::ui::MSG> messages;
  // Runs after each recorded call (a test moves a slider ball as the main window would).
  std::function<void(const Call&)> on_call;
  std::wstring login_code;
  bool mode_switch_locked = false;
  // A press posted to the window drags it (the dialogs' title drag).
  bool drag_on_press = true;

 protected:
  void OnPaint() override;
  void OnLButtonDown(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnLButtonUp(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnMouseMove(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnCaptureChanged(beamora::ui::HWND new_capture) override;
  bool OnCommand(beamora::ui::WPARAM wParam, beamora::ui::LPARAM lParam) override;

 private:
  void Record(Call call);
  void Copy(int x, int y, int w, int h);

  beamora::ui::OwnedBitmap back_bitmap_;  // before the DC holding it, which goes first
  beamora::ui::OwnedDC back_dc_;
  int width_ = 0, height_ = 0;
  bool dragging_ = false;
  beamora::ui::POINT drag_from_{};
};

}  // namespace beamora::sender::ui
