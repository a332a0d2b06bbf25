#include "MenuCommands.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "CKVCommonDlg.h"
#include "ClientErrors.h"
#include "DialogHost.h"
#include "ExtendedScreen.h"
#include "MainDlgIds.h"
#include "PresentationFields.h"
#include "ProfileSave.h"
#include "QZSClient.h"
#include "ReceiverModel.h"
#include "ReceiverSelection.h"
#include "SelectionDialogClient.h"
#include "SenderSettings.h"
#include "SettingsAndProfiles.h"
#include "Translations.h"
#include "WifiJoin.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Process.h"
#include "beamora/base/Text.h"
#include "beamora/desktop/OpenUrl.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"
#include "shotrkit/DisplaySettings.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVCommonDlg;

namespace {

constexpr bui::UINT kBandwidthText = 65360;
constexpr bui::UINT kRebootText = 65390;
constexpr bui::UINT kHideWithCaptureText = 65317;
constexpr bui::UINT kCaptureWhileHiddenText = 65316;
constexpr bui::UINT kCaptureInfoText = 65315;
constexpr bui::UINT kNoDesktopFolderText = 65456;
// The capture library's acceleration levels. Layered windows and video overlays reach a copy of
// the screen only while the display runs without acceleration, so the capture layer takes it
// down; without the layer the display keeps its full acceleration.
constexpr int kAccelNone = 0;
constexpr int kAccelFull = 5;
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

// Copies the program to the user's desktop folder, the one the desktop names (Fobwriter puts the
// launcher there). A user without one is told, since nothing would show otherwise.
void CopyApplicationToDesktop(MenuCommandsHost& host) {
  const std::string desktop = beamora::base::UserDesktopFolder();
  std::error_code ec;
  if (desktop.empty() || !std::filesystem::is_directory(desktop, ec)) {
    std::wstring text = TranslateString(kNoDesktopFolderText);
    if (!desktop.empty()) text += L"\n" + beamora::base::Utf8ToWide(desktop);
    host.ShowDialogText(DialogKind::kMessage, kWarningTitleId, text);
    return;
  }
  beamora::base::StartDetached({host.ProgramFolder() + "/fobwriter", "CopyDeskTop@" + desktop});
}

std::string AddressText(const ReceiverSelection& s) {
  return beamora::net::Ipv4ToText(ntohl(s.address));
}

// What the AP-client dialog asks of the menu.
class ApClientDialogHost : public beamora::sender::ui::DialogHost {
 public:
  ApClientDialogHost(MenuCommands& menu, MenuCommandsHost& window) : menu_(menu), window_(window) {}
  std::wstring TranslateWide(const std::wstring& english) override {
    return ::TranslateWide(english);
  }
  bool IsRalvexEdition() const override { return false; }
  void StartReceiverQueryTimer() override { window_.StartExitAfterWifiTimer(); }
  void OnConfiguredReceiver() override {
    applied = true;
    menu_.OnApClientConfigured();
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
  MenuCommands& menu_;
  MenuCommandsHost& window_;
};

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

// The update check and the upgrade ask the menu's prompts and the window.
class MenuCommands::UpdateView : public UpdateAndFirmwareHost {
 public:
  explicit UpdateView(MenuCommands& menu) : menu_(menu) {}
  int RunUpdatePopup(const std::string& version) override {
    return menu_.prompts_->RunUpdatePopup(version);
  }
  bool OpenAddressOrTell(const std::string& url) override { return menu_.OpenAddressOrTell(url); }
  void MakeWayForInstaller() override { menu_.host_.ExitForInstaller(); }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    menu_.host_.ShowMessage(titleId, textId);
  }
  std::unique_ptr<beamora::desktop::FileChooser> CreateFileChooser() override {
    return menu_.host_.CreateFileChooser();
  }
  bool Connected() override { return menu_.host_.ClientState() != QZSClient::kStatusDisconnected; }
  std::string ReceiverAddress() override { return AddressText(menu_.host_.Selection()); }
  uintptr_t OwnerWindow() override { return menu_.host_.OwnerWindow(); }

