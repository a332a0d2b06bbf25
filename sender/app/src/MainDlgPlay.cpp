// The window's side of the play controls (PlayControls): the view they change the bar through,
// and the window drag. GUI thread.

#include <algorithm>

#include "CKVButton.h"
#include "CKVCommonDlg.h"
#include "MainDialogHost.h"
#include "MainDlgIds.h"
#include "MainWindowParts.h"
#include "MessageKinds.h"
#include "PictureKinds.h"
#include "QZSClient.h"
#include "SenderSettings.h"
#include "Translations.h"
#include "beamora/base/Text.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVCommonDlg;
using beamora::sender::ui::CKVin;

namespace {

// The two text ids RunAirProofQuestion translates and joins with one space into the warning's
// text.
constexpr bui::UINT kAirProofText1 = 65346;
constexpr bui::UINT kAirProofText2 = 65347;

}  // namespace

// The window as the play controls see it.
class CKVinMainDlg::Parts::PlayView : public PlayControlsHost {
 public:
  // PlayView holds only a reference to the window and forwards each call to the window's canvas,
  // connection, play or events parts, so it must not outlive the window.
  explicit PlayView(CKVinMainDlg& window) : w_(window) {}

  QZSClient* Client() override { return w_.Client(); }
  bui::HWND Window() override { return w_.m_hWnd; }
  const std::vector<std::unique_ptr<CKVin>>& Controls() override { return w_.Canvas().Children(); }
  const std::vector<beamora::sender::ui::SkinLayoutRecord>& Layout() override {
    return w_.Canvas().Layout();
  }
  CKVin* FindControl(uint32_t id) override { return w_.Canvas().FindControl(id); }
  int View() override { return w_.Canvas().View(); }
  void ShowPanel(int view) override { w_.ShowPanel(view); }
  void Redraw() override { w_.Redraw(); }
  void Invalidate() override {
    if (w_.m_hWnd) bui::InvalidateRect(w_.m_hWnd, nullptr, true);
  }
  void DrawPlayButtons() override { w_.Canvas().DrawPlayButtons(); }
  void BlitTopStrip() override { w_.Canvas().BlitTopStrip(); }
  void DrawVideoItemBars(int which) override { w_.Canvas().DrawVideoItemBars(which); }
  void SetLayered(bool layered) override {
    if (layered)
      w_.Canvas().MakeLayered();
    else
      w_.Canvas().RemoveLayered();
  }
  void StartTimer(unsigned id, unsigned ms) override { w_.SetTimer(id, ms); }
  void KillTimer(unsigned id) override { w_.KillTimer(id); }
  // Events() builds the event handler on first use and sets its client, logger and system code
  // again on every call, so these two calls do that work too.
  bool PlayGuarded() override { return w_.Events().state().playGuard != 0; }
  void HoldPlayGuard() override { w_.Events().HoldPlayGuard(); }
  const ReceiverModel& Model() override { return w_.Model(); }
  std::wstring LoginCode() override { return w_.Connection().Selection().loginCode; }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    w_.ShowMessage(titleId, textId);
  }
  void ShowClientError(int code) override { w_.Events().ShowClientError(code); }
  bool ConfirmExitWhilePresenting() override { return w_.Prompts().ConfirmExitWhilePresenting(); }
  // A modal do-not-ask-again message over the bar; only the box's tick is returned, not which
  // button closed the dialog.
  bool RunAirProofQuestion() override {
    CKVCommonDlg ask(DialogKind::kMessageDoNotAskAgain,
                     {.host = &w_.PopupHost(),
                      .fontFace = w_.Canvas().FontFace(),
                      .layered = w_.Canvas().Layered()},
                     w_.m_hWnd);
    ask.Message()->SetRequest(
        {.title = TranslateString(kWarningTitleId),
         .text = TranslateString(kAirProofText1) + L" " + TranslateString(kAirProofText2)});
    ask.DoModal();
    return ask.Message()->Result().doNotAskAgain;
  }
  void SetCaptureMode() override { w_.Connection().SetCaptureMode(); }
  // The play controls pass UTF-8 names and values; the window's settings take wide strings, so
  // both are converted first.
  void WriteSetting(const std::string& name, const std::string& value) override {
    w_.WriteSetting(beamora::base::Utf8ToWide(name), beamora::base::Utf8ToWide(value));
  }
  void ShowPopupMenu() override { w_.Menu().ShowPopupMenu(); }
  // The compact form is entered before the minimize, in the same order OnSysCommand uses for
  // SC_MINIMIZE.
  void Minimize() override {
    w_.Canvas().EnterCompactForm();
    w_.ShowWindow(bui::SW_MINIMIZE);
  }
  void ExitApp() override { w_.ExitApp(); }
  void ClearReconnectOffer() override {
    w_.Canvas().OfferReconnect(false);
    w_.Canvas().ShowLinkBroken(false);
  }
  // Restarts the connecting animation at frame 1 on a 500 ms timer, shows the search view, forgets
  // the chosen receiver, then tries Quick Connect; a result of -1 falls back to a full search.
  void SearchAgain() override {
    w_.KillTimer(kTimerConnecting0);
    w_.Canvas().ResetConnectingFrame(1);
    w_.SetTimer(kTimerConnecting1, 500);
    w_.ShowPanel(kViewSearch);
    w_.Redraw();
    Invalidate();
    // Both the wide and the 8-bit copies are cleared so neither form still names the old receiver
    // or its login code.
    ReceiverSelection& s = w_.Connection().Selection();
    s.deviceName.clear();
    s.deviceName8.clear();
    s.loginCode.clear();
    s.loginCode8.clear();
    w_.Connection().ForgetReconnected();
    if (w_.Connection().QuickConnect() == -1) w_.Connection().StartSearch();
  }

 private:
  CKVinMainDlg& w_;
};

