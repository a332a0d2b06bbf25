// The main window's road from no receiver to logged in: discovery, the quick connect through a
// saved profile, the login dialog's loop, the pick from the receiver list, and what every login
// hands to the client afterwards. GUI thread.
#include <arpa/inet.h>

#include <algorithm>

#include "CKVCommonDlg.h"
#include "CKVQZSClientEx.h"
#include "CaptureMode.h"
#include "ClientErrors.h"
#include "DialogClient.h"
#include "DisplayModes.h"
#include "LegacyAudioRouting.h"
#include "LogPrint.h"
#include "LoginForm.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "ProfileKinds.h"
#include "ProfileSave.h"
#include "QZSClient.h"
#include "ReceiverList.h"
#include "ReceiverLogin.h"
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

namespace {
constexpr bui::UINT kNoWirelessManagerText = 65320;
constexpr bui::UINT kAudioSettingFailedText = 65391;
constexpr uint32_t kExtendedScreenPauseMs = 2000;
constexpr uint32_t kStateMediaStoppedHere = 0x80010000;

// Both status bytes: the real client gives them as one 16-bit value, others one per slot.
bool DeviceBusy(QZSClient* client) {
  if (client == nullptr) return false;
  int status[2] = {0, 0};
  client->GetDeviceStatus(status);
  return status[0] != 0 || status[1] != 0;
}
}  // namespace

class CKVinMainDlg::LoginView : public LoginHost {
 public:
  explicit LoginView(CKVinMainDlg& window) : w_(window) {}
  bool RunLoginDialog(const std::wstring& deviceName, uint32_t& address, std::wstring& user,
                      std::wstring& code) override {
    return w_.Dialogs().RunLoginDialog(deviceName, address, user, code);
  }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    w_.ShowMessage(titleId, textId);
  }
  void ShowClientError(int code) override { w_.ShowClientError(code); }
  void ClearRebootExpected() override { w_.Events().state().rebootExpected = 0; }

 private:
  CKVinMainDlg& w_;
};

ReceiverSelection& CKVinMainDlg::Selection() {
  if (auto* client = dynamic_cast<CKVQZSClientEx*>(m_pClient.get())) return client->Selection();
  return m_ownSelection;
}

void CKVinMainDlg::CancelSearch() { m_receivers.Cancel(); }

int CKVinMainDlg::FetchReceiverInfo() { return m_receivers.Fetch(m_pClient.get()); }

void CKVinMainDlg::QueryReceiverInfo(std::vector<std::pair<std::wstring, std::string>>& servers) {
  m_receivers.Query(m_pClient.get(), servers);
}

int CKVinMainDlg::QuickConnect() {
  ConnectionProfile chosen;
  const int result = Dialogs().RunQuickConnectDialog(chosen);
  if (result == -1) return -1;
  if (result != bui::IDOK) {
    Events().state().rebootExpected = 0;
    return -1;
  }
  m_settings.Choose(chosen);
  m_bSsidUsed = 0;
  if (m_choices.AutoWifi() && !chosen.SSID.empty() && chosen.SSID != kExistingNetwork) {
    if (JoinReceiverNetwork() == kJoinUnmanaged) {
      ShowDialogText(kDialogWideMessage, kWarningTitleId, TranslateString(kNoWirelessManagerText));
      // Off as the menu turns it off: kept in the settings, so the next start does not try.
      OnMenuCommand(kMenuAutoWifiConnect);
    } else {
      m_bSsidUsed = 1;
    }
  }
  KillTimer(kTimerConnecting1);
  ShowPanel(kViewSearch);
  UpdatePlayButtons();
  Redraw();
  SetTimer(kTimerConnecting0, 500);
  if (!ConnectReceiver()) return -1;
  KillTimer(kTimerConnecting0);
  KeepProfile();
  return 0;
}

