// The main window's side of the settings menu: the window as the menu's commands see it, the
// prompts of the window, and the system menu's commands. What the commands do is MenuCommands'.
// GUI thread.
#include <memory>
#include <string>

#include "CKVCommonDlg.h"
#include "LogPrint.h"
#include "MainDialogHost.h"
#include "MainDlgIds.h"
#include "MainWindowParts.h"
#include "MenuCommands.h"
#include "QZSClient.h"
#include "SenderSettings.h"
#include "SettingsAndProfiles.h"
#include "Translations.h"
#include "beamora/display/DisplayTopology.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVCommonDlg;

namespace {

// The wait after the receiver took its Wi-Fi client settings and was told to reboot: then the
// program logs out and ends (timer 212).
constexpr bui::UINT kExitAfterWifiMs = 20000;
// How long the login code the menu shows stays up.
constexpr bui::UINT kLoginCodeShownMs = 10000;

// A popup dialog of kind over the window, with its font and layering.
std::unique_ptr<CKVCommonDlg> WindowDialog(CKVinMainDlg& window, DialogKind kind,
                                           ui::DialogHost* dialogHost, ui::DialogClient* client) {
  return std::make_unique<CKVCommonDlg>(kind,
                                        ui::DialogSetup{.host = dialogHost,
                                                        .client = client,
                                                        .fontFace = window.Canvas().FontFace(),
                                                        .layered = window.Canvas().Layered()},
                                        window.m_hWnd);
}

}  // namespace

// The window as the profile commands see it.
class CKVinMainDlg::Parts::ProfileView : public ProfileWindow {
 public:
  explicit ProfileView(CKVinMainDlg& window) : w_(window) {}

  std::unique_ptr<ui::CKVCommonDlg> MakeDialog(DialogKind kind, ui::DialogClient* client) override {
    return WindowDialog(w_, kind, &w_.PopupHost(), client);
  }
  const ReceiverSelection& Connection() override { return w_.Connection().Selection(); }
  bool Connected() override { return w_.Play().GetClientState() != QZSClient::kStatusDisconnected; }
  void Warn(const std::wstring& text) override {
    w_.ShowDialogText(DialogKind::kWideMessage, kWarningTitleId, text);
  }

 private:
  CKVinMainDlg& w_;
};

// The window as the menu's commands see it.
class CKVinMainDlg::Parts::MenuView : public MenuCommandsHost {
 public:
  explicit MenuView(CKVinMainDlg& window) : w_(window) {}

  QZSClient* Client() override { return w_.m_parts->m_pClient.get(); }
  int ClientState() override { return w_.Play().GetClientState(); }
  const SenderSettings* Settings() override { return w_.settings(); }
  void WriteSetting(const std::wstring& key, const std::wstring& value) override {
    w_.WriteSetting(key, value);
  }
  const ReceiverModel& Model() override { return w_.m_parts->m_model; }
  int OsCode() override { return w_.Machine().os_code(); }
  ExtendedScreen* Extended() override { return w_.Extended(); }
  bool IsRouterViewShown() override { return w_.Canvas().RouterViewShown(); }
  PresentationFields& Play() override { return w_.Play().Fields(); }
  ReceiverSelection& Selection() override { return w_.Connection().Selection(); }
  const std::set<std::pair<int, int>>& LandscapeModes() override {
    return w_.Machine().LandscapeModes();
  }
  const std::string& ProgramFolder() override { return w_.program_folder(); }

