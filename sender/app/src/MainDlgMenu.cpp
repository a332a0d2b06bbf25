// The main window's settings menu and its commands: the menu built from the window's state, and
// one handler per menu id. Most handlers flip one setting, write it at once and restart a running
// presentation so that it takes effect. GUI thread.
#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CGradientMenu.h"
#include "CKVCommonDlg.h"
#include "CTVExpandDlg.h"
#include "DialogClient.h"
#include "DialogHost.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "ProfileSave.h"
#include "QZSClient.h"
#include "SenderSettings.h"
#include "SettingsMenu.h"
#include "Translations.h"
#include "WifiJoin.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Process.h"
#include "beamora/base/Text.h"
#include "beamora/desktop/OpenUrl.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CGradientMenu;
using beamora::sender::ui::CKVCommonDlg;

namespace {

constexpr int kMenuSideBarWidth = 20;
constexpr int kMenuItemHeight = 24;
constexpr bui::COLORREF kMenuTop = 0xFFFFFF, kMenuBottom = 0xFF8080, kMenuTitle = 0xFFFFFF;
constexpr bui::UINT kBandwidthText = 65360;
constexpr bui::UINT kRebootText = 65390;
constexpr bui::UINT kHideWithCaptureText = 65317;
constexpr bui::UINT kCaptureWhileHiddenText = 65316;
constexpr bui::UINT kCaptureInfoText = 65315;
constexpr int kJpegNormal = 65;
constexpr int kJpegBest = 85;

std::wstring Format(const std::wstring& text, const std::wstring& with) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'%' && i + 1 < text.size() && text[i + 1] == L's') {
      out += with;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The user's desktop folder: XDG_DESKTOP_DIR, else ~/Desktop.
std::string DesktopFolder() {
  if (const char* dir = std::getenv("XDG_DESKTOP_DIR"); dir != nullptr && *dir != '\0') return dir;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/Desktop";
}

// The wait after the receiver took its Wi-Fi client settings and was told to reboot: then the
// program logs out and ends (timer 212).
constexpr bui::UINT kExitAfterWifiMs = 20000;

// What the AP-client dialog asks of the window.
class MenuDialogHost : public beamora::sender::ui::DialogHost {
 public:
  explicit MenuDialogHost(CKVinMainDlg& window) : window_(window) {}
  std::wstring TranslateWide(const std::wstring& english) override {
    return ::TranslateWide(english);
  }
  bool IsRalvexEdition() const override { return false; }
  void StartReceiverQueryTimer() override {
    window_.SetTimer(kTimerExitAfterWifi, kExitAfterWifiMs);
  }
  void OnConfiguredReceiver() override {
    applied = true;
    window_.OnApClientConfigured();
  }
  void StoreReceiverWifiKey(const std::string& key) override {
    window_.SaveWifiCredentials(beamora::base::Utf8ToWide(key));
  }
  // The receiver has left its own network for the home router, so the connection this program
  // added to reach that network (it carries the receiver's name) is of no use any more. The
  // fixed profile name of the call stands for exactly that one; a connection of the user's is
  // never removed, whatever its name.
  void DeleteFixProfile(const std::string& receiver_name, const std::string&) override {
    ForgetReceiverNetwork(receiver_name);
  }
  bool applied = false;

 private:
  CKVinMainDlg& window_;
};

// The receiver as the AP-client dialog talks to it: through the window's client.
class MenuDialogClient : public beamora::sender::ui::DialogClient {
 public:
  MenuDialogClient(QZSClient* client, const ReceiverSelection& s) : client_(client), s_(s) {}
  std::string DeviceName8() const override { return s_.deviceName8; }
  std::string LoginCode8() const override { return s_.loginCode8; }
  std::wstring NetworkName() const override { return s_.networkName; }
  bool BuiltInCode() const override { return s_.builtInCode != 0; }
  bool IsBusy() const override { return client_ != nullptr && client_->IsBusy(); }
  int ForwardMessage(uint32_t id, const std::string& text, std::string& reply) override {
    return client_ != nullptr ? client_->ForwardMessage(id, text, reply) : -1;
  }
  void StopPlayImage() override {
    if (client_ != nullptr) client_->StopPlayImage();
  }

 private:
  QZSClient* client_;
  const ReceiverSelection& s_;
};

}  // namespace

