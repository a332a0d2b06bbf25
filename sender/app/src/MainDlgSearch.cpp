// The main window's side of the road to a receiver: the window as the connection steps see it,
// the dialogs of the search and the login as the window's popups, and the message dialog. The
// steps themselves are ReceiverConnection's. GUI thread.
#include <arpa/inet.h>

#include <algorithm>

#include "CKVCommonDlg.h"
#include "CKVQZSClientEx.h"
#include "CaptureMode.h"
#include "ClientErrors.h"
#include "LegacyAudioRouting.h"
#include "LogPrint.h"
#include "LoginForm.h"
#include "MainDialogHost.h"
#include "MainDlgIds.h"
#include "MainWindowParts.h"
#include "ProfileKinds.h"
#include "ProfileSave.h"
#include "QZSClient.h"
#include "ReceiverList.h"
#include "ReceiverLogin.h"
#include "SelectionDialogClient.h"
#include "SenderSettings.h"
#include "Translations.h"
#include "WifiJoin.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVCommonDlg;
using beamora::sender::ui::ConnectionProfile;

// The window as the connection steps see it.
class CKVinMainDlg::Parts::ConnectionView : public ConnectionHost {
 public:
  // Each override only forwards to the window or one of its parts, so the connection steps reach
  // the window through ConnectionHost alone. The view holds no state beyond the window reference;
  // m_parts keeps it, and every connection made by UseConnectionFactory is given this same view.
  explicit ConnectionView(CKVinMainDlg& window) : w_(window) {}

  QZSClient* Client() override { return w_.Client(); }
  SettingsAndProfiles& SettingsProfiles() override { return w_.m_parts->m_settings; }
  MenuChoices& Choices() override { return w_.Choices(); }
  ReceiverModel& Model() override { return w_.m_parts->m_model; }
  PresentationFields& PlayFields() override { return w_.Play().Fields(); }
  Logger* Log() override { return w_.m_parts->m_pLogger.get(); }

  void ShowPanel(int view) override { w_.ShowPanel(view); }
  void UpdatePlayButtons() override { w_.Play().UpdatePlayButtons(); }
  void Redraw() override { w_.Redraw(); }
  void Invalidate() override {
    // Skipped while the window has no handle; otherwise the whole client area (null rectangle) is
    // marked for repaint with its background erased.
    if (w_.m_hWnd) bui::InvalidateRect(w_.m_hWnd, nullptr, true);
  }
  void BlitBackBuffer() override { w_.Canvas().BlitBackBuffer(); }
  void SetConnectResult(int result) override { w_.SetConnectResult(result); }
  void OfferReconnect() override { w_.Canvas().OfferReconnect(true); }
  void ShowLinkBroken(bool broken) override { w_.Canvas().ShowLinkBroken(broken); }
  void StartTimer(unsigned id, unsigned ms) override { w_.SetTimer(id, ms); }
  void KillTimer(unsigned id) override { w_.KillTimer(id); }
  void ResetConnectingFrame() override { w_.Canvas().ResetConnectingFrame(0); }
  void RepositionTopBar(int offset) override { w_.Play().RepositionTopBar(offset); }

  // Posted rather than called, so the notice is handled later as a kWifiNotice command, with the
  // joined value as lParam, after the current connection step has returned.
  void PostWifiNotice(intptr_t joined) override {
    w_.PostMessage(bui::WM_COMMAND, kWifiNotice, joined);
  }
  // Runs the menu's own handler for the auto Wi-Fi command instead of changing the setting
  // directly.
  void TurnAutoWifiOff() override { w_.Menu().OnMenuCommand(kMenuAutoWifiConnect); }
  void ClearRebootExpected() override { w_.Events().ExpectReboot(false); }
  void WriteSetting(const std::wstring& key, const std::wstring& value) override {
    w_.WriteSetting(key, value);
  }