  int ShowDialogText(DialogKind kind, bui::UINT titleId, const std::wstring& text) override {
    return w_.ShowDialogText(kind, titleId, text);
  }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    w_.ShowMessage(titleId, textId);
  }
  std::unique_ptr<CKVCommonDlg> MakeDialog(DialogKind kind, ui::DialogHost* dialogHost,
                                           ui::DialogClient* client) override {
    return WindowDialog(w_, kind, dialogHost ? dialogHost : &w_.PopupHost(), client);
  }
  std::unique_ptr<ProfileWindow> MakeProfileWindow() override {
    return std::make_unique<Parts::ProfileView>(w_);
  }
  SettingsAndProfiles& Profiles() override { return w_.m_parts->m_settings; }
  std::unique_ptr<beamora::desktop::FileChooser> CreateFileChooser() override {
    return w_.m_parts->m_makeChooser();
  }
  uintptr_t OwnerWindow() override { return reinterpret_cast<uintptr_t>(w_.m_hWnd); }

  void StartPresentation(int position) override { w_.Play().StartPresentation(position); }
  int StopPresentation() override { return w_.Play().Actions().StopPresentation(); }
  void StartPresentationWithCoding(int position, int coding) override {
    // Started as the play button starts it, and the view shown again once the start has
    // answered: the state word and the buttons follow the presentation, not a stop before it.
    w_.Play().Actions().StartPresentation(position, coding);
    w_.Play().Fields().ActionStarted();
    w_.ShowPanel(kViewPresentation);
    w_.Play().UpdatePlayButtons();
    w_.Redraw();
    if (w_.m_hWnd) bui::InvalidateRect(w_.m_hWnd, nullptr, true);
  }
  void ShowPresentationView() override {
    w_.ShowPanel(kViewPresentation);
    w_.Redraw();
  }
  void Redraw() override { w_.Redraw(); }
  void CenterBar() override {
    int left = 0, top = 0;
    int cx = bui::GetSystemMetrics(bui::SM_CXSCREEN);
    int cy = bui::GetSystemMetrics(bui::SM_CYSCREEN);
    // The main screen is the primary display: while the extended screen is attached beside it,
    // the X screen the metrics tell holds both.
    DisplaySettings primary;
    if (DisplayTopology::Instance().GetDisplaySettings(0, &primary) && primary.width > 0) {
      left = primary.x;
      top = primary.y;
      cx = primary.width;
      cy = primary.height;
    }
    const int x = left + (cx - kTopStripWidth) / 2, y = top + (cy - kTopStripHeight) / 3;
    w_.MoveWindow(bui::RECT{x, y, x + kMainWidth, y + kMainHeight});
  }
  uint8_t& DisplaySwitchFlag() override { return w_.Play().displaySwitch; }
  void ExpectOwnDisplayChange(int width, int height) override {
    w_.Play().ExpectOwnDisplayChange(width, height);
  }
  void SetLayered(bool layered) override {
    if (layered) {
      w_.Canvas().MakeLayered();
    } else {
      w_.Canvas().RemoveLayered();
    }
  }
  void RestartCapture(bool layer) override {
    if (layer) {
      w_.Play().RestartWithCaptureLayer();
    } else {
      w_.Play().RestartWithoutCaptureLayer();
    }
  }
  void SetDwmComposition(bool disable) override {
    if (SenderSettings* settings = w_.settings()) settings->SetDwmComposition(disable);
  }
  void HoldPower(bool on) override {
    if (on) {
      w_.Machine().ApplyPowerScheme();
    } else {
      w_.Machine().RestorePowerScheme();
    }
  }
  void ToggleRepeat() override { w_.Play().Actions().ToggleRepeat(); }
  void ToggleSpeedyMode() override { w_.Play().ToggleSpeedyMode(); }
  void SetCursorSize(int size) override { w_.Connection().SetCursorSize(size); }
  void ShowLoginCode(const std::wstring& code) override {
    w_.Play().ShowLoginCodeWindow(code);
    w_.SetTimer(kTimerOnScreenClose, kLoginCodeShownMs);
  }
  void SearchAgain() override {
    // A new search starts clean: no reconnect offer, no broken link on the picture.
    w_.Canvas().OfferReconnect(false);
    w_.Canvas().ShowLinkBroken(false);
    if (!w_.Play().Disconnect()) return;
    w_.Play().streamingView = 0;
    w_.KillTimer(kTimerConnecting0);
    w_.Canvas().ResetConnectingFrame(1);
    w_.SetTimer(kTimerConnecting1, 500);
    w_.ShowPanel(kViewSearch);
    w_.Redraw();
    ForgetLogin(w_.Connection().Selection());
    if (w_.Connection().QuickConnect() == -1) w_.Connection().StartSearch();
  }
  void ExpectReboot(bool reboot) override {
    w_.Events().ExpectReboot(reboot);
    if (!reboot) return;
    w_.KillTimer(kTimerSignal);
    w_.Play().CloseLoginCodeWindow();
  }
  void StartExitAfterWifiTimer() override { w_.SetTimer(kTimerExitAfterWifi, kExitAfterWifiMs); }
  // The connected receiver's name goes with the key, for the next join of its network (the
  // settings file holds secrets privately; no log line shows them).
  void SaveWifiCredentials(const std::wstring& wifiKey) override {
    if (w_.settings() &&
        !w_.settings()->SaveWifiCredentials(w_.Connection().Selection().deviceName, wifiKey))
      LogPrint(*w_.m_parts->m_pLogger, __FILE__, __LINE__, LogLevel::kError,
               "The receiver's Wi-Fi key was not kept in the settings");
  }
  void HideBar() override {
    w_.Redraw();
    if (w_.m_hWnd) bui::InvalidateRect(w_.m_hWnd, nullptr, true);
    w_.ShowWindow(bui::SW_HIDE);
  }
  void ExitApp() override { w_.ExitApp(); }
  void ExitForInstaller() override {
    w_.Play().actionPending = 0;
    w_.Play().Fields().ActionEnded();
    w_.ExitApp();
  }

 private:
  CKVinMainDlg& w_;
};

void CKVinMainDlg::Parts::MakeMenuCommands(CKVinMainDlg& window) {
  m_menuView = std::make_unique<MenuView>(window);
  m_menu = std::make_unique<MenuCommands>(*m_menuView, std::make_unique<WindowMenuPrompts>(window),
                                          m_exit.Quit());
}

void CKVinMainDlg::OnSysCommand(bui::UINT id) {
  switch (id & 0xFFF0) {
    case bui::SC_CLOSE:
      ExitApp();
      break;
    case bui::SC_MINIMIZE:
      Canvas().EnterCompactForm();
      CDialog::WindowProc(bui::WM_SYSCOMMAND, id, 0);
      break;
    case bui::SC_RESTORE:
      CDialog::WindowProc(bui::WM_SYSCOMMAND, id, 0);
      Canvas().LeaveCompactForm();
      break;
    default:
      CDialog::WindowProc(bui::WM_SYSCOMMAND, id, 0);
      break;
  }
}

}  // namespace beamora::sender