SettingsMenuState CKVinMainDlg::MenuState() {
  SettingsMenuState s;
  s.clientState = GetClientState();
  for (int i = 0; i < 5; ++i) s.menuBytes[i] = m_model.Flags().menu[i];
  s.osCode = os_code();
  if (settings()) {
    const SenderSettingsValues& v = settings()->values();
    s.encodingDiffJpg = v.encodingDiffJpg;
    s.encodingH264 = v.encodingH264;
    s.encodingAuto = v.encodingAuto;
    s.bestQuality = v.bestQuality;
    s.autoPower = v.autoPowerManager;
    s.resolutionMode = v.resolutionMode;
  }
  s.h264Supported = m_pClient && m_pClient->IsH264Supported();
  s.extendedScreen = m_extended && m_extended->active();
  s.virtualDisplayAvailable = m_extended && m_extended->Available();
  s.routerViewShown = IsRouterViewShown();
  m_choices.Fill(s);
  s.videoMode = m_play.videoMode != 0;
  s.hiddenUI = m_play.hiddenInterface != 0;
  // The state word's repeat bit is rewritten by every play-state change; this flag is not.
  s.repeat = m_play.repeat;
  const std::wstring code = Connection().Selection().loginCode;
  s.loginCodeToShow = !code.empty() && !beamora::base::IsBuiltInLoginCode(code);
  return s;
}

void CKVinMainDlg::ShowPopupMenu() {
  // A presentation start is running: its end decides what the menu would offer.
  if (m_play.actionBusy) return;
  bui::POINT origin{244, 15};
  bui::ClientToScreen(m_hWnd, &origin);
  bool clearExtended = false;
  bui::HMENU menu = BuildSettingsMenu(MenuState(), &clearExtended);
  if (clearExtended && m_extended) m_extended->SetActive(false);
  CGradientMenu popup(kMenuSideBarWidth, 0);
  popup.Attach(menu);
  popup.m_clrTop = kMenuTop;
  popup.m_clrBottom = kMenuBottom;
  popup.m_clrTitle = kMenuTitle;
  popup.m_nItemHeight = kMenuItemHeight;
  if (m_bLayered) popup.m_dwLayeredStyle = CGradientMenu::kLayered;
  {
    CGradientMenu::MenuOpenScope open;
    popup.TrackPopup(m_hWnd, origin.x, origin.y, nullptr);
  }
  popup.Detach();
  bui::DestroyMenu(menu);
}

int CKVinMainDlg::PresentingPosition() {
  if (!m_pClient || m_pClient->GetStatus() != QZSClient::kStatusPresenting) return -1;
  const uint8_t position = m_pClient->GetPlayPosition();
  return position == QZSClient::kFullScreenPosition ? 0 : position;
}

