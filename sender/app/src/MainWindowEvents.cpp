/*
 * Turns the client's named event callbacks into window commands and runs the main window's
 * responses to them and to its timers. Post maps a name through kEvents and posts a WM_COMMAND, so
 * the handling happens later on the window's thread, where OnClientEvent dispatches to the
 * per-event handlers. The handlers update the presentation fields in play_, start and stop timers
 * on view_.Window(), and redraw through view_. OnTimer claims only the ids set here and returns
 * false for any other id. state_ carries flags shared between handlers, and client_ may be null,
 * which is checked before each use.
 */
#include "MainWindowEvents.h"

#include <cwchar>

#include "ClientErrors.h"
#include "LogPrint.h"
#include "QZSClient.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace ui = beamora::ui;
using beamora::sender::kPresentationStopped;
using beamora::sender::kViewPresentation;
using beamora::sender::kViewSearch;

namespace {

// Pairs a callback name with its event; kEvents is searched linearly.
struct NamedEvent {
  const wchar_t* name;
  ClientEvent event;
};
constexpr NamedEvent kEvents[] = {
    {L"OnDeviceNotice", ClientEvent::kDeviceNotice},
    {L"OnStartPlayImage", ClientEvent::kStartPlayImage},
    {L"OnSendIBError", ClientEvent::kSendIBError},
    {L"OnConnectClose", ClientEvent::kConnectClose},
    {L"OnStopPlayImage", ClientEvent::kStopPlayImage},
    {L"OnStopVideo", ClientEvent::kStopVideo},
    {L"OnFindingTheDMRByIP", ClientEvent::kFindingTheDMRByIP},
    {L"OnDlnaDisconnect", ClientEvent::kDlnaDisconnect},
};

}  // namespace

// Exact, case-sensitive comparison. A null or unlisted name gives kOther, which Post drops.
ClientEvent ClientEventFromName(const wchar_t* name) {
  if (name == nullptr) return ClientEvent::kOther;
  for (const NamedEvent& e : kEvents) {
    if (std::wcscmp(name, e.name) == 0) return e.event;
  }
  return ClientEvent::kOther;
}

MainWindowEvents::MainWindowEvents(MainWindowView& view,
                                   beamora::sender::PresentationFields& presentation)
    : view_(view), play_(presentation) {}

// Stop-play is posted as kPresentationStopped. Every other known event goes as kClientEventCommand
// with the enum value in lParam, which later comes back to OnClientEvent.
void MainWindowEvents::Post(ui::HWND window, const wchar_t* name) {
  const ClientEvent event = ClientEventFromName(name);
  if (event == ClientEvent::kOther) return;
  // One queue for both kinds keeps the events in the order the client raised them.
  if (event == ClientEvent::kStopPlayImage) {
    ui::PostMessage(window, ui::WM_COMMAND, kPresentationStopped, 0);
  } else {
    ui::PostMessage(window, ui::WM_COMMAND, kClientEventCommand, static_cast<intptr_t>(event));
  }
}

void MainWindowEvents::SetTimer(ui::UINT_PTR id, ui::UINT ms) {
  ui::SetTimer(view_.Window(), id, ms, nullptr);
}

void MainWindowEvents::KillTimer(ui::UINT_PTR id) { ui::KillTimer(view_.Window(), id); }

// A null client reads as disconnected, so status comparisons below also cover a missing client.
int MainWindowEvents::GetClientState() const {
  return client_ != nullptr ? client_->GetStatus() : QZSClient::kStatusDisconnected;
}

void MainWindowEvents::OnClientEvent(ClientEvent event) {
  switch (event) {
    // The 1 s progress timer starts only when preparation is over and the duration is positive;
    // OnMediaProgressTick divides by that duration.
    case ClientEvent::kDeviceNotice:
      play_.MediaPrebuffered();
      if (!play_.mediaPreparing() && play_.duration() > 0) {
        SetTimer(kTimerMediaProgress, 1000);
      }
      break;
    case ClientEvent::kStartPlayImage:
      OnStartPlayImage();
      break;
    case ClientEvent::kSendIBError:
      OnSendIBError();
      break;
    case ClientEvent::kConnectClose:
      OnConnectClose();
      break;
    case ClientEvent::kStopPlayImage:
      // Reaches the window as its own command.
      ui::PostMessage(view_.Window(), ui::WM_COMMAND, kPresentationStopped, 0);
      break;
    case ClientEvent::kStopVideo:
      OnStopVideo();
      break;
    case ClientEvent::kFindingTheDMRByIP:
      // ShowClientError later picks its text by whether a renderer was found.
      state_.rendererFound = 1;
      view_.UpdatePlayButtons();
      break;
    case ClientEvent::kDlnaDisconnect:
    case ClientEvent::kOther:
      break;
  }
}

