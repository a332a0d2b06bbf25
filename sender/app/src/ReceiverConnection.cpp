// The connection steps of the main window. Every step that can wait on the network keeps the GUI
// thread dispatching its messages (the discovery and the login run on workers), so a step may
// find the window changed when it returns: the search left, the program ending.
#include "ReceiverConnection.h"

#include "CKVQZSClientEx.h"
#include "CaptureMode.h"
#include "ClientErrors.h"
#include "LogPrint.h"
#include "MainDlgIds.h"
#include "MainWindowEvents.h"
#include "MenuChoices.h"
#include "PresentationFields.h"
#include "ProfileSave.h"
#include "QZSClient.h"
#include "ReceiverModel.h"
#include "SenderSettings.h"
#include "SettingsAndProfiles.h"
#include "Translations.h"
#include "WifiJoin.h"
#include "beamora/base/Text.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::ConnectionProfile;

namespace {
constexpr bui::UINT kNoWirelessManagerText = 65320;
constexpr bui::UINT kAudioSettingFailedText = 65391;
constexpr uint32_t kExtendedScreenPauseMs = 2000;
constexpr unsigned kConnectingFrameMs = 500;

// Both status bytes: the real client gives them as one 16-bit value, others one per slot.
bool DeviceBusy(QZSClient* client) {
  if (client == nullptr) return false;
  int status[2] = {0, 0};
  client->GetDeviceStatus(status);
  return status[0] != 0 || status[1] != 0;
}
}  // namespace

// What the login steps ask of the window, answered by the connection's dialogs and host.
class LanReceiverConnection::LoginSteps : public LoginHost {
 public:
  explicit LoginSteps(LanReceiverConnection& connection) : c_(connection) {}
  bool RunLoginDialog(const std::wstring& deviceName, uint32_t& address, std::wstring& user,
                      std::wstring& code) override {
    return c_.Dialogs().RunLoginDialog(deviceName, address, user, code);
  }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    c_.host_.ShowMessage(titleId, textId);
  }
  void ShowClientError(int code) override { c_.host_.ShowClientError(code); }
  void ClearRebootExpected() override { c_.host_.ClearRebootExpected(); }

 private:
  LanReceiverConnection& c_;
};

LanReceiverConnection::LanReceiverConnection(ConnectionHost& host)
    : host_(host), loginSteps_(std::make_unique<LoginSteps>(*this)) {}

LanReceiverConnection::~LanReceiverConnection() = default;

ReceiverSelection& LanReceiverConnection::Selection() {
  if (auto* client = dynamic_cast<CKVQZSClientEx*>(host_.Client())) return client->Selection();
  return ownSelection_;
}

void LanReceiverConnection::CancelSearch() { receivers_.Cancel(); }

int LanReceiverConnection::FetchReceiverInfo() { return receivers_.Fetch(host_.Client()); }

void LanReceiverConnection::QueryReceiverInfo(
    std::vector<std::pair<std::wstring, std::string>>& servers) {
  receivers_.Query(host_.Client(), servers);
}

std::unique_ptr<LoginDialogs> LanReceiverConnection::CreateLoginDialogs() {
  return host_.CreateLoginDialogs();
}

LoginDialogs& LanReceiverConnection::Dialogs() {
  if (!dialogs_) dialogs_ = CreateLoginDialogs();
  return *dialogs_;
}

int LanReceiverConnection::QuickConnect() {
  ConnectionProfile chosen;
  const int result = Dialogs().RunQuickConnectDialog(chosen);
  if (result == -1) return -1;
  if (result != bui::IDOK) {
    host_.ClearRebootExpected();
    return -1;
  }
  SettingsAndProfiles& settings = host_.SettingsProfiles();
  settings.Choose(chosen);
  ssidUsed_ = false;
  if (host_.Choices().AutoWifi() && !chosen.SSID.empty() && chosen.SSID != kExistingNetwork) {
    if (JoinReceiverNetwork() == kJoinUnmanaged) {
      host_.ShowDialogText(DialogKind::kWideMessage, kWarningTitleId,
                           TranslateString(kNoWirelessManagerText));
      // Off as the menu turns it off: kept in the settings, so the next start does not try.
      host_.TurnAutoWifiOff();
    } else {
      ssidUsed_ = true;
    }
  }
  host_.KillTimer(kTimerConnecting1);
  host_.ShowPanel(kViewSearch);
  host_.UpdatePlayButtons();
  host_.Redraw();
  host_.StartTimer(kTimerConnecting0, kConnectingFrameMs);
  if (!ConnectReceiver()) return -1;
  host_.KillTimer(kTimerConnecting0);
  KeepProfile();
  return 0;
}

int LanReceiverConnection::StartSearch() {
  if (host_.Choices().AutoWifi()) {
    host_.KillTimer(kTimerConnecting0);
    host_.Redraw();
    host_.StartTimer(kTimerConnecting1, kConnectingFrameMs);
    // The join's outcome comes back as the window's Wi-Fi notice, whose handler goes on with the
    // connect once this step (a timer's or a menu command's) has returned.
    host_.PostWifiNotice(JoinReceiverNetwork());
    return 0;
  }
  host_.KillTimer(kTimerConnecting1);
  return ConnectSelected();
}