bool CKVinMainDlg::OnMenuCommand(unsigned id) {
  switch (id) {
    case kMenuShowLoginCode: {
      const std::wstring code = Connection().Selection().loginCode;
      if (code.empty() || beamora::base::IsBuiltInLoginCode(code)) break;
      ShowLoginCodeWindow(code);
      SetTimer(kTimerOnScreenClose, 10000);
      break;
    }
    case kMenuRemoteBoxManagement:
    case kMenuRemoteControl: {
      const std::string address = beamora::net::Ipv4ToText(ntohl(Connection().Selection().address));
      OpenAddressOrTell("http://" + address + (id == kMenuRemoteControl ? "/remote" : ""));
      break;
    }
    case kMenuSearchRemoteBox:
      OnSearchRemoteBox();
      break;
    case kMenuResolutionLarge:
    case kMenuResolutionMiddle:
    case kMenuResolutionSmall: {
      // The display size reaches the client only here: a busy client would drop it while the
      // menu showed the new size, so the choice is refused whole.
      if (m_pClient && m_pClient->IsBusy()) break;
      if (id == kMenuResolutionLarge)
        ShowDialogText(kDialogMessage, kWarningTitleId, TranslateString(kBandwidthText));
      // The numbering the settings loader gives the stored names.
      const int mode = id == kMenuResolutionLarge ? 3 : id == kMenuResolutionMiddle ? 2 : 1;
      if (settings()) {
        settings()->values().resolutionMode = mode;
        WriteSetting(L"ResolutionMode", id == kMenuResolutionLarge    ? L"Large"
                                        : id == kMenuResolutionMiddle ? L"Middle"
                                                                      : L"Small");
      }
      ApplyResolutionMode();
      break;
    }
    case kMenuApClientSetup:
      OnApClientSetup();
      break;
    case kMenuSaveProfileAs:
      OnSaveProfileAs();
      break;
    case kMenuManageProfile:
      OnManageProfile();
      break;
    case kMenuTvOffsetCompensation:
      OnTvOffsetCompensation();
      break;
    case kMenuQualityNormal:
    case kMenuQualityBest:
      if (id == kMenuQualityBest) {
        ShowDialogText(kDialogMessage, kWarningTitleId, TranslateString(kBandwidthText));
      }
      SetQuality(id == kMenuQualityBest);
      break;
    case kMenuSpeedyMode:
      ToggleSpeedyMode();
      break;
    case kMenuSourceMainScreen:
      OnSourceMainScreen();
      break;
    case kMenuSourceVirtualExtended:
      OnSourceVirtualExtended();
      break;
    case kMenuAutoWifiConnect:
      m_choices.SetAutoWifi(!m_choices.AutoWifi());
      WriteMenuSetting(L"AutoWifi", m_choices.AutoWifi());
      break;
    case kMenuAutoPowerManagement: {
      const bool on = settings() && settings()->values().autoPowerManager;
      // The setting first: applying the scheme holds only while it is on.
      if (settings()) settings()->values().autoPowerManager = !on;
      WriteMenuSetting(L"AutoPowerManager", !on);
      if (on) {
        RestorePowerScheme();
      } else {
        ApplyPowerScheme();
      }
      break;
    }
    case kMenuHideUI:
      OnHideUI();
      break;
    case kMenuAdvancedScreenCapture:
      OnAdvancedScreenCapture();
      break;
    case kMenuRepeat:
      ToggleRepeat();
      break;
    case kMenuMakeToken:
      OnMakeToken();
      break;
    case kMenuCopyToDesktop:
      beamora::base::StartDetached(
          {program_folder() + "/fobwriter", "CopyDeskTop@" + DesktopFolder()});
      break;
    case kMenuAbout:
      OnAbout();
      break;
    case kMenuCheckForUpdates:
      OnCheckForUpdates();
      break;
    case kMenuFirmwareUpdate:
      UpgradeReceiverFirmware();
      break;
    case kMenuExit:
      ExitApp();
      break;
    case kMenuCursorSize1:
    case kMenuCursorSize2:
    case kMenuCursorSize3:
    case kMenuCursorSize4:
      Connection().SetCursorSize(static_cast<int>(id - kMenuCursorSize1) + 1);
      break;
    case kMenuEncodingDiffJpg:
    case kMenuEncodingH264:
    case kMenuEncodingAuto:
      SetEncoding(id);
      break;
    default:
      return false;
  }
  return true;
}

void CKVinMainDlg::WriteMenuSetting(const wchar_t* key, bool on) {
  WriteSetting(key, on ? L"true" : L"false");
}

int CKVinMainDlg::ShowDialogText(int kind, bui::UINT titleId, const std::wstring& text) {
  CKVCommonDlg dlg(kind, &PopupHost(), m_hWnd);
  dlg.m_strTitle = TranslateString(titleId);
  dlg.m_strMessage = text;
  dlg.m_strFontFace = m_strFontFace;
  dlg.m_bLayered = m_bLayered;
  return static_cast<int>(dlg.DoModal());
}

