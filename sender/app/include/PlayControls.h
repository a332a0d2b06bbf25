#pragma once
// The bar's play controls: the click dispatcher with its guards, the start, pause and stop of the
// presentation and of a media file (through PresentationActions), the video item's sliders and
// the speedy switch, the play buttons' looks and the on-screen login code. They hold the
// presentation's record (PresentationFields): the client's events and the connection steps tell
// it what happened through Fields(), the drawing and the menu read it.
// What they need of the window (its controls and drawing, timers, prompts, the client, the
// search) is the host's. GUI thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoginCodeWindow.h"
#include "MediaItem.h"
#include "PresentationActions.h"
#include "SkinLayoutRecord.h"
#include "SkinOwner.h"
#include "beamora/ui/Types.h"

class QZSClient;
class ReceiverModel;
namespace beamora::sender::ui {
class CKVin;
}

namespace beamora::sender {

class PlayControlsHost {
 public:
  virtual ~PlayControlsHost() = default;
  // The presentation client; null before the window made one.
  virtual QZSClient* Client() = 0;
  virtual beamora::ui::HWND Window() = 0;
  // The bar's controls and their layout rows, in the same order.
  virtual const std::vector<std::unique_ptr<beamora::sender::ui::CKVin>>& Controls() = 0;
  virtual const std::vector<beamora::sender::ui::SkinLayoutRecord>& Layout() = 0;
  virtual beamora::sender::ui::CKVin* FindControl(uint32_t id) = 0;
  // The view shown (kViewSearch, kViewPresentation, kViewStreaming) and its change.
  virtual int View() = 0;
  virtual void ShowPanel(int view) = 0;
  virtual void Redraw() = 0;
  virtual void Invalidate() = 0;
  virtual void DrawPlayButtons() = 0;
  virtual void BlitTopStrip() = 0;
  // 1 the volume bar, 2 the time bar.
  virtual void DrawVideoItemBars(int which) = 0;
  virtual void SetLayered(bool layered) = 0;
  virtual void StartTimer(unsigned id, unsigned ms) = 0;
  virtual void KillTimer(unsigned id) = 0;
  // The guard after a start or stop: no click counts while it holds.
  virtual bool PlayGuarded() = 0;
  virtual void HoldPlayGuard() = 0;
  virtual const ReceiverModel& Model() = 0;
  // The login code of the receiver logged in to; empty without one.
  virtual std::wstring LoginCode() = 0;
  virtual void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) = 0;
  virtual void ShowClientError(int code) = 0;
  // Asks whether to end a running presentation; true when the user confirms.
  virtual bool ConfirmExitWhilePresenting() = 0;
  // The warning before leaving video mode; true when the user ticked "do not ask again".
  virtual bool RunAirProofQuestion() = 0;
  virtual void SetCaptureMode() = 0;
  virtual void WriteSetting(const std::string& name, const std::string& value) = 0;
  // The bar's own buttons beside the play controls.
  virtual void ShowPopupMenu() = 0;
  virtual void Minimize() = 0;
  virtual void ExitApp() = 0;
  // A new search starts clean: no reconnect offer, no broken link on the picture.
  virtual void ClearReconnectOffer() = 0;
  // After the disconnect button ended the connection: the search view and a new search.
  virtual void SearchAgain() = 0;
};

// The start of the screen presentation at a split position (0 full screen, 1 to 4): through the
// actions, unless a window test records or holds the starts.
class PresentationStart {
 public:
  virtual ~PresentationStart() = default;
  virtual void StartPresentation(int position) = 0;
};

// The skinned controls' presses and slider moves arrive here (the canvas's MainWindowHooks).
class PlayControls : public beamora::sender::ui::MainWindowHooks {
 public:
  // makeChooser gives the open-file dialog of the media buttons at their first pick.
  PlayControls(PlayControlsHost& host, MediaItem::ChooserFactory makeChooser);
  ~PlayControls() override;
  PlayControls(const PlayControls&) = delete;
  PlayControls& operator=(const PlayControls&) = delete;

  // The presentation's record; it changes only through its own operations.
  PresentationFields& Fields() { return fields_; }
  const PresentationFields& Fields() const { return fields_; }
  // The actions on the window's current client.
  PresentationActions& Actions();
  void UseStart(std::unique_ptr<PresentationStart> start);

