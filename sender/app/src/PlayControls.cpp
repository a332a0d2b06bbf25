// The play controls: what a click on the bar starts, with the guards that keep a second action
// from running into the first, and the looks of the play buttons that follow the state word.

#include "PlayControls.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "CKVButton.h"
#include "CKVin.h"
#include "CaptureMode.h"
#include "ClientErrors.h"
#include "MainDlgIds.h"
#include "MainWindowEvents.h"
#include "QZSClient.h"
#include "ReceiverModel.h"
#include "Translations.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Window.h"
#include "shotrkit/DisplaySettings.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVButton;
using beamora::sender::ui::CKVin;
using beamora::sender::ui::kRedrawPlayControls;
using beamora::sender::ui::kShowLoginCodeOnReceiver;

namespace {

// This is the delay of the timer started once the login code is shown on the receiver.
constexpr unsigned kOnScreenCloseMs = 10000;
// This is how long the play guard timer runs after a start or stop; clicks are refused while the
// guard is held.
constexpr unsigned kPlayGuardMs = 2600;
// This is the message shown when a picked file will not play.
constexpr bui::UINT kUnsupportedFormat = 65295;
// This is the left edge of the speedy switch's applications position; a slider whose left edge
// lies beyond it counts as being in the video position.
constexpr int kSpeedyLeft = 154;
// The slider's offset for the video position. ReleaseOnSpeedySwitch uses it, and RepositionTopBar
// treats any offset above 10 as video.
constexpr int kSpeedySnap = 21;
// This is the width of the volume bar's hit area; the volume is the pointer's distance from the
// bar's left edge.
constexpr int kVolumeBarLength = 36;

// True when any of the position bits is set in the state word.
bool Presenting(uint32_t word) { return (word & PresentationState::kPositionBits) != 0; }

// A control's visibility, with its window (when it has one) following.
void SetShown(CKVin& c, bool shown) {
  // The flag is always stored. The window is shown or hidden only when it exists and its
  // visibility differs, so controls without a window just keep the flag.
  c.m_bVisible = shown ? 1 : 0;
  if (c.m_hWnd && shown != bui::IsWindowVisible(c.m_hWnd))
    c.ShowWindow(shown ? bui::SW_SHOW : bui::SW_HIDE);
}

void SetImage(CKVin& c, int id) {
  // The same id means no reload; the PNG is loaded only when the image really changes.
  if (c.m_nImageId == id) return;
  c.m_nImageId = id;
  c.LoadPngImage(id);
}

void SetButtonState(CKVin& c, int state) {
  // Only button controls carry a state; any other control is left untouched.
  if (auto* b = dynamic_cast<CKVButton*>(&c)) b->m_nState = state;
}

}  // namespace

// The play controls and the window as the actions see them.
class PlayControls::ActionsView : public PresentationHost {
 public:
  // This adapter gives the presentation actions their callbacks. Each call goes either to the host
  // window or back into these play controls.
  explicit ActionsView(PlayControls& play) : p_(play), h_(play.host_) {}

  void ShowClientError(int code) override { h_.ShowClientError(code); }
  void StartTimer(unsigned id, unsigned ms) override { h_.StartTimer(id, ms); }
  void KillTimer(unsigned id) override { h_.KillTimer(id); }
  void UpdatePlayButtons() override { p_.UpdatePlayButtons(); }
  void CloseLoginCodeWindow() override { p_.CloseLoginCodeWindow(); }
  // The bar's video item is a view of the bar itself: the caller shows the presentation view.
  void CloseVideoItem() override {}
  bool LeaveVideoItem() override { return true; }
  void SetCaptureMode() override { h_.SetCaptureMode(); }
  void SetLayered(bool layered) override { h_.SetLayered(layered); }
  // The stored volume position is sent out again through the actions.
  void ApplyVolumePosition() override { p_.Actions().SetVideoVolume(p_.fields_.volumePosition()); }
  // Bar 1 is the volume strip and bar 2 is the time strip, as EndVideoBarDrag uses them.
  void RedrawVideoItemBars() override {
    h_.DrawVideoItemBars(1);
    h_.DrawVideoItemBars(2);
  }
  void PassRepeatToVideoItem(bool repeat) override {
    // Only stored, never sent, so a busy client takes it too: a toggle made while a request
    // waits (the menu runs inside that wait's message loop) would otherwise show checked and
    // not repeat.
    if (QZSClient* client = h_.Client()) client->SetVideoFileRepeat(repeat);
  }
  bool RunAirProofQuestion() override { return h_.RunAirProofQuestion(); }
  void SetModeCaption(bool video) override { p_.SetModeCaption(video); }
  void WriteSetting(const std::string& name, const std::string& value) override {
    h_.WriteSetting(name, value);
  }