void MainWindowEvents::OnStartPlayImage() {
  const int osCode = state_.osCode;
  if (view_.ClientAudioMode() == 1 && osCode != 13 && osCode != 14 && osCode != 15) {
    view_.StartAudioSwitch();
  }
  // The play guard is cleared by its timer 2600 ms later. The 100 ms refresh timer asks for new
  // screen images until OnRefreshTick has counted kRefreshes of them.
  HoldPlayGuard();
  SetTimer(kTimerPlayGuard, 2600);
  SetTimer(kTimerRefresh, 100);
  // Without a client the presentation is reported at position 0.
  play_.PresentationReported(client_ != nullptr ? client_->GetPlayPosition() : 0);
  view_.UpdatePlayButtons();
  view_.ShowPanel(kViewPresentation);
  view_.Redraw();
  view_.Invalidate();
}

// Ends the audio-refresh cycle and the signal watch and marks the presentation ended, but keeps
// the presentation panel on screen.
void MainWindowEvents::OnSendIBError() {
  KillTimer(kTimerAudioRefresh);
  KillTimer(kTimerAudioRefreshResume);
  KillTimer(kTimerSignal);
  view_.CloseOnScreenWindow();
  play_.PresentationEnded();
  view_.UpdatePlayButtons();
  view_.ShowPanel(kViewPresentation);
  view_.Redraw();
  view_.Invalidate();
}

void MainWindowEvents::OnConnectClose() {
  // The message below runs a modal loop, in which a second close may arrive: one is enough.
  if (state_.connectCloseHandled != 0) return;
  state_.connectCloseHandled = 1;
  play_.ResetSignalWatch();
  KillTimer(kTimerSignal);
  // The on-screen window is closed 100 ms later by OnTimer, not here.
  SetTimer(kTimerOnScreenClose, 100);
  if (logger_ != nullptr) {
    LogPrint(*logger_, __FILE__, __LINE__, LogLevel::kDebug, "\tQZSClientEXDoEvent:OnConnectClose");
  }
  // With a reboot expected, the guard is released and the close passes silently: no message, and
  // the panel stays as it is.
  if (state_.rebootExpected == 1) {
    state_.connectCloseHandled = 0;
    return;
  }
  view_.ShowMessage(kWarningTitleId, kServerDisconnectText);
  // Released only after the modal message returns, so closes arriving during it are dropped; the
  // window then falls back to the search panel.
  state_.connectCloseHandled = 0;
  view_.ShowPanel(kViewSearch);
  view_.Redraw();
  view_.Invalidate();
}

void MainWindowEvents::OnStopVideo() {
  KillTimer(kTimerMediaProgress);
  // Unless the client is playing a file, the stop records the client's mute and repeat states; a
  // missing client counts as muted and not repeating.
  if (GetClientState() != QZSClient::kStatusMediaFile) {
    const bool unmuted = client_ != nullptr && client_->GetMuteState() == 0;
    const bool repeat = client_ != nullptr && client_->GetVideoFileRepeat();
    play_.MediaStopped(unmuted, repeat);
  } else {
    // The receiver plays a file again already: the state word stays as it is.
    play_.MediaEnded();
  }
  // Handled on the GUI thread, so no redraw is half done here; the views below redraw later.
  if (play_.repeat()) play_.MediaRepeats();
  // Runs in both branches, so volume and buttons always follow the stop.
  view_.SetVideoVolume(play_.volumePosition());
  view_.UpdatePlayButtons();
}

bool MainWindowEvents::OnTimer(ui::UINT_PTR id) {
  switch (id) {
    // Runs once: the timer kills itself, shapes and draws the window, starts the 500 ms connecting
    // animation, clears the login, and starts a search when QuickConnect returns -1.
    case kTimerStartup:
      KillTimer(kTimerStartup);
      view_.ApplyStartupRegion();
      view_.Redraw();
      view_.Invalidate();
      SetTimer(kTimerConnecting1, 500);
      view_.ClearClientLogin();
      if (view_.QuickConnect() == -1) view_.StartSearch();
      return true;
    case kTimerMediaProgress:
      OnMediaProgressTick();
      return true;
    case kTimerOnScreenClose:
      KillTimer(kTimerOnScreenClose);
      view_.CloseOnScreenWindow();
      return true;
    // The frame drawn depends on which timer fired; only kTimerConnecting1 is started in this
    // class.
    case kTimerConnecting0:
      view_.DrawConnectingFrame(0);
      return true;
    case kTimerConnecting1:
      view_.DrawConnectingFrame(1);
      return true;
    case kTimerPlayGuard:
      KillTimer(kTimerPlayGuard);
      state_.playGuard = 0;
      return true;
    case kTimerSignal:
      OnSignalTick();
      return true;
    case kTimerExitAfterWifi:
      KillTimer(kTimerExitAfterWifi);
      if (client_ != nullptr) client_->Logout();
      view_.ExitApp();
      return true;
    case kTimerRefresh:
      OnRefreshTick();
      return true;
    case kTimerAudioRefresh:
      OnAudioRefreshTick();
      return true;
    case kTimerAudioRefreshResume:
      OnAudioRefreshResume();
      return true;
    default:
      return false;
  }
}