int CKVinMainDlg::OpenAddress(const std::string& url) {
  // xdg-open without a browser to start says so within moments; the bar keeps drawing meanwhile.
  return beamora::desktop::OpenUrlChecked(url, kBrowserStartWaitMs,
                                          [] { bui::PumpTimerAndPaintMessages(); });
}

bool CKVinMainDlg::OpenAddressOrTell(const std::string& url) {
  if (OpenAddress(url) == 0) return true;
  // Nothing would show otherwise: the user learns that no browser came, and where to go.
  ShowDialogText(kDialogMessage, kWarningTitleId,
                 TranslateWide(L"No web browser could be started to open this address:") + L"\n" +
                     beamora::base::Utf8ToWide(url));
  return false;
}

void CKVinMainDlg::OnSearchRemoteBox() {
  // A new search starts clean: no reconnect offer, no broken link on the picture.
  m_bReconnectOffer = 0;
  m_bLinkBroken = 0;
  if (!Disconnect()) return;
  m_bStreamingView = 0;
  KillTimer(kTimerConnecting0);
  m_nConnectFrame[1] = 0;
  SetTimer(kTimerConnecting1, 500);
  ShowPanel(kViewSearch);
  Redraw();
  ReceiverSelection& s = Connection().Selection();
  s.deviceName.clear();
  s.deviceName8.clear();
  s.userName.clear();
  s.userName8.clear();
  s.loginCode.clear();
  s.loginCode8.clear();
  if (Connection().QuickConnect() == -1) Connection().StartSearch();
}

void CKVinMainDlg::SetQuality(bool best) {
  // A busy client would drop the stop and the start and answer as if it had done them. The
  // choice is still kept: every start hands the stored quality to the client again.
  const bool busy = m_pClient && m_pClient->IsBusy();
  const int position = busy ? -1 : PresentingPosition();
  if (m_pClient && !busy) {
    m_pClient->StopPlayImage();
    m_pClient->SetJpegQuality(best ? kJpegBest : kJpegNormal);
  }
  m_choices.SetJpegQuality(best ? kJpegBest : kJpegNormal);
  if (settings()) {
    WriteSetting(L"JpegQuality", best ? L"85" : L"65");
    settings()->values().bestQuality = best;
    settings()->values().jpegQuality = m_choices.JpegQuality();
  }
  if (position >= 0 && m_pClient) {
    m_pClient->StartPlayImage(position == 0 ? QZSClient::kFullScreenPosition
                                            : static_cast<uint8_t>(position));
  }
}

void CKVinMainDlg::SetEncoding(unsigned id) {
  if (settings()) {
    SenderSettingsValues& v = settings()->values();
    v.encodingDiffJpg = id == kMenuEncodingDiffJpg;
    v.encodingH264 = id == kMenuEncodingH264;
    v.encodingAuto = id == kMenuEncodingAuto;
    // "0" is the automatic choice, as a new user's file has it.
    WriteSetting(L"EncodingMode", id == kMenuEncodingDiffJpg ? L"1"
                                  : id == kMenuEncodingH264  ? L"2"
                                                             : L"0");
  }
  // The mode is kept either way and read again at the next start; a busy client would only drop
  // the restart.
  if (m_pClient && m_pClient->IsBusy()) return;
  const int position = PresentingPosition();
  if (position < 0) return;
  m_pClient->StopPlayImage();
  StartPresentation(position);
}

void CKVinMainDlg::ApplyResolutionMode() {
  if (!m_pClient || m_pClient->IsBusy()) return;
  const int position = PresentingPosition();
  m_pClient->StopPlayImage();
  if (!m_landscapeModes.empty()) {
    // Large, Middle and Small: the largest, middle and smallest landscape mode of the display.
    const int mode = settings() ? settings()->values().resolutionMode : 2;
    auto it = m_landscapeModes.begin();
    if (mode == 3) {
      it = std::prev(m_landscapeModes.end());
    } else if (mode == 2) {
      std::advance(it, (m_landscapeModes.size() - 1) / 2);
    }
    const bool compositionOff = settings() && settings()->values().compositionOff;
    m_pClient->SetClientDisplay(it->first, it->second, compositionOff, false, true);
  }
  if (position >= 0) {
    m_pClient->StartPlayImage(position == 0 ? QZSClient::kFullScreenPosition
                                            : static_cast<uint8_t>(position));
  }
}

