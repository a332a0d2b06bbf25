// The window's side of the bar's surface (MainBarCanvas): what the canvas reads of the window's
// parts to pick and draw a view, and the window's messages that draw; with the capture-layer
// restart and the presentation view's reset, which redraw through it.

#include <chrono>
#include <thread>

#include "CKVin.h"
#include "MainDlg.h"
#include "QZSClient.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "shotrkit/DisplaySettings.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVin;

// The window as the bar's surface sees it.
class CKVinMainDlg::CanvasView : public MainBarCanvasHost {
 public:
  explicit CanvasView(CKVinMainDlg& window) : w_(window) {}

  bui::HWND Window() const override { return w_.m_hWnd; }
  int ClientState() override { return w_.GetClientState(); }
  const PresentationFields& Play() const override { return w_.m_play; }
  const ReceiverModel& Model() const override { return w_.m_model; }
  bool ReconnectOffered() const override { return w_.m_bReconnectOffer != 0; }
  bool LinkBroken() const override { return w_.m_bLinkBroken != 0; }

 private:
  CKVinMainDlg& w_;
};

void CKVinMainDlg::MakeCanvas() {
  m_canvasView = std::make_unique<CanvasView>(*this);
  m_canvas = std::make_unique<MainBarCanvas>(*m_canvasView, *this);
}

uint8_t CKVinMainDlg::CurrentPlayPosition() const {
  if (m_play.state.word() & 0x400000) return 1;
  if (m_play.state.word() & 0x200000) return 2;
  if (m_play.state.word() & 0x100000) return 3;
  if (m_play.state.word() & 0x80000) return 4;
  return 0x80;
}

void CKVinMainDlg::RestartCapture(bool layer) {
  // A busy client would drop the stop and the start and answer as if it had done them. The
  // caller's flag is kept: every start hands the capture layer to the client again.
  if (m_pClient && m_pClient->IsBusy()) {
    Redraw();
    bui::InvalidateRect(m_hWnd, nullptr, true);
    return;
  }
  bool ran = false;
  if (m_pClient && m_pClient->GetStatus() == QZSClient::kStatusPresenting) {
    m_pClient->StopPlayImage();
    ran = true;
  }
  if (layer) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (m_pClient) m_pClient->SetCapLayer(layer);
  SetDirectDraw(layer ? 1 : 0);
  if (ran && m_pClient->StartPlayImage(CurrentPlayPosition()) < 0) {
    m_play.state.Set((m_play.state.word() & ~PresentationState::kPresentationBits) |
                     PresentationState::kConnected);
    m_play.started = false;
    ShowPanel(kViewPresentation);
    UpdatePlayButtons();
  }
  Redraw();
  bui::InvalidateRect(m_hWnd, nullptr, true);
}

void CKVinMainDlg::RestartWithCaptureLayer() { RestartCapture(true); }

void CKVinMainDlg::RestartWithoutCaptureLayer() { RestartCapture(false); }

void CKVinMainDlg::ResetPresentationView() {
  KillTimer(kTimerAudioRefresh);
  KillTimer(kTimerSignal);
  CloseLoginCodeWindow();
  m_play.signal.Reset();
  m_play.state.Set((m_play.state.word() &
                    ~(PresentationState::kPresentationBits | PresentationState::kConnected)) |
                   PresentationState::kConnected);
  m_play.started = false;
  ShowPanel(kViewPresentation);
  Redraw();
  bui::InvalidateRect(m_hWnd, nullptr, true);
}

int CKVinMainDlg::GetClientState() {
  return m_pClient ? m_pClient->GetStatus() : QZSClient::kStatusDisconnected;
}

bool CKVinMainDlg::IsDisconnected() {
  return !m_pClient || m_pClient->GetStatus() == QZSClient::kStatusDisconnected;
}

void CKVinMainDlg::SetConnectResult(int result) {
  if (CKVin* reconnect = Canvas().FindControl(kViewSearch))
    reconnect->m_bVisible = result == kConnectSucceeded ? 0 : 1;
}

void CKVinMainDlg::OnPaint() { Canvas().Paint(); }

void CKVinMainDlg::OnShowWindow(bool show, bui::UINT status) {
  CDialog::OnShowWindow(show, status);
  Redraw();
  bui::InvalidateRect(m_hWnd, nullptr, true);
}

void CKVinMainDlg::OnDestroy() {
  m_eventTarget = nullptr;
  CDialog::OnDestroy();
  Canvas().DeleteChildren();
}

}  // namespace beamora::sender
