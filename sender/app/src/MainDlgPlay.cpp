// What the user's mouse does on the bar: the click dispatcher with its guards, the window drag,
// the video item's sliders and the speedy switch, the play buttons' looks, and the actions that
// start, pause and stop the presentation or a media file. The actions, the client's events and
// the drawing all work on the one presentation record the window owns (PresentationFields).
// GUI thread.

#include <algorithm>

#include "CKVButton.h"
#include "CKVCommonDlg.h"
#include "CKVImage.h"
#include "CaptureMode.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "MediaFileInfo.h"
#include "PictureKinds.h"
#include "QZSClient.h"
#include "SenderSettings.h"
#include "Translations.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVButton;
using beamora::sender::ui::CKVCommonDlg;
using beamora::sender::ui::CKVImage;
using beamora::sender::ui::CKVin;
using beamora::sender::ui::kRedrawPlayControls;
using beamora::sender::ui::kShowLoginCodeOnReceiver;

namespace {

constexpr unsigned kOnScreenCloseMs = 10000;
constexpr bui::UINT kUnsupportedFormat = 65295;
constexpr bui::UINT kAirProofText1 = 65346;
constexpr bui::UINT kAirProofText2 = 65347;
constexpr int kSpeedyLeft = 154;
constexpr int kSpeedySnap = 21;
constexpr int kVolumeBarLength = 36;

bool Presenting(uint32_t word) { return (word & PresentationState::kPositionBits) != 0; }

// A control's visibility, with its window (when it has one) following.
void SetShown(CKVin& c, bool shown) {
  c.m_bVisible = shown ? 1 : 0;
  if (c.m_hWnd && shown != bui::IsWindowVisible(c.m_hWnd))
    c.ShowWindow(shown ? bui::SW_SHOW : bui::SW_HIDE);
}

void SetImage(CKVin& c, int id) {
  if (c.m_nImageId == id) return;
  c.m_nImageId = id;
  c.LoadPngImage(id);
}

void SetButtonState(CKVin& c, int state) {
  if (auto* b = dynamic_cast<CKVButton*>(&c)) b->m_nState = state;
}

}  // namespace

// The window as the actions see it.
class CKVinMainDlg::PlayView : public PresentationHost {
 public:
  explicit PlayView(CKVinMainDlg& window) : w_(window) {}

  void ShowClientError(int code) override { w_.Events().ShowClientError(code); }
  void StartTimer(unsigned id, unsigned ms) override { w_.SetTimer(id, ms); }
  void KillTimer(unsigned id) override { w_.KillTimer(id); }
  void UpdatePlayButtons() override { w_.UpdatePlayButtons(); }
  void CloseLoginCodeWindow() override { w_.CloseLoginCodeWindow(); }
  // The bar's video item is a view of the bar itself: the caller shows the presentation view.
  void CloseVideoItem() override {}
  bool LeaveVideoItem() override { return true; }
  void SetCaptureMode() override { w_.Connection().SetCaptureMode(); }
  void SetLayered(bool layered) override {
    if (layered)
      w_.Canvas().MakeLayered();
    else
      w_.Canvas().RemoveLayered();
  }
  void ApplyVolumePosition() override { w_.SendVideoVolume(w_.m_play.volumePosition); }
  void RedrawVideoItemBars() override {
    w_.Canvas().DrawVideoItemBars(1);
    w_.Canvas().DrawVideoItemBars(2);
  }
  void PassRepeatToVideoItem(bool repeat) override {
    QZSClient* client = w_.Client();
    if (client && !client->IsBusy()) client->SetVideoFileRepeat(repeat);
  }
  bool RunAirProofQuestion() override {
    CKVCommonDlg ask(kDialogAirProof, &w_.PopupHost(), w_.m_hWnd);
    ask.m_strTitle = TranslateString(kWarningTitleId);
    ask.m_strMessage = TranslateString(kAirProofText1) + L" " + TranslateString(kAirProofText2);
    ask.m_strFontFace = w_.Canvas().FontFace();
    ask.m_bLayered = w_.Canvas().Layered();
    ask.DoModal();
    return ask.m_bShowKey != 0;
  }
  void SetModeCaption(bool video) override { w_.SetModeCaption(video); }
  void WriteSetting(const std::string& name, const std::string& value) override {
    w_.WriteSetting(beamora::base::Utf8ToWide(name), beamora::base::Utf8ToWide(value));
  }

 private:
  CKVinMainDlg& w_;
};