int CKVinMainDlg::StartSearch() {
  if (m_choices.AutoWifi()) {
    KillTimer(kTimerConnecting0);
    Redraw();
    SetTimer(kTimerConnecting1, 500);
    const int joined = JoinReceiverNetwork();
    // The join's outcome comes back as the window's Wi-Fi notice, whose handler goes on with the
    // connect once this step (a timer's or a menu command's) has returned.
    PostMessage(bui::WM_COMMAND, kWifiNotice, joined);
    return 0;
  }
  KillTimer(kTimerConnecting1);
  return ConnectSelected();
}

void CKVinMainDlg::OnWifiNotice(intptr_t joined) {
  // Nothing on this PC manages its Wi-Fi: the switch cannot work, so the user is told once for
  // this notice and it is turned off as the menu turns it off (and kept off in the settings), so
  // later searches neither try nor ask again.
  if (joined == kJoinUnmanaged && m_choices.AutoWifi()) {
    ShowDialogText(kDialogWideMessage, kWarningTitleId, TranslateString(kNoWirelessManagerText));
    OnMenuCommand(kMenuAutoWifiConnect);
  }
  KillTimer(kTimerConnecting1);
  m_nConnectFrame[0] = 0;
  Redraw();
  ConnectSelected();
}

bool CKVinMainDlg::AfterLoginChecks(bool extended, bool pauseBeforeExtended) {
  const bool windowsXp = m_nOsCode >= 10 && m_nOsCode <= 12;
  if (windowsXp) {
    const auto* client = dynamic_cast<const CKVQZSClientEx*>(m_pClient.get());
    // The receiver takes the PC's sound, which on these systems needs the virtual devices.
    if (client && client->AudioMode() == 1 &&
        !(m_pAudioRouting && m_pAudioRouting->FindVirtualAudioDevices())) {
      ShowMessage(kInfoTitleId, kAudioSettingFailedText);
      ExitApp();
      return false;
    }
  }
  if (extended && m_extended && m_extended->chosen()) {
    // The receiver needs a moment after the login before the capture moves to another screen.
    if (pauseBeforeExtended) bui::PumpedSleep(kExtendedScreenPauseMs);
    OnSourceVirtualExtended();
  }
  return true;
}

void CKVinMainDlg::FinishLogin(const ReceiverRecord& record) {
  // The model decides the capture defaults, so it comes first.
  m_model.Apply(record, Selection());
  KeepProfile();
  SetCaptureMode();
  SetCursorSize(m_choices.CursorSize());
}

bool CKVinMainDlg::ConnectReceiver() {
  m_settings.ForgetChoice();
  if (!m_loginView) m_loginView = std::make_unique<LoginView>(*this);
  ReceiverLogin login(m_pClient.get(), Selection(), *m_loginView);
  LoginOutcome outcome =
      login.ConnectWithProfile(m_settings.Current().ServerIP, m_settings.Current().UserName,
                               m_settings.Current().LoginCode, m_receivers.Search());
  if (!outcome.discovered.empty()) {
    m_receivers.Replace(std::move(outcome.discovered));
  }
  if (!outcome.ok) {
    SetConnectResult(kConnectFailed);
    Redraw();
    return false;
  }
  Selection().deviceNameCopy = m_settings.Current().ProfileName;
  SetConnectResult(kConnectSucceeded);
  FinishLogin(outcome.record);
  const bool busy = DeviceBusy(m_pClient.get());
  if (!AfterLoginChecks(true, false)) return false;
  if (busy) {
    m_play.state.Set(PresentationState::kConnected);
  } else {
    StartPresentation(0);
  }
  ShowPanel(kViewPresentation);
  UpdatePlayButtons();
  Redraw();
  return true;
}

bool CKVinMainDlg::LoginReceiver(const char* address) {
  if (!m_loginView) m_loginView = std::make_unique<LoginView>(*this);
  ReceiverLogin login(m_pClient.get(), Selection(), *m_loginView);
  const LoginOutcome outcome = login.LoginReceiver(address);
  if (!outcome.ok) return false;
  ConnectionProfile& current = m_settings.Current();
  current.LoginCode = outcome.profile.loginCode;
  current.ProfileName = outcome.profile.profileName;
  current.ServerIP = outcome.profile.serverIp;
  current.UserName = outcome.profile.userName;
  FinishLogin(outcome.record);
  return true;
}