void LanReceiverConnection::OnWifiNotice(intptr_t joined) {
  // Nothing on this PC manages its Wi-Fi: the switch cannot work, so the user is told once for
  // this notice and it is turned off as the menu turns it off (and kept off in the settings), so
  // later searches neither try nor ask again.
  if (joined == kJoinUnmanaged && host_.Choices().AutoWifi()) {
    host_.ShowDialogText(DialogKind::kWideMessage, kWarningTitleId,
                         TranslateString(kNoWirelessManagerText));
    host_.TurnAutoWifiOff();
  }
  host_.KillTimer(kTimerConnecting1);
  host_.ResetConnectingFrame();
  host_.Redraw();
  ConnectSelected();
}

bool LanReceiverConnection::AfterLoginChecks(bool extended, bool pauseBeforeExtended) {
  const int os = host_.OsCode();
  const bool windowsXp = os >= 10 && os <= 12;
  // The receiver takes the PC's sound, which on these systems needs the virtual devices.
  if (windowsXp && !host_.ReceiverSoundReady()) {
    host_.ShowMessage(kInfoTitleId, kAudioSettingFailedText);
    host_.ExitApp();
    return false;
  }
  if (extended && host_.ExtendedScreenChosen()) {
    // The receiver needs a moment after the login before the capture moves to another screen.
    if (pauseBeforeExtended) bui::PumpedSleep(kExtendedScreenPauseMs);
    host_.SwitchToExtendedScreen();
  }
  return true;
}

void LanReceiverConnection::PresentUnlessBusy(bool busy) {
  if (busy) {
    host_.PlayFields().MarkConnected();
  } else {
    host_.StartPresentation(0);
  }
  host_.ShowPanel(kViewPresentation);
  host_.UpdatePlayButtons();
}

void LanReceiverConnection::FinishLogin(const ReceiverRecord& record) {
  // The model decides the capture defaults, so it comes first.
  host_.Model().Apply(record, Selection());
  KeepProfile();
  SetCaptureMode();
  SetCursorSize(host_.Choices().CursorSize());
}

bool LanReceiverConnection::ConnectReceiver() {
  SettingsAndProfiles& settings = host_.SettingsProfiles();
  settings.ForgetChoice();
  ReceiverLogin login(host_.Client(), Selection(), *loginSteps_);
  LoginOutcome outcome =
      login.ConnectWithProfile(settings.Current().ServerIP, settings.Current().UserName,
                               settings.Current().LoginCode, receivers_.Search());
  if (!outcome.discovered.empty()) {
    receivers_.Replace(std::move(outcome.discovered));
  }
  if (!outcome.ok) {
    host_.SetConnectResult(kConnectFailed);
    host_.Redraw();
    return false;
  }
  Selection().deviceNameCopy = settings.Current().ProfileName;
  host_.SetConnectResult(kConnectSucceeded);
  FinishLogin(outcome.record);
  const bool busy = DeviceBusy(host_.Client());
  if (!AfterLoginChecks(true, false)) return false;
  PresentUnlessBusy(busy);
  host_.Redraw();
  return true;
}

bool LanReceiverConnection::LoginReceiver(const char* address) {
  ReceiverLogin login(host_.Client(), Selection(), *loginSteps_);
  const LoginOutcome outcome = login.LoginReceiver(address);
  if (!outcome.ok) return false;
  ConnectionProfile& current = host_.SettingsProfiles().Current();
  current.LoginCode = outcome.profile.loginCode;
  current.ProfileName = outcome.profile.profileName;
  current.ServerIP = outcome.profile.serverIp;
  current.UserName = outcome.profile.userName;
  FinishLogin(outcome.record);
  return true;
}

bool LanReceiverConnection::Reconnect() {
  if (receivers_.Cancelled()) return false;
  Selection().builtInCode = 0;
  if (!LoginReceiver("0.0.0.0")) {
    host_.OfferReconnect();
    host_.ShowLinkBroken(true);
    host_.ShowPanel(kViewSearch);
    host_.UpdatePlayButtons();
    host_.Redraw();
    return false;
  }
  const bool busy = DeviceBusy(host_.Client());
  // A receiver busy with another sender gets no source switch: nothing is started on it.
  if (!AfterLoginChecks(!busy, true)) return false;
  PresentUnlessBusy(busy);
  host_.Redraw();
  return true;
}

int LanReceiverConnection::ConnectSelected() {
  host_.ShowLinkBroken(false);
  host_.ShowPanel(kViewSearch);
  host_.Redraw();
  host_.StartTimer(kTimerConnecting0, kConnectingFrameMs);
  if (host_.SettingsProfiles().Chosen()) {
    ConnectReceiver();
  } else {
    ConnectFromList();
  }
  host_.KillTimer(kTimerConnecting0);
  if (receivers_.Cancelled()) return 0;
  QZSClient* client = host_.Client();
  if (client && client->GetStatus() != QZSClient::kStatusDisconnected) return 1;
  host_.ShowLinkBroken(false);
  host_.OfferReconnect();
  host_.SetConnectResult(kConnectFailed);
  host_.ShowPanel(kViewSearch);
  host_.Redraw();
  host_.BlitBackBuffer();
  return 0;
}

