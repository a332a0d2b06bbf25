#include <unistd.h>

#include <functional>
#include <mutex>

#include "CKVCommonDlg.h"
#include "CKVQZSClientEx.h"
#include "CTipWnd.h"
#include "ClientErrors.h"
#include "CommandClients.h"
#include "CommandFile.h"
#include "EnvironmentInfo.h"
#include "FirmwareUpgrade.h"
#include "InstalledFonts.h"
#include "LegacyAudioRouting.h"
#include "LogPrint.h"
#include "Logger.h"
#include "MainApp.h"
#include "MainDialogHost.h"
#include "MainDlgIds.h"
#include "MainWindowParts.h"
#include "MirrorDriverControl.h"
#include "Portwarden.h"
#include "PowerSchemeManager.h"
#include "QZSClient.h"
#include "SenderSettings.h"
#include "SessionEnd.h"
#include "StartupLogs.h"
#include "StartupPicture.h"
#include "Translations.h"
#include "WifiJoin.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"
#include "shotrkit/DisplaySettings.h"

namespace beamora::sender {

namespace bui = beamora::ui;

void RegisterMainWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    bui::WNDCLASS wc;
    wc.style = bui::CS_DBLCLKS;
    wc.lpfnWndProc = &bui::DefWindowProc;
    wc.lpszClassName = kSenderClassName;
    bui::RegisterClass(wc);
  });
}

class CKVinMainDlg::Parts::PromptsView : public PromptsHost {
 public:
  explicit PromptsView(CKVinMainDlg& window) : w_(window) {}
  beamora::sender::ui::DialogHost& DialogHost() override { return w_.PopupHost(); }
  bui::HWND Owner() const override { return w_.m_hWnd; }
  std::wstring FontFace() const override { return w_.Canvas().FontFace(); }
  bool Layered() const override { return w_.Canvas().Layered(); }

 private:
  CKVinMainDlg& w_;
};

class CKVinMainDlg::Parts::MachineView : public MachineSetupHost {
 public:
  explicit MachineView(CKVinMainDlg& window) : w_(window) {}
  SenderSettings* Settings() const override { return w_.settings(); }
  Logger& Log() override { return *w_.m_parts->m_pLogger; }
  QZSClient* Client() const override { return w_.Client(); }
  void Tell(unsigned textId) override { w_.Prompts().ShowMessage(kInfoTitleId, textId); }
  WifiJoin& Wifi() override { return w_.Connection().Wifi(); }

 private:
  CKVinMainDlg& w_;
};

CKVinMainDlg::CKVinMainDlg()
    : CDialog(bui::RECT{0, 0, kMainWidth, kMainHeight}, L"Beamora Sender"),
      m_parts(std::make_unique<Parts>()) {
  RegisterMainWindowClass();
  m_className = kSenderClassName;
  m_parts->m_popupHost = std::make_unique<MainDialogHost>(*this);
  m_parts->MakeMenuCommands(*this);
  m_parts->MakePlayControls(*this);
  m_parts->MakeCanvas(*this);
  m_parts->m_promptsView = std::make_unique<Parts::PromptsView>(*this);
  m_parts->m_prompts = std::make_unique<PopupPrompts>(*m_parts->m_promptsView);
  m_parts->m_machineView = std::make_unique<Parts::MachineView>(*this);
  m_parts->m_machine = std::make_unique<MachineSetup>(*m_parts->m_machineView);
  m_parts->m_makeClient = [this]() -> std::unique_ptr<QZSClient> {
    auto client = std::make_unique<CKVQZSClientEx>();
    client->SetEventSink(static_cast<MainDlgEventSink*>(this), beamora::sender::ui::kMainDlgClass);
    return client;
  };
  m_parts->m_makeExtended = [](ExtendedScreenHost& host) -> std::unique_ptr<ExtendedScreen> {
    return std::make_unique<MachineExtendedScreen>(host);
  };
  m_parts->m_makePicture = [](beamora::sender::ui::DialogHost& host, const std::wstring& fontFace) {
    return std::make_unique<StartupPicture>(host, fontFace);
  };
}

void CKVinMainDlg::UsePromptsFactory(
    const std::function<std::unique_ptr<WindowPrompts>(PromptsHost&)>& make) {
  m_parts->m_prompts = make(*m_parts->m_promptsView);
}