 private:
  PlayControls& p_;
  PlayControlsHost& h_;
};

namespace {

// The start the bar makes itself: through the actions.
class ActionsStart : public PresentationStart {
 public:
  // This is the default start, made through the actions. UseStart can swap in another one.
  explicit ActionsStart(PlayControls& play) : play_(play) {}
  void StartPresentation(int position) override { play_.Actions().StartPresentation(position); }

 private:
  PlayControls& play_;
};

}  // namespace

PlayControls::PlayControls(PlayControlsHost& host, MediaItem::ChooserFactory makeChooser)
    : host_(host),
      actionsView_(std::make_unique<ActionsView>(*this)),
      start_(std::make_unique<ActionsStart>(*this)),
      media_(std::move(makeChooser)) {}

PlayControls::~PlayControls() = default;

// The actions are rebuilt whenever the host's client pointer differs from the one they were made
// with, so they never hold an old client. fields_ is shared, so the state outlives a rebuild. A
// rebuild also destroys the previous object, so the reference returned here must not be kept
// across a client change.
PresentationActions& PlayControls::Actions() {
  // The client exists from start-up on; a test's window may make it later.
  QZSClient* client = host_.Client();
  if (!actions_ || actionsClient_ != client) {
    actions_ = std::make_unique<PresentationActions>(client, *actionsView_, fields_);
    actionsClient_ = client;
  }
  return *actions_;
}

void PlayControls::UseStart(std::unique_ptr<PresentationStart> start) { start_ = std::move(start); }

// --- The actions ---

void PlayControls::StartPresentation(int position) { start_->StartPresentation(position); }

bool PlayControls::PlayMediaFile(const std::wstring& path) {
  const bool ok = Actions().PlayMediaFile(path);
  // ready goes back to 1 whatever the result, so the bar takes clicks again even after a failed
  // play.
  ready = 1;
  return ok;
}

int PlayControls::ToggleVideoMode() {
  const int result = Actions().ToggleVideoMode();
  // The mode switch's frame follows the mode: frame 2 for video, frame 1 otherwise.
  if (CKVin* sw = host_.FindControl(10053)) {
    if (auto* b = dynamic_cast<CKVButton*>(sw)) b->m_nForcedFrame = fields_.videoMode() ? 2 : 1;
  }
  host_.Redraw();
  return result;
}

void PlayControls::ToggleSpeedyMode() {
  QZSClient* client = host_.Client();
  // A busy client would drop the restart and answer as if it had done it.
  if (client && client->IsBusy()) return;
  // This flips the mode and saves it. Turning video mode off asks the air-proof question. A
  // running presentation is stopped and started again at the current split position, so the new
  // mode takes effect.
  const bool on = !fields_.videoMode();
  fields_.SetVideoMode(on);
  host_.WriteSetting("SpeedyMode", on ? "true" : "false");
  if (!on) Actions().AskAirProofQuestion();
  if (client && client->GetStatus() == QZSClient::kStatusPresenting) {
    client->StopPlayImage();
    StartPresentation(fields_.splitPosition());
  }
  if (CKVin* sw = host_.FindControl(10053)) {
    if (auto* b = dynamic_cast<CKVButton*>(sw)) b->m_nForcedFrame = fields_.videoMode() ? 2 : 1;
  }
  host_.Redraw();
}

void PlayControls::StartPlayGuard() {
  // The host holds the guard, and a kTimerPlayGuard timer of kPlayGuardMs is started;
  // DispatchClick returns -1 while PlayGuarded() holds.
  host_.HoldPlayGuard();
  host_.StartTimer(kTimerPlayGuard, kPlayGuardMs);
}

// True when the slider's position disagrees with the stored mode. For example, a left edge of 175
// (past 154) with video mode off means the slider was moved. Without the switch control, the mode
// itself is returned.
bool PlayControls::IsModeSliderChanged() {
  CKVin* sw = host_.FindControl(10053);
  if (!sw) return fields_.videoMode();
  return (sw->m_rect.left > kSpeedyLeft) != fields_.videoMode();
}