 private:
  MenuCommands& menu_;
};

MenuCommands::MenuCommands(MenuCommandsHost& host, std::unique_ptr<MenuPrompts> prompts,
                           const std::atomic<bool>& quit)
    : host_(host),
      prompts_(std::move(prompts)),
      updateView_(std::make_unique<UpdateView>(*this)),
      updates_(*updateView_, quit) {}

MenuCommands::~MenuCommands() = default;

SettingsMenuState MenuCommands::MenuState() {
  SettingsMenuState s;
  s.clientState = host_.ClientState();
  for (int i = 0; i < 5; ++i) s.menuBytes[i] = host_.Model().Flags().menu[i];
  s.osCode = host_.OsCode();
  if (const SenderSettings* settings = host_.Settings()) {
    const SenderSettingsValues& v = settings->values();
    s.encodingDiffJpg = v.encodingDiffJpg;
    s.encodingH264 = v.encodingH264;
    s.encodingAuto = v.encodingAuto;
    s.bestQuality = v.bestQuality;
    s.autoPower = v.autoPowerManager;
    s.resolutionMode = v.resolutionMode;
  }
  QZSClient* client = host_.Client();
  ExtendedScreen* extended = host_.Extended();
  s.h264Supported = client && client->IsH264Supported();
  s.extendedScreen = extended && extended->active();
  s.virtualDisplayAvailable = extended && extended->Available();
  s.routerViewShown = host_.IsRouterViewShown();
  m_choices.Fill(s);
  const PresentationFields& play = host_.Play();
  s.videoMode = play.videoMode();
  s.hiddenUI = play.hiddenInterface();
  // The state word's repeat bit is rewritten by every play-state change; this flag is not.
  s.repeat = play.repeat();
  const std::wstring code = host_.Selection().loginCode;
  s.loginCodeToShow = !code.empty() && !beamora::base::IsBuiltInLoginCode(code);
  return s;
}

void MenuCommands::ShowPopupMenu() {
  // A presentation start is running: its end decides what the menu would offer.
  if (host_.Play().actionBusy()) return;
  bool clearExtended = false;
  bui::HMENU menu = BuildSettingsMenu(MenuState(), &clearExtended);
  if (clearExtended && host_.Extended()) host_.Extended()->SetActive(false);
  prompts_->ShowPopupMenu(menu);
  bui::DestroyMenu(menu);
}

int MenuCommands::PresentingPosition() {
  QZSClient* client = host_.Client();
  if (!client || client->GetStatus() != QZSClient::kStatusPresenting) return -1;
  const uint8_t position = client->GetPlayPosition();
  return position == QZSClient::kFullScreenPosition ? 0 : position;
}

bool MenuCommands::OnMenuCommand(unsigned id) {
  switch (id) {
    case kMenuShowLoginCode: {
      const std::wstring code = host_.Selection().loginCode;
      if (code.empty() || beamora::base::IsBuiltInLoginCode(code)) break;
      host_.ShowLoginCode(code);
      break;
    }
    case kMenuRemoteBoxManagement:
    case kMenuRemoteControl:
      OpenAddressOrTell("http://" + AddressText(host_.Selection()) +
                        (id == kMenuRemoteControl ? "/remote" : ""));
      break;
    case kMenuSearchRemoteBox:
      OnSearchRemoteBox();
      break;
    case kMenuResolutionLarge:
    case kMenuResolutionMiddle:
    case kMenuResolutionSmall:
      SetResolution(id);
      break;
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
        host_.ShowDialogText(DialogKind::kMessage, kWarningTitleId,
                             TranslateString(kBandwidthText));
      }
      SetQuality(id == kMenuQualityBest);
      break;
    case kMenuSpeedyMode:
      host_.ToggleSpeedyMode();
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
    case kMenuAutoPowerManagement:
      OnAutoPowerManagement();
      break;
    case kMenuHideUI:
      OnHideUI();
      break;
    case kMenuAdvancedScreenCapture:
      OnAdvancedScreenCapture();
      break;
    case kMenuRepeat:
      host_.ToggleRepeat();
      break;
    case kMenuMakeToken:
      OnMakeToken();
      break;
    case kMenuCopyToDesktop:
      CopyApplicationToDesktop(host_);
      break;
    case kMenuAbout:
      OnAbout();
      break;
    case kMenuCheckForUpdates:
      updates_.OnCheckForUpdates();
      break;
    case kMenuFirmwareUpdate:
      updates_.UpgradeReceiverFirmware();
      break;
    case kMenuExit:
      host_.ExitApp();
      break;
    case kMenuCursorSize1:
    case kMenuCursorSize2:
    case kMenuCursorSize3:
    case kMenuCursorSize4:
      host_.SetCursorSize(static_cast<int>(id - kMenuCursorSize1) + 1);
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

void MenuCommands::WriteMenuSetting(const wchar_t* key, bool on) {
  host_.WriteSetting(key, on ? L"true" : L"false");
}

int MenuCommands::OpenAddress(const std::string& url) {
  // xdg-open without a browser to start says so within moments; the bar keeps drawing meanwhile.
  return beamora::desktop::OpenUrlChecked(url, kBrowserStartWaitMs,
                                          [] { bui::PumpTimerAndPaintMessages(); });
}

bool MenuCommands::OpenAddressOrTell(const std::string& url) {
  if (OpenAddress(url) == 0) return true;
  // Nothing would show otherwise: the user learns that no browser came, and where to go.
  host_.ShowDialogText(DialogKind::kMessage, kWarningTitleId,
                       TranslateWide(L"No web browser could be started to open this address:") +
                           L"\n" + beamora::base::Utf8ToWide(url));
  return false;
}

void MenuCommands::OnSearchRemoteBox() { host_.SearchAgain(); }

void MenuCommands::SetResolution(unsigned id) {
  // The display size reaches the client only here: a busy client would drop it while the menu
  // showed the new size, so the choice is refused whole.
  if (host_.Client() && host_.Client()->IsBusy()) return;
  if (id == kMenuResolutionLarge)
    host_.ShowDialogText(DialogKind::kMessage, kWarningTitleId, TranslateString(kBandwidthText));
  host_.WriteSetting(L"ResolutionMode", id == kMenuResolutionLarge    ? L"Large"
                                        : id == kMenuResolutionMiddle ? L"Middle"
                                                                      : L"Small");
  ApplyResolutionMode();
}

void MenuCommands::SetQuality(bool best) {
  // A busy client would drop the stop and the start and answer as if it had done them. The
  // choice is still kept: every start hands the stored quality to the client again.
  QZSClient* client = host_.Client();
  const bool busy = client && client->IsBusy();
  const int position = busy ? -1 : PresentingPosition();
  if (client && !busy) {
    client->StopPlayImage();
    client->SetJpegQuality(best ? kJpegBest : kJpegNormal);
  }
  m_choices.SetJpegQuality(best ? kJpegBest : kJpegNormal);
  host_.WriteSetting(L"JpegQuality", best ? L"85" : L"65");
  if (position >= 0 && client) {
    client->StartPlayImage(position == 0 ? QZSClient::kFullScreenPosition
                                         : static_cast<uint8_t>(position));
  }
}

void MenuCommands::SetEncoding(unsigned id) {
  // "0" is the automatic choice, as a new user's file has it.
  host_.WriteSetting(L"EncodingMode", id == kMenuEncodingDiffJpg ? L"1"
                                      : id == kMenuEncodingH264  ? L"2"
                                                                 : L"0");
  // The mode is kept either way and read again at the next start; a busy client would only drop
  // the restart.
  QZSClient* client = host_.Client();
  if (client && client->IsBusy()) return;
  const int position = PresentingPosition();
  if (position < 0) return;
  client->StopPlayImage();
  host_.StartPresentation(position);
}

void MenuCommands::ApplyResolutionMode() {
  QZSClient* client = host_.Client();
  if (!client || client->IsBusy()) return;
  const int position = PresentingPosition();
  client->StopPlayImage();
  const std::set<std::pair<int, int>>& modes = host_.LandscapeModes();
  if (!modes.empty()) {
    const SenderSettings* settings = host_.Settings();
    // Large, Middle and Small: the largest, middle and smallest landscape mode of the display.
    const int mode = settings ? settings->values().resolutionMode : 2;
    auto it = modes.begin();
    if (mode == 3) {
      it = std::prev(modes.end());
    } else if (mode == 2) {
      std::advance(it, (modes.size() - 1) / 2);
    }
    const bool compositionOff = settings && settings->values().compositionOff;
    client->SetClientDisplay(it->first, it->second, compositionOff, false, true);
  }
  if (position >= 0) {
    client->StartPlayImage(position == 0 ? QZSClient::kFullScreenPosition
                                         : static_cast<uint8_t>(position));
  }
}

void MenuCommands::OnApClientSetup() {
  ApClientDialogHost dialogHost(*this, host_);
  SelectionDialogClient client(host_.Selection(), host_.Client());
  std::unique_ptr<CKVCommonDlg> dlg =
      host_.MakeDialog(DialogKind::kApClientSettings, &dialogHost, &client);
  dlg->DoModal();
  host_.ExpectReboot(dialogHost.applied);
}

void MenuCommands::OnApClientConfigured() {
  const std::wstring name = L"Beamora Sender";
  host_.ShowDialogText(DialogKind::kMessage, kInfoTitleId,
                       Format(TranslateString(kRebootText), name));
  std::error_code ec;
  std::filesystem::remove(ProfileFilePath(), ec);
  host_.HideBar();
}

bool MenuCommands::OnSaveProfileAs() {
  const std::unique_ptr<ProfileWindow> view = host_.MakeProfileWindow();
  return host_.Profiles().SaveConnectionAs(*view);
}

bool MenuCommands::OnManageProfile() {
  const std::unique_ptr<ProfileWindow> view = host_.MakeProfileWindow();
  return host_.Profiles().ManageProfiles(*view);
}

void MenuCommands::OnAbout() { host_.MakeDialog(DialogKind::kAbout, nullptr, nullptr)->DoModal(); }

void MenuCommands::OnMakeToken() {
  // Started from the program's folder by its full name; the current folder stays as it is.
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).stem().string();
  beamora::base::StartDetached({host_.ProgramFolder() + "/fobwriter", self});
}

void MenuCommands::OnTvOffsetCompensation() {
  PresentationFields& play = host_.Play();
  play.ActionStarted();
  for (;;) {
    const SenderSettings* settings = host_.Settings();
    const SenderSettingsValues* v = settings ? &settings->values() : nullptr;
    int width = v ? v->tvExpandWidth : 0, height = v ? v->tvExpandHeight : 0;
    if (!prompts_->RunTvExpandDialog(width, height)) break;
    // The offset reaches the client only here: while it is busy the apply is refused and the
    // dialog opens again with the offsets still in force.
    QZSClient* client = host_.Client();
    if (client && client->IsBusy()) continue;
    host_.WriteSetting(L"TVExpandWidth", std::to_wstring(width));
    host_.WriteSetting(L"TVExpandHeight", std::to_wstring(height));
    const int position = PresentingPosition();
    if (position >= 0) {
      host_.StopPresentation();
      host_.ShowPresentationView();
    }
    if (!client) continue;
    client->SetDeOverscanOffset(width, height);
    if (position >= 0) {
      // The receiver enlarges only JPEG pictures: an offset rules H.264 out.
      const bool h264 = settings && settings->values().encodingH264;
      host_.StartPresentationWithCoding(position, width == 0 && height == 0 && h264
                                                      ? QZSClient::kCodingH264
                                                      : QZSClient::kCodingJpeg);
    }
  }
  play.ActionEnded();
}

void MenuCommands::OnSourceMainScreen() {
  ExtendedScreen* extended = host_.Extended();
  // A busy client would drop the restart and leave the receiver showing the other screen.
  if (!extended || !extended->active() || (host_.Client() && host_.Client()->IsBusy())) return;
  const DisplaySwitchScope switching(host_.DisplaySwitchFlag());
  host_.CenterBar();
  int width = 0, height = 0;
  const bool known = extended->ScreenSize(&width, &height);
  extended->Stop();
  extended->SetActive(false);
  NoteOwnDisplayChange(*extended, known, width, height);
  // The main screen is captured as the capture-layer choice wants it again.
  if (PresentingPosition() >= 0) {
    const bool layer = m_choices.CaptureLayer();
    if (QZSClient* client = host_.Client()) client->SetCapLayer(layer);
    ApplyCaptureLayerDisplay(layer);
    SetDirectDraw(layer ? 1 : 0);
  }
  RestartOnSource(L"0");
}

void MenuCommands::OnSourceVirtualExtended() {
  if (host_.Client() && host_.Client()->IsBusy()) return;
  const DisplaySwitchScope switching(host_.DisplaySwitchFlag());
  ExtendedScreen* extended = host_.Extended();
  if (!extended) return;
  int width = 0, height = 0;
  const bool known = extended->ScreenSize(&width, &height);
  if (!extended->Check()) return;
  if (!extended->Start()) {
    NoteOwnDisplayChange(*extended, known, width, height);  // the checks may have attached it
    return;
  }
  extended->SetActive(true);
  NoteOwnDisplayChange(*extended, known, width, height);
  RestartOnSource(L"1");
}

void MenuCommands::NoteOwnDisplayChange(ExtendedScreen& extended, bool known, int width,
                                        int height) {
  int now = 0, nowHeight = 0;
  if (known && extended.ScreenSize(&now, &nowHeight) && (now != width || nowHeight != height))
    host_.ExpectOwnDisplayChange(now, nowHeight);
}

void MenuCommands::RestartOnSource(const wchar_t* projectMode) {
  const int position = PresentingPosition();
  if (position >= 0) {
    host_.StopPresentation();
    host_.StartPresentation(position);
  }
  host_.Redraw();
  host_.WriteSetting(L"ProjectMode", projectMode);
}

void MenuCommands::OnAutoPowerManagement() {
  const SenderSettings* settings = host_.Settings();
  const bool on = settings && settings->values().autoPowerManager;
  // The setting first: applying the scheme holds only while it is on.
  WriteMenuSetting(L"AutoPowerManager", !on);
  host_.HoldPower(!on);
}

void MenuCommands::OnHideUI() {
  PresentationFields& play = host_.Play();
  if (play.hiddenInterface()) {
    host_.SetLayered(false);
    play.SetInterfaceHidden(false);
    host_.WriteSetting(L"UIVisible", L"false");
    return;
  }
  if (m_choices.CaptureLayer()) {
    if (host_.ShowDialogText(DialogKind::kQuestion, kWarningTitleId,
                             TranslateString(kHideWithCaptureText)) != bui::IDOK)
      return;
    host_.RestartCapture(false);
    m_choices.SetCaptureLayer(false);
    host_.WriteSetting(L"CapLayer", L"false");
  }
  if (PresentingPosition() >= 0) host_.SetLayered(true);
  play.SetInterfaceHidden(true);
  host_.WriteSetting(L"UIVisible", L"true");
}

void MenuCommands::OnAdvancedScreenCapture() {
  PresentationFields& play = host_.Play();
  const bool on = !m_choices.CaptureLayer();
  if (on && play.hiddenInterface()) {
    if (host_.ShowDialogText(DialogKind::kQuestion, kWarningTitleId,
                             TranslateString(kCaptureWhileHiddenText)) != bui::IDOK)
      return;
    host_.SetLayered(false);
    play.SetInterfaceHidden(false);
  }
  if (on)
    host_.ShowDialogText(DialogKind::kMessage, kInfoTitleId, TranslateString(kCaptureInfoText));
  m_choices.SetCaptureLayer(on);
  WriteMenuSetting(L"EnableASC", on);
  ApplyCaptureLayerDisplay(on);
  host_.RestartCapture(on);
}

void MenuCommands::ApplyCaptureLayerDisplay(bool layer) {
  const int level = layer ? kAccelNone : kAccelFull;
  if (GetAccel() != level) SetAccel(level);
  host_.SetDwmComposition(!layer);
}

}  // namespace beamora::sender