CKVinMainDlg::~CKVinMainDlg() {
  m_parts->m_exit.StopListening();
  StopStartupPicture();
  // The action under way ends first; its clients go on the hand-over's thread.
  m_parts->m_handOver.Stop();
  if (m_parts->m_pClient) {
    // A client in a blocking step gets a bounded wait; it is stopped all the same after it.
    m_parts->m_pClient->WaitUntilIdle(kMostBusyWaitMs);
    m_parts->m_pClient->StopPlayImage();
    m_parts->m_pClient->Logout();
    m_parts->m_pClient.reset();
  }
  Connection().RestoreWifi();
  if (m_parts->m_pTipWnd && m_parts->m_pTipWnd->m_hWnd) m_parts->m_pTipWnd->DestroyWindow();
  m_parts->m_pTipWnd.reset();
  m_parts->m_settings.CloseSettings();
  Canvas().DeleteChildren();
}

bool CKVinMainDlg::OnInitDialog() {
  MachineSetup& machine = *m_parts->m_machine;
  machine.ReadMachine();
  machine.SwitchAudioDeviceAtStart();
  machine.DeleteMixerConfigProgram();
  const std::string& folder = machine.program_folder();
  ::SetDXEMode(1);
  // The bar shows no web page, so it holds no browser control.
  CleanLogFolder(LogFolder());
  m_parts->m_settings.OpenSettings(folder);
  Play().Fields().SetAirProofQuestion(settings()->values().airProofQuestion);
  WriteStartupLogs(settings()->values().clientLog, folder, *m_parts->m_pLogger);
  Canvas().SetFontFace(InstalledFonts().IsFontInstalled(L"Microsoft Sans Serif")
                           ? L"Microsoft Sans Serif"
                           : L"Tahoma");
  // The start-up picture on its own thread (a popup dialog), when one is made.
  m_parts->m_startupPicture = m_parts->m_makePicture(PopupHost(), Canvas().FontFace());
  if (m_parts->m_startupPicture) m_parts->m_startupPicture->Start();
  machine.CollectDisplayModes();
  CDialog::OnInitDialog();
  if (const auto icon = bui::LoadImageResource(bui::kResourceIcon, 128)) {
    const bui::HBITMAP bitmap = bui::CreateBitmapFromSurface(*icon->surface());
    Canvas().KeepIcon(bitmap);
    SendMessage(bui::WM_SETICON, bui::ICON_BIG, reinterpret_cast<bui::LPARAM>(bitmap));
    SendMessage(bui::WM_SETICON, bui::ICON_SMALL, reinterpret_cast<bui::LPARAM>(bitmap));
  }
  Canvas().CreateBackBuffer();
  Canvas().SetRoundedShape();
  machine.ReadEnvironment();
  InitGettext(folder);
  SetWindowText(TranslateWide(L"Beamora Sender"));
  Canvas().CreateControls();
  machine.OpenFirewall();
  const int cx = bui::GetSystemMetrics(bui::SM_CXSCREEN);
  const int cy = bui::GetSystemMetrics(bui::SM_CYSCREEN);
  const int x = (cx - kMainWidth) / 2;
  const int y = (cy - kMainHeight) / 2;
  MoveWindow(bui::RECT{x, y, x + kMainWidth, y + kMainHeight});
  m_parts->m_eventTarget = m_hWnd;
  m_parts->m_pClient = m_parts->m_makeClient();
  if (m_parts->m_pClient) settings()->ApplyClientLog(*m_parts->m_pClient);
  machine.CreateDisplayObjects(m_parts->m_makeExtended);
  SetTimer(kTimerStartup, kStartupSearchMs);
  machine.SaveWifiState();
  machine.ApplyPowerScheme();
  m_parts->m_pTipWnd = std::make_unique<beamora::sender::ui::CTipWnd>();
  if (m_parts->m_pTipWnd->Create(m_hWnd)) m_parts->m_pTipWnd->SetLayered();
  machine.StartAudioHelpers();
  if (!settings()->ApplyStartFirst())
    LogPrint(*m_parts->m_pLogger, __FILE__, __LINE__, LogLevel::kError,
             "The first start's settings were not written");
  // The filter first: once published, other processes may post to the window at once, and
  // until the filter stands everything they send would be taken.
  const pid_t self = ::getpid();
  bui::WindowRegistry::SetSenderFilter(
      m_hWnd, [self](pid_t sender, bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) {
        return MainWindowAcceptsFrom(sender, self, message, wParam, lParam);
      });
  // Other senders and the hand-over find this window through the registry.
  bui::WindowRegistry::Publish();
  // A signal that came while the window was starting ends it now.
  m_parts->m_exit.Listen(m_hWnd);
  // Second starts' actions run on the hand-over's thread; the window hears back by a post.
  const bui::HWND window = m_hWnd;
  m_parts->m_handOver.Start(
      m_parts->m_pLogger.get(),
      [window] { bui::PostMessage(window, bui::WM_COMMAND, kHandOverNotice, 0); },
      CommandFilePath());
  // A start that came while this window was not up yet could not tell it: its command waits;
  // and so may this start's own.
  const bool waiting = TakeCommandWaitingMark(beamora::base::NamedMutexFile(kSenderMutexName));
  if (waiting || m_readCommandFileWhenUp) m_parts->m_handOver.ReadCommandFile();
  return Menu().Updates().CreateUpgradeObject();
}