void PlayControls::SetModeCaption(bool video) {
  // The streaming view shows no caption. Otherwise controls 10058 and 10060 get the translated
  // caption for videos or for applications.
  const std::wstring caption =
      host_.View() == kViewStreaming
          ? std::wstring()
          : TranslateString(video ? kCaptionForVideos : kCaptionForApplications);
  for (const auto& c : host_.Controls())
    if (c->m_nID == 10058 || c->m_nID == 10060) c->m_strCaption = caption;
}

std::wstring PlayControls::PickMediaFile() {
  // The chooser is given the current duration and audio flag. The fields change only when a path
  // comes back, so a cancelled pick leaves them as they were.
  int duration = fields_.duration();
  bool audio = fields_.mediaIsAudio();
  std::wstring path = media_.Pick(host_.Window(), duration, audio);
  if (!path.empty()) fields_.MediaChosen(duration, audio);
  return path;
}

// --- The dispatcher ---

bool PlayControls::IsActionBlocked() {
  QZSClient* client = host_.Client();
  // An action is blocked while another one runs (ready is 0), while the client is busy, or while
  // actionPending is set.
  return ready == 0 || (client && client->IsBusy()) || actionPending != 0;
}

int PlayControls::DispatchClick(uint32_t code, CKVin& control) {
  // A held play guard refuses every click, including the redraw and login-code codes, and returns
  // -1; every other path returns 0.
  if (host_.PlayGuarded()) return -1;
  if (code == kRedrawPlayControls) {
    host_.DrawPlayButtons();
    host_.BlitTopStrip();
    return 0;
  }
  if (code == kShowLoginCodeOnReceiver) {
    const std::wstring login = host_.LoginCode();
    // An empty or built-in code shows nothing and starts no close timer.
    if (!login.empty() && !beamora::base::IsBuiltInLoginCode(login)) {
      ShowLoginCodeWindow(login);
      host_.StartTimer(kTimerOnScreenClose, kOnScreenCloseMs);
    }
    return 0;
  }
  // The buttons that start an action: one at a time, and none while the client is busy.
  auto guarded = [this](auto&& action) {
    if (IsActionBlocked()) return;
    ready = 0;
    action();
    ready = 1;
  };
  // Most actions end with the buttons showing the state they left.
  auto guardedThenButtons = [&](auto&& action) {
    guarded([&] {
      action();
      UpdatePlayButtons();
    });
  };
  // The path is remembered even when it won't play. A failed play warns about the unsupported
  // format and stops the video.
  auto playPicked = [this](const std::wstring& path) {
    media_.SetPath(path);
    if (!PlayMediaFile(path)) {
      host_.ShowMessage(kWarningTitleId, kUnsupportedFormat);
      Actions().StopVideo();
    }
  };
  QZSClient* client = host_.Client();
  switch (control.m_nID) {
    case 10007:
      host_.ClearReconnectOffer();
      // The search starts again only when the disconnect went through; it does not when the client
      // is busy or the user keeps presenting.
      if (Disconnect()) host_.SearchAgain();
      break;
    case 10009:
      host_.ShowPopupMenu();
      break;
    case 10010:
      host_.Minimize();
      break;
    case 10011:
      host_.ExitApp();
      break;
    case kViewPresentation:
    case kViewStreaming:
      // Which view button was clicked sets streamingView; UpdatePlayButtons reads it to decide
      // which video buttons to show.
      streamingView = control.m_nID == kViewStreaming ? 1 : 0;
      SetModeCaption(!fields_.videoMode());
      host_.ShowPanel(static_cast<int>(control.m_nID));
      UpdatePlayButtons();
      host_.Redraw();
      host_.Invalidate();
      break;
    case 10042:
      guarded([&] {
        // With an audio file playing, this button pauses or resumes it. Otherwise it plays the
        // remembered path, picking one first if there is none; a cancelled pick ends the action
        // without updating the buttons.
        if (GetClientState() == QZSClient::kStatusAudioFile) {
          Actions().PauseResumeVideo();
        } else {
          std::wstring path = media_.Path();
          if (path.empty()) path = PickMediaFile();
          if (path.empty()) return;
          playPicked(path);
        }
        UpdatePlayButtons();
      });
      break;
    case 10043:
      guardedThenButtons([&] { Actions().PauseResumeVideo(); });
      break;
    case 10044:
      guarded([&] {
        const std::wstring path = PickMediaFile();
        if (path.empty()) return;
        // A newly picked file always starts with the time bar at 0.
        fields_.MoveTimeBar(0.0f);
        playPicked(path);
        UpdatePlayButtons();
      });
      break;
    case 10045:
      guardedThenButtons([&] { Actions().StopVideo(); });
      break;
    case 10046:
      guardedThenButtons([&] { Actions().ToggleMute(); });
      break;
    case 10053:
      // modeSwitchBusy_ keeps a second switch toggle out while one runs. ReleaseOnSpeedySwitch
      // checks the same flag.
      if (!modeSwitchBusy_) {
        modeSwitchBusy_ = true;
        if (IsModeSliderChanged()) ToggleVideoMode();
        modeSwitchBusy_ = false;
      }
      break;
    case 10054:
      guarded([&] {
        if (client) {
          client->StopPlayImage();
          // A running image play is stopped, and MuteUnmuteVolume is called when the state is
          // muted. The full presentation then starts at position 0 under the play guard.
          if (fields_.state().Any(PresentationState::kMute)) client->MuteUnmuteVolume();
        }
        StartPresentation(0);
        StartPlayGuard();
        host_.ShowPanel(kViewPresentation);
        UpdatePlayButtons();
        host_.Invalidate();
      });
      break;
    case 10055:
      guarded([&] {
        Actions().StopPresentation();
        StartPlayGuard();
        host_.ShowPanel(kViewPresentation);
        UpdatePlayButtons();
        host_.Invalidate();
      });
      break;
    default:
      break;
  }
  // A click that the control marked as a user action gets one full redraw, and the mark is then
  // cleared.
  if (control.m_bUserAction == 1) {
    host_.Redraw();
    host_.Invalidate();
    control.m_bUserAction = 0;
  }
  return 0;
}