void CKVinMainDlg::OnApClientSetup() {
  MenuDialogHost host(*this);
  MenuDialogClient client(m_pClient.get(), Connection().Selection());
  CKVCommonDlg dlg(kDialogApClient, &host, m_hWnd);
  dlg.m_pClient = &client;
  dlg.m_strFontFace = m_strFontFace;
  dlg.m_bLayered = m_bLayered;
  dlg.DoModal();
  if (host.applied) {
    Events().state().rebootExpected = 1;
    KillTimer(kTimerSignal);
    CloseLoginCodeWindow();
  } else {
    Events().state().rebootExpected = 0;
  }
}

void CKVinMainDlg::OnApClientConfigured() {
  const std::wstring name = L"Beamora Sender";
  ShowDialogText(kDialogMessage, kInfoTitleId, Format(TranslateString(kRebootText), name));
  std::error_code ec;
  std::filesystem::remove(ProfileFilePath(), ec);
  Redraw();
  if (m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
  ShowWindow(bui::SW_HIDE);
}

void CKVinMainDlg::OnTvOffsetCompensation() {
  m_play.actionBusy = true;
  for (;;) {
    const SenderSettingsValues* v = settings() ? &settings()->values() : nullptr;
    int width = v ? v->tvExpandWidth : 0, height = v ? v->tvExpandHeight : 0;
    if (!RunTvExpandDialog(width, height)) break;
    // The offset reaches the client only here: while it is busy the apply is refused and the
    // dialog opens again with the offsets still in force.
    if (m_pClient && m_pClient->IsBusy()) continue;
    if (settings()) {
      settings()->values().tvExpandWidth = width;
      settings()->values().tvExpandHeight = height;
      WriteSetting(L"TVExpandWidth", std::to_wstring(width));
      WriteSetting(L"TVExpandHeight", std::to_wstring(height));
    }
    const int position = PresentingPosition();
    if (position >= 0) {
      StopPresentation();
      ShowPanel(kViewPresentation);
      Redraw();
    }
    if (!m_pClient) continue;
    m_pClient->SetDeOverscanOffset(width, height);
    if (position >= 0) {
      // The receiver enlarges only JPEG pictures: an offset rules H.264 out.
      const bool h264 = settings() && settings()->values().encodingH264;
      // Started as the play button starts it, and the view shown again once the start has
      // answered: the state word and the buttons follow the presentation, not the stop above.
      Actions().StartPresentation(position, width == 0 && height == 0 && h264
                                                ? QZSClient::kCodingH264
                                                : QZSClient::kCodingJpeg);
      m_play.actionBusy = true;
      ShowPanel(kViewPresentation);
      UpdatePlayButtons();
      Redraw();
      if (m_hWnd) bui::InvalidateRect(m_hWnd, nullptr, true);
    }
  }
  m_play.actionBusy = false;
}

bool CKVinMainDlg::RunTvExpandDialog(int& width, int& height) {
  beamora::sender::ui::CTVExpandDlg dlg(&PopupHost(), m_hWnd);
  dlg.m_nHorzValue = width;
  dlg.m_nVertValue = height;
  if (dlg.DoModal() != bui::IDOK) return false;
  width = dlg.m_nHorzValue;
  height = dlg.m_nVertValue;
  return true;
}

namespace {

// The display-switch flag for as long as a source switch runs: the display changes it makes are
// the switch's own, and restarting the presentation for each of them would fight the switch.
class DisplaySwitchScope {
 public:
  explicit DisplaySwitchScope(uint8_t& flag) : flag_(flag) { flag_ = 1; }
  ~DisplaySwitchScope() { flag_ = 0; }
  DisplaySwitchScope(const DisplaySwitchScope&) = delete;
  DisplaySwitchScope& operator=(const DisplaySwitchScope&) = delete;

 private:
  uint8_t& flag_;
};

}  // namespace

void CKVinMainDlg::OnSourceMainScreen() {
  // A busy client would drop the restart and leave the receiver showing the other screen.
  if (!m_extended || !m_extended->active() || (m_pClient && m_pClient->IsBusy())) return;
  const DisplaySwitchScope switching(m_bDisplaySwitch);
  const int cx = bui::GetSystemMetrics(bui::SM_CXSCREEN);
  const int cy = bui::GetSystemMetrics(bui::SM_CYSCREEN);
  const int x = (cx - kTopStripWidth) / 2, y = (cy - kTopStripHeight) / 3;
  MoveWindow(bui::RECT{x, y, x + kMainWidth, y + kMainHeight});
  m_extended->Stop();
  m_extended->SetActive(false);
  const int position = PresentingPosition();
  if (position >= 0) {
    StopPresentation();
    StartPresentation(position);
  }
  Redraw();
  WriteSetting(L"ProjectMode", L"0");
}

void CKVinMainDlg::OnSourceVirtualExtended() {
  if (m_pClient && m_pClient->IsBusy()) return;
  const DisplaySwitchScope switching(m_bDisplaySwitch);
  if (!m_extended || !m_extended->Check()) return;
  if (!m_extended->Start()) return;
  m_extended->SetActive(true);
  const int position = PresentingPosition();
  if (position >= 0) {
    StopPresentation();
    StartPresentation(position);
  }
  Redraw();
  WriteSetting(L"ProjectMode", L"1");
}

void CKVinMainDlg::OnHideUI() {
  if (m_play.hiddenInterface) {
    RemoveLayered();
    m_play.hiddenInterface = false;
    WriteSetting(L"UIVisible", L"false");
    return;
  }
  if (m_choices.CaptureLayer()) {
    if (ShowDialogText(kDialogQuestion, kWarningTitleId, TranslateString(kHideWithCaptureText)) !=
        bui::IDOK)
      return;
    RestartWithoutCaptureLayer();
    m_choices.SetCaptureLayer(false);
    WriteSetting(L"CapLayer", L"false");
  }
  if (PresentingPosition() >= 0) MakeLayered();
  m_play.hiddenInterface = true;
  WriteSetting(L"UIVisible", L"true");
}

void CKVinMainDlg::OnAdvancedScreenCapture() {
  const bool on = !m_choices.CaptureLayer();
  if (on && m_play.hiddenInterface) {
    if (ShowDialogText(kDialogQuestion, kWarningTitleId,
                       TranslateString(kCaptureWhileHiddenText)) != bui::IDOK)
      return;
    RemoveLayered();
    m_play.hiddenInterface = 0;
  }
  if (on) ShowDialogText(kDialogMessage, kInfoTitleId, TranslateString(kCaptureInfoText));
  m_choices.SetCaptureLayer(on);
  WriteMenuSetting(L"EnableASC", on);
  if (on) {
    RestartWithCaptureLayer();
  } else {
    RestartWithoutCaptureLayer();
  }
}

void CKVinMainDlg::OnSysCommand(bui::UINT id) {
  switch (id & 0xFFF0) {
    case bui::SC_CLOSE:
      ExitApp();
      break;
    case bui::SC_MINIMIZE:
      m_bMinimized = 1;
      CDialog::WindowProc(bui::WM_SYSCOMMAND, id, 0);
      break;
    case bui::SC_RESTORE:
      CDialog::WindowProc(bui::WM_SYSCOMMAND, id, 0);
      LeaveCompactForm();
      break;
    default:
      CDialog::WindowProc(bui::WM_SYSCOMMAND, id, 0);
      break;
  }
}

void CKVinMainDlg::LeaveCompactForm() {
  const bool stale = m_bCompactRegionStale != 0;
  // Cleared first: the new shape moves the window, which reports a restored size again.
  m_bMinimized = 0;
  m_bCompactRegionStale = 0;
  if (stale) SetNormalRegion();
}

}  // namespace beamora::sender