bool CKVinMainDlg::Reconnect() {
  if (m_receivers.Cancelled()) return false;
  Selection().builtInCode = 0;
  if (!LoginReceiver("0.0.0.0")) {
    m_bReconnectOffer = 1;
    m_bLinkBroken = 1;
    ShowPanel(kViewSearch);
    UpdatePlayButtons();
    Redraw();
    return false;
  }
  const bool busy = DeviceBusy(m_pClient.get());
  // A receiver busy with another sender gets no source switch: nothing is started on it.
  if (!AfterLoginChecks(!busy, true)) return false;
  if (busy) {
    m_play.state.Set(PresentationState::kConnected);
  } else {
    StartPresentation(0);
  }
  ShowPanel(kViewPresentation);
  UpdatePlayButtons();
  Redraw();
  return true;
}

int CKVinMainDlg::ConnectSelected() {
  m_bLinkBroken = 0;
  ShowPanel(kViewSearch);
  Redraw();
  SetTimer(kTimerConnecting0, 500);
  if (m_settings.Chosen()) {
    ConnectReceiver();
  } else {
    ConnectFromList();
  }
  KillTimer(kTimerConnecting0);
  if (m_receivers.Cancelled()) return 0;
  if (m_pClient && m_pClient->GetStatus() != QZSClient::kStatusDisconnected) return 1;
  m_bLinkBroken = 0;
  m_bReconnectOffer = 1;
  SetConnectResult(kConnectFailed);
  ShowPanel(kViewSearch);
  Redraw();
  BlitBackBuffer();
  return 0;
}