bool PlayControls::Disconnect() {
  QZSClient* client = host_.Client();
  // A busy client would drop the stop and the logout, and the search would begin while the
  // receiver still shows this screen.
  if (client && client->IsBusy()) return false;
  // Presenting or paused needs the user's confirmation; a refusal keeps everything running and
  // returns false. Once confirmed, the signal and audio timers stop, the login window closes and
  // the image play stops before the logout. With no client, nothing is done and true is returned.
  const int status = GetClientState();
  if (client && (status == QZSClient::kStatusPresenting || status == QZSClient::kStatusPaused)) {
    if (!host_.ConfirmExitWhilePresenting()) return false;
    host_.KillTimer(kTimerAudioRefresh);
    host_.KillTimer(kTimerSignal);
    CloseLoginCodeWindow();
    client->StopPlayImage();
  }
  if (client) client->Logout();
  return true;
}

// --- The presentation's state on the bar ---

void PlayControls::ExpectOwnDisplayChange(int width, int height) {
  // The size and the tick count are recorded, so the display change this program causes can be
  // told apart from others.
  ownDisplayChange_ = OwnDisplayChange{width, height, beamora::base::GetTickCount()};
}

int PlayControls::OnDisplayChange(int width, int height) {
  // A change of exactly the expected size uses up the record, even when it is too old. Only one
  // that arrives within kOwnDisplayChangeMs is ignored. A change of any other size leaves the
  // record in place.
  if (ownDisplayChange_ && ownDisplayChange_->width == width &&
      ownDisplayChange_->height == height) {
    const bool fresh = beamora::base::GetTickCount() - ownDisplayChange_->at < kOwnDisplayChangeMs;
    ownDisplayChange_.reset();
    // The switch restarted the presentation for its change already.
    if (fresh) return 0;
  }
  QZSClient* client = host_.Client();
  // Nothing is restarted during a display switch, without a client, or while the client is busy.
  if (displaySwitch || !client || client->IsBusy()) return 0;
  const int status = client->GetStatus();
  if (status != QZSClient::kStatusPresenting && status != QZSClient::kStatusPaused) return 0;
  // The capture takes the new screen size only when the presentation starts again.
  const uint8_t position = client->GetPlayPosition();
  client->StopPlayImage();
  client->StartPlayImage(position);
  // A paused presentation is paused again after the restart, so the user sees no change of state.
  if (status == QZSClient::kStatusPaused) client->PausePlayImage();
  return 0;
}

