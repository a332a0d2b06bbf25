// The main window's side of the client's events and its timers: the events arrive as commands on
// the window's thread and are handled by MainWindowEvents, which changes the window through the
// view below.
#include "CKVQZSClientEx.h"
#include "MainWindowParts.h"
#include "SenderSettings.h"
#include "Translations.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;

class CKVinMainDlg::Parts::EventsView : public MainWindowView {
 public:
  explicit EventsView(CKVinMainDlg& window) : w_(window) {}

  bui::HWND Window() const override { return w_.m_hWnd; }
  int ClientAudioMode() const override {
    const auto* client = dynamic_cast<const CKVQZSClientEx*>(w_.Client());
    return client != nullptr ? client->AudioMode() : 0;
  }
  void StartAudioSwitch() override { w_.Machine().StartAudioSwitch(); }
  void ShowPanel(int view) override { w_.ShowPanel(view); }
  void UpdatePlayButtons() override { w_.Play().UpdatePlayButtons(); }
  void Redraw() override { w_.Canvas().RedrawOrDefer(); }
  void Invalidate() override {
    if (w_.m_hWnd != nullptr) bui::InvalidateRect(w_.m_hWnd, nullptr, true);
  }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    w_.ShowMessage(titleId, textId);
  }
  void ShowLowSignalPicture(bui::UINT textId) override { w_.Play().ShowLowSignalPicture(textId); }
  void CloseLowSignalPicture() override { w_.Play().CloseLowSignalPicture(); }
  void CloseOnScreenWindow() override { w_.Play().CloseLoginCodeWindow(); }
  void SetVideoVolume(int position) override { w_.Play().SetVideoVolume(position); }
  void DrawConnectingFrame(int frame) override { w_.Canvas().DrawConnectingFrame(frame); }
  void ApplyStartupRegion() override { w_.Canvas().ApplyStartupShape(); }
  void ClearClientLogin() override { ForgetLogin(w_.Connection().Selection()); }
  int QuickConnect() override { return w_.Connection().QuickConnect(); }
  int StartSearch() override { return w_.Connection().StartSearch(); }
  void ExitApp() override { w_.ExitApp(); }

 private:
  CKVinMainDlg& w_;
};

MainWindowEvents& CKVinMainDlg::Events() {
  if (!m_parts->m_events) {
    m_parts->m_eventsView = std::make_unique<Parts::EventsView>(*this);
    m_parts->m_events = std::make_unique<MainWindowEvents>(*m_parts->m_eventsView, Play().Fields());
  }
  m_parts->m_events->SetClient(m_parts->m_pClient.get());
  m_parts->m_events->SetLogger(m_parts->m_pLogger.get());
  m_parts->m_events->SetOsCode(Machine().os_code());
  return *m_parts->m_events;
}

void CKVinMainDlg::QZSClientEXDoEvent(const wchar_t* eventName) {
  // Called on the client's threads: only the atomic handle is read here.
  const bui::HWND target = m_parts->m_eventTarget.load();
  if (target != nullptr) MainWindowEvents::Post(target, eventName);
}

void CKVinMainDlg::OnTimer(bui::UINT_PTR id) {
  if (id == kTimerEndSessionRetry) {
    EndSession();
    return;
  }
  if (id == kTimerHandOverExitRetry) {
    OnHandOverNotes();
    return;
  }
  // Once the exit has begun the bar's timers have nothing left to do, and its waits serve them:
  // the start-up search, due when an exit comes early, would open Quick Connect inside the exit,
  // hidden, and the exit would wait for an answer nobody can give.
  if (m_parts->m_exit.Exiting()) {
    KillTimer(id);
    return;
  }
  // The start-up search is the first to need the settings file's values.
  if (id == kTimerStartup) Connection().TakeSearchSettings();
  if (!Events().OnTimer(id)) CDialog::OnTimer(id);
}

}  // namespace beamora::sender