void CKVinMainDlg::Parts::MakePlayControls(CKVinMainDlg& window) {
  m_playView = std::make_unique<PlayView>(window);
  // The lambda captures Parts, so m_makeChooser is read when a chooser is needed, not now;
  // MakeCanvas dereferences m_playControls, so this must run before it.
  m_playControls = std::make_unique<PlayControls>(*m_playView, [this] { return m_makeChooser(); });
}

void CKVinMainDlg::UsePresentationStart(std::unique_ptr<PresentationStart> start) {
  m_parts->m_playControls->UseStart(std::move(start));
}

// --- Mouse ---

void CKVinMainDlg::OnLButtonDown(bui::UINT, bui::POINT pt) {
  // The press point is the drag's origin; capture keeps mouse moves coming to this window while
  // the button is held.
  m_parts->m_dragOrigin = pt;
  bui::SetCapture(m_hWnd);
}

// Moves only while this window holds the capture. The window shifts by the pointer's offset from
// the press point: origin (10,5) and a move to (14,5) shift it 4 right.
void CKVinMainDlg::OnMouseMove(bui::UINT, bui::POINT pt) {
  if (bui::GetCapture() != m_hWnd) return;
  bui::RECT r{};
  GetWindowRect(&r);
  const int dx = pt.x - m_parts->m_dragOrigin.x, dy = pt.y - m_parts->m_dragOrigin.y;
  // A zero offset leaves the window where it is.
  if (dx == 0 && dy == 0) return;
  MoveWindow(bui::RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, true);
}

void CKVinMainDlg::OnLButtonUp(bui::UINT, bui::POINT pt) {
  // A release taken by the speedy switch returns before the capture is released and before any
  // redraw.
  if (m_parts->m_playControls->ReleaseOnSpeedySwitch(pt.x, pt.y)) return;
  Canvas().AllowDrawing();
  // GetCapture is read before ReleaseCapture, because afterwards it no longer returns this window
  // and the repaint would be skipped.
  if (bui::GetCapture() == m_hWnd && m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
  bui::ReleaseCapture();
  // The video bar drag ends only while the streaming view is on and the presentation is not muted.
  if (m_parts->m_playControls->streamingView &&
      !Play().Fields().state().Any(PresentationState::kMute))
    m_parts->m_playControls->EndVideoBarDrag(pt.x, pt.y);
}

// --- Dialogs ---

void CKVinMainDlg::ShowAutoReconnectDialog() {
  CKVCommonDlg dlg(
      DialogKind::kReconnectBanner,
      {.host = &PopupHost(), .fontFace = Canvas().FontFace(), .layered = Canvas().Layered()},
      m_hWnd);
  dlg.Banner()->SetRequest({.anchor = m_hWnd});
  // Its Cancel button ends it with no answer; the close of CloseReconnectingWindows with kClose.
  if (dlg.DoModal() == bui::IDCANCEL && dlg.Banner()->Result().answer == ui::DialogAnswer::kNone) {
    Connection().ReturnToSearchView();
    CloseReconnectingWindows();
  }
}

}  // namespace beamora::sender