// The four position bits are checked in order and the first one set wins, so a word with both
// 0x400000 and 0x200000 gives 1. 0x80 comes back when none is set.
uint8_t PlayControls::CurrentPlayPosition() const {
  const uint32_t word = fields_.state().word();
  if (word & 0x400000) return 1;
  if (word & 0x200000) return 2;
  if (word & 0x100000) return 3;
  if (word & 0x80000) return 4;
  return 0x80;
}

void PlayControls::RestartCapture(bool layer) {
  QZSClient* client = host_.Client();
  // A busy client would drop the stop and the start and answer as if it had done them. The
  // caller's flag is kept: every start hands the capture layer to the client again.
  if (client && client->IsBusy()) {
    host_.Redraw();
    host_.Invalidate();
    return;
  }
  // Only a presentation stopped here is started again; ran being true also means the client
  // exists.
  bool ran = false;
  if (client && client->GetStatus() == QZSClient::kStatusPresenting) {
    client->StopPlayImage();
    ran = true;
  }
  // The capture layer and direct draw are set whether or not anything was presenting. The 300 ms
  // pause comes before switching the layer on.
  if (layer) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (client) client->SetCapLayer(layer);
  SetDirectDraw(layer ? 1 : 0);
  if (ran && client->StartPlayImage(CurrentPlayPosition()) < 0) {
    // A failed restart marks the fields and shows the presentation panel with updated buttons.
    fields_.RestartFailed();
    host_.ShowPanel(kViewPresentation);
    UpdatePlayButtons();
  }
  host_.Redraw();
  host_.Invalidate();
}

void PlayControls::ResetPresentationView() {
  // This resets at once: the timers stop and the login window closes now. OnPresentationStopped
  // instead leaves the close to a 100 ms kTimerOnScreenClose timer.
  host_.KillTimer(kTimerAudioRefresh);
  host_.KillTimer(kTimerSignal);
  CloseLoginCodeWindow();
  fields_.PresentationStopped();
  host_.ShowPanel(kViewPresentation);
  host_.Redraw();
  host_.Invalidate();
}

void PlayControls::OnPresentationStopped() {
  host_.KillTimer(kTimerSignal);
  host_.StartTimer(kTimerOnScreenClose, 100);
  fields_.PresentationEnded();
  UpdatePlayButtons();
  fields_.MoveTimeBar(0.0f);
  host_.ShowPanel(kViewPresentation);
  host_.Redraw();
  host_.Invalidate();
}

int PlayControls::GetClientState() {
  QZSClient* client = host_.Client();
  return client ? client->GetStatus() : QZSClient::kStatusDisconnected;
}

bool PlayControls::IsDisconnected() {
  QZSClient* client = host_.Client();
  return !client || client->GetStatus() == QZSClient::kStatusDisconnected;
}

int PlayControls::PresentingPosition() {
  QZSClient* client = host_.Client();
  if (!client || client->GetStatus() != QZSClient::kStatusPresenting) return -1;
  const uint8_t position = client->GetPlayPosition();
  // -1 means nothing is presenting. The full-screen position is reported as 0, and any other
  // position as itself.
  return position == QZSClient::kFullScreenPosition ? 0 : position;
}

// --- The play buttons' looks ---