bool LanReceiverConnection::ConnectFromList() {
  if (!PickReceiver()) return false;
  if (const ReceiverRecord* picked = receivers_.Picked())
    ::SelectReceiverEntry(*picked, Selection());
  if (!LoginReceiver(nullptr)) {
    host_.OfferReconnect();
    host_.ShowLinkBroken(true);
    host_.ShowPanel(kViewSearch);
    host_.UpdatePlayButtons();
    host_.Invalidate();
    return false;
  }
  host_.PlayFields().MarkLoggedIn();
  const bool busy = DeviceBusy(host_.Client());
  if (!AfterLoginChecks(true, true)) return false;
  PresentUnlessBusy(busy);
  host_.Invalidate();
  return true;
}

bool LanReceiverConnection::PickReceiver() {
  const int found = FetchReceiverInfo();
  if (receivers_.Cancelled()) return false;
  if (found == 1) return receivers_.Pick(0);
  if (found == ReceiverSearch::kNoneAnswered) {
    Reconnect();
    return false;
  }
  // Cancelled, or another discovery owns this search.
  if (found <= 0) return false;
  std::vector<ReceiverEntry> chosen;
  int selected = 0;
  if (Dialogs().RunReceiverListDialog(receivers_.Entries(), chosen, selected) != bui::IDCANCEL) {
    receivers_.Keep(chosen);
    return receivers_.Pick(selected);
  }
  if (!reconnected_) {
    reconnected_ = true;
    Reconnect();
  }
  return false;
}

void LanReceiverConnection::ReturnToSearchView() {
  host_.PlayFields().MarkDisconnected();
  host_.OfferReconnect();
  host_.ShowPanel(kViewSearch);
  host_.Redraw();
  host_.Invalidate();
}

void LanReceiverConnection::SetCaptureMode() {
  QZSClient* client = host_.Client();
  if (!client) return;
  MenuChoices& choices = host_.Choices();
  CaptureModeInput input;
  input.jpegQuality = choices.JpegQuality();
  input.maxFps = choices.MaxFps();
  input.videoMode = host_.PlayFields().videoMode();
  if (SenderSettings* settings = host_.SettingsProfiles().Settings())
    input.encoding = ChosenEncoding(settings->values());
  uint8_t captureLayer = choices.CaptureLayer() ? 1 : 0;
  const CaptureModeResult result =
      ::SetCaptureMode(*client, host_.Model().Flags(), input, captureLayer);
  choices.SetCaptureLayer(captureLayer != 0);
  host_.RepositionTopBar(result.topBarOffset);
  SetCursorSize(choices.CursorSize());
}

void LanReceiverConnection::SetCursorSize(int size) {
  const int kept = host_.Choices().SetCursorSize(size);
  if (QZSClient* client = host_.Client()) client->SetCursorScale(static_cast<double>(kept));
  host_.WriteSetting(L"CursorSize", std::to_wstring(kept));
}

void LanReceiverConnection::KeepProfile() {
  // The connection stands either way; only the next start's quick connect misses it.
  if (!host_.SettingsProfiles().SaveCurrent(ssidUsed_) && host_.Log() != nullptr)
    LogPrint(*host_.Log(), __FILE__, __LINE__, LogLevel::kError,
             "The connection profile was not saved");
}

void LanReceiverConnection::TakeSearchSettings() {
  SenderSettings* settings = host_.SettingsProfiles().Settings();
  if (!settings) return;
  const SenderSettingsValues& v = settings->values();
  host_.Choices().Take(v);
  host_.PlayFields().TakeSettings(v.speedyMode, v.audioRefreshFreq, v.audioRefreshSec);
}

WifiJoin& LanReceiverConnection::Wifi() {
  if (!wifiHost_) wifiHost_ = host_.CreateWifiHost();
  if (!wifi_) wifi_ = std::make_unique<WifiJoin>(*wifiHost_, host_.Log());
  return *wifi_;
}

void LanReceiverConnection::RestoreWifi() {
  if (wifi_) wifi_->Restore();
}

int LanReceiverConnection::JoinReceiverNetwork() {
  // With a chosen profile the receiver's own network is joined; otherwise the user picks one.
  const SettingsAndProfiles& settings = host_.SettingsProfiles();
  std::string ssid, key;
  if (const auto& chosen = settings.Current(); settings.Chosen() && !chosen.SSID.empty()) {
    ssid = beamora::base::WideToUtf8(chosen.SSID);
    key = beamora::base::WideToUtf8(chosen.WPAKey);
  }
  return Wifi().Join(ssid, key);
}

}  // namespace beamora::sender