bool CKVinMainDlg::ConnectFromList() {
  if (!PickReceiver()) return false;
  if (const ReceiverRecord* picked = m_receivers.Picked())
    ::SelectReceiverEntry(*picked, Selection());
  if (!LoginReceiver(nullptr)) {
    m_bReconnectOffer = 1;
    m_bLinkBroken = 1;
    ShowPanel(kViewSearch);
    UpdatePlayButtons();
    if (m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
    return false;
  }
  m_play.state.Set(kStateMediaStoppedHere);
  const bool busy = DeviceBusy(m_pClient.get());
  if (!AfterLoginChecks(true, true)) return false;
  if (busy) {
    m_play.state.Set(PresentationState::kConnected);
  } else {
    StartPresentation(0);
  }
  ShowPanel(kViewPresentation);
  UpdatePlayButtons();
  if (m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
  return true;
}

bool CKVinMainDlg::PickReceiver() {
  const int found = FetchReceiverInfo();
  if (m_receivers.Cancelled()) return false;
  if (found == 1) return m_receivers.Pick(0);
  if (found == ReceiverSearch::kNoneAnswered) {
    Reconnect();
    return false;
  }
  // Cancelled, or another discovery owns this search.
  if (found <= 0) return false;
  std::vector<ReceiverEntry> chosen;
  int selected = 0;
  if (Dialogs().RunReceiverListDialog(m_receivers.Entries(), chosen, selected) != bui::IDCANCEL) {
    m_receivers.Keep(chosen);
    return m_receivers.Pick(selected);
  }
  if (!m_bReconnected) {
    m_bReconnected = 1;
    Reconnect();
  }
  return false;
}

bool CKVinMainDlg::IsRouterViewShown() {
  auto shown = [this](std::string_view name) {
    for (const auto& c : m_children)
      if (c->IsNamed(name)) return c->m_bVisible != 0;
    return false;
  };
  return shown("KVINMAIN_ROUTER_IMAGE") && !shown("KVINMAIN_RECONNECT_BUTTON");
}

void CKVinMainDlg::SetCaptureMode() {
  if (!m_pClient) return;
  CaptureModeInput input;
  input.jpegQuality = m_choices.JpegQuality();
  input.maxFps = m_choices.MaxFps();
  input.videoMode = m_play.videoMode != 0;
  if (settings()) input.encoding = ChosenEncoding(settings()->values());
  uint8_t captureLayer = m_choices.CaptureLayer() ? 1 : 0;
  const CaptureModeResult result =
      ::SetCaptureMode(*m_pClient, m_model.Flags(), input, captureLayer);
  m_choices.SetCaptureLayer(captureLayer != 0);
  RepositionTopBar(result.topBarOffset);
  SetCursorSize(m_choices.CursorSize());
}

void CKVinMainDlg::SetCursorSize(int size) {
  const int kept = m_choices.SetCursorSize(size);
  if (m_pClient) m_pClient->SetCursorScale(static_cast<double>(kept));
  WriteSetting(L"CursorSize", std::to_wstring(kept));
}

void CKVinMainDlg::KeepProfile() {
  // The connection stands either way; only the next start's quick connect misses it.
  if (!m_settings.SaveCurrent(m_bSsidUsed != 0))
    LogPrint(*m_pLogger, __FILE__, __LINE__, LogLevel::kError,
             "The connection profile was not saved");
}

void CKVinMainDlg::CollectDisplayModes() {
  m_landscapeModes = LandscapeModes(AttachedDisplayModes());
}

void CKVinMainDlg::ReturnToSearchView() {
  m_play.started = 0;
  m_bReconnectOffer = 1;
  m_play.state.Set(0);
  ShowPanel(kViewSearch);
  Redraw();
  if (m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
}

void CloseReconnectingWindows() {
  constexpr int kLeastPasses = 10;
  constexpr uint32_t kPassMs = 200;
  for (int pass = 1;; ++pass) {
    const bui::HWND found = bui::FindWindow(L"", L"Auto Reconnecting");
    if (found != nullptr) bui::SendMessage(found, bui::WM_CLOSE, 0, 0);
    // The closing dialogs finish on this thread's messages: the pause dispatches them.
    bui::PumpedSleep(kPassMs);
    if (found == nullptr && pass >= kLeastPasses) return;
  }
}

// The dialogs.

namespace {

// What the popup dialogs read of the receiver, from the client's receiver fields, and what
// they ask of the window's client (none before the window made one).
class SelectionDialogClient : public beamora::sender::ui::DialogClient {
 public:
  SelectionDialogClient(const ReceiverSelection& s, QZSClient* client) : s_(s), client_(client) {}
  std::string DeviceName8() const override { return s_.deviceName8; }
  std::string LoginCode8() const override { return s_.loginCode8; }
  std::wstring NetworkName() const override { return s_.networkName; }
  bool BuiltInCode() const override { return s_.builtInCode != 0; }
  bool IsBusy() const override { return client_ != nullptr && client_->IsBusy(); }
  int ForwardMessage(uint32_t id, const std::string& text, std::string& reply) override {
    reply.clear();
    return client_ != nullptr ? client_->ForwardMessage(id, text, reply) : -1;
  }
  void StopPlayImage() override {
    if (client_ != nullptr) client_->StopPlayImage();
  }

 private:
  const ReceiverSelection& s_;
  QZSClient* client_;
};

}  // namespace

void CKVinMainDlg::ShowMessage(bui::UINT titleId, bui::UINT textId) {
  SelectionDialogClient client(Selection(), Client());
  CKVCommonDlg dlg(kDialogMessage, &PopupHost(), m_hWnd);
  dlg.m_pClient = &client;
  dlg.m_strTitle = TranslateString(titleId);
  dlg.m_strMessage = TranslateString(textId);
  if (dlg.m_strTitle.empty() && dlg.m_strMessage.empty()) return;
  dlg.m_strFontFace = m_strFontFace;
  dlg.m_bLayered = m_bLayered;
  dlg.DoModal();
}

class CKVinMainDlg::PopupLoginDialogs : public LoginDialogs {
 public:
  explicit PopupLoginDialogs(CKVinMainDlg& window) : w_(window) {}
  bool RunLoginDialog(const std::wstring& deviceName, uint32_t& address, std::wstring& user,
                      std::wstring& code) override;
  int RunQuickConnectDialog(ConnectionProfile& chosen) override;
  int RunReceiverListDialog(const std::vector<ReceiverEntry>& entries,
                            std::vector<ReceiverEntry>& chosen, int& selected) override;

 private:
  CKVinMainDlg& w_;
};

std::unique_ptr<LoginDialogs> CKVinMainDlg::CreateLoginDialogs() {
  return std::make_unique<PopupLoginDialogs>(*this);
}

LoginDialogs& CKVinMainDlg::Dialogs() {
  if (!m_loginDialogs) m_loginDialogs = CreateLoginDialogs();
  return *m_loginDialogs;
}

bool CKVinMainDlg::PopupLoginDialogs::RunLoginDialog(const std::wstring&, uint32_t& address,
                                                     std::wstring& user, std::wstring& code) {
  SelectionDialogClient client(w_.Selection(), w_.Client());
  CKVCommonDlg dlg(kDialogLogin, &w_.PopupHost(), w_.m_hWnd);
  dlg.m_pClient = &client;
  dlg.m_dwIPAddress = address;
  dlg.m_strFontFace = w_.m_strFontFace;
  dlg.m_bLayered = w_.m_bLayered;
  if (dlg.DoModal() != bui::IDOK) return false;
  address = dlg.m_dwIPAddress;
  user = dlg.m_strUserName;
  code = dlg.Login()->LoginCode();
  return true;
}

int CKVinMainDlg::PopupLoginDialogs::RunQuickConnectDialog(ConnectionProfile& chosen) {
  SelectionDialogClient client(w_.Selection(), w_.Client());
  CKVCommonDlg dlg(kDialogQuickConnect, &w_.PopupHost(), w_.m_hWnd);
  dlg.m_pClient = &client;
  dlg.m_strFontFace = w_.m_strFontFace;
  auto& quick = static_cast<ui::QuickConnect&>(*dlg.Profiles());
  if (!quick.LoadFirst()) return -1;
  // The dialog offers the saved profile it will connect to: its network, address and user name
  // in the fields. Left at 0.0.0.0 the address would also keep the Connect button hidden.
  const ConnectionProfile& first = quick.Quick();
  dlg.m_strSsid = first.SSID;
  dlg.m_strUserName = first.UserName;
  if (const auto address = net::Ipv4FromText(base::WideToUtf8(first.ServerIP)))
    dlg.m_dwIPAddress = ::htonl(*address);
  dlg.m_bLayered = w_.m_bLayered;
  const int result = static_cast<int>(dlg.DoModal());
  if (result == bui::IDOK) chosen = quick.Quick();
  return result;
}

int CKVinMainDlg::PopupLoginDialogs::RunReceiverListDialog(
    const std::vector<ReceiverEntry>& entries, std::vector<ReceiverEntry>& chosen, int& selected) {
  SelectionDialogClient client(w_.Selection(), w_.Client());
  CKVCommonDlg dlg(kDialogReceiverList, &w_.PopupHost(), w_.m_hWnd);
  dlg.m_pClient = &client;
  dlg.m_strFontFace = w_.m_strFontFace;
  std::vector<ui::ReceiverList::Entry> rows;
  for (const ReceiverEntry& e : entries) rows.emplace_back(e.name, e.address);
  dlg.Receivers()->SetEntries(std::move(rows));
  dlg.m_bLayered = w_.m_bLayered;
  const int result = static_cast<int>(dlg.DoModal());
  chosen.clear();
  for (const auto& [name, address] : dlg.Receivers()->Entries()) chosen.push_back({name, address});
  selected = dlg.m_nSelected;
  return result;
}

}  // namespace beamora::sender