void PlayControls::UpdatePlayButtons() {
  const uint32_t word = fields_.state().word();
  const auto& controls = host_.Controls();
  // A paused presentation touches only the pause button, if there is one. It then blits the top
  // strip and returns without the full Redraw at the end.
  if (word & PresentationState::kPaused) {
    // Only a bar with a presentation pause button (10039) shows the pause; this one has none.
    if (CKVin* pause = host_.FindControl(10039)) {
      SetImage(*pause, 5031);
      SetButtonState(*pause, 0);
      pause->Draw();
    }
    host_.BlitTopStrip();
    return;
  }
  if (word & 0x8FC0000) {
    for (const auto& c : controls) {
      if (Presenting(word)) {
        if (c->IsNamed("KVINMAIN_VIDEO_PLAY_BUTTON")) {
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_PAUSE_BUTTON")) {
          SetImage(*c, 5048);
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_STOP_BUTTON")) {
          SetButtonState(*c, 3);
          // The loop stops at the stop button, so any play or pause button listed after it is not
          // updated here.
          break;
        }
      } else if (word & PresentationState::kConnected) {
        if (c->IsNamed("KVINMAIN_PLAY_FULL_BUTTON")) {
          SetImage(*c, 5144);
          SetButtonState(*c, 0);
        }
      }
    }
  }
  if (word & 0x13000) {
    // v and s are separate checks. A button is shown or hidden only when the host's view is
    // streaming (v), when the streaming view button was the last one clicked (s), or both, as each
    // branch requires.
    const bool v = host_.View() == kViewStreaming;
    const bool s = streamingView != 0;
    const int volumeImage = (word & PresentationState::kMute) ? 5051 : 5052;
    for (const auto& c : controls) {
      if (word & PresentationState::kMediaPaused) {
        if (c->IsNamed("KVINMAIN_VIDEO_PLAY_BUTTON")) {
          if (s) SetShown(*c, true);
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_PAUSE_BUTTON")) {
          if (v) SetShown(*c, false);
          SetButtonState(*c, 0);
        }
      } else if (word & PresentationState::kMediaPlaying) {
        if (c->IsNamed("KVINMAIN_VIDEO_PLAY_BUTTON")) {
          if (v) SetShown(*c, false);
          SetButtonState(*c, 3);
        } else if (c->IsNamed("KVINMAIN_VIDEO_PAUSE_BUTTON")) {
          if (s) SetShown(*c, true);
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_STOP_BUTTON")) {
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_VOLUME_BUTTON")) {
          SetImage(*c, volumeImage);
        }
      } else {
        if (c->IsNamed("KVINMAIN_VIDEO_PLAY_BUTTON")) {
          // When idle in the streaming view, the play button is shown unless the receiver model
          // hides streaming.
          if (v && s) SetShown(*c, !host_.Model().HidesStreaming());
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_PAUSE_BUTTON")) {
          if (v) SetShown(*c, false);
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_STOP_BUTTON")) {
          SetButtonState(*c, 3);
        } else if (c->IsNamed("KVINMAIN_VIDEO_VOLUME_BUTTON")) {
          SetImage(*c, volumeImage);
          // The loop stops at the volume button, so controls listed after it keep their looks in
          // this branch.
          break;
        }
      }
    }
  }
  host_.Redraw();
}

// --- The sliders and the speedy switch ---

bool PlayControls::ReleaseOnSpeedySwitch(int x, int y) {
  // Only a connected bar in the presentation view on a model with a long prebuffer has the switch.
  // Only a release between y 22 and 42 can land on it.
  if (GetClientState() == QZSClient::kStatusDisconnected || streamingView ||
      !host_.Model().LongPrebuffer() || y < 22 || y > 42)
    return false;
  int offset = -1;
  // x from 154 to 174 snaps to the applications position (offset 0), and x from 190 to 209 snaps
  // to video (offset 21). A release in between, such as x 180, is not on the switch.
  if (x >= kSpeedyLeft && x <= kSpeedyLeft + 20) offset = 0;
  if (x >= 190 && x <= 209) offset = kSpeedySnap;
  if (offset < 0) return false;
  // Once the release is on the switch, the pointer capture is let go and true is returned, even
  // when a toggle is already running.
  bui::ReleaseCapture();
  if (!modeSwitchBusy_) {
    modeSwitchBusy_ = true;
    RepositionTopBar(offset);
    ToggleVideoMode();
    modeSwitchBusy_ = false;
  }
  return true;
}

