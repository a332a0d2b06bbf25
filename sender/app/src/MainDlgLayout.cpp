// The window's side of the bar's surface (MainBarCanvas): what the canvas reads of the window's
// parts to pick and draw a view, and the window's messages that draw.

#include "CKVin.h"
#include "MainWindowParts.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVin;

// The window as the bar's surface sees it.
class CKVinMainDlg::Parts::CanvasView : public MainBarCanvasHost {
 public:
  explicit CanvasView(CKVinMainDlg& window) : w_(window) {}

  bui::HWND Window() const override { return w_.m_hWnd; }
  int ClientState() override { return w_.Play().GetClientState(); }
  const PresentationFields& Play() const override { return w_.Play().Fields(); }
  const ReceiverModel& Model() const override { return w_.m_parts->m_model; }

 private:
  CKVinMainDlg& w_;
};

void CKVinMainDlg::Parts::MakeCanvas(CKVinMainDlg& window) {
  m_canvasView = std::make_unique<CanvasView>(window);
  m_canvas = std::make_unique<MainBarCanvas>(*m_canvasView, *m_playControls);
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
  m_parts->m_eventTarget = nullptr;
  CDialog::OnDestroy();
  Canvas().DeleteChildren();
}

}  // namespace beamora::sender