  void StartPresentation(int position) override { w_.Play().StartPresentation(position); }
  int OsCode() override { return w_.Machine().os_code(); }
  // Sound counts as ready unless the client is a CKVQZSClientEx in audio mode 1. In that mode it
  // is ready only when the machine has audio routing and that routing finds its virtual devices. A
  // plain QZSClient, a null client (the cast gives null) or an extended client in mode 2 passes
  // without the routing being consulted.
  bool ReceiverSoundReady() override {
    const auto* client = dynamic_cast<const CKVQZSClientEx*>(w_.Client());
    return !(client && client->AudioMode() == 1) ||
           (w_.Machine().AudioRouting() && w_.Machine().AudioRouting()->FindVirtualAudioDevices());
  }
  // False when the window has no extended-screen part.
  bool ExtendedScreenChosen() override { return w_.Extended() && w_.Extended()->chosen(); }
  void SwitchToExtendedScreen() override { w_.Menu().OnSourceVirtualExtended(); }
  void ExitApp() override { w_.ExitApp(); }

  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    w_.ShowMessage(titleId, textId);
  }
  int ShowDialogText(DialogKind kind, bui::UINT titleId, const std::wstring& text) override {
    return w_.ShowDialogText(kind, titleId, text);
  }
  void ShowClientError(int code) override { w_.Events().ShowClientError(code); }

  // Defined below, once PopupLoginDialogs is a complete type.
  std::unique_ptr<LoginDialogs> CreateLoginDialogs() override;
  std::unique_ptr<WifiJoinHost> CreateWifiHost() override { return Parts::MakeWifiHost(w_); }

 private:
  CKVinMainDlg& w_;
};

// The default LAN connection is made lazily, on first use. A connection installed earlier through
// UseConnectionFactory is kept. A later UseConnectionFactory call replaces the object, so
// references returned here must not be held across that call.
ReceiverConnection& CKVinMainDlg::Connection() {
  if (!m_parts->m_connection) {
    UseConnectionFactory(
        [](ConnectionHost& host) { return std::make_unique<LanReceiverConnection>(host); });
  }
  return *m_parts->m_connection;
}

// The view is made once and reused. The new connection is built before the assignment destroys the
// previous one, so make runs while the old connection still exists.
void CKVinMainDlg::UseConnectionFactory(
    std::function<std::unique_ptr<ReceiverConnection>(ConnectionHost&)> make) {
  if (!m_parts->m_connectionView)
    m_parts->m_connectionView = std::make_unique<Parts::ConnectionView>(*this);
  m_parts->m_connection = make(*m_parts->m_connectionView);
}

// Each pass closes one "Auto Reconnecting" window, if found, and then pauses 200 ms while pumping
// messages. It returns only on a pass that finds none, and never before the tenth pass, so it
// waits at least 2 s. Example: a window found on pass 12 means pass 13 finds none and returns
// after about 13 × 200 ms = 2.6 s.
void CloseReconnectingWindows() {
  constexpr int kLeastPasses = 10;
  constexpr uint32_t kPassMs = 200;
  for (int pass = 1;; ++pass) {
    const bui::HWND found = bui::FindWindow(L"", L"Auto Reconnecting");
    // SendMessage returns only after the window has handled WM_CLOSE, before the pause begins.
    if (found != nullptr) bui::SendMessage(found, bui::WM_CLOSE, 0, 0);
    // The closing dialogs finish on this thread's messages: the pause dispatches them.
    bui::PumpedSleep(kPassMs);
    if (found == nullptr && pass >= kLeastPasses) return;
  }
}

// The dialogs.

class CKVinMainDlg::Parts::PopupLoginDialogs : public LoginDialogs {
 public:
  // Each Run method builds its own modal CKVCommonDlg parented to the main window. The dialog gets
  // a SelectionDialogClient over the connection's current selection and client, plus the canvas's
  // font and layering, and the dialog's result is copied back into the caller's out-parameters.
  explicit PopupLoginDialogs(CKVinMainDlg& window) : w_(window) {}
  bool RunLoginDialog(const std::wstring& deviceName, uint32_t& address, std::wstring& user,
                      std::wstring& code) override;
  int RunQuickConnectDialog(ConnectionProfile& chosen) override;
  int RunReceiverListDialog(const std::vector<ReceiverEntry>& entries,
                            std::vector<ReceiverEntry>& chosen, int& selected) override;