bui::HWND CKVinMainDlg::StartupPictureWindow() {
  return m_parts->m_startupPicture ? m_parts->m_startupPicture->Window() : nullptr;
}

void CKVinMainDlg::StopStartupPicture() {
  if (m_parts->m_startupPicture) m_parts->m_startupPicture->Stop();
}

bool CKVinMainDlg::PreTranslateMessage(bui::MSG* msg) {
  if (msg->message == bui::WM_KEYDOWN) {
    // Enter and Space are swallowed; Escape never becomes IDCANCEL: no key closes the window.
    if (msg->wParam == bui::VK_RETURN || msg->wParam == bui::VK_SPACE) return true;
    if (msg->wParam == bui::VK_ESCAPE) return false;
  }
  return CDialog::PreTranslateMessage(msg);
}

bui::LRESULT CKVinMainDlg::WindowProc(bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) {
  if (message == bui::WM_COMMAND) {
    if (wParam == kShowAutoReconnect && lParam == kShowAutoReconnectParam) {
      ShowWindow(bui::SW_SHOWNORMAL);
      ShowAutoReconnectDialog();
    } else if (wParam == kReadCommandFile) {
      // Read and carried out on the hand-over's thread, after any action under way.
      m_parts->m_handOver.ReadCommandFile();
      return 0;
    } else if (wParam == kHandOverNotice) {
      OnHandOverNotes();
      return 0;
    } else if (wParam == kWifiNotice) {
      Connection().OnWifiNotice(lParam);
      return 0;
    } else if (wParam == kPresentationStopped) {
      Play().OnPresentationStopped();
      return 0;
    } else if (wParam == kEndSession) {
      EndSession();
      return 0;
    } else if (wParam == kClientEventCommand) {
      Events().OnClientEvent(static_cast<ClientEvent>(lParam));
      return 0;
    } else if (lParam == 0 && Menu().OnMenuCommand(static_cast<unsigned>(wParam))) {
      return 0;
    }
  } else if (message == bui::WM_SYSCOMMAND &&
             ((wParam & 0xFFF0) == bui::SC_CLOSE || (wParam & 0xFFF0) == bui::SC_MINIMIZE)) {
    OnSysCommand(static_cast<bui::UINT>(wParam));
    return 0;
  } else if (message == bui::WM_SYSCOMMAND && (wParam & 0xFFF0) == bui::SC_RESTORE) {
    // A second start asks for the window: a minimised one is restored, and one the program hid
    // while it still runs (waiting for a receiver's reboot) is shown again, or the user would
    // have no way back to it; a window on show is left as it is.
    if (!bui::IsIconic(m_hWnd)) {
      if (!m_parts->m_exit.Exiting() && !bui::IsWindowVisible(m_hWnd)) {
        ShowWindow(bui::SW_SHOWNORMAL);
        bui::SetForegroundWindow(m_hWnd);
      }
      return 0;
    }
    OnSysCommand(static_cast<bui::UINT>(wParam));
    bui::SetForegroundWindow(m_hWnd);
    return 0;
  } else if (message == bui::WM_SIZE && wParam == bui::SIZE_RESTORED && Canvas().InCompactForm() &&
             !bui::IsIconic(m_hWnd)) {
    // Restored by the window manager (the taskbar), which sends no system command.
    const bui::LRESULT result = CDialog::WindowProc(message, wParam, lParam);
    Canvas().LeaveCompactForm();
    return result;
  } else if (message == bui::WM_CLOSE) {
    ExitApp();
    return 0;
  } else if (message == bui::WM_DISPLAYCHANGE) {
    const int width = bui::LOWORD(static_cast<uintptr_t>(lParam));
    const int height = bui::HIWORD(static_cast<uintptr_t>(lParam));
    const int result = Play().OnDisplayChange(width, height);
    // Once the change is handled, and a restart it made is over.
    LogPrint(*m_parts->m_pLogger, __FILE__, __LINE__, LogLevel::kDebug, "Display changed to %dx%d",
             width, height);
    return result;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CKVinMainDlg::CloseOpenDialogs() {
  // The exit may arrive while a dialog of the search runs its own loop inside this window's: the
  // window's loop can end only once that one has.
  bui::CDialog* open = bui::GetActiveModalDialog();
  if (open && open != this && open->m_hWnd) bui::PostMessage(open->m_hWnd, bui::WM_CLOSE, 0, 0);
  // So may the settings menu, whose grab would keep the exit waiting for the user.
  bui::EndMenu();
}

void CKVinMainDlg::ExitApp() {
  if (m_parts->m_machine->BusyForExit()) return;
  LogPrint(*m_parts->m_pLogger, __FILE__, __LINE__, LogLevel::kDebug, "App exit");
  const int status = Play().GetClientState();
  if (status >= QZSClient::kStatusPresenting && status <= QZSClient::kStatusAudioFile) {
    if (!m_parts->m_exit.EndingSession() && !Prompts().ConfirmExitWhilePresenting()) return;
    KillTimer(kTimerAudioRefresh);
    KillTimer(kTimerSignal);
    Play().CloseLoginCodeWindow();
    m_parts->m_pClient->Logout();
  }
  m_parts->m_exit.Begin();
  // A search in progress ends now rather than after its time-out.
  Connection().CancelSearch();
  CloseOpenDialogs();
  ShowWindow(bui::SW_HIDE);
  if (const auto common = bui::WindowRegistry::FindWindow(L"", kPlivonCommonTitle)) {
    bui::WindowRegistry::PostMessage(*common, bui::WM_COMMAND, kPlivonCommonExit, 0);
  }
  m_parts->m_machine->RestoreAtExit();
  StopStartupPicture();
  OnOK();
}

void CKVinMainDlg::OnHandOverNotes() {
  for (const CommandHandOver::Note& note : m_parts->m_handOver.TakeNotes()) {
    if (note.whyNot != 0 && !m_parts->m_exit.Exiting()) {
      const std::wstring text = CommandHandOver::NoteText(note);
      LogPrint(*m_parts->m_pLogger, __FILE__, __LINE__, LogLevel::kInfo,
               "Command hand-over: the user is told: %s", beamora::base::WideToUtf8(text).c_str());
      Prompts().ShowDialogText(DialogKind::kMessage, kWarningTitleId, text);
    }
    if (note.exit) m_parts->m_handOverExit = true;
  }
  if (!m_parts->m_handOverExit || m_parts->m_exit.Exiting()) return;
  if (m_parts->m_machine->BusyForExit()) {
    SetTimer(kTimerHandOverExitRetry, kEndSessionRetryMs);
    return;
  }
  KillTimer(kTimerHandOverExitRetry);
  m_parts->m_handOverExit = false;
  ExitApp();
}

void CKVinMainDlg::EndSession() {
  if (m_parts->m_exit.Exiting()) return;
  if (m_parts->m_machine->BusyForExit()) {
    SetTimer(kTimerEndSessionRetry, kEndSessionRetryMs);
    return;
  }
  KillTimer(kTimerEndSessionRetry);
  m_parts->m_exit.BeginEndingSession();
  ExitApp();
}

void CKVinMainDlg::OnOK() {
  m_parts->m_exit.StopListening();
  bui::WindowRegistry::SetSenderFilter(m_hWnd, nullptr);
  EndDialog(bui::IDOK);
}

void CKVinMainDlg::WriteSetting(const std::wstring& key, const std::wstring& value) {
  if (!settings() || m_parts->m_settings.WriteSetting(key, value)) return;
  LogPrint(*m_parts->m_pLogger, __FILE__, __LINE__, LogLevel::kError, "Setting %s was not written",
           beamora::base::WideToUtf8(key).c_str());
}

}  // namespace beamora::sender
