// What the user's mouse does on the bar: the click dispatcher with its guards, the window drag,
// the video item's sliders and the speedy switch, the play buttons' looks, and the actions that
// start, pause and stop the presentation or a media file. The actions, the client's events and
// the drawing all work on the one presentation record the window owns (PresentationFields).
// GUI thread.

#include <algorithm>
#include <cstring>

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
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVButton;
using beamora::sender::ui::CKVCommonDlg;
using beamora::sender::ui::CKVImage;
using beamora::sender::ui::CKVin;
using beamora::sender::ui::kRedrawPlayControls;
using beamora::sender::ui::kShowLoginCodeOnReceiver;

namespace {

// The bounds of the pixels within r (inside both) where the two surfaces differ; empty when
// none does.
bui::RECT DifferingPart(const bui::Surface& a, const bui::Surface& b, const bui::RECT& r) {
  bui::RECT changed{r.right, r.bottom, r.left, r.top};
  const size_t bytes = static_cast<size_t>(r.right - r.left) * sizeof(uint32_t);
  for (int y = r.top; y < r.bottom; ++y) {
    const uint32_t* was = a.Row(y);
    const uint32_t* now = b.Row(y);
    if (std::memcmp(was + r.left, now + r.left, bytes) == 0) continue;
    int left = r.left, right = r.right;
    while (was[left] == now[left]) ++left;
    while (was[right - 1] == now[right - 1]) --right;
    changed = {std::min<int>(changed.left, left), std::min<int>(changed.top, y),
               std::max<int>(changed.right, right), y + 1};
  }
  return bui::RectIsEmpty(changed) ? bui::RECT{0, 0, 0, 0} : changed;
}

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
      w_.MakeLayered();
    else
      w_.RemoveLayered();
  }
  void ApplyVolumePosition() override { w_.SendVideoVolume(w_.m_play.volumePosition); }
  void RedrawVideoItemBars() override {
    w_.DrawVideoItemBars(1);
    w_.DrawVideoItemBars(2);
  }
  void PassRepeatToVideoItem(bool repeat) override {
    QZSClient* client = w_.Client();
    if (client && !client->IsBusy()) client->SetVideoFileRepeat(repeat);
  }
  bool RunAirProofQuestion() override {
    CKVCommonDlg ask(kDialogAirProof, &w_.PopupHost(), w_.m_hWnd);
    ask.m_strTitle = TranslateString(kWarningTitleId);
    ask.m_strMessage = TranslateString(kAirProofText1) + L" " + TranslateString(kAirProofText2);
    ask.m_strFontFace = w_.m_strFontFace;
    ask.m_bLayered = w_.m_bLayered;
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
  if (CKVin* sw = FindControl(10053)) {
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
  if (CKVin* sw = FindControl(10053)) {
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
  CKVin* sw = FindControl(10053);
  if (!sw) return m_play.videoMode != 0;
  return (sw->m_rect.left > kSpeedyLeft) != (m_play.videoMode != 0);
}

void CKVinMainDlg::SetModeCaption(bool video) {
  const std::wstring caption =
      m_nView == kViewStreaming
          ? std::wstring()
          : TranslateString(video ? kCaptionForVideos : kCaptionForApplications);
  for (const auto& c : m_children)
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
    DrawPlayButtons();
    BlitTopStrip();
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
        m_nConnectFrame[1] = 0;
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
      m_bMinimized = 1;
      ShowWindow(bui::SW_MINIMIZE);
      break;
    case 10011:
      ExitApp();
      break;
    case kViewPresentation:
    case kViewStreaming:
      m_bStreamingView = control.m_nID == kViewStreaming ? 1 : 0;
      SetModeCaption(m_play.videoMode == 0);
      m_nView = static_cast<int>(control.m_nID);
      ShowPanel(m_nView);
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
    if (CKVin* pause = FindControl(10039)) {
      SetImage(*pause, 5031);
      SetButtonState(*pause, 0);
      pause->Draw();
    }
    BlitTopStrip();
    return;
  }
  if (word & 0x8FC0000) {
    for (const auto& c : m_children) {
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
    const bool v = m_nView == kViewStreaming;
    const bool s = m_bStreamingView != 0;
    const int volumeImage = (word & PresentationState::kMute) ? 5051 : 5052;
    for (const auto& c : m_children) {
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
  m_bDrawAllowed = 1;
  if (bui::GetCapture() == m_hWnd && m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
  bui::ReleaseCapture();
  if (m_bStreamingView && !(m_play.state.word() & PresentationState::kMute)) EndVideoBarDrag(x, y);
}

void CKVinMainDlg::EndVideoBarDrag(int x, int y) {
  for (size_t i = 0; i < m_children.size() && i < m_layout.size(); ++i) {
    const CKVin& c = *m_children[i];
    const auto& r = m_layout[i];
    const bool inHeight = r.y - 5 < y && y < r.y + r.h + 5;
    if (c.IsNamed("VIDEOITEM_VOLUME_SCROLLBAR")) {
      if (r.x < x && x < r.x + kVolumeBarLength && inHeight) {
        SendVideoVolume(x - r.x);
        DrawVideoItemBars(1);
      }
    } else if (c.IsNamed("VIDEOITEM_TIMER_SCROLLBAR")) {
      if (m_play.duration <= 0 || !m_pClient ||
          m_pClient->GetStatus() != QZSClient::kStatusMediaFile)
        continue;
      if (r.x + 2 < x && x < r.x + static_cast<int>(kTimeBarWidth) + 2 && inHeight) {
        if (SendVideoSeek(x - r.x) >= 0) m_play.progress = static_cast<float>(x - r.x - 4);
        DrawVideoItemBars(2);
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
  DrawVideoItemBars(1);
}

void CKVinMainDlg::OnVideoTimeScroll(int position) {
  if (!m_pClient || m_pClient->GetStatus() != QZSClient::kStatusMediaFile) return;
  m_play.progress = static_cast<float>(position);
  DrawVideoItemBars(2);
}

void CKVinMainDlg::StartPlayPositionTimer(bui::UINT ms) { SetTimer(kTimerMediaProgress, ms); }

void CKVinMainDlg::StopPlayPositionTimer() { KillTimer(kTimerMediaProgress); }

float CKVinMainDlg::GetTimePosition() const {
  return std::clamp(m_play.progress, 0.0f, static_cast<float>(kTimeBarWidth));
}

void CKVinMainDlg::DrawVideoItemBars(int which) {
  if (!m_bDrawAllowed) {
    m_bRedrawPending = 1;
    return;
  }
  // The strip a step may change: the bar and the whole way of its ball. What lies beneath the
  // fill and the ball (the dock, the bar, the buttons beside it) is kept from the first step on
  // while nothing else is drawn, so a step copies that back and draws only the fill, the ball and
  // what lies above them. Once the strip shows the bar at a known place, a step changes no more
  // than the ball's way from there and the fill (stretched, all of it changes with its length,
  // and it is drawn whole so that it is sampled as a full redraw samples it): only that part of
  // the strip is restored, drawn and copied to the window.
  const uint32_t fillId = which == 1 ? 10049 : 10050;
  const uint32_t ballId = which == 1 ? 10051 : 10052;
  const uint32_t barId = which == 1 ? 10048 : 10047;
  bui::RECT strip{0, 0, 0, 0};
  int ballX = 0, ballWidth = 0, ballTop = 0, ballBottom = 0;
  const beamora::sender::ui::SkinLayoutRecord* fill = nullptr;
  size_t firstMoving = m_children.size();
  for (size_t i = 0; i < m_children.size() && i < m_layout.size(); ++i) {
    const auto& r = m_layout[i];
    const CKVin& c = *m_children[i];
    if (c.m_nID >= 10049 && c.m_nID <= 10052) firstMoving = std::min(firstMoving, i);
    if (c.m_nID == ballId) ballX = r.x, ballWidth = r.w, ballTop = r.y, ballBottom = r.y + r.h;
    if (c.m_nID == barId) strip = {r.x, r.y, r.x + r.w, r.y + r.h};
    if (c.m_nID == fillId) fill = &r;
  }
  if (strip.right <= strip.left || !m_hBackDC) {
    Redraw();
    return;
  }
  strip.right += ballWidth;
  // The ball's picture reaches a few pixels beyond its row; the margin takes in what it leaves.
  constexpr int kBallMargin = 6;
  strip.top = std::min<int>(strip.top, ballTop) - kBallMargin;
  strip.bottom = std::max<int>(strip.bottom, ballBottom) + kBallMargin;
  strip.left -= kBallMargin;
  const int t = static_cast<int>(GetTimePosition());
  const int v = std::max(0, m_play.volumePosition);
  const int at = which == 1 ? v : t;
  BarBeneath& kept = m_barBeneath[which == 1 ? 0 : 1];
  const bool keptValid = kept.Holds(strip, m_nBackGeneration);
  bui::RECT area = strip;
  if (keptValid && kept.drawnAt >= 0) {
    const int from = std::min(kept.drawnAt, at), to = std::max(kept.drawnAt, at);
    area = {ballX + from - kBallMargin, strip.top, ballX + to + ballWidth + kBallMargin,
            strip.bottom};
    // A fill is drawn 3 pixels longer than its way, 10 high.
    if (fill)
      area = {std::min<int>(area.left, fill->x), area.top, std::max(area.right, fill->x + to + 3),
              area.bottom};
    area = bui::IntersectRects(area, strip);
  }
  // Whether a control's picture (one frame of its strip, and the ball's few pixels) meets a part.
  auto meets = [&](size_t i, const bui::RECT& part) {
    const auto& r = m_layout[i];
    // A fill is drawn 3 pixels longer than its way.
    const int frameWidth = r.w / std::max(1, r.nFrames) + 3;
    return r.x < part.right && r.x + frameWidth > part.left && r.y - 7 < part.bottom &&
           r.y + r.h + 7 > part.top;
  };
  const bui::OwnedRegion clip(bui::CreateRectRgn(area.left, area.top, area.right, area.bottom));
  m_bDrawAllowed = 0;
  auto drawChild = [&](size_t i) {
    CKVin& c = *m_children[i];
    const auto& r = m_layout[i];
    switch (c.m_nID) {
      case 10049:
      case 10050: {
        if (c.m_nID == 10050 && m_play.duration == 0) break;
        const int length = (c.m_nID == 10049 ? v : t) + 3;
        if (c.m_nID == fillId) {
          if (const bui::Image* stretched = kept.StretchedFill(m_hBackDC, c, r, length)) {
            bui::Graphics g(m_hBackDC);
            g.DrawImage(*stretched, bui::RECT{r.x, r.y, r.x + length, r.y + 10},
                        bui::RECT{0, 0, length, 10});
            break;
          }
        }
        if (const bui::Image* image = c.BitmapImage()) {
          bui::ImageAttributes keyed;
          keyed.SetColorKey(beamora::sender::ui::kMagentaKey, beamora::sender::ui::kMagentaKey);
          bui::Graphics g(m_hBackDC);
          g.DrawImage(*image, bui::RECT{r.x, r.y, r.x + length, r.y + 10},
                      bui::RECT{0, 0, image->width(), image->height()}, &keyed);
        }
        break;
      }
      case 10051:
      case 10052: {
        if (c.m_nID == 10052 && m_play.duration == 0) break;
        const int x = r.x + (c.m_nID == 10051 ? v : t);
        c.m_rect = {x, r.y, x + r.w, r.y + r.h};
        // The strip is copied below: the move itself need not repaint the bar.
        if (c.m_hWnd) c.MoveWindow(c.m_rect, false);
        c.Draw();
        break;
      }
      default:
        c.Draw();
        break;
    }
  };
  const size_t count = std::min(m_children.size(), m_layout.size());
  bui::SelectClipRgn(m_hBackDC, clip);
  if (keptValid) {
    kept.Restore(m_hBackDC, area);
  } else {
    for (size_t i = 0; i < firstMoving && i < count; ++i)
      if (m_children[i]->m_bVisible == 1 && meets(i, strip)) drawChild(i);
    kept.Keep(m_hBackDC, strip, m_nBackGeneration);
  }
  for (size_t i = firstMoving; i < count; ++i) {
    CKVin& c = *m_children[i];
    if (c.m_bVisible != 1) continue;
    // The other bar's ball is where it was put last, not in its layout row.
    const bool otherBall = (c.m_nID == 10051 || c.m_nID == 10052) && c.m_nID != ballId;
    const bool own = c.m_nID == fillId || c.m_nID == ballId;
    if (own || (otherBall ? c.m_rect.left < area.right && c.m_rect.right > area.left &&
                                c.m_rect.top - 7 < area.bottom && c.m_rect.bottom + 7 > area.top
                          : meets(i, area)))
      drawChild(i);
  }
  kept.drawnAt = at;
  m_bDrawAllowed = 1;
  bui::SelectClipRgn(m_hBackDC, nullptr);
  // Of the area, only what differs from what the window shows goes to it and on to the screen:
  // the margins around the ball and, while its stretch samples the same, the fill's start stay.
  // Every pixel sent costs more on its way to the screen than looking at it here.
  if (const auto shown = bui::GetWindowSurface(m_hWnd)) {
    const auto drawn = bui::GetDCSurface(m_hBackDC);
    const bui::RECT inside = bui::IntersectRects(
        area, bui::RECT{0, 0, std::min(shown->width(), drawn ? drawn->width() : 0),
                        std::min(shown->height(), drawn ? drawn->height() : 0)});
    if (drawn && inside.left == area.left && inside.top == area.top && inside.right == area.right &&
        inside.bottom == area.bottom) {
      shown->Flush();
      drawn->Flush();
      area = DifferingPart(*shown, *drawn, area);
      if (bui::RectIsEmpty(area)) return;
    }
  }
  if (m_hWnd && m_hBackDC) {
    const bui::WindowDC dc(m_hWnd);
    if (dc) {
      // Clipped before the copy, the window DC tells the screen of the changed area alone.
      const bui::OwnedRegion changed(
          bui::CreateRectRgn(area.left, area.top, area.right, area.bottom));
      bui::SelectClipRgn(dc, changed);
      bui::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top,
                  m_hBackDC, area.left, area.top, bui::SRCCOPY);
    }
  }
}

void CKVinMainDlg::RepositionTopBar(int offset) {
  for (size_t i = 0; i < m_children.size() && i < m_layout.size(); ++i) {
    CKVin& c = *m_children[i];
    const auto& r = m_layout[i];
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
  BlitTopStrip();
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
  dlg.m_bLayered = m_bLayered;
  dlg.m_strFontFace = m_strFontFace;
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

void CKVinMainDlg::ShowLowSignalPicture(bui::UINT textId) {
  m_loginCodeWindow.Show(TranslateString(textId), LoginCodeWindow::kPicture);
}

void CKVinMainDlg::CloseLoginCodeWindow() { m_loginCodeWindow.Close(); }

void CKVinMainDlg::DrawConnectingFrame(int which) {
  for (const auto& c : m_children) {
    int frame = 0;
    if (which == 0 && c->m_nID == 10060) {
      frame = m_nConnectFrame[0] = NextRouterToTvFrame(m_nConnectFrame[0]);
    } else if (which == 1 && c->m_nID == 10059) {
      frame = m_nConnectFrame[1] =
          NextLaptopToRouterFrame(m_nConnectFrame[1], std::max(1, c->m_nLayoutFrames));
    } else {
      continue;
    }
    if (auto* image = dynamic_cast<CKVImage*>(c.get())) image->m_nFrame = frame;
    if (c->m_bVisible == 1) c->DrawFrame(frame);
    BlitControl(*c);
    return;
  }
}

}  // namespace beamora::sender