  // --- The click dispatcher ---
  // -1 while the play guard holds (nothing happens), else 0.
  int DispatchClick(uint32_t code, beamora::sender::ui::CKVin& control);
  bool IsActionBlocked();
  // True when the connection was ended (after a confirmation while presenting).
  bool Disconnect();
  void StartPlayGuard();

  // --- The actions (the others are Actions()'s) ---
  void StartPresentation(int position);
  bool PlayMediaFile(const std::wstring& path);
  int ToggleVideoMode();
  void ToggleSpeedyMode();
  // The open-file dialog; the empty string when cancelled. Sets the media duration and kind.
  std::wstring PickMediaFile();
  // The presentation started again after the display changed size to width x height; 0. The
  // notice of a change the sender's own source switch made restarts nothing.
  int OnDisplayChange(int width, int height);
  // A source switch changed the screen to width x height. The display's notice of that comes
  // through the window's queue, often once the switch is over: it is taken for the switch's
  // own when it comes within kOwnDisplayChangeMs.
  void ExpectOwnDisplayChange(int width, int height);
  static constexpr uint32_t kOwnDisplayChangeMs = 10000;
  // The presentation (when running) stopped and started again with the capture layer on or off.
  void RestartWithCaptureLayer() { RestartCapture(true); }
  void RestartWithoutCaptureLayer() { RestartCapture(false); }
  // The presentation view after a presentation ended under the bar.
  void ResetPresentationView();
  void OnPresentationStopped();
  // The client's status; QZSClient::kStatusDisconnected without a client.
  int GetClientState();
  bool IsDisconnected();
  // The client's split position while it presents (0 full screen, 1 to 4); -1 otherwise.
  int PresentingPosition();

  // --- The sliders and the speedy switch ---
  void OnVideoVolumeScroll(int position) override;
  void OnVideoTimeScroll(int position) override;
  // A release on the bar at (x, y): on the speedy switch's ends it moves the switch and true.
  bool ReleaseOnSpeedySwitch(int x, int y);
  // A release that ends a slider's drag in the streaming view.
  void EndVideoBarDrag(int x, int y);
  void RepositionTopBar(int offset) override;
  float GetTimePosition() const;
  bool IsModeSliderChanged();
  bool IsModeSwitchLocked() const override { return modeSwitchBusy_; }
  // MainWindowHooks: a completed click, the sliders' releases, the play-position poll.
  void OnButtonClick(uint32_t code, beamora::sender::ui::CKVin& control) override {
    DispatchClick(code, control);
  }
  void SetVideoVolume(int position) override { Actions().SetVideoVolume(position); }
  void SeekVideo(int position) override { Actions().SeekVideo(position); }
  void StartPlayPositionTimer(beamora::ui::UINT ms) override;
  void StopPlayPositionTimer() override;
  std::wstring CurrentLoginCode() const override { return host_.LoginCode(); }
  void SetModeCaption(bool video);
  void UpdatePlayButtons();

  // --- The on-screen login code ---
  void ShowLoginCodeWindow(const std::wstring& code);
  void ShowLowSignalPicture(beamora::ui::UINT textId);
  void CloseLoginCodeWindow();
  void CloseLowSignalPicture();
  LoginCodeWindow& OnScreenWindow() { return loginCodeWindow_; }

  uint8_t ready = 1;          // cleared while a button's action runs
  uint8_t actionPending = 0;  // a media action blocks the buttons
  uint8_t streamingView = 0;
  uint8_t displaySwitch = 0;  // the extended screen's source is being switched

 private:
  class ActionsView;
  // The split position of the current presentation for a restart.
  uint8_t CurrentPlayPosition() const;
  void RestartCapture(bool layer);

  PlayControlsHost& host_;
  PresentationFields fields_;
  std::unique_ptr<PresentationHost> actionsView_;
  std::unique_ptr<PresentationActions> actions_;
  QZSClient* actionsClient_ = nullptr;
  std::unique_ptr<PresentationStart> start_;
  LoginCodeWindow loginCodeWindow_;
  // The media file of the play buttons and its chooser.
  MediaItem media_;
  bool modeSwitchBusy_ = false;
  // The screen size a source switch made, and when, until its notice came.
  struct OwnDisplayChange {
    int width = 0, height = 0;
    uint32_t at = 0;
  };
  std::optional<OwnDisplayChange> ownDisplayChange_;
};

}  // namespace beamora::sender