PresentationActions& CKVinMainDlg::Actions() {
  if (!m_playView) m_playView = std::make_unique<PlayView>(*this);
  // The client exists from start-up on; a test's window may make it later.
  if (!m_actions || m_actionsClient != m_pClient.get()) {
    m_actions = std::make_unique<PresentationActions>(m_pClient.get(), *m_playView, m_play);
    m_actionsClient = m_pClient.get();
  }
  return *m_actions;
}

// --- The actions ---

void CKVinMainDlg::StartPresentation(int position) { Actions().StartPresentation(position); }

int CKVinMainDlg::StopPresentation() { return Actions().StopPresentation(); }

int CKVinMainDlg::PauseResumePresentation() { return Actions().PauseResumePresentation(); }

bool CKVinMainDlg::PlayMediaFile(const std::wstring& path) {
  const bool ok = Actions().PlayMediaFile(path);
  m_bReady = 1;
  return ok;
}

int CKVinMainDlg::PauseResumeVideo() { return Actions().PauseResumeVideo(); }

bool CKVinMainDlg::StopVideo() { return Actions().StopVideo(); }

void CKVinMainDlg::StopMediaItem() { Actions().StopMediaItem(); }

int CKVinMainDlg::ToggleMute() { return Actions().ToggleMute(); }

void CKVinMainDlg::ToggleRepeat() { Actions().ToggleRepeat(); }

int CKVinMainDlg::ToggleVideoMode() {
  const int result = Actions().ToggleVideoMode();
  if (CKVin* sw = Canvas().FindControl(10053)) {
    if (auto* b = dynamic_cast<CKVButton*>(sw)) b->m_nForcedFrame = m_play.videoMode ? 2 : 1;
  }
  Redraw();
  return result;
}

void CKVinMainDlg::ToggleSpeedyMode() {
  // A busy client would drop the restart and answer as if it had done it.
  if (m_pClient && m_pClient->IsBusy()) return;
  Actions();  // the view below exists from here on
  if (m_play.videoMode) {
    m_play.videoMode = false;
    m_playView->WriteSetting("SpeedyMode", "false");
    Actions().AskAirProofQuestion();
  } else {
    m_play.videoMode = true;
    m_playView->WriteSetting("SpeedyMode", "true");
  }
  if (m_pClient && m_pClient->GetStatus() == QZSClient::kStatusPresenting) {
    m_pClient->StopPlayImage();
    StartPresentation(m_play.splitPosition);
  }
  if (CKVin* sw = Canvas().FindControl(10053)) {
    if (auto* b = dynamic_cast<CKVButton*>(sw)) b->m_nForcedFrame = m_play.videoMode ? 2 : 1;
  }
  Redraw();
}

int CKVinMainDlg::SendVideoVolume(int position) { return Actions().SetVideoVolume(position); }

int CKVinMainDlg::SendVideoSeek(int position) { return Actions().SeekVideo(position); }

void CKVinMainDlg::SetVideoVolume(int position) { SendVideoVolume(position); }

void CKVinMainDlg::SeekVideo(int position) { SendVideoSeek(position); }

void CKVinMainDlg::StartPlayGuard() {
  Events().state().playGuard = 1;
  SetTimer(kTimerPlayGuard, 2600);
}

bool CKVinMainDlg::IsModeSliderChanged() {
  CKVin* sw = Canvas().FindControl(10053);
  if (!sw) return m_play.videoMode != 0;
  return (sw->m_rect.left > kSpeedyLeft) != (m_play.videoMode != 0);
}

void CKVinMainDlg::SetModeCaption(bool video) {
  const std::wstring caption =
      Canvas().View() == kViewStreaming
          ? std::wstring()
          : TranslateString(video ? kCaptionForVideos : kCaptionForApplications);
  for (const auto& c : Canvas().Children())
    if (c->m_nID == 10058 || c->m_nID == 10060) c->m_strCaption = caption;
}

// --- The dispatcher ---

bool CKVinMainDlg::IsActionBlocked() {
  return m_bReady == 0 || (m_pClient && m_pClient->IsBusy()) || m_bActionPending != 0;
}

void CKVinMainDlg::OnButtonClick(uint32_t code, CKVin& control) { DispatchClick(code, control); }

