#include "MainDlg.h"

#include <unistd.h>

#include <mutex>

#include "MainApp.h"
#include "Portwarden.h"
#include "StartupLogs.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"

namespace beamora::sender {

namespace ui = beamora::ui;

bool MainWindowAcceptsFrom(pid_t sender, pid_t self, unsigned message, uintptr_t wParam,
                           intptr_t lParam) {
  if (sender == self) return true;
  switch (message) {
    case ui::WM_CLOSE:
      return true;
    case ui::WM_SYSCOMMAND:
      return (wParam & 0xFFF0) == ui::SC_RESTORE;
    case ui::WM_COMMAND:
      return wParam == kReadCommandFile ||
             (wParam == kShowAutoReconnect && lParam == kShowAutoReconnectParam);
    default:
      return false;
  }
}

void RegisterMainWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::WNDCLASS wc;
    wc.style = ui::CS_DBLCLKS;
    wc.lpfnWndProc = &ui::DefWindowProc;
    wc.lpszClassName = kSenderClassName;
    ui::RegisterClass(wc);
  });
}

CKVinMainDlg::CKVinMainDlg()
    : CDialog(ui::RECT{0, 0, kMainWidth, kMainHeight}, L"Beamora Sender") {
  RegisterMainWindowClass();
  m_className = kSenderClassName;
}

CKVinMainDlg::~CKVinMainDlg() = default;

bool CKVinMainDlg::OnInitDialog() {
  // The program folder is the executable's; the current folder is never changed.
  program_folder_ = beamora::base::ProgramFolder();
  CleanLogFolder(LogFolder());
  WriteStartupLogs(LoggingEnabled(), program_folder_);
  CDialog::OnInitDialog();
  CreateControls();
  OpenFirewall();
  const int cx = ui::GetSystemMetrics(ui::SM_CXSCREEN);
  const int cy = ui::GetSystemMetrics(ui::SM_CYSCREEN);
  const int x = (cx - kMainWidth) / 2;
  const int y = (cy - kMainHeight) / 2;
  MoveWindow(ui::RECT{x, y, x + kMainWidth, y + kMainHeight});
  // Other senders and the hand-over find this window through the registry.
  ui::WindowRegistry::Publish();
  const pid_t self = ::getpid();
  ui::WindowRegistry::SetSenderFilter(
      m_hWnd, [self](pid_t sender, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
        return MainWindowAcceptsFrom(sender, self, message, wParam, lParam);
      });
  return false;
}

bool CKVinMainDlg::PreTranslateMessage(ui::MSG* msg) {
  if (msg->message == ui::WM_KEYDOWN) {
    // Enter and Space are swallowed; Escape never becomes IDCANCEL: no key closes the window.
    if (msg->wParam == ui::VK_RETURN || msg->wParam == ui::VK_SPACE) return true;
    if (msg->wParam == ui::VK_ESCAPE) return false;
  }
  return CDialog::PreTranslateMessage(msg);
}

ui::LRESULT CKVinMainDlg::WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message == ui::WM_COMMAND) {
    if (wParam == kShowAutoReconnect && lParam == kShowAutoReconnectParam) {
      ShowWindow(ui::SW_SHOWNORMAL);
      ShowAutoReconnectDialog();
    } else if (wParam == kReadCommandFile) {
      RunCommandFile();
      return 0;
    } else if (wParam == kWifiNotice) {
      OnWifiNotice(lParam);
      return 0;
    } else if (wParam == kPresentationStopped) {
      OnPresentationStopped();
      return 0;
    }
  } else if (message == ui::WM_SYSCOMMAND && (wParam & 0xFFF0) == ui::SC_RESTORE) {
    // A second start asks for the window: only a minimised one is brought back.
    if (!ui::IsIconic(m_hWnd)) return 0;
    const ui::LRESULT result = CDialog::WindowProc(message, wParam, lParam);
    ui::SetForegroundWindow(m_hWnd);
    return result;
  } else if (message == ui::WM_CLOSE) {
    ExitApp();
    return 0;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

void CKVinMainDlg::OpenFirewall() {
  KVOpenFirewall(beamora::base::Utf8ToWide(program_folder_ + "/beamora-sender").c_str());
}

void CKVinMainDlg::ExitApp() {
  if (BusyForExit()) return;
  ShowWindow(ui::SW_HIDE);
  if (const auto common = ui::WindowRegistry::FindWindow(L"", kPlivonCommonTitle)) {
    ui::WindowRegistry::PostMessage(*common, ui::WM_COMMAND, kPlivonCommonExit, 0);
  }
  OnOK();
}

void CKVinMainDlg::OnOK() {
  ui::WindowRegistry::SetSenderFilter(m_hWnd, nullptr);
  EndDialog(ui::IDOK);
}

}  // namespace beamora::sender