 private:
  CKVinMainDlg& w_;
};

std::unique_ptr<LoginDialogs> CKVinMainDlg::Parts::ConnectionView::CreateLoginDialogs() {
  return std::make_unique<Parts::PopupLoginDialogs>(w_);
}

// The device name is ignored. The dialog opens with the caller's address. On IDOK the typed
// address, user name and login code overwrite the arguments; on any other result they stay
// untouched and false is returned.
bool CKVinMainDlg::Parts::PopupLoginDialogs::RunLoginDialog(const std::wstring&, uint32_t& address,
                                                            std::wstring& user,
                                                            std::wstring& code) {
  SelectionDialogClient client(w_.Connection().Selection(), w_.Client());
  CKVCommonDlg dlg(DialogKind::kLogin,
                   {.host = &w_.PopupHost(),
                    .client = &client,
                    .fontFace = w_.Canvas().FontFace(),
                    .layered = w_.Canvas().Layered()},
                   w_.m_hWnd);
  dlg.Login()->SetRequest({.address = address});
  if (dlg.DoModal() != bui::IDOK) return false;
  const ui::LoginResult& typed = dlg.Login()->Result();
  address = typed.address;
  user = typed.userName;
  code = typed.loginCode;
  return true;
}

// Returns -1 without showing anything when no saved profile loads. Otherwise it returns the
// DoModal result, and chosen is written only on IDOK.
int CKVinMainDlg::Parts::PopupLoginDialogs::RunQuickConnectDialog(ConnectionProfile& chosen) {
  SelectionDialogClient client(w_.Connection().Selection(), w_.Client());
  CKVCommonDlg dlg(DialogKind::kQuickConnect,
                   {.host = &w_.PopupHost(),
                    .client = &client,
                    .fontFace = w_.Canvas().FontFace(),
                    .layered = w_.Canvas().Layered()},
                   w_.m_hWnd);
  std::optional<ConnectionProfile> first = dlg.Setup().profiles.LoadFirst();
  if (!first) return -1;
  // The dialog offers the saved profile it will connect to: its network, address and user name
  // in the fields. Left at 0.0.0.0 the address would also keep the Connect button hidden.
  ui::QuickConnectRequest request{.profile = std::move(*first)};
  // A ServerIP that does not parse leaves request.address at its default. A parsed one is
  // converted by htonl, so the request holds it in network byte order.
  if (const auto address = net::Ipv4FromText(base::WideToUtf8(request.profile.ServerIP)))
    request.address = ::htonl(*address);
  dlg.Quick()->SetRequest(std::move(request));
  const int result = static_cast<int>(dlg.DoModal());
  if (result == bui::IDOK) chosen = dlg.Quick()->Result().profile;
  return result;
}

int CKVinMainDlg::Parts::PopupLoginDialogs::RunReceiverListDialog(
    const std::vector<ReceiverEntry>& entries, std::vector<ReceiverEntry>& chosen, int& selected) {
  SelectionDialogClient client(w_.Connection().Selection(), w_.Client());
  CKVCommonDlg dlg(DialogKind::kReceiverList,
                   {.host = &w_.PopupHost(),
                    .client = &client,
                    .fontFace = w_.Canvas().FontFace(),
                    .layered = w_.Canvas().Layered()},
                   w_.m_hWnd);
  ui::ReceiverListRequest request;
  for (const ReceiverEntry& e : entries) request.entries.emplace_back(e.name, e.address);
  dlg.Receivers()->SetRequest(std::move(request));
  // Unlike the other two dialogs, the list's result is copied out whatever DoModal returns, so
  // chosen and selected are overwritten even when the dialog is cancelled.
  const int result = static_cast<int>(dlg.DoModal());
  const ui::ReceiverListResult shown = dlg.Receivers()->Result();
  // Cleared first, so chosen ends up holding exactly the dialog's entries, in the dialog's order.
  chosen.clear();
  for (const auto& [name, address] : shown.entries) chosen.push_back({name, address});
  selected = shown.selected;
  return result;
}

}  // namespace beamora::sender