// Once no file plays, the timer stops and the bar returns to 0. Otherwise the bar sits at progress
// × kTimeBarLength / duration, e.g. 30 of 120 on a 400-long bar gives 100, and it stops moving at
// kTimeBarStop while the timer keeps running.
void MainWindowEvents::OnMediaProgressTick() {
  if (GetClientState() != QZSClient::kStatusMediaFile) {
    KillTimer(kTimerMediaProgress);
    play_.MoveTimeBar(0.0f);
    view_.Redraw();
    return;
  }
  if (play_.progressEnabled() && play_.progress() < kTimeBarStop && play_.duration() > 0) {
    play_.MoveTimeBar(static_cast<float>(client_->GetMediaProgress()) * kTimeBarLength /
                      static_cast<float>(play_.duration()));
    view_.Redraw();
  }
}

// Returns the raw quality; only the logged figure is shifted down by 25.
int MainWindowEvents::LogSignalQuality() {
  const int quality = client_ != nullptr ? client_->GetSignalQuality() : 0;
  if (logger_ != nullptr) {
    LogPrint(*logger_, __FILE__, __LINE__, LogLevel::kDebug, "Siganl Quality is %d", quality - 25);
  }
  return quality;
}

// The timer stops itself when the client is gone. A receiver reporting kNoSignalDetection ends the
// watch for good, closing any low-signal picture.
void MainWindowEvents::OnSignalTick() {
  if (client_ == nullptr) {
    KillTimer(kTimerSignal);
    return;
  }
  const int quality = LogSignalQuality();
  if (client_->GetErrorCode() == kNoSignalDetection) {
    if (logger_ != nullptr) {
      LogPrint(*logger_, __FILE__, __LINE__, LogLevel::kDebug,
               "Reciever is not support signal detectation");
    }
    KillTimer(kTimerSignal);
    view_.CloseLowSignalPicture();
    return;
  }
  // The watch takes down only its own warning: it reads a good link every second, and a login
  // code shown for the room keeps its ten seconds.
  switch (play_.FeedSignal(quality)) {
    case SignalWatch::Action::kShowLowSignal:
      view_.ShowLowSignalPicture(kLowSignalText);
      break;
    case SignalWatch::Action::kCloseWarning:
      view_.CloseLowSignalPicture();
      break;
    case SignalWatch::Action::kNone:
      break;
  }
}

// Each tick asks for one new screen image, until kRefreshes ticks have been counted or the client
// is gone.
void MainWindowEvents::OnRefreshTick() {
  if (play_.refreshCount() >= kRefreshes || client_ == nullptr) {
    KillTimer(kTimerRefresh);
    return;
  }
  client_->RefreshScreenImage();
  play_.CountRefresh();
}

// One cycle: this tick pauses the presentation and arms the resume timer for audioRefreshPauseMs.
// A zero period or pause length, or no client, ends the cycle.
void MainWindowEvents::OnAudioRefreshTick() {
  if (client_ == nullptr || play_.audioRefreshSeconds() == 0 || play_.audioRefreshPauseMs() == 0) {
    KillTimer(kTimerAudioRefresh);
    return;
  }
  // A busy client would drop the pause; the next tick tries again.
  if (client_->IsBusy()) return;
  // The presentation comes back where it runs now: a split position stays split.
  const uint8_t position = client_->GetPlayPosition();
  // Positions 1 to 4 are resumed as they were; any other position resumes with 0x80.
  resumePosition_ = position >= 1 && position <= 4 ? position : 0x80;
  client_->PausePlayImage();
  SetTimer(kTimerAudioRefreshResume, static_cast<ui::UINT>(play_.audioRefreshPauseMs()));
}

void MainWindowEvents::OnAudioRefreshResume() {
  // A busy client would drop the start and leave the receiver paused for good: the timer stays
  // and tries again.
  if (client_ != nullptr && client_->IsBusy()) return;
  KillTimer(kTimerAudioRefreshResume);
  // Only the pause this refresh made is undone; a stop in the meantime stays a stop.
  if (client_ == nullptr || client_->GetStatus() != QZSClient::kStatusPaused) return;
  // Resumes at the position saved by the tick that paused.
  client_->StartPlayImage(resumePosition_);
}

// A text id of 0 means the code gets no message.
void MainWindowEvents::ShowClientError(int code) {
  const ui::UINT textId = ClientErrorTextId(code, state_.rendererFound != 0);
  if (textId != 0) view_.ShowMessage(kWarningTitleId, textId);
}