int CKVinMainDlg::DispatchClick(uint32_t code, CKVin& control) {
  if (Events().state().playGuard) return -1;
  if (code == kRedrawPlayControls) {
    Canvas().DrawPlayButtons();
    Canvas().BlitTopStrip();
    return 0;
  }
  if (code == kShowLoginCodeOnReceiver) {
    const std::wstring login = CurrentLoginCode();
    if (!login.empty() && !beamora::base::IsBuiltInLoginCode(login)) {
      ShowLoginCodeWindow(login);
      SetTimer(kTimerOnScreenClose, kOnScreenCloseMs);
    }
    return 0;
  }
  auto invalidate = [this] {
    if (m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
  };
  // The buttons that start an action: one at a time, and none while the client is busy.
  auto guarded = [this](auto&& action) {
    if (IsActionBlocked()) return;
    m_bReady = 0;
    action();
    m_bReady = 1;
  };
  auto playPicked = [this](const std::wstring& path) {
    m_media.SetPath(path);
    if (!PlayMediaFile(path)) {
      ShowMessage(kWarningTitleId, kUnsupportedFormat);
      StopVideo();
    }
  };
  switch (control.m_nID) {
    case 10007:
      m_bReconnectOffer = 0;
      m_bLinkBroken = 0;
      if (Disconnect()) {
        KillTimer(kTimerConnecting0);
        Canvas().ResetConnectingFrame(1);
        SetTimer(kTimerConnecting1, 500);
        ShowPanel(kViewSearch);
        Redraw();
        invalidate();
        ReceiverSelection& s = Connection().Selection();
        s.deviceName.clear();
        s.deviceName8.clear();
        s.loginCode.clear();
        s.loginCode8.clear();
        Connection().ForgetReconnected();
        if (Connection().QuickConnect() == -1) Connection().StartSearch();
      }
      break;
    case 10009:
      Menu().ShowPopupMenu();
      break;
    case 10010:
      Canvas().EnterCompactForm();
      ShowWindow(bui::SW_MINIMIZE);
      break;
    case 10011:
      ExitApp();
      break;
    case kViewPresentation:
    case kViewStreaming:
      m_bStreamingView = control.m_nID == kViewStreaming ? 1 : 0;
      SetModeCaption(m_play.videoMode == 0);
      ShowPanel(static_cast<int>(control.m_nID));
      UpdatePlayButtons();
      Redraw();
      invalidate();
      break;
    case 10042:
      guarded([&] {
        if (GetClientState() == QZSClient::kStatusAudioFile) {
          PauseResumeVideo();
        } else {
          std::wstring path = m_media.Path();
          if (path.empty()) path = PickMediaFile();
          if (path.empty()) return;
          playPicked(path);
        }
        UpdatePlayButtons();
      });
      break;
    case 10043:
      guarded([&] {
        PauseResumeVideo();
        UpdatePlayButtons();
      });
      break;
    case 10044:
      guarded([&] {
        const std::wstring path = PickMediaFile();
        if (path.empty()) return;
        m_play.progress = 0.0f;
        playPicked(path);
        UpdatePlayButtons();
      });
      break;
    case 10045:
      guarded([&] {
        StopVideo();
        UpdatePlayButtons();
      });
      break;
    case 10046:
      guarded([&] {
        ToggleMute();
        UpdatePlayButtons();
      });
      break;
    case 10053:
      if (!m_bModeSwitchBusy) {
        m_bModeSwitchBusy = 1;
        if (IsModeSliderChanged()) ToggleVideoMode();
        m_bModeSwitchBusy = 0;
      }
      break;
    case 10054:
      guarded([&] {
        if (m_pClient) {
          m_pClient->StopPlayImage();
          if (m_play.state.word() & PresentationState::kMute) m_pClient->MuteUnmuteVolume();
        }
        StartPresentation(0);
        StartPlayGuard();
        ShowPanel(kViewPresentation);
        UpdatePlayButtons();
        invalidate();
      });
      break;
    case 10055:
      guarded([&] {
        StopPresentation();
        StartPlayGuard();
        ShowPanel(kViewPresentation);
        UpdatePlayButtons();
        invalidate();
      });
      break;
    default:
      break;
  }
  if (control.m_bUserAction == 1) {
    Redraw();
    invalidate();
    control.m_bUserAction = 0;
  }
  return 0;
}

bool CKVinMainDlg::Disconnect() {
  // A busy client would drop the stop and the logout, and the search would begin while the
  // receiver still shows this screen.
  if (m_pClient && m_pClient->IsBusy()) return false;
  const int status = GetClientState();
  if (m_pClient && (status == QZSClient::kStatusPresenting || status == QZSClient::kStatusPaused)) {
    if (!Prompts().ConfirmExitWhilePresenting()) return false;
    KillTimer(kTimerAudioRefresh);
    KillTimer(kTimerSignal);
    CloseLoginCodeWindow();
    m_pClient->StopPlayImage();
  }
  if (m_pClient) m_pClient->Logout();
  return true;
}

// --- The play buttons' looks ---

void CKVinMainDlg::UpdatePlayButtons() {
  const uint32_t word = m_play.state.word();
  if (word & PresentationState::kPaused) {
    // Only a bar with a presentation pause button (10039) shows the pause; this one has none.
    if (CKVin* pause = Canvas().FindControl(10039)) {
      SetImage(*pause, 5031);
      SetButtonState(*pause, 0);
      pause->Draw();
    }
    Canvas().BlitTopStrip();
    return;
  }
  if (word & 0x8FC0000) {
    for (const auto& c : Canvas().Children()) {
      if (Presenting(word)) {
        if (c->IsNamed("KVINMAIN_VIDEO_PLAY_BUTTON")) {
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_PAUSE_BUTTON")) {
          SetImage(*c, 5048);
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_STOP_BUTTON")) {
          SetButtonState(*c, 3);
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
    const bool v = Canvas().View() == kViewStreaming;
    const bool s = m_bStreamingView != 0;
    const int volumeImage = (word & PresentationState::kMute) ? 5051 : 5052;
    for (const auto& c : Canvas().Children()) {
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
          if (v && s) SetShown(*c, !m_model.HidesStreaming());
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_PAUSE_BUTTON")) {
          if (v) SetShown(*c, false);
          SetButtonState(*c, 0);
        } else if (c->IsNamed("KVINMAIN_VIDEO_STOP_BUTTON")) {
          SetButtonState(*c, 3);
        } else if (c->IsNamed("KVINMAIN_VIDEO_VOLUME_BUTTON")) {
          SetImage(*c, volumeImage);
          break;
        }
      }
    }
  }
  Redraw();
}

// --- Mouse, sliders and the speedy switch ---

void CKVinMainDlg::OnLButtonDown(bui::UINT, bui::POINT pt) {
  m_dragOrigin = pt;
  bui::SetCapture(m_hWnd);
}

void CKVinMainDlg::OnMouseMove(bui::UINT, bui::POINT pt) {
  if (bui::GetCapture() != m_hWnd) return;
  bui::RECT r{};
  GetWindowRect(&r);
  const int dx = pt.x - m_dragOrigin.x, dy = pt.y - m_dragOrigin.y;
  if (dx == 0 && dy == 0) return;
  MoveWindow(bui::RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, true);
}

void CKVinMainDlg::OnLButtonUp(bui::UINT, bui::POINT pt) {
  const int x = pt.x, y = pt.y;
  if (GetClientState() != QZSClient::kStatusDisconnected && !m_bStreamingView &&
      m_model.LongPrebuffer() && y >= 22 && y <= 42) {
    int offset = -1;
    if (x >= kSpeedyLeft && x <= kSpeedyLeft + 20) offset = 0;
    if (x >= 190 && x <= 209) offset = kSpeedySnap;
    if (offset >= 0) {
      bui::ReleaseCapture();
      if (!m_bModeSwitchBusy) {
        m_bModeSwitchBusy = 1;
        RepositionTopBar(offset);
        ToggleVideoMode();
        m_bModeSwitchBusy = 0;
      }
      return;
    }
  }
  Canvas().AllowDrawing();
  if (bui::GetCapture() == m_hWnd && m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
  bui::ReleaseCapture();
  if (m_bStreamingView && !(m_play.state.word() & PresentationState::kMute)) EndVideoBarDrag(x, y);
}

void CKVinMainDlg::EndVideoBarDrag(int x, int y) {
  const auto& controls = Canvas().Children();
  const auto& layout = Canvas().Layout();
  for (size_t i = 0; i < controls.size() && i < layout.size(); ++i) {
    const CKVin& c = *controls[i];
    const auto& r = layout[i];
    const bool inHeight = r.y - 5 < y && y < r.y + r.h + 5;
    if (c.IsNamed("VIDEOITEM_VOLUME_SCROLLBAR")) {
      if (r.x < x && x < r.x + kVolumeBarLength && inHeight) {
        SendVideoVolume(x - r.x);
        Canvas().DrawVideoItemBars(1);
      }
    } else if (c.IsNamed("VIDEOITEM_TIMER_SCROLLBAR")) {
      if (m_play.duration <= 0 || !m_pClient ||
          m_pClient->GetStatus() != QZSClient::kStatusMediaFile)
        continue;
      if (r.x + 2 < x && x < r.x + static_cast<int>(kTimeBarWidth) + 2 && inHeight) {
        if (SendVideoSeek(x - r.x) >= 0) m_play.progress = static_cast<float>(x - r.x - 4);
        Canvas().DrawVideoItemBars(2);
      }
    }
  }
}

void CKVinMainDlg::OnVideoVolumeScroll(int position) {
  // A drag step redraws the volume strip only; the buttons change only when the mute goes.
  if (m_play.state.word() & PresentationState::kMute) {
    m_play.state.Set(m_play.state.word() & ~PresentationState::kMute);
    UpdatePlayButtons();
  }
  m_play.volumePosition = position;
  Canvas().DrawVideoItemBars(1);
}

void CKVinMainDlg::OnVideoTimeScroll(int position) {
  if (!m_pClient || m_pClient->GetStatus() != QZSClient::kStatusMediaFile) return;
  m_play.progress = static_cast<float>(position);
  Canvas().DrawVideoItemBars(2);
}

void CKVinMainDlg::StartPlayPositionTimer(bui::UINT ms) { SetTimer(kTimerMediaProgress, ms); }

void CKVinMainDlg::StopPlayPositionTimer() { KillTimer(kTimerMediaProgress); }

float CKVinMainDlg::GetTimePosition() const {
  return std::clamp(m_play.progress, 0.0f, static_cast<float>(kTimeBarWidth));
}

void CKVinMainDlg::RepositionTopBar(int offset) {
  const auto& controls = Canvas().Children();
  const auto& layout = Canvas().Layout();
  for (size_t i = 0; i < controls.size() && i < layout.size(); ++i) {
    CKVin& c = *controls[i];
    const auto& r = layout[i];
    if (c.m_nID == 10062) {
      if (c.m_bVisible == 1) c.Draw();
    } else if (c.m_nID == 10053) {
      const int frames = std::max(1, r.nFrames);
      c.m_rect = {r.x + offset, r.y, r.x + offset + r.w / frames, r.y + r.h};
      if (c.m_hWnd) c.MoveWindow(c.m_rect);
      const bool video = offset > 10;
      c.m_strTooltip = TranslateString(video ? kCaptionForVideos : kCaptionForApplications);
      SetImage(c, video ? 5165 : 5167);
      c.Draw();
    }
  }
  Canvas().BlitTopStrip();
}

// --- Display change, dialogs, menu commands ---

int CKVinMainDlg::OnDisplayChange() {
  if (m_bDisplaySwitch || !m_pClient || m_pClient->IsBusy()) return 0;
  const int status = m_pClient->GetStatus();
  if (status != QZSClient::kStatusPresenting && status != QZSClient::kStatusPaused) return 0;
  // The capture takes the new screen size only when the presentation starts again.
  const uint8_t position = m_pClient->GetPlayPosition();
  m_pClient->StopPlayImage();
  m_pClient->StartPlayImage(position);
  if (status == QZSClient::kStatusPaused) m_pClient->PausePlayImage();
  return 0;
}

void CKVinMainDlg::OnPresentationStopped() {
  KillTimer(kTimerSignal);
  SetTimer(kTimerOnScreenClose, 100);
  m_play.state.Set(PresentationState::kStartedHere | PresentationState::kConnected);
  UpdatePlayButtons();
  m_play.progress = 0.0f;
  ShowPanel(kViewPresentation);
  Redraw();
  if (m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
}

void CKVinMainDlg::ShowAutoReconnectDialog() {
  CKVCommonDlg dlg(kDialogAutoReconnect, &PopupHost(), m_hWnd);
  dlg.m_bLayered = Canvas().Layered();
  dlg.m_strFontFace = Canvas().FontFace();
  dlg.Banner()->SetAnchor(m_hWnd);
  // Its Cancel button ends it with result 0; the close of CloseReconnectingWindows with 2.
  if (dlg.DoModal() == bui::IDCANCEL && dlg.m_nResult == 0) {
    Connection().ReturnToSearchView();
    CloseReconnectingWindows();
  }
}

std::unique_ptr<beamora::desktop::FileChooser> CKVinMainDlg::CreateFileChooser() {
  return beamora::desktop::MakeDesktopFileChooser();
}

std::wstring CKVinMainDlg::PickMediaFile() {
  return m_media.Pick(m_hWnd, m_play.duration, m_play.mediaIsAudio);
}

// --- The on-screen login code and the connecting animation ---

std::wstring CKVinMainDlg::CurrentLoginCode() const {
  return const_cast<CKVinMainDlg*>(this)->Connection().Selection().loginCode;
}

void CKVinMainDlg::ShowLoginCodeWindow(const std::wstring& code) {
  // The built-in code is the same on every receiver: it is never put up for the room.
  if (code.empty() || beamora::base::IsBuiltInLoginCode(code)) return;
  m_loginCodeWindow.Show(code, LoginCodeWindow::kText);
}

void CKVinMainDlg::CloseLoginCodeWindow() { m_loginCodeWindow.Close(); }

}  // namespace beamora::sender
