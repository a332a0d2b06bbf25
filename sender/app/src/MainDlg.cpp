#include "MainDlg.h"

#include <unistd.h>

#include <mutex>

#include "MainApp.h"
#include "QZSClient.h"
#include "Portwarden.h"
#include "StartupLogs.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"

namespace beamora::sender {

namespace bui = beamora::ui;

bool MainWindowAcceptsFrom(pid_t sender, pid_t self, unsigned message, uintptr_t wParam,
                           intptr_t lParam) {
  if (sender == self) return true;
  switch (message) {
    case bui::WM_CLOSE:
      return true;
    case bui::WM_SYSCOMMAND:
      return (wParam & 0xFFF0) == bui::SC_RESTORE;
    case bui::WM_COMMAND:
      return wParam == kReadCommandFile ||
             (wParam == kShowAutoReconnect && lParam == kShowAutoReconnectParam);
    default:
      return false;
  }
}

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

CKVinMainDlg::CKVinMainDlg()
    : CDialog(bui::RECT{0, 0, kMainWidth, kMainHeight}, L"Beamora Sender") {
  RegisterMainWindowClass();
  m_className = kSenderClassName;
}

CKVinMainDlg::~CKVinMainDlg() {
  m_pClient.reset();
  if (m_hBackDC) {
    bui::SelectObject(m_hBackDC, m_hOldBitmap);
    bui::DeleteDC(m_hBackDC);
  }
  if (m_hBackBitmap) bui::DeleteObject(m_hBackBitmap);
  DeleteChildren();
}

bool CKVinMainDlg::OnInitDialog() {
  // The program folder is the executable's; the current folder is never changed.
  program_folder_ = beamora::base::ProgramFolder();
  CleanLogFolder(LogFolder());
  WriteStartupLogs(LoggingEnabled(), program_folder_);
  CDialog::OnInitDialog();
  CreateBackBuffer();
  bui::SetWindowRgn(m_hWnd, bui::CreateRoundRectRgn(0, 0, kMainWidth + 1, kMainHeight + 1, 9, 9),
                   true);
  CreateControls();
  OpenFirewall();
  const int cx = bui::GetSystemMetrics(bui::SM_CXSCREEN);
  const int cy = bui::GetSystemMetrics(bui::SM_CYSCREEN);
  const int x = (cx - kMainWidth) / 2;
  const int y = (cy - kMainHeight) / 2;
  MoveWindow(bui::RECT{x, y, x + kMainWidth, y + kMainHeight});
  m_pClient = CreateClient();
  // Other senders and the hand-over find this window through the registry.
  bui::WindowRegistry::Publish();
  const pid_t self = ::getpid();
  bui::WindowRegistry::SetSenderFilter(
      m_hWnd, [self](pid_t sender, bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) {
        return MainWindowAcceptsFrom(sender, self, message, wParam, lParam);
      });
  return false;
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
      RunCommandFile();
      return 0;
    } else if (wParam == kWifiNotice) {
      OnWifiNotice(lParam);
      return 0;
    } else if (wParam == kPresentationStopped) {
      OnPresentationStopped();
      return 0;
    }
  } else if (message == bui::WM_SYSCOMMAND && (wParam & 0xFFF0) == bui::SC_RESTORE) {
    // A second start asks for the window: only a minimised one is brought back.
    if (!bui::IsIconic(m_hWnd)) return 0;
    const bui::LRESULT result = CDialog::WindowProc(message, wParam, lParam);
    bui::SetForegroundWindow(m_hWnd);
    return result;
  } else if (message == bui::WM_CLOSE) {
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
  ShowWindow(bui::SW_HIDE);
  if (const auto common = bui::WindowRegistry::FindWindow(L"", kPlivonCommonTitle)) {
    bui::WindowRegistry::PostMessage(*common, bui::WM_COMMAND, kPlivonCommonExit, 0);
  }
  OnOK();
}

void CKVinMainDlg::OnOK() {
  bui::WindowRegistry::SetSenderFilter(m_hWnd, nullptr);
  EndDialog(bui::IDOK);
}

}  // namespace beamora::sender