void PlayControls::EndVideoBarDrag(int x, int y) {
  const auto& controls = host_.Controls();
  const auto& layout = host_.Layout();
  // Controls and layout are matched by index, up to the shorter of the two. The hit test allows 5
  // pixels above and below each bar.
  for (size_t i = 0; i < controls.size() && i < layout.size(); ++i) {
    const CKVin& c = *controls[i];
    const auto& r = layout[i];
    const bool inHeight = r.y - 5 < y && y < r.y + r.h + 5;
    if (c.IsNamed("VIDEOITEM_VOLUME_SCROLLBAR")) {
      if (r.x < x && x < r.x + kVolumeBarLength && inHeight) {
        // The volume is the distance into the bar. With the bar at x 100, a release at 120 sets
        // volume 20.
        Actions().SetVideoVolume(x - r.x);
        host_.DrawVideoItemBars(1);
      }
    } else if (c.IsNamed("VIDEOITEM_TIMER_SCROLLBAR")) {
      QZSClient* client = host_.Client();
      // The time bar reacts only when a media file with a known duration is playing.
      if (fields_.duration() <= 0 || !client || client->GetStatus() != QZSClient::kStatusMediaFile)
        continue;
      if (r.x + 2 < x && x < r.x + static_cast<int>(kTimeBarWidth) + 2 && inHeight) {
        // A release at r.x + 50 seeks to 50. The bar is drawn at 46 only when the seek returns a
        // non-negative result; the strip is redrawn either way.
        if (Actions().SeekVideo(x - r.x) >= 0) fields_.MoveTimeBar(static_cast<float>(x - r.x - 4));
        host_.DrawVideoItemBars(2);
      }
    }
  }
}

void PlayControls::OnVideoVolumeScroll(int position) {
  // A drag step redraws the volume strip only; the buttons change only when the mute goes.
  if (fields_.state().Any(PresentationState::kMute)) {
    fields_.Unmuted();
    UpdatePlayButtons();
  }
  fields_.SetVolumePosition(position);
  host_.DrawVideoItemBars(1);
}

void PlayControls::OnVideoTimeScroll(int position) {
  QZSClient* client = host_.Client();
  // Time scrolling counts only while a media file plays; otherwise the bar stays where it is.
  if (!client || client->GetStatus() != QZSClient::kStatusMediaFile) return;
  fields_.MoveTimeBar(static_cast<float>(position));
  host_.DrawVideoItemBars(2);
}

void PlayControls::StartPlayPositionTimer(bui::UINT ms) {
  host_.StartTimer(kTimerMediaProgress, ms);
}

void PlayControls::StopPlayPositionTimer() { host_.KillTimer(kTimerMediaProgress); }

float PlayControls::GetTimePosition() const {
  // Progress is kept within 0 to kTimeBarWidth, so an over- or under-running position can't draw
  // past the bar.
  return std::clamp(fields_.progress(), 0.0f, static_cast<float>(kTimeBarWidth));
}

void PlayControls::RepositionTopBar(int offset) {
  const auto& controls = host_.Controls();
  const auto& layout = host_.Layout();
  for (size_t i = 0; i < controls.size() && i < layout.size(); ++i) {
    CKVin& c = *controls[i];
    const auto& r = layout[i];
    if (c.m_nID == 10062) {
      if (c.m_bVisible == 1) c.Draw();
    } else if (c.m_nID == 10053) {
      // The switch image is a strip of frames, and the control is one frame wide; for example, w
      // 120 with 3 frames gives 40. At least one frame is assumed, so a zero count cannot divide
      // by zero.
      const int frames = std::max(1, r.nFrames);
      c.m_rect = {r.x + offset, r.y, r.x + offset + r.w / frames, r.y + r.h};
      if (c.m_hWnd) c.MoveWindow(c.m_rect);
      // An offset above 10 means video, matching the 0 and 21 that ReleaseOnSpeedySwitch passes.
      const bool video = offset > 10;
      c.m_strTooltip = TranslateString(video ? kCaptionForVideos : kCaptionForApplications);
      SetImage(c, video ? 5165 : 5167);
      c.Draw();
    }
  }
  host_.BlitTopStrip();
}

// --- The on-screen login code ---

void PlayControls::ShowLoginCodeWindow(const std::wstring& code) {
  // The built-in code is the same on every receiver: it is never put up for the room.
  if (code.empty() || beamora::base::IsBuiltInLoginCode(code)) return;
  loginCodeWindow_.Show(code, LoginCodeWindow::kText);
}

void PlayControls::ShowLowSignalPicture(bui::UINT textId) {
  // The low-signal warning uses the same window in picture mode; CloseLowSignalPicture closes that
  // warning.
  loginCodeWindow_.Show(TranslateString(textId), LoginCodeWindow::kPicture);
}

void PlayControls::CloseLoginCodeWindow() { loginCodeWindow_.Close(); }

void PlayControls::CloseLowSignalPicture() { loginCodeWindow_.CloseWarning(); }

}  // namespace beamora::sender
