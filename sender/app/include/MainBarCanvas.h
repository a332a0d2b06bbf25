#pragma once
// The bar's surface: the controls built from the layout table, the back buffer every control
// draws into, the three views, the copies of changed parts to the window (one control, the top
// strip, a slider's strip, the client area), the window's rounded shape and compact form, the
// layered style, the connecting animation and the UI font. The controls' owner: what they hand on
// beyond drawing (the main window's hooks) goes to the window. What it reads of the window's other
// parts to pick and draw a view is the host's. GUI thread.

#include <cstdint>
#include <string>
#include <vector>

#include "BarBeneath.h"
#include "CKVContainer.h"
#include "MainWindowEvents.h"
#include "SkinLayoutRecord.h"
#include "SkinOwner.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"

class ReceiverModel;

namespace beamora::sender {

class PresentationFields;

inline constexpr int kMainWidth = 238;
inline constexpr int kMainHeight = 64;
// The strip every full redraw copies to the window; the part outside the bar is clipped.
inline constexpr int kTopStripWidth = 320;
inline constexpr int kTopStripHeight = 86;

class MainBarCanvasHost {
 public:
  virtual ~MainBarCanvasHost() = default;
  // The bar's window; null before it exists and once it is gone.
  virtual beamora::ui::HWND Window() const = 0;
  // The presentation client's status; QZSClient::kStatusDisconnected without a client.
  virtual int ClientState() = 0;
  // The presentation (the sliders' positions, the media duration, the video mode).
  virtual const PresentationFields& Play() const = 0;
  // The logged-in receiver's model (the speedy switch, the streaming view).
  virtual const ReceiverModel& Model() const = 0;
};

class MainBarCanvas : public beamora::sender::ui::CKVContainer,
                      public beamora::sender::ui::SkinOwner {
 public:
  // Both outlive the canvas.
  MainBarCanvas(MainBarCanvasHost& host, beamora::sender::ui::MainWindowHooks& input);
  ~MainBarCanvas() override;

  // The back buffer of the bar's size, white; once.
  void CreateBackBuffer();
  // Builds the controls from the layout table, once; returns 0.
  int CreateControls();
  // Sets the controls' visibility for view kViewSearch, kViewPresentation or kViewStreaming;
  // no redraw.
  void ShowPanel(int view);
  // The view ShowPanel set last.
  int View() const { return view_; }
  // The search view's offers, which the next ShowPanel shows: the "Reconnect" button after a
  // failed or cancelled connect, the broken mark on the first link. A new search or presentation
  // clears both.
  void OfferReconnect(bool offered) { reconnectOffered_ = offered; }
  bool ReconnectOffered() const { return reconnectOffered_; }
  void ShowLinkBroken(bool broken) { linkBroken_ = broken; }
  bool LinkBroken() const { return linkBroken_; }
  // The router picture of the search view shows without the reconnect offer.
  bool RouterViewShown() const;
  // Every control into the back buffer, then the top strip to the window; 0.
  int RedrawControls();
  // RedrawControls unless a redraw is running already; 0.
  int Redraw();
  // Redraw, or inside one (a modal loop started from a redraw) a mark that the next paint
  // redraws instead.
  void RedrawOrDefer();
  // Drawing is allowed again (a press on the bar ended whatever held it off).
  void AllowDrawing() { drawAllowed_ = true; }
  void DrawPlayButtons();
  // 1 the volume bar, 2 the time bar: a drag step redraws and copies only what the step changed.
  void DrawVideoItemBars(int which);
  // The next frame of the connecting animation: 0 the second link, 1 the first.
  void DrawConnectingFrame(int which);
  // The animation of link which (as above) starts from its first frame again.
  void ResetConnectingFrame(int which);
  void BlitControl(beamora::sender::ui::CKVin& control);
  void BlitTopStrip();
  // WM_PAINT: the pending redraw, then the back buffer to the window.
  void Paint();

  // The bar's rounded shape; SetNormalRegion also puts the bar's size back.
  void SetRoundedShape();
  void SetNormalRegion();
  // The compact form: entered when the bar is minimised, left when it is restored. The shape
  // that start-up applies while the bar is compact is applied when it is left.
  void EnterCompactForm() { compact_ = true; }
  bool InCompactForm() const { return compact_; }
  void LeaveCompactForm();
  void ApplyStartupShape();

  void MakeLayered();
  void RemoveLayered();
  // The layered style is on; every popup dialog of the bar takes it.
  bool Layered() const { return layered_; }
  // The UI font of the controls and the popup dialogs.
  const std::wstring& FontFace() const { return fontFace_; }
  void SetFontFace(std::wstring face) { fontFace_ = std::move(face); }
  // Holds the window's icon for as long as the bar lives.
  void KeepIcon(beamora::ui::HBITMAP icon) { icon_.reset(icon); }

  // The control of layout row i (list and table share the order); null past the end.
  beamora::sender::ui::CKVin* ControlAt(size_t i) const;
  beamora::sender::ui::CKVin* FindControl(uint32_t id) const;
  const std::vector<beamora::sender::ui::SkinLayoutRecord>& Layout() const { return layout_; }

  // SkinOwner
  beamora::ui::HWND OwnerWindow() const override { return host_.Window(); }
  beamora::ui::HDC BackBuffer() override { return backDC_; }
  // The control's layout rectangle.
  void BlitControl(beamora::sender::ui::CKVin& control, int x, int y) override;
  // A rectangle of the control's size at (x, y).
  void BlitControlAt(beamora::sender::ui::CKVin& control, int x, int y) override;
  void BlitBackBuffer() override;
  void OnButtonClick(uint32_t code, beamora::sender::ui::CKVin& control) override {
    input_.OnButtonClick(code, control);
  }
  // The bar has no popup dialog's buttons.
  void OnCommandButton(beamora::sender::ui::CKVin&) override {}
  void OnVideoVolumeScroll(int position) override { input_.OnVideoVolumeScroll(position); }
  void OnVideoTimeScroll(int position) override { input_.OnVideoTimeScroll(position); }
  void RepositionTopBar(int offset) override { input_.RepositionTopBar(offset); }
  void SetVideoVolume(int position) override { input_.SetVideoVolume(position); }
  void SeekVideo(int position) override { input_.SeekVideo(position); }
  void StartPlayPositionTimer(beamora::ui::UINT ms) override { input_.StartPlayPositionTimer(ms); }
  void StopPlayPositionTimer() override { input_.StopPlayPositionTimer(); }
  bool IsModeSwitchLocked() const override { return input_.IsModeSwitchLocked(); }
  std::wstring CurrentLoginCode() const override { return input_.CurrentLoginCode(); }

 private:
  // The time bar's position in whole pixels, clamped to its way.
  int TimeOffset() const;

  MainBarCanvasHost& host_;
  beamora::sender::ui::MainWindowHooks& input_;
  std::vector<beamora::sender::ui::SkinLayoutRecord> layout_;
  beamora::ui::OwnedBitmap backBitmap_;  // before the DC holding it, which goes first
  beamora::ui::OwnedDC backDC_;
  beamora::ui::HGDIOBJ oldBitmap_ = nullptr;
  beamora::ui::OwnedBitmap icon_;
  // Counts the copies of the back buffer to the window: whatever was drawn into it meanwhile
  // makes a kept picture of part of it stale.
  unsigned backGeneration_ = 0;
  // What lies beneath the volume and the time bar's fill and ball, kept for the drag steps.
  BarBeneath barBeneath_[2];
  // A re-entrancy guard, not a lock: a redraw asked for inside one is skipped (or deferred).
  bool drawAllowed_ = true;
  bool redrawPending_ = true;
  bool layered_ = false;
  bool compact_ = false;
  bool reconnectOffered_ = false;
  bool linkBroken_ = false;
  // The start-up shape came while the bar was compact: it is applied when the bar is restored.
  bool compactShapeStale_ = false;
  int view_ = kViewPresentation;
  std::wstring fontFace_ = L"Tahoma";
  int connectFrame_[2] = {0, 0};  // the second and the first link's animation counters
};

}  // namespace beamora::sender
